#pragma once
// The asynchronous runtime of task commands: a pool of workers that run the
// tasks, and a separate pool for blocking work (archives, key derivation,
// speech, MP3 encoding, hashing and sealing), so that long steps neither hold
// the thread that delivers requests nor starve the workers.
//
// Threads are started on demand, when a job arrives and no thread is idle,
// up to the pool's limit; beyond it jobs wait in order. An exception never
// leaves a pool thread: posted jobs are expected to catch their own, and
// anything that still escapes is dropped.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"

namespace orvik::dispatch {

class ThreadPool {
public:
    ThreadPool(std::string thread_name, std::size_t max_threads);
    // Runs every job already posted, then joins the threads.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void post(std::function<void()> job);
    // True on a thread of this pool.
    bool on_pool_thread() const noexcept;

private:
    void run_thread();

    std::string thread_name_;
    std::size_t max_threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

// The text of a command whose work ended abnormally (an exception other than
// the user-facing error), in place of the result it never gave.
std::string abnormal_end_text(std::string_view what);
// The same for the exception in flight (call inside a catch block).
std::string abnormal_end_text_of_current();

class Runtime {
public:
    Runtime();
    ~Runtime();

    // Hands a task to the workers and returns at once.
    void spawn(std::function<void()> task) { workers_.post(std::move(task)); }
    // Hands a step to the pool for blocking work and returns at once.
    void spawn_blocking(std::function<void()> step) { blocking_.post(std::move(step)); }

    // Runs `step` on the pool for blocking work and waits for its result
    // (run in place when already on that pool). orvik::Error and its kinds
    // arrive unchanged; any other failure arrives as orvik::Error with
    // abnormal_end_text.
    template <class F>
    auto run_blocking(F&& step) -> std::invoke_result_t<F&>;

    // Starts every job at once on the pool for blocking work and gives
    // their results in the order of the list, whatever order they finish
    // in. When jobs fail, the first failing job's error (in list order) is
    // thrown after all have ended.
    template <class T>
    std::vector<T> join_all(std::vector<std::function<T()>> jobs);

    ThreadPool& workers() noexcept { return workers_; }
    ThreadPool& blocking() noexcept { return blocking_; }

private:
    // Declared first, destroyed last: draining workers may still post here.
    ThreadPool blocking_;
    ThreadPool workers_;
};

namespace detail {
// What a step run on another thread ended with: its value, or its error.
// The error travels inside the value, which the waiting thread moves out of
// the shared state, and the step's thread lets go of the exception before
// the value is handed over; so the waiting thread always holds the last
// reference. (The count of those references is kept inside the C++ runtime,
// which ThreadSanitizer does not see: an exception freed by the pool thread
// after the caller had read it would be taken for a race.)
template <class T>
struct Outcome {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};  // unused without a value
    std::exception_ptr error;
};

template <class T, class F>
void settle(std::promise<Outcome<T>>& promise, F& step) {
    Outcome<T> outcome;
    try {
        if constexpr (std::is_void_v<T>) {
            step();
        } else {
            outcome.value.emplace(step());
        }
    } catch (const Error&) {
        outcome.error = std::current_exception();
    } catch (...) {
        outcome.error = std::make_exception_ptr(Error(abnormal_end_text_of_current()));
    }
    promise.set_value(std::move(outcome));
}

// The step's value, or its error thrown.
template <class T>
T take(std::future<Outcome<T>>& future) {
    Outcome<T> outcome = future.get();
    if (outcome.error) std::rethrow_exception(std::move(outcome.error));
    if constexpr (std::is_void_v<T>) {
        return;
    } else {
        return std::move(*outcome.value);
    }
}
}  // namespace detail

template <class F>
auto Runtime::run_blocking(F&& step) -> std::invoke_result_t<F&> {
    using T = std::invoke_result_t<F&>;
    if (blocking_.on_pool_thread()) {
        std::promise<detail::Outcome<T>> promise;
        auto future = promise.get_future();
        detail::settle<T>(promise, step);
        return detail::take(future);
    }
    auto promise = std::make_shared<std::promise<detail::Outcome<T>>>();
    auto future = promise->get_future();
    auto held = std::make_shared<std::decay_t<F>>(std::forward<F>(step));
    blocking_.post([promise, held] { detail::settle<T>(*promise, *held); });
    return detail::take(future);
}

template <class T>
std::vector<T> Runtime::join_all(std::vector<std::function<T()>> jobs) {
    std::vector<std::future<detail::Outcome<T>>> futures;
    futures.reserve(jobs.size());
    for (auto& job : jobs) {
        auto promise = std::make_shared<std::promise<detail::Outcome<T>>>();
        futures.push_back(promise->get_future());
        blocking_.post([promise, job = std::move(job)]() mutable { detail::settle<T>(*promise, job); });
    }
    std::vector<T> results;
    results.reserve(futures.size());
    std::exception_ptr first_failure;
    for (auto& f : futures) {
        try {
            results.push_back(detail::take(f));
        } catch (...) {
            if (!first_failure) first_failure = std::current_exception();
        }
    }
    if (first_failure) std::rethrow_exception(first_failure);
    return results;
}

}  // namespace orvik::dispatch
