/*
 * Decides where a book's characters, lore and research live, builds the paths to them, and merges
 * or lists series data. A lookup runs from read_manifest_record through shared_kind_folder_of,
 * which answers none for every reason not to share, and the caller then falls back to the book's
 * own folder. Functions that return a plain path or a DocumentFolder for a book throw on a refused
 * folder name or a path outside the library, while series_shared_folder and list_kind_files give
 * nothing for a refused name. place_kind_folder puts a separately built kind folder into the
 * library, and list_series joins series records with the books that name them.
 */
#include "commands/paths/series_folders.h"

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include "base/atomic_file.h"
#include "base/error.h"
#include "base/extension.h"
#include "base/fs_error.h"
#include "base/no_replace_rename.h"
#include "base/names.h"
#include "base/paths.h"
#include "base/relative_path.h"
#include "base/text.h"
#include "commands/storage/files.h"
#include "json/reader.h"
#include "json/value.h"

namespace fs = std::filesystem;

namespace orvik::paths {

using records::BookManifest;

namespace {

// The name has no "orvikproj" extension, so list_series passes this folder by when it goes through
// the root for books.
constexpr std::string_view kSeriesFolder = "_series";

// The right side must be relative: operator/ drops the base when given an absolute path, so on
// POSIX "/lib" joined with "/x" is just "/x".
fs::path join(const fs::path& base, std::string_view name) { return base / fs::path(std::string(name)); }

}  // namespace

// Each entry of kSharedKinds needs its own branch here; a kind added only to that array would come
// out as false and stay in the book's own folder.
bool links_kind(const records::SeriesLinks& links, std::string_view kind) {
    if (kind == "characters") return links.characters;
    if (kind == "lore") return links.lore;
    if (kind == "research") return links.research;
    return false;
}

std::vector<std::string> linked_kinds(const records::SeriesLinks& links) {
    std::vector<std::string> kinds;
    for (const std::string_view kind : kSharedKinds) {
        if (links_kind(links, kind)) kinds.emplace_back(kind);
    }
    return kinds;
}

fs::path series_kind_folder(const fs::path& root, std::string_view series_id, std::string_view kind) {
    return join(join(root / kSeriesFolder, series_id), kind);
}

// Joins folder_name unchecked, so callers pass a name that has met NameRule::BookFolder or that
// came from listing the root. The error code is dropped on purpose of the contract: a missing file
// and an unreadable one both count as no manifest.
std::optional<BookManifest> read_manifest_record(const fs::path& root, std::string_view folder_name) {
    std::error_code error;
    const std::optional<std::string> bytes =
        storage::try_read_file_bytes(join(root, folder_name) / "manifest.json", error, FileKind::Manifest);
    if (!bytes) return std::nullopt;
    try {
        return rec::from_bytes<BookManifest>(*bytes);
    } catch (const Error&) {
        return std::nullopt;
    }
}

std::optional<fs::path> shared_kind_folder_of(const fs::path& root, const BookManifest& manifest,
                                              std::string_view kind) {
    if (!manifest.series) return std::nullopt;
    if (!links_kind(manifest.series->links, kind)) return std::nullopt;
    // The id is text from a manifest and becomes a path component, so it is checked before the
    // path is built. An id such as "../x" gives none, and the book keeps using its own folder.
    if (!name_allowed(NameRule::SeriesId, manifest.series->series_id)) return std::nullopt;
    return series_kind_folder(root, manifest.series->series_id, kind);
}

std::optional<fs::path> series_shared_folder(std::string_view folder_name, std::string_view kind) {
    if (!name_allowed(NameRule::BookFolder, folder_name)) return std::nullopt;
    fs::path root;
    // library_root may throw; here that becomes none, so a caller can treat it like a book that
    // shares nothing.
    try {
        root = library_root();
    } catch (const Error&) {
        return std::nullopt;
    }
    const std::optional<BookManifest> manifest = read_manifest_record(root, folder_name);
    if (!manifest) return std::nullopt;
    return shared_kind_folder_of(root, *manifest, kind);
}

fs::path book_kind_folder(std::string_view folder_name, std::string_view kind) {
    return locate_book_kind_folder(folder_name, kind).path;
}

DocumentFolder locate_book_kind_folder(std::string_view folder_name, std::string_view kind) {
    check_name(NameRule::BookFolder, folder_name);
    const fs::path root = library_root();
    DocumentFolder folder;
    folder.book = join(root, folder_name);
    if (const std::optional<BookManifest> manifest = read_manifest_record(root, folder_name)) {
        // The shared folder wins without a look at the disk: it is returned even when it does not
        // exist yet, so new records of a shared kind go to the series.
        if (auto shared = shared_kind_folder_of(root, *manifest, kind)) {
            folder.path = std::move(*shared);
            folder.in_series = true;
            check_inside_library(folder.path);
            return folder;
        }
    }
    folder.path = join(folder.book, kind);
    check_inside_library(folder.path);
    return folder;
}

// Unlike locate_book_kind_folder, this looks at the book's own folder first, so a character kept
// there is still found and edited in place after the book starts sharing characters.
DocumentFolder locate_character_folder(std::string_view folder_name, std::string_view character_id) {
    check_name(NameRule::BookFolder, folder_name);
    DocumentFolder own;
    own.book = join(library_root(), folder_name);
    own.path = join(own.book, "characters");
    check_inside_library(own.path);
    if (storage::metadata_readable(join(own.path, std::string(character_id) + ".json"))) return own;
    if (auto shared = series_shared_folder(folder_name, "characters")) {
        check_inside_library(*shared);
        // The braces fill DocumentFolder by position, and its path and book have the same type;
        // swapping those members would still compile but exchange the two folders here.
        return DocumentFolder{std::move(*shared), std::move(own.book), true};
    }
    return own;
}

fs::path book_subfolder(std::string_view folder_name, std::string_view name) {
    check_name(NameRule::BookFolder, folder_name);
    fs::path folder = join(join(library_root(), folder_name), name);
    check_inside_library(folder);
    return folder;
}

fs::path project_image_path(std::string_view folder_name, std::string_view relative_path) {
    check_name(NameRule::BookFolder, folder_name);
    // An empty path names the book folder itself, which no image read accepts.
    if (!relative_path.empty() && !relative_path_stays_inside(relative_path)) throw Error(std::string(refusal_text(NameRule::BookFolder)));
    const fs::path root = library_root();
    fs::path candidate = join(join(root, folder_name), relative_path);
    if (!storage::metadata_readable(candidate)) {
        for (const std::string_view kind : kSharedKinds) {
            // The slash keeps a folder like "lorebook/" from matching "lore". For "lore/map.png"
            // in a sharing book the prefix is 5 characters long, so "map.png" is looked up in the
            // series' lore folder.
            const std::string prefix = std::string(kind) + "/";
            if (!relative_path.starts_with(prefix)) continue;
            if (auto shared = series_shared_folder(folder_name, kind)) {
                candidate = join(*shared, relative_path.substr(prefix.size()));
                break;
            }
        }
    }
    // The file itself may be a link too.
    check_inside_library(candidate);
    return candidate;
}

std::vector<fs::path> list_kind_files(const fs::path& root, std::string_view folder_name,
                                      std::string_view kind) {
    std::vector<fs::path> result;
    if (!name_allowed(NameRule::BookFolder, folder_name)) return result;
    // The book's own folder must come first, because the first file seen under a name is the one
    // kept.
    std::vector<fs::path> folders{join(join(root, folder_name), kind)};
    if (const std::optional<BookManifest> manifest = read_manifest_record(root, folder_name)) {
        if (auto shared = shared_kind_folder_of(root, *manifest, kind)) folders.push_back(std::move(*shared));
    }
    std::set<std::string> seen;
    for (const fs::path& folder : folders) {
        // A folder that leads outside the library is skipped here, not reported by a throw, so the
        // other folder is still listed.
        if (!lies_inside_library(folder)) continue;
        for (const fs::directory_entry& entry : storage::list_folder_or_empty(folder)) {
            std::error_code error;
            if (!entry.is_regular_file(error) || error) continue;
            if (seen.insert(entry.path().filename().native()).second) result.push_back(entry.path());
        }
    }
    return result;
}

std::optional<std::string> read_json_name_or_title(const fs::path& path) {
    std::error_code error;
    const std::optional<std::string> bytes = storage::try_read_file_bytes(path, error, FileKind::Manifest);
    if (!bytes) return std::nullopt;
    return json_name_or_title(*bytes);
}

std::optional<std::string> json_name_or_title(std::string_view bytes) {
    if (!is_valid_utf8(bytes)) return std::nullopt;
    json::Value value;
    try {
        value = json::parse_text(bytes);
    } catch (const Error&) {
        return std::nullopt;
    }
    if (!value.is_object()) return std::nullopt;
    // The title is a fallback for an absent name only. {"title": " The Realm "} gives "the realm",
    // but {"name": 5, "title": "X"} gives none, since a name that is not a string ends the search.
    const json::Value* member = value.find("name");
    if (member == nullptr) member = value.find("title");
    if (member == nullptr || !member->is_string()) return std::nullopt;
    return to_lower(trim_white_space(member->as_string()));
}

std::vector<records::SeriesListEntry> list_series() {
    const fs::path root = library_root();

    // Keyed by folder name, so that series of equal names keep that order.
    std::map<std::string, records::SeriesListEntry> table;
    for (const fs::directory_entry& entry : storage::list_folder_or_empty(root / kSeriesFolder)) {
        std::error_code error;
        const std::optional<std::string> bytes =
            storage::try_read_file_bytes(entry.path() / "series.json", error, FileKind::Manifest);
        if (!bytes) continue;
        records::SeriesFile file;
        try {
            file = rec::from_bytes<records::SeriesFile>(*bytes);
        } catch (const Error&) {
            continue;
        }
        // The id comes from the folder's name, not from the contents of series.json; it is what a
        // manifest's series_id must equal for the book to be listed.
        std::string id = utf8_lossy(entry.path().filename().native());
        records::SeriesListEntry series;
        series.id = id;
        series.name = file.name;  // copied (see base/document_arena.h)
        table.emplace(std::move(id), std::move(series));
    }

    for (const fs::directory_entry& entry : storage::list_folder_or_empty(root)) {
        const std::string folder_name = entry.path().filename().native();
        if (file_extension(std::string_view(folder_name)) != std::optional<std::string_view>("orvikproj")) {
            continue;
        }
        const std::optional<BookManifest> manifest = read_manifest_record(root, folder_name);
        if (!manifest || manifest->is_sample || !manifest->series) continue;
        const auto found = table.find(manifest->series->series_id);
        // A book whose series has no readable series.json is left out of the list; no placeholder
        // series is made for it.
        if (found == table.end()) continue;
        found->second.books.push_back(records::SeriesBookEntry{
            .folder_name = utf8_lossy(folder_name),
            .title = manifest->title,
            .number = manifest->series->number,
            .book_type = manifest->book_type,
            .links = manifest->series->links,
        });
    }

    std::vector<records::SeriesListEntry> result;
    result.reserve(table.size());
    for (auto& [key, series] : table) {
        std::stable_sort(series.books.begin(), series.books.end(), [](const auto& a, const auto& b) {
            // Number 0 means unnumbered and sorts last. Two unnumbered books compare as equal, so
            // the stable sort keeps their listing order: 0, 2, 0, 1 becomes 1, 2, 0, 0.
            if (a.number == 0 || b.number == 0) return a.number != 0 && b.number == 0;
            return a.number < b.number;
        });
        result.push_back(std::move(series));
    }
    std::vector<std::string> lowered;
    // Sorting indices keeps each lowered name paired with its series and computes it once. Every
    // index occurs once in order, so each entry is moved out exactly once below.
    std::vector<std::size_t> order(result.size());
    for (std::size_t i = 0; i < result.size(); ++i) {
        lowered.push_back(to_lower(result[i].name));
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return lowered[a] < lowered[b]; });
    std::vector<records::SeriesListEntry> sorted;
    sorted.reserve(result.size());
    for (const std::size_t i : order) sorted.push_back(std::move(result[i]));
    return sorted;
}

