#pragma once
// The built-in configuration: package identity and version, the main
// window's settings, the updater's settings, the front end's permissions and
// the table of embedded front-end files. Start-up builds it once, on a thread
// of its own (start_application), and keeps it for the application's life.
#include <functional>
#include <string>

namespace orvik::app {

struct Configuration {
    std::string identifier;  // the application identifier, "com.pelmo.orvik-author"
};

// Builds the configuration; throws when it cannot be built.
using ConfigurationBuilder = std::function<Configuration()>;

// The program's own configuration.
Configuration build_builtin_configuration();

}  // namespace orvik::app
