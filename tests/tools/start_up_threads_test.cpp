// What the headless tool's process holds while it waits for its next batch
// request: no more threads than the runtime's own.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/hang_limit.h"
#include "support/run_process.h"
#include "support/sanitizer_status.h"
#include "support/temp_home.h"

extern char** environ;

namespace {

// `orvik-invoke --batch` with its standard input and output as pipes, so that
// it can be looked at between two requests.
class BatchProcess {
public:
    BatchProcess() {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const std::string tool = orvik::testing::invoke_tool_path();
        char* argv[] = {const_cast<char*>(tool.c_str()), const_cast<char*>("--batch"), nullptr};
        if (::posix_spawn(&pid_, tool.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_tool_ = in[1];
        from_tool_ = out[0];
    }
    ~BatchProcess() {
        if (to_tool_ >= 0) ::close(to_tool_);
        if (pid_ > 0) {
            int status = 0;
            if (!wait_for_exit(status)) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            } else if (WIFEXITED(status)) {
                // Its standard error is the test's own, where a report shows.
                orvik::testing::expect_no_sanitizer_report(orvik::testing::invoke_tool_path(), WEXITSTATUS(status),
                                                           "(on the test's standard error)");
            }
        }
        if (from_tool_ >= 0) ::close(from_tool_);
    }

    bool started() const { return pid_ > 0; }

    // Sends one request line and gives its answer line (empty when none came
    // within the hang limit).
    std::string ask(const std::string& request) {
        const std::string line = request + "\n";
        if (::write(to_tool_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return {};
        std::string answer;
        char c;
        while (answer.empty() || answer.back() != '\n') {
            pollfd p{from_tool_, POLLIN, 0};
            const int limit_ms = static_cast<int>(std::chrono::milliseconds(orvik::testing::kHangLimit).count());
            if (::poll(&p, 1, limit_ms) <= 0 || ::read(from_tool_, &c, 1) != 1) return {};
            answer += c;
        }
        answer.pop_back();
        return answer;
    }

    // The number of threads of the process now.
    int threads() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
        }
        return -1;
    }

private:
    bool wait_for_exit(int& status) {
        return orvik::testing::eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; });
    }

    pid_t pid_ = -1;
    int to_tool_ = -1;
    int from_tool_ = -1;
};

class StartUpThreads : public orvik::testing::TempHomeTest {};

}  // namespace

TEST_F(StartUpThreads, ListingProjectsStartsNoThreadBeyondTheRuntimes) {
    ASSERT_TRUE(std::filesystem::exists(orvik::testing::invoke_tool_path()));
    // As a user's shell leaves them: nothing limits a library's own pool.
    for (const char* name : {"OPENBLAS_NUM_THREADS", "GOTO_NUM_THREADS", "OMP_NUM_THREADS"}) {
        temp_home_.environment().unset(name);
    }
    BatchProcess tool;
    ASSERT_TRUE(tool.started());
    EXPECT_EQ(tool.ask(R"({"cmd":"list_projects"})"), R"({"ok":[]})");
    // The main thread and the one worker that ran the task.
    EXPECT_LE(tool.threads(), 2);
    EXPECT_GE(tool.threads(), 1);
}
