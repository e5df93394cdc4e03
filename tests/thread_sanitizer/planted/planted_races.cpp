// Races planted in code of ours, for the ThreadSanitizer build only: each
// must be reported under the project's suppression file. The first argument
// names the race:
//   idle-callback  a plain std::thread and a GLib idle callback (g_idle_add,
//                  the way the shell posts work to its main loop) write one
//                  global with no lock;
//   exception      the destructor of an exception of ours, run where the
//                  last std::exception_ptr to it lets go, reads a global that
//                  another thread writes with no lock;
//   memcpy         one thread fills a shared buffer with memcpy while
//                  another reads it;
//   string         a std::string assigned on one thread (through libstdc++'s
//                  out-of-line members) and read on another;
//   delete         a block freed with delete[] on one thread and read
//                  afterwards on another (a use after free).
// In the last three, the second side waits for the first with a relaxed
// atomic flag: the order in time is fixed, and nothing orders the accesses
// for ThreadSanitizer, so the report can't depend on the scheduler.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <glib.h>

namespace {

// Written by both sides of each race; volatile so that no access is folded
// away.
volatile int planted_shared = 0;

int race_with_idle_callback() {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_idle_add(
        [](gpointer data) -> gboolean {
            planted_shared = 2;
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        loop);
    std::thread worker([] { planted_shared = 1; });
    g_main_loop_run(loop);
    worker.join();
    g_main_loop_unref(loop);
    return 0;
}

class PlantedError : public std::runtime_error {
public:
    PlantedError() : std::runtime_error("planted") {}
    PlantedError(const PlantedError&) = default;
    ~PlantedError() override { seen_ = planted_shared; }

private:
    int seen_ = 0;
};

int race_with_exception_destructor() {
    std::exception_ptr error = std::make_exception_ptr(PlantedError());
    std::thread writer([] { planted_shared = 1; });
    error = nullptr;  // the last reference: ~PlantedError runs inside libstdc++
    writer.join();
    return 0;
}

// Relaxed on both sides: it orders the two sides in time without any
// happens-before that ThreadSanitizer would count as a lock.
std::atomic<bool> first_side_done{false};

void wait_for_first_side() {
    while (!first_side_done.load(std::memory_order_relaxed)) std::this_thread::yield();
}

// The size is read at run time so that the compiler can't expand the copy
// inline: the race must go through the C library's memcpy.
volatile std::size_t buffer_size = 4096;
char shared_buffer[4096];

int race_with_memcpy() {
    std::thread writer([] {
        static char source[4096] = {1};
        std::memcpy(shared_buffer, source, buffer_size);
        first_side_done.store(true, std::memory_order_relaxed);
    });
    wait_for_first_side();
    char copy[4096];
    std::memcpy(copy, shared_buffer, buffer_size);
    writer.join();
    return copy[0] == 1 ? 0 : 1;
}

// Long enough to live on the heap, so the assignment copies through
// libstdc++ rather than into the string's own small buffer.
std::string shared_text;

int race_with_string() {
    std::thread writer([] {
        shared_text.assign(std::string(100, 'w'));
        first_side_done.store(true, std::memory_order_relaxed);
    });
    wait_for_first_side();
    const std::string copy = shared_text;
    writer.join();
    return copy.empty() ? 1 : 0;
}

char* volatile shared_block = nullptr;

int race_with_delete() {
    shared_block = new char[64]();
    std::thread freer([] {
        delete[] shared_block;
        first_side_done.store(true, std::memory_order_relaxed);
    });
    wait_for_first_side();
    const char seen = shared_block[0];
    freer.join();
    return seen;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view race = argc > 1 ? argv[1] : "";
    if (race == "idle-callback") return race_with_idle_callback();
    if (race == "exception") return race_with_exception_destructor();
    if (race == "memcpy") return race_with_memcpy();
    if (race == "string") return race_with_string();
    if (race == "delete") return race_with_delete();
    std::fprintf(stderr, "usage: tsan_planted_races idle-callback|exception|memcpy|string|delete\n");
    return 64;
}
