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
