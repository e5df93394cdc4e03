/*
 * Checks the speech conversions against exact results: text clean-up, float samples to 16-bit
 * bytes and back, and UTF-8 paths to zero-ended UTF-16.
 */
#include "commands/speech/conventions.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace orvik::speech {
namespace {

TEST(NormalizeSpeechText, MapsTypographicMarksAndCollapsesWhiteSpace) {
    // Marks outside the mapped set pass through: U+2014 becomes a comma, yet U+2015 stays. A byte
    // that is not valid UTF-8 becomes U+FFFD.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Wait\u2014what\u2026", "Wait,what."},
        {"  \tHello\tthere\r\n", "Hello there"},
        {"\u2018a\u2019 \u201Cb\u201D \u2013", "'a' \"b\" ,"},
        {"a\u00A0\u2003 b\u3000c", "a b c"},
        {"\u2015\u201A\u201B\u201E\u201F", "\u2015\u201A\u201B\u201E\u201F"},
        {"", ""},
        {" \n\t ", ""},
        {"bad\xff", "bad\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_speech_text(c.in), c.out) << c.in;
}

TEST(SamplesToPcm16, ClampsScalesAndTruncates) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The scale is 32767 and the fraction is cut towards zero: -0.5 gives -16383.5, then -16383,
    // and 0.99999 gives 32766. Values beyond 1 are clamped first, and NaN becomes 0.
    const float in[] = {1.5f, -1.0f, 0.99999f, nan, -2.0f, 0.0f, -0.5f};
    const std::int16_t expected[] = {32767, -32767, 32766, 0, -32767, 0, -16383};
    const std::string pcm = samples_to_pcm16(in);
    ASSERT_EQ(pcm.size(), 14u);
    EXPECT_EQ(pcm.substr(0, 2), std::string("\xff\x7f", 2));
    EXPECT_EQ(pcm16_samples(pcm), std::vector<std::int16_t>(std::begin(expected), std::end(expected)));
}

TEST(Pcm16, RoundTripsAndIgnoresOddByte) {
    const std::vector<std::int16_t> samples = {0, 1, -1, 32767, -32768, 258};
    std::string bytes = pcm16_bytes(samples);
    // Sample 258 is 0x0102 and sits at byte 10; the low byte comes first.
    EXPECT_EQ(bytes.substr(10, 2), std::string("\x02\x01", 2));
    bytes.push_back('\x7f');
    EXPECT_EQ(pcm16_samples(bytes), samples);
}

TEST(ToWidePath, DropsExtendedPrefixAndEndsInZero) {
    EXPECT_EQ(to_wide_path("\\\\?\\C:\\voices\\m.onnx"), std::u16string(u"C:\\voices\\m.onnx") + u'\0');
    EXPECT_EQ(to_wide_path("/r/\u00e9\U0001F600"), std::u16string(u"/r/\u00e9\U0001F600") + u'\0');
    EXPECT_EQ(to_wide_path("a\xff"), std::u16string(u"a\uFFFD") + u'\0');
}

}  // namespace
}  // namespace orvik::speech
