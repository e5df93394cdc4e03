/*
 * Checks the records that make up a book's structure: board columns, chapters with their scenes,
 * and character summaries. Each is read from an object or from an array in field order, with
 * nested records free to use either form. Board columns get a closer look because they leave out
 * members that hold their default when written. The error tables give the message for reading
 * bytes, then the one for a parsed value where it differs.
 */
#include <gtest/gtest.h>

#include "json/reader.h"
#include "records/structure.h"
#include "support/record_errors.h"

using namespace orvik;
using namespace orvik::records;
using test::RecordCase;

TEST(BoardColumnRecord, LeavesOutNoColourAndNotCollapsed) {
    struct Case {
        const char* input;
        const char* written;
    };
    // A null colour and a false collapsed flag are dropped, but an empty colour is a value and
    // stays. Keys are matched by case, so Color is unknown and is lost on writing. The array form
    // may stop after the title, since the two remaining fields have defaults.
    const Case cases[] = {
        {R"({"id":"a","title":"A","color":null,"collapsed":false})", R"({"id":"a","title":"A"})"},
        {R"({"id":"a","title":"A"})", R"({"id":"a","title":"A"})"},
        {R"({"id":"a","title":"A","color":""})", R"({"id":"a","title":"A","color":""})"},
        {R"({"id":"a","title":"A","collapsed":true,"Color":"x"})", R"({"id":"a","title":"A","collapsed":true})"},
        {R"(["a","A"])", R"({"id":"a","title":"A"})"},
        {R"(["a","A",null])", R"({"id":"a","title":"A"})"},
        {R"(["a","A","#fff",true])", R"({"id":"a","title":"A","color":"#fff","collapsed":true})"},
    };
    for (const auto& c : cases) {
        auto from_file = rec::from_bytes<BoardColumn>(c.input);
        EXPECT_EQ(rec::to_compact(from_file), c.written) << c.input;
        // The input must give the same text when it is parsed to a value first.
        EXPECT_EQ(rec::to_compact(rec::from_value<BoardColumn>(json::parse(c.input))), c.written) << c.input;
        // Writing what was written back gives the same text.
        EXPECT_EQ(rec::to_compact(rec::from_bytes<BoardColumn>(c.written)), c.written);
    }
    BoardColumn none{"a", "A", std::nullopt, false};
    EXPECT_EQ(rec::to_pretty(none), "{\n  \"id\": \"a\",\n  \"title\": \"A\"\n}");
}

TEST(StructureRecords, ArrayFormsAndKeys) {
    // Colour may be null but collapsed may not: it is either left out or a boolean. The length
    // error speaks of 4 elements, the full count, although two are enough to read.
    test::expect_record_cases<BoardColumn>({
        {R"(["a"])", "invalid length 1, expected struct BoardColumn with 4 elements", ""},
        {R"([])", "invalid length 0, expected struct BoardColumn with 4 elements", ""},
        {R"(["a","A",null,false,1])", "trailing characters", "invalid length 5, expected fewer elements in array"},
        {R"({"id":"a","title":"A","collapsed":null})", "invalid type: null, expected a boolean", ""},
        {R"({"id":"a","title":"A","color":3})", "invalid type: integer `3`, expected a string", ""},
        {R"({"title":"A"})", "missing field `id`", ""},
        {R"({"id":"a","id":"b","title":"A"})", "duplicate field `id`", "ok"},
        {R"(7)", "invalid type: integer `7`, expected struct BoardColumn", ""},
    });
    // Column 21 is the closing bracket, the character that shows the comma at column 20 had
    // nothing after it.
    EXPECT_EQ(test::file_error_text<BoardColumn>(R"(["a","A",null,false,])"),
              "trailing comma at line 1 column 21");
}

TEST(StructureRecords, ChapterSceneAndCharacter) {
    // Scenes has no default, so both the short array and the object without it fail. An error
    // inside a scene is reported in the scene's own terms: [["s"]] names SceneNode with 2
    // elements, not the chapter. The scene's repeated id passes on the value route because parsing
    // has merged it.
    test::expect_record_cases<ChapterNode>({
        {R"({"id":"c","title":"C","scenes":[]})", "ok", ""},
        {R"({"id":"c","title":"C"})", "missing field `scenes`", ""},
        {R"({"id":"c","title":"C","scenes":null})", "invalid type: null, expected a sequence", ""},
        {R"(["c","C"])", "invalid length 2, expected struct ChapterNode with 3 elements", ""},
        {R"(["c","C",[["s","S"]]])", "ok", ""},
        {R"(["c","C",[["s"]]])", "invalid length 1, expected struct SceneNode with 2 elements", ""},
        {R"({"id":"c","title":"C","scenes":[5]})", "invalid type: integer `5`, expected struct SceneNode", ""},
        {R"({"id":"c","title":"C","scenes":[{"id":"s","Title":"S"}]})", "missing field `title`", ""},
        {R"({"id":"c","title":"C","scenes":[{"id":"s","title":"S","id":"t"}]})", "duplicate field `id`", "ok"},
        // Two faulty values: the file names the first written, the argument the first key.
        {R"({"title":1,"id":2,"scenes":[]})", "invalid type: integer `1`, expected a string",
         "invalid type: integer `2`, expected a string"},
    });
    // Both fields are required, so an array must have exactly two elements.
    test::expect_record_cases<CharacterSummary>({
        {R"({})", "missing field `id`", ""},
        {R"({"id":"c"})", "missing field `name`", ""},
        {R"(["c"])", "invalid length 1, expected struct CharacterSummary with 2 elements", ""},
        {R"(["c","N","x"])", "trailing characters", "invalid length 3, expected fewer elements in array"},
    });

    // Lists keep their order, duplicate ids and empty texts.
    const char* chapter = R"({"id":"","title":"","scenes":[{"id":"s","title":""},{"id":"s","title":"x"}]})";
    // The input is already compact and in field order, so it can serve as its own expected output.
    EXPECT_EQ(rec::to_compact(rec::from_bytes<ChapterNode>(chapter)), chapter);
}
