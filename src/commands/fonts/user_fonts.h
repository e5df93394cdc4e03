#pragma once
// The user's own font files, kept for all books in the library root's
// "Fonts" folder beside "fonts.json", the front end's description of them.
// Nothing here parses a font or the description: names, extensions and
// sizes are checked and bytes moved.
//
// Failures throw orvik::Error with the user-facing text.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::fonts {

// The largest font file that is imported (25 MiB, that size included).
inline constexpr std::uint64_t kMaxFontFileBytes = 25ull * 1024 * 1024;

// <library root>/Fonts, made with its parents when nothing is at that path.
std::filesystem::path fonts_folder();

// A font file name: not empty, not beginning with ".", only ASCII letters,
// digits, "-", "." and "_" ("That font file name isn't allowed.").
void check_font_file_name(std::string_view name);

// The text of "fonts.json", stored and returned unchanged; none when
// nothing is at its path.
std::optional<std::string> read_user_fonts_manifest();
void write_user_fonts_manifest(std::string_view json);

// Copies the font file at `source_path` into the fonts folder as
// `dest_name`, replacing a file of that name. The source must end in .ttf,
// .otf or .woff (any case) and be a regular file (links followed) of at most
// kMaxFontFileBytes; it is read through one descriptor, never past the
// limit, so a file that grows meanwhile is refused too. The fonts folder is
// made only after the source was read.
void import_user_font_file(std::string_view source_path, std::string_view dest_name);

// The bytes of one font file; a missing file is an error.
std::string read_user_font_file(std::string_view name);

// Removes one font file; a missing one is no failure.
void delete_user_font_file(std::string_view name);

}  // namespace orvik::fonts
