/*
 * Checks reading and writing of scene files, scene snapshot lines, chapter scenes and outline
 * documents. Scene files and outlines read from an object in any key order or from an array in
 * field order, and are written back as objects in field order without their unknown keys. The case
 * tables give an input, the error expected when reading bytes, and a further text where reading a
 * parsed value ends differently. A separate check that a text reads as a scene file is held to the
 * same answer as the full read, and nesting depth is tested on both sides of its limit.
 */
#include <gtest/gtest.h>

#include "json/reader.h"
#include "records/outline.h"
#include "records/record.h"
#include "records/scene.h"
#include "support/record_errors.h"

using namespace orvik;
using namespace orvik::records;

TEST(SceneFileRecord, ReadsAnyOrderAndWritesTableOrder) {
    auto scene = rec::from_bytes<SceneFile>(
        R"({"doc":{"type":"doc","content":[{"type":"paragraph"}]},"title":{"x":[1]},"updatedAt":"u",)"
        R"("wordCount":12,"id":"s1","schemaVersion":1})");
    // The unknown title is gone and the record's own keys are in field order, but inside doc the
    // keys are sorted, so content comes before type although it was written after it.
    EXPECT_EQ(rec::to_compact(scene),
              R"({"schemaVersion":1,"id":"s1","wordCount":12,"updatedAt":"u",)"
              R"("doc":{"content":[{"type":"paragraph"}],"type":"doc"}})");
    EXPECT_EQ(rec::to_pretty(scene),
              "{\n  \"schemaVersion\": 1,\n  \"id\": \"s1\",\n  \"wordCount\": 12,\n  \"updatedAt\": \"u\",\n"
              "  \"doc\": {\n    \"content\": [\n      {\n        \"type\": \"paragraph\"\n      }\n    ],\n"
              "    \"type\": \"doc\"\n  }\n}");
}

TEST(SceneFileRecord, DocIsRequiredButMayBeNull) {
    auto scene = rec::from_bytes<SceneFile>(R"({"schemaVersion":1,"id":"s1","wordCount":0,"updatedAt":"u","doc":null})");
    // A null doc is a value like any other: it satisfies the required key and is written back as
    // null, whereas leaving the key out is an error.
    EXPECT_TRUE(scene.doc.is_null());
    EXPECT_EQ(rec::to_compact(scene), R"({"schemaVersion":1,"id":"s1","wordCount":0,"updatedAt":"u","doc":null})");
    // A number with a fraction part is refused for a u32 even when it is whole, as with 12.0. The
    // range ends at 4294967295, so 4294967296 is an invalid value and not a wrong type. Five array
    // elements are needed; a sixth is trailing text to the byte reader but a wrong length once the
    // array is parsed.
    test::expect_record_cases<SceneFile>({
        {R"({"schemaVersion":1,"id":"s1","wordCount":0,"updatedAt":"u"})", "missing field `doc`", ""},
        {R"({"schemaVersion":1,"id":"s1","wordCount":0,"doc":{}})", "missing field `updatedAt`", ""},
        {R"({"schemaVersion":1,"id":"s1","wordCount":-1,"updatedAt":"u","doc":{}})",
         "invalid value: integer `-1`, expected u32", ""},
        {R"({"schemaVersion":1,"id":"s1","wordCount":2.5,"updatedAt":"u","doc":{}})",
         "invalid type: floating point `2.5`, expected u32", ""},
        {R"({"schemaVersion":1,"id":"s1","wordCount":12.0,"updatedAt":"u","doc":{}})",
         "invalid type: floating point `12.0`, expected u32", ""},
        {R"({"schemaVersion":1,"id":"s1","wordCount":4294967296,"updatedAt":"u","doc":{}})",
         "invalid value: integer `4294967296`, expected u32", ""},
        {R"({"schemaVersion":1,"id":"s1","wordCount":4294967295,"updatedAt":"u","doc":{}})", "ok", ""},
        {R"({"schemaVersion":1,"id":null,"wordCount":0,"updatedAt":"u","doc":{}})",
         "invalid type: null, expected a string", ""},
        {R"({"schemaVersion":1,"id":"s","id":"t","wordCount":0,"updatedAt":"u","doc":{}})", "duplicate field `id`",
         "ok"},
        {R"([1,"s1",0,"2025-01-02T03:04:05+00:00",{}])", "ok", ""},
        {R"([1,"s1",0,"u"])", "invalid length 4, expected struct SceneFile with 5 elements", ""},
        {R"([1,"s1",0,"u",{},6])", "trailing characters", "invalid length 6, expected fewer elements in array"},
        {R"(3)", "invalid type: integer `3`, expected struct SceneFile", ""},
    });
    // An empty object must stay an object and not turn into null.
    EXPECT_EQ(rec::from_bytes<SceneFile>(R"([1,"s1",0,"u",{}])").doc, json::Value(json::Object{}));
}

