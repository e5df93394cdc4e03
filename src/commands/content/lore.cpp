#include "commands/content/lore.h"

#include <array>
#include <string>

#include "base/atomic_file.h"
#include "base/timestamp.h"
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
constexpr const char* kCollectionsFile = "_collections.cfg";

// The files of an entry's map, removed with the entry, in this order.
constexpr std::array<std::string_view, 5> kMapFileEndings = {".fmgmap", ".kmap", ".marks.png", ".features.png",
                                                             "-snapshot.png"};

DocumentFolder lore_folder(std::string_view folder_name) {
    return book_shared_kind_folder(folder_name, kLoreKind);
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

std::vector<LoreEntry> list_lore_entries(std::string_view folder_name) {
    const DocumentFolder folder = lore_folder(folder_name);
    return read_record_folder<LoreEntry>(folder.path,
                                         [](const std::string& bytes) { return rec::from_bytes<LoreEntry>(bytes); });
}

void write_lore_entry(std::string_view folder_name, LoreEntry entry) {
    check_book_folder_name(folder_name);
    check_record_id(entry.id);
    entry.updated_at = now_rfc3339();
    const DocumentFolder folder = lore_folder(folder_name);
    create_document_folder(folder);
    write_file_atomic(record_file(folder.path, entry.id), rec::to_pretty(entry));
}

void delete_lore_entry(std::string_view folder_name, std::string_view entry_id) {
    check_book_folder_name(folder_name);
    check_record_id(entry_id);
    const DocumentFolder folder = lore_folder(folder_name);
    remove_file(record_file(folder.path, entry_id));
    for (const std::string_view ending : kMapFileEndings) {
        remove_file_quietly(folder.path / (std::string(entry_id) + std::string(ending)));
    }
}

json::Value read_lore_document(LoreDocument document, std::string_view folder_name) {
    const fs::path path = lore_folder(folder_name).path / std::string(lore_document_file_name(document));
    if (!metadata_readable(path)) return nullptr;
    const std::string bytes = read_regular_file(path);
    try {
        return json::parse(bytes);
    } catch (const json::ParseError&) {
        return nullptr;
    }
}

void write_lore_document(LoreDocument document, std::string_view folder_name, const json::Value& value) {
    const DocumentFolder folder = lore_folder(folder_name);
    create_document_folder(folder);
    write_file_atomic(folder.path / std::string(lore_document_file_name(document)), json::to_pretty(value));
}

std::vector<LoreCollection> read_lore_collections(std::string_view folder_name) {
    const fs::path path = lore_folder(folder_name).path / kCollectionsFile;
    if (!metadata_readable(path)) return {};
    const std::string bytes = read_regular_file(path);
    try {
        return records::parse_lore_collections_json(bytes);
    } catch (const json::ParseError&) {
        return {};
    }
}

void write_lore_collections(std::string_view folder_name, const std::vector<LoreCollection>& collections) {
    const DocumentFolder folder = lore_folder(folder_name);
    create_document_folder(folder);
    write_file_atomic(folder.path / kCollectionsFile, records::write_lore_collections_pretty(collections));
}

}  // namespace orvik::content
