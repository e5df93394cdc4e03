#pragma once
// Named pipes where a file is expected, and a watchdog for calls that must
// not block on one.
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/hang_limit.h"

namespace orvik::testing {

// Makes a named pipe (and its folder); a reader that opens it without
// O_NONBLOCK waits for a writer.
inline void make_fifo(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

// Runs `call` and fails the test when it has not returned within the hang
// limit (a call that opens a pipe without O_NONBLOCK waits for ever, a busy
// machine only makes it slow); a call blocked in opening one of the pipes is
// then released by opening them for writing, again and again, so the test
// ends either way.
inline void expect_returns_promptly(const std::function<void()>& call,
                                    const std::vector<std::filesystem::path>& fifos) {
    std::packaged_task<void()> task(call);
    std::future<void> done = task.get_future();
    std::thread thread(std::move(task));
    if (done.wait_for(kHangLimit) != std::future_status::ready) {
        ADD_FAILURE() << "the call blocked on a special file";
        // Each pipe it goes on to open would block it again.
        while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            for (const auto& fifo : fifos) {
                const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) ::close(fd);
            }
        }
    }
    thread.join();
    done.get();  // rethrows what the call threw
}

}  // namespace orvik::testing
