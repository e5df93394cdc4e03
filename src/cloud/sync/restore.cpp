/*
 * Lists, deletes and restores the signed-in account's cloud books. Each operation starts from a
 * session; listing and restoring fetch a book's record, open its wrapped key with the master key,
 * and use that key to open a snapshot manifest. A restore checks the manifest's complete file list
 * before it touches the disk, then downloads into a staging folder inside the library root. Series
 * folders are placed first and the book folder last, so the book appears only once the rest is
 * there. The staging folder is locked as in use meanwhile, since every restore begins by clearing
 * stale ones.
 */
#include "cloud/sync/restore.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "app/cloud_state.h"
#include "app/orderings.h"
#include "base/atomic_file.h"
#include "base/fs_error.h"
#include "base/leftovers.h"
#include "base/paths.h"
#include "base/regular_file.h"
#include "base/relative_path.h"
#include "base/text.h"
#include "base/timestamp.h"
#include "base/uuid.h"
#include "cloud/account.h"
#include "cloud/api.h"
#include "cloud/crypto.h"
#include "cloud/fail.h"
#include "cloud/progress.h"
#include "cloud/sync/backup.h"
#include "cloud/sync/blobs.h"
#include "cloud/sync/book_files.h"
#include "commands/backup/restore.h"
#include "commands/library/folder_moves.h"
#include "commands/paths/book_paths.h"
#include "commands/paths/series_folders.h"
#include "dispatch/args.h"
#include "dispatch/registry.h"
#include "json/reader.h"
#include "records/book_manifest.h"
#include "records/cloud_crypto.h"

