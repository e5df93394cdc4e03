/*
 * Checks the series records: the stored id and name, the request that puts a book in a series, and
 * the results written out as JSON. The stored record is tested on both reading routes, from bytes
 * and from a parsed value, while the request is read from a parsed value alone. That matters for
 * errors, since a parsed object hands over its keys sorted and not in the order they were written.
 * The results are only written, so their tests build the structures directly and compare text.
 */
#include <gtest/gtest.h>

#include "json/reader.h"
#include "records/series.h"
#include "support/record_errors.h"

using namespace orvik;
using namespace orvik::records;
using test::RecordCase;

TEST(SeriesFileRecord, ReadsAndWrites) {
    auto s = rec::from_bytes<SeriesFile>(R"({"name":"Saga","id":"0b6c","extra":[1]})");
    EXPECT_EQ(rec::to_pretty(s), "{\n  \"id\": \"0b6c\",\n  \"name\": \"Saga\"\n}");
    // The array form follows field order, id before name, so the second element is the name.
    EXPECT_EQ(rec::from_bytes<SeriesFile>(R"(["i","n"])").name, "n");
    test::expect_record_cases<SeriesFile>({
        {R"({"name":"Saga"})", "missing field `id`", ""},
        {R"({})", "missing field `id`", ""},
        {R"({"id":"i"})", "missing field `name`", ""},
        {R"({"id":null,"name":"n"})", "invalid type: null, expected a string", ""},
        {R"(["i"])", "invalid length 1, expected struct SeriesFile with 2 elements", ""},
        {R"(["i","n","x"])", "trailing characters", "invalid length 3, expected fewer elements in array"},
        {R"({"id":"i","name":"n","name":"m"})", "duplicate field `name`", "ok"},
        {R"(3.5)", "invalid type: floating point `3.5`, expected struct SeriesFile", ""},
    });
    EXPECT_EQ(test::outcome([] { rec::from_bytes<SeriesFile>(R"({"id":"i","name":"n"} {})"); }),
              "trailing characters");
}

TEST(SeriesRequestRecord, ArgumentRoute) {
    // Number and links are the required keys here. A null importKinds counts the same as a key
    // that was left out.
    auto r = rec::from_value<SeriesRequest>(json::parse(R"({"number":0,"links":{},"importKinds":null})"));
    EXPECT_FALSE(r.series_id);
    EXPECT_FALSE(r.new_series_name);
    EXPECT_FALSE(r.import_from);
    EXPECT_FALSE(r.import_kinds);
    // An empty importKinds object is present with its flags off, which differs from the null
    // above. The one-element links array sets characters, the first flag.
    auto k = rec::from_value<SeriesRequest>(
        json::parse(R"({"seriesId":"s","number":4294967295,"links":[true],"importFrom":"b","importKinds":{}})"));
    EXPECT_EQ(k.number, 4294967295u);
    EXPECT_TRUE(k.links.characters);
    ASSERT_TRUE(k.import_kinds);
    EXPECT_FALSE(k.import_kinds->characters || k.import_kinds->lore || k.import_kinds->research);

    // Parsing happens before the record is read, so these messages come from the conversion of a
    // value and carry the wording for wrong array lengths.
    auto arg = [](const char* text) {
        return test::outcome([&] { rec::from_value<SeriesRequest>(json::parse(text)); });
    };
    struct Case {
        const char* input;
        const char* error;
    };
    // Missing keys are reported in field order, so {} names number although links sorts before it.
    // The array form needs its six elements even where the last ones are null: five fail, while an
    // object may leave those keys out.
    const Case cases[] = {
        {R"({})", "missing field `number`"},
        {R"({"number":1})", "missing field `links`"},
        {R"({"number":1,"links":null})", "invalid type: null, expected struct SeriesLinks"},
        {R"({"number":-1,"links":{}})", "invalid value: integer `-1`, expected u32"},
        {R"({"number":2.5,"links":{}})", "invalid type: floating point `2.5`, expected u32"},
        {R"({"number":4294967296,"links":{}})", "invalid value: integer `4294967296`, expected u32"},
        // Keys are visited in byte order: importFrom before links before number.
        {R"({"number":"x","links":5,"importFrom":7})", "invalid type: integer `7`, expected a string"},
        {R"({"number":"x","links":5})", "invalid type: integer `5`, expected struct SeriesLinks"},
        {R"([null,null,1,{},null])", "invalid length 5, expected struct SeriesRequest with 6 elements"},
        {R"([null,null,1,{},null,null,null])", "invalid length 7, expected fewer elements in array"},
        {R"([null,null,1,{},null,null])", "ok"},
        {R"([])", "invalid length 0, expected struct SeriesRequest with 6 elements"},
        {R"("s")", "invalid type: string \"s\", expected struct SeriesRequest"},
    };
    for (const auto& c : cases) EXPECT_EQ(arg(c.input), c.error) << c.input;
}

TEST(SeriesResults, CompactForms) {
    SeriesListEntry entry{"s1", "Saga", {{"a.orvikproj", "A", 0, "fiction", {true, false, true}}}};
    std::string out;
    // A series without books still writes its books key, as an empty array.
    append_series_list_json(out, {entry, {"s2", "Empty", {}}});
    EXPECT_EQ(out,
              R"([{"id":"s1","name":"Saga","books":[{"folderName":"a.orvikproj","title":"A","number":0,)"
              R"("bookType":"fiction","links":{"characters":true,"lore":false,"research":true}}]},)"
              R"({"id":"s2","name":"Empty","books":[]}])");
    // An empty list gives a complete JSON array and not an empty text.
    std::string none;
    append_series_list_json(none, {});
    EXPECT_EQ(none, "[]");

    SeriesUpdateResult result;
    result.manifest.schema_version = 1;
    // The empty braces leave the links at their defaults, which the ending below shows as three
    // times false.
    result.manifest.series = SeriesMembership{"s1", 3, {}};
    std::string text = rec::to_compact(result);
    // Just the two ends of the text are compared, so the manifest members between them can change
    // without touching this test. The three closing braces before copied end links, series and
    // manifest, which makes series the last member of the manifest.
    EXPECT_TRUE(text.starts_with(R"({"manifest":{"schemaVersion":1,)")) << text;
    EXPECT_TRUE(text.ends_with(R"("series":{"seriesId":"s1","number":3,"links":{"characters":false,)"
                               R"("lore":false,"research":false}}},"copied":0,"duplicateNames":[]})"))
        << text;
}
