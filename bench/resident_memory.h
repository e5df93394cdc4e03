#pragma once
// The kernel's figures of this process's resident memory, for benchmarks
// that report a peak.
#include <fstream>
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

}  // namespace orvik::bench
