// Races planted in code of ours, for the ThreadSanitizer build only: each
// must be reported under the project's suppression file. The first argument
// names the race:
//   idle-callback  a plain std::thread and a GLib idle callback (g_idle_add,
//                  the way the shell posts work to its main loop) write one
//                  global with no lock;
//   exception      the destructor of an exception of ours, run where the
//                  last std::exception_ptr to it lets go, reads a global that
//                  another thread writes with no lock.
#include <cstdio>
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

}  // namespace

int main(int argc, char** argv) {
    const std::string_view race = argc > 1 ? argv[1] : "";
    if (race == "idle-callback") return race_with_idle_callback();
    if (race == "exception") return race_with_exception_destructor();
    std::fprintf(stderr, "usage: tsan_planted_races idle-callback|exception\n");
    return 64;
}
