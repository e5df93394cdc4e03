#include "commands/series/membership.h"

#include <algorithm>
#include <set>
#include <system_error>

#include <sys/stat.h>

#include "base/atomic_file.h"
#include "base/error.h"
#include "base/extension.h"
#include "base/fs_error.h"
#include "base/hook_slot.h"
#include "base/names.h"
#include "base/paths.h"
#include "base/regular_file.h"
#include "base/text.h"
#include "base/timestamp.h"
#include "base/uuid.h"
#include "commands/library/folder_moves.h"
#include "commands/merge/no_link_folder.h"
#include "commands/paths/series_folders.h"
#include "commands/storage/book_write_lock.h"
#include "commands/storage/files.h"

namespace fs = std::filesystem;

namespace orvik::series {

using records::BookManifest;
using records::SeriesLinks;
using records::SeriesRequest;

namespace {

constexpr std::string_view kCouldNotRead = "Couldn't read this book";
constexpr std::string_view kNoSeriesChosen = "Choose a series, or give a new one a name.";
constexpr int kMoveRaces = 100;

void set_flag(SeriesLinks& links, std::string_view kind, bool value) {
    if (kind == "characters") links.characters = value;
    else if (kind == "lore") links.lore = value;
    else links.research = value;
}

// The kinds a book can share: research for non-fiction, else characters and
// lore.
std::vector<std::string_view> series_kinds_of(const BookManifest& manifest) {
    if (manifest.book_type == "nonfiction") return {"research"};
    return {"characters", "lore"};
}

fs::path join(const fs::path& base, std::string_view name) { return base / fs::path(std::string(name)); }

// A kind folder of the book as a copy's destination: made inside the book
// folder, which is never made again when it has gone meanwhile.
paths::DocumentFolder in_book(const fs::path& book, std::string_view kind) {
    return paths::DocumentFolder{.path = join(book, kind), .book = book, .in_series = false};
}

using storage::entry_exists;

// The library below its root, read without following any link (the root
// itself may be one): a record file that is a link is left out, and a
// folder reached through one is never read.
class LibraryReader {
public:
    explicit LibraryReader(const fs::path& root) : root_(root) {
        std::error_code error;
        std::optional<merge::NoLinkFolder> folder = merge::NoLinkFolder::open_root(root, error);
        if (!folder) throw Error(error_text(error));
        folder_ = std::move(*folder);
    }

    // The regular files of the folder, in name order; none when it is
    // missing. Throws the system's text when it can't be listed otherwise (a
    // link there included), so that no record is taken for absent.
    std::vector<fs::path> files_in(const fs::path& folder) const {
        std::error_code error;
        std::optional<merge::NoLinkFolder> opened = open_folder(folder, error);
        std::optional<std::vector<merge::FolderEntry>> entries;
        if (opened) entries = opened->list(error);
        if (!entries) {
            if (error == std::errc::no_such_file_or_directory) return {};
            throw Error(error_text(error));
        }
        std::vector<fs::path> files;
        for (const merge::FolderEntry& entry : *entries) {
            if (entry.kind == merge::EntryKind::File) files.push_back(folder / entry.name);
        }
        return files;
    }

    // The bytes of a file; none when it is a link (left out, as in the
    // shared file set). Throws the system's text on other failures.
    std::optional<std::string> read(const fs::path& file) const {
        std::error_code error;
        std::optional<std::string> bytes;
        if (std::optional<merge::NoLinkFolder> parent = open_folder(file.parent_path(), error)) {
            bytes = parent->read_file(file.filename().native(), error, max_file_bytes(FileKind::Document));
        }
        if (bytes) return bytes;
        if (error == std::errc::too_many_symbolic_link_levels) return std::nullopt;
        throw Error(read_error_text(error, FileKind::Document));
    }

private:
    std::optional<merge::NoLinkFolder> open_folder(const fs::path& folder, std::error_code& error) const {
        std::vector<std::string> components;
        for (const fs::path& part : folder.lexically_relative(root_)) components.push_back(part.native());
        if (components.empty() || components.front() == "..") throw Error(std::string(refusal_text(NameRule::BookFolder)));
        return folder_.open_path(components, error);
    }

