/*
 * Pins how lore entries, their detail records and lore collections are read and written. An entry
 * has 37 members, of which four are required; fourteen are written in any case and the rest appear
 * when they hold something. Inputs go through both the text reader and the reader of parsed
 * values, which should agree except on duplicate keys, on surplus array elements and on which of
 * several faults comes first. Golden files hold the full and the minimal entry, and the helper
 * with() builds small variations of the minimal one.
 */
#include <string>

#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"
#include "records/lore.h"
#include "support/golden_files.h"
#include "support/record_errors.h"

using namespace orvik;
using namespace orvik::records;
using test::RecordCase;

namespace lore_test {

// The four required keys and nothing else, so whatever a test adds is the one thing that varies.
const char* kMinimal = R"({"schemaVersion":1,"id":"e","category":"place","title":"T"})";

// kMinimal with `members` appended.
std::string with(std::string_view members) {
    // The closing brace is taken off so that members can follow after a comma. The members must
    // not be empty, or the comma would be left dangling: "order":0 gives
    // {..."title":"T","order":0}. Repeating a key of kMinimal gives a duplicate, which one error
    // case relies on.
    std::string s = kMinimal;
    s.pop_back();
    return s + "," + std::string(members) + "}";
}

TEST(LoreEntryRecord, GoldenFullEntry) {
    const std::string full = test::golden_file("records/golden", "lore_full.json");
    LoreEntry e = rec::from_bytes<LoreEntry>(full);
    // The comparison is by text, so the golden file must have the key order, indentation and
    // number forms that the writer produces.
    EXPECT_EQ(rec::to_pretty(e), full);
    // Every one of the 37 keys is written.
    EXPECT_EQ(json::parse(full).as_object().size(), 37u);
    EXPECT_EQ(rec::to_pretty(rec::from_value<LoreEntry>(json::parse(full))), full);
    // This compares the trees instead of text, so a member that to_value drops or changes shows up
    // even if the text writer handles it well.
    EXPECT_EQ(rec::to_value(e), json::parse(full));
    std::string list;
    append_lore_entry_list_json(list, {e, e});
    EXPECT_EQ(list, "[" + rec::to_compact(e) + "," + rec::to_compact(e) + "]");
}

// The input leaves out members that the output shows with their defaults, so the two files differ.
TEST(LoreEntryRecord, GoldenMinimalEntry) {
    const std::string in = test::golden_file("records/golden", "lore_minimal_in.json");
    const std::string out = test::golden_file("records/golden", "lore_minimal_out.json");
    EXPECT_EQ(rec::to_pretty(rec::from_bytes<LoreEntry>(in)), out);
    EXPECT_EQ(rec::to_pretty(rec::from_value<LoreEntry>(json::parse(in))), out);
    // The written form reads back to itself: filling in the defaults a second time changes
    // nothing.
    EXPECT_EQ(rec::to_pretty(rec::from_bytes<LoreEntry>(out)), out);
    // The shortest array form reads as the same entry.
    auto arr = rec::from_bytes<LoreEntry>(R"([1,"lore-2","place",null,"The Salt Road"])");
    EXPECT_EQ(rec::to_pretty(arr), out);
}

TEST(LoreEntryRecord, LeftOutKeys) {
    // Fourteen keys always; later ones only when present or not empty; false is a value.
    const std::string head =
        R"({"schemaVersion":1,"id":"e","category":"place","mapKind":null,"title":"T","updatedAt":"","notes":"",)"
        R"("displayDate":null,"sortKey":null,"track":null,"claimedAccount":null,"actualAccount":null,)"
        R"("fields":[],"images":[])";
    struct Case {
        std::string input;
        std::string written;
    };
    // Emptiness is judged by kind. An empty tags list is dropped, but an order of 0 is kept, and
    // an explicit null counts as absent. The body takes any JSON value, so false, "" and [] are
    // kept there and only null drops it; its object keys come out sorted, {"b":1,"a":2} as
    // {"a":2,"b":1}. Dates are floating point, so 1200 is written as 1200.0. Output follows the
    // record's order and not the input's: secret comes first in one input but last in its output.
    const Case cases[] = {
        {kMinimal, head + "}"},
        {with(R"("secret":false,"tags":["t"],"order":0,"pinned":false)"),
         head + R"(,"order":0,"tags":["t"],"pinned":false,"secret":false})"},
        {with(R"("tags":[],"order":0)"), head + R"(,"order":0})"},
        {with(R"("mapKind":null,"sectionType":null,"body":null,"pinned":null)"), head + "}"},
        {with(R"("body":{"b":1,"a":2})"), head + R"(,"body":{"a":2,"b":1}})"},
        {with(R"("body":false)"), head + R"(,"body":false})"},
        {with(R"("body":"")"), head + R"(,"body":""})"},
        {with(R"("body":[])"), head + R"(,"body":[]})"},
        {with(R"("dateStart":1200,"dateEnd":-0.5)"), head + R"(,"dateStart":1200.0,"dateEnd":-0.5})"},
        {with(R"("order":-3,"scale":"1:5")"), head + R"(,"order":-3,"scale":"1:5"})"},
        {with(R"("prices":[["p","Bread"]],"denominations":[["d","Crown"]])"),
         head + R"(,"denominations":[{"id":"d","name":"Crown","value":0.0}],)"
                R"("prices":[{"id":"p","item":"Bread","price":0.0,"denom":null}]})"},
    };
    // Both readers must lead to the same text, so a rule added to one of them has to be added to
    // the other.
    for (const auto& c : cases) {
        EXPECT_EQ(rec::to_compact(rec::from_bytes<LoreEntry>(c.input)), c.written) << c.input;
        EXPECT_EQ(rec::to_compact(rec::from_value<LoreEntry>(json::parse(c.input))), c.written) << c.input;
    }
}

// Refusals fall into three groups: a missing required key, a value of the wrong kind, and a number
// of the right kind but out of range. The wording differs between the last two, "invalid type"
// against "invalid value", and is compared exactly.
TEST(LoreEntryRecord, ReadingErrors) {
    // Left without its closing bracket, so that a case can end the array or go on with more
    // elements.
    const std::string five = R"([1,"e","place",null,"T")";
    // All 37 elements: texts and lists as their defaults, every other one null.
    std::string thirty_seven = R"([1,"e","place",null,"T","","",null,null,null,null,null,[],[])";
    // The text above already holds elements 0 to 13, so the loop adds the remaining 23 to reach
    // 37.
    for (int i = 14; i < 37; ++i) {
        // These seven positions are lists. A list member may be left out but does not accept null,
        // so it needs [] here; the other positions take null. The numbers follow the order of the
        // record's members and must move with it.
        const bool list = i == 20 || i == 21 || i == 22 || i == 24 || i == 32 || i == 34 || i == 35;
        thirty_seven += list ? ",[]" : ",null";
    }
    // The array [1,"e","c"] reports length 4, not 3: element 3, mapKind, may be missing, so the
    // first gap that matters is title at position 4. A sixth element of null fails because
    // updatedAt has a default for absence but is plain text otherwise. The limits are those of the
    // integer types: 4294967296 is one above the largest u32, and 9223372036854775808 one above
    // the largest i64. With tags before aliases in the text, the parsed value still reports
    // aliases first. "Title" differs in case from title, so it is just an unknown key.
    test::expect_record_cases<LoreEntry>({
        {"{}", "missing field `schemaVersion`", ""},
        {R"({"schemaVersion":1,"id":"e","category":"c"})", "missing field `title`", ""},
        {R"({"title":"T","category":"c"})", "missing field `schemaVersion`", ""},
        {with(R"("Title":"x")"), "ok", ""},
        // The position of the first missing required element, not the count.
        {"[]", "invalid length 0, expected struct LoreEntry with 37 elements", ""},
        {"[1]", "invalid length 1, expected struct LoreEntry with 37 elements", ""},
        {R"([1,"e"])", "invalid length 2, expected struct LoreEntry with 37 elements", ""},
        {R"([1,"e","c"])", "invalid length 4, expected struct LoreEntry with 37 elements", ""},
        {R"([1,"e","c",null])", "invalid length 4, expected struct LoreEntry with 37 elements", ""},
        {five + "]", "ok", ""},
        {thirty_seven + "]", "ok", ""},
        {thirty_seven + ",1]", "trailing characters", "invalid length 38, expected fewer elements in array"},
        {R"([1,"e","c",null,"T",null])", "invalid type: null, expected a string", ""},
        // Kinds and their refusals.
        {with(R"("images":null)"), "invalid type: null, expected a sequence", ""},
        {with(R"("updatedAt":null)"), "invalid type: null, expected a string", ""},
        {with(R"("schemaVersion2":1,"mapKind":null)"), "ok", ""},
        {R"({"schemaVersion":4294967296,"id":"e","category":"c","title":"T"})",
         "invalid value: integer `4294967296`, expected u32", ""},
        {R"({"schemaVersion":1.5,"id":"e","category":"c","title":"T"})",
         "invalid type: floating point `1.5`, expected u32", ""},
        {with(R"("order":9223372036854775808)"), "invalid value: integer `9223372036854775808`, expected i64", ""},
        {with(R"("order":2.0)"), "invalid type: floating point `2.0`, expected i64", ""},
        {with(R"("dateStart":"3")"), "invalid type: string \"3\", expected f64", ""},
        {with(R"("pinned":"true")"), "invalid type: string \"true\", expected a boolean", ""},
        {with(R"("secret":1)"), "invalid type: integer `1`, expected a boolean", ""},
        {with(R"("scale":5)"), "invalid type: integer `5`, expected a string", ""},
        {with(R"("tags":[1])"), "invalid type: integer `1`, expected a string", ""},
        {with(R"("fields":["k"])"), "invalid type: string \"k\", expected struct LoreField", ""},
        {with(R"("prices":{})"), "invalid type: map, expected a sequence", ""},
        // A faulty value before a missing key; in the argument the first key in byte order.
        {R"({"schemaVersion":1,"id":"e","category":5})", "invalid type: integer `5`, expected a string", ""},
        {with(R"("tags":1,"aliases":2)"), "invalid type: integer `1`, expected a sequence",
         "invalid type: integer `2`, expected a sequence"},
        {with(R"("title":"again")"), "duplicate field `title`", "ok"},
        {"null", "invalid type: null, expected struct LoreEntry", ""},
        {"\"e\"", "invalid type: string \"e\", expected struct LoreEntry", ""},
    });
}

TEST(LoreEntryRecord, SkippedKeysNestWithoutLimit) {
    // An unknown key is skipped however deep it nests; a kept value would not be.
    std::string deep = std::string(500, '[') + std::string(500, ']');
    EXPECT_NO_THROW(rec::from_bytes<LoreEntry>(with("\"x\":" + deep)));
    // The entry's own object is one level and these arrays are 126 more, which makes 127 and still
    // reads. One further array around them makes 128 and hits the limit.
    std::string body = std::string(126, '[') + std::string(126, ']');
    EXPECT_NO_THROW(rec::from_bytes<LoreEntry>(with("\"body\":" + body)));
    EXPECT_EQ(test::outcome([&] { rec::from_bytes<LoreEntry>(with("\"body\":[" + body + "]")); }),
              "recursion limit exceeded");
}

// Each detail record is tried on its own, so a message can be tied to one record without the entry
// around it.
TEST(LoreDetailRecords, ArrayFormsMissingAndDuplicateKeys) {
    // The three members of a field are all required, so two elements are too few, and "Label" does
    // not stand in for label.
    test::expect_record_cases<LoreField>({
        {R"({})", "missing field `key`", ""},
        {R"({"key":"k","label":"L"})", "missing field `value`", ""},
        {R"({"key":"k","Label":"L","value":"v"})", "missing field `label`", ""},
        {R"({"key":"k","label":1,"value":"v"})", "invalid type: integer `1`, expected a string", ""},
        {R"(["k","L"])", "invalid length 2, expected struct LoreField with 3 elements", ""},
        {R"(["k","L","v","x"])", "trailing characters", "invalid length 4, expected fewer elements in array"},
        {R"(["k",2])", "invalid type: integer `2`, expected a string", ""},
        {R"({"key":"k","key":"k","label":"L","value":"v"})", "duplicate field `key`", "ok"},
        {R"(null)", "invalid type: null, expected struct LoreField", ""},
    });
    // Unlike a field, a fact may lack its value, so ["k","L"] reads. Giving null instead is
    // refused, because absence has a default and null is not text.
    test::expect_record_cases<LoreFact>({
        {R"({})", "missing field `key`", ""},
        {R"({"key":"k","label":"L"})", "ok", ""},
        {R"({"key":"k","label":"L","value":null})", "invalid type: null, expected a string", ""},
        {R"(["k","L"])", "ok", ""},
        {R"(["k"])", "invalid length 1, expected struct LoreFact with 3 elements", ""},
        {R"(true)", "invalid type: boolean `true`, expected struct LoreFact", ""},
    });
    // Numbers are not taken from strings: "12" is refused as a value even though it looks numeric.
    test::expect_record_cases<LoreDenomination>({
        {R"({})", "missing field `id`", ""},
        {R"({"id":"d","name":"N","value":null})", "invalid type: null, expected f64", ""},
        {R"({"id":"d","name":"N","value":"12"})", "invalid type: string \"12\", expected f64", ""},
        {R"(["d"])", "invalid length 1, expected struct LoreDenomination with 3 elements", ""},
        {R"(["d","N",1,{}])", "trailing characters", "invalid length 4, expected fewer elements in array"},
        {R"({"id":"d","name":"N","id":"e"})", "duplicate field `id`", "ok"},
        {R"(1)", "invalid type: integer `1`, expected struct LoreDenomination", ""},
    });
    // A repeated unknown key is harmless, as both copies are skipped; a repeated denom is refused
    // in text because the reader tracks the keys it knows.
    test::expect_record_cases<LorePrice>({
        {R"({})", "missing field `id`", ""},
        {R"({"id":"p","item":"I","price":null})", "invalid type: null, expected f64", ""},
        {R"({"id":"p","item":"I","denom":7})", "invalid type: integer `7`, expected a string", ""},
        // denom sorts before id: its fault comes first in the argument, before the missing key.
        {R"({"item":"I","denom":5})", "invalid type: integer `5`, expected a string", ""},
        {R"({"price":"x","denom":5,"id":"p","item":"I"})", "invalid type: string \"x\", expected f64",
         "invalid type: integer `5`, expected a string"},
        {R"(["p"])", "invalid length 1, expected struct LorePrice with 4 elements", ""},
        {R"(["p","I",1,null,"x"])", "trailing characters", "invalid length 5, expected fewer elements in array"},
        {R"({"id":"p","item":"I","u":1,"u":2})", "ok", ""},
        {R"({"id":"p","item":"I","denom":"a","denom":"b"})", "duplicate field `denom`", "ok"},
        {R"("p")", "invalid type: string \"p\", expected struct LorePrice", ""},
    });

    // A whole number, even a negative one, is accepted where floating point is expected, and is
    // written with a fraction: a price of 5 comes out as 5.0.
    auto d = rec::from_value<LoreDenomination>(json::parse(R"({"id":"d","name":"N","value":-3})"));
    EXPECT_EQ(d.value, -3.0);
    auto p = rec::from_bytes<LorePrice>(R"(["p","I",5,null])");
    EXPECT_EQ(rec::to_compact(p), R"({"id":"p","item":"I","price":5.0,"denom":null})");
    // An empty denom is kept apart from an absent one: it is written as "" and not as null.
    auto empty_denom = rec::from_bytes<LorePrice>(R"({"id":"p","item":"I","denom":""})");
    EXPECT_EQ(rec::to_compact(empty_denom), R"({"id":"p","item":"I","price":0.0,"denom":""})");
}

// A collection requires id, name and category. The other two members differ in writing: templateId
// appears as null when unset, while section is left out.
TEST(LoreCollectionRecord, FileArgumentAndWriting) {
    // When name and category are both wrong, the text reader reports name, which was written
    // first, and the parsed value reports category, which sorts first.
    test::expect_record_cases<LoreCollection>({
        {R"({"id":"c","name":"N"})", "missing field `category`", ""},
        {R"({"id":"c"})", "missing field `name`", ""},
        {R"({"id":"c","name":1,"category":2})", "invalid type: integer `1`, expected a string",
         "invalid type: integer `2`, expected a string"},
        {R"({"id":"c","name":"N","category":"k","templateId":3})", "invalid type: integer `3`, expected a string", ""},
        {R"(["c","N"])", "invalid length 2, expected struct LoreCollection with 5 elements", ""},
        {R"(["c","N","k"])", "ok", ""},
        {R"(["c","N","k",null,null,null])", "trailing characters",
         "invalid length 6, expected fewer elements in array"},
        {R"({"id":"c","name":"N","category":"k","name":"M"})", "duplicate field `name`", "ok"},
        {R"(false)", "invalid type: boolean `false`, expected struct LoreCollection", ""},
    });

    // One list may mix the array and object forms. The shared id c1 is deliberate: both entries
    // are kept, since reading a list does not merge or refuse equal ids. The unknown color is lost
    // here and so is absent from everything written below.
    auto list = lore_collection_list_from_value(
        json::parse(R"([["c1","N","k"],{"id":"c1","name":"M","category":"k","section":"S","color":"red"}])"));
    ASSERT_EQ(list.size(), 2u);
    std::string file = write_lore_collections_pretty(list);
    EXPECT_EQ(file,
              "[\n  {\n    \"id\": \"c1\",\n    \"name\": \"N\",\n    \"category\": \"k\",\n    \"templateId\": null\n"
              "  },\n  {\n    \"id\": \"c1\",\n    \"name\": \"M\",\n    \"category\": \"k\",\n"
              "    \"templateId\": null,\n    \"section\": \"S\"\n  }\n]");
    // The indented text is read and then written compactly, so this shows that both writers agree
    // on keys and values and differ in spacing alone.
    auto back = parse_lore_collections_json(file);
    std::string compact;
    append_lore_collection_list_json(compact, back);
    EXPECT_EQ(compact, R"([{"id":"c1","name":"N","category":"k","templateId":null},)"
                       R"({"id":"c1","name":"M","category":"k","templateId":null,"section":"S"}])");
    EXPECT_EQ(write_lore_collections_pretty({}), "[]");

    // One faulty collection fails the whole list, even after a good one. A single object is not
    // taken as a list of one.
    test::expect_cases(
        {
            {R"([])", "ok", ""},
            {R"(null)", "invalid type: null, expected a sequence", ""},
            {R"({"id":"c","name":"N","category":"k"})", "invalid type: map, expected a sequence", ""},
            {R"([["c","N","k"],{"id":"c","name":"N"}])", "missing field `category`", ""},
        },
        [](std::string_view t) { parse_lore_collections_json(t); },
        [](const json::Value& v) { lore_collection_list_from_value(v); });
    // The list reads in full, but text left after its closing bracket still makes the call fail.
    EXPECT_EQ(test::outcome([] { parse_lore_collections_json("[] x"); }), "trailing characters");
}

}  // namespace lore_test
