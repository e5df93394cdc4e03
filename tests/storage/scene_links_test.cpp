// The scene commands never go through a book's "scenes" folder when it is a
// link out of the library, and no storage command reads a book's file that
// is such a link; a link to a folder or file inside the library is fine.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "book_fixture.h"
#include "commands/library/listing.h"
#include "commands/maps/map_files.h"
#include "commands/storage/book_documents.h"
#include "commands/storage/manifest_file.h"
#include "commands/storage/outline_file.h"
#include "commands/storage/scene_history.h"
#include "commands/storage/scenes.h"
#include "json/reader.h"
#include "records/book_manifest.h"
#include "records/scene.h"

namespace fs = std::filesystem;

namespace orvik::storage {
namespace {

using orvik::testing::BookTest;
using orvik::testing::error_of;
using orvik::testing::read_text;
using orvik::testing::write_text;

// Builds the smallest scene the save tests need. The id decides the file name, so scene_of("s1")
// is saved as scenes/s1.json. The doc never contains the private marker, so a marker found later
// in the book can only have come from the linked private file.
records::SceneFile scene_of(const std::string& id) {
    records::SceneFile scene;
    scene.schema_version = 1;
    scene.id = id;
    scene.word_count = 1;
    scene.updated_at = "now";
    scene.doc = json::parse(R"({"type":"doc"})");
    return scene;
}

class SceneLinks : public BookTest {
protected:
    // Lies in the temporary home but not below root(), so a link to it leaves the library. Nothing
    // creates it until a test does.
    fs::path outside() const { return temp_home_.home() / "elsewhere"; }
    // The old entry has to go first, since a symlink can't be created over an existing name. When
    // "scenes" is already a link, remove_all deletes just the link and leaves its target's files
    // alone, so a test may call this twice. The target is created so that the link doesn't dangle.
    void link_scenes_to(const fs::path& target) {
        fs::remove_all(book() / "scenes");
        fs::create_directories(target);
        fs::create_directory_symlink(target, book() / "scenes");
    }
};

TEST_F(SceneLinks, NothingIsWrittenReadOrDeletedThroughALinkOutOfTheLibrary) {
    link_scenes_to(outside());
    // A complete scene, so reading or deleting "kept" through the link would succeed if the path
    // were not refused. The error can't come from a missing or damaged file.
    write_text(outside() / "kept.json", R"({"schemaVersion":1,"id":"kept","wordCount":1,"updatedAt":"t","doc":{}})");

    EXPECT_EQ(error_of([] { write_scene(BookTest::kBook, scene_of("s1")); }), "Invalid project path");
    EXPECT_EQ(error_of([] { create_scene(BookTest::kBook, "s2"); }), "Invalid project path");
    EXPECT_EQ(error_of([] { read_scene(BookTest::kBook, "kept"); }), "Invalid project path");
    EXPECT_EQ(error_of([] { delete_scene(BookTest::kBook, "kept"); }), "Invalid project path");
    // The error text alone would not show that the refusal came before any effect, so the target
    // folder is checked as well.
    EXPECT_FALSE(fs::exists(outside() / "s1.json"));
    EXPECT_FALSE(fs::exists(outside() / "s2.json"));
    EXPECT_TRUE(fs::exists(outside() / "kept.json"));
}

TEST_F(SceneLinks, NoListingOrCountReadsThroughALinkOutOfTheLibrary) {
    // The manifest lists "kept", which gives the word count a reason to look for its file. It lies
    // in the book folder itself and stays readable once "scenes" is a link.
    write_text(book() / "manifest.json",
               orvik::testing::manifest_json(
                   "book-1", R"([{"id":"c1","title":"One","scenes":[{"id":"kept","title":"Kept"}]}])"));
    link_scenes_to(outside());
    write_text(outside() / "kept.json",
               R"({"schemaVersion":1,"id":"kept","wordCount":7,"updatedAt":"t","doc":{"text":"PRIVATE"}})");

    // With the whole folder linked out, these commands fail outright. When a single scene file is
    // linked out, they skip that scene instead.
    EXPECT_EQ(error_of([] { read_all_scenes(BookTest::kBook); }), "Invalid project path");
    EXPECT_EQ(error_of([] { get_book_word_count(BookTest::kBook); }), "Invalid project path");
}

TEST_F(SceneLinks, TheLibraryCountsNoWordsThroughALinkOutOfTheLibrary) {
    write_text(book() / "manifest.json",
               orvik::testing::manifest_json(
                   "book-1", R"([{"id":"c1","title":"One","scenes":[{"id":"kept","title":"Kept"}]}])"));
    link_scenes_to(outside());
    write_text(outside() / "kept.json", R"({"schemaVersion":1,"id":"kept","wordCount":7,"updatedAt":"t","doc":{}})");
    // The library's count reports 0 here instead of an error, unlike get_book_word_count.
    EXPECT_EQ(library::book_word_count(book(), read_manifest(kBook)), 0u);

    // A folder linked inside the library is counted.
    link_scenes_to(root() / "shared-scenes");
    // Same id and same 7 words as the file outside, so the place the link leads to is all that
    // separates a count of 0 from a count of 7.
    write_text(root() / "shared-scenes" / "kept.json",
               R"({"schemaVersion":1,"id":"kept","wordCount":7,"updatedAt":"t","doc":{}})");
    EXPECT_EQ(library::book_word_count(book(), read_manifest(kBook)), 7u);
}

// A link put in place of the book folder, or of its "scenes" folder, after
// the save checked the path and before it opened the folder: the save goes
// nowhere outside the library.
TEST_F(SceneLinks, ALinkSwappedInAfterTheCheckIsNotWrittenThrough) {
    // The empty string stands for the book folder itself, any other entry for a folder inside it.
    for (const char* swapped : {"", "scenes"}) {
        SCOPED_TRACE(std::string("swapped: ") + (*swapped ? swapped : "the book folder"));
        const fs::path at = *swapped ? book() / swapped : book();
        const fs::path target = *swapped ? outside() / "scenes-elsewhere" : outside() / "book-elsewhere";
        // Both targets get a "scenes" folder, so a save that followed a swapped book folder would
        // find somewhere to write and be noticed, not fail for want of a folder.
        fs::create_directories(target / "scenes");
        const SaveStepHook previous = set_save_step_hook([&](SaveStep step) {
            // The hook runs at several steps of one save. The swap must happen once, since a
            // second run would try to move the link itself.
            if (step != SaveStep::Resolved) return;
            fs::rename(at, at.string() + ".real");
            fs::create_directory_symlink(target, at);
        });
        const std::string error = error_of([] { write_scene(BookTest::kBook, scene_of("s1")); });
        // The hook refers to this round's local paths, so it must be gone before they are.
        set_save_step_hook(previous);
        EXPECT_EQ(error, "Invalid project path");
        // A write through a swapped "scenes" would land directly in the target, one through a
        // swapped book folder in the target's own "scenes".
        EXPECT_FALSE(fs::exists(target / "s1.json"));
        EXPECT_FALSE(fs::exists(target / "scenes" / "s1.json"));
        // Removes the link, not its target, then puts the real folder back so the next round
        // starts from an intact book.
        fs::remove(at);
        fs::rename(at.string() + ".real", at);
    }
}

// A save into a library whose root can't be entered names the root, not the
// book's path. (Run in a child: as the superuser, the child gives up its
// rights first, since no permission stops the superuser.)
TEST_F(SceneLinks, ASaveIntoALibraryThatCantBeEnteredSaysSo) {
    const fs::path library = root();
    EXPECT_EXIT(
        {
            if (::geteuid() == 0) {
                // The unprivileged user must be able to pass through each folder above the
                // library. Otherwise the denial would come from one of those and not from the
                // library root.
                for (fs::path up = library.parent_path(); up != up.root_path(); up = up.parent_path()) {
                    fs::permissions(up, fs::perms::others_exec, fs::perm_options::add);
                }
                fs::permissions(library, fs::perms::owner_all);
                // The group is changed first, because the right to change it is lost along with
                // the superuser's user id. Exit code 2 fails the test, which expects 0.
                if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
            } else {
                // Without the execute bit the owner can't enter the folder, which gives the
                // expected "Permission denied".
                fs::permissions(library, fs::perms::owner_read | fs::perms::owner_write);
            }
            std::cerr << error_of([] { write_scene(BookTest::kBook, scene_of("s1")); }) << std::endl;
            ::_exit(0);
        },
        ::testing::ExitedWithCode(0),
        "^The library folder \"[^\"]*Orvik Author\" can't be reached: Permission denied \\(os error 13\\)");
}

TEST_F(SceneLinks, ALinkToAFolderInsideTheLibraryIsWrittenThrough) {
    link_scenes_to(root() / "shared-scenes");
    write_scene(kBook, scene_of("s1"));
    EXPECT_EQ(read_scene(kBook, "s1").id, "s1");
    EXPECT_TRUE(fs::exists(root() / "shared-scenes" / "s1.json"));
}

TEST_F(SceneLinks, ABookFolderLinkedInsideTheLibraryIsWrittenThrough) {
    fs::rename(book(), root() / "Real.orvikproj");
    // An absolute and a relative target. The relative one is resolved from the folder holding the
    // link, which is the library root.
    for (const fs::path& target : {root() / "Real.orvikproj", fs::path("Real.orvikproj")}) {
        SCOPED_TRACE(target.string());
        fs::create_directory_symlink(target, book());
        write_scene(kBook, scene_of("s1"));
        EXPECT_TRUE(fs::exists(root() / "Real.orvikproj" / "scenes" / "s1.json"));
        // Without this, the second round would pass on the file left by the first.
        fs::remove(root() / "Real.orvikproj" / "scenes" / "s1.json");
        fs::remove(book());
    }
}

// A private file outside the library, holding the marker, and a book file
// that is a link to it.
constexpr const char* kMarker = "PRIVATE-MARKER";

std::string private_scene_json(const std::string& id) {
    // The 5 words matter: if this file were counted beside the 3 words of "own", the total would
    // be 8.
    return R"({"schemaVersion":1,"id":")" + id +
           R"(","wordCount":5,"updatedAt":"t","doc":{"type":"doc","text":")" + kMarker + R"("}})";
}

