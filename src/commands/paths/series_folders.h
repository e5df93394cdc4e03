#pragma once
// The one place where the folder of a shared kind ("characters", "lore",
// "research") is found: in the book's own folder, or in its series' folder
// under "_series/<seriesId>/<kind>" when the book shares that kind. Every
// call reads the book's manifest anew; nothing is cached.
//
// A book shares a kind when its "manifest.json" reads and parses, names a
// series, the series' link flag for the kind is true, and the series id is a
// valid one (ASCII letters, digits, "-", "_"). Anything else, a broken
// manifest included, leaves the kind in the book's own folder.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/paths/book_paths.h"
#include "records/book_manifest.h"
#include "records/series.h"

namespace orvik::paths {

// The shared kinds, in the order in which they are always considered.
inline constexpr std::array<std::string_view, 3> kSharedKinds = {"characters", "lore", "research"};

//! Whether the links share `kind`; false for a text that is no shared kind.
//!   links_kind({.characters = true}, "characters") == true, links_kind(links, "notes") == false
bool links_kind(const records::SeriesLinks& links, std::string_view kind);
//! The kinds the links share, in kSharedKinds order.
std::vector<std::string> linked_kinds(const records::SeriesLinks& links);

// <root>/_series/<seriesId>/<kind>; builds the path only.
std::filesystem::path series_kind_folder(const std::filesystem::path& root,
                                         std::string_view series_id, std::string_view kind);

// How a kind folder built apart (restored from a backup or a cloud copy)
// went into the library: whole, or record by record beside the records of a
// folder that the library has.
struct KindPlacement {
    std::uint32_t added = 0;  // records put in beside the library's
    std::uint32_t kept = 0;   // records the library has, left as they are
};

// Puts the kind folder `built` (whole and synced) at `destination`, inside
// `root`: moved there whole when the library has no folder at that name (or
// only the empty folder of a move stopped half way); otherwise every file
// the library's folder lacks is moved in beside the ones it has, which are
// never touched (an empty file holds no record and is not moved). Whatever
// stays of `built` is the caller's to remove. A kill or a full disk at any
// step leaves each file whole at its name or not there, and the next call
// finishes the work. Throws the system's text.
KindPlacement place_kind_folder(const std::filesystem::path& root, const std::filesystem::path& built,
                                const std::filesystem::path& destination);

// What the author is told of a kind so placed: "N of the series' <kind> that
// the library lacked came back from the backup beside the ones it has."; none
// when the kind went in whole or the library lacked none of its records.
std::optional<std::string> completed_kind_note(const KindPlacement& placement, std::string_view kind);

// The manifest of <root>/<folderName>; none when it is missing, unreadable or
// does not parse.
std::optional<records::BookManifest> read_manifest_record(const std::filesystem::path& root,
                                                          std::string_view folder_name);

// The series folder of the kind when the manifest says the book shares it.
std::optional<std::filesystem::path> shared_kind_folder_of(const std::filesystem::path& root,
                                                           const records::BookManifest& manifest,
                                                           std::string_view kind);

// The series folder of the kind when the book shares it; none otherwise,
// also for a refused folder name or an unavailable library root.
std::optional<std::filesystem::path> series_shared_folder(std::string_view folder_name,
                                                          std::string_view kind);

// The folder of the kind that the book uses: the series one when it shares
// the kind, else <root>/<folderName>/<kind>. Throws orvik::Error: "Invalid
// project path", or the library root's text; "Invalid project path" too when
// the folder lies outside the library through a link. Not created.
std::filesystem::path book_kind_folder(std::string_view folder_name, std::string_view kind);
// The same as a place to write into (create_document_folder).
DocumentFolder locate_book_kind_folder(std::string_view folder_name, std::string_view kind);

// The folder that holds (or is to hold) the file "<characterId>.json" of a
// character and the pictures beside it: the book's own "characters" folder
// when that file is there, else the series' when the book shares
// characters, else the book's own. The folder name is checked as by
// book_kind_folder; the caller checks the id. Nothing is created.
DocumentFolder locate_character_folder(std::string_view folder_name, std::string_view character_id);

// <root>/<folderName>/<name>, with no series lookup.
std::filesystem::path book_subfolder(std::string_view folder_name, std::string_view name);

// The file of an image stored with a book, given relative to the book folder
// with "/" between components. A rooted path or one with a ".." component is
// refused with "Invalid project path". The book's own file when anything is
// there; else, for a path under "characters/", "lore/" or "research/" of a
// kind the book shares, the same file in the series folder; else the book's
// path although nothing is there.
std::filesystem::path project_image_path(std::string_view folder_name,
                                         std::string_view relative_path);

// The regular files of the kind that the book sees: its own in listing order,
// then those of its series folder (when it shares the kind) whose names its
// own folder does not have. Never fails (a refused name gives nothing).
std::vector<std::filesystem::path> list_kind_files(const std::filesystem::path& root,
                                                   std::string_view folder_name,
                                                   std::string_view kind);

// The name key of a record file: the top-level object's "name" when it has
// one, else its "title"; only when that member is a string, trimmed of white
// space and lower-cased. None on any failure.
std::optional<std::string> read_json_name_or_title(const std::filesystem::path& path);
// The same for a record's bytes.
std::optional<std::string> json_name_or_title(std::string_view bytes);

// Body of `list_series`: every series with a readable "series.json", with its
// member books (numbered ones by number, then the unnumbered in the order
// found), the series sorted by lower-cased name. Throws the library root's
// error.
std::vector<records::SeriesListEntry> list_series();

}  // namespace orvik::paths
