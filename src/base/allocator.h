#pragma once
// Process-wide settings of the C library's allocator.

namespace orvik {

//! Keeps freed memory (up to 32 MB at the top of the heap) for reuse instead
//! of handing it back to the system at every free, and takes blocks up to
//! 32 MB from the heap. Writing or reading an archive makes and frees a
//! compressor's buffers for each entry, and every save writes its JSON text
//! into a fresh block of a few megabytes; handed back and mapped again, each
//! of those faulted its pages in anew, which cost about a millisecond of
//! system time per entry and more than the writing itself for a large scene.
//! Larger blocks (model weights) are still mapped on their own and returned
//! when freed.
//! Call once, first thing in main.
void tune_allocator();

}  // namespace orvik
