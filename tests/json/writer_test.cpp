// The JSON writer: float text, string escapes and the two layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/reader.h"
#include "json/writer.h"

using namespace orvik;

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
            json::Value back = json::parse(c.text);
            ASSERT_EQ(back.kind(), json::Kind::F64) << c.text;
            EXPECT_EQ(back.as_f64(), c.value) << c.text;
            EXPECT_EQ(std::signbit(back.as_f64()), std::signbit(c.value)) << c.text;
        }
    }
}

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

TEST(JsonWriter, IntegersAndLiterals) {
    EXPECT_EQ(json::to_compact(json::Value(0u)), "0");
    EXPECT_EQ(json::to_compact(json::Value(18446744073709551615ull)), "18446744073709551615");
    EXPECT_EQ(json::to_compact(json::Value(static_cast<long long>(-9223372036854775807ll - 1))),
              "-9223372036854775808");
    EXPECT_EQ(json::to_compact(json::Value(true)), "true");
    EXPECT_EQ(json::to_compact(json::Value(false)), "false");
    EXPECT_EQ(json::to_compact(json::Value()), "null");
}

TEST(JsonWriter, StringEscapes) {
    struct Case {
        std::string text;
        const char* written;
    };
    const Case cases[] = {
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
        EXPECT_EQ(json::parse(c.written).as_string(), c.text);
    }
    // Keys follow the same rules.
    EXPECT_EQ(json::to_compact(json::Value::object({{"a\"\n", 1}})), R"({"a\"\n":1})");
}

TEST(JsonWriter, PrettyLayout) {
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
    w.raw("[1,2]");
    w.key("s");
    w.string("t");
    w.end_object();
    EXPECT_EQ(out, "{\n  \"list\": [\n    1,\n    -1,\n    2.0,\n    {}\n  ],\n  \"raw\": [1,2],\n  \"s\": \"t\"\n}");
}
