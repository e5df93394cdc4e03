/*
 * Starts a program with posix_spawnp, feeds its input, hands out its error pipe and collects its
 * exit code. The constructor keeps the parent's pipe ends and the pid. Each path that ends the
 * child's life goes through reap_locked(), which records the exit code once; wait(), wait_for(),
 * terminate() and the destructor share that record under the mutex.
 */
#include "base/child_process.h"

#include <cerrno>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/error.h"
#include "base/fs_error.h"

extern char** environ;

namespace orvik {

namespace {

void close_fd(int& fd) noexcept {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Folds both kinds of ending into one number: exit(3) gives 3, death by SIGKILL (9) gives 137. A
// program that itself exits with 137 looks the same.
int code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args, Options options) {
    int input[2] = {-1, -1};
    int error[2] = {-1, -1};
    auto close_all = [&] {
        for (int* fd : {&input[0], &input[1], &error[0], &error[1]}) close_fd(*fd);
    };
    // Close-on-exec keeps the original pipe ends out of the child; the copies dup2 makes at 0 and
    // 2 lack the flag and survive. A child that inherited the write end of its own input would
    // never see end of file.
    if ((options.pipe_input && ::pipe2(input, O_CLOEXEC) != 0) ||
        (options.pipe_error && ::pipe2(error, O_CLOEXEC) != 0)) {
        // Saved first, because the closes may overwrite errno.
        const int e = errno;
        close_all();
        throw Error(os_error_text(e));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.pipe_input) {
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (options.pipe_error) {
        posix_spawn_file_actions_adddup2(&actions, error[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // The child starts with default signal dispositions (SIGPIPE is ignored
    // in this process) and an empty signal mask.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int spawned = ::posix_spawnp(&pid_, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The child has its own copies by now. If error[1] stayed open here, a reader of the error
    // pipe would never reach end of file; if input[0] did, writes would not fail with EPIPE after
    // the child is gone.
    close_fd(input[0]);
    close_fd(error[1]);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (spawned != 0) {
        close_all();
        pid_ = -1;
        throw Error(os_error_text(spawned));
    }
    input_fd_ = input[1];
    error_fd_ = error[0];
}

ChildProcess::~ChildProcess() {
    close_input();
    close_fd(error_fd_);
    std::lock_guard lock(mutex_);
    if (pid_ > 0 && !reaped_) {
        // A child that has already ended keeps its own status; one still running is killed at
        // once, with no grace period, and the blocking reap then collects it.
        if (!reap_locked(false)) {
            ::kill(pid_, SIGKILL);
            reap_locked(true);
        }
    }
}

int ChildProcess::write_input(std::string_view bytes) {
    if (input_fd_ < 0) return EBADF;
    while (!bytes.empty()) {
        const ssize_t n = ::write(input_fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

void ChildProcess::close_input() noexcept { close_fd(input_fd_); }

int ChildProcess::take_error_pipe() noexcept {
    const int fd = error_fd_;
    error_fd_ = -1;
    return fd;
}

// Once reaped, the pid may belong to another process, so the flag is tested before any waitpid and
// the stored code stands.
bool ChildProcess::reap_locked(bool block) {
    if (reaped_) return true;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            exit_code_ = code_of(status);
            return true;
        }
        if (done == 0) return false;
        if (errno == EINTR) continue;
        throw Error(os_error_text(errno));
    }
}

int ChildProcess::wait() {
    // Block until the end without reaping, so that terminate() may still
    // signal the pid safely meanwhile; then reap under the lock.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
        if (errno == EINTR) continue;
        std::lock_guard lock(mutex_);
        // Another thread's wait_for() may have reaped the child first; waitid then fails, but the
        // exit code is already recorded.
        if (reaped_) return exit_code_;
        throw Error(os_error_text(errno));
    }
    std::lock_guard lock(mutex_);
    reap_locked(true);
    return exit_code_;
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            // Checked before the deadline, so a zero timeout still polls once.
            if (reap_locked(false)) return exit_code_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(pause);
        // Sleeps run 1, 2, 4, 8, 16, then 20 ms, so a short-lived child is noticed quickly and the
        // return may overshoot the deadline by about one pause.
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

void ChildProcess::terminate() noexcept {
    std::lock_guard lock(mutex_);
    if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
}

}  // namespace orvik
