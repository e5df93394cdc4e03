// Synchronising a shared book between two people through collab_sync: the
// first push, pulling and merging, conflicts, what each role may send and
// take, the service's refusals, failures half way and saves made during a
// sync.
#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>
#include <thread>
#include <utility>

#include "base/fs_error.h"
#include "cloud/collab/frame.h"
#include "cloud/collab/joining.h"
#include "cloud/collab/sync_attempts.h"
#include "cloud/collab/sync_merge.h"
#include "cloud/collab/sync_notes.h"
#include "cloud/collab/versions.h"
#include "cloud/exchange/book_folders.h"
#include "cloud/exchange/file_merge.h"
#include "cloud/exchange/shared_files.h"
#include "support/file_faults.h"
#include "support/manual_clock.h"
#include "sync_fixture.h"

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;
using json::Value;

// The warning that a received file couldn't be written (or removed) here,
// for the system's error.
std::string not_written_here(const std::string& path, int error, collab::NoteKind kind = collab::NoteKind::NotWritten) {
    return collab::note_text({kind, path, "", os_error_text(error)});
}

// Said when content of `member` that can't be read yet holds every local change back.
std::string held_back_by(const std::string& member, const std::string& role = "commenter") {
    return collab::note_text({collab::NoteKind::HeldBackBy, "", member, role});
}

// Said of a change of `member` to `path` that wasn't taken, for the reason.
std::string not_taken(const std::string& member, const std::string& path, std::string_view reason) {
    return said(collab::NoteKind::ChangeNotTaken, path, member, reason);
}

// Said of a version of `member` that couldn't be read and wasn't taken.
std::string version_not_taken(const std::string& member) { return said(collab::NoteKind::VersionNotTaken, "", member); }

// Said of a local change to `path` held back by `member`'s content that
// can't be read yet: her version, her change to that path ("change to
// it"), or her change to another one.
std::string held_by(const std::string& path, const std::string& member, const std::string& what) {
    return said(collab::NoteKind::StaysHere, path, member, member + "'s " + what + " couldn't be read yet");
}

constexpr std::string_view kCommentsOnly = "a commenter can only add comments";

bool holds_text(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

class SyncTest : public TwoPeopleTest {
protected:
    void SetUp() override { ann_folder_ = open_saga(); }

    // Ann pushes the first version; Bob joins with the role.
    void share(const std::string& role) {
        bob_folder_ = share_first_version(ann_folder_, role);
        ASSERT_FALSE(bob_folder_.empty());
    }

    records::CollabState state_of(Person& who) {
        auto state = collab::read_collab_state(who.app_folder(), book_id_);
        EXPECT_TRUE(state);
        return state.value_or(records::CollabState{});
    }

    std::size_t history_copies(const Person& who, const std::string& folder) const {
        const fs::path dir = who.library() / folder / "history" / scene_id_;
        if (!fs::exists(dir)) return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }

    std::string scene_rel() const { return "scenes/" + scene_id_ + ".json"; }

    // A version as a modified client of `author` would post it: `files`
    // (path -> blob id, taken as they are) on top of the newest version,
    // with `contents` sealed as blobs under the book key. The service
    // records the author's role.
    // `sealed_manifest` replaces the manifest's base64 text when given, and
    // `listed_blobs` the record's blob ids.
    std::string forge_version(const Person& author, const collab::VersionFileList& files,
                              const std::vector<std::string>& contents = {},
                              const std::optional<std::string>& sealed_manifest = std::nullopt,
                              const std::optional<std::vector<std::string>>& listed_blobs = std::nullopt) {
        const SecretKey key = book_key(ann_);
        std::map<std::string, std::string> blobs;
        std::uint64_t total = 0;
        for (const std::string& bytes : contents) {
            const std::string id = cloud::blob_id(key.span(), cloud::as_bytes(bytes));
            const auto sealed = cloud::seal_blob(key.span(), collab_id(), id, cloud::as_bytes(bytes));
            blobs[id] = std::string(sealed.begin(), sealed.end());
            total += bytes.size();
        }
        const records::CollabState state = state_of(ann_);
        const auto shared = service_.shared_book(collab_id());
        std::optional<std::string> parent;
        if (shared && !shared->versions.empty()) parent = shared->versions.back().find("snapshotId")->as_string();
        const std::string version = collab::new_version_id();
        const std::string manifest = collab::version_manifest_text(state, files, "2024-01-01T00:00:00+00:00");
        Value record = collab::version_record(version, parent,
                                              sealed_manifest ? *sealed_manifest
                                                              : collab::seal_version_manifest(key.span(), state, version, manifest),
                                              files, total, author.name());
        if (listed_blobs) record["blobIds"] = Value(json::Array(listed_blobs->begin(), listed_blobs->end()));
        service_.add_shared_version(collab_id(), author.email(), std::move(record), blobs);
        return version;
    }
    std::string blob_id_of(const std::string& bytes) {
        const SecretKey key = book_key(ann_);
        return cloud::blob_id(key.span(), cloud::as_bytes(bytes));
    }

    std::string ann_folder_;
    std::string bob_folder_;
};

TEST_F(SyncTest, FirstPushThenChangesOnBothSidesMergeAndSettle) {
    const Value first = sync(ann_, ann_folder_);
    EXPECT_TRUE(first.find("head")->is_string());
    EXPECT_GE(first.find("pushed")->as_u64(), 2u);  // book.json and the scene at least
    EXPECT_FALSE(first.find("upToDate")->as_bool());
    const auto shared = service_.shared_book(collab_id());
    ASSERT_TRUE(shared);
    ASSERT_EQ(shared->versions.size(), 1u);
    EXPECT_TRUE(shared->versions[0].find("parentId")->is_null());
    EXPECT_EQ(shared->versions[0].find("authorName")->as_string(), "ann");
    // Nothing of the book in clear on the service.
    for (const auto& r : service_.requests()) {
        EXPECT_EQ(r.body.find("Three"), std::string::npos) << r.target;
        EXPECT_EQ(r.body.find("Saga"), std::string::npos) << r.target;
    }
    EXPECT_EQ(state_of(ann_).last_snapshot, first.find("head")->as_string());

    share_with(ann_, bob_, "cowriter");
    bob_folder_ = join(ann_, bob_);
    ASSERT_FALSE(bob_folder_.empty());
    EXPECT_EQ(scene(bob_, bob_folder_), (std::vector<std::string>{"One", "Two", "Three"}));

    set_scene(bob_, bob_folder_, {"One", "Two", "Three", "Four by Bob"});
    set_scene(ann_, ann_folder_, {"One by Ann", "Two", "Three"});
    const Value bob_push = sync(bob_, bob_folder_);
    EXPECT_EQ(bob_push.find("pushed")->as_u64(), 1u);
    EXPECT_EQ(bob_push.find("pulled")->as_u64(), 0u);

    const Value ann_merge = sync(ann_, ann_folder_);
    EXPECT_EQ(ann_merge.find("merged")->as_u64(), 1u);
    EXPECT_EQ(ann_merge.find("pushed")->as_u64(), 1u);
    EXPECT_TRUE(texts(*ann_merge.find("conflicts")).empty());
    const std::vector<std::string> both{"One by Ann", "Two", "Three", "Four by Bob"};
    EXPECT_EQ(scene(ann_, ann_folder_), both);
    // The version before the merge is in the scene's history.
    EXPECT_EQ(history_copies(ann_, ann_folder_), 1u);

    const Value bob_pull = sync(bob_, bob_folder_);
    EXPECT_EQ(bob_pull.find("pulled")->as_u64(), 1u);
    EXPECT_EQ(bob_pull.find("pushed")->as_u64(), 0u);
    EXPECT_EQ(scene(bob_, bob_folder_), both);
    EXPECT_EQ(bob_pull.find("head")->as_string(), ann_merge.find("head")->as_string());

    for (Person* who : {&ann_, &bob_}) {
        const Value settled = sync(*who, who == &ann_ ? ann_folder_ : bob_folder_);
        EXPECT_TRUE(settled.find("upToDate")->as_bool()) << json::to_compact(settled);
        EXPECT_EQ(settled.find("head")->as_string(), ann_merge.find("head")->as_string());
    }
    EXPECT_EQ(service_.shared_book(collab_id())->versions.size(), 3u);
}

TEST_F(SyncTest, AConflictKeepsMineAndTheirsInHistoryUnderTwoNames) {
    share("cowriter");
    set_scene(bob_, bob_folder_, {"One", "Bob's two", "Three"});
    set_scene(ann_, ann_folder_, {"One", "Ann's two", "Three"});
    sync(bob_, bob_folder_);
    const Value result = sync(ann_, ann_folder_);
    EXPECT_EQ(texts(*result.find("conflicts")).size(), 1u);
    EXPECT_EQ(result.find("merged")->as_u64(), 1u);
    EXPECT_EQ(scene(ann_, ann_folder_), (std::vector<std::string>{"One", "Ann's two", "Three"}));
    // Bob's version and Ann's own bytes before the rewrite: two files.
    const fs::path dir = ann_.library() / ann_folder_ / "history" / scene_id_;
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(dir)) {
        kept.push_back(entry.path().filename().string());
        const auto paragraphs = paragraphs_of(json::parse(read_text(entry.path())));
        EXPECT_TRUE(paragraphs[1] == "Bob's two" || paragraphs[1] == "Ann's two") << paragraphs[1];
    }
    EXPECT_EQ(kept.size(), 2u);
    bool has_bobs = false;
    for (const auto& entry : fs::directory_iterator(dir)) {
        has_bobs |= paragraphs_of(json::parse(read_text(entry.path())))[1] == "Bob's two";
    }
    EXPECT_TRUE(has_bobs);
}

struct RoleCase {
    const char* role;
    bool add_scene;  // else Bob types into the scene
    const char* reason;
};

class RoleTest : public SyncTest, public ::testing::WithParamInterface<RoleCase> {};

TEST_P(RoleTest, ChangesTheRoleMayNotSendStayHere) {
    const RoleCase c = GetParam();
    share(c.role);
    std::string path = scene_rel();
    if (c.add_scene) {
        set_scene(bob_, bob_folder_, {"A new scene"}, "scene-new");
        path = "scenes/scene-new.json";
    } else {
        set_scene(bob_, bob_folder_, {"One", "Two", "Three", "Typed by Bob"});
    }
    const std::size_t versions_before = service_.shared_book(collab_id())->versions.size();
    for (int round = 0; round < 2; ++round) {
        const Value result = sync(bob_, bob_folder_);
        std::string reason = c.reason;
        if (reason.empty()) reason = "a " + std::string(c.role) + " can't change " + path;
        EXPECT_EQ(texts(*result.find("warnings")),
                  std::vector<std::string>{said(collab::NoteKind::StaysHere, path, "", reason)});
        EXPECT_EQ(result.find("pushed")->as_u64(), 0u);
        EXPECT_FALSE(result.find("upToDate")->as_bool());
    }
    EXPECT_EQ(service_.shared_book(collab_id())->versions.size(), versions_before);
    // The local change is still there.
    if (c.add_scene) {
        EXPECT_EQ(scene(bob_, bob_folder_, "scene-new"), std::vector<std::string>{"A new scene"});
    } else {
        EXPECT_EQ(scene(bob_, bob_folder_).back(), "Typed by Bob");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Roles, RoleTest,
    ::testing::Values(RoleCase{"viewer", false, ""},
                      RoleCase{"editor", false, "it changed the text directly instead of suggesting the change"},
                      RoleCase{"editor", true, "an editor can't add scenes"},
                      RoleCase{"commenter", false, "a commenter can only add comments"},
                      RoleCase{"commenter", true, "a commenter can't add scenes"}),
    [](const auto& info) { return std::string(info.param.role) + (info.param.add_scene ? "_adds" : "_types"); });

TEST_F(SyncTest, AnEditorsDeletionStaysLocalAndACowritersTravels) {
    share("editor");
    fs::remove(scene_path(bob_, bob_folder_));
    const Value editor = sync(bob_, bob_folder_);
    EXPECT_EQ(editor.find("pushed")->as_u64(), 0u);
    EXPECT_TRUE(texts(*editor.find("warnings")).empty());
    EXPECT_FALSE(fs::exists(scene_path(bob_, bob_folder_)));
    EXPECT_TRUE(state_of(bob_).base.contains(scene_rel()));

    fs::remove(scene_path(ann_, ann_folder_));
    const Value owner = sync(ann_, ann_folder_);
    EXPECT_EQ(owner.find("pushed")->as_u64(), 1u);
    EXPECT_FALSE(state_of(ann_).base.contains(scene_rel()));
}

TEST_F(SyncTest, VersionsByARoleThatMayNotMakeThemAreNotTaken) {
    share("viewer");
    // The service says Bob is an editor now, but his version changed the
    // book's details, which an editor may not do; written by hand as a
    // modified client would.
    const SecretKey key = book_key(ann_);
    auto files = state_of(ann_).base;
    const std::string details = R"({"title":"Taken over"})";
    const std::string id = cloud::blob_id(key.span(), cloud::as_bytes(details));
    files["book.json"] = id;
    const std::string version = collab::new_version_id();
    records::CollabState state = state_of(ann_);
    const std::string manifest = collab::version_manifest_text(state, files, "2024-01-01T00:00:00+00:00");
    Value record = collab::version_record(version, state.last_snapshot,
                                          collab::seal_version_manifest(key.span(), state, version, manifest), files,
                                          details.size(), "");
    record.as_object().erase("authorName");
    const auto sealed = cloud::seal_blob(key.span(), collab_id(), id, cloud::as_bytes(details));
    service_.add_shared_version(collab_id(), bob_.email(), record, {{id, std::string(sealed.begin(), sealed.end())}});
    service_.update_shared_book(collab_id(), [](TestSharedBook& book) {
        book.versions.back().as_object()["authorRole"] = Value("viewer");
    });

    const Value result = sync(ann_, ann_folder_);
    EXPECT_EQ(texts(*result.find("warnings")),
              std::vector<std::string>{not_taken("Someone", "book.json", "a viewer can't change book.json")});
    EXPECT_EQ(json::parse(read_text(ann_.library() / ann_folder_ / "manifest.json")).find("title")->as_string(),
              "Saga");
}

TEST_F(SyncTest, BehindIsRetriedOnTopOfTheNewerVersion) {
    share("cowriter");
    set_scene(ann_, ann_folder_, {"One", "Two", "Three", "Ann"});
    service_.clear_requests();
    service_.script_matching("POST", ".*/snapshots",
                             ScriptedAnswer{.status = 409, .body = R"({"error":"behind","message":"Pull first."})",
                                            .times = 3});
    const Value result = sync(ann_, ann_folder_);
    EXPECT_EQ(result.find("pushed")->as_u64(), 1u);
    EXPECT_EQ(count_requests("POST", "/snapshots"), 4u);
    EXPECT_EQ(service_.shared_book(collab_id())->versions.size(), 2u);
    EXPECT_EQ(state_of(ann_).last_snapshot, result.find("head")->as_string());

    set_scene(ann_, ann_folder_, {"One", "Two", "Three", "Ann again"});
    service_.script_matching("POST", ".*/snapshots",
                             ScriptedAnswer{.status = 409, .body = R"({"error":"behind","message":"Pull first."})",
                                            .times = 4});
    EXPECT_EQ(error(ann_, "collab_sync", Value::object({{"folderName", ann_folder_}})), "behind: Pull first.");
}

TEST_F(SyncTest, TheServiceRefusalsOfTheBookAndTheBase) {
    share("cowriter");
    // The base version is gone: too old to merge.
    service_.forget_version(collab_id(), *state_of(bob_).last_snapshot);
    EXPECT_EQ(error(bob_, "collab_sync", Value::object({{"folderName", bob_folder_}})),
              "too_old: Your copy is too far behind to merge. Get a fresh copy of the book from the owner's latest "
              "version.");
    // The book is gone: the member keeps the state, the owner's sharing ends.
    service_.remove_shared_book(collab_id());
    EXPECT_EQ(error(bob_, "collab_sync", Value::object({{"folderName", bob_folder_}})).substr(0, 8), "no_book:");
    EXPECT_TRUE(fs::exists(bob_.app_folder() / "collab" / (book_id_ + ".json")));
    EXPECT_EQ(error(ann_, "collab_sync", Value::object({{"folderName", ann_folder_}})),
              "share_ended: This book isn't shared online any more, so it won't be synced. You can share it again "
              "from the Share window.");
    EXPECT_FALSE(fs::exists(ann_.app_folder() / "collab" / (book_id_ + ".json")));
    EXPECT_TRUE(fs::exists(ann_.library() / ann_folder_ / "manifest.json"));
}

TEST_F(SyncTest, ATamperedFileIsPassedOverAndNothingIsWritten) {
    ManualClock clock(Timestamp::from_unix_millis(1'767'225'600'000));
    ScopedClock scoped(clock);
    share("cowriter");
    set_scene(bob_, bob_folder_, {"One", "Two", "Three", "Bob"});
    sync(bob_, bob_folder_);
    const std::string blob = state_of(bob_).base.at(scene_rel());
    auto stored = service_.shared_book(collab_id())->blobs.at(blob);
    stored[stored.size() - 1] ^= 1;
    service_.set_shared_blob(collab_id(), blob, stored);
    const std::string before = read_text(scene_path(ann_, ann_folder_));
    const collab::VersionFileList base = state_of(ann_).base;
    // Bytes that don't open may be a passing fault: the file waits first;
    // a co-writer's change is then passed over for now, never pushed over.
    for (const std::int64_t later : {std::int64_t{0}, collab::kWaitBeforePassingOver}) {
        clock.advance_millis(later);
        const Value result = sync(ann_, ann_folder_);
        ASSERT_TRUE(result.is_object());
        EXPECT_EQ(texts(*result.find("warnings")),
                  std::vector<std::string>{later == 0 ? collab::change_waiting("bob", scene_rel())
                                                      : not_taken("bob", scene_rel(), collab::kAskedForLaterReason)});
        EXPECT_EQ(read_text(scene_path(ann_, ann_folder_)), before);
        EXPECT_EQ(history_copies(ann_, ann_folder_), 0u);
        EXPECT_EQ(state_of(ann_).base, base);
    }
    // Ann's one push names it for Bob and keeps his entry in the head.
    const std::vector<std::string> head_blobs =
        texts(*service_.shared_book(collab_id())->versions.back().find("blobIds"));
    EXPECT_NE(std::find(head_blobs.begin(), head_blobs.end(), blob), head_blobs.end());
}

TEST_F(SyncTest, AFailureHalfWayThenARerunUploadsNothingTwice) {
    sync(ann_, ann_folder_);
    for (int i = 0; i < 9; ++i) set_scene(ann_, ann_folder_, {"Scene " + std::to_string(i)}, "scene-n" + std::to_string(i));
    const std::size_t stored_before = service_.shared_book(collab_id())->blobs.size();
    // The second group of uploads gets no answer (until the sync has given
    // up on them); the first must be answered within the time limit, which
    // a busy machine still manages in a few seconds.
    cloud::CloudLimits limits = cloud::cloud_limits();
    limits.transfer_timeout = std::chrono::milliseconds(3000);
    cloud::set_cloud_limits(limits);
    HeldAnswers answers;
    service_.script_matching("PUT", ".*/blobs/.*", ScriptedAnswer{.body = "{}", .times = 3, .held = answers.held()}, 6);
    EXPECT_EQ(error(ann_, "collab_sync", Value::object({{"folderName", ann_folder_}})),
              "offline: Morvane Cloud took too long to answer. Try again in a moment.");
    answers.let_go();
    EXPECT_EQ(service_.shared_book(collab_id())->versions.size(), 1u);
    const auto after_failure = service_.shared_book(collab_id())->blobs;
    EXPECT_EQ(after_failure.size(), stored_before + 6);

    service_.clear_requests();
    const Value rerun = sync(ann_, ann_folder_);
    EXPECT_EQ(rerun.find("pushed")->as_u64(), 9u);
    std::size_t puts = 0;
    for (const auto& r : service_.requests()) {
        if (r.method != "PUT") continue;
        ++puts;
        const std::string id = r.path.substr(r.path.rfind('/') + 1);
        EXPECT_FALSE(after_failure.contains(id)) << "sent twice: " << id;
    }
    EXPECT_EQ(puts, 3u);
    EXPECT_EQ(service_.shared_book(collab_id())->versions.size(), 2u);
}

TEST_F(SyncTest, ASaveMadeWhileTheSyncRunsIsNotOverwritten) {
    share("cowriter");
    set_scene(bob_, bob_folder_, {"One", "Two", "Three", "Bob"});
    sync(bob_, bob_folder_);
    // Ann's sync waits for Bob's scene; meanwhile she saves the scene.
    const std::string blob = state_of(bob_).base.at(scene_rel());
    const std::string sealed = service_.shared_book(collab_id())->blobs.at(blob);
    HeldAnswers answers;
    service_.script_matching(
        "GET", ".*/blobs/" + blob,
        ScriptedAnswer{.body = sealed, .content_type = "application/octet-stream", .held = answers.held()});
    service_.clear_requests();
    PendingCall running = start(ann_, "collab_sync", Value::object({{"folderName", ann_folder_}}));
    ASSERT_TRUE(eventually([&] { return count_requests("GET", "/blobs/" + blob) > 0; }));
    set_scene(ann_, ann_folder_, {"Saved during the sync", "Two", "Three"});
    answers.let_go();
    const dispatch::Answer answer = running.wait();
    ASSERT_EQ(answer.kind, dispatch::AnswerKind::Json) << answer.body;
    EXPECT_EQ(scene(ann_, ann_folder_), (std::vector<std::string>{"Saved during the sync", "Two", "Three", "Bob"}));
    const Value result = json::parse(answer.body);
    EXPECT_EQ(result.find("merged")->as_u64(), 1u);
    EXPECT_EQ(result.find("pushed")->as_u64(), 1u);
}

TEST_F(SyncTest, AnAutomaticSyncOfAnOwnerAloneDoesNothing) {
    sync(ann_, ann_folder_);
    const auto synced_at = state_of(ann_).last_synced_at;
    set_scene(ann_, ann_folder_, {"One", "Two", "Three", "Later"});
    service_.set_info_override(collab_id(), Value::object({{"others", 0}}));
    service_.clear_requests();
    const dispatch::Answer alone = call(ann_, "collab_sync", Value::object({{"folderName", ann_folder_}, {"auto", true}}));
    EXPECT_EQ(alone.body,
              R"({"head":null,"pulled":0,"pushed":0,"merged":0,"conflicts":[],"warnings":[],"upToDate":true})");
    EXPECT_EQ(state_of(ann_).last_synced_at, synced_at);
    EXPECT_EQ(count_requests("POST", "/"), 0u);
    // Asked for, the same sync runs in full.
    EXPECT_EQ(sync(ann_, ann_folder_).find("pushed")->as_u64(), 1u);
}

TEST_F(SyncTest, OneSyncAtATime) {
    sync(ann_, ann_folder_);
    HeldAnswers answers;
    service_.clear_requests();
    service_.script_matching("GET", ".*/info", ScriptedAnswer{.status = 503, .body = "{}", .held = answers.held()});
    PendingCall first = start(ann_, "collab_sync", Value::object({{"folderName", ann_folder_}}));
    // The first sync is waiting for the service.
    ASSERT_TRUE(eventually([&] { return count_requests("GET", "/info") > 0; }));
    EXPECT_EQ(error(ann_, "collab_sync", Value::object({{"folderName", ann_folder_}})),
              "busy: A sync is already running.");
    answers.let_go();
    first.wait();
    const Value settled = sync(ann_, ann_folder_);
    ASSERT_TRUE(settled.is_object());
    EXPECT_TRUE(settled.find("upToDate")->as_bool());
}

// A path that passes the name test but names no file of the shared set.
class FolderPathTest : public SyncTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FolderPathTest, IsLeftOutWithAWarningAndTheBookStillSyncs) {
    const std::string path = GetParam();
    share("cowriter");
    collab::VersionFileList files = state_of(ann_).base;
    const std::string bytes = "not a folder";
    files[path] = blob_id_of(bytes);
    forge_version(bob_, files, {bytes});
    const std::string warning = not_taken("bob", path, collab::kNotAFileNameReason);
    for (int round = 0; round < 2; ++round) {
        const Value result = sync(ann_, ann_folder_);
        ASSERT_TRUE(result.is_object());
        if (round == 0) { EXPECT_EQ(texts(*result.find("warnings")), std::vector<std::string>{warning}); }
    }
    EXPECT_EQ(scene(ann_, ann_folder_), (std::vector<std::string>{"One", "Two", "Three"}));
    EXPECT_FALSE(fs::exists(ann_.library() / ann_folder_ / "manuscript"));
    sync(bob_, bob_folder_);
    // A new copy of the book can still be made from the newest version.
    fs::remove_all(bob_.library() / bob_folder_);
    fs::remove(bob_.app_folder() / "collab" / (book_id_ + ".json"));
    const std::string again = join(ann_, bob_);
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(scene(bob_, again), (std::vector<std::string>{"One", "Two", "Three"}));
}

