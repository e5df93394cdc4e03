/*
 * Runs a desktop program under test as a child process and collects its exit status, output, error
 * text and optional report. Both public entry points lead to one routine, which writes a launcher
 * script, builds arguments and environment, forks, waits and then reads the results back from
 * files. Those files have fixed names in the work folder, so runs that overlap in time need
 * separate folders. A display must be available before a run: either DISPLAY is set, or xvfb-run
 * is on the path to supply a virtual one.
 */
#include "desktop_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/run_process.h"
#include "support/sanitizer_status.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace fs = std::filesystem;

namespace orvik::testing {

namespace {

// A file that can't be opened reads as an empty string, so callers can't tell it from an empty
// file.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A DISPLAY that is set but empty counts as no display.
bool has_display() {
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

// Walks the colon-separated entries in order and returns the first executable match. Empty entries
// are skipped: "/a::/b" tries only /a and /b.
std::optional<std::string> find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty()) {
            const fs::path candidate = fs::path(dir) / name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

bool desktop_available() { return has_display() || find_on_path("xvfb-run").has_value(); }

std::string desktop_program_path() { return std::string(ORVIK_BINARY_DIR) + "/orvik-author"; }

namespace {

// Inside single quotes the shell expands nothing, so only the quote itself needs care: it closes
// the string, adds an escaped quote and reopens. The word it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

DesktopRun run_program(const std::string& program, const fs::path& script, const fs::path& work_folder,
                       const std::optional<fs::path>& snapshot, const DesktopCompanions& companions);

}  // namespace

DesktopRun run_desktop(const fs::path& script, const fs::path& work_folder, const std::optional<fs::path>& snapshot,
                       const DesktopCompanions& companions) {
    return run_program(desktop_program_path(), script, work_folder, snapshot, companions);
}

DesktopRun run_desktop_program(const std::string& program, const fs::path& script, const fs::path& work_folder,
                               const DesktopCompanions& companions) {
    return run_program(program, script, work_folder, std::nullopt, companions);
}

namespace {

DesktopRun run_program(const std::string& program, const fs::path& script, const fs::path& work_folder,
                       const std::optional<fs::path>& snapshot, const DesktopCompanions& companions) {
    const fs::path out = work_folder / "desktop.out";
    const fs::path err = work_folder / "desktop.err";
    const fs::path report = work_folder / "report.json";
    std::error_code ec;
    // A report left by an earlier run in this folder would otherwise be read as this run's. The
    // error code keeps a failed removal from throwing.
    fs::remove(report, ec);

    // The companions start first, in the display, then the program.
    const fs::path launcher = work_folder / "launch.sh";
    {
        // The inner scope closes the stream, so the script is fully written before the child reads
        // it.
        std::ofstream out(launcher, std::ios::binary | std::ios::trunc);
        out << "#!/bin/sh\n";
        for (const auto& command : companions.commands) {
            for (const std::string& word : command) out << shell_quoted(word) << ' ';
            // Each companion runs in the foreground and must return before the next line starts. A
            // failing one ends the launcher with status 90, and the program never runs.
            out << "|| exit 90\n";
        }
        // With exec the program replaces the shell, so its own exit status is what the launcher
        // reports.
        out << "exec " << shell_quoted(program) << "\n";
    }
    std::vector<std::string> args;
    // The bus wrapper goes in front, so whatever is appended below, xvfb-run included, runs inside
    // the private session.
    if (companions.private_session_bus) args = {"/usr/bin/dbus-run-session", "--"};
    if (has_display()) {
        args.push_back("/bin/sh");
        args.push_back(launcher.string());
    } else {
        // Tests run side by side: start the search for a free display
        // number at a different place for each.
        const std::string first_display = std::to_string(100 + ::getpid() % 800);
        for (std::string word : {*find_on_path("xvfb-run"), std::string("-a"), std::string("-n"), first_display,
                                 std::string("-s"), std::string("-screen 0 1280x1024x24"), std::string("/bin/sh"),
                                 launcher.string()}) {
            args.push_back(std::move(word));
        }
    }
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // Test settings inherited from the caller's environment are dropped, so the child sees
        // just those added below.
        if (entry.starts_with("ORVIK_TEST_")) continue;
        env.push_back(entry);
    }
    env.push_back("ORVIK_TEST_SCRIPT=" + script.string());
    env.push_back("ORVIK_TEST_REPORT=" + report.string());
    if (snapshot) env.push_back("ORVIK_TEST_SNAPSHOT=" + snapshot->string());
    for (const std::string& entry : companions.environment) env.push_back(entry);

    // These arrays point into the strings of args and env, so neither vector may change from here
    // until execve. Both arrays must end in a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    DesktopRun run;
    // Parent and child both call setpgid, so the group exists before the parent signals it,
    // whichever of them runs first.
    const pid_t pid = ::fork();
    if (pid < 0) return run;
    if (pid == 0) {
        // Its own process group, so that the display server goes with it.
        ::setpgid(0, 0);
        const int in = ::open("/dev/null", O_RDONLY);
        // Output goes to files rather than pipes, so a talkative child can't block on a full pipe
        // while the parent only waits.
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);

    // However long a busy machine makes the run take; one that hangs is
    // stopped at the hang limit.
    int status = 0;
    if (!waited_for_end(pid, status)) {
        run.timed_out = true;
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    // Whatever the program left behind in its group (a display server).
    ::kill(-pid, SIGTERM);
    // After a timeout or death by a signal, exit_status keeps its initial value. A failed execve
    // shows up here as 127.
    if (!run.timed_out && WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
    run.out = slurp(out);
    run.err = slurp(err);
    expect_no_sanitizer_report(program, run.exit_status, run.err);
    if (fs::exists(report, ec)) run.report = slurp(report);
    return run;
}

}  // namespace

}  // namespace orvik::testing
