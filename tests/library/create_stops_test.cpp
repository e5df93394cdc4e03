// Creating a book that stops part-way, by a full disk or a kill at one
// chosen step: no half-made book and no taken name stay in the library, and
// the next creation gets the title's own folder name.
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/library/create_project.h"
#include "library_fixture.h"
#include "support/file_faults.h"

namespace fs = std::filesystem;

namespace orvik::library {
namespace {

using testing::FileCall;
using testing::FileFault;

struct CreateStop {
    const char* label;
    FileCall call;
    const char* step;
    bool killed;
};

void PrintTo(const CreateStop& c, std::ostream* out) { *out << c.label; }

class CreateStopsTest : public testing::LibraryTest, public ::testing::WithParamInterface<CreateStop> {
protected:
    // The entries of the library root that the library could take for books.
    std::vector<std::string> visible_entries() const {
        std::vector<std::string> names;
        if (!fs::exists(root())) return names;
        for (const auto& entry : fs::directory_iterator(root())) {
            if (!entry.path().filename().native().starts_with(".")) names.push_back(entry.path().filename());
        }
        return names;
    }
};

TEST_P(CreateStopsTest, NoHalfMadeBookStaysAndTheNextTakesTheTitlesName) {
    const CreateStop& c = GetParam();
    fs::create_directories(root());
    if (c.killed) {
        EXPECT_EXIT(
            {
                const FileFault fault = FileFault::kill(c.call, c.step, 1);
                create_project("Voyage", "", "", "", "fiction");
            },
            ::testing::ExitedWithCode(testing::kKilledExitCode), "");
    } else {
        const FileFault fault(c.call, c.step, 1, ENOSPC);
        EXPECT_NE(testing::error_of([] { create_project("Voyage", "", "", "", "fiction"); }), "");
        EXPECT_TRUE(fault.struck());
    }
    EXPECT_EQ(visible_entries(), std::vector<std::string>{});
    EXPECT_EQ(create_project("Voyage", "", "", "", "fiction").folder_name, "Voyage.orvikproj");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CreateStopsTest,
    ::testing::Values(CreateStop{"OutOfSpaceAtTheManifest", FileCall::Write, "manifest.json", false},
                      CreateStop{"OutOfSpaceAtTheScene", FileCall::Write, "/scenes/", false},
                      CreateStop{"OutOfSpaceAtTheLoreFile", FileCall::Sync, "lore.md", false},
                      CreateStop{"KilledAtTheScene", FileCall::Write, "/scenes/", true}),
    [](const ::testing::TestParamInfo<CreateStop>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace orvik::library
