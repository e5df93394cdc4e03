/*
 * Checks how an ArgumentCard and a list of order updates are read from JSON, and how the card is
 * written back. A card can come by two routes: from_bytes reads the text itself, while from_value
 * takes a value that json::parse has already built. Both give the same defaults, but they differ
 * on repeated keys, on surplus array elements and on whether an error carries a position. Inputs
 * are made from one minimal object or from a table of array elements, and results are compared as
 * exact text, so a change of wording in an error fails here too.
 */
#include <gtest/gtest.h>

#include "json/reader.h"
#include "records/argument_card.h"
#include "support/golden_files.h"
#include "support/record_errors.h"

using namespace orvik;
using namespace orvik::records;
using test::RecordCase;

namespace {

// The five keys a card cannot do without. The closing brace must stay the last character, because
// with() cuts it off.
constexpr std::string_view kRequired =
    R"({"schemaVersion":1,"id":"a1","title":"T","boardOrder":0,"createdAt":"c"})";

// Puts more members before the closing brace: with("\"tags\":[]") ends in
// "createdAt":"c","tags":[]}. The members must not be empty, or a stray comma is left. Naming a
// key that is already there gives a repeated key.
std::string with(std::string_view members) {
    std::string s(kRequired);
    return s.substr(0, s.size() - 1) + "," + std::string(members) + "}";
}

// The array form with the first n elements, in the order in which the keys are written:
// card_array(2) is [1,"a1"]. The table has 14 entries, 13 fields and one surplus, so n must not go
// above 14.
std::string card_array(std::size_t n) {
    static const char* kElements[] = {"1",    "\"a1\"", "\"T\"", "\"\"",  "\"\"",  "\"\"",  "\"\"",
                                      "\"\"", "[]",     "null",  "0",     "\"c\"", "\"u\"", "\"x\""};
    std::string s = "[";
    for (std::size_t i = 0; i < n; ++i) s += (i ? "," : "") + std::string(kElements[i]);
    return s + "]";
}

}  // namespace

TEST(ArgumentCardRecord, GoldenPrettyFile) {
    ArgumentCard c;
    c.schema_version = 1;
    c.id = "arg-1";
    c.title = "Cities grow";
    c.claim = "Cities grow faster near rivers";
    // The en dash and the accented letter take non-ASCII text through both the writer and the
    // reader.
    c.evidence = "Census 1900\u20132000, caf\u00e9 records";
    c.sources_involved = "Smith 2010";
    c.chapters = "1, 2";
    c.column_id = "col-a";
    c.board_order = 3;
    c.created_at = "2025-01-02T03:04:05+00:00";
    const std::string golden = test::golden_file("records/golden4", "argument_card.json");
    EXPECT_EQ(rec::to_pretty(c), golden);
    // Reading the golden text and writing it again must give the same bytes, so no key may be
    // lost, moved or reformatted on the way.
    EXPECT_EQ(rec::to_pretty(rec::from_bytes<ArgumentCard>(golden)), golden);
}

TEST(ArgumentCardRecord, RequiredKeysOnlyWriteAllThirteen) {
    const std::string expected =
        R"({"schemaVersion":1,"id":"a1","title":"T","claim":"","evidence":"","counterpoints":"",)"
        R"("sourcesInvolved":"","chapters":"","tags":[],"columnId":null,"boardOrder":0,"createdAt":"c","updatedAt":""})";
    // Keys that are left out get their defaults by either route, and a columnId of null reads the
    // same as a missing one.
    EXPECT_EQ(rec::to_compact(rec::from_bytes<ArgumentCard>(kRequired)), expected);
    EXPECT_EQ(rec::to_compact(rec::from_value<ArgumentCard>(json::parse(kRequired))), expected);
    EXPECT_EQ(rec::to_compact(rec::from_bytes<ArgumentCard>(with(R"("columnId":null)"))), expected);
    // An empty text is a column id, not an absent one.
    EXPECT_EQ(rec::from_bytes<ArgumentCard>(with(R"("columnId":"")")).column_id, std::optional<std::string>(""));
}

TEST(ArgumentCardRecord, ArrayFormLengths) {
    const std::string m = ", expected struct ArgumentCard with 13 elements";
    // schemaVersion, id and title are elements 0, 1 and 2 and have no default, so the reader stops
    // at the first one that is not there.
    std::vector<RecordCase> cases = {{card_array(0), "invalid length 0" + m, ""},
                                     {card_array(1), "invalid length 1" + m, ""},
                                     {card_array(2), "invalid length 2" + m, ""}};
    // The number in the message is the index of the first required element that is missing, not
    // the length of the array. Elements 3 to 9 have defaults, so an array of 3 runs on to
    // boardOrder at index 10 and reports 10, as an array of 10 does.
    for (std::size_t n = 3; n <= 10; ++n) cases.push_back({card_array(n), "invalid length 10" + m, ""});
    cases.push_back({card_array(11), "invalid length 11" + m, ""});
    // With 12 elements just updatedAt is missing, and it defaults to an empty text.
    cases.push_back({card_array(12), "ok", ""});
    cases.push_back({card_array(13), "ok", ""});
    // From text the reader has its 13 fields and then meets something other than the closing
    // bracket. From a parsed value the full length is known, so the error can name 14.
    cases.push_back({card_array(14), "trailing characters", "invalid length 14, expected fewer elements in array"});
    test::expect_record_cases<ArgumentCard>(cases);
    EXPECT_EQ(rec::from_value<ArgumentCard>(json::parse(card_array(12))).updated_at, "");
}

