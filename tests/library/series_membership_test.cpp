// Joining, leaving and moving between series, with the record files that
// move between a book's kind folders and the series' shared folders.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs_error.h"
#include "base/names.h"
#include "commands/series/membership.h"
#include "library_fixture.h"
#include "records/series.h"

namespace fs = std::filesystem;

namespace orvik::series {
namespace {

using records::SeriesLinks;
using records::SeriesRequest;
using testing::BookMeta;
using testing::error_of;
using testing::read_json;
using testing::read_text;
using testing::write_text;
using Names = std::vector<std::string>;

// The tests lay out book and series folders on disk, call set_book_series and compare what it
// returns with the files it leaves. A join copies the records of a shared kind into the series
// folder, and the book's own folder goes on under a name with .before-series. Leaving, or turning
// a kind off, copies records back into the book and keeps the series' files. A file name already
// taken at the target wins in both directions. result.copied adds up the records of one call, so a
// move between series counts a record twice.
SeriesRequest join(std::optional<std::string> series_id, SeriesLinks links, std::uint32_t number = 1,
                   std::optional<std::string> new_name = std::nullopt) {
    SeriesRequest request;
    request.series_id = std::move(series_id);
    request.new_series_name = std::move(new_name);
    request.number = number;
    request.links = links;
    return request;
}

// The id is the same in all records made here, so what tells them apart is the file name and the
// name member. The name goes into the JSON as it stands and must hold no quote or backslash.
std::string record(const std::string& name) { return R"({"id":"x","name":")" + name + R"("})"; }

// Lists folders as well as files, and a missing folder gives the same empty list as an empty one.
// Directory order is unspecified, hence the sort; expected lists must be in byte order, so
// c1-portrait.png comes before c1.json because '-' sorts before '.'.
Names file_names(const fs::path& folder) {
    Names names;
    if (!fs::exists(folder)) return names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class SeriesMembershipTest : public testing::LibraryTest {
protected:
    fs::path add_fiction(const std::string& folder, const std::string& series_member = "") const {
        return add_book(folder, BookMeta{.id = folder, .more_members = series_member});
    }
    fs::path series_folder(const std::string& id) const { return root() / "_series" / id; }
    fs::path book(const std::string& folder) const { return root() / folder; }
    void make_series(const std::string& id, const std::string& name) const {
        write_text(series_folder(id) / "series.json", R"({"id":")" + id + R"(","name":")" + name + R"("})");
    }
};

TEST_F(SeriesMembershipTest, AFictionBookJoinsANewSeriesAndItsRecordsMove) {
    const fs::path b = add_fiction("B.orvikproj");
    write_text(b / "characters" / "c1.json", record("Anna"));
    write_text(b / "characters" / "c1-portrait.png", "png");
    write_text(b / "lore" / "l1.json", record("Castle"));
    write_text(b / "lore" / "l2.json", record("River"));
    // A subfolder is not a record: it stays out of the series' lore folder and goes with the rest
    // into the keep folder.
    fs::create_directories(b / "lore" / "sub");

    // With no id given, the name makes a new series, and its outer spaces are trimmed before it is
    // stored.
    const records::SeriesUpdateResult result =
        set_book_series("B.orvikproj", join(std::nullopt, SeriesLinks{true, true, true}, 3, "  The Saga  "));
    ASSERT_TRUE(result.manifest.series.has_value());
    const std::string id = result.manifest.series->series_id;
    EXPECT_TRUE(name_allowed(NameRule::SeriesId, id));
    EXPECT_EQ(read_text(series_folder(id) / "series.json"),
              "{\n  \"id\": \"" + id + "\",\n  \"name\": \"The Saga\"\n}");
    EXPECT_EQ(result.manifest.series->number, 3u);
    EXPECT_TRUE(result.manifest.series->links.characters);
    EXPECT_TRUE(result.manifest.series->links.lore);
    EXPECT_FALSE(result.manifest.series->links.research);  // not a kind a fiction book shares
    // c1.json, l1.json and l2.json count; the portrait is copied along with them but is not a
    // record.
    EXPECT_EQ(result.copied, 3u);
    EXPECT_TRUE(result.duplicate_names.empty());

    EXPECT_EQ(file_names(series_folder(id) / "characters"), (Names{"c1-portrait.png", "c1.json"}));
    EXPECT_EQ(file_names(series_folder(id) / "lore"), (Names{"l1.json", "l2.json"}));
    EXPECT_FALSE(fs::exists(b / "characters"));
    EXPECT_FALSE(fs::exists(b / "lore"));
    EXPECT_EQ(file_names(b / "characters.before-series"), (Names{"c1-portrait.png", "c1.json"}));
    EXPECT_TRUE(fs::is_directory(b / "lore.before-series" / "sub"));
    EXPECT_FALSE(fs::exists(series_folder(id) / "research"));

    const json::Value manifest = read_json(b / "manifest.json");
    EXPECT_EQ(manifest.find("series")->find("seriesId")->as_string(), id);
    EXPECT_NE(manifest.find("updatedAt")->as_string(), "2024-01-01T00:00:00+00:00");
}

TEST_F(SeriesMembershipTest, ANonfictionBookSharesOnlyResearch) {
    const fs::path b = add_book("N.orvikproj", BookMeta{.id = "n", .more_members = R"("bookType":"nonfiction")"});
    write_text(b / "research" / "r1.json", R"({"title":"Source"})");
    write_text(b / "lore" / "l1.json", record("Stays"));
    make_series("saga", "Saga");
    // All three kinds are asked for, but the book type decides: lore is dropped from the links and
    // its folder stays where it is, so r1.json is the one record copied.
    const auto result = set_book_series("N.orvikproj", join("saga", SeriesLinks{true, true, true}));
    EXPECT_EQ(result.copied, 1u);
    EXPECT_FALSE(result.manifest.series->links.characters);
    EXPECT_FALSE(result.manifest.series->links.lore);
    EXPECT_TRUE(result.manifest.series->links.research);
    EXPECT_EQ(file_names(series_folder("saga") / "research"), Names{"r1.json"});
    EXPECT_EQ(file_names(b / "lore"), Names{"l1.json"});
    EXPECT_FALSE(fs::exists(series_folder("saga") / "lore"));
}

TEST_F(SeriesMembershipTest, JoiningWithoutAKindFolderMakesTheSeriesFolderOnly) {
    const fs::path b = add_fiction("B.orvikproj");
    // The lore folder is made in the series even when the book brings nothing, and with nothing to
    // put aside there is no keep folder.
    const auto result = set_book_series("B.orvikproj", join("saga", SeriesLinks{false, true, false}));
    EXPECT_TRUE(fs::is_directory(series_folder("saga") / "lore"));
    EXPECT_EQ(result.copied, 0u);
    EXPECT_FALSE(fs::exists(b / "lore.before-series"));
    EXPECT_EQ(result.manifest.series->series_id, "saga");  // joined without a series.json
}

TEST_F(SeriesMembershipTest, KeepFoldersTakeTheFirstFreeNumber) {
    const fs::path b = add_fiction("B.orvikproj");
    write_text(b / "lore" / "l.json", record("L"));
    // A keep folder of an earlier join (an empty folder is what a move
    // stopped half way leaves, and takes no name).
    write_text(b / "lore.before-series" / "old.json", record("Old"));
    write_text(b / "lore.before-series-2", "a file takes the name too");
    set_book_series("B.orvikproj", join("saga", SeriesLinks{false, true, false}));
    // lore.before-series holds old.json and lore.before-series-2 is taken by a file, so the count,
    // which starts at 2, goes on to 3.
    EXPECT_EQ(file_names(b / "lore.before-series-3"), Names{"l.json"});
}

TEST_F(SeriesMembershipTest, NamesTakenInTheSeriesAreNotCopiedAndKeysThatMatchAreReported) {
    make_series("saga", "Saga");
    write_text(series_folder("saga") / "characters" / "same.json", record("Series Version"));
    write_text(series_folder("saga") / "characters" / "anna.json", record("Anna"));
    const fs::path b = add_fiction("B.orvikproj");
    write_text(b / "characters" / "same.json", record("Book Version"));
    // Keys are compared trimmed and in lower case, so this matches the series' Anna under another
    // file name; it is still copied, and reported by its key.
    write_text(b / "characters" / "other-anna.json", record("  ANNA "));
    write_text(b / "characters" / "twin1.json", record("Twin"));
    // The twins match each other but nothing the series held before the join, so they are not
    // reported.
    write_text(b / "characters" / "twin2.json", record("twin"));

    const auto result = set_book_series("B.orvikproj", join("saga", SeriesLinks{true, false, false}));
    // Four records less same.json, whose file name the series already has.
    EXPECT_EQ(result.copied, 3u);
    EXPECT_EQ(result.duplicate_names, Names{"anna"});
    EXPECT_EQ(read_json(series_folder("saga") / "characters" / "same.json").find("name")->as_string(),
              "Series Version");
    EXPECT_EQ(read_json(b / "characters.before-series" / "same.json").find("name")->as_string(), "Book Version");
}

TEST_F(SeriesMembershipTest, LeavingBringsTheSharedRecordsBackAndDropsTheMembership) {
    make_series("saga", "Saga");
    write_text(series_folder("saga") / "lore" / "l1.json", record("Castle"));
    // The links name lore alone, so this record stays in the series and the book gets no
    // characters folder.
    write_text(series_folder("saga") / "characters" / "c1.json", record("Not shared"));
    const fs::path b =
        add_fiction("B.orvikproj", R"("series":{"seriesId":"saga","number":2,"links":{"lore":true}})");
    const auto result = set_book_series("B.orvikproj", std::nullopt);
    EXPECT_FALSE(result.manifest.series.has_value());
    EXPECT_EQ(result.copied, 1u);
    EXPECT_EQ(file_names(b / "lore"), Names{"l1.json"});
    EXPECT_FALSE(fs::exists(b / "characters"));
    EXPECT_EQ(file_names(series_folder("saga") / "lore"), Names{"l1.json"});
    EXPECT_EQ(read_json(b / "manifest.json").find("series"), nullptr);
}

TEST_F(SeriesMembershipTest, LeavingWhenInNoSeriesOnlyStampsTheManifest) {
    const fs::path b = add_fiction("B.orvikproj");
    // No kind was shared, so no folder is made in the book; the manifest is still written, with a
    // new time.
    const auto result = set_book_series("B.orvikproj", std::nullopt);
    EXPECT_EQ(result.copied, 0u);
    EXPECT_TRUE(result.duplicate_names.empty());
    EXPECT_EQ(file_names(b), Names{"manifest.json"});
    EXPECT_NE(result.manifest.updated_at, "2024-01-01T00:00:00+00:00");
}

TEST_F(SeriesMembershipTest, TurningSharingOffInTheSameSeriesCopiesBackWithoutReplacing) {
    make_series("saga", "Saga");
    write_text(series_folder("saga") / "lore" / "l1.json", record("Castle"));
    write_text(series_folder("saga") / "lore" / "l2.json", record("River"));
    const fs::path b =
        add_fiction("B.orvikproj", R"("series":{"seriesId":"saga","number":1,"links":{"lore":true}})");
    // The book has its own l1.json here, which the copy from the series must not replace; l2.json
    // alone comes back, so copied is 1.
    write_text(b / "lore" / "l1.json", record("Mine"));
    // The same series with lore off: the kind was shared before and is not now, so its records
    // come back while the membership stays.
    const auto result = set_book_series("B.orvikproj", join("saga", SeriesLinks{false, false, false}, 4));
    EXPECT_EQ(result.copied, 1u);
    EXPECT_EQ(read_json(b / "lore" / "l1.json").find("name")->as_string(), "Mine");
    EXPECT_EQ(file_names(b / "lore"), (Names{"l1.json", "l2.json"}));
    EXPECT_EQ(result.manifest.series->number, 4u);
    EXPECT_FALSE(result.manifest.series->links.lore);
}

TEST_F(SeriesMembershipTest, MovingToAnotherSeriesLeavesThenJoins) {
    make_series("first", "First");
    make_series("second", "Second");
    write_text(series_folder("first") / "lore" / "a.json", record("A"));
    const fs::path b =
        add_fiction("B.orvikproj", R"("series":{"seriesId":"first","number":1,"links":{"lore":true}})");
    write_text(b / "lore.before-series" / "old.json", record("Old"));  // from the first join

    const auto result = set_book_series("B.orvikproj", join("second", SeriesLinks{false, true, false}));
    EXPECT_EQ(result.copied, 2u);  // back from the first series, then into the second
    EXPECT_EQ(file_names(series_folder("second") / "lore"), Names{"a.json"});
    EXPECT_EQ(file_names(series_folder("first") / "lore"), Names{"a.json"});
    // The keep folder of the first join has old.json in it, so this one takes the number 2; a.json
    // reached it by way of the book's lore folder, filled by leaving the first series.
    EXPECT_EQ(file_names(b / "lore.before-series-2"), Names{"a.json"});
    EXPECT_FALSE(fs::exists(b / "lore"));
    EXPECT_EQ(result.manifest.series->series_id, "second");
}

TEST_F(SeriesMembershipTest, ImportCopiesAnotherBooksOwnAndSeriesRecords) {
    make_series("saga", "Saga");
    write_text(series_folder("saga") / "characters" / "shared.json", record("Shared"));
    write_text(series_folder("saga") / "characters" / "both.json", record("Series Copy"));
    const fs::path other =
        add_fiction("Other.orvikproj", R"("series":{"seriesId":"saga","number":1,"links":{"characters":true}})");
    // The other book's own folder is read before its series folder, so this copy of both.json is
    // in place when the series' one is met and skipped.
    write_text(other / "characters" / "both.json", record("Own Copy"));
    write_text(other / "characters" / "own.json", record("Own"));
    const fs::path b = add_fiction("B.orvikproj");
    write_text(b / "characters" / "mine.json", record("own"));

    SeriesRequest request = join("new-one", SeriesLinks{});
    request.import_from = "Other.orvikproj";
    request.import_kinds = SeriesLinks{true, true, true};
    const auto result = set_book_series("B.orvikproj", request);
    // both.json, own.json and shared.json; own.json is reported as well because its name matches
    // that of mine.json in lower case.
    EXPECT_EQ(result.copied, 3u);
    EXPECT_EQ(result.duplicate_names, Names{"own"});
    EXPECT_EQ(file_names(b / "characters"), (Names{"both.json", "mine.json", "own.json", "shared.json"}));
    EXPECT_EQ(read_json(b / "characters" / "both.json").find("name")->as_string(), "Own Copy");

    request.import_from = "B.orvikproj";  // itself: nothing to import
    EXPECT_EQ(set_book_series("B.orvikproj", request).copied, 0u);
}

TEST_F(SeriesMembershipTest, RefusalsChangeNothing) {
    const fs::path b = add_fiction("B.orvikproj");
    write_text(b / "lore" / "l.json", record("L"));
    const std::string manifest = read_text(b / "manifest.json");

    // A name with a separator is refused as a path, unlike the well-formed Missing.orvikproj
    // below, which fails as a book that can't be read.
    EXPECT_EQ(error_of([] { set_book_series("a/b", std::nullopt); }), "Invalid project path");
    SeriesRequest bad_import = join("saga", SeriesLinks{false, true, false});
    bad_import.import_from = "..";
    EXPECT_EQ(error_of([&] { set_book_series("B.orvikproj", bad_import); }), "Invalid project path");
    EXPECT_EQ(error_of([] { set_book_series("Missing.orvikproj", std::nullopt); }), "Couldn't read this book");
    // The id breaks the naming rule and the name is blank once trimmed, so neither a series to
    // join nor a new one is left.
    EXPECT_EQ(error_of([] {
                  set_book_series("B.orvikproj", join("has space", SeriesLinks{false, true, false}, 1, "   "));
              }),
              "Choose a series, or give a new one a name.");
    EXPECT_EQ(error_of([] { set_book_series("B.orvikproj", join("", SeriesLinks{}, 1)); }),
              "Choose a series, or give a new one a name.");
    EXPECT_EQ(read_text(b / "manifest.json"), manifest);
    EXPECT_TRUE(fs::exists(b / "lore" / "l.json"));
    // Checks come ahead of the first write, or one of these requests would have left a series
    // folder behind.
    EXPECT_FALSE(fs::exists(root() / "_series"));
}

TEST_F(SeriesMembershipTest, AnInvalidSeriesIdWithANameMakesANewSeries) {
    add_fiction("B.orvikproj");
    // The bad id is not an error when there is a name to fall back on: a new id is made in its
    // place.
    const auto result = set_book_series("B.orvikproj", join("a/b", SeriesLinks{}, 1, "Fresh"));
    EXPECT_NE(result.manifest.series->series_id, "a/b");
    EXPECT_EQ(read_json(series_folder(result.manifest.series->series_id) / "series.json").find("name")->as_string(),
              "Fresh");
}

TEST_F(SeriesMembershipTest, AFailedStepLeavesTheMembershipAsItWas) {
    const fs::path b = add_fiction("B.orvikproj");
    write_text(b / "lore" / "l.json", record("L"));
    // The series' lore folder can't be made under a file, so the join fails at that step.
    write_text(root() / "_series" / "saga", "a file where the series folder goes");
    const std::string manifest = read_text(b / "manifest.json");
    EXPECT_NE(error_of([] { set_book_series("B.orvikproj", join("saga", SeriesLinks{false, true, false})); }), "");
    EXPECT_EQ(read_text(b / "manifest.json"), manifest);
    // Had the book's folder been put aside before the series was ready, l.json would be missing
    // here.
    EXPECT_TRUE(fs::exists(b / "lore" / "l.json"));
}

}  // namespace
}  // namespace orvik::series
