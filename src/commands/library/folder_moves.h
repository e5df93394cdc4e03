#pragma once
// Moving an entry of the library to another name without ever replacing what
// is already there (move_without_replacing, base/no_replace_rename.h), and
// renaming a book's folder after a new title.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/names.h"
#include "base/no_replace_rename.h"

namespace orvik::library {

// Moves `from` to the first free book folder for the title in `root` (the
// names of paths::unique_project_folder), never replacing anything: a name
// taken meanwhile is passed over for the next. Returns the new path; throws
// orvik::Error with the system's text.
std::filesystem::path move_to_free_project_folder(const std::filesystem::path& from, const std::filesystem::path& root,
                                                  std::string_view title);

// The book folder <root>/<folderName> that a command is about to move. Only
// book folders move: a name refused by `rule`, one without the "orvikproj"
// extension (the trash, the series, the fonts, notes) or an entry there that
// is not a folder is refused with "Invalid project path". A missing folder
// passes; the move then fails with the system's text.
std::filesystem::path book_folder_to_move(const std::filesystem::path& root, std::string_view folder_name,
                                          NameRule rule);

// Body of `rename_project_folder`: moves the book's folder to the first free
// folder name made from the title (the book's own name counts as taken, so
// the same title gives the next numbered name) and returns the new folder
// name. The manifest and the library files are left alone: they name the
// book by its id. Throws orvik::Error: "Invalid project path" (also for an
// entry that is not a book folder, see book_folder_to_move), the library
// root's text, or the system's text when the move fails.
std::string rename_project_folder(std::string_view folder_name, std::string_view new_title);

}  // namespace orvik::library
