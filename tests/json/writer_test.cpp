// The JSON writer: float text, string escapes and the two layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"

using namespace orvik;

// Compares the text made by the JSON writer with known text, and reads some of it back through the
// parser. The first tests spell the expected output out as literals: numbers, escapes, the two
// layouts and the state of the output string after each streaming call. Later ones compute it with
// a slow, plain model, quoted_by_rule for strings and write_by_rule for whole values, and hold the
// faster routes to it. Those routes are to_compact and to_pretty, a Writer that is streaming or
// buffered, and write_tokens, which feeds a Writer one token at a time. The random documents come
// from tricky_text and tricky_value with fixed seeds, so a failing round can be run again.
TEST(JsonWriter, FloatText) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {3.0, "3.0"},
        {100.0, "100.0"},
        {0.5, "0.5"},
        {-1.5, "-1.5"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {123456.0, "123456.0"},
        {123.456, "123.456"},
        // Plain notation for decimal exponents -5 to 15.
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1.5e-5, "0.000015"},
        {0.00001, "0.00001"},
        {0.000012345, "0.000012345"},
        // Exponent notation outside: a point only with further digits, the sign always.
        {1e16, "1e+16"},
        {12345678901234567.0, "1.2345678901234568e+16"},
        {1.5e20, "1.5e+20"},
        {1e21, "1e+21"},
        {-2e100, "-2e+100"},
        {1e-6, "1e-6"},
        {1e-7, "1e-7"},
        {2.5e-6, "2.5e-6"},
        {1.5e-7, "1.5e-7"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::format_double(c.value), c.text) << c.text;
        EXPECT_EQ(json::to_compact(json::Value(c.value)), c.text);
        // What is written reads back to the same double.
        if (std::isfinite(c.value)) {
            // NaN and the infinities are left out because their text is null, which holds no
            // number to read back.
            json::Value back = json::parse(c.text);
            // The kind matters as much as the number: 3.0 has to be written as "3.0", because a
            // bare "3" would read back as an unsigned integer. This is an ASSERT so that as_f64
            // below is reached only for a value of kind F64.
            ASSERT_EQ(back.kind(), json::Kind::F64) << c.text;
            EXPECT_EQ(back.as_f64(), c.value) << c.text;
            // The equality above can't tell -0.0 from 0.0, so the sign bit is compared as well.
            EXPECT_EQ(std::signbit(back.as_f64()), std::signbit(c.value)) << c.text;
        }
    }
}

// A float must not be widened and then formatted as a double: 0.1f would come out as
// 0.10000000149011612, and 1e16f, which is exactly 10000000272564224, would lose its short form
// "1e+16". The switch to exponent notation lies at the same power of ten as for doubles.
TEST(JsonWriter, F32TextUsesTheShortestF32Digits) {
    struct Case {
        float value;
        const char* text;
    };
    const Case cases[] = {
        {0.1f, "0.1"},
        {1.0f / 3.0f, "0.33333334"},
        {16777216.0f, "16777216.0"},
        {1e16f, "1e+16"},
        {std::numeric_limits<float>::max(), "3.4028235e+38"},
        {1e-7f, "1e-7"},
        {-0.0f, "-0.0"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
    };
    for (const auto& c : cases) {
        std::string out;
        json::append_float(out, c.value);
        EXPECT_EQ(out, c.text);
    }
}

// Covers the ends of both integer ranges, 2^64 - 1 for unsigned and -2^63 for signed, where a
// detour through a double or through the other signedness would change the digits.
TEST(JsonWriter, IntegersAndLiterals) {
    EXPECT_EQ(json::to_compact(json::Value(0u)), "0");
    EXPECT_EQ(json::to_compact(json::Value(18446744073709551615ull)), "18446744073709551615");
    // The minimum is spelled as a subtraction because 9223372036854775808 does not fit in a long
    // long, and the minus sign is not part of the literal.
    EXPECT_EQ(json::to_compact(json::Value(static_cast<long long>(-9223372036854775807ll - 1))),
              "-9223372036854775808");
    EXPECT_EQ(json::to_compact(json::Value(true)), "true");
    EXPECT_EQ(json::to_compact(json::Value(false)), "false");
    EXPECT_EQ(json::to_compact(json::Value()), "null");
}

TEST(JsonWriter, StringEscapes) {
    struct Case {
        // A std::string rather than a char pointer, so that the case with a NUL byte keeps its
        // length of one.
        std::string text;
        const char* written;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"quote \" backslash \\", R"("quote \" backslash \\")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\0", 1), R"("\u0000")"},
        {"\x01\x1f\x0b", R"("\u0001\u001f\u000b")"},
        // Written unchanged: the slash, DEL and everything beyond ASCII.
        {"a/b\x7f", "\"a/b\x7f\""},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
        {"line\nfeed, tab\t, \"q\" and \x01", R"("line\nfeed, tab\t, \"q\" and \u0001")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::to_compact(json::Value(c.text)), c.written);
        // Reading the text back shows that the escapes are undone to the same bytes, the NUL
        // included.
        EXPECT_EQ(json::parse(c.written).as_string(), c.text);
    }
    // Keys follow the same rules.
    EXPECT_EQ(json::to_compact(json::Value::object({{"a\"\n", 1}})), R"({"a\"\n":1})");
}

