#pragma once
// The backup archive: "backup.json" first, then every file of the book under
// "book/", then each linked series kind's files under "series/<kind>/".
// Folders are walked in sorted order and every entry carries the time
// 1980-01-01 00:00:00, so two backups of one book differ only in their
// description's time stamps. Symbolic links are neither archived nor
// followed.
//
// An archive is written under a temporary name that is created new (never
// truncating or following what is there), checked in full, and only then
// moved to its final name, which it never replaces: a final name always
// holds a complete archive that passed read_backup_info.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/backup.h"
#include "records/manifest_parts.h"

namespace orvik {
class ZipReader;
struct ZipReadOptions;
}  // namespace orvik

namespace orvik::backup {

//! True when the file at `relative` (relative to the walked folder) stays out
//! of archives: the top-level "history" folder when history is not included,
//! temporary files of the atomic writer (".name.tmp-…"), unfinished exports
//! ("….part").
//!   skip_backup_entry("history/a.json", false) == true
//!   skip_backup_entry("lore/history/a.json", false) == false
bool skip_backup_entry(const std::filesystem::path& relative, bool include_history);

//! The answer when another backup of the same title took the archive's name
//! (or its temporary name) within the same second.
inline constexpr const char* kBackupJustMadeText = "A backup was just made; try again in a moment.";

//! Writes, checks and moves the archive into place (see above). `final_path`
//! must not exist. A temporary name that is already taken (another program
//! writing the same archive, or a leftover of a run that died) is left alone
//! and gives kBackupJustMadeText, as does a final name taken meanwhile. On any
//! failure the temporary file made here is removed, and only that file: not
//! one that replaced it meanwhile. Throws orvik::Error with the failing
//! step's text.
void write_backup_archive(const std::filesystem::path& temporary_path, const std::filesystem::path& final_path,
                          const records::BackupInfo& info, const std::filesystem::path& book_folder,
                          bool include_history, const std::optional<records::SeriesPart>& series,
                          const std::filesystem::path& library_root);

//! Opens, reads and checks the whole archive (every entry's size and CRC) and
//! returns its description. Throws orvik::Error with the user's message:
//! "Not a readable backup: …", "This is not a Morvane backup.",
//! "Unreadable backup description: …", "This backup was made by a newer
//! version of Morvane.", "A file in the backup is damaged: …", "The backup
//! has no book in it.", or a bare system or ZIP text.
records::BackupInfo read_backup_info(const std::filesystem::path& archive);

//! The id of the book whose archive this is, as its description records it
//! (every archive this program writes holds one); none when the archive or
//! its description can't be read. Reads the description only.
//!   recorded_book_id(".../Saga - 2026-12-16 131500.morvanebackup.zip") == "0b9c3f2e-…"
std::optional<std::string> recorded_book_id(const std::filesystem::path& archive) noexcept;

//! The read limits for backup archives (entry count, inflated bytes).
ZipReadOptions backup_read_options();

//! Opens a backup archive with backup_read_options; throws orvik::Error with
//! the file's or the ZIP reader's text alone.
ZipReader open_backup_archive(const std::filesystem::path& archive);

}  // namespace orvik::backup
