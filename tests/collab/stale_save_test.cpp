// A save made from a scene read before a sync pulled into it (an open
// editor that saves what it holds, with the `updatedAt` of the version it
// read): merged with the pulled version against the version it was made
// from, or, where both changed the same text, the pulled words stay and the
// save goes to the scene's history; the "scene-merged" event says which.
// Never are the pulled words replaced unseen, here or in the shared book.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sync_fixture.h"

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;
using json::Value;

struct StaleCase {
    const char* name;
    std::vector<std::string> bob;    // Bob's version, pulled by Ann's sync
    std::vector<std::string> saved;  // what Ann's editor saves afterwards
    std::vector<std::string> file;   // Ann's scene once the save is done
    bool conflict;
    // Ann's editor saved a change of its own before the sync, which the
    // sync merged with Bob's: the merged scene may carry the stamp of her
    // save.
    std::vector<std::string> ann_before_sync;
};

void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.name; }

using StaleSaveTest = SharedSagaTest<StaleCase>;

TEST_P(StaleSaveTest, IsMergedOrSetAsideAndThePulledWordsStay) {
    const StaleCase c = GetParam();
    ASSERT_NO_FATAL_FAILURE(share("cowriter"));
    Value held = editor_read(ann_, ann_folder_);
    if (!c.ann_before_sync.empty()) {
        // Bob's save comes first, so that Ann's is the newer one.
        editor_save(bob_, bob_folder_, editor_read(bob_, bob_folder_), c.bob);
        editor_save(ann_, ann_folder_, held, c.ann_before_sync);
        held = editor_read(ann_, ann_folder_);
    } else {
        editor_save(bob_, bob_folder_, editor_read(bob_, bob_folder_), c.bob);
    }
    sync(bob_, bob_folder_);
    sync(ann_, ann_folder_);
    const std::vector<std::string> pulled = scene(ann_, ann_folder_);
    ann_.harness().clear_events();

    editor_save(ann_, ann_folder_, held, c.saved);

    EXPECT_EQ(scene(ann_, ann_folder_), c.file);
    const auto events = ann_.harness().events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "scene-merged");
    const Value payload = json::parse(events[0].payload);
    EXPECT_EQ(*payload.find("conflicts"), c.conflict ? Value::array({Value("Scene 1")}) : Value(json::Array{}));
    const Value* set_aside = payload.find("setAside");
    EXPECT_EQ(set_aside && set_aside->as_bool(), c.conflict);
    if (c.conflict) {
        // The save is in the scene's history, and the pulled words stayed.
        const auto copies = history(ann_, ann_folder_);
        EXPECT_NE(std::find(copies.begin(), copies.end(), c.saved), copies.end());
        EXPECT_EQ(scene(ann_, ann_folder_), pulled);
    }

    // What the book holds for everyone keeps the pulled words.
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    EXPECT_EQ(scene(bob_, bob_folder_), c.file);
}

// A save made from the scene the sync merged, read again after it (an
// editor that reloads the pulled words), is written as given, even where it
// changes words the merge brought in: no older version is taken for the one
// it was made from because the merge kept the stamp of Ann's earlier save.
TEST_F(StaleSaveTest, ASaveMadeFromTheMergedSceneIsWrittenAsGiven) {
    ASSERT_NO_FATAL_FAILURE(share("cowriter"));
    editor_save(bob_, bob_folder_, editor_read(bob_, bob_folder_), {"By Bob", "One", "Two", "Three"});
    // Ann's save comes second, so that hers is the newer one.
    editor_save(ann_, ann_folder_, editor_read(ann_, ann_folder_), {"One", "Two", "Three by Ann"});
    sync(bob_, bob_folder_);
    sync(ann_, ann_folder_);
    ASSERT_EQ(scene(ann_, ann_folder_), (std::vector<std::string>{"By Bob", "One", "Two", "Three by Ann"}));
    ann_.harness().clear_events();

    const std::vector<std::string> edited{"By Bob, edited by Ann", "One", "Two", "Three by Ann"};
    editor_save(ann_, ann_folder_, editor_read(ann_, ann_folder_), edited);
    EXPECT_EQ(scene(ann_, ann_folder_), edited);
    EXPECT_TRUE(ann_.harness().events().empty());

    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    EXPECT_EQ(scene(bob_, bob_folder_), edited);
}

INSTANTIATE_TEST_SUITE_P(Saves, StaleSaveTest,
                         ::testing::Values(StaleCase{"another_paragraph",
                                                     {"One", "Two", "Three by Bob"},
                                                     {"One by Ann", "Two", "Three"},
                                                     {"One by Ann", "Two", "Three by Bob"},
                                                     false,
                                                     {}},
                                           StaleCase{"the_same_paragraph",
                                                     {"One", "Two by Bob", "Three"},
                                                     {"One", "Two by Ann", "Three"},
                                                     {"One", "Two by Bob", "Three"},
                                                     true,
                                                     {}},
                                           StaleCase{"nothing_changed",
                                                     {"One", "Two", "Three by Bob"},
                                                     {"One", "Two", "Three"},
                                                     {"One", "Two", "Three by Bob"},
                                                     false,
                                                     {}},
                                           StaleCase{"after_the_sync_merged_her_save",
                                                     {"One", "Two", "Three by Bob"},
                                                     {"One by Ann", "Two again", "Three"},
                                                     {"One by Ann", "Two again", "Three by Bob"},
                                                     false,
                                                     {"One by Ann", "Two", "Three"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvik::testing
