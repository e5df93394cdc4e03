// The shared file set of a book: collecting, checking names, writing back.

#include <climits>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include <cstdlib>

#include <gtest/gtest.h>

#include "base/text.h"
#include "base/timestamp.h"
#include "cloud/collab/guest_link_key.h"
#include "cloud/collab/versions.h"
#include "cloud/exchange/book_folders.h"
#include "cloud/exchange/making.h"
#include "cloud/exchange/received_files.h"
#include "cloud/exchange/setting_aside.h"
#include "cloud/exchange/shared_files.h"
#include "json/reader.h"
#include "json/writer.h"
#include "records/error_body.h"
#include "support/file_faults.h"
#include "support/file_helpers.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using namespace orvik;
using orvik::testing::read_text;
using orvik::testing::write_text;

namespace shared_files_test {

// A book folder in a temporary library is turned into the set of files its members share, and
// received files are written back into it. The fixture lays down one manifest, and the tests add
// the scenes, manuscript files or book matter they need. Collecting builds book.json from the
// manifest and the book matter; writing goes the other way and folds a received book.json into
// both. Further tests cover entries that stand in the way and are moved or copied aside, up to the
// limits on name and path length, then history copies, opening a book and guest links.
json::Value j(const std::string& text) { return json::parse_text(text); }

// Several values are here to be recognised later: bookType "novel" must survive a received
// "children", extra 7 must survive a fold though it is never shared, and the fixed updatedAt lets
// a test see that the time was renewed.
constexpr const char* kManifest =
    R"({"schemaVersion":1,"id":"book-1","title":"T","subtitle":"S","author":"A","synopsis":"Y",)"
    R"("coverImage":{"kind":"generated","path":null},"createdAt":"2024-01-01T00:00:00+00:00",)"
    R"("updatedAt":"2024-01-01T00:00:00+00:00","lastEditPosition":{"chapterId":null,"sceneId":null},)"
    R"("structure":[],"characters":[],"lore":{"hasContent":false},"bookType":"novel","extra":7})";

// GoogleTest makes a new fixture object for each test, so every test starts from a book that holds
// just the manifest.
class SharedFiles : public ::testing::Test {
protected:
    void SetUp() override { write_text(book() / "manifest.json", kManifest); }
    // In a library root: received files are written only inside one.
    fs::path library() const { return home_.library_root(); }
    fs::path book() const { return library() / "Book.orvikproj"; }
    // Gives "code: message" for a BodyError and "" when the action throws nothing, so an action
    // that wrongly succeeds fails the comparison. Other exceptions pass through and fail the test.
    std::string code_of(const std::function<void()>& action) {
        try {
            action();
        } catch (const BodyError& e) {
            return e.body().code + ": " + e.body().message;
        }
        return "";
    }
    orvik::testing::TempHome home_;
};

TEST_F(SharedFiles, DescriptionHasSixMembersAlwaysAndDocumentOnlyAsObject) {
    // The document is an array and is dropped, while missing texts become "" and a missing
    // bookType becomes "fiction".
    auto description = exchange::book_description(j(R"({"title":"T","document":[1],"structure":[]})"), nullptr);
    EXPECT_EQ(json::to_compact(description),
              R"({"author":"","bookType":"fiction","structure":[],"subtitle":"","synopsis":"","title":"T"})");
    description = exchange::book_description(j(R"({"document":{"a":1}})"), nullptr);
    EXPECT_EQ(*description.find("document"), j(R"({"a":1})"));
    // The texts as the manifest reader holds them, and as a new member's
    // manifest is made from the description: the same whatever the owner's
    // manifest lacks or holds as null.
    description = exchange::book_description(
        j(R"({"title":"T","subtitle":null,"author":"A","synopsis":7,"bookType":"picturebook","structure":[]})"),
        nullptr);
    // A null subtitle and the number 7 as synopsis both come out as "", just like members that are
    // missing.
    EXPECT_EQ(json::to_compact(description),
              R"({"author":"A","bookType":"picturebook","structure":[],"subtitle":"","synopsis":"","title":"T"})");
}

struct PageCase {
    const char* matter;
    const char* page;  // "" = no page member
};

class PageFromMatter : public ::testing::TestWithParam<PageCase> {};

TEST_P(PageFromMatter, TakesTheMembersItShould) {
    const json::Value matter = j(GetParam().matter);
    // The manifest is an empty object, so whatever page holds can have come only from the book
    // matter.
    const json::Value description = exchange::book_description(json::Value(json::Object{}), &matter);
    const json::Value* page = description.find("page");
    EXPECT_EQ(page ? json::to_compact(*page) : "", GetParam().page);
}

// bookPage is taken when it is a boolean, even false, but the text "yes" isn't. partsAlways false
// and parts null leave no trace, and when nothing remains there is no page member at all rather
// than an empty one. The advanced member comes along beside bookPage true and is dropped beside
// bookPage false.
INSTANTIATE_TEST_SUITE_P(
    Table, PageFromMatter,
    ::testing::Values(PageCase{R"({"bookPage":false})", R"({"bookPage":false})"},
                      PageCase{R"({"bookPage":"yes","partsAlways":false})", ""},
                      PageCase{R"({"partsAlways":true,"parts":null,"inserts":[1]})", R"({"inserts":[1],"partsAlways":true})"},
                      PageCase{R"({"bookPage":true,"advanced":{"a":1},"partsAlways":true,"parts":[2]})",
                               R"({"advanced":{"a":1},"bookPage":true,"parts":[2],"partsAlways":true})"},
                      PageCase{R"({"bookPage":false,"advanced":{"a":1}})", R"({"bookPage":false})"},
                      PageCase{R"([])", ""}));

TEST_F(SharedFiles, CollectsScenesManuscriptCommentsAndPictureBook) {
    write_text(book() / "scenes" / "a.json", "A");
    write_text(book() / "scenes" / "sub" / "b.json", "B");
    write_text(book() / "scenes" / "notes.txt", "no");
    // Hidden names are left out among the scenes but not in the manuscript, where .cache/c.png is
    // collected.
    write_text(book() / "scenes" / ".hidden.json", "no");
    write_text(book() / "manuscript" / "img.png", "P");
    write_text(book() / "manuscript" / ".cache" / "c.png", "C");
    // A name ending in .part is left out of the manuscript, although other kinds of file there are
    // taken whatever their ending.
    write_text(book() / "manuscript" / "up.png.part", "no");
    write_text(book() / "comments.json", "{}");
    write_text(book() / "picturebook.json", "[]");
    write_text(book() / "book-matter.json", R"({"bookPage":true})");
    // The link points at a file that is itself shared and has a fitting name, so only its being a
    // link can keep it out.
    fs::create_symlink(book() / "comments.json", book() / "scenes" / "link.json");

    const auto set = exchange::collect_shared_files(book());
    std::vector<std::string> paths;
    for (const auto& [path, _] : set) paths.push_back(path);
    // The expected list is in byte order, which puts manuscript/.cache before manuscript/img.png.
    // Neither manifest.json nor book-matter.json appears under its own name.
    EXPECT_EQ(paths, (std::vector<std::string>{"book.json", "comments.json", "manuscript/.cache/c.png",
                                               "manuscript/img.png", "picturebook.json", "scenes/a.json",
                                               "scenes/sub/b.json"}));
    // The book matter arrives inside book.json as page, and the manifest's extra member stays at
    // home.
    EXPECT_EQ(set.at("book.json"),
              R"({"author":"A","bookType":"novel","page":{"bookPage":true},"structure":[],"subtitle":"S",)"
              R"("synopsis":"Y","title":"T"})");
}

TEST_F(SharedFiles, ManuscriptFilesAboveTheLimitAreLeftOut) {
    // Growing an empty file with resize_file gives the exact size without building a text that
    // large in the test.
    auto sized = [&](const std::string& name, std::uintmax_t size) {
        write_text(book() / "manuscript" / name, "");
        fs::resize_file(book() / "manuscript" / name, size);
    };
    // The limit itself is still allowed; a single byte more leaves the file out without making the
    // collection fail.
    sized("at-limit.bin", exchange::kMaxSharedFileBytes);
    sized("over-limit.bin", exchange::kMaxSharedFileBytes + 1);
    const auto set = exchange::collect_shared_files(book());
    EXPECT_TRUE(set.contains("manuscript/at-limit.bin"));
    EXPECT_FALSE(set.contains("manuscript/over-limit.bin"));
}

TEST_F(SharedFiles, CollectFailsOnlyWithTheManifest) {
    fs::remove(book() / "manifest.json");
    // Only the code is compared, the first seven characters, so the message may change. If nothing
    // were thrown, code_of would give "" and the check would fail.
    EXPECT_EQ(code_of([&] { exchange::collect_shared_files(book()); }).substr(0, 7), "error: ");
}

struct NameCase {
    const char* path;
    bool accepted;
};

class SharedName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SharedName, IsAcceptedOrRefused) {
    EXPECT_EQ(exchange::is_shared_file_name(GetParam().path), GetParam().accepted) << GetParam().path;
}