// True when a file below `folder` (links not followed) holds the marker.
bool marker_below(const fs::path& folder) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // is_regular_file follows links, so without the symlink test a link to the private file
        // would be taken for a copy of it.
        if (entry.is_symlink() || !entry.is_regular_file()) continue;
        if (read_text(entry.path()).find(kMarker) != std::string::npos) return true;
    }
    return false;
}

class SceneFileLinks : public SceneLinks {
protected:
    // The manifest lists two scenes but only "own" gets a file here; each test supplies "kept" as
    // a link. The base class must run first, as it sets up the book.
    void SetUp() override {
        SceneLinks::SetUp();
        write_text(book() / "manifest.json",
                   orvik::testing::manifest_json(
                       "book-1", R"([{"id":"c1","title":"One","scenes":[)"
                                 R"({"id":"kept","title":"Kept"},{"id":"own","title":"Own"}]}])"));
        write_text(book() / "scenes" / "own.json",
                   R"({"schemaVersion":1,"id":"own","wordCount":3,"updatedAt":"t","doc":{"type":"doc"}})");
    }
    // book/<name> becomes a link to `target`, which holds `bytes`.
    void link_book_file(const fs::path& name, const fs::path& target, const std::string& bytes) {
        fs::create_directories(target.parent_path());
        write_text(target, bytes);
        // A missing file is no error for remove, so this works whether or not the book already had
        // one under that name.
        fs::remove(book() / name);
        fs::create_symlink(target, book() / name);
    }
};

