// The library list: which folders are books, their order, archive marks,
// word counts, picture-book proportions and the cover step.
#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/document_arena.h"
#include "commands/images/picture_codec.h"
#include "commands/library/file_edit.h"
#include "commands/library/library_files.h"
#include "commands/library/listing.h"
#include "library_fixture.h"
#include "records/book_manifest.h"
#include "support/special_files.h"

namespace fs = std::filesystem;

namespace orvik::library {
namespace {

using records::BookSummary;
using testing::BookMeta;
using testing::read_json;
using testing::read_text;
using testing::strings_of;
using testing::structure_of;
using testing::write_text;

std::vector<std::string> ids_of(const std::vector<BookSummary>& books) {
    std::vector<std::string> ids;
    for (const BookSummary& b : books) ids.push_back(b.id);
    return ids;
}

// A noisy JPEG (which compresses badly, so its shrunk form is still far
// smaller than the threshold), padded with zero bytes after its end to
// exactly `size` bytes; decoders stop at the end marker.
std::string noise_jpeg_of_size(std::size_t size) {
    images::Picture picture;
    picture.width = 300;
    picture.height = 300;
    picture.pixels.resize(std::size_t{300} * 300 * 3);
    // The fixed seed gives the same noise, and so the same picture, on each run.
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
        // i / 3 % 300 is the pixel's column, so brightness climbs from 0 at the left to 199 at the
        // right, with noise of 0 to 40 on top. The largest value, 239, still fits a byte.
        picture.pixels[i] = static_cast<std::uint8_t>((i / 3 % 300) * 200 / 300 + rng() % 41);
    }
    std::string jpeg = images::encode_jpeg(picture, 100).value();
    // Resizing a longer JPEG would cut off its end and leave a broken picture, so the helper stops
    // here instead.
    if (jpeg.size() > size) throw std::runtime_error("noise picture too large for the wanted size");
    jpeg.resize(size, '\0');
    return jpeg;
}

class ListingTest : public testing::LibraryTest {
protected:
    void SetUp() override { fs::create_directories(root()); }

    std::vector<std::string> stored_order() const { return strings_of(read_json(root() / "library_order.json")); }

    // A book whose manifest names an uploaded cover at the path.
    fs::path add_uploaded_cover_book(const std::string& folder, const std::string& cover_path) const {
        // The folder name doubles as the id, so the title becomes, for example, "Title
        // Race.orvikproj", which a later test searches for.
        std::string text = testing::manifest_json(BookMeta{.id = folder});
        const std::string generated = R"("coverImage":{"kind":"generated","path":null,"generatedSeed":null})";
        // The text searched for must match manifest_json to the letter; otherwise find returns
        // npos and replace throws. The path goes in as JSON text, so a backslash in it must arrive
        // already escaped.
        text.replace(text.find(generated), generated.size(),
                     R"("coverImage":{"kind":"uploaded","path":")" + cover_path +
                         R"(","generatedSeed":{"gradientFrom":"#000000","gradientTo":"#ffffff"}})");
        write_text(root() / folder / "manifest.json", text);
        return root() / folder;
    }
};

TEST_F(ListingTest, AnEmptyLibraryListsNothingAndLeavesNoOrderFile) {
    EXPECT_TRUE(list_projects().empty());
    EXPECT_FALSE(fs::exists(root() / "library_order.json"));
    // An id without a book is dropped, and because that changes the stored list the file is
    // rewritten. Without a stored list, as above, there was nothing to change and no file was
    // made.
    write_text(root() / "library_order.json", R"(["gone"])");
    EXPECT_TRUE(list_projects().empty());
    EXPECT_EQ(read_text(root() / "library_order.json"), "[]");
}

TEST_F(ListingTest, OnlyReadableNonSampleBookFoldersAreListed) {
    // Only this folder counts as a book. The others fail one condition each: the ending in
    // capitals, nothing before the ending, a sample mark, a file in place of a folder, a manifest
    // lacking members, and no manifest at all.
    add_book("Good.orvikproj", BookMeta{.id = "good"});
    add_book("Caps.ORVIKPROJ", BookMeta{.id = "caps"});
    add_book(".orvikproj", BookMeta{.id = "dot"});
    add_book("Sample.orvikproj", BookMeta{.id = "sample", .more_members = R"("isSample":true)"});
    write_text(root() / "File.orvikproj", testing::manifest_json(BookMeta{.id = "file"}));
    write_text(root() / "Broken.orvikproj" / "manifest.json", R"({"schemaVersion":1,"id":"broken"})");
    fs::create_directories(root() / "Empty.orvikproj");
    // The sample's manifest is readable, so its id is known not to belong on the shelf and is
    // dropped from the stored order, although the unreadable Broken.orvikproj lies beside it.
    write_text(root() / "library_order.json", R"(["sample","good"])");

    const std::vector<BookSummary> books = list_projects();
    EXPECT_EQ(ids_of(books), std::vector<std::string>{"good"});
    EXPECT_EQ(books[0].folder_name, "Good.orvikproj");
    EXPECT_EQ(stored_order(), std::vector<std::string>{"good"});
}

