#pragma once
// The text-to-speech commands: tts_status, tts_synthesize and tts_unload, in
// front of the fast engine (fast_engine.h) and the natural engine, which
// plugs in through the synthesizer door (commands/speech/synthesizer.h)
// under "natural".
#include <optional>
#include <string>

#include "records/speech_status.h"

namespace orvik::app {
class App;
struct TtsState;
}  // namespace orvik::app

namespace orvik::speech {

//! The installed engines and voices (fast first); loads nothing.
records::TtsStatus tts_status();

//! Speech PCM of the text: the fast engine when `engine` is exactly "fast",
//! else the natural engine.
std::string tts_synthesize(app::App& app, const std::string& text, const std::string& voice,
                           const std::optional<std::string>& engine);

//! Empties the natural engine's slot and the loaded fast voices without ever
//! waiting for a running synthesis: a slot in use is marked, and its holder
//! empties it when done. Throws orvik::Error for a broken natural slot.
void tts_unload(app::TtsState& state);

//! Puts the fast and the natural engine behind the synthesizer door, under
//! "fast" and "natural"; the command rows do it before the first call.
void install_synthesizers();

}  // namespace orvik::speech
