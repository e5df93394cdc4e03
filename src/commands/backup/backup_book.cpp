#include "commands/backup/backup_book.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "base/error.h"
#include "base/fs_error.h"
#include "base/leftovers.h"
#include "base/names.h"
#include "base/paths.h"
#include "base/regular_file.h"
#include "base/text.h"
#include "base/timestamp.h"
#include "commands/backup/archive.h"
#include "commands/backup/settings.h"
#include "commands/library/shelf_layout.h"
#include "commands/paths/book_paths.h"
#include "commands/paths/series_folders.h"
#include "commands/storage/files.h"
#include "config/built_in_config.h"

namespace fs = std::filesystem;

namespace orvik::backup {

namespace {

std::atomic<std::uint8_t> g_backup_guard{0};

constexpr std::int64_t kStaleTemporarySeconds = 3601;
constexpr std::int64_t kWeeklyKeepSeconds = 4838399;  // less than 56 days

// A local date and time as seconds of a clock without time zone, for ages
// between two local stamps.
std::int64_t naive_seconds(const records::ArchiveStamp& s) {
    using namespace std::chrono;
    const sys_days day = year{s.year} / month{static_cast<unsigned>(s.month)} / static_cast<unsigned>(s.day);
    return day.time_since_epoch().count() * 86400 + s.hour * 3600 + s.minute * 60 + s.second;
}

// The ISO 8601 week-numbering year and week of a date.
std::pair<int, unsigned> iso_week(const records::ArchiveStamp& s) {
    using namespace std::chrono;
    const sys_days day = year{s.year} / month{static_cast<unsigned>(s.month)} / static_cast<unsigned>(s.day);
    const unsigned weekday_index = weekday{day}.iso_encoding();  // Monday 1 .. Sunday 7
    const sys_days thursday = day - days{weekday_index - 1} + days{3};
    const year iso_year = year_month_day{thursday}.year();
    const sys_days first = sys_days{iso_year / January / 1};
    return {static_cast<int>(iso_year), static_cast<unsigned>((thursday - first).count() / 7 + 1)};
}

void record_backup_run(std::string_view book_id, const std::string& at, const std::optional<std::string>& file,
                       const std::optional<std::string>& error) noexcept {
    record_last_run(book_id, records::LastRun{at, file, !error, error});
}

// Leftover temporary archives (".<name>.tmp") of runs that died more than
// an hour ago. One that another program still writes or checks is locked
// by it (write_backup_archive) and stays.
void clear_stale_temporaries(const fs::path& folder) {
    const std::int64_t now_seconds = now().seconds;
    for (const auto& entry : storage::list_folder_or_empty(folder)) {
        const std::string name = utf8_lossy(entry.path().filename().native());
        if (!name.starts_with('.') || !name.ends_with(".tmp")) continue;
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0) continue;
        if (now_seconds - static_cast<std::int64_t>(info.st_mtim.tv_sec) < kStaleTemporarySeconds) continue;
        InUseLock unused;
        // A link (never locked: it isn't opened through) goes as before.
        if (S_ISLNK(info.st_mode) || unused.hold_if_free(entry.path())) (void)::unlink(entry.path().c_str());
    }
}

// ".<archive name>.tmp": the archive while it is being written.
fs::path temporary_archive_path(const fs::path& folder, std::string_view file_name) {
    return folder / ("." + std::string(file_name) + ".tmp");
}

// The name of the book's backup folder and the start of its archives' names:
// the title's folder stem, cut so that the temporary name of an archive
// still fits in a file name, and never "." or "..", which would put the
// archives (and the pruning) in the backups folder or the destination itself.
std::string backup_stem(std::string_view title, const records::ArchiveStamp& stamp) {
    const std::size_t temporary_name_ending = temporary_archive_path({}, records::backup_archive_file_name("", stamp))
                                                  .filename().native().size();
    return standalone_name(fitted_folder_stem(title, temporary_name_ending));
}

}  // namespace

BackupGuard::BackupGuard() {
    std::uint8_t expected = 0;
    held_ = g_backup_guard.compare_exchange_strong(expected, 1);
}

BackupGuard::~BackupGuard() {
    if (held_) g_backup_guard.store(0);
}