TEST_F(SceneFileLinks, ASceneFileLinkedOutOfTheLibraryIsNeverRead) {
    link_book_file(fs::path("scenes") / "kept.json", outside() / "private.json", private_scene_json("kept"));

    EXPECT_EQ(error_of([] { read_scene(BookTest::kBook, "kept"); }), "Invalid project path");
    EXPECT_EQ(error_of([] { snapshot_scene_now(BookTest::kBook, "kept"); }), "Invalid project path");
    // Listings and counts leave it out, as they do a scene without a file.
    std::vector<std::string> ids;
    for (const auto& scene : read_all_scenes(kBook)) ids.push_back(scene.scene_id);
    EXPECT_EQ(ids, std::vector<std::string>{"own"});
    // Just the 3 words of "own"; the 5 behind the link are left out.
    EXPECT_EQ(get_book_word_count(kBook), 3u);
    EXPECT_EQ(library::book_word_count(book(), read_manifest(kBook)), 3u);
    // A save replaces the link; the private file is neither kept in the
    // book's history nor changed.
    write_scene(kBook, scene_of("kept"));
    // Unlike a read, the save is not refused: a plain file takes the link's name, and the link's
    // target is never opened for writing.
    EXPECT_FALSE(fs::is_symlink(book() / "scenes" / "kept.json"));
    EXPECT_FALSE(marker_below(book()));
    EXPECT_EQ(read_text(outside() / "private.json"), private_scene_json("kept"));
}

