#pragma once
// One of the managed states (app/managed_states.h), owned by the
// text-to-speech commands.
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "dispatch/poison_mutex.h"

// Loaded speech engines, known here only by name: their owners (the speech
// commands) create and drop them.
namespace orvik::speech {
class NaturalEngine;
class FastVoice;
}  // namespace orvik::speech
namespace orvik::fast_g2p {
struct PronunciationDictionary;
}  // namespace orvik::fast_g2p

namespace orvik::app {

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

}  // namespace orvik::app