// The check without the document built agrees with the full read.
TEST(SceneFileRecord, ReadsAsSceneFileAgreesWithTheRead) {
    // The record's object adds one level to the brackets: 126 make 127 levels, the deepest that
    // reads, and 127 make 128.
    const std::string nested_doc = std::string(126, '[') + std::string(126, ']');
    const std::string too_deep = std::string(127, '[') + std::string(127, ']');
    const std::string inputs[] = {
        R"({"schemaVersion":1,"id":"s1","wordCount":0,"updatedAt":"u","doc":{"a":[1,2.5,"x"]}})",
        R"({"schemaVersion":1,"id":"s1","wordCount":0,"updatedAt":"u","doc":null,"more":[{}]})",
        R"([1,"s1",0,"u",{}])",
        R"([1,"s1",0,"u"])",
        R"({"schemaVersion":1,"id":"s1","wordCount":0,"updatedAt":"u"})",
        R"({"schemaVersion":1,"id":"s1","wordCount":-1,"updatedAt":"u","doc":{}})",
        R"({"schemaVersion":1,"id":"s1","id":"s2","wordCount":0,"updatedAt":"u","doc":{}})",
        R"({"schemaVersion":1,"id":"s1","wordCount":0,"updatedAt":"u","doc":{"a":1e999}})",
        "{\"schemaVersion\":1,\"id\":\"s1\",\"wordCount\":0,\"updatedAt\":\"u\",\"doc\":\"\xff\"}",
        R"({"schemaVersion":1,"id":"s1","wordCount":0,"updatedAt":"u","doc":)" + nested_doc + "}",
        R"({"schemaVersion":1,"id":"s1","wordCount":0,"updatedAt":"u","doc":)" + too_deep + "}",
        R"({"schemaVersion":1,"id":"s1","wordCount":0,"updatedAt":"u","doc":{}} x)",
        "",
    };
    // The full read supplies the expected answer, so an input can be added to the list without
    // stating whether it reads.
    for (const std::string& input : inputs) {
        bool reads = true;
        try {
            (void)rec::from_bytes<SceneFile>(input);
        } catch (const json::ParseError&) {
            // Just the parse error counts as text that does not read; an exception of another type
            // leaves the loop and fails the test.
            reads = false;
        }
        EXPECT_EQ(reads_as_scene_file(input), reads) << input;
    }
}

TEST(SceneSnapshotInfoRecord, Lines) {
    // The id is the millisecond count in decimal, and the time has no fraction when the count is a
    // whole second.
    EXPECT_EQ(rec::to_compact(scene_snapshot_info(0, 5)),
              R"({"id":"0","savedAt":"1970-01-01T00:00:00+00:00","wordCount":5})");
    EXPECT_EQ(rec::to_compact(scene_snapshot_info(1735787045123, 0)),
              R"({"id":"1735787045123","savedAt":"2025-01-02T03:04:05.123+00:00","wordCount":0})");
    // Times before 1970 round down to the earlier second, so -1 is 23:59:59 plus 999 milliseconds
    // and not a negative fraction.
    EXPECT_EQ(scene_snapshot_info(-1, 0).saved_at, "1969-12-31T23:59:59.999+00:00");
    EXPECT_EQ(scene_snapshot_info(-1, 0).id, "-1");
    // A fraction keeps three digits, so 100 milliseconds is .100 and not .1.
    EXPECT_EQ(scene_snapshot_info(1735787045100, 0).saved_at, "2025-01-02T03:04:05.100+00:00");
    // The first millisecond after year 9999 has no four-digit year, and saved_at is left empty
    // instead of failing.
    EXPECT_EQ(scene_snapshot_info(253402300800000, 0).saved_at, "");  // 10000-01-01
    // The later snapshot is given first and must stay first, as the list is written in the order
    // it is passed.
    std::vector<SceneSnapshotInfo> lines{scene_snapshot_info(2000, 1), scene_snapshot_info(1000, 2)};
    EXPECT_EQ(rec::to_compact_list(lines),
              R"([{"id":"2000","savedAt":"1970-01-01T00:00:02+00:00","wordCount":1},)"
              R"({"id":"1000","savedAt":"1970-01-01T00:00:01+00:00","wordCount":2}])");
}

TEST(ChapterSceneRecord, Compact) {
    // The ids differ on purpose: sceneId and the id inside the scene are written as they stand,
    // with neither replacing the other.
    ChapterScene item{"c1", "One", "s1", "Opening",
                      SceneFile{1, "other", 3, "u", json::Value::object({{"type", "doc"}})}};
    EXPECT_EQ(rec::to_compact(item),
              R"({"chapterId":"c1","chapterTitle":"One","sceneId":"s1","sceneTitle":"Opening",)"
              R"("scene":{"schemaVersion":1,"id":"other","wordCount":3,"updatedAt":"u","doc":{"type":"doc"}}})");
}