    fs::path root_;
    merge::NoLinkFolder folder_;
};

std::set<std::string> existing_name_keys(const LibraryReader& library, const fs::path& folder) {
    std::set<std::string> keys;
    for (const fs::path& file : library.files_in(folder)) {
        if (!has_extension(file.filename().native(), "json")) continue;
        if (auto bytes = library.read(file)) {
            if (auto key = paths::json_name_or_title(*bytes)) keys.insert(std::move(*key));
        }
    }
    return keys;
}

// Steps of one file's copy: skipped when its name is taken, counted when it
// is a ".json" record, its name key noted when it matches an existing one.
// The copy is synced and put at its name whole, never over an entry that
// is there, so a copy cut short by a full disk or a kill is never found
// under the name and taken for done; the empty file that a move stopped
// half way can leave at the name is no copy, and the copy is made again.
std::uint32_t copy_one(const LibraryReader& library, const fs::path& file, const fs::path& destination,
                       const std::set<std::string>& existing, std::vector<std::string>& duplicate_names) {
    const fs::path name = file.filename();
    if (name.empty()) return 0;
    const fs::path target = destination / name;
    if (entry_exists(target) && !is_move_placeholder(target)) return 0;
    const std::optional<std::string> bytes = library.read(file);
    if (!bytes) return 0;
    if (const std::error_code error = try_write_new_file_atomic(target, *bytes)) {
        if (error == std::errc::file_exists) return 0;  // made meanwhile: never replaced
        throw Error(error_text(error));
    }
    if (!has_extension(name.native(), "json")) return 0;
    if (auto key = paths::json_name_or_title(*bytes); key && existing.contains(*key)) {
        duplicate_names.push_back(std::move(*key));
    }
    return 1;
}

std::uint32_t copy_files(const LibraryReader& library, const std::vector<fs::path>& files,
                         const fs::path& destination, std::vector<std::string>& duplicate_names) {
    const std::set<std::string> existing = existing_name_keys(library, destination);
    std::uint32_t copied = 0;
    for (const fs::path& file : files) copied += copy_one(library, file, destination, existing, duplicate_names);
    return copied;
}

// The first free "<kind>.before-series", "<kind>.before-series-2", … in the
// book folder, moved to without replacing anything.
void move_to_keep_folder(const fs::path& own_folder, std::string_view kind) {
    const fs::path book = own_folder.parent_path();
    const std::string base = std::string(kind) + ".before-series";
    fs::path keep = book / base;
    unsigned long long n = 2;
    for (int races = 0;;) {
        if (!entry_exists(keep) || is_move_placeholder(keep)) {
            const std::error_code error = move_over_placeholder(own_folder, keep);
            if (!error) return;
            if (error != std::errc::file_exists || ++races >= kMoveRaces) throw Error(error_text(error));
        }
        keep = book / (base + "-" + std::to_string(n++));
    }
}

// A kind that starts to be shared: the book's own files are copied into the
// series folder. The book's folder becomes a keep folder only once the
// manifest says the kind is shared (finish_sharing), so that until then the
// book goes on showing it.
std::uint32_t start_sharing(const LibraryReader& library, const fs::path& own_folder, const fs::path& series_folder,
                            std::vector<std::string>& duplicate_names) {
    std::uint32_t copied = 0;
    struct stat info {};
    if (::lstat(own_folder.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        // A folder, or a link that no record is read through (refused).
        const std::vector<fs::path> files = library.files_in(own_folder);
        paths::create_folder_with_parents(series_folder);
        copied = copy_files(library, files, series_folder, duplicate_names);
    }
    paths::create_folder_with_parents(series_folder);
    return copied;
}

void finish_sharing(const fs::path& own_folder) {
    if (entry_exists(own_folder)) move_to_keep_folder(own_folder, own_folder.filename().native());
}

std::string create_series(const fs::path& root, std::string_view name) {
    records::SeriesFile file{new_uuid_v4(), std::string(name)};
    const fs::path folder = root / "_series" / file.id;
    paths::create_folder_with_parents(folder);
    write_file_atomic(folder / "series.json", rec::to_pretty(file));
    return file.id;
}

HookSlot<RecordsCopiedHook> records_copied;

}  // namespace

RecordsCopiedHook set_records_copied_hook(RecordsCopiedHook hook) { return records_copied.set(std::move(hook)); }

std::uint32_t copy_kind_files(const fs::path& root, const std::vector<fs::path>& files,
                              const paths::DocumentFolder& destination, std::vector<std::string>& duplicate_names) {
    const LibraryReader library(root);
    paths::check_inside_library(root, destination.path);
    paths::create_document_folder(destination);
    return copy_files(library, files, destination.path, duplicate_names);
}

records::SeriesUpdateResult apply_book_series(const fs::path& root, std::string_view folder_name,
                                              const std::optional<SeriesRequest>& request) {
    check_name(NameRule::BookFolder, folder_name);
    if (request && request->import_from) check_name(NameRule::BookFolder, *request->import_from);
    // The whole move is one step against the book's record writers (which
    // hold this lock while they find a record's folder and write it): a
    // record saved meanwhile lands before the copies or after the manifest
    // names its new home, never in a folder that is then set aside.
    const storage::BookWriteLock lock = storage::BookWriteLock::of_folder(join(root, folder_name));

    std::optional<BookManifest> manifest = paths::read_manifest_record(root, folder_name);
    if (!manifest) throw Error(std::string(kCouldNotRead));
    const std::vector<std::string_view> kinds = series_kinds_of(*manifest);
    const fs::path book = join(root, folder_name);
    std::uint32_t copied = 0;
    std::vector<std::string> duplicates;

    const std::optional<records::SeriesMembership> old = manifest->series;
    const bool old_valid = old && name_allowed(NameRule::SeriesId, old->series_id);

    // Nothing is read or written through a link out of the library: such a
    // folder refuses the request before anything changes.
    const bool joins_named = request && request->series_id && name_allowed(NameRule::SeriesId, *request->series_id);
    paths::check_inside_library(root, root / "_series");
    for (const std::string_view kind : kinds) {
        paths::check_inside_library(root, join(book, kind));
        if (old_valid) paths::check_inside_library(root, paths::series_kind_folder(root, old->series_id, kind));
        if (joins_named) paths::check_inside_library(root, paths::series_kind_folder(root, *request->series_id, kind));
    }

    std::optional<std::string> target;
    if (request) {
        if (joins_named) {
            target = *request->series_id;
        } else {
            const std::string_view name =
                request->new_series_name ? trim_white_space(*request->new_series_name) : std::string_view();
            if (name.empty()) throw Error(std::string(kNoSeriesChosen));
            target = create_series(root, name);
        }
    }
    const bool same_series = old && target && *target == old->series_id;

    const LibraryReader library(root);
    const auto copy_into_book = [&](const std::vector<fs::path>& files, std::string_view kind) {
        return copy_kind_files(root, files, in_book(book, kind), duplicates);
    };

    // Leaving or moving: what the old series shared comes back into the book.
    // Until the manifest is written the book still shows the series' folder,
    // which keeps every record.
    if (old_valid && !same_series) {
        for (const std::string_view kind : kinds) {
            if (!paths::links_kind(old->links, kind)) continue;
            copied += copy_into_book(library.files_in(paths::series_kind_folder(root, old->series_id, kind)), kind);
        }
    }

    std::vector<fs::path> now_shared;  // own folders to keep aside once the manifest shares them
    if (target) {
        for (const std::string_view kind : kinds) {
            const fs::path own_folder = join(book, kind);
            const fs::path series_folder = paths::series_kind_folder(root, *target, kind);
            const bool was_shared = same_series && paths::links_kind(old->links, kind);
            const bool shared = paths::links_kind(request->links, kind);
            if (was_shared && !shared) {
                copied += copy_into_book(library.files_in(series_folder), kind);
            } else if (!was_shared && shared) {
                copied += start_sharing(library, own_folder, series_folder, duplicates);
                now_shared.push_back(own_folder);
            } else if (!was_shared && !shared) {
                const bool import = request->import_kinds && paths::links_kind(*request->import_kinds, kind) &&
                                    request->import_from && *request->import_from != folder_name;
                if (import) copied += copy_into_book(paths::list_kind_files(root, *request->import_from, kind), kind);
            }
        }
    }

    records_copied.run();
    if (target) {
        records::SeriesMembership membership;
        membership.series_id = *target;
        membership.number = request->number;
        for (const std::string_view kind : kinds)
            set_flag(membership.links, kind, paths::links_kind(request->links, kind));
        manifest->series = std::move(membership);
    } else {
        manifest->series.reset();
    }
    manifest->updated_at = now_rfc3339();
    write_file_atomic(book / "manifest.json", rec::to_pretty(*manifest));
    // Only now, with the series' copies named by the manifest, do the book's
    // own folders of the newly shared kinds go aside. A stop before this
    // leaves them in place; the book shows the series' folders either way.
    for (const fs::path& own_folder : now_shared) finish_sharing(own_folder);

    std::sort(duplicates.begin(), duplicates.end());
    duplicates.erase(std::unique(duplicates.begin(), duplicates.end()), duplicates.end());
    return records::SeriesUpdateResult{std::move(*manifest), copied, std::move(duplicates)};
}

records::SeriesUpdateResult set_book_series(std::string_view folder_name, const std::optional<SeriesRequest>& request) {
    check_name(NameRule::BookFolder, folder_name);
    if (request && request->import_from) check_name(NameRule::BookFolder, *request->import_from);
    return apply_book_series(library_root(), folder_name, request);
}

}  // namespace orvik::series
