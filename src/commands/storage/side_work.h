#pragma once
// A thread for the parts of a save that need not run on the saving thread
// (settling the stored version, checking the new document for remembering,
// letting the old one go): the save hands them over right before it waits
// for the device, and they run while it waits, time in which its core would
// otherwise idle. The helper runs below the saving threads' priority, so that
// a saving thread the device has released gets its core back at once. The
// saving thread waits for the jobs before it returns, so nothing they touch
// outlives the call, and a job that has not started by then is taken back
// and run by the waiting thread itself, so a busy helper never holds a save
// up longer than the job in hand.
#include <functional>
#include <memory>

namespace orvik::storage {

class SideWork {
public:
    // Hands `job` (which must not throw) to the helper thread. It runs in
    // place when no helper can be had (the thread could not be started, or
    // memory ran out).
    explicit SideWork(std::function<void()> job) noexcept;
    // Waits for the job (see wait).
    ~SideWork();
    SideWork(const SideWork&) = delete;
    SideWork& operator=(const SideWork&) = delete;

    // Returns once the job has run: at once when it has, after it when it
    // is running, and after running it here when it has not started. May be
    // called from any thread, also from another job (one that needs this
    // one's work done first).
    void wait() noexcept;

    struct Job;

private:
    std::shared_ptr<Job> job_;
};

}  // namespace orvik::storage
