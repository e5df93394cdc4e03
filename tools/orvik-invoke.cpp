// orvik-invoke: runs one command through the program's own start-up,
// dispatcher and command rows, without a window.
//
//   orvik-invoke [--events] [--body-stdin] [--header NAME:VALUE]... COMMAND [ARGS_JSON]
//   orvik-invoke [--events] --batch < REQUESTS
//
// Exit status: 0 with the answer on stdout (compact JSON and a line break,
// or the raw bytes as they are); 1 with the rejection on stderr (the text of
// a JSON string, or the compact JSON of any other value); 2 for an unknown
// command, with the shell's rejection text; 64 for a malformed command line.
//
// Batch mode runs several requests in one process, so that stateful commands
// (sessions, loaded engines) can be exercised: one JSON request per line,
//   {"cmd": NAME, "args": {...}}
//   {"cmd": NAME, "bodyFile": PATH, "headers": {"x-name": "value"}}
// with an optional "answerFile": PATH that receives the bytes of a raw answer.
// "bodyFile" names a regular file of at most 4 GiB; a path holding a NUL is
// refused.
// Each request runs to its answer before the next is read, and gives one line:
//   {"ok": ANSWER}        a JSON answer
//   {"raw": N}            a raw answer of N bytes (written to "answerFile")
//   {"err": REJECTION}    a rejection, an unknown command, a malformed line or
//                         any other failure of the line (such as want of memory)
// The exit status is 0 once every line has been answered.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/startup.h"
#include "base/allocator.h"
#include "base/error.h"
#include "base/fs_error.h"
#include "base/regular_file.h"
#include "dispatch/events.h"
#include "dispatch/invoke.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "batch_lines.h"

namespace {

using namespace orvik;
using invoke_tool::BatchLine;
using invoke_tool::InputLine;
using invoke_tool::LineReader;
using invoke_tool::read_batch_line;

constexpr int kUsageStatus = 64;

constexpr const char* kUsage =
    "usage: orvik-invoke [--events] [--body-stdin] [--header NAME:VALUE]... COMMAND [ARGS_JSON]\n"
    "       orvik-invoke [--events] --batch < REQUESTS\n";

// Prints every event as one line "NAME PAYLOAD" on stderr.
class StderrEventSink final : public dispatch::EventSink {
public:
    explicit StderrEventSink(bool enabled) : enabled_(enabled) {}
    void emit(std::string_view event, std::string_view payload_json) override {
        if (!enabled_) return;
        std::lock_guard lock(mutex_);
        std::string line;
        line.reserve(event.size() + payload_json.size() + 2);
        line.append(event).append(" ").append(payload_json).append("\n");
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }

private:
    bool enabled_;
    std::mutex mutex_;
};

struct CommandLine {
    bool events = false;
    bool batch = false;
    bool body_stdin = false;
    dispatch::Headers headers;
    std::vector<std::string> positional;
};

[[noreturn]] void usage_error(std::string_view message) {
    std::cerr << "orvik-invoke: " << message << "\n" << kUsage;
    std::exit(kUsageStatus);
}

CommandLine parse_command_line(int argc, char** argv) {
    CommandLine line;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (!options_ended && a == "--") {
            options_ended = true;
        } else if (!options_ended && a == "--events") {
            line.events = true;
        } else if (!options_ended && a == "--batch") {
            line.batch = true;
        } else if (!options_ended && a == "--body-stdin") {
            line.body_stdin = true;
        } else if (!options_ended && a == "--header") {
            if (i + 1 >= argc) usage_error("--header needs NAME:VALUE");
            std::string_view h = argv[++i];
            auto colon = h.find(':');
            if (colon == std::string_view::npos || colon == 0) usage_error("--header needs NAME:VALUE");
            line.headers.add(std::string(h.substr(0, colon)), std::string(h.substr(colon + 1)));
        } else if (!options_ended && a == "--help") {
            std::cout << kUsage;
            std::exit(0);
        } else if (!options_ended && a.starts_with("--")) {
            usage_error("unknown option " + std::string(a));
        } else {
            line.positional.emplace_back(a);
        }
    }
    if (line.batch) {
        if (!line.positional.empty() || line.body_stdin || !line.headers.empty())
            usage_error("--batch takes its requests from stdin only");
        return line;
    }
    if (line.positional.empty()) usage_error("missing COMMAND");
    if (line.positional.size() > 2) usage_error("too many arguments");
    if (line.body_stdin && line.positional.size() == 2) usage_error("ARGS_JSON and --body-stdin exclude each other");
    return line;
}

