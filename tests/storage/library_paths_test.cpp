// Book folder names and the series path services.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "book_fixture.h"
#include "commands/paths/book_paths.h"
#include "commands/paths/series_folders.h"

namespace fs = std::filesystem;

namespace orvik::paths {
namespace {

using orvik::testing::error_of;
using orvik::testing::manifest_json;
using orvik::testing::TempDir;
using orvik::testing::write_text;

// The function picks a free folder name from a title; numbering starts at 2 and skips names that
// are taken.
TEST(UniqueProjectFolder, NumbersFromTheStem) {
    TempDir dir;
    EXPECT_EQ(unique_project_folder(dir.path(), "  \t"), dir.path() / "Untitled Book.orvikproj");
    // Slash, colon and question mark each become an underscore, while the spaces stay.
    EXPECT_EQ(unique_project_folder(dir.path(), "A/B: C?"), dir.path() / "A_B_ C_.orvikproj");
    EXPECT_EQ(unique_project_folder(dir.path(), "Voyage"), dir.path() / "Voyage.orvikproj");
    fs::create_directory(dir.path() / "Voyage 2.orvikproj");
    // The taken "Voyage 2" plays no part while the plain name is free. Once that is taken too, the
    // next free number is 3.
    EXPECT_EQ(unique_project_folder(dir.path(), "Voyage"), dir.path() / "Voyage.orvikproj");
    fs::create_directory(dir.path() / "Voyage.orvikproj");
    EXPECT_EQ(unique_project_folder(dir.path(), "Voyage"), dir.path() / "Voyage 3.orvikproj");
    // A plain file or a dangling link takes a name as well as a folder does.
    write_text(dir.path() / "Voyage 3.orvikproj", "file");
    // fs::exists follows links and would call this name free, so the check has to see the link
    // itself.
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "Voyage 4.orvikproj");
    EXPECT_EQ(unique_project_folder(dir.path(), "Voyage"), dir.path() / "Voyage 5.orvikproj");
    // The name is chosen but nothing is created; making the folder is left to the caller.
    EXPECT_FALSE(fs::exists(dir.path() / "Voyage 5.orvikproj"));
}

// Builds small libraries of books and series under a temporary home. A book is just a folder with
// a manifest, which is where these path functions learn what is shared.
class SeriesPathsTest : public orvik::testing::TempHomeTest {
protected:
    fs::path root() const { return temp_home_.library_root(); }

