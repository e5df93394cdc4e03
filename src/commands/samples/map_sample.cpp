// The map sample: "Aldenmoor Maps", one empty scene and one painted-map lore
// entry ("lore/tutorial-map.json") that starts unpainted.
#include "base/atomic_file.h"
#include "base/timestamp.h"
#include "base/uuid.h"
#include "commands/content/lore.h"
#include "commands/paths/book_paths.h"
#include "commands/samples/sample_books.h"
#include "commands/samples/sample_build.h"
#include "commands/storage/scenes.h"
#include "records/book_manifest.h"

namespace orvik::samples {

std::string ensure_map_sample_project() {
    const std::string folder_name(kMapSampleFolder);
    const std::optional<std::filesystem::path> book = folder_to_build(folder_name);
    if (!book) return folder_name;
    paths::create_folder_with_parents(*book / "scenes");
    paths::create_folder_with_parents(*book / "characters");

    const std::string now = now_rfc3339();
    const std::string chapter_id = new_uuid_v4();
    const std::string scene_id = new_uuid_v4();
    storage::write_scene(folder_name, empty_sample_scene(scene_id, now));

    records::LoreEntry map;
    map.schema_version = 1;
    map.id = "tutorial-map";
    map.category = "map";
    map.map_kind = "painted";
    map.title = "The Realm of Aldenmoor";
    map.updated_at = now;
    // Without a manifest yet the book is in no series, so this is the book's
    // own lore folder, which the writer makes.
    content::write_lore_entry(folder_name, std::move(map));

    records::BookManifest manifest = sample_manifest(
        "Aldenmoor Maps", "This tiny book comes with Morvane so the painted-map tutorial has a map to walk through.",
        "fiction", now, one_chapter_structure(chapter_id, scene_id));
    manifest.lore.has_content = true;
    write_file_atomic(*book / "manifest.json", rec::to_pretty(manifest));
    return folder_name;
}

}  // namespace orvik::samples
