#pragma once
// A clock that stands still until the test moves it; install it with
// orvik::ScopedClock. Moving it forward (set, advance_millis) is time
// passing, so its uptime moves too; setting it back, or jump_millis, is the
// clock being set, which the uptime doesn't see.
#include <atomic>
#include <cstdint>

#include "base/timestamp.h"

namespace orvik::testing {

class ManualClock : public Clock {
public:
    explicit ManualClock(Timestamp start = Timestamp::from_unix_millis(0))
        : millis_(start.unix_millis()), nanos_(start.nanoseconds % 1'000'000) {}

    Timestamp now() const override {
        Timestamp t = Timestamp::from_unix_millis(millis_.load());
        t.nanoseconds += nanos_.load();
        return t;
    }
    Uptime uptime() const override { return {"manual-clock", uptime_.load()}; }
    void set(Timestamp time) {
        const std::int64_t passed = time.unix_millis() - millis_.load();
        if (passed > 0) uptime_ += passed;
        millis_ = time.unix_millis();
        nanos_ = time.nanoseconds % 1'000'000;
    }
    void set_unix_millis(std::int64_t millis) { set(Timestamp::from_unix_millis(millis)); }
    void advance_millis(std::int64_t millis) {
        millis_ += millis;
        if (millis > 0) uptime_ += millis;
    }
    //! The clock set right (or wrong) by `millis`: no time passes.
    void jump_millis(std::int64_t millis) { millis_ += millis; }

private:
    std::atomic<std::int64_t> millis_;
    std::atomic<std::uint32_t> nanos_;
    std::atomic<std::int64_t> uptime_{0};
};

}  // namespace orvik::testing
