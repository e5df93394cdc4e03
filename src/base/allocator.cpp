#include "base/allocator.h"

#include <malloc.h>

namespace orvik {

void tune_allocator() {
    constexpr int kKeptTopOfHeap = 8 << 20;
    // Setting the trim threshold also fixes the mapping threshold at its
    // default instead of letting it grow with every large block freed.
    ::mallopt(M_TRIM_THRESHOLD, kKeptTopOfHeap);
}

}  // namespace orvik
