// A book on a disk that compares names without regard to case (an exFAT
// stick): a scene created under an id that differs from an existing scene's
// only by case answers to that scene's file, whose words are kept in its
// history before the new scene replaces it.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "commands/library/create_project.h"
#include "commands/storage/scene_history.h"
#include "commands/storage/scenes.h"
#include "json/reader.h"
#include "json/writer.h"
#include "records/scene.h"
#include "support/real_disk.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace orvik::storage {
namespace {

using testing::RealFileSystem;

class CaseInsensitiveDiskTest : public testing::TempHomeTest {};

TEST_F(CaseInsensitiveDiskTest, CreatingASceneOverAnotherByCaseKeepsItsWords) {
    ORVIK_REAL_DISK_OR_SKIP(disk, {.file_system = RealFileSystem::ExFat});
    temp_home_.write_user_dirs("XDG_DOCUMENTS_DIR=\"" + disk->root().string() + "\"\n");
    ASSERT_TRUE(library_root().string().starts_with(disk->root().string()));
    const std::string book = library::create_project("Voyage", "", "", "", "fiction").folder_name;

    records::SceneFile scene = create_scene(book, "scene-a");
    scene.word_count = 3;
    scene.doc = json::parse(R"({"type":"doc","content":[{"type":"paragraph","text":"the only copy"}]})");
    (void)write_scene(book, scene);
    // This disk does answer to the other case: the two ids name one file.
    ASSERT_TRUE(fs::exists(library_root() / book / "scenes" / "Scene-A.json"));

    const records::SceneFile created = create_scene(book, "Scene-A");
    EXPECT_EQ(created.id, "Scene-A");
    EXPECT_EQ(read_scene(book, "Scene-A").id, "Scene-A");
    bool words_kept = false;
    for (const auto& kept : list_scene_snapshots(book, "scene-a")) {
        const records::SceneFile copy = read_scene_snapshot(book, "scene-a", kept.id);
        words_kept = words_kept || json::to_compact(copy.doc) == json::to_compact(scene.doc);
    }
    EXPECT_TRUE(words_kept);
}

}  // namespace
}  // namespace orvik::storage
