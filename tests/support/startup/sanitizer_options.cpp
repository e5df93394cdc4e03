// Linked into every test program. In a sanitizer build, every program the
// test starts inherits the sanitizers' option variables with the status of a
// report of its own (and UndefinedBehaviorSanitizer stopping at its first
// report), so that a report in a child can't pass for an ordinary failure
// status. The test program itself read its options before this runs.
#include <cstdlib>
#include <string>

#include "support/sanitizer_status.h"

namespace {

void append_option(const char* variable, const std::string& option) {
    const char* old = std::getenv(variable);
    std::string value = old != nullptr ? old : "";
    if (!value.empty()) value += ':';
    value += option;
    ::setenv(variable, value.c_str(), 1);
}

const bool kSanitizerOptionsSet = [] {
    const std::string exit_option = orvik::testing::sanitizer_exit_option();
    if (exit_option.empty()) return false;
    // The last setting of an option wins.
    for (const char* variable : {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) append_option(variable, exit_option);
    append_option("UBSAN_OPTIONS", "halt_on_error=1:" + exit_option);
    return true;
}();

}  // namespace
