#pragma once
// A dispatcher over a registry that the test fills, with the five managed
// states registered as at start-up, and a way to wait for one answer.
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <mutex>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/managed_states.h"
#include "dispatch/dispatcher.h"
#include "dispatch/events.h"
#include "dispatch/invoke.h"
#include "dispatch/registry.h"
#include "json/reader.h"
#include "support/hang_limit.h"

namespace orvik::testing {

// A call in flight: its answer arrives through the future.
struct PendingCall {
    bool handled = false;
    std::shared_ptr<std::promise<dispatch::Answer>> promise;
    std::future<dispatch::Answer> answer;

    bool answered_now() const { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    dispatch::Answer wait() {
        if (answer.wait_for(kHangLimit) != std::future_status::ready) {
            ADD_FAILURE() << "no answer within " << kHangLimit.count() << " s";
            return {};
        }
        return answer.get();
    }
};

inline dispatch::InvokeRequest make_request(std::string command, dispatch::Payload payload = {},
                                            dispatch::Headers headers = {}) {
    dispatch::InvokeRequest r;
    r.command = std::move(command);
    r.payload = std::move(payload);
    r.headers = std::move(headers);
    return r;
}

inline dispatch::Payload json_payload(std::string_view text) { return dispatch::Payload::json(json::parse(text)); }

// Keeps every event the commands send, for tests that check them.
class RecordingEventSink final : public dispatch::EventSink {
public:
    struct Event {
        std::string name;
        std::string payload;
    };
    void emit(std::string_view event, std::string_view payload_json) override {
        std::lock_guard lock(mutex_);
        events_.push_back(Event{std::string(event), std::string(payload_json)});
    }
    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

class DispatchHarness {
public:
    DispatchHarness() : app_(events_), dispatcher_(registry_, app_) { app::register_managed_states(app_.states()); }

    dispatch::Registry& registry() { return registry_; }
    app::App& app() { return app_; }
    dispatch::Dispatcher& dispatcher() { return dispatcher_; }
    std::vector<RecordingEventSink::Event> events() const { return events_.events(); }
    void clear_events() { events_.clear(); }

    PendingCall start(dispatch::InvokeRequest request) {
        PendingCall call;
        call.promise = std::make_shared<std::promise<dispatch::Answer>>();
        call.answer = call.promise->get_future();
        auto promise = call.promise;
        request.responder = dispatch::Responder([promise](dispatch::Answer a) { promise->set_value(std::move(a)); });
        call.handled = dispatcher_.dispatch(std::move(request));
        return call;
    }

    // Dispatches and waits; an unknown name answers with the shell's text.
    dispatch::Answer call(dispatch::InvokeRequest request) {
        std::string name = request.command;
        PendingCall pending = start(std::move(request));
        if (!pending.handled) return dispatch::Answer::reject_text(dispatch::command_not_found_text(name));
        return pending.wait();
    }
    dispatch::Answer call(std::string command, std::string_view payload_json) {
        return call(make_request(std::move(command), json_payload(payload_json)));
    }

private:
    RecordingEventSink events_;
    dispatch::Registry registry_;
    app::App app_;  // after the registry: its runtime ends before the rows go
    dispatch::Dispatcher dispatcher_;
};

// The text of a rejection whose value is a JSON string; "<not a text
// rejection>" otherwise.
inline std::string rejection_text(const dispatch::Answer& a) {
    if (a.kind != dispatch::AnswerKind::Rejection) return "<not a rejection: " + a.body + ">";
    json::Value v = json::parse(a.body);
    return v.is_string() ? v.as_string() : "<not a text rejection: " + a.body + ">";
}

}  // namespace orvik::testing
