#pragma once
// The copy of the shelf kept beside the local backups ("home-screen.json" in
// the backups folder), and its fold-back into the library when a book comes
// back from its backup under a new book id. The local backups call these and
// ignore their failures; nothing here reports to the user.
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "records/library.h"

namespace orvik::library {

inline constexpr std::string_view kHomeScreenFile = "home-screen.json";

// Three empty lists when the file is missing, unreadable or malformed.
records::ShelfLayout read_home_screen(const std::filesystem::path& path);
// Pretty, keys order, archive, stacks. Throws orvik::Error.
void serialize_home_screen(const std::filesystem::path& path, const records::ShelfLayout& layout);

// Every mention of the old id (order, archive, stack books and fronts) made
// the new id.
void rename_book_in_layout(records::ShelfLayout& layout, std::string_view old_id, std::string_view new_id);

// The ids of the books whose folders ("*.orvikproj" with a readable
// manifest) lie in the folder; sample books count too. Never fails.
std::set<std::string> book_ids_in_folder(const std::filesystem::path& folder);

// After a backup run: the library's shelf as it is now, followed by what the
// previous copy remembers of books no longer in the library. Throws
// orvik::Error when the copy cannot be written.
void write_home_screen_snapshot(const std::filesystem::path& library_root, const std::filesystem::path& backups_folder);

// After a restore gave the book `new_id` in place of `old_id`: unless the old
// book is still present, puts the new id where the copy in `folder` had the
// old one (order, archive mark, stack), writes the library files, then the
// copy under the new id. Throws orvik::Error at the first failed write.
void merge_home_screen_on_restore(const std::filesystem::path& library_root, const std::filesystem::path& folder,
                                  const std::set<std::string>& present, std::string_view old_id,
                                  std::string_view new_id);

}  // namespace orvik::library
