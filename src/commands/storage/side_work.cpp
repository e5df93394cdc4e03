#include "commands/storage/side_work.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include <sys/resource.h>
#include <unistd.h>

namespace orvik::storage {

struct SideWork::Job {
    std::function<void()> work;
    bool started = false;
    bool done = false;
};

namespace {

// The helper's nice value (the saving threads keep theirs, normally 0).
constexpr int kHelperNice = 10;

// Runs work; an exception that it lets out anyway ends here.
void run_work(const std::function<void()>& work) noexcept {
    try {
        work();
    } catch (...) {
    }
}

// The helper thread, started with the first job and joined at exit (by then
// every save has waited for its jobs, so none is left).
class Helper {
public:
    ~Helper() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    // False when the job could not be queued (it is then the caller's).
    bool post(std::shared_ptr<SideWork::Job> job) noexcept {
        try {
            const std::lock_guard lock(mutex_);
            if (stopping_) return false;
            if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
            queue_.push_back(std::move(job));
        } catch (...) {
            return false;
        }
        wake_.notify_all();
        return true;
    }

    void wait(SideWork::Job& job) noexcept {
        std::unique_lock lock(mutex_);
        if (job.done) return;
        if (!job.started) {
            // Not begun: run here rather than wait behind other work.
            run_claimed(job, lock);
            return;
        }
        done_.wait(lock, [&] { return job.done; });
    }

private:
    void run() {
        // Below the saving threads: the helper is to run in the time they
        // wait for the device, not to hold them up once the device is done.
        // Not so far below that other work on a busy machine starves it.
        (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kHelperNice);
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            std::shared_ptr<SideWork::Job> job = std::move(queue_.front());
            queue_.pop_front();
            if (!job->started) run_claimed(*job, lock);  // else taken back by its waiter
            // A job's work may own other jobs, which wait for the helper as
            // they go: it is let go with the lock given up.
            lock.unlock();
            job.reset();
            lock.lock();
        }
    }

    // Runs a job nobody has begun, with the lock let go meanwhile, and tells
    // every thread that waits for it.
    void run_claimed(SideWork::Job& job, std::unique_lock<std::mutex>& lock) noexcept {
        job.started = true;
        lock.unlock();
        run_work(job.work);
        lock.lock();
        job.done = true;
        done_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<std::shared_ptr<SideWork::Job>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

Helper& helper() {
    static Helper instance;
    return instance;
}

}  // namespace

SideWork::SideWork(std::function<void()> work) noexcept {
    try {
        job_ = std::make_shared<Job>();
    } catch (...) {
        run_work(work);
        return;
    }
    job_->work = std::move(work);
    if (!helper().post(job_)) {
        // Never seen by the helper: this thread's own.
        run_work(job_->work);
        job_.reset();
    }
}

SideWork::~SideWork() { wait(); }

void SideWork::wait() noexcept {
    if (job_) helper().wait(*job_);
}

}  // namespace orvik::storage
