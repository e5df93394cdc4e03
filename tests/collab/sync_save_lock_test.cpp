// A save (of a scene, or of the book's comments) that lands in the moment
// between the sync's finding the file unchanged and its putting the pulled
// version (or the pulled deletion) in place: the save waits for the sync's
// step and then lands on top of it, so what was saved is in the file, never
// replaced unseen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <map>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>

#include "base/descriptor.h"
#include "cloud/exchange/book_folders.h"

#include "cloud/collab/frame.h"
#include "cloud/collab/sync_merge.h"
#include "commands/storage/book_documents.h"
#include "commands/storage/book_write_lock.h"
#include "commands/storage/manifest_file.h"
#include "commands/storage/scenes.h"
#include "commands/storage/written_scenes.h"
#include "records/record.h"
#include "records/scene.h"
#include "save_progress.h"
#include "support/file_faults.h"
#include "sync_fixture.h"

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;
using json::Value;

// What Bob changes and Ann saves meanwhile.
enum class Pulled { SceneChange, SceneDeletion, CommentsChange };

class PulledWriteTest : public TwoPeopleTest {
protected:
    void SetUp() override {
        ann_folder_ = open_saga();
        bob_folder_ = share_first_version(ann_folder_, "cowriter");
        ASSERT_FALSE(bob_folder_.empty());
    }

    // Ann's sync, with `save` run on a thread of its own at the moment
    // between the sync's finding `pulled_path` unchanged and its putting
    // the pulled version in place (the save then waits for the book's lock,
    // or is done). The sync's answer; `saved` tells whether the save ended.
    // A sync that may fail (`may_fail`) answers null when it does.
    Value sync_with_save_at_the_last_moment(const std::string& pulled_path, const std::function<void()>& save,
                                            bool& saved, bool may_fail = false) {
        SaveProgress progress;
        std::thread saver;
        const storage::BookLockWaitHook previous_wait =
            storage::set_book_lock_wait_hook([&] { progress.mark(progress.waiting_); });
        const collab::PulledWriteHook previous_write =
            collab::set_pulled_write_hook([&](const std::string& path, collab::PulledWriteStep step) {
                if (path != pulled_path || step != collab::PulledWriteStep::Checked || saver.joinable()) return;
                // The environment names Ann's home while her sync runs.
                saver = std::thread([&] {
                    save();
                    progress.mark(progress.done_);
                });
                progress.wait_until_held_up_or_done();
            });
        Value result;
        if (may_fail) {
            const dispatch::Answer answer = call(ann_, "collab_sync", Value::object({{"folderName", ann_folder_}}));
            if (answer.kind == dispatch::AnswerKind::Json) result = json::parse(answer.body);
        } else {
            result = sync(ann_, ann_folder_);
        }
        if (saver.joinable()) saver.join();
        collab::set_pulled_write_hook(previous_write);
        storage::set_book_lock_wait_hook(previous_wait);
        saved = progress.done_;
        return result;
    }

    // The same with a save that must end, and without an error.
    Value sync_with_a_save_that_lands(const std::string& pulled_path, const std::function<void()>& save) {
        bool done = false;
        std::optional<std::string> save_error;
        Value result = sync_with_save_at_the_last_moment(
            pulled_path,
            [&] {
                try {
                    save();
                } catch (const std::exception& e) {
                    save_error = e.what();
                }
            },
            done);
        EXPECT_TRUE(done) << "the sync never reached the step";
        EXPECT_FALSE(save_error) << *save_error;
        return result;
    }

    std::string ann_folder_, bob_folder_;
};

class SaveDuringPulledWrite : public PulledWriteTest, public ::testing::WithParamInterface<Pulled> {};

class SaveDuringPulledWriteConflict : public SaveDuringPulledWrite {};

bool holds_part(const std::vector<std::string>& list, const std::string& part) {
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& text) { return text.find(part) != std::string::npos; });
}

