// Redirected city-map downloads and their announcement.
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/city_download_state.h"
#include "app/managed_states.h"
#include "dispatch/events.h"
#include "records/book_manifest.h"
#include "records/record.h"
#include "shell/city_downloads.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using namespace orvik;

namespace {

// Calls redirect_download and finish_download directly, without a window, and checks where a
// download is sent and what is said about it. The fixture joins a recording event sink, an App and
// a temporary home. A test sets the target book folder in the shared CityDownloadState, asks for a
// destination, then reports the end of the download under that same path, which is how the two
// calls are matched. Results are read from the sink's list and from the folders under the library
// root.
class RecordingSink final : public dispatch::EventSink {
public:
    // Both views are copied into strings, because they need not outlive the call while the tests
    // read the events later.
    void emit(std::string_view event, std::string_view payload) override {
        std::lock_guard lock(mutex);
        events.emplace_back(std::string(event), std::string(payload));
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
};

class CityDownloads : public orvik::testing::TempHomeTest {
protected:
    // The managed states are registered before a test body runs, so state() has a
    // CityDownloadState to hand out.
    CityDownloads() : app_(sink_) { app::register_managed_states(app_.states()); }

    app::CityDownloadState& state() { return app_.state<app::CityDownloadState>(); }

    // The folder is made first because a stream does not create directories. The temporary stream
    // closes at the end of its statement, so the manifest is complete on disk before a test goes
    // on.
    void write_book(const std::string& folder, const std::string& manifest) {
        fs::create_directories(temp_home_.library_root() / folder);
        std::ofstream(temp_home_.library_root() / folder / "manifest.json") << manifest;
    }

