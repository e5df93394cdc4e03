// Cloud backups and restores around the library's "_series" folder when it is
// a link out of the library, and the staging folders of killed restores.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/leftovers.h"
#include "base/uuid.h"
#include "cloud/sync/backup.h"
#include "cloud/sync/book_files.h"
#include "cloud/sync/register.h"
#include "cloud/sync/restore.h"
#include "cloud_fixture.h"
#include "support/aged_files.h"
#include "support/file_helpers.h"

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

class CloudSeriesLinks : public CloudTest {
protected:
    // The base class constructor has already registered the account commands on the same harness,
    // so sign-up works here too. These two calls add the commands for backup and restore.
    CloudSeriesLinks() {
        cloud::register_cloud_backup_commands(harness_.registry());
        cloud::register_cloud_restore_commands(harness_.registry());
    }
    fs::path root() const { return home_.library_root(); }
    fs::path outside() const { return home_.home() / "elsewhere"; }

    // "Saga.orvikproj" of the series "saga-1", sharing its lore, with one lore file.
    void make_series_book() {
        // The book folder gets only the manifest and one scene. Its lore lies under
        // "_series/saga-1", and the manifest's series entry with "lore":true is what ties the two
        // together.
        const fs::path dir = root() / "Saga.orvikproj";
        write_text(dir / "scenes" / "one.json", R"({"text":"one"})");
        write_text(dir / "manifest.json",
                   R"({"schemaVersion":1,"id":"book-saga","title":"Saga","createdAt":"2024-01-01T00:00:00+00:00",)"
                   R"("updatedAt":"2024-01-01T00:00:00+00:00","isSample":false,"subtitle":"","author":"",)"
                   R"("synopsis":"","coverImage":{"kind":"generated","path":null,"generatedSeed":null},)"
                   R"("lastEditPosition":{"chapterId":null,"sceneId":null},"structure":[],"characters":[],)"
                   R"("lore":{"hasContent":false},"bookType":"fiction",)"
                   R"("series":{"seriesId":"saga-1","links":{"lore":true}}})");
        write_text(root() / "_series" / "saga-1" / "lore" / "town.json", R"({"name":"Port"})");
    }
    void link_series_outside() {
        // The old folder has to go first, because a link can't be created over an existing name.
        // The library's own lore file goes with it, so a test that wants it in a backup must make
        // that backup before calling this.
        fs::remove_all(root() / "_series");
        fs::create_directories(outside());
        fs::create_directory_symlink(outside(), root() / "_series");
    }
    std::vector<std::string> outside_entries() const { return testing::entries_below(outside()); }
    // Lists the top level only, which is enough to notice a staging folder or a half-restored book
    // left in the library.
    std::set<std::string> root_entries() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(root())) names.insert(e.path().filename().string());
        return names;
    }
};

