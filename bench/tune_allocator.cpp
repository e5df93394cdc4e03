// Linked into the benchmark program so that benchmarks run with the allocator
// settings of the program itself.
#include "base/allocator.h"

namespace {
const bool kAllocatorTuned = (orvik::tune_allocator(), true);
}  // namespace
