// Every command of the book and library documents, through the headless
// invoke tool on a temporary home.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/timestamp.h"
#include "commands/content/characters.h"
#include "commands/content/record_folder.h"
#include "content_fixture.h"
#include "support/run_process.h"
#include "json/writer.h"

namespace fs = std::filesystem;

namespace orvik::content {
namespace {

using testing::invoke_error;
using testing::invoke_ok;
using testing::read_text;
using testing::write_text;

// Which commands have rows, with which run class and error form, is held
// against the command list for every folder at once
// (tests/dispatch/command_list_test.cpp).

// A current stamp as the tool writes it: a time stamp of today in UTC.
void expect_fresh_stamp(const json::Value& record) {
    // The ASSERT lines end only this helper, not the test that called it; the test goes on after
    // the failure is recorded.
    const json::Value* stamp = record.find("updatedAt");
    ASSERT_TRUE(stamp && stamp->is_string());
    const auto parsed = parse_rfc3339(stamp->as_string());
    ASSERT_TRUE(parsed) << stamp->as_string();
    // UTC is written as a numeric offset, so a stamp ending in "Z" would parse and still fail
    // here.
    EXPECT_TRUE(stamp->as_string().ends_with("+00:00"));
    // Whole seconds are compared, with just under ten minutes allowed either way. The fixture's
    // standing clock can't be used, since the stamp comes from another process.
    EXPECT_LT(std::abs(parsed->seconds - Timestamp::from_time_point(std::chrono::system_clock::now()).seconds), 600);
}

// The answer exactly as the tool printed it, without the line break.
std::string invoke_answer(const std::string& command, const std::string& args_json) {
    // Comparing the printed text also holds key order, spacing and explicit nulls, which a
    // comparison of parsed values need not show. One line break at most is taken off the end, so a
    // second one would still make the comparison fail.
    testing::ProcessResult result = testing::run_invoke_tool({command, args_json});
    EXPECT_EQ(result.exit_status, 0) << command << ": " << result.err;
    if (!result.out.empty() && result.out.back() == '\n') result.out.pop_back();
    return result.out;
}

// The tool runs in its own process, with the real clock.
using InvokeCommandsTest = testing::ContentTest;

TEST_F(InvokeCommandsTest, Beats) {
    // The beat comes with "old" as its updatedAt, which is no time stamp. The freshness check
    // below can therefore pass only if write_beat replaced it with a stamp of its own.
    const std::string beat =
        R"({"schemaVersion":1,"id":"b1","title":"Opening","boardOrder":1,"timelineOrder":2,"createdAt":"c","updatedAt":"old"})";
    EXPECT_TRUE(invoke_ok("write_beat", R"({"folderName":"Book.orvikproj","beat":)" + beat + "}").is_null());
    json::Value list = invoke_ok("list_beats", R"({"folderName":"Book.orvikproj"})");
    ASSERT_EQ(list.as_array().size(), 1u);
    expect_fresh_stamp(list.as_array()[0]);
    EXPECT_EQ(list.as_array()[0]["title"], json::Value("Opening"));

    // The beat was stored without a columnId and with timelineOrder 2; the update gives it column
    // "k" and timelineOrder 6, and the next listing has to show both.
    EXPECT_TRUE(invoke_ok("reorder_beats",
                          R"({"folderName":"Book.orvikproj","updates":[{"id":"b1","columnId":"k","boardOrder":5,"timelineOrder":6}]})")
                    .is_null());
    list = invoke_ok("list_beats", R"({"folderName":"Book.orvikproj"})");
    EXPECT_EQ(list.as_array()[0]["columnId"], json::Value("k"));
    EXPECT_EQ(list.as_array()[0]["timelineOrder"], json::Value(6));
    // One unknown id is enough to fail the whole call, even when a valid one comes before it: b1
    // exists and zz does not. Only the error is checked here, not what became of b1.
    EXPECT_EQ(invoke_error("reorder_beats",
                           R"({"folderName":"Book.orvikproj","updates":[{"id":"b1","boardOrder":1,"timelineOrder":1},{"id":"zz","boardOrder":1,"timelineOrder":1}]})"),
              testing::no_such_file_text());

    EXPECT_TRUE(invoke_ok("delete_beat", R"({"folderName":"Book.orvikproj","beatId":"b1"})").is_null());
    // Deleting is not idempotent: the file went with the first call, so the second reports that it
    // is missing.
    EXPECT_EQ(invoke_error("delete_beat", R"({"folderName":"Book.orvikproj","beatId":"b1"})"),
              testing::no_such_file_text());
    // A missing argument is reported with both its key and the command's name, in the tool's
    // general form for bad arguments.
    EXPECT_EQ(invoke_error("write_beat", R"({"folderName":"Book.orvikproj"})"),
              "invalid args `beat` for command `write_beat`: command write_beat missing required key beat");
    // Writing a record must not bring a book into being: the command fails on the missing folder,
    // and the check after it holds that no folder was left behind.
    EXPECT_EQ(invoke_error("write_beat", R"({"folderName":"Gone.orvikproj","beat":)" + beat + "}"),
              kBookFolderMissingText);
    EXPECT_FALSE(fs::exists(book("Gone.orvikproj")));
}

TEST_F(InvokeCommandsTest, Arguments) {
    // The card has no columnId and no updatedAt; the reorder supplies the first and the commands
    // the second.
    const std::string card = R"({"schemaVersion":1,"id":"a1","title":"T","boardOrder":1,"createdAt":"c"})";
    EXPECT_TRUE(invoke_ok("write_argument", R"({"folderName":"Book.orvikproj","card":)" + card + "}").is_null());
    EXPECT_TRUE(invoke_ok("reorder_arguments",
                          R"({"folderName":"Book.orvikproj","updates":[{"id":"a1","columnId":"c9","boardOrder":4}]})")
                    .is_null());
    json::Value list = invoke_ok("list_arguments", R"({"folderName":"Book.orvikproj"})");
    ASSERT_EQ(list.as_array().size(), 1u);
    EXPECT_EQ(list.as_array()[0]["columnId"], json::Value("c9"));
    EXPECT_EQ(list.as_array()[0]["boardOrder"], json::Value(4));
    // Both the write and the reorder came before this listing, so the check holds that the stamp
    // is current but not which of the two set it.
    expect_fresh_stamp(list.as_array()[0]);
    EXPECT_TRUE(invoke_ok("delete_argument", R"({"folderName":"Book.orvikproj","argumentId":"a1"})").is_null());
    EXPECT_TRUE(invoke_ok("list_arguments", R"({"folderName":"Book.orvikproj"})").as_array().empty());
    // The folder name is refused as a path before the card's id matters; a1 is already deleted,
    // yet the error is not the one for a missing file.
    EXPECT_EQ(invoke_error("delete_argument", R"({"folderName":"../x","argumentId":"a1"})"), "Invalid project path");
}

TEST_F(InvokeCommandsTest, NotesTodosAndBoards) {
    EXPECT_TRUE(invoke_ok("write_note", R"({"entry":{"schemaVersion":1,"id":"n1","kind":"k","title":"T"}})").is_null());
    json::Value notes = invoke_ok("list_notes", "{}");
    ASSERT_EQ(notes.as_array().size(), 1u);
    expect_fresh_stamp(notes.as_array()[0]);
    EXPECT_TRUE(invoke_ok("delete_note", R"({"entryId":"n1"})").is_null());
    EXPECT_TRUE(invoke_ok("list_notes", "{}").as_array().empty());

    // An empty createdAt is a value like any other: it has to come back as "" and not be filled in
    // with the current time.
    EXPECT_TRUE(invoke_ok("write_todo", R"({"item":{"schemaVersion":1,"id":"t1","title":"Do","createdAt":""}})").is_null());
    json::Value todos = invoke_ok("list_todos", "{}");
    ASSERT_EQ(todos.as_array().size(), 1u);
    EXPECT_EQ(todos.as_array()[0]["createdAt"], json::Value(""));
    EXPECT_TRUE(invoke_ok("delete_todo", R"({"todoId":"t1"})").is_null());
    EXPECT_TRUE(invoke_ok("list_todos", "{}").as_array().empty());

    // The board is sent without a bookFolder, and the listing prints that key as null instead of
    // leaving it out. The createdAt text "then" is no date and still comes back unchanged.
    EXPECT_TRUE(invoke_ok("write_todo_board", R"({"board":{"id":"w1","name":"Week","createdAt":"then"}})").is_null());
    EXPECT_EQ(invoke_answer("list_todo_boards", "{}"),
              R"([{"id":"w1","name":"Week","bookFolder":null,"createdAt":"then"}])");
    EXPECT_TRUE(invoke_ok("delete_todo_board", R"({"boardId":"w1"})").is_null());
    EXPECT_EQ(invoke_error("delete_todo_board", R"({"boardId":"w1"})"), testing::no_such_file_text());
    // Ids that would lead out of the folder get the same message as bad folder names, although
    // this command takes no folder.
    EXPECT_EQ(invoke_error("delete_todo", R"({"todoId":".."})"), "Invalid project path");
}

TEST_F(InvokeCommandsTest, Dictionary) {
    // Nothing has been written yet, so this is the answer for a missing file.
    EXPECT_EQ(invoke_answer("read_user_dictionary", "{}"), "[]");
    EXPECT_TRUE(invoke_ok("write_user_dictionary", R"({"words":["b","a","b"]})").is_null());
    EXPECT_EQ(read_text(root() / "dictionary.json"), R"(["b","a","b"])");
    EXPECT_EQ(invoke_answer("read_user_dictionary", "{}"), R"(["b","a","b"])");
    // The error for a bad argument names the key but no line or column, unlike the error for a bad
    // dictionary file.
    EXPECT_EQ(invoke_error("write_user_dictionary", R"({"words":["a",1]})"),
              "invalid args `words` for command `write_user_dictionary`: invalid type: integer `1`, expected a string");
}

TEST_F(InvokeCommandsTest, Lore) {
    const std::string entry = R"({"schemaVersion":1,"id":"e1","category":"place","title":"Town"})";
    EXPECT_TRUE(invoke_ok("write_lore_entry", R"({"folderName":"Book.orvikproj","entry":)" + entry + "}").is_null());
    json::Value list = invoke_ok("list_lore_entries", R"({"folderName":"Book.orvikproj"})");
    ASSERT_EQ(list.as_array().size(), 1u);
    expect_fresh_stamp(list.as_array()[0]);
    // A file with the entry's id and another extension is put beside it by hand. Deleting the
    // entry must take this one along, which the empty folder below shows.
    write_text(book() / "lore" / "e1.kmap", "painted");
    EXPECT_TRUE(invoke_ok("delete_lore_entry", R"({"folderName":"Book.orvikproj","entryId":"e1"})").is_null());
    EXPECT_TRUE(testing::entry_names(book() / "lore").empty());

    // The three documents share one pattern of command names, and the argument key equals the
    // kind, so a single loop covers them. Each reads as null until it is first written.
    for (const std::string kind : {"layout", "sections", "timeline"}) {
        SCOPED_TRACE(kind);
        EXPECT_TRUE(invoke_ok("read_lore_" + kind, R"({"folderName":"Book.orvikproj"})").is_null());
        EXPECT_TRUE(invoke_ok("write_lore_" + kind,
                              R"({"folderName":"Book.orvikproj",")" + kind + R"(":{"z":1,"a":[true]}})")
                        .is_null());
        // The keys went in as z, a and come out as a, z: these free-form documents are printed
        // with sorted keys.
        EXPECT_EQ(testing::run_invoke_tool({"read_lore_" + kind, R"({"folderName":"Book.orvikproj"})"}).out,
                  "{\"a\":[true],\"z\":1}\n");
        EXPECT_EQ(invoke_error("write_lore_" + kind, R"({"folderName":"Book.orvikproj"})"),
                  "invalid args `" + kind + "` for command `write_lore_" + kind + "`: command write_lore_" + kind +
                      " missing required key " + kind);
    }
    // An explicit null is a valid document and is stored as the text null, whereas leaving the key
    // out is the error checked in the loop above.
    EXPECT_TRUE(invoke_ok("write_lore_layout", R"({"folderName":"Book.orvikproj","layout":null})").is_null());
    EXPECT_EQ(read_text(book() / "lore" / "_layout.cfg"), "null");

    EXPECT_TRUE(invoke_ok("write_lore_collections",
                          R"({"folderName":"Book.orvikproj","collections":[{"id":"c1","name":"N","category":"place","templateId":null}]})")
                    .is_null());
    EXPECT_EQ(invoke_answer("read_lore_collections", R"({"folderName":"Book.orvikproj"})"),
              R"([{"id":"c1","name":"N","category":"place","templateId":null}])");
}

TEST_F(InvokeCommandsTest, CharactersOfABookInASeries) {
    // Both books join series s1 and share characters, so a character written through one book has
    // to be listed through the other. The listing adds "shared":true, and the unknown key "mood"
    // is kept after the known ones.
    make_book("Two.orvikproj", "book-2");
    join_series(kBook, "s1", true, false, false);
    join_series("Two.orvikproj", "s1", true, false, false);
    const std::string character = R"({"schemaVersion":1,"id":"c1","name":"Ann","fields":[],"portraitPath":null,"mood":"glad"})";
    EXPECT_TRUE(invoke_ok("write_character", R"({"folderName":"Book.orvikproj","character":)" + character + "}").is_null());
    EXPECT_EQ(invoke_answer("list_characters", R"({"folderName":"Two.orvikproj"})"),
              R"([{"schemaVersion":1,"id":"c1","name":"Ann","fields":[],"portraitPath":null,"shared":true,"mood":"glad"}])");

    // The local copy keeps the id c1, loses the shared mark and records where it came from in
    // seriesOrigin. It is stored in the second book's own characters folder.
    EXPECT_EQ(invoke_answer("make_character_local", R"({"folderName":"Two.orvikproj","characterId":"c1"})"),
              R"({"schemaVersion":1,"id":"c1","name":"Ann","fields":[],"portraitPath":null,"seriesOrigin":"c1","mood":"glad"})");
    EXPECT_TRUE(fs::exists(book("Two.orvikproj") / "characters" / "c1.json"));
    EXPECT_TRUE(invoke_ok("delete_character", R"({"folderName":"Two.orvikproj","characterId":"c1"})").is_null());
    // The delete took the book's own copy, so the one character still listed is the series' c1.
    EXPECT_EQ(invoke_ok("list_characters", R"({"folderName":"Two.orvikproj"})").as_array().size(), 1u);

    // With inBook true the character goes back into the book's own folder, even though the book
    // shares its characters with the series.
    EXPECT_TRUE(invoke_ok("restore_character",
                          R"({"folderName":"Two.orvikproj","inBook":true,"character":)" + character + "}")
                    .is_null());
    EXPECT_TRUE(fs::exists(book("Two.orvikproj") / "characters" / "c1.json"));
    // inBook has no default: a caller has to say where the character belongs.
    EXPECT_EQ(invoke_error("restore_character", R"({"folderName":"Two.orvikproj","character":)" + character + "}"),
              "invalid args `inBook` for command `restore_character`: command restore_character missing required key inBook");
    EXPECT_EQ(invoke_error("make_character_local", R"({"folderName":"Book.orvikproj","characterId":"c1/.."})"),
              "Invalid project path");
    // The manifest is written again with the characters flag off. The book is still in s1, but
    // without sharing there is no series character to make local, and the command says so.
    join_series(kBook, "s1", false, false, false);
    EXPECT_EQ(invoke_error("make_character_local", R"({"folderName":"Book.orvikproj","characterId":"c1"})"),
              kNotSharingCharactersText);
}

TEST_F(InvokeCommandsTest, ResearchKeepsUnknownKeys) {
    // The two unknown keys are sent as zeta, then alpha. In the stored file they are expected
    // after the known keys and in sorted order, so updatedAt comes first, then alpha, then zeta.
    const std::string entry = R"({"schemaVersion":1,"id":"r1","sourceType":"web","title":"T","zeta":[1],"alpha":{}})";
    EXPECT_TRUE(invoke_ok("write_research_entry", R"({"folderName":"Book.orvikproj","entry":)" + entry + "}").is_null());
    json::Value list = invoke_ok("list_research_entries", R"({"folderName":"Book.orvikproj"})");
    ASSERT_EQ(list.as_array().size(), 1u);
    expect_fresh_stamp(list.as_array()[0]);
    const std::string text = read_text(book() / "research" / "r1.json");
    EXPECT_LT(text.find("\"updatedAt\""), text.find("\"alpha\""));
    EXPECT_LT(text.find("\"alpha\""), text.find("\"zeta\""));
    EXPECT_TRUE(invoke_ok("delete_research_entry", R"({"folderName":"Book.orvikproj","entryId":"r1"})").is_null());
    EXPECT_TRUE(invoke_ok("list_research_entries", R"({"folderName":"Book.orvikproj"})").as_array().empty());
}

}  // namespace
}  // namespace orvik::content
