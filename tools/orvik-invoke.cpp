// orvik-invoke: runs one command through the program's own start-up,
// dispatcher and command rows, without a window.
//
//   orvik-invoke [--events] [--body-stdin] [--header NAME:VALUE]... COMMAND [ARGS_JSON]
//
// Exit status: 0 with the answer on stdout (compact JSON and a line break,
// or the raw bytes as they are); 1 with the rejection on stderr (the text of
// a JSON string, or the compact JSON of any other value); 2 for an unknown
// command, with the shell's rejection text; 64 for a malformed command line.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/startup.h"
#include "base/error.h"
#include "dispatch/events.h"
#include "dispatch/invoke.h"
#include "json/reader.h"
#include "json/value.h"

namespace {

using namespace orvik;

constexpr int kUsageStatus = 64;

constexpr const char* kUsage =
    "usage: orvik-invoke [--events] [--body-stdin] [--header NAME:VALUE]... COMMAND [ARGS_JSON]\n";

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
    if (line.positional.empty()) usage_error("missing COMMAND");
    if (line.positional.size() > 2) usage_error("too many arguments");
    if (line.body_stdin && line.positional.size() == 2) usage_error("ARGS_JSON and --body-stdin exclude each other");
    return line;
}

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

void write_all(std::FILE* out, std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fflush(out);
}

int print_answer(const dispatch::Answer& answer) {
    switch (answer.kind) {
        case dispatch::AnswerKind::Json: write_all(stdout, answer.body + "\n"); return 0;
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

}  // namespace

int main(int argc, char** argv) {
    CommandLine line = parse_command_line(argc, argv);

    dispatch::InvokeRequest request;
    request.command = line.positional[0];
    request.headers = std::move(line.headers);
    if (line.body_stdin) {
        request.payload = dispatch::Payload::raw(read_stdin());
    } else if (line.positional.size() == 2) {
        try {
            request.payload = dispatch::Payload::json(json::parse(line.positional[1]));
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
