#pragma once
// The command rows of the project library: the list, creation, order,
// archive and stacks, folder rename, the trash and series membership.
namespace orvik::dispatch {
class Registry;
}

namespace orvik::library {

void register_library_commands(dispatch::Registry& registry);

}  // namespace orvik::library
