// Every storage command run through the headless invoke tool, as its own
// process under a temporary home.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "book_fixture.h"
#include "support/run_process.h"
#include "json/reader.h"

namespace fs = std::filesystem;

namespace orvik::testing {
namespace {

// Fixture that turns one command into one string. ok() and rejected() each start a new process,
// check its exit status and that the other stream stayed empty, and cut the line break so tests
// can compare text exactly. No process outlives its call, so whatever one command leaves for the
// next has to be on disk under the temporary home.
class InvokeStorageTest : public BookTest {
protected:
    void SetUp() override {
        BookTest::SetUp();
        // A fatal failure in SetUp makes gtest skip the test body, so an unbuilt tool gives one
        // clear message instead of a failure for every command.
        ASSERT_TRUE(fs::exists(invoke_tool_path())) << invoke_tool_path() << " is not built";
    }

    // Runs the command and expects an answer; returns it without the line break.
    std::string ok(const std::string& command, const std::string& args = "{}") {
        const ProcessResult run = run_invoke_tool({command, args});
        // EXPECT rather than ASSERT, since gtest's fatal macros need a function that returns void.
        // After a failure the output still goes back to the caller's own check.
        EXPECT_EQ(run.exit_status, 0) << command << ": " << run.err;
        EXPECT_EQ(run.err, "");
        // The empty test comes first because back() on an empty string is undefined. One line
        // break is cut, so a second one would show up in the comparison.
        if (run.out.empty() || run.out.back() != '\n') return run.out;
        return run.out.substr(0, run.out.size() - 1);
    }

    // Runs the command and expects a rejection; returns its text.
    std::string rejected(const std::string& command, const std::string& args = "{}") {
        const ProcessResult run = run_invoke_tool({command, args});
        // The status must be exactly 1, so a tool that crashed or never started doesn't pass as a
        // rejection.
        EXPECT_EQ(run.exit_status, 1) << command << ": " << run.out;
        EXPECT_EQ(run.out, "");
        if (run.err.empty() || run.err.back() != '\n') return run.err;
        return run.err.substr(0, run.err.size() - 1);
    }

    static std::string book_args(const std::string& more = "") {
        // `more` is bare JSON members without braces: "sceneId":"s1" gives
        // {"folderName":"Book.orvikproj","sceneId":"s1"}. The comma is added just when there is
        // something to follow it.
        return R"({"folderName":"Book.orvikproj")" + (more.empty() ? "" : "," + more) + "}";
    }
};

// Follows two scenes through saving, history, reading, counting, creation and deletion. The steps
// build on each other: later counts and snapshots depend on the earlier saves, so their order
// matters.
TEST_F(InvokeStorageTest, ScenesWrittenThroughTheToolLandInTheBookWithTheirHistory) {
    write_text(book() / "manifest.json",
               manifest_json("book-1", R"([{"id":"c1","title":"One","scenes":[{"id":"s1","title":"First"},
                                           {"id":"s2","title":"Second"}]}])"));

    const std::string scene1 =
        R"("scene":{"schemaVersion":1,"id":"s1","wordCount":3,"updatedAt":"x","doc":{"type":"doc","n":1}})";
    EXPECT_EQ(ok("write_scene", book_args(scene1)), "null");
    // A record may also come as an array in field order: version 1, id "s2", word count 4, time
    // "y", null document.
    EXPECT_EQ(ok("write_scene", book_args(R"("scene":[1,"s2",4,"y",null])")), "null");
    const std::string first_file = read_text(book() / "scenes" / "s1.json");
    EXPECT_NE(first_file.find("\n  \"wordCount\": 3,\n"), std::string::npos) << first_file;
    // The "x" sent as updatedAt must have been replaced by a real time; 2024-01-01T00:00:00+00:00
    // is 25 characters long.
    EXPECT_EQ(json::parse(first_file).find("updatedAt")->as_string().size() >= 25, true);
    // Both scenes were saved for the first time, so there was no older version to keep.
    EXPECT_FALSE(fs::exists(book() / "history"));

