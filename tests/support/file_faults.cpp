// Replacements of a few C library calls that a test can make fail at one
// chosen call (file_faults.h). Linked into the test program, they take the
// place of the C library's for the program and every library it loads; each
// passes the call on to the next definition (the C library's, or a
// sanitizer's in front of it).
#include "support/file_faults.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvik::testing {
namespace {

struct Armed {
    bool on = false;
    FileCall call = FileCall::Write;
    std::string path_part;
    int nth = 0;
    int error = 0;
    bool kill = false;
    int seen = 0;
    bool struck = false;
};

Armed& armed() {
    static Armed state;
    return state;
}

// Guards the count and the strike: a command's thread and a thread of the
// test (a save landing during a sync) may make file calls at once.
std::mutex& strike_mutex() {
    static std::mutex mutex;
    return mutex;
}

template <class Function>
Function next_definition(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

std::string path_of_descriptor(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t size = ::readlink(link, target, sizeof target);
    return size > 0 ? std::string(target, static_cast<std::size_t>(size)) : std::string();
}

// True when this call is the one to fail (errno is set then); ends the
// process instead when the fault is a kill.
bool strikes(FileCall call, const std::string& first, const char* second = nullptr) {
    Armed& state = armed();
    if (!state.on || call != state.call) return false;
    const std::lock_guard lock(strike_mutex());
    if (state.struck) return false;
    const bool matches = first.find(state.path_part) != std::string::npos ||
                         (second != nullptr && std::string(second).find(state.path_part) != std::string::npos);
    if (!matches || ++state.seen < state.nth) return false;
    if (state.kill) ::_exit(kKilledExitCode);
    state.struck = true;
    errno = state.error;
    return true;
}

bool fd_call_strikes(FileCall call, int fd) {
    return armed().on && strikes(call, path_of_descriptor(fd));
}

struct Limits {
    bool on = false;
    MissingFeatures missing;
    std::string path_part;
    int refusals = 0;
};

Limits& limits() {
    static Limits state;
    return state;
}

// The path a call names, absolute: a relative name joined to the path of the
// folder it is relative to (the working folder for AT_FDCWD).
std::string absolute_path(int folder_fd, const char* name) {
    if (name == nullptr) return {};
    if (name[0] == '/') return name;
    std::string folder;
    if (folder_fd == AT_FDCWD) {
        char working[4096];
        if (::getcwd(working, sizeof working) != nullptr) folder = working;
    } else {
        folder = path_of_descriptor(folder_fd);
    }
    return folder + "/" + name;
}

// True (with errno set to `error`) when the file system of either path
// lacks the feature.
bool lacks(bool MissingFeatures::*feature, int error, int from_folder, const char* from, int to_folder,
           const char* to) {
    Limits& state = limits();
    if (!state.on || !(state.missing.*feature)) return false;
    if (!state.path_part.empty() && absolute_path(from_folder, from).find(state.path_part) == std::string::npos &&
        absolute_path(to_folder, to).find(state.path_part) == std::string::npos) {
        return false;
    }
    ++state.refusals;
    errno = error;
    return true;
}

// True (with errno EPERM) when the file system lacks renames onto folders
// and `to` is one.
bool refuses_rename_over_folder(int from_folder, const char* from, int to_folder, const char* to) {
    struct stat target {};
    if (!limits().on || !limits().missing.renames_over_folders) return false;
    if (::fstatat(to_folder, to, &target, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(target.st_mode)) return false;
    return lacks(&MissingFeatures::renames_over_folders, EPERM, from_folder, from, to_folder, to);
}

}  // namespace

FileFault::FileFault(FileCall call, std::string path_part, int nth, int error) {
    armed() = Armed{true, call, std::move(path_part), nth, error, false, 0, false};
}

FileFault FileFault::kill(FileCall call, std::string path_part, int nth) {
    FileFault fault(call, std::move(path_part), nth, 0);
    armed().kill = true;
    return fault;
}

FileFault::~FileFault() {
    if (armed_) armed().on = false;
}

FileFault::FileFault(FileFault&& other) noexcept : armed_(std::exchange(other.armed_, false)) {}

bool FileFault::struck() const {
    const std::lock_guard lock(strike_mutex());
    return armed().struck;
}

bool killed_at(FileCall call, const std::string& path_part, int nth, const std::function<void()>& command) {
    const pid_t child = ::fork();
    if (child == 0) {
        const FileFault fault = FileFault::kill(call, path_part, nth);
        try {
            command();
        } catch (...) {}
        ::_exit(0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) {
        ADD_FAILURE() << "The command's process could not be started or waited for";
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == kKilledExitCode;
}

LimitedFileSystem::LimitedFileSystem(MissingFeatures missing, std::string path_part) {
    limits() = Limits{true, missing, std::move(path_part), 0};
}

LimitedFileSystem::~LimitedFileSystem() { limits().on = false; }

int LimitedFileSystem::refusals() const { return limits().refusals; }

}  // namespace orvik::testing

using orvik::testing::FileCall;

extern "C" {

ssize_t write(int fd, const void* bytes, size_t count) {
    static const auto next = orvik::testing::next_definition<ssize_t (*)(int, const void*, size_t)>("write");
    if (orvik::testing::fd_call_strikes(FileCall::Write, fd)) return -1;
    return next(fd, bytes, count);
}

ssize_t sendfile(int out_fd, int in_fd, off_t* offset, size_t count) {
    static const auto next = orvik::testing::next_definition<ssize_t (*)(int, int, off_t*, size_t)>("sendfile");
    if (orvik::testing::fd_call_strikes(FileCall::Write, out_fd)) return -1;
    return next(out_fd, in_fd, offset, count);
}

int fsync(int fd) {
    static const auto next = orvik::testing::next_definition<int (*)(int)>("fsync");
    if (orvik::testing::fd_call_strikes(FileCall::Sync, fd)) return -1;
    return next(fd);
}

int syncfs(int fd) {
    static const auto next = orvik::testing::next_definition<int (*)(int)>("syncfs");
    if (orvik::testing::fd_call_strikes(FileCall::SyncFileSystem, fd)) return -1;
    return next(fd);
}

int rename(const char* from, const char* to) {
    static const auto next = orvik::testing::next_definition<int (*)(const char*, const char*)>("rename");
    if (orvik::testing::strikes(FileCall::Rename, from, to)) return -1;
    if (orvik::testing::refuses_rename_over_folder(AT_FDCWD, from, AT_FDCWD, to)) return -1;
    return next(from, to);
}

int renameat(int from_folder, const char* from, int to_folder, const char* to) {
    static const auto next = orvik::testing::next_definition<int (*)(int, const char*, int, const char*)>("renameat");
    if (orvik::testing::strikes(FileCall::Rename, from, to)) return -1;
    if (orvik::testing::refuses_rename_over_folder(from_folder, from, to_folder, to)) return -1;
    return next(from_folder, from, to_folder, to);
}

int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned int flags) {
    static const auto next =
        orvik::testing::next_definition<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    if (orvik::testing::strikes(FileCall::Rename, from, to)) return -1;
    if (flags != 0 && orvik::testing::lacks(&orvik::testing::MissingFeatures::rename_flags, EINVAL, from_folder, from,
                                            to_folder, to)) {
        return -1;
    }
    if (flags == 0 && orvik::testing::refuses_rename_over_folder(from_folder, from, to_folder, to)) return -1;
    return next(from_folder, from, to_folder, to, flags);
}

int link(const char* from, const char* to) {
    static const auto next = orvik::testing::next_definition<int (*)(const char*, const char*)>("link");
    if (orvik::testing::lacks(&orvik::testing::MissingFeatures::hard_links, EPERM, AT_FDCWD, from, AT_FDCWD, to)) {
        return -1;
    }
    return next(from, to);
}

int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags) {
    static const auto next =
        orvik::testing::next_definition<int (*)(int, const char*, int, const char*, int)>("linkat");
    if (orvik::testing::lacks(&orvik::testing::MissingFeatures::hard_links, EPERM, from_folder, from, to_folder, to)) {
        return -1;
    }
    if (flags == 0 && orvik::testing::refuses_rename_over_folder(from_folder, from, to_folder, to)) return -1;
    return next(from_folder, from, to_folder, to, flags);
}

}  // extern "C"
