#pragma once
// Backing up one book into "<destination>/Morvane Backups/<title stem>/"
// (the stem cut to fit a file name, "." and ".." made "_" and "__"),
// the retention rule that thins out a book's older archives, and the
// process-wide guard that lets at most one backup (of one book or of all)
// run at a time.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/backup.h"
#include "records/book_manifest.h"

namespace orvik::backup {

inline constexpr const char* kBackupsFolder = "Morvane Backups";
inline constexpr const char* kBackupRunningText = "A backup is already running.";

//! The process-wide backup guard, taken without waiting and released when
//! the holder goes away.
class BackupGuard {
public:
    //! Takes the guard if it is free; held() tells whether it was.
    BackupGuard();
    ~BackupGuard();
    BackupGuard(const BackupGuard&) = delete;
    BackupGuard& operator=(const BackupGuard&) = delete;
    bool held() const { return held_; }

private:
    bool held_ = false;
};

//! The manifest of a book folder; throws orvik::Error with the read's or the
//! reader's text.
records::BookManifest read_book_manifest(const std::filesystem::path& book_folder);

//! Backs up <library root>/<folder name> with the given preferences; the
//! caller holds the guard. Throws orvik::Error with the user's message;
//! records the book's last run as the rules say.
records::BackupRunResult back_up_book(const std::filesystem::path& library_root, std::string_view folder_name,
                                      const records::BackupPrefs& prefs);

//! The same without the snapshot of the library's home screen beside the
//! archives, which reads every book of the library: a run over every book
//! writes it once, at its end.
records::BackupRunResult archive_book(const std::filesystem::path& library_root, std::string_view folder_name,
                                      const records::BackupPrefs& prefs);

//! Deletes the archives of the book `book_id` in its backup folder that the
//! retention rule gives up: the `keep` newest stay (0 counts as 1), and of
//! the others the newest of each ISO week younger than 56 days. Only
//! archives whose description names that book count; those of other books
//! of the same title, and those whose book can't be read, are left alone.
//! `start` is the backup's local date and time; `made` the file name of the
//! archive that the backup wrote, which always stays. Failures are ignored.
void prune_book_backups(const std::filesystem::path& folder, std::string_view book_id, std::uint32_t keep,
                        const records::ArchiveStamp& start, std::string_view made);

//! Body of `run_backup`.
records::BackupRunResult run_backup(std::string_view folder_name);

//! The local calendar time of an instant's whole second.
records::ArchiveStamp local_stamp(std::int64_t unix_seconds);

}  // namespace orvik::backup
