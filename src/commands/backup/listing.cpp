/*
 * Lists the archives found one level down in the backups folder, where each subfolder holds the
 * archives of one title stem. Names that parse as archive names become entries, which are gathered
 * across all subfolders and then sorted together by the stamp in the name. File times play no part
 * in the order.
 */
#include "commands/backup/listing.h"

#include <algorithm>
#include <filesystem>

#include "base/error.h"
#include "base/text.h"
#include "commands/backup/backup_book.h"
#include "commands/backup/settings.h"
#include "commands/storage/files.h"

namespace fs = std::filesystem;

namespace orvik::backup {

std::vector<records::BackupListEntry> list_backups() {
    const records::BackupState state = read_backup_state();
    if (!state.prefs.destination) throw Error("Choose a backup folder first.");
    const fs::path backups = fs::path(*state.prefs.destination) / kBackupsFolder;

    // Keeps the parsed stamp beside the entry for sorting, as the entry itself carries it only as
    // text.
    struct Found {
        records::ArchiveStamp stamp;
        records::BackupListEntry entry;
    };
    std::vector<Found> found;
    std::error_code error;
    const auto books = storage::try_list_folder(backups, error);
    if (!books) return {};
    for (const auto& book : *books) {
        std::error_code step;
        if (!fs::is_directory(book.path(), step)) continue;  // links followed
        // This is the folder's name, the title's stem as cut for file names, so it can differ from
        // the title in the manifest.
        const std::string book_title = utf8_lossy(book.path().filename().native());
        for (const auto& file : storage::list_folder_or_empty(book.path())) {
            const auto name = records::parse_backup_archive_name(file.path());
            if (!name) continue;
            std::error_code size_error;
            const auto size = file.file_size(size_error);
            records::BackupListEntry entry;
            entry.path = utf8_lossy(file.path().native());
            entry.file_name = utf8_lossy(file.path().filename().native());
            entry.book_title = book_title;
            entry.created_at = records::listing_stamp_text(name->stamp);
            // An archive whose size can't be read is still listed, with size 0.
            entry.size = size_error ? 0 : size;
            found.push_back(Found{name->stamp, std::move(entry)});
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.stamp > b.stamp; });
    std::vector<records::BackupListEntry> result;
    result.reserve(found.size());
    for (auto& f : found) result.push_back(std::move(f.entry));
    return result;
}

}  // namespace orvik::backup
