// The batch tool's input: lines of any length in one stream, each read as a
// request as reading it into a JSON value would, its errors included.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/error.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "support/file_helpers.h"
#include "support/run_process.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
namespace json = orvik::json;
using orvik::testing::run_invoke_tool;

namespace {

// Cuts the tool's output at its line breaks. A last part without a break still counts and a final
// break adds no empty line, so the size of the result is the number of answers. An empty line in
// the middle would be kept as an empty string and upset the counts the tests check.
std::vector<std::string> lines_of(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The whole answer line expected for a refused request. The reason goes through append_quoted
// because it may hold quotes of its own, as in "bodyFile" must be a path, which have to be escaped
// inside the JSON text.
std::string malformed(const std::string& reason) {
    std::string line = "{\"err\":";
    json::append_quoted(line, "orvik-invoke: malformed request: " + reason);
    return line + "}";
}

// Takes the expected text from the JSON library itself, so a change in the parser's wording needs
// no change here. A sample that parses after all gives "(no error)", which then shows up as a
// mismatch.
std::string parse_error_of(const std::string& text) {
    try {
        (void)json::parse(text);
    } catch (const json::ParseError& e) {
        return e.what();
    }
    return "(no error)";
}

// A write_export_file request of `count` bytes (byte i is (i + salt) *
// step % 256) to `dest`, and those bytes.
struct ByteRequest {
    std::string line;
    std::string bytes;
};
ByteRequest byte_request(const fs::path& dest, int count, int salt, int step) {
    ByteRequest request;
    // The path goes into the JSON as it is, so it must hold no quote or backslash.
    request.line = R"({"cmd":"write_export_file","args":{"path":")" + dest.string() + R"(","bytes":[)";
    for (int i = 0; i < count; ++i) {
        if (i) request.line += ',';
        // The same value goes into both members, as a byte here and as a decimal number in the
        // line. With salt 1 and step 13 the bytes begin 13, 26, 39; at i = 19 the product 260
        // wraps to 4.
        request.bytes += static_cast<char>((i + salt) * step % 256);
        request.line += std::to_string((i + salt) * step % 256);
    }
    request.line += "]}}";
    return request;
}

class BatchLines : public orvik::testing::TempHomeTest {};

}  // namespace

// Sends two groups of bad lines as one batch: first texts that aren't JSON, then JSON that isn't a
// valid request. Answers come back in the order of the lines, so the position alone tells which
// sample an answer belongs to.
TEST_F(BatchLines, MalformedLinesAreRefusedWithTheReadersText) {
    // Only the samples are listed, as parse_error_of supplies the texts. The last one opens 127
    // arrays inside the object, 128 levels in all.
    const std::vector<std::string> syntax = {
        "[1,2",
        R"({"cmd":)",
        R"({"cmd":"list_projects"} x)",
        R"({"cmd":"list_projects","args":{"a":}})",
        R"({"cmd":"list_projects","args":[1,,2]})",
        R"({"cmd":"list_projects","other":{"x":[1,2}})",
        "{\"cmd\":\"list_projects\",\"args\":{\"a\":\"\xff\"}}",
        "{\"cmd\":\"list_projects\",\"args\":" + std::string(127, '[') + std::string(127, ']') + "}",
    };
    std::string input;
    for (const auto& line : syntax) input += line + "\n";
    // These parse as JSON and are refused for their shape, so the expected reason is spelled out
    // beside each. A null answerFile is refused too, not taken as an absent one.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {R"("text")", "a request is a JSON object"},
        {R"([{"cmd":"list_projects"}])", "a request is a JSON object"},
        {R"({"cmd":1})", "a request needs \"cmd\" as a string"},
        {R"({"args":{}})", "a request needs \"cmd\" as a string"},
        {R"({"cmd":"list_projects","args":{},"bodyFile":"x"})", "\"args\" and \"bodyFile\" exclude each other"},
        {R"({"cmd":"list_projects","bodyFile":7})", "\"bodyFile\" must be a path"},
        {R"({"cmd":"list_projects","headers":[1]})", "\"headers\" must be an object of texts"},
        {R"({"cmd":"list_projects","headers":{"a":1}})", "\"headers\" must be an object of texts"},
        {R"({"cmd":"list_projects","answerFile":null})", "\"answerFile\" must be a path"},
    };
    for (const auto& [line, reason] : refused) input += line + "\n";
    const auto r = run_invoke_tool({"--batch"}, input);
    // Refused lines are answers like others: they don't change the exit status of the batch.
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const auto answers = lines_of(r.out);
    // Must hold before the loops below index into the answers.
    ASSERT_EQ(answers.size(), syntax.size() + refused.size()) << r.out;
    for (std::size_t i = 0; i < syntax.size(); ++i) {
        EXPECT_EQ(answers[i], malformed(parse_error_of(syntax[i]))) << syntax[i];
    }
    for (std::size_t i = 0; i < refused.size(); ++i) {
        // The second group follows the first, so refused[0] is answer 8, right after the eight
        // syntax samples.
        EXPECT_EQ(answers[syntax.size() + i], malformed(refused[i].second)) << refused[i].first;
    }
}

