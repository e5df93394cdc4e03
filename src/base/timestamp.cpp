/*
 * Turns instants into calendar text and back, and supplies the current time through one
 * replaceable clock. Both now() and uptime() read the process-wide clock pointer, so set_clock
 * switches the two together. Formatting shifts the seconds by the offset, splits them into a day
 * number and a second of the day, and converts the day to a date; parsing runs the opposite way
 * and subtracts the offset. Both rely on sub-second parts that count forward from the whole
 * second, also before 1970, which is why divisions of negative values round down here.
 */
#include "base/timestamp.h"

#include <atomic>
#include <ctime>
#include <fstream>
#include <limits>

#include <fmt/format.h>

namespace orvik {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
constexpr std::int64_t kFirstWritableSecond = -62167219200;
constexpr std::int64_t kLastWritableSecond = 253402300799;

// C++ division rounds toward zero, so the quotient is lowered by one when there is a remainder and
// the signs differ. floor_div(-1, 86400) starts as 0 and becomes -1: the second before the epoch
// belongs to day -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's method).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as the end of the previous year, which puts the leap day last and
    // keeps it out of the month arithmetic.
    y -= m <= 2;
    const std::int64_t era = floor_div(y, 400);
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Days before the month in a year that starts in March: April gives (153 * 1 + 2) / 5 = 31,
    // the length of March.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years always hold 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// The inverse of days_from_civil, with the same years that start in March.
CivilDate civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = floor_div(z, 146097);
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // The corrections take out the leap days before dividing by 365. On the last day of an era,
    // 146096 - 100 + 4 - 1 = 145999 gives year 399; without the final term it would give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool is_leap_year(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, since it indexes the table; parse_rfc3339 tests the month first.
unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap_year(y) ? 29 : kDays[m - 1];
}

// Rounding down keeps the remainder from being negative, so it fits the unsigned field: -1 ns
// becomes second -1 with 999,999,999 ns.
Timestamp from_nanoseconds(std::chrono::nanoseconds since_epoch) {
    const auto whole = std::chrono::floor<std::chrono::seconds>(since_epoch);
    return {whole.count(), static_cast<std::uint32_t>((since_epoch - whole).count())};
}

class SystemClock : public Clock {
public:
    Timestamp now() const override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return {static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
    }
    Uptime uptime() const override;
};

const SystemClock kSystemClock;
// Never null, so readers call through it unchecked. Only the pointer is atomic; the clock behind
// it is not owned.
std::atomic<const Clock*> g_clock{&kSystemClock};

// Reads exactly `count` decimal digits at `at`.
bool read_digits(std::string_view text, std::size_t& at, std::size_t count, unsigned& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // The position moves only on success, but `value` may already hold part of a failed number.
    at += count;
    return true;
}

// A mismatch leaves the position alone, so this also serves to test for optional parts such as the
// fraction.
bool read_char(std::string_view text, std::size_t& at, std::string_view accepted) {
    if (at >= text.size() || accepted.find(text[at]) == std::string_view::npos) return false;
    ++at;
    return true;
}

}  // namespace

Timestamp Timestamp::from_unix_millis(std::int64_t millis) {
    std::int64_t seconds = millis / 1000;
    std::int64_t rest = millis % 1000;
    if (rest < 0) {
        --seconds;
        rest += 1000;
    }
    return {seconds, static_cast<std::uint32_t>(rest * 1'000'000)};
}

Timestamp Timestamp::from_time_point(std::chrono::system_clock::time_point point) {
    return from_nanoseconds(
        std::chrono::duration_cast<std::chrono::nanoseconds>(point.time_since_epoch()));
}

Timestamp Timestamp::from_file_time(std::filesystem::file_time_type time) {
    const auto system = std::chrono::file_clock::to_sys(time);
    return from_nanoseconds(
        std::chrono::duration_cast<std::chrono::nanoseconds>(system.time_since_epoch()));
}

std::int64_t Timestamp::unix_millis() const {
    // The margin leaves room for the milliseconds added after the multiplication, so the sum
    // cannot overflow.
    constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000 - 1;
    if (seconds > kLimit) return std::numeric_limits<std::int64_t>::max();
    if (seconds < -kLimit) return std::numeric_limits<std::int64_t>::min();
    return seconds * 1000 + nanoseconds / 1'000'000;
}

const Clock& system_clock() { return kSystemClock; }

const Clock* set_clock(const Clock* clock) {
    return g_clock.exchange(clock != nullptr ? clock : &kSystemClock);
}

Timestamp now() { return g_clock.load()->now(); }

std::int64_t now_unix_millis() { return now().unix_millis(); }

Uptime SystemClock::uptime() const {
    // The kernel names each start of the computer, so time across a restart
    // (when the uptime starts again from 0) is never taken for time passed.
    static const std::string boot = [] {
        std::string id;
        std::ifstream("/proc/sys/kernel/random/boot_id") >> id;
        return id.empty() ? std::string("unnamed") : id;
    }();
    timespec ts{};
    // CLOCK_BOOTTIME goes on counting while the computer is suspended, unlike CLOCK_MONOTONIC on
    // Linux.
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return {boot, static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000};
}

