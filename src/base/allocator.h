#pragma once
// Process-wide settings of the C library's allocator.

namespace orvik {

//! Keeps up to 64 MB of freed memory at the top of each heap for reuse
//! instead of handing it back to the system at every free, and takes blocks
//! below 64 MB from the heap instead of mapping each on its own. Writing or
//! reading an archive makes and frees a compressor's buffers for each entry;
//! every save writes its JSON text into a block of a few megabytes; the
//! speech model makes and frees tensors of up to tens of megabytes for every
//! frame, on the generating and on the decoder thread. Mapped afresh (the
//! allocator's default above 128 KB) or trimmed and faulted in again at
//! every free, those pages cost more than the work itself: the first audio
//! block's decode took about 330 ms on a new decoder thread instead of about
//! 100 ms, and a large scene's text cost more to fault in than to write.
//! Larger blocks are still mapped on their own and returned when freed;
//! model weights are file mappings and not the allocator's at all.
//! Small freed blocks are not kept apart in fast bins: dropping a large value
//! frees tens of thousands of them, and every later request of a block of a
//! kilobyte or more then merged them all first. Merging each one as it is
//! freed made reading and dropping a 5 MB scene about 15 % faster and a large
//! manifest about 10 %, when read documents still came from this heap (they
//! come from base/document_arena.h now; values copied or built otherwise
//! still do).
//! Call once, first thing in main.
void tune_allocator();

}  // namespace orvik