TEST(JsonWriter, PrettyLayout) {
    // The keys are given as c, a, e, d and expected as a, c, d, e, since objects hold their
    // members sorted. The nested [[]] shows that a container breaks over lines as soon as it has
    // an element, even when that element is itself an empty container that stays on one line.
    json::Value v = json::parse(R"({"c":"x","a":[1,{"b":[]},{},[[]],-2.5],"e":{},"d":{"k":null}})");
    EXPECT_EQ(json::to_pretty(v),
              "{\n"
              "  \"a\": [\n"
              "    1,\n"
              "    {\n"
              "      \"b\": []\n"
              "    },\n"
              "    {},\n"
              "    [\n"
              "      []\n"
              "    ],\n"
              "    -2.5\n"
              "  ],\n"
              "  \"c\": \"x\",\n"
              "  \"d\": {\n"
              "    \"k\": null\n"
              "  },\n"
              "  \"e\": {}\n"
              "}");
    EXPECT_EQ(json::to_compact(v), R"({"a":[1,{"b":[]},{},[[]],-2.5],"c":"x","d":{"k":null},"e":{}})");
    // Empty containers and scalars at the top, no final line break.
    EXPECT_EQ(json::to_pretty(json::Value::array()), "[]");
    EXPECT_EQ(json::to_pretty(json::Value::object()), "{}");
    EXPECT_EQ(json::to_pretty(json::Value("s")), "\"s\"");
    EXPECT_EQ(json::to_pretty(json::parse("[1]")), "[\n  1\n]");
}

// The caller passes tokens only; the commas, line breaks and indentation come from the writer,
// which has to know whether it is at the first element and how deep it stands. No finish() is
// needed here before `out` is read, as the writer is not a buffered one.
TEST(JsonWriter, StreamingWriterMatchesValueWriter) {
    std::string out;
    json::Writer w(out, true);
    w.begin_object();
    w.key("list");
    w.begin_array();
    w.u64(1);
    w.i64(-1);
    w.f64(2.0);
    w.begin_object();
    w.end_object();
    w.end_array();
    w.key("raw");
    // raw() takes its place as a member's value but its text is copied as given: [1,2] stays on
    // one line although the layout is pretty.
    w.raw("[1,2]");
    w.key("s");
    w.string("t");
    w.end_object();
    EXPECT_EQ(out, "{\n  \"list\": [\n    1,\n    -1,\n    2.0,\n    {}\n  ],\n  \"raw\": [1,2],\n  \"s\": \"t\"\n}");
}