// All of stdin, for --body-stdin.
std::string read_stdin() {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    return bytes;
}

// The most a "bodyFile" may hold: the largest body a command takes is a
// narration, whose audio the program keeps no larger than a WAV file's data
// can be (about 4 GiB).
constexpr std::uint64_t kMaxBodyFileBytes = std::uint64_t{4} << 30;

// The bytes of a "bodyFile", a regular file of at most kMaxBodyFileBytes;
// throws orvik::Error naming why it cannot be the body (a folder, a device
// that would be read without end, a file too large, a failed read).
std::string read_body_file(const std::string& path) {
    std::error_code error;
    std::optional<std::string> bytes = try_read_regular_file(path, error, kMaxBodyFileBytes);
    if (bytes) return std::move(*bytes);
    if (error == ReadFileError::TooLarge)
        throw Error(path + " is larger than " + std::to_string(kMaxBodyFileBytes) + " bytes, the most a body may hold");
    throw Error("can't read " + path + ": " + error_text(error));
}

void write_all(std::FILE* out, std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fflush(out);
}

int print_answer(const dispatch::Answer& answer) {
    switch (answer.kind) {
        case dispatch::AnswerKind::Json:
            // Written as it stands: a copy with its line break would double
            // the memory a large answer needs.
            write_all(stdout, answer.body);
            write_all(stdout, "\n");
            return 0;
        case dispatch::AnswerKind::Raw: write_all(stdout, answer.body); return 0;
        case dispatch::AnswerKind::Rejection: break;
    }
    // A JSON string rejection is shown as its text; any other value as JSON.
    std::string shown = answer.body;
    try {
        json::Value value = json::parse(answer.body);
        if (value.is_string()) shown = value.as_string();
    } catch (const Error&) {
    }
    write_all(stderr, shown + "\n");
    return 1;
}

// Runs one request through the dispatcher and waits for its answer; an
// unknown command answers as a rejection with the shell's text.
dispatch::Answer run_request(app::Application& application, dispatch::InvokeRequest request) {
    std::promise<dispatch::Answer> answered;
    auto answer = answered.get_future();
    std::string command = request.command;
    request.responder = dispatch::Responder([&answered](dispatch::Answer a) { answered.set_value(std::move(a)); });
    if (!application.dispatcher().dispatch(std::move(request)))
        return dispatch::Answer::reject_text(dispatch::command_not_found_text(command));
    return answer.get();
}

// The path a member of a batch line names. A NUL would cut it short where
// the system reads it, so it is refused.
const std::string& path_member(const json::Value& value, std::string_view key) {
    const std::string quoted_key = "\"" + std::string(key) + "\"";
    if (!value.is_string()) throw Error(quoted_key + " must be a path");
    if (value.as_string().find('\0') != std::string::npos)
        throw Error(quoted_key + " must be a path without a NUL character");
    return value.as_string();
}

// Reads one batch line into a request; throws orvik::Error with the reason
// when the line is not a request. `answer_file` receives "answerFile". The
// request's arguments are the line's own text.
dispatch::InvokeRequest batch_request(const InputLine& line, std::optional<std::string>& answer_file) {
    BatchLine read = read_batch_line(line.text);
    if (!read.cmd || !read.cmd->is_string()) throw Error("a request needs \"cmd\" as a string");
    dispatch::InvokeRequest request;
    request.command = std::move(read.cmd->as_string());
    if (read.args && read.body_file) throw Error("\"args\" and \"bodyFile\" exclude each other");
    if (read.body_file) {
        request.payload = dispatch::Payload::raw(read_body_file(path_member(*read.body_file, "bodyFile")));
    } else if (read.args) {
        request.payload = dispatch::Payload::json_text(line.text, line.owner, std::move(*read.args));
    }
    if (read.headers) {
        if (!read.headers->is_object()) throw Error("\"headers\" must be an object of texts");
        for (const auto& [name, header] : read.headers->as_object()) {
            if (!header.is_string()) throw Error("\"headers\" must be an object of texts");
            request.headers.add(name, header.as_string());
        }
    }
    if (read.answer_file) answer_file = path_member(*read.answer_file, "answerFile");
    return request;
}

