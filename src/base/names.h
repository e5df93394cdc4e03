#pragma once
// Checks of the names that commands receive and join into paths, one rule per
// kind of name, and the folder name made from a book title.
//
// Every rule refuses a name holding a NUL byte: the system call would cut the
// path short at it.
#include <string>
#include <string_view>

namespace orvik {

enum class NameRule {
    // A book folder name: refuses "", ".", "..", and any "/", "\" or ":".
    // Dots inside ("a..b", "Saga...") are accepted. Used by the manifest,
    // book documents, maps, images, series, order/archive/stacks, folder
    // rename and the city-map download target. Refusal: "Invalid project path".
    BookFolder,
    // A book folder name: refuses "", ".", ".." anywhere, and any "/", "\"
    // or ":". Used by the scene, outline, beat, argument, lore, character and
    // research commands, and by the sources of a merge. "Invalid project path".
    BookFolderNoDotDot,
    // A book folder name: refuses "", ".", ".." anywhere, and any "/" or "\";
    // ":" is accepted. Used by the scene history and by moving a book to the
    // trash. "Invalid project path".
    BookFolderNoDotDotColonAllowed,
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
    // A trash entry name: refuses "", ".", ".." anywhere, and any "/" or "\".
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

// Appends the title to `out` with each of \ / : * ? " < > | replaced by "_".
// A NUL is replaced too, so that no folder name can hold one. Every other
// character (control characters, dots, blanks, non-ASCII) is kept.
void sanitize_folder_name(std::string_view title, std::string& out);

// The stem of a book folder made from a title: sanitised, then trimmed of
// White_Space at both ends, "Untitled Book" when nothing is left. Never empty.
std::string project_folder_stem(std::string_view title);

}  // namespace orvik
