#include "base/leftovers.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "base/error.h"
#include "base/fs_error.h"
#include "base/uuid.h"

namespace fs = std::filesystem;

namespace orvik {

namespace {

constexpr std::size_t kUuidSize = 36;

// The entry's own last change (a link's own, never its target's); none
// when it cannot be looked at.
std::optional<std::int64_t> changed_at(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::int64_t>(info.st_mtim.tv_sec);
}

// True when the entry, and for a folder everything below it, last changed
// before `cutoff` (seconds since the epoch). Whatever cannot be looked at
// counts as recent, so that a doubt keeps the entry.
bool untouched_since(const fs::path& path, std::int64_t cutoff, LeftoverKind::Type type) {
    const std::optional<std::int64_t> own = changed_at(path);
    if (!own || *own >= cutoff) return false;
    if (type == LeftoverKind::Type::File) return true;
    // A staging folder being filled changes deep down (a file being
    // written, a folder getting entries) while its own time stands still.
    std::error_code error;
    fs::recursive_directory_iterator it(path, fs::directory_options::none, error);
    if (error) return false;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error) return false;
        const std::optional<std::int64_t> changed = changed_at(it->path());
        if (!changed || *changed >= cutoff) return false;
    }
    return !error;
}

// flock, retried when a signal interrupts it.
int flock_retrying(int fd, int operation) {
    int result;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

// The entry opened for its lock, never through a link.
UniqueFd open_for_lock(const fs::path& path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

}  // namespace

std::error_code InUseLock::hold(const fs::path& path) noexcept {
    fd_ = open_for_lock(path);
    // Only a sweep can hold the lock of an entry this young, and only while
    // it finds the entry too young to take: the wait is short.
    if (fd_.get() >= 0 && flock_retrying(fd_.get(), LOCK_EX) == 0) return {};
    const std::error_code error(errno, std::system_category());
    fd_ = UniqueFd();
    return error;
}

bool InUseLock::hold_if_free(const fs::path& path) noexcept {
    fd_ = open_for_lock(path);
    if (fd_.get() >= 0 && flock_retrying(fd_.get(), LOCK_EX | LOCK_NB) == 0) return true;
    fd_ = UniqueFd();
    return false;
}

StagingFolder::StagingFolder(const fs::path& parent, const LeftoverKind& kind) {
    remove_stale_leftovers(parent, kind);
    path_ = parent / (std::string(kind.prefix) + new_uuid_v4() + std::string(kind.ending));
    if (::mkdir(path_.c_str(), 0777) != 0) {
        kept_ = true;  // not made: nothing of ours to remove
        throw Error(os_error_text(errno));
    }
    if (const std::error_code error = in_use_.hold(path_)) {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
        kept_ = true;
        throw Error(error_text(error));
    }
}

StagingFolder::~StagingFolder() {
    if (!kept_) {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
}

bool is_leftover_name(const LeftoverKind& kind, std::string_view name) {
    if (name.size() != kind.prefix.size() + kUuidSize + kind.ending.size()) return false;
    if (!name.starts_with(kind.prefix) || !name.ends_with(kind.ending)) return false;
    return is_uuid_text(name.substr(kind.prefix.size(), kUuidSize));
}

void remove_stale_leftovers(const fs::path& folder, const LeftoverKind& kind) noexcept {
    try {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const std::int64_t cutoff = std::chrono::duration_cast<std::chrono::seconds>(now - kLeftoverAge).count();
        std::vector<fs::path> candidates;
        std::error_code error;
        fs::directory_iterator it(folder, error);
        if (error) return;
        for (const fs::directory_iterator end; it != end; it.increment(error)) {
            if (error) break;
            if (!is_leftover_name(kind, it->path().filename().native())) continue;
            std::error_code status_error;
            const fs::file_status status = it->symlink_status(status_error);
            if (status_error) continue;
            const bool wanted = kind.type == LeftoverKind::Type::Folder ? fs::is_directory(status)
                                                                        : fs::is_regular_file(status);
            if (wanted) candidates.push_back(it->path());
        }
        for (const fs::path& path : candidates) {
            // Held from the check to the removal, so that no operation can
            // take the entry up in between.
            InUseLock lock;
            if (!lock.hold_if_free(path) || !untouched_since(path, cutoff, kind.type)) continue;
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } catch (...) {
        // Out of memory while listing: the leftovers wait for the next sweep.
    }
}

}  // namespace orvik
