#include "commands/storage/manifest_file.h"

#include "base/atomic_file.h"
#include "base/names.h"
#include "base/timestamp.h"
#include "commands/paths/book_paths.h"
#include "commands/storage/book_documents.h"
#include "commands/storage/files.h"
#include "json/error.h"
#include "records/record.h"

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
    // under the book's lock; a save that waited for that keeps them.
    write_under_lock(
        path, true, [] {}, [&] { return std::optional<json::Value>(rec::to_value(manifest)); },
        [&](const json::Value* merged) {
            if (merged) {
                try {
                    return rec::to_pretty(rec::from_value<records::BookManifest>(*merged));
                } catch (const json::ParseError&) {
                    // Folded only where it reads; written as saved otherwise.
                }
            }
            return rec::to_pretty(manifest);
        });
}

}  // namespace orvik::storage
