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
#include "base/secret.h"
#include "json/value.h"
#include "records/shell_records.h"

namespace orvik::audiobook {
struct AudiobookSession;
}
// Loaded speech engines, known here only by name: their owners (the speech
// commands) create and drop them.
namespace orvik::speech {
class Recognizer;
class NaturalEngine;
class FastVoice;
}  // namespace orvik::speech
namespace orvik::fast_g2p {
struct PronunciationDictionary;
}  // namespace orvik::fast_g2p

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

// The loaded speech recogniser (none until dictation first loads it), under
// one lock that loading and every transcription hold.
//
// Unloading never waits for that lock: when a transcription holds it, the
// unload only sets `unload_pending`, and whoever holds the lock drops the
// recogniser when it sees the mark (on taking the lock and before releasing
// it), so no transcription that starts after the unload uses the old one.
struct DictationState {
    static constexpr std::string_view state_name = "DictationState";
    dispatch::PoisonMutex<std::shared_ptr<speech::Recognizer>> recognizer;
    std::atomic<bool> unload_pending{false};
};

// The natural voice model with its voice states, the pronunciation
// dictionary and the loaded fast voices, each under its own lock; no
// operation holds two of them at once.
//
// - natural_engine: held for a whole natural synthesis; empty until the
//   first one, emptied by tts_unload.
// - dictionary: held only to look up, or read and store, the dictionary;
//   filled by the first fast synthesis and never emptied.
// - fast_voices: voice id to loaded fast voice, held for a whole fast
//   synthesis; cleared by tts_unload.
//
// tts_unload never waits: when an engine's lock is held it sets that
// engine's pending mark instead, and the holder empties the slot when it sees
// the mark (on taking the lock and before releasing it).
struct TtsState {
    static constexpr std::string_view state_name = "TtsState";
    dispatch::PoisonMutex<std::shared_ptr<speech::NaturalEngine>> natural_engine;
    std::atomic<bool> natural_unload_pending{false};
    dispatch::PoisonMutex<std::shared_ptr<const fast_g2p::PronunciationDictionary>> dictionary;
    dispatch::PoisonMutex<std::map<std::string, std::shared_ptr<speech::FastVoice>>> fast_voices;
    std::atomic<bool> fast_unload_pending{false};
};

// The current audiobook session, if any (null when none), under one lock
// that breaks for good when a holder fails abnormally.
struct AudiobookState {
    static constexpr std::string_view state_name = "AudiobookState";
    dispatch::PoisonMutex<std::shared_ptr<audiobook::AudiobookSession>> session;
};

// The signed-in session, the pending sign-up and reset, and the flag that
// lets one cloud backup or restore run at a time. Each slot has its own lock,
// held only to copy or swap the record (never across a request or a key
// derivation, never two at once); src/cloud/session.h is the way in.
struct CloudState {
    static constexpr std::string_view state_name = "CloudState";

    // The signed-in account. Its key wipes itself when dropped.
    struct Session {
        std::string email;  // normalised
        SecretText token;   // bearer token
        SecretKey master_key;
    };
    // A sign-up waiting for its e-mail code; memory only.
    struct PendingSignup {
        std::string email;
        SecretKey master_key;
        SecretKey recovery_key;
    };
    // A password reset whose e-mail code was verified; memory only. The
    // service's values are kept as received and read when they are used.
    struct PendingReset {
        std::string email;
        SecretText reset_token;
        std::string salt;          // base64
        std::string wrapped_mk_rk;  // base64
        json::Value kdf;           // null when the answer had none
    };

    std::mutex session_mutex;
    std::optional<Session> session;
    std::mutex signup_mutex;
    std::optional<PendingSignup> pending_signup;
    std::mutex reset_mutex;
    std::optional<PendingReset> pending_reset;
    std::atomic<bool> busy{false};
    // One collaboration sync (collab_sync, collab_milestone_create) at a time.
    std::atomic<bool> collab_syncing{false};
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
