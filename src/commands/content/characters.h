#pragma once
// A book's characters: one character per file, "<id>.json". A book always
// has its own "characters" folder; while its series shares characters it
// also sees the series' folder ("_series/<id>/characters"). For one id the
// book's own copy wins: the list shows it instead of the series' copy, and
// writes and deletes go to it.
//
// Every command refuses a book folder name or a character id that is not one
// plain path component ("Invalid project path") before touching a file, and
// throws orvik::Error with the system's, the reader's or the writer's text.
// Writes make a characters folder when missing, but never the book folder.
#include <filesystem>
#include <string_view>
#include <vector>

#include "records/character.h"

namespace orvik::content {

// The characters stored in one folder, unsorted (file name order). A folder
// that cannot be listed, and files that cannot be read or parsed, give none.
std::vector<records::CharacterFile> read_character_folder(const std::filesystem::path& folder);

// The folder that holds the character of this id: the book's own when
// "<id>.json" is there, else the series' when the book shares characters,
// else the book's own. Throws the library root's text.
std::filesystem::path character_home_folder(std::string_view folder_name, std::string_view character_id);

// The book's characters and, while it shares characters, every series
// character whose id the book does not hold (with `shared` true), sorted
// stably by the bytes of `name`.
std::vector<records::CharacterFile> list_characters(std::string_view folder_name);

// Stores the character (with `shared` false) in its home folder, so a new
// character of a sharing book goes to the series.
void write_character(std::string_view folder_name, records::CharacterFile character);

// Removes "<id>.json" from the character's home folder; a missing file is an
// error. Portraits stay.
void delete_character(std::string_view folder_name, std::string_view character_id);

// Puts a deleted character back: into the book's own folder when `in_book`,
// else into its home folder.
void restore_character(std::string_view folder_name, records::CharacterFile character, bool in_book);

// Gives the book its own copy of a series character, with `seriesOrigin` the
// id, and copies its portrait along when `portraitPath` names a plain file
// "characters/<name>" that is a regular file of the series folder. The
// series' copy stays. Fails with "This book isn't sharing its characters."
// when the book does not share characters.
records::CharacterFile make_character_local(std::string_view folder_name, std::string_view character_id);

inline constexpr const char* kNotSharingCharactersText = "This book isn't sharing its characters.";

}  // namespace orvik::content