INSTANTIATE_TEST_SUITE_P(Paths, FolderPathTest, ::testing::Values("manuscript/", "manuscript/.", "scenes/./"),
                         [](const auto& info) { return std::to_string(info.index); });

// What a co-writer's version holds that no folder can hold, or that doesn't
// read as the record its path needs, is passed over with a warning: the
// owner's sync, the author's own and a new member's join all go on. "@"
// stands for the book's scene.
struct UnsoundFileCase {
    const char* name;
    std::string path;       // the file passed over
    std::string also;       // another file of the same version, taken ("" for none)
    std::string bytes;      // the passed-over file's content ("" for a sound scene)
    std::string_view reason;
    friend void PrintTo(const UnsoundFileCase& c, std::ostream* os) { *os << c.name; }
};

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

class UnsoundFileTest : public SyncTest, public ::testing::WithParamInterface<UnsoundFileCase> {
protected:
    std::string resolved(const std::string& path) const { return path.starts_with('@') ? scene_rel() + path.substr(1) : path; }
};

TEST_P(UnsoundFileTest, IsPassedOverAndEveryoneGoesOn) {
    const UnsoundFileCase& c = GetParam();
    share("cowriter");
    const std::string path = resolved(c.path);
    const std::string sound = json::to_compact(scene_file("x", {"Bob's"}));
    const std::string bytes = c.bytes.empty() ? sound : c.bytes;
    collab::VersionFileList files = state_of(ann_).base;
    files[path] = blob_id_of(bytes);
    if (!c.also.empty()) files[c.also] = blob_id_of(sound);
    forge_version(bob_, files, {bytes, sound});
    const std::vector<std::string> first{"One", "Two", "Three"};

    // A new copy of the book can be made from the newest version.
    fs::remove_all(bob_.library() / bob_folder_);
    fs::remove(bob_.app_folder() / "collab" / (book_id_ + ".json"));
    bob_folder_ = join(ann_, bob_);
    ASSERT_FALSE(bob_folder_.empty());
    EXPECT_EQ(scene(bob_, bob_folder_), first);

    const Value result = sync(ann_, ann_folder_);
    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(texts(*result.find("warnings")), std::vector<std::string>{not_taken("bob", path, c.reason)});
    EXPECT_EQ(scene(ann_, ann_folder_), first);
    if (!c.also.empty()) { EXPECT_EQ(read_text(ann_.library() / ann_folder_ / c.also), sound); }
    const std::vector<std::string> ann_text{"One", "Two", "Three", "Ann's new text"};
    set_scene(ann_, ann_folder_, ann_text);
    const Value pushed = sync(ann_, ann_folder_);
    ASSERT_TRUE(pushed.is_object());
    EXPECT_EQ(pushed.find("pushed")->as_u64(), 1u);
    const Value bobs = sync(bob_, bob_folder_);
    ASSERT_TRUE(bobs.is_object());
    EXPECT_EQ(scene(bob_, bob_folder_), ann_text);
    EXPECT_EQ(state_of(bob_).base, state_of(ann_).base);
    const Value settled = sync(ann_, ann_folder_);
    ASSERT_TRUE(settled.is_object());
    EXPECT_TRUE(settled.find("upToDate")->as_bool()) << json::to_compact(settled);
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnsoundFileTest,
    ::testing::Values(
        UnsoundFileCase{"part_over_255_bytes", "manuscript/" + std::string(256, 'a') + ".txt", "", "",
                        collab::kNotAFileNameReason},
        UnsoundFileCase{"path_over_the_limit", "manuscript/" + repeated(std::string(200, 'b') + "/", 21) + "c.txt", "",
                        "", collab::kNotAFileNameReason},
        UnsoundFileCase{"file_and_folder_of_one_name", "manuscript/a/b.txt", "manuscript/a", "",
                        collab::kNotAFileNameReason},
        UnsoundFileCase{"folder_below_a_scene", "@/x.json", "", "", collab::kNotAFileNameReason},
        UnsoundFileCase{"scene_not_a_scene_record", "@", "",
                        R"({"schemaVersion":1,"id":"x","wordCount":"lots","updatedAt":"","doc":null})",
                        collab::kDamagedFileReason},
        // A save of the scene would go to the file its id names, another one.
        UnsoundFileCase{"scene_with_another_id", "@", "", json::to_compact(scene_file("another-scene", {"Bob's"})),
                        collab::kDamagedFileReason},
        UnsoundFileCase{"description_not_a_record", "book.json", "", R"(["Saga"])", collab::kDamagedFileReason},
        UnsoundFileCase{"comments_not_a_record", "comments.json", "", R"("lots")", collab::kDamagedFileReason}),
    [](const auto& info) { return std::string(info.param.name); });

// A file a version adds where a file taken before still needs the name as
// its folder is passed over, and the file taken before stays.
TEST_F(SyncTest, AFileWhereAnEarlierFileNeedsAFolderIsPassedOver) {
    share("cowriter");
    write_text(ann_.library() / ann_folder_ / "manuscript" / "a" / "b.txt", "Ann's notes");
    sync(ann_, ann_folder_);
    collab::VersionFileList files = state_of(ann_).base;
    const std::string bobs = "Bob's file";
    files["manuscript/a"] = blob_id_of(bobs);
    forge_version(bob_, files, {bobs});
    const Value result = sync(ann_, ann_folder_);
    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(texts(*result.find("warnings")),
              (std::vector<std::string>{not_taken("bob", "manuscript/a/b.txt", collab::kNotAFileNameReason),
                                        not_taken("bob", "manuscript/a", collab::kNotAFileNameReason)}));
    EXPECT_EQ(read_text(ann_.library() / ann_folder_ / "manuscript" / "a" / "b.txt"), "Ann's notes");
    EXPECT_TRUE(state_of(ann_).base.contains("manuscript/a/b.txt"));
    EXPECT_FALSE(state_of(ann_).base.contains("manuscript/a"));
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    EXPECT_EQ(read_text(bob_.library() / bob_folder_ / "manuscript" / "a" / "b.txt"), "Ann's notes");
}

// A folder that the others turned into a file, or back, becomes the same
// here: the deletions that clear its way come before the write.
TEST_F(SyncTest, AFolderTurnedIntoAFileAndBackFollowsOnBothCopies) {
    share("cowriter");
    const fs::path ann_ms = ann_.library() / ann_folder_ / "manuscript";
    const fs::path bob_ms = bob_.library() / bob_folder_ / "manuscript";
    write_text(ann_ms / "a" / "b.txt", "Ann's notes");
    sync(ann_, ann_folder_);
    sync(bob_, bob_folder_);
    ASSERT_EQ(read_text(bob_ms / "a" / "b.txt"), "Ann's notes");

    fs::remove_all(bob_ms / "a");
    write_text(bob_ms / "a", "Bob's file");
    sync(bob_, bob_folder_);
    const Value taken = sync(ann_, ann_folder_);
    ASSERT_TRUE(taken.is_object());
    EXPECT_TRUE(texts(*taken.find("warnings")).empty()) << json::to_compact(taken);
    EXPECT_EQ(read_text(ann_ms / "a"), "Bob's file");

    fs::remove(ann_ms / "a");
    write_text(ann_ms / "a" / "c.txt", "Ann again");
    sync(ann_, ann_folder_);
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    EXPECT_EQ(read_text(bob_ms / "a" / "c.txt"), "Ann again");
    EXPECT_EQ(state_of(bob_).base, state_of(ann_).base);
    const Value settled = sync(ann_, ann_folder_);
    ASSERT_TRUE(settled.is_object());
    EXPECT_TRUE(settled.find("upToDate")->as_bool()) << json::to_compact(settled);
}

// What was changed here where the others' file now goes is kept: a scene in
// its history, a manuscript file under a free name, with a warning.
TEST_F(SyncTest, AChangeInTheWayOfTheOthersFileIsKept) {
    share("cowriter");
    const fs::path ann_book = ann_.library() / ann_folder_;
    write_text(ann_book / "manuscript" / "a" / "b.txt", "Ann's notes");
    sync(ann_, ann_folder_);
    sync(bob_, bob_folder_);

    // Bob's version: the manuscript folder is a file now, and the scene a folder.
    collab::VersionFileList files = state_of(bob_).base;
    files.erase("manuscript/a/b.txt");
    files.erase(scene_rel());
    const std::string bobs = "Bob's file";
    const std::string below = json::to_compact(scene_file("x", {"Bob's"}));
    files["manuscript/a"] = blob_id_of(bobs);
    files[scene_rel() + "/x.json"] = blob_id_of(below);
    forge_version(bob_, files, {bobs, below});

    write_text(ann_book / "manuscript" / "a" / "b.txt", "Ann's changed notes");
    set_scene(ann_, ann_folder_, {"One", "Two", "Three", "Ann's line"});
    const Value result = sync(ann_, ann_folder_);
    ASSERT_TRUE(result.is_object());
    // A scene the structure lists never becomes a folder: the file below
    // its name is passed over, so Bob's deletion meets Ann's change, which
    // stays and goes out again.
    EXPECT_EQ(texts(*result.find("warnings")),
              (std::vector<std::string>{not_taken("bob", scene_rel() + "/x.json", collab::kNotAFileNameReason),
                                        "manuscript/a/b.txt was in the way of a file of the others; yours is kept as "
                                        "manuscript/a (yours)/b.txt."}));
    EXPECT_EQ(read_text(ann_book / "manuscript" / "a"), bobs);
    EXPECT_EQ(read_text(ann_book / "manuscript" / "a (yours)" / "b.txt"), "Ann's changed notes");
    EXPECT_FALSE(fs::exists(ann_book / scene_rel() / "x.json"));
    EXPECT_EQ(scene(ann_, ann_folder_), (std::vector<std::string>{"One", "Two", "Three", "Ann's line"}));
    EXPECT_EQ(result.find("pushed")->as_u64(), 2u);

    // Bob's copy ends with the same files.
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    EXPECT_EQ(read_text(bob_.library() / bob_folder_ / "manuscript" / "a (yours)" / "b.txt"), "Ann's changed notes");
    EXPECT_EQ(scene(bob_, bob_folder_), (std::vector<std::string>{"One", "Two", "Three", "Ann's line"}));
    EXPECT_EQ(state_of(bob_).base, state_of(ann_).base);
}

// A sync that fails after its merge set a change of this computer aside
// (its push refused, a blob of it refused, a later download of the merge
// failing) still tells where the change went: the next sync that answers
// says it, once, and pushes the change under its new name.
struct FailedAfterSetAsideCase {
    const char* name;
    const char* method;
    const char* path;  // a regular expression; "base" the base blob of the file both changed
    friend void PrintTo(const FailedAfterSetAsideCase& c, std::ostream* os) { *os << c.name; }
};

class FailedAfterSetAsideTest : public SyncTest, public ::testing::WithParamInterface<FailedAfterSetAsideCase> {};

TEST_P(FailedAfterSetAsideTest, TheNextSyncTellsWhereTheChangeIs) {
    const FailedAfterSetAsideCase c = GetParam();
    share("cowriter");
    const fs::path ann_ms = ann_.library() / ann_folder_ / "manuscript";
    write_text(ann_ms / "a" / "b.txt", "Ann's notes");
    write_text(ann_ms / "z.txt", "One\nTwo\nThree\n");
    sync(ann_, ann_folder_);
    sync(bob_, bob_folder_);
    const std::string base_of_z = state_of(ann_).base.at("manuscript/z.txt");

    // Bob's version: the folder manuscript/a is a file now, and he added a
    // line to z.txt, where Ann adds one too (merged by lines).
    collab::VersionFileList files = state_of(bob_).base;
    files.erase("manuscript/a/b.txt");
    const std::string bobs = "Bob's file";
    const std::string bobs_z = "One\nTwo\nThree\nBob\n";
    files["manuscript/a"] = blob_id_of(bobs);
    files["manuscript/z.txt"] = blob_id_of(bobs_z);
    forge_version(bob_, files, {bobs, bobs_z});
    write_text(ann_ms / "a" / "b.txt", "Ann's changed notes");
    write_text(ann_ms / "z.txt", "Ann\nOne\nTwo\nThree\n");

    const std::string path = std::string(c.path) == "base" ? ".*/blobs/" + base_of_z : std::string(c.path);
    service_.script_matching(
        c.method, path,
        ScriptedAnswer{.status = 503, .body = R"({"error":"unavailable","message":"Down."})", .times = -1});
    const std::string failure = error(ann_, "collab_sync", Value::object({{"folderName", ann_folder_}}));
    EXPECT_TRUE(failure.starts_with("unavailable: Down.")) << failure;
    EXPECT_EQ(read_text(ann_ms / "a (yours)" / "b.txt"), "Ann's changed notes");
    service_.clear_scripts();

    const std::string kept =
        "manuscript/a/b.txt was in the way of a file of the others; yours is kept as "
        "manuscript/a (yours)/b.txt.";
    const Value told = sync(ann_, ann_folder_);
    ASSERT_TRUE(told.is_object());
    EXPECT_EQ(texts(*told.find("warnings")), std::vector<std::string>{kept}) << json::to_compact(told);
    EXPECT_EQ(read_text(ann_ms / "z.txt"), "Ann\nOne\nTwo\nThree\nBob\n");
    const Value again = sync(ann_, ann_folder_);
    ASSERT_TRUE(again.is_object());
    EXPECT_TRUE(again.find("upToDate")->as_bool()) << json::to_compact(again);
    EXPECT_TRUE(state_of(ann_).notes_not_given.empty());

    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    EXPECT_EQ(read_text(bob_.library() / bob_folder_ / "manuscript" / "a (yours)" / "b.txt"), "Ann's changed notes");
}

