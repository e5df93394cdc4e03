// The shelf copy kept with the backups, and its fold-back at restore time.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/library/library_files.h"
#include "commands/library/shelf_layout.h"
#include "library_fixture.h"

namespace fs = std::filesystem;

namespace orvik::library {
namespace {

using records::LibraryStack;
using records::ShelfLayout;
using testing::BookMeta;
using testing::read_text;
using testing::write_text;
using Ids = std::vector<std::string>;

// The tests keep two layouts apart: the library's own files under root() and the one copy beside
// the backups. A snapshot takes the library's layout and adds what the copy still knows of books
// that are gone. A restore goes the other way: the book comes back under a new id, N for the old
// X, takes in the library the place X has in the copy, and then X becomes N in the copy. The copy
// is written last, so a failed restore can still find X there.
LibraryStack stack(std::string id, Ids books, std::string front = "", std::string name = "Stack") {
    return LibraryStack{.id = std::move(id), .books = std::move(books), .front = std::move(front),
                        .name = std::move(name), .follow_last = true};
}

class ShelfLayoutTest : public testing::LibraryTest {
protected:
    void SetUp() override { fs::create_directories(backups()); fs::create_directories(root()); }

    fs::path backups() const { return temp_home_.home() / "dest" / "Morvane Backups"; }
    fs::path copy() const { return backups() / "home-screen.json"; }

