#include "commands/library/trash.h"

#include <charconv>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "base/atomic_file.h"
#include "base/error.h"
#include "base/extension.h"
#include "base/fs_error.h"
#include "base/names.h"
#include "base/paths.h"
#include "base/regular_file.h"
#include "base/signed_decimal.h"
#include "base/text.h"
#include "base/timestamp.h"
#include "commands/library/folder_moves.h"
#include "commands/paths/book_paths.h"
#include "commands/storage/files.h"

namespace fs = std::filesystem;

namespace orvik::library {

namespace {

constexpr std::string_view kSeparator = "__";
constexpr std::string_view kBookExtension = ".orvikproj";
constexpr std::string_view kNotInTrash = "That book is no longer in the trash.";
// Inside an entry whose name had to be shortened: the book's folder name,
// for the restore to give back.
constexpr std::string_view kFormerNameFile = ".former-folder-name";
// A name taken between the test and the move is passed over like any other
// taken name; this bounds how often that may happen in one call.
constexpr int kMoveRaces = 100;

using storage::entry_exists;

// Removes the entries whose time stamp lies before the cutoff: folders with
// their contents, links as links; plain files stay. Failures are passed over.
void purge_trash(const fs::path& trash) {
    const std::int64_t cutoff = now_unix_millis() - kTrashRetentionMillis;
    std::error_code error;
    const auto entries = storage::try_list_folder(trash, error);
    if (!entries) return;
    for (const fs::directory_entry& entry : *entries) {
        const std::optional<std::int64_t> time = trash_entry_time(utf8_lossy(entry.path().filename().native()));
        if (!time || *time >= cutoff) continue;
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0) continue;
        std::error_code ignored;
        if (S_ISLNK(info.st_mode)) {
            fs::remove(entry.path(), ignored);
        } else if (S_ISDIR(info.st_mode)) {
            fs::remove_all(entry.path(), ignored);
        }
    }
}

std::string_view without_book_extension(std::string_view name) {
    while (name.ends_with(kBookExtension)) name.remove_suffix(kBookExtension.size());
    return name;
}

// The entry name `prefix` ("<ms>__") + the folder name, with the folder
// name's stem cut to fit a file name when the whole would not (as titles
// are cut for folder names).
std::string entry_name_at(std::string_view prefix, std::string_view folder_name, bool& shortened) {
    shortened = prefix.size() + folder_name.size() > kMaxFileNameBytes;
    if (!shortened) return std::string(prefix) + std::string(folder_name);
    return std::string(prefix) +
           fitted_folder_stem(without_book_extension(folder_name), prefix.size() + kBookExtension.size()) +
           std::string(kBookExtension);
}

std::string trash_entry_name(std::string_view folder_name, bool& shortened) {
    return entry_name_at(std::to_string(now_unix_millis()) + std::string(kSeparator), folder_name, shortened);
}

// The folder name kept inside the entry, when the entry's name really was
// shortened from it and it is a name a book folder may have. None for any
// other entry: a file left by a delete that was cut short in a book later
// renamed, an entry renamed by hand, a forged name (another book's, one
// holding ":"), a link (not read through).
std::optional<std::string> kept_former_name(const fs::path& entry, std::string_view entry_name) {
    std::error_code error;
    std::string name;
    if (!try_read_regular_file_into(entry / kFormerNameFile, name, error, kMaxFileNameBytes, LinkAtName::Refuse) ||
        !has_extension(name, "orvikproj") || !name_allowed(NameRule::BookFolder, name)) {
        return std::nullopt;
    }
    const std::size_t separator = entry_name.find(kSeparator);
    if (separator == std::string_view::npos) return std::nullopt;
    bool shortened = false;
    const std::string shortened_name =
        entry_name_at(entry_name.substr(0, separator + kSeparator.size()), name, shortened);
    if (!shortened || shortened_name != entry_name) return std::nullopt;
    return name;
}

}  // namespace

std::optional<std::int64_t> trash_entry_time(std::string_view entry_name) {
    return parse_signed_decimal(entry_name.substr(0, entry_name.find(kSeparator)));
}

std::string trash_entry_former_name(std::string_view entry_name) {
    const std::size_t separator = entry_name.find(kSeparator);
    if (separator == std::string_view::npos) return "Restored Book.orvikproj";
    return std::string(entry_name.substr(separator + kSeparator.size()));
}

std::string delete_project(std::string_view folder_name) {
    const fs::path root = library_root();
    const fs::path book = book_folder_to_move(root, folder_name, NameRule::BookFolderColonAllowed);

    const fs::path trash = root / kTrashFolder;
    // A ".trash" linked elsewhere would take the book out of the library and
    // have the purge delete folders there.
    paths::check_inside_library(trash);
    std::error_code error;
    const bool made = fs::create_directories(trash, error);
    if (error) throw Error(error_text(error));
    purge_trash(trash);

    bool shortened = false;
    const std::string entry_name = trash_entry_name(folder_name, shortened);
    if (shortened) write_file_atomic(book / kFormerNameFile, folder_name);
    if (const std::error_code moved = move_without_replacing(book, trash / entry_name)) {
        if (shortened) ::unlink((book / kFormerNameFile).c_str());
        // A trash folder made for this move alone goes again; rmdir leaves
        // one that has gained entries meanwhile.
        if (made) ::rmdir(trash.c_str());
        throw Error(error_text(moved));
    }
    return entry_name;
}

std::string restore_project(std::string_view trash_entry) {
    const fs::path root = library_root();
    check_name(NameRule::TrashEntry, trash_entry);
    const fs::path source = root / kTrashFolder / fs::path(std::string(trash_entry));
    if (!storage::metadata_readable(source)) throw Error(std::string(kNotInTrash));
    paths::check_inside_library(root / kTrashFolder);

    const std::optional<std::string> kept = kept_former_name(source, trash_entry);
    const std::string former = kept ? *kept : trash_entry_former_name(trash_entry);
    const std::string_view stem = without_book_extension(former);

    fs::path target = root / fs::path(former);
    unsigned long long counter = 2;
    for (int races = 0;;) {
        if (!entry_exists(target) || is_move_placeholder(target)) {
            const std::error_code error = move_over_placeholder(source, target);
            if (!error) {
                // Its work is done, or it was not to be trusted: it goes either way.
                (void)::unlink((target / kFormerNameFile).c_str());
                return utf8_lossy(target.filename().native());
            }
            if (error != std::errc::file_exists || ++races >= kMoveRaces) throw Error(error_text(error));
        }
        const std::string ending = " (restored " + std::to_string(counter++) + ").orvikproj";
        const std::string fitted = stem.size() + ending.size() > kMaxFileNameBytes
                                       ? fitted_folder_stem(stem, ending.size())
                                       : std::string(stem);
        target = root / fs::path(fitted + ending);
    }
}

}  // namespace orvik::library
