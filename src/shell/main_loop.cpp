/*
 * Wraps a job and its failure answer in one heap object that a one-shot GLib source carries to the
 * main loop. Exceptions are caught on both levels, since they must not pass through GLib's C
 * frames.
 */
#include "shell/main_loop.h"

#include <glib.h>

#include <cstdio>
#include <exception>
#include <utility>

#include "base/sanitizer_build.h"

namespace orvik::shell {

namespace {

struct MainLoopJob {
    std::function<void()> job;
    MainLoopFailure failed;
};

void report_failure(const MainLoopJob& posted, const std::string& text) {
    std::fprintf(stderr, "orvik-author: a job of the main loop failed: %s\n", text.c_str());
    std::fflush(stderr);
    if (!posted.failed) return;
    try {
        posted.failed(text);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvik-author: answering that failure failed too: %s\n", e.what());
    } catch (...) {
        std::fputs("orvik-author: answering that failure failed too\n", stderr);
    }
}

}  // namespace

void post_to_main(std::function<void()> job, MainLoopFailure failed) {
    auto* held = new MainLoopJob{std::move(job), std::move(failed)};
    // Must come before the source is added: the loop may run and delete the job before
    // g_idle_add_full returns.
    orvik_handed_over(held);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            orvik_taken_over(data);
            const auto& posted = *static_cast<MainLoopJob*>(data);
            try {
                posted.job();
            } catch (const std::exception& e) {
                report_failure(posted, e.what());
            } catch (...) {
                report_failure(posted, "an error of no known kind");
            }
            // The source runs once; GLib then calls the destroy function below, which frees the
            // job, as it also does for a source dropped unrun.
            return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<MainLoopJob*>(data); });
}

}  // namespace orvik::shell
