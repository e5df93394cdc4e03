// No command writes, moves, deletes or reads through a symbolic link below
// the library root that leads out of it: a linked ".trash", kind folders of
// a book ("characters", "lore"), a book's scene history, and picture files.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "commands/content/characters.h"
#include "commands/content/lore.h"
#include "commands/images/project_images.h"
#include "commands/library/trash.h"
#include "commands/paths/book_paths.h"
#include "commands/storage/scene_history.h"
#include "library_fixture.h"

namespace fs = std::filesystem;

namespace orvik::library {
namespace outside_links_test {

using testing::error_of;
using testing::read_text;
using testing::write_text;

// Tests compare this with the whole error text, so a call that fails for some other reason, such
// as a missing file, does not pass as a refusal.
constexpr const char* kRefused = "Invalid project path";
constexpr const char* kBook = "Book.orvikproj";

records::CharacterFile character(std::string id) {
    records::CharacterFile c;
    c.schema_version = 1;
    c.id = std::move(id);
    c.name = "Ann";
    return c;
}

// Each test starts with one book in the library and an existing, empty folder beyond it. The tests
// plant files there, link to it from inside the library, then check that its contents are
// unchanged.
class OutsideLinks : public testing::LibraryTest {
protected:
    void SetUp() override {
        add_book(kBook, testing::BookMeta{.id = "b1"});
        fs::create_directories(outside());
    }
    fs::path book() const { return root() / kBook; }
    fs::path outside() const { return temp_home_.home() / "elsewhere"; }
};

TEST_F(OutsideLinks, ALinkedTrashTakesNoBookAndPurgesNothingThere) {
    // An entry old enough for the purge, in the folder the link leads to.
    write_text(outside() / "1__Old.orvikproj" / "keep.txt", "mine");
    fs::create_directory_symlink(outside(), root() / ".trash");

    // The refusal has to come before the book is moved, so its manifest must still be in place
    // afterwards.
    EXPECT_EQ(error_of([] { delete_project(kBook); }), kRefused);
    EXPECT_TRUE(fs::exists(book() / "manifest.json"));
    EXPECT_EQ(read_text(outside() / "1__Old.orvikproj" / "keep.txt"), "mine");
    // The entry does exist behind the link, so this fails because of where the link leads and not
    // because the name is unknown.
    EXPECT_EQ(error_of([] { restore_project("1__Old.orvikproj"); }), kRefused);
    EXPECT_TRUE(fs::exists(outside() / "1__Old.orvikproj"));
}

TEST_F(OutsideLinks, ATrashLinkedInsideTheLibraryStillWorks) {
    fs::create_directories(root() / "Bin");
    fs::create_directory_symlink(root() / "Bin", root() / ".trash");
    // The returned name is the entry's folder name inside the trash. Looking it up under "Bin"
    // rather than ".trash" shows that the book landed in the link's target.
    const std::string entry = delete_project(kBook);
    EXPECT_TRUE(fs::exists(root() / "Bin" / entry / "manifest.json"));
}

TEST_F(OutsideLinks, KindFoldersLinkedOutAreNeitherWrittenNorDeletedIn) {
    write_text(outside() / "c1.json", "outside, not a character of this book");
    // Both kind folders lead to the same place, so deleting "c1" as a character or as a lore entry
    // would hit the same planted file.
    fs::create_directory_symlink(outside(), book() / "characters");
    fs::create_directory_symlink(outside(), book() / "lore");

    EXPECT_EQ(error_of([] { content::delete_character(kBook, "c1"); }), kRefused);
    // The id differs from the planted "c1", so a write that got through would add a second file
    // and break the count at the end.
    EXPECT_EQ(error_of([] { content::write_character(kBook, character("c2")); }), kRefused);
    EXPECT_EQ(error_of([] { content::delete_lore_entry(kBook, "c1"); }), kRefused);
    EXPECT_EQ(error_of([] { content::write_lore_collections(kBook, {}); }), kRefused);
    const std::uint8_t png[] = {1, 2, 3};
    EXPECT_EQ(error_of([&] { images::import_lore_image_bytes(kBook, "e1", "png", png); }), kRefused);
    EXPECT_EQ(error_of([] { content::list_characters(kBook); }), kRefused);

    EXPECT_EQ(read_text(outside() / "c1.json"), "outside, not a character of this book");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside()), fs::directory_iterator()), 1);
}

TEST_F(OutsideLinks, AHistoryLinkedOutIsNeitherWrittenNorPruned) {
    write_text(book() / "scenes" / "s1.json",
               R"({"schemaVersion":1,"id":"s1","wordCount":0,"updatedAt":"x","doc":{"type":"doc"}})");
    for (int i = 1; i <= 40; ++i) write_text(outside() / (std::to_string(i) + ".json"), "old copy");
    fs::create_directories(book() / "history");
    // Only the scene's own folder is a link; "history" above it is a real directory. Checking the
    // parent alone would miss this.
    fs::create_directory_symlink(outside(), book() / "history" / "s1");

    EXPECT_EQ(error_of([] { storage::snapshot_scene_now(kBook, "s1"); }), kRefused);
    EXPECT_EQ(error_of([] { storage::list_scene_snapshots(kBook, "s1"); }), kRefused);
    EXPECT_EQ(std::distance(fs::directory_iterator(outside()), fs::directory_iterator()), 40);
}

TEST_F(OutsideLinks, PicturesAreNotReadThroughALinkOutAndTheirSizeIsCapped) {
    write_text(outside() / "secret.png", "not the book's");
    fs::create_directories(book() / "lore");
    // Here the link is the file itself, and the path "lore/e1.png" looks as if it stays in the
    // book until the link is resolved.
    fs::create_symlink(outside() / "secret.png", book() / "lore" / "e1.png");
    EXPECT_EQ(error_of([] { images::read_project_image(kBook, "lore/e1.png"); }), kRefused);

    // A link that stays inside the library is followed.
    write_text(book() / "cover.png", "png");
    fs::create_symlink(book() / "cover.png", book() / "lore" / "e2.png");
    // The three bytes of "png" encode to the four characters "cG5n", with no padding.
    EXPECT_EQ(images::read_project_image(kBook, "lore/e2.png"), "data:image/png;base64,cG5n");

    // Growing the file pads it with zeros to one byte over the limit, the smallest size that must
    // be refused.
    fs::resize_file(book() / "cover.png", images::kMaxProjectImageBytes + 1);
    EXPECT_EQ(error_of([] { images::read_project_image(kBook, "cover.png"); }), "The file is too large.");
}

TEST_F(OutsideLinks, TheLibraryRootMayItselfBeALink) {
    const fs::path real = temp_home_.home() / "RealLibrary";
    // The library moves away and a link takes its old path, so root() still works but now passes
    // through a link.
    fs::rename(root(), real);
    fs::create_directory_symlink(real, root());
    EXPECT_TRUE(paths::lies_inside_library(root() / kBook / "characters"));
    EXPECT_TRUE(paths::lies_inside_library(real / kBook / "characters"));
    // "RealLibrary 2" begins with the same characters as "RealLibrary", so a plain string prefix
    // test would wrongly accept it; whole path components have to match.
    EXPECT_FALSE(paths::lies_inside_library(temp_home_.home() / "RealLibrary 2" / "x"));
    content::write_character(kBook, character("c1"));
    EXPECT_TRUE(fs::exists(real / kBook / "characters" / "c1.json"));
}

}  // namespace outside_links_test
}  // namespace orvik::library
