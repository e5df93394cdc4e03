#pragma once
// Process-wide settings of the C library's allocator.

namespace orvik {

//! Keeps up to a few megabytes of freed memory at the top of the heap for
//! reuse instead of handing it back to the system at every free. Writing or
//! reading an archive makes and frees a compressor's buffers for each entry;
//! with the allocator's own moving threshold each of those frees trimmed the
//! heap and the next entry faulted the pages in again, which cost about a
//! millisecond of system time per entry. Large blocks (model weights, audio)
//! are still mapped on their own and returned when freed.
//! Call once, first thing in main.
void tune_allocator();

}  // namespace orvik
