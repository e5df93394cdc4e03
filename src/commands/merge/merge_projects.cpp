/*
 * Reads the manifests of the chosen books, settles one common kind and feeds the books one by one
 * through a Merge object that gathers files, identifiers, chapters and settings. The order of
 * add_book calls matters: each book's identifiers are planned against those recorded from the
 * books before it, and the first manifest becomes the base of the merged one. finish then uses
 * that state up, moving members out of the object, and writes the folder. merge_projects runs all
 * this in a staging folder and moves it to its free name once everything is written.
 */
#include "commands/merge/merge_projects.h"

#include <cerrno>
#include <set>

#include <fmt/format.h>
#include <sys/stat.h>

#include "base/atomic_file.h"
#include "base/error.h"
#include "base/fs_error.h"
#include "base/leftovers.h"
#include "base/names.h"
#include "base/paths.h"
#include "base/regular_file.h"
#include "base/text.h"
#include "base/timestamp.h"
#include "base/uuid.h"
#include "commands/library/folder_moves.h"
#include "commands/paths/book_paths.h"
#include "json/writer.h"

namespace fs = std::filesystem;

namespace orvik::merge {

using records::BookManifest;

namespace {

std::string couldnt_read(std::string_view name, std::string_view reason) {
    return fmt::format("Couldn't read {}: {}", name, reason);
}

NoLinkFolder open_root(const fs::path& root) {
    std::error_code error;
    std::optional<NoLinkFolder> folder = NoLinkFolder::open_root(root, error);
    if (!folder) throw Error(error_text(error));
    return std::move(*folder);
}

// The bookType of the first book when all books have the same, else
// "nonfiction".
std::string common_book_type(const std::vector<BookManifest>& manifests) {
    // Comparing with the first book is enough to find a difference: fiction, fiction, children
    // gives "nonfiction" at the third. front() needs a non-empty list, which merge_projects
    // ensures by asking for two sources.
    for (const BookManifest& manifest : manifests) {
        if (manifest.book_type != manifests.front().book_type) return "nonfiction";
    }
    return manifests.front().book_type;
}

// Appends the entries whose id is not held yet, so on a clash the entry already there wins. With
// a, b held and b, c, c coming in, the result is a, b, c.
template <class Entry>
void add_missing_by_id(std::vector<Entry>& into, const std::vector<Entry>& from) {
    std::set<std::string> held;
    for (const Entry& entry : into) held.insert(entry.id);
    for (const Entry& entry : from) {
        if (held.insert(entry.id).second) into.push_back(entry);
    }
}

// The merge's working state, from the first book to the written folder.
class Merge {
public:
    // Keeps references only, so all three arguments must outlive the object.
    Merge(const NoLinkFolder& root, const std::string& common_type, const RedrawnChapters& redrawn)
        : root_(root), common_type_(common_type), redrawn_(redrawn) {}

