// The decision table of a synchronisation's merge, one row per case: the
// blob id of a path in the common base, on disk here and in the others'
// accepted version.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cloud/collab/sync_merge.h"
#include "cloud/exchange/shared_files.h"

namespace orvik::testing {
namespace {

using collab::PathAction;

struct Row {
    std::optional<std::string> base, local, accepted;
    PathAction action;
};

const std::string* p(const std::optional<std::string>& v) { return v ? &*v : nullptr; }

TEST(SyncDecide, EveryRowOfTheTable) {
    const std::optional<std::string> none;
    const Row rows[] = {
        {none, none, none, PathAction::Nothing},
        {"b", none, none, PathAction::Nothing},               // deleted on both sides
        {"b", "x", "x", PathAction::Nothing},                 // both hold the same version
        {none, "x", "x", PathAction::Nothing},
        {none, none, "a", PathAction::TakeTheirs},            // new file of the others
        {"a", none, "a", PathAction::LocalDeletion},          // deleted here, unchanged there
        {"b", none, "a", PathAction::TakeTheirs},             // deleted here, changed there: it comes back
        {"b", "b", "a", PathAction::TakeTheirs},              // changed only by the others
        {"a", "l", "a", PathAction::Upload},                  // changed only here
        {"b", "l", "a", PathAction::MergeWithBase},           // changed on both sides
        {none, "l", "a", PathAction::MergeWithoutBase},       // added on both sides
        {"b", "b", none, PathAction::DeleteHere},             // deleted by the others, unchanged here
        {"b", "l", none, PathAction::Upload},                 // deleted by the others, changed here: pushed again
        {none, "l", none, PathAction::Upload},                // new local file
    };
    for (const Row& row : rows) {
        EXPECT_EQ(collab::decide_path(p(row.base), p(row.local), p(row.accepted)), row.action)
            << "B=" << row.base.value_or("-") << " L=" << row.local.value_or("-")
            << " A=" << row.accepted.value_or("-");
    }
}

TEST(SyncDecide, ScenePaths) {
    EXPECT_TRUE(exchange::is_scene_file("scenes/a.json"));
    EXPECT_FALSE(exchange::is_scene_file("scenes/a.txt"));
    EXPECT_FALSE(exchange::is_scene_file("manuscript/a.json"));
}

}  // namespace
}  // namespace orvik::testing
