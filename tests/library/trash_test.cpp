// Deleting books into the trash, the purge of old entries and restoring.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs_error.h"
#include "base/timestamp.h"
#include "commands/library/trash.h"
#include "library_fixture.h"
#include "support/manual_clock.h"

namespace fs = std::filesystem;

namespace orvik::library {
namespace {

using testing::BookMeta;
using testing::error_of;
using testing::read_text;
using testing::write_text;

// Checks how book folders are moved into .trash, purged there by age and brought back. The fixture
// tests lay out a library on disk, call delete_project or restore_project, then look at the
// returned name or error text and at the folders left behind. An entry's name carries the time of
// deletion in Unix milliseconds, then "__", then the former folder name, and both the purge and
// the restore depend on it. A delete also runs the purge, so old entries laid out beforehand
// vanish during it. Time stands still unless a test moves it, which makes entry names exact.
constexpr std::int64_t kNow = 1'700'000'000'000;

class TrashTest : public testing::LibraryTest {
protected:
    TrashTest() : clock_(Timestamp::from_unix_millis(kNow)), scoped_(clock_) {}
    void SetUp() override { fs::create_directories(root()); }

    // Only names the path and creates nothing, so tests can assert that a refused call has not
    // made the folder.
    fs::path trash() const { return root() / ".trash"; }

