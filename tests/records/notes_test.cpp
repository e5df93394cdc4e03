/*
 * Pins how notes and the fields inside them are read from text or from a parsed value and written
 * back. A note has four required keys and three with defaults, and the writer puts out all seven
 * whatever the input held. Its fields form an ordered list whose items may be objects or arrays.
 * The error table tries both readers, with the third text filled in where the parsed value ends
 * differently.
 */
#include <gtest/gtest.h>

#include "json/reader.h"
#include "records/notes.h"
#include "support/record_errors.h"

using namespace orvik;
using namespace orvik::records;

namespace notes_test {
constexpr std::string_view kRequired = R"({"schemaVersion":1,"id":"n1","kind":"idea","title":"T"})";

// Copies the required keys without the closing brace and appends the members after a comma, so the
// members must not be empty.
std::string with(std::string_view members) {
    std::string s(kRequired);
    return s.substr(0, s.size() - 1) + "," + std::string(members) + "}";
}

// The unknown key extra is skipped and does not come back on writing, so both inputs give the same
// text.
TEST(NoteEntryRecord, RequiredKeysOnlyWriteAllSeven) {
    const std::string expected =
        R"({"schemaVersion":1,"id":"n1","kind":"idea","title":"T","updatedAt":"","notes":"","fields":[]})";
    EXPECT_EQ(rec::to_compact(rec::from_bytes<NoteEntry>(with(R"("extra":[1,2])"))), expected);
    EXPECT_EQ(rec::to_compact(rec::from_value<NoteEntry>(json::parse(kRequired))), expected);
    EXPECT_EQ(rec::to_pretty(rec::from_bytes<NoteEntry>(kRequired)),
              "{\n  \"schemaVersion\": 1,\n  \"id\": \"n1\",\n  \"kind\": \"idea\",\n  \"title\": \"T\",\n"
              "  \"updatedAt\": \"\",\n  \"notes\": \"\",\n  \"fields\": []\n}");
}

// The list stays in input order, z, a, m, and is not sorted by key. Inside an item the order is
// fixed instead: value, label, key is written back as key, label, value. An item in array form
// comes out as an object.
TEST(NoteEntryRecord, FieldsKeepTheirOrder) {
    auto note = rec::from_bytes<NoteEntry>(
        with(R"("fields":[{"value":"3","label":"Z","key":"z"},["a","A","1"],{"key":"m","label":"M","value":"2","x":0}])"));
    ASSERT_EQ(note.fields.size(), 3u);
    EXPECT_EQ(note.fields[0].key, "z");
    EXPECT_EQ(note.fields[1].label, "A");
    EXPECT_EQ(note.fields[2].value, "2");
    // The text is cut from "fields" onwards, which works because fields is the last key written.
    EXPECT_EQ(rec::to_compact(note).substr(rec::to_compact(note).find("\"fields\"")),
              R"("fields":[{"key":"z","label":"Z","value":"3"},{"key":"a","label":"A","value":"1"},)"
              R"({"key":"m","label":"M","value":"2"}]})");
}

TEST(NoteEntryRecord, Errors) {
    // The schema version must fit a u32: 4294967295 reads and 4294967296 does not. A negative
    // number is an integer out of range, so it is an "invalid value", while 1.0 is refused as the
    // wrong type although it is whole. Missing keys are reported in the record's order, so a note
    // lacking both schemaVersion and kind names schemaVersion. Faults inside fields name NoteField
    // and its three elements. The default of fields covers absence, not null.
    test::expect_record_cases<NoteEntry>({
        {R"([1,"n1","idea","T"])", "ok", ""},
        {R"([1,"n1","idea"])", "invalid length 3, expected struct NoteEntry with 7 elements", ""},
        {R"([])", "invalid length 0, expected struct NoteEntry with 7 elements", ""},
        {R"([1,"n1","idea","T","u","n",[],8])", "trailing characters",
         "invalid length 8, expected fewer elements in array"},
        {R"([1,"n1","idea",5])", "invalid type: integer `5`, expected a string", ""},
        {with(R"("fields":[["k","L"]])"), "invalid length 2, expected struct NoteField with 3 elements", ""},
        {with(R"("fields":[["k","L","v","w"]])"), "trailing characters",
         "invalid length 4, expected fewer elements in array"},
        {with(R"("fields":[{"key":"k","value":"v"}])"), "missing field `label`", ""},
        {with(R"("fields":[{}])"), "missing field `key`", ""},
        {with(R"("fields":null)"), "invalid type: null, expected a sequence", ""},
        {with(R"("fields":[null])"), "invalid type: null, expected struct NoteField", ""},
        {with(R"("fields":["k"])"), "invalid type: string \"k\", expected struct NoteField", ""},
        {with(R"("notes":null)"), "invalid type: null, expected a string", ""},
        {with(R"("updatedAt":null)"), "invalid type: null, expected a string", ""},
        {with(R"("title":"U")"), "duplicate field `title`", "ok"},
        {R"({"schemaVersion":4294967295,"id":"n1","kind":"k","title":"T"})", "ok", ""},
        {R"({"schemaVersion":4294967296,"id":"n1","kind":"k","title":"T"})",
         "invalid value: integer `4294967296`, expected u32", ""},
        {R"({"schemaVersion":-1,"id":"n1","kind":"k","title":"T"})", "invalid value: integer `-1`, expected u32", ""},
        {R"({"schemaVersion":1.0,"id":"n1","kind":"k","title":"T"})", "invalid type: floating point `1.0`, expected u32",
         ""},
        {R"({"id":"n1","title":"T"})", "missing field `schemaVersion`", ""},
        {R"({"schemaVersion":1,"id":"n1","title":"T"})", "missing field `kind`", ""},
        {R"("a note")", "invalid type: string \"a note\", expected struct NoteEntry", ""},
    });
    // White space after the note is allowed, including a Windows line ending; a second note
    // directly after it is not.
    EXPECT_EQ(test::outcome([] { rec::from_bytes<NoteEntry>(std::string(kRequired) + "\r\n "); }), "ok");
    EXPECT_EQ(test::outcome([] { rec::from_bytes<NoteEntry>(std::string(kRequired) + std::string(kRequired)); }),
              "trailing characters");
}

}  // namespace notes_test
