/*
 * Checks reading a hex digit and percent decoding under both ways of treating a bad escape. A
 * refusal arrives as an Error exception, which one helper turns into text for comparison;
 * BadEscape::Keep leaves the bad escape in the output.
 */
#include "base/percent.h"

#include <string>

#include <gtest/gtest.h>

#include "base/error.h"

namespace orvik {
namespace {

std::string error_of_decoding(std::string_view text) {
    try {
        percent_decode(text, BadEscape::Refuse);
    } catch (const Error& error) {
        return error.what();
    }
    // Reached when nothing was thrown, so a decode that succeeds fails the comparison with a
    // message.
    return "";
}

TEST(HexDigitValue, ReadsBothCasesAndRefusesTheRest) {
    EXPECT_EQ(hex_digit_value('0'), 0);
    EXPECT_EQ(hex_digit_value('9'), 9);
    EXPECT_EQ(hex_digit_value('a'), 10);
    EXPECT_EQ(hex_digit_value('F'), 15);
    // Most of these border a digit range: '/' and ':' around 0-9, '@' and 'G' around A-F, '`' and
    // 'g' around a-f.
    for (const char c : {'g', 'G', '/', ':', '@', '`', ' ', '\t', '+', '-', '\0', '\xc3'}) {
        EXPECT_EQ(hex_digit_value(c), -1) << static_cast<int>(c);
    }
}

TEST(PercentDecode, KeepsShortEscapesAndDecodesEitherCase) {
    EXPECT_EQ(percent_decode("a%4"), "a%4");
    EXPECT_EQ(percent_decode("%"), "%");
    EXPECT_EQ(percent_decode("%%"), "%%");
    EXPECT_EQ(percent_decode("%2f%2F%41%61"), "//Aa");
    EXPECT_EQ(percent_decode("%00%ff"), std::string("\0\xff", 2));
    // Any "%" with two characters after it is an escape, another "%" included.
    EXPECT_EQ(error_of_decoding("50%%41"), kInvalidDigitText);
    EXPECT_EQ(error_of_decoding("%%%"), kInvalidDigitText);
    EXPECT_EQ(error_of_decoding("a%zz"), "invalid digit found in string");
}

TEST(PercentDecode, CanKeepBadEscapesAsTheyAre) {
    // Only the first "%" of "%%4" is kept and decoding goes on at the second, whose "%41" gives
    // "A".
    EXPECT_EQ(percent_decode("50%%41", BadEscape::Keep), "50%A");
    EXPECT_EQ(percent_decode("%%%", BadEscape::Keep), "%%%");
    EXPECT_EQ(percent_decode("/a%zz/%41%4", BadEscape::Keep), "/a%zz/A%4");
    EXPECT_EQ(percent_decode("/My%20Book/index.html", BadEscape::Keep), "/My Book/index.html");
}

}  // namespace
}  // namespace orvik
