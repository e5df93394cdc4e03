#pragma once
// One loaded engine library (dlopen by absolute path, dlsym by name). The
// module stays loaded while any SharedLibrary for it lives; the last one to
// go unloads it. Engines bind their functions by name after checking the
// library's version function, and keep a shared reference for as long as
// they call into it.
//
//     auto library = SharedLibrary::load("/opt/orvik/resources/dlls/libmorvane_lame.so");
//     auto version = library->function<std::int32_t (*)()>("ml_version");
//
// Failures throw LibraryError carrying the loader's own description (the
// dlerror() text); the callers wrap it into their user-facing texts. Safe to
// use from any thread.
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace orvik::speech {

class LibraryError : public std::runtime_error {
public:
    explicit LibraryError(const std::string& detail) : std::runtime_error(detail) {}
};

class SharedLibrary {
public:
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    //! Loads the module at the absolute path with all symbols resolved now
    //! and kept local to it. Throws LibraryError.
    static std::shared_ptr<SharedLibrary> load(const std::filesystem::path& absolute_path);

    //! The address of an exported symbol. Throws LibraryError when there is none.
    void* symbol(const char* name) const;

    template <class F>
    F function(const char* name) const {
        return reinterpret_cast<F>(symbol(name));
    }

private:
    explicit SharedLibrary(void* handle) : handle_(handle) {}
    void* handle_;
};

}  // namespace orvik::speech