TEST_F(BatchLines, LinesOfAnyLengthInOneStream) {
    // A line of several megabytes between short ones, line ends of both
    // kinds, blank lines, repeated keys (the last counts) and a last line
    // without its line break.
    const fs::path dest = temp_home_.home() / "big.bin";
    std::string bytes;
    std::string big = R"({"cmd":"write_export_file","args":{"path":")" + dest.string() + R"(","bytes":[)";
    for (int i = 0; i < 1'500'000; ++i) {
        if (i) big += ',';
        bytes += static_cast<char>(i * 31 % 256);
        big += std::to_string(i * 31 % 256);
    }
    big += "]}}";
    // Makes sure the line really is over 4 MiB. A number takes about 3.6 characters with its
    // comma, so 1,500,000 of them give some 5.3 million.
    ASSERT_GT(big.size(), 4u << 20);
    std::string input;
    input += R"({"cmd":"list_projects"})" "\n";
    // Two blank lines, one empty and one of white space with a carriage return. Neither gets an
    // answer.
    input += "\n  \t\r\n";
    input += big + "\n";
    // If the first "cmd" counted, the answer would be an error about no_such_command.
    input += R"({"cmd":"no_such_command","cmd":"list_projects"})" "\r\n";
    for (int i = 0; i < 2000; ++i) input += R"({"cmd":"list_projects","args":{"pad":")" + std::to_string(i) + "\"}}\n";
    input += R"({"cmd":"list_projects"})";
    const auto r = run_invoke_tool({"--batch"}, input);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const auto answers = lines_of(r.out);
    // One short line, the big one, the one with repeated keys, 2000 padded ones and the last:
    // 2004. The blank lines add nothing.
    ASSERT_EQ(answers.size(), 2004u);
    EXPECT_EQ(answers[0], R"({"ok":[]})");
    EXPECT_EQ(answers[1], R"({"ok":null})");
    for (std::size_t i = 2; i < answers.size(); ++i) ASSERT_EQ(answers[i], R"({"ok":[]})") << i;
    // An answer of null doesn't show that the long line was read whole; the file's bytes do.
    EXPECT_EQ(orvik::testing::read_text(dest), bytes);
}

TEST_F(BatchLines, ManyLinesOfAFewBlocksEach) {
    // Lines of one to three of the reader's blocks (1 MiB) one after another,
    // each ending inside the next block: every one is read whole.
    std::string input;
    std::vector<std::string> expected;
    for (int line = 0; line < 6; ++line) {
        const fs::path dest = temp_home_.home() / ("part" + std::to_string(line) + ".bin");
        // The line number is the salt, so the files differ in content as well as length and a
        // mix-up between two lines shows.
        ByteRequest request = byte_request(dest, 250'000 + line * 150'000, line, 13);
        input += request.line + "\n";
        input += R"({"cmd":"list_projects"})" "\n";
        expected.push_back(std::move(request.bytes));
    }
    ASSERT_GT(input.size(), 9u << 20);
    const auto r = run_invoke_tool({"--batch"}, input);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const auto answers = lines_of(r.out);
    // Six writes, each followed by a list. The even answers are those of the writes.
    ASSERT_EQ(answers.size(), 12u);
    for (std::size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i], i % 2 == 0 ? R"({"ok":null})" : R"({"ok":[]})") << i;
    }
    for (std::size_t line = 0; line < expected.size(); ++line) {
        EXPECT_EQ(orvik::testing::read_text(temp_home_.home() / ("part" + std::to_string(line) + ".bin")),
                  expected[line])
            << line;
    }
}

TEST_F(BatchLines, PipedLinesOfAnyLength) {
    // Through a pipe, whose length is not known: lines of up to several
    // blocks between short ones, the last one without its line break.
    std::string input;
    std::vector<std::string> expected;
    for (int line = 0; line < 4; ++line) {
        const fs::path dest = temp_home_.home() / ("piped" + std::to_string(line) + ".bin");
        ByteRequest request = byte_request(dest, 100'000 + line * 500'000, line, 29);
        input += request.line + "\n";
        for (int i = 0; i < 300; ++i) input += R"({"cmd":"list_projects"})" "\n";
        expected.push_back(std::move(request.bytes));
    }
    input += R"({"cmd":"list_projects"})";
    ASSERT_GT(input.size(), 11u << 20);
    // The shell takes the argument after the script as $0, so the tool's path needs no quoting of
    // its own within the script. A pipeline's status is that of its last command, here the tool.
    const auto r = orvik::testing::run_process(
        "/bin/sh", {"-c", "cat | \"$0\" --batch", orvik::testing::invoke_tool_path()}, input);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const auto answers = lines_of(r.out);
    // Four groups of one write and 300 lists, then the last line: 1205 answers.
    ASSERT_EQ(answers.size(), 4u * 301 + 1);
    for (std::size_t i = 0; i < answers.size(); ++i) {
        // The writes are answers 0, 301, 602 and 903. The last answer, 1204, is a multiple of 301
        // too but belongs to a list, hence the second condition.
        ASSERT_EQ(answers[i], i % 301 == 0 && i < 4 * 301 ? R"({"ok":null})" : R"({"ok":[]})") << i;
    }
    for (std::size_t line = 0; line < expected.size(); ++line) {
        EXPECT_EQ(orvik::testing::read_text(temp_home_.home() / ("piped" + std::to_string(line) + ".bin")),
                  expected[line])
            << line;
    }
}
