/*
 * Runs the tool as a child process and collects what it printed and how it ended. The input is
 * first written to a file in a fresh temporary folder; the child then gets that file and two
 * output files as its standard streams. The parent reads the outputs back after waiting for the
 * child to end.
 */
#include "invoke_tool.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace orvik::testing {

namespace {

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::string invoke_tool_path() { return std::string(ORVIK_BINARY_DIR) + "/tools/orvik-invoke"; }

ToolRun run_invoke_tool(const std::vector<std::string>& args, const std::string& stdin_bytes) {
    // Files rather than pipes: nothing can block, whatever the tool writes.
    TempDir dir;
    const fs::path in = dir.path() / "in", out = dir.path() / "out", err = dir.path() / "err";
    // The unnamed stream closes at the end of this statement, so the bytes are in the file before
    // the child opens it.
    std::ofstream(in, std::ios::binary) << stdin_bytes;

    const std::string program = invoke_tool_path();
    // These pointers borrow from `program` and `args`, which must stay unchanged until execv.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int fd_in = ::open(in.c_str(), O_RDONLY);
        const int fd_out = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int fd_err = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // _exit skips the exit handlers and buffered output copied from the parent.
        if (fd_in < 0 || fd_out < 0 || fd_err < 0) ::_exit(127);
        ::dup2(fd_in, 0);
        ::dup2(fd_out, 1);
        ::dup2(fd_err, 2);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int wait_status = 0;
    // A signal can interrupt the wait, which is then repeated.
    while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    ToolRun run;
    run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    run.out = slurp(out);
    run.err = slurp(err);
    return run;
}

}  // namespace orvik::testing
