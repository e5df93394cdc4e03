#pragma once
// The command rows of merging books and of the three sample books.
namespace orvik::dispatch {
class Registry;
}

namespace orvik::merge {

void register_merge_and_sample_commands(dispatch::Registry& registry);

}  // namespace orvik::merge
