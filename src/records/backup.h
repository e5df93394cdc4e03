#pragma once
// Local backup records: the preferences and last runs kept in
// "backup_settings.json", the description stored as "backup.json" in every
// archive, the results of backup runs, listings and sync-folder detection,
// and the archive file name rule.
#include <compare>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/record.h"

namespace orvik::records {

struct BackupPrefs {
    static constexpr std::string_view record_name = "BackupPrefs";
    std::optional<std::string> destination;  // none: no backup folder chosen yet
    std::vector<std::string> excluded_books;  // book ids that backing up all books skips
    std::uint32_t keep = 10;                  // newest archives of a book always kept
    bool include_history = true;
    // Kept for the front end, which decides when to back up.
    bool on_close = true;
    std::uint32_t interval_minutes = 30;
    bool cloud_auto = true;
};

// The outcome of a book's latest backup run.
struct LastRun {
    static constexpr std::string_view record_name = "LastRun";
    std::string at;  // RFC 3339, local time with its offset
    std::optional<std::string> file;
    bool ok = false;  // true exactly when there is no error
    std::optional<std::string> error;
};

// "backup_settings.json"; a missing or damaged file reads as BackupState{}.
struct BackupState {
    static constexpr std::string_view record_name = "BackupState";
    BackupPrefs prefs;
    std::map<std::string, LastRun> last_runs;  // by book id
};

// Which series a backed-up book shares content with, and which kinds of it
// the archive carries under "series/".
struct SeriesPart {
    static constexpr std::string_view record_name = "SeriesPart";
    std::string series_id;
    std::vector<std::string> kinds;  // any texts; written "characters", "lore", "research"
};

// "backup.json", the first entry of every archive.
struct BackupInfo {
    static constexpr std::string_view record_name = "BackupInfo";
    std::uint32_t format = 0;  // 1 in archives written now; newer ones are refused by the caller
    std::string book_id;
    std::string title;
    std::string folder_name;
    std::string created_at;
    std::string app_version;
    bool include_history = false;
    std::optional<SeriesPart> series;
};

inline constexpr std::uint32_t kBackupFormat = 1;

// The outcome of backing up one book. Written only.
struct BackupRunResult {
    static constexpr std::string_view record_name = "BackupRunResult";
    std::string folder_name;
    std::string book_id;
    std::string title;
    std::optional<std::string> file;  // the archive's full path; none when the run failed
    std::uint64_t size = 0;
    std::string at;
    std::optional<std::string> error;
};

// One archive found in the backup folder. Written only.
struct BackupListEntry {
    static constexpr std::string_view record_name = "BackupListEntry";
    std::string path;
    std::string file_name;
    std::string book_title;  // the name of the folder that holds the archive
    std::string created_at;  // the name's stamp as "YYYY-MM-DD HH:MM:SS"
    std::uint64_t size = 0;
};

// A cloud-synchronised folder on this computer. Written only.
struct SyncFolder {
    static constexpr std::string_view record_name = "SyncFolder";
    std::string kind;  // "onedrive", "dropbox", "googledrive", "icloud" or "other"
    std::string label;
    std::string path;
};

// The local date and time in an archive's name (no time zone).
struct ArchiveStamp {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    friend auto operator<=>(const ArchiveStamp&, const ArchiveStamp&) = default;
};

// "<title> - YYYY-MM-DD HHMMSS.morvanebackup.zip"; the title must already be
// safe for a file name.
std::string backup_archive_file_name(std::string_view safe_title, const ArchiveStamp& stamp);
// The stamp as a listing shows it: "YYYY-MM-DD HH:MM:SS".
std::string listing_stamp_text(const ArchiveStamp& stamp);

struct BackupArchiveName {
    ArchiveStamp stamp;
    std::filesystem::path path;
};
// An entry of a book's backup folder, when its name follows the archive file
// name rule: the stamp is the text after the last " - ".
std::optional<BackupArchiveName> parse_backup_archive_name(const std::filesystem::path& entry);

}  // namespace orvik::records

ORVIK_RECORD(orvik::records::BackupPrefs)
ORVIK_RECORD(orvik::records::LastRun)
ORVIK_RECORD(orvik::records::BackupState)
ORVIK_RECORD(orvik::records::SeriesPart)
ORVIK_RECORD(orvik::records::BackupInfo)
ORVIK_RECORD(orvik::records::BackupRunResult)
ORVIK_RECORD(orvik::records::BackupListEntry)
ORVIK_RECORD(orvik::records::SyncFolder)
