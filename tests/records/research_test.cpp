/*
 * Checks how a research entry is read from JSON text and written back. The tests add members to
 * one shortest valid object and compare the result with the text that object is written as.
 * Members without a field of their own are kept and written after the known ones, while an absent
 * or null details member is left out. Reading goes straight from bytes or through a parsed JSON
 * value, and the two routes differ on duplicate keys and on which of two errors is named.
 */
#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"
#include "records/research.h"
#include "support/golden_files.h"
#include "support/record_errors.h"

using namespace orvik;
using namespace orvik::records;
using test::RecordCase;

namespace research_test {
const char* kMinimal = R"({"schemaVersion":1,"id":"r","sourceType":"web","title":"T"})";

// Drops the closing brace of kMinimal and puts the members before a new one, so members must be
// non-empty and carry no outer braces: "u":1 gives an object ending in "title":"T","u":1}.
std::string with(std::string_view members) {
    std::string s = kMinimal;
    s.pop_back();
    return s + "," + std::string(members) + "}";
}

// Has no closing brace, so that a test can add details or unknown keys before closing it.
const std::string kWrittenMinimal =
    R"({"schemaVersion":1,"id":"r","sourceType":"web","title":"T","author":"","url":"","publicationDate":"",)"
    R"("citation":"","notes":"","tags":[],"updatedAt":"")";

TEST(ResearchRecord, GoldenRoundTripKeepsUnknownKeys) {
    const std::string in = test::golden_file("records/golden", "research_in.json");
    const std::string out = test::golden_file("records/golden", "research_out.json");
    ResearchEntry r = rec::from_bytes<ResearchEntry>(in);
    EXPECT_EQ(rec::to_pretty(r), out);
    // Text that was written must read back to itself, so saving a second time changes nothing.
    EXPECT_EQ(rec::to_pretty(rec::from_bytes<ResearchEntry>(out)), out);
    std::string list;
    append_research_entry_list_json(list, {r});
    json::Value listed = json::parse(list);
    EXPECT_EQ(rec::to_pretty(rec::from_value<ResearchEntry>(listed.as_array().at(0))), out);
    EXPECT_EQ(listed.as_array().at(0).find("rating")->as_u64(), 5u);
}

TEST(ResearchRecord, DetailsLeftOutWhenAbsent) {
    EXPECT_EQ(rec::to_compact(rec::from_bytes<ResearchEntry>(kMinimal)), kWrittenMinimal + "}");
    EXPECT_EQ(rec::to_compact(rec::from_bytes<ResearchEntry>(with(R"("details":null)"))), kWrittenMinimal + "}");
    for (const char* details : {R"({"b":[1.5],"a":"x"})", R"([1,"two"])", R"("text")", "12", "-4", "true", "1.25"}) {
        std::string written = rec::to_compact(rec::from_bytes<ResearchEntry>(with(std::string("\"details\":") + details)));
        // The expected text goes through the parser as well, because object keys come out sorted:
        // {"b":[1.5],"a":"x"} is written with a first.
        EXPECT_EQ(written, kWrittenMinimal + ",\"details\":" + json::to_compact(json::parse(details)) + "}");
    }
}

TEST(ResearchRecord, ReadingErrors) {
    // In the case with two faulty values the byte route meets notes first, as written, while the
    // parsed object yields citation first, as sorted.
    test::expect_record_cases<ResearchEntry>({
        {R"([1,"r","web","T"])", "invalid type: sequence, expected struct ResearchEntry", ""},
        {R"({})", "missing field `schemaVersion`", ""},
        {R"({"schemaVersion":1,"sourceType":"web"})", "missing field `id`", ""},
        {R"({"schemaVersion":1,"id":"r","sourceType":"web","Title":"T"})", "missing field `title`", ""},
        {with(R"("author":null)"), "invalid type: null, expected a string", ""},
        {with(R"("tags":null)"), "invalid type: null, expected a sequence", ""},
        {with(R"("tags":["a",2])"), "invalid type: integer `2`, expected a string", ""},
        {R"({"schemaVersion":-1,"id":"r","sourceType":"web","title":"T"})",
         "invalid value: integer `-1`, expected u32", ""},
        {R"({"schemaVersion":0.5,"id":"r","sourceType":"web","title":"T"})",
         "invalid type: floating point `0.5`, expected u32", ""},
        {with(R"("details":null,"details":{})"), "duplicate field `details`", "ok"},
        {with(R"("title":"again")"), "duplicate field `title`", "ok"},
        {with(R"("notes":1,"citation":2)"), "invalid type: integer `1`, expected a string",
         "invalid type: integer `2`, expected a string"},
        {with(R"("u":1,"u":null)"), "ok", ""},
    });
    // A repeated unknown key keeps its last value, so zeta ends as null. The keys come out in byte
    // order, which puts the capital A before b.
    auto twice = rec::from_bytes<ResearchEntry>(with(R"("zeta":1,"Alpha":2,"beta":3,"zeta":null)"));
    EXPECT_EQ(rec::to_compact(twice), kWrittenMinimal + R"(,"Alpha":2,"beta":3,"zeta":null})");
}

}  // namespace research_test
