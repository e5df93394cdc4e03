// Which folder names and scene ids each family of commands refuses before
// touching the disk. Every family accepts dots inside a name; the history
// accepts ":" too.
#include <string>

#include <gtest/gtest.h>

#include "book_fixture.h"
#include "commands/paths/series_folders.h"
#include "commands/storage/book_documents.h"
#include "commands/storage/manifest_file.h"
#include "commands/storage/outline_file.h"
#include "commands/storage/scene_history.h"
#include "commands/storage/scenes.h"

namespace orvik::storage {
namespace {

using orvik::testing::error_of;

// Feeds folder names and scene ids to the storage commands and looks only at which error comes
// back. Folder names run through a table that says, for each family of commands, whether this
// exact text is expected. Scene ids are paired with a folder name that is itself refused, so the
// error returned shows which check ran first. A last test passes a good id and expects the call to
// get as far as the missing file.
constexpr const char* kRefused = "Invalid project path";

// One name with the expected answer of each rule. scenes_refuse also covers the outline, and
// book_files_refuse covers the manifest, the text and JSON documents and book_kind_folder. The
// name is a std::string so that it can hold a NUL byte.
struct FolderCase {
    std::string name;
    bool scenes_refuse;
    bool history_refuses;
    bool book_files_refuse;
};

class FolderNameRefusalTest : public orvik::testing::TempHomeTest,
                              public ::testing::WithParamInterface<FolderCase> {};

// Compares the whole text, so a different error, such as a missing file, counts as not refused. An
// accepted name may still fail for other reasons.
bool refused(const std::string& error) { return error == kRefused; }

TEST_P(FolderNameRefusalTest, EachFamilyKeepsItsRule) {
    const FolderCase& c = GetParam();
    const std::string& n = c.name;
    EXPECT_EQ(refused(error_of([&] { read_scene(n, "s1"); })), c.scenes_refuse);
    EXPECT_EQ(refused(error_of([&] { write_scene(n, records::SceneFile{1, "s1", 0, "", nullptr}); })), c.scenes_refuse);
    EXPECT_EQ(refused(error_of([&] { read_all_scenes(n); })), c.scenes_refuse);
    EXPECT_EQ(refused(error_of([&] { read_outline_document(n); })), c.scenes_refuse);
    EXPECT_EQ(refused(error_of([&] { list_scene_snapshots(n, "s1"); })), c.history_refuses);
    EXPECT_EQ(refused(error_of([&] { snapshot_scene_now(n, "s1"); })), c.history_refuses);
    EXPECT_EQ(refused(error_of([&] { read_manifest(n); })), c.book_files_refuse);
    EXPECT_EQ(refused(error_of([&] { read_book_text_document(BookTextDocument::Notes, n); })), c.book_files_refuse);
    EXPECT_EQ(refused(error_of([&] { write_book_json_document(BookJsonDocument::Freeform, n, 1); })),
              c.book_files_refuse);
    EXPECT_EQ(refused(error_of([&] { paths::book_kind_folder(n, "lore"); })), c.book_files_refuse);
    // Nothing was made outside the library root's own folders.
    EXPECT_FALSE(std::filesystem::exists(temp_home_.documents() / "x"));
    // A name like "../x", if it were joined to a folder directly under home or documents, would
    // leave its "x" there.
    EXPECT_FALSE(std::filesystem::exists(temp_home_.home() / "x"));
}

// Only "a:b" splits the families: scenes and book files refuse it, the history doesn't. ".." is
// refused as a whole path part, as in "x/..", but not within "a..b". Tests are named by index
// because test names can't hold dots or slashes, so "a:b" is case9.
INSTANTIATE_TEST_SUITE_P(
    Names, FolderNameRefusalTest,
    ::testing::Values(FolderCase{"", true, true, true}, FolderCase{".", true, true, true},
                      FolderCase{"..", true, true, true}, FolderCase{"../x", true, true, true},
                      FolderCase{"a/b", true, true, true}, FolderCase{"a\\b", true, true, true},
                      FolderCase{"x/..", true, true, true}, FolderCase{"a..b", false, false, false},
                      FolderCase{"Saga...orvikproj", false, false, false}, FolderCase{"a:b", true, false, true},
                      FolderCase{std::string("a\0b", 3), true, true, true},
                      FolderCase{"Book.orvikproj", false, false, false}, FolderCase{".hidden", false, false, false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

class SceneIdRefusalTest : public orvik::testing::TempHomeTest,
                           public ::testing::WithParamInterface<std::string> {};

// A scene id is checked before the folder name, which here is refused too.
TEST_P(SceneIdRefusalTest, RefusedIdsComeFirst) {
    const std::string& id = GetParam();
    // A folder check that ran first would answer "Invalid project path" for "..".
    EXPECT_EQ(error_of([&] { read_scene("..", id); }), "Invalid scene id");
    // A write has no separate id argument: the id that is checked is the one inside the record.
    EXPECT_EQ(error_of([&] { write_scene("..", records::SceneFile{1, id, 0, "", nullptr}); }), "Invalid scene id");
    EXPECT_EQ(error_of([&] { create_scene("..", id); }), "Invalid scene id");
    EXPECT_EQ(error_of([&] { delete_scene("..", id); }), "Invalid scene id");
    EXPECT_EQ(error_of([&] { snapshot_scene_now("..", id); }), "Invalid scene id");
    EXPECT_EQ(error_of([&] { list_scene_snapshots("..", id); }), "Invalid scene id");
    EXPECT_EQ(error_of([&] { read_scene_snapshot("..", id, "1"); }), "Invalid scene id");
}

// The rule is stricter than the one for folder names: a single inner dot, a space, even a trailing
// one, and a letter outside ASCII are refused too. The last id is two bytes long, the second being
// a NUL.
INSTANTIATE_TEST_SUITE_P(Ids, SceneIdRefusalTest,
                         ::testing::Values("", ".", "..", "a.b", "a/b", "a\\b", "a:b", "a b", "ä", "s1 ",
                                           std::string("s\0", 2)),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// The temporary home must exist before the call, so that the lookup happens there and not in the
// real home. The missing file error shows that the id passed the check.
TEST(SceneIdRefusal, LettersDigitsHyphensAndUnderscoresPass) {
    orvik::testing::TempHome home;
    EXPECT_EQ(error_of([] { read_scene("Book.orvikproj", "Az-09_x"); }), orvik::testing::no_such_file_text());
}

}  // namespace
}  // namespace orvik::storage
