/*
 * Starts a program with its three standard streams redirected to files in a temporary folder,
 * waits for it to end and reads the output files back into a ProcessResult. One internal function
 * does that work, and the two public runners differ in how they judge the exit status afterwards.
 * The helpers for the invoke tool go through the ordinary runner, so a sanitizer's report is
 * checked before their own expectations. Failures are recorded without stopping the test, so
 * callers still get a result to look at.
 */
#include "support/run_process.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "json/reader.h"
#include "support/hang_limit.h"
#include "support/sanitizer_status.h"
#include "support/temp_home.h"

// POSIX leaves this declaration to the program. Passing it to posix_spawn gives the child the
// environment as it stands at the call.
extern char** environ;

namespace fs = std::filesystem;

namespace orvik::testing {

namespace {

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Takes off one break at most: "a\n\n" becomes "a\n".
std::string without_line_break(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

ProcessResult spawn_and_wait(const std::string& program, const std::vector<std::string>& args,
                             const std::string& stdin_bytes) {
    TempDir streams;
    const std::string in = (streams.path() / "in").string();
    const std::string out = (streams.path() / "out").string();
    const std::string err = (streams.path() / "err").string();
    // The unnamed stream is closed at the end of this statement, so the bytes are in the file
    // before the child opens it.
    std::ofstream(in, std::ios::binary) << stdin_bytes;

    // The pointers lead into `program` and `args`, which must stay unchanged until the spawn; the
    // null entry ends the list.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    // Gives an error number rather than setting errno, and takes the path as it is, without a
    // search of PATH.
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);

    ProcessResult result;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program;
        return result;
    }
    // Waits for the program to end, however long a busy machine makes it
    // take; one that hangs (on a pipe, say) is stopped at the hang limit and
    // fails the test with its name instead of holding the run until ctest's
    // time-out.
    int status = 0;
    if (!waited_for_end(pid, status)) {
        ADD_FAILURE() << program << " did not end within " << kHangLimit.count() << " s";
        ::kill(pid, SIGKILL);
        // Reaps the killed child, so that no zombie stays behind; a wait broken off by a signal is
        // repeated.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // Exit code 3 gives 3; a child ended by a signal, SIGKILL above included, gives -1.
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = slurp(out);
    result.err = slurp(err);
    return result;
}

}  // namespace

bool waited_for_end(pid_t pid, int& status) {
    return eventually([&] {
        // With WNOHANG, 0 means the child is still running, so the polling goes on, as it does
        // after EINTR.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        return done == pid || (done < 0 && errno != EINTR);
    });
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& stdin_bytes) {
    ProcessResult result = spawn_and_wait(program, args, stdin_bytes);
    expect_no_sanitizer_report(program, result.exit_status, result.err);
    return result;
}

ProcessResult run_planted_fault(const std::string& program, const std::vector<std::string>& args) {
    ProcessResult result = spawn_and_wait(program, args, {});
    // Without a sanitizer's status in the build this expectation cannot hold, so such tests belong
    // in sanitizer builds.
    EXPECT_TRUE(is_sanitizer_report(result.exit_status))
        << program << " ended with status " << result.exit_status << ", not a sanitizer's report:\n" << result.err;
    return result;
}

std::string invoke_tool_path() { return std::string(ORVIK_BINARY_DIR) + "/tools/orvik-invoke"; }

ProcessResult run_invoke_tool(const std::vector<std::string>& args, const std::string& stdin_bytes) {
    return run_process(invoke_tool_path(), args, stdin_bytes);
}

json::Value invoke_ok(const std::string& command, const std::string& args_json) {
    const ProcessResult result = run_invoke_tool({command, args_json});
    EXPECT_EQ(result.exit_status, 0) << command << ": " << result.err;
    // EXPECT_EQ does not leave the function, so this return keeps a failed call's output from the
    // parser.
    if (result.exit_status != 0) return nullptr;
    return json::parse(result.out);
}

std::string invoke_error(const std::string& command, const std::string& args_json) {
    const ProcessResult result = run_invoke_tool({command, args_json});
    EXPECT_EQ(result.exit_status, 1) << command << ": " << result.out;
    return without_line_break(result.err);
}

std::vector<std::string> run_batch(const std::string& program, const std::vector<std::string>& requests) {
    std::string input;
    for (const std::string& request : requests) input += request + "\n";
    const ProcessResult result = run_process(program, {"--batch"}, input);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    std::vector<std::string> lines;
    std::size_t start = 0;
    // "a\nb\n" gives "a" and "b", with no empty line after the last break; "a\n\nb" keeps its
    // empty middle line, and a last line without a break counts too.
    while (start < result.out.size()) {
        std::size_t end = result.out.find('\n', start);
        if (end == std::string::npos) end = result.out.size();
        lines.push_back(result.out.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<json::Value> invoke_batch(const std::vector<std::string>& requests) {
    const std::vector<std::string> lines = run_batch(invoke_tool_path(), requests);
    std::vector<json::Value> answers;
    std::string all_lines;
    for (const std::string& line : lines) {
        answers.push_back(json::parse(line));
        all_lines += line + "\n";
    }
    // The count is compared after parsing, and a mismatch does not stop the test: the caller may
    // get fewer answers than requests.
    EXPECT_EQ(answers.size(), requests.size()) << all_lines;
    return answers;
}

}  // namespace orvik::testing
