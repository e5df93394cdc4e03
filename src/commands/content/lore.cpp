#include "commands/content/lore.h"

#include <array>
#include <string>

#include "base/atomic_file.h"
#include "commands/content/record_folder.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/writer.h"

namespace fs = std::filesystem;

namespace orvik::content {

using records::LoreCollection;
using records::LoreEntry;

namespace {

constexpr std::string_view kLoreKind = "lore";
constexpr std::string_view kCollectionsFile = "_collections.cfg";
// The kind the arrangement files are read as, and judged as before a write.
constexpr FileKind kLoreFileKind = FileKind::Document;

// The files of an entry's map, removed with the entry, in this order.
constexpr std::array<std::string_view, 5> kMapFileEndings = {".fmgmap", ".kmap", ".marks.png", ".features.png",
                                                             "-snapshot.png"};

DocumentFolder lore_folder(std::string_view folder_name) {
    return book_shared_kind_folder(folder_name, kLoreKind);
}

constexpr BookRecordKind<LoreEntry> kLoreEntries{lore_folder};

// The bytes of one of the arrangement files; none when nothing is there. A
// file that exists but cannot be read is an error.
std::optional<std::string> read_lore_file(std::string_view folder_name, std::string_view file_name) {
    const fs::path path = lore_folder(folder_name).path / std::string(file_name);
    if (!metadata_readable(path)) return std::nullopt;
    return read_regular_file(path, kLoreFileKind);
}

// Writes one of the arrangement files. A stored file that `reads` refuses
// read as empty, so it is kept beside it before it is replaced.
void write_lore_file(std::string_view folder_name, std::string_view file_name, std::string_view bytes,
                     storage::ReadsWhole reads) {
    const storage::BookWriteLock lock = lock_library_book(folder_name);
    const DocumentFolder folder = lore_folder(folder_name);
    create_document_folder(folder);
    const fs::path path = folder.path / std::string(file_name);
    storage::keep_damaged_file(path, kLoreFileKind, reads);
    write_file_atomic(path, bytes);
}

bool reads_as_collections(std::string_view bytes) {
    (void)records::parse_lore_collections_json(bytes);
    return true;
}

}  // namespace

std::string_view lore_document_file_name(LoreDocument document) {
    switch (document) {
        case LoreDocument::Layout: return "_layout.cfg";
        case LoreDocument::Sections: return "_sections.cfg";
        case LoreDocument::Timeline: return "_timeline.cfg";
    }
    return {};
}

std::vector<LoreEntry> list_lore_entries(std::string_view folder_name) { return kLoreEntries.list(folder_name); }

void write_lore_entry(std::string_view folder_name, LoreEntry entry) {
    kLoreEntries.write(folder_name, std::move(entry));
}

void delete_lore_entry(std::string_view folder_name, std::string_view entry_id) {
    const DocumentFolder folder = kLoreEntries.remove(folder_name, entry_id);
    for (const std::string_view ending : kMapFileEndings) {
        remove_file_quietly(folder.path / (std::string(entry_id) + std::string(ending)));
    }
}

json::Value read_lore_document(LoreDocument document, std::string_view folder_name) {
    const std::optional<std::string> bytes = read_lore_file(folder_name, lore_document_file_name(document));
    if (!bytes) return nullptr;
    try {
        return json::parse(*bytes);
    } catch (const json::ParseError&) {
        return nullptr;
    }
}

void write_lore_document(LoreDocument document, std::string_view folder_name, const json::Value& value) {
    write_lore_file(folder_name, lore_document_file_name(document), json::to_pretty(value), &storage::reads_as_json);
}

std::vector<LoreCollection> read_lore_collections(std::string_view folder_name) {
    const std::optional<std::string> bytes = read_lore_file(folder_name, kCollectionsFile);
    if (!bytes) return {};
    try {
        return records::parse_lore_collections_json(*bytes);
    } catch (const json::ParseError&) {
        return {};
    }
}

void write_lore_collections(std::string_view folder_name, const std::vector<LoreCollection>& collections) {
    write_lore_file(folder_name, kCollectionsFile, records::write_lore_collections_pretty(collections),
                    &reads_as_collections);
}

}  // namespace orvik::content
