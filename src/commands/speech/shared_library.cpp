#include "commands/speech/shared_library.h"

#include <mutex>

#include <dlfcn.h>

#include "base/sanitizer_build.h"

namespace orvik::speech {

namespace {

// dlerror() keeps one message per thread; the lock keeps a load and its
// message together when two threads load at once.
std::mutex& loader_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::string last_loader_error(const char* fallback) {
    const char* message = dlerror();
    return message ? std::string(message) : std::string(fallback);
}

// A sanitizer names a library's frames only while the library is mapped; one
// unloaded before the program ends leaves its leaks and races reported
// against "<unknown module>", which no suppression can name. Sanitizer builds
// therefore keep every library mapped until the process ends.
#if ORVIK_SANITIZED_BUILD
constexpr int kLoadFlags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
#else
constexpr int kLoadFlags = RTLD_NOW | RTLD_LOCAL;
#endif

}  // namespace

SharedLibrary::~SharedLibrary() {
    if (handle_) dlclose(handle_);
}

std::shared_ptr<SharedLibrary> SharedLibrary::load(const std::filesystem::path& absolute_path) {
    if (!absolute_path.is_absolute()) throw LibraryError("not an absolute path: " + absolute_path.string());
    std::lock_guard lock(loader_mutex());
    dlerror();
    void* handle = dlopen(absolute_path.c_str(), kLoadFlags);
    if (!handle) throw LibraryError(last_loader_error("dlopen failed, but the system did not report the error"));
    return std::shared_ptr<SharedLibrary>(new SharedLibrary(handle));
}

void* SharedLibrary::symbol(const char* name) const {
    std::lock_guard lock(loader_mutex());
    dlerror();
    void* address = dlsym(handle_, name);
    if (!address) throw LibraryError(last_loader_error("dlsym failed, but the system did not report the error"));
    return address;
}

}  // namespace orvik::speech