namespace {

// The escape rule byte by byte: the short forms, \u00XX for the other
// control bytes, everything else as it is.
std::string quoted_by_rule(std::string_view s) {
    std::string out = "\"";
    // The bytes are taken as unsigned. With a signed char, 0xC3 would be -61, pass the test for
    // values below 0x20 and be escaped instead of copied.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    static const char hex[] = "0123456789abcdef";
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

// The text written for `s` by each way a string reaches the writer: a whole
// value, the streaming writer's string() from a view and from a std::string
// with room to spare, and as a key.
void expect_every_route_quotes(const std::string& s, const std::string& expected) {
    // The trace shows at most 80 bytes of the expected text, since callers pass strings of up to a
    // megabyte.
    SCOPED_TRACE(testing::Message() << "length " << s.size() << ": " << expected.substr(0, 80));
    EXPECT_EQ(json::to_compact(json::Value(s)), expected);
    {
        std::string out;
        json::Writer w(out, false);
        w.string(std::string_view(s));
        EXPECT_EQ(out, expected);
    }
    {
        std::string roomy = s;
        // The text stays the same and only its capacity grows, to at least 40 bytes beyond its
        // end. The output must not depend on that.
        roomy.reserve(s.size() + 40);
        std::string out;
        json::Writer w(out, false);
        w.string(roomy);
        EXPECT_EQ(out, expected);
    }
    {
        std::string out;
        json::Writer w(out, false);
        // A key needs an open object around it and a value after it, so the expected text is
        // framed: for the key a it is {"a":1}.
        w.begin_object();
        w.key(s);
        w.u64(1);
        w.end_object();
        EXPECT_EQ(out, "{" + expected + ":1}");
    }
}

}  // namespace

TEST(JsonWriter, EveryByteAtEveryPlaceOfTheScannedBlocks) {
    // Lengths around the eight- and sixteen-byte blocks the scan takes.
    const std::size_t lengths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 23, 24, 31, 32, 33, 47};
    // Each of the 256 byte values is put at each position of each length. The lengths add up to
    // 343, which makes 256 * 343 = 87808 strings, each sent down all the routes of the helper.
    for (int c = 0; c < 256; ++c) {
        for (std::size_t length : lengths) {
            for (std::size_t at = 0; at < length; ++at) {
                // The filler needs no escape, so the byte placed at `at` is the only one the scan
                // may have to stop for.
                std::string s(length, 'a');
                s[at] = static_cast<char>(c);
                expect_every_route_quotes(s, quoted_by_rule(s));
                // The helper's expectations are not fatal, so without this return one wrong byte
                // could be reported many thousands of times.
                if (HasFailure()) return;
            }
        }
    }
    // Escapes side by side, and one at each end of a block.
    for (const std::string& s : {std::string(40, '"'), std::string(33, '\n'), std::string(17, '\0') + "x",
                                "\\" + std::string(15, 'b') + "\\" + std::string(15, 'c') + "\x01"}) {
        // The last sample has 1 + 15 + 1 + 15 + 1 = 33 bytes, which puts its escapes at 0, 16 and
        // 32, the first byte of successive sixteen-byte blocks.
        expect_every_route_quotes(s, quoted_by_rule(s));
    }
}

