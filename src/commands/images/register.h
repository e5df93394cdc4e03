#pragma once
// The command rows of a book's pictures and covers.
namespace orvik::dispatch {
class Registry;
}

namespace orvik::images {

void register_image_commands(dispatch::Registry& registry);

}  // namespace orvik::images
