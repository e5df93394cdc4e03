/*
 * Checks the conversions between Timestamp, which holds seconds since 1970 plus nanoseconds, and
 * RFC 3339 text, Unix milliseconds and file times, and the clock behind now(). Times before 1970
 * have negative seconds, while the nanoseconds still count forward from 0 to 999,999,999. Tables
 * of cases cover formatting and parsing, and a round trip ties the two together. Tests that
 * replace the clock or the time zone do so inside an inner scope, because both are shared by the
 * whole process.
 */
#include "base/timestamp.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/manual_clock.h"
#include "support/temp_home.h"

namespace orvik {
namespace {

struct FormatCase {
    std::int64_t seconds;
    std::uint32_t nanoseconds;
    int offset_minutes;
    // Empty when the time can't be written as RFC 3339.
    const char* expected;
};

TEST(Timestamp, FormatsWithFewestExactFractionDigitsAndNumericOffset) {
    // The fraction has 0, 3, 6 or 9 digits, the fewest of these that lose nothing: 120,000,000 ns
    // gives ".120" and 100 ns gives ".000000100". The year is judged after the offset is added, so
    // the last second of 9999 can be written at offset 0 but not at 60 minutes.
    const FormatCase cases[] = {
        {0, 0, 0, "1970-01-01T00:00:00+00:00"},
        {0, 1'000'000, 0, "1970-01-01T00:00:00.001+00:00"},
        {0, 120'000'000, 0, "1970-01-01T00:00:00.120+00:00"},
        {0, 1'000, 0, "1970-01-01T00:00:00.000001+00:00"},
        {0, 123'456'000, 0, "1970-01-01T00:00:00.123456+00:00"},
        {0, 100, 0, "1970-01-01T00:00:00.000000100+00:00"},
        {0, 123'456'789, 0, "1970-01-01T00:00:00.123456789+00:00"},
        {0, 999'999'999, 0, "1970-01-01T00:00:00.999999999+00:00"},
        {-1, 0, 0, "1969-12-31T23:59:59+00:00"},
        {951782400, 0, 0, "2000-02-29T00:00:00+00:00"},
        {1700000000, 0, 0, "2023-11-14T22:13:20+00:00"},
        {253402300799, 0, 0, "9999-12-31T23:59:59+00:00"},
        {-62167219200, 0, 0, "0000-01-01T00:00:00+00:00"},
        {0, 0, 120, "1970-01-01T02:00:00+02:00"},
        {0, 0, -330, "1969-12-31T18:30:00-05:30"},
        {0, 5'000'000, 345, "1970-01-01T05:45:00.005+05:45"},
        // Outside the years RFC 3339 can write.
        {253402300800, 0, 0, ""},
        {-62167219201, 0, 0, ""},
        {253402300799, 0, 60, ""},
        {std::numeric_limits<std::int64_t>::max(), 0, 0, ""},
        {std::numeric_limits<std::int64_t>::min(), 0, 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_rfc3339(Timestamp{c.seconds, c.nanoseconds}, c.offset_minutes), c.expected)
            << c.seconds << "s " << c.nanoseconds << "ns offset " << c.offset_minutes;
    }
}

TEST(Timestamp, MillisecondIdsUseFloorDivision) {
    // Rounding goes down, not toward zero, to keep the nanoseconds from being negative: -1 ms is
    // second -1 plus 999 ms, and -1001 ms is second -2 plus 999 ms.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "1970-01-01T00:00:00+00:00"},
        {-1, "1969-12-31T23:59:59.999+00:00"},
        {-999, "1969-12-31T23:59:59.001+00:00"},
        {-1000, "1969-12-31T23:59:59+00:00"},
        {-1001, "1969-12-31T23:59:58.999+00:00"},
        {1, "1970-01-01T00:00:00.001+00:00"},
        {1700000000123, "2023-11-14T22:13:20.123+00:00"},
        {1700000000100, "2023-11-14T22:13:20.100+00:00"},
        {std::numeric_limits<std::int64_t>::max(), ""},
        {std::numeric_limits<std::int64_t>::min(), ""},
    };
    for (const auto& [millis, expected] : cases) {
        EXPECT_EQ(format_unix_millis(millis), expected) << millis;
        const Timestamp t = Timestamp::from_unix_millis(millis);
        EXPECT_LT(t.nanoseconds, 1'000'000'000u);
        // The extremes have no text but must still convert back exactly. The smallest value
        // becomes second -9223372036854776 plus 192 ms, and that second times 1000 is already
        // below the int64_t range, so the way back can't simply multiply first and add afterwards.
        EXPECT_EQ(t.unix_millis(), millis);
    }
    EXPECT_EQ(Timestamp::from_unix_millis(-1), (Timestamp{-1, 999'000'000}));
}

struct ParseCase {
    const char* text;
    std::optional<Timestamp> expected;
};

TEST(Timestamp, ParsesRfc3339WithAnyOffset) {
    // A second of 60 is accepted and runs into the next minute: 1998-12-31T23:59:60Z gives
    // 915148800, the first second of 1999. Fraction digits after the ninth are dropped without
    // rounding. The date and time may be joined by "T", "t" or a space, but an offset is required
    // and needs its colon.
    const ParseCase cases[] = {
        {"1970-01-01T00:00:00+00:00", Timestamp{0, 0}},
        {"1970-01-01T00:00:00Z", Timestamp{0, 0}},
        {"1970-01-01t00:00:00z", Timestamp{0, 0}},
        {"1970-01-01 00:00:00Z", Timestamp{0, 0}},
        {"1970-01-01T02:00:00+02:00", Timestamp{0, 0}},
        {"1969-12-31T18:30:00-05:30", Timestamp{0, 0}},
        {"1969-12-31T23:59:59.999+00:00", Timestamp{-1, 999'000'000}},
        {"2000-02-29T12:34:56.5Z", Timestamp{951827696, 500'000'000}},
        {"2000-02-29T12:34:56.000000001Z", Timestamp{951827696, 1}},
        {"2000-02-29T12:34:56.1234567891Z", Timestamp{951827696, 123'456'789}},
        {"1998-12-31T23:59:60Z", Timestamp{915148800, 0}},
        {"0000-01-01T00:00:00Z", Timestamp{-62167219200, 0}},
        {"9999-12-31T23:59:59+00:00", Timestamp{253402300799, 0}},
        {"", std::nullopt},
        {"1970-01-01T00:00:00", std::nullopt},
        {"1970-01-01T00:00:00.Z", std::nullopt},
        {"1970-01-01T00:00:00+0000", std::nullopt},
        {"1970-01-01T00:00:00+00", std::nullopt},
        {"1970-01-01T00:00:00Zx", std::nullopt},
        {" 1970-01-01T00:00:00Z", std::nullopt},
        {"1970-1-01T00:00:00Z", std::nullopt},
        {"1970-01-01X00:00:00Z", std::nullopt},
        {"2000-02-30T00:00:00Z", std::nullopt},
        {"2001-02-29T00:00:00Z", std::nullopt},
        {"1900-02-29T00:00:00Z", std::nullopt},
        {"2000-13-01T00:00:00Z", std::nullopt},
        {"2000-00-01T00:00:00Z", std::nullopt},
        {"2000-01-00T00:00:00Z", std::nullopt},
        {"2000-01-01T24:00:00Z", std::nullopt},
        {"2000-01-01T00:60:00Z", std::nullopt},
        {"2000-01-01T00:00:61Z", std::nullopt},
        {"2000-01-01T00:00:00+24:00", std::nullopt},
        {"2000-01-01T00:00:00+01:60", std::nullopt},
        {"+2000-01-01T00:00:00Z", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_rfc3339(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(Timestamp, WrittenStampsReadBackAndCompareInOrder) {
    // Kept in ascending order, since the loop below compares each time with the one before it.
    const Timestamp times[] = {
        {-62167219200, 0}, {-1, 999'999'999}, {0, 0},         {0, 1},
        {0, 1'000},        {0, 1'000'000},    {1700000000, 0}, {253402300799, 999'999'999},
    };
    for (std::size_t i = 0; i < std::size(times); ++i) {
        // The last offset, 23:59, is the largest the parser takes, as "+24:00" is refused.
        for (const int offset : {0, 60, -600, 23 * 60 + 59}) {
            const std::string text = format_rfc3339(times[i], offset);
            // This happens at both ends: the first second of year 0 at -600 minutes falls into the
            // year before, and the last second of 9999 at +60 falls into year 10000.
            if (text.empty()) continue;  // the local date leaves the writable years
            EXPECT_EQ(parse_rfc3339(text), times[i]) << text;
        }
        if (i > 0) {
            EXPECT_LT(times[i - 1], times[i]);
        }
    }
}

TEST(Timestamp, ClockCanBeReplacedAndRestored) {
    testing::ManualClock clock(Timestamp{1700000000, 250'000'000});
    {
        // The replacement lasts only for this block, so the reads after it must come from the real
        // clock again.
        ScopedClock scoped(clock);
        EXPECT_EQ(now_rfc3339(), "2023-11-14T22:13:20.250+00:00");
        EXPECT_EQ(now_unix_millis(), 1700000000250);
        // Ten minutes, moving the stamp from 22:13:20 to 22:23:20 with its fraction unchanged.
        clock.advance_millis(10 * 60 * 1000);
        EXPECT_EQ(now_rfc3339(), "2023-11-14T22:23:20.250+00:00");
        clock.set_unix_millis(-1);
        EXPECT_EQ(now(), (Timestamp{-1, 999'000'000}));
    }
    const auto real = Timestamp::from_time_point(std::chrono::system_clock::now());
    const Timestamp restored = now();
    EXPECT_LT(restored.nanoseconds, 1'000'000'000u);
    // The two clocks are read one after the other, so a few seconds of difference are allowed
    // instead of equality.
    EXPECT_LE(std::abs(restored.seconds - real.seconds), 5);
}

TEST(Timestamp, FileTimesConvertToTheSameTimeLine) {
    testing::TempDir dir;
    const auto file = dir.path() / "f";
    std::ofstream(file) << "x";
    // File times may count from another epoch than the system clock, so using their raw count as
    // Unix seconds could be far off.
    const Timestamp written = Timestamp::from_file_time(std::filesystem::last_write_time(file));
    EXPECT_LE(std::abs(written.seconds - now().seconds), 5);

    // A whole second, one day after the epoch, lets the result be compared exactly, unlike the
    // time of writing above.
    std::filesystem::last_write_time(
        file, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(86400))));
    EXPECT_EQ(Timestamp::from_file_time(std::filesystem::last_write_time(file)), (Timestamp{86400, 0}));
}

TEST(Timestamp, LocalStampsCarryTheZoneOffset) {
    {
        // The guard's block ends before the last tzset() of the test, which makes the C library
        // read TZ again as it then stands. Each change of TZ needs such a call, since some local
        // time functions need not look at the variable themselves.
        testing::EnvironmentGuard environment;
        environment.set("TZ", "XYZ-5:30");  // POSIX form: five and a half hours east of UTC
        ::tzset();
        // POSIX counts offsets west of UTC as positive, so the sign turns around: "-5:30" in TZ is
        // +330 minutes here, and "ABC3" below gives -03:00.
        EXPECT_EQ(local_utc_offset_minutes(Timestamp{0, 0}), 330);
        EXPECT_EQ(format_rfc3339_local(Timestamp{0, 1'000'000}), "1970-01-01T05:30:00.001+05:30");
        environment.set("TZ", "ABC3");  // three hours west
        ::tzset();
        EXPECT_EQ(format_rfc3339_local(Timestamp{0, 0}), "1969-12-31T21:00:00-03:00");
    }
    ::tzset();
}

}  // namespace
}  // namespace orvik