Uptime uptime() { return g_clock.load()->uptime(); }

std::string now_rfc3339() { return format_rfc3339(now()); }

std::string format_rfc3339(Timestamp time, int offset_minutes) {
    if (offset_minutes <= -24 * 60 || offset_minutes >= 24 * 60) return {};
    // Checked before the offset is added, so that the sum cannot overflow. The extra day on each
    // side admits instants that only the offset brings into range; the exact check follows on the
    // local time.
    if (time.seconds < kFirstWritableSecond - kSecondsPerDay ||
        time.seconds > kLastWritableSecond + kSecondsPerDay) {
        return {};
    }
    const std::int64_t local = time.seconds + static_cast<std::int64_t>(offset_minutes) * 60;
    if (local < kFirstWritableSecond || local > kLastWritableSecond) return {};

    const std::int64_t days = floor_div(local, kSecondsPerDay);
    const std::int64_t second_of_day = local - days * kSecondsPerDay;
    const CivilDate date = civil_from_days(days);

    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", date.year, date.month,
                                   date.day, second_of_day / 3600, second_of_day / 60 % 60,
                                   second_of_day % 60);
    const std::uint32_t nanos = time.nanoseconds;
    if (nanos != 0) {
        // The shortest exact group wins: 500,000,000 ns gives ".500" and 1,500,000 ns gives
        // ".001500".
        if (nanos % 1'000'000 == 0) {
            text += fmt::format(".{:03}", nanos / 1'000'000);
        } else if (nanos % 1000 == 0) {
            text += fmt::format(".{:06}", nanos / 1000);
        } else {
            text += fmt::format(".{:09}", nanos);
        }
    }
    // The sign is written separately because -30 / 60 is 0 and would lose it; -30 becomes
    // "-00:30".
    const int magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    text += fmt::format("{}{:02}:{:02}", offset_minutes < 0 ? '-' : '+', magnitude / 60,
                        magnitude % 60);
    return text;
}

std::string format_unix_millis(std::int64_t millis) {
    return format_rfc3339(Timestamp::from_unix_millis(millis));
}

int local_utc_offset_minutes(Timestamp time) {
    const auto seconds = static_cast<std::time_t>(time.seconds);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return 0;
    // tm_gmtoff is in seconds; an offset with odd seconds loses them here. When the conversion
    // fails, the result is 0, which means UTC.
    return static_cast<int>(local.tm_gmtoff / 60);
}

std::string format_rfc3339_local(Timestamp time) {
    return format_rfc3339(time, local_utc_offset_minutes(time));
}

std::optional<Timestamp> parse_rfc3339(std::string_view text) {
    std::size_t at = 0;
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!read_digits(text, at, 4, year) || !read_char(text, at, "-") ||
        !read_digits(text, at, 2, month) || !read_char(text, at, "-") ||
        !read_digits(text, at, 2, day) || !read_char(text, at, "Tt ") ||
        !read_digits(text, at, 2, hour) || !read_char(text, at, ":") ||
        !read_digits(text, at, 2, minute) || !read_char(text, at, ":") ||
        !read_digits(text, at, 2, second)) {
        return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
        minute > 59 || second > 60) {
        return std::nullopt;
    }

    std::uint32_t nanos = 0;
    if (read_char(text, at, ".")) {
        std::size_t digits = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            // Digits past the ninth are counted and skipped but not added, so nanos stays below
            // 1,000,000,000.
            if (digits < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text[at] - '0');
            ++digits;
            ++at;
        }
        if (digits == 0) return std::nullopt;
        // Scales short fractions to nanoseconds: ".5" reads 5, then eight multiplications give
        // 500,000,000.
        for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
    }

    int offset_seconds = 0;
    if (!read_char(text, at, "Zz")) {
        if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
        const bool negative = text[at] == '-';
        ++at;
        unsigned offset_hour = 0, offset_minute = 0;
        if (!read_digits(text, at, 2, offset_hour) || !read_char(text, at, ":") ||
            !read_digits(text, at, 2, offset_minute) || offset_hour > 23 || offset_minute > 59) {
            return std::nullopt;
        }
        offset_seconds = static_cast<int>(offset_hour * 3600 + offset_minute * 60);
        if (negative) offset_seconds = -offset_seconds;
    }
    if (at != text.size()) return std::nullopt;

    // Local time is ahead of UTC by the offset, so it is subtracted: 12:00+02:00 is 10:00 UTC.
    // Second 60 needs no special case, as 23:59:60 adds up to 86400, the next midnight.
    const std::int64_t seconds = days_from_civil(year, month, day) * kSecondsPerDay +
                                 hour * 3600 + minute * 60 + second - offset_seconds;
    return Timestamp{seconds, nanos};
}

}  // namespace orvik
