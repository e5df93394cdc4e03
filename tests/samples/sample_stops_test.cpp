// Sample books built where a full disk stops the build part-way, or where a
// folder of the sample is a link out of the library: no half-made sample
// stays, and nothing is written through the link.
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/samples/sample_books.h"
#include "support/file_faults.h"
#include "support/file_helpers.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace orvik::samples {
namespace {

using testing::FileCall;
using testing::FileFault;
using testing::read_text;
using testing::write_text;

constexpr const char* kTutorial = "Morvane Tutorial Sample.orvikproj";
constexpr const char* kPictureBook = "Morvane Picture Book Sample.orvikproj";

struct Sample {
    const char* folder;
    std::string (*ensure)();
    const char* stopping_write;  // a write part-way through the build
    const char* linked;          // a folder of the sample that the user linked elsewhere
    const char* planted;         // a file of the user's there that the build would write
};

void PrintTo(const Sample& s, std::ostream* out) { *out << s.folder; }

class SampleStopsTest : public testing::TempHomeTest, public ::testing::WithParamInterface<Sample> {
protected:
    fs::path root() const { return temp_home_.library_root(); }
    fs::path sample() const { return root() / GetParam().folder; }
};

TEST_P(SampleStopsTest, AFullDiskLeavesNoHalfMadeSampleAndTheNextCallBuildsOneWhole) {
    fs::create_directories(root());
    {
        const FileFault fault(FileCall::Write, GetParam().stopping_write, 1, ENOSPC);
        EXPECT_NE(testing::error_of([] { GetParam().ensure(); }), "");
        EXPECT_TRUE(fault.struck());
    }
    EXPECT_FALSE(fs::exists(sample()));
    for (const auto& entry : fs::directory_iterator(root())) {
        EXPECT_TRUE(entry.path().filename().native().starts_with(".")) << entry.path();
    }
    EXPECT_EQ(GetParam().ensure(), GetParam().folder);
    EXPECT_TRUE(fs::exists(sample() / "manifest.json"));
    std::size_t scenes = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(sample() / "scenes")) ++scenes;
    EXPECT_EQ(scenes, std::string(GetParam().folder) == kTutorial ? 4u : 1u);
}

TEST_P(SampleStopsTest, AFolderLinkedOutOfTheLibraryIsNeverWrittenThrough) {
    const fs::path elsewhere = temp_home_.home() / "elsewhere";
    const std::string planted = std::string(GetParam().planted);
    if (!planted.empty()) write_text(elsewhere / planted, "the user's own picture");
    fs::create_directories(elsewhere);
    fs::create_directories(sample());  // a sample without its manifest: built in place
    fs::create_directory_symlink(elsewhere, sample() / GetParam().linked);

    EXPECT_EQ(testing::error_of([] { GetParam().ensure(); }), "Invalid project path");
    std::vector<std::string> there;
    for (const auto& entry : fs::directory_iterator(elsewhere)) there.push_back(entry.path().filename());
    EXPECT_EQ(there, planted.empty() ? std::vector<std::string>{} : std::vector<std::string>{planted});
    if (!planted.empty()) { EXPECT_EQ(read_text(elsewhere / planted), "the user's own picture"); }
    EXPECT_FALSE(fs::exists(sample() / "manifest.json"));
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleStopsTest,
                         ::testing::Values(Sample{kTutorial, ensure_sample_project, "portrait.jpg", "characters", ""},
                                           Sample{kPictureBook, ensure_children_sample_project, "picturebook.json",
                                                  "manuscript", "wemi-1.jpg"}),
                         [](const ::testing::TestParamInfo<Sample>& info) {
                             return std::string(info.param.folder) == kTutorial ? "Tutorial" : "PictureBook";
                         });

}  // namespace
}  // namespace orvik::samples