TEST(JsonWriter, LongStringsAcrossTheWritersParts) {
    // Plain text with escapes now and then, some of them on and beside the
    // places where long texts are split (every 512 bytes).
    std::string text;
    // A small generator with a fixed start gives the same text on each run. The arithmetic is on
    // 32-bit unsigned numbers, where overflow wraps by definition.
    std::uint32_t seed = 12345;
    while (text.size() < 100000) {
        seed = seed * 1103515245u + 12345u;
        // Takes the upper bits, because the low bits of a generator of this kind repeat after
        // short periods.
        const unsigned pick = (seed >> 16) % 64;
        // Picks run from 0 to 63 and four of them need an escape, so about one byte in sixteen
        // does. The others become letters: pick 30 gives 30 % 26 = 4, an e.
        text += pick == 0 ? '"' : pick == 1 ? '\n' : pick == 2 ? '\x02' : pick == 3 ? '\\' : static_cast<char>('a' + pick % 26);
    }
    // The loop adds one byte at a time and so stops at exactly 100000, which makes 99999 the last
    // valid index and puts an escape at the very end of the text.
    for (std::size_t at : {511u, 512u, 513u, 1023u, 1024u, 1025u, 99999u}) text[at] = '\t';
    expect_every_route_quotes(text, quoted_by_rule(text));
    // A megabyte with nothing to escape, and one that is nothing but escapes.
    const std::string plain(1 << 20, 'p');
    expect_every_route_quotes(plain, quoted_by_rule(plain));
    const std::string controls(5000, '\x1e');
    expect_every_route_quotes(controls, quoted_by_rule(controls));
}

TEST(JsonWriter, DeepNestingInBothLayouts) {
    // Compact: a hundred thousand levels of objects and arrays.
    constexpr int kDeep = 100000;
    json::Value v(1u);
    // Moved in, not through an initializer list (which would copy every level).
    for (int i = 0; i < kDeep; ++i) {
        // Even steps wrap the value in an array and odd ones in an object. The innermost container
        // is therefore an array and the outermost, at step 99999, an object.
        if (i % 2) {
            json::Object o;
            o.emplace("k", std::move(v));
            v = json::Value(std::move(o));
        } else {
            json::Array a;
            a.push_back(std::move(v));
            v = json::Value(std::move(a));
        }
    }
    std::string expected;
    // The text is built by loops because write_by_rule would recurse a hundred thousand levels.
    // Openers run from the outermost step down and closers from step 0 up: with two levels the
    // result would be {"k":[1]}.
    for (int i = kDeep - 1; i >= 0; --i) expected += i % 2 ? "{\"k\":" : "[";
    expected += "1";
    for (int i = 0; i < kDeep; ++i) expected += i % 2 ? "}" : "]";
    EXPECT_EQ(json::to_compact(v), expected);

    // Pretty: indentation far deeper than the common case, an empty array
    // and a second element at every level.
    constexpr int kLevels = 300;
    // Each step wraps the value so far as the first element of a new array and adds the step's
    // number as the second. Two steps would give [[[],0],1].
    json::Value p = json::Value::array();
    for (int i = 0; i < kLevels; ++i) {
        json::Array a;
        a.push_back(std::move(p));
        a.push_back(json::Value(i));
        p = json::Value(std::move(a));
    }
    std::string lines = "[";
    for (int depth = 1; depth < kLevels; ++depth) lines += "\n" + std::string(2 * depth, ' ') + "[";
    lines += "\n" + std::string(2 * kLevels, ' ') + "[]";
    // The numbers come out from the inside: the deepest line, at depth 300, holds 300 - 300 = 0
    // and the outermost 300 - 1 = 299. Each closing bracket stands one level to the left of the
    // number before it.
    for (int depth = kLevels; depth >= 1; --depth) {
        lines += ",\n" + std::string(2 * depth, ' ') + std::to_string(kLevels - depth);
        lines += "\n" + std::string(2 * (depth - 1), ' ') + "]";
    }
    EXPECT_EQ(json::to_pretty(p), lines);
}

