#pragma once
// Memory bounds for tests of readers that must not trust a size a file
// declares: a ceiling on the address space, so that a read that does trust
// one fails in the test (std::bad_alloc) instead of taking the machine's
// memory, and the growth of the resident peak over one call.
#include <cstddef>
#include <fstream>
#include <string>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "base/sanitizer_build.h"

namespace orvik::testing {

// The process's address space, in bytes, as /proc/self/status gives it
// ("VmSize"); -1 when unknown.
inline long long address_space_bytes(const char* field = "VmSize:") {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::string(field).size())) * 1024;
    }
    return -1;
}

// For its life, the address space may grow by at most `headroom` bytes.
// Sanitizer builds reserve terabytes of shadow memory up front, so there it
// sets nothing.
class AddressSpaceCeiling {
public:
    explicit AddressSpaceCeiling(std::size_t headroom) {
#if !ORVIK_SANITIZED_BUILD
        const long long now = address_space_bytes();
        if (now < 0 || ::getrlimit(RLIMIT_AS, &saved_) != 0) return;
        rlimit limited = saved_;
        limited.rlim_cur = static_cast<rlim_t>(now) + headroom;
        if (saved_.rlim_max != RLIM_INFINITY && limited.rlim_cur > saved_.rlim_max) return;
        set_ = ::setrlimit(RLIMIT_AS, &limited) == 0;
#else
        (void)headroom;
#endif
    }
    ~AddressSpaceCeiling() {
        if (set_) ::setrlimit(RLIMIT_AS, &saved_);
    }
    AddressSpaceCeiling(const AddressSpaceCeiling&) = delete;
    AddressSpaceCeiling& operator=(const AddressSpaceCeiling&) = delete;

private:
    rlimit saved_{};
    bool set_ = false;
};

// How far the resident peak ("VmHWM") rose above the resident size while
// `action` ran, in bytes: the memory the call touched at its most. The peak
// is reset first (Linux 4.0 on); -1 when it cannot be.
template <class Action>
long long peak_growth_bytes(Action&& action) {
    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
        if (!clear.flush()) return -1;
    }
    const long long before = address_space_bytes("VmRSS:");
    action();
    return address_space_bytes("VmHWM:") - before;
}

}  // namespace orvik::testing
