// Backups into a folder on a network share (NFS, CephFS and FUSE refuse
// every rename flag) or a FAT stick (no hard links), and a library on one:
// backups by hand and of all books make their archives, and a restore puts
// the book and its series material back.
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "commands/backup/backup_all.h"
#include "commands/backup/backup_book.h"
#include "commands/backup/restore.h"
#include "commands/backup/settings.h"
#include "commands/library/create_project.h"
#include "commands/series/membership.h"
#include "records/backup.h"
#include "records/series.h"
#include "support/file_faults.h"
#include "support/file_helpers.h"
#include "support/manual_clock.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace orvik {
namespace {

using testing::LimitedFileSystem;
using testing::MissingFeatures;
using testing::read_text;
using testing::write_text;

struct LimitedBackupCase {
    const char* label;
    MissingFeatures missing;
    bool library_too;  // else only the backup folder lacks them
};

void PrintTo(const LimitedBackupCase& c, std::ostream* out) { *out << c.label; }

class LimitedBackupTest : public testing::TempHomeTest, public ::testing::WithParamInterface<LimitedBackupCase> {
protected:
    fs::path root() const { return temp_home_.library_root(); }
    fs::path dest() const { return temp_home_.home() / "share"; }
};

TEST_P(LimitedBackupTest, BackupsAreMadeAndRestored) {
    const LimitedBackupCase& c = GetParam();
    const std::string folder = library::create_project("Voyage", "", "", "", "fiction").folder_name;
    write_text(root() / folder / "characters" / "c1.json", R"({"id":"c1","name":"Mira"})");
    records::SeriesRequest request;
    request.series_id = "saga";
    request.number = 1;
    request.links.characters = true;
    (void)series::set_book_series(folder, request);
    fs::create_directories(dest());
    records::BackupPrefs prefs;
    prefs.destination = dest().string();
    backup::set_backup_prefs(prefs);

    const LimitedFileSystem file_system(c.missing, c.library_too ? temp_home_.home().string() : dest().string());
    testing::ManualClock clock(Timestamp::from_unix_millis(1'700'000'000'000));
    const ScopedClock scoped(clock);
    const records::BackupRunResult by_hand = backup::run_backup(folder);
    ASSERT_EQ(by_hand.error, std::nullopt);
    ASSERT_TRUE(by_hand.file.has_value());
    EXPECT_TRUE(fs::is_regular_file(*by_hand.file));

    clock.advance_millis(1000);
    const std::vector<records::BackupRunResult> all = backup::run_backup_all(false);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].error, std::nullopt);

    // The series folder gone: the restore brings it back with the book.
    fs::remove_all(root() / "_series");
    const std::string restored = backup::restore_backup_archive(root(), *by_hand.file);
    EXPECT_EQ(restored, "Voyage (restored).orvikproj");
    EXPECT_TRUE(fs::exists(root() / restored / "manifest.json"));
    EXPECT_EQ(read_text(root() / "_series" / "saga" / "characters" / "c1.json"), R"({"id":"c1","name":"Mira"})");
    if (c.missing.rename_flags && c.library_too) {
        EXPECT_GT(file_system.refusals(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    FileSystems, LimitedBackupTest,
    ::testing::Values(LimitedBackupCase{"LocalDisk", {}, true},
                      LimitedBackupCase{"BackupFolderOnANetworkShare", testing::kNetworkShare, false},
                      LimitedBackupCase{"LibraryOnANetworkShare", testing::kNetworkShare, true},
                      LimitedBackupCase{"BackupFolderOnAFatDisk", testing::kFatDisk, false},
                      LimitedBackupCase{"LibraryOnAFatDisk", testing::kFatDisk, true},
                      LimitedBackupCase{"NeitherFlagsNorLinks", testing::kBareFileSystem, true}),
    [](const ::testing::TestParamInfo<LimitedBackupCase>& info) { return std::string(info.param.label); });

// Settings past the cap of their reader read as the defaults; the next
// change keeps them beside it before the defaults replace them, on a disk
// without hard links too.
class BackupSettingsPastTheCap : public testing::TempHomeTest,
                                 public ::testing::WithParamInterface<testing::NamedFileSystem> {};

TEST_P(BackupSettingsPastTheCap, AreKeptBeforeTheNextChangeReplacesThem) {
    const fs::path settings = backup::backup_settings_path();
    // Past the cap that settings files are read with, and past 16 MiB.
    const std::uint64_t past_cap = (std::uint64_t{16} << 20) + 1;
    write_text(settings, "");
    ASSERT_EQ(::truncate(settings.c_str(), static_cast<off_t>(past_cap)), 0);
    const LimitedFileSystem file_system(GetParam().missing, temp_home_.home().string());
    EXPECT_EQ(backup::read_backup_state().prefs.keep, records::BackupPrefs{}.keep);

    records::BackupPrefs prefs;
    prefs.keep = 3;
    EXPECT_NO_THROW(backup::set_backup_prefs(prefs));
    EXPECT_EQ(backup::read_backup_state().prefs.keep, 3u);
    std::vector<std::uintmax_t> kept;
    for (const auto& entry : fs::directory_iterator(settings.parent_path())) {
        if (entry.path().filename().string().starts_with("backup_settings.json.damaged-")) {
            kept.push_back(fs::file_size(entry.path()));
        }
    }
    EXPECT_EQ(kept, std::vector<std::uintmax_t>{past_cap});
}

INSTANTIATE_TEST_SUITE_P(FileSystems, BackupSettingsPastTheCap, ::testing::ValuesIn(testing::kEveryFileSystem),
                         testing::file_system_name<::testing::TestParamInfo<testing::NamedFileSystem>>);

}  // namespace
}  // namespace orvik
