#pragma once
// The command rows of the audiobook session and of encode_mp3.
namespace orvik::dispatch {
class Registry;
}

namespace orvik::audiobook {

void register_audiobook_commands(dispatch::Registry& registry);

}  // namespace orvik::audiobook