// Tries the cheap whole move first and merges file by file only when the destination is occupied.
// Both counts stay 0 after a whole move, which completed_kind_note relies on to stay silent.
KindPlacement place_kind_folder(const fs::path& root, const fs::path& built, const fs::path& destination) {
    check_inside_library(root, destination);
    KindPlacement placement;
    const std::error_code moved = move_over_placeholder(built, destination);
    if (!moved) return placement;
    // Only file_exists means that something holds the name and a merge may be possible; any other
    // error is final.
    if (moved != std::errc::file_exists) throw Error(error_text(moved));
    std::error_code error;
    // Only a folder of the library's own is completed; anything else at the
    // name (a file, a link) is the library's and stays as it is.
    if (!fs::is_directory(fs::symlink_status(destination, error))) return placement;
    for (fs::recursive_directory_iterator it(built, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error) || error) continue;
        // An empty file (a copy into the series stopped half way, then backed
        // up) holds no record: there is nothing of it to bring back.
        if (std::error_code size_error; it->file_size(size_error) == 0 && !size_error) continue;
        // Keeps the layout below the kind folder: <built>/maps/a.json goes to
        // <destination>/maps/a.json.
        const fs::path target = destination / it->path().lexically_relative(built);
        // Checked for each file, before any folder is created, because a link inside the library's
        // folder could lead a deeper path outside the root.
        check_inside_library(root, target.parent_path());
        if (fs::create_directories(target.parent_path(), error); error) throw Error(error_text(error));
        const std::error_code placed = move_over_placeholder(it->path(), target);
        if (!placed) {
            ++placement.added;
        } else if (placed == std::errc::file_exists) {
            // The library's record stays and the built copy is left where it was, for the caller
            // to remove.
            ++placement.kept;
        } else {
            throw Error(error_text(placed));
        }
    }
    // The loop also stops when opening or advancing the iterator fails, so a failure must be told
    // apart here from reaching the end.
    if (error) throw Error(error_text(error));
    // One sync after the loop covers all the files moved in; if it fails the call throws, although
    // the files are already at their names.
    if (const std::error_code synced = sync_file_system(destination)) throw Error(error_text(synced));
    return placement;
}

std::optional<std::string> completed_kind_note(const KindPlacement& placement, std::string_view kind) {
    // A kind that went in whole added nothing beside records of the library's.
    if (placement.added == 0) return std::nullopt;
    // With added 2, kept 5 and kind "lore" the text starts "2 of the series' lore"; the kept count
    // is not mentioned.
    return std::to_string(placement.added) + " of the series' " + std::string(kind) +
           " that the library lacked came back from the backup beside the ones it has.";
}

}  // namespace orvik::paths
