// Compiled, in a ThreadSanitizer build only, into the programs that run
// threads of system libraries that are not built with the sanitizer: GLib's
// and GIO's worker threads, WebKitGTK and its JavaScript engine, fontconfig,
// libsecret's D-Bus traffic, ONNX Runtime's thread pool (cmake/sanitizers.cmake,
// orvik_runs_system_library_threads, lists them).
//
// Those libraries order their own threads with futexes and atomics that
// ThreadSanitizer cannot see, and the only accesses of theirs it sees are
// those of the C library calls it intercepts (malloc, free, memcpy, read …),
// so they would be reported as races among themselves. For such a program,
// and every program it starts, ignore_noninstrumented_modules=1 drops every
// access made inside an intercepted C library call (malloc, free, memcpy,
// memset, read into a buffer …), whoever makes the call: our own memcpy,
// libstdc++'s out-of-line string members and operator delete too, so a race
// of ours through one of those is not reported in these programs. Plain
// accesses of ours, and every lock, are still checked. Every other program runs with no such option, so that
// there every access of ours is checked (tests/thread_sanitizer plants one
// race of each kind).
#include <cstdlib>
#include <string>

namespace {
constexpr const char* kOption = "ignore_noninstrumented_modules=1";
}

// Read by ThreadSanitizer when the program starts, before TSAN_OPTIONS,
// which can still set the option otherwise.
extern "C" const char* __tsan_default_options() { return kOption; }

namespace {
// The programs this one starts (the headless tool, the desktop program)
// load the same libraries; they get the option through the environment.
const bool kHandedToChildren = [] {
    const char* old = std::getenv("TSAN_OPTIONS");
    std::string value = old != nullptr && *old != '\0' ? std::string(kOption) + ":" + old : kOption;
    ::setenv("TSAN_OPTIONS", value.c_str(), 1);
    return true;
}();
}  // namespace
