// The JSON reader over bytes and text: accepted input, every syntax error
// text with its position, numbers, escapes and the nesting limit.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/text.h"
#include "json/reader.h"
#include "json/writer.h"

using namespace orvik;

namespace reader_test {

std::string parse_error(std::string_view input) {
    try {
        json::parse(input);
    } catch (const json::ParseError& e) {
        EXPECT_TRUE(e.has_position()) << e.what();
        return e.what();
    }
    return "no error";
}

// The same input through check_value(), which must fail exactly as parse().
std::string check_error(std::string_view input) {
    try {
        json::Reader reader(input, true);
        reader.check_value();
        reader.finish();
    } catch (const json::ParseError& e) {
        return e.what();
    }
    return "no error";
}

std::string nested(std::size_t depth, std::string_view inner = "") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(JsonReader, SyntaxErrorsWithPositions) {
    struct Case {
        std::string input;
        const char* error;
    };
    const Case cases[] = {
        // The end of input names the length of the last line.
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n  ", "EOF while parsing a value at line 2 column 2"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1,2", "EOF while parsing a list at line 1 column 4"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[1, \n ", "EOF while parsing a value at line 2 column 1"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"ab\\", "EOF while parsing a string at line 1 column 4"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        // A wrong byte names its own column.
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"x", "expected value at line 1 column 1"},
        {"[1,}", "expected value at line 1 column 4"},
        {"[,1]", "expected value at line 1 column 2"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"[1] [2]", "trailing characters at line 1 column 5"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[\n  1,\n  2\n  x]", "expected `,` or `]` at line 4 column 3"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\":1]", "expected `,` or `}` at line 1 column 7"},
        {"trux", "expected ident at line 1 column 4"},
        {"falsy", "expected ident at line 1 column 5"},
        {"[true, nulL]", "expected ident at line 1 column 11"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
        {"{,}", "key must be a string at line 1 column 2"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1,\n]", "trailing comma at line 2 column 1"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"01", "invalid number at line 1 column 2"},
        {"-01", "invalid number at line 1 column 3"},
        {"-x", "invalid number at line 1 column 2"},
        {"[-]", "invalid number at line 1 column 3"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1ex", "invalid number at line 1 column 3"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {std::string("\"a\0b\"", 5), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\x1f\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
        // Everything else names the last byte taken.
        {"[1e400]", "number out of range at line 1 column 6"},
        {"-1e400", "number out of range at line 1 column 6"},
        {"{\"a\":\n  \"x\xff\"}", "invalid unicode code point at line 2 column 6"},
        {"\"\xc3\"", "invalid unicode code point at line 1 column 3"},
        {"\"\\u00e9\xed\xa0\x80\"", "invalid unicode code point at line 1 column 11"},
        {"{\"\xc0\xaf\":1}", "invalid unicode code point at line 1 column 5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_error(c.input), c.error) << c.input;
        EXPECT_EQ(check_error(c.input), c.error) << c.input;
    }
}

TEST(JsonReader, CheckValueAcceptsWhatParseAccepts) {
    const std::string inputs[] = {
        "null", " true ", "[1,-2,3.5e-3,\"a\\n\\u00e9\"]", "{\"b\":{\"a\":[]},\"a\":{}}", nested(127, "0"),
        "\"caf\xc3\xa9\"",
    };
    for (const std::string& input : inputs) {
        EXPECT_EQ(parse_error(input), "no error") << input;
        EXPECT_EQ(check_error(input), "no error") << input;
    }
    EXPECT_EQ(check_error(nested(128, "0")), parse_error(nested(128, "0")));
}

// check_value() decides the range of a number without converting the short
// ones; at and around the edges it agrees with parse().
TEST(JsonReader, CheckValueFindsNumbersOutOfRangeAsParseDoes) {
    const std::string inputs[] = {
        "1" + std::string(308, '0'),
        "1" + std::string(309, '0'),
        "-1" + std::string(309, '0'),
        "0." + std::string(298, '0') + "1",
        "0." + std::string(400, '0') + "1",
        "1" + std::string(299, '0') + ".5",
        std::string(300, '9'),
        std::string(298, '9') + ".5",
        "-" + std::string(299, '9'),
        std::string(400, '9') + ".5",
        "1e308",
        "1e309",
        "-1E+309",
        "1e-400",
        "1.7976931348623159e308",
        "[1" + std::string(400, '0') + "]",
        "{\"a\":-1" + std::string(320, '0') + ".0}",
    };
    for (const std::string& input : inputs) EXPECT_EQ(check_error(input), parse_error(input)) << input;
}

TEST(JsonReader, AcceptsWhitespaceAroundTheValue) {
    EXPECT_EQ(json::parse(" \t\r\n{ \"a\" :\n[ 1 , 2 ]\t}\r\n \n"), json::parse("{\"a\":[1,2]}"));
    // Only the four JSON whitespace bytes are skipped.
    EXPECT_EQ(parse_error("\f1"), "expected value at line 1 column 1");
    EXPECT_EQ(parse_error("1\v"), "trailing characters at line 1 column 2");
}

// Indentation is skipped eight bytes at a time: runs of every length, with
// each of the other whitespace bytes (and a byte that is not whitespace) at
// every place of the run, up to the end of the input or not.
TEST(JsonReader, WhitespaceRunsOfEveryLengthUpToTheEndOfTheInput) {
    // The position the reader names for the byte at `index` (or the end).
    const auto position = [](const std::string& input, std::size_t index) {
        std::size_t line = 1, line_start = 0;
        for (std::size_t i = 0; i < index && i < input.size(); ++i) {
            if (input[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        }
        const std::size_t column = (index < input.size() ? index + 1 : input.size()) - line_start;
        return " at line " + std::to_string(line) + " column " + std::to_string(column);
    };
    for (std::size_t length = 0; length < 40; ++length) {
        for (const char other : {' ', '\n', '\t', '\r', '\f'}) {
            for (std::size_t place = 0; place < std::max<std::size_t>(length, 1); ++place) {
                std::string run(length, ' ');
                if (length != 0) run[place] = other;
                const bool blank = other != '\f' || length == 0;
                const std::size_t stop = blank ? std::string::npos : place;
                SCOPED_TRACE(testing::PrintToString(run));

                const std::string trailing = "1" + run;
                EXPECT_EQ(parse_error(trailing), blank ? "no error" : "trailing characters" + position(trailing, 1 + stop));
                const std::string open = "[" + run;
                EXPECT_EQ(parse_error(open), blank ? "EOF while parsing a list" + position(open, open.size())
                                                   : "expected value" + position(open, 1 + stop));
                if (!blank) continue;
                EXPECT_EQ(json::parse(run + "{" + run + "\"a\"" + run + ":" + run + "[" + run + "2" + run + "," + run +
                                      "\"b\"" + run + "]" + run + "}" + run),
                          json::parse(R"({"a":[2,"b"]})"));
            }
        }
    }
}

// Keys and strings with escapes are decoded while the members before them
// wait for their object to close: many of them, in objects inside objects,
// out of order (so sorted) or in order, beside short and long plain strings.
TEST(JsonReader, DecodedKeysAndStringsWaitingInOpenObjects) {
    std::string text = "{";
    json::Value expected = json::Value::object();
    for (int outer = 0; outer < 40; ++outer) {
        const std::string key = "o\\u00e9" + std::to_string(39 - outer);
        const std::string decoded_key = "o\xc3\xa9" + std::to_string(39 - outer);
        if (outer != 0) text += ',';
        text += '"' + key + "\":{";
        json::Value& inner = expected[decoded_key];
        inner = json::Value::object();
        for (int m = 0; m < 30; ++m) {
            const std::string name = (m % 2 == 0 ? "k\\t" : "k") + std::to_string(m % 3 == 0 ? 29 - m : m);
            const std::string decoded_name = (m % 2 == 0 ? "k\t" : "k") + std::to_string(m % 3 == 0 ? 29 - m : m);
            if (m != 0) text += ',';
            text += '"' + name + "\":";
            switch (m % 4) {
                case 0:
                    text += "\"s\\\"" + std::to_string(m) + "\"";
                    inner[decoded_name] = json::Value("s\"" + std::to_string(m));
                    break;
                case 1:
                    text += "\"" + std::string(static_cast<std::size_t>(m % 20), 'p') + "\"";
                    inner[decoded_name] = json::Value(std::string(static_cast<std::size_t>(m % 20), 'p'));
                    break;
                case 2:
                    text += R"({"\u0062":"\n","a":{"c\/":[]}})";
                    inner[decoded_name] = json::parse(R"({"a":{"c/":[]},"b":"\n"})");
                    break;
                default:
                    text += "\"" + std::string(30, 'q') + "\\\\\"";
                    inner[decoded_name] = json::Value(std::string(30, 'q') + "\\");
                    break;
            }
        }
        text += '}';
    }
    text += '}';
    EXPECT_EQ(json::parse(text), expected);
}

TEST(JsonReader, TextRouteSkipsOnlyTheUtf8Check) {
    EXPECT_EQ(json::parse_text("\"x\xff\"").as_string(), "x\xff");
    EXPECT_EQ(parse_error("\"x\xff\""), "invalid unicode code point at line 1 column 4");
    try {
        json::parse_text("[1,]");
        FAIL();
    } catch (const json::ParseError& e) {
        EXPECT_EQ(std::string(e.what()), "trailing comma at line 1 column 4");
        EXPECT_EQ(e.message(), "trailing comma");
        EXPECT_EQ(e.line(), 1u);
        EXPECT_EQ(e.column(), 4u);
    }
}

TEST(JsonReader, NumbersKeepTheirKind) {
    struct Case {
        const char* input;
        json::Value expected;
    };
    const Case cases[] = {
        {"0", json::Value(0u)},
        {"7", json::Value(7u)},
        {"-7", json::Value(-7)},
        {"18446744073709551615", json::Value(18446744073709551615ull)},
        {"-9223372036854775808", json::Value(static_cast<long long>(-9223372036854775807ll - 1))},
        {"999999999999999999", json::Value(999999999999999999ull)},
        {"-999999999999999999", json::Value(-999999999999999999ll)},
        {"1000000000000000000", json::Value(1000000000000000000ull)},
        {"-1000000000000000000", json::Value(-1000000000000000000ll)},
        // Beyond the integer ranges, and every fraction or exponent: a float.
        {"18446744073709551616", json::Value(18446744073709551616.0)},
        {"-9223372036854775809", json::Value(-9223372036854775809.0)},
        {"123456789012345678901234567890", json::Value(1.2345678901234568e29)},
        {"1.0", json::Value(1.0)},
        {"1e3", json::Value(1000.0)},
        {"1E3", json::Value(1000.0)},
        {"1e+3", json::Value(1000.0)},
        {"25e-1", json::Value(2.5)},
        {"-0.5", json::Value(-0.5)},
        {"0.1000000000000000055511151231257827", json::Value(0.1)},
        {"1.7976931348623157e308", json::Value(1.7976931348623157e308)},
        {"4.9406564584124654e-324", json::Value(4.9406564584124654e-324)},
        // Too small to be held: zero, with its sign.
        {"1e-400", json::Value(0.0)},
    };
    for (const auto& c : cases) {
        json::Value v = json::parse(c.input);
        EXPECT_EQ(v.kind(), c.expected.kind()) << c.input;
        EXPECT_EQ(v, c.expected) << c.input;
    }
    json::Value minus_zero = json::parse("-0");
    ASSERT_EQ(minus_zero.kind(), json::Kind::F64);
    EXPECT_TRUE(std::signbit(minus_zero.as_f64()));
    json::Value tiny_negative = json::parse("-1e-400");
    ASSERT_EQ(tiny_negative.kind(), json::Kind::F64);
    EXPECT_TRUE(std::signbit(tiny_negative.as_f64()));
    EXPECT_EQ(json::parse("-0.0").kind(), json::Kind::F64);
    // Rounds past the largest double.
    EXPECT_EQ(parse_error("1.7976931348623159e308"), "number out of range at line 1 column 22");
    EXPECT_EQ(parse_error("1" + std::string(400, '0')), "number out of range at line 1 column 401");
}

TEST(JsonReader, StringEscapes) {
    struct Case {
        const char* input;
        std::string expected;
    };
    const Case cases[] = {
        {R"("plain")", "plain"},
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u00e9\u00E9")", "\xc3\xa9\xc3\xa9"},
        {R"("a\u0000b")", std::string("a\0b", 3)},
        {R"("\u20ac")", "\xe2\x82\xac"},
        {R"("\uD83D\uDE00")", "\xf0\x9f\x98\x80"},
        {R"("\udbff\udfff")", "\xf4\x8f\xbf\xbf"},
        {"\"\xc3\xa9 raw \xf0\x9f\x98\x80\"", "\xc3\xa9 raw \xf0\x9f\x98\x80"},
        {"\"\x7f\"", "\x7f"},
    };
    for (const auto& c : cases) EXPECT_EQ(json::parse(c.input).as_string(), c.expected) << c.input;
    // Keys resolve their escapes too.
    EXPECT_NE(json::parse(R"({"\u0061b":1})").find("ab"), nullptr);
}

TEST(JsonReader, NestingLimit) {
    EXPECT_NO_THROW(json::parse(nested(127)));
    EXPECT_NO_THROW(json::parse(nested(126, "{\"a\":1}")));
    EXPECT_EQ(parse_error(nested(128)), "recursion limit exceeded at line 1 column 128");
    EXPECT_EQ(parse_error(nested(127, "{}")), "recursion limit exceeded at line 1 column 128");
    // Deep input is refused at the limit, long before it could exhaust the stack.
    EXPECT_EQ(parse_error(std::string(100000, '[')), "recursion limit exceeded at line 1 column 128");
    std::string objects;
    for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
    EXPECT_EQ(parse_error(objects), "recursion limit exceeded at line 1 column 636");
}

TEST(JsonReader, ObjectsSortKeysAndKeepTheLastDuplicate) {
    json::Value v = json::parse(R"({"b":1,"a":2,"B":3,"ab":4,"\u00e9":5,"z":6,"a":7})");
    std::string keys;
    for (const auto& [k, _] : v.as_object()) keys += k + " ";
    EXPECT_EQ(keys, "B a ab b z \xc3\xa9 ");
    EXPECT_EQ(*v.find("a"), json::Value(7u));
    EXPECT_EQ(json::to_compact(json::parse(R"({"x":{"b":1,"a":2,"b":3}})")), R"({"x":{"a":2,"b":3}})");
}

TEST(JsonReader, StringBytesAtEveryOffset) {
    // Long strings are scanned in blocks; what stops the scan is found wherever it falls.
    for (std::size_t pre = 0; pre < 20; ++pre) {
        const std::string a(pre, 'a');
        const std::string tail(11, 'b');
        EXPECT_EQ(json::parse("\"" + a + "\"").as_string(), a);
        EXPECT_EQ(json::parse("\"" + a + "\\n" + tail + "\"").as_string(), a + "\n" + tail);
        EXPECT_EQ(json::parse("\"" + a + "\xc3\xa9" + tail + "\\t" + a + "\"").as_string(),
                  a + "\xc3\xa9" + tail + "\t" + a);
        const std::string column = std::to_string(pre + 2);
        EXPECT_EQ(parse_error("\"" + a + "\x01" + tail + "\""),
                  "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " + column);
        EXPECT_EQ(parse_error("\"" + a + "\x7f" + tail + "\x1f\""),
                  "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                      std::to_string(pre + 14));
        // Ill-formed UTF-8 after an escape, and before one.
        const std::string end = std::to_string(pre + 16);
        EXPECT_EQ(parse_error("\"" + a + "\\n" + tail + "\xff\""), "invalid unicode code point at line 1 column " + end);
        EXPECT_EQ(parse_error("\"" + a + "\xff" + tail + "\\n\""), "invalid unicode code point at line 1 column " + end);
        EXPECT_EQ(parse_error("[\"" + a + "\xe2\x82" + tail + "\"]"),
                  "invalid unicode code point at line 1 column " + std::to_string(pre + 16));
        // A skipped string is scanned the same way.
        EXPECT_EQ(parse_error("\"" + a + tail), "EOF while parsing a string at line 1 column " + std::to_string(pre + 12));
    }
}

// Readers of one thread share spare room for the containers they are
// building: a failed read leaves nothing behind for the next one, and two
// readers alive at once keep their values apart.
TEST(JsonReader, ReadersOfOneThreadKeepTheirValuesApart) {
    EXPECT_EQ(parse_error(R"([1,{"a":[2,"x"],"b":)"), "EOF while parsing a value at line 1 column 20");
    EXPECT_EQ(json::to_compact(json::parse(R"([4,{"c":5}])")), R"([4,{"c":5}])");

    const std::string first_input = R"([{"a":1},[2,3]] [{"b":"four"}])";
    const std::string second_input = R"({"z":[true,null]} "five")";
    json::Reader first(first_input, true);
    json::Reader second(second_input, true);
    EXPECT_EQ(json::to_compact(first.value()), R"([{"a":1},[2,3]])");
    EXPECT_EQ(json::to_compact(second.value()), R"({"z":[true,null]})");
    EXPECT_EQ(json::to_compact(first.value()), R"([{"b":"four"}])");
    EXPECT_EQ(json::to_compact(second.value()), R"("five")");
    EXPECT_EQ(json::to_compact(json::parse("[[6]]")), "[[6]]");
    first.finish();
    second.finish();
}

// Raw text beyond ASCII is checked sixteen bytes at a time. Each form, well-
// formed or not, at every place of a block and across block ends, with and
// without escapes around it and near the end of the input or not, is judged
// as base/text's decoder judges it (byte by byte), on both checking routes; a
// refusal names the closing quote, and the text route keeps the bytes.
TEST(JsonReader, Utf8FormsAtEveryPlaceOfTheScannedBlocks) {
    const std::string forms[] = {
        // Well-formed, at the edges of the ranges of two, three and four bytes.
        "\xc2\x80", "\xdf\xbf", "\xc3\xa9", "\xe0\xa0\x80", "\xe2\x80\x94", "\xed\x9f\xbf", "\xee\x80\x80",
        "\xef\xbf\xbf", "\xf0\x90\x80\x80", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf",
        // Ill-formed: lone continuation bytes, bytes never in UTF-8, overlong
        // forms, surrogates, beyond U+10FFFF, cut short, run on, and a lead
        // byte or ASCII where a continuation byte belongs.
        "\x80", "\xbf", "\xc0\x80", "\xc1\xbf", "\xe0\x80\x80", "\xe0\x9f\xbf", "\xf0\x80\x80\x80",
        "\xf0\x8f\xbf\xbf", "\xed\xa0\x80", "\xed\xbf\xbf", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xfe", "\xff",
        "\xc3", "\xe2\x80", "\xf0\x9f\x98", "\xc3\xa9\xa9", "\xe2\x80\x94\x80", "\xc3\xc3\xa9", "\xf0\xe2\x80\x94",
        "\xe2\x28\xa1",
    };
    struct Around {
        const char* before;
        const char* after;
        const char* decoded_before;
        const char* decoded_after;
    };
    const Around arounds[] = {{"", "", "", ""}, {"\\t", "", "\t", ""}, {"", "\\u00e9", "", "\xc3\xa9"}};
    for (const std::string& form : forms) {
        const bool valid = !utf8_error_text(form).has_value();
        for (std::size_t pre = 0; pre < 36; ++pre) {
            for (const std::size_t post : {0, 1, 2, 3, 13, 17}) {
                const std::string text = std::string(pre, 'a') + form + std::string(post, 'b');
                for (const Around& around : arounds) {
                    const std::string body = around.before + text + around.after;
                    for (const std::size_t trailing : {0, 20}) {
                        const std::string input = "[\"" + body + "\"]" + std::string(trailing, ' ');
                        SCOPED_TRACE(testing::PrintToString(input));
                        EXPECT_EQ(json::parse_text(input).as_array().at(0).as_string(),
                                  around.decoded_before + text + around.decoded_after);
                        if (valid) {
                            EXPECT_EQ(json::parse(input).as_array().at(0).as_string(),
                                      around.decoded_before + text + around.decoded_after);
                            EXPECT_EQ(check_error(input), "no error");
                        } else {
                            const std::string error =
                                "invalid unicode code point at line 1 column " + std::to_string(body.size() + 3);
                            EXPECT_EQ(parse_error(input), error);
                            EXPECT_EQ(check_error(input), error);
                        }
                    }
                }
            }
        }
    }
}

TEST(JsonReader, ObjectsOfManyMembersInsideObjectsAndAfterFailedReads) {
    // Each outer member waits while the object it holds gathers hundreds of
    // members of its own (with objects and lists inside them); kinds of every
    // sort, keys out of order and repeated, short and long strings.
    std::string text = "{";
    json::Value expected = json::Value::object();
    for (int outer = 9; outer >= 0; --outer) {
        const std::string key = "k" + std::to_string(outer);
        if (outer != 9) text += ',';
        text += '"' + key + "\":";
        if (outer % 3 == 0) {
            text += std::to_string(outer);
            expected[key] = json::Value(outer);
            continue;
        }
        text += '{';
        json::Value& inner = expected[key];
        inner = json::Value::object();
        for (int m = 0; m < 300; ++m) {
            const std::string name = "m" + std::to_string((m * 7) % 250);
            if (m != 0) text += ',';
            text += '"' + name + "\":";
            switch (m % 5) {
                case 0:
                    text += "\"" + std::string(static_cast<std::size_t>(m % 40), 'x') + "\"";
                    inner[name] = json::Value(std::string(static_cast<std::size_t>(m % 40), 'x'));
                    break;
                case 1:
                    text += "-" + std::to_string(m);
                    inner[name] = json::Value(-m);
                    break;
                case 2:
                    text += R"({"b":[1,{"c":null}],"a":true})";
                    inner[name] = json::parse(R"({"a":true,"b":[1,{"c":null}]})");
                    break;
                case 3:
                    text += "[2.5,{}]";
                    inner[name] = json::Value::array({json::Value(2.5), json::Value::object()});
                    break;
                default:
                    text += "false";
                    inner[name] = json::Value(false);
                    break;
            }
        }
        text += '}';
    }
    text += '}';

    EXPECT_EQ(json::parse(text), expected);
    // A read that fails anywhere leaves nothing behind for the next one.
    for (std::size_t cut : {text.size() / 7, text.size() / 2, text.size() - 3}) {
        EXPECT_NE(parse_error(text.substr(0, cut)), "no error") << cut;
        EXPECT_EQ(json::parse(text), expected) << cut;
    }
}

// value_equals() tells of bytes what operator== tells of the value parse()
// builds from them, except that an object whose keys are out of order or
// repeated counts as different (never as equal when it is not).
TEST(JsonReader, ValueEqualsComparesWithoutBuilding) {
    struct Case {
        const char* bytes;
        const char* expected;
        bool equal;
    };
    const Case cases[] = {
        {R"({"a":[1,-2,2.5,"x\u00e9",true,false,null],"b":{}})", R"({"a":[1,-2,2.5,"xé",true,false,null],"b":{}})",
         true},
        {" [ ] ", "[]", true},
        {R"({"a":1})", R"({"a":2})", false},
        {R"({"a":1})", R"({"a":1.0})", false},    // u64 against f64
        {R"({"a":-1})", R"({"a":-1.0})", false},  // i64 against f64
        {R"(["x"])", R"(["y"])", false},
        {R"([1,2])", R"([1])", false},
        {R"([1])", R"([1,2])", false},
        {R"({"a":1})", R"({"a":1,"b":2})", false},
        {R"({"a":1,"b":2})", R"({"a":1})", false},
        {R"({"a":true})", R"({"a":false})", false},
        {R"({"a":null})", R"({"a":0})", false},
        {R"({"a":"1"})", R"({"a":1})", false},
        {R"({"b":1,"a":2})", R"({"a":2,"b":1})", false},  // out of order: counted as changed
        {R"({"a":1,"a":2})", R"({"a":2})", false},        // repeated key
        {R"([[[{"k":[0.5]}]]])", R"([[[{"k":[0.5]}]]])", true},
    };
    for (const Case& c : cases) {
        json::Reader reader(c.bytes, true);
        EXPECT_EQ(json::value_equals(reader, json::parse(c.expected)), c.equal) << c.bytes;
        if (c.equal) {
            EXPECT_EQ(json::parse(c.bytes), json::parse(c.expected)) << c.bytes;
            EXPECT_NO_THROW(reader.finish()) << c.bytes;
        }
    }
    // Broken bytes that match so far fail as parse() does.
    for (const char* broken : {"", "[1,", "[1 2]", "[1,x]", "[1,2", "{\"a\"", "{\"a\":1,}"}) {
        json::Reader reader(broken, true);
        const json::Value expected = broken[0] == '{' ? json::parse(R"({"a":1})") : json::parse("[1,2]");
        EXPECT_THROW((void)json::value_equals(reader, expected), json::ParseError) << broken;
    }
}

}  // namespace reader_test