    void add_book(const std::string& folder_name, BookManifest manifest) {
        std::error_code error;
        std::optional<NoLinkFolder> book = root_.open_child(folder_name, error);
        if (!book) throw Error(error_text(error));

        FileSet files;
        collect_book_files(*book, files);
        collect_kind_files(root_, *book, manifest, files);
        adapt_book_kind(manifest, files, common_type_, redrawn_, folder_name);
        // Turned to text after adapt_book_kind, so that identifiers of chapters it put in are part
        // of the plan too.
        const std::string manifest_text = rec::to_compact(manifest);
        const std::string book_matter = read_book_matter(*book);

        // Must come before the loop below, since plan_remap compares this book's files with those
        // placed by earlier books. The same map then serves manifest, paths, contents and book
        // matter, which keeps references between them intact.
        const IdRemap remap = plan_remap(manifest_text, manifest, files);
        manifest = rec::from_text<BookManifest>(replace_ids_in_text(manifest_text, remap));

        std::optional<std::string> first_page_id;
        for (auto& [path, bytes] : files) {
            std::string new_path = replace_ids_in_text(path, remap);
            // Bytes that are not UTF-8, such as a picture, stay untouched; only their path is
            // rewritten.
            if (is_valid_utf8(bytes)) bytes = replace_ids_in_text(bytes, remap);
            if (is_gathered_path(new_path)) {
                gather_file(gathered_, new_path, bytes, manifest, first_page_id);
            } else {
                place_file(merged_files_, new_path, std::move(bytes));
            }
        }
        std::optional<std::string> cover_path = copy_volume_cover(*book, manifest, merged_files_);
        add_book_matter(gathered_, book_matter.empty() ? book_matter : replace_ids_in_text(book_matter, remap),
                        manifest);
        // Needs first_page_id, which gather_file may have set in the loop above.
        add_book_entry(gathered_, manifest, std::move(cover_path), std::move(first_page_id));
        // Copied, not moved, because the manifest is still read below.
        structure_.insert(structure_.end(), manifest.structure.begin(), manifest.structure.end());
        add_document_settings(gathered_, manifest);

        json::Value kept = json::Value(manifest.extra);
        // The "document" setting is gathered by add_document_settings and rebuilt at the end, so
        // it must not be merged here as well.
        kept.as_object().erase("document");
        merge_json_into(kept_keys_, std::move(kept));

        // The first book is kept whole as the base. Later ones add just the characters, columns
        // and lore flag it lacks; their chapters and other keys are already gathered above.
        if (!base_) {
            base_ = std::move(manifest);
            return;
        }
        add_missing_by_id(base_->characters, manifest.characters);
        add_missing_by_id(base_->board_columns, manifest.board_columns);
        add_missing_by_id(base_->argument_board_columns, manifest.argument_board_columns);
        if (manifest.lore.has_content) base_->lore.has_content = true;
    }

    // Call once, after the last book: the gathered members are moved out.
    MergeResult finish(const fs::path& folder, const std::string& title) {
        if (!base_) throw Error(kNoBooksText);
        BookManifest manifest = std::move(*base_);
        const std::string stamp = now_rfc3339();
        manifest.id = new_uuid_v4();
        manifest.title = title;
        manifest.created_at = stamp;
        manifest.updated_at = stamp;
        // Replaces the base's own chapters, which structure_ already holds at its start.
        manifest.structure = std::move(structure_);
        // The base's old position is dropped for the start of the merged book. Without chapters
        // the position stays empty; a first chapter without scenes sets the chapter alone.
        manifest.last_edit_position = {};
        if (!manifest.structure.empty()) {
            manifest.last_edit_position.chapter_id = manifest.structure.front().id;
            if (!manifest.structure.front().scenes.empty()) {
                manifest.last_edit_position.scene_id = manifest.structure.front().scenes.front().id;
            }
        }
        manifest.is_sample = false;
        manifest.book_type = common_type_;
        manifest.series.reset();
        manifest.word_goal.reset();
        // Must precede finish_gathered, which sets the "document" key; assigning afterwards would
        // wipe it out.
        manifest.extra = std::move(kept_keys_.as_object());
        finish_gathered(gathered_, manifest, merged_files_);

        for (const auto& [path, bytes] : merged_files_) {
            const fs::path target = folder / path;
            paths::create_folder_with_parents(target.parent_path());
            write_file_atomic(target, bytes);
        }
        // Written last, so a failed file write throws before a manifest exists.
        write_file_atomic(folder / "manifest.json", rec::to_pretty(manifest));

        // The folder name stays empty here; merge_books_into fills it in.
        return MergeResult{std::move(manifest), {}, std::move(gathered_.books), std::move(gathered_.parts),
                           std::move(gathered_.inserts)};
    }

private:
    // Decides which of the book's identifiers get new ones and records them
    // as used.
    IdRemap plan_remap(const std::string& manifest_text, const BookManifest& manifest, const FileSet& files) {
        IdSet book_ids;
        IdSet shared_ids;
        IdSet structure_ids;
        collect_uuids_in_text(manifest_text, book_ids);
        for (const auto& [path, bytes] : files) {
            const bool text = is_valid_utf8(bytes);
            collect_uuids_in_text(path, book_ids);
            if (text) collect_uuids_in_text(bytes, book_ids);
            const auto placed = merged_files_.find(path);
            // Same path and same bytes as a file already merged: both books hold the same record,
            // so its identifiers are passed on as shared ones.
            if (placed != merged_files_.end() && placed->second == bytes) {
                collect_uuids_in_text(path, shared_ids);
                if (text) collect_uuids_in_text(bytes, shared_ids);
            }
        }
        for (const records::ChapterNode& chapter : manifest.structure) {
            structure_ids.insert(chapter.id);
            for (const records::SceneNode& scene : chapter.scenes) structure_ids.insert(scene.id);
        }
        IdRemap remap = plan_id_remap(book_ids, used_ids_, structure_ids, shared_ids);
        // Recorded after planning; the other way round, the book's own identifiers would already
        // count as used.
        record_used_ids(book_ids, remap, used_ids_);
        return remap;
    }

