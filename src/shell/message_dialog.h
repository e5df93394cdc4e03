#pragma once
// The modal message dialog of "plugin:dialog|message", built apart from the
// window so that its layout can be checked on its own.
#include "shell/window_host.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace orvik::shell {

// A new, not yet shown, modal dialog on `parent` (none: on no window) with
// the standard icon of the options' kind, their texts and their buttons;
// button i answers the response i, and the default button is the default
// response. Whatever their length, the dialog fits on the screen with its
// buttons: texts wrap (inside long words too) and scroll when taller than
// half the screen, and long button labels end in an ellipsis, with the
// whole label as the tooltip. The caller connects "response" and destroys
// the dialog.
GtkWidget* new_message_dialog(GtkWindow* parent, const MessageDialogOptions& options);

}  // namespace orvik::shell