TEST(JsonWriter, StreamingWriterHoldsEverythingAfterEachCall) {
    json::Value inner = json::parse(R"({"a":[1,"\u0001"],"b":{}})");
    std::string out;
    json::Writer w(out, true);
    struct Step {
        std::function<void()> call;
        const char* out_after;
    };
    // The steps share one writer, so they work only in this order and once each. They also fix
    // when separators are written: a comma or line break comes with the next element or the
    // closing bracket, so that after begin_array the text ends in a bare "[" and after f32 there
    // is no comma yet.
    const Step steps[] = {
        {[&] { w.begin_object(); }, "{"},
        {[&] { w.key("v"); }, "{\n  \"v\": "},
        {[&] { w.value(inner); }, "{\n  \"v\": {\n    \"a\": [\n      1,\n      \"\\u0001\"\n    ],\n    \"b\": {}\n  }"},
        {[&] { w.key("list"); }, "{\n  \"v\": {\n    \"a\": [\n      1,\n      \"\\u0001\"\n    ],\n    \"b\": {}\n  },\n  \"list\": "},
        {[&] { w.begin_array(); }, "{\n  \"v\": {\n    \"a\": [\n      1,\n      \"\\u0001\"\n    ],\n    \"b\": {}\n  },\n  \"list\": ["},
        {[&] { w.f32(0.5f); }, "{\n  \"v\": {\n    \"a\": [\n      1,\n      \"\\u0001\"\n    ],\n    \"b\": {}\n  },\n  \"list\": [\n    0.5"},
        {[&] { w.null(); }, "{\n  \"v\": {\n    \"a\": [\n      1,\n      \"\\u0001\"\n    ],\n    \"b\": {}\n  },\n  \"list\": [\n    0.5,\n    null"},
        {[&] { w.end_array(); }, "{\n  \"v\": {\n    \"a\": [\n      1,\n      \"\\u0001\"\n    ],\n    \"b\": {}\n  },\n  \"list\": [\n    0.5,\n    null\n  ]"},
        {[&] { w.end_object(); }, "{\n  \"v\": {\n    \"a\": [\n      1,\n      \"\\u0001\"\n    ],\n    \"b\": {}\n  },\n  \"list\": [\n    0.5,\n    null\n  ]\n}"},
    };
    for (const auto& step : steps) {
        step.call();
        EXPECT_EQ(out, step.out_after);
        // Another writer at work on the same thread meanwhile.
        EXPECT_EQ(json::to_compact(inner), R"({"a":[1,"\u0001"],"b":{}})");
    }
    // With the document complete and already in `out`, finish() must add nothing.
    w.finish();
    EXPECT_EQ(out, steps[std::size(steps) - 1].out_after);
}

TEST(JsonWriter, BufferedWriterAppendsOnlyAtFinish) {
    // The text already in the string shows that the writer appends and does not replace.
    std::string out = "kept ";
    {
        json::Writer w(out, false, json::Writer::buffered);
        w.begin_array();
        w.string("x");
        w.end_array();
        EXPECT_EQ(out, "kept ");
        // Two buffered writers at once on one thread keep their bytes apart.
        std::string other;
        // Opened while the first writer still holds an unfinished array, and with the other
        // layout, so that neither the bytes nor the settings of one may leak into the other.
        json::Writer second(other, true, json::Writer::buffered);
        second.value(json::parse("[true]"));
        second.finish();
        EXPECT_EQ(other, "[\n  true\n]");
        w.finish();
    }
    EXPECT_EQ(out, R"(kept ["x"])");
    {
        // This writer goes out of scope without finish(), and its string must then be dropped. The
        // inner block makes sure that its destructor has run before `out` is checked.
        json::Writer abandoned(out, false, json::Writer::buffered);
        abandoned.string("never");
    }
    EXPECT_EQ(out, R"(kept ["x"])");
}

