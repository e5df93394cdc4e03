// The scene commands never go through a book's "scenes" folder when it is a
// link out of the library; a link to a folder inside the library is fine.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "book_fixture.h"
#include "commands/storage/scenes.h"
#include "json/reader.h"
#include "records/scene.h"

namespace fs = std::filesystem;

namespace orvik::storage {
namespace {

using orvik::testing::BookTest;
using orvik::testing::error_of;
using orvik::testing::read_text;
using orvik::testing::write_text;

records::SceneFile scene_of(const std::string& id) {
    records::SceneFile scene;
    scene.schema_version = 1;
    scene.id = id;
    scene.word_count = 1;
    scene.updated_at = "now";
    scene.doc = json::parse(R"({"type":"doc"})");
    return scene;
}

class SceneLinks : public BookTest {
protected:
    fs::path outside() const { return temp_home_.home() / "elsewhere"; }
    void link_scenes_to(const fs::path& target) {
        fs::remove_all(book() / "scenes");
        fs::create_directories(target);
        fs::create_directory_symlink(target, book() / "scenes");
    }
};

TEST_F(SceneLinks, NothingIsWrittenReadOrDeletedThroughALinkOutOfTheLibrary) {
    link_scenes_to(outside());
    write_text(outside() / "kept.json", R"({"schemaVersion":1,"id":"kept","wordCount":1,"updatedAt":"t","doc":{}})");

    EXPECT_EQ(error_of([] { write_scene(BookTest::kBook, scene_of("s1")); }), "Invalid project path");
    EXPECT_EQ(error_of([] { create_scene(BookTest::kBook, "s2"); }), "Invalid project path");
    EXPECT_EQ(error_of([] { read_scene(BookTest::kBook, "kept"); }), "Invalid project path");
    EXPECT_EQ(error_of([] { delete_scene(BookTest::kBook, "kept"); }), "Invalid project path");
    EXPECT_FALSE(fs::exists(outside() / "s1.json"));
    EXPECT_FALSE(fs::exists(outside() / "s2.json"));
    EXPECT_TRUE(fs::exists(outside() / "kept.json"));
}

TEST_F(SceneLinks, NoListingOrCountReadsThroughALinkOutOfTheLibrary) {
    write_text(book() / "manifest.json",
               orvik::testing::manifest_json(
                   "book-1", R"([{"id":"c1","title":"One","scenes":[{"id":"kept","title":"Kept"}]}])"));
    link_scenes_to(outside());
    write_text(outside() / "kept.json",
               R"({"schemaVersion":1,"id":"kept","wordCount":7,"updatedAt":"t","doc":{"text":"PRIVATE"}})");

    EXPECT_EQ(error_of([] { read_all_scenes(BookTest::kBook); }), "Invalid project path");
    EXPECT_EQ(error_of([] { get_book_word_count(BookTest::kBook); }), "Invalid project path");
}

TEST_F(SceneLinks, ALinkToAFolderInsideTheLibraryIsWrittenThrough) {
    link_scenes_to(root() / "shared-scenes");
    write_scene(kBook, scene_of("s1"));
    EXPECT_EQ(read_scene(kBook, "s1").id, "s1");
    EXPECT_TRUE(fs::exists(root() / "shared-scenes" / "s1.json"));
}

}  // namespace
}  // namespace orvik::storage
