#include "base/text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/unistr.h>

namespace orvik {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct LossyCase {
    std::string bytes;
    std::string expected;
};

TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubpartOnce) {
    const LossyCase cases[] = {
        {"", ""},
        {"plain ASCII", "plain ASCII"},
        {"\xE2\x82\xAC \xF0\x9F\x98\x80 \xC3\xA9", "\xE2\x82\xAC \xF0\x9F\x98\x80 \xC3\xA9"},
        // The worked example of the Unicode standard for maximal subparts.
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + R + R + R + "b" + R + "c" + R + R + "d"},
        // Lone continuation bytes and bytes that never start a sequence.
        {"\x80", R},
        {"\xBF\xBF", R + R},
        {"\xC0\xAF", R + R},          // overlong lead bytes
        {"\xC1\xBF", R + R},
        {"\xF5\x80\x80\x80", R + R + R + R},
        {"\xFF", R},
        // Overlong three- and four-byte forms fail at the second byte.
        {"\xE0\x80\xAF", R + R + R},
        {"\xF0\x80\x80\xAF", R + R + R + R},
        // Surrogates and code points above U+10FFFF.
        {"\xED\xA0\x80", R + R + R},
        {"\xED\x9F\xBF", "\xED\x9F\xBF"},
        {"\xF4\x90\x80\x80", R + R + R + R},
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        // Truncated sequences count once, however long the valid prefix.
        {"\xE2\x82", R},
        {"\xF0\x9F\x98", R},
        {"\xE2\x82" "A", R + "A"},
        {"\xF0\x9F\x98" "\xF0\x9F\x98\x80", R + "\xF0\x9F\x98\x80"},
        {"a\xC3", "a" + R},
        {std::string("nul\0kept", 8), std::string("nul\0kept", 8)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.bytes), c.expected) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.expected) << ::testing::PrintToString(c.bytes);
        EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.bytes)));
    }
}