    // A changed document keeps the stored version in the history.
    EXPECT_EQ(ok("write_scene", book_args(R"("scene":{"schemaVersion":1,"id":"s1","wordCount":5,)"
                                          R"("updatedAt":"x","doc":{"type":"doc","n":2}})")),
              "null");
    std::vector<fs::path> snapshots;
    for (const auto& entry : fs::directory_iterator(book() / "history" / "s1")) snapshots.push_back(entry.path());
    ASSERT_EQ(snapshots.size(), 1u);
    // The snapshot is the earlier file byte for byte, not a version written out again.
    EXPECT_EQ(read_text(snapshots[0]), first_file);
    // The snapshot's file name without its extension is the id that the snapshot commands use.
    const std::string snapshot_id = snapshots[0].stem().string();

    // The word count listed is the old version's 3, not the 5 just saved.
    const std::string listed = ok("list_scene_snapshots", book_args(R"("sceneId":"s1")"));
    EXPECT_TRUE(std::regex_match(listed, std::regex(R"(\[\{"id":")" + snapshot_id +
                                                    R"(","savedAt":"[0-9T:.-]+\+00:00","wordCount":3\}\])")))
        << listed;
    const std::string old_version =
        ok("read_scene_snapshot", book_args(R"("sceneId":"s1","snapshotId":")" + snapshot_id + "\""));
    EXPECT_NE(old_version.find(R"("wordCount":3,)"), std::string::npos);
    // The document was sent with "type" before "n" and comes back with its keys sorted. The second
    // closing brace ends the record, so "doc" is its last member.
    EXPECT_NE(old_version.find(R"("doc":{"n":1,"type":"doc"}})"), std::string::npos) << old_version;

    EXPECT_NE(ok("read_scene", book_args(R"("sceneId":"s1")")).find(R"("doc":{"n":2,"type":"doc"})"),
              std::string::npos);
    const std::string all = ok("read_all_scenes", book_args());
    EXPECT_NE(all.find(R"([{"chapterId":"c1","chapterTitle":"One","sceneId":"s1","sceneTitle":"First","scene":{)"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find(R"({"chapterId":"c1","chapterTitle":"One","sceneId":"s2","sceneTitle":"Second","scene":{"schemaVersion":1,"id":"s2","wordCount":4,)"),
              std::string::npos)
        << all;
    // 5 for s1 plus 4 for s2. The 3 in s1's history copy is not counted.
    EXPECT_EQ(ok("get_book_word_count", book_args()), "9");

    // s2 was saved once and has no history yet, so its folder can only come from this command.
    EXPECT_EQ(ok("snapshot_scene_now", book_args(R"("sceneId":"s2")")), "null");
    EXPECT_TRUE(fs::is_directory(book() / "history" / "s2"));

    // s3 is not in the manifest; creating it still works and answers with the new record, whose
    // document holds one empty paragraph.
    const std::string created = ok("create_scene", book_args(R"("sceneId":"s3")"));
    EXPECT_TRUE(std::regex_match(created, std::regex(R"(\{"schemaVersion":1,"id":"s3","wordCount":0,"updatedAt":"[^"]+",)"
                                                     R"("doc":\{"content":\[\{"type":"paragraph"\}\],"type":"doc"\}\})")))
        << created;
    EXPECT_EQ(ok("delete_scene", book_args(R"("sceneId":"s3")")), "null");
    EXPECT_FALSE(fs::exists(book() / "scenes" / "s3.json"));
}

// Refusals come in two kinds: texts from the command itself, and "invalid args" texts that name
// the argument and the command when the input doesn't fit.
TEST_F(InvokeStorageTest, SceneRefusalsAndArgumentErrors) {
    EXPECT_EQ(rejected("write_scene", book_args(R"("scene":{"schemaVersion":1,"id":"../x","wordCount":0,)"
                                                R"("updatedAt":"","doc":null})")),
              "Invalid scene id");
    EXPECT_EQ(rejected("read_scene", R"({"folderName":"..","sceneId":"s1"})"), "Invalid project path");
    EXPECT_EQ(rejected("read_scene", book_args(R"("sceneId":"none")")), no_such_file_text());
    EXPECT_EQ(rejected("read_scene", R"({"sceneId":"s1"})"),
              "invalid args `folderName` for command `read_scene`: command read_scene missing required key folderName");
    EXPECT_EQ(rejected("write_scene", book_args(R"("scene":{"schemaVersion":1,"id":"s1","wordCount":0,"updatedAt":""})")),
              "invalid args `scene` for command `write_scene`: missing field `doc`");
    // A malformed snapshot id gets its own text, different from the one for a file that isn't
    // there.
    EXPECT_EQ(rejected("read_scene_snapshot", book_args(R"("sceneId":"s1","snapshotId":"latest")")),
              "Invalid snapshot");
    EXPECT_EQ(ok("list_scene_snapshots", book_args(R"("sceneId":"s1")")), "[]");
    // The refused writes left no file behind. is_empty throws when the folder is missing, so this
    // also relies on the fixture having made it.
    EXPECT_TRUE(fs::is_empty(book() / "scenes"));
}

