#pragma once
// A lock around a value that breaks for good when a holder fails abnormally
// (an exception other than orvik::Error unwinds out of it): the content may
// be half-changed, so every later holder is refused with kPoisonedLockText
// instead of seeing it. Ordinary failures (orvik::Error) leave the lock whole.
#include <atomic>
#include <mutex>
#include <type_traits>
#include <utility>

#include "base/error.h"

namespace orvik::dispatch {

inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

template <class T>
class PoisonMutex {
public:
    PoisonMutex() = default;
    explicit PoisonMutex(T value) : value_(std::move(value)) {}

    // Calls f(value) under the lock and gives its result. Throws
    // orvik::Error(kPoisonedLockText) without calling f when the lock is
    // broken.
    template <class F>
    auto with(F&& f) -> std::invoke_result_t<F&, T&> {
        std::lock_guard lock(mutex_);
        if (poisoned_.load()) throw Error(kPoisonedLockText);
        try {
            return f(value_);
        } catch (const Error&) {
            throw;
        } catch (...) {
            poisoned_.store(true);
            throw;
        }
    }

    // Like with(), but answers false at once, without calling f, while
    // another holder has the lock: for callers that must never wait (the
    // window's main loop). f returns nothing here.
    template <class F>
    bool try_with(F&& f) {
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock()) return false;
        if (poisoned_.load()) throw Error(kPoisonedLockText);
        try {
            f(value_);
        } catch (const Error&) {
            throw;
        } catch (...) {
            poisoned_.store(true);
            throw;
        }
        return true;
    }

    bool poisoned() const noexcept { return poisoned_.load(); }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_{};
};

}  // namespace orvik::dispatch
