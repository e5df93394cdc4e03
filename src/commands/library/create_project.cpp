#include "commands/library/create_project.h"

#include <filesystem>

#include "base/atomic_file.h"
#include "base/leftovers.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/timestamp.h"
#include "base/uuid.h"
#include "commands/images/covers.h"
#include "commands/library/folder_moves.h"
#include "commands/paths/book_paths.h"
#include "json/value.h"
#include "json/writer.h"

namespace fs = std::filesystem;

namespace orvik::library {

namespace {

// The first scene's file: an empty document with one empty paragraph, its
// keys in sorted order.
std::string first_scene_json(const std::string& scene_id, const std::string& stamp) {
    json::Value scene = json::Value::object({
        {"doc", json::Value::object({{"content", json::Value::array({json::Value::object({{"type", "paragraph"}})})},
                                     {"type", "doc"}})},
        {"id", scene_id},
        {"schemaVersion", 1},
        {"updatedAt", stamp},
        {"wordCount", 0},
    });
    return json::to_pretty(scene);
}

}  // namespace

CreatedProject create_project(std::string_view title, std::string_view subtitle, std::string_view author,
                              std::string_view synopsis, std::string_view book_type) {
    const fs::path root = library_root();
    // Built whole in a hidden folder and only then moved to its name, so
    // that a full disk or a kill part-way leaves no half-made book in the
    // library (nor a taken name that the next book would have to number).
    StagingFolder staging(root, kNewBookStaging);
    const fs::path& book = staging.path();
    const bool nonfiction = book_type == "nonfiction";

    paths::create_folder_in_book(book, book / "scenes");
    paths::create_folder_in_book(book, book / (nonfiction ? "research" : "characters"));

    const std::string stamp = now_rfc3339();
    const std::string chapter_id = new_uuid_v4();
    const std::string scene_id = new_uuid_v4();

    records::BookManifest manifest;
    manifest.schema_version = 1;
    manifest.id = new_uuid_v4();
    manifest.title = std::string(title);
    manifest.subtitle = std::string(subtitle);
    manifest.author = std::string(author);
    manifest.synopsis = std::string(synopsis);
    manifest.cover_image.kind = "generated";
    manifest.cover_image.generated_seed = images::generate_cover_seed();
    manifest.created_at = stamp;
    manifest.updated_at = stamp;
    manifest.last_edit_position.chapter_id = chapter_id;
    manifest.last_edit_position.scene_id = scene_id;
    manifest.structure.push_back(records::ChapterNode{
        .id = chapter_id,
        .title = "Chapter 1",
        .scenes = {records::SceneNode{.id = scene_id, .title = nonfiction ? "Chapter 1" : "Scene 1"}},
    });
    manifest.book_type = std::string(book_type);

    write_file_atomic(book / "manifest.json", rec::to_pretty(manifest));
    write_file_atomic(book / "scenes" / (scene_id + ".json"), first_scene_json(scene_id, stamp));
    if (!nonfiction) write_file_atomic(book / "lore.md", std::string_view());

    const fs::path placed = move_to_free_project_folder(book, root, title);
    staging.keep();
    return CreatedProject{std::move(manifest), utf8_lossy(placed.filename().native())};
}

}  // namespace orvik::library
