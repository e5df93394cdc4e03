/*
 * Decides which files make up a book's backup and whether a book needs one. Gathering checks the
 * folder name and location, reads the manifest, then walks the book folder and the shared series
 * folders it links to, adding to one list of files and one of skipped paths. The change check
 * visits files too, but looks only at their times and compares the newest with the book's stored
 * mark. Entries that can't be examined are mostly passed over, while a bad folder or manifest
 * stops gathering with a text.
 */
#include "cloud/sync/book_files.h"

#include <chrono>
#include <algorithm>
#include <optional>
#include <system_error>

#include "base/fs_error.h"
#include "base/names.h"
#include "base/paths.h"
#include "base/regular_file.h"
#include "base/text.h"
#include "cloud/progress.h"
#include "commands/backup/archive.h"
#include "commands/backup/backup_all.h"
#include "commands/paths/series_folders.h"
#include "records/record.h"

namespace orvik::cloud {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxManifestBytes = max_file_bytes(FileKind::Manifest);

// Raises newest to the latest write time found under the folder and never lowers it, so calls for
// several folders can share one variable. It stays empty if no regular file is seen.
void newest_under(const fs::path& folder, std::optional<fs::file_time_type>& newest) {
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    if (error) return;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error) return;
        std::error_code entry_error;
        // is_regular_file follows links, so the second test is what keeps a link's target from
        // counting.
        if (!it->is_regular_file(entry_error) || it->is_symlink(entry_error)) continue;
        const auto time = it->last_write_time(entry_error);
        if (entry_error) continue;
        if (!newest || time > *newest) newest = time;
    }
}

}  // namespace

// Must hold before a series id from a manifest is made part of a path.
bool plain_series_id(std::string_view id) { return name_allowed(NameRule::SeriesId, id); }

// Appends to both lists without clearing them, so several folders can be gathered into one book. A
// folder that can't be opened adds nothing and raises no error.
void walk_book_files(const fs::path& folder, std::string_view prefix, bool include_history,
                     std::vector<GatheredFile>& files, std::vector<std::string>& skipped) {
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    if (error) return;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error) return;
        std::error_code entry_error;
        // The listing's own type: links are neither followed nor taken.
        const fs::file_status status = it->symlink_status(entry_error);
        if (entry_error || !fs::is_regular_file(status)) continue;
        // The filter and the archive path both work from the path below the folder, so where the
        // library lies on disk doesn't matter.
        const fs::path relative = it->path().lexically_relative(folder);
        if (backup::skip_backup_entry(relative, include_history)) continue;
        // Joins the parts with '/': notes/a.txt under the prefix "book/" becomes
        // "book/notes/a.txt". Names that aren't valid UTF-8 are converted with loss here, while
        // the real path is kept beside it for reading.
        std::string archive(prefix);
        bool first = true;
        for (const auto& component : relative) {
            if (!first) archive += '/';
            archive += utf8_lossy(component.native());
            first = false;
        }
        const std::uintmax_t size = it->file_size(entry_error);
        // A file whose size can't be read counts as 0 and is still gathered, so the later read
        // decides about it instead of it vanishing silently.
        const std::uint64_t bytes = entry_error ? 0 : static_cast<std::uint64_t>(size);
        // A file of exactly the limit is taken; a larger one is reported by its archive path and
        // doesn't fail the backup.
        if (bytes > kMaxBackupFileSize) {
            skipped.push_back(std::move(archive));
        } else {
            files.push_back(GatheredFile{std::move(archive), it->path(), bytes});
        }
    }
}

