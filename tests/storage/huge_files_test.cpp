// Files far larger than any book holds (a sparse file, as a crash or a sync
// tool can leave) are refused at their size, never read whole; a scene as
// large as a real author may write still saves and reads.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "book_fixture.h"
#include "commands/storage/manifest_file.h"
#include "commands/storage/scenes.h"
#include "json/value.h"
#include "records/scene.h"
#include "support/memory_limits.h"

namespace fs = std::filesystem;

namespace orvik::storage {
namespace {

using orvik::testing::BookTest;
using orvik::testing::error_of;
using orvik::testing::manifest_json;
using orvik::testing::write_text;

constexpr std::uintmax_t kSparseBytes = std::uintmax_t{16} << 30;
// Room enough for every legitimate read below, far short of the files.
constexpr std::size_t kHeadroom = std::size_t{2} << 30;

// A file of 16 GiB that starts as `start` and holds nothing on disk after it.
void make_sparse(const fs::path& path, std::string_view start) {
    write_text(path, start);
    fs::resize_file(path, kSparseBytes);
}

std::string scene_json(std::string_view id, unsigned words) {
    return R"({"schemaVersion":1,"id":")" + std::string(id) + R"(","wordCount":)" + std::to_string(words) +
           R"(,"updatedAt":"2024-01-01T00:00:00+00:00","doc":{"type":"doc"}})";
}

class HugeFilesTest : public BookTest {
protected:
    fs::path scene_path(std::string_view id) const { return book() / "scenes" / (std::string(id) + ".json"); }
};

TEST_F(HugeFilesTest, AHugeSceneIsRefusedWithItsSizeAndCountsNothing) {
    write_text(book() / "manifest.json",
               manifest_json("book-1", R"([{"id":"c1","title":"C","scenes":[{"id":"a","title":"A"},)"
                                       R"({"id":"huge","title":"Huge"},{"id":"b","title":"B"}]}])"));
    write_text(scene_path("a"), scene_json("a", 10));
    write_text(scene_path("b"), scene_json("b", 20));
    make_sparse(scene_path("huge"), scene_json("huge", 1000));

    const testing::AddressSpaceCeiling ceiling(kHeadroom);
    const std::string too_large = "The file is too large (over 256 MB).";
    EXPECT_EQ(error_of([] { read_scene(kBook, "huge"); }), too_large);
    EXPECT_EQ(get_book_word_count(kBook), 30u);
    EXPECT_EQ(error_of([] { read_all_scenes(kBook); }),
              "The scene \"Huge\" (huge) couldn't be read: " + too_large);
}

TEST_F(HugeFilesTest, AHugeManifestIsRefusedWithItsSize) {
    make_sparse(book() / "manifest.json", manifest_json("book-1"));
    const testing::AddressSpaceCeiling ceiling(kHeadroom);
    const std::string too_large = "The file is too large (over 64 MB).";
    EXPECT_EQ(error_of([] { read_manifest(kBook); }), too_large);
    EXPECT_EQ(error_of([] { read_all_scenes(kBook); }), too_large);
    EXPECT_EQ(error_of([] { get_book_word_count(kBook); }), too_large);
}

// Fifty paragraphs of a megabyte each: the pretty file holds 50 MB.
TEST_F(HugeFilesTest, AFiftyMegabyteSceneSavesAndReads) {
    write_text(book() / "manifest.json",
               manifest_json("book-1", R"([{"id":"c1","title":"C","scenes":[{"id":"big","title":"Big"}]}])"));
    json::Array paragraphs;
    const std::string text(1'000'000, 'w');
    for (int p = 0; p < 50; ++p) {
        paragraphs.push_back(json::Value::object(
            {{"type", "paragraph"}, {"content", json::Value::array({json::Value::object({{"text", text}})})}}));
    }
    records::SceneFile scene;
    scene.schema_version = 1;
    scene.id = "big";
    scene.word_count = 50;
    scene.doc = json::Value::object({{"type", "doc"}, {"content", json::Value(std::move(paragraphs))}});
    write_scene(kBook, scene);
    EXPECT_GT(fs::file_size(scene_path("big")), 50'000'000u);

    const records::SceneFile read = read_scene(kBook, "big");
    EXPECT_EQ(read.doc, scene.doc);
    EXPECT_EQ(read_all_scenes(kBook).size(), 1u);
    EXPECT_EQ(get_book_word_count(kBook), 50u);
}

}  // namespace
}  // namespace orvik::storage
