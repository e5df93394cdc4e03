/*
 * Decides whether a sample has to be built and carries the build out. folder_to_build gives the
 * path that build_sample takes, and the caller's writer fills whichever folder it is handed: a
 * staging folder that is then moved into place, or the book folder itself when one without its
 * marks stands there. The last three functions make the records for a writer to store; ids and
 * time stamp come in as arguments, so that structure and scene file can agree.
 */
#include "commands/samples/sample_build.h"

#include "base/error.h"
#include "base/fs_error.h"
#include "base/leftovers.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/uuid.h"
#include "commands/images/covers.h"
#include "commands/library/folder_moves.h"
#include "commands/paths/book_paths.h"
#include "commands/storage/files.h"
#include "json/value.h"
#include "records/scene.h"

namespace fs = std::filesystem;

namespace orvik::samples {

// Asks only whether each mark's metadata can be read and opens no mark. The first one that fails
// decides: with "manifest.json" there but a second mark gone, the folder is still returned.
std::optional<fs::path> folder_to_build(std::string_view folder_name, const std::vector<std::string_view>& marks) {
    const fs::path book = library_root() / fs::path(std::string(folder_name));
    for (const std::string_view mark : marks) {
        if (!storage::metadata_readable(book / fs::path(std::string(mark)))) return book;
    }
    return std::nullopt;
}

void build_sample(const fs::path& book, const std::vector<std::string_view>& made,
                  const std::vector<std::string_view>& written, const SampleWriter& write) {
    const fs::path root = book.parent_path();
    const auto in = [](const fs::path& folder, std::string_view name) { return folder / fs::path(std::string(name)); };
    // An empty folder at the name is what a move stopped half way leaves:
    // the sample is built whole and takes its place.
    if (!storage::entry_exists(book) || is_move_placeholder(book)) {
        // Staging shares the book's parent folder, so the finished sample only has to change its
        // name within the library root.
        StagingFolder staging(root, kNewBookStaging);
        for (const std::string_view folder : made) paths::create_folder_in_book(staging.path(), in(staging.path(), folder));
        write(staging.path(), staging.name());
        const std::error_code moved = move_over_placeholder(staging.path(), book);
        if (!moved) {
            // Reached only after the move has succeeded; on the other paths staging goes out of
            // scope without being kept.
            staging.keep();
            return;
        }
        // Another call's sample stands there meanwhile: ours goes.
        if (moved != std::errc::file_exists) throw Error(error_text(moved));
        return;
    }
    // These checks come before the first folder is made, so that a refusal comes before this route
    // has written anything.
    paths::check_inside_library(root, book);
    for (const std::string_view folder : written) paths::check_inside_library(root, in(book, folder));
    for (const std::string_view folder : made) paths::create_folder_with_parents(in(book, folder));
    write(book, utf8_lossy(book.filename().native()));
}

records::BookManifest sample_manifest(std::string title, std::string synopsis, std::string book_type,
                                      const std::string& now, std::vector<records::ChapterNode> structure) {
    records::BookManifest manifest;
    manifest.schema_version = 1;
    manifest.id = new_uuid_v4();
    manifest.title = std::move(title);
    manifest.subtitle = "A Morvane tutorial book";
    manifest.author = "Morvane";
    manifest.synopsis = std::move(synopsis);
    manifest.cover_image.kind = "generated";
    manifest.cover_image.generated_seed = images::generate_cover_seed();
    manifest.created_at = now;
    manifest.updated_at = now;
    // The parameter is moved from here, so the lines below read manifest.structure instead.
    manifest.structure = std::move(structure);
    if (!manifest.structure.empty()) {
        // front() needs a non-empty list, hence the two guards: no chapters leaves both ids unset,
        // a chapter without scenes only the scene id.
        manifest.last_edit_position.chapter_id = manifest.structure.front().id;
        if (!manifest.structure.front().scenes.empty()) {
            manifest.last_edit_position.scene_id = manifest.structure.front().scenes.front().id;
        }
    }
    manifest.is_sample = true;
    manifest.book_type = std::move(book_type);
    return manifest;
}

std::vector<records::ChapterNode> one_chapter_structure(const std::string& chapter_id, const std::string& scene_id) {
    return {records::ChapterNode{chapter_id, "Chapter 1", {records::SceneNode{scene_id, "Scene 1"}}}};
}

records::SceneFile empty_sample_scene(const std::string& scene_id, const std::string& now) {
    // The lone paragraph has no "content" of its own, which agrees with the word count of 0.
    return records::SceneFile{
        .schema_version = 1,
        .id = scene_id,
        .word_count = 0,
        .updated_at = now,
        .doc = json::Value::object({
            {"content", json::Value::array({json::Value::object({{"type", "paragraph"}})})},
            {"type", "doc"},
        }),
    };
}

}  // namespace orvik::samples
