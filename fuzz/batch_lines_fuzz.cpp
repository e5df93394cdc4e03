// libFuzzer target for the input of `orvik-invoke --batch`: the input is
// the tool's standard input, read once from a file and once from a pipe (up
// to a pipe's buffer), and cut into lines by the tool's line reader; each
// line that is not blank is read as the tool reads a request.
//
// Besides not crashing, it checks what must always hold: both streams give
// exactly the input's lines (the text between line breaks, a last one
// without its break, no line for a break that ends the input); a line is
// refused with the same text as json::parse gives it, or, being JSON but no
// object, as "a request is a JSON object"; and a line that reads gives the
// members of the line's value, "args" read where it lies as the whole value.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "base/error.h"
#include "batch_lines.h"
#include "fuzz_support.h"
#include "dispatch/invoke.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/value.h"

using namespace orvik;
using namespace orvik::invoke_tool;

namespace {

using fuzz::check;
using fuzz::write_all;

std::vector<std::string> expected_lines(std::string_view input) {
    std::vector<std::string> lines;
    while (!input.empty()) {
        const std::size_t end = input.find('\n');
        lines.emplace_back(input.substr(0, end));
        if (end == std::string_view::npos) break;
        input.remove_prefix(end + 1);
    }
    return lines;
}

const json::Value* member(const json::Value& value, std::string_view key) {
    return value.find(key);
}

bool same_member(const std::optional<json::Value>& read, const json::Value& value, std::string_view key) {
    const json::Value* expected = member(value, key);
    return read.has_value() == (expected != nullptr) && (!read || *read == *expected);
}

void read_line(const InputLine& line) {
    if (line.text.find_first_not_of(" \t\r") == std::string_view::npos) return;
    std::optional<json::Value> value;
    std::string parse_refusal;
    try {
        value = json::parse(line.text);
    } catch (const json::ParseError& e) {
        parse_refusal = e.what();
    }
    try {
        BatchLine read = read_batch_line(line.text);
        check(value && value->is_object());
        check(same_member(read.cmd, *value, "cmd") && same_member(read.body_file, *value, "bodyFile") &&
              same_member(read.headers, *value, "headers") && same_member(read.answer_file, *value, "answerFile"));
        const json::Value* args = member(*value, "args");
        check(read.args.has_value() == (args != nullptr));
        if (read.args) {
            const dispatch::Payload payload = dispatch::Payload::json_text(line.text, line.owner, std::move(*read.args));
            check(payload.json_value() == *args);
        }
    } catch (const Error& e) {
        if (!value) check(parse_refusal == e.what());
        else check(!value->is_object() && std::string_view(e.what()) == "a request is a JSON object");
    }
}

std::vector<std::string> lines_of(int fd) {
    std::vector<std::string> lines;
    LineReader reader(fd);
    InputLine line;
    while (reader.next(line)) {
        lines.emplace_back(line.text);
        read_line(line);
        line = {};
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::ScratchFolder scratch("batch-fuzz");
    const std::filesystem::path file = scratch.path() / "requests.jsonl";
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> expected = expected_lines(input);

    fuzz::write_file(file, input);
    const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    check(in >= 0);
    check(lines_of(in) == expected);
    ::close(in);

    if (size <= 65536) {
        int pipe_fds[2];
        check(::pipe2(pipe_fds, O_CLOEXEC) == 0);
        write_all(pipe_fds[1], input);
        ::close(pipe_fds[1]);
        std::vector<std::string> from_pipe;
        {
            // The lines are checked again only through the file.
            LineReader reader(pipe_fds[0]);
            InputLine line;
            while (reader.next(line)) {
                from_pipe.emplace_back(line.text);
                line = {};
            }
        }
        ::close(pipe_fds[0]);
        check(from_pipe == expected);
    }
    return 0;
}
