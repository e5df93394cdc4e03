#pragma once
// The pictures of a book: the uploaded cover, the two cover-designer
// projects, lore snapshots, images attached to lore entries and characters,
// portraits, and any of them read back as a data URL.
//
// Every command checks its names first ("Invalid project path": a folder
// name, entry id or character id that is empty, "." or "..", or holds "/",
// "\" or ":"; a normalised extension holding one of those three), then
// resolves the library root anew. Failures throw orvik::Error with the
// user-facing text. Apart from the cover, pictures are stored as sent.
//
// Writes make the folder they write into when it is missing, but never the
// book folder: a write into a book whose folder is gone (renamed or deleted
// meanwhile) fails with paths::kBookFolderMissingText. Folders of a series
// are made with their parents.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/regular_file.h"

namespace orvik::images {

using Bytes = std::span<const std::uint8_t>;

// Writes the upload shrunk into 900 × 900 as "cover.jpg" (the upload
// unchanged when it is no picture that decodes), then removes the book's
// other cover files ("cover.png", "cover.jpeg", "cover.webp"; failures
// ignored); a failed write leaves the old cover in place. The book folder is
// not created. `extension` is taken but not used. Answers "cover.jpg".
std::string import_cover_bytes(std::string_view folder_name, std::string_view extension, Bytes bytes);

// The picture at `file_name` (relative to the book folder; found in the
// series folder for a shared kind) as "data:<type>;base64,<bytes>", the
// type by the extension: webp, png, else jpeg. A missing file is an error;
// so is a file larger than kMaxProjectImageBytes ("The file is too large.")
// and one reached through a link that leads out of the library.
inline constexpr std::uint64_t kMaxProjectImageBytes = max_file_bytes(FileKind::Picture);
std::string read_project_image(std::string_view folder_name, std::string_view file_name);

// Stores the picture as <library root>/<folder>/manuscript/<uuid>.<ext>
// (the "manuscript" folder made when missing, never the book folder) and
// answers "manuscript/<uuid>.<ext>"; every call writes a new file.
std::string import_manuscript_image_bytes(std::string_view folder_name, std::string_view extension, Bytes bytes);

// The kinds of cover project, compared byte for byte.
inline constexpr std::string_view kCoverProjectKinds[] = {"paperback", "ebook"};

// <book folder>/cover/<kind>.kcc for the kCoverProjectKinds; any other
// kind: "Unknown cover project kind: <kind>".
std::filesystem::path cover_project_path(std::string_view folder_name, std::string_view kind);

// The project text, stored and returned unchanged; the "cover" folder is
// made when missing. A project never written reads as none.
void write_cover_project(std::string_view folder_name, std::string_view kind, std::string_view json);
std::optional<std::string> read_cover_project(std::string_view folder_name, std::string_view kind);

// Writes "<entryId>-snapshot.png" in the book's lore folder (made when
// missing) and answers "lore/<entryId>-snapshot.png".
std::string write_lore_snapshot(std::string_view folder_name, std::string_view entry_id, Bytes bytes);

// Writes "<entryId>-<uuid>.<ext>" in the book's lore folder and answers
// "lore/" and that name, also when the folder is the series'.
std::string import_lore_image_bytes(std::string_view folder_name, std::string_view entry_id,
                                    std::string_view extension, Bytes bytes);

// Writes "<characterId>-<uuid>.<ext>" beside the character's own file (the
// book's characters folder when it holds "<characterId>.json", else the
// series' when the book shares characters, else the book's) and answers
// "characters/" and that name.
std::string import_character_image_bytes(std::string_view folder_name, std::string_view character_id,
                                         std::string_view extension, Bytes bytes);

// The same with the fixed name "<characterId>-portrait.<ext>": a portrait
// of the same extension is replaced, one of another extension stays.
std::string import_character_portrait_bytes(std::string_view folder_name, std::string_view character_id,
                                            std::string_view extension, Bytes bytes);

}  // namespace orvik::images
