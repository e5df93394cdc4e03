#include "base/document_arena.h"

#include "base/sanitizer_build.h"

// No arena where a sanitizer or a fuzzer must see every block (see the
// header); the program's operator new and delete are then the sanitizer's.
#if defined(ORVIK_DOCUMENT_ARENA_OFF) || defined(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION) || ORVIK_SANITIZED_BUILD
#define ORVIK_DOCUMENT_ARENA 0
#else
#define ORVIK_DOCUMENT_ARENA 1
#endif

#if !ORVIK_DOCUMENT_ARENA

namespace orvik::document_arena {

bool in_use() noexcept { return false; }
bool from_arena(const void*) noexcept { return false; }
void* heap_allocate(std::size_t n) {
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void heap_free(void* p) noexcept { std::free(p); }
Scope::Scope() noexcept : was_open_(false) {}
Scope::~Scope() = default;
Census census() { return {}; }

}  // namespace orvik::document_arena

#else

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace orvik::document_arena {
namespace {

// Address space only: the region is reserved inaccessible, and each chunk is
// made usable when it is first taken.
constexpr std::size_t kRegionBytes = std::size_t{16} << 30;
// Larger blocks (a long paragraph's array, a large text) come from the heap
// as always: cutting them would leave most of a chunk unused.
constexpr std::size_t kLargestBlock = std::size_t{16} << 10;
// Freed chunks kept with their pages for the next document, up to 64 MB (as
// much as the C heap keeps at its top, base/allocator.h); beyond that, their
// pages go back to the system. Giving back and faulting in again the pages of
// a large scene at every read took more time than reading it.
constexpr std::size_t kKeptSpares = (std::size_t{64} << 20) / kChunkBytes;
constexpr std::size_t kMostInUse = kMostBytesInUse / kChunkBytes;
constexpr std::size_t kBlockAlign = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
// Fresh memory is faulted in a page at a time, and a fault costs far more
// than writing the page (tens of microseconds each on a virtual machine): a
// large scene's tree or a request of megabytes spent more in faults than in
// reading. Where the system lets a process ask for them (transparent huge
// pages "madvise"), the arena and the heap's large blocks ask for 2 MB pages,
// which fault in once for 512 small ones. The arena is made usable 2 MB at a
// time to that end: a huge page needs its whole range mapped alike.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kUsableStep = kHugePage;
static_assert(kUsableStep % kChunkBytes == 0);
constexpr std::size_t kHeaderBytes = 64;

// While a thread cuts blocks from a chunk, `remaining` holds kOwned less the
// blocks other threads freed; the thread counts its own cuts and frees
// apart. When it moves on, it takes (kOwned - its count) off, which leaves
// the number of live blocks: the chunk is given back when that reaches zero.
constexpr std::int64_t kOwned = std::int64_t{1} << 48;

struct Chunk {
    std::atomic<std::int64_t> remaining{kOwned};
    Chunk* next_spare = nullptr;
};
static_assert(sizeof(Chunk) <= kHeaderBytes);

// Set once, the size last: a thread that sees the size sees the beginning
// too, so no pointer is taken for the arena's before the region is known.
std::atomic<std::uintptr_t> region_begin{0};
std::atomic<std::uintptr_t> region_size{0};

struct Pool {
    std::mutex lock;
    bool reserved = false;
    bool unavailable = false;
    char* fresh = nullptr;
    char* usable = nullptr;  // the region is usable up to here
    char* limit = nullptr;
    Chunk* resident = nullptr;  // freed, pages kept
    Chunk* dropped = nullptr;   // freed, pages returned to the system
    std::size_t resident_count = 0;
    std::size_t dropped_count = 0;
    // Chunks in use: changed under the lock, read without it.
    std::atomic<std::size_t> live{0};
};
constinit Pool pool;

// Under pool.lock.
bool reserve_region() {
    if (pool.reserved) return true;
    if (pool.unavailable) return false;
    void* m =
        ::mmap(nullptr, kRegionBytes + kUsableStep, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) {
        pool.unavailable = true;
        return false;
    }
    const std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(m) + kUsableStep - 1) & ~(kUsableStep - 1);
    pool.fresh = reinterpret_cast<char*>(at);
    pool.usable = pool.fresh;
    pool.limit = pool.fresh + kRegionBytes;
    // Only advice: without huge pages the region is as before.
    (void)::madvise(pool.fresh, kRegionBytes, MADV_HUGEPAGE);
    pool.reserved = true;
    region_begin.store(at, std::memory_order_relaxed);
    region_size.store(kRegionBytes, std::memory_order_release);
    return true;
}

Chunk* take_chunk() {
    // Checked before the lock too, so that a thread at the bound takes no
    // lock for each block.
    if (pool.live.load(std::memory_order_relaxed) >= kMostInUse) return nullptr;
    char* memory = nullptr;
    {
        const std::lock_guard<std::mutex> hold(pool.lock);
        if (!reserve_region() || pool.live.load(std::memory_order_relaxed) >= kMostInUse) return nullptr;
        if (pool.resident != nullptr) {
            memory = reinterpret_cast<char*>(pool.resident);
            pool.resident = pool.resident->next_spare;
            --pool.resident_count;
        } else if (pool.dropped != nullptr) {
            memory = reinterpret_cast<char*>(pool.dropped);
            pool.dropped = pool.dropped->next_spare;
            --pool.dropped_count;
        } else if (pool.fresh != pool.limit) {
            if (pool.fresh == pool.usable) {
                // A failure only loses the range.
                char* step = pool.usable;
                pool.usable += kUsableStep;
                if (::mprotect(step, kUsableStep, PROT_READ | PROT_WRITE) != 0) {
                    pool.fresh = pool.usable;
                    return nullptr;
                }
            }
            memory = pool.fresh;
            pool.fresh += kChunkBytes;
        } else {
            return nullptr;
        }
        pool.live.fetch_add(1, std::memory_order_relaxed);
    }
    return new (memory) Chunk();
}

void give_back(Chunk* c) {
    {
        const std::lock_guard<std::mutex> hold(pool.lock);
        pool.live.fetch_sub(1, std::memory_order_relaxed);
        if (pool.resident_count < kKeptSpares) {
            c->next_spare = pool.resident;
            pool.resident = c;
            ++pool.resident_count;
            return;
        }
    }
    ::madvise(c, kChunkBytes, MADV_DONTNEED);
    const std::lock_guard<std::mutex> hold(pool.lock);
    c->next_spare = pool.dropped;
    pool.dropped = c;
    ++pool.dropped_count;
}

Chunk* chunk_of(const void* p) noexcept {
    return reinterpret_cast<Chunk*>(reinterpret_cast<std::uintptr_t>(p) & ~(kChunkBytes - 1));
}

struct ThreadArena {
    char* next = nullptr;
    char* end = nullptr;
    Chunk* chunk = nullptr;
    // Blocks cut from `chunk` less those this thread freed again.
    std::int64_t cut = 0;
    bool open = false;
    bool exited = false;
};
constinit thread_local ThreadArena t_arena;

void retire(ThreadArena& t) noexcept {
    Chunk* c = t.chunk;
    if (c == nullptr) return;
    t.chunk = nullptr;
    t.next = t.end = nullptr;
    const std::int64_t handed = kOwned - t.cut;
    if (c->remaining.fetch_sub(handed, std::memory_order_acq_rel) == handed) give_back(c);
}

struct ThreadExit {
    ~ThreadExit() {
        retire(t_arena);
        t_arena.exited = true;
    }
};
thread_local ThreadExit t_exit;

void start_chunk(ThreadArena& t, Chunk* c) noexcept {
    t.chunk = c;
    t.next = reinterpret_cast<char*>(c) + kHeaderBytes;
    t.end = reinterpret_cast<char*>(c) + kChunkBytes;
    t.cut = 0;
}

// Moves the thread on to a chunk of its own; false when none is to be had.
[[gnu::noinline]] bool move_to_new_chunk(ThreadArena& t) {
    if (t.exited) return false;
    (void)&t_exit;  // the thread gives its chunk back when it ends
    retire(t);
    Chunk* c = take_chunk();
    if (c == nullptr) return false;
    start_chunk(t, c);
    return true;
}

// A block of `n` bytes (at most kLargestBlock, so that it fits a new chunk),
// or null when the thread has no chunk to cut it from.
inline void* cut(ThreadArena& t, std::size_t n) {
    n = (n + kBlockAlign - 1) & ~(kBlockAlign - 1);
    if (n == 0) n = kBlockAlign;
    if (static_cast<std::size_t>(t.end - t.next) < n && !move_to_new_chunk(t)) return nullptr;
    void* p = t.next;
    t.next += n;
    ++t.cut;
    return p;
}

inline void free_cut(void* p) noexcept {
    Chunk* c = chunk_of(p);
    ThreadArena& t = t_arena;
    if (c == t.chunk) {
        // Once nothing cut from its chunk lives (the document just read has
        // been dropped), the thread starts it over.
        if (--t.cut == kOwned - c->remaining.load(std::memory_order_acquire)) {
            c->remaining.store(kOwned, std::memory_order_relaxed);
            start_chunk(t, c);
        }
        return;
    }
    if (c->remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) give_back(c);
}

// Blocks from this size on ask for huge pages. Such a block is placed on
// whole huge pages of its own: a page the allocator has already touched
// (its own records just before and after a block) is faulted in small, and
// so would be the huge page around it. It costs at most one huge page of
// room more than asked for.
constexpr std::size_t kHugeFrom = std::size_t{1} << 20;

void* huge_page_block(std::size_t n) noexcept {
    const std::size_t rounded = (n + kHugePage - 1) & ~(kHugePage - 1);
    void* p = nullptr;
    if (rounded < n || ::posix_memalign(&p, kHugePage, rounded) != 0) return nullptr;
    // Only advice: without huge pages the block is as any other.
    (void)::madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

void* heap_block(std::size_t n) {
    if (n >= kHugeFrom) {
        if (void* p = huge_page_block(n)) return p;
    }
    for (;;) {
        if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

}  // namespace

bool in_use() noexcept { return true; }

void* heap_allocate(std::size_t n) { return heap_block(n); }
void heap_free(void* p) noexcept { std::free(p); }

bool from_arena(const void* p) noexcept {
    const std::uintptr_t size = region_size.load(std::memory_order_acquire);
    return reinterpret_cast<std::uintptr_t>(p) - region_begin.load(std::memory_order_relaxed) < size;
}

Scope::Scope() noexcept : was_open_(t_arena.open) { t_arena.open = true; }
Scope::~Scope() { t_arena.open = was_open_; }

Census census() {
    const std::lock_guard<std::mutex> hold(pool.lock);
    return {pool.live.load(std::memory_order_relaxed), pool.resident_count + pool.dropped_count};
}

namespace {
void* new_block(std::size_t n) {
    ThreadArena& t = t_arena;
    if (t.open && n <= kLargestBlock) {
        if (void* p = cut(t, n)) return p;
    }
    return heap_block(n);
}

void* new_block_or_null(std::size_t n) noexcept {
    try {
        return new_block(n);
    } catch (...) {
        return nullptr;
    }
}

void delete_block(void* p) noexcept {
    if (from_arena(p)) {
        free_cut(p);
    } else {
        std::free(p);
    }
}
}  // namespace

}  // namespace orvik::document_arena

// The program's operator new and delete: the C heap as before, unless a
// Scope is open on the thread.
void* operator new(std::size_t n) { return orvik::document_arena::new_block(n); }
void* operator new[](std::size_t n) { return orvik::document_arena::new_block(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return orvik::document_arena::new_block_or_null(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return orvik::document_arena::new_block_or_null(n);
}
void operator delete(void* p) noexcept { orvik::document_arena::delete_block(p); }
void operator delete[](void* p) noexcept { orvik::document_arena::delete_block(p); }
void operator delete(void* p, std::size_t) noexcept { orvik::document_arena::delete_block(p); }
void operator delete[](void* p, std::size_t) noexcept { orvik::document_arena::delete_block(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { orvik::document_arena::delete_block(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { orvik::document_arena::delete_block(p); }

#endif  // ORVIK_DOCUMENT_ARENA
