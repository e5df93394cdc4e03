// A restore puts no file in the library that is not on the disk: what was
// unpacked is synced before the manifest that names it is written, so files
// that can't be synced fail the restore and nothing of it is listed.
#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/fs_error.h"
#include "commands/backup/backup_book.h"
#include "commands/backup/restore.h"
#include "records/backup.h"
#include "support/file_faults.h"
#include "support/file_helpers.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace orvik {
namespace {

using testing::FileCall;
using testing::FileFault;
using testing::write_text;

class RestoreSyncTest : public testing::TempHomeTest {
protected:
    fs::path root() const { return temp_home_.library_root(); }

    // A backup of a small book, and the library without the book.
    fs::path back_up() const {
        const fs::path book = root() / "Kept.orvikproj";
        write_text(book / "manifest.json",
                   R"({"schemaVersion":1,"id":"kept","title":"Kept","subtitle":"","author":"A","synopsis":"",)"
                   R"("coverImage":{"kind":"generated","path":null,"generatedSeed":null},)"
                   R"("createdAt":"2024-01-01T00:00:00+00:00","updatedAt":"2024-01-01T00:00:00+00:00",)"
                   R"("lastEditPosition":{"chapterId":null,"sceneId":null},"structure":[],"characters":[],)"
                   R"("lore":{"hasContent":false}})");
        write_text(book / "scenes" / "s1.json", R"({"id":"s1","wordCount":3})");
        write_text(book / "characters" / "c1.json", R"({"id":"c1","name":"Mira"})");
        fs::create_directories(temp_home_.home() / "dest");
        records::BackupPrefs prefs;
        prefs.destination = (temp_home_.home() / "dest").string();
        const records::BackupRunResult result = backup::back_up_book(root(), "Kept.orvikproj", prefs);
        EXPECT_TRUE(result.file.has_value()) << result.error.value_or("");
        fs::remove_all(book);
        return result.file.value_or("");
    }
};

TEST_F(RestoreSyncTest, UnpackedFilesThatCantBeSyncedFailTheRestoreAndNothingIsListed) {
    const fs::path archive = back_up();
    {
        // The sync of what was unpacked into the staging folder.
        const FileFault fault(FileCall::SyncFileSystem, ".book.restore-", 1, EIO);
        EXPECT_EQ(testing::error_of([&] { backup::restore_backup_archive(root(), archive); }), os_error_text(EIO));
        EXPECT_TRUE(fault.struck());
    }
    for (const auto& entry : fs::directory_iterator(root())) {
        EXPECT_EQ(entry.path().filename().string().find("restore"), std::string::npos) << entry.path();
    }
    // Without the fault it restores.
    EXPECT_EQ(backup::restore_backup_archive(root(), archive), "Kept (restored).orvikproj");
}

}  // namespace
}  // namespace orvik
