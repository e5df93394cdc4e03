#include "base/no_replace_rename.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>

#include <gtest/gtest.h>

#include "base/fs_error.h"
#include "support/file_faults.h"
#include "support/file_helpers.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace orvik {
namespace {

using testing::FileCall;
using testing::FileFault;
using testing::LimitedFileSystem;
using testing::read_text;
using testing::write_text;

class NoReplaceRenameTest : public ::testing::TestWithParam<testing::NamedFileSystem> {
protected:
    fs::path at(const std::string& name) const { return folder_.path() / name; }
    testing::TempDir folder_;
};

// Files and folders, onto files, folders and an empty folder: nothing that
// is there is ever replaced, and what moves is whole at its new name.
TEST_P(NoReplaceRenameTest, NeverReplacesAndMovesWhole) {
    const LimitedFileSystem file_system(GetParam().missing, folder_.path().string());
    write_text(at("a.txt"), "a");
    write_text(at("b.txt"), "b");
    write_text(at("A") / "x", "x");
    write_text(at("B") / "y", "y");
    fs::create_directories(at("Empty"));
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"a.txt", "b.txt"}, {"A", "B"}, {"A", "Empty"}, {"a.txt", "B"}, {"A", "b.txt"}}) {
        EXPECT_EQ(move_without_replacing(at(from), at(to)), std::errc::file_exists) << from << " onto " << to;
    }
    EXPECT_EQ(read_text(at("a.txt")), "a");
    EXPECT_EQ(read_text(at("b.txt")), "b");
    EXPECT_EQ(read_text(at("A") / "x"), "x");
    EXPECT_EQ(read_text(at("B") / "y"), "y");
    EXPECT_TRUE(fs::is_empty(at("Empty")));

    EXPECT_FALSE(move_without_replacing(at("a.txt"), at("c.txt")));
    EXPECT_FALSE(move_without_replacing(at("A"), at("C")));
    EXPECT_FALSE(fs::exists(at("a.txt")));
    EXPECT_FALSE(fs::exists(at("A")));
    EXPECT_EQ(read_text(at("c.txt")), "a");
    EXPECT_EQ(read_text(at("C") / "x"), "x");
    EXPECT_EQ(move_without_replacing(at("missing"), at("D")), std::errc::no_such_file_or_directory);
    EXPECT_FALSE(fs::exists(at("D")));
    if (GetParam().missing.rename_flags) {
        EXPECT_GT(file_system.refusals(), 0);
    }
}

// A rename that fails after the way was made for it (a full disk, an I/O
// error): the entry stays where it was and nothing is left at the target.
TEST_P(NoReplaceRenameTest, AFailedMoveLeavesNothingAtTheTarget) {
    const LimitedFileSystem file_system(GetParam().missing, folder_.path().string());
    write_text(at("a.txt"), "a");
    write_text(at("A") / "x", "x");
    for (const char* from : {"a.txt", "A"}) {
        bool struck = false;
        std::error_code error;
        {
            // The second rename call of the move, where there is one.
            const FileFault fault(FileCall::Rename, from, GetParam().missing.rename_flags ? 2 : 1, EIO);
            error = move_without_replacing(at(from), at("moved"));
            struck = fault.struck();
        }
        if (!struck) {
            // A file moved by a hard link: no rename to fail.
            EXPECT_TRUE(GetParam().missing.rename_flags && !GetParam().missing.hard_links) << from;
            ASSERT_FALSE(error) << from;
            fs::rename(at("moved"), at(from));
            continue;
        }
        EXPECT_EQ(error, std::errc::io_error) << from;
        EXPECT_FALSE(fs::exists(fs::symlink_status(at("moved")))) << from;
    }
    EXPECT_EQ(read_text(at("a.txt")), "a");
    EXPECT_EQ(read_text(at("A") / "x"), "x");
}

