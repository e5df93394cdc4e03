// Local backups and restores around the library's "_series" folder when it is
// a link out of the library, and the staging folders that killed restores
// leave behind.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/uuid.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "support/aged_files.h"
#include "support/file_helpers.h"
#include "support/run_process.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace orvik {
namespace {

using testing::invoke_error;
using testing::invoke_ok;
using testing::kTenMinutes;
using testing::kTwoHours;
using testing::make_aged_folder;
using testing::read_text;
using testing::run_process;
using testing::write_text;

// Gives the text as a JSON string with its surrounding quotes and escapes. The tests join request
// bodies by hand, so a path or folder name goes through here to keep the body valid.
std::string quoted(const std::string& text) {
    std::string out;
    json::append_quoted(out, text);
    return out;
}

// The library, the backup destination "dest" and the link target "elsewhere" are separate folders
// of one temporary home. A test calls make_series_book() before backup(), since that call also
// sets the destination.
class SeriesLinkBackups : public testing::TempHomeTest {
protected:
    fs::path home() const { return temp_home_.home(); }
    fs::path root() const { return temp_home_.library_root(); }
    fs::path series() const { return root() / "_series"; }
    fs::path outside() const { return home() / "elsewhere"; }

    // A book of the series "saga-1" that shares its lore, with one lore file
    // in the series folder; backed up. Its folder name.
    std::string make_series_book() {
        const json::Value created = invoke_ok(
            "create_project", R"({"title":"Saga","subtitle":"","author":"","synopsis":"","bookType":"novel"})");
        // The command answers with an array, and its element 1 is the folder name.
        const std::string folder = created.as_array().at(1).as_string();
        const fs::path manifest = root() / folder / "manifest.json";
        // Membership is written straight into the manifest, and the shared lore file is put in
        // place by hand below, so the setup runs no series command.
        json::Value value = json::parse(read_text(manifest));
        value.as_object()["series"] = json::parse(R"({"seriesId":"saga-1","number":1,"links":{"lore":true}})");
        write_text(manifest, json::to_pretty(value));
        write_text(series() / "saga-1" / "lore" / "place.json", R"({"title":"Realm"})");
        fs::create_directories(home() / "dest");
        // The two closing braces end the inner "prefs" object and the request around it.
        invoke_ok("set_backup_prefs", R"({"prefs":{"destination":)" + quoted((home() / "dest").string()) + "}}");
        return folder;
    }
    std::string backup(const std::string& folder) {
        return invoke_ok("run_backup", R"({"folderName":)" + quoted(folder) + "}").find("file")->as_string();
    }
    // Lists the archive with Python's zipfile, one entry name per line, so tests look for entries
    // by substring.
    std::string entries(const std::string& archive) {
        return run_process("/usr/bin/python3",
                           {"-c", "import sys, zipfile\nfor n in zipfile.ZipFile(sys.argv[1]).namelist(): print(n)",
                            archive})
            .out;
    }
    // "_series" becomes a link to a folder outside the library.
    void link_series_outside() {
        // The name must be free before the link can be made. This also deletes the lore file, so
        // afterwards its only copy is in an archive made earlier.
        fs::remove_all(series());
        fs::create_directories(outside());
        fs::create_directory_symlink(outside(), series());
    }
    std::vector<std::string> outside_entries() const { return testing::entries_below(outside()); }
};

TEST_F(SeriesLinkBackups, ARestoreWritesNoSeriesMaterialThroughALinkOutOfTheLibrary) {
    const std::string folder = make_series_book();
    const std::string archive = backup(folder);
    // Without series material in the archive, the empty outside folder checked below would prove
    // nothing.
    ASSERT_NE(entries(archive).find("series/lore/place.json"), std::string::npos);
    link_series_outside();

    EXPECT_EQ(invoke_error("restore_backup", R"({"path":)" + quoted(archive) + "}"), "Invalid project path");
    EXPECT_EQ(outside_entries(), std::vector<std::string>{});
    // The restore left no book and no staging folder behind.
    for (const auto& entry : fs::directory_iterator(root())) {
        // The iterator does not descend, so the link counts as the single name "_series", and a
        // restored book or a staging folder would appear as a further name.
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == folder || name == "_series") << name;
    }
}

TEST_F(SeriesLinkBackups, ABackupReadsNoSeriesFilesThroughALinkOutOfTheLibrary) {
    const std::string folder = make_series_book();
    link_series_outside();
    // The file lies where the book's series id and its shared lore lead, so a backup that followed
    // the link would pack it.
    write_text(outside() / "saga-1" / "lore" / "secret.json", R"({"title":"Not the library's"})");

    const std::string listed = entries(backup(folder));
    // The backup still succeeds and holds the book; just the series part is left out.
    EXPECT_NE(listed.find("book/manifest.json"), std::string::npos);
    EXPECT_EQ(listed.find("series/"), std::string::npos) << listed;
}

TEST_F(SeriesLinkBackups, ABackupReadsNothingThroughABookFolderThatIsALinkOutOfTheLibrary) {
    const std::string folder = make_series_book();
    fs::create_directories(outside());
    // The link takes the book's old name, so the request still names a folder with a readable
    // manifest, but one that lies outside the library.
    fs::rename(root() / folder, outside() / "Saga");
    fs::create_directory_symlink(outside() / "Saga", root() / folder);

    EXPECT_EQ(invoke_error("run_backup", R"({"folderName":)" + quoted(folder) + "}"), "Invalid project path");
    EXPECT_FALSE(fs::exists(home() / "dest" / "Morvane Backups"));
}

TEST_F(SeriesLinkBackups, ARestoreRemovesOldStagingFoldersOfKilledRestoresOnly) {
    const std::string folder = make_series_book();
    const std::string archive = backup(folder);
    // With the lore gone, the text compared at the end can come only from the archive. The
    // "saga-1" folder itself stays.
    fs::remove_all(series() / "saga-1" / "lore");
    // Age decides between these two: both carry the restore's staging name, but the ten-minute-old
    // one may belong to a restore still at work and has to stay.
    const fs::path killed = make_aged_folder(root(), ".book.restore-" + new_uuid_v4(), kTwoHours);
    const fs::path running = make_aged_folder(root(), ".book.restore-" + new_uuid_v4(), kTenMinutes);
    // As old as the killed one, but its name is not that of a restore's staging folder, so it
    // stays.
    const fs::path merge = make_aged_folder(root(), ".merge-" + new_uuid_v4(), kTwoHours);
    const fs::path killed_kind = make_aged_folder(series() / "saga-1", ".lore.restore-" + new_uuid_v4(), kTwoHours);
    // Old enough to go, yet it belongs to characters, a kind this book does not share; the restore
    // clears leftovers of the lore it puts back.
    const fs::path other_kind = make_aged_folder(series() / "saga-1", ".characters.restore-" + new_uuid_v4(), kTwoHours);

    invoke_ok("restore_backup", R"({"path":)" + quoted(archive) + "}");

    EXPECT_FALSE(fs::exists(killed));
    EXPECT_FALSE(fs::exists(killed_kind));
    // Looking for a file inside also catches a folder that was emptied but not removed.
    EXPECT_TRUE(fs::exists(running / "book" / "scenes" / "s.json"));
    EXPECT_TRUE(fs::exists(merge / "book" / "scenes" / "s.json"));
    EXPECT_TRUE(fs::exists(other_kind / "book" / "scenes" / "s.json"));
    EXPECT_EQ(read_text(series() / "saga-1" / "lore" / "place.json"), R"({"title":"Realm"})");
}

}  // namespace
}  // namespace orvik