// Names are matched with their case and needn't end in .json: scenes/ab passes, though scenes/a
// does not. Two dots in a row are refused even inside a name, as in a..b.png, and so are colons,
// backslashes, doubled slashes and a leading slash. manifest.json is refused as well, since its
// shared part travels as book.json.
INSTANTIATE_TEST_SUITE_P(
    Table, SharedName,
    ::testing::Values(NameCase{"book.json", true}, NameCase{"comments.json", true}, NameCase{"picturebook.json", true},
                      NameCase{"scenes/a", false}, NameCase{"scenes/ab", true}, NameCase{"manuscript/", true},
                      NameCase{"manuscript/a..b.png", false}, NameCase{"scenes/a:b.json", false},
                      NameCase{"scenes//a.json", false}, NameCase{"scenes\\a.json", false},
                      NameCase{"scenes/../../x.json", false}, NameCase{"/scenes/a.json", false},
                      NameCase{"manifest.json", false}, NameCase{"Book.json", false},
                      NameCase{"history/a/1.json", false}));

TEST_F(SharedFiles, ReceivedBookJsonFoldsIntoTheManifest) {
    // Each member tries a different outcome: null and a number where a text belongs, a good text,
    // a structure without the parts a chapter needs, an object, and a book type that differs from
    // the manifest's.
    exchange::write_shared_file(book(), "book.json",
                                R"({"title":null,"subtitle":"New","author":7,"structure":[{"id":"c"}],)"
                                R"("document":{"d":1},"bookType":"children","page":{"parts":null}})");
    const json::Value manifest = json::parse(read_text(book() / "manifest.json"));
    EXPECT_EQ(*manifest.find("title"), json::Value("T"));
    EXPECT_EQ(*manifest.find("subtitle"), json::Value("New"));
    EXPECT_EQ(*manifest.find("author"), json::Value("A"));       // not a text: kept
    EXPECT_EQ(*manifest.find("structure"), j("[]"));              // chapters the reader can't take: kept
    EXPECT_EQ(*manifest.find("document"), j(R"({"d":1})"));
    EXPECT_EQ(*manifest.find("bookType"), json::Value("novel"));  // never copied
    EXPECT_EQ(*manifest.find("extra"), json::Value(7));
    EXPECT_NE(*manifest.find("updatedAt"), json::Value("2024-01-01T00:00:00+00:00"));
    // There was no book-matter.json before, so it is created with version 1. Here parts null is
    // written as null, unlike in book_description, which drops it.
    EXPECT_EQ(read_text(book() / "book-matter.json"), R"({"parts":null,"version":1})");
}

