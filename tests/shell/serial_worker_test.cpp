// The thread that runs the program's own commands for the window.
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/serial_worker.h"
#include "support/hang_limit.h"

using orvik::shell::SerialWorker;

TEST(SerialWorker, RunsJobsOffThePostingThreadInTheOrderPosted) {
    // Even if the worker ran jobs at the same time, the lock would keep the vectors intact, so the
    // test would fail on order or thread ids and not through a data race.
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::promise<void> done;
    {
        // Declared in an inner scope, after everything the jobs capture by reference, so the
        // worker is destroyed before the vectors are read below without the lock.
        SerialWorker worker("test-worker");
        for (int i = 0; i < 200; ++i) {
            worker.post([&, i] {
                std::lock_guard lock(mutex);
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
                // One job alone sets the promise, since a second set_value would throw. With jobs
                // run in order, job 199 means that 0 to 198 have run.
                if (i == 199) done.set_value();
            });
        }
        ASSERT_EQ(done.get_future().wait_for(orvik::testing::kHangLimit), std::future_status::ready);
    }
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
    for (const auto& t : threads) {
        EXPECT_NE(t, std::this_thread::get_id());
        EXPECT_EQ(t, threads.front());
    }
}

TEST(SerialWorker, ALongJobDoesNotHoldThePosterAndAFailingOneDoesNotStopTheRest) {
    SerialWorker worker("test-worker");
    std::promise<void> release;
    // A shared_future can be copied, so a closure holding it by value can be too; a plain future
    // would make the closure move-only.
    std::shared_future<void> released = release.get_future().share();
    std::promise<int> after;
    // The first job waits until after the posts have returned: a post that
    // waited for it would never return.
    auto posting = std::async(std::launch::async, [&] {
        worker.post([released] { released.wait(); });
        worker.post([] { throw std::runtime_error("a failing job"); });
        worker.post([&after] { after.set_value(42); });
    });
    // EXPECT and not ASSERT: returning here would destroy posting, whose destructor waits for the
    // async call, while the first job still waits for release.
    EXPECT_EQ(posting.wait_for(orvik::testing::kHangLimit), std::future_status::ready)
        << "a post waited for the running job";
    release.set_value();
    posting.get();
    auto result = after.get_future();
    ASSERT_EQ(result.wait_for(orvik::testing::kHangLimit), std::future_status::ready);
    EXPECT_EQ(result.get(), 42);
}

TEST(SerialWorker, IsIdleOnlyWhenNoJobRunsAndNoneWaits) {
    SerialWorker worker("test-worker");
    EXPECT_TRUE(worker.idle());
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> last;
    worker.post([&started, released] {
        started.set_value();
        released.wait();
    });
    worker.post([&last] { last.set_value(); });
    // Once started is set, the first job stays blocked on released, so the idle check below cannot
    // race with its end.
    ASSERT_EQ(started.get_future().wait_for(orvik::testing::kHangLimit), std::future_status::ready);
    EXPECT_FALSE(worker.idle());  // one runs, one waits
    release.set_value();
    ASSERT_EQ(last.get_future().wait_for(orvik::testing::kHangLimit), std::future_status::ready);
    // The last job's end is marked just after it returns.
    const auto deadline = std::chrono::steady_clock::now() + orvik::testing::kHangLimit;
    while (!worker.idle() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(worker.idle());
}
