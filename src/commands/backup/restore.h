#pragma once
// Verifying a backup archive and restoring it as a new book. The archive is
// hostile input: it is checked in full first, entries are unpacked only
// when their names stay inside their target, and the new book is built in a
// staging folder, its manifest read back, and moved into place under a
// free name without replacing anything.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::app {
class App;
}  // namespace orvik::app

namespace orvik::backup {

//! Body of `verify_backup`: throws read_backup_info's message.
void verify_backup(std::string_view archive);

//! Restores the archive into the library root; returns the new folder's name.
//! Throws orvik::Error with one message. Records of the series that the
//! library lacks come back beside the ones it has; `notes`, when given,
//! receives a line for each kind that was so completed.
std::string restore_backup_archive(const std::filesystem::path& library_root, const std::filesystem::path& archive,
                                   std::vector<std::string>* notes = nullptr);

//! Body of `restore_backup`: the ending check, then the restore.
std::string restore_backup(std::string_view path, std::vector<std::string>* notes = nullptr);

//! The restore's answer stays the folder's name; what the author is to be
//! told beside it goes to the page as the event "restore-notes",
//! {"folderName", "notes": [texts]}. Nothing is sent without notes.
void tell_restore_notes(app::App& app, std::string_view folder_name, const std::vector<std::string>& notes) noexcept;

}  // namespace orvik::backup
