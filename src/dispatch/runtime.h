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
template <class T, class F>
void settle(std::promise<T>& promise, F& step) {
    try {
        if constexpr (std::is_void_v<T>) {
            step();
            promise.set_value();
        } else {
            promise.set_value(step());
        }
    } catch (const Error&) {
        promise.set_exception(std::current_exception());
    } catch (...) {
        promise.set_exception(std::make_exception_ptr(Error(abnormal_end_text_of_current())));
    }
}
}  // namespace detail

template <class F>
auto Runtime::run_blocking(F&& step) -> std::invoke_result_t<F&> {
    using T = std::invoke_result_t<F&>;
    if (blocking_.on_pool_thread()) {
        std::promise<T> promise;
        auto future = promise.get_future();
        detail::settle(promise, step);
        return future.get();
    }
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    auto held = std::make_shared<std::decay_t<F>>(std::forward<F>(step));
    blocking_.post([promise, held] { detail::settle(*promise, *held); });
    return future.get();
}

template <class T>
std::vector<T> Runtime::join_all(std::vector<std::function<T()>> jobs) {
    std::vector<std::future<T>> futures;
    futures.reserve(jobs.size());
    for (auto& job : jobs) {
        auto promise = std::make_shared<std::promise<T>>();
        futures.push_back(promise->get_future());
        blocking_.post([promise, job = std::move(job)]() mutable { detail::settle(*promise, job); });
    }
    std::vector<T> results;
    results.reserve(futures.size());
    std::exception_ptr first_failure;
    for (auto& f : futures) {
        try {
            results.push_back(f.get());
        } catch (...) {
            if (!first_failure) first_failure = std::current_exception();
        }
    }
    if (first_failure) std::rethrow_exception(first_failure);
    return results;
}

}  // namespace orvik::dispatch
