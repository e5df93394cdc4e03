#pragma once
// A book's outline: "outline.json" in the book folder, one OutlineDocument
// that the front end edits whole. A book without the file gets the default
// non-fiction outline, which reading never writes to disk.
#include <string_view>

#include "records/outline.h"

namespace orvik::storage {

// The stored outline, or the default (schema version 1) when the file is
// absent. A file that is there but does not read is reported each time
// ("The outline file can't be read: ..."), never replaced.
records::OutlineDocument read_outline_document(std::string_view folder_name);

// Writes the outline pretty through the atomic writer; the book folder is
// not created.
void write_outline_document(std::string_view folder_name, const records::OutlineDocument& document);

}  // namespace orvik::storage
