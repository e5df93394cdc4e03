// A save racing a rename of its book folder or a move to the trash, the
// other process's step injected at each step of the save: the save lands in
// the book wherever it now is (its history copy with it), or is refused as
// a write into a book that no longer exists; the old name never comes back.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "book_fixture.h"
#include "commands/paths/book_paths.h"
#include "commands/storage/scene_history.h"
#include "commands/storage/scenes.h"
#include "json/reader.h"
#include "records/scene.h"

namespace fs = std::filesystem;

namespace orvik::storage {
namespace save_races_test {

using orvik::testing::BookTest;
using orvik::testing::error_of;
using orvik::testing::read_text;
using orvik::testing::scene_with_text;
using records::SceneFile;

std::string text_of(const fs::path& scene_file) {
    return json::parse(read_text(scene_file)).find("doc")->find("text")->as_string();
}

struct RaceCase {
    const char* name;
    SaveStep step;
    const char* moved_to;  // below the library root
    bool refused;          // else saved into the moved book
};

class SaveRacingAMove : public BookTest, public ::testing::WithParamInterface<RaceCase> {
protected:
    void TearDown() override {
        set_save_step_hook({});
        BookTest::TearDown();
    }
};

TEST_P(SaveRacingAMove, LandsInTheMovedBookOrIsRefusedAndMakesNoGhost) {
    const RaceCase c = GetParam();
    write_scene(kBook, scene_with_text("first"));  // a stored version, so the next save keeps it
    const fs::path moved = root() / c.moved_to;
    fs::create_directories(moved.parent_path());
    set_save_step_hook([&](SaveStep step) {
        if (step == c.step) fs::rename(book(), moved);
    });
    const std::string error = error_of([] { write_scene(BookTest::kBook, scene_with_text("second")); });
    set_save_step_hook({});

    EXPECT_FALSE(fs::exists(book())) << "the book folder was made again under its old name";
    ASSERT_TRUE(fs::is_directory(moved));
    if (c.refused) {
        EXPECT_EQ(error, paths::kBookFolderMissingText);
        EXPECT_EQ(text_of(moved / "scenes" / "s1.json"), "first");
        return;
    }
    EXPECT_EQ(error, "");
    EXPECT_EQ(text_of(moved / "scenes" / "s1.json"), "second");
    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(moved / "history" / "s1")) copies.push_back(entry.path());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(text_of(copies[0]), "first");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SaveRacingAMove,
    ::testing::Values(RaceCase{"renamed_before_opening", SaveStep::Resolved, "Renamed.orvikproj", true},
                      RaceCase{"renamed_once_open", SaveStep::Opened, "Renamed.orvikproj", false},
                      RaceCase{"renamed_once_read", SaveStep::StoredRead, "Renamed.orvikproj", false},
                      RaceCase{"renamed_once_staged", SaveStep::Staged, "Renamed.orvikproj", false},
                      RaceCase{"trashed_once_read", SaveStep::StoredRead, ".trash/1700000000000-Book.orvikproj", false},
                      RaceCase{"trashed_once_open", SaveStep::Opened, ".trash/1700000000000-Book.orvikproj", false},
                      RaceCase{"trashed_once_staged", SaveStep::Staged, ".trash/1700000000000-Book.orvikproj", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The rename lands inside the check that a path stays in the library,
// between finding the part that exists and resolving it.
fs::path g_renamed_from, g_renamed_to;
void rename_the_book() {
    std::error_code ignored;
    fs::rename(g_renamed_from, g_renamed_to, ignored);
}

class PathCheckRacingARename : public BookTest {
protected:
    void SetUp() override {
        BookTest::SetUp();
        g_renamed_from = book();
        g_renamed_to = root() / "Renamed.orvikproj";
    }
    void TearDown() override {
        set_path_resolution_hook(nullptr);
        BookTest::TearDown();
    }
};

TEST_F(PathCheckRacingARename, APathWhoseFolderWentMeanwhileStillLiesInside) {
    set_path_resolution_hook(&rename_the_book);
    EXPECT_TRUE(lies_inside_folder(root(), book() / "history" / "s1"));
}

TEST_F(PathCheckRacingARename, ASnapshotSaysTheBookIsGoneNotThatItsPathIsInvalid) {
    write_scene(kBook, scene_with_text("first"));
    set_path_resolution_hook(&rename_the_book);
    EXPECT_EQ(error_of([] { snapshot_scene_now(BookTest::kBook, "s1"); }), paths::kBookFolderMissingText);
    EXPECT_FALSE(fs::exists(book()));
}

}  // namespace save_races_test
}  // namespace orvik::storage
