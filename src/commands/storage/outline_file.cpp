/*
 * Loads and saves a book's outline, with the built-in outline standing in when there is no file to
 * read. Both directions get their path from outline_path, so the folder name is checked the same
 * way before either touches the disk.
 */
#include "commands/storage/outline_file.h"

#include <filesystem>
#include <string>

#include "base/atomic_file.h"
#include "base/error.h"
#include "base/names.h"
#include "commands/paths/book_paths.h"
#include "commands/storage/files.h"
#include "commands/storage/nonfiction_outline.h"
#include "json/error.h"

namespace fs = std::filesystem;

namespace orvik::storage {

namespace {

fs::path outline_path(std::string_view folder_name) {
    return paths::book_folder(folder_name, NameRule::BookFolder) / "outline.json";
}

}  // namespace

records::OutlineDocument read_outline_document(std::string_view folder_name) {
    const fs::path path = outline_path(folder_name);
    if (!metadata_readable(path)) {
        // Returned from memory only; a file first appears when write_outline_document is called.
        return records::OutlineDocument{.schema_version = 1, .doc = build_nonfiction_outline()};
    }
    // Kept outside the try block, so a failed read keeps its own message and only a parse failure
    // gets the outline prefix.
    const std::string bytes = read_file_bytes(path, FileKind::Document);
    try {
        return rec::from_bytes<records::OutlineDocument>(bytes);
    } catch (const json::ParseError& error) {
        throw Error(std::string("The outline file can't be read: ") + error.what());
    }
}

void write_outline_document(std::string_view folder_name, const records::OutlineDocument& document) {
    write_file_atomic(outline_path(folder_name), rec::to_pretty(document));
}

}  // namespace orvik::storage
