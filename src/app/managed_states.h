#pragma once
// The five managed states: one value each for the application's lifetime,
// reachable by type from every command, each guarding its contents with its
// own locks. Nothing in them is persisted. Each state has a header of its
// own (city_download_state.h, dictation_state.h, tts_state.h,
// audiobook_state.h, cloud_state.h), so that a change to one rebuilds only
// the code that uses it; this header holds the registry of them by type.
#include <memory>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <vector>

namespace orvik::app {

// The states by type, in the order of registration.
class ManagedStates {
public:
    // Registers the value for its type. A second value of a type ends the
    // process: no command may see two.
    template <class S>
    void manage(std::unique_ptr<S> state) {
        add(typeid(S), S::state_name, std::shared_ptr<void>(std::move(state)));
    }

    // The value of the type; null when it is not registered.
    template <class S>
    S* find() const {
        return static_cast<S*>(lookup(typeid(S)));
    }

    // The value of that type, as find<S> gives it untyped.
    void* find(std::type_index type) const { return lookup(type); }

    // Type names in the order of registration.
    std::vector<std::string_view> names() const;

private:
    struct Entry {
        std::type_index type;
        std::string_view name;
        std::shared_ptr<void> value;
    };
    void add(std::type_index type, std::string_view name, std::shared_ptr<void> value);
    void* lookup(std::type_index type) const;

    std::vector<Entry> entries_;
};

// Registers the five states with their start-up values, in their order:
// CityDownloadState, DictationState, TtsState, AudiobookState, CloudState.
void register_managed_states(ManagedStates& states);

}  // namespace orvik::app
