#pragma once
// The one start-up routine that the desktop program and the headless tool
// share: it registers the five managed states in their order, installs every
// command row behind the dispatcher and builds the configuration on a thread
// with an 8 MiB stack. The desktop program then opens its window and runs the
// event loop; the headless tool dispatches one command.
#include <memory>

#include "app/app.h"
#include "app/configuration.h"
#include "dispatch/dispatcher.h"
#include "dispatch/events.h"
#include "dispatch/registry.h"

namespace orvik::app {

inline constexpr std::size_t kConfigurationThreadStack = 8 * 1024 * 1024;
// Exit status when the configuration cannot be built.
inline constexpr int kStartupFailureStatus = 101;

class Application {
public:
    explicit Application(dispatch::EventSink& events) : app_(events), dispatcher_(registry_, app_) {}
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    App& app() noexcept { return app_; }
    dispatch::Registry& registry() noexcept { return registry_; }
    dispatch::Dispatcher& dispatcher() noexcept { return dispatcher_; }

private:
    dispatch::Registry registry_;  // first: outlives the tasks that use its rows
    App app_;
    dispatch::Dispatcher dispatcher_;
};

// Starts the application. A configuration thread that cannot be created, or
// a configuration that fails to build, ends the process with one line on
// the standard error and status 101.
std::unique_ptr<Application> start_application(dispatch::EventSink& events,
                                               const ConfigurationBuilder& build_configuration =
                                                   build_builtin_configuration);

// Runs `build` on a new thread with an 8 MiB stack and waits for it; the
// failures of start_application end the process.
Configuration build_configuration_on_large_stack(const ConfigurationBuilder& build);

}  // namespace orvik::app