TEST_F(CloudSeriesLinks, ABackupReadsNoSeriesFilesThroughALinkOutOfTheLibrary) {
    make_series_book();
    link_series_outside();
    // Placed at exactly the path where the series' lore would be looked for, so it would land in
    // the backup if the link were followed.
    write_text(outside() / "saga-1" / "lore" / "secret.json", R"({"name":"Not the library's"})");
    auto gathered = cloud::gather_backup_files(root(), "Saga.orvikproj", true);
    ASSERT_TRUE(std::holds_alternative<cloud::GatheredBook>(gathered));
    std::set<std::string> paths;
    for (const auto& file : std::get<cloud::GatheredBook>(gathered).files) paths.insert(file.archive_path);
    // The backup isn't refused for the link: the book's own two files are gathered and the series
    // part is left out.
    EXPECT_EQ(paths, (std::set<std::string>{"book/manifest.json", "book/scenes/one.json"}));
}

TEST_F(CloudSeriesLinks, ABackupReadsNothingThroughABookFolderThatIsALinkOutOfTheLibrary) {
    make_series_book();
    fs::create_directories(outside());
    // The real folder moves out and a link takes its name, so the name inside the library looks
    // unchanged. Where it leads decides, and the answer is an error text in place of a gathered
    // book.
    fs::rename(root() / "Saga.orvikproj", outside() / "Saga.orvikproj");
    fs::create_directory_symlink(outside() / "Saga.orvikproj", root() / "Saga.orvikproj");
    auto gathered = cloud::gather_backup_files(root(), "Saga.orvikproj", true);
    ASSERT_TRUE(std::holds_alternative<std::string>(gathered));
    EXPECT_EQ(std::get<std::string>(gathered), cloud::kInvalidBookFolderText);
    // A link that stays inside the library is the library's own book.
    fs::rename(outside() / "Saga.orvikproj", root() / "Moved.orvikproj");
    // Removes just the link, whose target has moved away by now; the name must be free before the
    // next link can take it.
    fs::remove(root() / "Saga.orvikproj");
    fs::create_directory_symlink(root() / "Moved.orvikproj", root() / "Saga.orvikproj");
    EXPECT_TRUE(std::holds_alternative<cloud::GatheredBook>(cloud::gather_backup_files(root(), "Saga.orvikproj", true)));
}

TEST_F(CloudSeriesLinks, ARestoreMovesNoSeriesMaterialThroughALinkOutOfTheLibrary) {
    sign_up();
    make_series_book();
    // The order matters: the backup is made while "_series" is still a real folder, so it holds
    // the lore file. Only then does the link appear, and the restore has series material to put
    // behind it.
    ok("cloud_backup_book", args({{"folderName", "Saga.orvikproj"}}));
    fs::remove_all(root() / "Saga.orvikproj");
    link_series_outside();

    const json::Value e = error("cloud_restore_book", args({{"bookId", "book-saga"}}));
    EXPECT_EQ(code_of(e), "error");
    EXPECT_EQ(message_of(e), "Invalid project path");
    EXPECT_EQ(outside_entries(), std::vector<std::string>{});
    // Only the link is left in the library: the failed restore leaves neither a book folder nor
    // its staging folder behind.
    EXPECT_EQ(root_entries(), std::set<std::string>{"_series"});
}

TEST_F(CloudSeriesLinks, ARestoreRemovesOldStagingFoldersOfKilledRestoresOnly) {
    sign_up();
    make_series_book();
    ok("cloud_backup_book", args({{"folderName", "Saga.orvikproj"}}));
    // A folder is swept only if both its name and its age fit. The first is a two-hour-old restore
    // folder and goes; the second has the right name but is ten minutes old; the third is old
    // enough but belongs to joining, not to restoring.
    const fs::path killed = make_aged_folder(root(), ".restoring-" + new_uuid_v4(), kTwoHours);
    const fs::path running = make_aged_folder(root(), ".restoring-" + new_uuid_v4(), kTenMinutes);
    const fs::path joining = make_aged_folder(root(), ".joining-" + new_uuid_v4(), kTwoHours);

    ok("cloud_restore_book", args({{"bookId", "book-saga"}}));

    EXPECT_FALSE(fs::exists(killed));
    EXPECT_TRUE(fs::exists(running / "book" / "scenes" / "s.json"));
    EXPECT_TRUE(fs::exists(joining / "book" / "scenes" / "s.json"));
}

// A restore waiting on a slow download still works in its staging folder:
// a sweep meanwhile (another restore's, another program's) passes over it,
// however long the folder has been quiet, and the restore completes.
TEST_F(CloudSeriesLinks, TheStagingFolderOfARestoreStillDownloadingIsNeverSwept) {
    sign_up();
    make_series_book();
    ok("cloud_backup_book", args({{"folderName", "Saga.orvikproj"}}));
    // Copied before the route below takes over the downloads, because the handler answers from
    // this map.
    const std::map<std::string, std::string> blobs = service_.book("book-saga")->blobs;
    std::vector<bool> kept;
    // Runs in the middle of the restore, once per requested blob. It makes the staging folder look
    // two hours old, sweeps as another restore would, and notes whether the folder is still there.
    // The age is set again each time, since files written in between would make the folder look
    // young and the check would prove nothing.
    service_.add_route("GET", "/v1/books/book-saga/blobs/.*", [&](const RecordedRequest& r, httplib::Response& res) {
        for (const auto& entry : fs::directory_iterator(root())) {
            if (!is_leftover_name(kCloudRestoreStaging, entry.path().filename().native())) continue;
            set_tree_age(entry.path(), kTwoHours);
            remove_stale_leftovers(root(), kCloudRestoreStaging);
            kept.push_back(fs::exists(entry.path()));
        }
        res.set_content(blobs.at(r.path.substr(r.path.rfind('/') + 1)), "application/octet-stream");
    });

    const json::Value restored = ok("cloud_restore_book", args({{"bookId", "book-saga"}}));

    // One entry per blob, each true: every download saw exactly one staging folder, and it
    // outlived the sweep. Had the handler found no folder, the list would be shorter and the test
    // would fail.
    EXPECT_EQ(kept, std::vector<bool>(blobs.size(), true));
    // The folder name comes from the answer because the restore chooses it.
    const fs::path folder = root() / restored.find("folderName")->as_string();
    EXPECT_EQ(read_text(folder / "scenes" / "one.json"), R"({"text":"one"})");
}

}  // namespace
}  // namespace orvik::testing
