/*
 * Answers from macros fixed at compile time which exit status and options belong to a sanitizer's
 * report, so in other builds the check is false for every status and the option strings are empty.
 */
#include "support/sanitizer_status.h"

#include <gtest/gtest.h>

#include "base/sanitizer_build.h"

namespace orvik::testing {

bool is_sanitizer_report(int exit_status) {
#ifdef ORVIK_SANITIZER_EXIT_STATUS
    return exit_status == ORVIK_SANITIZER_EXIT_STATUS;
#else
    (void)exit_status;
    return false;
#endif
}

std::string sanitizer_exit_option() {
#ifdef ORVIK_SANITIZER_EXIT_STATUS
    return "exitcode=" + std::to_string(ORVIK_SANITIZER_EXIT_STATUS);
#else
    return {};
#endif
}

std::string system_library_threads_option() {
#if ORVIK_THREAD_SANITIZER
    return "ignore_noninstrumented_modules=1";
#else
    return {};
#endif
}

void expect_no_sanitizer_report(const std::string& program, int exit_status, const std::string& err) {
    // A child's ordinary failure passes here; judging that status is left to the caller.
    if (is_sanitizer_report(exit_status)) {
        ADD_FAILURE() << program << " ended with a sanitizer's report (status " << exit_status << "):\n" << err;
    }
}

}  // namespace orvik::testing
