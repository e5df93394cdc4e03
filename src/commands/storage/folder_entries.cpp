/*
 * Sorts folder entries for a walk and takes one thing from each: a manifest id, a yes or no, or a
 * display name. Failures end as an unchanged set or a false answer, so one bad entry doesn't stop
 * the walk.
 */
#include "commands/storage/folder_entries.h"

#include <system_error>

#include "base/error.h"
#include "base/extension.h"
#include "commands/paths/series_folders.h"
#include "commands/storage/files.h"
#include "records/book_manifest.h"

namespace fs = std::filesystem;

namespace orvik::storage {

namespace {

bool has_book_extension(const fs::path& entry) {
    const std::optional<std::string_view> extension = file_extension(entry);
    return extension && *extension == "orvikproj";
}

}  // namespace

void read_book_folder_manifest(const fs::path& entry, std::set<std::string>& ids) {
    // Testing the name first spares a file read for entries that can't be book folders.
    if (!has_book_extension(entry)) return;
    std::error_code error;
    const std::optional<std::string> bytes = try_read_file_bytes(entry / "manifest.json", error, FileKind::Manifest);
    if (!bytes) return;
    try {
        // Copied from the manifest, not moved out of it (see
        // base/document_arena.h).
        const records::BookManifest manifest = rec::from_bytes<records::BookManifest>(*bytes);
        // Two folders with the same id leave one element in the set.
        ids.insert(manifest.id);
    } catch (const Error&) {
    }
}

bool is_book_folder_entry(const fs::path& entry) {
    std::error_code error;
    // The error_code overload answers false for a missing entry instead of throwing.
    return fs::is_directory(entry, error) && !error && has_book_extension(entry);
}

std::optional<std::string> read_entry_name_or_title(const fs::path& entry) {
    return paths::read_json_name_or_title(entry);
}

}  // namespace orvik::storage
