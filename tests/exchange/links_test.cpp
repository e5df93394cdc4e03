// Received files and history copies are written into the book only: a folder
// of the book that is a link out of it, or a book folder that is a link out
// of the library, is never written through. The shared file set is gathered
// without following any link below the book folder.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "cloud/exchange/book_folders.h"
#include "cloud/exchange/received_files.h"
#include "cloud/exchange/setting_aside.h"
#include "cloud/exchange/shared_files.h"
#include "json/reader.h"
#include "support/aged_files.h"
#include "support/file_helpers.h"
#include "support/temp_home.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// Fixture with two real folders: a book inside the library and a second folder beside it in the
// home. A test swaps part of the book, or the book itself, for a symlink, runs a write through
// refusal_of and then lists the second folder. The listing is needed as well as the error, since a
// write could leave something behind before it throws.
class ReceivedWrites : public ::testing::Test {
protected:
    void SetUp() override {
        // The book starts with a real scenes folder and no manifest, so a test that needs scenes
        // to be a link must remove the folder first.
        fs::create_directories(book() / "scenes");
        fs::create_directories(outside());
    }
    fs::path book() const { return home_.library_root() / "Book.orvikproj"; }
    fs::path outside() const { return home_.home() / "elsewhere"; }
    std::vector<std::string> outside_entries() const { return testing::entries_below(outside()); }
    // Turns a refusal into "code: message" so that one comparison checks both parts. An action
    // that returns normally gives the empty string, which no expected refusal equals; an exception
    // of another type isn't caught here and fails the test.
    static std::string refusal_of(const std::function<void()>& action) {
        try {
            action();
        } catch (const BodyError& e) {
            return e.body().code + ": " + e.body().message;
        }
        return "";
    }
    testing::TempHome home_;
};

// One place for the link and one path that leads through it. The link may be the direct parent of
// the received file, a folder further up, or an entry with a file-like name.
struct LinkCase {
    const char* linked;  // the folder of the book that is a link out of it
    const char* path;    // the received path
};

class ReceivedFileThroughALink : public ReceivedWrites, public ::testing::WithParamInterface<LinkCase> {};

// Runs once for each LinkCase. The received path looks harmless as text, with no dots and no
// leading slash, so the refusal has to come from what the folders on disk resolve to.
TEST_P(ReceivedFileThroughALink, IsRefusedAndNothingIsWrittenOutside) {
    const fs::path linked = book() / GetParam().linked;
    // A symlink can't be created over an existing name. SetUp made scenes as a real folder; for
    // the other cases there is nothing here and remove_all does nothing.
    fs::remove_all(linked);
    // Needed where the link sits one level down: for "manuscript/deep" the manuscript folder
    // doesn't exist yet.
    fs::create_directories(linked.parent_path());
    fs::create_directory_symlink(outside(), linked);
    EXPECT_EQ(refusal_of([&] { exchange::write_shared_file(book(), GetParam().path, "received"); }),
              "error: Invalid project path");
    EXPECT_EQ(outside_entries(), std::vector<std::string>{});
}

// The second case has a folder missing behind the link: a writer that created parent folders
// before checking would make "deep" outside the book. The third puts the link itself at that
// level, so checking the top folder alone wouldn't be enough.
INSTANTIATE_TEST_SUITE_P(Folders, ReceivedFileThroughALink,
                         ::testing::Values(LinkCase{"manuscript", "manuscript/x.png"},
                                           LinkCase{"manuscript", "manuscript/deep/x.png"},
                                           LinkCase{"manuscript/deep", "manuscript/deep/x.png"},
                                           LinkCase{"manuscript/x.png", "manuscript/x.png/y.png"},
                                           LinkCase{"scenes", "scenes/s-1.json"}));

// The copy of scenes/s-1.json belongs in history/s-1, so either of those two folders could lead it
// out of the book. Both are tried in turn.
TEST_F(ReceivedWrites, AHistoryCopyIsNeverWrittenThroughALinkedHistoryFolder) {
    for (const char* linked : {"history", "history/s-1"}) {
        SCOPED_TRACE(linked);
        // Clears the link of the round before; remove_all deletes a symlink itself and not its
        // target. If "history" stayed a link, the second round would create its s-1 link inside
        // the outside folder and spoil the listing.
        fs::remove_all(book() / "history");
        fs::create_directories((book() / linked).parent_path());
        fs::create_directory_symlink(outside(), book() / linked);
        EXPECT_EQ(refusal_of([&] { exchange::save_scene_history_copy(book(), "scenes/s-1.json", "mine"); }),
                  "error: Invalid project path");
        EXPECT_EQ(outside_entries(), std::vector<std::string>{});
    }
}