TEST_F(ListingTest, StoredOrderComesFirstThenTheRestByCreationWithTiesInFolderOrder) {
    add_book("A.orvikproj", BookMeta{.id = "a", .created_at = "2024-03-01T00:00:00+00:00"});
    add_book("B.orvikproj", BookMeta{.id = "b", .created_at = "2024-02-01T00:00:00+00:00"});
    add_book("C.orvikproj", BookMeta{.id = "c", .created_at = "2024-05-01T00:00:00+00:00"});
    add_book("D.orvikproj", BookMeta{.id = "d", .created_at = "2024-04-01T00:00:00+00:00"});
    add_book("E.orvikproj", BookMeta{.id = "e", .created_at = "2024-04-01T00:00:00+00:00"});
    // "2024-04-01T00:00:00" is a prefix of the longer stamp and sorts first.
    add_book("F.orvikproj", BookMeta{.id = "f", .created_at = "2024-04-01T00:00:00.5+00:00"});
    write_text(root() / "library_order.json", R"(["c","gone","a"])");

    // "c" and "a" come from the stored list and "gone" has no folder. Of the rest "b" is the
    // oldest; "d" and "e" share a stamp, so their folder names decide.
    EXPECT_EQ(ids_of(list_projects()), (std::vector<std::string>{"c", "a", "b", "d", "e", "f"}));
    // The listing saves the order it arrived at, so books that were new to the list now have a
    // stored place.
    EXPECT_EQ(stored_order(), (std::vector<std::string>{"c", "a", "b", "d", "e", "f"}));
}

// A book whose manifest cannot be read is not listed, but keeps its place:
// once the manifest is repaired the book is back where it was, still
// archived and stacked.
TEST_F(ListingTest, ABookWithADamagedManifestKeepsItsShelfPlace) {
    add_book("A.orvikproj", BookMeta{.id = "a", .created_at = "2024-01-01T00:00:00+00:00"});
    add_book("B.orvikproj", BookMeta{.id = "b", .created_at = "2024-02-01T00:00:00+00:00"});
    add_book("C.orvikproj", BookMeta{.id = "c", .created_at = "2024-03-01T00:00:00+00:00"});
    add_book("New.orvikproj", BookMeta{.id = "new", .created_at = "2024-04-01T00:00:00+00:00"});
    // The good bytes are kept so that the manifest can be repaired later in the test.
    const std::string manifest = read_text(root() / "B.orvikproj" / "manifest.json");
    write_text(root() / "library_order.json", R"(["b","c","gone","a"])");
    const std::string archive = R"(["b"])";
    const std::string stacks = R"([{"id":"s1","name":"Pile","books":["b","a"],"front":"b","followLast":false}])";
    write_text(root() / "library_archive.json", archive);
    write_text(root() / "library_stacks.json", stacks);

    write_text(root() / "B.orvikproj" / "manifest.json", "{ damaged");
    EXPECT_EQ(ids_of(list_projects()), (std::vector<std::string>{"c", "a", "new"}));
    // While a manifest is unreadable, an id without a listed book may belong to it. So "b" and
    // "gone" both keep their places, and only the new book is added at the end.
    EXPECT_EQ(stored_order(), (std::vector<std::string>{"b", "c", "gone", "a", "new"}));
    set_project_archived("c", true);
    // The mark on "b" has to survive a change made to another book while "b" itself cannot be
    // read.
    EXPECT_EQ(strings_of(read_json(root() / "library_archive.json")), (std::vector<std::string>{"b", "c"}));
    // Compared byte for byte: neither the listing nor the archive change may touch the stacks
    // file.
    EXPECT_EQ(read_text(root() / "library_stacks.json"), stacks);

    write_text(root() / "B.orvikproj" / "manifest.json", manifest);
    const std::vector<BookSummary> books = list_projects();
    EXPECT_EQ(ids_of(books), (std::vector<std::string>{"b", "c", "a", "new"}));
    EXPECT_TRUE(books[0].archived);
    // With every book readable again, ids of books that are gone drop out.
    EXPECT_EQ(stored_order(), (std::vector<std::string>{"b", "c", "a", "new"}));
}

