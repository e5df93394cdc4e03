#include "commands/backup/settings.h"

#include <algorithm>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "base/atomic_file.h"
#include "base/descriptor.h"
#include "base/error.h"
#include "base/fs_error.h"
#include "base/paths.h"
#include "base/regular_file.h"
#include "commands/storage/files.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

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

constexpr const char* kRunsJournal = ".backup_settings.runs";

fs::path journal_path(const fs::path& settings) { return settings.parent_path() / kRunsJournal; }

// The journal's lines taken into the state, in the order they were written.
// A line cut short by a kill (or anything else that is not a recorded run)
// is passed over; the next line starts on a line of its own all the same,
// as every line is written after a line break. False when there is none.
bool apply_journal(const fs::path& journal, records::BackupState& state) {
    std::error_code error;
    const auto bytes = try_read_regular_file(journal, error, kMaxSettingsBytes);
    if (!bytes) return false;
    std::size_t start = 0;
    while (start < bytes->size()) {
        std::size_t end = bytes->find('\n', start);
        if (end == std::string::npos) end = bytes->size();
        const std::string_view line = std::string_view(*bytes).substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        try {
            const json::Value entry = json::parse(line);
            const json::Value* book = entry.find("bookId");
            const json::Value* run = entry.find("run");
            if (book == nullptr || !book->is_string() || run == nullptr) continue;
            state.last_runs.insert_or_assign(book->as_string(), rec::from_value<records::LastRun>(*run));
        } catch (const std::exception&) {}
    }
    return true;
}

// Appends one line to the journal and syncs it; the system's error on failure.
std::error_code append_to_journal(const fs::path& journal, std::string_view line) {
    const UniqueFd fd(::open(journal.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return {errno, std::generic_category()};
    // A journal that was empty or missing was just made: its name is synced too.
    const bool made = ::lseek(fd.get(), 0, SEEK_END) == 0;
    const std::string bytes = "\n" + std::string(line);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t step = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (step < 0 && errno == EINTR) continue;
        if (step < 0) return {errno, std::generic_category()};
        if (step == 0) return write_zero_error();
        written += static_cast<std::size_t>(step);
    }
    if (::fdatasync(fd.get()) != 0) return {errno, std::generic_category()};
    if (made) sync_folder(journal.parent_path());
    return {};
}

}  // namespace

fs::path backup_settings_path() { return create_application_folder() / kSettingsFile; }

records::BackupState read_backup_state() {
    try {
        std::error_code error;
        const auto bytes = try_read_regular_file(backup_settings_path(), error, kMaxSettingsBytes);
        records::BackupState state;
        if (bytes) state = parse_state(*bytes).value_or(records::BackupState{});
        (void)apply_journal(journal_path(backup_settings_path()), state);
        return state;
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
    const fs::path journal = journal_path(path);
    const bool journaled = apply_journal(journal, state);
    change(state);
    write_file_atomic(path, rec::to_pretty(state));
    // Folded in: a kill before it goes only folds the same runs in again.
    if (journaled) (void)::unlink(journal.c_str());
}

void record_last_run(std::string_view book_id, records::LastRun run) noexcept {
    try {
        const fs::path path = backup_settings_path();
        json::Value entry =
            json::Value::object({{"bookId", json::Value(std::string(book_id))}, {"run", rec::to_value(run)}});
        {
            const std::lock_guard process_lock(settings_mutex());
            const SettingsFileLock file_lock(path.parent_path());
            if (!append_to_journal(journal_path(path), json::to_compact(entry))) return;
        }
        update_backup_state([&](records::BackupState& state) {
            state.last_runs.insert_or_assign(std::string(book_id), std::move(run));
        });
    } catch (...) {}
}

void fold_recorded_runs() noexcept {
    try {
        std::error_code error;
        if (!fs::exists(journal_path(backup_settings_path()), error)) return;
        update_backup_state([](records::BackupState&) {});
    } catch (...) {}
}

void set_backup_prefs(records::BackupPrefs prefs) {
    prefs.keep = std::clamp<std::uint32_t>(prefs.keep, 1, 100);
    update_backup_state([&](records::BackupState& state) { state.prefs = std::move(prefs); });
}

}  // namespace orvik::backup