records::ArchiveStamp local_stamp(std::int64_t unix_seconds) {
    const time_t t = static_cast<time_t>(unix_seconds);
    struct tm local {};
    localtime_r(&t, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

records::BookManifest read_book_manifest(const fs::path& book_folder) {
    std::error_code error;
    const auto bytes = try_read_regular_file(book_folder / "manifest.json", error, max_file_bytes(FileKind::Manifest));
    if (!bytes) throw Error(error_text(error));
    return rec::from_bytes<records::BookManifest>(*bytes);
}

void prune_book_backups(const fs::path& folder, std::string_view book_id, std::uint32_t keep,
                        const records::ArchiveStamp& start, std::string_view made) {
    std::error_code error;
    const auto entries = storage::try_list_folder(folder, error);
    if (!entries) return;
    std::vector<records::BackupArchiveName> candidates;
    for (const auto& entry : *entries) {
        auto parsed = records::parse_backup_archive_name(entry.path());
        // Books of one title share the folder: only this book's archives
        // count, and one whose book can't be told is never deleted.
        if (parsed && recorded_book_id(parsed->path) == book_id) candidates.push_back(std::move(*parsed));
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.stamp > b.stamp; });
    const std::size_t always = std::max<std::uint32_t>(keep, 1);
    const std::int64_t start_seconds = naive_seconds(start);
    std::set<std::pair<int, unsigned>> marked;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto week = iso_week(candidates[i].stamp);
        // The archive just written always stays, also when a clock set back
        // (a time zone, the end of daylight saving) makes older archives
        // look newer than it.
        if (i < always || candidates[i].path.filename().native() == made) {
            marked.insert(week);
            continue;
        }
        const std::int64_t age = start_seconds - naive_seconds(candidates[i].stamp);
        if (age <= kWeeklyKeepSeconds && !marked.contains(week)) {
            marked.insert(week);
            continue;
        }
        (void)::unlink(candidates[i].path.c_str());
    }
}

records::BackupRunResult back_up_book(const fs::path& library_root, std::string_view folder_name,
                                      const records::BackupPrefs& prefs) {
    records::BackupRunResult result;
    try {
        result = archive_book(library_root, folder_name, prefs);
    } catch (const Error&) {
        fold_recorded_runs();
        throw;
    }
    fold_recorded_runs();
    try {
        library::write_home_screen_snapshot(library_root, fs::path(*prefs.destination) / kBackupsFolder);
    } catch (...) {}
    return result;
}

records::BackupRunResult archive_book(const fs::path& library_root, std::string_view folder_name,
                                      const records::BackupPrefs& prefs) {
    if (!prefs.destination) throw Error("Choose a backup folder first.");
    check_name(NameRule::CopiedBookFolder, folder_name);
    const fs::path book_folder = library_root / fs::path(std::string(folder_name));
    // A book folder that is a link out of the library is not archived.
    paths::check_inside_library(library_root, book_folder);
    const records::BookManifest manifest = read_book_manifest(book_folder);

    auto failed = [&](const std::string& message) -> Error {
        record_backup_run(manifest.id, format_rfc3339_local(now()), std::nullopt, message);
        return Error(message);
    };

    const fs::path destination(*prefs.destination);
    if (destination.empty() || !storage::is_folder(destination)) {
        throw failed("The backup folder can't be found. Is the drive connected?");
    }
    if (lies_inside_folder(library_root, destination)) throw failed("Choose a backup folder outside your Morvane library.");
    if (manifest.is_sample) throw failed("The tutorial book isn't backed up.");

    const Timestamp start = now();
    const std::string started_at = format_rfc3339_local(start);
    std::optional<records::SeriesPart> series;
    // A series id names a folder to archive only when it passes the id rule.
    if (manifest.series && name_allowed(NameRule::SeriesId, manifest.series->series_id)) {
        auto kinds = paths::linked_kinds(manifest.series->links);
        if (!kinds.empty()) series = records::SeriesPart{manifest.series->series_id, std::move(kinds)};
    }
    records::BackupInfo info;
    info.format = records::kBackupFormat;
    info.book_id = manifest.id;
    info.title = manifest.title;
    info.folder_name = std::string(folder_name);
    info.created_at = started_at;
    info.app_version = std::string(config::kVersionText);
    info.include_history = prefs.include_history;
    info.series = series;

    const records::ArchiveStamp stamp = local_stamp(start.seconds);
    const std::string stem = backup_stem(manifest.title, stamp);
    const fs::path backups = destination / kBackupsFolder;
    const fs::path folder = backups / stem;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw failed(error_text(error));

    clear_stale_temporaries(folder);

    const std::string file_name = records::backup_archive_file_name(stem, stamp);
    const fs::path final_path = folder / file_name;
    if (storage::entry_exists(final_path)) throw failed(kBackupJustMadeText);
    try {
        write_backup_archive(temporary_archive_path(folder, file_name), final_path, info, book_folder,
                             prefs.include_history, series, library_root);
    } catch (const Error& write_error) {
        throw failed(write_error.what());
    }

    prune_book_backups(folder, manifest.id, prefs.keep, stamp, file_name);

    records::BackupRunResult result;
    result.folder_name = std::string(folder_name);
    result.book_id = manifest.id;
    result.title = manifest.title;
    result.file = utf8_lossy(final_path.native());
    std::error_code size_error;
    const auto size = fs::file_size(final_path, size_error);
    result.size = size_error ? 0 : size;
    result.at = started_at;
    record_backup_run(manifest.id, started_at, result.file, std::nullopt);
    return result;
}

records::BackupRunResult run_backup(std::string_view folder_name) {
    const BackupGuard guard;
    if (!guard.held()) throw Error(kBackupRunningText);
    const fs::path root = library_root();
    return back_up_book(root, folder_name, read_backup_state().prefs);
}

}  // namespace orvik::backup