// The rule is about where a link ends up, not about links as such: manuscript leads to pictures,
// still inside the book, and the write succeeds there.
TEST_F(ReceivedWrites, LinksThatStayInTheBookAreWrittenThrough) {
    fs::create_directories(book() / "pictures");
    fs::create_directory_symlink(book() / "pictures", book() / "manuscript");
    exchange::write_shared_file(book(), "manuscript/x.png", "PNG");
    EXPECT_EQ(read_text(book() / "pictures" / "x.png"), "PNG");
    // A link at the file itself is replaced, not written through.
    write_text(outside() / "target.json", "outside");
    fs::create_symlink(outside() / "target.json", book() / "scenes" / "s-2.json");
    exchange::write_shared_file(book(), "scenes/s-2.json", "received");
    // This check tells the two outcomes apart. Had the write gone through the link, reading
    // s-2.json would still give "received", but the target outside would have changed too.
    EXPECT_EQ(read_text(outside() / "target.json"), "outside");
    EXPECT_EQ(read_text(book() / "scenes" / "s-2.json"), "received");
}

TEST_F(ReceivedWrites, NothingIsWrittenThroughABookFolderThatIsALinkOutOfTheLibrary) {
    // With a manifest in place the linked folder looks like a proper book, so a refusal can't be
    // put down to a missing manifest.
    write_text(outside() / "manifest.json", R"({"id":"b","title":"T","structure":[]})");
    fs::remove_all(book());
    fs::create_directory_symlink(outside(), book());
    // Each writing entry point is called by itself, because each could reach the disk by a way of
    // its own. The lambdas run later, in the loop, when the book folder is already the link.
    const std::vector<std::function<void()>> writes = {
        [&] { exchange::write_shared_file(book(), "scenes/s-1.json", "received"); },
        [&] { exchange::write_shared_file(book(), "manuscript/x.png", "PNG"); },
        [&] { exchange::write_shared_file(book(), "comments.json", "[]"); },
        [&] { exchange::write_shared_file(book(), "book.json", R"({"title":"New","page":{"bookPage":true}})"); },
        [&] { exchange::apply_shared_page(book(), json::parse(R"({"page":{"bookPage":true}})")); },
        [&] { exchange::save_scene_history_copy(book(), "scenes/s-1.json", "mine"); },
    };
    for (std::size_t i = 0; i < writes.size(); ++i) {
        // The lambdas have no names, so the index tells which one failed.
        SCOPED_TRACE(i);
        EXPECT_EQ(refusal_of(writes[i]), "error: Invalid project path");
    }
    EXPECT_EQ(outside_entries(), std::vector<std::string>{"manifest.json"});
    // The listing above would miss a change made inside the existing manifest, so its bytes are
    // compared as well.
    EXPECT_EQ(read_text(outside() / "manifest.json"), R"({"id":"b","title":"T","structure":[]})");
}

// A book of the library whose parts are links to private files elsewhere,
// each holding the marker.
class SharedSetThroughLinks : public ReceivedWrites {
protected:
    static constexpr const char* kMarker = "PRIVATE-MARKER";
    // The base SetUp comes first, as it makes the book and the outside folder that these files go
    // into.
    void SetUp() override {
        ReceivedWrites::SetUp();
        write_text(book() / "manifest.json", R"({"id":"b","title":"T","structure":[]})");
        write_text(outside() / "notes.txt", kMarker);
        write_text(outside() / ".ssh" / "id_key", kMarker);
        write_text(outside() / "s-9.json", kMarker);
        // Well-formed JSON around the marker, so that being unparsable can't be what keeps this
        // file out of the set.
        write_text(outside() / "private.json", std::string("{\"bookPage\":true,\"x\":\"") + kMarker + "\"}");
    }
    // Puts a link in place of whatever the book holds at that path. The kind of link follows the
    // target, which therefore must exist before the call.
    void link(const std::string& below, const fs::path& target) {
        fs::remove_all(book() / below);
        fs::create_directories((book() / below).parent_path());
        if (fs::is_directory(target)) {
            fs::create_directory_symlink(target, book() / below);
        } else {
            fs::create_symlink(target, book() / below);
        }
    }
    // Searches for the marker anywhere in the bytes, since private.json wraps it in JSON. An empty
    // set would pass, so callers also check what the set does hold.
    void expect_no_marker(const exchange::SharedFileSet& set) const {
        for (const auto& [path, bytes] : set) {
            EXPECT_EQ(bytes.find(kMarker), std::string::npos) << path;
        }
    }
};

