/*
 * Loads and rewrites the shelf's JSON files and works out which stored ids must survive a save
 * while some manifest cannot be read. Reading runs from the raw bytes through a strict parser, and
 * content that the parser rejects becomes an empty result. Writing first has the same parser judge
 * the content already on disk, so that a rejected file is set aside before the new one takes its
 * name. The functions that read or write a single file take no lock; commands that change a file
 * hold a LibraryFilesLock from before the first read of it until after the write.
 */
#include "commands/library/library_files.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "base/atomic_file.h"
#include "base/error.h"
#include "base/paths.h"
#include "commands/storage/files.h"
#include "commands/storage/folder_entries.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "records/book_manifest.h"

namespace fs = std::filesystem;

namespace orvik::library {

namespace {

fs::path join(const fs::path& folder, std::string_view name) { return folder / fs::path(std::string(name)); }

// The kind the three files are read as, and judged as before a write.
constexpr FileKind kLibraryFileKind = FileKind::Settings;

std::optional<std::string> read_bytes(const fs::path& path) {
    std::error_code error;
    return storage::try_read_file_bytes(path, error, kLibraryFileKind);
}

// A stored file that does not read as what `reads` expects (or not at all)
// reads as an empty list, so it is kept beside it before it is replaced.
void replace_file(const fs::path& path, const std::string& bytes, storage::ReadsWhole reads) {
    // Must come before the write, which puts the new content under the same name. `reads` judges
    // the old content on disk, not `bytes`.
    storage::keep_damaged_file(path, kLibraryFileKind, reads);
    write_file_atomic(path, bytes);
}

// The ids of a JSON array of texts; none for anything else.
std::optional<std::vector<std::string>> parse_id_list(std::string_view bytes) {
    try {
        const json::Value value = json::parse(bytes);
        if (!value.is_array()) return std::nullopt;
        std::vector<std::string> ids;
        ids.reserve(value.as_array().size());
        for (const json::Value& element : value.as_array()) {
            // One element of another kind rejects the whole list: ["a", 1] gives none, not {"a"}.
            // An empty array still gives a list, so it does not count as damaged.
            if (!element.is_string()) return std::nullopt;
            ids.push_back(element.as_string());
        }
        return ids;
    } catch (const Error&) {
        return std::nullopt;
    }
}

bool reads_as_id_list(std::string_view bytes) { return parse_id_list(bytes).has_value(); }

// Answers yes by returning and no by letting the parser's Error out; it never returns false.
bool reads_as_stacks(std::string_view bytes) {
    (void)records::parse_library_stacks_json(bytes);
    return true;
}

}  // namespace

LibraryFilesLock::LibraryFilesLock(const fs::path& folder) {
    // O_CLOEXEC keeps a program started by exec from inheriting the descriptor, which would hold
    // the lock beyond this object's life.
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
        // A signal can interrupt the wait; without the retry the caller would go on unlocked.
        if (errno == EINTR) continue;
        ::close(fd_);
        // Keeps the destructor from closing the same number again, which may by then belong to
        // another open file.
        fd_ = -1;
        return;
    }
}

LibraryFilesLock::~LibraryFilesLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

std::vector<std::string> read_id_list_file(const fs::path& folder, std::string_view file_name) {
    const std::optional<std::string> bytes = read_bytes(join(folder, file_name));
    if (!bytes) return {};
    std::optional<std::vector<std::string>> ids = parse_id_list(*bytes);
    return ids ? std::move(*ids) : std::vector<std::string>{};
}

void write_id_list_file(const fs::path& folder, std::string_view file_name, const std::vector<std::string>& ids) {
    json::Array array;
    array.reserve(ids.size());
    for (const std::string& id : ids) array.emplace_back(id);
    replace_file(join(folder, file_name), json::to_pretty(json::Value(std::move(array))), &reads_as_id_list);
}

std::vector<records::LibraryStack> read_stacks_file(const fs::path& folder) {
    const std::optional<std::string> bytes = read_bytes(join(folder, kStacksFile));
    if (!bytes) return {};
    try {
        return records::parse_library_stacks_json(*bytes);
    } catch (const Error&) {
        return {};
    }
}

void write_stacks_file(const fs::path& folder, const std::vector<records::LibraryStack>& stacks) {
    replace_file(join(folder, kStacksFile), records::write_library_stacks_pretty(stacks), &reads_as_stacks);
}

records::ShelfLayout read_library_layout(const fs::path& folder) {
    records::ShelfLayout layout;
    layout.order = read_id_list_file(folder, kOrderFile);
    layout.archive = read_id_list_file(folder, kArchiveFile);
    layout.stacks = read_stacks_file(folder);
    return layout;
}

