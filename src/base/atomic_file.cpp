#include "base/atomic_file.h"

#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/error.h"
#include "base/fs_error.h"
#include "base/no_replace_rename.h"
#include "base/text.h"
#include "base/uuid.h"

namespace fs = std::filesystem;

namespace orvik {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::error_code write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (written == 0) return write_zero_error();
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

fs::path folder_of(const fs::path& target) {
    fs::path folder = target.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

// True once per folder and process every sweep interval: the sweep lists the
// folder, which a write that happens many times a minute need not pay for.
// A folder is known by its path, or for one open by descriptor by its device
// and inode.
bool sweep_due(const std::string& folder) {
    using Clock = std::chrono::steady_clock;
    static std::mutex mutex;
    static std::unordered_map<std::string, Clock::time_point> last_sweeps;
    constexpr std::size_t kRemembered = 4096;
    const Clock::time_point now = Clock::now();
    const std::lock_guard lock(mutex);
    if (last_sweeps.size() >= kRemembered) last_sweeps.clear();
    const auto [it, inserted] = last_sweeps.try_emplace(folder, now);
    if (inserted) return true;
    if (now - it->second < kStaleTemporaryAge) return false;
    it->second = now;
    return true;
}

}  // namespace

// Makes the rename itself durable. The new content is already in place, so a
// folder that cannot be synced does not turn the write into a failure.
void sync_folder(const fs::path& folder) noexcept {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool is_atomic_temporary_name(std::string_view name) {
    static constexpr std::string_view kMarker = ".tmp-";
    constexpr std::size_t kUuidSize = 36;
    if (name.size() < 1 + 1 + kMarker.size() + kUuidSize || name.front() != '.') return false;
    const std::string_view uuid = name.substr(name.size() - kUuidSize);
    const std::string_view marker = name.substr(name.size() - kUuidSize - kMarker.size(), kMarker.size());
    return marker == kMarker && is_uuid_text(uuid);
}

namespace {

// remove_stale_atomic_temporaries for a folder open as `folder_fd_to_list` (which
// stays open: the listing works on a descriptor of its own).
void remove_stale_temporaries_in(int folder_fd_to_list) noexcept {
    const int own = ::openat(folder_fd_to_list, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return;
    DIR* listing = ::fdopendir(own);
    if (listing == nullptr) {
        ::close(own);
        return;
    }
    const int folder_fd = ::dirfd(listing);
    const auto cutoff = std::chrono::system_clock::now() - kStaleTemporaryAge;
    const std::int64_t cutoff_seconds =
        std::chrono::duration_cast<std::chrono::seconds>(cutoff.time_since_epoch()).count();
    while (const dirent* entry = ::readdir(listing)) {
        if (!is_atomic_temporary_name(entry->d_name)) continue;
        struct stat info {};
        if (::fstatat(folder_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // Only plain files that nobody has written to for the whole age: a
        // write in progress keeps touching its file.
        if (!S_ISREG(info.st_mode) || info.st_mtim.tv_sec >= cutoff_seconds) continue;
        (void)::unlinkat(folder_fd, entry->d_name, 0);
    }
    ::closedir(listing);
}

}  // namespace

void remove_stale_atomic_temporaries(const fs::path& folder) noexcept {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    remove_stale_temporaries_in(fd);
    ::close(fd);
}

fs::path atomic_temporary_path(const fs::path& target, std::string_view uuid) {
    const fs::path last = target.filename();
    std::string name = utf8_lossy(last.native());
    if (name.empty() || name == "." || name == "..") name = "file";
    // Wherever the file's name fits, its temporary name must fit too: the
    // name is cut (at a character's start) so that the whole stays within
    // the system's limit for one name.
    constexpr std::size_t kAdded = 1 + 5 + 36;  // ".", ".tmp-", the UUID
    if (name.size() + kAdded > NAME_MAX) {
        std::size_t keep = NAME_MAX - kAdded;
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
        name.resize(keep);
    }
    return folder_of(target) / ("." + name + ".tmp-" + std::string(uuid));
}

StagedFile::~StagedFile() {
    // A temporary file left behind would go on holding its space (on a full
    // disk, every later save would fail too).
    if (!temporary_.empty()) (void)::unlinkat(folder_fd_, temporary_.c_str(), 0);
}

std::error_code StagedFile::stage(const fs::path& target, std::string_view bytes, const WhileSyncing& meanwhile,
                                  mode_t mode) {
    const fs::path folder = folder_of(target);
    if (sweep_due(folder.native())) remove_stale_atomic_temporaries(folder);
    return stage_in(AT_FDCWD, target, bytes, meanwhile, mode);
}

std::error_code StagedFile::stage_at(int folder_fd, std::string_view name, std::string_view bytes,
                                     const WhileSyncing& meanwhile, mode_t mode) {
    struct stat folder {};
    if (::fstat(folder_fd, &folder) != 0) return last_error();
    if (sweep_due(std::to_string(folder.st_dev) + ":" + std::to_string(folder.st_ino))) {
        remove_stale_temporaries_in(folder_fd);
    }
    return stage_in(folder_fd, fs::path(std::string(name)), bytes, meanwhile, mode);
}

std::error_code StagedFile::stage_in(int folder_fd, const fs::path& target, std::string_view bytes,
                                     const WhileSyncing& meanwhile, mode_t mode) {
    fs::path temporary = atomic_temporary_path(target, new_uuid_v4());

    // O_EXCL: the name is new, so an entry already there (a link planted at
    // it) is never written through.
    const int fd = ::openat(folder_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return last_error();
    folder_fd_ = folder_fd;
    target_ = target;
    temporary_ = std::move(temporary);

    std::error_code error = write_all(fd, bytes);
    if (!error && meanwhile) meanwhile();
    if (!error && ::fsync(fd) != 0) error = last_error();
    ::close(fd);
    return error;
}

std::error_code StagedFile::replace() {
    if (::renameat2(folder_fd_, temporary_.c_str(), folder_fd_, target_.c_str(), 0) != 0) return last_error();
    return placed();
}

std::error_code StagedFile::place_new() {
    // An empty file at the name is what a move stopped half way leaves, no
    // file of anyone's: the new one takes its place.
    if (const std::error_code error =
            move_over_placeholder_at(folder_fd_, temporary_.c_str(), folder_fd_, target_.c_str())) {
        return error;
    }
    return placed();
}

std::error_code StagedFile::placed() {
    temporary_.clear();
    if (folder_fd_ == AT_FDCWD) {
        sync_folder(folder_of(target_));
    } else {
        ::fsync(folder_fd_);
    }
    return {};
}

std::error_code try_write_file_atomic_at(int folder_fd, std::string_view name, std::string_view bytes, mode_t mode) {
    StagedFile staged;
    if (const std::error_code error = staged.stage_at(folder_fd, name, bytes, WhileSyncing(), mode)) return error;
    return staged.replace();
}

std::error_code try_write_new_file_atomic(const fs::path& target, std::string_view bytes) {
    StagedFile staged;
    if (const std::error_code error = staged.stage(target, bytes)) return error;
    return staged.place_new();
}

std::error_code try_write_file_atomic(const fs::path& target, std::string_view bytes, mode_t mode) {
    StagedFile staged;
    if (const std::error_code error = staged.stage(target, bytes, WhileSyncing(), mode)) return error;
    return staged.replace();
}

std::error_code sync_file_system(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return last_error();
    const std::error_code error = ::syncfs(fd) == 0 ? std::error_code() : last_error();
    ::close(fd);
    return error;
}

namespace {

// The link made and its file synced; the target's folder is the caller's to
// sync.
std::error_code link_and_sync(int existing_folder_fd, const char* existing, int target_folder_fd,
                              const char* target) {
    if (::linkat(existing_folder_fd, existing, target_folder_fd, target, 0) != 0) return last_error();
    // The file may have been written by someone who never synced it.
    const int fd = ::openat(target_folder_fd, target, O_RDONLY | O_CLOEXEC);
    std::error_code error = fd < 0 ? last_error() : std::error_code();
    if (!error && ::fsync(fd) != 0) error = last_error();
    if (fd >= 0) ::close(fd);
    if (error) (void)::unlinkat(target_folder_fd, target, 0);
    return error;
}

}  // namespace

std::error_code try_link_file_durably(const fs::path& existing, const fs::path& target) {
    if (const std::error_code error = link_and_sync(AT_FDCWD, existing.c_str(), AT_FDCWD, target.c_str())) {
        return error;
    }
    sync_folder(folder_of(target));
    return {};
}

std::error_code try_link_file_durably_at(int existing_folder_fd, std::string_view existing, int target_folder_fd,
                                         std::string_view target) {
    const std::string from(existing), to(target);
    if (const std::error_code error = link_and_sync(existing_folder_fd, from.c_str(), target_folder_fd, to.c_str())) {
        return error;
    }
    ::fsync(target_folder_fd);
    return {};
}

void write_file_atomic(const fs::path& target, std::string_view bytes, mode_t mode) {
    if (const auto error = try_write_file_atomic(target, bytes, mode)) {
        throw Error(error_text(error));
    }
}

void write_file_atomic(const fs::path& target, std::span<const std::uint8_t> bytes, mode_t mode) {
    write_file_atomic(
        target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), mode);
}

}  // namespace orvik
