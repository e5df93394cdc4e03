#pragma once
// Which sanitizers the including file is compiled with, read from the
// compiler's own macros (GCC's __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__,
// clang's __has_feature). Each is 1 or 0, for use in #if.
//
//     #if ORVIK_THREAD_SANITIZER
//     constexpr int kSlowdown = 4;
//     #endif

#if defined(__has_feature)
#define ORVIK_HAS_FEATURE(name) __has_feature(name)
#else
#define ORVIK_HAS_FEATURE(name) 0
#endif

#if defined(__SANITIZE_ADDRESS__) || ORVIK_HAS_FEATURE(address_sanitizer)
#define ORVIK_ADDRESS_SANITIZER 1
#else
#define ORVIK_ADDRESS_SANITIZER 0
#endif

#if defined(__SANITIZE_THREAD__) || ORVIK_HAS_FEATURE(thread_sanitizer)
#define ORVIK_THREAD_SANITIZER 1
#else
#define ORVIK_THREAD_SANITIZER 0
#endif

// Any sanitizer that must see every block and every library's frames.
#if ORVIK_ADDRESS_SANITIZER || ORVIK_THREAD_SANITIZER || ORVIK_HAS_FEATURE(hwaddress_sanitizer) || \
    ORVIK_HAS_FEATURE(memory_sanitizer)
#define ORVIK_SANITIZED_BUILD 1
#else
#define ORVIK_SANITIZED_BUILD 0
#endif

// A hand-over between threads through a library that ThreadSanitizer cannot
// see into (GLib's main loop locks with futexes of its own): what a thread
// did before orvik_handed_over(p) happens before what another does after
// orvik_taken_over(p), for the same p. Nothing in other builds.
#if ORVIK_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
inline void orvik_handed_over(void* p) { __tsan_release(p); }
inline void orvik_taken_over(void* p) { __tsan_acquire(p); }
#else
inline void orvik_handed_over(void*) {}
inline void orvik_taken_over(void*) {}
#endif
