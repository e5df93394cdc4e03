// Backing up every book records each book's run as it ends, without writing
// the whole settings file (every book's last run) once per book: the file is
// written once per run, and a run killed half way keeps what it recorded.
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "commands/backup/backup_all.h"
#include "commands/backup/settings.h"
#include "commands/library/create_project.h"
#include "records/backup.h"
#include "support/file_faults.h"
#include "support/file_helpers.h"
#include "support/manual_clock.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace orvik {
namespace {

using testing::FileCall;
using testing::FileFault;

class BackupAllWritesTest : public testing::TempHomeTest {
protected:
    void SetUp() override {
        fs::create_directories(dest());
        records::BackupPrefs prefs;
        prefs.destination = dest().string();
        backup::set_backup_prefs(prefs);
    }
    fs::path dest() const { return temp_home_.home() / "backups"; }
    void add_books(int from, int to) const {
        for (int i = from; i < to; ++i) {
            (void)library::create_project("Book " + std::to_string(i), "", "", "", "fiction");
        }
    }
};

// How often the settings file was put in place while `action` ran.
template <class Action>
int settings_writes_during(Action&& action) {
    const fs::path settings = backup::backup_settings_path();
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    EXPECT_GE(::inotify_add_watch(watch, settings.parent_path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    action();
    int writes = 0;
    alignas(inotify_event) char buffer[1 << 16];
    for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && settings.filename() == event->name) ++writes;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    return writes;
}

TEST_F(BackupAllWritesTest, TheSettingsFileIsWrittenOncePerRunWhateverTheLibrarySize) {
    testing::ManualClock clock(Timestamp::from_unix_millis(1'700'000'000'000));
    const ScopedClock scoped(clock);
    for (const auto& [from, to] : {std::pair{0, 3}, std::pair{3, 12}}) {
        add_books(from, to);
        clock.advance_millis(1000);
        std::vector<records::BackupRunResult> results;
        EXPECT_EQ(settings_writes_during([&] { results = backup::run_backup_all(false); }), 1) << to << " books";
        EXPECT_EQ(results.size(), static_cast<std::size_t>(to));
        // Every run is in the file itself.
        const auto state = rec::from_bytes<records::BackupState>(testing::read_text(backup::backup_settings_path()));
        EXPECT_EQ(state.last_runs.size(), static_cast<std::size_t>(to));
        for (const auto& [book, run] : state.last_runs) EXPECT_TRUE(run.ok) << book;
    }
}

// A kill in the middle of recording a run leaves its line cut short: it is
// passed over, and the runs recorded after it are read and folded in.
TEST_F(BackupAllWritesTest, ARecordCutShortByAKillIsPassedOver) {
    add_books(0, 2);
    const fs::path journal = backup::backup_settings_path().parent_path() / ".backup_settings.runs";
    testing::write_text(journal, "\n{\"bookId\":\"gone\",\"run\":{\"at\":\"2024-");
    EXPECT_TRUE(backup::read_backup_state().last_runs.empty());
    EXPECT_EQ(backup::run_backup_all(false).size(), 2u);
    const auto stored = rec::from_bytes<records::BackupState>(testing::read_text(backup::backup_settings_path()));
    EXPECT_EQ(stored.last_runs.size(), 2u);
    EXPECT_FALSE(fs::exists(journal));
}

struct KilledRun {
    const char* label;
    const char* step;      // the rename killed: a book's archive put in place, or the settings file
    std::size_t recorded;  // the runs recorded before the kill
};

void PrintTo(const KilledRun& run, std::ostream* out) { *out << run.label; }

class BackupAllKilledTest : public BackupAllWritesTest, public ::testing::WithParamInterface<KilledRun> {};

TEST_P(BackupAllKilledTest, KeepsTheRunsItRecordedAndTheRetryFinishes) {
    add_books(0, 5);
    // Written long before the run, so that a book backed up counts as unchanged.
    for (const auto& entry : fs::recursive_directory_iterator(temp_home_.library_root())) {
        fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    EXPECT_EXIT(
        {
            const FileFault fault = FileFault::kill(FileCall::Rename, GetParam().step, 1);
            (void)backup::run_backup_all(false);
        },
        ::testing::ExitedWithCode(testing::kKilledExitCode), "");
    const records::BackupState state = backup::read_backup_state();
    EXPECT_EQ(state.last_runs.size(), GetParam().recorded);
    for (const auto& [book, run] : state.last_runs) EXPECT_TRUE(run.ok) << book;

    const std::vector<records::BackupRunResult> retry = backup::run_backup_all(true);
    ASSERT_EQ(retry.size(), 5 - GetParam().recorded);
    for (std::size_t i = 0; i < retry.size(); ++i) {
        EXPECT_EQ(retry[i].folder_name, "Book " + std::to_string(GetParam().recorded + i) + ".orvikproj");
    }
    const auto stored = rec::from_bytes<records::BackupState>(testing::read_text(backup::backup_settings_path()));
    EXPECT_EQ(stored.last_runs.size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(Kills, BackupAllKilledTest,
                         ::testing::Values(KilledRun{"AtTheFourthArchive", "Book 3", 3},
                                           KilledRun{"AtTheSettingsFile", "backup_settings.json", 5}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace orvik
