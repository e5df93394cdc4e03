// A save (write_scene) that lands in the moment between the sync's finding
// a scene unchanged and its putting the pulled version (or the pulled
// deletion) in place: the save waits for the sync's step and then lands on
// top of it, so the saved words are in the scene file, never replaced unseen.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cloud/collab/sync_merge.h"
#include "commands/storage/book_write_lock.h"
#include "commands/storage/scenes.h"
#include "records/record.h"
#include "records/scene.h"
#include "sync_fixture.h"

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;
using json::Value;

// Whether the save ended, or is waiting for the book's lock.
class SaveProgress {
public:
    void mark(bool& flag) {
        const std::lock_guard lock(mutex_);
        flag = true;
        changed_.notify_all();
    }
    void wait_until_held_up_or_done() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_ || done_; });
    }
    bool waiting_ = false;
    bool done_ = false;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

class SaveDuringPulledWrite : public TwoPeopleTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        sign_up(ann_);
        sign_up(bob_);
        ann_folder_ = create_book(ann_, "Saga");
        set_scene(ann_, ann_folder_, {"One", "Two", "Three"});
        ok(ann_, "collab_enable", Value::object({{"folderName", ann_folder_}}));
        sync(ann_, ann_folder_);
        share_with(ann_, bob_, "cowriter");
        bob_folder_ = join(ann_, bob_);
        ASSERT_FALSE(bob_folder_.empty());
    }
    std::string scene_path_in_book() const { return "scenes/" + scene_id_ + ".json"; }

    std::string ann_folder_, bob_folder_;
};

TEST_P(SaveDuringPulledWrite, LandsAfterTheReplacementAndIsKept) {
    const bool deleted_by_bob = GetParam();
    if (deleted_by_bob) {
        fs::remove(scene_path(bob_, bob_folder_));
    } else {
        set_scene(bob_, bob_folder_, {"One", "Two", "Three", "Bob"});
    }
    sync(bob_, bob_folder_);

    const std::vector<std::string> saved{"Saved during the sync", "Two", "Three"};
    records::SceneFile saved_scene = rec::from_value<records::SceneFile>(scene_file(scene_id_, saved));
    SaveProgress progress;
    std::optional<std::string> save_error;
    std::thread saver;

    const storage::BookLockWaitHook previous_wait =
        storage::set_book_lock_wait_hook([&] { progress.mark(progress.waiting_); });
    const collab::PulledWriteHook previous_write =
        collab::set_pulled_write_hook([&](const std::string& path, collab::PulledWriteStep step) {
            if (path != scene_path_in_book() || step != collab::PulledWriteStep::Checked || saver.joinable()) return;
            // The environment names Ann's home while her sync runs.
            saver = std::thread([&] {
                try {
                    storage::write_scene(ann_folder_, saved_scene);
                } catch (const std::exception& e) {
                    save_error = e.what();
                }
                progress.mark(progress.done_);
            });
            progress.wait_until_held_up_or_done();
        });
    const Value result = sync(ann_, ann_folder_);
    if (saver.joinable()) saver.join();
    collab::set_pulled_write_hook(previous_write);
    storage::set_book_lock_wait_hook(previous_wait);

    ASSERT_TRUE(progress.done_) << "the sync never reached the step";
    EXPECT_FALSE(save_error) << *save_error;
    EXPECT_TRUE(result.is_object());
    // The save, answered ok, is what the scene file holds.
    ASSERT_TRUE(fs::exists(scene_path(ann_, ann_folder_)));
    EXPECT_EQ(scene(ann_, ann_folder_), saved);
}

INSTANTIATE_TEST_SUITE_P(PulledChange, SaveDuringPulledWrite, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "deletion" : "change"); });

}  // namespace
}  // namespace orvik::testing
