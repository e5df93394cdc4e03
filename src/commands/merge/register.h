#pragma once
// The command row of merging books.
namespace orvik::dispatch {
class Registry;
}

namespace orvik::merge {

void register_merge_commands(dispatch::Registry& registry);

}  // namespace orvik::merge