TEST_P(SaveDuringPulledWrite, LandsAfterTheReplacementAndIsKept) {
    const Pulled pulled = GetParam();
    const std::string comments_saved = R"({"schemaVersion":1,"threads":[],"savedDuringTheSync":true})";
    const std::vector<std::string> scene_saved{"Saved during the sync", "Two", "Three"};
    std::string pulled_path = "scenes/" + scene_id_ + ".json";
    switch (pulled) {
        case Pulled::SceneChange: set_scene(bob_, bob_folder_, {"One", "Two", "Three", "Bob"}); break;
        case Pulled::SceneDeletion: fs::remove(scene_path(bob_, bob_folder_)); break;
        case Pulled::CommentsChange:
            write_text(bob_.library() / bob_folder_ / "comments.json", R"({"schemaVersion":1,"threads":[]})");
            pulled_path = "comments.json";
            break;
    }
    sync(bob_, bob_folder_);

    const records::SceneFile saved_scene = rec::from_value<records::SceneFile>(scene_file(scene_id_, scene_saved));
    std::optional<std::string> save_error;
    bool saved = false;
    const Value result = sync_with_save_at_the_last_moment(
        pulled_path,
        [&] {
            try {
                if (pulled == Pulled::CommentsChange) {
                    storage::write_book_text_document(storage::BookTextDocument::Comments, ann_folder_, comments_saved);
                } else {
                    storage::write_scene(ann_folder_, saved_scene);
                }
            } catch (const std::exception& e) {
                save_error = e.what();
            }
        },
        saved);

    ASSERT_TRUE(saved) << "the sync never reached the step";
    EXPECT_FALSE(save_error) << *save_error;
    EXPECT_TRUE(result.is_object());
    // What was saved, answered ok, is what the file holds.
    if (pulled == Pulled::CommentsChange) {
        EXPECT_EQ(read_text(ann_.library() / ann_folder_ / "comments.json"), comments_saved);
    } else if (pulled == Pulled::SceneChange) {
        // The save found Bob's version put in place while it waited, and
        // merged with it: Bob's line is not replaced unseen.
        EXPECT_EQ(scene(ann_, ann_folder_), (std::vector<std::string>{"Saved during the sync", "Two", "Three", "Bob"}));
        ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
        ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
        EXPECT_EQ(scene(bob_, bob_folder_), (std::vector<std::string>{"Saved during the sync", "Two", "Three", "Bob"}));
    } else {
        ASSERT_TRUE(fs::exists(scene_path(ann_, ann_folder_)));
        EXPECT_EQ(scene(ann_, ann_folder_), scene_saved);
    }
}

// A save whose change meets Bob's in the same paragraph, while it waits for
// the sync to put Bob's version in place: the save is kept, Bob's version
// goes to the scene's history, and the save tells of the conflict as a sync
// does, by the scene's name.
TEST_F(SaveDuringPulledWriteConflict, KeepsTheSaveAndTheirsInHistory) {
    set_scene(bob_, bob_folder_, {"One", "Two", "Three by Bob"});
    sync(bob_, bob_folder_);
    const std::vector<std::string> scene_saved{"One", "Two", "Three by Ann"};
    const records::SceneFile saved_scene = rec::from_value<records::SceneFile>(scene_file(scene_id_, scene_saved));
    std::optional<storage::SavedScene> saved;
    bool done = false;
    const Value result = sync_with_save_at_the_last_moment(
        "scenes/" + scene_id_ + ".json", [&] { saved = storage::write_scene(ann_folder_, saved_scene); }, done);

    ASSERT_TRUE(done);
    ASSERT_TRUE(result.is_object());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->conflict, std::optional<std::string>("Scene 1"));
    EXPECT_EQ(scene(ann_, ann_folder_), scene_saved);
    const auto copies = history(ann_, ann_folder_);
    EXPECT_NE(std::find(copies.begin(), copies.end(), std::vector<std::string>{"One", "Two", "Three by Bob"}),
              copies.end());
}

// The save that kept its words over Bob's goes out with Ann's next sync as
// a version that replaced his: Bob is told at his next sync, by the scene
// and by Ann's name, and keeps his version in the scene's history. So too
// where the sync put in place its merge of Bob's change with one of Ann's
// (and pushed it), and the save kept its words over that.
// What stops Ann's sync with the save that kept its words over Bob's.
enum class SyncFault {
    None,
    // Her push fails (the service is down for a moment).
    PushFails,
    // The write of a file after the scene fails for the whole disk: the
    // sync stops before its push, after putting Bob's version in place.
    LaterWriteFails,
    // The same, and the program is started again before the next sync:
    // nothing it held in memory is left.
    LaterWriteFailsThenRestart,
    // The program is ended (a kill, a power cut) after the save, before the
    // sync writes its state again, and started again.
    KilledAfterTheSave,
};

