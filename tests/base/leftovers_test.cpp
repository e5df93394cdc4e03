// The sweep of leftovers of interrupted work: only entries of the kind's own
// names and type, untouched for an hour all the way down, are removed.
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/leftovers.h"
#include "base/uuid.h"
#include "support/aged_files.h"
#include "support/file_helpers.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace orvik {
namespace {

using testing::kTenMinutes;
using testing::kTwoHours;
using testing::make_aged_folder;
using testing::set_age;
using testing::set_tree_age;
using testing::write_text;

TEST(Leftovers, NamesAreThePrefixAUuidAndTheEnding) {
    const std::string id = new_uuid_v4();
    EXPECT_TRUE(is_leftover_name(kMergeStaging, ".merge-" + id));
    EXPECT_TRUE(is_leftover_name(kNarrationFile, "morvane-narration-" + id + ".pcm"));
    EXPECT_FALSE(is_leftover_name(kNarrationFile, "morvane-narration-" + id));
    EXPECT_FALSE(is_leftover_name(kMergeStaging, ".merge-" + id + "x"));
    EXPECT_FALSE(is_leftover_name(kMergeStaging, ".merge-0B9C3F2E-5D1A-4C7E-9F00-1A2B3C4D5E6F"));
    EXPECT_FALSE(is_leftover_name(kMergeStaging, ".merge-0b9c3f2e+5d1a-4c7e-9f00-1a2b3c4d5e6f"));
    EXPECT_FALSE(is_leftover_name(kMergeStaging, ".restoring-" + id));
    EXPECT_FALSE(is_leftover_name(kMergeStaging, "merge-" + id));
}

TEST(Leftovers, OnlyOldEntriesOfTheKindGo) {
    testing::TempDir dir;
    const fs::path folder = dir.path();
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(outside);
    write_text(outside / "keep.txt", "keep");
    set_tree_age(outside, kTwoHours);

    const fs::path old_one = make_aged_folder(folder, ".merge-" + new_uuid_v4(), kTwoHours);
    const fs::path young = make_aged_folder(folder, ".merge-" + new_uuid_v4(), kTenMinutes);
    // Old at the top, but a file deep inside is still being written.
    const fs::path busy = make_aged_folder(folder, ".merge-" + new_uuid_v4(), kTwoHours);
    set_age(busy / "book" / "scenes" / "s.json", kTenMinutes);
    const fs::path other_kind = make_aged_folder(folder, ".restoring-" + new_uuid_v4(), kTwoHours);
    const fs::path not_a_uuid = make_aged_folder(folder, ".merge-1234", kTwoHours);
    const fs::path a_file = folder / (".merge-" + new_uuid_v4());
    write_text(a_file, "a file of that name is not a staging folder");
    set_age(a_file, kTwoHours);
    const fs::path a_link = folder / (".merge-" + new_uuid_v4());
    fs::create_directory_symlink(outside, a_link);
    set_age(a_link, kTwoHours);
    // A link inside an old staging folder goes with it; its target stays.
    const fs::path with_link = make_aged_folder(folder, ".merge-" + new_uuid_v4(), kTwoHours);
    fs::create_directory_symlink(outside, with_link / "book" / "out");
    set_tree_age(with_link, kTwoHours);

    remove_stale_leftovers(folder, kMergeStaging);

    EXPECT_FALSE(fs::exists(fs::symlink_status(old_one)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(with_link)));
    for (const fs::path& kept : {young, busy, other_kind, not_a_uuid, a_file, a_link}) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(kept))) << kept;
    }
    EXPECT_EQ(testing::read_text(outside / "keep.txt"), "keep");
}

TEST(Leftovers, FileKindsTakeOnlyPlainFiles) {
    testing::TempDir dir;
    const fs::path old_file = dir.path() / ("morvane-narration-" + new_uuid_v4() + ".pcm");
    const fs::path young_file = dir.path() / ("morvane-narration-" + new_uuid_v4() + ".pcm");
    const fs::path folder = make_aged_folder(dir.path(), "morvane-narration-" + new_uuid_v4() + ".pcm", kTwoHours);
    write_text(old_file, "pcm");
    write_text(young_file, "pcm");
    set_age(old_file, kTwoHours);
    set_age(young_file, kTenMinutes);

    remove_stale_leftovers(dir.path(), kNarrationFile);

    EXPECT_FALSE(fs::exists(old_file));
    EXPECT_TRUE(fs::exists(young_file));
    EXPECT_TRUE(fs::exists(folder));
}

// An operation that still works in its staging folder or file holds an
// flock on it; however long it has been quiet, the sweep passes over it.
// The lock here is taken by hand, as another program would hold it.
TEST(Leftovers, WhatIsStillLockedStaysWhateverItsAge) {
    testing::TempDir dir;
    struct Held {
        fs::path path;
        int fd;
    };
    auto hold = [](const fs::path& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0) << path;
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << path;
        return Held{path, fd};
    };
    const fs::path free_folder = make_aged_folder(dir.path(), ".joining-" + new_uuid_v4(), kTwoHours);
    const Held held_folder = hold(make_aged_folder(dir.path(), ".joining-" + new_uuid_v4(), kTwoHours));
    const fs::path free_file = dir.path() / ("morvane-narration-" + new_uuid_v4() + ".pcm");
    const fs::path held_path = dir.path() / ("morvane-narration-" + new_uuid_v4() + ".pcm");
    for (const fs::path& file : {free_file, held_path}) {
        write_text(file, "pcm");
        set_age(file, kTwoHours);
    }
    const Held held_file = hold(held_path);

    remove_stale_leftovers(dir.path(), kJoinStaging);
    remove_stale_leftovers(dir.path(), kNarrationFile);

    EXPECT_FALSE(fs::exists(fs::symlink_status(free_folder)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(free_file)));
    EXPECT_TRUE(fs::exists(held_folder.path / "book" / "scenes" / "s.json"));
    EXPECT_EQ(testing::read_text(held_file.path), "pcm");

    // Once the lock goes, the next sweep takes them.
    ::close(held_folder.fd);
    ::close(held_file.fd);
    remove_stale_leftovers(dir.path(), kJoinStaging);
    remove_stale_leftovers(dir.path(), kNarrationFile);
    EXPECT_FALSE(fs::exists(fs::symlink_status(held_folder.path)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(held_file.path)));
}

TEST(Leftovers, AMissingFolderIsNoFailure) {
    // The sweep neither fails nor makes the folder it was given.
    testing::TempDir dir;
    const fs::path missing = dir.path() / "collab-staging";
    remove_stale_leftovers(missing, kJoinStaging);
    EXPECT_FALSE(fs::exists(fs::symlink_status(missing)));
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace orvik
