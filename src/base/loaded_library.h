#pragma once
// Shared libraries that most runs never need, loaded at their first use
// rather than with the program: each one mapped and relocated at start-up
// costs every start of the program and the tool (libcrypto alone about
// 3 ms, libcurl with the libraries under it tens of milliseconds).
namespace orvik {

// The library of that file name (a soname such as "libcurl.so.4"), loaded
// for the rest of the process; null when it cannot be loaded.
void* load_library(const char* soname) noexcept;

// The address of the library's function `name`; null when it has none (or
// `library` is null).
void* library_function(void* library, const char* name) noexcept;

// Sets `slot` to the library's function `name`; false (and `slot` null) when
// it has none.
template <class F>
bool bind_function(void* library, F& slot, const char* name) noexcept {
    slot = reinterpret_cast<F>(library_function(library, name));
    return slot != nullptr;
}

}  // namespace orvik