// Book matter that can't take members is left exactly as it was, not replaced by a new object.
TEST_F(SharedFiles, PageIsNotAppliedToBookMatterThatIsNotAnObject) {
    write_text(book() / "book-matter.json", "[]");
    exchange::apply_shared_page(book(), j(R"({"page":{"bookPage":true}})"));
    EXPECT_EQ(read_text(book() / "book-matter.json"), "[]");
}

TEST_F(SharedFiles, OtherFilesAreWrittenWithTheirFolders) {
    exchange::write_shared_file(book(), "manuscript/deep/x.png", "PNG");
    EXPECT_EQ(read_text(book() / "manuscript" / "deep" / "x.png"), "PNG");
    // The refusal alone isn't enough: the next check looks where the path would have led, one
    // level above the book, to see that nothing was written there.
    EXPECT_EQ(code_of([&] { exchange::write_shared_file(book(), "../escape.json", "x"); }),
              "error: A shared book contains a file name that isn't allowed.");
    EXPECT_FALSE(fs::exists(library() / "escape.json"));
}

// Where the others turned a folder into a file (or back): folders left
// empty are removed, and what still stands in the way is named and moved
// to a free name beside it, its ending kept.
TEST_F(SharedFiles, WhatStandsInTheWayIsNamedAndMovedAside) {
    fs::create_directories(book() / "manuscript" / "empty" / "deeper");
    // Asking has a side effect: folders with no files in them are removed on the way, and the path
    // then counts as free.
    EXPECT_EQ(exchange::entry_in_the_way(book(), "manuscript/empty"), std::nullopt);
    EXPECT_FALSE(fs::exists(book() / "manuscript" / "empty"));
    // One hidden file is enough to make the folder count as full.
    write_text(book() / "manuscript" / "full" / ".hidden", "kept");
    EXPECT_EQ(exchange::entry_in_the_way(book(), "manuscript/full"), "manuscript/full");
    write_text(book() / "manuscript" / "a.txt", "mine");
    // For a path further down, the answer is the file that blocks it, not the path that was asked
    // for.
    EXPECT_EQ(exchange::entry_in_the_way(book(), "manuscript/a.txt/b/c.txt"), "manuscript/a.txt");
    EXPECT_EQ(exchange::entry_in_the_way(book(), "manuscript/new/c.txt"), std::nullopt);

    // A folder gets the mark at the end of its name, a file gets it before its ending.
    EXPECT_EQ(exchange::move_aside_shared_entry(book(), "manuscript/full"), "manuscript/full (yours)");
    EXPECT_EQ(read_text(book() / "manuscript" / "full (yours)" / ".hidden"), "kept");
    EXPECT_EQ(exchange::move_aside_shared_entry(book(), "manuscript/a.txt"), "manuscript/a (yours).txt");
    write_text(book() / "manuscript" / "a.txt", "mine again");
    // The plain mark is taken by the first move, so numbering goes on with 2 and the earlier copy
    // keeps its text.
    EXPECT_EQ(exchange::move_aside_shared_entry(book(), "manuscript/a.txt"), "manuscript/a (yours 2).txt");
    EXPECT_EQ(read_text(book() / "manuscript" / "a (yours).txt"), "mine");
    EXPECT_EQ(read_text(book() / "manuscript" / "a (yours 2).txt"), "mine again");
    write_text(book() / "manuscript" / "d.e" / ".notes", "dot");
    // A leading dot doesn't start an ending, and neither does the dot in the folder d.e, so the
    // mark goes last.
    EXPECT_EQ(exchange::move_aside_shared_entry(book(), "manuscript/d.e/.notes"), "manuscript/d.e/.notes (yours)");
    EXPECT_EQ(exchange::move_aside_shared_entry(book(), "manuscript/missing"), std::nullopt);
}

