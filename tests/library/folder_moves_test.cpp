// Renaming a book's folder after a new title, and moves that never replace.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/fs_error.h"
#include "commands/library/folder_moves.h"
#include "library_fixture.h"

namespace fs = std::filesystem;

namespace orvik::library {
namespace {

using testing::BookMeta;
using testing::error_of;
using testing::read_text;
using testing::write_text;

// The tests rename book folders through rename_project_folder and move entries with
// move_without_replacing, then check both the result and what stayed untouched on disk. A rename
// reports failure by an error whose text is compared, while a move returns an error code. Refused
// calls must leave the source in place and create no target.
class FolderMovesTest : public testing::LibraryTest {
protected:
    // Some tests add no book before their first call, so the library folder is made here for all
    // of them.
    void SetUp() override { fs::create_directories(root()); }
};

TEST_F(FolderMovesTest, RenameMovesTheFolderAndLeavesTheLibraryFilesAlone) {
    add_book("Old.orvikproj", BookMeta{.id = "b"});
    write_text(root() / "library_order.json", R"(["b"])");
    EXPECT_EQ(rename_project_folder("Old.orvikproj", "New: Title"), "New_ Title.orvikproj");
    EXPECT_FALSE(fs::exists(root() / "Old.orvikproj"));
    // Only the folder gets the new name; the title inside the manifest stays as it was.
    EXPECT_EQ(testing::read_json(root() / "New_ Title.orvikproj" / "manifest.json").find("title")->as_string(),
              "Title b");
    EXPECT_EQ(read_text(root() / "library_order.json"), R"(["b"])");
}

TEST_F(FolderMovesTest, TheBooksOwnNameCountsAsTaken) {
    add_book("Voyage.orvikproj", BookMeta{.id = "v"});
    // The folder being renamed still occupies "Voyage.orvikproj" when a free name is sought, so
    // the same title moves it to number 2.
    EXPECT_EQ(rename_project_folder("Voyage.orvikproj", "Voyage"), "Voyage 2.orvikproj");
    add_book("Saga...orvikproj", BookMeta{.id = "s"});
    // The old name is "Saga.." plus the suffix, which differs from "Saga.orvikproj", so that name
    // is free and needs no number.
    EXPECT_EQ(rename_project_folder("Saga...orvikproj", "Saga"), "Saga.orvikproj");
}

TEST_F(FolderMovesTest, AFailedMoveIsReportedAsAFailure) {
    EXPECT_EQ(error_of([] { rename_project_folder("Missing.orvikproj", "Other"); }), os_error_text(ENOENT));
    EXPECT_FALSE(fs::exists(root() / "Other.orvikproj"));
}

TEST_F(FolderMovesTest, BadFolderNamesAreRefused) {
    for (const std::string name : {"", ".", "..", "a/b", "a\\b", "C:x"}) {
        EXPECT_EQ(error_of([&] { rename_project_folder(name, "T"); }), "Invalid project path") << name;
    }
}

// Folders that are not books (their contents would vanish from the program
// under a book's name) and files are refused like bad names.
TEST_F(FolderMovesTest, OnlyBookFoldersAreRenamed) {
    for (const std::string name : {"notes", "Fonts", ".trash", "_series"}) write_text(root() / name / "kept", "x");
    write_text(root() / "File.orvikproj", "a file");
    // File.orvikproj has the right suffix but is not a folder, so the suffix alone does not make a
    // book.
    for (const std::string name : {"notes", "Fonts", ".trash", "_series", "File.orvikproj"}) {
        EXPECT_EQ(error_of([&] { rename_project_folder(name, "T"); }), "Invalid project path") << name;
        EXPECT_TRUE(fs::exists(root() / name)) << name;
    }
    EXPECT_FALSE(fs::exists(root() / "T.orvikproj"));
}

TEST_F(FolderMovesTest, MovesNeverReplaceAnExistingEntry) {
    write_text(root() / "a" / "f", "a");
    write_text(root() / "b" / "f", "b");
    fs::create_directories(root() / "empty");
    EXPECT_EQ(move_without_replacing(root() / "a", root() / "b"), std::errc::file_exists);
    // The empty folder is a case of its own, because a plain POSIX rename would silently replace
    // an empty directory.
    EXPECT_EQ(move_without_replacing(root() / "a", root() / "empty"), std::errc::file_exists);
    EXPECT_EQ(read_text(root() / "b" / "f"), "b");
    // No error code means success; this also shows that the two refused moves left "a" in place.
    EXPECT_FALSE(move_without_replacing(root() / "a", root() / "c"));
    EXPECT_EQ(read_text(root() / "c" / "f"), "a");
}

}  // namespace
}  // namespace orvik::library
