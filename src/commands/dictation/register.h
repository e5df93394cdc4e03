#pragma once
// The command rows of dictation (recognizer.h).
namespace orvik::dispatch {
class Registry;
}

namespace orvik::speech {

void register_dictation_commands(dispatch::Registry& registry);

}  // namespace orvik::speech
