#include "commands/storage/manifest_file.h"

#include "base/atomic_file.h"
#include "base/names.h"
#include "base/timestamp.h"
#include "commands/paths/book_paths.h"
#include "commands/storage/book_write_lock.h"
#include "commands/storage/files.h"

namespace fs = std::filesystem;

namespace orvik::storage {

fs::path manifest_path(std::string_view folder_name) {
    return paths::book_folder(folder_name, NameRule::BookFolder) / "manifest.json";
}

records::BookManifest read_manifest(std::string_view folder_name) {
    return rec::from_bytes<records::BookManifest>(read_file_bytes(manifest_path(folder_name), FileKind::Manifest));
}

void write_manifest(std::string_view folder_name, records::BookManifest manifest) {
    manifest.updated_at = now_rfc3339();
    const fs::path path = manifest_path(folder_name);
    // The sync of a shared book folds received details into the manifest
    // under the book's lock.
    const BookWriteLock lock = BookWriteLock::of_folder(path.parent_path());
    write_file_atomic(path, rec::to_pretty(manifest));
}

}  // namespace orvik::storage
