#pragma once
// The command rows of the three sample books (sample_books.h).
namespace orvik::dispatch {
class Registry;
}

namespace orvik::samples {

void register_sample_commands(dispatch::Registry& registry);

}  // namespace orvik::samples
