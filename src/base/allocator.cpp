#include "base/allocator.h"

#include <malloc.h>

namespace orvik {

void tune_allocator() {
    // Both fixed: setting either one also stops the allocator from moving
    // them with the blocks freed.
    constexpr int kKeptTopOfHeap = 64 << 20;
    constexpr int kMappedFrom = 64 << 20;
    ::mallopt(M_TRIM_THRESHOLD, kKeptTopOfHeap);
    ::mallopt(M_MMAP_THRESHOLD, kMappedFrom);
    // No fast bins: a freed small block is merged with its free neighbours
    // at once (after the per-thread cache of a few blocks per size).
    ::mallopt(M_MXFAST, 0);
}

}  // namespace orvik