    // Must stay declared before scoped_, which is built from it: members are constructed in this
    // order and destroyed in reverse, so the clock outlives its user.
    testing::ManualClock clock_;
    ScopedClock scoped_;
};

TEST(TrashEntryName, TimeStampsAndFormerNames) {
    struct Case {
        std::string name;
        std::optional<std::int64_t> time;
        std::string former;
    };
    // The name is split at the first "__", so "12__a__b.orvikproj" gives 12 and "a__b.orvikproj".
    // The time must be a whole signed 64-bit decimal: a sign is accepted, while a stray letter or
    // space, a lone minus or a value one past the 64-bit maximum gives no time. The former name
    // comes out even when the time does not. Without "__" the whole name is read as the time and a
    // default book name stands in.
    const std::vector<Case> cases = {
        {"1700000000000__Voyage.orvikproj", 1'700'000'000'000, "Voyage.orvikproj"},
        {"12__a__b.orvikproj", 12, "a__b.orvikproj"},
        {"123", 123, "Restored Book.orvikproj"},
        {"-5__X.orvikproj", -5, "X.orvikproj"},
        {"+5__X.orvikproj", 5, "X.orvikproj"},
        {"-9223372036854775808__X", INT64_MIN, "X"},
        {"9223372036854775808__X", std::nullopt, "X"},
        {"__X.orvikproj", std::nullopt, "X.orvikproj"},
        {"12a__X", std::nullopt, "X"},
        {"1 2__X", std::nullopt, "X"},
        {" 12__X", std::nullopt, "X"},
        {"-__X", std::nullopt, "X"},
        {"12__", 12, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trash_entry_time(c.name), c.time) << c.name;
        EXPECT_EQ(trash_entry_former_name(c.name), c.former) << c.name;
    }
}

TEST_F(TrashTest, DeleteAndRestoreBringTheSameFolderBack) {
    add_book("Voyage.orvikproj", BookMeta{.id = "v"});
    write_text(root() / "library_order.json", R"(["v"])");
    const std::string entry = delete_project("Voyage.orvikproj");
    // The stopped clock makes this exact: "1700000000000__Voyage.orvikproj".
    EXPECT_EQ(entry, std::to_string(kNow) + "__Voyage.orvikproj");
    EXPECT_FALSE(fs::exists(root() / "Voyage.orvikproj"));
    EXPECT_TRUE(fs::exists(trash() / entry / "manifest.json"));

    EXPECT_EQ(restore_project(entry), "Voyage.orvikproj");
    EXPECT_TRUE(fs::exists(root() / "Voyage.orvikproj" / "manifest.json"));
    // The order file still lists the book after the round trip, so it returns to its old place in
    // the order.
    EXPECT_EQ(read_text(root() / "library_order.json"), R"(["v"])");
    // The restore moved the entry out of the trash, so a second one finds nothing under that name.
    EXPECT_EQ(error_of([&] { restore_project(entry); }), "That book is no longer in the trash.");
}

TEST_F(TrashTest, RestoringOverATakenNameNumbersTheFolder) {
    // Folders that hold something: an empty one is what a move stopped half
    // way leaves, and takes no name.
    for (const fs::path& folder : {root() / "Voyage.orvikproj", trash() / "1__Voyage.orvikproj",
                                   trash() / "2__Voyage.orvikproj", trash() / "3", trash() / "4", trash() / "5__",
                                   trash() / "6__Twice.orvikproj.orvikproj", root() / "Twice.orvikproj.orvikproj"}) {
        write_text(folder / "notes.md", "kept");
    }
    // Numbering starts at 2 and takes the first free number: the folder restored here makes the
    // next one "(restored 3)".
    EXPECT_EQ(restore_project("1__Voyage.orvikproj"), "Voyage (restored 2).orvikproj");
    EXPECT_EQ(restore_project("2__Voyage.orvikproj"), "Voyage (restored 3).orvikproj");
    // An entry without "__" has no former name and gets the default one, which is then taken when
    // "4" asks for it.
    EXPECT_EQ(restore_project("3"), "Restored Book.orvikproj");
    EXPECT_EQ(restore_project("4"), "Restored Book (restored 2).orvikproj");
    // An empty former name is not used bare. The number goes onto an empty stem, hence the leading
    // space.
    EXPECT_EQ(restore_project("5__"), " (restored 2).orvikproj");
    // Both suffixes are taken off before the number is added, and one is put back.
    EXPECT_EQ(restore_project("6__Twice.orvikproj.orvikproj"), "Twice (restored 2).orvikproj");
    EXPECT_TRUE(fs::is_directory(root() / "Voyage.orvikproj"));
}

TEST_F(TrashTest, ThePurgeRemovesOnlyFoldersOlderThanThirtyDays) {
    // Thirty days in milliseconds is 30 * 24 * 3600 * 1000 = 2'592'000'000, so the cutoff is
    // 1'697'408'000'000.
    const std::int64_t cutoff = kNow - 2'592'000'000;
    // An entry exactly at the cutoff is not yet older than it. Names without a readable time stay
    // whatever their age, since nothing tells when they were deleted.
    const std::vector<std::string> kept = {
        std::to_string(cutoff) + "__Edge.orvikproj", "__Empty.orvikproj", "12a__Letter.orvikproj",
        "1 2__Space.orvikproj", std::to_string(kNow) + "__New.orvikproj",
    };
    // Negative times count as old, and "42" shows that a bare number without "__" is read as a
    // time too.
    const std::vector<std::string> purged = {
        std::to_string(cutoff - 1) + "__Old.orvikproj", "-5__Negative.orvikproj", "42",
    };
    for (const std::string& name : kept) write_text(trash() / name / "manifest.json", "{}");
    // The nested folder makes the purge remove a whole tree, not just an empty folder.
    for (const std::string& name : purged) write_text(trash() / name / "deep" / "file", "x");
    write_text(trash() / "7__Plain.orvikproj", "a plain file stays");
    write_text(root() / "Outside" / "keep.txt", "target of a link");
    // The link's name is old enough to be purged. Only the link may go: following it would delete
    // a folder outside the trash.
    fs::create_directory_symlink(root() / "Outside", trash() / "8__Link.orvikproj");

    fs::create_directories(root() / "Next.orvikproj");
    // This delete is what triggers the purge of everything laid out above.
    const std::string entry = delete_project("Next.orvikproj");
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(trash() / name)) << name;
    for (const std::string& name : purged) EXPECT_FALSE(fs::exists(trash() / name)) << name;
    EXPECT_TRUE(fs::exists(trash() / "7__Plain.orvikproj"));
    // Looks at the link itself, because plain fs::exists follows it and would also report false
    // for a link left dangling.
    EXPECT_FALSE(fs::exists(fs::symlink_status(trash() / "8__Link.orvikproj")));
    EXPECT_EQ(read_text(root() / "Outside" / "keep.txt"), "target of a link");
    EXPECT_TRUE(fs::exists(trash() / entry));
}

TEST_F(TrashTest, EntryAtTheCutoffGoesOneMillisecondLater) {
    // Exactly thirty days old at the first delete, and one millisecond past that at the second.
    const std::string old = std::to_string(kNow - 2'592'000'000) + "__Edge.orvikproj";
    fs::create_directories(trash() / old);
    fs::create_directories(root() / "A.orvikproj");
    // Two books are needed because each purge is set off by a delete.
    fs::create_directories(root() / "B.orvikproj");
    delete_project("A.orvikproj");
    EXPECT_TRUE(fs::exists(trash() / old));
    clock_.advance_millis(1);
    delete_project("B.orvikproj");
    EXPECT_FALSE(fs::exists(trash() / old));
}

TEST_F(TrashTest, DeleteMovesOnlyBookFolders) {
    fs::create_directories(root() / "_series" / "saga");
    fs::create_directories(root() / "Fonts");
    write_text(root() / "File.orvikproj", "not a folder");
    write_text(root() / "library_order.json", "[]");
    // A name needs the book suffix and must also belong to a folder: File.orvikproj has the suffix
    // but is a plain file, and is refused with the same text.
    for (const std::string name : {"_series", "Fonts", "File.orvikproj", "library_order.json", ".trash"}) {
        EXPECT_EQ(error_of([&] { delete_project(name); }), "Invalid project path") << name;
    }
    EXPECT_TRUE(fs::exists(root() / "_series" / "saga"));
    EXPECT_TRUE(fs::exists(root() / "File.orvikproj"));
    // The refusal comes before the trash folder is made for a move, so none is left behind.
    EXPECT_FALSE(fs::exists(trash()));
}

TEST_F(TrashTest, BadNamesAreRefusedBeforeAnythingChanges) {
    fs::create_directories(root() / "a..b.orvikproj");
    // Both kinds of slash are refused on every platform, so a name cannot reach outside the
    // library folder or below its top level.
    for (const std::string name : {"", ".", "..", "../a..b.orvikproj", "x/y.orvikproj", "x\\y.orvikproj"}) {
        EXPECT_EQ(error_of([&] { delete_project(name); }), "Invalid project path") << name;
    }
    EXPECT_FALSE(fs::exists(trash()));
    // There is no trash here at all, yet the error is about the name, which shows that the name is
    // checked before the entry is looked up.
    for (const std::string name : {"", ".", "..", "1__a/b", "1__a\\b", "../1__a"}) {
        EXPECT_EQ(error_of([&] { restore_project(name); }), "Invalid trash entry") << name;
    }
    EXPECT_TRUE(fs::exists(root() / "a..b.orvikproj"));
}

TEST_F(TrashTest, DeletingAMissingFolderFailsWithTheSystemText) {
    // The trash folder made for the move goes again when the move fails.
    EXPECT_EQ(error_of([&] { delete_project("Gone.orvikproj"); }), os_error_text(ENOENT));
    EXPECT_FALSE(fs::exists(trash()));
    // A trash folder that does not exist gives the same message as a missing entry.
    EXPECT_EQ(error_of([&] { restore_project("1__Gone.orvikproj"); }), "That book is no longer in the trash.");
    // One that was there stays, with what it holds.
    const std::string kept = std::to_string(kNow) + "__Kept.orvikproj";
    // The entry carries the current time, so the purge has no reason to touch it.
    write_text(trash() / kept / "manifest.json", "kept");
    EXPECT_EQ(error_of([&] { delete_project("Gone.orvikproj"); }), os_error_text(ENOENT));
    EXPECT_EQ(read_text(trash() / kept / "manifest.json"), "kept");
    // Leaves the trash empty but present. The failing delete below must not remove it, since that
    // call did not create it: emptiness alone is no reason to clean it up.
    fs::remove_all(trash() / kept);
    EXPECT_EQ(error_of([&] { delete_project("Gone.orvikproj"); }), os_error_text(ENOENT));
    EXPECT_TRUE(fs::is_directory(trash()));
}

TEST_F(TrashTest, AMoveNeverReplacesAnEntry) {
    write_text(root() / "Same.orvikproj" / "manifest.json", "first");
    const std::string entry = delete_project("Same.orvikproj");
    // A new book under the old name, deleted while the clock stands still, asks for the very entry
    // name already in use.
    write_text(root() / "Same.orvikproj" / "manifest.json", "second");
    // The same millisecond gives the same entry name: the earlier one stays.
    EXPECT_EQ(error_of([&] { delete_project("Same.orvikproj"); }), os_error_text(EEXIST));
    EXPECT_EQ(read_text(trash() / entry / "manifest.json"), "first");
    // The refused move leaves the second book whole in the library, so neither copy is lost.
    EXPECT_EQ(read_text(root() / "Same.orvikproj" / "manifest.json"), "second");
}


// Book folders of 241 to 255 bytes (renamed by hand or by a sync tool) go to
// the trash under a shortened entry name and come back under their own.
TEST_F(TrashTest, FolderNamesAtTheLengthLimitGoAndComeBackWhole) {
    const std::string e_acute = "\xC3\xA9";
    // The time and "__" take 13 + 2 = 15 bytes, so a 240-byte name just fits the 255-byte limit
    // and 241 is the first that must be shortened. In the last name the single "c" puts the
    // two-byte characters at odd offsets, so a cut at an even byte count would split one.
    const std::vector<std::string> names = {
        std::string(231, 'a') + ".orvikproj",                     // 241 bytes
        std::string(245, 'b') + ".orvikproj",                     // 255 bytes
        "c" + [&] { std::string s; for (int i = 0; i < 122; ++i) s += e_acute; return s; }() + ".orvikproj",  // 255
    };
    for (const std::string& name : names) {
        write_text(root() / name / "manifest.json", "{}");
        write_text(root() / name / "scenes" / "s.json", "scene");
        std::string entry;
        EXPECT_EQ(error_of([&] { entry = delete_project(name); }), "") << name.size();
        // Stops the test here, because an empty entry would make the next path the trash folder
        // itself and the check on it would pass.
        ASSERT_FALSE(entry.empty());
        EXPECT_LE(entry.size(), 255u);
        EXPECT_TRUE(fs::is_directory(trash() / entry));
        EXPECT_FALSE(fs::exists(root() / name));
        EXPECT_EQ(restore_project(entry), name);
        EXPECT_EQ(read_text(root() / name / "scenes" / "s.json"), "scene");
        std::vector<std::string> kept;
        // Lists the whole folder to show that the file which kept the full name is gone. The order
        // of iteration is unspecified, hence the sort.
        for (const auto& e : fs::directory_iterator(root() / name)) kept.push_back(e.path().filename());
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, (std::vector<std::string>{"manifest.json", "scenes"}));
        // Taken again: the numbered name is shortened to fit too.
        const std::string again = delete_project(name);
        // Takes the name again before the restore. The added " (restored 2)" and the suffix need
        // 23 bytes, leaving 232 for the stem: the 231-byte stem fits, the 245-byte ones must be
        // cut.
        write_text(root() / name / "manifest.json", "{}");
        const std::string numbered = restore_project(again);
        EXPECT_LE(numbered.size(), 255u);
        EXPECT_TRUE(numbered.ends_with(" (restored 2).orvikproj")) << numbered;
        EXPECT_TRUE(fs::is_directory(root() / numbered));
    }
}

// The hidden file that keeps a shortened entry's full name is obeyed only in
// the entry shortened from it, and only for a name a book folder may have;
// any other is passed over, and it is gone from every restored book.
TEST_F(TrashTest, AKeptFormerNameIsObeyedOnlyInTheEntryShortenedFromIt) {
    const std::string long_name = std::string(240, 'a') + ".orvikproj";                     // 250 bytes
    const std::string long_colon_name = "Part 1: " + std::string(230, 'c') + ".orvikproj";  // 248
    const std::string now = std::to_string(kNow) + "__";
    struct Case {
        const char* what;
        // Run only when its case is reached. With the clock stopped, two cases delete the same
        // long name and two lay out the same entry by hand, so building them all up front would
        // make them collide.
        std::function<std::string()> make_entry;  // gives the entry's name
        std::string restored;
    };
    const auto book_with_kept_name = [&](const std::string& folder, const std::string& kept) {
        write_text(root() / folder / "manifest.json", "{}");
        // An empty kept name means that no such file is written.
        if (!kept.empty()) write_text(root() / folder / ".former-folder-name", kept);
    };
    // Writes straight into the trash without delete_project, as if someone had made the entry by
    // hand.
    const auto entry_by_hand = [&](const std::string& entry, const std::string& kept) {
        write_text(trash() / entry / "manifest.json", "{}");
        write_text(trash() / entry / ".former-folder-name", kept);
        return entry;
    };
    // An entry that was not shortened, or no longer matches the name it keeps, comes back under
    // the name in the entry itself. In the last case the match is right but the kept name holds a
    // colon, so the shortened name is used. Its empty restored field means that the expected name
    // is worked out below.
    const std::vector<Case> cases = {
        {"shortened from it",
         [&] {
             book_with_kept_name(long_name, "");
             return delete_project(long_name);
         },
         long_name},
        {"left by a delete cut short, in a book later renamed by hand",
         [&] {
             book_with_kept_name("Renamed.orvikproj", long_name);
             return delete_project("Renamed.orvikproj");
         },
         "Renamed.orvikproj"},
        {"in an entry renamed by hand",
         [&] {
             book_with_kept_name(long_name, "");
             const std::string entry = delete_project(long_name);
             fs::rename(trash() / entry, trash() / (now + "Other.orvikproj"));
             return now + "Other.orvikproj";
         },
         "Other.orvikproj"},
        {"forged, naming another book", [&] { return entry_by_hand(now + "Mine.orvikproj", "Theirs.orvikproj"); },
         "Mine.orvikproj"},
        {"forged, holding a colon", [&] { return entry_by_hand(now + "Mine.orvikproj", "Mi:ne.orvikproj"); },
         "Mine.orvikproj"},
        {"holding a colon, in the entry shortened from it",
         [&] {
             book_with_kept_name(long_colon_name, "");
             return delete_project(long_colon_name);
         },
         ""},  // the entry's own (shortened, colon-free) name
    };
    for (const Case& c : cases) {
        const std::string entry = c.make_entry();
        // Cuts off the time and the first "__", as the restore does.
        const std::string expected = c.restored.empty() ? entry.substr(entry.find("__") + 2) : c.restored;
        std::string restored;
        EXPECT_EQ(error_of([&] { restored = restore_project(entry); }), "") << c.what;
        EXPECT_EQ(restored, expected) << c.what;
        EXPECT_EQ(restored.find(':'), std::string::npos) << c.what;
        EXPECT_TRUE(fs::is_regular_file(root() / restored / "manifest.json")) << c.what;
        EXPECT_FALSE(fs::exists(fs::symlink_status(root() / restored / ".former-folder-name"))) << c.what;
        // Frees the name for the next case, which may expect the same one without a number.
        fs::remove_all(root() / restored);
    }
}

}  // namespace
}  // namespace orvik::library
