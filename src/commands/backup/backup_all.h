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

//! Whether a file last written at `written` may have been written after
//! `mark`, a time of the precise clock (a backup's start). File systems stamp
//! writes with a coarser clock that runs up to a tick behind, and FAT in steps
//! of 2 s, so a save made just after a backup began can carry a time just
//! before it; a time within kFileTimeSlackSeconds before the mark counts as after
//! it, which at worst backs a book up once more.
//!   written_after(mark - 1 ms, mark) == true; written_after(mark - 3 s, mark) == false
inline constexpr std::int64_t kFileTimeSlackSeconds = 2;
bool written_after(const Timestamp& written, const Timestamp& mark);

//! Body of `run_backup_all`: one result per book attempted, books in byte
//! order of their folder names; empty when another backup runs or no
//! destination is set. Throws the library root's error.
//! Each book's run is recorded as it ends (record_last_run); the settings
//! file is written once, at the end.
std::vector<records::BackupRunResult> run_backup_all(bool only_if_changed);

}  // namespace orvik::backup
