/*
 * Keeps font files and one manifest in a single folder that each operation finds through
 * fonts_folder(), so even a read or delete may create it. Font names from the caller pass
 * check_font_file_name before they are joined to that folder. Both writes go through
 * write_file_atomic. No state is held between calls, and the manifest is not compared with the
 * files present.
 */
#include "commands/fonts/user_fonts.h"

#include "base/atomic_file.h"
#include "base/error.h"
#include "base/extension.h"
#include "base/fs_error.h"
#include "base/names.h"
#include "base/paths.h"
#include "base/regular_file.h"
#include "commands/paths/book_paths.h"
#include "commands/storage/files.h"

namespace fs = std::filesystem;

namespace orvik::fonts {

namespace {

constexpr const char* kManifestName = "fonts.json";
constexpr const char* kWrongTypeText = "Choose a .ttf, .otf or .woff font file.";
constexpr const char* kTooLargeText = "That font file is too large (over 25 MB).";
// A pipe, socket or device chosen as a font: reading it could block or
// never end.
constexpr const char* kNotAFileText = "That font file can't be read.";

// An empty optional equals none of the literals, so a path without an extension is refused.
bool font_extension_allowed(std::string_view source_path) {
    const std::optional<std::string> extension = file_extension_lower(fs::path(std::string(source_path)));
    return extension == "ttf" || extension == "otf" || extension == "woff";
}

// The whole source font, refusing what is not a regular file or is larger
// than the limit, as its metadata says or as reading finds.
std::string read_font_source(const fs::path& path) {
    std::error_code error;
    std::optional<std::string> bytes = try_read_regular_file(path, error, kMaxFontFileBytes);
    if (bytes) return std::move(*bytes);
    // These two cases are tested before the general fallback, which would otherwise replace their
    // font-specific wording.
    if (error == ReadFileError::NotRegularFile) throw Error(kNotAFileText);
    if (error == ReadFileError::TooLarge) throw Error(kTooLargeText);
    throw Error(error_text(error));
}

// The check comes first: "../x" contains a "/", so it throws before a path is built or the folder
// made.
fs::path font_file(std::string_view name) {
    check_font_file_name(name);
    return fonts_folder() / std::string(name);
}

}  // namespace

fs::path fonts_folder() {
    fs::path folder = library_root() / "Fonts";
    if (!storage::metadata_readable(folder)) paths::create_folder_with_parents(folder);
    return folder;
}

void check_font_file_name(std::string_view name) { check_name(NameRule::FontFile, name); }

std::optional<std::string> read_user_fonts_manifest() {
    const fs::path path = fonts_folder() / kManifestName;
    if (!storage::metadata_readable(path)) return std::nullopt;
    return storage::read_text_file(path, FileKind::Document);
}

void write_user_fonts_manifest(std::string_view json) {
    write_file_atomic(fonts_folder() / kManifestName, json);
}

void import_user_font_file(std::string_view source_path, std::string_view dest_name) {
    check_font_file_name(dest_name);
    if (!font_extension_allowed(source_path)) throw Error(kWrongTypeText);
    // The bytes are complete in memory before the destination is touched, so a failed read leaves
    // an earlier font of that name as it was.
    const std::string bytes = read_font_source(fs::path(std::string(source_path)));
    write_file_atomic(fonts_folder() / std::string(dest_name), bytes);
}

std::string read_user_font_file(std::string_view name) { return storage::read_file_bytes(font_file(name), FileKind::Document); }

void delete_user_font_file(std::string_view name) {
    const fs::path path = font_file(name);
    // A repeated delete ends here, while a disallowed name has already thrown in font_file.
    if (!storage::metadata_readable(path)) return;
    storage::remove_file(path);
}

}  // namespace orvik::fonts