// Set aside on a disk without rename flags or links, where a move takes two
// steps, and killed at each rename on the way: what the kill leaves at
// "… (yours)" (at most an empty placeholder) is no entry of the author's,
// so the retry takes that name rather than going on to "… (yours 2)".
TEST_F(SharedFiles, AMoveAsideKilledHalfWayLeavesItsNameToTheRetry) {
    for (const bool folder : {false, true}) {
        const std::string path = folder ? "manuscript/drafts" : "manuscript/a.txt";
        const std::string aside = folder ? "manuscript/drafts (yours)" : "manuscript/a (yours).txt";
        // For a folder the file inside is what is written and checked, while path names the folder
        // that is moved.
        const fs::path mine = book() / (folder ? path + "/inside.md" : path);
        const fs::path kept = book() / (folder ? aside + "/inside.md" : aside);
        // Each round stops the move one rename later. When n passes the number of renames a move
        // makes, nothing is killed and the loop ends, so the number of steps needn't be known
        // here.
        for (int n = 1;; ++n) {
            SCOPED_TRACE((folder ? "a folder, killed at rename " : "a file, killed at rename ") + std::to_string(n));
            fs::remove_all(book() / "manuscript");
            write_text(mine, "mine");
            bool killed = false;
            {
                // The limited file system lasts only to the end of this block, so the retry below
                // runs with the ordinary one.
                const orvik::testing::LimitedFileSystem bare(orvik::testing::kBareFileSystem, book().string());
                killed = orvik::testing::killed_at(orvik::testing::FileCall::Rename, book().string(), n,
                                                   [&] { (void)exchange::move_aside_shared_entry(book(), path); });
            }
            if (!killed) break;
            // If the original is gone, the move had already happened before the kill, and there is
            // nothing left to retry.
            if (!fs::exists(mine)) {
                EXPECT_EQ(read_text(kept), "mine");  // moved before the kill
                continue;
            }
            EXPECT_EQ(exchange::move_aside_shared_entry(book(), path), aside);
            EXPECT_EQ(read_text(kept), "mine");
            EXPECT_FALSE(fs::exists(book() / path));
        }
    }
}

