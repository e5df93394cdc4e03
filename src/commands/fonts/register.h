#pragma once
// The command rows of the user's own fonts.
namespace orvik::dispatch {
class Registry;
}

namespace orvik::fonts {

void register_font_commands(dispatch::Registry& registry);

}  // namespace orvik::fonts