    // Declared before app_, which is built from it: members are destroyed in reverse order, so the
    // sink outlives the App.
    RecordingSink sink_;
    app::App app_;
};

// The form of a random (version 4) UUID: the third group starts with 4 and the fourth with 8, 9, a
// or b. The one capture group is the extension without its dot.
const std::regex kSavedName("city-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.(.*)");

}  // namespace

TEST_F(CityDownloads, WithoutAUsableTargetDownloadsKeepTheirOwnDestination) {
    EXPECT_FALSE(shell::redirect_download(app_, "Harbour Town.png"));
    // Names with a separator, the two dot names and the empty name must not lead out of the
    // library root or to the root itself.
    for (const char* bad : {"../Book A.orvikproj", "a/b", "a\\b", "..", ".", ""}) {
        state().set_target(std::string(bad));
        EXPECT_FALSE(shell::redirect_download(app_, "Harbour Town.png")) << bad;
    }
    // This path was not handed out by redirect_download, so even a successful end has nothing to
    // announce.
    shell::finish_download(app_, fs::path("/tmp/Harbour Town.png"), true);
    EXPECT_TRUE(sink_.events.empty());
}

TEST_F(CityDownloads, ABookFolderWithDotsInsideIsAUsableTarget) {
    // The name contains ".." as part of a longer name, so a plain search for two dots would
    // wrongly refuse it.
    state().set_target(std::string("Wait... what.orvikproj"));
    const auto destination = shell::redirect_download(app_, "Harbour Town.png");
    ASSERT_TRUE(destination);
    EXPECT_EQ(destination->parent_path(), temp_home_.library_root() / "Wait... what.orvikproj" / "lore");
}

TEST_F(CityDownloads, ARedirectedDownloadLandsInTheLoreFolderAndIsAnnounced) {
    state().set_target(std::string("Book A.orvikproj"));
    const auto destination = shell::redirect_download(app_, "Harbour Town.PNG");
    ASSERT_TRUE(destination);
    const fs::path lore = temp_home_.library_root() / "Book A.orvikproj" / "lore";
    EXPECT_EQ(destination->parent_path(), lore);
    EXPECT_TRUE(fs::is_directory(lore)) << "made with the missing book folder";
    std::smatch m;
    const std::string name = destination->filename().string();
    ASSERT_TRUE(std::regex_match(name, m, kSavedName)) << name;
    EXPECT_EQ(m[1], "png");
    EXPECT_TRUE(sink_.events.empty()) << "nothing is said before the download ends";

    // The target may change meanwhile; the announcement was fixed at the start.
    state().set_target(std::string("Book B.orvikproj"));
    shell::finish_download(app_, *destination, true);
    ASSERT_EQ(sink_.events.size(), 1u);
    EXPECT_EQ(sink_.events[0].first, "orvik://city-map-saved");
    // relPath is relative to the book folder and carries the generated file name; the title is the
    // suggested name without its extension.
    EXPECT_EQ(sink_.events[0].second,
              R"({"folderName":"Book A.orvikproj","relPath":"lore/)" + name + R"(","title":"Harbour Town"})");

    // Its entry is gone: a second finish says nothing.
    shell::finish_download(app_, *destination, true);
    EXPECT_EQ(sink_.events.size(), 1u);
}

TEST_F(CityDownloads, NamesAndTitles) {
    state().set_target(std::string("Book A.orvikproj"));
    struct Case {
        const char* suggested;
        const char* extension;
        const char* title;
    };
    const Case cases[] = {
        {"Harbour Town.PNG", "png", "Harbour Town"},
        {"Harbour Town", "png", "Harbour Town"},  // no extension: png, the stem stays the title
        {"Città.WEBP", "webp", "Città"},
        {"map.ÄÖ", "äö", "map"},  // full lower-casing
        {"", "png", "City Map"},
        {"/some/folder/Old Port.jpeg", "jpeg", "Old Port"},
    };
    for (const Case& c : cases) {
        const auto destination = shell::redirect_download(app_, c.suggested);
        ASSERT_TRUE(destination) << c.suggested;
        std::smatch m;
        const std::string name = destination->filename().string();
        ASSERT_TRUE(std::regex_match(name, m, kSavedName)) << name;
        EXPECT_EQ(m[1], c.extension) << c.suggested;
        // Each case is finished before the next begins, so the last event in the sink belongs to
        // the case being checked.
        shell::finish_download(app_, *destination, true);
        ASSERT_FALSE(sink_.events.empty());
        EXPECT_NE(sink_.events.back().second.find(std::string("\"title\":\"") + c.title + "\""), std::string::npos)
            << sink_.events.back().second;
    }
}

TEST_F(CityDownloads, TwoDownloadsGetTwoFilesAndTwoEvents) {
    state().set_target(std::string("Book A.orvikproj"));
    // The same suggested name twice: the random part of the saved name keeps the files apart. They
    // are finished in reverse order to show that entries are found by path and not by age.
    const auto first = shell::redirect_download(app_, "a.png");
    const auto second = shell::redirect_download(app_, "a.png");
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    shell::finish_download(app_, *second, true);
    shell::finish_download(app_, *first, true);
    EXPECT_EQ(sink_.events.size(), 2u);
}

TEST_F(CityDownloads, AFailedDownloadIsForgottenWithoutAnEvent) {
    state().set_target(std::string("Book A.orvikproj"));
    const auto destination = shell::redirect_download(app_, "a.png");
    ASSERT_TRUE(destination);
    shell::finish_download(app_, *destination, false);
    shell::finish_download(app_, *destination, true);  // no entry left
    shell::finish_download(app_, std::nullopt, true);
    EXPECT_TRUE(sink_.events.empty());
}

TEST_F(CityDownloads, ABookThatSharesLoreWithItsSeriesSendsTheMapThere) {
    records::BookManifest manifest;
    manifest.id = "b1";
    manifest.title = "A";
    // The second of the three links is the one for lore, as the destination below shows.
    manifest.series = records::SeriesMembership{"s-1", 1, records::SeriesLinks{false, true, false}};
    write_book("Book A.orvikproj", rec::to_pretty(manifest));
    state().set_target(std::string("Book A.orvikproj"));
    const auto destination = shell::redirect_download(app_, "Harbour.png");
    ASSERT_TRUE(destination);
    EXPECT_EQ(destination->parent_path(), temp_home_.library_root() / "_series" / "s-1" / "lore");
    EXPECT_TRUE(fs::is_directory(destination->parent_path()));
    shell::finish_download(app_, *destination, true);
    ASSERT_EQ(sink_.events.size(), 1u);
    // The event still speaks of "lore/", although the file lies under _series/s-1/lore.
    EXPECT_NE(sink_.events[0].second.find("\"relPath\":\"lore/city-"), std::string::npos);
}

TEST_F(CityDownloads, WithoutALibraryRootNothingIsRedirected) {
    // The target itself is usable here, so the lost library root is what stops the redirect.
    temp_home_.environment().unset("HOME");
    state().set_target(std::string("Book A.orvikproj"));
    EXPECT_FALSE(shell::redirect_download(app_, "a.png"));
}
