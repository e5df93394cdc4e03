#pragma once
// A book's "manifest.json": where it lies, and the two commands that read and
// replace it. The file is replaced whole; a write stamps `updatedAt` and
// changes nothing else.
#include <filesystem>
#include <string_view>

#include "records/book_manifest.h"

namespace orvik::storage {

// <library root>/<folderName>/manifest.json after the folder-name check.
std::filesystem::path manifest_path(std::string_view folder_name);

// Throws orvik::Error: "Invalid project path", the library root's text, the
// read's system text (a missing file included) or the reader's message.
records::BookManifest read_manifest(std::string_view folder_name);

// Sets `updatedAt` to now and writes the manifest pretty through the atomic
// writer. The book folder is not created.
void write_manifest(std::string_view folder_name, records::BookManifest manifest);

}  // namespace orvik::storage