class SaveDuringPulledWriteKeptOver : public PulledWriteTest {
protected:
    void goes_out_naming_the_version_it_replaced(bool ann_changed_too, SyncFault fault = SyncFault::None);
    // The save finds the book through another path to its folder: Ann's
    // Documents folder named, from then on, through a link to it.
    bool through_a_link_ = false;
};

void SaveDuringPulledWriteKeptOver::goes_out_naming_the_version_it_replaced(bool ann_changed_too, SyncFault fault) {
    std::vector<std::string> held{"One", "Two", "Three"};
    std::vector<std::string> bobs{"One", "Two", "Three by Bob"};
    if (ann_changed_too) {
        held = {"One by Ann", "Two", "Three"};
        set_scene(ann_, ann_folder_, held);
    }
    set_scene(bob_, bob_folder_, bobs);
    // A scene the merge writes after the one saved.
    const std::string later = scene_id_ + "z";
    const bool write_fails = fault == SyncFault::LaterWriteFails || fault == SyncFault::LaterWriteFailsThenRestart;
    if (write_fails) set_scene(bob_, bob_folder_, {"Later"}, later);
    sync(bob_, bob_folder_);
    std::vector<std::string> scene_saved = held;
    scene_saved.back() = "Three by Ann";
    const records::SceneFile saved_scene = rec::from_value<records::SceneFile>(scene_file(scene_id_, scene_saved));
    std::optional<storage::SavedScene> saved;
    bool done = false;
    const fs::path state_file = exchange::collab_state_path(ann_.app_folder(), book_id_);
    const std::string state_before = read_text(state_file);
    {
        std::optional<FileFault> disk_full;
        if (write_fails) disk_full.emplace(FileCall::Rename, later + ".json", 1, ENOSPC);
        if (fault == SyncFault::PushFails || (fault == SyncFault::KilledAfterTheSave && ann_changed_too)) {
            service_.script_matching(
                "POST", ".*/snapshots",
                ScriptedAnswer{.status = 503, .body = R"({"error":"unavailable","message":"Down."})", .times = -1});
        }
        const Value result = sync_with_save_at_the_last_moment(
            "scenes/" + scene_id_ + ".json",
            [&] {
                if (through_a_link_) {
                    const fs::path link = ann_.home() / "Linked documents";
                    fs::create_directory_symlink(ann_.home() / "Documents", link);
                    write_text(ann_.home() / ".config" / "user-dirs.dirs",
                               "XDG_DOCUMENTS_DIR=\"" + link.string() + "\"\n");
                }
                saved = storage::write_scene(ann_folder_, saved_scene);
            },
            done, fault != SyncFault::None);
        EXPECT_EQ(result.is_object(),
                  fault == SyncFault::None || (fault == SyncFault::KilledAfterTheSave && !ann_changed_too))
            << json::to_compact(result);
        if (disk_full) EXPECT_TRUE(disk_full->struck());
        service_.clear_scripts();
    }
    ASSERT_TRUE(done);
    ASSERT_TRUE(saved && saved->conflict);
    EXPECT_EQ(scene(ann_, ann_folder_), scene_saved);
    // Killed before the sync wrote its state: the state is as the sync found it.
    if (fault == SyncFault::KilledAfterTheSave) write_text(state_file, state_before);
    if (fault == SyncFault::LaterWriteFailsThenRestart || fault == SyncFault::KilledAfterTheSave) {
        // What a new start of the program leaves of this one's memory.
        storage::forget_written_scenes();
        (void)storage::take_saves_kept_over(storage::book_identity(ann_.library() / ann_folder_));
    }
    // Bob's version, as the sync left it, is what Bob holds.
    if (ann_changed_too && fault == SyncFault::None) {
        ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
        bobs = {"One by Ann", "Two", "Three by Bob"};
        ASSERT_EQ(scene(bob_, bob_folder_), bobs);
    }

    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    const Value told = sync(bob_, bob_folder_);
    ASSERT_TRUE(told.is_object());
    EXPECT_TRUE(holds_part(texts(*told.find("warnings")),
                           "scenes/" + scene_id_ +
                               ".json was changed by both of you; ann's version was kept and yours is kept in the "
                               "scene's history."))
        << json::to_compact(told);
    EXPECT_EQ(scene(bob_, bob_folder_), scene_saved);
    const auto copies = history(bob_, bob_folder_);
    EXPECT_NE(std::find(copies.begin(), copies.end(), bobs), copies.end());
    if (write_fails) EXPECT_EQ(scene(ann_, ann_folder_, later), std::vector<std::string>{"Later"});
    // Told once: the book settles.
    const Value again = sync(bob_, bob_folder_);
    ASSERT_TRUE(again.is_object());
    EXPECT_FALSE(holds_part(texts(*again.find("warnings")), "was changed by both of you")) << json::to_compact(again);
}

