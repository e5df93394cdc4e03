#pragma once
// A clock that stands still until the test moves it; install it with
// orvik::ScopedClock.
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
    void set(Timestamp time) {
        millis_ = time.unix_millis();
        nanos_ = time.nanoseconds % 1'000'000;
    }
    void set_unix_millis(std::int64_t millis) { set(Timestamp::from_unix_millis(millis)); }
    void advance_millis(std::int64_t millis) { millis_ += millis; }

private:
    std::atomic<std::int64_t> millis_;
    std::atomic<std::uint32_t> nanos_;
};

}  // namespace orvik::testing
