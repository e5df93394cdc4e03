/*
 * Checks to-do items with their subtasks, and the boards they can belong to. An item needs three
 * members; the others take defaults when absent, and writing puts out the full set, nulls
 * included. The tests extend one minimal item with extra members, read it from bytes or from a
 * parsed value, and compare the compact text or the error message. Arrays are accepted in place of
 * objects and may stop early once the required fields are there.
 */
#include <gtest/gtest.h>

#include "json/reader.h"
#include "records/todos.h"
#include "support/record_errors.h"

using namespace orvik;
using namespace orvik::records;

namespace {
constexpr std::string_view kItem = R"({"schemaVersion":1,"id":"t1","title":"T"})";

// Cuts the closing brace off kItem and adds the members before a new one. Members must not be
// empty, or the comma would be left without a member after it.
std::string item_with(std::string_view members) {
    std::string s(kItem);
    return s.substr(0, s.size() - 1) + "," + std::string(members) + "}";
}
}  // namespace

TEST(TodoItemRecord, RequiredKeysOnlyWriteAllTwelve) {
    // Absent members are written with their defaults: empty text, null, false or an empty list.
    // Null due dates, boards and priorities therefore stay visible in the text.
    const std::string expected =
        R"({"schemaVersion":1,"id":"t1","title":"T","summary":"","dueDate":null,"done":false,"createdAt":"",)"
        R"("updatedAt":"","boardId":null,"priority":null,"subtasks":[],"showOnHome":false})";
    EXPECT_EQ(rec::to_compact(rec::from_bytes<TodoItem>(kItem)), expected);
    EXPECT_EQ(rec::to_compact(rec::from_bytes<TodoItem>(item_with(R"("dueDate":null,"color":"red")"))), expected);
    // Three elements cover the required fields, and the remaining nine are filled as if their keys
    // were missing.
    EXPECT_EQ(rec::to_compact(rec::from_value<TodoItem>(json::parse(R"([1,"t1","T"])"))), expected);
}

TEST(TodoItemRecord, Subtasks) {
    // Objects and arrays may be mixed in one list. Done can be left out of both, and the order of
    // keys in the last subtask does not matter.
    auto item = rec::from_bytes<TodoItem>(
        item_with(R"("subtasks":[{"id":"s2","title":"B"},["s1","A"],["s3","C",true],{"done":true,"title":"D","id":"s4"}])"));
    ASSERT_EQ(item.subtasks.size(), 4u);
    EXPECT_EQ(item.subtasks[0].id, "s2");
    EXPECT_FALSE(item.subtasks[0].done);
    EXPECT_FALSE(item.subtasks[1].done);
    EXPECT_TRUE(item.subtasks[2].done);
    EXPECT_EQ(item.subtasks[3].title, "D");
    // Whatever form a subtask was read from, it is written as an object with done spelled out, and
    // the list keeps its order s2, s1, s3, s4.
    const std::string out = rec::to_compact(item);
    EXPECT_NE(out.find(R"("subtasks":[{"id":"s2","title":"B","done":false},{"id":"s1","title":"A","done":false},)"
                       R"({"id":"s3","title":"C","done":true},{"id":"s4","title":"D","done":true}])"),
              std::string::npos)
        << out;
}

TEST(TodoItemRecord, Errors) {
    // A default covers a missing key and not a null one, so null for summary or subtasks is an
    // error. Array lengths from 3 to 12 fit the item: 2 elements lack the title, 12 read, and the
    // thirteenth is refused with a different message on each route.
    test::expect_record_cases<TodoItem>({
        {item_with(R"("summary":null)"), "invalid type: null, expected a string", ""},
        {item_with(R"("done":"yes")"), "invalid type: string \"yes\", expected a boolean", ""},
        {item_with(R"("subtasks":null)"), "invalid type: null, expected a sequence", ""},
        {item_with(R"("subtasks":[{"id":"s1"}])"), "missing field `title`", ""},
        {item_with(R"("subtasks":[["s1"]])"), "invalid length 1, expected struct Subtask with 3 elements", ""},
        {item_with(R"("subtasks":[5])"), "invalid type: integer `5`, expected struct Subtask", ""},
        {R"({"schemaVersion":1,"id":"t1"})", "missing field `title`", ""},
        {R"([1,"t1"])", "invalid length 2, expected struct TodoItem with 12 elements", ""},
        {R"([1,"t1","T","",null,false,"","",null,null,[],false,0])", "trailing characters",
         "invalid length 13, expected fewer elements in array"},
        {R"([1,"t1","T","",null,false,"","",null,null,[],true])", "ok", ""},
        {R"({"schemaVersion":1.5,"id":"t1","title":"T"})", "invalid type: floating point `1.5`, expected u32", ""},
        {R"({"schemaVersion":-1,"id":"t1","title":"T"})", "invalid value: integer `-1`, expected u32", ""},
        {R"({"schemaVersion":4294967295,"id":"t1","title":"T"})", "ok", ""},
        {R"(true)", "invalid type: boolean `true`, expected struct TodoItem", ""},
    });
}

TEST(TodoBoardRecord, ReadAndWrite) {
    // A board without a folder is written with null, and the missing createdAt becomes an empty
    // text.
    EXPECT_EQ(rec::to_compact(rec::from_bytes<TodoBoard>(R"({"id":"b1","name":"Home","bookFolder":null})")),
              R"({"id":"b1","name":"Home","bookFolder":null,"createdAt":""})");
    // Three of the four elements are given, so only createdAt takes its default.
    EXPECT_EQ(rec::to_pretty(rec::from_value<TodoBoard>(json::parse(R"(["b1","Home","Book.orvikproj"])"))),
              "{\n  \"id\": \"b1\",\n  \"name\": \"Home\",\n  \"bookFolder\": \"Book.orvikproj\",\n  \"createdAt\": \"\"\n}");
    // Id and name are the required fields, so one element is too few although the message states
    // the full count of 4.
    test::expect_record_cases<TodoBoard>({
        {R"({"id":"b1"})", "missing field `name`", ""},
        {R"(["b1"])", "invalid length 1, expected struct TodoBoard with 4 elements", ""},
        // A file holding a list of boards is the array form of one board.
        {R"([{"id":"b1","name":"A"},{"id":"b2","name":"B"}])", "invalid type: map, expected a string", ""},
        {R"(["b1","A",null,"c","x"])", "trailing characters", "invalid length 5, expected fewer elements in array"},
        {R"("b1")", "invalid type: string \"b1\", expected struct TodoBoard", ""},
    });
}
