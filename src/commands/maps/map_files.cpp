#include "commands/maps/map_files.h"

#include <cerrno>
#include <system_error>

#include "base/atomic_file.h"
#include "base/error.h"
#include "base/fs_error.h"
#include "base/names.h"
#include "commands/content/record_folder.h"
#include "commands/paths/series_folders.h"
#include "commands/storage/export_files.h"
#include "commands/storage/files.h"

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

bool is_ascii_alphanumeric(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool layer_allowed(std::string_view layer) {
    if (layer.empty()) return false;
    for (const char c : layer) {
        if (!is_ascii_alphanumeric(c)) return false;
    }
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

fs::path lore_file(std::string_view folder_name, const std::string& file_name) {
    return paths::book_kind_folder(folder_name, "lore") / file_name;
}

}  // namespace

fs::path map_document_path(MapDocument document, std::string_view folder_name, std::string_view entry_id) {
    check_entry_names(folder_name, entry_id);
    return lore_file(folder_name, std::string(entry_id) + std::string(extension_of(document)));
}

void write_map_document(MapDocument document, std::string_view folder_name, std::string_view entry_id,
                        std::string_view map_data) {
    const fs::path path = map_document_path(document, folder_name, entry_id);
    content::create_folder_with_parents(path.parent_path());
    write_file_atomic(path, map_data);
}

std::optional<std::string> read_map_document(MapDocument document, std::string_view folder_name,
                                             std::string_view entry_id) {
    const fs::path path = map_document_path(document, folder_name, entry_id);
    if (!storage::metadata_readable(path)) return std::nullopt;
    return storage::read_text_file(path);
}

fs::path painted_raster_path(std::string_view folder_name, std::string_view entry_id, std::string_view layer) {
    if (!layer_allowed(layer)) throw Error(kUnknownLayerText);
    return lore_file(folder_name, std::string(entry_id) + "." + std::string(layer) + ".png");
}

void write_painted_raster(std::optional<std::string_view> body, const RasterHeaders& headers) {
    if (!body) throw Error("Expected the picture as raw bytes.");
    const std::string folder_name = required_header_text("x-folder", headers.folder);
    const std::string entry_id = required_header_text("x-entry", headers.entry);
    const std::string layer = required_header_text("x-layer", headers.layer);
    check_entry_names(folder_name, entry_id);
    const fs::path path = painted_raster_path(folder_name, entry_id, layer);
    if (body->empty()) {
        // Clearing a layer that was never painted is no failure.
        content::remove_file_quietly(path);
        return;
    }
    content::create_folder_with_parents(path.parent_path());
    write_file_atomic(path, *body);
}

std::string read_painted_raster(std::string_view folder_name, std::string_view entry_id,
                                std::string_view layer) {
    check_entry_names(folder_name, entry_id);
    const fs::path path = painted_raster_path(folder_name, entry_id, layer);
    std::error_code error;
    std::optional<std::string> bytes = storage::try_read_file_bytes(path, error);
    if (bytes) return std::move(*bytes);
    if (error.value() == ENOENT) return {};
    throw Error(error_text(error));
}

std::string required_header_text(std::string_view name, std::optional<std::string_view> value) {
    if (!value) throw Error("Missing " + std::string(name));
    for (const char c : *value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) throw Error("failed to convert header to a str");
    }
    return decode_hex_text(*value);
}

std::string decode_hex_text(std::string_view value) {
    if (value.size() % 2 != 0) throw Error("Bad header");
    for (const char c : value) {
        if (static_cast<unsigned char>(c) > 0x7f) throw Error("Bad header");
    }
    std::string bytes;
    bytes.reserve(value.size() / 2);
    for (std::size_t i = 0; i < value.size(); i += 2) {
        const int high = hex_digit(value[i]);
        const int low = hex_digit(value[i + 1]);
        if (high < 0 || low < 0) throw Error("invalid digit found in string");
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    if (std::optional<std::string> problem = storage::utf8_error_text(bytes)) throw Error(*problem);
    return bytes;
}

}  // namespace orvik::maps
