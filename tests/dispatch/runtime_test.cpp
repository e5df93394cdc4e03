#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "dispatch/poison_mutex.h"
#include "dispatch/runtime.h"

using namespace orvik;
using namespace orvik::dispatch;

TEST(Runtime, RunBlockingGivesTheResultOrTheError) {
    Runtime rt;
    EXPECT_EQ(rt.run_blocking([&] { return rt.blocking().on_pool_thread(); }), true);
    try {
        rt.run_blocking([]() -> int { throw Error("Couldn't read the archive."); });
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Couldn't read the archive.");
    }
    try {
        rt.run_blocking([] { throw std::out_of_range("index 9"); });
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), abnormal_end_text("index 9"));
    }
    // Already on the blocking pool: the step runs in place.
    EXPECT_EQ(rt.run_blocking([&] { return rt.run_blocking([] { return 7; }); }), 7);
}

namespace {

std::thread::id blocking_error_freed_on;

// An error whose destructor notes the thread that let go of it last.
struct TracedError : Error {
    using Error::Error;
    TracedError(const TracedError&) = default;
    ~TracedError() override { blocking_error_freed_on = std::this_thread::get_id(); }
};

// Held by a step: its pool thread lets go of it, and of what it holds after
// it, a while after the step has ended.
struct SlowToLetGo {
    ~SlowToLetGo() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }
};

}  // namespace

// The thread that waited lets go of a failed step's error, never the pool
// thread later on: the error's reference count is kept inside the C++
// runtime, where the thread checker can't see it, so an error freed by the
// pool after the caller read it would look like a race.
TEST(Runtime, TheCallerLetsGoOfABlockingStepsErrorLast) {
    blocking_error_freed_on = {};
    {
        Runtime rt;
        try {
            rt.run_blocking([slow = std::make_shared<SlowToLetGo>()]() -> int { throw TracedError("failed"); });
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "failed");
        }
    }  // the pool's threads have ended
    EXPECT_EQ(blocking_error_freed_on, std::this_thread::get_id());

    blocking_error_freed_on = {};
    {
        Runtime rt;
        std::vector<std::function<int()>> jobs = {
            [slow = std::make_shared<SlowToLetGo>()]() -> int { throw TracedError("first"); }};
        try {
            rt.join_all(std::move(jobs));
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "first");
        }
    }
    EXPECT_EQ(blocking_error_freed_on, std::this_thread::get_id());
}

TEST(Runtime, JoinAllKeepsTheOrderOfCreation) {
    Runtime rt;
    std::vector<std::function<int()>> jobs;
    for (int i = 0; i < 6; ++i) {
        jobs.push_back([i] {
            // Later jobs finish first.
            std::this_thread::sleep_for(std::chrono::milliseconds(30 - 5 * i));
            return i;
        });
    }
    EXPECT_EQ(rt.join_all(std::move(jobs)), (std::vector<int>{0, 1, 2, 3, 4, 5}));

    std::atomic<int> ran{0};
    std::vector<std::function<int()>> failing = {
        [&] { ++ran; return 0; },
        [&]() -> int { ++ran; throw Error("second"); },
        [&]() -> int { ++ran; throw Error("third"); },
    };
    try {
        rt.join_all(std::move(failing));
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "second");
    }
    EXPECT_EQ(ran.load(), 3);
}

TEST(Runtime, PoolDrainsPostedJobsBeforeItEnds) {
    std::atomic<int> ran{0};
    {
        ThreadPool pool("test-pool", 2);
        for (int i = 0; i < 20; ++i) {
            pool.post([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ++ran;
            });
        }
        pool.post([] { throw std::runtime_error("escapes the job"); });
    }
    EXPECT_EQ(ran.load(), 20);
}

TEST(PoisonMutex, AbnormalFailureBreaksTheLockForGood) {
    PoisonMutex<int> lock(1);
    // An ordinary failure leaves it whole.
    EXPECT_THROW(lock.with([](int&) -> int { throw Error("Speech model not loaded"); }), Error);
    EXPECT_EQ(lock.with([](int& v) { return ++v; }), 2);
    EXPECT_FALSE(lock.poisoned());

    EXPECT_THROW(lock.with([](int& v) {
        v = 99;
        throw std::runtime_error("half done");
    }),
                 std::runtime_error);
    EXPECT_TRUE(lock.poisoned());
    bool ran = false;
    try {
        lock.with([&](int&) { ran = true; });
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "poisoned lock: another task failed inside");
    }
    EXPECT_FALSE(ran);
}
