#pragma once
// The built-in configuration is the application context (config/app_context.h):
// package identity and version, the main window's settings, the updater's
// settings, the front end's permissions and the table of embedded front-end
// files. Start-up builds it once, on a thread of its own (start_application),
// and keeps it for the application's life; the desktop program and the
// headless tool share it.
#include <functional>

#include "config/app_context.h"

namespace orvik::app {

using Configuration = config::AppContext;

// Builds the configuration; throws when it cannot be built.
using ConfigurationBuilder = std::function<Configuration()>;

// The program's own configuration: the application context over the
// embedded front end.
Configuration build_builtin_configuration();

}  // namespace orvik::app