TEST_F(SharedSetThroughLinks, LinkedFoldersAndFilesAreLeftOutAtEveryDepth) {
    link("manuscript", outside());
    link("scenes", outside());
    link("comments.json", outside() / "notes.txt");
    link("picturebook.json", outside() / "notes.txt");
    link("book-matter.json", outside() / "private.json");
    const exchange::SharedFileSet set = exchange::collect_shared_files(book());
    expect_no_marker(set);
    // book.json is built from the manifest, which is a real file here, so it remains when the
    // linked parts drop out.
    EXPECT_EQ(set.size(), 1u);  // the description alone
    // The exact text shows that nothing of the linked private.json got in. It also fixes the
    // defaults for keys the manifest lacks, such as "fiction" for bookType, and that the
    // manifest's id isn't carried.
    EXPECT_EQ(set.at("book.json"),
              R"({"author":"","bookType":"fiction","structure":[],"subtitle":"","synopsis":"","title":"T"})");
    // Asking for a single path must agree with the gathered set: a file behind a link reads as
    // absent, without an error.
    for (const char* path : {"manuscript/notes.txt", "manuscript/.ssh/id_key", "scenes/s-9.json", "comments.json",
                             "picturebook.json"}) {
        EXPECT_EQ(exchange::read_shared_file(book(), path), std::nullopt) << path;
    }
    EXPECT_EQ(exchange::read_shared_file(book(), "book.json"), set.at("book.json"));
}

TEST_F(SharedSetThroughLinks, LinksBelowTheTopFoldersAreLeftOutToo) {
    write_text(book() / "scenes" / "a.json", "A");
    write_text(book() / "manuscript" / "deep" / "m.png", "M");
    link("scenes/private", outside());
    link("manuscript/deep/private", outside());
    link("manuscript/deep/file.txt", outside() / "notes.txt");
    // A link that stays in the book is no file of the set either.
    link("scenes/again.json", book() / "scenes" / "a.json");
    const exchange::SharedFileSet set = exchange::collect_shared_files(book());
    expect_no_marker(set);
    std::vector<std::string> paths;
    for (const auto& [path, _] : set) paths.push_back(path);
    // Compared as an ordered list, in ascending order of path. The two real files prove that a
    // link beside them doesn't make the whole folder drop out.
    EXPECT_EQ(paths, (std::vector<std::string>{"book.json", "manuscript/deep/m.png", "scenes/a.json"}));
    EXPECT_EQ(exchange::read_shared_file(book(), "scenes/a.json"), "A");
    EXPECT_EQ(exchange::read_shared_file(book(), "manuscript/deep/m.png"), "M");
    // Covers a file inside a linked folder, a link to a file, and a link whose target is itself in
    // the set; a.json is listed once, under its own name.
    for (const char* path : {"scenes/private/s-9.json", "manuscript/deep/private/notes.txt",
                             "manuscript/deep/file.txt", "scenes/again.json"}) {
        EXPECT_EQ(exchange::read_shared_file(book(), path), std::nullopt) << path;
    }
}

// Unlike a link inside the book, which is left out quietly, a book folder that is itself a link
// out stops the call with an error.
TEST_F(SharedSetThroughLinks, ABookFolderThatIsALinkOutOfTheLibraryIsRefused) {
    write_text(outside() / "manifest.json", R"({"id":"b","title":"T","structure":[]})");
    write_text(outside() / "scenes" / "s-1.json", kMarker);
    fs::remove_all(book());
    fs::create_directory_symlink(outside(), book());
    EXPECT_EQ(refusal_of([&] { exchange::collect_shared_files(book()); }), "error: Invalid project path");
    EXPECT_EQ(refusal_of([&] { exchange::read_shared_file(book(), "scenes/s-1.json"); }),
              "error: Invalid project path");
}

TEST_F(SharedSetThroughLinks, AManifestThatIsALinkIsNotRead) {
    write_text(outside() / "manifest.json", std::string(R"({"id":"b","title":")") + kMarker + R"(","structure":[]})");
    link("manifest.json", outside() / "manifest.json");
    // The first seven characters are the code and its separator, "error: "; the message isn't
    // fixed here. Without a refusal the text is empty and the comparison fails.
    EXPECT_EQ(refusal_of([&] { exchange::collect_shared_files(book()); }).substr(0, 7), "error: ");
    EXPECT_EQ(refusal_of([&] { exchange::read_book_manifest_value(book()); }).substr(0, 7), "error: ");
}

}  // namespace
}  // namespace orvik
