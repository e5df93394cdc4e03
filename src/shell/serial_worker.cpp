/*
 * Runs posted jobs one at a time on a thread that lives as long as the object. The queue and both
 * flags are shared between threads and touched only under the mutex.
 */
#include "shell/serial_worker.h"

#include <pthread.h>

namespace orvik::shell {

SerialWorker::SerialWorker(std::string thread_name) : thread_name_(std::move(thread_name)) {
    thread_ = std::thread([this] { run(); });
}

SerialWorker::~SerialWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    thread_.join();
}

void SerialWorker::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

bool SerialWorker::idle() {
    std::lock_guard lock(mutex_);
    return !running_ && jobs_.empty();
}

void SerialWorker::run() {
    // Linux refuses names longer than 15 bytes, so a longer one is cut.
    pthread_setname_np(pthread_self(), thread_name_.substr(0, 15).c_str());
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            // Set under the same lock as the pop, so idle() cannot report true between taking a
            // job and running it.
            running_ = true;
        }
        try {
            job();
        } catch (...) {
            // Jobs answer their own failures; nothing may end this thread.
        }
        std::lock_guard lock(mutex_);
        running_ = false;
    }
}

}  // namespace orvik::shell