// One answer line: `head`, the answer's body (moved out of the answer, never
// copied: a large answer would need twice its memory) and `tail`, then a
// line break.
struct AnswerLine {
    std::string head;
    std::string body;
    std::string_view tail;
};

AnswerLine error_line(std::string_view text) {
    AnswerLine line{"{\"err\":", {}, "}"};
    json::append_quoted(line.body, text);
    return line;
}

AnswerLine batch_answer_line(dispatch::Answer answer, const std::optional<std::string>& answer_file) {
    switch (answer.kind) {
        case dispatch::AnswerKind::Json:
            return {"{\"ok\":", std::move(answer.body), "}"};
        case dispatch::AnswerKind::Rejection:
            return {"{\"err\":", std::move(answer.body), "}"};
        case dispatch::AnswerKind::Raw: break;
    }
    if (answer_file) {
        int fd = ::open(answer_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        bool written = fd >= 0;
        std::size_t done = 0;
        while (written && done < answer.body.size()) {
            ssize_t n = ::write(fd, answer.body.data() + done, answer.body.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) written = false; else done += static_cast<std::size_t>(n);
        }
        if (fd >= 0) ::close(fd);
        if (!written) return error_line("orvik-invoke: can't write " + *answer_file);
    }
    return {"{\"raw\":" + std::to_string(answer.body.size()) + "}", {}, {}};
}

// The answer line of one batch line; none for a blank line, which is not
// a request. Whatever fails while the line is handled becomes its error, so
// that the lines after it are still answered.
std::optional<AnswerLine> batch_line_answer(app::Application& application, const InputLine& line) {
    if (line.text.find_first_not_of(" \t\r") == std::string_view::npos) return std::nullopt;
    std::string text;
    try {
        std::optional<std::string> answer_file;
        dispatch::InvokeRequest request = batch_request(line, answer_file);
        return batch_answer_line(run_request(application, std::move(request)), answer_file);
    } catch (const Error& e) {
        text = std::string("orvik-invoke: malformed request: ") + e.what();
    } catch (const std::bad_alloc&) {
        text = "orvik-invoke: not enough memory for this request";
    } catch (const std::exception& e) {
        text = std::string("orvik-invoke: ") + e.what();
    }
    return error_line(text);
}

int run_batch(dispatch::EventSink& events) {
    auto application = app::start_application(events);
    LineReader lines(STDIN_FILENO);
    InputLine line;
    while (lines.next(line)) {
        std::optional<AnswerLine> out = batch_line_answer(*application, line);
        line = {};  // let go of the buffer, so that the next lines can use it again
        if (!out) continue;
        // An empty piece may have no storage at all, which fwrite must not be given.
        for (const std::string_view piece : {std::string_view(out->head), std::string_view(out->body), out->tail}) {
            if (!piece.empty()) std::fwrite(piece.data(), 1, piece.size(), stdout);
        }
        write_all(stdout, "\n");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    orvik::tune_allocator();
    CommandLine line = parse_command_line(argc, argv);
    if (line.batch) {
        StderrEventSink events(line.events);
        return run_batch(events);
    }

    dispatch::InvokeRequest request;
    request.command = line.positional[0];
    request.headers = std::move(line.headers);
    if (line.body_stdin) {
        request.payload = dispatch::Payload::raw(read_stdin());
    } else if (line.positional.size() == 2) {
        try {
            request.payload = dispatch::Payload::json_text(std::move(line.positional[1]));
        } catch (const Error& e) {
            usage_error(std::string("ARGS_JSON is not JSON: ") + e.what());
        }
    }

    StderrEventSink events(line.events);
    int status;
    {
        std::promise<dispatch::Answer> answered;
        auto answer = answered.get_future();
        auto application = app::start_application(events);
        request.responder = dispatch::Responder([&answered](dispatch::Answer a) { answered.set_value(std::move(a)); });
        if (!application->dispatcher().dispatch(std::move(request))) {
            write_all(stderr, dispatch::command_not_found_text(request.command) + "\n");
            return 2;
        }
        status = print_answer(answer.get());
    }
    return status;
}
