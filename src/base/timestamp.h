#pragma once
// Instants, the clock that every time-dependent rule reads, and the RFC 3339
// text form of time stamps.
//
// Written stamps: "YYYY-MM-DDTHH:MM:SS", then a fraction of a second only when
// it is not zero (3, 6 or 9 digits, the fewest that hold it exactly), then the
// offset; UTC is written "+00:00", never "Z".
#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvik {

// An instant: whole seconds since 1970-01-01T00:00:00Z (negative before it)
// plus a sub-second part that is always 0 to 999,999,999.
struct Timestamp {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;

    // Floor division: -1 ms is 1969-12-31T23:59:59.999Z.
    static Timestamp from_unix_millis(std::int64_t millis);
    static Timestamp from_time_point(std::chrono::system_clock::time_point point);
    static Timestamp from_file_time(std::filesystem::file_time_type time);

    // Milliseconds since the epoch, rounded down (saturating far outside the
    // years 0000 to 9999).
    std::int64_t unix_millis() const;

    friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

// Time that setting the clock doesn't move: milliseconds since the computer
// started (sleep included), and which start that was (`boot`), for waits
// that no clock jump may shorten or lengthen.
struct Uptime {
    std::string boot;
    std::int64_t millis = 0;
};

// The source of the current time. Rules that depend on it (history spacing,
// trash expiry, cover colours) read it through now(), so tests can replace it.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Timestamp now() const = 0;
    // Every clock says its own: a clock of the day paired with another
    // source's uptime would let waits run on a time that never passes.
    virtual Uptime uptime() const = 0;
};

// The operating system's real-time clock, with nanoseconds.
const Clock& system_clock();

// Makes `clock` the clock of now() for the whole process (nullptr restores the
// system clock) and returns the one it replaces. The clock must outlive its use.
const Clock* set_clock(const Clock* clock);

// Replaces the clock for one scope and restores the previous one after it.
class ScopedClock {
public:
    explicit ScopedClock(const Clock& clock) : previous_(set_clock(&clock)) {}
    ~ScopedClock() { set_clock(previous_); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    const Clock* previous_;
};

Timestamp now();
std::int64_t now_unix_millis();
// The uptime of the clock in use.
Uptime uptime();
// The current time in UTC in the written form.
std::string now_rfc3339();

// The instant written for the given offset from UTC in minutes (0 gives
// "+00:00"; at most 23:59 either way). Empty text when the date falls outside
// the years 0000 to 9999, which RFC 3339 cannot write.
std::string format_rfc3339(Timestamp time, int offset_minutes = 0);
// The same for milliseconds since the epoch, in UTC.
std::string format_unix_millis(std::int64_t millis);

// The local time zone's offset from UTC at that instant, in whole minutes.
int local_utc_offset_minutes(Timestamp time);
// The instant in local time with its offset.
std::string format_rfc3339_local(Timestamp time);

// Reads an RFC 3339 date-time: "T", "t" or a blank between date and time, a
// fraction of any length (digits beyond nanoseconds are dropped), and "Z",
// "z" or a numeric offset. A leap second (:60) counts as the next second.
// None for any other text, an impossible date or trailing characters.
std::optional<Timestamp> parse_rfc3339(std::string_view text);

}  // namespace orvik
