/*
 * Checks how a BeatCard is read from JSON and written back, and how a list of order updates is
 * read. Cards go through from_bytes, which reads the text, and from_value, which takes an already
 * parsed value; repeated keys and surplus array elements show where the two part. A card has 17
 * fields, but one of them, chapterId, is written only when it is present. Inputs are built from a
 * minimal object or a table of elements, and errors are compared by their exact text, in some
 * cases with line and column.
 */
#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"
#include "records/beat_card.h"
#include "support/golden_files.h"
#include "support/record_errors.h"

using namespace orvik;
using namespace orvik::records;
using test::RecordCase;

namespace beat_card_test {

// The six required keys only.
constexpr std::string_view kRequired =
    R"({"schemaVersion":1,"id":"b1","title":"T","boardOrder":0,"timelineOrder":0,"createdAt":"c"})";

// Replaces the closing brace with a comma, the given members and a new brace. The members must not
// be empty, and a key that is already there becomes a repeated key.
std::string with(std::string_view members) {
    std::string s(kRequired);
    return s.substr(0, s.size() - 1) + "," + std::string(members) + "}";
}

// A valid array form of `n` elements (an 18th element is surplus).
std::string card_array(std::size_t n) {
    // Element order is field order: after the title come seven texts, then chapterId, tags,
    // columnId, the two order numbers and the two times. The table has 18 entries, so n must not
    // go above 18.
    static const char* kElements[] = {"1",  "\"b1\"", "\"T\"", "\"\"", "\"\"", "\"\"", "\"\"", "\"\"", "\"\"",
                                      "\"\"", "null", "[]",   "null", "0",    "0",    "\"c\"", "\"u\"", "\"x\""};
    std::string s = "[";
    for (std::size_t i = 0; i < n; ++i) s += (i ? "," : "") + std::string(kElements[i]);
    return s + "]";
}

// The card that the golden file describes. It leaves loreInvolved and columnId at their defaults,
// has quotes in the outcome that the writer must escape, and has a negative board order.
BeatCard golden_card() {
    BeatCard c;
    c.schema_version = 1;
    c.id = "beat-1";
    c.title = "The storm";
    c.summary = "Ships lost at sea";
    c.goal = "Reach the harbour";
    c.conflict = "The mast breaks";
    c.outcome = "They drift \"north\"";
    c.characters_involved = "Ada, Bram";
    c.chapters = "Ch. 3";
    c.chapter_id = "ch-3";
    c.tags = {"storm", "sea"};
    c.board_order = -2;
    c.timeline_order = 7;
    c.created_at = "2025-01-02T03:04:05+00:00";
    c.updated_at = "2025-01-02T03:04:05.123+00:00";
    return c;
}

TEST(BeatCardRecord, GoldenPrettyFile) {
    const std::string golden = test::golden_file("records/golden4", "beat_card.json");
    EXPECT_EQ(rec::to_pretty(golden_card()), golden);
    // The golden text must survive a read and a write unchanged, which also covers the fields that
    // golden_card() does not set.
    EXPECT_EQ(rec::to_pretty(rec::from_bytes<BeatCard>(golden)), golden);
}

TEST(BeatCardRecord, RequiredKeysOnlyWriteSixteenKeys) {
    const std::string expected =
        R"({"schemaVersion":1,"id":"b1","title":"T","summary":"","goal":"","conflict":"","outcome":"",)"
        R"("charactersInvolved":"","loreInvolved":"","chapters":"","tags":[],"columnId":null,)"
        R"("boardOrder":0,"timelineOrder":0,"createdAt":"c","updatedAt":""})";
    // Sixteen of the 17 keys appear, since chapterId is absent. Both routes must fill in the same
    // defaults.
    EXPECT_EQ(rec::to_compact(rec::from_bytes<BeatCard>(kRequired)), expected);
    EXPECT_EQ(rec::to_compact(rec::from_value<BeatCard>(json::parse(kRequired))), expected);
}

// chapterId is left out when none; columnId is written as null.
TEST(BeatCardRecord, LeftOutKeys) {
    struct Case {
        std::string members;
        bool chapter_key_written;
        std::string_view column_value;  // as written
    };
    // An empty text is a value and not an absence, so a chapterId of "" is written, while null and
    // a missing key both leave it out.
    const Case cases[] = {
        {R"("chapterId":null,"columnId":null)", false, "null"},
        {R"("chapterId":"","columnId":"")", true, R"("")"},
        {R"("columnId":"k")", false, R"("k")"},
        {R"("chapterId":"ch")", true, "null"},
    };
    for (const auto& c : cases) {
        const std::string input = with(c.members);
        // The two outputs cover both routes and both writers: text to compact, and parsed value to
        // pretty.
        for (const std::string& out : {rec::to_compact(rec::from_bytes<BeatCard>(input)),
                                       rec::to_pretty(rec::from_value<BeatCard>(json::parse(input)))}) {
            // The quotes are part of the search, so the key is matched whole and not as a piece of
            // some other text.
            EXPECT_EQ(out.find("\"chapterId\"") != std::string::npos, c.chapter_key_written) << input;
            // The output is parsed again so that the check of columnId does not depend on the
            // spacing, which differs between compact and pretty.
            json::Value written = json::parse(out);
            ASSERT_NE(written.find("columnId"), nullptr) << input;
            EXPECT_EQ(json::to_compact(*written.find("columnId")), c.column_value) << input;
        }
    }
    // Present, chapterId stands between chapters and tags.
    const std::string out = rec::to_compact(rec::from_bytes<BeatCard>(with(R"("chapterId":"ch")")));
    EXPECT_NE(out.find(R"("chapters":"","chapterId":"ch","tags":[])"), std::string::npos) << out;
}

TEST(BeatCardRecord, ArrayFormLengths) {
    struct Case {
        std::size_t elements;
        std::string file;
        std::string argument;
    };
    const std::string m = ", expected struct BeatCard with 17 elements";
    std::vector<Case> cases = {{0, "invalid length 0" + m, ""}, {1, "invalid length 1" + m, ""},
                               {2, "invalid length 2" + m, ""}};
    // The message gives the index of the first required element that is missing. Elements 3 to 12
    // have defaults, so arrays of 3 to 13 elements all stop at boardOrder, index 13.
    for (std::size_t n = 3; n <= 13; ++n) cases.push_back({n, "invalid length 13" + m, ""});
    cases.push_back({14, "invalid length 14" + m, ""});
    cases.push_back({15, "invalid length 15" + m, ""});
    // With 16 elements just updatedAt is missing, and it has a default.
    cases.push_back({16, "ok", ""});
    cases.push_back({17, "ok", ""});
    // From text the surplus element is simply unexpected input; from a parsed value the length of
    // 18 is known and named.
    cases.push_back({18, "trailing characters", "invalid length 18, expected fewer elements in array"});
    std::vector<RecordCase> record_cases;
    for (const auto& c : cases) record_cases.push_back({card_array(c.elements), c.file, c.argument});
    test::expect_record_cases<BeatCard>(record_cases);

    EXPECT_EQ(rec::from_bytes<BeatCard>(card_array(16)).updated_at, "");
    EXPECT_EQ(rec::from_bytes<BeatCard>(card_array(17)).updated_at, "u");
    // The array of 14 is 48 characters long. The error comes when the closing bracket is found in
    // place of timelineOrder, with 47 characters read.
    EXPECT_EQ(test::file_error_text<BeatCard>(card_array(14)),
              "invalid length 14, expected struct BeatCard with 17 elements at line 1 column 47");
}

TEST(BeatCardRecord, ValueErrors) {
    // Fields that may be left out still refuse null when they are plain texts or lists. Order
    // numbers must be written as integers within the i32 range, so 2.0 fails while 2147483647 and
    // -2147483648 pass. When several keys are missing, the first in field order is named: without
    // boardOrder and createdAt the error is about boardOrder.
    test::expect_record_cases<BeatCard>({
        {with(R"("summary":null)"), "invalid type: null, expected a string", ""},
        {with(R"("updatedAt":null)"), "invalid type: null, expected a string", ""},
        {with(R"("tags":null)"), "invalid type: null, expected a sequence", ""},
        {with(R"("tags":["a",1])"), "invalid type: integer `1`, expected a string", ""},
        {with(R"("chapterId":5)"), "invalid type: integer `5`, expected a string", ""},
        {R"({"schemaVersion":1,"id":"b1","title":"T","boardOrder":2147483648,"timelineOrder":0,"createdAt":"c"})",
         "invalid value: integer `2147483648`, expected i32", ""},
        {R"({"schemaVersion":1,"id":"b1","title":"T","boardOrder":1.5,"timelineOrder":0,"createdAt":"c"})",
         "invalid type: floating point `1.5`, expected i32", ""},
        {R"({"schemaVersion":1,"id":"b1","title":"T","boardOrder":2.0,"timelineOrder":0,"createdAt":"c"})",
         "invalid type: floating point `2.0`, expected i32", ""},
        {R"({"schemaVersion":-1,"id":"b1","title":"T","boardOrder":0,"timelineOrder":0,"createdAt":"c"})",
         "invalid value: integer `-1`, expected u32", ""},
        {R"({"schemaVersion":1,"id":"b1","title":"T","boardOrder":2147483647,"timelineOrder":-2147483648,"createdAt":"c"})",
         "ok", ""},
        {R"({"schemaVersion":1,"id":"b1","title":"T","timelineOrder":0})", "missing field `boardOrder`", ""},
        {R"({"id":"b1","boardOrder":0,"timelineOrder":0,"createdAt":"c"})", "missing field `schemaVersion`", ""},
        {R"({"schemaVersion":1,"id":"b1","Title":"T","boardOrder":0,"timelineOrder":0,"createdAt":"c"})",
         "missing field `title`", ""},
        {with(R"("title":"T")"), "duplicate field `title`", "ok"},
        {"\"card\"", "invalid type: string \"card\", expected struct BeatCard", ""},
    });
}

TEST(BeatCardRecord, UnknownKeysAreDropped) {
    // "Title" differs from title in case alone, so it is an unknown key: it neither repeats the
    // title nor replaces it.
    auto card = rec::from_bytes<BeatCard>(with(R"("color":{"deep":[[[1]]]},"Title":"x")"));
    EXPECT_EQ(rec::to_compact(card).find("color"), std::string::npos);
    EXPECT_EQ(rec::to_compact(card).find("Title"), std::string::npos);
}

TEST(BeatCardRecord, FileSurroundings) {
    EXPECT_EQ(test::outcome([] { rec::from_bytes<BeatCard>(std::string(kRequired) + "\n\n  \r\n"); }), "ok");
    // The card is 90 characters long, the space is column 91 and the x is column 92.
    EXPECT_EQ(test::file_error_text<BeatCard>(std::string(kRequired) + " x"),
              "trailing characters at line 1 column 92");
    EXPECT_EQ(test::file_error_text<BeatCard>("\xEF\xBB\xBF" + std::string(kRequired)),
              "expected value at line 1 column 1");
    // The added member starts where the brace was, at column 90, and the key "title" ends at
    // column 97. The error is raised once the key is read, before its value.
    EXPECT_EQ(test::file_error_text<BeatCard>(with(R"("title":"T")")),
              "duplicate field `title` at line 1 column 97");
}

TEST(BeatOrderUpdates, ArgumentRoute) {
    struct Case {
        std::string input;
        std::string outcome;
    };
    // An update is id, columnId, boardOrder, timelineOrder. The array form needs all four, so in
    // ["b1",1,2] the first 1 falls on columnId and is refused as not a string. An object may leave
    // out columnId, and unknown keys such as x are skipped.
    const Case cases[] = {
        {"[]", "ok"},
        {R"([{"id":"b1","boardOrder":1,"timelineOrder":2}])", "ok"},
        {R"([["b1",null,1,2],{"id":"b2","columnId":"c","boardOrder":0,"timelineOrder":0,"x":1}])", "ok"},
        {R"([["b1",1,2]])", "invalid type: integer `1`, expected a string"},
        {R"([["b1",null,1]])", "invalid length 3, expected struct BeatOrderUpdate with 4 elements"},
        {R"([["b1",null,1,2,3]])", "invalid length 5, expected fewer elements in array"},
        {R"([{"columnId":"c","timelineOrder":0}])", "missing field `id`"},
        {R"([{"id":"b1","timelineOrder":0}])", "missing field `boardOrder`"},
        {R"([{"id":"b1","boardOrder":0}])", "missing field `timelineOrder`"},
        {R"({"id":"b1","boardOrder":1,"timelineOrder":2})", "invalid type: map, expected a sequence"},
        {R"([{"id":"b1","boardOrder":1,"timelineOrder":2},1])", "invalid type: integer `1`, expected struct BeatOrderUpdate"},
        {"null", "invalid type: null, expected a sequence"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(test::outcome([&] { beat_order_updates_from_value(json::parse(c.input)); }), c.outcome) << c.input;
    }
    // Two updates for the same id are both kept, in input order; reading does not merge them.
    auto updates = beat_order_updates_from_value(
        json::parse(R"([["b1",null,1,2],{"id":"b1","columnId":"c","boardOrder":-3,"timelineOrder":4}])"));
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_FALSE(updates[0].column_id);
    // The fourth array element is the timeline order; the 1 before it is the board order.
    EXPECT_EQ(updates[0].timeline_order, 2);
    EXPECT_EQ(updates[1].id, "b1");
    EXPECT_EQ(updates[1].column_id, "c");
    EXPECT_EQ(updates[1].board_order, -3);
}

}  // namespace beat_card_test
