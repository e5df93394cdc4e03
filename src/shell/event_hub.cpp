/*
 * Keeps a set of listener numbers under each event name, so registering a number twice still
 * delivers once. An emitted event runs its watcher, then goes out in one call with all the numbers
 * of its name.
 */
#include "shell/event_hub.h"

namespace orvik::shell {

void EventHub::listen(const std::string& event, std::uint32_t listener) { listeners_[event].insert(listener); }

void EventHub::unlisten(std::string_view event, std::uint32_t listener) {
    auto it = listeners_.find(event);
    if (it == listeners_.end()) return;
    it->second.erase(listener);
    // An emptied set is dropped so that names without listeners do not pile up.
    if (it->second.empty()) listeners_.erase(it);
}

void EventHub::emit(std::string_view event, std::string_view payload_json) {
    if (auto watcher = watchers_.find(event); watcher != watchers_.end()) watcher->second();
    // Copied after the watcher has run, so listeners it adds or removes count, while changes made
    // during delivery leave this list intact.
    std::vector<std::uint32_t> ids = listeners_of(event);
    if (!ids.empty()) deliver_(ids, event, payload_json);
}

std::vector<std::uint32_t> EventHub::listeners_of(std::string_view event) const {
    auto it = listeners_.find(event);
    if (it == listeners_.end()) return {};
    return {it->second.begin(), it->second.end()};
}

bool EventHub::valid_event_name(std::string_view event) {
    if (event.empty()) return false;
    for (char c : event) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace orvik::shell
