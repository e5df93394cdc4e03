#pragma once
// A shared version becomes a new book of the library: a fresh manifest from
// the version's "book.json" (only members of the types the manifest keeps;
// read back through the manifest reader before the move), its page settings,
// every other file fetched and checked one at a time, then one rename that
// never replaces anything into the first free folder for the title. Nothing
// reaches the library before that rename; no collaboration state is written.
// A version without a readable description, or with a file that the service
// doesn't hold or that doesn't open, match its id or read as what its path
// needs (check_shared_content), throws UnreadableShared.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/collab/frame.h"
#include "cloud/exchange/staging.h"
#include "cloud/collab/versions.h"

namespace orvik::collab {

inline constexpr std::string_view kJoinNoDetailsText = "The shared book has no details.";
inline constexpr std::string_view kRestoreNoDetailsText = "That version has no book details.";

//! The files of a version that couldn't be written here (each passed over
//! as failure_of_one_file says, the rest of the version taken): a warning
//! naming each, and their paths, which the new copy's base must leave out
//! so that its first sync takes them again.
struct FilesNotWritten {
    std::vector<std::string> warnings;
    std::vector<std::string> paths;
};

//! Called with (done, total) after the book description and after each file.
using ProgressReporter = std::function<void(std::uint64_t done, std::uint64_t total)>;

// The book gets the shared book's own id and the description's title; the
// working folder ("book" with "scenes" inside, made by the caller) is moved.
// Gives the new folder's name.
std::string download_version_for_join(const VersionFileList& files, const CollabContext& context,
                                      const CollabState& state, std::span<const std::uint8_t> book_key,
                                      std::string_view book_id, const std::filesystem::path& working_folder,
                                      const ProgressReporter& progress, FilesNotWritten* not_written = nullptr);

// The book gets a new id and the title "<title> (<suffix>)"; no progress.
std::string download_version_into(const VersionFileList& files, const CollabContext& context, const CollabState& state,
                                  std::span<const std::uint8_t> book_key, std::string_view title_suffix,
                                  const std::filesystem::path& working_folder, FilesNotWritten* not_written = nullptr);

using exchange::BookStaging;

}  // namespace orvik::collab
