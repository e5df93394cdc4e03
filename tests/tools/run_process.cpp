/*
 * Runs a program with fork and execv and three pipes for its standard streams. A single poll loop
 * writes the input and reads both outputs in turn, so neither process is stuck on a full pipe
 * while the other waits. The loop ends once both outputs are closed and the input is done with, or
 * when nothing happens for 30 seconds; the exit status is collected after it.
 */
#include "run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace orvik::testing {

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& stdin_bytes) {
    int in[2], out[2], err[2];
    // Exec closes the child's spare pipe ends, while the copies dup2 makes stay open. If the child
    // kept the write end of its own input, it would never see that input end.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit leaves the parent's buffers and exit handlers
        // alone.
        _exit(127);
    }
    // While the parent held these write ends, its reads would never reach the end of the output.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Writing to a child that has ended then fails with EPIPE instead of killing the tests.
    std::signal(SIGPIPE, SIG_IGN);

    ProcessResult result;
    std::size_t written = 0;
    int stdin_fd = in[1];
    if (stdin_bytes.empty()) {
        close(stdin_fd);
        stdin_fd = -1;
    } else {
        // A blocking write of a large input could wait on a child that is itself waiting for its
        // output to be read.
        fcntl(stdin_fd, F_SETFL, O_NONBLOCK);
    }
    int open_outputs = 2;
    while (open_outputs > 0 || stdin_fd >= 0) {
        // Poll skips entries whose descriptor is -1, which is how closed streams drop out.
        pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {stdin_fd, POLLOUT, 0}};
        if (poll(fds, 3, 30000) <= 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buffer[4096];
                ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    close(fds[i].fd);
                    (i == 0 ? out[0] : err[0]) = -1;
                    --open_outputs;
                }
            }
        }
        if (stdin_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(stdin_fd, stdin_bytes.data() + written, stdin_bytes.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            // The child takes no more input: count the rest as written so that the pipe is closed
            // below.
            if (n < 0 && errno != EAGAIN && errno != EINTR) written = stdin_bytes.size();
            if (written == stdin_bytes.size()) {
                close(stdin_fd);
                stdin_fd = -1;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1.
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace orvik::testing