// The "card" argument of write_argument: errors without position, repeated
// keys already resolved by the argument parse.
TEST(ArgumentCardRecord, ArgumentRouteErrors) {
    struct Case {
        std::string input;
        std::string outcome;
    };
    // The number cases stand on the edges of the types: 4294967295 is the largest u32, and an i32
    // runs from -2147483648 to 2147483647. A number with a fraction part is refused even when it
    // is whole, as 1.0 is. Key names are case-sensitive, so "Title" leaves title missing.
    const Case cases[] = {
        {with(R"("claim":null)"), "invalid type: null, expected a string"},
        {with(R"("columnId":null)"), "ok"},
        {with(R"("tags":null)"), "invalid type: null, expected a sequence"},
        {with(R"("tags":["x",2])"), "invalid type: integer `2`, expected a string"},
        {R"({"schemaVersion":4294967295,"id":"a1","title":"T","boardOrder":-5,"createdAt":"c"})", "ok"},
        {R"({"schemaVersion":4294967296,"id":"a1","title":"T","boardOrder":0,"createdAt":"c"})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"schemaVersion":1.0,"id":"a1","title":"T","boardOrder":0,"createdAt":"c"})",
         "invalid type: floating point `1.0`, expected u32"},
        {R"({"schemaVersion":1,"id":"a1","title":"T","boardOrder":-2147483648,"createdAt":"c"})", "ok"},
        {R"({"schemaVersion":1,"id":"a1","title":"T","boardOrder":2147483648,"createdAt":"c"})",
         "invalid value: integer `2147483648`, expected i32"},
        {R"({"schemaVersion":1,"id":"a1","title":"T","boardOrder":1.5,"createdAt":"c"})",
         "invalid type: floating point `1.5`, expected i32"},
        {R"({"schemaVersion":1,"id":"a1","title":"T","boardOrder":0})", "missing field `createdAt`"},
        {R"({"schemaVersion":1,"id":"a1","boardOrder":0})", "missing field `title`"},
        {R"({"schemaVersion":1,"id":"a1","Title":"T","boardOrder":0,"createdAt":"c"})", "missing field `title`"},
        {R"({"schemaVersion":1,"id":"a1","title":"T","title":"U","boardOrder":0,"createdAt":"c"})", "ok"},
        {R"("a card")", "invalid type: string \"a card\", expected struct ArgumentCard"},
        {"7", "invalid type: integer `7`, expected struct ArgumentCard"},
    };
    for (const auto& c : cases) {
        // Starts as true so that the check below passes only if outcome() has set it to false.
        bool positioned = true;
        EXPECT_EQ(test::outcome([&] { rec::from_value<ArgumentCard>(json::parse(c.input)); }, &positioned),
                  c.outcome)
            << c.input;
        if (c.outcome != "ok") {
            EXPECT_FALSE(positioned) << c.input;
        }
    }
    // Of two titles the later one wins, because the parse has already merged them.
    EXPECT_EQ(rec::from_value<ArgumentCard>(
                  json::parse(R"({"schemaVersion":1,"id":"a1","title":"T","title":"U","boardOrder":0,"createdAt":"c"})"))
                  .title,
              "U");
}

TEST(ArgumentCardRecord, FileRoute) {
    // In a file a repeated key is an error even when both values are equal. An unknown key is
    // skipped together with all that is nested in it.
    test::expect_record_cases<ArgumentCard>({
        {with(R"("tags":[],"tags":[])"), "duplicate field `tags`", "ok"},
        {with(R"("notes":{"a":[1,{"b":null}]})"), "ok", ""},
    });
    // White space may follow the card; a second JSON value may not.
    EXPECT_EQ(test::outcome([] { rec::from_bytes<ArgumentCard>(std::string(kRequired) + " \n\t"); }), "ok");
    EXPECT_EQ(test::outcome([] { rec::from_bytes<ArgumentCard>(std::string(kRequired) + "{}"); }),
              "trailing characters");
    // A UTF-8 byte order mark is not skipped, so reading fails at the very first character.
    EXPECT_EQ(test::file_error_text<ArgumentCard>("\xEF\xBB\xBF" + std::string(kRequired)),
              "expected value at line 1 column 1");
}

TEST(ArgumentOrderUpdates, ArgumentRoute) {
    struct Case {
        std::string input;
        std::string outcome;
    };
    // An update is id, columnId, boardOrder. As an object it may leave out columnId, but as an
    // array it needs all three, with null for no column. Missing keys are reported in field order,
    // so {} names id. One bad element fails the whole list, and a single object is not taken as a
    // list of one.
    const Case cases[] = {
        {"[]", "ok"},
        {R"([{"id":"a1","boardOrder":2}])", "ok"},
        {R"([["a1",null,3]])", "ok"},
        {R"([["a1",null]])", "invalid length 2, expected struct ArgumentOrderUpdate with 3 elements"},
        {R"([["a1",null,3,4]])", "invalid length 4, expected fewer elements in array"},
        {R"([{"boardOrder":2}])", "missing field `id`"},
        {R"([{}])", "missing field `id`"},
        {R"([{"id":"a1"}])", "missing field `boardOrder`"},
        {R"([{"id":"a1","boardOrder":2},"x"])", "invalid type: string \"x\", expected struct ArgumentOrderUpdate"},
        {R"({"id":"a1","boardOrder":2})", "invalid type: map, expected a sequence"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(test::outcome([&] { argument_order_updates_from_value(json::parse(c.input)); }), c.outcome)
            << c.input;
    }
    // Both forms may stand in one list, and the updates keep the order of the input.
    auto updates = argument_order_updates_from_value(json::parse(R"([{"id":"a1","boardOrder":2},["a1","k",-1]])"));
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_FALSE(updates[0].column_id);
    EXPECT_EQ(updates[1].column_id, "k");
    EXPECT_EQ(updates[1].board_order, -1);
}
