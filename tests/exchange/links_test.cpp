// Received files and history copies are written into the book only: a folder
// of the book that is a link out of it is never written through.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "cloud/exchange/shared_files.h"
#include "support/aged_files.h"
#include "support/file_helpers.h"
#include "support/temp_home.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

class ReceivedWrites : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(book() / "scenes");
        fs::create_directories(outside());
    }
    fs::path book() const { return dir_.path() / "Book.orvikproj"; }
    fs::path outside() const { return dir_.path() / "elsewhere"; }
    std::vector<std::string> outside_entries() const { return testing::entries_below(outside()); }
    static std::string refusal_of(const std::function<void()>& action) {
        try {
            action();
        } catch (const BodyError& e) {
            return e.body().code + ": " + e.body().message;
        }
        return "";
    }
    testing::TempDir dir_;
};

struct LinkCase {
    const char* linked;  // the folder of the book that is a link out of it
    const char* path;    // the received path
};

class ReceivedFileThroughALink : public ReceivedWrites, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(ReceivedFileThroughALink, IsRefusedAndNothingIsWrittenOutside) {
    const fs::path linked = book() / GetParam().linked;
    fs::remove_all(linked);
    fs::create_directories(linked.parent_path());
    fs::create_directory_symlink(outside(), linked);
    EXPECT_EQ(refusal_of([&] { exchange::write_shared_file(book(), GetParam().path, "received"); }),
              "error: Invalid project path");
    EXPECT_EQ(outside_entries(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Folders, ReceivedFileThroughALink,
                         ::testing::Values(LinkCase{"manuscript", "manuscript/x.png"},
                                           LinkCase{"manuscript", "manuscript/deep/x.png"},
                                           LinkCase{"manuscript/deep", "manuscript/deep/x.png"},
                                           LinkCase{"manuscript/x.png", "manuscript/x.png/y.png"},
                                           LinkCase{"scenes", "scenes/s-1.json"}));

TEST_F(ReceivedWrites, AHistoryCopyIsNeverWrittenThroughALinkedHistoryFolder) {
    for (const char* linked : {"history", "history/s-1"}) {
        SCOPED_TRACE(linked);
        fs::remove_all(book() / "history");
        fs::create_directories((book() / linked).parent_path());
        fs::create_directory_symlink(outside(), book() / linked);
        EXPECT_EQ(refusal_of([&] { exchange::save_scene_history_copy(book(), "scenes/s-1.json", "mine"); }),
                  "error: Invalid project path");
        EXPECT_EQ(outside_entries(), std::vector<std::string>{});
    }
}

TEST_F(ReceivedWrites, LinksThatStayInTheBookAreWrittenThrough) {
    fs::create_directories(book() / "pictures");
    fs::create_directory_symlink(book() / "pictures", book() / "manuscript");
    exchange::write_shared_file(book(), "manuscript/x.png", "PNG");
    EXPECT_EQ(read_text(book() / "pictures" / "x.png"), "PNG");
    // A link at the file itself is replaced, not written through.
    write_text(outside() / "target.json", "outside");
    fs::create_symlink(outside() / "target.json", book() / "scenes" / "s-2.json");
    exchange::write_shared_file(book(), "scenes/s-2.json", "received");
    EXPECT_EQ(read_text(outside() / "target.json"), "outside");
    EXPECT_EQ(read_text(book() / "scenes" / "s-2.json"), "received");
}

}  // namespace
}  // namespace orvik