TEST_F(SaveDuringPulledWriteKeptOver, HisVersionGoesOutNamed) { goes_out_naming_the_version_it_replaced(false); }

TEST_F(SaveDuringPulledWriteKeptOver, TheMergeWithHisGoesOutNamed) { goes_out_naming_the_version_it_replaced(true); }

TEST_F(SaveDuringPulledWriteKeptOver, ASaveThroughAnotherPathToTheBookGoesOutNamed) {
    through_a_link_ = true;
    goes_out_naming_the_version_it_replaced(false);
}

// The same where Ann's sync stops before its push went out, with the save
// done: the next sync still names Bob.
struct KeptOverThenFailedCase {
    const char* name;
    bool ann_changed_too;  // the sync put in place its merge of Bob's change with Ann's
    SyncFault fault;
    friend void PrintTo(const KeptOverThenFailedCase& c, std::ostream* os) { *os << c.name; }
};

class SaveKeptOverThenFailed : public SaveDuringPulledWriteKeptOver,
                               public ::testing::WithParamInterface<KeptOverThenFailedCase> {};

TEST_P(SaveKeptOverThenFailed, TheNextSyncNamesHim) {
    goes_out_naming_the_version_it_replaced(GetParam().ann_changed_too, GetParam().fault);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SaveKeptOverThenFailed,
    ::testing::Values(
        KeptOverThenFailedCase{"merge_push_fails", true, SyncFault::PushFails},
        KeptOverThenFailedCase{"his_later_write_fails", false, SyncFault::LaterWriteFails},
        KeptOverThenFailedCase{"merge_later_write_fails", true, SyncFault::LaterWriteFails},
        KeptOverThenFailedCase{"his_later_write_fails_restart", false, SyncFault::LaterWriteFailsThenRestart},
        KeptOverThenFailedCase{"merge_later_write_fails_restart", true, SyncFault::LaterWriteFailsThenRestart},
        KeptOverThenFailedCase{"his_killed_after_the_save", false, SyncFault::KilledAfterTheSave},
        KeptOverThenFailedCase{"merge_killed_after_the_save", true, SyncFault::KilledAfterTheSave}),
    [](const auto& info) { return std::string(info.param.name); });

// A save of the book's comments (or of its picture book) made from the file
// as it was before Bob's version, landing while Ann's sync puts his in
// place: his changes stay beside hers (the two are merged, as a sync merges
// them). Where both changed the text of one thread (one member), hers is
// kept and goes out naming Bob, who is told at his next sync, by Ann's name,
// and keeps his.
struct CommentsSaveCase {
    const char* name;
    const char* file;  // "comments.json" or "picturebook.json"
    bool same_thread;  // both change the text of the one thread, else each adds one
    bool comments() const { return std::string_view(file) == "comments.json"; }
    friend void PrintTo(const CommentsSaveCase& c, std::ostream* os) { *os << c.name; }
};

class CommentsSaveDuringPulledWrite : public PulledWriteTest, public ::testing::WithParamInterface<CommentsSaveCase> {
protected:
    static std::string comments(const std::vector<std::pair<std::string, std::string>>& threads) {
        if (!GetParam().comments()) {
            json::Object members;
            for (const auto& [id, body] : threads) members.emplace(id, Value(body));
            return json::to_compact(Value(std::move(members)));
        }
        json::Array list;
        for (const auto& [id, body] : threads) {
            list.push_back(
                Value::object({{"id", id}, {"body", body}, {"resolved", false}, {"replies", Value::array({})}}));
        }
        return json::to_compact(Value::object({{"schemaVersion", 1}, {"threads", Value(std::move(list))}}));
    }
    // The threads of the person's comments, by id: their texts.
    std::map<std::string, std::string> threads(const Person& who, const std::string& folder) const {
        std::map<std::string, std::string> out;
        const Value file = json::parse(read_text(who.library() / folder / GetParam().file));
        if (!GetParam().comments()) {
            for (const auto& [id, body] : file.as_object()) out.emplace(id, body.as_string());
            return out;
        }
        for (const Value& thread : file.find("threads")->as_array())
            out.emplace(thread.find("id")->as_string(), thread.find("body")->as_string());
        return out;
    }
};

