#pragma once
// The page's event listeners. The page registers each listener under a
// number of its own (plugin:event|listen); an event goes to every listener
// of its name, with its compact JSON payload. A new page starts with none.
// Main thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::shell {

class EventHub {
public:
    // Hands one event to the page for the listeners with these numbers.
    using Deliver =
        std::function<void(const std::vector<std::uint32_t>& listeners, std::string_view event, std::string_view payload)>;

    explicit EventHub(Deliver deliver) : deliver_(std::move(deliver)) {}

    void listen(const std::string& event, std::uint32_t listener);
    void unlisten(std::string_view event, std::uint32_t listener);
    void clear() { listeners_.clear(); }

    // Delivers to every listener of the event; nothing when it has none.
    // The shell's own watcher of the event, if any, learns of it first.
    void emit(std::string_view event, std::string_view payload_json);

    // Calls `seen` whenever the event is emitted (the page's answers to the
    // shell come as events).
    void watch(std::string event, std::function<void()> seen) { watchers_[std::move(event)] = std::move(seen); }

    std::vector<std::uint32_t> listeners_of(std::string_view event) const;

    // Event names are made of ASCII letters, digits, "-", "/", ":" and "_".
    static bool valid_event_name(std::string_view event);

private:
    Deliver deliver_;
    std::map<std::string, std::set<std::uint32_t>, std::less<>> listeners_;
    std::map<std::string, std::function<void()>, std::less<>> watchers_;
};

}  // namespace orvik::shell
