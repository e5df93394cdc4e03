#include "commands/series/membership.h"

#include <algorithm>
#include <set>
#include <system_error>

#include <sys/stat.h>

#include "base/atomic_file.h"
#include "base/error.h"
#include "base/extension.h"
#include "base/fs_error.h"
#include "base/names.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/timestamp.h"
#include "base/uuid.h"
#include "commands/library/folder_moves.h"
#include "commands/paths/series_folders.h"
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

// The link flag of one of the three shared kinds.
bool flag_of(const SeriesLinks& links, std::string_view kind) {
    if (kind == "characters") return links.characters;
    if (kind == "lore") return links.lore;
    return links.research;
}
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
using storage::is_folder;

// The regular files of a folder (links followed); none when it cannot be
// listed.
std::vector<fs::path> regular_files_in(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : storage::list_folder_or_empty(folder)) {
        std::error_code error;
        if (entry.is_regular_file(error) && !error) files.push_back(entry.path());
    }
    return files;
}

std::set<std::string> existing_name_keys(const fs::path& folder) {
    std::set<std::string> keys;
    for (const fs::directory_entry& entry : storage::list_folder_or_empty(folder)) {
        if (auto key = paths::read_json_name_or_title(entry.path())) keys.insert(std::move(*key));
    }
    return keys;
}

// Steps of one file's copy: skipped when its name is taken, counted when it
// is a ".json" record, its name key noted when it matches an existing one.
std::uint32_t copy_one(const fs::path& file, const fs::path& destination, const std::set<std::string>& existing,
                       std::vector<std::string>& duplicate_names) {
    const fs::path name = file.filename();
    if (name.empty()) return 0;
    const fs::path target = destination / name;
    if (entry_exists(target)) return 0;
    const bool is_record = has_extension(name.native(), "json");
    if (is_record) {
        if (auto key = paths::read_json_name_or_title(file); key && existing.contains(*key)) {
            duplicate_names.push_back(std::move(*key));
        }
    }
    std::error_code error;
    // Without overwrite, the copy refuses a target that appeared meanwhile.
    fs::copy_file(file, target, fs::copy_options::none, error);
    if (error) throw Error(error_text(error));
    return is_record ? 1 : 0;
}

// The first free "<kind>.before-series", "<kind>.before-series-2", … in the
// book folder, moved to without replacing anything.
void move_to_keep_folder(const fs::path& own_folder, std::string_view kind) {
    const fs::path book = own_folder.parent_path();
    const std::string base = std::string(kind) + ".before-series";
    fs::path keep = book / base;
    unsigned long long n = 2;
    for (int races = 0;;) {
        if (!entry_exists(keep)) {
            const std::error_code error = library::move_without_replacing(own_folder, keep);
            if (!error) return;
            if (error != std::errc::file_exists || ++races >= kMoveRaces) throw Error(error_text(error));
        }
        keep = book / (base + "-" + std::to_string(n++));
    }
}

// A kind that starts to be shared: the book's own files go to the series
// folder and the book's folder becomes a keep folder.
std::uint32_t start_sharing(const fs::path& own_folder, const fs::path& series_folder,
                            std::vector<std::string>& duplicate_names) {
    std::uint32_t copied = 0;
    if (is_folder(own_folder)) {
        paths::create_folder_with_parents(series_folder);
        const std::set<std::string> existing = existing_name_keys(series_folder);
        std::error_code error;
        const auto entries = storage::try_list_folder(own_folder, error);
        if (!entries) throw Error(error_text(error));
        for (const fs::directory_entry& entry : *entries) {
            std::error_code kind_error;
            if (!entry.is_regular_file(kind_error) || kind_error) continue;
            copied += copy_one(entry.path(), series_folder, existing, duplicate_names);
        }
    }
    paths::create_folder_with_parents(series_folder);
    if (entry_exists(own_folder)) move_to_keep_folder(own_folder, own_folder.filename().native());
    return copied;
}

std::string create_series(const fs::path& root, std::string_view name) {
    records::SeriesFile file{new_uuid_v4(), std::string(name)};
    const fs::path folder = root / "_series" / file.id;
    paths::create_folder_with_parents(folder);
    write_file_atomic(folder / "series.json", rec::to_pretty(file));
    return file.id;
}

}  // namespace

std::uint32_t copy_kind_files(const std::vector<fs::path>& files, const paths::DocumentFolder& destination,
                              std::vector<std::string>& duplicate_names) {
    paths::create_document_folder(destination);
    const std::set<std::string> existing = existing_name_keys(destination.path);
    std::uint32_t copied = 0;
    for (const fs::path& file : files) copied += copy_one(file, destination.path, existing, duplicate_names);
    return copied;
}

records::SeriesUpdateResult apply_book_series(const fs::path& root, std::string_view folder_name,
                                              const std::optional<SeriesRequest>& request) {
    check_name(NameRule::BookFolder, folder_name);
    if (request && request->import_from) check_name(NameRule::BookFolder, *request->import_from);

    std::optional<BookManifest> manifest = paths::read_manifest_record(root, folder_name);
    if (!manifest) throw Error(std::string(kCouldNotRead));
    const std::vector<std::string_view> kinds = series_kinds_of(*manifest);
    const fs::path book = join(root, folder_name);
    std::uint32_t copied = 0;
    std::vector<std::string> duplicates;

    const std::optional<records::SeriesMembership> old = manifest->series;
    const bool old_valid = old && name_allowed(NameRule::SeriesId, old->series_id);

    std::optional<std::string> target;
    if (request) {
        if (request->series_id && name_allowed(NameRule::SeriesId, *request->series_id)) {
            target = *request->series_id;
        } else {
            const std::string_view name =
                request->new_series_name ? trim_white_space(*request->new_series_name) : std::string_view();
            if (name.empty()) throw Error(std::string(kNoSeriesChosen));
            target = create_series(root, name);
        }
    }
    const bool same_series = old && target && *target == old->series_id;

    // Leaving or moving: what the old series shared comes back into the book.
    if (old_valid && !same_series) {
        for (const std::string_view kind : kinds) {
            if (!flag_of(old->links, kind)) continue;
            copied += copy_kind_files(regular_files_in(paths::series_kind_folder(root, old->series_id, kind)),
                                      in_book(book, kind), duplicates);
        }
    }

    if (target) {
        for (const std::string_view kind : kinds) {
            const fs::path own_folder = join(book, kind);
            const fs::path series_folder = paths::series_kind_folder(root, *target, kind);
            const bool was_shared = same_series && flag_of(old->links, kind);
            const bool shared = flag_of(request->links, kind);
            if (was_shared && !shared) {
                copied += copy_kind_files(regular_files_in(series_folder), in_book(book, kind), duplicates);
            } else if (!was_shared && shared) {
                copied += start_sharing(own_folder, series_folder, duplicates);
            } else if (!was_shared && !shared) {
                const bool import = request->import_kinds && flag_of(*request->import_kinds, kind) &&
                                    request->import_from && *request->import_from != folder_name;
                if (import) {
                    copied += copy_kind_files(paths::list_kind_files(root, *request->import_from, kind),
                                              in_book(book, kind), duplicates);
                }
            }
        }
    }

    if (target) {
        records::SeriesMembership membership;
        membership.series_id = *target;
        membership.number = request->number;
        for (const std::string_view kind : kinds) set_flag(membership.links, kind, flag_of(request->links, kind));
        manifest->series = std::move(membership);
    } else {
        manifest->series.reset();
    }
    manifest->updated_at = now_rfc3339();
    write_file_atomic(book / "manifest.json", rec::to_pretty(*manifest));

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