// A name that leaves no room for " (yours)" is cut, never inside a
// character, so that a long entry in the way is set aside like any other.
TEST_F(SharedFiles, AnEntryWithALongNameIsMovedAsideUnderANameThatFits) {
    std::string cyrillic;
    for (int i = 0; i < 127; ++i) cyrillic += "я";  // 254 bytes
    struct Case {
        std::string name;
        bool folder;
        std::string ending;
    };
    // The first name has 255 bytes; with " (yours)" taking 8 and ".txt" 4, at most 243 letters can
    // stay. The second must not simply be cut at 247 bytes, because that would split a two-byte
    // letter. The third is 255 bytes long and already ends in the mark: cutting it by 8 bytes and
    // adding the mark gives the same name again.
    const Case cases[] = {
        {std::string(251, 'a') + ".txt", false, ".txt"},
        {cyrillic, false, ""},
        // Cut to make room, its name would be its own: the next is taken.
        {std::string(243, 'b') + ".txt (yours)", true, ""},
    };
    for (const Case& c : cases) {
        const std::string path = "manuscript/" + c.name;
        const fs::path at = book() / "manuscript" / (c.folder ? fs::path(c.name) / "inside.md" : fs::path(c.name));
        std::set<std::string> names;
        // The second round puts a new entry under the same long name, so the shortened name from
        // the first is taken and a different one has to be found.
        for (const char* text : {"mine", "again"}) {
            write_text(at, text);
            const std::optional<std::string> moved = exchange::move_aside_shared_entry(book(), path);
            ASSERT_TRUE(moved.has_value()) << c.name.size();
            const std::string name = moved->substr(moved->rfind('/') + 1);
            EXPECT_LE(name.size(), 255u);
            EXPECT_TRUE(is_valid_utf8(name));
            // The number is optional in the pattern, because which rounds need one depends on the
            // name.
            EXPECT_TRUE(std::regex_match(name, std::regex(".* \\(yours( [0-9]+)?\\)" + c.ending))) << name;
            EXPECT_TRUE(names.insert(name).second) << name;
            EXPECT_FALSE(fs::exists(book() / path));
            EXPECT_TRUE(fs::exists(book() / *moved));
        }
    }
}