TEST_P(CommentsSaveDuringPulledWrite, KeepsTheirsOrNamesThem) {
    const CommentsSaveCase c = GetParam();
    write_text(ann_.library() / ann_folder_ / c.file, comments({{"t1", "Start"}}));
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    const std::vector<std::pair<std::string, std::string>> bobs =
        c.same_thread ? std::vector<std::pair<std::string, std::string>>{{"t1", "Bob's"}}
                      : std::vector<std::pair<std::string, std::string>>{{"t1", "Start"}, {"t2", "Bob's"}};
    const std::vector<std::pair<std::string, std::string>> anns =
        c.same_thread ? std::vector<std::pair<std::string, std::string>>{{"t1", "Ann's"}}
                      : std::vector<std::pair<std::string, std::string>>{{"t1", "Start"}, {"t3", "Ann's"}};
    write_text(bob_.library() / bob_folder_ / c.file, comments(bobs));
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());

    ASSERT_TRUE(sync_with_a_save_that_lands(c.file, [&] {
                    if (c.comments()) {
                        storage::write_book_text_document(storage::BookTextDocument::Comments, ann_folder_,
                                                          comments(anns));
                    } else {
                        storage::write_book_json_document(storage::BookJsonDocument::PictureBook, ann_folder_,
                                                          json::parse(comments(anns)));
                    }
                }).is_object());
    const std::map<std::string, std::string> both =
        c.same_thread ? std::map<std::string, std::string>{{"t1", "Ann's"}}
                      : std::map<std::string, std::string>{{"t1", "Start"}, {"t2", "Bob's"}, {"t3", "Ann's"}};
    EXPECT_EQ(threads(ann_, ann_folder_), both);

    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    const Value told = sync(bob_, bob_folder_);
    ASSERT_TRUE(told.is_object());
    EXPECT_EQ(threads(bob_, bob_folder_), both);
    EXPECT_EQ(holds_part(texts(*told.find("warnings")),
                         std::string(c.file) + " was changed by both of you; ann's version was kept"),
              c.same_thread)
        << json::to_compact(told);
    const Value again = sync(bob_, bob_folder_);
    ASSERT_TRUE(again.is_object());
    EXPECT_FALSE(holds_part(texts(*again.find("warnings")), "was changed by both of you")) << json::to_compact(again);
}

