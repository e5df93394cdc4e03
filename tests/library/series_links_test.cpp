// Joining or leaving a series where a kind folder of the book, or a record in
// it, is a link: nothing is read or written through a link out of the
// library, and a refused request changes nothing.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/series/membership.h"
#include "library_fixture.h"
#include "records/series.h"
#include "series_fixture.h"

namespace fs = std::filesystem;

namespace orvik::series {
namespace {

using records::SeriesLinks;
using records::SeriesRequest;
using testing::BookMeta;
using testing::read_text;
using testing::saga_request;
using testing::write_text;

// The tests plant a symbolic link in a book folder, pointing out of the library, then call
// set_book_series and look at both ends of the link. A kind folder that is a link refuses the
// whole request, while a single record that is a link is skipped and the rest go on. The refusals
// compare the manifest's text from before and after the call, so a new time stamp alone would
// show. names_in answers an empty list for a missing folder as for an empty one.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class SeriesLinksTest : public testing::LibraryTest {
protected:
    fs::path elsewhere() const { return temp_home_.home() / "elsewhere"; }
    fs::path book() const { return root() / "B.orvikproj"; }
    fs::path saga(const std::string& kind) const { return root() / "_series" / "saga" / kind; }
};

TEST_F(SeriesLinksTest, AKindFolderLinkedOutOfTheLibraryRefusesTheJoin) {
    write_text(elsewhere() / "c0.json", R"({"id":"c0","name":"Outside"})");
    add_book("B.orvikproj", BookMeta{.id = "b"});
    // The book folder must exist by now, as making the link creates no parents.
    fs::create_directory_symlink(elsewhere(), book() / "characters");
    const std::string manifest = read_text(book() / "manifest.json");

    EXPECT_EQ(testing::error_of([&] {
                  set_book_series("B.orvikproj", saga_request({true, false, false}));
              }),
              "Invalid project path");
    EXPECT_EQ(names_in(saga("characters")), std::vector<std::string>{});
    EXPECT_EQ(read_text(book() / "manifest.json"), manifest);
    // is_symlink does not follow the link, so a join that had put the folder aside under another
    // name would fail here.
    EXPECT_TRUE(fs::is_symlink(book() / "characters"));
}

TEST_F(SeriesLinksTest, LeavingNeverWritesIntoALoreFolderLinkedOutOfTheLibrary) {
    // The target exists and is empty, so a copy of l0.json that went through the link would land
    // here and show up in the listing below.
    fs::create_directories(elsewhere());
    write_text(saga("lore") / "l0.json", R"({"id":"l0","title":"Castle"})");
    add_book("B.orvikproj",
             BookMeta{.id = "b", .more_members = R"("series":{"seriesId":"saga","number":1,"links":{"lore":true}})"});
    fs::create_directory_symlink(elsewhere(), book() / "lore");
    const std::string manifest = read_text(book() / "manifest.json");

    EXPECT_EQ(testing::error_of([] { set_book_series("B.orvikproj", std::nullopt); }), "Invalid project path");
    EXPECT_EQ(names_in(elsewhere()), std::vector<std::string>{});
    EXPECT_EQ(read_text(book() / "manifest.json"), manifest);
}

TEST_F(SeriesLinksTest, ARecordThatIsALinkIsLeftOut) {
    write_text(elsewhere() / "secret.json", R"({"id":"s","name":"Not the book's"})");
    add_book("B.orvikproj", BookMeta{.id = "b"});
    write_text(book() / "characters" / "c0.json", R"({"id":"c0","name":"Mira"})");
    fs::create_symlink(elsewhere() / "secret.json", book() / "characters" / "linked.json");

    const records::SeriesUpdateResult result = set_book_series("B.orvikproj", saga_request({true, false, false}));
    // One for c0.json; linked.json is not counted, and its name is absent from the series too.
    EXPECT_EQ(result.copied, 1u);
    EXPECT_EQ(names_in(saga("characters")), std::vector<std::string>{"c0.json"});
}

}  // namespace
}  // namespace orvik::series
