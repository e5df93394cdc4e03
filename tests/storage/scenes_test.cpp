// The scene file commands: read, write, create, delete, the whole book in
// manifest order and its word count.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "book_fixture.h"
#include "commands/storage/scenes.h"
#include "json/reader.h"
#include "json/writer.h"
#include "records/scene.h"
#include "support/manual_clock.h"

namespace fs = std::filesystem;

namespace orvik::storage {
namespace {

using orvik::testing::BookTest;
using orvik::testing::error_of;
using orvik::testing::FileSizeLimit;
using orvik::testing::manifest_json;
using orvik::testing::no_such_file_text;
using orvik::testing::read_text;
using orvik::testing::write_text;
using records::SceneFile;

// Builds a scene record with schema version 1. The updated_at text is a marker that must not
// survive: write_scene puts the clock's time in its place, and the first test checks that.
// doc_json is parsed here, so it has to be valid JSON.
SceneFile make_scene(std::string id, std::uint32_t words, std::string_view doc_json = R"({"type":"doc"})") {
    SceneFile scene;
    scene.schema_version = 1;
    scene.id = std::move(id);
    scene.word_count = words;
    scene.updated_at = "sent by the front end";
    scene.doc = json::parse(doc_json);
    return scene;
}

class ScenesTest : public BookTest {
protected:
    // The id goes into the file name as it stands, so scene_path("s1") is scenes/s1.json inside
    // the book.
    fs::path scene_path(std::string_view id) const { return book() / "scenes" / (std::string(id) + ".json"); }

