// Restoring a book of a series: a restore stopped at any step by a full disk
// or a kill leaves no part of a shared kind in place, and the next restore
// of the same archive brings every record back; records that the series'
// folder lacks come back beside the ones it has, which stay as they are.
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "base/timestamp.h"
#include "commands/backup/backup_book.h"
#include "commands/backup/listing.h"
#include "commands/backup/register.h"
#include "commands/backup/restore.h"
#include "commands/backup/settings.h"
#include "commands/library/create_project.h"
#include "commands/series/membership.h"
#include "dispatch/harness.h"
#include "json/value.h"
#include "json/writer.h"
#include "records/backup.h"
#include "records/series.h"
#include "support/file_faults.h"
#include "support/file_helpers.h"
#include "support/manual_clock.h"
#include "support/real_disk.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace orvik {
namespace {

using testing::FileCall;
using testing::FileFault;
using testing::LimitedFileSystem;
using testing::read_text;
using testing::write_text;

// Where the library and the backups lie: the local disk, disks that lack
// what it has, and real exFAT and NTFS disks through their FUSE drivers.
const testing::TestDisk kRestoreDisks[] = {{"LocalDisk", {}, std::nullopt},
                                           {"NetworkShare", testing::kNetworkShare, std::nullopt},
                                           {"FatDisk", testing::kFatDisk, std::nullopt},
                                           {"NeitherFlagsNorLinks", testing::kBareFileSystem, std::nullopt},
                                           {"exFAT", {}, testing::RealFileSystem::ExFat},
                                           {"NTFS", {}, testing::RealFileSystem::Ntfs}};

class SeriesRestoreTest : public testing::TempHomeTest, public ::testing::WithParamInterface<testing::TestDisk> {
protected:
    fs::path root() const { return library_root(); }
    fs::path kind(const std::string& name) const { return root() / "_series" / "saga" / name; }
    // Where the fault seam's path parts and limits apply.
    fs::path disk_root() const { return disk_ ? disk_->root() : temp_home_.home(); }

    // A book of the series "saga" sharing its characters and lore, backed up.
    void SetUp() override {
        std::string why_not;
        if (!testing::place_documents_on(GetParam(), temp_home_, disk_, why_not)) GTEST_SKIP() << why_not;
        const std::string folder = library::create_project("Voyage", "", "", "", "fiction").folder_name;
        for (int i = 1; i <= 3; ++i) {
            const std::string id = "c" + std::to_string(i);
            records_["characters/" + id + ".json"] = R"({"id":")" + id + R"(","name":"Person )" + id + R"("})";
        }
        records_["lore/l1.json"] = R"({"id":"l1","title":"Aldenmoor"})";
        for (const auto& [name, bytes] : records_) write_text(root() / folder / name, bytes);
        records::SeriesRequest request;
        request.series_id = "saga";
        request.number = 1;
        request.links.characters = true;
        request.links.lore = true;
        (void)series::set_book_series(folder, request);
        const fs::path destination = disk_root() / "Backups";
        fs::create_directories(destination);
        records::BackupPrefs prefs;
        prefs.destination = destination.string();
        backup::set_backup_prefs(prefs);
        const records::BackupRunResult made = backup::run_backup(folder);
        ASSERT_EQ(made.error, std::nullopt);
        archive_ = *made.file;
    }

    // The series' kinds gone, as on a computer the book is restored onto.
    void remove_series_kinds() const {
        fs::remove_all(kind("characters"));
        fs::remove_all(kind("lore"));
    }

    // Every record of the series as the backup had it.
    void expect_every_record() const {
        for (const auto& [name, bytes] : records_) {
            const fs::path file = root() / "_series" / "saga" / name;
            EXPECT_EQ(fs::exists(file) ? read_text(file) : "(missing)", bytes) << name;
        }
    }

