#pragma once
// A child program started without a shell: the program and its arguments
// are passed one by one (a bare name is looked up on PATH), its standard
// input and error may be pipes to this process, its standard output goes to
// /dev/null. The owner waits for it; a process that is destroyed while it
// still runs is terminated and waited for, so none is left as an orphan or
// a zombie.
//
// Thread rules: write_input() and close_input() belong to one thread at a
// time; wait(), wait_for() and terminate() may run from different threads at
// once (a cancel may stop a process that another thread waits for). The pid
// is reaped under a lock, so a signal never reaches a recycled pid.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace orvik {

class ChildProcess {
public:
    struct Options {
        bool pipe_input = false;   // else /dev/null
        bool pipe_error = false;   // else /dev/null
    };

    //! Starts the program; throws orvik::Error with the system's error text
    //! when it cannot be started (the program missing among them).
    ChildProcess(const std::string& program, const std::vector<std::string>& args, Options options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    //! Writes all bytes to the standard input (short writes continue,
    //! interrupted ones repeat). Gives 0 or errno (EPIPE once the program
    //! has closed it, EBADF once it is closed here).
    int write_input(std::string_view bytes);
    void close_input() noexcept;

    //! The read end of the standard error pipe; the caller takes it over
    //! (-1 without a pipe or once taken).
    int take_error_pipe() noexcept;

    //! Waits for the end; gives the exit code, or 128 + signal for a
    //! program ended by a signal. Throws orvik::Error with the system's text
    //! when waiting fails.
    int wait();
    //! The same, giving none when the program still runs after `timeout`.
    std::optional<int> wait_for(std::chrono::milliseconds timeout);
    //! Sends SIGKILL unless the program has already been reaped.
    void terminate() noexcept;

private:
    // Reaps the pid if it has ended (blocking when `block`); the lock is held.
    bool reap_locked(bool block);

    pid_t pid_ = -1;
    int input_fd_ = -1;
    int error_fd_ = -1;
    std::mutex mutex_;
    bool reaped_ = false;
    int exit_code_ = -1;
};

}  // namespace orvik
