#pragma once
// Which files of a book a cloud backup takes and under which names, the
// book folders of the library, and whether a book changed since its last
// successful cloud backup (the marks of cloud/progress.h).
//
// Archive paths use "/" and begin "book/" (the book folder) or
// "series/<kind>/" (a series folder the book shares). Files above 50 MiB are
// left out and reported as skipped; the atomic writer's temporary files and
// unfinished downloads are never taken.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/app.h"
#include "records/book_manifest.h"

namespace orvik::cloud {

inline constexpr std::uint64_t kMaxBackupFileSize = 52'428'800;
inline constexpr std::string_view kInvalidBookFolderText = "Invalid book folder";
inline constexpr std::string_view kTutorialRefusedText = "The tutorial book isn't backed up.";

struct GatheredFile {
    std::string archive_path;
    std::filesystem::path file_path;
    std::uint64_t size = 0;  // from the folder listing
};

struct GatheredBook {
    records::BookManifest manifest;
    std::vector<GatheredFile> files;
    std::vector<std::string> skipped;  // archive paths of files over the size limit
};

// A series id that may name a folder: ASCII letters, digits, "-" and "_".
bool plain_series_id(std::string_view id);

// The book's files (its own, then each shared series kind in the order
// characters, lore, research), or the failure text.
std::variant<GatheredBook, std::string> gather_backup_files(const std::filesystem::path& library_root,
                                                            std::string_view folder_name, bool include_history);

// Appends every regular file under the folder (links not followed, entries
// that fail passed over) that the local backups' own filter
// (backup::skip_backup_entry) does not leave out: a cloud backup and a local
// backup take the same files.
void walk_book_files(const std::filesystem::path& folder, std::string_view prefix, bool include_history,
                     std::vector<GatheredFile>& files, std::vector<std::string>& skipped);

// The "*.orvikproj" folders of the library, sorted byte-wise; empty when the
// library can't be listed.
std::vector<std::string> list_book_folders(const std::filesystem::path& library_root);

// True when a run over changed books is to take the book: no mark for its
// id, or a file (of the book or its series folders) newer than the mark.
// A book whose manifest can't be read, and a sample book, count as unchanged.
bool book_changed_since_backup(app::App& app, const std::filesystem::path& library_root,
                               std::string_view folder_name);

}  // namespace orvik::cloud