// A file kept under a second name: a link where there are links, else the
// file itself moved; never over an entry there.
TEST_P(NoReplaceRenameTest, AFileIsKeptUnderASecondNameOrMoved) {
    const LimitedFileSystem file_system(GetParam().missing, folder_.path().string());
    write_text(at("big"), "big");
    write_text(at("taken"), "taken");
    EXPECT_EQ(link_or_move_without_replacing_at(AT_FDCWD, at("big").c_str(), AT_FDCWD, at("taken").c_str()),
              std::errc::file_exists);
    EXPECT_EQ(read_text(at("taken")), "taken");
    EXPECT_FALSE(link_or_move_without_replacing_at(AT_FDCWD, at("big").c_str(), AT_FDCWD, at("kept").c_str()));
    EXPECT_EQ(read_text(at("kept")), "big");
    EXPECT_EQ(fs::exists(at("big")), !GetParam().missing.hard_links);
}

// A file system that refuses to rename a folder onto an empty one (fusefat):
// the move fails with a text that says so, the folder stays whole and no
// empty folder is left at the target. A file still moves.
TEST(NoReplaceRenameOnFuseFat, AFolderMoveSaysTheDiskCannotDoIt) {
    testing::TempDir folder;
    write_text(folder.path() / "A" / "x", "x");
    write_text(folder.path() / "a.txt", "a");
    const LimitedFileSystem file_system(testing::kFuseFat, folder.path().string());
    const std::error_code error = move_without_replacing(folder.path() / "A", folder.path() / "B");
    EXPECT_EQ(error_text(error),
              "This disk's file system doesn't support this step (moving a folder or file into place without "
              "replacing anything): " +
                  os_error_text(EPERM));
    EXPECT_NE(error, std::errc::file_exists);
    EXPECT_EQ(read_text(folder.path() / "A" / "x"), "x");
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder.path() / "B")));
    EXPECT_FALSE(move_without_replacing(folder.path() / "a.txt", folder.path() / "b.txt"));
    EXPECT_EQ(read_text(folder.path() / "b.txt"), "a");
}

// What a move stopped between its two steps leaves (an empty folder or an
// empty file at the name) is finished over; anything that holds something,
// or a link, is never replaced.
TEST_P(NoReplaceRenameTest, APlaceholderIsFinishedOverAndNothingElse) {
    const LimitedFileSystem file_system(GetParam().missing, folder_.path().string());
    fs::create_directories(at("empty folder"));
    write_text(at("empty file"), "");
    write_text(at("full folder") / "x", "x");
    write_text(at("full file"), "f");
    fs::create_symlink("empty file", at("link"));
    struct Case {
        const char* target;
        bool folder;  // the entry moved there
        bool taken_over;
    };
    for (const Case& c :
         {Case{"empty folder", true, true}, Case{"empty folder", false, true}, Case{"empty file", false, true},
          Case{"empty file", true, true}, Case{"full folder", true, false}, Case{"full folder", false, false},
          Case{"full file", false, false}, Case{"link", false, false}}) {
        SCOPED_TRACE(std::string(c.folder ? "a folder" : "a file") + " onto the " + c.target);
        // Put back what a previous case took over.
        if (std::string(c.target).starts_with("empty")) {
            fs::remove_all(at(c.target));
            if (std::string(c.target) == "empty folder")
                fs::create_directories(at(c.target));
            else
                write_text(at(c.target), "");
        }
        const fs::path from = c.folder ? at("moving") / "inside" : at("moving");
        fs::remove_all(at("moving"));
        write_text(from, "moved");
        EXPECT_EQ(is_move_placeholder(at(c.target)), c.taken_over);
        const std::error_code error = move_over_placeholder(at("moving"), at(c.target));
        if (c.taken_over) {
            EXPECT_FALSE(error) << error.message();
            EXPECT_EQ(read_text(c.folder ? at(c.target) / "inside" : at(c.target)), "moved");
        } else {
            EXPECT_EQ(error, std::errc::file_exists);
            EXPECT_TRUE(fs::exists(from));
        }
    }
    EXPECT_EQ(read_text(at("full folder") / "x"), "x");
    EXPECT_EQ(read_text(at("full file")), "f");
    EXPECT_TRUE(fs::is_symlink(at("link")));
}

INSTANTIATE_TEST_SUITE_P(FileSystems, NoReplaceRenameTest, ::testing::ValuesIn(testing::kEveryFileSystem),
                         testing::file_system_name<::testing::TestParamInfo<testing::NamedFileSystem>>);

}  // namespace
}  // namespace orvik
