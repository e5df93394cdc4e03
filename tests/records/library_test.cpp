/*
 * Pins the JSON form of the library records: reading from raw text and from a parsed value, the
 * defaults of left-out members, and the compact and indented output. The error tables give an
 * input, the outcome of the text reader, and a third text that is filled in where reading the
 * parsed value ends differently. The two ways can differ because the text reader meets keys in the
 * order they were written, while a parsed object holds one value per key and is read in byte
 * order. Output is mostly compared as whole strings, so a change of key order or spacing fails a
 * test.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "json/reader.h"
#include "records/library.h"
#include "support/record_errors.h"

using namespace orvik;
using namespace orvik::records;
using test::RecordCase;

// Members without a value are written as null rather than left out: seriesId, coverAspect and
// wordGoal here, and generatedSeed inside the cover.
TEST(BookSummaryRecord, WritesEveryKeyWithNulls) {
    BookSummary s;
    s.id = "b1";
    s.folder_name = "Der Weg.orvikproj";
    s.title = "Der Weg";
    s.author = "A";
    s.cover_image.kind = "uploaded";
    s.cover_image.path = "cover.png";
    s.created_at = "c";
    s.updated_at = "u";
    s.book_type = "fiction";
    s.word_count = 1200;
    EXPECT_EQ(rec::to_compact(s),
              R"({"id":"b1","folderName":"Der Weg.orvikproj","title":"Der Weg","author":"A",)"
              R"("coverImage":{"kind":"uploaded","path":"cover.png","generatedSeed":null},"createdAt":"c",)"
              R"("updatedAt":"u","bookType":"fiction","seriesId":null,"coverAspect":null,"wordCount":1200,)"
              R"("wordGoal":null,"archived":false})");
    s.series_id = "s1";
    s.cover_aspect = 0.75;
    // A goal of 0 is a set value and is written as 0, not as null.
    s.word_goal = 0;
    s.archived = true;
    std::string list;
    append_book_summary_list_json(list, {s});
    EXPECT_NE(list.find(R"("seriesId":"s1","coverAspect":0.75,"wordCount":1200,"wordGoal":0,"archived":true})"),
              std::string::npos);
    EXPECT_TRUE(list.starts_with("[{") && list.ends_with("}]"));
    // JSON has no form for infinity, so the writer puts null there, the same text as for an unset
    // aspect.
    s.cover_aspect = std::numeric_limits<double>::infinity();
    EXPECT_NE(rec::to_compact(s).find(R"("coverAspect":null)"), std::string::npos);
}

TEST(LibraryStackRecord, DefaultsAndKeyOrder) {
    // Keys match by exact case, so "Name" is an unknown key and is skipped, and name keeps its
    // default of an empty string.
    auto stack = rec::from_bytes<LibraryStack>(R"({"books":[],"id":"s1","Name":"skipped"})");
    EXPECT_EQ(rec::to_compact(stack), R"({"id":"s1","books":[],"front":"","name":"","followLast":false})");
    // In the array form the position stands for the key: id, then books. Two elements are enough
    // because the other three members have defaults.
    auto arr = rec::from_value<LibraryStack>(json::parse(R"(["s2",["a.orvikproj"]])"));
    EXPECT_EQ(rec::to_compact(arr), R"({"id":"s2","books":["a.orvikproj"],"front":"","name":"","followLast":false})");
    // With name 1 before front 2, the text reader stops at name and reports 1, while the parsed
    // value is read as books, front, id, name and reports 2. A second id is refused in text but
    // passes once parsed, since the parsed object has no duplicate left to see. A default covers a
    // missing key only: null for name is still a wrong type.
    test::expect_record_cases<LibraryStack>({
        {R"(["s"])", "invalid length 1, expected struct LibraryStack with 5 elements", ""},
        {R"([])", "invalid length 0, expected struct LibraryStack with 5 elements", ""},
        {R"(["s",[],"f","n",true])", "ok", ""},
        {R"(["s",[],"f","n",true,1])", "trailing characters", "invalid length 6, expected fewer elements in array"},
        {R"({})", "missing field `id`", ""},
        {R"({"books":[]})", "missing field `id`", ""},
        {R"({"id":"s"})", "missing field `books`", ""},
        {R"({"id":"s","books":[],"name":null})", "invalid type: null, expected a string", ""},
        {R"({"id":"s","books":[1]})", "invalid type: integer `1`, expected a string", ""},
        {R"({"id":"s","books":[],"followLast":"yes"})", "invalid type: string \"yes\", expected a boolean", ""},
        {R"({"id":"s","books":[],"id":"t"})", "duplicate field `id`", "ok"},
        {R"({"name":1,"front":2,"id":"s","books":[]})", "invalid type: integer `1`, expected a string",
         "invalid type: integer `2`, expected a string"},
        {R"(true)", "invalid type: boolean `true`, expected struct LibraryStack", ""},
    });
}

TEST(LibraryStackRecord, StacksFileAndArgument) {
    const std::vector<LibraryStack> stacks = {
        {"s1", {"a.orvikproj", "b.orvikproj"}, "b.orvikproj", "Saga", true},
        {"s2", {}, "", "", false},
    };
    std::string file = write_library_stacks_pretty(stacks);
    EXPECT_EQ(file,
              "[\n  {\n    \"id\": \"s1\",\n    \"books\": [\n      \"a.orvikproj\",\n      \"b.orvikproj\"\n    ],\n"
              "    \"front\": \"b.orvikproj\",\n    \"name\": \"Saga\",\n    \"followLast\": true\n  },\n"
              "  {\n    \"id\": \"s2\",\n    \"books\": [],\n    \"front\": \"\",\n    \"name\": \"\",\n"
              "    \"followLast\": false\n  }\n]");
    auto back = parse_library_stacks_json(file);
    ASSERT_EQ(back.size(), 2u);
    // Reading the file and writing it again must give the same text, so saving an untouched list
    // does not alter it.
    EXPECT_EQ(write_library_stacks_pretty(back), file);
    std::string compact;
    append_library_stacks_json(compact, back);
    EXPECT_EQ(library_stack_list_from_value(json::parse(compact)).size(), 2u);
    EXPECT_EQ(write_library_stacks_pretty({}), "[]");

    // One bad stack fails the whole list.
    test::expect_cases(
        {
            {R"([{"id":"s","books":[]},{"id":"t"}])", "missing field `books`", ""},
            {R"({"id":"s","books":[]})", "invalid type: map, expected a sequence", ""},
            {R"(null)", "invalid type: null, expected a sequence", ""},
            {R"([])", "ok", ""},
        },
        [](std::string_view t) { parse_library_stacks_json(t); },
        [](const json::Value& v) { library_stack_list_from_value(v); });
    // These are faults of the text itself, so the text reader alone is tried. One list must fill
    // the whole text, and empty text does not count as an empty list.
    EXPECT_EQ(test::outcome([] { parse_library_stacks_json("[] []"); }), "trailing characters");
    EXPECT_EQ(test::outcome([] { parse_library_stacks_json(""); }), "EOF while parsing a value");
}

TEST(ShelfLayoutRecord, FormsAndLayout) {
    // No member of the layout is required, so an empty object and an empty array both read as an
    // empty layout.
    for (const char* empty : {"{}", "[]"}) {
        auto l = rec::from_bytes<ShelfLayout>(empty);
        EXPECT_TRUE(l.order.empty() && l.archive.empty() && l.stacks.empty());
    }
    // The outer array is the layout and the inner one is its first member, order.
    auto one = rec::from_bytes<ShelfLayout>(R"([["a.orvikproj"]])");
    EXPECT_EQ(one.order, std::vector<std::string>{"a.orvikproj"});
    ShelfLayout layout{{"a"}, {}, {{"s", {"a"}, "", "", false}}};
    EXPECT_EQ(rec::to_pretty(layout),
              "{\n  \"order\": [\n    \"a\"\n  ],\n  \"archive\": [],\n  \"stacks\": [\n    {\n      \"id\": \"s\",\n"
              "      \"books\": [\n        \"a\"\n      ],\n      \"front\": \"\",\n      \"name\": \"\",\n"
              "      \"followLast\": false\n    }\n  ]\n}");
    // A faulty stack inside the layout is reported under its own record name and length, not those
    // of the layout.
    test::expect_record_cases<ShelfLayout>({
        {R"([[],[],[],[]])", "trailing characters", "invalid length 4, expected fewer elements in array"},
        {R"({"order":null})", "invalid type: null, expected a sequence", ""},
        {R"({"stacks":[["s"]]})", "invalid length 1, expected struct LibraryStack with 5 elements", ""},
        {R"({"order":[],"order":[]})", "duplicate field `order`", "ok"},
        {R"("x")", "invalid type: string \"x\", expected struct ShelfLayout", ""},
    });
}