TEST(JsonWriter, DocumentsLargerThanTheKeptBlockAndThreadsOfTheirOwn) {
    // Twenty megabytes, more than a thread keeps between documents.
    json::Array big;
    for (int i = 0; i < 20; ++i) big.push_back(json::Value(std::string(1 << 20, static_cast<char>('a' + i))));
    const std::string text = json::to_compact(json::Value(std::move(big)));
    // Two brackets, twenty strings of 2^20 bytes with two quotes each, and 19 commas: 20971581
    // bytes.
    ASSERT_EQ(text.size(), 2 + 20 * ((1u << 20) + 2) + 19);
    EXPECT_EQ(text.substr(0, 4), "[\"aa");
    // The twentieth string is filled with 'a' + 19, which is t.
    EXPECT_EQ(text.substr(text.size() - 4), "tt\"]");
    // A tiny document on the same thread straight after the large one must show nothing left over
    // from it.
    EXPECT_EQ(json::to_compact(json::parse("[1]")), "[1]");

    // Each thread writes through a block of its own.
    auto document = [](int t, int i) {
        return json::Value(json::Object{{"thread", json::Value(t)}, {"text", json::Value(std::string(100 + i, 'q'))}});
    };
    std::vector<std::thread> threads;
    // One counter per thread, so no two threads write to the same element, and the counters are
    // read only after the joins. Counting also keeps the expectations on the main thread.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        // `t` is captured by value because the loop goes on changing it while the thread runs.
        // What is captured by reference outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                const std::string expected =
                    "{\n  \"text\": \"" + std::string(100 + i, 'q') + "\",\n  \"thread\": " + std::to_string(t) + "\n}";
                if (json::to_pretty(document(t, i)) != expected) ++wrong[t];
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

namespace {

// The layouts by their plain rule, one value at a time, recursively (the
// documents of the test are shallow): what every faster route must match.
void write_by_rule(std::string& out, const json::Value& v, bool pretty, std::size_t depth) {
    // Starts a new line at depth `d` in the pretty layout and does nothing in the compact one, so
    // both layouts share the code below.
    const auto line = [&](std::size_t d) {
        if (pretty) out += "\n" + std::string(2 * d, ' ');
    };
    switch (v.kind()) {
        case json::Kind::Null:
            out += "null";
            break;
        case json::Kind::Bool:
            out += v.as_bool() ? "true" : "false";
            break;
        case json::Kind::U64:
            out += std::to_string(v.as_u64());
            break;
        case json::Kind::I64:
            out += std::to_string(v.as_i64());
            break;
        case json::Kind::F64:
            // Float text is taken from the writer's own function, so this model checks where
            // numbers stand; their digits are checked against the literals of the FloatText test.
            json::append_double(out, v.as_f64());
            break;
        case json::Kind::String:
            out += quoted_by_rule(v.as_string());
            break;
        case json::Kind::Array: {
            out += '[';
            bool first = true;
            for (const auto& e : v.as_array()) {
                if (!first) out += ',';
                first = false;
                line(depth + 1);
                write_by_rule(out, e, pretty, depth + 1);
            }
            // `first` is still true only if the container was empty. The closing bracket then
            // follows the opening one directly, as [] in both layouts.
            if (!first) line(depth);
            out += ']';
            break;
        }
        case json::Kind::Object: {
            out += '{';
            bool first = true;
            for (const auto& [k, e] : v.as_object()) {
                if (!first) out += ',';
                first = false;
                line(depth + 1);
                out += quoted_by_rule(k);
                out += pretty ? ": " : ":";
                write_by_rule(out, e, pretty, depth + 1);
            }
            if (!first) line(depth);
            out += '}';
            break;
        }
    }
}

// The same value token by token through the streaming writer, its strings
// given as views or as strings by turns.
void write_tokens(json::Writer& w, const json::Value& v, bool& as_view) {
    switch (v.kind()) {
        case json::Kind::Null:
            w.null();
            break;
        case json::Kind::Bool:
            w.boolean(v.as_bool());
            break;
        case json::Kind::U64:
            w.u64(v.as_u64());
            break;
        case json::Kind::I64:
            w.i64(v.as_i64());
            break;
        case json::Kind::F64:
            w.f64(v.as_f64());
            break;
        case json::Kind::String:
            // The flag is the caller's and is passed by reference through the recursion, so the
            // turns go on across nested containers. A caller that starts with false gets a view
            // for the first string and a std::string for the second.
            as_view = !as_view;
            if (as_view) {
                w.string(std::string_view(v.as_string()));
            } else {
                w.string(v.as_string());
            }
            break;
        case json::Kind::Array:
            w.begin_array();
            for (const auto& e : v.as_array()) write_tokens(w, e, as_view);
            w.end_array();
            break;
        case json::Kind::Object:
            w.begin_object();
            for (const auto& [k, e] : v.as_object()) {
                w.key(k);
                write_tokens(w, e, as_view);
            }
            w.end_object();
            break;
    }
}

// Texts from pieces that each need care: every escape class, the other
// control bytes, DEL, two-, three- and four-byte UTF-8, bytes that are no
// UTF-8 at all (the writer passes bytes through), plain runs; short and
// long, some longer than the parts long texts are written in.
std::string tricky_text(std::mt19937& rng) {
    // The NUL piece needs an explicit length, as a plain literal would end before it and give an
    // empty string.
    static const std::vector<std::string> pieces = {"\"",
                                                    "\\",
                                                    "\b",
                                                    "\f",
                                                    "\n",
                                                    "\r",
                                                    "\t",
                                                    std::string("\0", 1),
                                                    "\x01",
                                                    "\x1f",
                                                    "\x7f",
                                                    "/",
                                                    "\xc3\xa9",
                                                    "\xe2\x80\x94",
                                                    "\xf0\x9f\x98\x80",
                                                    "\xff",
                                                    "\xc3",
                                                    "\x80\x80",
                                                    "\xed\xa0\x80",
                                                    "a",
                                                    "word",
                                                    "sixteen bytes ok",
                                                    "an ordinary sentence of the story, "};
    // About one text in eight may have up to 1199 bytes, enough to cross the 512-byte parts twice;
    // the others stay below 40. A length of 0 gives the empty string.
    const std::size_t length = rng() % 8 == 0 ? rng() % 1200 : rng() % 40;
    std::string s;
    while (s.size() < length) s += pieces[rng() % pieces.size()];
    // The loop stops at or past `length`, so resize can only shorten. It may cut a piece in half
    // and leave an incomplete UTF-8 sequence at the end.
    if (rng() % 2) s.resize(length);
    return s;
}

json::Value tricky_value(std::mt19937& rng, int depth) {
    static const double doubles[] = {0.0,
                                     -0.0,
                                     1.0,
                                     -1.5,
                                     0.1,
                                     1e-5,
                                     1e-6,
                                     1e15,
                                     1e16,
                                     123456789.125,
                                     std::numeric_limits<double>::max(),
                                     std::numeric_limits<double>::min(),
                                     std::numeric_limits<double>::denorm_min(),
                                     std::nan(""),
                                     std::numeric_limits<double>::infinity()};
    // Picks 6 to 8 make containers. From depth 6 on only 0 to 5 are left, all of them scalars,
    // which ends the recursion and keeps the documents shallow enough for the recursive model.
    const unsigned pick = rng() % (depth > 5 ? 6 : 9);
    switch (pick) {
        case 0:
            return json::Value();
        case 1:
            return json::Value(rng() % 2 == 0);
        case 2: {
            const std::uint64_t edges[] = {
                0, 9, 10, 99, 255, 256, 4294967295u, 4294967296u, std::numeric_limits<std::uint64_t>::max(), rng()};
            return json::Value(edges[rng() % std::size(edges)]);
        }
        case 3: {
            // The random number has 32 bits and is widened before the minus sign is applied;
            // negated as an unsigned number it would wrap round to a positive one.
            const std::int64_t edges[] = {-1, -10, std::numeric_limits<std::int64_t>::min(),
                                          -static_cast<std::int64_t>(rng())};
            return json::Value(edges[rng() % std::size(edges)]);
        }
        case 4:
            return json::Value(doubles[rng() % std::size(doubles)]);
        case 5:
            return json::Value(tricky_text(rng));
        case 6:
        case 7: {
            json::Array a;
            for (unsigned n = rng() % 6; n > 0; --n) a.push_back(tricky_value(rng, depth + 1));
            return json::Value(std::move(a));
        }
        default: {
            json::Object o;
            // Up to five members are drawn, but a key drawn twice replaces the earlier member, so
            // the object may end up smaller. Short and empty texts make such repeats possible.
            for (unsigned n = rng() % 6; n > 0; --n) o.insert_or_assign(tricky_text(rng), tricky_value(rng, depth + 1));
            return json::Value(std::move(o));
        }
    }
}

}  // namespace

TEST(JsonWriter, EveryRouteWritesWhatThePlainRuleWritesForTrickyDocuments) {
    std::mt19937 rng(20240517);
    for (int round = 0; round < 400; ++round) {
        json::Value doc = tricky_value(rng, 0);
        // Now and then below the depth the indentation is fast to.
        if (round % 50 == 0) {
            // The initializer list copies the value at each step, which is cheap enough for forty
            // levels.
            for (int i = 0; i < 40; ++i) doc = json::Value(json::Array{std::move(doc), json::Value(tricky_text(rng))});
        }
        for (bool pretty : {false, true}) {
            SCOPED_TRACE(testing::Message() << "round " << round << (pretty ? " pretty" : " compact"));
            std::string expected;
            write_by_rule(expected, doc, pretty, 0);
            EXPECT_EQ(pretty ? json::to_pretty(doc) : json::to_compact(doc), expected);
            for (bool buffered : {false, true}) {
                std::string out;
                // Starts anew for each route, so the buffered and the streaming writer get the
                // same strings as views.
                bool as_view = false;
                if (buffered) {
                    json::Writer w(out, pretty, json::Writer::buffered);
                    write_tokens(w, doc, as_view);
                    w.finish();
                } else {
                    json::Writer w(out, pretty);
                    write_tokens(w, doc, as_view);
                }
                EXPECT_EQ(out, expected) << (buffered ? "buffered" : "streaming");
            }
            // The whole value inside a streamed document.
            std::string framed;
            {
                json::Writer w(framed, pretty, json::Writer::buffered);
                w.begin_object();
                w.key("v");
                w.value(doc);
                w.end_object();
                w.finish();
            }
            std::string inner;
            // The model runs again from depth 1, because the value now stands inside an object and
            // its inner lines move two spaces to the right. Its first line is not indented, as it
            // follows the key.
            write_by_rule(inner, doc, pretty, 1);
            EXPECT_EQ(framed, pretty ? "{\n  \"v\": " + inner + "\n}" : "{\"v\":" + inner + "}");
            if (HasFailure()) return;
        }
    }
}

TEST(JsonWriter, StreamingWriterHandsOverInTheMiddleOfALargeValue) {
    // Several megabytes of tricky documents in one value, so that the
    // streaming writer hands its bytes to `out` many times while the whole
    // value is written, inside containers, keys and texts alike.
    std::mt19937 rng(77);
    json::Array parts;
    for (int i = 0; i < 3000; ++i) parts.push_back(tricky_value(rng, 0));
    // Makes the size certain whatever the random parts come to: this string alone has three
    // megabytes, and the assertion below relies on it.
    parts.push_back(json::Value(std::string(3 << 20, 'x')));
    // The member z sorts after parts, so something small still has to arrive in the right place
    // after the large array.
    const json::Value doc(json::Object{{"parts", json::Value(std::move(parts))}, {"z", json::Value(1u)}});
    for (bool pretty : {false, true}) {
        SCOPED_TRACE(pretty ? "pretty" : "compact");
        std::string expected;
        // Written for depth 1 because the value is the single element of an array; the frame of
        // that array is added on the next line.
        write_by_rule(expected, doc, pretty, 1);
        expected = pretty ? "[\n  " + expected + "\n]" : "[" + expected + "]";
        std::string out = "before ";
        {
            json::Writer w(out, pretty);
            w.begin_array();
            w.value(doc);
            w.end_array();
        }
        ASSERT_GT(expected.size(), std::size_t{3} << 20);
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts, megabytes each, on
        // a failure.
        EXPECT_TRUE(out == "before " + expected);
    }
}
