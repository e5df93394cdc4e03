// What a save writes is the scene's pretty form, byte for byte, whichever
// way the save went: the first save, a save over a file this process wrote
// (the history copy a second name of the stored file), and a save over a
// file it does not remember (read and judged as JSON). A scene of several
// megabytes, so that the save's buffers and copies are the large ones.
#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/timestamp.h"
#include "book_fixture.h"
#include "commands/storage/scenes.h"
#include "commands/storage/written_scenes.h"
#include "json/value.h"
#include "records/record.h"
#include "records/scene.h"
#include "support/manual_clock.h"

namespace fs = std::filesystem;

namespace orvik::storage {
namespace large_scene_bytes_test {

using orvik::testing::BookTest;
using orvik::testing::ManualClock;
using orvik::testing::read_text;
using records::SceneFile;

SceneFile large_scene(int salt) {
    json::Array paragraphs;
    const std::string line = "Ein Fluß, a harbour \"quoted\" \\ and a tab\t: " + std::to_string(salt);
    for (int i = 0; i < 40'000; ++i) {
        paragraphs.push_back(json::Value::object(
            {{"type", "paragraph"},
             {"attrs", json::Value::object({{"indent", i % 3}, {"ratio", 0.25 * (i % 5)}, {"mark", i % 2 == 0}})},
             {"content", json::Value::array({json::Value::object({{"type", "text"}, {"text", line}})})}}));
    }
    SceneFile scene;
    scene.schema_version = 1;
    scene.id = "large";
    scene.word_count = 123'456;
    scene.doc = json::Value::object({{"type", "doc"}, {"content", json::Value(std::move(paragraphs))}});
    return scene;
}

class LargeSceneBytes : public BookTest {
protected:
    LargeSceneBytes() : clock_(Timestamp::from_unix_millis(1'700'000'000'000)), scoped_(clock_) {}
    void TearDown() override {
        forget_written_scenes();
        BookTest::TearDown();
    }

    // Saves the scene and checks the file against its pretty form.
    void save_and_check(SceneFile scene) {
        clock_.advance_millis(600'000);  // a history copy is due at every save
        SceneFile expected = scene;
        expected.updated_at = now_rfc3339();
        write_scene(kBook, std::move(scene));
        EXPECT_EQ(read_text(book() / "scenes" / "large.json"), rec::to_pretty(expected));
    }

    ManualClock clock_;
    ScopedClock scoped_;
};

TEST_F(LargeSceneBytes, EverySaveWritesThePrettyFormExactly) {
    forget_written_scenes();
    save_and_check(large_scene(1));
    save_and_check(large_scene(2));
    forget_written_scenes();
    save_and_check(large_scene(3));
    EXPECT_GT(fs::file_size(book() / "scenes" / "large.json"), 4'000'000u);
    EXPECT_EQ(std::distance(fs::directory_iterator(book() / "history" / "large"), fs::directory_iterator()), 2);
}

}  // namespace large_scene_bytes_test
}  // namespace orvik::storage
