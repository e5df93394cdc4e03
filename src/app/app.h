#pragma once
// The application handle that command bodies receive first: the managed
// states, the event sink, the asynchronous runtime and the configuration.
// One exists per process run; commands never own it.
#include <memory>
#include <string>
#include <string_view>

#include "app/managed_states.h"
#include "base/error.h"
#include "dispatch/events.h"
#include "dispatch/runtime.h"
#include "records/record.h"

// The configuration is known here by name only (app/configuration.h defines
// it), so that the code that includes this header does not compile the
// permission catalogue, the asset table and the version with it.
namespace orvik::config {
struct AppContext;
}  // namespace orvik::config

namespace orvik::app {

using Configuration = config::AppContext;

class App {
public:
    explicit App(dispatch::EventSink& events);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    ManagedStates& states() noexcept { return states_; }
    const ManagedStates& states() const noexcept { return states_; }
    // The registered state of the type. Start-up registers all five, so
    // this only fails for a type that is not a managed state.
    template <class S>
    S& state() const;

    dispatch::Runtime& runtime() noexcept { return runtime_; }

    // Start-up sets it before any command can arrive.
    const Configuration& configuration() const;
    void set_configuration(Configuration configuration);

    // Sends an event to every listener; a failure to send is ignored.
    void emit(std::string_view event, std::string_view payload_json) noexcept;
    template <class R>
    void emit_record(std::string_view event, const R& payload) noexcept {
        try {
            emit(event, rec::to_compact(payload));
        } catch (...) {
        }
    }

private:
    ManagedStates states_;
    dispatch::EventSink& events_;
    std::unique_ptr<const Configuration> configuration_;
    // Last: its threads end before the states they use go away.
    dispatch::Runtime runtime_;
};

template <class S>
S& App::state() const {
    S* s = states_.find<S>();
    if (!s) throw Error(std::string("state not managed: ") + std::string(S::state_name));
    return *s;
}

}  // namespace orvik::app
