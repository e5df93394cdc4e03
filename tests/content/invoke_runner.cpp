/*
 * Runs the invoke tool as a child process for tests and hands back its exit status and both output
 * texts. The outputs go to files in a temporary folder and are read once the child has ended, so a
 * long answer cannot block it as a full pipe would. Two wrappers build on this: one expects status
 * 0 and parses the answer as JSON, the other expects status 1 and returns the error text.
 */
#include "invoke_runner.h"

#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <vector>

#include <gtest/gtest.h>

#include "json/reader.h"
#include "storage/book_fixture.h"
#include "support/temp_home.h"

// POSIX leaves it to the program to declare this; passing it on gives the child the test's current
// environment.
extern char** environ;

namespace orvik::testing {

InvokeResult invoke_tool(const std::string& command, const std::string& args_json) {
    const std::string tool = std::string(ORVIK_BINARY_DIR) + "/tools/orvik-invoke";
    TempDir outputs;
    const std::string out_path = (outputs.path() / "out").string();
    const std::string err_path = (outputs.path() / "err").string();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv = {const_cast<char*>(tool.c_str()), const_cast<char*>(command.c_str()),
                               const_cast<char*>(args_json.c_str()), nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so zero means the child was started.
    const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);

    InvokeResult result;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << tool;
        return result;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which fails both wrappers' checks.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_text(out_path);
    result.err = read_text(err_path);
    return result;
}

json::Value invoke_ok(const std::string& command, const std::string& args_json) {
    const InvokeResult result = invoke_tool(command, args_json);
    EXPECT_EQ(result.status, 0) << command << ": " << result.err;
    // EXPECT_EQ does not stop the function, so a failed run returns null here instead of parsing
    // its output.
    if (result.status != 0) return nullptr;
    return json::parse(result.out);
}

std::string invoke_error(const std::string& command, const std::string& args_json) {
    const InvokeResult result = invoke_tool(command, args_json);
    EXPECT_EQ(result.status, 1) << command << ": " << result.out;
    std::string text = result.err;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace orvik::testing
