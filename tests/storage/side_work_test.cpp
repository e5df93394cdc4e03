// The helper thread of a save: every job runs exactly once, its effects are
// seen by the thread that waits for it, a job may wait for an earlier one,
// and saves on many threads at once each get their own jobs back.
#include "commands/storage/side_work.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace orvik::storage {
namespace {

TEST(SideWork, EveryJobRunsOnceAndIsDoneWhenWaitedFor) {
    constexpr int kThreads = 6, kJobsEach = 300;
    std::atomic<int> runs{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kJobsEach; ++i) {
                // Plain values written by the jobs and read after the waits:
                // the wait is what makes them visible.
                int first = 0, second = 0;
                std::optional<SideWork> a;
                a.emplace([&] {
                    first = t * kJobsEach + i;
                    runs.fetch_add(1);
                });
                SideWork b([&] {
                    a->wait();  // the second needs the first done
                    second = first + 1;
                    runs.fetch_add(1);
                });
                if (i % 2 == 0) a->wait();
                b.wait();
                b.wait();  // again: returns at once
                if (first != t * kJobsEach + i || second != first + 1) wrong.fetch_add(1);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(runs.load(), 2 * kThreads * kJobsEach);
    EXPECT_EQ(wrong.load(), 0);
}

TEST(SideWork, TheObjectGoingWaitsForItsJob) {
    std::atomic<bool> done{false};
    {
        SideWork work([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            done = true;
        });
    }
    EXPECT_TRUE(done.load());
}

// A job may own another job, which waits for the helper as it goes: the
// helper lets such a job go without holding itself up, whoever lets it go
// last.
TEST(SideWork, AJobThatOwnsAnotherIsLetGo) {
    std::atomic<int> runs{0};
    for (int i = 0; i < 200; ++i) {
        auto inner = std::make_shared<SideWork>([&] { runs.fetch_add(1); });
        std::optional<SideWork> outer;
        outer.emplace([&runs, inner]() { runs.fetch_add(1); });
        inner.reset();
        outer.reset();
    }
    // Every job runs once, the inner ones when the outer ones are let go; a
    // helper that held itself up would run none after that.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    while (runs.load() < 400 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(runs.load(), 400);
    SideWork last([] {});
    last.wait();
}

}  // namespace
}  // namespace orvik::storage
