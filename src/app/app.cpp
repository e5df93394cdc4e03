/*
 * Holds the parts of the application handle that need the complete configuration type, and the two
 * free functions through which dispatch code gets an App's runtime and managed states.
 */
#include "app/app.h"

#include <stdexcept>

#include "app/configuration.h"

namespace orvik::app {

App::App(dispatch::EventSink& events) : events_(events) {}

// Defined here because deleting the held configuration needs its complete type, which the header
// only declares.
App::~App() = default;

const Configuration& App::configuration() const {
    if (!configuration_) throw std::logic_error("the configuration is not built yet");
    return *configuration_;
}

void App::set_configuration(Configuration configuration) {
    // A second call would destroy the previous object and leave references from configuration()
    // dangling.
    configuration_ = std::make_unique<const Configuration>(std::move(configuration));
}

void App::emit(std::string_view event, std::string_view payload_json) noexcept {
    try {
        events_.emit(event, payload_json);
    } catch (...) {
        // Undeliverable events are dropped.
    }
}

}  // namespace orvik::app

namespace orvik::dispatch {

Runtime& runtime_of(app::App& app) { return app.runtime(); }

void* find_managed_state(app::App& app, std::type_index type) { return app.states().find(type); }

}  // namespace orvik::dispatch
