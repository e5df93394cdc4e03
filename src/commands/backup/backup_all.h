#pragma once
// Backing up every book of the library (or only the changed ones), one after
// another under the backup guard, and the test of whether a book changed.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/timestamp.h"
#include "records/backup.h"
#include "records/book_manifest.h"

namespace orvik::backup {

//! The latest last-write time of the plain files of the book folder and of
//! its series' shared folders (all three kinds, linked or not); none when
//! there is no file. Links are not followed; unreadable parts add nothing.
std::optional<Timestamp> newest_book_change(const std::filesystem::path& library_root, std::string_view folder_name,
                                            const records::BookManifest& manifest);

//! Body of `run_backup_all`: one result per book attempted, books in byte
//! order of their folder names; empty when another backup runs or no
//! destination is set. Throws the library root's error.
std::vector<records::BackupRunResult> run_auto_backup(bool only_if_changed);

}  // namespace orvik::backup