TEST_F(InvokeStorageTest, ManifestOutlineAndTemplates) {
    write_text(book() / "manifest.json", manifest_json("book-1", "[]", R"("zz":1)"));
    const std::string manifest = ok("read_manifest", book_args());
    // "zz" is a member the manifest record doesn't know. It must survive reading and writing back,
    // or saving would drop data.
    EXPECT_NE(manifest.find(R"("bookType":"fiction","zz":1})"), std::string::npos) << manifest;
    EXPECT_EQ(ok("write_manifest", book_args(R"("manifest":)" + manifest)), "null");
    EXPECT_EQ(json::parse(read_text(book() / "manifest.json")).find("zz")->as_u64(), 1u);
    // Writing stamps a new time over the one in the manifest.
    EXPECT_NE(json::parse(read_text(book() / "manifest.json")).find("updatedAt")->as_string(),
              "2024-01-01T00:00:00+00:00");

    const std::string outline = ok("read_outline_document", book_args());
    // No outline was written yet, so this is a default document. rfind(text, 0) == 0 means "starts
    // with".
    EXPECT_EQ(outline.rfind(R"({"schemaVersion":1,"doc":{"content":[{"attrs":{"level":1},)", 0), 0u) << outline;
    EXPECT_EQ(ok("write_outline_document", book_args(R"("document":[2,{"type":"doc","content":[]}])")), "null");
    EXPECT_EQ(ok("read_outline_document", book_args()), R"({"schemaVersion":2,"doc":{"content":[],"type":"doc"}})");
    EXPECT_EQ(rejected("write_outline_document", book_args(R"("document":{"schemaVersion":1})")),
              "invalid args `document` for command `write_outline_document`: missing field `doc`");

    // Custom templates take no folder name, so they don't belong to one book. Before the first
    // write the answer is null.
    EXPECT_EQ(ok("read_custom_templates"), "null");
    EXPECT_EQ(ok("write_custom_templates", R"({"document":{"b":1,"a":2}})"), "null");
    EXPECT_EQ(ok("read_custom_templates"), R"({"a":2,"b":1})");
}

