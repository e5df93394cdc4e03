/*
 * Loads and saves one JSON document in the library root, treating content that does not parse as
 * absent on a read and setting it aside on a write.
 */
#include "commands/storage/custom_templates.h"

#include <string>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "commands/storage/files.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/writer.h"

namespace orvik::storage {

namespace {
constexpr const char* kTemplatesFile = "custom_templates.json";
// The kind the file is read as, and judged as before a write.
constexpr FileKind kTemplatesKind = FileKind::Document;
}

json::Value read_custom_templates() {
    const std::filesystem::path path = library_root() / kTemplatesFile;
    if (!metadata_readable(path)) return nullptr;
    const std::string bytes = read_file_bytes(path, kTemplatesKind);
    try {
        return json::parse(bytes);
    } catch (const json::ParseError&) {
        return nullptr;
    }
}

void write_custom_templates(const json::Value& document) {
    const std::filesystem::path path = library_root() / kTemplatesFile;
    // Must run before the write, which replaces the old file: when the damaged copy cannot be kept
    // this throws, and the old file stays in place.
    keep_damaged_json_file(path, kTemplatesKind);
    write_file_atomic(path, json::to_pretty(document));
}

}  // namespace orvik::storage
