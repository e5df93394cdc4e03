#include "commands/backup/restore.h"

#include "app/app.h"
#include "base/atomic_file.h"
#include "base/error.h"
#include "base/fs_error.h"
#include "base/leftovers.h"
#include "base/names.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/timestamp.h"
#include "base/uuid.h"
#include "base/zip.h"
#include "commands/backup/archive.h"
#include "commands/backup/backup_book.h"
#include "commands/library/folder_moves.h"
#include "commands/library/shelf_layout.h"
#include "commands/paths/book_paths.h"
#include "commands/paths/series_folders.h"
#include "commands/storage/files.h"
#include "dispatch/events.h"
#include "json/value.h"
#include "json/writer.h"

namespace fs = std::filesystem;

namespace orvik::backup {

namespace {

constexpr std::string_view kArchiveEnding = ".morvanebackup.zip";

// Unpacks every file entry under `prefix` into `destination`. Entries whose
// names are not confined (absolute, "\", "." or ".." parts, NUL), folder
// entries and link entries are passed over; of a name that the archive holds
// more than once, the last entry is the one unpacked.
void extract_archive_prefix(ZipReader& zip, std::string_view prefix, const fs::path& destination) {
    const auto& entries = zip.entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry& entry = entries[i];
        if (entry.name.ends_with('/') || entry.name.ends_with('\\')) continue;
        if (!entry.name.starts_with(prefix) || entry.name.size() == prefix.size()) continue;
        if (!entry.confined || entry.kind != ZipEntryKind::File || entry.superseded) continue;
        try {
            zip.extract(i, destination, std::string_view(entry.name).substr(prefix.size()));
        } catch (const ZipError& error) {
            throw Error(error.what());
        }
    }
}

// A folder removed with everything in it; failures ignored.
void remove_tree_quietly(const fs::path& folder) noexcept {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// A folder in which a book or a series kind is built, marked in use for as
// long as this lives; moving or removing it is the caller's task.
struct StagingFolder {
    fs::path path;
    InUseLock in_use;
};

// Makes a new folder ".<label>.restore-<uuid>" in `parent` for building a
// book or a series kind, after removing the ones that killed restores left
// there; throws the system text.
StagingFolder make_staging_folder(const fs::path& parent, std::string_view label) {
    const std::string prefix = "." + std::string(label) + ".restore-";
    remove_stale_leftovers(parent, LeftoverKind{prefix, "", LeftoverKind::Type::Folder});
    StagingFolder staging{parent / (prefix + new_uuid_v4()), {}};
    std::error_code error;
    if (!fs::create_directory(staging.path, error)) throw Error(error ? error_text(error) : os_error_text(EEXIST));
    if (const std::error_code held = staging.in_use.hold(staging.path)) {
        remove_tree_quietly(staging.path);
        throw Error(error_text(held));
    }
    return staging;
}

// Shared series material: a kind the library has no folder for comes back
// whole; one it has gets the records it lacks beside its own, which are
// never touched. Each kind is unpacked apart and synced first, so a restore
// that stops puts no part of a kind in place.
void restore_series_kinds(ZipReader& zip, const records::SeriesPart& series, const fs::path& library_root,
                          std::vector<std::string>* notes) {
    if (!name_allowed(NameRule::SeriesId, series.series_id)) return;
    for (const auto& kind : series.kinds) {
        if (kind != "characters" && kind != "lore" && kind != "research") continue;
        const fs::path folder = paths::series_kind_folder(library_root, series.series_id, kind);
        // Never made, nor written into, through a link out of the library.
        paths::check_inside_library(library_root, folder);
        const fs::path parent = folder.parent_path();
        paths::create_folder_with_parents(parent);
        std::error_code error;
        if (fs::is_symlink(fs::symlink_status(parent, error))) continue;  // never write through a link
        const StagingFolder staged = make_staging_folder(parent, kind);
        const fs::path& staging = staged.path;
        paths::KindPlacement placement;
        try {
            extract_archive_prefix(zip, "series/" + kind + "/", staging);
            if (const std::error_code synced = sync_file_system(staging)) throw Error(error_text(synced));
            placement = paths::place_kind_folder(library_root, staging, folder);
        } catch (...) {
            remove_tree_quietly(staging);
            throw;
        }
        remove_tree_quietly(staging);
        if (std::optional<std::string> note = paths::completed_kind_note(placement, kind); note && notes) {
            notes->push_back(std::move(*note));
        }
    }
}

}  // namespace

void verify_backup(std::string_view archive) { (void)read_backup_info(fs::path(archive)); }

std::string restore_backup_archive(const fs::path& library_root, const fs::path& archive,
                                   std::vector<std::string>* notes) {
    const records::BackupInfo info = read_backup_info(archive);
    ZipReader zip = open_backup_archive(archive);
    const std::string title = info.title + " (restored)";
    const std::set<std::string> present = library::book_ids_in_folder(library_root);

    const StagingFolder staged = make_staging_folder(library_root, "book");
    const fs::path& staging = staged.path;
    std::string new_id;
    fs::path target;
    try {
        extract_archive_prefix(zip, "book/", staging);
        if (info.series) restore_series_kinds(zip, *info.series, library_root, notes);
        // Every unpacked file on the disk before the manifest names them.
        if (const std::error_code error = sync_file_system(staging)) throw Error(error_text(error));
        records::BookManifest manifest = read_book_manifest(staging);
        new_id = new_uuid_v4();
        manifest.id = new_id;
        manifest.title = title;
        manifest.updated_at = now_rfc3339();
        write_file_atomic(staging / "manifest.json", rec::to_pretty(manifest));
        // What goes into the library must list as a book.
        (void)read_book_manifest(staging);
        target = library::move_to_free_project_folder(staging, library_root, title);
    } catch (...) {
        remove_tree_quietly(staging);
        throw;
    }

    const fs::path backups = archive.parent_path().parent_path();
    if (!backups.empty() && archive.has_parent_path() && archive.parent_path().has_parent_path()) {
        try {
            (void)read_book_manifest(target);
            library::merge_home_screen_on_restore(library_root, backups, present, info.book_id, new_id);
        } catch (...) {
        }
    }
    return utf8_lossy(target.filename().native());
}

std::string restore_backup(std::string_view path, std::vector<std::string>* notes) {
    if (path.size() < kArchiveEnding.size() || !path.ends_with(kArchiveEnding)) {
        throw Error("That isn't a Morvane backup file.");
    }
    const fs::path root = library_root();
    return restore_backup_archive(root, fs::path(std::string(path)), notes);
}

void tell_restore_notes(app::App& app, std::string_view folder_name, const std::vector<std::string>& notes) noexcept {
    if (notes.empty()) return;
    try {
        json::Array texts(notes.begin(), notes.end());
        app.emit(dispatch::kRestoreNotesEvent,
                 json::to_compact(json::Value::object(
                     {{"folderName", std::string(folder_name)}, {"notes", json::Value(std::move(texts))}})));
    } catch (...) {}
}

}  // namespace orvik::backup
