#pragma once
// A book's lore: one entry per file, "<id>.json" in the book's lore folder,
// and four files in which the front end keeps the arrangement of its lore
// screens. The lore folder is the series' one ("_series/<id>/lore") while the
// book's series shares lore, else the book's own "lore"; it is resolved anew
// from the manifest on every call.
//
// Every command refuses a book folder name or an entry id that is not one
// plain path component ("Invalid project path") before touching a file, and
// throws orvik::Error with the system's, the reader's or the writer's text.
// Writes make the lore folder when missing, but never the book folder.
#include <string_view>
#include <vector>

#include "json/value.h"
#include "records/lore.h"

namespace orvik::content {

// The three documents that are any JSON value, stored pretty with the
// members of every object sorted by key.
enum class LoreDocument {
    Layout,    // "_layout.cfg"
    Sections,  // "_sections.cfg"
    Timeline,  // "_timeline.cfg"
};

std::string_view lore_document_file_name(LoreDocument document);

// Every entry that reads, in file name order; empty when the folder is
// missing. Damaged files and files other than "<x>.json" are left out.
std::vector<records::LoreEntry> list_lore_entries(std::string_view folder_name);

// Stores the entry under its id with `updatedAt` set to now.
void write_lore_entry(std::string_view folder_name, records::LoreEntry entry);

// Removes "<id>.json" (a missing file is an error, and then nothing else is
// removed), then as far as possible the entry's map files: ".fmgmap",
// ".kmap", ".marks.png", ".features.png" and "-snapshot.png". Other layers and
// imported images stay.
void delete_lore_entry(std::string_view folder_name, std::string_view entry_id);

// The stored document; null when the file is missing or does not hold one
// JSON value. A file that exists but cannot be read is an error.
json::Value read_lore_document(LoreDocument document, std::string_view folder_name);
void write_lore_document(LoreDocument document, std::string_view folder_name, const json::Value& value);

// The collections of "_collections.cfg"; empty when the file is missing or
// is not an array of collections. A file that cannot be read is an error.
std::vector<records::LoreCollection> read_lore_collections(std::string_view folder_name);
void write_lore_collections(std::string_view folder_name,
                            const std::vector<records::LoreCollection>& collections);

}  // namespace orvik::content
