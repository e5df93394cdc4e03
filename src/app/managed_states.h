#pragma once
// The five managed states: one value each for the application's lifetime,
// reachable by type from every command, each guarding its contents with its
// own locks. Nothing in them is persisted.
//
// The speech, audiobook and cloud subsystems add their contents to their
// state here as they land.
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "dispatch/poison_mutex.h"
#include "records/shell_records.h"

namespace orvik::audiobook {
struct AudiobookSession;
}

namespace orvik::app {

// The book that receives redirected city-map downloads, and the downloads
// under way. The two locks are never held together.
class CityDownloadState {
public:
    static constexpr std::string_view state_name = "CityDownloadState";

    std::optional<std::string> target() const;
    void set_target(std::optional<std::string> folder_name);

    // Remembers a redirected download (replacing one with the same path).
    void add_pending(const std::filesystem::path& destination, records::CityMapSaved announcement);
    // Forgets the download of that path and gives its announcement, if any.
    std::optional<records::CityMapSaved> take_pending(const std::filesystem::path& destination);

private:
    mutable std::mutex target_mutex_;
    std::optional<std::string> target_;
    std::mutex pending_mutex_;
    std::map<std::filesystem::path, records::CityMapSaved> pending_;
};

// The loaded speech recogniser (none until dictation first loads it).
struct DictationState {
    static constexpr std::string_view state_name = "DictationState";
};

// The natural voice model with its voice states, the pronunciation
// dictionary and the loaded fast voices, each under its own lock.
struct TtsState {
    static constexpr std::string_view state_name = "TtsState";
};

// The current audiobook session, if any (null when none), under one lock
// that breaks for good when a holder fails abnormally.
struct AudiobookState {
    static constexpr std::string_view state_name = "AudiobookState";
    dispatch::PoisonMutex<std::shared_ptr<audiobook::AudiobookSession>> session;
};

// The signed-in session, the pending sign-up and reset, and the flag that
// lets one cloud backup or restore run at a time.
struct CloudState {
    static constexpr std::string_view state_name = "CloudState";
    std::atomic<bool> busy{false};
};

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
