#pragma once
// The trash: "<library root>/.trash", one entry per deleted book, named
// "<deletion time in Unix ms>__<folder name>". Each deletion first removes
// the entries older than the retention; restoring moves an entry back under
// its former name (numbered " (restored N)" when that is taken). Neither
// touches the library files, which name books by id.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::library {

inline constexpr std::string_view kTrashFolder = ".trash";
inline constexpr std::int64_t kTrashRetentionMillis = 2'592'000'000;  // 30 days

// The time stamp of an entry name: the part before the first "__" (the whole
// name without one) read as a signed 64-bit decimal ("+" or "-", then digits
// only); none when it is no such number.
std::optional<std::int64_t> trash_entry_time(std::string_view entry_name);

// The former folder name of an entry: the text after its first "__", or
// "Restored Book.orvikproj" when it has none.
std::string trash_entry_former_name(std::string_view entry_name);

// Body of `delete_project`: moves the book folder into the trash and returns
// the entry's name. Only book folders move (a folder, or a link to one, whose
// name ends in ".orvikproj"): any other entry of the library root is refused
// with "Invalid project path" before anything changes. A move never replaces
// an entry. Throws orvik::Error with the refusal, the library root's or the
// system's text.
std::string delete_project(std::string_view folder_name);

// Body of `restore_project`: moves the entry back into the library root and
// returns the folder name it got. Throws "Invalid trash entry", "That book is
// no longer in the trash.", the library root's or the system's text.
std::string restore_project(std::string_view trash_entry);

}  // namespace orvik::library
