/*
 * Pins how a character file and its field entries are read, written and refused. JSON goes in by
 * two routes, straight from bytes or through json::parse and rec::from_value, and the tests
 * compare the text written back or the error text. The routes can disagree, because a parsed
 * json::Value holds one value per key in sorted order, while bytes are met in document order. The
 * file record takes only the object form; a field entry takes an array as well.
 */
#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"
#include "records/character.h"
#include "support/golden_files.h"
#include "support/record_errors.h"

using namespace orvik;
using namespace orvik::records;
using test::RecordCase;

namespace character_test {
// Just the four required keys. The closing brace has to stay the last character, since `with`
// takes it off.
const char* kMinimal = R"({"schemaVersion":1,"id":"c","name":"N","fields":[]})";

// Adds text without parsing it, so a key given again really stands twice: `"name":"M"` leaves both
// N and M in the document. Empty `members` would leave a trailing comma.
std::string with(std::string_view members) {
    std::string s = kMinimal;
    s.pop_back();
    return s + "," + std::string(members) + "}";
}

TEST(CharacterRecord, GoldenRoundTripKeepsUnknownKeys) {
    const std::string in = test::golden_file("records/golden", "character_in.json");
    const std::string out = test::golden_file("records/golden", "character_out.json");
    CharacterFile c = rec::from_bytes<CharacterFile>(in);
    EXPECT_EQ(rec::to_pretty(c), out);
    EXPECT_EQ(rec::to_pretty(rec::from_bytes<CharacterFile>(out)), out);
    // The list result carries the kept keys; sent back as the argument they are kept again.
    std::string list;
    append_character_list_json(list, {c});
    json::Value listed = json::parse(list);
    ASSERT_TRUE(listed.is_array());
    CharacterFile again = rec::from_value<CharacterFile>(listed.as_array().at(0));
    EXPECT_EQ(rec::to_pretty(again), out);
    EXPECT_EQ(again.extra, c.extra);
}

TEST(CharacterRecord, WrittenKeys) {
    CharacterFile c = rec::from_bytes<CharacterFile>(kMinimal);
    EXPECT_FALSE(c.portrait_path);
    EXPECT_FALSE(c.series_origin);
    EXPECT_FALSE(c.shared);
    // An absent portrait is still written as null, whereas `seriesOrigin` and `shared` appear only
    // once they hold a value.
    EXPECT_EQ(rec::to_compact(c), R"({"schemaVersion":1,"id":"c","name":"N","fields":[],"portraitPath":null})");
    c.shared = true;
    c.series_origin = "c";
    EXPECT_EQ(rec::to_compact(c),
              R"({"schemaVersion":1,"id":"c","name":"N","fields":[],"portraitPath":null,"seriesOrigin":"c","shared":true})");
    // Unknown keys with a string, a number and null, sorted after the own keys.
    auto kept = rec::from_value<CharacterFile>(json::parse(with(R"("zz":"s","Name":7,"a":null)")));
    // The sort goes by bytes, so capital `Name` (N is 0x4E) precedes `a` (0x61). It counts as
    // unknown because key matching is case-sensitive.
    EXPECT_EQ(rec::to_compact(kept),
              R"({"schemaVersion":1,"id":"c","name":"N","fields":[],"portraitPath":null,"Name":7,"a":null,"zz":"s"})");
}

TEST(CharacterRecord, ReadingErrors) {
    // The second text is the file route's outcome; the third is filled in where the argument route
    // differs. A repeated `name` fails from bytes, but json::parse has already reduced it to one
    // value for the other route.
    test::expect_record_cases<CharacterFile>({
        {R"([1,"c","N",[]])", "invalid type: sequence, expected struct CharacterFile", ""},
        {R"("c")", "invalid type: string \"c\", expected struct CharacterFile", ""},
        {R"(null)", "invalid type: null, expected struct CharacterFile", ""},
        {R"({"schemaVersion":1,"id":"c","name":"N"})", "missing field `fields`", ""},
        {R"({"name":"N","fields":[]})", "missing field `schemaVersion`", ""},
        {R"({"schemaVersion":1,"fields":[]})", "missing field `id`", ""},
        {R"({"schemaVersion":1,"id":"c","Name":"N","fields":[]})", "missing field `name`", ""},
        {R"({"schemaVersion":1,"id":"c","name":"N","fields":null})", "invalid type: null, expected a sequence", ""},
        {with(R"("shared":null)"), "invalid type: null, expected a boolean", ""},
        {with(R"("portraitPath":null)"), "ok", ""},
        {R"({"schemaVersion":1.0,"id":"c","name":"N","fields":[]})",
         "invalid type: floating point `1.0`, expected u32", ""},
        {R"({"schemaVersion":-1,"id":"c","name":"N","fields":[]})", "invalid value: integer `-1`, expected u32", ""},
        {R"({"schemaVersion":4294967295,"id":"c","name":"N","fields":[]})", "ok", ""},
        {with(R"("name":"M")"), "duplicate field `name`", "ok"},
        {with(R"("x":1,"x":2)"), "ok", ""},
        // Two faults: the file meets `shared` first, the argument `portraitPath` (it sorts first).
        {with(R"("shared":1,"portraitPath":2)"), "invalid type: integer `1`, expected a boolean",
         "invalid type: integer `2`, expected a string"},
    });
    // An unknown key is kept as a value, so it spends the nesting budget.
    std::string nested = std::string(126, '[') + std::string(126, ']');
    // The object itself is one level, so 126 arrays reach level 127 and pass. One bracket more
    // makes 128 and is refused.
    EXPECT_NO_THROW(rec::from_bytes<CharacterFile>(with("\"x\":" + nested)));
    EXPECT_EQ(test::outcome([&] { rec::from_bytes<CharacterFile>(with("\"x\":[" + nested + "]")); }),
              "recursion limit exceeded");
}

TEST(CharacterFieldRecord, ArrayFormsAndKeys) {
    // Array items stand for key, label, value and section in that order. Only section may be left
    // off: three items read, two do not, though the message speaks of 4 elements.
    test::expect_record_cases<CharacterField>({
        {R"(["k","L","v"])", "ok", ""},
        {R"(["k","L","v","S"])", "ok", ""},
        {R"(["k","L","v",null])", "ok", ""},
        {R"(["k","L"])", "invalid length 2, expected struct CharacterField with 4 elements", ""},
        {R"([])", "invalid length 0, expected struct CharacterField with 4 elements", ""},
        {R"(["k","L","v","S",1])", "trailing characters", "invalid length 5, expected fewer elements in array"},
        {R"(["k","L",3])", "invalid type: integer `3`, expected a string", ""},
        {R"({"key":"k","label":"L"})", "missing field `value`", ""},
        {R"({"label":"L"})", "missing field `key`", ""},
        {R"({"key":"k","label":"L","value":"v","hint":"lost"})", "ok", ""},
        {R"({"key":"k","label":"L","value":"v","section":1})", "invalid type: integer `1`, expected a string", ""},
        {R"({"key":"k","label":"L","value":"v","value":"w"})", "duplicate field `value`", "ok"},
        {R"(5)", "invalid type: integer `5`, expected struct CharacterField", ""},
    });
    // A short array is written back in the object form, with the missing section as null.
    EXPECT_EQ(rec::to_compact(rec::from_bytes<CharacterField>(R"(["k","L","v"])")),
              R"({"key":"k","label":"L","value":"v","section":null})");
    EXPECT_EQ(test::outcome([] { rec::from_bytes<CharacterFile>(R"({"schemaVersion":1,"id":"c","name":"N","fields":[["k","L"]]})"); }),
              "invalid length 2, expected struct CharacterField with 4 elements");
}

}  // namespace character_test