// Nor does a longer name put a file of a folder beyond the path limit: the
// name is cut so that the longest path below it stays within, and the
// folder stays where it is only when no mark fits at all.
TEST_F(SharedFiles, AFolderIsMovedAsideWithItsFilesWithinThePathLimit) {
    struct Case {
        std::string folder;
        std::size_t deepest;  // bytes of the longest path below it
        bool moved;
    };
    // A usable path has at most PATH_MAX - 1 bytes, as the closing null counts too, and the mark
    // adds 8. The first case may grow by 5, so its long name loses at least 3 bytes. The second
    // may grow by 6, so "deep" can become "de (yours)". The third may not grow at all, and a
    // one-letter name has nothing to give up.
    const Case cases[] = {
        {std::string(200, 'p'), PATH_MAX - 6, true},
        {"deep", PATH_MAX - 7, true},
        {"d", PATH_MAX - 1, false},
    };
    for (const Case& c : cases) {
        const std::string path = "manuscript/" + c.folder;
        fs::path deep = book() / "manuscript" / c.folder;
        while (deep.native().size() + 300 < c.deepest) deep /= std::string(150, 'd');
        // The last name fills up the exact length, less one byte for the slash before it.
        deep /= std::string(c.deepest - deep.native().size() - 1, 'f');
        ASSERT_EQ(deep.native().size(), c.deepest);
        write_text(deep, "far down");
        const std::optional<std::string> moved = exchange::move_aside_shared_entry(book(), path);
        EXPECT_EQ(moved.has_value(), c.moved) << c.folder;
        if (!moved) {
            EXPECT_EQ(read_text(deep), "far down");
            continue;
        }
        EXPECT_FALSE(fs::exists(book() / path));
        // Joins the folder's new name to the part of the path below the old one, which gives the
        // place where the deep file should now be.
        const std::string far = (book() / *moved).native() + deep.native().substr((book() / path).native().size());
        EXPECT_LT(far.size(), static_cast<std::size_t>(PATH_MAX)) << *moved;
        EXPECT_EQ(read_text(far), "far down") << *moved;
        fs::remove_all(book() / *moved);
    }
}

// A copy set beside a file deep in folders is written wherever the file
// itself fits, up to the path limit: its temporary name counts only in its
// folder, as a received file's does. Else a member whose role can't send
// her version keeps it in place of the others' words.
TEST_F(SharedFiles, AFileAtThePathLimitIsCopiedAsideUnderANameThatFits) {
    for (const std::size_t length :
         {static_cast<std::size_t>(PATH_MAX) - 1, static_cast<std::size_t>(PATH_MAX) - 60, std::size_t{400}}) {
        fs::path deep = book() / "manuscript";
        while (deep.native().size() + 250 < length) deep /= std::string(200, 'd');
        // The five bytes taken off are the slash and ".txt".
        deep /= std::string(length - deep.native().size() - 5, 'f') + ".txt";  // 50 to 250 bytes
        ASSERT_EQ(deep.native().size(), length);
        write_text(deep, "theirs");
        const std::string path = deep.native().substr(book().native().size() + 1);
        // Unlike a move, this writes the given text to a new file and leaves the file at path
        // alone, so both versions can be read afterwards. At PATH_MAX - 1 there is no room to
        // grow, so the copy's name must be cut by as much as the mark adds.
        const std::optional<std::string> copy = exchange::copy_aside_book_file(book(), path, "mine");
        ASSERT_TRUE(copy.has_value()) << length;
        EXPECT_TRUE(std::regex_match(*copy, std::regex(".* \\(yours\\)\\.txt"))) << *copy;
        EXPECT_LT((book() / *copy).native().size(), static_cast<std::size_t>(PATH_MAX));
        EXPECT_EQ(read_text(book() / *copy), "mine");
        EXPECT_EQ(read_text(deep), "theirs");
        fs::remove_all(book() / "manuscript");
    }
}

// The stray 5 in the structure must be passed over. A listed scene without a title, an unlisted
// one and a missing description all fall back to the id from the file name, while a path that
// isn't a scene is returned whole.
TEST(SceneTitleForPath, ListedUnlistedAndOtherFiles) {
    const json::Value description =
        j(R"({"structure":[{"scenes":[{"id":"s1","title":"Opening"},{"id":"s2"}]}, 5]})");
    EXPECT_EQ(exchange::scene_title_for_path(&description, "scenes/s1.json"), "Opening");
    EXPECT_EQ(exchange::scene_title_for_path(&description, "scenes/s2.json"), "s2");
    EXPECT_EQ(exchange::scene_title_for_path(&description, "scenes/s9.json"), "s9");
    EXPECT_EQ(exchange::scene_title_for_path(&description, "comments.json"), "comments.json");
    EXPECT_EQ(exchange::scene_title_for_path(nullptr, "scenes/s1.json"), "s1");
}

// A clock that stands still makes two copies fall in the same millisecond with certainty.
class FixedClock : public Clock {
public:
    Timestamp now() const override { return Timestamp::from_unix_millis(1'700'000'000'000); }
    Uptime uptime() const override { return {"fixed-clock", 0}; }
};

