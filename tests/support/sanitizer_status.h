#pragma once
// In a sanitizer build a program that a sanitizer reports in ends with a
// status of its own (ORVIK_SANITIZER_EXIT_STATUS, set in
// cmake/sanitizers.cmake), apart from every status our programs give. Each
// test program hands it to the programs it starts through the sanitizers'
// option variables (support/startup/sanitizer_options.cpp), and the helpers
// that start them fail the test on it, showing the child's report.
#include <string>

namespace orvik::testing {

// True in a sanitizer build when `exit_status` is a sanitizer's report.
bool is_sanitizer_report(int exit_status);

// The option that gives a sanitizer's report its status ("exitcode=N"), for
// a test that sets a child's option variables itself; empty in other builds.
std::string sanitizer_exit_option();

// In a ThreadSanitizer build, the option that a program running system
// libraries' threads (GLib's D-Bus worker, ONNX Runtime's pool) carries
// ("ignore_noninstrumented_modules=1", as the programs that
// cmake/sanitizers.cmake's orvik_runs_system_library_threads marks get from
// scripts/sanitizers/system_library_threads.cpp), for a test whose child is
// such a program; empty in other builds.
std::string system_library_threads_option();

// Fails the test when `exit_status` is a sanitizer's report, with the child's
// standard error (the report).
void expect_no_sanitizer_report(const std::string& program, int exit_status, const std::string& err);

}  // namespace orvik::testing