// ICU's decoder follows the same practice; every short sequence of the bytes
// that matter at range borders must decode alike.
TEST(Utf8Lossy, AgreesWithIcuOnAllShortSequencesOfBorderBytes) {
    const std::vector<unsigned char> bytes = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                              0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                              0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
    std::string input;
    std::size_t checked = 0;
    std::size_t mismatches = 0;
    std::string first_mismatch;
    const auto check = [&] {
        std::string icu;
        icu::UnicodeString::fromUTF8(input).toUTF8String(icu);
        if (utf8_lossy(input) != icu && mismatches++ == 0) first_mismatch = input;
        ++checked;
    };
    for (const auto a : bytes) {
        input.assign(1, static_cast<char>(a));
        check();
        for (const auto b : bytes) {
            input.resize(1);
            input += static_cast<char>(b);
            check();
            for (const auto c : bytes) {
                input.resize(2);
                input += static_cast<char>(c);
                check();
                for (const auto d : bytes) {
                    input.resize(3);
                    input += static_cast<char>(d);
                    check();
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0u) << "first: " << ::testing::PrintToString(first_mismatch);
    EXPECT_GT(checked, 390000u);
}

TEST(Utf8ErrorText, NamesTheFirstBadSequence) {
    EXPECT_EQ(utf8_error_text("plain ä €𝄞"), std::nullopt);
    EXPECT_EQ(utf8_error_text(""), std::nullopt);
    EXPECT_EQ(utf8_error_text("\xf0\x9f\x98"), "incomplete utf-8 byte sequence from index 0");
    EXPECT_EQ(utf8_error_text("a\xf0\x9f\x98z"), "invalid utf-8 sequence of 3 bytes from index 1");
    EXPECT_EQ(utf8_error_text("\xc0\x80"), "invalid utf-8 sequence of 1 bytes from index 0");
    EXPECT_EQ(utf8_error_text("\xf4\x90\x80\x80"), "invalid utf-8 sequence of 1 bytes from index 0");
    EXPECT_EQ(utf8_error_text("\xe0\x80\x80"), "invalid utf-8 sequence of 1 bytes from index 0");
    // A byte that starts no sequence is invalid even as the last byte; a lead
    // byte cut off by the end is incomplete.
    EXPECT_EQ(utf8_error_text("ab\xff"), "invalid utf-8 sequence of 1 bytes from index 2");
    EXPECT_EQ(utf8_error_text("ab\x80"), "invalid utf-8 sequence of 1 bytes from index 2");
    EXPECT_EQ(utf8_error_text("ab\xc3"), "incomplete utf-8 byte sequence from index 2");
    EXPECT_EQ(utf8_error_text("\xc3\xa9\xe2\x82"), "incomplete utf-8 byte sequence from index 2");
}

TEST(Utf8ErrorText, IsNoneExactlyForValidUtf8) {
    // Every string of up to two bytes from a set of border bytes.
    const std::string border = std::string("\x00\x41\x7f\x80\xbf\xc0\xc2\xdf\xe0\xed\xef\xf0\xf4\xf5\xff", 15);
    for (const char a : border) {
        for (const char b : border) {
            const std::string bytes{a, b};
            EXPECT_EQ(!utf8_error_text(bytes).has_value(), is_valid_utf8(bytes)) << ::testing::PrintToString(bytes);
        }
    }
}

// The check runs sixteen bytes at a time: every sequence of up to three
// border bytes, at every place of a block, and of four where they cross a
// block's end, is judged as ICU's decoder judges it (well-formed exactly when
// decoding keeps the bytes).
TEST(IsValidUtf8, AgreesWithIcuAtEveryPlaceOfTheCheckedBlocks) {
    const std::string border = std::string("\x41\x7f\x80\x8f\x90\x9f\xa0\xbf\xc0\xc1\xc2\xdf\xe0\xe1\xed\xee"
                                           "\xef\xf0\xf3\xf4\xf5\xff",
                                           22);
    std::size_t mismatches = 0;
    std::string first_mismatch;
    const auto check = [&](const std::string& sequence, std::size_t from, std::size_t to) {
        std::string icu;
        icu::UnicodeString::fromUTF8(sequence).toUTF8String(icu);
        const bool valid = icu == sequence;
        for (std::size_t place = from; place <= to; ++place) {
            const std::string bytes = std::string(place, 'a') + sequence + std::string(20, 'b');
            if (is_valid_utf8(bytes) != valid && mismatches++ == 0) first_mismatch = bytes;
        }
    };
    for (const char a : border) {
        for (const char b : border) {
            for (const char c : border) {
                check(std::string{a, b, c}, 0, 17);
                for (const char d : border) check(std::string{a, b, c, d}, 12, 16);
            }
        }
    }
    EXPECT_EQ(mismatches, 0u) << "first: " << ::testing::PrintToString(first_mismatch);
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"   ", ""},
        {"abc", "abc"},
        {" \t\n\r\v\f abc \t\r\n", "abc"},
        {"  a  b  ", "a  b"},
        {"\xC2\x85" "x" "\xC2\x85", "x"},                        // U+0085
        {"\xC2\xA0" "x" "\xC2\xA0", "x"},                        // U+00A0
        {"\xE1\x9A\x80" "x" "\xE1\x9A\x80", "x"},                // U+1680
        {"\xE2\x80\x80\xE2\x80\x8A" "x" "\xE2\x80\x85", "x"},    // U+2000, U+200A, U+2005
        {"\xE2\x80\xA8" "x" "\xE2\x80\xA9", "x"},                // U+2028, U+2029
        {"\xE2\x80\xAF" "x" "\xE2\x81\x9F", "x"},                // U+202F, U+205F
        {"\xE3\x80\x80" "x" "\xE3\x80\x80", "x"},                // U+3000
        // Not White_Space: zero-width space, byte order mark, Mongolian vowel separator.
        {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},
        {"x" "\xEF\xBB\xBF", "x" "\xEF\xBB\xBF"},
        {"\xE1\xA0\x8E" "x", "\xE1\xA0\x8E" "x"},
        // Ill-formed bytes are not white space and stop the trim.
        {" \xFF ", "\xFF"},
        {" \xC2", "\xC2"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(trim_white_space(text), expected) << ::testing::PrintToString(text);
    }
}

TEST(ToLower, UsesFullRootLocaleCaseMapping) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"Hello, World 42", "hello, world 42"},
        {"\xC4\xB0", "i\xCC\x87"},                          // İ → i + combining dot above
        {"I", "i"},                                         // root locale, not Turkish
        {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},  // ΣΑΣ → σας (final sigma)
        {"\xC3\x85NGSTR\xC3\x96M", "\xC3\xA5ngstr\xC3\xB6m"},     // ÅNGSTRÖM
        {"\xE1\xBA\x9E", "\xC3\x9F"},                       // ẞ → ß
        {"\xC7\x84", "\xC7\x86"},                           // Ǆ → ǆ
        {"\xD0\x9F\xD0\xA0\xD0\x98", "\xD0\xBF\xD1\x80\xD0\xB8"},  // ПРИ → при
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},           // Deseret capital long I
        {"ÄB\xFF", "äb" + R},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(to_lower(text), expected) << ::testing::PrintToString(text);
    }
}

}  // namespace
}  // namespace orvik
