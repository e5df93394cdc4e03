/*
 * Backs up the library's books one after another under a single backup guard, optionally passing
 * over those unchanged since their last good run. The state is read once at the start, then the
 * book folders are listed and sorted, and each manifest decides whether its book is skipped or
 * handed to archive_book. One book's Error becomes a failed result and the loop goes on. After the
 * loop the recorded runs are folded into the settings, and then the home screen snapshot is
 * written.
 */
#include "commands/backup/backup_all.h"

#include <algorithm>

#include "base/error.h"
#include "base/names.h"
#include "base/paths.h"
#include "base/text.h"
#include "commands/backup/backup_book.h"
#include "commands/backup/settings.h"
#include "commands/library/shelf_layout.h"
#include "commands/paths/series_folders.h"
#include "commands/storage/files.h"

namespace fs = std::filesystem;

namespace orvik::backup {

namespace {

// Raises `newest` in place, so calls over several folders leave one maximum. A folder that can't
// be opened, such as a shared one that doesn't exist, leaves it as it was.
void scan_newest(const fs::path& folder, std::optional<Timestamp>& newest) {
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    if (error) return;
    for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) return;
        std::error_code step;
        // is_regular_file follows links, so a link to a file is ruled out by the second test.
        if (!it->is_regular_file(step) || it->is_symlink(step)) continue;
        const auto time = fs::last_write_time(it->path(), step);
        if (step) continue;
        const Timestamp stamp = Timestamp::from_file_time(time);
        if (!newest || stamp > *newest) newest = stamp;
    }
}

}  // namespace

bool written_after(const Timestamp& written, const Timestamp& mark) {
    // With a mark of 100.5 s the limit is 98.5 s: a file stamped 98.6 s counts as after, one
    // stamped exactly 98.5 s doesn't.
    const Timestamp earliest{mark.seconds - kFileTimeSlackSeconds, mark.nanoseconds};
    return written > earliest;
}

std::optional<Timestamp> newest_book_change(const fs::path& library_root, std::string_view folder_name,
                                            const records::BookManifest& manifest) {
    std::optional<Timestamp> newest;
    scan_newest(library_root / fs::path(std::string(folder_name)), newest);
    // A series id names folders only when it passes the id rule.
    if (manifest.series && name_allowed(NameRule::SeriesId, manifest.series->series_id)) {
        for (const auto kind : paths::kSharedKinds) {
            scan_newest(paths::series_kind_folder(library_root, manifest.series->series_id, kind), newest);
        }
    }
    return newest;
}

std::vector<records::BackupRunResult> run_backup_all(bool only_if_changed) {
    const BackupGuard guard;
    // archive_book takes no guard itself, so this one has to be held until the return.
    if (!guard.held()) return {};
    const fs::path root = library_root();
    const records::BackupState state = read_backup_state();
    if (!state.prefs.destination) return {};

    std::error_code error;
    const auto entries = storage::try_list_folder(root, error);
    if (!entries) return {};
    std::vector<std::string> names;  // sorted by bytes by the listing
    for (const auto& entry : *entries) {
        std::error_code step;
        if (!entry.is_directory(step) || step) continue;
        if (entry.path().extension() != ".orvikproj") continue;
        names.push_back(utf8_lossy(entry.path().filename().native()));
    }
    std::sort(names.begin(), names.end());

    std::vector<records::BackupRunResult> results;
    const auto& excluded = state.prefs.excluded_books;
    for (const auto& name : names) {
        records::BookManifest manifest;
        try {
            manifest = read_book_manifest(root / name);
        } catch (const Error&) {
            // Without a manifest there is no id to look up, so the book is passed over with no
            // result.
            continue;
        }
        if (manifest.is_sample) continue;
        if (std::find(excluded.begin(), excluded.end(), manifest.id) != excluded.end()) continue;
        if (only_if_changed) {
            std::optional<Timestamp> last_success;
            // A failed last run leaves last_success empty, so the book is tried again even if
            // nothing changed.
            if (const auto run = state.last_runs.find(manifest.id); run != state.last_runs.end() && run->second.ok) {
                last_success = parse_rfc3339(run->second.at);
            }
            const auto newest = newest_book_change(root, name, manifest);
            // Skipping needs both times; if either is unknown, the book is backed up. A successful
            // run's `at` is its start, so edits made while it ran count as changes.
            if (last_success && newest && !written_after(*newest, *last_success)) continue;
        }
        try {
            results.push_back(archive_book(root, name, state.prefs));
        } catch (const Error& failure) {
            records::BackupRunResult result;
            result.folder_name = name;
            result.book_id = manifest.id;
            result.title = manifest.title;
            result.at = format_rfc3339_local(now());
            result.error = failure.what();
            results.push_back(std::move(result));
        }
    }
    // Each book's run went to the journal; the settings file is written once.
    fold_recorded_runs();
    const fs::path backups = fs::path(*state.prefs.destination) / kBackupsFolder;
    // archive_book creates this folder, so it may not exist if no book got that far. A failing
    // snapshot doesn't discard the results.
    if (storage::is_folder(backups)) {
        try {
            library::write_home_screen_snapshot(root, backups);
        } catch (...) {
        }
    }
    return results;
}

}  // namespace orvik::backup
