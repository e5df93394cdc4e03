// Titles that Windows file systems refuse as names (a trailing dot, a device
// name, a pasted tab or line break) on real disks: an NTFS drive mounted as
// desktops mount it (ntfs-3g with windows_names) and an exFAT stick take the
// books and the backups made of them.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "commands/backup/backup_all.h"
#include "commands/backup/backup_book.h"
#include "commands/backup/settings.h"
#include "commands/library/create_project.h"
#include "commands/library/folder_moves.h"
#include "records/backup.h"
#include "support/manual_clock.h"
#include "support/real_disk.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace orvik {
namespace {

using testing::RealDiskSpec;
using testing::RealFileSystem;

// Windows reserves a device name in any letter case and also when a dot and more text follow it,
// so "Con", "Com1" and "aux.notes" are three forms of that one refusal. Both tests walk the whole
// list on each disk.
const std::vector<std::string> kRefusedTitles = {"And then...", "Wait.",     "Con",        "aux.notes",
                                                 "Com1",        "Tab\there", "Line\nbreak"};

// WithParamInterface is used rather than TestWithParam because TempHomeTest already brings in
// ::testing::Test, and a fixture must have that base only once.
class WindowsNamesOnRealDisks : public testing::TempHomeTest, public ::testing::WithParamInterface<RealDiskSpec> {};

// The books are made in the temporary home's library here; just the backup destination lies on the
// disk under test.
TEST_P(WindowsNamesOnRealDisks, BackupsOfEveryTitleAreMade) {
    ORVIK_REAL_DISK_OR_SKIP(disk, (GetParam()));
    std::vector<std::string> folders;
    for (const std::string& title : kRefusedTitles) {
        folders.push_back(library::create_project(title, "", "", "", "fiction").folder_name);
    }
    records::BackupPrefs prefs;
    prefs.destination = disk->root().string();
    backup::set_backup_prefs(prefs);

    testing::ManualClock clock(Timestamp::from_unix_millis(1'700'000'000'000));
    const ScopedClock scoped(clock);
    for (const std::string& folder : folders) {
        const records::BackupRunResult result = backup::run_backup(folder);
        EXPECT_EQ(result.error, std::nullopt) << folder;
        ASSERT_TRUE(result.file.has_value()) << folder;
        EXPECT_TRUE(fs::is_regular_file(*result.file)) << *result.file;
    }
    // The second round runs one second later on the manual clock, so its time differs from the
    // first round's. The count at the end needs both archives of a book to exist side by side.
    clock.advance_millis(1000);
    const std::vector<records::BackupRunResult> all = backup::run_backup_all(false);
    ASSERT_EQ(all.size(), folders.size());
    // The message is evaluated only when the check fails, which is when error holds a value, so
    // the dereference never meets an empty optional.
    for (const auto& result : all) EXPECT_EQ(result.error, std::nullopt) << result.folder_name << ": " << *result.error;

    ASSERT_TRUE(disk->remount());
    std::size_t archives = 0;
    for (const auto& entry : fs::recursive_directory_iterator(disk->root() / backup::kBackupsFolder)) {
        if (entry.path().extension() == ".zip") ++archives;
    }
    // One archive per book from each round: 7 titles give 14.
    EXPECT_EQ(archives, 2 * folders.size());
}

TEST_P(WindowsNamesOnRealDisks, BooksOfEveryTitleAreMadeAndRenamed) {
    ORVIK_REAL_DISK_OR_SKIP(disk, (GetParam()));
    temp_home_.write_user_dirs("XDG_DOCUMENTS_DIR=\"" + disk->root().string() + "\"\n");
    // Stops the test if the library did not move to the disk; otherwise the names would be tried
    // on the home's file system and prove nothing.
    ASSERT_TRUE(library_root().string().starts_with(disk->root().string()));
    for (const std::string& title : kRefusedTitles) {
        std::string folder;
        ASSERT_NO_THROW(folder = library::create_project(title, "", "", "", "fiction").folder_name)
            << ::testing::PrintToString(title);
        EXPECT_TRUE(fs::is_regular_file(library_root() / folder / "manifest.json")) << folder;
    }
    const std::string folder = library::create_project("Voyage", "", "", "", "fiction").folder_name;
    for (const std::string& title : kRefusedTitles) {
        std::string renamed;
        ASSERT_NO_THROW(renamed = library::rename_project_folder(folder, title)) << ::testing::PrintToString(title);
        EXPECT_TRUE(fs::is_regular_file(library_root() / renamed / "manifest.json")) << renamed;
        // Renaming back lets the next round start from the same folder name, which is read once
        // before the loop.
        ASSERT_NO_THROW(library::rename_project_folder(renamed, "Voyage"));
    }
}

// The test name comes from the file system alone, so a second spec for the same one would need a
// different naming function: GoogleTest refuses duplicate names.
INSTANTIATE_TEST_SUITE_P(Disks, WindowsNamesOnRealDisks,
                         ::testing::Values(RealDiskSpec{.file_system = RealFileSystem::ExFat},
                                           RealDiskSpec{.file_system = RealFileSystem::Ntfs,
                                                        .mount_options = {"windows_names"}}),
                         [](const auto& info) { return std::string(testing::name_of(info.param.file_system)); });

}  // namespace
}  // namespace orvik
