/*
 * Splits one product's blocks between its owner and a helping thread through an atomic counter.
 * run publishes a Job from its own stack, both threads draw block numbers from it in run_claimed,
 * and run withdraws the job and waits for its helpers before returning. mutex_ guards the job
 * pointer, helper count, failure text and poke count, and changed_ wakes the waits of both sides.
 */
#include "speech-model/tensor/product_helper.h"

#include "base/error.h"

namespace orvik::speech {

namespace {

thread_local ProductHelper* installed_helper = nullptr;

}  // namespace

void ProductHelper::run_claimed(Job& job, const std::function<bool()>* stop, bool on_helper) {
    // Stop is tested before a claim, since a claimed number is not handed back: leaving after the
    // claim would lose that block.
    while (!(stop && (*stop)())) {
        const std::int64_t i = job.next.fetch_add(1);
        if (i >= job.blocks) return;
        std::optional<std::string> failure;
        try {
            (*job.block)(i);
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "a matrix product failed";
        }
        if (on_helper) helped_.fetch_add(1);
        if (failure) {
            std::lock_guard lock(mutex_);
            if (!job.failure) job.failure = std::move(failure);
        }
    }
}

void ProductHelper::run(std::int64_t blocks, const std::function<void(std::int64_t)>& block) {
    Job job;
    job.block = &block;
    job.blocks = blocks;
    {
        std::lock_guard lock(mutex_);
        job_ = &job;
    }
    changed_.notify_all();
    run_claimed(job, nullptr, false);
    {
        // Taken back first, so the helper claims nothing more; then the
        // blocks it already holds are waited for.
        std::unique_lock lock(mutex_);
        job_ = nullptr;
        // The job lives in this stack frame, so returning while a helper is still counted would
        // leave it a dangling pointer.
        changed_.wait(lock, [&job] { return job.helpers == 0; });
    }
    if (job.failure) throw Error(*job.failure);
}

void ProductHelper::help_until(const std::function<bool()>& ready) {
    std::unique_lock lock(mutex_);
    std::uint64_t seen = pokes_;
    // Runs ready() with mutex_ held, so it must not call notify() on this helper.
    while (!ready()) {
        if (job_ && job_->next.load() < job_->blocks) {
            Job& job = *job_;
            // Counted before the unlock, so run cannot see zero helpers while this thread holds
            // the job.
            ++job.helpers;
            lock.unlock();
            // Leaves the job on every way out, so its owner never waits for
            // a helper that is gone.
            struct Leave {
                ProductHelper& self;
                Job& job;
                std::unique_lock<std::mutex>& lock;
                ~Leave() {
                    lock.lock();
                    if (--job.helpers == 0) self.changed_.notify_all();
                }
            } leave{*this, job, lock};
            run_claimed(job, &ready, true);
            continue;
        }
        // A notify() that arrives during a block leaves pokes_ ahead of seen, so this wait returns
        // at once.
        changed_.wait(lock, [&] { return pokes_ != seen || (job_ && job_->next.load() < job_->blocks); });
        seen = pokes_;
    }
}

void ProductHelper::notify() {
    {
        std::lock_guard lock(mutex_);
        ++pokes_;
    }
    changed_.notify_all();
}

ProductHelper* current_product_helper() { return installed_helper; }

ScopedProductHelper::ScopedProductHelper(ProductHelper& helper) : previous_(installed_helper) {
    installed_helper = &helper;
}

ScopedProductHelper::~ScopedProductHelper() { installed_helper = previous_; }

}  // namespace orvik::speech
