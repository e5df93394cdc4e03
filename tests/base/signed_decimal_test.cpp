// Signed decimal numbers as trash entries and history versions name them.
#include <cstdint>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "base/signed_decimal.h"

namespace orvik {
namespace {

// The sign is optional and leading zeros are allowed, but at least one digit is needed and the
// whole text must be used up.
TEST(SignedDecimal, ReadsASignAndDigitsWithinTheRange) {
    struct Case {
        std::string_view text;
        std::optional<std::int64_t> value;
    };
    // Both ends of the range are tried with their neighbours. The negative side reaches one
    // further, so the digits of INT64_MIN don't fit a positive int64_t.
    const Case cases[] = {
        {"0", 0},
        {"+12", 12},
        {"-12", -12},
        {"007", 7},
        {"-0", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {"\xD9\xA1", std::nullopt},  // ARABIC-INDIC DIGIT ONE
    };
    // Whole optionals are compared, so a refused text can't pass as 0.
    for (const Case& c : cases) EXPECT_EQ(parse_signed_decimal(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace orvik