namespace orvik::cloud {

namespace fs = std::filesystem;

namespace {

// Files over the backup's size limit are never backed up, so no honest blob
// is larger than that limit and its sealing.
constexpr std::size_t kMaxBlobBytes = kMaxBackupFileSize + 41;

// Book ids come from callers and from the service's replies, so they go through cloud_path_segment
// before they join a request path.
std::string book_path(std::string_view book_id) { return "/v1/books/" + cloud_path_segment(book_id); }

// A value that is no object, a missing key and a member of another type all give empty text;
// callers can't tell these cases apart.
std::string text_or_empty(const json::Value& value, std::string_view key) {
    const json::Value* member = value.is_object() ? value.find(key) : nullptr;
    return member && member->is_string() ? member->as_string() : std::string();
}

// Only a missing or non-text title becomes "Untitled"; an empty title stays empty.
std::string title_of(const json::Value& manifest) {
    const json::Value* title = manifest.is_object() ? manifest.find("title") : nullptr;
    return title && title->is_string() ? title->as_string() : std::string("Untitled");
}

// A folder removed with everything in it; failures ignored.
void remove_tree_quietly(const fs::path& folder) noexcept {
    // The overload with an error code keeps a failed removal from replacing the exception that the
    // calling catch blocks are about to rethrow.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// Creates or truncates the file and writes the bytes; the system's text on failure.
void write_plain_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a link, so the bytes can't
    // land in the link's target.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) throw Error(os_error_text(errno));
    std::size_t written = 0;
    while (written < bytes.size()) {
        // A write may take fewer bytes than asked, so each round goes on from the count written so
        // far.
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            // close may change errno, so the reason for the failed write is kept first.
            const int saved = errno;
            ::close(fd);
            throw Error(os_error_text(saved));
        }
        written += static_cast<std::size_t>(n);
    }
    // Some file systems report a write error only at close, so a failing close counts as a failed
    // file.
    if (::close(fd) != 0) throw Error(os_error_text(errno));
}

// Folders that exist already are no error, which matters because many files of a backup share
// their parent folders.
void create_folders(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw Error(error_text(error));
}

// The series as the manifest states it, not yet checked: install_series_kinds decides whether the
// id may name a folder and which kinds it accepts.
struct SeriesInfo {
    std::string series_id;
    std::vector<std::string> kinds;
};

// No series unless "seriesId" is text and "kinds" is a list. Entries of the list that aren't text
// are dropped without giving up the rest.
std::optional<SeriesInfo> series_of(const json::Value& manifest) {
    const json::Value* series = manifest.is_object() ? manifest.find("series") : nullptr;
    if (!series || !series->is_object()) return std::nullopt;
    const json::Value* id = series->find("seriesId");
    const json::Value* kinds = series->find("kinds");
    if (!id || !id->is_string() || !kinds || !kinds->is_array()) return std::nullopt;
    SeriesInfo info{id->as_string(), {}};
    for (const json::Value& kind : kinds->as_array()) {
        if (kind.is_string()) info.kinds.push_back(kind.as_string());
    }
    return info;
}

// Moves each backed-up series kind into the library: whole where the
// library has no folder for it, else the records the library's folder lacks
// beside the ones it has, which stay untouched. What the author is to be
// told of the latter, a text for each kind.
std::vector<std::string> install_series_kinds(const SeriesInfo& series, const fs::path& staging, const fs::path& root) {
    std::vector<std::string> notes;
    // An id that is empty or could name something else is no series.
    if (!plain_series_id(series.series_id)) return notes;
    for (const std::string& kind : series.kinds) {
        // The kind becomes part of a path in the staging folder and in the library, so only the
        // three known names get through.
        if (kind != "characters" && kind != "lore" && kind != "research") continue;
        const fs::path destination = paths::series_kind_folder(root, series.series_id, kind);
        const fs::path source = staging / "series" / kind;
        std::error_code error;
        // symlink_status doesn't follow links, so a link in the staging folder isn't taken for a
        // folder. A kind that the manifest names but that has no files was never staged, and is
        // passed over here too.
        if (!fs::is_directory(fs::symlink_status(source, error))) continue;
        // Never made, nor moved into, through a link out of the library.
        paths::check_inside_library(root, destination);
        create_folders(destination.parent_path());
        // write_plain_file only closes its files, so they are synced here before they take their
        // place in the library.
        if (const std::error_code synced = sync_file_system(source)) throw Error(error_text(synced));
        const paths::KindPlacement placement = paths::place_kind_folder(root, source, destination);
        if (std::optional<std::string> note = paths::completed_kind_note(placement, kind)) {
            notes.push_back(std::move(*note));
        }
    }
    return notes;
}

// The staged book gets a new identity as a copy of a book still in the library.
void make_copy_identity(const fs::path& manifest_path, const std::string& title) {
    // Works on the staged manifest, so the library never shows the copy under the old id. The new
    // id is needed because local_book_ids is a set: two books sharing an id would count as one.
    records::BookManifest manifest = rec::from_bytes<records::BookManifest>(read_regular_file(manifest_path, FileKind::Manifest));
    manifest.id = new_uuid_v4();
    manifest.title = title;
    manifest.updated_at = now_rfc3339();
    write_file_atomic(manifest_path, rec::to_pretty(manifest));
}

// Everything the restore will write, checked before anything is: allowed
// names of files only, and no name that is both a file and the folder of
// another file.
std::vector<records::ListedFile> checked_file_list(const json::Value& manifest) {
    std::vector<records::ListedFile> files = records::manifest_listed_files(manifest);
    // The limit comes before the loop, so an oversized list is refused before a set entry is made
    // for each of its paths.
    if (files.size() > kMaxRestoredFileCount) fail("error", kDamagedListText);
    std::set<std::string_view> file_paths;
    std::set<std::string_view> folder_paths;
    for (const records::ListedFile& file : files) {
        if (!check_snapshot_path(file.path)) fail("error", kBadBackupNameText);
        // A blob id is checked here because it later becomes part of a download path, and a file
        // path because it becomes a path under the staging folder.
        if (!is_blob_id(file.blob) || !every_component_named(file.path)) fail("error", kDamagedListText);
        const std::string_view path = file.path;
        file_paths.insert(path);
        // Collects each parent of the path: "book/a/b.txt" gives "book" and "book/a". The sets
        // hold views into the strings of `files`, which must not change while they are in use.
        for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
            folder_paths.insert(path.substr(0, slash));
        }
    }
    // If "book/a" is listed as a file beside "book/a/b.txt", the disk can't hold both. Found here,
    // the clash ends the restore before any download.
    for (const std::string_view folder : folder_paths) {
        if (file_paths.contains(folder)) fail("error", kDamagedListText);
    }
    return files;
}

}  // namespace

// The book id goes into the unwrapping beside the sealed key, so callers must pass the id of the
// record that the wrapped key was taken from.
SecretKey unwrap_book_key(const Session& session, std::string_view wrapped_base64, std::string_view book_id) {
    const std::vector<std::uint8_t> sealed = decode_base64_reply(wrapped_base64);
    return unwrap_key(session.master_key.span(), sealed, as_bytes(book_key_ad(book_id)));
}