INSTANTIATE_TEST_SUITE_P(Failures, FailedAfterSetAsideTest,
                         ::testing::Values(FailedAfterSetAsideCase{"push_refused", "POST", ".*/snapshots"},
                                           FailedAfterSetAsideCase{"blob_upload_refused", "PUT", ".*/blobs/.*"},
                                           FailedAfterSetAsideCase{"later_download_failing", "GET", "base"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file both changed, merged cleanly by a sync whose push then failed: the
// merged file holds the others' change, so the next sync merges it against
// their version, not against the one before it, where their lines would
// look like new lines of this computer's once more (two insertions at one
// point are both kept) or like lines it kept that they had since deleted.
struct MergedThenFailedCase {
    const char* name;
    bool scene;            // a scene, else a manuscript text file (merged by lines)
    bool bob_deletes_his;  // before Ann's next sync
    std::vector<std::string> after;
    friend void PrintTo(const MergedThenFailedCase& c, std::ostream* os) { *os << c.name; }
};

class MergedThenFailedTest : public SyncTest, public ::testing::WithParamInterface<MergedThenFailedCase> {
protected:
    void put(const Person& who, const std::string& folder, const std::vector<std::string>& lines) {
        if (GetParam().scene) return set_scene(who, folder, lines);
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        write_text(who.library() / folder / "manuscript" / "notes.txt", text);
    }
    std::vector<std::string> lines(const Person& who, const std::string& folder) {
        if (GetParam().scene) return scene(who, folder);
        std::vector<std::string> out;
        std::istringstream text(read_text(who.library() / folder / "manuscript" / "notes.txt"));
        for (std::string line; std::getline(text, line);) out.push_back(line);
        return out;
    }
};

TEST_P(MergedThenFailedTest, TheNextSyncMergesOnTopOfTheOthersVersion) {
    const MergedThenFailedCase c = GetParam();
    if (!c.scene) put(ann_, ann_folder_, {"One", "Two", "Three"});
    share("cowriter");
    put(bob_, bob_folder_, {"One", "Two", "Bob's", "Three"});
    sync(bob_, bob_folder_);
    put(ann_, ann_folder_, {"One", "Two", "Ann's", "Three"});
    service_.script_matching(
        "POST", ".*/snapshots",
        ScriptedAnswer{.status = 503, .body = R"({"error":"unavailable","message":"Down."})", .times = -1});
    EXPECT_TRUE(error(ann_, "collab_sync", Value::object({{"folderName", ann_folder_}})).starts_with("unavailable"));
    service_.clear_scripts();
    EXPECT_EQ(lines(ann_, ann_folder_), (std::vector<std::string>{"One", "Two", "Ann's", "Bob's", "Three"}));

    if (c.bob_deletes_his) {
        put(bob_, bob_folder_, {"One", "Two", "Three"});
        sync(bob_, bob_folder_);
    }
    const Value again = sync(ann_, ann_folder_);
    EXPECT_TRUE(texts(*again.find("conflicts")).empty()) << json::to_compact(again);
    EXPECT_EQ(lines(ann_, ann_folder_), c.after);
    sync(bob_, bob_folder_);
    EXPECT_EQ(lines(bob_, bob_folder_), c.after);
    EXPECT_TRUE(sync(ann_, ann_folder_).find("upToDate")->as_bool());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, MergedThenFailedTest,
    ::testing::Values(
        MergedThenFailedCase{"scene", true, false, {"One", "Two", "Ann's", "Bob's", "Three"}},
        MergedThenFailedCase{"scene_the_other_deleted_since", true, true, {"One", "Two", "Ann's", "Three"}},
        MergedThenFailedCase{"text", false, false, {"One", "Two", "Ann's", "Bob's", "Three"}},
        MergedThenFailedCase{"text_the_other_deleted_since", false, true, {"One", "Two", "Ann's", "Three"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The scene with a mark in its last paragraph: a suggested insertion
// appended, or a comment over the end of the text there.
Value with_mark(Value scene, const std::string& mark) {
    Value& last = scene["doc"]["content"].as_array().back()["content"];
    const Value marks = Value::array({Value::object({{"type", mark}, {"attrs", Value::object({{"id", "m1"}})}})});
    if (mark == "comment") {
        const std::string text = last.as_array().back().find("text")->as_string();
        last.as_array().back()["text"] = Value(text.substr(0, text.size() - 2));
        last.as_array().push_back(Value::object({{"type", "text"}, {"text", text.substr(text.size() - 2)}, {"marks", marks}}));
    } else {
        last.as_array().push_back(Value::object({{"type", "text"}, {"text", " and more"}, {"marks", marks}}));
    }
    return scene;
}

// The version a file both changed was made from (the entry this computer
// last agreed with) answers 404 when the merge asks for it: that one file
// waits, as a change that can't be read yet does, and the rest of the
// version is taken; once it reads, the two changes merge.
TEST_F(SyncTest, AFileWhoseCommonVersionCantBeReadYetWaitsAndTheBookGoesOn) {
    share("cowriter");
    const std::string base_blob = state_of(ann_).base.at(scene_rel());
    set_scene(bob_, bob_folder_, {"One", "Two", "Three", "Bob's four"});
    write_text(bob_.library() / bob_folder_ / "manuscript" / "bob.txt", "Bob's notes\n");
    sync(bob_, bob_folder_);
    set_scene(ann_, ann_folder_, {"Ann's one", "Two", "Three"});

    service_.script_matching(
        "GET", ".*/blobs/" + base_blob,
        ScriptedAnswer{.status = 404, .body = R"({"error":"not_found","message":"Not found"})", .times = -1});
    const Value held = sync(ann_, ann_folder_);
    ASSERT_TRUE(held.is_object());
    EXPECT_EQ(read_text(ann_.library() / ann_folder_ / "manuscript" / "bob.txt"), "Bob's notes\n");
    EXPECT_EQ(scene(ann_, ann_folder_), (std::vector<std::string>{"Ann's one", "Two", "Three"}));
    EXPECT_TRUE(holds_text(texts(*held.find("warnings")),
                           said(collab::NoteKind::StaysHere, scene_rel(), "", std::string(collab::kMadeOnUnread))))
        << json::to_compact(held);
    // Bob's scene isn't pushed over.
    sync(bob_, bob_folder_);
    EXPECT_EQ(scene(bob_, bob_folder_), (std::vector<std::string>{"One", "Two", "Three", "Bob's four"}));

    service_.clear_scripts();
    sync(ann_, ann_folder_);
    const std::vector<std::string> both{"Ann's one", "Two", "Three", "Bob's four"};
    EXPECT_EQ(scene(ann_, ann_folder_), both);
    sync(bob_, bob_folder_);
    EXPECT_EQ(scene(bob_, bob_folder_), both);
    EXPECT_TRUE(sync(ann_, ann_folder_).find("upToDate")->as_bool());
}

// The same for an editor's suggestion, which the role's check judges
// against the version it was made on: it waits here until that reads.
TEST_F(SyncTest, AnEditorsChangeWhoseVersionCantBeReadYetWaitsAndTheBookGoesOn) {
    share("editor");
    const std::string base_blob = state_of(bob_).base.at(scene_rel());
    const std::string suggested =
        json::to_compact(with_mark(scene_file(scene_id_, {"One", "Two", "Three"}), "suggestionInsert"));
    write_text(scene_path(bob_, bob_folder_), suggested);
    service_.script_matching(
        "GET", ".*/blobs/" + base_blob,
        ScriptedAnswer{.status = 404, .body = R"({"error":"not_found","message":"Not found"})", .times = -1});
    const Value held = sync(bob_, bob_folder_);
    ASSERT_TRUE(held.is_object());
    EXPECT_TRUE(holds_text(texts(*held.find("warnings")),
                           said(collab::NoteKind::StaysHere, scene_rel(), "", std::string(collab::kMadeOnUnread))))
        << json::to_compact(held);
    EXPECT_EQ(held.find("pushed")->as_u64(), 0u);

    service_.clear_scripts();
    EXPECT_EQ(sync(bob_, bob_folder_).find("pushed")->as_u64(), 1u);
    sync(ann_, ann_folder_);
    EXPECT_EQ(json::parse(read_text(scene_path(ann_, ann_folder_))).find("doc")->find("content")->as_array(),
              json::parse(suggested).find("doc")->find("content")->as_array());
}

// What a member's version holds that can't be right is passed over: the
// sync and the join go on, and the owner's next sync makes the head sound.
enum class Forgery {
    VersionId,
    BlobId,
    GarbageManifest,
    ManifestNotJson,
    BlobDoesNotOpen,
    BlobNotHeld,
    BlobNotJson,
    SceneNotARecord,
    NameOutside
};

struct ForgedCase {
    const char* name;
    Forgery forgery;
    std::string blob_id;  // for Forgery::BlobId
    friend void PrintTo(const ForgedCase& c, std::ostream* os) { *os << c.name; }
};

// A comments file holding one open thread for each (id, body) given.
std::string comments_with_threads(std::initializer_list<std::pair<const char*, const char*>> threads) {
    Value list = Value::array({});
    for (const auto& [id, body] : threads)
        list.as_array().push_back(Value::object({{"id", id},
                                                 {"body", body},
                                                 {"createdAt", "2026-01-05T00:00:00+00:00"},
                                                 {"replies", Value::array({})},
                                                 {"resolved", false}}));
    return json::to_compact(Value::object({{"schemaVersion", 1}, {"threads", std::move(list)}}));
}

class ForgeryTest : public SyncTest {
protected:
    // Bob's forged version on top of the newest one; the warning Ann's sync gives for it.
    std::string forge(const ForgedCase& c) {
        collab::VersionFileList files = state_of(ann_).base;
        const std::string bob_text = json::to_compact(scene_file(scene_id_, {"One", "Two", "Three"}));
        const auto change = [&](std::string_view reason) { return not_taken("bob", scene_rel(), reason); };
        switch (c.forgery) {
            case Forgery::VersionId: {
                const auto shared = service_.shared_book(collab_id());
                Value record = collab::version_record("not-a-version-id",
                                                      shared->versions.back().find("snapshotId")->as_string(),
                                                      "", files, 0, bob_.name());
                service_.add_shared_version(collab_id(), bob_.email(), record);
                return version_not_taken("bob");
            }
            case Forgery::BlobId:
                files[scene_rel()] = c.blob_id;
                forge_version(bob_, files);
                return change(collab::kBadBlobIdReason);
            case Forgery::GarbageManifest:
                forge_version(bob_, files, {}, crypto::base64_encode(std::vector<std::uint8_t>(120, 0x5a)));
                return version_not_taken("bob");
            case Forgery::ManifestNotJson:
                forge_unparsable_version(bob_, files);
                return version_not_taken("bob");
            case Forgery::BlobDoesNotOpen: {
                // A commenter's comment mark, stored under bytes that don't open.
                const std::string marked = json::to_compact(with_mark(scene_file(scene_id_, {"One", "Two", "Three"}), "comment"));
                files[scene_rel()] = blob_id_of(marked);
                forge_version(bob_, files, {marked});
                service_.set_shared_blob(collab_id(), files[scene_rel()], "these bytes don't open");
                return change(collab::kUnopenedFileReason);
            }
            case Forgery::BlobNotHeld: {
                // A blob id of the right form that was never uploaded; the
                // record lists only stored blobs, so the service takes it.
                std::vector<std::string> stored;
                for (const auto& [path, blob] : files) stored.push_back(blob);
                const std::string marked = json::to_compact(with_mark(scene_file(scene_id_, {"One", "Two", "Three"}), "comment"));
                files[scene_rel()] = blob_id_of(marked);
                forge_version(bob_, files, {}, std::nullopt, stored);
                return change(collab::kUnopenedFileReason);
            }
            case Forgery::BlobNotJson:
                files[scene_rel()] = blob_id_of("not a scene");
                forge_version(bob_, files, {"not a scene"});
                return change(collab::kDamagedFileReason);
            case Forgery::SceneNotARecord: {
                // The scene's text as it was, under a word count that isn't one.
                Value scene = scene_file(scene_id_, {"One", "Two", "Three"});
                scene["wordCount"] = Value("lots");
                const std::string bytes = json::to_compact(scene);
                files[scene_rel()] = blob_id_of(bytes);
                forge_version(bob_, files, {bytes});
                return change(collab::kDamagedFileReason);
            }
            case Forgery::NameOutside:
                files["scenes/../../x.json"] = blob_id_of(bob_text);
                forge_version(bob_, files, {bob_text});
                return not_taken("bob", "scenes/../../x.json", collab::kNotAFileNameReason);
        }
        return "";
    }

    // A version whose manifest opens but isn't JSON: it can't be right.
    void forge_unparsable_version(const Person& author, const collab::VersionFileList& files) {
        const SecretKey key = book_key(ann_);
        const auto shared = service_.shared_book(collab_id());
        const std::string id = collab::new_version_id();
        service_.add_shared_version(
            collab_id(), author.email(),
            collab::version_record(id, shared->versions.back().find("snapshotId")->as_string(),
                                   collab::seal_version_manifest(key.span(), state_of(ann_), id, "{\"files\":"), files,
                                   0, author.name()));
    }

    // Carl, a new member, joins the newest version; his copy's scene.
    std::vector<std::string> carl_joins() {
        fs::remove_all(carl_.library());
        fs::remove_all(carl_.app_folder() / "collab");
        const std::string folder = join(ann_, carl_);
        EXPECT_FALSE(folder.empty());
        return folder.empty() ? std::vector<std::string>{} : scene(carl_, folder);
    }

    Person carl_{"carl", "carl@example.com"};
    ManualClock clock_{Timestamp::from_unix_millis(1'767'225'600'000)};
    ScopedClock scoped_clock_{clock_};
};

class ForgedVersionTest : public ForgeryTest, public ::testing::WithParamInterface<ForgedCase> {};

TEST_P(ForgedVersionTest, IsPassedOverOnceAndTheOwnersNextSyncPushes) {
    const ForgedCase c = GetParam();
    share("commenter");
    sign_up(carl_);
    share_with(ann_, carl_, "viewer");
    const std::string warning = forge(c);
    const std::string forged = service_.shared_book(collab_id())->versions.back().find("snapshotId")->as_string();
    const std::vector<std::string> first{"One", "Two", "Three"};
    // A join takes the newest version it can read.
    EXPECT_EQ(carl_joins(), first);

    const std::vector<std::string> ann_text{"One", "Two", "Three", "Ann's new text"};
    set_scene(ann_, ann_folder_, ann_text);
    // What may be a passing fault waits first, and Ann's change with it,
    // until it has stayed unreadable for ten minutes.
    const bool may_pass = c.forgery == Forgery::GarbageManifest || c.forgery == Forgery::BlobDoesNotOpen ||
                          c.forgery == Forgery::BlobNotHeld;
    if (may_pass) {
        const bool version = c.forgery == Forgery::GarbageManifest;
        const Value waiting = sync(ann_, ann_folder_);
        ASSERT_TRUE(waiting.is_object());
        EXPECT_EQ(texts(*waiting.find("warnings")),
                  (std::vector<std::string>{
                      version ? collab::version_waiting("bob") : collab::change_waiting("bob", scene_rel()),
                      held_by(scene_rel(), "bob", version ? "version" : "change to it"), held_back_by("bob")}));
        EXPECT_EQ(waiting.find("pushed")->as_u64(), 0u);
        EXPECT_EQ(service_.shared_book(collab_id())->versions.back().find("snapshotId")->as_string(), forged);
        clock_.advance_millis(collab::kWaitBeforePassingOver);
    }
    const Value result = sync(ann_, ann_folder_);
    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(texts(*result.find("warnings")), std::vector<std::string>{warning});
    EXPECT_EQ(result.find("pushed")->as_u64(), 1u);
    EXPECT_EQ(scene(ann_, ann_folder_), ann_text);
    EXPECT_FALSE(fs::exists(ann_.home() / "x.json"));
    EXPECT_FALSE(fs::exists(ann_.library() / "x.json"));
    const std::string head = result.find("head")->as_string();
    EXPECT_NE(head, forged);
    EXPECT_EQ(state_of(ann_).last_snapshot, head);
    EXPECT_EQ(service_.shared_book(collab_id())->versions.back().find("snapshotId")->as_string(), head);
    // Warned once: the next sync has nothing to say.
    const Value again = sync(ann_, ann_folder_);
    ASSERT_TRUE(again.is_object());
    EXPECT_TRUE(again.find("upToDate")->as_bool()) << json::to_compact(again);

    EXPECT_EQ(carl_joins(), ann_text);
    EXPECT_EQ(state_of(carl_).last_snapshot, head);
    // The forger's own copy goes on too.
    sync(bob_, bob_folder_);
    EXPECT_EQ(scene(bob_, bob_folder_), ann_text);
}

INSTANTIATE_TEST_SUITE_P(
    Forgeries, ForgedVersionTest,
    ::testing::Values(ForgedCase{"not_a_version_id", Forgery::VersionId, ""},
                      ForgedCase{"not_a_blob_id", Forgery::BlobId, "not-a-blob-id"},
                      ForgedCase{"escaping_blob_id", Forgery::BlobId, "../../escape"},
                      ForgedCase{"upper_case_blob_id", Forgery::BlobId, std::string(64, 'A')},
                      ForgedCase{"short_blob_id", Forgery::BlobId, std::string(63, 'a')},
                      ForgedCase{"empty_blob_id", Forgery::BlobId, ""},
                      ForgedCase{"garbage_manifest", Forgery::GarbageManifest, ""},
                      ForgedCase{"manifest_not_json", Forgery::ManifestNotJson, ""},
                      ForgedCase{"blob_does_not_open", Forgery::BlobDoesNotOpen, ""},
                      ForgedCase{"blob_not_held", Forgery::BlobNotHeld, ""},
                      ForgedCase{"scene_not_json", Forgery::BlobNotJson, ""},
                      ForgedCase{"scene_not_a_scene_record", Forgery::SceneNotARecord, ""},
                      ForgedCase{"name_outside", Forgery::NameOutside, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A version kept out is named by the member who made it, whatever came
// after it that was never taken. Bob's synopsis reached Ann's computer
// while her book's details couldn't take it (her disk refused the write),
// so it wasn't written there; meanwhile Carl, a commenter,
// posted a version with another book.json (not taken: his role can't
// change it), then one with Bob's again. Ann then keeps her own synopsis
// over Bob's: her push names Bob, who is told and keeps his.
TEST_F(ForgeryTest, TheVersionKeptOutIsNamedByItsAuthorPastChangesNeverTaken) {
    share("cowriter");
    sign_up(carl_);
    share_with(ann_, carl_, "commenter");
    const auto set_manifest = [](const fs::path& book, const std::string& synopsis, const Value& book_type) {
        Value manifest = json::parse(read_text(book / "manifest.json"));
        manifest["synopsis"] = Value(synopsis);
        manifest["bookType"] = book_type;
        write_text(book / "manifest.json", json::to_pretty(manifest));
    };
    const fs::path anns = ann_.library() / ann_folder_;
    const fs::path bobs = bob_.library() / bob_folder_;
    set_manifest(bobs, "Told by Bob", Value("novel"));
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    Value refused;
    {
        // Her disk refuses the write of her book's details, once.
        FileFault fault(FileCall::Rename, "manifest.json", 1, EACCES);
        refused = sync(ann_, ann_folder_);
        EXPECT_TRUE(fault.struck());
    }
    ASSERT_TRUE(refused.is_object());
    ASSERT_NE(json::to_compact(refused).find("book.json couldn't be written on this computer"), std::string::npos)
        << json::to_compact(refused);
    set_manifest(anns, "Told by Ann", Value("novel"));

    collab::VersionFileList files = state_of(bob_).base;
    const std::string bobs_details = files.at("book.json");
    const std::string carls_details = R"({"title":"Saga","synopsis":"Told by Carl"})";
    files["book.json"] = blob_id_of(carls_details);
    forge_version(carl_, files, {carls_details});
    files["book.json"] = bobs_details;
    forge_version(carl_, files);

    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    EXPECT_EQ(*json::parse(read_text(anns / "manifest.json")).find("synopsis"), Value("Told by Ann"));
    const Value lost = sync(bob_, bob_folder_);
    ASSERT_TRUE(lost.is_object());
    const std::vector<std::string> told = texts(*lost.find("warnings"));
    EXPECT_NE(std::find(told.begin(), told.end(),
                        "book.json was changed by both of you; ann's version was kept and yours is kept as book "
                        "(yours).json."),
              told.end())
        << json::to_compact(lost);
    EXPECT_EQ(*json::parse(read_text(bobs / "manifest.json")).find("synopsis"), Value("Told by Ann"));
    ASSERT_TRUE(fs::exists(bobs / "book (yours).json"));
    EXPECT_EQ(*json::parse(read_text(bobs / "book (yours).json")).find("synopsis"), Value("Told by Bob"));
}

// Bob, a commenter, opens a thread; his comments.json answers 404 to Ann
// for ten minutes, and meanwhile Carl, a commenter too, posts a version
// that lists Bob's file as it stands. Ann's computer passes Bob's change
// over once its ten minutes are up: her version names Bob, who wrote it,
// so he is told and keeps his; Carl's listing of it made nothing.
TEST_F(ForgeryTest, AChangePassedOverAsUnreadableIsNamedByItsAuthorNotByWhoListedItAgain) {
    share("commenter");
    sign_up(carl_);
    share_with(ann_, carl_, "commenter");
    const fs::path bobs = bob_.library() / bob_folder_;
    const std::string bobs_comments = comments_with_threads({{"t1", "Asked by Bob"}});
    write_text(bobs / "comments.json", bobs_comments);
    ASSERT_EQ(sync(bob_, bob_folder_).find("pushed")->as_u64(), 1u);

    service_.script_matching("GET", ".*/blobs/.*", ScriptedAnswer{.status = 404, .body = "{}", .times = -1});
    const Value waited = sync(ann_, ann_folder_);
    ASSERT_TRUE(waited.is_object());
    ASSERT_NE(json::to_compact(waited).find("couldn't be read yet"), std::string::npos) << json::to_compact(waited);
    forge_version(carl_, state_of(bob_).base);
    clock_.advance_millis(collab::kWaitBeforePassingOver + 1000);
    const Value passed = sync(ann_, ann_folder_);
    service_.clear_scripts();
    ASSERT_TRUE(passed.is_object());
    EXPECT_EQ(passed.find("pushed")->as_u64(), 1u) << json::to_compact(passed);

    clock_.advance_millis(1000);
    const Value lost = sync(bob_, bob_folder_);
    ASSERT_TRUE(lost.is_object());
    const std::vector<std::string> told = texts(*lost.find("warnings"));
    EXPECT_NE(std::find(told.begin(), told.end(),
                        "comments.json was changed by both of you; ann's version was kept and yours is kept as "
                        "comments (yours).json."),
              told.end())
        << json::to_compact(lost);
    EXPECT_EQ(read_text(bobs / "comments (yours).json"), bobs_comments);
}

// Bob, a commenter, opens a thread; Carl, a commenter too, answers it on
// top of Bob's version. Neither file can be read by Ann's computer for ten
// minutes, which passes both over: her version goes out without them and
// names both, Carl's change and Bob's before it, so that Bob is told and
// keeps his too, whether his computer took Carl's version since or not.
class PassedOverOnTopTest : public ForgeryTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PassedOverOnTopTest, EveryCommentersChangePassedOverIsNamed) {
    const bool bob_took_carls = GetParam();
    share("commenter");
    sign_up(carl_);
    share_with(ann_, carl_, "commenter");
    const std::string carl_folder = join(ann_, carl_);
    ASSERT_FALSE(carl_folder.empty());
    const fs::path bobs = bob_.library() / bob_folder_;
    const fs::path carls = carl_.library() / carl_folder;
    write_text(bobs / "comments.json", comments_with_threads({{"t1", "Asked by Bob"}}));
    ASSERT_EQ(sync(bob_, bob_folder_).find("pushed")->as_u64(), 1u);
    ASSERT_TRUE(sync(carl_, carl_folder).is_object());
    write_text(carls / "comments.json", comments_with_threads({{"t1", "Asked by Bob"}, {"t2", "Asked by Carl"}}));
    ASSERT_EQ(sync(carl_, carl_folder).find("pushed")->as_u64(), 1u);
    if (bob_took_carls) ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    const std::string bobs_now = read_text(bobs / "comments.json");

    service_.script_matching("GET", ".*/blobs/.*", ScriptedAnswer{.status = 404, .body = "{}", .times = -1});
    write_text(ann_.library() / ann_folder_ / "manuscript" / "ann.txt", "Ann's notes");
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    clock_.advance_millis(collab::kWaitBeforePassingOver + 1000);
    const Value passed = sync(ann_, ann_folder_);
    service_.clear_scripts();
    ASSERT_TRUE(passed.is_object());
    ASSERT_EQ(passed.find("pushed")->as_u64(), 1u) << json::to_compact(passed);

    clock_.advance_millis(1000);
    for (auto [who, folder, file] : {std::tuple{&bob_, bob_folder_, bobs}, std::tuple{&carl_, carl_folder, carls}}) {
        const std::string before = read_text(file / "comments.json");
        const Value lost = sync(*who, folder);
        ASSERT_TRUE(lost.is_object());
        const std::vector<std::string> told = texts(*lost.find("warnings"));
        EXPECT_NE(std::find(told.begin(), told.end(),
                            "comments.json was changed by both of you; ann's version was kept and yours is kept as "
                            "comments (yours).json."),
                  told.end())
            << who->name() << ": " << json::to_compact(lost);
        ASSERT_TRUE(fs::exists(file / "comments (yours).json")) << who->name();
        EXPECT_EQ(read_text(file / "comments (yours).json"), before) << who->name();
    }
    EXPECT_NE(bobs_now.find("Asked by Bob"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(BobsCopy, PassedOverOnTopTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "took_carls" : "holds_his_own"; });

// Bob, a commenter or an editor, opens a thread, which Ann's computer
// can't read for ten minutes; Carl, a co-writer, lists a blob the service
// never had for comments.json on top of it. Bob's computer passes Carl's
// change over for now after its ten minutes and sends a second thread over
// it, which Ann's can't read either: her sync passes it over at once, as
// Bob's first was passed over for good, and Carl's for now. Her own thread
// goes out over both, and her version names both, so that Bob is told and
// keeps his, though Carl's entry is the one her file took the place of.
class PassedOverBesideAnotherTest : public ForgeryTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PassedOverBesideAnotherTest, BothAuthorsAreNamed) {
    share(GetParam());
    sign_up(carl_);
    share_with(ann_, carl_, "cowriter");
    const fs::path bobs = bob_.library() / bob_folder_;
    write_text(bobs / "comments.json", comments_with_threads({{"t1", "Asked by Bob"}}));
    ASSERT_EQ(sync(bob_, bob_folder_).find("pushed")->as_u64(), 1u);
    const auto unreadable_to_all = [&](const std::string& blob) {
        service_.script_matching("GET", ".*/blobs/" + blob, ScriptedAnswer{.status = 404, .body = "{}", .times = -1});
    };
    unreadable_to_all(state_of(bob_).base.at("comments.json"));
    collab::VersionFileList files = state_of(bob_).base;
    files["comments.json"] = blob_id_of("never sent");
    forge_version(carl_, files);
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());

    clock_.advance_millis(collab::kWaitBeforePassingOver + 1000);
    const std::string bobs_comments = comments_with_threads({{"t1", "Asked by Bob"}, {"t2", "Asked by Bob again"}});
    write_text(bobs / "comments.json", bobs_comments);
    const Value sent = sync(bob_, bob_folder_);
    ASSERT_TRUE(sent.is_object());
    ASSERT_EQ(sent.find("pushed")->as_u64(), 1u) << json::to_compact(sent);
    unreadable_to_all(state_of(bob_).base.at("comments.json"));
    write_text(ann_.library() / ann_folder_ / "comments.json", comments_with_threads({{"t3", "Asked by Ann"}}));
    const Value passed = sync(ann_, ann_folder_);
    service_.clear_scripts();
    ASSERT_TRUE(passed.is_object());
    ASSERT_EQ(passed.find("pushed")->as_u64(), 1u) << json::to_compact(passed);

    clock_.advance_millis(1000);
    const Value lost = sync(bob_, bob_folder_);
    ASSERT_TRUE(lost.is_object());
    EXPECT_TRUE(holds_text(texts(*lost.find("warnings")),
                           "comments.json was changed by both of you; ann's version was kept and yours is kept as "
                           "comments (yours).json."))
        << json::to_compact(lost);
    ASSERT_TRUE(fs::exists(bobs / "comments (yours).json"));
    EXPECT_EQ(read_text(bobs / "comments (yours).json"), bobs_comments);
}

INSTANTIATE_TEST_SUITE_P(Roles, PassedOverBesideAnotherTest, ::testing::Values("commenter", "editor"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(ForgedVersionTest, WithNothingToSendTheHeadIsStillMadeSound) {
    share("commenter");
    forge(ForgedCase{"", Forgery::ManifestNotJson, ""});
    const std::size_t versions = service_.shared_book(collab_id())->versions.size();
    const Value result = sync(ann_, ann_folder_);
    ASSERT_TRUE(result.is_object());
    // The renewal is what this computer pushed.
    EXPECT_EQ(result.find("pushed")->as_u64(), 1u);
    EXPECT_EQ(service_.shared_book(collab_id())->versions.size(), versions + 1);
    EXPECT_EQ(result.find("head")->as_string(), service_.shared_book(collab_id())->versions.back().find("snapshotId")->as_string());
    EXPECT_EQ(state_of(ann_).base, state_of(bob_).base);
    const Value settled = sync(ann_, ann_folder_);
    ASSERT_TRUE(settled.is_object());
    EXPECT_TRUE(settled.find("upToDate")->as_bool());
}

// A renewal whose push fails goes out with the next sync, though that sync
// finds no new version to pass over.
TEST_F(ForgedVersionTest, ARenewalThatFailedIsPushedByTheNextSync) {
    share("commenter");
    forge(ForgedCase{"", Forgery::ManifestNotJson, ""});
    const std::size_t versions = service_.shared_book(collab_id())->versions.size();
    service_.script_matching(
        "POST", ".*/snapshots",
        ScriptedAnswer{.status = 500, .body = R"({"error":"internal","message":"Internal error"})"});
    EXPECT_EQ(error(ann_, "collab_sync", Value::object({{"folderName", ann_folder_}})), "internal: Internal error");
    const Value result = sync(ann_, ann_folder_);
    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(result.find("pushed")->as_u64(), 1u) << json::to_compact(result);
    EXPECT_EQ(service_.shared_book(collab_id())->versions.size(), versions + 1);
    EXPECT_FALSE(state_of(ann_).renew_head);
    EXPECT_TRUE(sync(ann_, ann_folder_).find("upToDate")->as_bool());
}

// Any role that may send versions makes the head sound: here a commenter,
// after a forged version of another member.
TEST_F(ForgedVersionTest, ACommenterMakesTheHeadSoundToo) {
    share("commenter");
    sign_up(carl_);
    share_with(ann_, carl_, "editor");
    const std::size_t versions = service_.shared_book(collab_id())->versions.size();
    forge_unparsable_version(carl_, state_of(ann_).base);
    const Value result = sync(bob_, bob_folder_);
    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(texts(*result.find("warnings")), std::vector<std::string>{version_not_taken("carl")});
    const auto shared = service_.shared_book(collab_id());
    ASSERT_EQ(shared->versions.size(), versions + 2);
    EXPECT_EQ(shared->versions.back().find("snapshotId")->as_string(), result.find("head")->as_string());
    EXPECT_EQ(shared->versions.back().find("authorRole")->as_string(), "commenter");
    // The owner, who hadn't synced since, is warned once too and takes nothing.
    const Value owner = sync(ann_, ann_folder_);
    ASSERT_TRUE(owner.is_object());
    EXPECT_EQ(texts(*owner.find("warnings")), std::vector<std::string>{version_not_taken("carl")});
    EXPECT_EQ(owner.find("pulled")->as_u64(), 0u);
    EXPECT_EQ(owner.find("pushed")->as_u64(), 0u);
    EXPECT_EQ(service_.shared_book(collab_id())->versions.size(), versions + 2);
}

// The push goes on top of a head listed under an id of the wrong form; a
// retry lists that version again, and warns of it once.
TEST_F(ForgedVersionTest, ARetryOnTopOfAVersionIdOfTheWrongFormWarnsOnce) {
    share("commenter");
    const std::string warning = forge(ForgedCase{"", Forgery::VersionId, ""});
    set_scene(ann_, ann_folder_, {"One", "Two", "Three", "Ann"});
    service_.script_matching("POST", ".*/snapshots",
                             ScriptedAnswer{.status = 409, .body = R"({"error":"behind","message":"Pull first."})"});
    const Value result = sync(ann_, ann_folder_);
    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(texts(*result.find("warnings")), std::vector<std::string>{warning});
    EXPECT_EQ(result.find("pushed")->as_u64(), 1u);
    const auto shared = service_.shared_book(collab_id());
    EXPECT_EQ(shared->versions.back().find("parentId")->as_string(), "not-a-version-id");
    EXPECT_EQ(shared->versions.back().find("snapshotId")->as_string(), result.find("head")->as_string());
}

TEST_F(ForgedVersionTest, AViewerWhoCantPushIsWarnedOnce) {
    share("viewer");
    // A forged version on top: Bob, a viewer, may send no version to replace it.
    forge(ForgedCase{"", Forgery::ManifestNotJson, ""});
    const std::size_t versions = service_.shared_book(collab_id())->versions.size();
    const Value first = sync(bob_, bob_folder_);
    ASSERT_TRUE(first.is_object());
    EXPECT_EQ(texts(*first.find("warnings")), std::vector<std::string>{version_not_taken("bob")});
    const Value settled = sync(bob_, bob_folder_);
    ASSERT_TRUE(settled.is_object());
    EXPECT_TRUE(settled.find("upToDate")->as_bool());
    EXPECT_EQ(service_.shared_book(collab_id())->versions.size(), versions);
}

// A change that every sync refuses reaches no new member either: a join
// checks what came after the newest version of an owner or co-writer as a
// sync does, and takes what the author's role may change.
TEST_F(ForgedVersionTest, AJoinTakesNoChangeTheSyncsRefused) {
    share("commenter");
    sign_up(carl_);
    share_with(ann_, carl_, "cowriter");
    const collab::VersionFileList base = state_of(ann_).base;
    const std::string commented = json::to_compact(with_mark(scene_file(scene_id_, {"One", "Two", "Three"}), "comment"));
    collab::VersionFileList with_comment = base;
    with_comment[scene_rel()] = blob_id_of(commented);
    forge_version(bob_, with_comment, {commented});
    // Then, with a modified client, the text rewritten.
    const std::string rewritten = json::to_compact(scene_file(scene_id_, {"One", "Two, rewritten by Bob", "Three"}));
    collab::VersionFileList rewrite = base;
    rewrite[scene_rel()] = blob_id_of(rewritten);
    const std::string head = forge_version(bob_, rewrite, {rewritten});
    const std::string refused = not_taken("bob", scene_rel(), kCommentsOnly);
    const Value owner = sync(ann_, ann_folder_);
    ASSERT_TRUE(owner.is_object());
    EXPECT_EQ(texts(*owner.find("warnings")), std::vector<std::string>{refused});
    EXPECT_EQ(service_.shared_book(collab_id())->versions.back().find("snapshotId")->as_string(), head);

    carl_.use(env_);
    const collab::CollabContext context =
        collab::require_cloud_session(carl_.harness().app(), carl_.harness().app().state<app::CloudState>());
    std::vector<std::string> warnings;
    const std::string folder = collab::join_shared_book(context, service_.handle_of(ann_.email()), collab_id(),
                                                        ann_.email(), [](std::uint64_t, std::uint64_t) {}, &warnings);
    EXPECT_EQ(warnings, std::vector<std::string>{refused});
    const std::vector<std::string> first{"One", "Two", "Three"};
    EXPECT_EQ(scene(carl_, folder), first);
    EXPECT_EQ(read_text(scene_path(carl_, folder)), read_text(scene_path(ann_, ann_folder_)));
    EXPECT_NE(read_text(scene_path(carl_, folder)).find(R"("type":"comment")"), std::string::npos);
    EXPECT_EQ(state_of(carl_).last_snapshot, head);
    EXPECT_EQ(state_of(carl_).base, state_of(ann_).base);

    const std::vector<std::string> carls{"One", "Two", "Three", "Carl's line"};
    set_scene(carl_, folder, carls);
    EXPECT_EQ(sync(carl_, folder).find("pushed")->as_u64(), 1u);
    const Value taken = sync(ann_, ann_folder_);
    ASSERT_TRUE(taken.is_object());
    EXPECT_TRUE(texts(*taken.find("warnings")).empty()) << json::to_compact(taken);
    EXPECT_EQ(scene(ann_, ann_folder_), carls);
}

// A request that fails during the pull fails the sync: nothing is passed
// over for a fault that may pass, and the next sync takes the change.
struct PullFailureCase {
    const char* name;
    const char* path;  // the request's path, after the book path; "*" the changed blob
    ScriptedAnswer answer;
    const char* error;  // "code: message" prefix
    friend void PrintTo(const PullFailureCase& c, std::ostream* os) { *os << c.name; }
};

class PullFailureTest : public SyncTest, public ::testing::WithParamInterface<PullFailureCase> {};

TEST_P(PullFailureTest, FailsTheSyncAndTheNextOneTakesTheChange) {
    const PullFailureCase c = GetParam();
    share("cowriter");
    const std::vector<std::string> bobs{"One", "Two", "Three", "Bob"};
    set_scene(bob_, bob_folder_, bobs);
    const std::string version = sync(bob_, bob_folder_).find("head")->as_string();
    const std::string target = std::string(c.path) == "*" ? "/blobs/" + state_of(bob_).base.at(scene_rel())
                                                          : std::string(c.path) + version;
    service_.script_matching("GET", ".*" + target, c.answer);
    const records::CollabState before = state_of(ann_);
    const std::string failure = error(ann_, "collab_sync", Value::object({{"folderName", ann_folder_}}));
    EXPECT_TRUE(failure.starts_with(c.error)) << failure;
    EXPECT_EQ(state_of(ann_).last_snapshot, before.last_snapshot);
    EXPECT_EQ(scene(ann_, ann_folder_), (std::vector<std::string>{"One", "Two", "Three"}));
    const Value next = sync(ann_, ann_folder_);
    ASSERT_TRUE(next.is_object());
    EXPECT_TRUE(texts(*next.find("warnings")).empty()) << json::to_compact(next);
    EXPECT_EQ(scene(ann_, ann_folder_), bobs);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, PullFailureTest,
    ::testing::Values(
        PullFailureCase{"version_unavailable", "/snapshots/",
                        ScriptedAnswer{.status = 503, .body = R"({"error":"unavailable","message":"Down."})"},
                        "unavailable: Down."},
        PullFailureCase{"version_cut", "/snapshots/", ScriptedAnswer{.body = "{}", .drop_connection = true},
                        "error: Morvane Cloud sent something unexpected"},
        PullFailureCase{"blob_unavailable", "*",
                        ScriptedAnswer{.status = 503, .body = R"({"error":"unavailable","message":"Down."})"},
                        "unavailable: Down."},
        PullFailureCase{"blob_forbidden", "*",
                        ScriptedAnswer{.status = 403, .body = R"({"error":"forbidden","message":"Not yours."})"},
                        "forbidden: Not yours."},
        PullFailureCase{"blob_signed_out", "*",
                        ScriptedAnswer{.status = 401, .body = R"({"error":"unauthorized","message":"Sign in."})"},
                        "unauthorized: Sign in."},
        PullFailureCase{"blob_cut", "*",
                        ScriptedAnswer{.body = std::string(4096, 'x'), .content_type = "application/octet-stream",
                                       .drop_connection = true},
                        "offline:"}),
    [](const auto& info) { return std::string(info.param.name); });

// A restricted author's change is judged against what this computer last
// One answer that may pass, given once to one member, is asked for again
// before anything is passed over: that member's sync takes the others'
// change, and pushes nothing that would take it back from them.
struct OneBadAnswerCase {
    const char* name;
    bool manifest;  // the answer to Ann's version; else to the blob of her scene
    ScriptedAnswer answer;
    friend void PrintTo(const OneBadAnswerCase& c, std::ostream* os) { *os << c.name; }
};

class OneBadAnswerTest : public SyncTest, public ::testing::WithParamInterface<OneBadAnswerCase> {};

TEST_P(OneBadAnswerTest, IsAskedForAgainAndNoOnesWordsGoBack) {
    const OneBadAnswerCase c = GetParam();
    share("cowriter");
    const std::vector<std::string> first{"One", "Two", "Three"};
    const std::vector<std::string> with_line{"One", "Two", "Three", "Ann's new line"};
    set_scene(ann_, ann_folder_, with_line);
    const std::string version = sync(ann_, ann_folder_).find("head")->as_string();
    const std::string target = c.manifest ? "/snapshots/" + version : "/blobs/" + state_of(ann_).base.at(scene_rel());
    // Bob is the next to ask for it.
    service_.script_matching("GET", ".*" + target, c.answer);
    service_.clear_requests();
    const Value bobs = sync(bob_, bob_folder_);
    ASSERT_TRUE(bobs.is_object());
    EXPECT_EQ(count_requests("GET", target), 2u);
    EXPECT_TRUE(texts(*bobs.find("warnings")).empty()) << json::to_compact(bobs);
    EXPECT_EQ(bobs.find("pushed")->as_u64(), 0u);
    EXPECT_EQ(bobs.find("head")->as_string(), version);
    EXPECT_EQ(scene(bob_, bob_folder_), with_line);

    const Value anns = sync(ann_, ann_folder_);
    ASSERT_TRUE(anns.is_object());
    EXPECT_TRUE(anns.find("upToDate")->as_bool()) << json::to_compact(anns);
    EXPECT_EQ(scene(ann_, ann_folder_), with_line);
    EXPECT_EQ(service_.shared_book(collab_id())->versions.size(), 2u);

    // Bob's own revert still reaches Ann.
    set_scene(bob_, bob_folder_, first);
    EXPECT_EQ(sync(bob_, bob_folder_).find("pushed")->as_u64(), 1u);
    const Value reverted = sync(ann_, ann_folder_);
    ASSERT_TRUE(reverted.is_object());
    EXPECT_TRUE(texts(*reverted.find("warnings")).empty()) << json::to_compact(reverted);
    EXPECT_EQ(scene(ann_, ann_folder_), first);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, OneBadAnswerTest,
    ::testing::Values(
        OneBadAnswerCase{"blob_not_found", false,
                         ScriptedAnswer{.status = 404, .body = R"({"error":"not_found","message":"No such blob."})"}},
        OneBadAnswerCase{"blob_proxy_page", false,
                         ScriptedAnswer{.body = "<html><body>Please sign in to the network.</body></html>",
                                        .content_type = "text/html"}},
        OneBadAnswerCase{"manifest_empty", true, ScriptedAnswer{.body = "{}"}},
        OneBadAnswerCase{"manifest_not_found", true,
                         ScriptedAnswer{.status = 404, .body = R"({"error":"not_found","message":"No such version."})"}}),
    [](const auto& info) { return std::string(info.param.name); });

// accepted, so splitting a direct change over two versions gains nothing.
struct SplitCase {
    const char* role;
    const char* mark;  // what the second version adds on top of the first
    const char* reason;
    const char* last_paragraph;  // once the mark is taken
};

class SplitChangeTest : public SyncTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SplitChangeTest, TheSecondVersionIsRefusedToo) {
    const SplitCase c = GetParam();
    share(c.role);
    const collab::VersionFileList base = state_of(ann_).base;
    const std::string direct = json::to_compact(scene_file(scene_id_, {"One", "Two, rewritten by Bob", "Three"}));
    const std::string marked =
        json::to_compact(with_mark(scene_file(scene_id_, {"One", "Two, rewritten by Bob", "Three"}), c.mark));
    collab::VersionFileList v2 = base;
    v2[scene_rel()] = blob_id_of(direct);
    forge_version(bob_, v2, {direct});
    collab::VersionFileList v3 = base;
    v3[scene_rel()] = blob_id_of(marked);
    forge_version(bob_, v3, {marked});

    const Value result = sync(ann_, ann_folder_);
    ASSERT_TRUE(result.is_object());
    const std::string warning = not_taken("bob", scene_rel(), c.reason);
    // Told once for the file, though each version's change was refused.
    EXPECT_EQ(texts(*result.find("warnings")), std::vector<std::string>{warning});
    EXPECT_EQ(scene(ann_, ann_folder_), (std::vector<std::string>{"One", "Two", "Three"}));
    EXPECT_EQ(state_of(ann_).base.at(scene_rel()), base.at(scene_rel()));

    // The same mark on the accepted text is taken.
    const std::string proper = json::to_compact(with_mark(scene_file(scene_id_, {"One", "Two", "Three"}), c.mark));
    collab::VersionFileList v4 = base;
    v4[scene_rel()] = blob_id_of(proper);
    forge_version(bob_, v4, {proper});
    const Value taken = sync(ann_, ann_folder_);
    ASSERT_TRUE(taken.is_object());
    EXPECT_TRUE(texts(*taken.find("warnings")).empty()) << json::to_compact(taken);
    EXPECT_EQ(scene(ann_, ann_folder_), (std::vector<std::string>{"One", "Two", c.last_paragraph}));
}

INSTANTIATE_TEST_SUITE_P(
    Roles, SplitChangeTest,
    ::testing::Values(SplitCase{"editor", "suggestionInsert", "it changed the text directly instead of suggesting the change",
                                "Three and more"},
                      SplitCase{"commenter", "comment", "a commenter can only add comments", "Three"}),
    [](const auto& info) { return std::string(info.param.role); });

// A save that lands while a pulled scene is being put in place, in either
// of the moments in which the sync waits for the device.
struct LastMomentCase {
    collab::PulledWriteStep step;
    bool deleted_by_bob;  // else changed by Bob
    std::vector<std::string> after;  // Ann's scene once her sync is done
};

class SaveAtTheLastMomentTest : public SyncTest, public ::testing::WithParamInterface<LastMomentCase> {};

TEST_P(SaveAtTheLastMomentTest, IsKeptAndMergedAgain) {
    const LastMomentCase c = GetParam();
    share("cowriter");
    if (c.deleted_by_bob) {
        fs::remove(scene_path(bob_, bob_folder_));
    } else {
        set_scene(bob_, bob_folder_, {"One", "Two", "Three", "Bob"});
    }
    sync(bob_, bob_folder_);
    const std::vector<std::string> saved{"Saved during the sync", "Two", "Three"};
    bool saved_once = false;
    struct HookGuard {
        collab::PulledWriteHook previous;
        ~HookGuard() { collab::set_pulled_write_hook(std::move(previous)); }
    } guard{collab::set_pulled_write_hook([&](const std::string& path, collab::PulledWriteStep step) {
        if (path != scene_rel() || step != c.step || saved_once) return;
        saved_once = true;
        set_scene(ann_, ann_folder_, saved);
    })};
    const Value result = sync(ann_, ann_folder_);
    EXPECT_TRUE(saved_once);
    ASSERT_TRUE(fs::exists(scene_path(ann_, ann_folder_)));
    EXPECT_EQ(scene(ann_, ann_folder_), c.after);
    EXPECT_EQ(result.find("pushed")->as_u64(), 1u);
    // The save as it was is in the scene's history.
    const auto copies = history(ann_, ann_folder_);
    EXPECT_NE(std::find(copies.begin(), copies.end(), saved), copies.end());
    sync(bob_, bob_folder_);
    EXPECT_EQ(scene(bob_, bob_folder_), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, SaveAtTheLastMomentTest,
    ::testing::Values(
        LastMomentCase{collab::PulledWriteStep::HistoryKept, false, {"Saved during the sync", "Two", "Three", "Bob"}},
        LastMomentCase{collab::PulledWriteStep::Staged, false, {"Saved during the sync", "Two", "Three", "Bob"}},
        LastMomentCase{collab::PulledWriteStep::HistoryKept, true, {"Saved during the sync", "Two", "Three"}}),
    [](const auto& info) {
        return std::string(info.param.step == collab::PulledWriteStep::Staged ? "staged" : "history_kept") +
               (info.param.deleted_by_bob ? "_deleted" : "_changed");
    });

// What this computer could not read but may pass (a blob or a version the
// service answered 404 for, bytes that did not open) is never pushed over:
// the head's entry stays in what is pushed, the local file stays, the base
// keeps its old entry and the next sync asks again; a local change there
// waits. Only after ten minutes is it passed over as content that can't be
// right, and the waiting change goes out.
class WaitingTest : public ForgeryTest {
protected:
    std::string waiting_file(const std::string& author, const std::string& path) const {
        return said(collab::NoteKind::ChangeWaiting, path, author);
    }
    std::string waiting_version(const std::string& author) const {
        return said(collab::NoteKind::VersionWaiting, "", author);
    }
    std::string held(const std::string& path, const std::string& author, bool version) const {
        return held_by(path, author, version ? "version" : "change to it");
    }
    std::vector<std::string> head_blobs() const {
        return texts(*service_.shared_book(collab_id())->versions.back().find("blobIds"));
    }
    std::string head_id() const {
        return service_.shared_book(collab_id())->versions.back().find("snapshotId")->as_string();
    }
    static bool holds(const std::vector<std::string>& list, const std::string& item) {
        return std::find(list.begin(), list.end(), item) != list.end();
    }
    // Carl joins as a co-writer, and Ann posts `plan`, whose blob (`anns`)
    // answers 404 from then on.
    void ann_posts_a_plan_that_answers_404(const std::string& plan, std::string& anns) {
        sign_up(carl_);
        share_with(ann_, carl_, "cowriter");
        write_text(ann_.library() / ann_folder_ / plan, "Ann's plan\n");
        ASSERT_EQ(sync(ann_, ann_folder_).find("pushed")->as_u64(), 1u);
        anns = state_of(ann_).base.at(plan);
        service_.script_matching(
            "GET", ".*/blobs/" + anns,
            ScriptedAnswer{.status = 404, .body = R"({"error":"not_found","message":"Out."})", .times = -1});
    }
};

// A co-writer's version naming six blobs the service never had spends no
// pause that another member's passing 404 needs.
TEST_F(WaitingTest, SixBlobsNeverHeldLeaveAPassing404AskedAgain) {
    share("cowriter");
    sign_up(carl_);
    share_with(ann_, carl_, "cowriter");
    collab::VersionFileList files = state_of(ann_).base;
    for (int i = 0; i < 6; ++i)
        files["manuscript/f" + std::to_string(i) + ".txt"] = blob_id_of("never sent " + std::to_string(i));
    forge_version(carl_, files);
    const std::vector<std::string> with_line{"One", "Two", "Three", "Ann's line"};
    set_scene(ann_, ann_folder_, with_line);
    const Value anns = sync(ann_, ann_folder_);
    ASSERT_TRUE(anns.is_object());
    EXPECT_EQ(anns.find("pushed")->as_u64(), 1u);
    const std::string ann_blob = state_of(ann_).base.at(scene_rel());
    EXPECT_TRUE(holds(head_blobs(), ann_blob));
    // The six wait on Ann's computer: she could not read them.
    EXPECT_EQ(state_of(ann_).waiting_files.size(), 6u);

    service_.script_matching(
        "GET", ".*/blobs/" + ann_blob,
        ScriptedAnswer{.status = 404, .body = R"({"error":"not_found","message":"No such blob."})"});
    const Value bobs = sync(bob_, bob_folder_);
    ASSERT_TRUE(bobs.is_object());
    EXPECT_EQ(scene(bob_, bob_folder_), with_line) << json::to_compact(bobs);
    EXPECT_TRUE(holds(head_blobs(), ann_blob));
    const Value again = sync(ann_, ann_folder_);
    ASSERT_TRUE(again.is_object());
    EXPECT_EQ(scene(ann_, ann_folder_), with_line);
}

// A commenter's version on top of a co-writer's change that can't be read
// yet is judged against that change once it reads, not against the text
// before it: a comment on it is taken; putting the scene back as it was
// accepted here undoes nothing and is refused.
class BehindAWaitingChangeTest : public WaitingTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BehindAWaitingChangeTest, IsJudgedOnceTheChangeReads) {
    const bool comment = GetParam();
    share("commenter");
    sign_up(carl_);
    share_with(ann_, carl_, "cowriter");
    const collab::VersionFileList base = state_of(ann_).base;
    const std::string carls = json::to_compact(scene_file(scene_id_, {"One", "Two by Carl", "Three"}));
    collab::VersionFileList files = base;
    files[scene_rel()] = blob_id_of(carls);
    forge_version(carl_, files, {carls});
    const std::string commented =
        json::to_compact(with_mark(scene_file(scene_id_, {"One", "Two by Carl", "Three"}), "comment"));
    files[scene_rel()] = blob_id_of(commented);
    forge_version(bob_, comment ? files : base, {commented});
    service_.script_matching(
        "GET", ".*/blobs/" + blob_id_of(carls),
        ScriptedAnswer{.status = 404, .body = R"({"error":"not_found","message":"Not yet."})", .times = -1});
    const std::string before = read_text(scene_path(ann_, ann_folder_));
    const Value waiting = sync(ann_, ann_folder_);
    ASSERT_TRUE(waiting.is_object());
    EXPECT_EQ(texts(*waiting.find("warnings")), std::vector<std::string>{collab::change_waiting("carl", scene_rel())});
    EXPECT_EQ(read_text(scene_path(ann_, ann_folder_)), before);
    ASSERT_EQ(state_of(ann_).waiting_files.at(scene_rel()).changes.size(), 2u);

    service_.clear_scripts();
    const Value taken = sync(ann_, ann_folder_);
    ASSERT_TRUE(taken.is_object());
    if (comment) {
        EXPECT_TRUE(texts(*taken.find("warnings")).empty()) << json::to_compact(taken);
    } else {
        EXPECT_EQ(texts(*taken.find("warnings")),
                  std::vector<std::string>{not_taken("bob", scene_rel(), kCommentsOnly)});
    }
    EXPECT_EQ(scene(ann_, ann_folder_), (std::vector<std::string>{"One", "Two by Carl", "Three"}));
    EXPECT_EQ(read_text(scene_path(ann_, ann_folder_)).find(R"("type":"comment")") != std::string::npos, comment);
    EXPECT_TRUE(state_of(ann_).waiting_files.empty());
}

INSTANTIATE_TEST_SUITE_P(Changes, BehindAWaitingChangeTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "comment" : "revert"; });

// A restricted member's change that is not judged yet (its own blob can't
// be read, or it stands behind a change that can't) may be one their role
// may not make, and a version of this computer must not pass it on as one
// it took; the entry accepted here would take back the others' words it
// could not read. So nothing is pushed until the change reads and is
// judged: a comment is then taken and stays in the head, a direct line is
// refused and the head gets the entry accepted before it.
struct UnjudgedChange {
    const char* name;
    const char* first_role;  // author of the change it stands behind; "" for none
    bool direct_line;        // the editor's change is one an editor may not make
};

class UnjudgedChangePushTest : public WaitingTest, public ::testing::WithParamInterface<UnjudgedChange> {};

TEST_P(UnjudgedChangePushTest, PushesNothingUntilItIsJudged) {
    const UnjudgedChange c = GetParam();
    const bool behind = *c.first_role != '\0';
    share("editor");
    collab::VersionFileList files = state_of(ann_).base;
    const std::string accepted_here = files.at(scene_rel());
    std::vector<std::string> carls_text{"One", "Two", "Three"};
    std::string unreadable;
    if (behind) {
        sign_up(carl_);
        share_with(ann_, carl_, c.first_role);
        carls_text[1] = std::string(c.first_role) == "cowriter" ? "Two by Carl" : "Two";
        const Value carls_scene = scene_file(scene_id_, carls_text);
        const std::string carls =
            json::to_compact(std::string(c.first_role) == "cowriter" ? carls_scene : with_mark(carls_scene, "comment"));
        files[scene_rel()] = unreadable = blob_id_of(carls);
        forge_version(carl_, files, {carls});
    }
    std::vector<std::string> bobs_text = carls_text;
    if (c.direct_line) bobs_text.push_back("Bob's direct line");
    const std::string bobs = json::to_compact(c.direct_line ? scene_file(scene_id_, bobs_text)
                                                            : with_mark(scene_file(scene_id_, bobs_text), "comment"));
    files[scene_rel()] = blob_id_of(bobs);
    if (!behind) unreadable = blob_id_of(bobs);
    const std::string bobs_version = forge_version(bob_, files, {bobs});
    service_.script_matching(
        "GET", ".*/blobs/" + unreadable,
        ScriptedAnswer{.status = 404, .body = R"({"error":"not_found","message":"Not yet."})", .times = -1});

    write_text(ann_.library() / ann_folder_ / "manuscript" / "ann.txt", "Ann's notes");
    const Value held_back = sync(ann_, ann_folder_);
    ASSERT_TRUE(held_back.is_object());
    EXPECT_EQ(held_back.find("pushed")->as_u64(), 0u) << json::to_compact(held_back);
    EXPECT_EQ(head_id(), bobs_version);
    const std::string waits_for = behind ? "carl" : "bob";
    EXPECT_TRUE(
        holds(texts(*held_back.find("warnings")), held_by("manuscript/ann.txt", waits_for, "change to " + scene_rel())))
        << json::to_compact(held_back);
    EXPECT_EQ(scene(ann_, ann_folder_), (std::vector<std::string>{"One", "Two", "Three"}));

    service_.clear_scripts();
    const Value judged = sync(ann_, ann_folder_);
    ASSERT_TRUE(judged.is_object());
    EXPECT_EQ(judged.find("pushed")->as_u64(), 1u) << json::to_compact(judged);
    EXPECT_TRUE(state_of(ann_).waiting_files.empty());
    const std::vector<std::string> head = head_blobs();
    EXPECT_TRUE(holds(head, blob_id_of("Ann's notes")));
    if (c.direct_line) {
        EXPECT_FALSE(holds(head, blob_id_of(bobs)));
        EXPECT_TRUE(holds(head, behind ? unreadable : accepted_here)) << json::to_compact(judged);
    } else {
        EXPECT_TRUE(holds(head, blob_id_of(bobs))) << json::to_compact(judged);
    }
    EXPECT_EQ(scene(ann_, ann_folder_), carls_text);
}

INSTANTIATE_TEST_SUITE_P(Changes, UnjudgedChangePushTest,
                         ::testing::Values(UnjudgedChange{"own_comment", "", false},
                                           UnjudgedChange{"own_direct_line", "", true},
                                           UnjudgedChange{"comment_behind_a_commenter", "commenter", false},
                                           UnjudgedChange{"direct_line_behind_a_commenter", "commenter", true},
                                           UnjudgedChange{"comment_behind_a_cowriter", "cowriter", false},
                                           UnjudgedChange{"direct_line_behind_a_cowriter", "cowriter", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A change refused for its author's role counts as unchanged by its
// version: the same change in a later version of a member who may make it
// (here the owner's deletion of the file), pulled in the same sync, is
// taken, not mistaken for no change.
TEST_F(WaitingTest, AChangeRefusedLeavesTheSameChangeOfAnOwnerToBeTaken) {
    share("cowriter");
    sign_up(carl_);
    share_with(ann_, carl_, "viewer");
    const fs::path anns = ann_.library() / ann_folder_ / "manuscript" / "notes.txt";
    const fs::path bobs = bob_.library() / bob_folder_ / "manuscript" / "notes.txt";
    write_text(anns, "Ann's notes");
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    ASSERT_TRUE(fs::exists(bobs));
    collab::VersionFileList files = state_of(ann_).base;
    files.erase("manuscript/notes.txt");
    forge_version(carl_, files);

    fs::remove(anns);
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    const Value taken = sync(bob_, bob_folder_);
    ASSERT_TRUE(taken.is_object());
    EXPECT_FALSE(fs::exists(bobs)) << json::to_compact(taken);
    EXPECT_EQ(state_of(ann_).base, state_of(bob_).base);
}

// The same while the file waits: a restricted member's change refused
// behind an unreadable one leaves the file as it was in their version, so
// an owner's later deletion of it is seen and taken (and ends the wait).
TEST_F(WaitingTest, ARefusedChangeBehindAWaitingOneLeavesTheOwnersDeletionToBeTaken) {
    share("cowriter");
    sign_up(carl_);
    share_with(ann_, carl_, "editor");
    collab::VersionFileList files = state_of(ann_).base;
    files[scene_rel()] = blob_id_of(json::to_compact(scene_file(scene_id_, {"One", "Two", "Three", "Never sent"})));
    forge_version(carl_, files);  // a blob the service never held
    collab::VersionFileList removed = files;
    removed.erase(scene_rel());
    forge_version(carl_, removed);  // an editor may not remove a scene
    removed = state_of(ann_).base;
    removed.erase(scene_rel());
    forge_version(ann_, removed);

    const Value taken = sync(bob_, bob_folder_);
    ASSERT_TRUE(taken.is_object());
    EXPECT_FALSE(fs::exists(scene_path(bob_, bob_folder_))) << json::to_compact(taken);
    EXPECT_TRUE(state_of(bob_).waiting_files.empty());
    EXPECT_FALSE(state_of(bob_).base.contains(scene_rel()));
}

// The same when the refused change was left waiting by an earlier sync and
// is judged at a later one, once the change in front of it reads: it
// counts as unchanged by its version, so the same change in an owner's
// version listed after it (her deletion of the scene, or the scene as she
// put it back) is taken, not mistaken for no change.
struct RefusedLater {
    const char* name;
    bool deletion;  // the commenter's refused change removes the scene; else it adds a line
};

class RefusedAtALaterSyncTest : public WaitingTest, public ::testing::WithParamInterface<RefusedLater> {};

TEST_P(RefusedAtALaterSyncTest, LeavesTheSameChangeOfAnOwnerToBeTaken) {
    const bool deletion = GetParam().deletion;
    share("cowriter");
    sign_up(carl_);
    share_with(ann_, carl_, "commenter");
    collab::VersionFileList files = state_of(ann_).base;
    const std::string comment = json::to_compact(with_mark(scene_file(scene_id_, {"One", "Two", "Three"}), "comment"));
    files[scene_rel()] = blob_id_of(comment);
    forge_version(carl_, files, {comment});
    service_.script_matching(
        "GET", ".*/blobs/" + blob_id_of(comment),
        ScriptedAnswer{.status = 404, .body = R"({"error":"not_found","message":"Not yet."})", .times = -1});
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    const std::vector<std::string> with_line{"One", "Two", "Three", "Carl's line"};
    const std::string line = json::to_compact(scene_file(scene_id_, with_line));
    collab::VersionFileList refused = files;
    if (deletion) {
        refused.erase(scene_rel());
    } else {
        refused[scene_rel()] = blob_id_of(line);
    }
    forge_version(carl_, refused, deletion ? std::vector<std::string>{} : std::vector<std::string>{line});
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    ASSERT_EQ(state_of(bob_).waiting_files.size(), 1u);
    forge_version(ann_, refused);

    service_.clear_scripts();
    const Value judged = sync(bob_, bob_folder_);
    ASSERT_TRUE(judged.is_object());
    if (deletion) {
        EXPECT_FALSE(fs::exists(scene_path(bob_, bob_folder_))) << json::to_compact(judged);
        EXPECT_FALSE(state_of(bob_).base.contains(scene_rel()));
    } else {
        EXPECT_EQ(scene(bob_, bob_folder_), with_line) << json::to_compact(judged);
        EXPECT_EQ(state_of(bob_).base.at(scene_rel()), blob_id_of(line));
    }
    EXPECT_TRUE(state_of(bob_).waiting_files.empty());
}

INSTANTIATE_TEST_SUITE_P(Changes, RefusedAtALaterSyncTest,
                         ::testing::Values(RefusedLater{"deletion", true}, RefusedLater{"direct_line", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A retry after "behind" asks for nothing again that the sync already
// gave up on, and warns once.
TEST_F(WaitingTest, ARetryDoesNotAskForWhatWaitsAgain) {
    share("cowriter");
    set_scene(ann_, ann_folder_, {"One", "Two", "Three", "Ann's line"});
    sync(ann_, ann_folder_);
    const std::string ann_blob = state_of(ann_).base.at(scene_rel());
    service_.script_matching(
        "GET", ".*/blobs/" + ann_blob,
        ScriptedAnswer{.status = 404, .body = R"({"error":"not_found","message":"Not yet."})", .times = -1});
    service_.script_matching("POST", ".*/snapshots",
                             ScriptedAnswer{.status = 409, .body = R"({"error":"behind","message":"Pull first."})"});
    write_text(bob_.library() / bob_folder_ / "manuscript" / "bob.txt", "Bob's notes");
    service_.clear_requests();
    const Value result = sync(bob_, bob_folder_);
    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(texts(*result.find("warnings")), std::vector<std::string>{collab::change_waiting("ann", scene_rel())});
    EXPECT_EQ(result.find("pushed")->as_u64(), 1u);
    EXPECT_EQ(count_requests("POST", "/snapshots"), 2u);
    EXPECT_EQ(count_requests("GET", "/blobs/" + ann_blob), 4u);
    EXPECT_TRUE(holds(head_blobs(), ann_blob));
}

// Ann changes the scene and the notes twice, a version each time, and none
// of her files can be read by Bob's computer yet: each change waits, the
// second behind the first, and Bob is told once for each file, not once
// for each change. He is told once of the conflict his own change of the
// scene meets, once they read.
TEST_F(WaitingTest, TwoChangesOfAFileThatWaitAreToldOnce) {
    share("cowriter");
    const std::string notes = "manuscript/notes.txt";
    std::vector<std::string> blobs;
    for (const char* line : {"Ann's first Three", "Ann's second Three"}) {
        set_scene(ann_, ann_folder_, {"One", "Two", line});
        write_text(ann_.library() / ann_folder_ / notes, line);
        ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
        for (const std::string& path : {scene_rel(), notes}) blobs.push_back(state_of(ann_).base.at(path));
    }
    for (const std::string& blob : blobs) {
        service_.script_matching(
            "GET", ".*/blobs/" + blob,
            ScriptedAnswer{.status = 404, .body = R"({"error":"not_found","message":"Not yet."})", .times = -1});
    }
    set_scene(bob_, bob_folder_, {"One", "Two", "Bob's Three"});
    write_text(bob_.library() / bob_folder_ / notes, "Bob's line");
    const auto told_once = [](const Value& answer) {
        for (const char* list : {"warnings", "conflicts"}) {
            const std::vector<std::string> told = texts(*answer.find(list));
            EXPECT_EQ(std::set<std::string>(told.begin(), told.end()).size(), told.size()) << json::to_compact(answer);
        }
    };
    const Value waiting = sync(bob_, bob_folder_);
    ASSERT_TRUE(waiting.is_object());
    told_once(waiting);
    EXPECT_NE(json::to_compact(*waiting.find("warnings")).find("ann's changes to 2 files"), std::string::npos)
        << json::to_compact(waiting);

    service_.clear_scripts();
    const Value read = sync(bob_, bob_folder_);
    ASSERT_TRUE(read.is_object());
    told_once(read);
    EXPECT_EQ(texts(*read.find("conflicts")).size(), 1u) << json::to_compact(read);
}

// Ann changes the scene and the notes twice, a version each time; Bob's
// computer can't read her first changes yet, but reads the second ones, which
// are taken in their place. Nothing waits: Bob isn't told that her first
// changes are asked for again, and the next sync doesn't ask for them. So
// too where her second version puts the files back as he holds them.
// What Ann's second version does to the files.
enum class SecondChange { ChangedAgain, PutBack, NotesDeleted };

class ALaterChangeTakenTest : public WaitingTest, public ::testing::WithParamInterface<SecondChange> {};

TEST_P(ALaterChangeTakenTest, EndsTheWaitOfTheOneBeforeItUntold) {
    const SecondChange how = GetParam();
    const bool put_back = how == SecondChange::PutBack;
    share("cowriter");
    const std::string notes = "manuscript/notes.txt";
    write_text(ann_.library() / ann_folder_ / notes, "Notes");
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    std::vector<std::string> firsts;
    const std::vector<std::string> second =
        put_back ? std::vector<std::string>{"One", "Two", "Three"} : std::vector<std::string>{"One", "Two", "Ann's 2"};
    for (int round = 0; round < 2; ++round) {
        set_scene(ann_, ann_folder_, round == 0 ? std::vector<std::string>{"One", "Two", "Ann's 1"} : second);
        if (round == 1 && how == SecondChange::NotesDeleted) {
            fs::remove(ann_.library() / ann_folder_ / notes);
        } else {
            write_text(ann_.library() / ann_folder_ / notes,
                       round == 0 ? "Ann's first notes" : (put_back ? "Notes" : "Ann's second notes"));
        }
        ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
        if (round == 0)
            for (const std::string& path : {scene_rel(), notes}) firsts.push_back(state_of(ann_).base.at(path));
    }
    for (const std::string& blob : firsts) {
        service_.script_matching(
            "GET", ".*/blobs/" + blob,
            ScriptedAnswer{.status = 404, .body = R"({"error":"not_found","message":"Not yet."})", .times = -1});
    }
    const Value answer = sync(bob_, bob_folder_);
    ASSERT_TRUE(answer.is_object());
    EXPECT_EQ(json::to_compact(answer).find("couldn't be read yet"), std::string::npos) << json::to_compact(answer);
    EXPECT_EQ(scene(bob_, bob_folder_), second);
    if (how == SecondChange::NotesDeleted) EXPECT_FALSE(fs::exists(bob_.library() / bob_folder_ / notes));
    EXPECT_TRUE(state_of(bob_).waiting_files.empty());
    std::vector<std::size_t> asked;
    for (const std::string& blob : firsts) asked.push_back(count_requests("GET", "/blobs/" + blob));
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    for (std::size_t i = 0; i < firsts.size(); ++i)
        EXPECT_EQ(count_requests("GET", "/blobs/" + firsts[i]), asked[i]) << firsts[i];
}

INSTANTIATE_TEST_SUITE_P(Waiting, ALaterChangeTakenTest,
                         ::testing::Values(SecondChange::ChangedAgain, SecondChange::PutBack,
                                           SecondChange::NotesDeleted),
                         [](const auto& info) {
                             switch (info.param) {
                                 case SecondChange::ChangedAgain:
                                     return "changed_again";
                                 case SecondChange::PutBack:
                                     return "put_back";
                                 case SecondChange::NotesDeleted:
                                     return "notes_deleted";
                             }
                             return "";
                         });

// Bob, a commenter, posts two versions that change the book's description,
// which his role can't: Ann is told once that his change wasn't taken.
TEST_F(WaitingTest, TwoRefusedChangesOfAFileAreToldOnce) {
    share("commenter");
    collab::VersionFileList files = state_of(bob_).base;
    for (const char* synopsis : {"Told by Bob", "Told by Bob, again"}) {
        const std::string details = json::to_compact(Value::object({{"title", "Saga"}, {"synopsis", synopsis}}));
        files["book.json"] = blob_id_of(details);
        forge_version(bob_, files, {details});
    }
    const Value answer = sync(ann_, ann_folder_);
    ASSERT_TRUE(answer.is_object());
    EXPECT_EQ(texts(*answer.find("warnings")),
              std::vector<std::string>{"bob's change to book.json wasn't taken: a commenter can't change book.json."})
        << json::to_compact(answer);
}

// A 404 that lasts the whole sync, for a blob or for a version's manifest.
class LastingFaultTest : public WaitingTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LastingFaultTest, IsNeverPushedOverAndTheNextSyncTakesIt) {
    const bool manifest = GetParam();
    share("cowriter");
    set_scene(ann_, ann_folder_, {"One", "Two", "Three", "Ann's line"});
    const std::string version = sync(ann_, ann_folder_).find("head")->as_string();
    const std::string old_blob = state_of(bob_).base.at(scene_rel());
    const std::string ann_blob = state_of(ann_).base.at(scene_rel());
    service_.script_matching(
        "GET", ".*" + (manifest ? "/snapshots/" + version : "/blobs/" + ann_blob),
        ScriptedAnswer{.status = 404, .body = R"({"error":"not_found","message":"Not yet."})", .times = -1});
    set_scene(bob_, bob_folder_, {"Bob's line", "One", "Two", "Three"});
    write_text(bob_.library() / bob_folder_ / "manuscript" / "bob.txt", "Bob's notes");
    const std::size_t versions = service_.shared_book(collab_id())->versions.size();
    const Value waiting = sync(bob_, bob_folder_);
    ASSERT_TRUE(waiting.is_object());
    if (manifest) {
        EXPECT_EQ(texts(*waiting.find("warnings")),
                  (std::vector<std::string>{waiting_version("ann"), held("manuscript/bob.txt", "ann", true),
                                            held(scene_rel(), "ann", true), held_back_by("ann", "owner")}));
        EXPECT_EQ(waiting.find("pushed")->as_u64(), 0u);
        EXPECT_EQ(service_.shared_book(collab_id())->versions.size(), versions);
    } else {
        EXPECT_EQ(texts(*waiting.find("warnings")),
                  (std::vector<std::string>{waiting_file("ann", scene_rel()), held(scene_rel(), "ann", false)}));
        EXPECT_EQ(waiting.find("pushed")->as_u64(), 1u);
        // Bob's notes went out; Ann's scene stays as the head had it.
        ASSERT_EQ(service_.shared_book(collab_id())->versions.size(), versions + 1);
        EXPECT_TRUE(holds(head_blobs(), ann_blob));
        EXPECT_FALSE(holds(head_blobs(), old_blob));
    }
    EXPECT_FALSE(waiting.find("upToDate")->as_bool());
    EXPECT_EQ(scene(bob_, bob_folder_), (std::vector<std::string>{"Bob's line", "One", "Two", "Three"}));
    EXPECT_EQ(state_of(bob_).base.at(scene_rel()), old_blob);
    // Ann, meanwhile, loses nothing.
    const Value anns = sync(ann_, ann_folder_);
    ASSERT_TRUE(anns.is_object());
    EXPECT_EQ(scene(ann_, ann_folder_), (std::vector<std::string>{"One", "Two", "Three", "Ann's line"}));

    service_.clear_scripts();
    const Value taken = sync(bob_, bob_folder_);
    ASSERT_TRUE(taken.is_object());
    EXPECT_TRUE(texts(*taken.find("warnings")).empty()) << json::to_compact(taken);
    const std::vector<std::string> both{"Bob's line", "One", "Two", "Three", "Ann's line"};
    EXPECT_EQ(scene(bob_, bob_folder_), both);
    EXPECT_GE(taken.find("pushed")->as_u64(), 1u);
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    EXPECT_EQ(scene(ann_, ann_folder_), both);
    EXPECT_EQ(read_text(ann_.library() / ann_folder_ / "manuscript" / "bob.txt"), "Bob's notes");
    EXPECT_TRUE(state_of(bob_).waiting_files.empty());
    EXPECT_TRUE(state_of(bob_).waiting_versions.empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, LastingFaultTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "manifest" : "blob"; });

// A sync that fails once it has begun writing what it pulled (a request of
// the push fails, or a download the merge of a later file needs) leaves the
// files it wrote as its state says: the next sync takes the others' newer
// change to such a file as theirs alone, and never pushes back over it the
// older bytes this computer only wrote for them.
class FailedAfterPullTest : public WaitingTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FailedAfterPullTest, TheNextSyncTakesTheOthersNewerChange) {
    const std::string where = GetParam();
    share("cowriter");
    const std::string old_scene = state_of(bob_).base.at(scene_rel());
    const fs::path anns = ann_.library() / ann_folder_ / "manuscript" / "notes.txt";
    const fs::path bobs = bob_.library() / bob_folder_ / "manuscript" / "notes.txt";
    write_text(anns, "Ann's notes");
    set_scene(ann_, ann_folder_, {"One", "Two", "Three", "Ann's line"});
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());

    set_scene(bob_, bob_folder_, {"Bob's line", "One", "Two", "Three"});
    const ScriptedAnswer fails{
        .status = 500, .body = R"({"error":"internal","message":"Internal error"})", .times = -1};
    if (where == "record") service_.script_matching("POST", ".*/snapshots", fails);
    if (where == "upload") service_.script_matching("PUT", ".*/blobs/.*", fails);
    if (where == "merge_download") service_.script_matching("GET", ".*/blobs/" + old_scene, fails);
    EXPECT_EQ(error(bob_, "collab_sync", Value::object({{"folderName", bob_folder_}})), "internal: Internal error");
    if (where != "merge_download") {
        EXPECT_EQ(read_text(bobs), "Ann's notes");
    }
    service_.clear_scripts();

    write_text(anns, "Ann's notes, rewritten");
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    const Value again = sync(bob_, bob_folder_);
    ASSERT_TRUE(again.is_object());
    EXPECT_TRUE(texts(*again.find("warnings")).empty()) << json::to_compact(again);
    EXPECT_EQ(read_text(bobs), "Ann's notes, rewritten");
    const std::vector<std::string> both{"Bob's line", "One", "Two", "Three", "Ann's line"};
    EXPECT_EQ(scene(bob_, bob_folder_), both);
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    EXPECT_EQ(read_text(anns), "Ann's notes, rewritten");
    EXPECT_EQ(scene(ann_, ann_folder_), both);
}

INSTANTIATE_TEST_SUITE_P(Failures, FailedAfterPullTest, ::testing::Values("record", "upload", "merge_download"),
                         [](const auto& info) { return std::string(info.param); });

// What a failed sync would have sent in place of the others' change is
// decided again by the next one, which tells the member as the failed one
// would have: the file kept here, and the scene's conflict.
TEST_P(FailedAfterPullTest, TheNextSyncTellsWhatItSendsInPlaceOfTheOthersChange) {
    const std::string where = GetParam();
    if (where == "merge_download") GTEST_SKIP() << "the merge of the scene is what fails";
    share("cowriter");
    write_text(ann_.library() / ann_folder_ / "manuscript" / "notes.txt", "Ann's notes");
    set_scene(ann_, ann_folder_, {"One", "Two by Ann", "Three"});
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    write_text(bob_.library() / bob_folder_ / "manuscript" / "notes.txt", "Bob's notes");
    set_scene(bob_, bob_folder_, {"One", "Two by Bob", "Three"});
    const ScriptedAnswer fails{
        .status = 500, .body = R"({"error":"internal","message":"Internal error"})", .times = -1};
    service_.script_matching(where == "record" ? "POST" : "PUT", where == "record" ? ".*/snapshots" : ".*/blobs/.*",
                             fails);
    EXPECT_EQ(error(bob_, "collab_sync", Value::object({{"folderName", bob_folder_}})), "internal: Internal error");
    service_.clear_scripts();

    const Value again = sync(bob_, bob_folder_);
    ASSERT_TRUE(again.is_object());
    EXPECT_TRUE(
        holds(texts(*again.find("warnings")), "manuscript/notes.txt was changed by both of you; yours was kept."))
        << json::to_compact(again);
    EXPECT_EQ(again.find("conflicts")->as_array().size(), 1u) << json::to_compact(again);
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    EXPECT_EQ(read_text(ann_.library() / ann_folder_ / "manuscript" / "notes.txt"), "Bob's notes");
}

// A file this computer could not write, whose next change it can't read
// yet, is carried forward both ways at once: the push keeps the newest
// entry, the base keeps what is on disk here (nothing), and once both
// faults pass the next sync takes the newest.
TEST_F(WaitingTest, AFileNotWrittenWhoseNextChangeWaitsIsTakenOnceBothPass) {
    share("cowriter");
    const fs::path anns_notes = ann_.library() / ann_folder_ / "manuscript" / "notes.txt";
    write_text(bob_.library() / bob_folder_ / "manuscript" / "notes.txt", "Bob's notes");
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    const auto not_written = [](const Value& result) {
        return holds_text(texts(*result.find("warnings")), not_written_here("manuscript/notes.txt", EACCES));
    };
    {
        FileFault fault(FileCall::Rename, "notes.txt", 1, EACCES);
        const Value first = sync(ann_, ann_folder_);
        ASSERT_TRUE(first.is_object());
        EXPECT_TRUE(not_written(first)) << json::to_compact(first);
    }
    const std::string first_blob = state_of(bob_).base.at("manuscript/notes.txt");
    EXPECT_EQ(state_of(ann_).not_taken.at("manuscript/notes.txt"), first_blob);

    write_text(bob_.library() / bob_folder_ / "manuscript" / "notes.txt", "Bob's notes, again");
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    const std::string newest = state_of(bob_).base.at("manuscript/notes.txt");
    service_.script_matching(
        "GET", ".*/blobs/" + newest,
        ScriptedAnswer{.status = 404, .body = R"({"error":"not_found","message":"Not yet."})", .times = -1});
    write_text(ann_.library() / ann_folder_ / "manuscript" / "ann.txt", "Ann's notes");
    {
        FileFault fault(FileCall::Rename, "notes.txt", 1, EACCES);
        const Value both = sync(ann_, ann_folder_);
        ASSERT_TRUE(both.is_object());
        EXPECT_TRUE(not_written(both)) << json::to_compact(both);
        EXPECT_TRUE(holds(texts(*both.find("warnings")), waiting_file("bob", "manuscript/notes.txt")));
        EXPECT_EQ(both.find("pushed")->as_u64(), 1u);
    }
    EXPECT_FALSE(fs::exists(anns_notes));
    EXPECT_TRUE(holds(head_blobs(), newest));
    const records::CollabState anns = state_of(ann_);
    EXPECT_FALSE(anns.base.contains("manuscript/notes.txt"));
    EXPECT_EQ(anns.not_taken.at("manuscript/notes.txt"), first_blob);
    EXPECT_EQ(anns.waiting_files.at("manuscript/notes.txt").changes.back().blob, newest);

    service_.clear_scripts();
    const Value taken = sync(ann_, ann_folder_);
    ASSERT_TRUE(taken.is_object());
    EXPECT_TRUE(texts(*taken.find("warnings")).empty()) << json::to_compact(taken);
    EXPECT_EQ(read_text(anns_notes), "Bob's notes, again");
    EXPECT_TRUE(state_of(ann_).not_taken.empty());
    EXPECT_TRUE(state_of(ann_).waiting_files.empty());
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    EXPECT_EQ(read_text(bob_.library() / bob_folder_ / "manuscript" / "ann.txt"), "Ann's notes");
    EXPECT_EQ(state_of(ann_).base, state_of(bob_).base);
}

// After ten minutes of syncs that could not read it, a blob or manifest is
// passed over as content that can't be right: the change held back for it
// goes out, and a blob passed over is never asked for again.
class TenMinutesTest : public WaitingTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TenMinutesTest, ThenItIsPassedOverAndTheHeldChangeGoesOut) {
    const bool manifest = GetParam();
    ManualClock clock(Timestamp::from_unix_millis(1'767'225'600'000));
    ScopedClock scoped(clock);
    share("commenter");
    const std::string bob_blob =
        blob_id_of(json::to_compact(with_mark(scene_file(scene_id_, {"One", "Two", "Three"}), "comment")));
    if (manifest) {
        forge(ForgedCase{"", Forgery::GarbageManifest, ""});
    } else {
        forge(ForgedCase{"", Forgery::BlobNotHeld, ""});
    }
    const std::string forged = head_id();
    const std::vector<std::string> anns{"One", "Two", "Three", "Ann's line"};
    set_scene(ann_, ann_folder_, anns);
    const std::size_t versions = service_.shared_book(collab_id())->versions.size();
    const std::vector<std::string> still_waiting =
        manifest ? std::vector<std::string>{waiting_version("bob"), held(scene_rel(), "bob", true), held_back_by("bob")}
                 : std::vector<std::string>{waiting_file("bob", scene_rel()), held(scene_rel(), "bob", false),
                                            held_back_by("bob")};
    for (const std::int64_t minutes : {0, 4, 9}) {
        clock.set_unix_millis(1'767'225'600'000 + minutes * 60'000 + 1000);
        const Value result = sync(ann_, ann_folder_);
        ASSERT_TRUE(result.is_object());
        EXPECT_EQ(texts(*result.find("warnings")), still_waiting) << minutes;
        EXPECT_EQ(result.find("pushed")->as_u64(), 0u) << minutes;
        EXPECT_EQ(service_.shared_book(collab_id())->versions.size(), versions) << minutes;
        EXPECT_EQ(scene(ann_, ann_folder_), anns);
    }
    clock.set_unix_millis(1'767'225'600'000 + 10 * 60'000 + 1000);
    const Value passed = sync(ann_, ann_folder_);
    ASSERT_TRUE(passed.is_object());
    EXPECT_EQ(texts(*passed.find("warnings")),
              std::vector<std::string>{manifest ? version_not_taken("bob")
                                                : not_taken("bob", scene_rel(), collab::kUnopenedFileReason)});
    EXPECT_EQ(passed.find("pushed")->as_u64(), 1u);
    EXPECT_NE(head_id(), forged);
    EXPECT_EQ(passed.find("head")->as_string(), head_id());
    clock.advance_millis(1000);
    const Value settled = sync(ann_, ann_folder_);
    ASSERT_TRUE(settled.is_object());
    EXPECT_TRUE(settled.find("upToDate")->as_bool()) << json::to_compact(settled);
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    EXPECT_EQ(scene(bob_, bob_folder_), anns);
    if (manifest) return;

    // The same blob listed again is passed over without being asked for.
    collab::VersionFileList files = state_of(ann_).base;
    files[scene_rel()] = bob_blob;
    forge_version(bob_, files);
    service_.clear_requests();
    clock.advance_millis(1000);
    const Value relisted = sync(ann_, ann_folder_);
    ASSERT_TRUE(relisted.is_object());
    EXPECT_EQ(texts(*relisted.find("warnings")),
              std::vector<std::string>{not_taken("bob", scene_rel(), collab::kUnopenedFileReason)});
    EXPECT_EQ(count_requests("GET", "/blobs/" + bob_blob), 0u);
    EXPECT_EQ(scene(ann_, ann_folder_), anns);
}

INSTANTIATE_TEST_SUITE_P(Content, TenMinutesTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "manifest" : "blob"; });

// The ten minutes are time that passed, not what the clock says: a clock
// set forward between two syncs doesn't make a passing 404 of a few
// seconds content that can't be right, and one that was a day ahead when a
// forged entry was first met doesn't make it hold the book for a day.
class ClockJumpTest : public WaitingTest, public ::testing::WithParamInterface<bool> {
protected:
    static constexpr std::int64_t kStart = 1'767'225'600'000;
    static constexpr std::int64_t kDay = 24 * 60 * 60'000;
};

TEST_P(ClockJumpTest, AJumpForwardDoesNotShortenTheWait) {
    const bool manifest = GetParam();
    ManualClock clock(Timestamp::from_unix_millis(kStart));
    ScopedClock scoped(clock);
    share("cowriter");
    const std::vector<std::string> anns{"One", "Two", "Three", "Ann's line"};
    set_scene(ann_, ann_folder_, anns);
    ASSERT_EQ(sync(ann_, ann_folder_).find("pushed")->as_u64(), 1u);
    const std::string not_yet = R"({"error":"not_found","message":"Not yet."})";
    if (manifest) {
        service_.script_matching("GET", ".*/snapshots/" + head_id(),
                                 ScriptedAnswer{.status = 404, .body = not_yet, .times = -1});
    } else {
        service_.script_matching("GET", ".*/blobs/" + state_of(ann_).base.at(scene_rel()),
                                 ScriptedAnswer{.status = 404, .body = not_yet, .times = -1});
    }
    const std::string waits = manifest ? waiting_version("ann") : waiting_file("ann", scene_rel());
    const Value first = sync(bob_, bob_folder_);
    ASSERT_TRUE(first.is_object());
    EXPECT_EQ(texts(*first.find("warnings")), std::vector<std::string>{waits});
    clock.jump_millis(kDay);
    clock.advance_millis(3000);
    const Value after_jump = sync(bob_, bob_folder_);
    ASSERT_TRUE(after_jump.is_object());
    EXPECT_EQ(texts(*after_jump.find("warnings")), std::vector<std::string>{waits}) << json::to_compact(after_jump);
    service_.clear_scripts();
    clock.advance_millis(1000);
    const Value healed = sync(bob_, bob_folder_);
    ASSERT_TRUE(healed.is_object());
    EXPECT_TRUE(texts(*healed.find("warnings")).empty()) << json::to_compact(healed);
    EXPECT_EQ(scene(bob_, bob_folder_), anns);
}

TEST_P(ClockJumpTest, AClockADayAheadHoldsTheBookTenMinutesOnly) {
    const bool manifest = GetParam();
    ManualClock clock(Timestamp::from_unix_millis(kStart + kDay));
    ScopedClock scoped(clock);
    share("commenter");
    forge(ForgedCase{"", manifest ? Forgery::GarbageManifest : Forgery::BlobNotHeld, ""});
    const std::vector<std::string> anns{"One", "Two", "Three", "Ann's line"};
    set_scene(ann_, ann_folder_, anns);
    const Value first = sync(ann_, ann_folder_);
    ASSERT_TRUE(first.is_object());
    EXPECT_EQ(first.find("pushed")->as_u64(), 0u);
    clock.set_unix_millis(kStart);  // the clock set right
    for (const std::int64_t minutes : {1, 9}) {
        clock.set_unix_millis(kStart + minutes * 60'000);
        const Value held = sync(ann_, ann_folder_);
        ASSERT_TRUE(held.is_object());
        EXPECT_EQ(held.find("pushed")->as_u64(), 0u) << minutes;
    }
    clock.set_unix_millis(kStart + 10 * 60'000 + 1000);
    const Value passed = sync(ann_, ann_folder_);
    ASSERT_TRUE(passed.is_object());
    EXPECT_EQ(passed.find("pushed")->as_u64(), 1u) << json::to_compact(passed);
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    EXPECT_EQ(scene(bob_, bob_folder_), anns);
}

INSTANTIATE_TEST_SUITE_P(Content, ClockJumpTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "manifest" : "blob"; });

// One member's unreadable changes hold the book back ten minutes in all:
// once one of them was passed over, her next ones are passed over at once
// until one of hers reads. A commenter posting a new unreadable change
// every nine minutes holds a co-writer's push back once.
TEST_F(WaitingTest, NewUnreadableChangesOfOneMemberHoldTheBookTenMinutesInAll) {
    ManualClock clock(Timestamp::from_unix_millis(1'767'225'600'000));
    ScopedClock scoped(clock);
    share("cowriter");
    sign_up(carl_);
    share_with(ann_, carl_, "commenter");
    const auto carls_unreadable_comment = [&](const std::string& line) {
        collab::VersionFileList files = state_of(bob_).base;
        files[scene_rel()] = blob_id_of(json::to_compact(with_mark(scene_file(scene_id_, {"One", line}), "comment")));
        forge_version(carl_, files);  // never sent
    };
    const fs::path bobs_notes = bob_.library() / bob_folder_ / "manuscript" / "bob.txt";
    carls_unreadable_comment("Two, first");
    write_text(bobs_notes, "Bob's notes");
    const Value held = sync(bob_, bob_folder_);
    ASSERT_TRUE(held.is_object());
    EXPECT_EQ(held.find("pushed")->as_u64(), 0u);
    EXPECT_TRUE(holds(texts(*held.find("warnings")), held_back_by("carl"))) << json::to_compact(held);

    clock.advance_millis(9 * 60'000);
    carls_unreadable_comment("Two, second");
    EXPECT_EQ(sync(bob_, bob_folder_).find("pushed")->as_u64(), 0u);
    clock.advance_millis(60'000 + 1000);
    const Value first_passed = sync(bob_, bob_folder_);
    ASSERT_TRUE(first_passed.is_object());
    EXPECT_EQ(first_passed.find("pushed")->as_u64(), 1u) << json::to_compact(first_passed);

    clock.advance_millis(8 * 60'000);
    carls_unreadable_comment("Two, third");
    write_text(bobs_notes, "Bob's notes, again");
    const Value at_once = sync(bob_, bob_folder_);
    ASSERT_TRUE(at_once.is_object());
    EXPECT_EQ(at_once.find("pushed")->as_u64(), 1u) << json::to_compact(at_once);
    EXPECT_EQ(texts(*at_once.find("warnings")),
              std::vector<std::string>{not_taken("carl", scene_rel(), collab::kUnopenedFileReason)});
}

// An owner's change that one member can't read for longer than ten minutes
// (a blob store out for a while) is never taken out of the book by that
// member: her pushes keep it in the head, its author is told at her next
// sync that the member couldn't read it, and once the service heals the
// member takes it. Until then it is asked for every ten minutes only.
TEST_F(WaitingTest, AnOwnersChangeUnreadableForLongStaysInTheBookAndIsTakenWhenItReads) {
    ManualClock clock(Timestamp::from_unix_millis(1'767'225'600'000));
    ScopedClock scoped(clock);
    share("cowriter");
    const std::vector<std::string> anns{"One", "Two", "Three", "Ann's line"};
    set_scene(ann_, ann_folder_, anns);
    ASSERT_EQ(sync(ann_, ann_folder_).find("pushed")->as_u64(), 1u);
    const std::string ann_blob = state_of(ann_).base.at(scene_rel());
    service_.script_matching(
        "GET", ".*/blobs/" + ann_blob,
        ScriptedAnswer{.status = 404, .body = R"({"error":"not_found","message":"Out."})", .times = -1});
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    clock.advance_millis(10 * 60'000 + 1000);
    write_text(bob_.library() / bob_folder_ / "manuscript" / "bob.txt", "Bob's notes");
    const Value passed = sync(bob_, bob_folder_);
    ASSERT_TRUE(passed.is_object());
    EXPECT_EQ(texts(*passed.find("warnings")),
              std::vector<std::string>{not_taken("ann", scene_rel(), collab::kAskedForLaterReason)});
    EXPECT_EQ(passed.find("pushed")->as_u64(), 1u) << json::to_compact(passed);
    EXPECT_TRUE(state_of(bob_).unreadable_blobs.empty());

    const Value told = sync(ann_, ann_folder_);
    ASSERT_TRUE(told.is_object());
    EXPECT_EQ(texts(*told.find("warnings")),
              std::vector<std::string>{said(collab::NoteKind::NotReadBy, scene_rel(), "bob")})
        << json::to_compact(told);
    EXPECT_EQ(scene(ann_, ann_folder_), anns);
    EXPECT_EQ(state_of(ann_).base.at(scene_rel()), ann_blob);
    EXPECT_EQ(read_text(ann_.library() / ann_folder_ / "manuscript" / "bob.txt"), "Bob's notes");

    // Not asked for within ten minutes; nothing more is said meanwhile.
    service_.clear_requests();
    clock.advance_millis(5 * 60'000);
    const Value quiet = sync(bob_, bob_folder_);
    ASSERT_TRUE(quiet.is_object());
    EXPECT_TRUE(quiet.find("upToDate")->as_bool()) << json::to_compact(quiet);
    EXPECT_EQ(count_requests("GET", "/blobs/" + ann_blob), 0u);

    service_.clear_scripts();
    clock.advance_millis(5 * 60'000 + 1000);
    const Value healed = sync(bob_, bob_folder_);
    ASSERT_TRUE(healed.is_object());
    EXPECT_TRUE(texts(*healed.find("warnings")).empty()) << json::to_compact(healed);
    EXPECT_EQ(scene(bob_, bob_folder_), anns);
    EXPECT_TRUE(state_of(bob_).waiting_files.empty());
    EXPECT_EQ(state_of(bob_).base, state_of(ann_).base);
}

// A change that can't be read yet (a passing 404) and a later one of the
// same file by an owner or co-writer that never reads (a blob the service
// never had): the first is taken once it reads, and the later one is
// passed over for now after its ten minutes, as it would be alone.
class ALaterChangeThatNeverReadsTest : public WaitingTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ALaterChangeThatNeverReadsTest, LeavesTheChangeBeforeItToBeTakenOnceItReads) {
    const bool by_a_cowriter = GetParam();
    ManualClock clock(Timestamp::from_unix_millis(1'767'225'600'000));
    ScopedClock scoped(clock);
    share("cowriter");
    const fs::path plan = fs::path("manuscript") / "plan.txt";
    std::string anns;
    ASSERT_NO_FATAL_FAILURE(ann_posts_a_plan_that_answers_404(plan.string(), anns));
    const Value first = sync(bob_, bob_folder_);
    ASSERT_TRUE(first.is_object());
    EXPECT_EQ(texts(*first.find("warnings")), std::vector<std::string>{waiting_file("ann", plan.string())});
    collab::VersionFileList files = state_of(ann_).base;
    const std::string never = blob_id_of("never sent");
    files[plan.string()] = never;
    forge_version(by_a_cowriter ? carl_ : ann_, files);
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    // Both wait on across a sync that reads neither.
    clock.advance_millis(5 * 60'000);
    const Value both = sync(bob_, bob_folder_);
    ASSERT_TRUE(both.is_object());
    EXPECT_EQ(texts(*both.find("warnings")),
              std::vector<std::string>{waiting_file(by_a_cowriter ? "carl" : "ann", plan.string())})
        << json::to_compact(both);
    EXPECT_FALSE(fs::exists(bob_.library() / bob_folder_ / plan));

    service_.clear_scripts();
    clock.advance_millis(5 * 60'000 + 1000);
    const Value passed = sync(bob_, bob_folder_);
    ASSERT_TRUE(passed.is_object());
    EXPECT_EQ(texts(*passed.find("warnings")),
              std::vector<std::string>{
                  not_taken(by_a_cowriter ? "carl" : "ann", plan.string(), collab::kAskedForLaterReason)})
        << json::to_compact(passed);
    ASSERT_TRUE(fs::exists(bob_.library() / bob_folder_ / plan)) << json::to_compact(passed);
    EXPECT_EQ(read_text(bob_.library() / bob_folder_ / plan), "Ann's plan\n");
    // The later entry stays the head's, passed over for now.
    const records::CollabState bobs = state_of(bob_);
    ASSERT_TRUE(bobs.waiting_files.contains(plan.string()));
    EXPECT_TRUE(bobs.waiting_files.at(plan.string()).passed_over);
    EXPECT_EQ(bobs.waiting_files.at(plan.string()).changes.back().blob, never);
    clock.advance_millis(1000);
    EXPECT_TRUE(sync(bob_, bob_folder_).find("upToDate")->as_bool());
}

INSTANTIATE_TEST_SUITE_P(Authors, ALaterChangeThatNeverReadsTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "cowriter" : "owner"); });

// The same where the first change had waited its ten minutes and was
// passed over for now before the later one came: it is still an owner's
// change that is never dropped for good, so it stays ahead of the later
// one and is taken once it reads, whether the later one still waits its
// own ten minutes then or was passed over for now too. Else the later
// entry, which never reads, would keep this copy without the file the
// others hold, for good.
struct PassedOverAheadCase {
    const char* name;
    bool by_a_cowriter;      // the later change is Carl's, else Ann's own
    bool later_passed_over;  // the service heals once the later one has waited its ten minutes too
};

class APassedOverChangeAheadTest : public WaitingTest, public ::testing::WithParamInterface<PassedOverAheadCase> {};

TEST_P(APassedOverChangeAheadTest, IsTakenOnceItReadsThoughALaterOneNeverReads) {
    const PassedOverAheadCase c = GetParam();
    ManualClock clock(Timestamp::from_unix_millis(1'767'225'600'000));
    ScopedClock scoped(clock);
    share("cowriter");
    const std::string plan = "manuscript/plan.txt";
    std::string anns;
    ASSERT_NO_FATAL_FAILURE(ann_posts_a_plan_that_answers_404(plan, anns));
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    clock.advance_millis(10 * 60'000 + 1000);
    const Value passed = sync(bob_, bob_folder_);
    ASSERT_TRUE(passed.is_object());
    ASSERT_EQ(texts(*passed.find("warnings")),
              std::vector<std::string>{not_taken("ann", plan, collab::kAskedForLaterReason)})
        << json::to_compact(passed);

    collab::VersionFileList files = state_of(ann_).base;
    const std::string never = blob_id_of("never sent");
    files[plan] = never;
    forge_version(c.by_a_cowriter ? carl_ : ann_, files);
    const std::string later_author = c.by_a_cowriter ? "carl" : "ann";
    clock.advance_millis(1000);
    const Value later = sync(bob_, bob_folder_);
    ASSERT_TRUE(later.is_object());
    EXPECT_TRUE(holds(texts(*later.find("warnings")), waiting_file(later_author, plan))) << json::to_compact(later);
    if (c.later_passed_over) {
        clock.advance_millis(10 * 60'000 + 1000);
        const Value both = sync(bob_, bob_folder_);
        ASSERT_TRUE(both.is_object());
        EXPECT_TRUE(holds(texts(*both.find("warnings")), not_taken(later_author, plan, collab::kAskedForLaterReason)))
            << json::to_compact(both);
        EXPECT_FALSE(fs::exists(bob_.library() / bob_folder_ / plan));
    }

    service_.clear_scripts();
    clock.advance_millis(1000);
    const Value healed = sync(bob_, bob_folder_);
    ASSERT_TRUE(healed.is_object());
    ASSERT_TRUE(fs::exists(bob_.library() / bob_folder_ / plan)) << json::to_compact(healed);
    EXPECT_EQ(read_text(bob_.library() / bob_folder_ / plan), "Ann's plan\n");
    EXPECT_EQ(state_of(bob_).base.at(plan), anns);
    // The later entry stays the head's, waiting or passed over for now, and
    // the book settles.
    clock.advance_millis(10 * 60'000 + 1000);
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    const records::CollabState bobs = state_of(bob_);
    ASSERT_TRUE(bobs.waiting_files.contains(plan));
    EXPECT_TRUE(bobs.waiting_files.at(plan).passed_over);
    EXPECT_EQ(bobs.waiting_files.at(plan).changes.back().blob, never);
    EXPECT_EQ(read_text(bob_.library() / bob_folder_ / plan), "Ann's plan\n");
    clock.advance_millis(1000);
    EXPECT_TRUE(sync(bob_, bob_folder_).find("upToDate")->as_bool());
}

INSTANTIATE_TEST_SUITE_P(Later, APassedOverChangeAheadTest,
                         ::testing::Values(PassedOverAheadCase{"owners_waiting", false, false},
                                           PassedOverAheadCase{"cowriters_waiting", true, false},
                                           PassedOverAheadCase{"owners_passed_over", false, true},
                                           PassedOverAheadCase{"cowriters_passed_over", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Bob's change of a file, then Carl's, a co-writer's, listing a blob the
// service never had for it, which Bob's computer can't read (it waits, or
// is passed over for now after its ten minutes); then a version of the
// file that lacks Bob's words, by an author who never read his (Ann's).
// What Carl's change held is unknown here, so Bob's words stay with him:
// he takes Ann's file, keeps his (in the scene's history, beside a
// manuscript file) and is told, by the name of the change he couldn't
// read. Bob's agreed entry must not stand in the way of Ann's, nor Carl's
// entry take his words out untold.
struct UnreadChangeCase {
    const char* name;
    bool scene;        // else the manuscript file manuscript/plan.txt
    bool passed_over;  // Carl's change waited its ten minutes before Ann's came
};

class AChangeNeverReadTest : public WaitingTest, public ::testing::WithParamInterface<UnreadChangeCase> {};

TEST_P(AChangeNeverReadTest, LeavesTheAuthorBeforeItHerWordsAndTellsHer) {
    const UnreadChangeCase& c = GetParam();
    share("cowriter");
    sign_up(carl_);
    share_with(ann_, carl_, "cowriter");
    const std::string path = c.scene ? scene_rel() : "manuscript/plan.txt";
    const fs::path bobs = bob_.library() / bob_folder_ / path;
    if (!c.scene) {
        write_text(ann_.library() / ann_folder_ / path, "Plan\n");
        ASSERT_EQ(sync(ann_, ann_folder_).find("pushed")->as_u64(), 1u);
        ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
        write_text(bobs, "Plan\nBob's line\n");
    } else {
        set_scene(bob_, bob_folder_, {"One", "Two", "Three", "Bob's line"});
    }
    ASSERT_EQ(sync(bob_, bob_folder_).find("pushed")->as_u64(), 1u);
    const std::string his = read_text(bobs);

    collab::VersionFileList files = state_of(bob_).base;
    files[path] = blob_id_of("never sent");
    forge_version(carl_, files);
    const Value waits = sync(bob_, bob_folder_);
    ASSERT_TRUE(waits.is_object());
    EXPECT_EQ(texts(*waits.find("warnings")), std::vector<std::string>{waiting_file("carl", path)})
        << json::to_compact(waits);
    if (c.passed_over) {
        clock_.advance_millis(collab::kWaitBeforePassingOver + 1000);
        const Value passed = sync(bob_, bob_folder_);
        ASSERT_TRUE(passed.is_object());
        ASSERT_EQ(texts(*passed.find("warnings")),
                  std::vector<std::string>{not_taken("carl", path, collab::kAskedForLaterReason)})
            << json::to_compact(passed);
    }
    const std::string anns = c.scene ? json::to_compact(scene_file(scene_id_, {"One", "Two by Ann", "Three"}))
                                     : std::string("Plan\nAnn's line\n");
    files[path] = blob_id_of(anns);
    forge_version(ann_, files, {anns});

    clock_.advance_millis(1000);
    const Value told = sync(bob_, bob_folder_);
    ASSERT_TRUE(told.is_object());
    const std::string kept = c.scene ? std::string(exchange::kKeptInHistory) : "is kept as manuscript/plan (yours).txt";
    EXPECT_TRUE(holds(texts(*told.find("warnings")), exchange::kept_out_text(path, "carl", kept)))
        << json::to_compact(told);
    if (c.scene) {
        EXPECT_EQ(scene(bob_, bob_folder_), (std::vector<std::string>{"One", "Two by Ann", "Three"}));
        const auto history = this->history(bob_, bob_folder_);
        EXPECT_NE(
            std::find(history.begin(), history.end(), std::vector<std::string>{"One", "Two", "Three", "Bob's line"}),
            history.end());
    } else {
        EXPECT_EQ(read_text(bobs), anns);
        EXPECT_EQ(read_text(bob_.library() / bob_folder_ / "manuscript" / "plan (yours).txt"), his);
    }
    // Told once: the next sync has nothing more to say of it.
    clock_.advance_millis(1000);
    const Value again = sync(bob_, bob_folder_);
    ASSERT_TRUE(again.is_object());
    EXPECT_EQ(json::to_compact(again).find("changed by both of you"), std::string::npos) << json::to_compact(again);
}

INSTANTIATE_TEST_SUITE_P(Kinds, AChangeNeverReadTest,
                         ::testing::Values(UnreadChangeCase{"TextWhileItWaits", false, false},
                                           UnreadChangeCase{"TextPassedOverForNow", false, true},
                                           UnreadChangeCase{"SceneWhileItWaits", true, false},
                                           UnreadChangeCase{"ScenePassedOverForNow", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Bob, a commenter or an editor, opens a thread; his comments.json answers
// 404 to Ann for a while, and meanwhile Carl, a co-writer, posts a version
// listing a blob the service never had for it. Bob's change waits ahead of
// Carl's and is taken once it reads; Carl's then waits its own ten minutes.
// Carl's unreadable entry must not take the place of Bob's in the wait:
// Ann's copy would never hold his thread, and her next change would take
// it out.
class ARestrictedChangeAheadTest : public WaitingTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ARestrictedChangeAheadTest, StaysAheadOfALaterOneThatNeverReadsAndIsTakenOnceItReads) {
    share(GetParam());
    sign_up(carl_);
    share_with(ann_, carl_, "cowriter");
    const std::string bobs_comments = comments_with_threads({{"t1", "Asked by Bob"}});
    write_text(bob_.library() / bob_folder_ / "comments.json", bobs_comments);
    ASSERT_EQ(sync(bob_, bob_folder_).find("pushed")->as_u64(), 1u);
    const std::string his = state_of(bob_).base.at("comments.json");
    service_.script_matching("GET", ".*/blobs/" + his, ScriptedAnswer{.status = 404, .body = "{}", .times = -1});
    collab::VersionFileList files = state_of(bob_).base;
    files["comments.json"] = blob_id_of("never sent");
    forge_version(carl_, files);

    const Value first = sync(ann_, ann_folder_);
    ASSERT_TRUE(first.is_object());
    EXPECT_TRUE(holds(texts(*first.find("warnings")), waiting_file("bob", "comments.json"))) << json::to_compact(first);
    clock_.advance_millis(4 * 60'000);
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    const records::CollabState waiting = state_of(ann_);
    ASSERT_TRUE(waiting.waiting_files.contains("comments.json"));
    EXPECT_EQ(waiting.waiting_files.at("comments.json").changes.front().blob, his);

    service_.clear_scripts();
    clock_.advance_millis(60'000);
    const Value read = sync(ann_, ann_folder_);
    ASSERT_TRUE(read.is_object());
    EXPECT_EQ(texts(*read.find("warnings")), std::vector<std::string>{waiting_file("carl", "comments.json")})
        << json::to_compact(read);
    EXPECT_EQ(read_text(ann_.library() / ann_folder_ / "comments.json"), bobs_comments);
    const records::CollabState anns = state_of(ann_);
    EXPECT_EQ(anns.base.at("comments.json"), his);
    ASSERT_TRUE(anns.waiting_files.contains("comments.json"));
    EXPECT_EQ(anns.waiting_files.at("comments.json").changes.size(), 1u);
    EXPECT_FALSE(anns.waiting_files.at("comments.json").passed_over);
}

INSTANTIATE_TEST_SUITE_P(Roles, ARestrictedChangeAheadTest, ::testing::Values("commenter", "editor"),
                         [](const auto& info) { return std::string(info.param); });

// Carl's change of comments.json lists a blob the service never had; Bob,
// a commenter, then opens a thread on top of it, which reads, and a later
// change of the file by Bob again, or by Carl as an editor, lists a blob
// the service never had too. Bob's thread waits behind Carl's change; the
// later one can't stand in for it while it may never read: once Carl's has
// waited its ten minutes, Ann's computer takes Bob's thread. Without it
// her copy would never hold his words, and her next change of the file
// would take them out of the book naming nobody. So too where Bob's thread
// answers 404 for a while when the later change comes.
struct BehindCase {
    const char* name;
    const char* carls_role;
    bool later_by_bob;
    bool his_404s_a_while = false;
};

class ARestrictedChangeBehindTest : public WaitingTest, public ::testing::WithParamInterface<BehindCase> {};

TEST_P(ARestrictedChangeBehindTest, StaysThoughALaterRestrictedOneNeverReads) {
    const BehindCase& c = GetParam();
    share("commenter");
    sign_up(carl_);
    share_with(ann_, carl_, c.carls_role);
    collab::VersionFileList files = state_of(ann_).base;
    files["comments.json"] = blob_id_of("never sent by carl");
    forge_version(carl_, files);
    const Value first = sync(ann_, ann_folder_);
    ASSERT_TRUE(first.is_object());
    ASSERT_TRUE(holds(texts(*first.find("warnings")), waiting_file("carl", "comments.json")))
        << json::to_compact(first);

    const std::string bobs_comments = comments_with_threads({{"t1", "Asked by Bob"}});
    files["comments.json"] = blob_id_of(bobs_comments);
    forge_version(bob_, files, {bobs_comments});
    files["comments.json"] = blob_id_of("never sent later");
    forge_version(c.later_by_bob ? bob_ : carl_, files);
    if (c.his_404s_a_while) {
        service_.script_matching("GET", ".*/blobs/" + blob_id_of(bobs_comments),
                                 ScriptedAnswer{.status = 404, .body = "{}", .times = -1});
    }
    clock_.advance_millis(60'000);
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());

    service_.clear_scripts();
    clock_.advance_millis(collab::kWaitBeforePassingOver);
    const Value passed = sync(ann_, ann_folder_);
    ASSERT_TRUE(passed.is_object());
    ASSERT_TRUE(fs::exists(ann_.library() / ann_folder_ / "comments.json")) << json::to_compact(passed);
    EXPECT_EQ(read_text(ann_.library() / ann_folder_ / "comments.json"), bobs_comments) << json::to_compact(passed);
    const collab::VersionFileList agreed = state_of(ann_).base;
    ASSERT_TRUE(agreed.contains("comments.json"));
    EXPECT_EQ(agreed.at("comments.json"), blob_id_of(bobs_comments));
}

INSTANTIATE_TEST_SUITE_P(Roles, ARestrictedChangeBehindTest,
                         ::testing::Values(BehindCase{"AnEditorsThenHisOwn", "editor", true},
                                           BehindCase{"AnEditorsThenTheEditors", "editor", false},
                                           BehindCase{"ACowritersThenHisOwn", "cowriter", true},
                                           BehindCase{"AnEditorsThenTheEditorsWhileHis404s", "editor", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Carl, restricted too, posts a version listing a blob the service never
// had for comments.json. Bob's computer passes it over after its ten
// minutes and sends his thread; Ann's meets both at once, so Bob's change
// stands behind Carl's, which she still waits for. Then Ann's own forged
// version lists a blob never held for the file as well. Bob's change must
// stay in the wait behind Carl's: once Carl's is passed over, it is judged
// and taken, and Ann's copy holds his thread as everyone else's does.
class ARestrictedChangeBehindAnotherTest : public WaitingTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ARestrictedChangeBehindAnotherTest, StaysInTheWaitWhenALaterOneOfTheOwnerNeverReads) {
    share(GetParam());
    sign_up(carl_);
    share_with(ann_, carl_, GetParam());
    collab::VersionFileList files = state_of(ann_).base;
    files["comments.json"] = blob_id_of("never sent by Carl");
    forge_version(carl_, files);
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    clock_.advance_millis(10 * 60'000 + 1000);
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    const std::string bobs_comments = comments_with_threads({{"t1", "Asked by Bob"}});
    write_text(bob_.library() / bob_folder_ / "comments.json", bobs_comments);
    const Value sent = sync(bob_, bob_folder_);
    ASSERT_EQ(sent.find("pushed")->as_u64(), 1u) << json::to_compact(sent);
    const std::string his = state_of(bob_).base.at("comments.json");

    const Value first = sync(ann_, ann_folder_);
    ASSERT_TRUE(first.is_object());
    EXPECT_TRUE(holds(texts(*first.find("warnings")), waiting_file("carl", "comments.json")))
        << json::to_compact(first);
    files = state_of(bob_).base;
    files["comments.json"] = blob_id_of("never sent by Ann");
    forge_version(ann_, files);
    clock_.advance_millis(60'000);
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());

    clock_.advance_millis(10 * 60'000);
    const Value judged = sync(ann_, ann_folder_);
    ASSERT_TRUE(judged.is_object());
    ASSERT_TRUE(fs::exists(ann_.library() / ann_folder_ / "comments.json")) << json::to_compact(judged);
    EXPECT_EQ(read_text(ann_.library() / ann_folder_ / "comments.json"), bobs_comments) << json::to_compact(judged);
    EXPECT_EQ(state_of(ann_).base.at("comments.json"), his);
}

INSTANTIATE_TEST_SUITE_P(Roles, ARestrictedChangeBehindAnotherTest, ::testing::Values("commenter", "editor"),
                         [](const auto& info) { return std::string(info.param); });

// Bob, a commenter, opens a thread; his version's manifest answers 404 to
// Ann for a while, and meanwhile Carl, a co-writer, posts a whole book on
// top of it whose entry for comments.json can't be read (a blob the
// service never had) or can't be right (an id of the wrong form). That
// book can't stand in for Bob's version: what it lists there says nothing
// of what Bob's made, and Ann's push would list the entry before it over
// his thread. Ann waits for Bob's version, takes his thread once it
// reads, and the head keeps it.
class AWholeBookNotReadWholeTest : public WaitingTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AWholeBookNotReadWholeTest, DoesNotStandInForAVersionNotReadYet) {
    const bool wrong_form = GetParam();
    share("commenter");
    sign_up(carl_);
    share_with(ann_, carl_, "cowriter");
    const std::string bobs_comments = comments_with_threads({{"t1", "Asked by Bob"}});
    write_text(bob_.library() / bob_folder_ / "comments.json", bobs_comments);
    ASSERT_EQ(sync(bob_, bob_folder_).find("pushed")->as_u64(), 1u);
    const std::string his = state_of(bob_).base.at("comments.json");
    service_.script_matching("GET", ".*/snapshots/" + head_id(),
                             ScriptedAnswer{.status = 404, .body = "{}", .times = -1});
    collab::VersionFileList files = state_of(bob_).base;
    files["comments.json"] = wrong_form ? "NOT-A-BLOB" : blob_id_of("never sent");
    forge_version(carl_, files);
    write_text(ann_.library() / ann_folder_ / "manuscript" / "ann.txt", "Ann's notes\n");

    const Value waits = sync(ann_, ann_folder_);
    ASSERT_TRUE(waits.is_object());
    EXPECT_TRUE(holds(texts(*waits.find("warnings")), waiting_version("bob"))) << json::to_compact(waits);
    EXPECT_FALSE(fs::exists(ann_.library() / ann_folder_ / "comments.json"));

    service_.clear_scripts();
    clock_.advance_millis(4 * 60'000);
    const Value read = sync(ann_, ann_folder_);
    ASSERT_TRUE(read.is_object());
    EXPECT_EQ(read_text(ann_.library() / ann_folder_ / "comments.json"), bobs_comments) << json::to_compact(read);
    EXPECT_EQ(state_of(ann_).base.at("comments.json"), his);
    // Her push goes out on top of both, keeping Carl's entry while it waits
    // and Bob's where Carl's can't be right.
    EXPECT_EQ(read.find("pushed")->as_u64(), 1u) << json::to_compact(read);
    const auto head = service_.shared_book(collab_id())->versions.back();
    EXPECT_EQ(head.find("authorName")->as_string(), "ann");
    if (wrong_form) EXPECT_TRUE(holds(head_blobs(), his)) << json::to_compact(head);
}

INSTANTIATE_TEST_SUITE_P(CarlsEntry, AWholeBookNotReadWholeTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "wrong_form" : "never_held"); });

// A later change of a file whose earlier change was passed over for now
// waits its own ten minutes: a change made here to that file stays here
// until then, as it would behind any entry that can't be read yet.
TEST_F(WaitingTest, ALaterChangeBehindOnePassedOverForNowWaitsItsOwnTenMinutes) {
    ManualClock clock(Timestamp::from_unix_millis(1'767'225'600'000));
    ScopedClock scoped(clock);
    share("cowriter");
    const std::string plan = "manuscript/plan.txt";
    collab::VersionFileList files = state_of(ann_).base;
    files[plan] = blob_id_of("never sent");
    forge_version(ann_, files);
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    clock.advance_millis(10 * 60'000 + 1000);
    const Value passed = sync(bob_, bob_folder_);
    ASSERT_TRUE(passed.is_object());
    ASSERT_EQ(texts(*passed.find("warnings")),
              std::vector<std::string>{not_taken("ann", plan, collab::kAskedForLaterReason)})
        << json::to_compact(passed);

    const std::string later = "Ann's later plan\n";
    files[plan] = blob_id_of(later);
    forge_version(ann_, files, {later});
    service_.script_matching(
        "GET", ".*/blobs/" + blob_id_of(later),
        ScriptedAnswer{.status = 404, .body = R"({"error":"not_found","message":"Not yet."})", .times = -1});
    write_text(bob_.library() / bob_folder_ / plan, "Bob's plan\n");
    clock.advance_millis(1000);
    const Value held = sync(bob_, bob_folder_);
    ASSERT_TRUE(held.is_object());
    EXPECT_TRUE(holds(texts(*held.find("warnings")), held_by(plan, "ann", "change to it"))) << json::to_compact(held);
    EXPECT_EQ(held.find("pushed")->as_u64(), 0u) << json::to_compact(held);

    service_.clear_scripts();
    clock.advance_millis(1000);
    const Value taken = sync(bob_, bob_folder_);
    ASSERT_TRUE(taken.is_object());
    EXPECT_TRUE(holds(texts(*taken.find("warnings")), plan + " was changed by both of you; yours was kept."))
        << json::to_compact(taken);
}

// With nothing of her own to send, the member who couldn't read it still
// pushes once, a version with the head's files that names it, so that its
// author is told; the head keeps her entry.
TEST_F(WaitingTest, AnOwnersChangePassedOverForNowIsToldWithNothingElseToSend) {
    ManualClock clock(Timestamp::from_unix_millis(1'767'225'600'000));
    ScopedClock scoped(clock);
    share("cowriter");
    set_scene(ann_, ann_folder_, {"One", "Two", "Three", "Ann's line"});
    ASSERT_EQ(sync(ann_, ann_folder_).find("pushed")->as_u64(), 1u);
    const collab::VersionFileList anns = state_of(ann_).base;
    service_.script_matching(
        "GET", ".*/blobs/" + anns.at(scene_rel()),
        ScriptedAnswer{.status = 404, .body = R"({"error":"not_found","message":"Out."})", .times = -1});
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    clock.advance_millis(10 * 60'000 + 1000);
    const Value passed = sync(bob_, bob_folder_);
    ASSERT_TRUE(passed.is_object());
    EXPECT_EQ(passed.find("pushed")->as_u64(), 1u) << json::to_compact(passed);
    const Value told = sync(ann_, ann_folder_);
    ASSERT_TRUE(told.is_object());
    EXPECT_EQ(texts(*told.find("warnings")),
              std::vector<std::string>{said(collab::NoteKind::NotReadBy, scene_rel(), "bob")})
        << json::to_compact(told);
    EXPECT_EQ(state_of(ann_).base, anns);
    EXPECT_EQ(scene(ann_, ann_folder_), (std::vector<std::string>{"One", "Two", "Three", "Ann's line"}));
    clock.advance_millis(1000);
    EXPECT_TRUE(sync(bob_, bob_folder_).find("upToDate")->as_bool());
}

// Nothing in a viewer's version can be taken, so one whose manifest can't
// be read yet holds nothing back.
TEST_F(WaitingTest, AViewersUnreadableVersionIsNotWaitedFor) {
    share("viewer");
    forge(ForgedCase{"", Forgery::GarbageManifest, ""});
    const std::vector<std::string> anns{"One", "Two", "Three", "Ann's line"};
    set_scene(ann_, ann_folder_, anns);
    const Value result = sync(ann_, ann_folder_);
    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(result.find("pushed")->as_u64(), 1u) << json::to_compact(result);
    EXPECT_TRUE(state_of(ann_).waiting_versions.empty());
}

// A co-writer's version listing hundreds of blobs the service never had
// says so in one line, and asks for each once a sync, not once per pause.
TEST_F(WaitingTest, ManyMissingBlobsAreOneLineAndOneRequestEach) {
    share("cowriter");
    constexpr int kMissing = 300;
    collab::VersionFileList files = state_of(ann_).base;
    for (int i = 0; i < kMissing; ++i)
        files["manuscript/f" + std::to_string(1000 + i) + ".txt"] = blob_id_of("never sent " + std::to_string(i));
    forge_version(bob_, files);
    service_.clear_requests();
    const Value result = sync(ann_, ann_folder_);
    ASSERT_TRUE(result.is_object());
    collab::SyncNote folded(collab::NoteKind::ChangeWaiting, "manuscript/f1000.txt", "bob");
    folded.files = kMissing;
    EXPECT_EQ(texts(*result.find("warnings")), std::vector<std::string>{collab::note_text(folded)});
    EXPECT_EQ(count_requests("GET", "/blobs/"), std::size_t{kMissing});
}

// A restricted member's unreadable change behind another one is asked for
// while it stands there, so its ten minutes run beside the first one's: a
// chain of forged changes holds the book back once, not once per link.
// One that reads by then is judged as usual.
class ChainTest : public WaitingTest {
protected:
    // Ann's sync with a change of her own, which what waits holds back,
    // then her sync ten minutes later.
    Value held_back_then_ten_minutes_later(ManualClock& clock) {
        write_text(ann_.library() / ann_folder_ / "manuscript" / "ann.txt", "Ann's notes");
        clock.advance_millis(1000);
        const Value waiting = sync(ann_, ann_folder_);
        EXPECT_TRUE(waiting.is_object() && waiting.find("pushed")->as_u64() == 0u) << json::to_compact(waiting);
        clock.advance_millis(collab::kWaitBeforePassingOver);
        return sync(ann_, ann_folder_);
    }
};

class ChainOfUnreadableChangesTest : public ChainTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ChainOfUnreadableChangesTest, WaitsTenMinutesForAllOfIt) {
    const bool second_reads = GetParam();
    ManualClock clock(Timestamp::from_unix_millis(1'767'225'600'000));
    ScopedClock scoped(clock);
    share("commenter");
    collab::VersionFileList files = state_of(ann_).base;
    const auto commented = [&](const std::string& line) {
        return json::to_compact(with_mark(scene_file(scene_id_, {"One", line, "Three"}), "comment"));
    };
    files[scene_rel()] = blob_id_of(commented("Two, first"));
    forge_version(bob_, files);  // never sent
    const std::string second = commented("Two");
    files[scene_rel()] = blob_id_of(second);
    forge_version(bob_, files, second_reads ? std::vector<std::string>{second} : std::vector<std::string>{});

    const Value passed = held_back_then_ten_minutes_later(clock);
    ASSERT_TRUE(passed.is_object());
    const std::string unread = not_taken("bob", scene_rel(), collab::kUnopenedFileReason);
    // Told once for the file, whether one of his changes or both were passed over.
    EXPECT_EQ(texts(*passed.find("warnings")), std::vector<std::string>{unread}) << json::to_compact(passed);
    EXPECT_EQ(passed.find("pushed")->as_u64(), 1u);
    EXPECT_TRUE(state_of(ann_).waiting_files.empty());
    EXPECT_TRUE(holds(head_blobs(), blob_id_of("Ann's notes")));
    EXPECT_EQ(holds(head_blobs(), blob_id_of(second)), second_reads);
    EXPECT_EQ(read_text(scene_path(ann_, ann_folder_)).find(R"("type":"comment")") != std::string::npos, second_reads);
}

INSTANTIATE_TEST_SUITE_P(Changes, ChainOfUnreadableChangesTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "second_reads" : "both_unreadable"; });

// A change first found unreadable after another one of the same file
// counts from then, whether it stood behind the first (a commenter's) or
// took its place (a co-writer's): a passing 404 that began after the
// other's is not passed over, and lost for good, before its own ten minutes.
class LaterChangeTest : public ChainTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(LaterChangeTest, CountsFromWhenItWasFoundUnreadable) {
    ManualClock clock(Timestamp::from_unix_millis(1'767'225'600'000));
    ScopedClock scoped(clock);
    share(GetParam());
    collab::VersionFileList files = state_of(ann_).base;
    const auto commented = [&](const std::string& line) {
        return json::to_compact(with_mark(scene_file(scene_id_, {"One", line, "Three"}), "comment"));
    };
    files[scene_rel()] = blob_id_of(commented("Two, first"));
    forge_version(bob_, files);  // never sent
    clock.advance_millis(1000);
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());

    const std::string second = commented("Two");
    files[scene_rel()] = blob_id_of(second);
    forge_version(bob_, files, {second});
    service_.script_matching(
        "GET", ".*/blobs/" + blob_id_of(second),
        ScriptedAnswer{.status = 404, .body = R"({"error":"not_found","message":"Not yet."})", .times = -1});
    const std::int64_t found = 1'767'225'600'000 + 1000 + 9 * 60'000;
    clock.set_unix_millis(found);
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    // The first change is passed over a minute later. A commenter's second
    // one goes with it, at once: one of hers was passed over and none has
    // read since, so hers hold the book back ten minutes in all. A
    // co-writer's waits on, holding back only what is in its way.
    if (std::string(GetParam()) == "commenter") {
        clock.set_unix_millis(found + 60'000);
        const Value passed = sync(ann_, ann_folder_);
        ASSERT_TRUE(passed.is_object());
        const std::string unread = not_taken("bob", scene_rel(), collab::kUnopenedFileReason);
        // Both are passed over, told of once.
        EXPECT_EQ(texts(*passed.find("warnings")), std::vector<std::string>{unread}) << json::to_compact(passed);
        EXPECT_TRUE(state_of(ann_).waiting_files.empty());
        return;
    }
    const std::string waits = waiting_file("bob", scene_rel());
    for (const std::int64_t minutes : {1, 2, 9}) {
        clock.set_unix_millis(found + minutes * 60'000);
        const Value result = sync(ann_, ann_folder_);
        ASSERT_TRUE(result.is_object());
        EXPECT_TRUE(holds(texts(*result.find("warnings")), waits)) << minutes << " " << json::to_compact(result);
    }
    service_.clear_scripts();
    clock.set_unix_millis(found + 10 * 60'000);
    const Value taken = sync(ann_, ann_folder_);
    ASSERT_TRUE(taken.is_object());
    EXPECT_TRUE(texts(*taken.find("warnings")).empty()) << json::to_compact(taken);
    EXPECT_TRUE(holds(head_blobs(), blob_id_of(second)));
    EXPECT_NE(read_text(scene_path(ann_, ann_folder_)).find(R"("type":"comment")"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Roles, LaterChangeTest, ::testing::Values("commenter", "cowriter"),
                         [](const auto& info) { return std::string(info.param); });

// The same for a version: one first found unreadable when the version before
// it is passed over counts from then, not from that one's time.
TEST_F(ChainTest, ALaterVersionCountsFromWhenItWasFoundUnreadable) {
    ManualClock clock(Timestamp::from_unix_millis(1'767'225'600'000));
    ScopedClock scoped(clock);
    share("cowriter");
    forge(ForgedCase{"", Forgery::GarbageManifest, ""});
    clock.advance_millis(1000);
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());

    collab::VersionFileList files = state_of(ann_).base;
    const std::vector<std::string> bobs_text{"One", "Two by Bob", "Three"};
    const std::string bobs = json::to_compact(scene_file(scene_id_, bobs_text));
    files[scene_rel()] = blob_id_of(bobs);
    const std::string later = forge_version(bob_, files, {bobs});
    service_.script_matching(
        "GET", ".*/snapshots/" + later,
        ScriptedAnswer{.status = 404, .body = R"({"error":"not_found","message":"Not yet."})", .times = -1});
    const std::int64_t found = 1'767'225'600'000 + 1000 + collab::kWaitBeforePassingOver;
    for (const std::int64_t minutes : {0, 1, 9}) {
        clock.set_unix_millis(found + minutes * 60'000);
        const Value result = sync(ann_, ann_folder_);
        ASSERT_TRUE(result.is_object());
        EXPECT_TRUE(holds(texts(*result.find("warnings")), waiting_version("bob")))
            << minutes << " " << json::to_compact(result);
    }
    service_.clear_scripts();
    clock.set_unix_millis(found + 10 * 60'000);
    const Value taken = sync(ann_, ann_folder_);
    ASSERT_TRUE(taken.is_object());
    EXPECT_TRUE(texts(*taken.find("warnings")).empty()) << json::to_compact(taken);
    EXPECT_EQ(scene(ann_, ann_folder_), bobs_text);
}

// The same for versions: one whose manifest can't be read yet, behind
// another one that can't, is asked for there, and both are passed over
// after the same ten minutes, whoever made them.
class ChainOfUnreadableVersionsTest : public ChainTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ChainOfUnreadableVersionsTest, WaitsTenMinutesForAllOfIt) {
    ManualClock clock(Timestamp::from_unix_millis(1'767'225'600'000));
    ScopedClock scoped(clock);
    share(GetParam());
    forge(ForgedCase{"", Forgery::GarbageManifest, ""});
    forge(ForgedCase{"", Forgery::GarbageManifest, ""});

    const Value passed = held_back_then_ten_minutes_later(clock);
    ASSERT_TRUE(passed.is_object());
    const std::string unread = version_not_taken("bob");
    // Both were passed over; the author reads it once.
    EXPECT_EQ(texts(*passed.find("warnings")), std::vector<std::string>{unread}) << json::to_compact(passed);
    EXPECT_EQ(passed.find("pushed")->as_u64(), 1u);
    EXPECT_TRUE(state_of(ann_).waiting_versions.empty());
    EXPECT_TRUE(holds(head_blobs(), blob_id_of("Ann's notes")));
}

// Bob, a commenter, marks the scene. His file answers 404 to one member's
// computer for ten minutes, which passes it over for good; another member,
// who read it, changes the scene and undoes the change, a version each, so
// that her last version lists his file again as a change of hers. Once the
// service heals, the first computer asks for it there and takes it, as it
// would any owner's or co-writer's change, instead of passing it over
// unasked: its copy would keep the text she undid, and its versions would
// carry that on.
struct RelistedCase {
    const char* name;
    bool owner_lists;  // Ann, the owner, lists it again and Carl's computer passed it over; else the other way
};

class RelistedUnreadableTest : public ChainTest, public ::testing::WithParamInterface<RelistedCase> {};

void PrintTo(const RelistedCase& c, std::ostream* os) { *os << c.name; }

TEST_P(RelistedUnreadableTest, AChangeOfABlobPassedOverForGoodIsAskedFor) {
    const RelistedCase c = GetParam();
    ManualClock clock(Timestamp::from_unix_millis(1'767'225'600'000));
    ScopedClock scoped(clock);
    share("commenter");
    sign_up(carl_);
    share_with(ann_, carl_, "cowriter");
    const std::string carl_folder = join(ann_, carl_);
    ASSERT_FALSE(carl_folder.empty());
    Person& lister = c.owner_lists ? ann_ : carl_;
    Person& reader = c.owner_lists ? carl_ : ann_;
    const std::string& listers = c.owner_lists ? ann_folder_ : carl_folder;
    const std::string& readers = c.owner_lists ? carl_folder : ann_folder_;

    const std::string marked = json::to_compact(with_mark(scene_file(scene_id_, {"One", "Two", "Three"}), "comment"));
    collab::VersionFileList files = state_of(bob_).base;
    files[scene_rel()] = blob_id_of(marked);
    forge_version(bob_, files, {marked});
    ASSERT_TRUE(sync(lister, listers).is_object());
    service_.script_matching(
        "GET", ".*/blobs/" + blob_id_of(marked),
        ScriptedAnswer{.status = 404, .body = R"({"error":"not_found","message":"Not yet."})", .times = -1});
    ASSERT_TRUE(sync(reader, readers).is_object());
    clock.advance_millis(collab::kWaitBeforePassingOver + 1000);
    const Value passed = sync(reader, readers);
    ASSERT_TRUE(passed.is_object());
    ASSERT_EQ(texts(*passed.find("warnings")),
              std::vector<std::string>{not_taken("bob", scene_rel(), collab::kUnopenedFileReason)});
    service_.clear_scripts();

    const auto holds_mark = [](const fs::path& file) {
        return json::to_compact(json::parse(read_text(file))).find(R"("type":"comment")") != std::string::npos;
    };
    ASSERT_TRUE(holds_mark(scene_path(lister, listers)));
    const std::string as_taken = read_text(scene_path(lister, listers));
    set_scene(lister, listers, {"One", "Two, changed", "Three"});
    clock.advance_millis(1000);
    ASSERT_TRUE(sync(lister, listers).is_object());
    ASSERT_TRUE(sync(reader, readers).is_object());
    write_text(scene_path(lister, listers), as_taken);
    clock.advance_millis(1000);
    ASSERT_TRUE(sync(lister, listers).is_object());

    clock.advance_millis(1000);
    const Value taken = sync(reader, readers);
    ASSERT_TRUE(taken.is_object());
    EXPECT_EQ(texts(*taken.find("warnings")), std::vector<std::string>{}) << json::to_compact(taken);
    EXPECT_TRUE(holds_mark(scene_path(reader, readers)));
    EXPECT_EQ(paragraphs_of(json::parse(read_text(scene_path(reader, readers)))),
              (std::vector<std::string>{"One", "Two", "Three"}));
    EXPECT_EQ(state_of(reader).base.at(scene_rel()), state_of(lister).base.at(scene_rel()));
}

INSTANTIATE_TEST_SUITE_P(Lists, RelistedUnreadableTest,
                         ::testing::Values(RelistedCase{"owner_lists", true}, RelistedCase{"cowriter_lists", false}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Roles, ChainOfUnreadableVersionsTest, ::testing::Values("commenter", "cowriter"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace orvik::testing

namespace orvik::testing {
namespace {

// A co-writer's file whose name a folder holds, however long, reaches every
// copy: the owner's sync, a new member's join and a restore of a milestone.
class LongNameTest : public SyncTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(LongNameTest, ReachesEveryCopy) {
    share("cowriter");
    const std::string path = "manuscript/" + GetParam();
    write_text(bob_.library() / bob_folder_ / path, "Bob's notes");
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());

    const Value result = sync(ann_, ann_folder_);
    ASSERT_TRUE(result.is_object());
    EXPECT_TRUE(texts(*result.find("warnings")).empty()) << json::to_compact(result);
    EXPECT_EQ(read_text(ann_.library() / ann_folder_ / path), "Bob's notes");

    fs::remove_all(bob_.library() / bob_folder_);
    fs::remove(bob_.app_folder() / "collab" / (book_id_ + ".json"));
    const std::string again = join(ann_, bob_);
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(read_text(bob_.library() / again / path), "Bob's notes");

    ok(ann_, "collab_milestone_create", Value::object({{"folderName", ann_folder_}, {"label", "Draft"}}));
    const Value restored =
        ok(ann_, "collab_milestone_restore",
           Value::object(
               {{"folderName", ann_folder_}, {"snapshotId", *state_of(ann_).last_snapshot}, {"label", "Draft"}}));
    ASSERT_TRUE(restored.is_string()) << json::to_compact(restored);
    EXPECT_EQ(read_text(ann_.library() / restored.as_string() / path), "Bob's notes");
}

std::string cyrillic(int letters) {
    std::string out;
    for (int i = 0; i < letters; ++i) out += "ж";
    return out;
}

INSTANTIATE_TEST_SUITE_P(Names, LongNameTest,
                         ::testing::Values(cyrillic(107), std::string(214, 'n'), std::string(251, 'n') + ".txt"),
                         [](const auto& info) { return std::to_string(info.index); });

// A path a folder could hold but not once the book's own path is added:
// passed over with a warning naming it, and everything else is taken.
TEST_F(SyncTest, APathTooLongForThisComputerIsPassedOverAndTheRestTaken) {
    share("cowriter");
    std::string path = "manuscript/";
    for (int i = 0; i < 19; ++i) path += std::string(200, 'd') + "/";
    path += std::string(246, 'c') + ".txt";
    ASSERT_LT(path.size(), 4096u);
    ASSERT_GE((ann_.library() / ann_folder_).native().size() + 1 + path.size(), 4096u);
    collab::VersionFileList files = state_of(ann_).base;
    const std::string notes = "Bob's notes";
    const std::string bobs_scene = json::to_compact(scene_file(scene_id_, {"One", "Two", "Three", "Bob"}));
    files[path] = blob_id_of(notes);
    files["manuscript/plain.txt"] = blob_id_of(notes);
    files[scene_rel()] = blob_id_of(bobs_scene);
    forge_version(bob_, files, {notes, bobs_scene});

    const Value result = sync(ann_, ann_folder_);
    ASSERT_TRUE(result.is_object());
    EXPECT_TRUE(holds_text(texts(*result.find("warnings")), not_written_here(path, ENAMETOOLONG)))
        << json::to_compact(result);
    EXPECT_EQ(read_text(ann_.library() / ann_folder_ / "manuscript" / "plain.txt"), notes);
    EXPECT_EQ(scene(ann_, ann_folder_), (std::vector<std::string>{"One", "Two", "Three", "Bob"}));
    // Nobody's copy loses it: Ann's push keeps it, and she asks for it again.
    set_scene(ann_, ann_folder_, {"One", "Two", "Three", "Bob", "Ann"});
    const Value pushed = sync(ann_, ann_folder_);
    ASSERT_TRUE(pushed.is_object());
    EXPECT_EQ(pushed.find("pushed")->as_u64(), 1u);
    EXPECT_TRUE(holds_text(texts(*pushed.find("warnings")), not_written_here(path, ENAMETOOLONG)));
    const auto head = service_.shared_book(collab_id());
    ASSERT_TRUE(head);
    const std::vector<std::uint8_t> opened =
        cloud::open_manifest(book_key(ann_).span(), collab_id(), head->versions.back().find("snapshotId")->as_string(),
                             *crypto::base64_decode(head->versions.back().find("manifest")->as_string()));
    const auto head_files = collab::snapshot_file_entries(json::parse(std::string(opened.begin(), opened.end())));
    EXPECT_TRUE(head_files.contains(path));
}

// Any write of one received file that fails here passes that file over;
// the next sync asks for it again. A failure of the whole disk still
// stops the sync.
struct FailedWriteCase {
    const char* name;
    int error;
    bool passed_over;
};

class FailedWriteTest : public SyncTest, public ::testing::WithParamInterface<FailedWriteCase> {};

TEST_P(FailedWriteTest, PassesOverOneFileOrStops) {
    const FailedWriteCase c = GetParam();
    share("cowriter");
    write_text(bob_.library() / bob_folder_ / "manuscript" / "notes.txt", "Bob's notes");
    set_scene(bob_, bob_folder_, {"One", "Two", "Three", "Bob"});
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    {
        FileFault fault(FileCall::Rename, "notes.txt", 1, c.error);
        if (!c.passed_over) {
            EXPECT_EQ(error(ann_, "collab_sync", Value::object({{"folderName", ann_folder_}})).substr(0, 7), "error: ");
            EXPECT_TRUE(fault.struck());
            return;
        }
        const Value result = sync(ann_, ann_folder_);
        EXPECT_TRUE(fault.struck());
        ASSERT_TRUE(result.is_object());
        EXPECT_TRUE(holds_text(texts(*result.find("warnings")), not_written_here("manuscript/notes.txt", c.error)))
            << json::to_compact(result);
    }
    EXPECT_EQ(scene(ann_, ann_folder_), (std::vector<std::string>{"One", "Two", "Three", "Bob"}));
    EXPECT_FALSE(fs::exists(ann_.library() / ann_folder_ / "manuscript" / "notes.txt"));
    EXPECT_FALSE(state_of(ann_).base.contains("manuscript/notes.txt"));
    const Value again = sync(ann_, ann_folder_);
    ASSERT_TRUE(again.is_object());
    EXPECT_EQ(read_text(ann_.library() / ann_folder_ / "manuscript" / "notes.txt"), "Bob's notes");
    EXPECT_EQ(state_of(ann_).base, state_of(bob_).base);
}

INSTANTIATE_TEST_SUITE_P(Errors, FailedWriteTest,
                         ::testing::Values(FailedWriteCase{"refused", EACCES, true},
                                           FailedWriteCase{"name_too_long", ENAMETOOLONG, true},
                                           FailedWriteCase{"not_a_folder", ENOTDIR, true},
                                           FailedWriteCase{"disk_full", ENOSPC, false},
                                           FailedWriteCase{"read_only", EROFS, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A deletion of the others that fails here passes that file over too: the
// file stays, never travels back as a new one, and the next sync deletes it.
TEST_F(SyncTest, AFailedDeletionIsPassedOverAndMadeByTheNextSync) {
    share("cowriter");
    const fs::path notes = ann_.library() / ann_folder_ / "manuscript" / "notes.txt";
    write_text(notes, "Ann's notes");
    sync(ann_, ann_folder_);
    sync(bob_, bob_folder_);
    fs::remove(bob_.library() / bob_folder_ / "manuscript" / "notes.txt");
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());

    // Right before the deletion, something that can't be deleted so stands there.
    struct HookGuard {
        collab::PulledWriteHook previous;
        ~HookGuard() { collab::set_pulled_write_hook(std::move(previous)); }
    } guard{collab::set_pulled_write_hook([&](const std::string& path, collab::PulledWriteStep step) {
        if (path != "manuscript/notes.txt" || step != collab::PulledWriteStep::Checked) return;
        fs::remove(notes);
        write_text(notes / "inside.txt", "x");
    })};
    const Value result = sync(ann_, ann_folder_);
    collab::set_pulled_write_hook(std::move(guard.previous));
    ASSERT_TRUE(result.is_object());
    EXPECT_TRUE(holds_text(texts(*result.find("warnings")),
                           not_written_here("manuscript/notes.txt", ENOTEMPTY, collab::NoteKind::NotRemoved)))
        << json::to_compact(result);
    EXPECT_TRUE(state_of(ann_).base.contains("manuscript/notes.txt"));
    EXPECT_EQ(state_of(ann_).not_taken.at("manuscript/notes.txt"), "");  // the others' removal

    fs::remove_all(notes);
    write_text(notes, "Ann's notes");
    const Value again = sync(ann_, ann_folder_);
    ASSERT_TRUE(again.is_object());
    EXPECT_FALSE(fs::exists(notes));
    EXPECT_EQ(again.find("pushed")->as_u64(), 0u);
    EXPECT_EQ(state_of(ann_).base, state_of(bob_).base);
}

}  // namespace
}  // namespace orvik::testing
