// A row whose body takes a number where its descriptor takes a text. It must
// not compile, and the compiler must name the mismatch in Registry::add's one
// static_assert rather than in the templates behind it (see
// expect_one_error.cmake).
#include <string>

#include "dispatch/registry.h"

namespace orvik::dispatch {

void count_words(int words);

void add_mismatched_row(Registry& registry) {
    registry.add("count_the_words", RunClass::Sync, &count_words, arg<std::string>("text"));
}

}  // namespace orvik::dispatch