// Both ids serve twice: they name the snapshot in the request, and they go into opening the
// manifest. The result is whatever JSON the manifest holds; a restore passes it through
// checked_file_list before using its paths.
json::Value fetch_snapshot_manifest(std::string_view token, const SecretKey& book_key, std::string_view book_id,
                                    std::string_view snapshot_id) {
    const json::Value answer = cloud_request(
        Method::Get, book_path(book_id) + "/snapshots/" + cloud_path_segment(snapshot_id), token, std::nullopt);
    const std::vector<std::uint8_t> sealed = decode_base64_reply(text_or_empty(answer, "manifest"));
    const std::vector<std::uint8_t> plain =
        open_manifest(book_key.span(), std::string(book_id), std::string(snapshot_id), sealed);
    try {
        return json::parse(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
    } catch (const json::ParseError& e) {
        // Reported through fail like the other failures here, so cloud_list_books can catch an
        // unparsable manifest and show the book untitled.
        fail("error", std::string(kDamagedListPrefix) + e.what());
    }
}

std::set<std::string> local_book_ids(const fs::path& library_root) {
    return order::index_local_books_step<records::BookManifest>(library_root, list_book_folders(library_root));
}

std::optional<std::string_view> check_snapshot_path(std::string_view path) {
    // The prefixes end in "/", so "book" alone and "bookshelf/a" are both refused, as is a series
    // kind other than these three.
    const bool inside = path.starts_with("book/") || path.starts_with("series/characters/") ||
                        path.starts_with("series/lore/") || path.starts_with("series/research/");
    // ".." is refused anywhere, not just as a whole component, so even "book/a..b" fails. "book/"
    // with nothing after it passes, which is why checked_file_list also calls
    // every_component_named.
    if (!inside || path.find("..") != std::string_view::npos || path.find('\\') != std::string_view::npos ||
        path.find(':') != std::string_view::npos || path.starts_with('/') ||
        path.find("//") != std::string_view::npos || path.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    return path;
}

// Asks for the list once, then for each book's record, and for one manifest where the book has
// snapshots. Only a failure over the manifest is tolerated for a single book; one over a record or
// its key ends the listing.
std::vector<records::CloudBookBackups> cloud_list_books(app::App& app, app::CloudState& state) {
    const Session session = require_session(app, state);
    const fs::path root = library_root();
    // Read once before the loop, so the library isn't scanned again for each cloud book.
    const std::set<std::string> local = local_book_ids(root);
    const json::Value answer = cloud_request(Method::Get, "/v1/books", session.token.view(), std::nullopt);
    std::vector<records::CloudBookBackups> books;
    const json::Value* list = answer.is_object() ? answer.find("books") : nullptr;
    // A reply without a list of books gives an empty result, not a failure.
    if (!list || !list->is_array()) return books;
    for (const json::Value& element : list->as_array()) {
        const json::Value* id = element.is_object() ? element.find("bookId") : nullptr;
        if (!id || !id->is_string()) continue;
        const std::string& book_id = id->as_string();
        const json::Value record = cloud_request(Method::Get, book_path(book_id), session.token.view(), std::nullopt);
        records::CloudBookBackups entry;
        entry.book_id = book_id;
        const json::Value* snapshots = record.is_object() ? record.find("snapshots") : nullptr;
        if (snapshots && snapshots->is_array()) {
            for (const json::Value& item : snapshots->as_array()) {
                // Snapshots that can't be read are left out, so the front entry used below is the
                // first readable one.
                if (auto info = records::snapshot_info_from_value(item)) entry.snapshots.push_back(std::move(*info));
            }
        }
        // Stands outside the try below: a key that can't be opened is a failure of the listing,
        // not just a missing title.
        const SecretKey key = unwrap_book_key(session, text_or_empty(record, "wrappedBK"), book_id);
        entry.title = "Untitled";
        if (!entry.snapshots.empty()) {
            // The title is only shown: a manifest that can't be had leaves the book untitled.
            try {
                entry.title = title_of(
                    fetch_snapshot_manifest(session.token.view(), key, book_id, entry.snapshots.front().id));
            } catch (const BodyError&) {
            }
            // Set whether or not the title could be fetched, since the time comes from the record
            // and not from the manifest.
            entry.last_snapshot_at = entry.snapshots.front().created_at;
        }
        entry.on_this_computer = local.contains(book_id);
        books.push_back(std::move(entry));
    }
    return books;
}

// Deletes on the service only; the library isn't touched, so a local book with this id stays.
json::Value cloud_delete_book(app::App& app, app::CloudState& state, std::string book_id) {
    const Session session = require_session(app, state);
    (void)cloud_request(Method::Delete, book_path(book_id), session.token.view(), std::nullopt);
    return nullptr;
}

// Runs in three stages: fetch and check everything, download into staging, then install. Until the
// staging folder is made, a failure has no downloaded files to clean up; from then on the failure
// paths remove that folder before passing the error on.
records::CloudRestoreResult restore_cloud_book(app::App& app, app::CloudState& state, std::string book_id,
                                               std::optional<std::string> snapshot_id) {
    const Session session = require_session(app, state);
    // Lives until the function ends, so it covers the downloads and the installing, and is
    // destroyed on a throw as well.
    CloudBusyFlag busy(state);
    const fs::path root = library_root();
    const json::Value record = cloud_request(Method::Get, book_path(book_id), session.token.view(), std::nullopt);
    const SecretKey key = unwrap_book_key(session, text_or_empty(record, "wrappedBK"), book_id);
    if (!snapshot_id) {
        const json::Value* snapshots = record.is_object() ? record.find("snapshots") : nullptr;
        // A missing, malformed or empty list all mean that there is nothing to restore.
        if (!snapshots || !snapshots->is_array() || snapshots->as_array().empty()) fail("no_snapshot", kNoSnapshotText);
        const json::Value* first = snapshots->as_array().front().is_object()
                                       ? snapshots->as_array().front().find("id")
                                       : nullptr;
        if (!first || !first->is_string()) fail("no_snapshot", kNoSnapshotText);
        snapshot_id = first->as_string();
    }
    const json::Value manifest = fetch_snapshot_manifest(session.token.view(), key, book_id, *snapshot_id);
    const std::string backup_title = title_of(manifest);
    // Must come before the staging folder is made and any blob is asked for: the loop below uses
    // these paths and blob ids as they are.
    const std::vector<records::ListedFile> files = checked_file_list(manifest);
    const std::optional<SeriesInfo> series = series_of(manifest);

    // Decided by id, not by title: if the library still has the book, "Storm" comes back as "Storm
    // (restored)" with a new id; otherwise title and id stay as backed up.
    const bool as_copy = local_book_ids(root).contains(book_id);
    const std::string title = as_copy ? backup_title + " (restored)" : backup_title;
    const fs::path final_folder = paths::unique_project_folder_for_move(root, title);

    remove_stale_leftovers(root, kCloudRestoreStaging);
    // Inside the library root, so that the finished folder can be moved into place by a rename.
    // The prefix lets a later remove_stale_leftovers find it, and the new id keeps two restores
    // apart.
    const fs::path staging = root / (std::string(kCloudRestoreStaging.prefix) + new_uuid_v4());
    // In use until it is removed below, however long the downloads take.
    InUseLock in_use;
    // Made before the lock is taken, since hold is given an existing folder. If holding fails, the
    // folder is removed again and nothing is downloaded.
    create_folders(staging / "book");
    if (const std::error_code held = in_use.hold(staging)) {
        remove_tree_quietly(staging);
        fail("error", error_text(held));
    }
    const std::size_t n = files.size();
    try {
        for (std::size_t i = 0; i < n; ++i) {
            const records::ListedFile& file = files[i];
            // Counts the files already finished: with three files the loop reports 0, 1 and 2 of
            // 3, and the "done" report after installing gives 3 of 3.
            emit_cloud_progress(app, "", backup_title, "downloading", i, n);
            const std::vector<std::uint8_t> sealed = cloud_get_blob(
                book_path(book_id) + "/blobs/" + cloud_path_segment(file.blob), session.token.view(), kMaxBlobBytes);
            const std::vector<std::uint8_t> plain = open_blob(key.span(), book_id, file.blob, sealed);
            // The id is computed again from the opened bytes and must equal the listed one, so a
            // blob with other content is refused before its file is written.
            if (blob_id(key.span(), plain) != file.blob) fail("damaged", kDamagedBlobText);
            const fs::path target = staging / fs::path(file.path);
            // Checked before create_folders, which would otherwise make folders through a link
            // leading out of the library.
            paths::check_inside_library(root, target.parent_path());
            create_folders(target.parent_path());
            write_plain_file(target, plain);
        }
    } catch (...) {
        // Catches every kind of exception, not just Error, so no failed download leaves its
        // partial files behind.
        remove_tree_quietly(staging);
        throw;
    }

    std::vector<std::string> notes;
    try {
        // Before the book is moved, so a book visible in the library already has its shared series
        // records beside it.
        if (series) notes = install_series_kinds(*series, staging, root);
        const fs::path manifest_path = staging / "book" / "manifest.json";
        // Before the read below, so that the rewritten manifest is the one checked.
        if (as_copy) make_copy_identity(manifest_path, title);
        // What goes into the library must list as a book.
        (void)rec::from_bytes<records::BookManifest>(read_regular_file(manifest_path, FileKind::Manifest));
        if (const std::error_code moved = move_over_placeholder(staging / "book", final_folder)) {
            throw Error(error_text(moved));
        }
    } catch (const Error&) {
        remove_tree_quietly(staging);
        throw;
    }
    // The book folder has moved out by now; this removes the staging folder with whatever the
    // series step left in it.
    remove_tree_quietly(staging);
    emit_cloud_progress(app, "", backup_title, "done", n, n);
    const std::string folder_name = utf8_lossy(final_folder.filename().native());
    backup::tell_restore_notes(app, folder_name, notes);
    // The title is the one the book now has, with " (restored)" for a copy, while the progress
    // reports use the backup's own title.
    return records::CloudRestoreResult{folder_name, title, n, as_copy};
}

}  // namespace orvik::cloud