INSTANTIATE_TEST_SUITE_P(Comments, CommentsSaveDuringPulledWrite,
                         ::testing::Values(CommentsSaveCase{"each_adds_a_thread", "comments.json", false},
                                           CommentsSaveCase{"both_change_one_thread", "comments.json", true},
                                           CommentsSaveCase{"picture_book_each_adds", "picturebook.json", false},
                                           CommentsSaveCase{"picture_book_both_change_one", "picturebook.json", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A save of the book's manifest made from the file as it was before Bob's
// description reached it, landing while Ann's sync folds his in: what he
// changed and she did not stays (the descriptions are merged, as a sync
// merges them). Where both changed one member, hers is kept and goes out
// naming Bob, who is told at his next sync and keeps his beside it.
struct ManifestSaveCase {
    const char* name;
    bool same_member;  // both change the synopsis, else she changes the title
    // She changed the subtitle before the sync, which puts its merge of
    // hers with Bob's in place (and sends it).
    bool hers_merged = false;
    friend void PrintTo(const ManifestSaveCase& c, std::ostream* os) { *os << c.name; }
};

class ManifestSaveDuringPulledWrite : public PulledWriteTest, public ::testing::WithParamInterface<ManifestSaveCase> {
protected:
    static std::string member(const Person& who, const std::string& folder, std::string_view key) {
        const Value manifest = json::parse(read_text(who.library() / folder / "manifest.json"));
        const Value* value = manifest.find(key);
        return value && value->is_string() ? value->as_string() : std::string();
    }
};

TEST_P(ManifestSaveDuringPulledWrite, KeepsTheirsOrNamesThem) {
    const bool same_member = GetParam().same_member;
    const fs::path bobs_manifest = bob_.library() / bob_folder_ / "manifest.json";
    Value bobs = json::parse(read_text(bobs_manifest));
    bobs["synopsis"] = Value("Told by Bob");
    write_text(bobs_manifest, json::to_pretty(bobs));
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    const std::string title = member(ann_, ann_folder_, "title");
    if (GetParam().hers_merged) {
        records::BookManifest subtitled = storage::read_manifest(ann_folder_);
        subtitled.subtitle = "Ann's subtitle";
        storage::write_manifest(ann_folder_, subtitled);
    }

    // The manifest as her screen holds it, read before the sync.
    records::BookManifest anns = storage::read_manifest(ann_folder_);
    if (same_member) {
        anns.synopsis = "Told by Ann";
    } else {
        anns.title = "Ann's title";
    }
    ASSERT_TRUE(
        sync_with_a_save_that_lands("book.json", [&] { storage::write_manifest(ann_folder_, anns); }).is_object());
    const std::string synopsis = same_member ? "Told by Ann" : "Told by Bob";
    const std::string titled = same_member ? title : "Ann's title";
    EXPECT_EQ(member(ann_, ann_folder_, "synopsis"), synopsis);
    EXPECT_EQ(member(ann_, ann_folder_, "title"), titled);
    const std::string subtitle = GetParam().hers_merged ? "Ann's subtitle" : "";
    EXPECT_EQ(member(ann_, ann_folder_, "subtitle"), subtitle);

    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    const Value told = sync(bob_, bob_folder_);
    ASSERT_TRUE(told.is_object());
    EXPECT_EQ(member(bob_, bob_folder_, "synopsis"), synopsis);
    EXPECT_EQ(member(bob_, bob_folder_, "title"), titled);
    EXPECT_EQ(member(bob_, bob_folder_, "subtitle"), subtitle);
    EXPECT_EQ(holds_part(texts(*told.find("warnings")), "book.json was changed by both of you; ann's version was kept"),
              same_member)
        << json::to_compact(told);
    if (same_member) {
        const Value kept = json::parse(read_text(bob_.library() / bob_folder_ / "book (yours).json"));
        EXPECT_EQ(*kept.find("synopsis"), Value("Told by Bob"));
    }
    const Value again = sync(bob_, bob_folder_);
    ASSERT_TRUE(again.is_object());
    EXPECT_FALSE(holds_part(texts(*again.find("warnings")), "was changed by both of you")) << json::to_compact(again);
}

INSTANTIATE_TEST_SUITE_P(Manifests, ManifestSaveDuringPulledWrite,
                         ::testing::Values(ManifestSaveCase{"each_changes_a_member", false},
                                           ManifestSaveCase{"both_change_the_synopsis", true},
                                           ManifestSaveCase{"her_merge_put_in_place", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Another writer that holds the book's lock and never lets go: the sync
// stops with the lock's text once the bound has passed, the pulled scene is
// not passed over as though it were that one file's fault, and nothing is
// saved as taken.
TEST_F(SaveDuringPulledWriteConflict, ASyncThatCantGetTheBooksLockFailsWithItsText) {
    set_scene(bob_, bob_folder_, {"One", "Two", "Three", "Bob"});
    sync(bob_, bob_folder_);
    const auto base_before = collab::read_collab_state(ann_.app_folder(), book_id_)->base;
    const std::chrono::milliseconds previous = storage::set_book_lock_wait_limit(std::chrono::milliseconds{20});
    {
        const UniqueFd other(::open((ann_.library() / ann_folder_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);
        const dispatch::Answer answer = call(ann_, "collab_sync", Value::object({{"folderName", ann_folder_}}));
        EXPECT_EQ(answer.kind, dispatch::AnswerKind::Rejection);
        EXPECT_NE(answer.body.find(storage::kBookBusyText), std::string::npos) << answer.body;
    }
    storage::set_book_lock_wait_limit(previous);
    EXPECT_EQ(scene(ann_, ann_folder_), (std::vector<std::string>{"One", "Two", "Three"}));
    EXPECT_EQ(collab::read_collab_state(ann_.app_folder(), book_id_)->base, base_before);
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    EXPECT_EQ(scene(ann_, ann_folder_), (std::vector<std::string>{"One", "Two", "Three", "Bob"}));
}

INSTANTIATE_TEST_SUITE_P(PulledChange, SaveDuringPulledWrite,
                         ::testing::Values(Pulled::SceneChange, Pulled::SceneDeletion, Pulled::CommentsChange),
                         [](const auto& info) {
                             switch (info.param) {
                                 case Pulled::SceneChange: return std::string("scene_change");
                                 case Pulled::SceneDeletion: return std::string("scene_deletion");
                                 case Pulled::CommentsChange: break;
                             }
                             return std::string("comments_change");
                         });

}  // namespace
}  // namespace orvik::testing