TEST_F(SharedFiles, HistoryCopiesInOneMillisecondAreBothKept) {
    FixedClock clock;
    // The clock is declared before the scope that uses it, so it is destroyed after it.
    ScopedClock scoped(clock);
    exchange::save_scene_history_copy(book(), "scenes/s-1.json", "theirs");
    exchange::save_scene_history_copy(book(), "scenes/s-1.json", "mine");
    EXPECT_EQ(read_text(book() / "history" / "s-1" / "1700000000000.json"), "theirs");
    // The second copy takes the next free millisecond rather than overwriting the first.
    EXPECT_EQ(read_text(book() / "history" / "s-1" / "1700000000001.json"), "mine");
    exchange::save_scene_history_copy(book(), "scenes/a b.json", "x");
    exchange::save_scene_history_copy(book(), "scenes/sub/c.json", "x");
    exchange::save_scene_history_copy(book(), "comments.json", "x");
    // A name with a space, a scene in a subfolder and a file that isn't a scene leave no history,
    // so s-1 is still the only entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(book() / "history"), fs::directory_iterator()), 1);
}

TEST(SharedHelpers, SmallOnes) {
    EXPECT_EQ(exchange::text_before_first_dot("abc"), "abc");
    EXPECT_EQ(exchange::text_before_first_dot("a.b.c"), "a");
    EXPECT_EQ(exchange::text_before_first_dot(".a"), "");
    // A files member that isn't an array gives no entries instead of an error.
    EXPECT_TRUE(collab::snapshot_file_entries(j(R"({"files":{"a":1}})")).empty());
    // When a path appears twice the later entry wins, so b ends with "3", and the entry whose path
    // is a number is skipped.
    auto entries = collab::snapshot_file_entries(
        j(R"({"files":[{"path":"b","blob":"1"},{"path":"a","blob":"2"},{"path":"b","blob":"3"},{"path":4}]})"));
    EXPECT_EQ(entries, (std::map<std::string, std::string>{{"a", "2"}, {"b", "3"}}));
    EXPECT_EQ(exchange::role_text(j(R"({"role":"owner"})")), "owner");
    EXPECT_EQ(exchange::role_text(j(R"({"role":1})")), std::nullopt);
    EXPECT_EQ(exchange::file_digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(SharedFiles, OpenBookFolderChecksTheNameAndReadsTheCollabState) {
    exchange::ExchangeDirs dirs{library(), home_.home() / "app"};
    // Apart from the empty name, these would lead out of the library or to something below it; a
    // book folder must be a single plain name.
    for (const char* bad : {"", "a/b", "..", "a\\b"}) {
        EXPECT_EQ(code_of([&] { exchange::open_book_folder(dirs, bad); }), "error: Invalid book folder");
    }
    auto opened = exchange::open_book_folder(dirs, "Book.orvikproj");
    EXPECT_EQ(opened.book_id, "book-1");
    EXPECT_FALSE(opened.collab);
    // The code differs from the general "error", so a caller can tell a book that isn't shared
    // from one that can't be opened.
    EXPECT_EQ(code_of([&] { exchange::open_shared_book(dirs, "Book.orvikproj"); }),
              "not_shared: This book isn't shared yet.");
    EXPECT_FALSE(exchange::read_collab_state(dirs, "../x"));
}

TEST(GuestLinkUrl, IsTheCloudAddressTokenAndKeyWithoutEscaping) {
    const char* saved = std::getenv("MORVANE_CLOUD_URL");
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    const std::string kept = saved ? saved : "";
    ::setenv("MORVANE_CLOUD_URL", "https://cloud.example/", 1);
    // The slash at the end of the address isn't doubled. The key comes after the #, a part of a
    // URL that browsers don't send to the server.
    EXPECT_EQ(orvik::collab::guest_link_url("tok.1", "k3y-_x"), "https://cloud.example/g/tok.1#k3y-_x");
    // The variable belongs to the whole process, so it is put back, or removed if it wasn't set,
    // before other tests run.
    if (saved) ::setenv("MORVANE_CLOUD_URL", kept.c_str(), 1); else ::unsetenv("MORVANE_CLOUD_URL");
}

}  // namespace shared_files_test
