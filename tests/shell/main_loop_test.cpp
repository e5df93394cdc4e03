// Jobs handed to the window's main loop from other threads.
#include <glib.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "shell/main_loop.h"

namespace orvik::shell {
namespace {

// Runs the default context until `done` is set, at most a few seconds.
void run_until(const bool& done) {
    // The deadline is counted in microseconds on the monotonic clock, ten seconds from now, so a
    // change of the wall clock does not move it. Passing FALSE keeps an iteration from blocking
    // when nothing is ready, which lets the loop look at the flag and the deadline again.
    const gint64 end = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (!done && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE);
}

TEST(MainLoopJobs, AJobThatThrowsIsLoggedAndItsFailureRunsWithTheText) {
    std::vector<std::string> failures;
    bool after = false;
    ::testing::internal::CaptureStderr();
    std::thread poster([&] {
        post_to_main([] { throw Error("The answer could not be made"); },
                     [&](const std::string& text) { failures.push_back(text); });
        // A job without a failure handler that throws something else.
        post_to_main([] { throw 42; });
        post_to_main([&] { after = true; });
    });
    // Posting has ended before the loop runs, so the flag set by the last job marks the end of all
    // three when they run in the order posted.
    poster.join();
    run_until(after);
    const std::string log = ::testing::internal::GetCapturedStderr();

    EXPECT_TRUE(after) << "a failed job stopped the ones after it";
    EXPECT_EQ(failures, std::vector<std::string>{"The answer could not be made"});
    EXPECT_NE(log.find("orvik-author: a job of the main loop failed: The answer could not be made"), std::string::npos)
        << log;
    // A thrown int carries no text, so the log has to fall back on a fixed phrase.
    EXPECT_NE(log.find("orvik-author: a job of the main loop failed: an error of no known kind"), std::string::npos)
        << log;
}

TEST(MainLoopJobs, AFailureHandlerThatThrowsToo) {
    bool after = false;
    ::testing::internal::CaptureStderr();
    // The handler's own throw must be caught as well, or it would leave the main loop and the next
    // job would not set the flag.
    post_to_main([] { throw Error("first"); }, [](const std::string&) { throw Error("second"); });
    post_to_main([&] { after = true; });
    run_until(after);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(after);
    EXPECT_NE(log.find("answering that failure failed too: second"), std::string::npos) << log;
}

}  // namespace
}  // namespace orvik::shell