std::variant<GatheredBook, std::string> gather_backup_files(const fs::path& library_root,
                                                            std::string_view folder_name, bool include_history) {
    // Checked before the name is joined to the library path.
    if (!name_allowed(NameRule::CopiedBookFolder, folder_name)) return std::string(kInvalidBookFolderText);
    const fs::path book_folder = library_root / fs::path(std::string(folder_name));
    // A book folder that is a link out of the library is not the library's
    // book: nothing below it leaves the computer.
    if (!lies_inside_folder(library_root, book_folder)) return std::string(kInvalidBookFolderText);
    std::error_code error;
    const auto bytes = try_read_regular_file(book_folder / "manifest.json", error, kMaxManifestBytes);
    if (!bytes) return error_text(error);
    GatheredBook book;
    try {
        book.manifest = rec::from_bytes<records::BookManifest>(*bytes);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    // The sample book is refused before its folder is walked.
    if (book.manifest.is_sample) return std::string(kTutorialRefusedText);
    // The prefixes "book/" and "series/<kind>/" keep the trees apart, so equal relative names in
    // them don't collide in the archive.
    walk_book_files(book_folder, "book/", include_history, book.files, book.skipped);
    // A series id that fails the check leaves the shared material out; the book's own files are
    // still gathered.
    if (book.manifest.series && plain_series_id(book.manifest.series->series_id)) {
        for (const std::string_view kind : paths::kSharedKinds) {
            if (!paths::links_kind(book.manifest.series->links, kind)) continue;
            const fs::path folder = paths::series_kind_folder(library_root, book.manifest.series->series_id, kind);
            std::error_code dir_error;
            // Outside the library through a link: not the library's material.
            if (!fs::is_directory(folder, dir_error) || !lies_inside_folder(library_root, folder)) continue;
            walk_book_files(folder, "series/" + std::string(kind) + "/", include_history, book.files, book.skipped);
        }
    }
    return book;
}

// Lists the names of the folders to try as books. If the listing breaks off, the names found so
// far are returned.
std::vector<std::string> list_book_folders(const fs::path& library_root) {
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator it(library_root, error);
    if (error) return names;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        std::error_code entry_error;
        // This follows links, so a linked folder can be listed; gathering later refuses it if it
        // leads out of the library.
        if (!fs::is_directory(it->path(), entry_error)) continue;
        const std::string name = it->path().filename().native();
        const auto dot = name.rfind('.');
        // Compares what follows the last dot, case-sensitively: "a.b.orvikproj" passes,
        // "orvikproj" without a dot doesn't.
        if (dot == std::string::npos || name.compare(dot + 1, std::string::npos, "orvikproj") != 0) continue;
        names.push_back(utf8_lossy(it->path().filename().native()));
    }
    // Directory order is unspecified; sorting gives a repeatable order.
    std::sort(names.begin(), names.end());
    return names;
}

// Answers from file times alone, without hashing. A book whose manifest can't be read, or the
// sample, counts as unchanged and so isn't tried when only changed books are wanted.
bool book_changed_since_backup(app::App& app, const fs::path& library_root, std::string_view folder_name) {
    const fs::path book_folder = library_root / fs::path(std::string(folder_name));
    const auto manifest = paths::read_manifest_record(library_root, folder_name);
    if (!manifest || manifest->is_sample) return false;
    const auto marks = read_backup_marks(app);
    // Marks are kept by book id, so renaming the folder doesn't lose one. No mark means no
    // recorded backup, hence changed.
    const auto mark = marks.find(manifest->id);
    if (mark == marks.end()) return true;
    std::optional<fs::file_time_type> newest;
    newest_under(book_folder, newest);
    if (manifest->series && plain_series_id(manifest->series->series_id)) {
        for (const std::string_view kind : paths::kSharedKinds) {
            const fs::path folder = paths::series_kind_folder(library_root, manifest->series->series_id, kind);
            // Shared files count as well, so one edit to them can make several books of a series
            // due.
            if (lies_inside_folder(library_root, folder)) newest_under(folder, newest);
        }
    }
    if (!newest) return false;
    // The mark is in Unix milliseconds and the file time in the filesystem clock's own units, so
    // both become Timestamps before they are compared.
    return backup::written_after(Timestamp::from_file_time(*newest), Timestamp::from_unix_millis(mark->second));
}

}  // namespace orvik::cloud