    // A kind is not in place, or in place whole; what a file system without
    // rename flags may leave at its name (an empty folder) holds nothing.
    void expect_no_partial_kind() const {
        for (const std::string name : {"characters", "lore"}) {
            if (!fs::exists(kind(name)) || fs::is_empty(kind(name))) continue;
            for (const auto& [record, bytes] : records_) {
                if (!record.starts_with(name + "/")) continue;
                const fs::path file = root() / "_series" / "saga" / record;
                EXPECT_EQ(fs::exists(file) ? read_text(file) : "(missing)", bytes) << record;
            }
        }
    }

    std::string restore() const { return backup::restore_backup_archive(root(), archive_); }

    // Runs `run` stopped at each `call` in turn (the n-th whose path holds
    // `part`), by a kill or a full disk, and `after` each stop, until a run
    // is not stopped.
    template <class Run, class After>
    void sweep(FileCall call, bool killed, const std::string& part, const Run& run, const After& after) const {
        for (int n = 1;; ++n) {
            SCOPED_TRACE(std::string(killed ? "killed" : "full disk") + " at call " +
                         std::to_string(static_cast<int>(call)) + " number " + std::to_string(n));
            if (killed) {
                if (!testing::killed_at(call, part, n, run)) break;
            } else {
                const FileFault fault(call, part, n, ENOSPC);
                try {
                    run();
                } catch (const std::exception&) {}
                if (!fault.struck()) break;
            }
            after();
            if (::testing::Test::HasFailure()) return;
        }
    }

    // The restore onto a library without the series' kinds, stopped at each
    // step and then asked again.
    void sweep_restore(FileCall call, bool killed) const {
        sweep(
            call, killed, root().string(),
            [&] {
                remove_series_kinds();
                (void)restore();
            },
            [&] {
                expect_no_partial_kind();
                (void)restore();
                expect_every_record();
            });
    }

