#include "dispatch/runtime.h"

#include <pthread.h>

#include <fmt/format.h>

namespace orvik::dispatch {

namespace {
thread_local const ThreadPool* current_pool = nullptr;
}

ThreadPool::ThreadPool(std::string thread_name, std::size_t max_threads)
    : thread_name_(std::move(thread_name)), max_threads_(max_threads ? max_threads : 1) {}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // The threads drain the queue before they end. A draining job may post
    // again and so start one more thread: join until the list stops growing.
    for (std::size_t i = 0;; ++i) {
        std::thread t;
        {
            std::lock_guard lock(mutex_);
            if (i >= threads_.size()) break;
            t = std::move(threads_[i]);
        }
        if (t.joinable()) t.join();
    }
}

void ThreadPool::post(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    // Each idle thread takes one queued job; start another thread when the
    // queue holds more jobs than there are idle threads to take them.
    if (jobs_.size() > idle_ && threads_.size() < max_threads_) {
        threads_.emplace_back([this] { run_thread(); });
    } else {
        lock.unlock();
        wake_.notify_one();
    }
}

bool ThreadPool::on_pool_thread() const noexcept { return current_pool == this; }

void ThreadPool::run_thread() {
    current_pool = this;
    pthread_setname_np(pthread_self(), thread_name_.substr(0, 15).c_str());
    std::unique_lock lock(mutex_);
    for (;;) {
        if (jobs_.empty()) {
            if (stopping_) return;
            ++idle_;
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            --idle_;
            continue;
        }
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        try {
            job();
        } catch (...) {
            // Jobs answer their own failures; nothing may end the thread.
        }
        job = nullptr;
        lock.lock();
    }
}

std::string abnormal_end_text(std::string_view what) {
    return fmt::format("The task stopped unexpectedly: {}", what);
}

std::string abnormal_end_text_of_current() {
    try {
        throw;
    } catch (const std::exception& e) {
        return abnormal_end_text(e.what());
    } catch (...) {
        return abnormal_end_text("unknown failure");
    }
}

// Task bodies may wait on the network or on a blocking step, so the limits
// are well above the number of cores; threads only start when needed.
Runtime::Runtime() : blocking_("orvik-blocking", 256), workers_("orvik-worker", 64) {}

Runtime::~Runtime() = default;

}  // namespace orvik::dispatch