void write_library_layout(const fs::path& folder, const records::ShelfLayout& layout) {
    write_id_list_file(folder, kOrderFile, layout.order);
    write_id_list_file(folder, kArchiveFile, layout.archive);
    write_stacks_file(folder, layout.stacks);
}

std::vector<std::string> read_library_archive() {
    try {
        return read_id_list_file(library_root(), kArchiveFile);
    } catch (const Error&) {
        return {};
    }
}

// Takes no lock because list_projects calls it while holding one. flock treats each open of the
// folder as a separate owner, so a second LibraryFilesLock here would wait for the caller's own
// without end.
void write_library_order(const std::vector<std::string>& ids) {
    write_id_list_file(library_root(), kOrderFile, ids);
}

ShelfBooks scan_shelf_books(const fs::path& root) {
    ShelfBooks books;
    std::error_code error;
    const auto entries = storage::try_list_folder(root, error);
    if (!entries) {
        books.unreadable = true;  // nothing is known: every stored id may be a book
        return books;
    }
    for (const fs::directory_entry& entry : *entries) {
        if (!storage::is_book_folder_entry(entry.path())) continue;
        const std::optional<std::string> bytes = read_bytes(entry.path() / "manifest.json");
        try {
            // Sends a failed read down the same path as a manifest that does not parse.
            if (!bytes) throw Error("unreadable");
            // Copied from the manifest, not moved out of it (see
            // base/document_arena.h).
            books.readable_ids.insert(rec::from_bytes<records::BookManifest>(*bytes).id);
        } catch (const Error&) {
            // The scan goes on, since the ids that do read tell which stored ids may be dropped.
            books.unreadable = true;
        }
    }
    return books;
}

std::vector<std::string> keep_places_of_unread_books(const std::vector<std::string>& ids,
                                                     const std::vector<std::string>& stored, const ShelfBooks& books) {
    if (!books.unreadable) return ids;
    const std::unordered_set<std::string> given(ids.begin(), ids.end());
    std::unordered_set<std::string> kept;
    std::unordered_map<std::string, std::vector<std::string>> after;  // "" for the front
    std::string anchor;
    for (const std::string& id : stored) {
        // Only ids found in `ids` become anchors, so a run of kept ids stays together in its
        // stored order. With ids {c, a}, stored {x, a, y, z, b, c} and readable {a, b, c}, x goes
        // to the front, y and z go after a, and b is dropped; the result is {x, c, a, y, z}.
        if (given.contains(id)) {
            anchor = id;
        } else if (!books.readable_ids.contains(id) && kept.insert(id).second) {
            after[anchor].push_back(id);
        }
    }
    if (kept.empty()) return ids;
    std::vector<std::string> order;
    order.reserve(ids.size() + kept.size());
    // Once each: after the first place of an id that `ids` repeat.
    auto append_kept = [&](const std::string& key) {
        if (const auto found = after.find(key); found != after.end()) {
            order.insert(order.end(), found->second.begin(), found->second.end());
            // Makes a repeated id place its followers once: ids {a, a} with x stored after a give
            // {a, x, a}.
            after.erase(found);
        }
    };
    append_kept("");
    for (const std::string& id : ids) {
        order.push_back(id);
        // An empty id shares its key with the front group, which is already placed.
        if (!id.empty()) append_kept(id);
    }
    return order;
}

void reorder_projects(const std::vector<std::string>& order) {
    const fs::path root = library_root();
    // Scanned before locking, so that reading every manifest does not hold up other writers.
    const ShelfBooks books = scan_shelf_books(root);
    const LibraryFilesLock lock(root);
    // The stored order matters only while a book is unreadable; otherwise the given order is
    // written unchanged. It is read under the lock, so it cannot be a list that another lock
    // holder is about to replace.
    const std::vector<std::string> stored = books.unreadable ? read_id_list_file(root, kOrderFile)
                                                             : std::vector<std::string>{};
    write_id_list_file(root, kOrderFile, keep_places_of_unread_books(order, stored, books));
}

void set_project_archived(std::string_view id, bool archived) {
    const fs::path root = library_root();
    const LibraryFilesLock lock(root);
    std::vector<std::string> ids = read_id_list_file(root, kArchiveFile);
    // Removing first leaves at most one entry, and archiving an already archived book moves it to
    // the end.
    std::erase(ids, id);
    if (archived) ids.emplace_back(id);
    write_id_list_file(root, kArchiveFile, ids);
}

std::vector<records::LibraryStack> list_library_stacks() { return read_stacks_file(library_root()); }

void save_library_stacks(const std::vector<records::LibraryStack>& stacks) {
    const fs::path root = library_root();
    // Nothing is read here, but the lock still keeps this write from landing inside another
    // holder's read and write.
    const LibraryFilesLock lock(root);
    write_stacks_file(root, stacks);
}

}  // namespace orvik::library