    std::unique_ptr<testing::RealDisk> disk_;
    std::map<std::string, std::string> records_;
    fs::path archive_;
};

TEST_P(SeriesRestoreTest, AFullDiskAtAnyStepLeavesNoPartialKindAndTheRetryRestoresEveryRecord) {
    const LimitedFileSystem file_system = GetParam().limits_under(disk_root());
    for (const FileCall call : {FileCall::Write, FileCall::Sync, FileCall::Rename}) {
        sweep_restore(call, false);
    }
}

TEST_P(SeriesRestoreTest, AKillAtAnyStepLeavesNoPartialKindAndTheRetryRestoresEveryRecord) {
    const LimitedFileSystem file_system = GetParam().limits_under(disk_root());
    for (const FileCall call : {FileCall::Write, FileCall::Rename}) sweep_restore(call, true);
}

// A backup of the series book stopped at any step: every archive that lists
// verifies, and the next backup restores every record.
TEST_P(SeriesRestoreTest, ABackupStoppedAtAnyStepListsNoDamagedArchiveAndTheNextOneRestoresWhole) {
    const LimitedFileSystem file_system = GetParam().limits_under(disk_root());
    testing::ManualClock clock(Timestamp::from_unix_millis(1'700'000'000'000));
    const ScopedClock scoped(clock);
    for (const bool killed : {true, false}) {
        for (const FileCall call : {FileCall::Write, FileCall::Rename}) {
            sweep(
                call, killed, disk_root().string(),
                [&] {
                    clock.advance_millis(1000);
                    (void)backup::run_backup("Voyage.orvikproj");
                },
                [&] {
                    for (const auto& listed : backup::list_backups()) {
                        EXPECT_NO_THROW(backup::verify_backup(listed.path)) << listed.path;
                    }
                    // Past the second of the stopped run, which a killed
                    // run's clock (in its own process) advanced alone.
                    clock.advance_millis(10'000);
                    const records::BackupRunResult made = backup::run_backup("Voyage.orvikproj");
                    ASSERT_EQ(made.error, std::nullopt);
                    remove_series_kinds();
                    (void)backup::restore_backup_archive(root(), *made.file);
                    expect_every_record();
                });
        }
    }
}

TEST_P(SeriesRestoreTest, RecordsTheSeriesLacksComeBackBesideTheOnesItHas) {
    const LimitedFileSystem file_system = GetParam().limits_under(disk_root());
    // A character deleted by mistake, one changed since the backup, a lore
    // folder emptied.
    fs::remove(kind("characters") / "c2.json");
    write_text(kind("characters") / "c1.json", R"({"id":"c1","name":"Renamed since"})");
    fs::remove(kind("lore") / "l1.json");
    std::vector<std::string> notes;
    (void)backup::restore_backup_archive(root(), archive_, &notes);
    EXPECT_EQ(read_text(kind("characters") / "c1.json"), R"({"id":"c1","name":"Renamed since"})");
    EXPECT_EQ(read_text(kind("characters") / "c2.json"), records_["characters/c2.json"]);
    EXPECT_EQ(read_text(kind("characters") / "c3.json"), records_["characters/c3.json"]);
    EXPECT_EQ(read_text(kind("lore") / "l1.json"), records_["lore/l1.json"]);
    EXPECT_EQ(notes, (std::vector<std::string>{"1 of the series' characters that the library lacked came back from "
                                               "the backup beside the ones it has."}));
}

// A backup made while an empty file stood at a record's name (a copy into
// the series stopped half way, before its retry) holds that empty file: it
// is no record, so the restore neither puts it in beside the library's
// records nor counts it among those that came back.
TEST_P(SeriesRestoreTest, AnEmptyRecordFileInTheBackupIsNoRecordThatCameBack) {
    const LimitedFileSystem file_system = GetParam().limits_under(disk_root());
    testing::ManualClock clock(Timestamp::from_unix_millis(1'700'000'000'000));
    const ScopedClock scoped(clock);
    write_text(kind("characters") / "c4.json", "");
    const records::BackupRunResult made = backup::run_backup("Voyage.orvikproj");
    ASSERT_EQ(made.error, std::nullopt);
    fs::remove(kind("characters") / "c4.json");
    fs::remove(kind("characters") / "c2.json");
    std::vector<std::string> notes;
    (void)backup::restore_backup_archive(root(), *made.file, &notes);
    expect_every_record();
    EXPECT_FALSE(fs::exists(kind("characters") / "c4.json"));
    EXPECT_EQ(notes, (std::vector<std::string>{"1 of the series' characters that the library lacked came back from "
                                               "the backup beside the ones it has."}));
}

// Through the command, as the page asks: the answer stays the new folder's
// name, and what came back beside the library's records is told with the
// event "restore-notes"; a restore that finds nothing to add tells nothing.
TEST_P(SeriesRestoreTest, TheCommandAnswersTheFolderAndTellsThePageWhatCameBackBeside) {
    const LimitedFileSystem file_system = GetParam().limits_under(disk_root());
    testing::DispatchHarness harness;
    backup::register_backup_commands(harness.registry());
    const std::string request = json::to_compact(json::Value::object({{"path", archive_.string()}}));
    fs::remove(kind("characters") / "c2.json");
    fs::remove(kind("characters") / "c3.json");
    fs::remove(kind("lore") / "l1.json");
    write_text(kind("lore") / "l2.json", R"({"id":"l2","title":"Written since"})");
    const dispatch::Answer answer = harness.call("restore_backup", request);
    EXPECT_EQ(answer.body, R"("Voyage (restored).orvikproj")");
    expect_every_record();
    const auto events = harness.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "restore-notes");
    EXPECT_EQ(
        events[0].payload,
        R"({"folderName":"Voyage (restored).orvikproj","notes":[)"
        R"("2 of the series' characters that the library lacked came back from the backup beside the ones it has.",)"
        R"("1 of the series' lore that the library lacked came back from the backup beside the ones it has."]})");

    harness.clear_events();
    EXPECT_EQ(harness.call("restore_backup", request).body, R"("Voyage (restored) 2.orvikproj")");
    EXPECT_TRUE(harness.events().empty());
}

INSTANTIATE_TEST_SUITE_P(FileSystems, SeriesRestoreTest, ::testing::ValuesIn(kRestoreDisks),
                         [](const ::testing::TestParamInfo<testing::TestDisk>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace orvik
