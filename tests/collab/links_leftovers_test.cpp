// A sync writes received files and history copies into the book only, never
// through a folder of the book, or a book folder, that is a link out of the
// library; a join sweeps the staging folders of killed joins.
#include <gtest/gtest.h>
#include <httplib.h>

#include "base/leftovers.h"
#include "base/uuid.h"
#include "support/aged_files.h"
#include "sync_fixture.h"

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;
using json::Value;

class SyncThroughLinks : public TwoPeopleTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        sign_up(ann_);
        sign_up(bob_);
        ann_folder_ = create_book(ann_, "Saga");
        set_scene(ann_, ann_folder_, {"One", "Two"});
        ok(ann_, "collab_enable", Value::object({{"folderName", ann_folder_}}));
    }
    fs::path outside() const { return bob_.home() / "elsewhere"; }
    std::vector<std::string> outside_entries() const { return testing::entries_below(outside()); }
    // Bob joins as a co-writer; then Ann changes the scene (Bob's unchanged
    // copy goes to his history when he takes hers) and adds a picture. Bob's
    // folder.
    std::string join_and_change() {
        sync(ann_, ann_folder_);
        share_with(ann_, bob_, "cowriter");
        const std::string bob_folder = join(ann_, bob_);
        EXPECT_FALSE(bob_folder.empty());
        set_scene(ann_, ann_folder_, {"One", "Two by Ann"});
        write_text(ann_.library() / ann_folder_ / "manuscript" / "x.png", "PNG");
        sync(ann_, ann_folder_);
        return bob_folder;
    }
    std::string ann_folder_;
};

TEST_P(SyncThroughLinks, ReceivedFilesAndHistoryCopiesAreNotWrittenOutside) {
    const std::string bob_folder = join_and_change();
    ASSERT_FALSE(bob_folder.empty());

    const fs::path linked = bob_.library() / bob_folder / GetParam();
    fs::remove_all(linked);
    fs::create_directories(outside());
    fs::create_directory_symlink(outside(), linked);
    const std::string scene_before = read_text(bob_.library() / bob_folder / "scenes" / (scene_id_ + ".json"));
    // The file that would go through the link is passed over, naming it;
    // everything else is taken.
    const Value result = sync(bob_, bob_folder);
    ASSERT_TRUE(result.is_object());
    const std::string passed_over =
        GetParam() == std::string("manuscript") ? "manuscript/x.png" : "scenes/" + scene_id_ + ".json";
    std::vector<std::string> warnings;
    for (const Value& warning : result.find("warnings")->as_array()) warnings.push_back(warning.as_string());
    EXPECT_EQ(warnings,
              std::vector<std::string>{said(collab::NoteKind::NotWritten, passed_over, "", "Invalid project path")});
    EXPECT_EQ(outside_entries(), std::vector<std::string>{});
    if (GetParam() == std::string("history")) {
        EXPECT_EQ(read_text(bob_.library() / bob_folder / "scenes" / (scene_id_ + ".json")), scene_before);
    } else {
        EXPECT_EQ(scene(bob_, bob_folder), (std::vector<std::string>{"One", "Two by Ann"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, SyncThroughLinks, ::testing::Values("manuscript", "history"));

TEST_F(SyncThroughLinks, APullIsNotWrittenIntoABookFolderThatIsALinkOutOfTheLibrary) {
    const std::string bob_folder = join_and_change();
    ASSERT_FALSE(bob_folder.empty());
    // Bob's book now lives outside the library, behind a link of its name.
    const fs::path moved = outside() / "book";
    fs::create_directories(outside());
    fs::rename(bob_.library() / bob_folder, moved);
    fs::create_directory_symlink(moved, bob_.library() / bob_folder);
    const std::vector<std::string> before = outside_entries();
    const std::string scene_before = read_text(moved / "scenes" / (scene_id_ + ".json"));

    EXPECT_EQ(error(bob_, "collab_sync", Value::object({{"folderName", bob_folder}})), "error: Invalid project path");
    EXPECT_EQ(outside_entries(), before);
    EXPECT_EQ(read_text(moved / "scenes" / (scene_id_ + ".json")), scene_before);
}

class JoinLeftovers : public SyncThroughLinks {};

TEST_F(JoinLeftovers, AJoinRemovesOldStagingFoldersOfKilledJoinsOnly) {
    sync(ann_, ann_folder_);
    share_with(ann_, bob_, "editor");
    fs::create_directories(bob_.library());
    const fs::path killed = make_aged_folder(bob_.library(), ".joining-" + new_uuid_v4(), kTwoHours);
    const fs::path running = make_aged_folder(bob_.library(), ".joining-" + new_uuid_v4(), kTenMinutes);
    const fs::path restoring = make_aged_folder(bob_.library(), ".restoring-" + new_uuid_v4(), kTwoHours);

    ASSERT_FALSE(join(ann_, bob_).empty());

    EXPECT_FALSE(fs::exists(killed));
    EXPECT_TRUE(fs::exists(running / "book" / "scenes" / "s.json"));
    EXPECT_TRUE(fs::exists(restoring / "book" / "scenes" / "s.json"));
}

// A join waiting on a slow download still works in its staging folder: a
// sweep meanwhile passes over it, however long the folder has been quiet,
// and the join completes.
TEST_F(JoinLeftovers, TheStagingFolderOfAJoinStillDownloadingIsNeverSwept) {
    sync(ann_, ann_folder_);
    share_with(ann_, bob_, "editor");
    fs::create_directories(bob_.library());
    const std::map<std::string, std::string> blobs = service_.shared_book(collab_id())->blobs;
    std::vector<bool> kept;
    service_.add_route("GET", "/v1/shared/[^/]+/books/[^/]+/blobs/.*", [&](const RecordedRequest& r,
                                                                            httplib::Response& res) {
        for (const auto& entry : fs::directory_iterator(bob_.library())) {
            if (!is_leftover_name(kJoinStaging, entry.path().filename().native())) continue;
            set_tree_age(entry.path(), kTwoHours);
            remove_stale_leftovers(bob_.library(), kJoinStaging);
            kept.push_back(fs::exists(entry.path()));
        }
        res.set_content(blobs.at(r.path.substr(r.path.rfind('/') + 1)), "application/octet-stream");
    });

    const std::string folder = join(ann_, bob_);

    ASSERT_FALSE(folder.empty());
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept, std::vector<bool>(kept.size(), true));
    EXPECT_TRUE(fs::exists(bob_.library() / folder / "manifest.json"));
}

}  // namespace
}  // namespace orvik::testing
