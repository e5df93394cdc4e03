#pragma once
// For tests that land a save while a sync writes: whether the save (on a
// thread of its own) ended, or is waiting for the book's lock.
#include <condition_variable>
#include <mutex>

namespace orvik::testing {

class SaveProgress {
public:
    void mark(bool& flag) {
        const std::lock_guard lock(mutex_);
        flag = true;
        changed_.notify_all();
    }
    void wait_until_held_up_or_done() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_ || done_; });
    }
    bool waiting_ = false;
    bool done_ = false;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

}  // namespace orvik::testing