    // Replaces the whole manifest. The argument is the JSON array of chapters, each with its own
    // list of scenes.
    void use_structure(std::string_view structure) {
        write_text(book() / "manifest.json", manifest_json("book-1", structure));
    }
};

TEST_F(ScenesTest, WriteStampsAndStoresPretty) {
    // 1'700'000'000 seconds after the epoch is 2023-11-14 22:13:20 UTC, and 250'000'000
    // nanoseconds give the .250 expected below. The clock is declared before the ScopedClock that
    // refers to it, so it is destroyed after it.
    orvik::testing::ManualClock clock(Timestamp{1'700'000'000, 250'000'000});
    ScopedClock scoped(clock);
    write_scene(kBook, make_scene("s1", 12, R"({"type":"doc","content":[1,1.5]})"));
    // The record's own fields keep a fixed order, while the members of doc come out sorted: "type"
    // was given first but stands after "content". The text ends at the closing brace, with no
    // newline.
    EXPECT_EQ(read_text(scene_path("s1")),
              "{\n"
              "  \"schemaVersion\": 1,\n"
              "  \"id\": \"s1\",\n"
              "  \"wordCount\": 12,\n"
              "  \"updatedAt\": \"2023-11-14T22:13:20.250+00:00\",\n"
              "  \"doc\": {\n"
              "    \"content\": [\n"
              "      1,\n"
              "      1.5\n"
              "    ],\n"
              "    \"type\": \"doc\"\n"
              "  }\n"
              "}");
    const SceneFile back = read_scene(kBook, "s1");
    EXPECT_EQ(back.updated_at, "2023-11-14T22:13:20.250+00:00");
    EXPECT_EQ(back.word_count, 12u);
}

TEST_F(ScenesTest, WriteNamesTheFileByTheRecordsOwnId) {
    // The call passes just the book folder and the record, so the file name can come from nowhere
    // but the record's id.
    write_scene(kBook, make_scene("other-scene_2", 1));
    EXPECT_TRUE(fs::exists(scene_path("other-scene_2")));
}

TEST_F(ScenesTest, ReadingAMissingSceneIsTheSystemsError) {
    EXPECT_EQ(error_of([] { read_scene(BookTest::kBook, "none"); }), no_such_file_text());
}

TEST_F(ScenesTest, ADamagedSceneIsReportedWithItsPosition) {
    // The column counts what was read before the closing brace: 19 characters here, just as "{}"
    // gives column 1 in the manifest test at the end.
    write_text(scene_path("s1"), "{\"schemaVersion\": 1}\n");
    EXPECT_EQ(error_of([] { read_scene(BookTest::kBook, "s1"); }), "missing field `id` at line 1 column 19");
    write_text(scene_path("s2"), rec::to_pretty(make_scene("s2", 1)) + "\n x");
    EXPECT_EQ(error_of([] { read_scene(BookTest::kBook, "s2"); }),
              "trailing characters at line 10 column 2");
}

TEST_F(ScenesTest, CreateReplacesAnExistingSceneWithAnEmptyParagraph) {
    write_scene(kBook, make_scene("s1", 300, R"({"text":"long"})"));
    const SceneFile created = create_scene(kBook, "s1");
    EXPECT_EQ(created.schema_version, 1u);
    EXPECT_EQ(created.id, "s1");
    EXPECT_EQ(created.word_count, 0u);
    // The returned record must equal the stored one in every field, the time stamp included.
    EXPECT_EQ(rec::to_compact(created), rec::to_compact(read_scene(kBook, "s1")));
    EXPECT_EQ(json::to_compact(created.doc), R"({"content":[{"type":"paragraph"}],"type":"doc"})");
    // Replacing a scene of 300 words leaves no history folder behind.
    EXPECT_FALSE(fs::exists(book() / "history"));
}

TEST_F(ScenesTest, DeleteRemovesTheFileAndAMissingOneIsAnError) {
    write_scene(kBook, make_scene("s1", 1));
    delete_scene(kBook, "s1");
    EXPECT_FALSE(fs::exists(scene_path("s1")));
    EXPECT_EQ(error_of([] { delete_scene(BookTest::kBook, "s1"); }), no_such_file_text());
}

TEST_F(ScenesTest, ABookWithoutScenesFolderCannotBeWrittenButReadsEmpty) {
    // Without the folder both writers fail and do not make it again. The whole-book read takes the
    // listed scene as one without a file and returns an empty list.
    fs::remove_all(book() / "scenes");
    use_structure(R"([{"id":"c1","title":"C","scenes":[{"id":"s1","title":"S"}]}])");
    EXPECT_EQ(error_of([] { write_scene(BookTest::kBook, make_scene("s1", 1)); }), no_such_file_text());
    EXPECT_EQ(error_of([] { create_scene(BookTest::kBook, "s1"); }), no_such_file_text());
    EXPECT_FALSE(fs::exists(book() / "scenes"));
    EXPECT_TRUE(read_all_scenes(kBook).empty());
}

TEST_F(ScenesTest, AFailedWriteLeavesTheStoredSceneWhole) {
    write_scene(kBook, make_scene("s1", 1, R"({"keep":"me"})"));
    const std::string before = read_text(scene_path("s1"));

    // A file-size limit makes the write fail even for a privileged user.
    std::string error;
    {
        // The stored scene is already on disk when the limit begins. The new one holds 500 x's,
        // far over 64 bytes, so its write must fail with EFBIG. The limit ends with this block,
        // before the checks.
        const FileSizeLimit limit(64);
        error = error_of(
            [] { write_scene(BookTest::kBook, make_scene("s1", 2, R"({"big":")" + std::string(500, 'x') + "\"}")); });
    }

    EXPECT_EQ(error, os_error_text(EFBIG));
    // This holds only if the write does not cut or overwrite the stored file before the new
    // content is complete.
    EXPECT_EQ(read_text(scene_path("s1")), before);
}

// Scenes with a bad id or no file are left out; a scene file that is there
// but damaged stops the whole read with an error that names it, so that an
// export never drops a chapter unnoticed. The word count skips it.
TEST_F(ScenesTest, ReadAllFollowsTheManifestSkipsMissingScenesAndRefusesDamagedOnes) {
    // The array puts c2 before c1, so a result sorted by id would fail. "gone" has no file, "bad
    // id" contains a space, and c3 adds no scenes.
    use_structure(R"([
        {"id":"c2","title":"Second first","scenes":[{"id":"b","title":"B"},{"id":"gone","title":"G"}]},
        {"id":"c1","title":"Then","scenes":[{"id":"bad id","title":"X"},{"id":"a","title":"A"},
                                              {"id":"broken","title":"Z"}]},
        {"id":"c3","title":"Empty","scenes":[]}])");
    write_scene(kBook, make_scene("a", 10));
    write_scene(kBook, make_scene("b", 20));
    write_scene(kBook, make_scene("unlisted", 1000));
    write_text(scene_path("broken"), "{");
    // The file's own id is not compared with the manifest's.
    write_text(scene_path("a"), rec::to_pretty(make_scene("elsewhere", 10)));

    // The title and id in the message come from the manifest, as the damaged file has neither to
    // give.
    EXPECT_EQ(error_of([] { read_all_scenes(kBook); }),
              "The scene \"Z\" (broken) couldn't be read: EOF while parsing an object at line 1 column 1");
    // 20 words from b and 10 from a. The damaged scene adds nothing, and the 1000 words of
    // "unlisted" do not count because no chapter names it.
    EXPECT_EQ(get_book_word_count(kBook), 30u);
    fs::remove(scene_path("broken"));
    // A folder in the file's place exists but cannot be read as a file, so it must be reported and
    // not passed over like a missing scene.
    fs::create_directory(scene_path("broken"));
    EXPECT_EQ(error_of([] { read_all_scenes(kBook); }),
              "The scene \"Z\" (broken) couldn't be read: " + os_error_text(EISDIR));
    fs::remove(scene_path("broken"));

    const auto all = read_all_scenes(kBook);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].chapter_id, "c2");
    EXPECT_EQ(all[0].scene_id, "b");
    EXPECT_EQ(all[1].chapter_title, "Then");
    EXPECT_EQ(all[1].scene_title, "A");
    EXPECT_EQ(all[1].scene.id, "elsewhere");
    EXPECT_EQ(get_book_word_count(kBook), 30u);
}

TEST_F(ScenesTest, WordCountWrapsAtThirtyTwoBits) {
    use_structure(R"([{"id":"c","title":"C","scenes":[{"id":"a","title":"A"},{"id":"b","title":"B"}]}])");
    // 4294967295 + 2 is 4294967297, which is 2^32 + 1, so the 32-bit sum comes out as 1.
    write_scene(kBook, make_scene("a", 4'294'967'295u));
    write_scene(kBook, make_scene("b", 2));
    EXPECT_EQ(get_book_word_count(kBook), 1u);
}

TEST_F(ScenesTest, AWholeBookReadNeedsItsManifest) {
    // A missing scene file is passed over, but a missing manifest is an error for both whole-book
    // commands.
    fs::remove(book() / "manifest.json");
    EXPECT_EQ(error_of([] { read_all_scenes(BookTest::kBook); }), no_such_file_text());
    EXPECT_EQ(error_of([] { get_book_word_count(BookTest::kBook); }), no_such_file_text());
    write_text(book() / "manifest.json", "{}");
    EXPECT_EQ(error_of([] { read_all_scenes(BookTest::kBook); }),
              "missing field `schemaVersion` at line 1 column 1");
}

}  // namespace
}  // namespace orvik::storage