    void library_has(const ShelfLayout& layout) const { write_library_layout(root(), layout); }
    void copy_has(const ShelfLayout& layout) const { serialize_home_screen(copy(), layout); }
    void restore(const std::set<std::string>& present = {}) const {
        merge_home_screen_on_restore(root(), backups(), present, "X", "N");
    }
};

TEST_F(ShelfLayoutTest, MissingOrBrokenCopiesReadAsEmpty) {
    EXPECT_TRUE(read_home_screen(copy()).order.empty());
    // One stack with a number for an id spoils the whole file: the good order list is dropped too.
    write_text(copy(), R"({"order":["a"],"stacks":[{"id":1}]})");
    EXPECT_TRUE(read_home_screen(copy()).order.empty());
    // Text after the closing brace counts as broken, while a member left out, as in the next copy,
    // reads as an empty list.
    write_text(copy(), R"({"archive":["a"]} x)");
    EXPECT_TRUE(read_home_screen(copy()).archive.empty());
    write_text(copy(), R"({"archive":["a"]})");
    const ShelfLayout layout = read_home_screen(copy());
    EXPECT_EQ(layout.archive, Ids{"a"});
    EXPECT_TRUE(layout.order.empty());
}

TEST_F(ShelfLayoutTest, TheCopyIsWrittenPrettyInKeyOrder) {
    copy_has(ShelfLayout{.order = {"a"}, .archive = {}, .stacks = {}});
    EXPECT_EQ(read_text(copy()), "{\n  \"order\": [\n    \"a\"\n  ],\n  \"archive\": [],\n  \"stacks\": []\n}");
}

TEST_F(ShelfLayoutTest, RenameReplacesEveryMention) {
    // X stands as a book id, a stack id and a stack name at once; the book mentions alone change,
    // and repeats stay repeats.
    ShelfLayout layout{.order = {"X", "a", "X"}, .archive = {"X"},
                       .stacks = {stack("X", {"X", "b"}, "X", "X"), stack("s", {"b"}, "b")}};
    rename_book_in_layout(layout, "X", "N");
    EXPECT_EQ(layout.order, (Ids{"N", "a", "N"}));
    EXPECT_EQ(layout.archive, Ids{"N"});
    EXPECT_EQ(layout.stacks[0].books, (Ids{"N", "b"}));
    EXPECT_EQ(layout.stacks[0].front, "N");
    EXPECT_EQ(layout.stacks[0].id, "X");
    EXPECT_EQ(layout.stacks[0].name, "X");
    EXPECT_EQ(layout.stacks[1].front, "b");
}

TEST_F(ShelfLayoutTest, BookIdsCountEveryReadableBookFolder) {
    add_book("A.orvikproj", BookMeta{.id = "a"});
    add_book("S.orvikproj", BookMeta{.id = "s", .more_members = R"("isSample":true)"});
    add_book("Other", BookMeta{.id = "other"});
    write_text(root() / "Bad.orvikproj" / "manifest.json", "{");
    // Samples count; a folder without the .orvikproj ending does not, and one with an unreadable
    // manifest is passed over without an error.
    EXPECT_EQ(book_ids_in_folder(root()), (std::set<std::string>{"a", "s"}));
    EXPECT_TRUE(book_ids_in_folder(root() / "missing").empty());
}

TEST_F(ShelfLayoutTest, TheSnapshotRemembersBooksThatLeftTheLibrary) {
    add_book("A.orvikproj", BookMeta{.id = "a"});
    add_book("B.orvikproj", BookMeta{.id = "b"});
    library_has(ShelfLayout{.order = {"b", "a"}, .archive = {"a"},
                            .stacks = {stack("s1", {"a"}, "a")}});
    copy_has(ShelfLayout{.order = {"gone", "a", "gone", "gone2"}, .archive = {"gone", "a"},
                         .stacks = {stack("s1", {"gone", "b", "a"}), stack("s2", {"gone"}, "gone", "Old"),
                                    stack("s3", {"a", "gone"}), stack("s2", {"gone3"})}});
    write_home_screen_snapshot(root(), backups());
    const ShelfLayout snapshot = read_home_screen(copy());
    // The library's b, a come first, then the copy's ids that are neither in the library nor
    // listed yet: gone once, then gone2.
    EXPECT_EQ(snapshot.order, (Ids{"b", "a", "gone", "gone2"}));
    EXPECT_EQ(snapshot.archive, (Ids{"a", "gone"}));
    // s3 is dropped: the library no longer has that stack though its book a is still there. s2
    // held gone books alone, so it is kept.
    ASSERT_EQ(snapshot.stacks.size(), 2u);
    EXPECT_EQ(snapshot.stacks[0].id, "s1");
    // b is in the library but not in its s1, so the library's word stands and b is not put back;
    // gone is.
    EXPECT_EQ(snapshot.stacks[0].books, (Ids{"a", "gone"}));
    EXPECT_EQ(snapshot.stacks[1].id, "s2");
    EXPECT_EQ(snapshot.stacks[1].name, "Old");
    EXPECT_EQ(snapshot.stacks[1].books, (Ids{"gone", "gone3"}));  // the second "s2" joins the first
}

TEST_F(ShelfLayoutTest, ARestoredBookTakesItsPlaceBeforeTheNextBookStillThere) {
    library_has(ShelfLayout{.order = {"A", "C"}});
    copy_has(ShelfLayout{.order = {"A", "X", "B", "C"}});
    restore();
    // B follows X in the copy but is not in the library, so C is the next one there and N goes
    // before it.
    EXPECT_EQ(read_id_list_file(root(), kOrderFile), (Ids{"A", "N", "C"}));
    EXPECT_EQ(read_home_screen(copy()).order, (Ids{"A", "N", "B", "C"}));
}

TEST_F(ShelfLayoutTest, ARestoredBookWithNothingAfterItGoesLast) {
    // N is already in the library's order; it is moved to the end, not listed twice.
    library_has(ShelfLayout{.order = {"N", "A", "C"}});
    copy_has(ShelfLayout{.order = {"A", "X"}});
    restore();
    EXPECT_EQ(read_id_list_file(root(), kOrderFile), (Ids{"A", "C", "N"}));
}

TEST_F(ShelfLayoutTest, NothingChangesWhileTheOldBookIsStillPresent) {
    library_has(ShelfLayout{.order = {"A"}});
    copy_has(ShelfLayout{.order = {"X", "A"}});
    const std::string before = read_text(root() / "library_order.json");
    // With X still present the restored book is a second one, so it takes over neither the place
    // nor the id.
    restore({"X"});
    EXPECT_EQ(read_text(root() / "library_order.json"), before);
    EXPECT_EQ(read_home_screen(copy()).order, (Ids{"X", "A"}));
}

TEST_F(ShelfLayoutTest, NothingChangesWithoutACopy) {
    fs::create_directories(copy());  // not a regular file
    restore();
    EXPECT_FALSE(fs::exists(root() / "library_order.json"));
}

TEST_F(ShelfLayoutTest, TheArchiveMarkComesBackOnce) {
    library_has(ShelfLayout{.archive = {"A"}});
    copy_has(ShelfLayout{.archive = {"X"}});
    restore();
    EXPECT_EQ(read_id_list_file(root(), kArchiveFile), (Ids{"A", "N"}));
    restore();  // the copy names N now, and the library already holds it
    EXPECT_EQ(read_id_list_file(root(), kArchiveFile), (Ids{"A", "N"}));
}

TEST_F(ShelfLayoutTest, AGoneStackComesBackWhole) {
    library_has(ShelfLayout{});
    copy_has(ShelfLayout{.stacks = {stack("s", {"D", "X", "B"}, "X", "Saga")}});
    restore();
    const std::vector<LibraryStack> stacks = read_stacks_file(root());
    ASSERT_EQ(stacks.size(), 1u);
    // D and B come back with it though the library's lists don't name them, and the front follows
    // the new id.
    EXPECT_EQ(stacks[0].books, (Ids{"D", "N", "B"}));
    EXPECT_EQ(stacks[0].front, "N");
    EXPECT_EQ(stacks[0].name, "Saga");
    EXPECT_TRUE(stacks[0].follow_last);
}

TEST_F(ShelfLayoutTest, AnExistingStackTakesTheBookInItsOldPlace) {
    library_has(ShelfLayout{.stacks = {stack("s", {"B", "D", "E"}, "B")}});
    copy_has(ShelfLayout{.stacks = {stack("s", {"D", "X", "B"}, "X")}});
    restore();
    const std::vector<LibraryStack> stacks = read_stacks_file(root());
    ASSERT_EQ(stacks.size(), 1u);
    // The copy's order D, N, B leads and the library's extra E goes after it; putting N before B
    // in the library's own order would give N, B, D, E.
    EXPECT_EQ(stacks[0].books, (Ids{"D", "N", "B", "E"}));
    EXPECT_EQ(stacks[0].front, "N");
}

TEST_F(ShelfLayoutTest, ABookAlreadyInAnotherStackStaysThere) {
    // N already sits in t, so s is not brought back for it.
    library_has(ShelfLayout{.stacks = {stack("t", {"N"})}});
    copy_has(ShelfLayout{.stacks = {stack("s", {"X"})}});
    restore();
    const std::vector<LibraryStack> stacks = read_stacks_file(root());
    ASSERT_EQ(stacks.size(), 1u);
    EXPECT_EQ(stacks[0].id, "t");
}

TEST_F(ShelfLayoutTest, AFailedLibraryWriteLeavesTheCopyAsItWas) {
    copy_has(ShelfLayout{.order = {"X"}});
    // A folder at this name makes the archive write fail. The order is written before it and
    // already has N; the copy still says X, so the restore can be asked for again.
    fs::create_directories(root() / "library_archive.json");
    EXPECT_NE(testing::error_of([&] { restore(); }), "");
    EXPECT_EQ(read_id_list_file(root(), kOrderFile), Ids{"N"});
    EXPECT_EQ(read_home_screen(copy()).order, Ids{"X"});
}

TEST_F(ShelfLayoutTest, ABackupAfterARestoreKeepsOnlyTheNewId) {
    add_book("Restored.orvikproj", BookMeta{.id = "N"});
    library_has(ShelfLayout{});
    copy_has(ShelfLayout{.order = {"X"}, .archive = {"X"}});
    restore();
    write_home_screen_snapshot(root(), backups());
    const ShelfLayout snapshot = read_home_screen(copy());
    // Had the copy kept X, the snapshot would take it for a gone book and list it after N.
    EXPECT_EQ(snapshot.order, Ids{"N"});
    EXPECT_EQ(snapshot.archive, Ids{"N"});
}

}  // namespace
}  // namespace orvik::library