// The front end saves the order and the archive marks with the ids of the
// books it lists; a book whose manifest cannot be read meanwhile keeps its
// place after the book it followed, and its place and mark come back with
// its manifest.
TEST_F(ListingTest, SavingTheOrderOrAnArchiveMarkKeepsThePlaceOfAnUnreadableBook) {
    add_book("A.orvikproj", BookMeta{.id = "a"});
    add_book("B.orvikproj", BookMeta{.id = "b"});
    add_book("C.orvikproj", BookMeta{.id = "c"});
    add_book("D.orvikproj", BookMeta{.id = "d"});
    add_book("Sample.orvikproj", BookMeta{.id = "sample", .more_members = R"("isSample":true)"});
    const std::string manifest = read_text(root() / "B.orvikproj" / "manifest.json");
    write_text(root() / "library_order.json", R"(["x","a","b","sample","c","d"])");
    write_text(root() / "library_archive.json", R"(["b"])");
    write_text(root() / "B.orvikproj" / "manifest.json", "{ damaged");
    // This listing rewrites the stored order as well, so the reordering below starts from what it
    // left behind.
    ASSERT_EQ(ids_of(list_projects()), (std::vector<std::string>{"a", "c", "d"}));

    // "x" (no book) and "b" (unreadable) cannot be told apart, so both stay,
    // "x" at the front, where nothing came before it; the sample book's id
    // drops out.
    reorder_projects({"d", "a", "c"});
    // In the stored order "b" came right after "a", so it is put back after "a" in the new order:
    // d, a, c becomes d, a, b, c, with "x" ahead of them.
    EXPECT_EQ(stored_order(), (std::vector<std::string>{"x", "d", "a", "b", "c"}));
    set_project_archived("c", true);
    // Setting an archive mark leaves the order file as it was.
    EXPECT_EQ(stored_order(), (std::vector<std::string>{"x", "d", "a", "b", "c"}));
    EXPECT_EQ(strings_of(read_json(root() / "library_archive.json")), (std::vector<std::string>{"b", "c"}));
    reorder_projects({"c", "a", "d", "a"});  // as given, the repeated id too
    // With "a" given twice, "b" goes after the first of them and is put in only once.
    EXPECT_EQ(stored_order(), (std::vector<std::string>{"x", "c", "a", "b", "d", "a"}));
    // Saved again without the repeat, because a listing moves a repeated id to its last place and
    // would put "a" behind "d".
    reorder_projects({"c", "a", "d"});

    write_text(root() / "B.orvikproj" / "manifest.json", manifest);
    const std::vector<BookSummary> books = list_projects();
    // The repaired book stands between "a" and "d", where the reordering kept its place, and "x"
    // is gone now that no unreadable book could own it.
    EXPECT_EQ(ids_of(books), (std::vector<std::string>{"c", "a", "b", "d"}));
    EXPECT_TRUE(books[2].archived);
    // With every book readable the order is saved exactly as given.
    reorder_projects({"d", "c"});
    // "a" and "b" are missing although their books exist: saving does not complete the list, that
    // is left to the next listing.
    EXPECT_EQ(stored_order(), (std::vector<std::string>{"d", "c"}));
}

