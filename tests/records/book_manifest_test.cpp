#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"
#include "records/book_manifest.h"
#include "support/golden_files.h"
#include "support/record_errors.h"

using namespace orvik;
using namespace orvik::records;
using test::RecordCase;

namespace book_manifest_test {

// A manifest with only its required keys.
const std::string kRequired =
    R"({"schemaVersion":1,"id":"b1","title":"T","subtitle":"","author":"A","synopsis":"",)"
    R"("coverImage":{"kind":"generated","path":null,"generatedSeed":null},"createdAt":"c","updatedAt":"u",)"
    R"("lastEditPosition":{"chapterId":null,"sceneId":null},"structure":[],"characters":[],)"
    R"("lore":{"hasContent":false}})";

// kRequired with `members` appended after its own members.
std::string with(std::string_view members) {
    return kRequired.substr(0, kRequired.size() - 1) + "," + std::string(members) + "}";
}

// kRequired without the given keys, then `members` appended.
std::string without(std::initializer_list<std::string_view> keys, std::string_view members = {}) {
    json::Value v = json::parse(kRequired);
    for (auto k : keys) v.as_object().erase(std::string(k));
    std::string text = json::to_compact(v);
    if (members.empty()) return text;
    return text.substr(0, text.size() - 1) + "," + std::string(members) + "}";
}

TEST(BookManifestRecord, GoldenRoundTrip) {
    const std::string in = test::golden_file("records/golden", "manifest_in.json");
    const std::string out = test::golden_file("records/golden", "manifest_out.json");

    BookManifest m = rec::from_bytes<BookManifest>(in);
    EXPECT_EQ(rec::to_pretty(m), out);
    EXPECT_EQ(m.id, "book-1");  // the escaped key is `id`
    EXPECT_EQ(m.extra.size(), 4u);
    EXPECT_EQ(m.extra.at("zeta"), json::Value("the later value wins"));

    // The written form reads back into itself, byte for byte.
    EXPECT_EQ(rec::to_pretty(rec::from_bytes<BookManifest>(out)), out);

    // The text route and the argument route give the same record.
    EXPECT_EQ(rec::to_pretty(rec::from_text<BookManifest>(in)), out);
    BookManifest from_arg = rec::from_value<BookManifest>(json::parse(in));
    EXPECT_EQ(rec::to_pretty(from_arg), out);
    EXPECT_EQ(rec::to_compact(from_arg), rec::to_compact(m));
    EXPECT_EQ(rec::to_value(m), json::parse(out));
}

TEST(BookManifestRecord, RequiredOnlyTakesDefaultsAndLeavesSeriesAndGoalOut) {
    BookManifest m = rec::from_bytes<BookManifest>(kRequired);
    EXPECT_FALSE(m.is_sample);
    EXPECT_EQ(m.book_type, "fiction");
    EXPECT_FALSE(m.series);
    EXPECT_FALSE(m.word_goal);
    EXPECT_EQ(rec::to_compact(m),
              kRequired.substr(0, kRequired.size() - 1) +
                  R"(,"isSample":false,"boardColumns":[],"argumentBoardColumns":[],"bookType":"fiction"})");
    std::string pretty = rec::to_pretty(m);
    EXPECT_TRUE(pretty.ends_with("\"bookType\": \"fiction\"\n}")) << pretty;
}

TEST(BookManifestRecord, OptionalKeysAndExtras) {
    // wordGoal 0 is a goal; null is none and is left out.
    EXPECT_EQ(rec::from_bytes<BookManifest>(with(R"("wordGoal":0)")).word_goal, 0u);
    auto none = rec::from_bytes<BookManifest>(with(R"("wordGoal":null,"series":null)"));
    EXPECT_FALSE(none.word_goal);
    EXPECT_FALSE(none.series);
    EXPECT_EQ(rec::to_compact(none).find("wordGoal"), std::string::npos);
    EXPECT_EQ(rec::to_compact(none).find("series"), std::string::npos);

    // Any bookType text is kept, the empty one included.
    EXPECT_EQ(rec::from_bytes<BookManifest>(with(R"("bookType":"")")).book_type, "");
    EXPECT_EQ(rec::from_bytes<BookManifest>(with(R"("schemaVersion2":1,"bookType":"children")")).book_type,
              "children");

    // An unknown key given twice keeps its last value and is written once.
    auto twice = rec::from_bytes<BookManifest>(with(R"("x":1,"x":[2])"));
    EXPECT_EQ(twice.extra.size(), 1u);
    EXPECT_TRUE(rec::to_compact(twice).ends_with(R"("bookType":"fiction","x":[2]})"));
}

TEST(BookManifestRecord, ReadingErrors) {
    const std::vector<RecordCase> cases = {
        // Only the object form, never the array form.
        {"[1,2]", "invalid type: sequence, expected struct BookManifest", ""},
        {"null", "invalid type: null, expected struct BookManifest", ""},
        {"\"m\"", "invalid type: string \"m\", expected struct BookManifest", ""},
        {"{}", "missing field `schemaVersion`", ""},
        // The first missing key in declaration order.
        {without({"id", "lore"}), "missing field `id`", ""},
        {without({"lore"}), "missing field `lore`", ""},
        // A faulty value is reported before a missing key.
        {without({"lore", "title"}, R"("title":5)"), "invalid type: integer `5`, expected a string", ""},
        // The file reports the first faulty key in document order, the argument the first in key order.
        {without({"title", "id"}, R"("title":1,"id":2)"), "invalid type: integer `1`, expected a string",
         "invalid type: integer `2`, expected a string"},
        {without({"title"}, R"("Title":"x")"), "missing field `title`", ""},
        // Duplicates exist only on the file route.
        {with(R"("title":"again")"), "duplicate field `title`", "ok"},
        {with(R"("series":null,"series":{"seriesId":"s"})"), "duplicate field `series`", "ok"},
        {with(R"("wordGoal":4294967295)"), "ok", ""},
        {with(R"("wordGoal":4294967296)"), "invalid value: integer `4294967296`, expected u32", ""},
        {with(R"("wordGoal":-1)"), "invalid value: integer `-1`, expected u32", ""},
        {with(R"("wordGoal":1000.5)"), "invalid type: floating point `1000.5`, expected u32", ""},
        {with(R"("wordGoal":1000.0)"), "invalid type: floating point `1000.0`, expected u32", ""},
        {with(R"("wordGoal":1e3)"), "invalid type: floating point `1000.0`, expected u32", ""},
        {without({"schemaVersion"}, R"("schemaVersion":"1")"), "invalid type: string \"1\", expected u32", ""},
        {with(R"("bookType":null)"), "invalid type: null, expected a string", ""},
        {with(R"("isSample":null)"), "invalid type: null, expected a boolean", ""},
        {with(R"("boardColumns":null)"), "invalid type: null, expected a sequence", ""},
        // Nested records keep their own array forms and texts.
        {without({"coverImage"}, R"("coverImage":["generated"])"),
         "invalid length 1, expected struct CoverImage with 3 elements", ""},
        {without({"lore"}, R"("lore":[true,false])"), "trailing characters",
         "invalid length 2, expected fewer elements in array"},
        {with(R"("series":{"number":1})"), "missing field `seriesId`", ""},
    };
    test::expect_record_cases<BookManifest>(cases);
}

TEST(BookManifestRecord, FileRoutePositionsAndTrailing) {
    EXPECT_EQ(test::file_error_text<BookManifest>(" \n  \n"), "EOF while parsing a value at line 3 column 0");
    EXPECT_EQ(test::file_error_text<BookManifest>("[1]"),
              "invalid type: sequence, expected struct BookManifest at line 1 column 3");
    EXPECT_EQ(test::file_error_text<BookManifest>("{\n}"), "missing field `schemaVersion` at line 2 column 0");
    // Whitespace after the object is fine; a second object is not.
    EXPECT_NO_THROW(rec::from_bytes<BookManifest>(kRequired + " \r\n\t"));
    EXPECT_EQ(test::file_error_text<BookManifest>(kRequired + "\n{}"),
              "trailing characters at line 2 column 1");
    // Invalid UTF-8 is refused from bytes; the text route has no such check.
    std::string bad = with("\"k\":\"\xff\"");
    EXPECT_NE(test::file_error_text<BookManifest>(bad).find("invalid unicode code point"), std::string::npos);
    EXPECT_NO_THROW(rec::from_text<BookManifest>(bad));
}

}  // namespace book_manifest_test
