#pragma once
// Steps that walks over folders apply to one entry at a time. None of them
// fails: an entry they cannot use is simply passed over.
#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace orvik::storage {

// For an entry named "<x>.orvikproj" (extension exact, case included; a name
// that is only a dot and the word has none) whose "manifest.json" reads and
// parses as a book manifest, adds the manifest's id to `ids`.
void read_book_folder_manifest(const std::filesystem::path& entry, std::set<std::string>& ids);

// True for an existing folder whose extension is exactly "orvikproj".
bool is_book_folder_entry(const std::filesystem::path& entry);

// The display name key of one record file (paths::read_json_name_or_title).
std::optional<std::string> read_entry_name_or_title(const std::filesystem::path& entry);

}  // namespace orvik::storage