TEST_F(ListingTest, AnIdNamedTwiceTakesItsLastPlaceAndIsWrittenOnce) {
    add_book("A.orvikproj", BookMeta{.id = "a"});
    add_book("B.orvikproj", BookMeta{.id = "b"});
    // The later "a" wins, so a, b, a becomes b, a. The file reader passes the repeat on; the
    // listing is what removes it.
    write_text(root() / "library_order.json", R"(["a","b","a"])");
    EXPECT_EQ(ids_of(list_projects()), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(stored_order(), (std::vector<std::string>{"b", "a"}));
}

TEST_F(ListingTest, TwoFoldersWithOneIdPutTheIdInTwice) {
    add_book("A.orvikproj", BookMeta{.id = "same"});
    add_book("Copy.orvikproj", BookMeta{.id = "same"});
    const std::vector<BookSummary> books = list_projects();
    ASSERT_EQ(books.size(), 2u);
    EXPECT_EQ(books[0].folder_name, "A.orvikproj");
    EXPECT_EQ(books[1].folder_name, "Copy.orvikproj");
    // The id is written once for each folder that carries it, so the list is as long as the shelf.
    // The two books tie on creation time and fall in folder order.
    EXPECT_EQ(stored_order(), (std::vector<std::string>{"same", "same"}));
}

TEST_F(ListingTest, AnUnchangedOrderIsNotRewritten) {
    add_book("A.orvikproj", BookMeta{.id = "a"});
    // The ids already match the shelf and only the spacing is unusual. A rewrite would lay the
    // list out afresh, so unchanged bytes show that no write took place.
    write_text(root() / "library_order.json", " [ \"a\" ] ");
    list_projects();
    EXPECT_EQ(read_text(root() / "library_order.json"), " [ \"a\" ] ");
}

TEST_F(ListingTest, ArchiveMarksMatchBookIdsOnly) {
    add_book("Kept.orvikproj", BookMeta{.id = "kept"});
    add_book("Shelved.orvikproj", BookMeta{.id = "shelved"});
    // Neither a folder name nor an id in other letter case counts as a mark, so only "shelved"
    // finds its book.
    write_text(root() / "library_archive.json", R"(["shelved","Kept.orvikproj","KEPT"])");
    const std::vector<BookSummary> books = list_projects();
    ASSERT_EQ(books.size(), 2u);
    EXPECT_FALSE(books[0].archived);
    EXPECT_TRUE(books[1].archived);
}

TEST(SceneWordCount, CountsOnlyPlainNonNegativeIntegers) {
    struct Case {
        std::string bytes;
        std::uint32_t count;
    };
    // The count must be a whole number at the top level of a well-formed object; otherwise the
    // result is 0, even if a good number was met before the error. A repeated key takes its last
    // value. 4294967301 is 2^32 + 5 and comes out as 5.
    const std::vector<Case> cases = {
        {R"({"wordCount":12})", 12},
        {R"( {"doc":{"type":"doc"},"wordCount":7} )", 7},
        {R"({"wordCount":12.5})", 0},
        {R"({"wordCount":1e3})", 0},
        {R"({"wordCount":-3})", 0},
        {R"({"wordCount":"12"})", 0},
        {R"({"wordCount":null})", 0},
        {R"({"wordCount":4294967301})", 5},  // modulo 2^32
        {R"({"wordCount":99999999999999999999})", 0},  // beyond 64 bits
        {R"({"wordCount":3,"wordCount":4})", 4},
        {R"({"wordCount":3} trailing)", 0},
        {R"({"wordCount":3)", 0},
        {R"([{"wordCount":3}])", 0},
        {R"({"nested":{"wordCount":3}})", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(scene_file_word_count(c.bytes), c.count) << c.bytes;

    // A deeply nested document beside the count does not hide it.
    const std::string deep = R"({"doc":)" + std::string(5000, '[') + std::string(5000, ']') + R"(,"wordCount":9})";
    EXPECT_EQ(scene_file_word_count(deep), 9u);
}

TEST_F(ListingTest, WordCountsSumTheScenesTheStructureNames) {
    // "s1" is named twice and counts twice. "missing" has no file and "bad" is cut short, so both
    // add 0. "../s1" would lead to the s1.json beside the scenes folder, whose 100 words must not
    // be counted.
    const fs::path book = add_book(
        "Words.orvikproj",
        BookMeta{.id = "w", .structure = structure_of({"s1", "s2", "s1", "missing", "bad", "../s1", "s:3"})});
    write_text(book / "scenes" / "s1.json", R"({"wordCount":10})");
    // This is 2^32 - 1, the largest 32-bit count, so the sum runs over: 10 + 4294967295 + 10 is
    // 4294967315, and less 2^32 that leaves 19.
    write_text(book / "scenes" / "s2.json", R"({"wordCount":4294967295})");
    write_text(book / "scenes" / "bad.json", R"({"wordCount":5)");
    write_text(book / "scenes" / "unlisted.json", R"({"wordCount":1000})");
    write_text(book / "s1.json", R"({"wordCount":100})");
    // This book names a scene but has no scenes folder at all; it must still be listed, with a
    // count of 0.
    add_book("NoScenes.orvikproj", BookMeta{.id = "n", .structure = structure_of({"s1"})});

    const std::vector<BookSummary> books = list_projects();
    ASSERT_EQ(books.size(), 2u);
    EXPECT_EQ(books[0].word_count, 0u);       // NoScenes.orvikproj lists first by folder name
    EXPECT_EQ(books[1].word_count, 19u);      // 10 + (2^32 - 1) + 10, wrapped
}

TEST_F(ListingTest, SceneFilesOfEveryKindCountAsWhenReadByPath) {
    // A large file, links to files and to what is not a file, a pipe and a
    // folder where a scene file is expected.
    const fs::path book = add_book(
        "Kinds.orvikproj",
        BookMeta{.id = "k", .structure = structure_of({"big", "small", "link", "dangling", "pipe", "folder",
                                                      "zeros", "link_to_pipe", "small"})});
    const fs::path scenes = book / "scenes";
    // The count stands behind 200,000 letters, so reading only the start of the file would miss
    // it.
    write_text(scenes / "big.json", R"({"doc":")" + std::string(200'000, 'w') + R"(","wordCount":1000})");
    write_text(scenes / "small.json", R"({"wordCount":20})");
    // The link's target is relative to the scenes folder, where the link itself lies.
    fs::create_symlink("small.json", scenes / "link.json");
    fs::create_symlink("gone.json", scenes / "dangling.json");
    // Opening a pipe to read normally waits for a writer, and none ever comes here. That is why
    // the listing below runs under a check that it returns promptly.
    orvik::testing::make_fifo(scenes / "pipe.json");
    fs::create_directory(scenes / "folder.json");
    // /dev/zero has no end, so a reader that followed this link and read until the end would not
    // finish.
    fs::create_symlink("/dev/zero", scenes / "zeros.json");
    fs::create_symlink("pipe.json", scenes / "link_to_pipe.json");

    const auto expect_count = [&] {
        orvik::testing::expect_returns_promptly(
            [&] {
                const std::vector<BookSummary> books = list_projects();
                ASSERT_EQ(books.size(), 1u);
                // big gives 1000, small is named twice for 20 each, and the link to small adds 20
                // more: 1060. The dangling link, the pipe, the folder and the links to devices or
                // pipes add nothing.
                EXPECT_EQ(books[0].word_count, 1000u + 20 + 20 + 20);
            },
            {scenes / "pipe.json"});
    };
    // The first run has few files in the folder. The second, after 200 more are added, must reach
    // the same sum by the other way of opening them.
    expect_count();
    // A scenes folder of far more files than the manifest names is not
    // listed; its files are opened by name, with the same result.
    for (int i = 0; i < 200; ++i) write_text(scenes / ("other-" + std::to_string(i) + ".json"), R"({"wordCount":1})");
    expect_count();
}

TEST_F(ListingTest, PictureBooksCarryThePageProportion) {
    struct Case {
        std::string book_type;
        std::string picture_book;
        std::optional<double> aspect;
    };
    // The proportion is width divided by height, 8.5 / 11 in the first case. It needs both sizes
    // as numbers, a height above zero and the type spelled exactly "children"; otherwise the book
    // is listed without one.
    const std::vector<Case> cases = {
        {"children", R"({"format":{"widthIn":8.5,"heightIn":11}})", 8.5 / 11},
        {"children", R"({"format":{"widthIn":8,"heightIn":-2}})", std::nullopt},
        {"children", R"({"format":{"widthIn":8.5,"heightIn":0}})", std::nullopt},
        {"children", R"({"format":{"widthIn":"8.5","heightIn":11}})", std::nullopt},
        {"children", R"({"format":{"widthIn":8.5}})", std::nullopt},
        {"children", R"({"format":{"widthIn":8.5,"heightIn":11}} x)", std::nullopt},
        {"children", "", std::nullopt},
        {"fiction", R"({"format":{"widthIn":8.5,"heightIn":11}})", std::nullopt},
        {"Children", R"({"format":{"widthIn":8.5,"heightIn":11}})", std::nullopt},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string folder = "P" + std::to_string(n++) + ".orvikproj";
        const fs::path book =
            add_book(folder, BookMeta{.id = folder, .more_members = R"("bookType":")" + c.book_type + "\""});
        if (!c.picture_book.empty()) write_text(book / "picturebook.json", c.picture_book);
        const std::vector<BookSummary> books = list_projects();
        const auto it = std::find_if(books.begin(), books.end(), [&](const auto& b) { return b.id == folder; });
        ASSERT_NE(it, books.end());
        EXPECT_EQ(it->cover_aspect, c.aspect) << c.book_type << " " << c.picture_book;
        // The book goes before the next case, so that each listing sees one picture book only.
        fs::remove_all(book);
    }
}

TEST_F(ListingTest, SummaryTakesSeriesGoalAndKindFromTheManifest) {
    add_book("S.orvikproj", BookMeta{.id = "s",
                                     .more_members = R"("series":{"seriesId":"saga","number":2,"links":{}},)"
                                                     R"("wordGoal":5000,"bookType":"nonfiction")"});
    add_book("T.orvikproj", BookMeta{.id = "t", .more_members = R"("series":null)"});
    const std::vector<BookSummary> books = list_projects();
    ASSERT_EQ(books.size(), 2u);
    // The id is taken from inside the series member. A series that is null, as in the second book,
    // gives no id, just as a missing word goal gives no goal.
    EXPECT_EQ(books[0].series_id, "saga");
    EXPECT_EQ(books[0].word_goal, 5000u);
    EXPECT_EQ(books[0].book_type, "nonfiction");
    EXPECT_EQ(books[1].series_id, std::nullopt);
    EXPECT_EQ(books[1].word_goal, std::nullopt);
    // The second manifest names no bookType, and such a book counts as fiction.
    EXPECT_EQ(books[1].book_type, "fiction");
    EXPECT_EQ(books[1].title, "Title t");
}

TEST_F(ListingTest, CoversUpToTheThresholdAreLeftAlone) {
    const fs::path book = add_uploaded_cover_book("At.orvikproj", "cover.png");
    // Exactly at the threshold, which is still allowed. The file is a real picture that could be
    // shrunk, so it is the size alone that keeps it from being touched.
    const std::string cover = noise_jpeg_of_size(kCoverShrinkThreshold);
    write_text(book / "cover.png", cover);
    const std::string manifest = read_text(book / "manifest.json");

    const std::vector<BookSummary> books = list_projects();
    EXPECT_EQ(books[0].cover_image.path, "cover.png");
    EXPECT_EQ(read_text(book / "cover.png"), cover);
    EXPECT_FALSE(fs::exists(book / "cover.jpg"));
    EXPECT_EQ(read_text(book / "manifest.json"), manifest);
}

TEST_F(ListingTest, ACoverOverTheThresholdIsShrunkAndTheOldCoverFileRemoved) {
    const fs::path book = add_uploaded_cover_book("Over.orvikproj", "cover.png");
    // One byte over is enough. The bytes are a JPEG under a .png name, so decoding has to go by
    // the content.
    write_text(book / "cover.png", noise_jpeg_of_size(kCoverShrinkThreshold + 1));
    const std::string updated_before = read_json(book / "manifest.json").find("updatedAt")->as_string();

    const std::vector<BookSummary> books = list_projects();
    EXPECT_EQ(books[0].cover_image.kind, "uploaded");
    // The summary must name the new file in this same listing, because the old one is already gone
    // when the caller gets the list.
    EXPECT_EQ(books[0].cover_image.path, "cover.jpg");
    // The seed belongs to the cover entry as well and must survive the change of path and file.
    ASSERT_TRUE(books[0].cover_image.generated_seed.has_value());
    EXPECT_FALSE(fs::exists(book / "cover.png"));
    EXPECT_LT(fs::file_size(book / "cover.jpg"), kCoverShrinkThreshold);
    const json::Value manifest = read_json(book / "manifest.json");
    EXPECT_EQ(manifest.find("coverImage")->find("path")->as_string(), "cover.jpg");
    // Shrinking a cover is not an edit of the book, so the time of the last change stays as it
    // was.
    EXPECT_EQ(manifest.find("updatedAt")->as_string(), updated_before);
}

TEST_F(ListingTest, TheOldUploadedCoverGoesWhateverItsName) {
    // An ordinary name, one with a space and a capital ending, and one with a leading "./", which
    // must still be recognised as a file directly in the book folder.
    for (const std::string name : {"big.png", "Scan 2.JPG", "./photo.webp"}) {
        // The lengths 7, 10 and 12 give three different folders. Another name of the same length
        // would land in a folder already used.
        const std::string folder = "Named" + std::to_string(name.size()) + ".orvikproj";
        const fs::path book = add_uploaded_cover_book(folder, name);
        write_text(book / name, noise_jpeg_of_size(kCoverShrinkThreshold + 1));
        const std::vector<BookSummary> books = list_projects();
        // The books of earlier rounds are still there, so the one under test is looked up by its
        // folder.
        const auto listed = std::find_if(books.begin(), books.end(),
                                         [&](const BookSummary& b) { return b.folder_name == folder; });
        ASSERT_NE(listed, books.end()) << name;
        EXPECT_EQ(listed->cover_image.path, "cover.jpg") << name;
        EXPECT_FALSE(fs::exists(book / name)) << name;
        EXPECT_LT(fs::file_size(book / "cover.jpg"), kCoverShrinkThreshold) << name;
        EXPECT_EQ(read_json(book / "manifest.json").find("coverImage")->find("path")->as_string(), "cover.jpg");
    }
}

TEST_F(ListingTest, AnOversizedCoverJpgIsShrunkInPlace) {
    const fs::path book = add_uploaded_cover_book("InPlace.orvikproj", "cover.jpg");
    const std::string original = noise_jpeg_of_size(kCoverShrinkThreshold + 1);
    write_text(book / "cover.jpg", original);
    const std::vector<BookSummary> books = list_projects();
    EXPECT_EQ(books[0].cover_image.path, "cover.jpg");
    // Old and new cover share one name here, so the step that removes the old file must not delete
    // the one just written.
    ASSERT_TRUE(fs::exists(book / "cover.jpg"));
    EXPECT_LT(fs::file_size(book / "cover.jpg"), original.size());
}

TEST_F(ListingTest, ACoverThatIsAnotherFileOfTheBookIsNotRemoved) {
    const fs::path book = add_uploaded_cover_book("Shared.orvikproj", "lore/map.png");
    const std::string map = noise_jpeg_of_size(kCoverShrinkThreshold + 1);
    write_text(book / "lore" / "map.png", map);
    const std::vector<BookSummary> books = list_projects();
    EXPECT_EQ(books[0].cover_image.path, "cover.jpg");
    EXPECT_TRUE(fs::exists(book / "cover.jpg"));
    // A picture in a subfolder may be in use elsewhere in the book. The cover gets its own shrunk
    // copy as cover.jpg, and the original keeps its place and its bytes.
    EXPECT_EQ(read_text(book / "lore" / "map.png"), map);
}

TEST_F(ListingTest, ACoverPathThatLeavesTheBookIsNotFollowed) {
    const std::string outside = noise_jpeg_of_size(kCoverShrinkThreshold + 1);
    // The picture outside is over the threshold and decodable, so following the path would produce
    // a cover.jpg in the book. Its absence shows that the path was refused.
    write_text(root() / "cover.png", outside);
    // Four backslashes in the source are two in the JSON and one in the parsed path, so the second
    // case reads sub\..\..\cover.png.
    for (const std::string path : {"../cover.png", "sub\\\\..\\\\..\\\\cover.png"}) {
        const fs::path book = add_uploaded_cover_book("Away.orvikproj", path);
        list_projects();
        EXPECT_FALSE(fs::exists(book / "cover.jpg")) << path;
        EXPECT_EQ(read_text(root() / "cover.png"), outside);
        fs::remove_all(book);
    }
    // An absolute path needs a case of its own: joining it to the book folder with the / operator
    // discards the folder and yields the absolute path itself.
    const fs::path book = add_uploaded_cover_book("Abs.orvikproj", (root() / "cover.png").string());
    list_projects();
    EXPECT_FALSE(fs::exists(book / "cover.jpg"));
}

TEST_F(ListingTest, UndecodableOrMissingCoversStayAsTheyAre) {
    const fs::path book = add_uploaded_cover_book("Raw.orvikproj", "cover.png");
    // Large enough to be shrunk, but not a picture. When decoding fails, the file and the path in
    // the manifest both stay.
    write_text(book / "cover.png", std::string(kCoverShrinkThreshold + 10, 'x'));
    EXPECT_EQ(list_projects()[0].cover_image.path, "cover.png");
    EXPECT_FALSE(fs::exists(book / "cover.jpg"));
    fs::remove(book / "cover.png");
    // A missing file is no reason to change the manifest: the summary still names the path it
    // finds there.
    EXPECT_EQ(list_projects()[0].cover_image.path, "cover.png");
}

// A manifest edit that lands between the listing's read and its rewrite.
TEST_F(ListingTest, AnEditLandingDuringTheRewriteIsKept) {
    const fs::path manifest_path = root() / "Race.orvikproj" / "manifest.json";
    add_uploaded_cover_book("Race.orvikproj", "cover.png");
    const std::string known = read_text(manifest_path);

    std::string edited = known;
    // 20 is the length of "Title Race.orvikproj", the title made from the id.
    edited.replace(edited.find("Title Race.orvikproj"), 20, "Retitled");
    int calls = 0;
    // The callback gets the current bytes and returns the new ones. It is called again if the file
    // changed meanwhile, so it must work from what it is handed and not from an earlier copy.
    const FileEdit result = edit_file_in_place(manifest_path, known, [&](std::string_view bytes) {
        if (calls++ == 0) write_text(manifest_path, edited);  // the other writer, just in time
        std::string out(bytes);
        // 18 is the length of the searched text, quotes and colon included. The other writer left
        // this member alone, so it is found on the second call as well.
        out.replace(out.find(R"("path":"cover.png")"), 18, R"("path":"cover.jpg")");
        return std::optional<std::string>(out);
    });
    EXPECT_TRUE(result.edited);
    // The first result was built on bytes that were out of date by the time it was to be put in
    // place, so the edit was worked out once more.
    EXPECT_EQ(calls, 2);
    const json::Value manifest = read_json(manifest_path);
    // Both changes have to be in the file: the other writer's title and this edit's cover path.
    EXPECT_EQ(manifest.find("title")->as_string(), "Retitled");
    EXPECT_EQ(manifest.find("coverImage")->find("path")->as_string(), "cover.jpg");
    EXPECT_EQ(read_text(manifest_path), result.content);
    // The retry must not leave a temporary file behind in the book folder.
    for (const auto& entry : fs::directory_iterator(manifest_path.parent_path())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }
}

TEST_F(ListingTest, AnEditThatNoLongerAppliesPutsTheOtherWriteBack) {
    const fs::path manifest_path = root() / "Race.orvikproj" / "manifest.json";
    add_uploaded_cover_book("Race.orvikproj", "cover.png");
    const std::string known = read_text(manifest_path);
    const std::string theirs = testing::manifest_json(BookMeta{.id = "theirs"});
    int calls = 0;
    // The return type is spelled out because one branch returns a string and the other
    // std::nullopt, from which the compiler could not deduce a single type.
    const FileEdit result = edit_file_in_place(manifest_path, known, [&](std::string_view bytes) -> std::optional<std::string> {
        if (calls++ == 0) {
            write_text(manifest_path, theirs);
            // The added space makes the first answer differ from the input, so there really is a
            // write to put in place when the other one lands.
            return std::string(bytes) + " ";
        }
        return std::nullopt;  // their manifest names no uploaded cover
    });
    EXPECT_FALSE(result.edited);
    // The file must hold their bytes exactly, without the added space, and the result hands the
    // same bytes back, so that the caller goes on with what is on disk.
    EXPECT_EQ(read_text(manifest_path), theirs);
    EXPECT_EQ(result.content, theirs);
}

TEST_F(ListingTest, AFileThatIsGoneIsNotMadeAgain) {
    const fs::path path = root() / "gone.json";
    // Editing in place needs a file to replace. If it has vanished the call fails with a message
    // and does not create it, so a book removed meanwhile does not come back as a lone manifest.
    EXPECT_NE(testing::error_of([&] {
                  edit_file_in_place(path, "a", [](std::string_view) { return std::optional<std::string>("b"); });
              }),
              "");
    EXPECT_FALSE(fs::exists(path));
}

// The list keeps a few strings of every manifest, copied: the memory that
// all the manifests were read into is free again once the listing returns,
// however many books it holds.
TEST_F(ListingTest, TheListHoldsNoneOfTheMemoryItsManifestsWereReadInto) {
    if (!document_arena::in_use()) {
        GTEST_SKIP() << "The document arena is off in this build (a sanitizer or fuzzing build): the manifests are read "
                        "into the heap";
    }
    // 150 manifests naming 60 scenes each make 9000 scene ids, none of which the summaries need,
    // so memory kept by mistake would show up in the count.
    for (int b = 0; b < 150; ++b) {
        std::vector<std::string> scenes;
        for (int s = 0; s < 60; ++s) scenes.push_back(fmt::format("scene-number-{:03}-of-book-{:03}", s, b));
        // The id is longer than the 15 characters that libstdc++ stores inside a string object, so
        // a copy has to own memory outside it.
        add_book(fmt::format("Book {:03}.orvikproj", b),
                 BookMeta{.id = fmt::format("an-id-longer-than-fifteen-{:03}", b), .structure = structure_of(scenes)});
    }
    // Counted after the books are written, so that only what the listing itself takes and gives
    // back is measured.
    const std::size_t before = document_arena::census().live_chunks;
    // Declared outside the thread so that the list is still alive when the chunks are counted
    // again. Otherwise the test would only show that freeing the list frees the memory.
    std::vector<BookSummary> books;
    // On a thread of its own, which gives back the chunk it reads into when it ends.
    std::thread([&] { books = list_projects(); }).join();
    ASSERT_EQ(books.size(), 150u);
    // Equal creation times leave the order to the folder names, and their three-digit numbers sort
    // as text, so the last entry is book 149. Its title is read after the reading thread has
    // ended.
    EXPECT_EQ(books[149].title, "Title an-id-longer-than-fifteen-149");
    EXPECT_EQ(document_arena::census().live_chunks, before);
}

}  // namespace
}  // namespace orvik::library
