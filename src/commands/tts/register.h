#pragma once
// The command rows of text-to-speech (tts_commands.h).
namespace orvik::dispatch {
class Registry;
}

namespace orvik::speech {

void register_tts_commands(dispatch::Registry& registry);

}  // namespace orvik::speech