    // A book in the series `series_id` sharing the kinds whose flags are set.
    void book(std::string_view folder, std::string_view series_json) const {
        // Empty text leaves the series member out of the manifest altogether, which differs from a
        // series with an empty id.
        const std::string series = series_json.empty() ? "" : R"("series":)" + std::string(series_json);
        write_text(root() / std::string(folder) / "manifest.json", manifest_json("id", "[]", series));
    }
};

TEST_F(SeriesPathsTest, AKindLivesInTheSeriesOnlyWhenAllFourConditionsHold) {
    book("Shares.orvikproj", R"({"seriesId":"s-1","number":1,"links":{"lore":true}})");
    // These three do set the lore link, so the id alone decides: an empty one, a dot or a space
    // rules it out, while the hyphen in "s-1" is accepted.
    book("EmptyId.orvikproj", R"({"seriesId":"","links":{"lore":true}})");
    book("DotId.orvikproj", R"({"seriesId":"a.b","links":{"lore":true}})");
    book("SpaceId.orvikproj", R"({"seriesId":"a b","links":{"lore":true}})");
    book("NoSeries.orvikproj", "");
    write_text(root() / "Broken.orvikproj" / "manifest.json", "{");

    EXPECT_EQ(book_kind_folder("Shares.orvikproj", "lore"), root() / "_series" / "s-1" / "lore");
    // A link missing from the manifest counts as not shared.
    EXPECT_EQ(book_kind_folder("Shares.orvikproj", "characters"), root() / "Shares.orvikproj" / "characters");
    EXPECT_EQ(book_kind_folder("Shares.orvikproj", "research"), root() / "Shares.orvikproj" / "research");
    EXPECT_EQ(book_kind_folder("Shares.orvikproj", "beats"), root() / "Shares.orvikproj" / "beats");
    for (const char* folder : {"EmptyId.orvikproj", "DotId.orvikproj", "SpaceId.orvikproj", "NoSeries.orvikproj",
                               "Broken.orvikproj", "Missing.orvikproj"}) {
        // Where sharing doesn't apply, book_kind_folder falls back to the book's own folder and
        // series_shared_folder answers nullopt. An unreadable or missing manifest is treated the
        // same way and raises no error.
        EXPECT_EQ(book_kind_folder(folder, "lore"), root() / folder / "lore") << folder;
        EXPECT_EQ(series_shared_folder(folder, "lore"), std::nullopt) << folder;
    }
    EXPECT_EQ(series_shared_folder("Shares.orvikproj", "lore"), root() / "_series" / "s-1" / "lore");
    // book_subfolder ignores sharing, even for a kind that the book links.
    EXPECT_EQ(book_subfolder("Shares.orvikproj", "lore"), root() / "Shares.orvikproj" / "lore");
}

TEST_F(SeriesPathsTest, WritePlacesTellTheBookAndWhetherTheyLieInASeries) {
    book("B.orvikproj", R"({"seriesId":"s1","links":{"lore":true,"characters":true}})");
    book("Own.orvikproj", "");
    const fs::path b = root() / "B.orvikproj";
    const auto expect_place = [](const DocumentFolder& place, const fs::path& path, const fs::path& book,
                                 bool in_series) {
        EXPECT_EQ(place.path, path);
        EXPECT_EQ(place.book, book);
        EXPECT_EQ(place.in_series, in_series) << path;
    };
    // `book` stays the book's own folder even when `path` lies in the series.
    expect_place(locate_book_kind_folder("B.orvikproj", "lore"), root() / "_series" / "s1" / "lore", b, true);
    expect_place(locate_book_kind_folder("B.orvikproj", "research"), b / "research", b, false);
    // A missing book still gets a place; the failure comes later, in create_document_folder.
    expect_place(locate_book_kind_folder("Gone.orvikproj", "lore"), root() / "Gone.orvikproj" / "lore",
                 root() / "Gone.orvikproj", false);

    // A character's folder: the book's own while it holds "<id>.json", else
    // the series' while the book shares characters, else the book's own.
    write_text(b / "characters" / "hero.json", "{}");
    // The book shares characters, yet its own hero.json wins; "sage" has no file there and goes to
    // the series.
    expect_place(locate_character_folder("B.orvikproj", "hero"), b / "characters", b, false);
    expect_place(locate_character_folder("B.orvikproj", "sage"), root() / "_series" / "s1" / "characters", b, true);
    expect_place(locate_character_folder("Own.orvikproj", "sage"), root() / "Own.orvikproj" / "characters",
                 root() / "Own.orvikproj", false);
    for (const char* folder : {"", "..", "a/b", "c:d"}) {
        EXPECT_EQ(error_of([&] { locate_book_kind_folder(folder, "lore"); }), "Invalid project path") << folder;
        EXPECT_EQ(error_of([&] { locate_character_folder(folder, "c1"); }), "Invalid project path") << folder;
    }
}

TEST_F(SeriesPathsTest, DocumentFoldersAreMadeButNeverTheBookFolder) {
    book("B.orvikproj", "");
    const fs::path b = root() / "B.orvikproj";
    create_document_folder(DocumentFolder{b / "lore", b, false});
    EXPECT_TRUE(fs::is_directory(b / "lore"));
    create_document_folder(DocumentFolder{b / "lore", b, false});  // already there: no failure

    const fs::path gone = root() / "Gone.orvikproj";
    // Making the parents here would bring a deleted or renamed book folder back as an empty one,
    // so a missing book is an error.
    EXPECT_EQ(error_of([&] { create_document_folder(DocumentFolder{gone / "lore", gone, false}); }),
              kBookFolderMissingText);
    EXPECT_FALSE(fs::exists(gone));

    // A series folder is made with its parents.
    const fs::path shared = root() / "_series" / "s9" / "lore";
    // With in_series set, the missing book folder doesn't matter and isn't created.
    create_document_folder(DocumentFolder{shared, gone, true});
    EXPECT_TRUE(fs::is_directory(shared));
    EXPECT_FALSE(fs::exists(gone));

    // A file where the folder should be is the system's error.
    write_text(b / "beats", "file");
    EXPECT_EQ(error_of([&] { create_folder_in_book(b, b / "beats"); }), os_error_text(EEXIST));
}

TEST_F(SeriesPathsTest, RefusedFolderNames) {
    for (const char* folder : {"", ".", "..", "a/b", "a\\b", "c:d"}) {
        EXPECT_EQ(error_of([&] { book_kind_folder(folder, "lore"); }), "Invalid project path") << folder;
        EXPECT_EQ(error_of([&] { book_subfolder(folder, "characters"); }), "Invalid project path") << folder;
        EXPECT_EQ(error_of([&] { project_image_path(folder, "cover.jpg"); }), "Invalid project path") << folder;
        // The functions above throw for a bad name; these two answer with nothing instead, so
        // their callers see no error.
        EXPECT_EQ(series_shared_folder(folder, "lore"), std::nullopt) << folder;
        EXPECT_TRUE(list_kind_files(root(), folder, "lore").empty()) << folder;
    }
    // Two dots are refused as a whole name, not as part of a longer one.
    EXPECT_EQ(book_subfolder("a..b", "x"), root() / "a..b" / "x");
}

TEST_F(SeriesPathsTest, ImagePathsFallBackToTheSeriesFolder) {
    book("B.orvikproj", R"({"seriesId":"s1","links":{"characters":true}})");
    write_text(root() / "_series" / "s1" / "characters" / "p.png", "series");
    write_text(root() / "B.orvikproj" / "cover.jpg", "own");
    EXPECT_EQ(project_image_path("B.orvikproj", "cover.jpg"), root() / "B.orvikproj" / "cover.jpg");
    // The book has no such file and shares characters, so the series' copy is used. Once the book
    // has its own copy, that one wins.
    EXPECT_EQ(project_image_path("B.orvikproj", "characters/p.png"), root() / "_series" / "s1" / "characters" / "p.png");
    // Lore isn't shared, so the result is the book's own path although no file is there.
    EXPECT_EQ(project_image_path("B.orvikproj", "lore/m.png"), root() / "B.orvikproj" / "lore" / "m.png");
    write_text(root() / "B.orvikproj" / "characters" / "p.png", "own copy");
    EXPECT_EQ(project_image_path("B.orvikproj", "characters/p.png"), root() / "B.orvikproj" / "characters" / "p.png");
    // Backslashes and drive letters are refused as well, so the outcome doesn't depend on how the
    // platform splits paths.
    for (const char* bad : {"../Other.orvikproj/cover.jpg", "a/../../x", "characters\\..\\x", "/etc/passwd",
                            "\\x", "C:x", "c:\\x", ".."}) {
        EXPECT_EQ(error_of([&] { project_image_path("B.orvikproj", bad); }), "Invalid project path") << bad;
    }
    // The explicit length keeps the zero byte in the view; a plain literal would end after "a".
    EXPECT_EQ(error_of([] { project_image_path("B.orvikproj", std::string_view("a\0b", 3)); }),
              "Invalid project path");
    EXPECT_EQ(project_image_path("B.orvikproj", "a..b.png"), root() / "B.orvikproj" / "a..b.png");
}

TEST_F(SeriesPathsTest, KindFilesAreTheBooksOwnThenTheSeriesOthers) {
    book("B.orvikproj", R"({"seriesId":"s1","links":{"lore":true}})");
    const fs::path own = root() / "B.orvikproj" / "lore";
    const fs::path shared = root() / "_series" / "s1" / "lore";
    write_text(own / "one.json", "own");
    write_text(own / "a.json", "own");
    write_text(shared / "one.json", "series");
    write_text(shared / "two.json", "series");
    fs::create_directories(own / "sub");
    fs::create_directories(shared / "zsub");
    // The series' one.json is hidden by the book's file of the same name, and subfolders are left
    // out. The book's files come first, sorted by name: a.json leads although it was written
    // second.
    EXPECT_EQ(list_kind_files(root(), "B.orvikproj", "lore"),
              (std::vector<fs::path>{own / "a.json", own / "one.json", shared / "two.json"}));
    EXPECT_EQ(list_kind_files(root(), "B.orvikproj", "research"), std::vector<fs::path>{});
}

TEST_F(SeriesPathsTest, ListSeriesOrdersSeriesByNameAndBooksByNumber) {
    const auto series = [&](std::string_view id, std::string_view name) {
        // The id inside the file is deliberately different: the listing must take the id from the
        // folder name.
        write_text(root() / "_series" / std::string(id) / "series.json",
                   R"({"id":"ignored","name":")" + std::string(name) + R"("})");
    };
    series("b-folder", "alpha");
    series("a-folder", "Alpha");
    series("c", "beta");
    series("no-file", "x");
    // Writing and then removing the file leaves a series folder without series.json. Neither it
    // nor "bad", whose file has no name, may be listed.
    fs::remove(root() / "_series" / "no-file" / "series.json");
    series("bad", "x");
    write_text(root() / "_series" / "bad" / "series.json", R"({"id":"bad"})");

    book("Two.orvikproj", R"({"seriesId":"c","number":2,"links":{"lore":true}})");
    // Number 0 sorts after the numbered books: the expected order is One, Two, Zero.
    book("Zero.orvikproj", R"({"seriesId":"c","number":0})");
    book("One.orvikproj", R"({"seriesId":"c","number":1})");
    book("Lost.orvikproj", R"({"seriesId":"no-file","number":1})");
    // A sample book is left out despite its valid series and number, as is the next folder, which
    // lacks the .orvikproj ending.
    write_text(root() / "Sample.orvikproj" / "manifest.json",
               manifest_json("s", "[]", R"("isSample":true,"series":{"seriesId":"c","number":3})"));
    book("NotABook", R"({"seriesId":"c","number":4})");

    // Comparing the JSON text checks the order, the member names and the default links in one go.
    std::string out;
    records::append_series_list_json(out, list_series());
    EXPECT_EQ(out,
              R"([{"id":"a-folder","name":"Alpha","books":[]},{"id":"b-folder","name":"alpha","books":[]},)"
              R"({"id":"c","name":"beta","books":[)"
              R"({"folderName":"One.orvikproj","title":"T","number":1,"bookType":"fiction","links":{"characters":false,"lore":false,"research":false}},)"
              R"({"folderName":"Two.orvikproj","title":"T","number":2,"bookType":"fiction","links":{"characters":false,"lore":true,"research":false}},)"
              R"({"folderName":"Zero.orvikproj","title":"T","number":0,"bookType":"fiction","links":{"characters":false,"lore":false,"research":false}}]}])");
}

TEST_F(SeriesPathsTest, ListSeriesOfAnEmptyLibraryIsEmpty) { EXPECT_TRUE(list_series().empty()); }

}  // namespace
}  // namespace orvik::paths
