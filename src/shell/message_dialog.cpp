#include "shell/message_dialog.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <string>

namespace orvik::shell {

namespace {

// Lines of the texts wrap at about this many characters.
constexpr int kTextWidthChars = 60;
// Button labels longer than this end in an ellipsis (the whole label is the
// button's tooltip).
constexpr int kButtonWidthChars = 32;

const char* icon_name(MessageKind kind) {
    switch (kind) {
        case MessageKind::Warning: return "dialog-warning";
        case MessageKind::Error: return "dialog-error";
        case MessageKind::Info: break;
    }
    return "dialog-information";
}

// Runs of this many characters without a space get a break opportunity.
constexpr int kLongestRun = 24;

// The text with a zero-width space after every kLongestRun characters of a
// run without white space, never inside a character's combining sequence.
// Pango breaks a run too long for its line character by character in time
// that grows with the square of the run's length (14 seconds for each
// measurement of 100,000 characters, and a dialog measures its texts
// several times); with these break opportunities every line is found at
// once, and the text looks the same.
std::string with_break_opportunities(const std::string& text) {
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    int run = 0;
    gunichar previous = 0;
    for (const char* at = text.c_str(); *at;) {
        const gunichar c = g_utf8_get_char(at);
        const char* next = g_utf8_next_char(at);
        const bool joins = g_unichar_ismark(c) || c == 0x200D || previous == 0x200D || (c >= 0x1F1E6 && c <= 0x1F1FF);
        if (g_unichar_isspace(c) || c == 0x200B) {
            run = 0;
        } else if (run >= kLongestRun && !joins) {
            out += "\xE2\x80\x8B";  // U+200B
            run = 1;
        } else {
            ++run;
        }
        out.append(at, next);
        previous = c;
        at = next;
    }
    return out;
}

// A text that wraps at word boundaries, and inside words too long for a
// line, so that no text widens the dialog; it can be selected and copied.
GtkWidget* text_label(const std::string& text, bool primary) {
    GtkWidget* label = gtk_label_new(with_break_opportunities(text).c_str());
    GtkLabel* l = GTK_LABEL(label);
    gtk_label_set_line_wrap(l, TRUE);
    gtk_label_set_line_wrap_mode(l, PANGO_WRAP_WORD_CHAR);
    gtk_label_set_max_width_chars(l, kTextWidthChars);
    // A text that needs more than one line takes the whole width: this also
    // spares the label measuring its narrowest form, one character a line.
    if (g_utf8_strlen(text.c_str(), -1) > kTextWidthChars) gtk_label_set_width_chars(l, kTextWidthChars);
    gtk_label_set_selectable(l, TRUE);
    gtk_label_set_xalign(l, 0);
    gtk_label_set_yalign(l, 0);
    if (primary) {
        PangoAttrList* attributes = pango_attr_list_new();
        pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
        pango_attr_list_insert(attributes, pango_attr_scale_new(PANGO_SCALE_LARGE));
        gtk_label_set_attributes(l, attributes);
        pango_attr_list_unref(attributes);
    }
    return label;
}

// The work area of the monitor that shows the parent (or the primary one):
// the texts scroll rather than grow the dialog past it.
GdkRectangle work_area(GtkWindow* parent) {
    GdkRectangle area{0, 0, 1024, 768};
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return area;
    GdkMonitor* monitor = nullptr;
    if (parent && gtk_widget_get_window(GTK_WIDGET(parent))) {
        monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(GTK_WIDGET(parent)));
    }
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) gdk_monitor_get_workarea(monitor, &area);
    return area;
}

}  // namespace

GtkWidget* new_message_dialog(GtkWindow* parent, const MessageDialogOptions& options) {
    GtkWidget* dialog = gtk_dialog_new();
    GtkWindow* window = GTK_WINDOW(dialog);
    gtk_window_set_modal(window, TRUE);
    if (parent) {
        gtk_window_set_transient_for(window, parent);
        gtk_window_set_destroy_with_parent(window, TRUE);
        gtk_window_set_position(window, GTK_WIN_POS_CENTER_ON_PARENT);
    }
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    if (options.title) gtk_window_set_title(window, options.title->c_str());
    atk_object_set_role(gtk_widget_get_accessible(dialog), ATK_ROLE_ALERT);

    // The kind's icon beside the texts: the title (when given) in bold over
    // the message, as message dialogs show them.
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_container_set_border_width(GTK_CONTAINER(row), 12);
    GtkWidget* icon = gtk_image_new_from_icon_name(icon_name(options.kind), GTK_ICON_SIZE_DIALOG);
    gtk_widget_set_valign(icon, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(row), icon, FALSE, FALSE, 0);

    GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    const bool two_texts = options.title && !options.message.empty();
    gtk_box_pack_start(GTK_BOX(texts), text_label(options.title ? *options.title : options.message, two_texts),
                       FALSE, FALSE, 0);
    if (two_texts) gtk_box_pack_start(GTK_BOX(texts), text_label(options.message, false), FALSE, FALSE, 0);
    // Texts taller than half the screen scroll, so the buttons below them
    // always show.
    const GdkRectangle area = work_area(parent);
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    GtkScrolledWindow* s = GTK_SCROLLED_WINDOW(scroller);
    gtk_scrolled_window_set_policy(s, GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_propagate_natural_width(s, TRUE);
    gtk_scrolled_window_set_propagate_natural_height(s, TRUE);
    gtk_scrolled_window_set_max_content_width(s, std::max(160, area.width - 160));
    gtk_scrolled_window_set_max_content_height(s, std::max(80, area.height / 2));
    gtk_container_add(GTK_CONTAINER(scroller), texts);
    gtk_box_pack_start(GTK_BOX(row), scroller, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), row, TRUE, TRUE, 0);
    gtk_widget_show_all(row);

    for (std::size_t i = 0; i < options.buttons.size(); ++i) {
        // Plain labels: an underscore in a label is text, not a mnemonic.
        const std::string& text = options.buttons[i];
        GtkWidget* label = gtk_label_new(text.c_str());
        const bool shortened = g_utf8_strlen(text.c_str(), -1) > kButtonWidthChars;
        if (shortened) {
            gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
            gtk_label_set_width_chars(GTK_LABEL(label), kButtonWidthChars);
            gtk_label_set_max_width_chars(GTK_LABEL(label), kButtonWidthChars);
        }
        GtkWidget* button = gtk_button_new();
        gtk_container_add(GTK_CONTAINER(button), label);
        if (shortened) gtk_widget_set_tooltip_text(button, text.c_str());
        gtk_widget_set_can_default(button, TRUE);
        gtk_dialog_add_action_widget(GTK_DIALOG(dialog), button, static_cast<gint>(i));
        gtk_widget_show_all(button);
    }
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<gint>(options.default_button));
    return dialog;
}

}  // namespace orvik::shell
