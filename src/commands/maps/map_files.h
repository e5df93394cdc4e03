#pragma once
// What the two map editors of a lore entry store beside the entry's file in
// the book's lore folder (the series' lore folder when the book shares
// lore): the world-map generator's document "<entryId>.fmgmap", the painting
// tool's document "<entryId>.kmap" (both texts, stored and returned
// unchanged, never parsed), and the painting tool's raster layers
// "<entryId>.<layer>.png" (bytes as sent).
//
// Failures throw orvik::Error with the user-facing text. Folder names and
// entry ids are refused with "Invalid project path" when they are empty,
// "." or "..", or hold "/", "\" or ":".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::maps {

enum class MapDocument {
    WorldMap,    // "<entryId>.fmgmap"
    PaintedMap,  // "<entryId>.kmap"
};

// The document's path; the lore folder is neither checked nor made.
std::filesystem::path map_document_path(MapDocument document, std::string_view folder_name,
                                        std::string_view entry_id);

// Writes the text through the atomic writer, making the lore folder when
// missing: a series' lore folder with its parents, the book's own never with
// the book folder (a vanished book folder fails with
// paths::kBookFolderMissingText).
void write_map_document(MapDocument document, std::string_view folder_name, std::string_view entry_id,
                        std::string_view map_data);
// The stored text; none when there is no file. Text that is not UTF-8 is an
// error.
std::optional<std::string> read_map_document(MapDocument document, std::string_view folder_name,
                                             std::string_view entry_id);

// "<lore folder>/<entryId>.<layer>.png". The layer must be one or more ASCII
// letters and digits ("Unknown layer"), checked before the library root is
// resolved.
std::filesystem::path painted_raster_path(std::string_view folder_name, std::string_view entry_id,
                                          std::string_view layer);

// The request headers of a raster write as they arrived, as bytes; none
// when absent.
struct RasterHeaders {
    std::optional<std::string_view> folder;  // "x-folder"
    std::optional<std::string_view> entry;   // "x-entry"
    std::optional<std::string_view> layer;   // "x-layer"
};

// Stores one layer. `body` is the raw request body, or none when the request
// carried JSON ("Expected the picture as raw bytes."), checked before the
// headers; the headers are then read in the order x-folder, x-entry,
// x-layer (required_header_text), the names checked, and the path resolved.
// An empty body removes the layer (a missing one included); any other body
// replaces it, the lore folder being made when missing as for
// write_map_document.
void write_painted_raster(std::optional<std::string_view> body, const RasterHeaders& headers);

// The layer's bytes; empty when the file, or a folder on its path, does not
// exist.
std::string read_painted_raster(std::string_view folder_name, std::string_view entry_id,
                                std::string_view layer);

// The text that a header carries: "Missing <name>" when absent, "failed to
// convert header to a str" unless it holds only tabs and the ASCII
// characters from blank to tilde, then decode_hex_text.
std::string required_header_text(std::string_view name, std::optional<std::string_view> value);

// The text whose UTF-8 bytes the value spells as hexadecimal pairs (either
// case; "" gives ""). "Bad header" for an odd length or a non-ASCII
// character, "invalid digit found in string" for a pair that is not two hex
// digits, the UTF-8 decoder's text for bytes that are not UTF-8.
std::string decode_hex_text(std::string_view value);

}  // namespace orvik::maps
