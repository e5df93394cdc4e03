#pragma once
// One of the managed states (app/managed_states.h), owned by the dictation
// commands.
#include <atomic>
#include <memory>
#include <string_view>

#include "dispatch/poison_mutex.h"

namespace orvik::speech {
class Recognizer;
}  // namespace orvik::speech

namespace orvik::app {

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

}  // namespace orvik::app