TEST_F(InvokeStorageTest, BookDocuments) {
    // These documents travel as JSON values: keys come back sorted, while 1.0 stays 1.0 and a null
    // member is kept.
    for (const std::string name : {"picture_book", "relationships", "freeform"}) {
        EXPECT_EQ(ok("read_" + name, book_args()), "null") << name;
        EXPECT_EQ(ok("write_" + name, book_args(R"("document":{"y":[1.0],"x":null})")), "null") << name;
        EXPECT_EQ(ok("read_" + name, book_args()), R"({"x":null,"y":[1.0]})") << name;
    }
    // These travel as one string that is stored untouched, so even text that isn't JSON must come
    // back the same. An object in place of the string is refused.
    for (const std::string name : {"book_notes", "book_matter", "book_comments", "audiobook_cast"}) {
        EXPECT_EQ(ok("read_" + name, book_args()), "null") << name;
        EXPECT_EQ(ok("write_" + name, book_args(R"("json":"not \"json\" {")")), "null") << name;
        EXPECT_EQ(ok("read_" + name, book_args()), R"("not \"json\" {")") << name;
        EXPECT_EQ(rejected("write_" + name, book_args(R"("json":{})")).rfind("invalid args `json` for command `write_" + name + "`: ", 0), 0u);
    }
    EXPECT_EQ(read_text(book() / "book-matter.json"), "not \"json\" {");
    // The file name has no underscore, unlike the command. The broken content shows that a parse
    // error reaches the caller as the rejection text.
    write_text(book() / "picturebook.json", "{");
    EXPECT_EQ(rejected("read_picture_book", book_args()), "EOF while parsing an object at line 1 column 1");
    EXPECT_EQ(rejected("write_book_notes", R"({"folderName":"Gone.orvikproj","json":""})"), no_such_file_text());
}

TEST_F(InvokeStorageTest, ExportFilesWholeAndInChunks) {
    const fs::path whole = temp_home_.home() / "whole.bin";
    // The path goes into the JSON unescaped, so the temporary home's path must not contain quotes
    // or backslashes.
    EXPECT_EQ(ok("write_export_file", R"({"path":")" + whole.native() + R"(","bytes":[0,255,10]})"), "null");
    // The length 3 is needed: without it the string would end at the leading zero byte and be
    // empty.
    EXPECT_EQ(read_text(whole), std::string("\0\xff\n", 3));
    EXPECT_EQ(rejected("write_export_file", R"({"path":"x","bytes":[256]})").rfind("invalid args `bytes`", 0), 0u);

    fs::create_directories(temp_home_.home() / "Ex port");
    // The header carries the path percent-encoded: %20 is the space and %C3%A9 the two UTF-8 bytes
    // of "é".
    const std::string header = "x-path:" + temp_home_.home().native() + "/Ex%20port/r%C3%A9sum%C3%A9.pdf";
    const fs::path destination = temp_home_.home() / "Ex port" / "résumé.pdf";
    // Sends one chunk in a process of its own, so the unfinished export has to survive on disk
    // between calls.
    const auto send = [&](const std::string& body, std::vector<std::string> flags) {
        std::vector<std::string> args{"--body-stdin", "--header", header};
        for (const std::string& flag : flags) {
            args.push_back("--header");
            args.push_back(flag);
        }
        args.push_back("write_export_chunk");
        return run_invoke_tool(args, body);
    };
    EXPECT_EQ(send("a", {"x-first:1"}).exit_status, 0);
    EXPECT_EQ(send("bc", {}).exit_status, 0);
    // Until the chunk marked x-last arrives, nothing may appear under the final name. Then "a",
    // "bc" and "def" are there in order and the .part file is gone.
    EXPECT_FALSE(fs::exists(destination));
    const ProcessResult last = send("def", {"x-last:1"});
    EXPECT_EQ(last.exit_status, 0) << last.err;
    EXPECT_EQ(last.out, "null\n");
    EXPECT_EQ(read_text(destination), "abcdef");
    EXPECT_FALSE(fs::exists(temp_home_.home() / "Ex port" / "résumé.pdf.part"));

    const ProcessResult json_body = run_invoke_tool({"--header", header, "write_export_chunk", "{}"});
    EXPECT_EQ(json_body.exit_status, 1);
    EXPECT_EQ(json_body.err, "Expected raw bytes.\n");
    const ProcessResult no_path = run_invoke_tool({"--body-stdin", "write_export_chunk"}, "x");
    EXPECT_EQ(no_path.err, "Missing destination.\n");
    const ProcessResult bad_escape = run_invoke_tool({"--body-stdin", "--header", "x-path:/tmp/%zz", "write_export_chunk"}, "x");
    EXPECT_EQ(bad_escape.err, "invalid digit found in string\n");
}

TEST_F(InvokeStorageTest, ListSeries) {
    EXPECT_EQ(ok("list_series"), "[]");
    write_text(root() / "_series" / "s1" / "series.json", R"({"id":"s1","name":"Saga"})");
    // The manifest gives no links, and the listing must report the three of them as false.
    write_text(book() / "manifest.json", manifest_json("b", "[]", R"("series":{"seriesId":"s1","number":2})"));
    EXPECT_EQ(ok("list_series"),
              R"([{"id":"s1","name":"Saga","books":[{"folderName":"Book.orvikproj","title":"T","number":2,)"
              R"("bookType":"fiction","links":{"characters":false,"lore":false,"research":false}}]}])");
}

}  // namespace
}  // namespace orvik::testing
