// Creating a book that stops part-way, by a full disk or a kill at one
// chosen step: no half-made book and no taken name stay in the library, and
// the next creation gets the title's own folder name.
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/no_replace_rename.h"
#include "commands/library/create_project.h"
#include "commands/library/listing.h"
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
    int nth = 1;
    // What the library's file system lacks.
    testing::MissingFeatures missing = {};
};

void PrintTo(const CreateStop& c, std::ostream* out) { *out << c.label; }

class CreateStopsTest : public testing::LibraryTest, public ::testing::WithParamInterface<CreateStop> {
protected:
    // The entries of the library root that the library could take for books:
    // neither hidden nor the empty folder that a move stopped half way leaves
    // where the file system has no rename flags.
    std::vector<std::string> visible_entries() const {
        std::vector<std::string> names;
        if (!fs::exists(root())) return names;
        for (const auto& entry : fs::directory_iterator(root())) {
            if (entry.path().filename().native().starts_with(".") || is_move_placeholder(entry.path())) continue;
            names.push_back(entry.path().filename());
        }
        return names;
    }
};

TEST_P(CreateStopsTest, NoHalfMadeBookStaysAndTheNextTakesTheTitlesName) {
    const CreateStop& c = GetParam();
    fs::create_directories(root());
    const testing::LimitedFileSystem file_system(c.missing, root().string());
    if (c.killed) {
        EXPECT_EXIT(
            {
                const FileFault fault = FileFault::kill(c.call, c.step, c.nth);
                create_project("Voyage", "", "", "", "fiction");
            },
            ::testing::ExitedWithCode(testing::kKilledExitCode), "");
    } else {
        const FileFault fault(c.call, c.step, c.nth, ENOSPC);
        EXPECT_NE(testing::error_of([] { create_project("Voyage", "", "", "", "fiction"); }), "");
        EXPECT_TRUE(fault.struck());
    }
    EXPECT_EQ(visible_entries(), std::vector<std::string>{});
    EXPECT_EQ(list_projects().size(), 0u);
    EXPECT_EQ(create_project("Voyage", "", "", "", "fiction").folder_name, "Voyage.orvikproj");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CreateStopsTest,
    ::testing::Values(CreateStop{"OutOfSpaceAtTheManifest", FileCall::Write, "manifest.json", false},
                      CreateStop{"OutOfSpaceAtTheScene", FileCall::Write, "/scenes/", false},
                      CreateStop{"OutOfSpaceAtTheLoreFile", FileCall::Sync, "lore.md", false},
                      CreateStop{"KilledAtTheScene", FileCall::Write, "/scenes/", true},
                      // The move into place in its two steps (an empty folder made at the name, then the
                      // rename over it): the first rename call is the one with the flag that is refused.
                      CreateStop{"KilledBetweenTheTwoStepsOfAMoveWithoutRenameFlags", FileCall::Rename,
                                 "Voyage.orvikproj", true, 2, testing::kNetworkShare}),
    [](const ::testing::TestParamInfo<CreateStop>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace orvik::library
