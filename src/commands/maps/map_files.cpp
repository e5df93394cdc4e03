/*
 * Stores and reads the files that the map editors keep for a lore entry: two kinds of text
 * document and PNG layers. Each path is built from a lore folder, looked up from the book's folder
 * name, and a file name made of the entry id and a suffix. Writes check the names first, then take
 * the book's lock, and only then resolve the folder and touch the disk. Reads take no lock here. A
 * raster write gets its names from hex-coded request headers, which are decoded before those
 * checks.
 */
#include "commands/maps/map_files.h"

#include <cerrno>
#include <system_error>

#include "base/atomic_file.h"
#include "base/error.h"
#include "base/fs_error.h"
#include "base/names.h"
#include "base/percent.h"
#include "base/text.h"
#include "commands/paths/book_paths.h"
#include "commands/paths/series_folders.h"
#include "commands/storage/book_write_lock.h"
#include "commands/storage/files.h"
#include "dispatch/invoke.h"

namespace fs = std::filesystem;

namespace orvik::maps {

namespace {

constexpr const char* kUnknownLayerText = "Unknown layer";

void check_entry_names(std::string_view folder_name, std::string_view entry_id) {
    check_name(NameRule::BookFolder, folder_name);
    check_name(NameRule::RecordId, entry_id);
}

std::string_view extension_of(MapDocument document) {
    return document == MapDocument::WorldMap ? ".fmgmap" : ".kmap";
}

// Spelled out as ranges because `std::isalnum` depends on the locale and is undefined for negative
// `char` values.
bool is_ascii_alphanumeric(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool layer_allowed(std::string_view layer) {
    // The loop would accept an empty layer, which would give "<entryId>..png".
    if (layer.empty()) return false;
    for (const char c : layer) {
        if (!is_ascii_alphanumeric(c)) return false;
    }
    return true;
}

paths::DocumentFolder lore_folder(std::string_view folder_name) {
    return paths::locate_book_kind_folder(folder_name, "lore");
}

std::string map_document_name(MapDocument document, std::string_view entry_id) {
    return std::string(entry_id) + std::string(extension_of(document));
}

std::string raster_name(std::string_view entry_id, std::string_view layer) {
    // The check sits where the name is built, so no raster path can be formed from a layer holding
    // a dot or a separator.
    if (!layer_allowed(layer)) throw Error(kUnknownLayerText);
    return std::string(entry_id) + "." + std::string(layer) + ".png";
}

// Writes one file into the lore folder, made when missing; a vanished book
// folder is not made again.
void write_lore_file(const paths::DocumentFolder& folder, const std::string& file_name, std::string_view bytes) {
    paths::create_document_folder(folder);
    write_file_atomic(folder.path / file_name, bytes);
}

}  // namespace

fs::path map_document_path(MapDocument document, std::string_view folder_name, std::string_view entry_id) {
    check_entry_names(folder_name, entry_id);
    return lore_folder(folder_name).path / map_document_name(document, entry_id);
}

void write_map_document(MapDocument document, std::string_view folder_name, std::string_view entry_id,
                        std::string_view map_data) {
    check_entry_names(folder_name, entry_id);
    // Taken before the lore folder is looked up and held to the end of the function, so lookup and
    // write happen under one lock.
    const storage::BookWriteLock lock = storage::lock_library_book(folder_name);
    write_lore_file(lore_folder(folder_name), map_document_name(document, entry_id), map_data);
}

std::optional<std::string> read_map_document(MapDocument document, std::string_view folder_name,
                                             std::string_view entry_id) {
    const fs::path path = map_document_path(document, folder_name, entry_id);
    if (!storage::metadata_readable(path)) return std::nullopt;
    return storage::read_text_file(path, FileKind::Document);
}

fs::path painted_raster_path(std::string_view folder_name, std::string_view entry_id, std::string_view layer) {
    // Built first, so that a bad layer is reported before any folder lookup can fail.
    const std::string name = raster_name(entry_id, layer);
    return lore_folder(folder_name).path / name;
}

void write_painted_raster(std::optional<std::string_view> body, const RasterHeaders& headers) {
    if (!body) throw Error("Expected the picture as raw bytes.");
    const std::string folder_name = required_header_text("x-folder", headers.folder);
    const std::string entry_id = required_header_text("x-entry", headers.entry);
    const std::string layer = required_header_text("x-layer", headers.layer);
    check_entry_names(folder_name, entry_id);
    const std::string name = raster_name(entry_id, layer);
    const storage::BookWriteLock lock = storage::lock_library_book(folder_name);
    const paths::DocumentFolder folder = lore_folder(folder_name);
    if (body->empty()) {
        // Clearing a layer that was never painted is no failure.
        storage::remove_file_quietly(folder.path / name);
        return;
    }
    write_lore_file(folder, name, *body);
}

std::string read_painted_raster(std::string_view folder_name, std::string_view entry_id,
                                std::string_view layer) {
    // `painted_raster_path` itself tests only the layer, so the other two names are checked before
    // the call.
    check_entry_names(folder_name, entry_id);
    const fs::path path = painted_raster_path(folder_name, entry_id, layer);
    std::error_code error;
    std::optional<std::string> bytes = storage::try_read_file_bytes(path, error, FileKind::Document);
    if (bytes) return std::move(*bytes);
    // Absence is judged from the failed read and not by a test beforehand, so a file that vanishes
    // just before the read still counts as an empty layer. Other errors are reported.
    if (error.value() == ENOENT) return {};
    throw Error(storage::read_failure_text(error, FileKind::Document));
}

std::string required_header_text(std::string_view name, std::optional<std::string_view> value) {
    if (!value) throw Error("Missing " + std::string(name));
    // Stops non-ASCII values with its own text, so the "Bad header" test for them in
    // `decode_hex_text` matters only to direct callers.
    if (!dispatch::is_header_text(*value)) throw Error(dispatch::kHeaderNotTextText);
    return decode_hex_text(*value);
}

std::string decode_hex_text(std::string_view value) {
    if (value.size() % 2 != 0) throw Error("Bad header");
    // The whole value is scanned before any digit is decoded, so a non-ASCII character yields "Bad
    // header" even when a bad digit stands before it. The cast is needed because `char` may be
    // signed.
    for (const char c : value) {
        if (static_cast<unsigned char>(c) > 0x7f) throw Error("Bad header");
    }
    std::string bytes;
    bytes.reserve(value.size() / 2);
    // The even length makes `i + 1` valid in every round. For "4d" the digits are 4 and 13, giving
    // 4 * 16 + 13 = 77, the letter "M".
    for (std::size_t i = 0; i < value.size(); i += 2) {
        const int high = hex_digit_value(value[i]);
        const int low = hex_digit_value(value[i + 1]);
        if (high < 0 || low < 0) throw Error(kInvalidDigitText);
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    // Checked once over all bytes, because one character may span several pairs: "c3a9" is two
    // bytes but a single "é".
    if (std::optional<std::string> problem = utf8_error_text(bytes)) throw Error(*problem);
    return bytes;
}

}  // namespace orvik::maps
