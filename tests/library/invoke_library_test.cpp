// One whole library session through the headless invoke tool on a
// temporary home.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "library_fixture.h"
#include "support/run_process.h"

namespace fs = std::filesystem;

namespace orvik::library {
namespace {

using testing::invoke_error;
using testing::invoke_ok;
using testing::read_json;
using testing::strings_of;

// Which commands have rows, with which run class and error form, is held
// against the command list for every folder at once
// (tests/dispatch/command_list_test.cpp).

class LibrarySession : public testing::LibraryTest {};

// The title and the type are pasted in unescaped, so they must be plain words: a quote or
// backslash in either would break the JSON.
std::string create_args(const std::string& title, const std::string& book_type) {
    return R"({"title":")" + title + R"(","subtitle":"","author":"Ann","synopsis":"","bookType":")" + book_type +
           R"("})";
}

TEST_F(LibrarySession, CreateReorderArchiveTrashRestoreSeriesAndList) {
    const json::Value first = invoke_ok("create_project", create_args("North", "fiction"));
    const json::Value second = invoke_ok("create_project", create_args("South", "children"));
    const json::Value third = invoke_ok("create_project", create_args("Facts", "nonfiction"));
    ASSERT_TRUE(first.is_array() && second.is_array() && third.is_array());
    // create_project answers with an array: element 0 is the new manifest, element 1 the folder
    // name. No id is passed in, so the ids needed by the later commands are read from here.
    const std::string north = first.as_array()[0].find("id")->as_string();
    const std::string south = second.as_array()[0].find("id")->as_string();
    const std::string facts = third.as_array()[0].find("id")->as_string();
    EXPECT_EQ(first.as_array()[1].as_string(), "North.orvikproj");
    EXPECT_EQ(third.as_array()[0].find("structure")->as_array()[0].find("scenes")->as_array()[0].find("title")->as_string(),
              "Chapter 1");

    // South is left out on purpose: this order holds two of the three ids, and the listing further
    // down has to add the third.
    EXPECT_TRUE(invoke_ok("reorder_projects", R"({"order":[")" + facts + R"(",")" + north + R"("]})").is_null());
    EXPECT_TRUE(invoke_ok("set_project_archived", R"({"id":")" + south + R"(","archived":true})").is_null());

    // The answer is the entry's name in the trash, which restore_project needs in full. The part
    // before "__" is not known beforehand, so only the ending is checked.
    const json::Value entry = invoke_ok("delete_project", R"({"folderName":"North.orvikproj"})");
    ASSERT_TRUE(entry.is_string());
    EXPECT_TRUE(entry.as_string().ends_with("__North.orvikproj"));
    EXPECT_FALSE(fs::exists(root() / "North.orvikproj"));
    EXPECT_EQ(invoke_ok("restore_project", R"({"trashEntry":")" + entry.as_string() + R"("})").as_string(),
              "North.orvikproj");

    // A null seriesId together with newSeriesName starts a new series. Its id comes back inside
    // the manifest and is what lets South join the same series instead of starting another.
    const json::Value joined = invoke_ok(
        "set_book_series",
        R"({"folderName":"North.orvikproj","request":{"seriesId":null,"newSeriesName":"Compass","number":1,"links":{"characters":true,"lore":true}}})");
    const std::string series_id = joined.find("manifest")->find("series")->find("seriesId")->as_string();
    EXPECT_EQ(joined.find("copied")->as_u64(), 0u);
    // South is archived by now and can still join. Its links name lore alone, so a link kind may
    // be left out.
    invoke_ok("set_book_series", R"({"folderName":"South.orvikproj","request":{"seriesId":")" + series_id +
                                     R"(","number":2,"links":{"lore":true}}})");

    const json::Value books = invoke_ok("list_projects", "{}");
    ASSERT_TRUE(books.is_array());
    ASSERT_EQ(books.as_array().size(), 3u);
    const json::Array& list = books.as_array();
    // Facts and North stand as reordered and South, which the order did not name, follows. North
    // kept its id through the trash and back, so its place still matches.
    EXPECT_EQ(list[0].find("id")->as_string(), facts);
    EXPECT_EQ(list[1].find("id")->as_string(), north);
    EXPECT_EQ(list[2].find("id")->as_string(), south);
    EXPECT_FALSE(list[1].find("archived")->as_bool());
    EXPECT_TRUE(list[2].find("archived")->as_bool());
    EXPECT_EQ(list[1].find("seriesId")->as_string(), series_id);
    EXPECT_EQ(list[2].find("seriesId")->as_string(), series_id);
    EXPECT_TRUE(list[0].find("seriesId")->is_null());
    EXPECT_TRUE(list[2].find("coverAspect")->is_null());  // no picturebook.json yet
    EXPECT_EQ(list[0].find("wordCount")->as_u64(), 0u);
    // The saved order had two ids; the listing has written the completed one back with three.
    EXPECT_EQ(strings_of(read_json(root() / "library_order.json")), (std::vector<std::string>{facts, north, south}));

    const json::Value series = invoke_ok("list_series", "{}");
    ASSERT_EQ(series.as_array().size(), 1u);
    const json::Array& members = series.as_array()[0].find("books")->as_array();
    // An archived book stays a member of its series, so South is counted here too.
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].find("folderName")->as_string(), "North.orvikproj");
    EXPECT_EQ(members[1].find("folderName")->as_string(), "South.orvikproj");
}

TEST_F(LibrarySession, ArgumentsAndRefusalsReachTheFrontEndAsText) {
    // "true" in quotes is text, not a boolean. The test asks only that the message names the
    // argument, leaving the rest of its wording free.
    EXPECT_NE(invoke_error("set_project_archived", R"({"id":"x","archived":"true"})").find("archived"),
              std::string::npos);
    EXPECT_EQ(invoke_error("delete_project", R"({"folderName":"../x"})"), "Invalid project path");
    EXPECT_EQ(invoke_error("restore_project", R"({"trashEntry":""})"), "Invalid trash entry");
    // A request that is there but lacks its number is refused while the arguments are read. A
    // request left out altogether is a valid call, so the next one gets as far as the book, and no
    // B.orvikproj exists.
    EXPECT_NE(invoke_error("set_book_series", R"({"folderName":"B.orvikproj","request":{"links":{}}})").find("request"),
              std::string::npos);
    EXPECT_EQ(invoke_error("set_book_series", R"({"folderName":"B.orvikproj"})"), "Couldn't read this book");
    EXPECT_TRUE(invoke_ok("save_library_stacks", R"({"stacks":[{"id":"s","name":"n","books":["a"],"front":"a","followLast":false}]})").is_null());
    // The tool is run directly because the test compares its raw output: a parsed value would hide
    // the order of the keys and the closing newline.
    const testing::ProcessResult stacks = testing::run_invoke_tool({"list_library_stacks", "{}"});
    // The keys come out in the record's own order, id, books, front, name, followLast, and not in
    // the order they were sent.
    EXPECT_EQ(stacks.out, R"([{"id":"s","books":["a"],"front":"a","name":"n","followLast":false}])" "\n");
}

}  // namespace
}  // namespace orvik::library
