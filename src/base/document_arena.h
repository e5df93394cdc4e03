#pragma once
// Memory for the blocks a document is read into.
//
// Reading a document makes a block for every object, array and longer string
// in it, and dropping it frees them all again: tens of thousands of small
// blocks for a large manifest, where the C library's allocator spends about a
// third of the reading and dropping. While a Scope is open on a thread, the
// thread's small blocks from operator new are instead cut one after another
// from a region of its own (a chunk of kChunkBytes at a time), and freeing
// one only counts it off its chunk. A chunk is reused once every block cut
// from it is freed, on whichever thread.
//
// The blocks are ordinary ones for everything else: they are freed with
// operator delete as usual, and may be kept, moved to another thread or
// freed in any order. What a document keeps alive keeps its chunk: a chunk
// is not reused while any one block of it lives. So a Scope is opened only
// around reading, and memory that outlives the document being read (a
// reader's spare room, kept from one document to the next) comes from the
// C heap through HeapAllocator. For the same reason, code that reads many
// documents and keeps a small piece of each (a listing's titles) copies the
// piece rather than moving it out: a moved piece keeps every chunk the loop
// read into in use.
//
// Builds with AddressSanitizer, ThreadSanitizer or MemorySanitizer, fuzzing
// builds and those of cmake/sanitizers.cmake have no arena: a Scope then
// does nothing and every block comes from the heap, so that the sanitizer
// sees each one (a block cut from a chunk is invisible to it: an overflow, a
// use after free or a leak of it goes unreported).
#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

namespace orvik::document_arena {

inline constexpr std::size_t kChunkBytes = std::size_t{256} << 10;
// At most this much in chunks is in use at once; beyond it, blocks come from
// the heap until chunks are given back. A piece kept from each of many
// documents read one after another (a title moved out of every manifest, say)
// keeps every chunk those documents were read into: this bounds what that
// costs.
inline constexpr std::size_t kMostBytesInUse = std::size_t{64} << 20;

class Scope {
public:
    Scope() noexcept;
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    [[maybe_unused]] bool was_open_;  // not read when the arena is off
};

// A block straight from the C heap, never from a document's arena, for
// memory kept beyond one document. Blocks of a megabyte or more are placed
// on huge pages (as operator new places them), where the system gives them:
// fresh memory faulted in a small page at a time costs more than writing it.
// Freed with heap_free. Throws std::bad_alloc.
void* heap_allocate(std::size_t n);
void heap_free(void* p) noexcept;

// An allocator straight from the C heap, never from a document's arena.
template <class T>
struct HeapAllocator {
    using value_type = T;
    HeapAllocator() noexcept = default;
    template <class U>
    HeapAllocator(const HeapAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        static_assert(alignof(T) <= alignof(std::max_align_t));
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        void* p = std::malloc(n * sizeof(T));
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) noexcept { std::free(p); }
    template <class U>
    bool operator==(const HeapAllocator<U>&) const noexcept {
        return true;
    }
};

// Room a reader keeps on its thread from one document to the next (its
// stacks, the elements it gathers): from the heap, and handed back once it
// grew beyond a few megabytes rather than kept for the next document.
template <class T>
using KeptRoom = std::vector<T, HeapAllocator<T>>;

inline constexpr std::size_t kKeptRoomBytes = std::size_t{4} << 20;

template <class T>
void free_if_grown(KeptRoom<T>& room) {
    if (room.capacity() * sizeof(T) > kKeptRoomBytes) KeptRoom<T>().swap(room);
}

// How many chunks are in use (a thread cuts from it, or a block of it
// lives), and how many freed ones wait for reuse: for tests.
struct Census {
    std::size_t live_chunks = 0;
    std::size_t spare_chunks = 0;
};
Census census();

// Whether this build has the arena (false in the builds named above).
bool in_use() noexcept;

// Whether `p` was cut from a document arena (false for anything else,
// null included).
bool from_arena(const void* p) noexcept;

}  // namespace orvik::document_arena
