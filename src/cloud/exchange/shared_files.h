#pragma once
// The set of a book's files that two people working on one book exchange:
// building it from a book folder, the names it may hold, and reading its
// files. Both the exchange through share files and the collaboration
// through the cloud service use it; nothing here knows about either.
// Writing received files is in received_files.h, setting aside what stands
// in their way in setting_aside.h, the folders in book_folders.h.
//
// Every failure throws a BodyError (code "error" unless stated).
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "json/value.h"

namespace orvik::exchange {

//! Shared path -> the file's bytes, in byte order of the path.
using SharedFileSet = std::map<std::string, std::string>;

//! Scene and manuscript files larger than this are not shared.
inline constexpr std::uint64_t kMaxSharedFileBytes = 52'428'800;

//! "book.json" (the description, compact), "scenes/…" (".json" files),
//! "manuscript/…", "comments.json" and "picturebook.json". No link below the
//! book folder is followed: a linked folder or file, at the top or deeper,
//! is left out. A book folder that a link takes out of the library is
//! refused ("Invalid project path"); one that stays in it is read.
SharedFileSet collect_shared_files(const std::filesystem::path& book);

//! The bytes the shared file set would hold for the path now; none when the
//! file is missing or is no file the set takes (a link among them). Refused
//! as collect_shared_files refuses.
std::optional<std::string> read_shared_file(const std::filesystem::path& book, std::string_view path);

//! "book.json", "comments.json", "picturebook.json", "scenes/" and at least
//! two more bytes, or "manuscript/…"; never "..", "\", ":", "//", NUL or a
//! leading "/".
bool is_shared_file_name(std::string_view path);

//! A shared file name that can name a file a folder can hold: below
//! "scenes/" or "manuscript/" no component is empty or ".", none is longer
//! than the system's limit for a name (255 bytes) and the whole is shorter
//! than its limit for a path (4096 bytes). names_shared_file("manuscript/")
//! is false; names_shared_file("manuscript/a.png") is true.
bool names_shared_file(std::string_view path);

//! "scenes/<id>.json" with a non-empty id.
bool is_scene_file(std::string_view path);

//! Whether a folder of the path is a scene's name ("scenes/a.json/x.json"):
//! a received file there would turn a scene the structure lists into a
//! folder that no one could open, so no received name may have one.
bool below_a_scene_name(std::string_view path);

//! Whether a received file can be written under `path` beside the other
//! names of the same book's files, as a sync decides it: a name a folder
//! here holds (names_shared_file), with no scene's name among its folders
//! (below_a_scene_name), none of the names one of its folders
//! ("manuscript/a" for "manuscript/a/b.txt"), and the folder of none.
bool holdable_among(const std::set<std::string>& names, std::string_view path);

//! The reason of a received file passed over whose name no folder here can
//! hold, or which clashes with another file of the book (a share file's or
//! a shared version's alike).
inline constexpr std::string_view kNotAFileNameReason = "it isn't a file name a shared book can hold";

//! Why a file set or a version that holds a name no shared book may hold
//! is refused.
inline constexpr std::string_view kNameNotAllowedText = "A shared book contains a file name that isn't allowed.";

//! Whether `path` is `folder` or lies below it ("a/b" in "a", not "ab").
bool in_or_below(std::string_view path, std::string_view folder);

//! The document the bytes hold, or null when they are not JSON: a file of
//! the book that can't be read as a document takes part in a merge or a role
//! check as nothing.
json::Value parse_or_null(std::string_view bytes);

//! The scene's title from the description for "scenes/<id>.json", else the
//! scene id or the path itself.
std::string scene_title_for_path(const json::Value* description, std::string_view path);

//! Lower-case hexadecimal SHA-256 of the bytes (64 digits).
std::string file_digest(std::string_view bytes);

//! "a.b.c" -> "a"; "abc" -> "abc"; ".a" -> "".
std::string_view text_before_first_dot(std::string_view text);

}  // namespace orvik::exchange
