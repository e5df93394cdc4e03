#pragma once
// The kernel's figures of this process's resident memory, for benchmarks
// that report a peak.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

namespace orvik::bench {

// A figure of /proc/self/status in KiB ("VmRSS:", the high-water mark
// "VmHWM:"); -1 when it can't be read.
inline long resident_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    }
    return -1;
}

// Resets the high-water mark to the current resident size (Linux 4.0 on).
inline bool reset_peak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear.flush());
}

// The growth of the resident peak over `run`, in MiB, measured in a child
// process that starts with its freed memory handed back, so that memory
// freed by earlier work does not hide it. `prepare` runs in the child
// before the mark (what the call is given). -1 when it can't be measured.
inline double child_peak_growth_mib(const std::function<void()>& prepare, const std::function<void()>& run) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        long growth = -1;
        try {
            prepare();
            ::malloc_trim(0);
            if (reset_peak()) {
                const long before = resident_kib("VmRSS:");
                run();
                growth = resident_kib("VmHWM:") - before;
            }
        } catch (...) {
            growth = -1;
        }
        (void)!::write(fds[1], &growth, sizeof growth);
        ::_exit(0);
    }
    ::close(fds[1]);
    long growth = -1;
    if (::read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return growth < 0 ? -1 : static_cast<double>(growth) / 1024.0;
}

}  // namespace orvik::bench
