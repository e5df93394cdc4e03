// The headless tool, run as a program under a temporary home.
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "json/value.h"
#include "json/writer.h"
#include "support/run_process.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
namespace json = orvik::json;
using orvik::testing::invoke_tool_path;
using orvik::testing::run_invoke_tool;

namespace {

const std::string kTool = invoke_tool_path();

// Reads in binary so that no byte is changed. A file that can't be opened gives an empty string,
// so a missing file fails a comparison with any expected content.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class InvokeTool : public orvik::testing::TempHomeTest {
protected:
    // A fatal failure in SetUp makes googletest skip the test's body, so a tool that isn't built
    // gives this one message instead of a string of odd exit statuses.
    void SetUp() override { ASSERT_TRUE(fs::exists(kTool)) << kTool << " is not built"; }
};

}  // namespace

// Checks the answer on standard output together with the file the command leaves in the temporary
// home.
TEST_F(InvokeTool, AnswersOnStdoutInTheSameFoldersAsTheProgram) {
    auto r = run_invoke_tool({"save_window_state", R"({"state":{"x":5,"y":6,"width":900,"height":700,"maximized":true}})"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "null\n");
    EXPECT_EQ(r.err, "");
    // Compares the whole file, so the order of the keys and the missing line break at the end
    // count too. The whole numbers sent come back as 5.0, 6.0 and so on.
    EXPECT_EQ(read_file(temp_home_.application_folder() / "window-state.json"),
              R"({"x":5.0,"y":6.0,"width":900.0,"height":700.0,"maximized":true})");

    fs::create_directories(temp_home_.library_root() / "Book.orvikproj");
    r = run_invoke_tool({"import_manuscript_image_bytes",
                            R"({"folderName":"Book.orvikproj","extension":".PNG","bytes":[1,2,3]})"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    std::smatch m;
    // The raw string has the delimiter x because the pattern itself holds a bracket followed by a
    // quote, which would end a plain one. The group leaves out the JSON quotes, so m[1] can be
    // used as a path below the project folder. The extension was sent as .PNG and must come back
    // in lower case.
    ASSERT_TRUE(std::regex_match(r.out, m, std::regex(R"x("(manuscript/[0-9a-f-]{36}\.png)"\n)x"))) << r.out;
    EXPECT_EQ(read_file(temp_home_.library_root() / "Book.orvikproj" / m[1].str()), "\x01\x02\x03");
}

// A command that refuses its arguments leaves standard output empty and gives its reason as plain
// text, not as JSON.
TEST_F(InvokeTool, RejectionsGoToStderrWithStatus1) {
    auto r = run_invoke_tool({"set_city_download_target", R"({"folderName":"a/b"})"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Invalid project path\n");

    r = run_invoke_tool({"save_window_state"});  // no ARGS_JSON: no members
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err,
              "invalid args `state` for command `save_window_state`: command save_window_state missing required key "
              "state\n");
}

// A misspelt name, one in another case and one cut short: names must match exactly. Status 2 tells
// an unknown command from one that ran and refused, which gives 1.
TEST_F(InvokeTool, UnknownCommandsExitWith2) {
    for (const char* name : {"list_projectz", "Save_window_state", "save_window"}) {
        auto r = run_invoke_tool({name, "{}"});
        EXPECT_EQ(r.exit_status, 2) << name;
        EXPECT_EQ(r.err, std::string("Command ") + name + " not found\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(InvokeTool, BodyFromStdinIsARawPayload) {
    // The length is given because the body starts with a zero byte; built from the literal alone,
    // the string would be empty.
    auto r = run_invoke_tool({"--body-stdin", "--header", "x-folder:Book.orvikproj", "save_window_state"},
                         std::string("\x00\x01 raw", 6));
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err,
              "invalid args `state` for command `save_window_state`: command save_window_state expected a value for "
              "key state but the IPC call used a bytes payload\n");
    // The refusal comes before anything is saved.
    EXPECT_FALSE(fs::exists(temp_home_.application_folder() / "window-state.json"));
}

// Mistakes in the command line itself: no command, arguments that aren't JSON, a header without a
// colon, arguments along with a body, and an unknown option. They share a status apart from 1 and
// 2, and the usage text.
TEST_F(InvokeTool, MalformedCommandLines) {
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"save_window_state", "{not json"},
        {"--header", "no-colon", "save_window_state"},
        {"--body-stdin", "save_window_state", "{}"},
        {"--frobnicate", "save_window_state"},
    };
    for (const auto& args : lines) {
        auto r = run_invoke_tool(args);
        EXPECT_EQ(r.exit_status, 64) << ::testing::PrintToString(args);
        EXPECT_NE(r.err.find("usage: orvik-invoke"), std::string::npos);
    }
}

// With the option on, a command that has no events to report must leave both streams as they are
// without it.
TEST_F(InvokeTool, EventsOptionLeavesAQuietCommandQuiet) {
    auto r = run_invoke_tool({"--events", "set_city_download_target", R"({"folderName":null})"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "null\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(InvokeTool, RawBodyWithHeadersReachesARawBodyCommand) {
    // The folder's name has a space so that there is something to decode in the x-path header.
    const fs::path dest = temp_home_.home() / "export dir" / "book.epub";
    fs::create_directories(dest.parent_path());
    // Six bytes with a zero among them and a last one that isn't valid UTF-8, so only a body
    // passed on as raw bytes arrives whole.
    const std::string body("PK\x03\x04\x00\xff", 6);
    // The destination travels percent-encoded, as the front end sends it.
    std::string encoded;
    // Encodes spaces alone: "export dir" becomes "export%20dir".
    for (char c : dest.string()) encoded += c == ' ' ? std::string("%20") : std::string(1, c);
    // The one chunk is both first and last, so the file is complete after a single call.
    auto r = run_invoke_tool({"--body-stdin", "--header", "x-path:" + encoded, "--header", "x-first:1", "--header",
                              "x-last:1", "write_export_chunk"},
                             body);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "null\n");
    EXPECT_EQ(read_file(dest), body);
}

// An empty library gives an empty list, not null or an error.
TEST_F(InvokeTool, ListsOfAnEmptyLibrary) {
    auto r = run_invoke_tool({"list_todos"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "[]\n");
}

TEST_F(InvokeTool, BatchRunsRequestsInOrderInOneProcess) {
    const fs::path body = temp_home_.home() / "body.bin";
    const fs::path dest = temp_home_.home() / "out.bin";
    { std::ofstream(body, std::ios::binary) << "chunk"; }
    // Good and bad requests are mixed on purpose: the write in the fifth must still work after the
    // third and fourth have failed.
    const auto answers = orvik::testing::invoke_batch({
        R"({"cmd":"save_window_state","args":{"state":{"x":1,"y":2,"width":3,"height":4,"maximized":false}}})",
        R"({"cmd":"list_projects"})",
        R"({"cmd":"set_city_download_target","args":{"folderName":"a/b"}})",
        R"({"cmd":"no_such_command","args":{}})",
        R"({"cmd":"write_export_chunk","bodyFile":")" + body.string() + R"(","headers":{"x-path":")" +
            dest.string() + R"(","x-first":"1","x-last":"1"}})",
        "[1,2]",
        R"({"cmd":"save_window_state","bodyFile":"/nonexistent/file"})",
    });
    ASSERT_EQ(answers.size(), 7u);
    EXPECT_EQ(json::to_compact(answers[0]), R"({"ok":null})");
    EXPECT_EQ(json::to_compact(answers[1]), R"({"ok":[]})");
    EXPECT_TRUE(fs::exists(temp_home_.application_folder() / "window-state.json"));
    EXPECT_EQ(json::to_compact(answers[2]), R"({"err":"Invalid project path"})");
    // Run by itself an unknown command ends the tool with status 2; in a batch it is one more
    // error answer.
    EXPECT_EQ(json::to_compact(answers[3]), R"({"err":"Command no_such_command not found"})");
    EXPECT_EQ(json::to_compact(answers[4]), R"({"ok":null})");
    EXPECT_EQ(read_file(dest), "chunk");
    // The sixth request is JSON but not an object, the seventh names a body file that doesn't
    // exist. Only the start of the text is checked for these two.
    for (int i : {5, 6}) {
        ASSERT_NE(answers[i].find("err"), nullptr) << json::to_compact(answers[i]);
        EXPECT_TRUE(answers[i].find("err")->as_string().starts_with("orvik-invoke: malformed request: "));
    }
}
