#include "commands/backup/settings.h"

#include <algorithm>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "base/atomic_file.h"
#include "base/error.h"
#include "base/paths.h"
#include "base/regular_file.h"
#include "commands/storage/files.h"

namespace fs = std::filesystem;

namespace orvik::backup {

namespace {

// The most the settings file is read as, and judged by before a write.
constexpr std::uint64_t kMaxSettingsBytes = max_file_bytes(FileKind::Settings);

std::mutex& settings_mutex() {
    static std::mutex mutex;
    return mutex;
}

// An exclusive flock on a lock file beside the settings, for as long as it
// lives; without the file (a read-only folder) the process lock alone holds.
class SettingsFileLock {
public:
    explicit SettingsFileLock(const fs::path& folder) {
        fd_ = ::open((folder / ".backup_settings.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~SettingsFileLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    SettingsFileLock(const SettingsFileLock&) = delete;
    SettingsFileLock& operator=(const SettingsFileLock&) = delete;

private:
    int fd_ = -1;
};

// The state of the file's bytes; none when they are not a BackupState.
std::optional<records::BackupState> parse_state(const std::string& bytes) {
    try {
        return rec::from_bytes<records::BackupState>(bytes);
    } catch (const Error&) {
        return std::nullopt;
    }
}

}  // namespace

fs::path backup_settings_path() { return create_application_folder() / kSettingsFile; }

records::BackupState read_backup_state() {
    try {
        std::error_code error;
        const auto bytes = try_read_regular_file(backup_settings_path(), error, kMaxSettingsBytes);
        if (!bytes) return {};
        return parse_state(*bytes).value_or(records::BackupState{});
    } catch (const Error&) {
        return {};
    }
}

void update_backup_state(const std::function<void(records::BackupState&)>& change) {
    const fs::path path = backup_settings_path();
    const std::lock_guard process_lock(settings_mutex());
    const SettingsFileLock file_lock(path.parent_path());

    records::BackupState state;
    std::error_code error;
    if (const auto bytes = try_read_regular_file(path, error, kMaxSettingsBytes)) {
        if (auto parsed = parse_state(*bytes)) {
            state = std::move(*parsed);
        } else {
            // Defaults replace a damaged file only once its bytes are kept.
            storage::keep_damaged_copy(path, *bytes);
        }
    } else {
        // As one that is too large or can't be read, which read as defaults.
        storage::keep_unread_file_at(AT_FDCWD, path.native(), error);
    }
    change(state);
    write_file_atomic(path, rec::to_pretty(state));
}

void set_backup_prefs(records::BackupPrefs prefs) {
    prefs.keep = std::clamp<std::uint32_t>(prefs.keep, 1, 100);
    update_backup_state([&](records::BackupState& state) { state.prefs = std::move(prefs); });
}

}  // namespace orvik::backup
