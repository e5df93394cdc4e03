/*
 * Checks the small records used inside manifests, and the window state, with attention to the
 * position that an error reports. Reading from text adds a line and column to the message, while
 * reading from a parsed value has no position to give, so the cover cases list both texts. The
 * other tests cover defaults in the array form and how whole numbers are written once read as
 * floating point.
 */
#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"
#include "records/manifest_parts.h"
#include "records/shell_records.h"

using namespace orvik;
using namespace orvik::records;

namespace {
// Returns the full message with its position, or "no error" when the text reads. Other kinds of
// exception are not caught and fail the test.
std::string bytes_error(std::string_view text) {
    try {
        rec::from_bytes<CoverImage>(text);
    } catch (const json::ParseError& e) {
        return e.what();
    }
    return "no error";
}
std::string value_error(std::string_view text) {
    try {
        // Parsing happens inside the try as well, so malformed text would be reported as the
        // parser's error. The cases passed here are well-formed JSON, so what is left comes from
        // the record.
        rec::from_value<CoverImage>(json::parse(text));
    } catch (const json::ParseError& e) {
        return e.what();
    }
    return "no error";
}
}  // namespace

// The absent path reads as empty and is written back as null in its fixed place between the other
// two keys.
TEST(CoverImageRecord, ReadsAndWritesBack) {
    auto c = rec::from_bytes<CoverImage>(R"({"kind":"generated","generatedSeed":{"gradientFrom":"#000000","gradientTo":"#ffffff"}})");
    EXPECT_EQ(c.kind, "generated");
    EXPECT_FALSE(c.path);
    ASSERT_TRUE(c.generated_seed);
    EXPECT_EQ(rec::to_compact(c),
              R"({"kind":"generated","path":null,"generatedSeed":{"gradientFrom":"#000000","gradientTo":"#ffffff"}})");
    EXPECT_EQ(rec::to_pretty(c),
              "{\n  \"kind\": \"generated\",\n  \"path\": null,\n  \"generatedSeed\": {\n    \"gradientFrom\": "
              "\"#000000\",\n    \"gradientTo\": \"#ffffff\"\n  }\n}");
}

TEST(CoverImageRecord, Errors) {
    struct Case {
        const char* input;
        const char* bytes;
        const char* value;
    };
    // Columns count from 1 and point at the last character reached. In {"kind":1} the value stands
    // at column 9; in the duplicate case column 18 is the closing quote of the second key, so the
    // second value is not read at all. A missing key or a short array is reported before the
    // closing bracket: ["a",null] has ten characters but gives column 9.
    const Case cases[] = {
        {"{}", "missing field `kind` at line 1 column 1", "missing field `kind`"},
        {"[\"a\",null]", "invalid length 2, expected struct CoverImage with 3 elements at line 1 column 9",
         "invalid length 2, expected struct CoverImage with 3 elements"},
        {"[\"a\",null,null,1]", "trailing characters at line 1 column 16",
         "invalid length 4, expected fewer elements in array"},
        {"{\"kind\":1}", "invalid type: integer `1`, expected a string at line 1 column 9",
         "invalid type: integer `1`, expected a string"},
        {"{\"kind\":\"a\",\"kind\":\"b\"}", "duplicate field `kind` at line 1 column 18", "no error"},
        {"{\"kind\":\"a\",\"generatedSeed\":\"x\"}",
         "invalid type: string \"x\", expected struct GeneratedSeed at line 1 column 31",
         "invalid type: string \"x\", expected struct GeneratedSeed"},
        {"5", "invalid type: integer `5`, expected struct CoverImage at line 1 column 1",
         "invalid type: integer `5`, expected struct CoverImage"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bytes_error(c.input), c.bytes) << c.input;
        EXPECT_EQ(value_error(c.input), c.value) << c.input;
    }
    // No character was read, hence column 0.
    EXPECT_EQ(bytes_error(""), "EOF while parsing a value at line 1 column 0");
}

TEST(SeriesMembershipRecord, DefaultsAndArrayForm) {
    auto m = rec::from_bytes<SeriesMembership>(R"(["s1"])");
    EXPECT_EQ(rec::to_compact(m), R"({"seriesId":"s1","number":0,"links":{"characters":false,"lore":false,"research":false}})");
    try {
        rec::from_bytes<SeriesMembership>("[]");
        FAIL();
    } catch (const json::ParseError& e) {
        // This compares message() rather than what(), which leaves the position out of the check.
        EXPECT_EQ(e.message(), "invalid length 0, expected struct SeriesMembership with 3 elements");
    }
    try {
        rec::from_bytes<LoreMarker>("[]");
        FAIL();
    } catch (const json::ParseError& e) {
        // A record with a single member says "1 element", in the singular.
        EXPECT_EQ(e.message(), "invalid length 0, expected struct LoreMarker with 1 element");
    }
}

// The numbers are kept as floating point, so 10 comes back as 10.0 and rewriting an older text can
// change its spelling but not its values.
TEST(WindowStateRecord, IntegersWrittenAsFloats) {
    auto w = rec::from_bytes<WindowState>(R"({"x":10,"y":20,"width":1200,"height":800,"maximized":false})");
    EXPECT_EQ(rec::to_compact(w), R"({"x":10.0,"y":20.0,"width":1200.0,"height":800.0,"maximized":false})");
}
