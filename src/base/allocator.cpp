#include "base/allocator.h"

#include <malloc.h>

namespace orvik {

void tune_allocator() {
    // Blocks up to this size come from the heap and are reused once freed;
    // larger ones are mapped on their own and returned when freed. The
    // allocator's default maps every block from 128 KB on afresh, so each
    // save of a scene or manifest (its text is a block of a few megabytes)
    // faulted every page of that text in again, which on a loaded machine
    // cost more than writing the text itself.
    constexpr int kLargestHeapBlock = 32 << 20;
    constexpr int kKeptTopOfHeap = 32 << 20;
    ::mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
    // Setting the trim threshold also fixes the mapping threshold instead of
    // letting it grow with every large block freed.
    ::mallopt(M_TRIM_THRESHOLD, kKeptTopOfHeap);
}

}  // namespace orvik
