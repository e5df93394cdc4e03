// Linked into every test program so that tests run with the allocator
// settings of the program itself.
#include "base/allocator.h"

namespace {
const bool kAllocatorTuned = (orvik::tune_allocator(), true);
}  // namespace