TEST(OutlineDocumentRecord, ReadAndWrite) {
    EXPECT_EQ(rec::to_compact(rec::from_bytes<OutlineDocument>(R"({"schemaVersion": 1, "doc": null})")),
              R"({"schemaVersion":1,"doc":null})");
    // The same record is read here from a parsed value. The schema version is kept as it is, so 7
    // reads as well as 1.
    EXPECT_EQ(rec::to_compact(rec::from_value<OutlineDocument>(json::parse(R"({"doc": {}, "schemaVersion": 7, "title": "x"})"))),
              R"({"schemaVersion":7,"doc":{}})");
    auto a = rec::from_bytes<OutlineDocument>(R"([3, {"type": "doc"}])");
    EXPECT_EQ(a.schema_version, 3u);
    EXPECT_EQ(a.doc, json::Value::object({{"type", "doc"}}));
    // Inside doc a repeated key is no error: the last value wins, and 2.0 keeps its fraction
    // instead of becoming 2.
    EXPECT_EQ(rec::to_compact(rec::from_bytes<OutlineDocument>(
                  R"({"schemaVersion":1,"doc":{"type": "doc", "content": [], "attrs": {}, "a": 1, "a": 2.0}})")),
              R"({"schemaVersion":1,"doc":{"a":2.0,"attrs":{},"content":[],"type":"doc"}})");
    // An empty array stays on one line in the indented form.
    EXPECT_EQ(rec::to_pretty(OutlineDocument{1, json::Value::object({{"content", json::Value::array()}})}),
              "{\n  \"schemaVersion\": 1,\n  \"doc\": {\n    \"content\": []\n  }\n}");
}

TEST(OutlineDocumentRecord, Errors) {
    // With nothing present, the first field in order is the one reported missing. The repeated doc
    // is an error in bytes alone, because parsing to a value first has already merged the two.
    test::expect_record_cases<OutlineDocument>({
        {R"({"schemaVersion": 1})", "missing field `doc`", ""},
        {R"({"doc": 1})", "missing field `schemaVersion`", ""},
        {R"({})", "missing field `schemaVersion`", ""},
        {R"({"schemaVersion": -1, "doc": {}})", "invalid value: integer `-1`, expected u32", ""},
        {R"({"schemaVersion": 1.0, "doc": {}})", "invalid type: floating point `1.0`, expected u32", ""},
        {R"({"schemaVersion": "1", "doc": {}})", "invalid type: string \"1\", expected u32", ""},
        {R"({"schemaVersion": 4294967295, "doc": {}})", "ok", ""},
        {R"({"schemaVersion": 1, "doc": 1, "doc": 2})", "duplicate field `doc`", "ok"},
        {R"([1])", "invalid length 1, expected struct OutlineDocument with 2 elements", ""},
        {R"([])", "invalid length 0, expected struct OutlineDocument with 2 elements", ""},
        {R"([1, null, 2])", "trailing characters", "invalid length 3, expected fewer elements in array"},
        {R"(null)", "invalid type: null, expected struct OutlineDocument", ""},
    });
    // White space after the record is allowed, other text is not.
    EXPECT_EQ(test::outcome([] { rec::from_bytes<OutlineDocument>("{\"schemaVersion\":1,\"doc\":{}}\n   "); }), "ok");
    EXPECT_EQ(test::file_error_text<OutlineDocument>("{\"schemaVersion\":1,\"doc\":{}}\nx"),
              "trailing characters at line 2 column 1");
    EXPECT_EQ(test::file_error_text<OutlineDocument>(""), "EOF while parsing a value at line 1 column 0");
}

// The record's own object is the first level; 127 levels read, 128 do not.
TEST(OutlineDocumentRecord, NestingLimit) {
    // Levels counts just the brackets in doc, so the depth of the whole text is one more.
    auto nested = [](int levels) {
        std::string doc(static_cast<std::size_t>(levels), '[');
        doc += std::string(static_cast<std::size_t>(levels), ']');
        return "{\"schemaVersion\":1,\"doc\":" + doc + "}";
    };
    EXPECT_EQ(test::outcome([&] { rec::from_bytes<OutlineDocument>(nested(126)); }), "ok");
    EXPECT_EQ(test::outcome([&] { rec::from_bytes<OutlineDocument>(nested(127)); }), "recursion limit exceeded");
    // An unknown key's value is only checked, however deep.
    std::string deep = "{\"schemaVersion\":1,\"doc\":0,\"x\":" + std::string(500, '[') + std::string(500, ']') + "}";
    // The 500 levels under x would be far over the limit in doc, but x is unknown and no value is
    // built for it.
    EXPECT_EQ(test::outcome([&] { rec::from_bytes<OutlineDocument>(deep); }), "ok");
}
