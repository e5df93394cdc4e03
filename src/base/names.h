#pragma once
// Checks of the names that commands receive and join into paths, one rule per
// kind of name, and the folder name made from a book title.
//
// Every rule refuses a name holding a NUL byte: the system call would cut the
// path short at it.
#include <cstddef>
#include <string>
#include <string_view>

namespace orvik {

enum class NameRule {
    // A book folder name, the one rule of every command that joins a book's
    // folder name into a path: refuses "", ".", "..", and any "/", "\" or
    // ":". Dots inside ("a..b", "Wait... what") are an ordinary name: with
    // the separators refused, no path can climb with them.
    // "Invalid project path".
    BookFolder,
    // The same rule with ":" accepted, for the commands whose own check
    // accepts it (the scene history and moving a book to the trash).
    // "Invalid project path".
    BookFolderColonAllowed,
    // The BookFolder rule for the commands that copy a book out of the
    // library (local and cloud backups, share files), which refuse with
    // their own text. "Invalid book folder".
    CopiedBookFolder,
    // An id that names a file (id + ".json" and the like): refuses "", ".",
    // "..", and any "/", "\" or ":". Notes, to-dos, boards, beats, arguments,
    // lore entries, characters, research entries, collaboration state.
    // "Invalid project path".
    RecordId,
    // A scene id: non-empty, only ASCII letters, digits, "-" and "_".
    // "Invalid scene id".
    SceneId,
    // A series id: the same characters as a scene id. A refused id counts as
    // no series, so callers use name_allowed.
    SeriesId,
    // An exchange id: non-empty, only ASCII letters, digits and "-". A
    // refused id has no state file, so callers use name_allowed.
    ExchangeId,
    // A user font file name: non-empty, not beginning with ".", only ASCII
    // letters, digits, "-", "." and "_". "That font file name isn't allowed."
    FontFile,
    // A trash entry name: refuses "", ".", "..", and any "/" or "\"; dots
    // inside are kept, as the book folder name inside the entry may hold them.
    // "Invalid trash entry".
    TrashEntry,
    // A normalised picture extension (normalize_image_extension): refuses any
    // "/", "\" or ":"; the empty extension is accepted. "Invalid project path".
    ImageExtension,
};

bool name_allowed(NameRule rule, std::string_view name);

// The text with which a command refuses a name under the rule. Rules whose
// refusal means "absent" (series and exchange ids) give "Invalid project path".
std::string_view refusal_text(NameRule rule);

// Throws orvik::Error with refusal_text(rule) unless the name is allowed.
void check_name(NameRule rule, std::string_view name);

// Appends the title to `out` with each of \ / : * ? " < > | and each control
// character (U+0000 to U+001F: NUL, tab, line breaks) replaced by "_", as
// Windows file systems (NTFS, exFAT, FAT) refuse them. Every other character
// (dots, blanks, non-ASCII) is kept.
void sanitize_folder_name(std::string_view title, std::string& out);

// The stem of a book folder made from a title: trimmed of White_Space at both
// ends, sanitised, "Untitled Book" when nothing is left; then the dots of a
// run of dots and spaces at its end become "_", and a name Windows keeps for
// a device (CON, PRN, AUX, NUL, COM0-9, LPT0-9, in any case, before an
// extension or not) gets a "_" after it, so that the stem, alone or with an
// ending, is a name every file system takes. Never empty.
//   project_folder_stem("And then...") == "And then___"
//   project_folder_stem("con.txt") == "con_.txt"
std::string project_folder_stem(std::string_view title);

// The longest file or folder name, in bytes, that the file system takes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// project_folder_stem(title), cut at its end on a character boundary (and
// trimmed of White_Space again) to at most kMaxFileNameBytes - ending_bytes
// bytes, so that every name built from it with an ending of up to
// `ending_bytes` bytes fits in a file name. Shorter stems are unchanged.
//   fitted_folder_stem(std::string(300, 'x'), 31) == std::string(224, 'x')
std::string fitted_folder_stem(std::string_view title, std::size_t ending_bytes);

// A stem that stands alone as a file or folder name, with no ending after
// it: "." and ".." (which name the folder itself and its parent) have their
// dots replaced by "_", as unsafe characters are. Any other stem is kept.
//   standalone_name(".") == "_"
std::string standalone_name(std::string stem);

}  // namespace orvik