TEST_F(SceneFileLinks, ASceneFileThatIsNotASceneAndLinksOutIsNotKeptAsDamaged) {
    // Bytes that are not a scene would normally be kept as a damaged copy beside the scene file,
    // which here would carry the private text into the book.
    link_book_file(fs::path("scenes") / "kept.json", outside() / "private.txt", std::string(kMarker) + " not json");
    write_scene(kBook, scene_of("kept"));
    EXPECT_FALSE(marker_below(book()));
}

TEST_F(SceneFileLinks, BookDocumentsLinkedOutOfTheLibraryAreNeverRead) {
    const struct {
        const char* name;
        std::function<void()> read;
    } cases[] = {
        {"comments.json", [] { read_book_text_document(BookTextDocument::Comments, BookTest::kBook); }},
        {"picturebook.json", [] { read_book_json_document(BookJsonDocument::PictureBook, BookTest::kBook); }},
        {"outline.json", [] { read_outline_document(BookTest::kBook); }},
        {"manifest.json", [] { read_manifest(BookTest::kBook); }},
        {"lore/e1.kmap", [] { maps::read_map_document(maps::MapDocument::PaintedMap, BookTest::kBook, "e1"); }},
        {"lore/e1.marks.png", [] { maps::read_painted_raster(BookTest::kBook, "e1", "marks"); }},
    };
    fs::create_directories(book() / "lore");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The target keeps just the last part of the name, so lore/e1.kmap links to e1.kmap
        // directly in the outside folder. The same JSON serves for every kind of document, even
        // the image, because the path must be refused before the content matters.
        link_book_file(c.name, outside() / fs::path(c.name).filename(),
                       R"({"text":")" + std::string(kMarker) + R"("})");
        EXPECT_EQ(error_of(c.read), "Invalid project path");
    }
}

TEST_F(SceneFileLinks, ADamagedBookDocumentLinkedOutIsNotKeptBeforeASave) {
    link_book_file("picturebook.json", outside() / "private.txt", std::string(kMarker) + " not json");
    write_book_json_document(BookJsonDocument::PictureBook, kBook, json::parse(R"({"pages":[]})"));
    EXPECT_FALSE(marker_below(book()));
    // Unchanged bytes show that the save did not write through the link.
    EXPECT_EQ(read_text(outside() / "private.txt"), std::string(kMarker) + " not json");
}

TEST_F(SceneFileLinks, ASceneFileLinkedInsideTheLibraryIsStillRead) {
    link_book_file(fs::path("scenes") / "kept.json", root() / "kept-elsewhere.json",
                   R"({"schemaVersion":1,"id":"kept","wordCount":4,"updatedAt":"t","doc":{"type":"doc"}})");
    EXPECT_EQ(read_scene(kBook, "kept").word_count, 4u);
    EXPECT_EQ(read_all_scenes(kBook).size(), 2u);
    // 4 words from the linked "kept" and 3 from "own" make 7, so a link that stays inside the
    // library counts like a plain file.
    EXPECT_EQ(get_book_word_count(kBook), 7u);
    EXPECT_EQ(library::book_word_count(book(), read_manifest(kBook)), 7u);
}

}  // namespace
}  // namespace orvik::storage
