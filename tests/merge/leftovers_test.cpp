// A merge sweeps the staging folders that killed merges left in the library
// root, once they are an hour old, and nothing else.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/uuid.h"
#include "merge/merge_fixture.h"
#include "support/aged_files.h"
#include "support/run_process.h"

namespace fs = std::filesystem;

namespace orvik::merge {
namespace {

using testing::BookSpec;
using testing::ChapterSpec;
using testing::invoke_ok;
using testing::kTenMinutes;
using testing::kTwoHours;
using testing::make_aged_folder;

class MergeLeftovers : public testing::MergeTest {};

TEST_F(MergeLeftovers, AMergeRemovesOldStagingFoldersOfKilledMergesOnly) {
    const std::string a = "00000000-0000-4000-8000-000000000001";
    const std::string b = "00000000-0000-4000-8000-000000000002";
    add_book("One.orvikproj", BookSpec{.id = a, .title = "One", .chapters = {ChapterSpec{a + "0", "C", {{a + "1"}}}}});
    add_book("Two.orvikproj", BookSpec{.id = b, .title = "Two", .chapters = {ChapterSpec{b + "0", "D", {{b + "1"}}}}});
    const fs::path killed = make_aged_folder(root(), ".merge-" + new_uuid_v4(), kTwoHours);
    const fs::path running = make_aged_folder(root(), ".merge-" + new_uuid_v4(), kTenMinutes);
    const fs::path restoring = make_aged_folder(root(), ".restoring-" + new_uuid_v4(), kTwoHours);

    invoke_ok("merge_projects", R"({"title":"Both","sources":["One.orvikproj","Two.orvikproj"]})");

    EXPECT_FALSE(fs::exists(killed));
    EXPECT_TRUE(fs::exists(running / "book" / "scenes" / "s.json"));
    EXPECT_TRUE(fs::exists(restoring / "book" / "scenes" / "s.json"));
}

}  // namespace
}  // namespace orvik::merge
