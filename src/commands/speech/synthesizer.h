#pragma once
// The door through which speech consumers (the audiobook) reach the voice
// engines without knowing them: each engine registers one Synthesizer under
// its id ("natural", "fast") when its commands are registered, and consumers
// look it up by id on every call.
//
//     speech::register_synthesizer(speech::kNaturalEngineId, std::make_shared<NaturalSynthesizer>());
//     std::string pcm = speech::synthesize(app, speech::kNaturalEngineId, "Hello.", "alba");
//
// Until an engine registers, synthesis under its id fails with
// kSpeechVoicesMissingText, the text of an installation without voices.
// Registration and lookup are safe from any thread; the engine's own locks
// (TtsState) order its syntheses.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::app {
class App;
}

namespace orvik::speech {

inline constexpr const char* kSpeechVoicesMissingText =
    "The speech voices are missing from this installation of Morvane.";

class Synthesizer {
public:
    virtual ~Synthesizer() = default;
    //! Speech PCM (conventions.h) for the text in the voice, at the engine's
    //! sample rate. Failures throw orvik::Error with the engine's text.
    virtual std::string synthesize(app::App& app, const std::string& text, const std::string& voice) = 0;

    struct Voice {
        std::string id;
        std::string label;
    };
    //! The engine's installed voices, in its voice table's order, for
    //! tts_status: looks only at files, loads nothing, takes no lock.
    virtual std::vector<Voice> installed_voices() { return {}; }
};

//! Makes `synthesizer` the engine of that id (null removes it) and gives the
//! one it replaced.
std::shared_ptr<Synthesizer> register_synthesizer(std::string_view engine_id, std::shared_ptr<Synthesizer> synthesizer);

//! The engine registered under the id; null when none is.
std::shared_ptr<Synthesizer> find_synthesizer(std::string_view engine_id);

//! Synthesis by the engine of that id; throws orvik::Error with
//! kSpeechVoicesMissingText when no engine is registered under it.
std::string synthesize(app::App& app, std::string_view engine_id, const std::string& text, const std::string& voice);

}  // namespace orvik::speech
