#pragma once
// How long a test waits for something that is bound to happen (a child
// ending, an answer arriving, a window appearing, a file being written)
// before it calls the wait hung. Every such wait is for the event itself;
// this bound only stops a test that would otherwise never end, so it lies
// far beyond what the slowest machine under heavy load needs, and below
// ctest's time limit for one test (tests/CMakeLists.txt), so that a hung
// wait is reported by the test, with what it waited for.
#include <algorithm>
#include <chrono>
#include <thread>

#include "base/sanitizer_build.h"

namespace orvik::testing {

// The sanitizers make every program several times slower.
inline constexpr std::chrono::seconds kHangLimit{ORVIK_SANITIZED_BUILD ? 16 * 60 : 4 * 60};

// Looks at `holds` until it is true, for at most the hang limit; gives what
// it last gave. For what another thread or process makes true, where there
// is nothing to block on.
template <class Condition>
bool eventually(Condition&& holds) {
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    auto pause = std::chrono::microseconds(200);
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline) return holds();
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace orvik::testing