    const NoLinkFolder& root_;
    const std::string& common_type_;
    const RedrawnChapters& redrawn_;
    FileSet merged_files_;
    IdSet used_ids_;
    Gathered gathered_;
    std::vector<records::ChapterNode> structure_;
    json::Value kept_keys_ = json::Value::object();
    std::optional<BookManifest> base_;
};

}  // namespace

MergeResult merge_books_into(const fs::path& root, const fs::path& folder, const std::string& title,
                             const std::string& common_type, const std::vector<std::string>& sources,
                             std::vector<BookManifest> manifests, const RedrawnChapters& redrawn) {
    const NoLinkFolder root_folder = open_root(root);
    Merge merge(root_folder, common_type, redrawn);
    // Sources and manifests are paired by index, so both lists must be in the same order.
    for (std::size_t i = 0; i < sources.size() && i < manifests.size(); ++i) {
        merge.add_book(sources[i], std::move(manifests[i]));
    }
    MergeResult result = merge.finish(folder, title);
    // For a staged merge this is the staging folder's name, which merge_projects replaces after
    // the move.
    result.folder_name = utf8_lossy(folder.filename().native());
    return result;
}

MergeResult merge_projects(const std::string& title, const std::vector<std::string>& sources,
                           const RedrawnChapters& redrawn) {
    const fs::path root = library_root();
    if (sources.size() < 2) throw Error(kTooFewBooksText);

    const NoLinkFolder root_folder = open_root(root);
    std::vector<BookManifest> manifests;
    // Every manifest is read and parsed before the staging folder is made, so an unreadable book
    // fails with nothing written.
    for (const std::string& name : sources) {
        check_name(NameRule::BookFolder, name);
        std::error_code error;
        std::optional<std::string> bytes;
        if (std::optional<NoLinkFolder> book = root_folder.open_child(name, error)) {
            bytes = book->read_file("manifest.json", error, max_file_bytes(FileKind::Manifest));
        }
        // Covers both a folder that didn't open and a manifest that couldn't be read; error holds
        // the reason of whichever failed.
        if (!bytes) throw Error(couldnt_read(name, read_error_text(error, FileKind::Manifest)));
        try {
            manifests.push_back(rec::from_bytes<BookManifest>(*bytes));
        } catch (const Error& parse_error) {
            throw Error(couldnt_read(name, parse_error.what()));
        }
    }

    const std::string common_type = common_book_type(manifests);
    // The common type is "children" only when all books are. With fiction and children it is
    // "nonfiction", and the second book needs an entry in redrawn under its folder name.
    if (common_type != "children") {
        for (std::size_t i = 0; i < sources.size(); ++i) {
            if (manifests[i].book_type == "children" && !redrawn.contains(sources[i])) {
                throw Error(kChildrensBookNeedsRedrawingText);
            }
        }
    }

    // The staging folder lies in the library root, so that the final move
    // stays on one file system; its hidden name keeps it out of the listing.
    StagingFolder staging(root, kMergeStaging);
    // merge_books_into expects "scenes" to exist, even when no scene file is placed.
    if (::mkdir((staging.path() / "scenes").c_str(), 0777) != 0) throw Error(os_error_text(errno));

    MergeResult result = merge_books_into(root, staging.path(), title, common_type, sources, std::move(manifests),
                                          redrawn);

    const fs::path target = library::move_to_free_project_folder(staging.path(), root, title);
    // Only after the move has succeeded, so that a failed move still leaves the staging folder to
    // be removed.
    staging.keep();
    // Taken from the target, since the free name may carry a number that the title lacks.
    result.folder_name = utf8_lossy(target.filename().native());
    return result;
}

}  // namespace orvik::merge
