#pragma once
// The command rows of a book's beats, arguments, lore, characters and
// research, and of the library's notes, to-dos, boards and dictionary.
namespace orvik::dispatch {
class Registry;
}

namespace orvik::content {

void register_content_commands(dispatch::Registry& registry);

}  // namespace orvik::content
