// Authors who write at once, each in her own copy and syncing after she
// wrote: every line any of them typed ends in the book, and where a
// conflict still keeps someone's words out, she is told at her own next
// sync and keeps her version on her computer. A member who may only add
// comments never keeps a version she can't push.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "support/file_faults.h"
#include "support/manual_clock.h"
#include "sync_fixture.h"

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;
using json::Value;

bool holds_part(const std::vector<std::string>& list, const std::string& part) {
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& s) { return s.find(part) != std::string::npos; });
}

class HonestWordsTest : public TwoPeopleTest {
protected:
    // Ann's book with its scene and a notes file, Bob and Cal joined with
    // the roles given.
    void share(const std::string& bob_role, const std::string& cal_role = "cowriter") {
        sign_up(cal_);
        const SharedSaga saga =
            share_saga(bob_role, [](const fs::path& book) { write_text(book / "manuscript" / "notes.md", "Notes\n"); });
        ann_folder_ = saga.ann;
        bob_folder_ = saga.bob;
        ASSERT_FALSE(bob_folder_.empty());
        share_with(ann_, cal_, cal_role);
        cal_folder_ = join(ann_, cal_);
        ASSERT_FALSE(cal_folder_.empty());
    }
    // A member's new synopsis, as the library writes it into her manifest.
    static void set_synopsis(const fs::path& book, const std::string& synopsis) {
        Value manifest = json::parse(read_text(book / "manifest.json"));
        manifest["synopsis"] = Value(synopsis);
        write_text(book / "manifest.json", json::to_pretty(manifest));
    }
    // A comments file of one thread with the body given.
    static std::string comments(const std::string& body) {
        return json::to_compact(
            Value::object({{"schemaVersion", 1},
                           {"threads", Value::array({Value::object({{"id", "t1"},
                                                                    {"body", body},
                                                                    {"createdAt", "2026-01-05T00:00:00+00:00"},
                                                                    {"replies", Value::array({})},
                                                                    {"resolved", false}})})}}));
    }
    // The copies of the scene in a book's history, as they were written.
    std::vector<Value> history_files(const fs::path& book) const {
        std::vector<Value> copies;
        std::error_code ec;
        for (const auto& copy : fs::directory_iterator(book / "history" / scene_id_, ec))
            copies.push_back(json::parse(read_text(copy.path())));
        return copies;
    }
    static fs::path notes(const Person& who, const std::string& folder) {
        return who.library() / folder / "manuscript" / "notes.md";
    }
    // Bob changes the scene's second line and the notes and syncs; Ann then
    // changes the same, not synced yet.
    void both_change_the_scene_and_the_notes() {
        set_scene(bob_, bob_folder_, {"One", "Two by Bob", "Three"});
        write_text(notes(bob_, bob_folder_), "Notes by Bob\n");
        ASSERT_TRUE(sync(bob_, bob_folder_).is_object());

        set_scene(ann_, ann_folder_, {"One", "Two by Ann", "Three"});
        write_text(notes(ann_, ann_folder_), "Notes by Ann\n");
    }
    // What Bob's sync is to show: Ann's scene and notes, his own kept.
    struct Outcome {
        std::vector<std::string> anns_scene{"One", "Two by Ann", "Three"};
        std::string anns_notes = "Notes by Ann\n";
        std::vector<std::string> his_scene{"One", "Two by Bob", "Three"};
        std::string his_notes = "Notes by Bob\n";
    };
    // Bob's sync after Ann's version kept his scene and his notes out: he
    // is told of both, by file and by Ann's name, holds Ann's text, and
    // keeps his own in the scene's history and beside her notes.
    void bobs_sync_tells_him_and_keeps_his() { bobs_sync_tells_him_and_keeps_his(Outcome{}); }
    void bobs_sync_tells_him_and_keeps_his(const Outcome& outcome) {
        const Value lost = sync(bob_, bob_folder_);
        ASSERT_TRUE(lost.is_object());
        const std::vector<std::string> warnings = texts(*lost.find("warnings"));
        EXPECT_TRUE(holds_part(warnings, "scenes/" + scene_id_ +
                                             ".json was changed by both of you; ann's version was kept "
                                             "and yours is kept in the scene's history."))
            << json::to_compact(lost);
        EXPECT_TRUE(holds_part(warnings,
                               "manuscript/notes.md was changed by both of you; ann's version was kept and yours "
                               "is kept as manuscript/notes (yours).md."))
            << json::to_compact(lost);
        EXPECT_EQ(scene(bob_, bob_folder_), outcome.anns_scene);
        const auto history = this->history(bob_, bob_folder_);
        EXPECT_NE(std::find(history.begin(), history.end(), outcome.his_scene), history.end());
        EXPECT_EQ(read_text(notes(bob_, bob_folder_)), outcome.anns_notes);
        EXPECT_EQ(read_text(bob_.library() / bob_folder_ / "manuscript" / "notes (yours).md"), outcome.his_notes);
    }
    // Bob adds a line to the notes, Cal changes another on top of his, and
    // Ann, who changed the notes meanwhile, syncs and keeps hers: Ann's sync.
    Value ann_keeps_out_cals_notes_on_bobs() {
        write_text(notes(ann_, ann_folder_), "Notes\nA\nB\n");
        EXPECT_TRUE(sync(ann_, ann_folder_).is_object());
        EXPECT_TRUE(sync(bob_, bob_folder_).is_object());
        EXPECT_TRUE(sync(cal_, cal_folder_).is_object());
        write_text(notes(bob_, bob_folder_), "Notes\nA\nA by Bob\nB\n");
        EXPECT_TRUE(sync(bob_, bob_folder_).is_object());
        EXPECT_TRUE(sync(cal_, cal_folder_).is_object());
        write_text(notes(cal_, cal_folder_), "Notes\nA by Cal\nA by Bob\nB\n");
        EXPECT_TRUE(sync(cal_, cal_folder_).is_object());
        write_text(notes(ann_, ann_folder_), "Notes\nA by Ann\n");
        Value won = sync(ann_, ann_folder_);
        EXPECT_TRUE(won.is_object());
        return won;
    }
    // Cal adds a line at the end of the scene in his copy.
    void cal_adds_a_line(const std::string& path) {
        Value cals = json::parse(read_text(cal_.library() / cal_folder_ / path));
        (*cals.find("doc"))["content"].as_array().push_back(
            *scene_file(scene_id_, {"Four by Cal"}).find("doc")->find("content")->as_array().begin());
        write_text(cal_.library() / cal_folder_ / path, json::to_pretty(cals));
    }
    // Ann rewrites the scene's second line and syncs while what `unread`
    // matches answers 404: her version keeps the other one out.
    void ann_rewrites_the_second_line_while(const std::string& unread) {
        set_scene(ann_, ann_folder_, {"One", "Two by Ann", "Three"});
        service_.script_matching("GET", unread, ScriptedAnswer{.status = 404, .body = "{}", .times = -1});
        const Value won = sync(ann_, ann_folder_);
        service_.clear_scripts();
        ASSERT_TRUE(won.is_object());
        ASSERT_EQ(won.find("conflicts")->as_array().size(), 1u) << json::to_compact(won);
        ASSERT_GE(won.find("pushed")->as_u64(), 1u) << json::to_compact(won);
    }
    // Bob's next sync tells him that Ann's version kept his scene out; he
    // holds hers and keeps `sent` in the history. Cal's tells him too.
    void bob_and_cal_are_told(const Value& sent) {
        const std::string kept = "scenes/" + scene_id_ +
                                 ".json was changed by both of you; ann's version was kept and yours is kept in the "
                                 "scene's history.";
        const Value lost = sync(bob_, bob_folder_);
        ASSERT_TRUE(lost.is_object());
        EXPECT_TRUE(holds_part(texts(*lost.find("warnings")), kept)) << json::to_compact(lost);
        EXPECT_EQ(scene(bob_, bob_folder_), scene(ann_, ann_folder_));
        const std::vector<Value> history = history_files(bob_.library() / bob_folder_);
        EXPECT_NE(std::find(history.begin(), history.end(), sent), history.end());
        const Value cals = sync(cal_, cal_folder_);
        ASSERT_TRUE(cals.is_object());
        EXPECT_TRUE(holds_part(texts(*cals.find("warnings")), kept)) << json::to_compact(cals);
    }
    Person cal_{"cal", "cal@example.com"};
    std::string ann_folder_;
    std::string bob_folder_;
    std::string cal_folder_;
};

// Each member in turn inserts a line at some place of the scene and appends
// one to the notes, in her own copy, then syncs: eight rounds.
TEST_F(HonestWordsTest, MembersTakingTurnsWithoutSyncingFirstKeepEveryLine) {
    share("cowriter");
    struct Member {
        Person* person;
        std::string folder;
    };
    const std::vector<Member> members{{&ann_, ann_folder_}, {&bob_, bob_folder_}, {&cal_, cal_folder_}};
    std::vector<std::string> typed_lines;
    for (int round = 0; round < 8; ++round) {
        for (std::size_t m = 0; m < members.size(); ++m) {
            const Member& member = members[m];
            const std::string line = member.person->name() + " " + std::to_string(round);
            std::vector<std::string> paragraphs = scene(*member.person, member.folder);
            const std::size_t at = (round * 7 + m * 3) % (paragraphs.size() + 1);
            paragraphs.insert(paragraphs.begin() + static_cast<std::ptrdiff_t>(at), line);
            set_scene(*member.person, member.folder, paragraphs);
            write_text(notes(*member.person, member.folder),
                       read_text(notes(*member.person, member.folder)) + line + "\n");
            typed_lines.push_back(line);
            const Value status = sync(*member.person, member.folder);
            ASSERT_TRUE(status.is_object());
            EXPECT_TRUE(status.find("conflicts")->as_array().empty()) << json::to_compact(status);
            EXPECT_FALSE(holds_part(texts(*status.find("warnings")), "was changed by both of you"))
                << json::to_compact(status);
        }
    }
    for (const Member& member : members) ASSERT_TRUE(sync(*member.person, member.folder).is_object());
    for (const Member& member : members) {
        const std::vector<std::string> paragraphs = scene(*member.person, member.folder);
        const std::string text = read_text(notes(*member.person, member.folder));
        for (const std::string& line : typed_lines) {
            EXPECT_EQ(std::count(paragraphs.begin(), paragraphs.end(), line), 1)
                << member.person->name() << "'s scene lacks " << line;
            EXPECT_NE(text.find(line + "\n"), std::string::npos) << member.person->name() << "'s notes lack " << line;
        }
        EXPECT_EQ(scene(*member.person, member.folder), scene(ann_, ann_folder_));
        EXPECT_EQ(text, read_text(notes(ann_, ann_folder_)));
    }
}

// Two members change the same line: the one who syncs second keeps hers and
// is told as before; the first is told at her own next sync, by file and by
// name, and keeps her version (the scene in its history, the notes beside
// them, from where they go out to the others).
TEST_F(HonestWordsTest, TheMemberWhoseVersionAConflictLeftOutIsToldAndKeepsIt) {
    share("cowriter");
    both_change_the_scene_and_the_notes();
    const Value won = sync(ann_, ann_folder_);
    ASSERT_TRUE(won.is_object());
    EXPECT_EQ(won.find("conflicts")->as_array().size(), 1u) << json::to_compact(won);
    EXPECT_TRUE(
        holds_part(texts(*won.find("warnings")), "manuscript/notes.md was changed by both of you; yours was kept."))
        << json::to_compact(won);

    // Cal, who never had Bob's version, is told nothing of it.
    const Value cals = sync(cal_, cal_folder_);
    ASSERT_TRUE(cals.is_object());
    EXPECT_FALSE(holds_part(texts(*cals.find("warnings")), "was changed by both of you")) << json::to_compact(cals);

    bobs_sync_tells_him_and_keeps_his();

    // Told once; Bob's notes reach the others under their new name.
    const Value again = sync(bob_, bob_folder_);
    ASSERT_TRUE(again.is_object());
    EXPECT_FALSE(holds_part(texts(*again.find("warnings")), "was changed by both of you")) << json::to_compact(again);
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    EXPECT_EQ(read_text(ann_.library() / ann_folder_ / "manuscript" / "notes (yours).md"), "Notes by Bob\n");
}

// Two members change the book's synopsis and the body of one comment
// thread: the JSON merges keep the second's, and the first is told at her
// own next sync, by file and by name, and keeps her versions beside them
// under names no other member is sent.
TEST_F(HonestWordsTest, TheMemberWhoseDescriptionOrCommentAMergeLeftOutIsToldAndKeepsThem) {
    share("cowriter");
    const fs::path anns = ann_.library() / ann_folder_;
    const fs::path bobs = bob_.library() / bob_folder_;
    write_text(anns / "comments.json", comments("A thread"));
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    ASSERT_EQ(read_text(bobs / "comments.json"), comments("A thread"));

    set_synopsis(bobs, "Told by Bob");
    write_text(bobs / "comments.json", comments("Asked by Bob"));
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    set_synopsis(anns, "Told by Ann");
    write_text(anns / "comments.json", comments("Asked by Ann"));
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());

    const Value lost = sync(bob_, bob_folder_);
    ASSERT_TRUE(lost.is_object());
    const std::vector<std::string> warnings = texts(*lost.find("warnings"));
    EXPECT_TRUE(holds_part(warnings,
                           "book.json was changed by both of you; ann's version was kept and yours is kept "
                           "as book (yours).json."))
        << json::to_compact(lost);
    EXPECT_TRUE(holds_part(warnings,
                           "comments.json was changed by both of you; ann's version was kept and yours is "
                           "kept as comments (yours).json."))
        << json::to_compact(lost);
    EXPECT_EQ(*json::parse(read_text(bobs / "manifest.json")).find("synopsis"), Value("Told by Ann"));
    EXPECT_EQ(read_text(bobs / "comments.json"), comments("Asked by Ann"));
    EXPECT_EQ(*json::parse(read_text(bobs / "book (yours).json")).find("synopsis"), Value("Told by Bob"));
    EXPECT_EQ(read_text(bobs / "comments (yours).json"), comments("Asked by Bob"));

    // Told once; the copies stay on Bob's computer.
    const Value again = sync(bob_, bob_folder_);
    ASSERT_TRUE(again.is_object());
    EXPECT_FALSE(holds_part(texts(*again.find("warnings")), "was changed by both of you")) << json::to_compact(again);
    EXPECT_EQ(again.find("pushed")->as_u64(), 0u) << json::to_compact(again);
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    EXPECT_FALSE(fs::exists(anns / "comments (yours).json"));
    EXPECT_FALSE(fs::exists(anns / "book (yours).json"));
}

// Bob's synopsis reaches Ann's computer while her book's details can't take
// it (her disk refuses the write): the file isn't written there. Then she
// changes the synopsis too and keeps hers. The version kept out came with a sync
// before, yet it is named by Bob, who is told and keeps his.
TEST_F(HonestWordsTest, TheVersionKeptOutIsNamedByItsAuthorWhenItCouldNotBeWrittenBefore) {
    share("cowriter");
    const fs::path anns = ann_.library() / ann_folder_;
    const fs::path bobs = bob_.library() / bob_folder_;
    const auto set_manifest = [](const fs::path& book, const std::string& synopsis, const Value& book_type) {
        Value manifest = json::parse(read_text(book / "manifest.json"));
        manifest["synopsis"] = Value(synopsis);
        manifest["bookType"] = book_type;
        write_text(book / "manifest.json", json::to_pretty(manifest));
    };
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
    ASSERT_TRUE(holds_part(texts(*refused.find("warnings")), "book.json couldn't be written on this computer"))
        << json::to_compact(refused);

    set_manifest(anns, "Told by Ann", Value("novel"));
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    const Value lost = sync(bob_, bob_folder_);
    ASSERT_TRUE(lost.is_object());
    EXPECT_TRUE(holds_part(texts(*lost.find("warnings")),
                           "book.json was changed by both of you; ann's version was kept and yours is kept as book "
                           "(yours).json."))
        << json::to_compact(lost);
    EXPECT_EQ(*json::parse(read_text(bobs / "manifest.json")).find("synopsis"), Value("Told by Ann"));
    ASSERT_TRUE(fs::exists(bobs / "book (yours).json"));
    EXPECT_EQ(*json::parse(read_text(bobs / "book (yours).json")).find("synopsis"), Value("Told by Bob"));
}

// The loser's next sync can't read the winner's files yet (their blobs
// answer 404, so they wait and are asked for again): he is told then, by
// file and by name, and keeps his versions (the synopsis, the notes, the
// scene), which the winner's take the place of once they read. No version
// read later names his again.
TEST_F(HonestWordsTest, TheLoserIsToldWhereTheWinnersFileCouldNotBeReadYet) {
    share("cowriter");
    const fs::path anns = ann_.library() / ann_folder_;
    const fs::path bobs = bob_.library() / bob_folder_;
    set_synopsis(bobs, "Told by Bob");
    both_change_the_scene_and_the_notes();
    set_synopsis(anns, "Told by Ann");
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());

    service_.script_matching("GET", ".*/blobs/.*", ScriptedAnswer{.status = 404, .body = "{}", .times = -1});
    const Value waited = sync(bob_, bob_folder_);
    service_.clear_scripts();
    ASSERT_TRUE(waited.is_object());
    ASSERT_TRUE(holds_part(texts(*waited.find("warnings")), "couldn't be read yet")) << json::to_compact(waited);
    const Value read = sync(bob_, bob_folder_);
    ASSERT_TRUE(read.is_object());

    std::vector<std::string> told = texts(*waited.find("warnings"));
    for (std::string& text : texts(*read.find("warnings"))) told.push_back(std::move(text));
    for (const std::string& file :
         std::vector<std::string>{"book.json", "manuscript/notes.md", "scenes/" + scene_id_ + ".json"}) {
        EXPECT_EQ(
            std::count_if(told.begin(), told.end(),
                          [&](const std::string& text) {
                              return text.starts_with(file + " was changed by both of you; ann's version was kept");
                          }),
            1)
            << file << ": " << json::to_compact(waited) << json::to_compact(read);
    }
    Outcome outcome;
    EXPECT_EQ(scene(bob_, bob_folder_), outcome.anns_scene);
    const auto history = this->history(bob_, bob_folder_);
    EXPECT_NE(std::find(history.begin(), history.end(), outcome.his_scene), history.end());
    EXPECT_EQ(*json::parse(read_text(bobs / "manifest.json")).find("synopsis"), Value("Told by Ann"));
    ASSERT_TRUE(fs::exists(bobs / "book (yours).json"));
    EXPECT_EQ(*json::parse(read_text(bobs / "book (yours).json")).find("synopsis"), Value("Told by Bob"));
    EXPECT_EQ(read_text(notes(bob_, bob_folder_)), "Notes by Ann\n");
    EXPECT_EQ(read_text(bobs / "manuscript" / "notes (yours).md"), "Notes by Bob\n");
}

// The same when the winner's push is refused as behind (a third member
// pushed in between) and goes out at the next attempt: the loser is told.
TEST_F(HonestWordsTest, TheLoserIsToldWhenTheWinnersPushIsTriedAgain) {
    share("cowriter");
    set_synopsis(bob_.library() / bob_folder_, "Told by Bob");
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    set_synopsis(ann_.library() / ann_folder_, "Told by Ann");
    set_scene(cal_, cal_folder_, {"One", "Two", "Three", "Four by Cal"});
    bool cal_pushed = false;
    service_.set_request_hook([&](const RecordedRequest& r) {
        if (cal_pushed || r.method != "POST" || !r.path.ends_with("/snapshots")) return;
        cal_pushed = true;
        sync(cal_, cal_folder_);
        ann_.use(env_);
    });
    const Value won = sync(ann_, ann_folder_);
    service_.set_request_hook(nullptr);
    ASSERT_TRUE(won.is_object());
    ASSERT_TRUE(cal_pushed);

    const Value lost = sync(bob_, bob_folder_);
    ASSERT_TRUE(lost.is_object());
    EXPECT_TRUE(holds_part(texts(*lost.find("warnings")),
                           "book.json was changed by both of you; ann's version was kept and yours is kept "
                           "as book (yours).json."))
        << json::to_compact(lost);
    EXPECT_EQ(scene(bob_, bob_folder_), (std::vector<std::string>{"One", "Two", "Three", "Four by Cal"}));
}

// How the push of the member whose version wins is held back: refused as
// behind once or three times (the last attempt goes out), behind a version
// another member really pushed meanwhile, failing once (the next sync
// pushes), or waiting for a newer version that can't be read yet (the next
// sync pushes once it reads).
struct HeldBack {
    enum Kind { Behind, AnotherMembersPush, PushFails, NewerVersionWaits };
    const char* name;
    Kind kind;
    int refusals = 0;
};
void PrintTo(const HeldBack& held, std::ostream* out) { *out << held.name; }

class HonestWordsHeldBackTest : public HonestWordsTest, public ::testing::WithParamInterface<HeldBack> {};

// The member whose version a conflict left out is told and keeps it, also
// when the winner's push goes out only at a later attempt of her sync, which
// merges on top of what the first one took, or at a later sync.
TEST_P(HonestWordsHeldBackTest, TheVersionLeftOutIsStillNamedWhenThePushGoesOutLater) {
    share("cowriter");
    both_change_the_scene_and_the_notes();
    const HeldBack held = GetParam();
    const auto cal_writes = [&] {
        write_text(cal_.library() / cal_folder_ / "manuscript" / "cal.md", "Cal's\n");
        EXPECT_TRUE(sync(cal_, cal_folder_).is_object());
    };
    bool cal_pushed = false;
    switch (held.kind) {
        case HeldBack::Behind:
            service_.script_matching(
                "POST", ".*/snapshots",
                ScriptedAnswer{
                    .status = 409, .body = R"({"error":"behind","message":"Pull first."})", .times = held.refusals});
            break;
        case HeldBack::AnotherMembersPush:
            service_.set_request_hook([&](const RecordedRequest& r) {
                if (cal_pushed || r.method != "POST" || !r.path.ends_with("/snapshots")) return;
                cal_pushed = true;
                cal_writes();
                ann_.use(env_);
            });
            break;
        case HeldBack::PushFails:
            service_.script_matching("POST", ".*/blobs/check", ScriptedAnswer{.status = 500, .body = "{}"});
            break;
        case HeldBack::NewerVersionWaits:
            cal_writes();
            service_.script_matching(
                "GET",
                ".*/snapshots/" + service_.shared_book(collab_id())->versions.back().find("snapshotId")->as_string(),
                ScriptedAnswer{.status = 404, .body = "{}", .times = -1});
            break;
    }
    const bool later_sync = held.kind == HeldBack::PushFails || held.kind == HeldBack::NewerVersionWaits;
    if (later_sync) {
        const std::size_t versions = service_.shared_book(collab_id())->versions.size();
        call(ann_, "collab_sync", Value::object({{"folderName", ann_folder_}}));
        service_.clear_scripts();
        ASSERT_EQ(service_.shared_book(collab_id())->versions.size(), versions) << "the first sync pushed";
    }
    const Value won = sync(ann_, ann_folder_);
    service_.set_request_hook(nullptr);
    ASSERT_TRUE(won.is_object());
    EXPECT_GE(won.find("pushed")->as_u64(), 2u) << json::to_compact(won);
    if (!later_sync) {
        EXPECT_EQ(won.find("conflicts")->as_array().size(), 1u) << json::to_compact(won);
        EXPECT_TRUE(
            holds_part(texts(*won.find("warnings")), "manuscript/notes.md was changed by both of you; yours was kept."))
            << json::to_compact(won);
    }
    EXPECT_EQ(read_text(notes(ann_, ann_folder_)), "Notes by Ann\n");

    bobs_sync_tells_him_and_keeps_his();
}

INSTANTIATE_TEST_SUITE_P(HeldBack, HonestWordsHeldBackTest,
                         ::testing::Values(HeldBack{"OnceBehind", HeldBack::Behind, 1},
                                           HeldBack{"ThriceBehind", HeldBack::Behind, 3},
                                           HeldBack{"BehindAnotherMembersPush", HeldBack::AnotherMembersPush},
                                           HeldBack{"AfterAFailedPush", HeldBack::PushFails},
                                           HeldBack{"AfterANewerVersionWaited", HeldBack::NewerVersionWaits}),
                         [](const auto& info) { return std::string(info.param.name); });

// The member whose version a conflict left out writes on and pushes again
// before the winner's push goes out (hers is refused as behind his, and
// her next attempt merges on top of his newer version, where the words
// left out look deleted by her): he is told all the same, by file and by
// name, and keeps his newest version, in the scene's history and beside
// the notes.
TEST_F(HonestWordsTest, TheLoserWhoWroteOnMeanwhileIsToldAndKeepsHisNewestVersion) {
    share("cowriter");
    write_text(notes(ann_, ann_folder_), "Notes\nA\nB\nC\nD\n");
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    set_scene(bob_, bob_folder_, {"One", "Two by Bob", "Three"});
    write_text(notes(bob_, bob_folder_), "Notes\nA\nB by Bob\nC\nD\n");
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    set_scene(ann_, ann_folder_, {"One", "Two by Ann", "Three"});
    write_text(notes(ann_, ann_folder_), "Notes\nA\nB by Ann\nC\nD\n");
    bool bob_pushed = false;
    service_.set_request_hook([&](const RecordedRequest& r) {
        if (bob_pushed || r.method != "POST" || !r.path.ends_with("/snapshots")) return;
        bob_pushed = true;
        set_scene(bob_, bob_folder_, {"One", "Two by Bob", "Three", "Four by Bob"});
        write_text(notes(bob_, bob_folder_), "Notes\nA\nB by Bob\nC\nD by Bob\n");
        EXPECT_TRUE(sync(bob_, bob_folder_).is_object());
        ann_.use(env_);
    });
    const Value won = sync(ann_, ann_folder_);
    service_.set_request_hook(nullptr);
    ASSERT_TRUE(won.is_object());
    ASSERT_TRUE(bob_pushed);
    EXPECT_TRUE(
        holds_part(texts(*won.find("warnings")), "manuscript/notes.md was changed by both of you; yours was kept."))
        << json::to_compact(won);

    // Ann's text stands, with what Bob changed later.
    bobs_sync_tells_him_and_keeps_his({{"One", "Two by Ann", "Three", "Four by Bob"},
                                       "Notes\nA\nB by Ann\nC\nD by Bob\n",
                                       {"One", "Two by Bob", "Three", "Four by Bob"},
                                       "Notes\nA\nB by Bob\nC\nD by Bob\n"});
    EXPECT_EQ(read_text(notes(ann_, ann_folder_)), "Notes\nA\nB by Ann\nC\nD by Bob\n");
    EXPECT_EQ(scene(bob_, bob_folder_), scene(ann_, ann_folder_));
}

// The version that kept Bob's scene, notes, synopsis and comment out never
// reads on his computer (its manifest answers 404 for as long as he syncs),
// and a later version of the owner or another co-writer, a whole book that
// stands in for it, is what he takes: it still lacks his words, which the
// version he couldn't read may have kept out. He is told of each, by file
// and by the name of that version's author, and keeps his versions, in the
// scene's history and beside the others' files. Where the later version's
// files can't be read at first either, he is told and keeps his at once:
// the sync that takes them once they read knows nothing of the version
// that kept his out.
//
// Who writes the next version (Ann, or Cal on top of Ann's), and whether its
// files can't be read at first.
struct UnreadWinner {
    const char* next;
    bool files_wait;
};
void PrintTo(const UnreadWinner& c, std::ostream* out) { *out << c.next << (c.files_wait ? ", files wait" : ""); }
class UnreadWinnerTest : public HonestWordsTest, public ::testing::WithParamInterface<UnreadWinner> {};

TEST_P(UnreadWinnerTest, TheLoserWhoCouldNotReadTheVersionThatKeptHisOutKeepsHis) {
    share("cowriter");
    const fs::path anns = ann_.library() / ann_folder_;
    const fs::path bobs = bob_.library() / bob_folder_;
    write_text(notes(ann_, ann_folder_), "Notes\nA\nB\n");
    write_text(anns / "comments.json", comments("A thread"));
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    ASSERT_TRUE(sync(cal_, cal_folder_).is_object());
    set_scene(bob_, bob_folder_, {"One", "Two by Bob", "Three"});
    write_text(notes(bob_, bob_folder_), "Notes\nA\nB by Bob\n");
    set_synopsis(bobs, "Told by Bob");
    write_text(bobs / "comments.json", comments("Asked by Bob"));
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    set_scene(ann_, ann_folder_, {"One", "Two by Ann", "Three"});
    write_text(notes(ann_, ann_folder_), "Notes\nA\nB by Ann\n");
    set_synopsis(anns, "Told by Ann");
    write_text(anns / "comments.json", comments("Asked by Ann"));
    const Value won = sync(ann_, ann_folder_);
    ASSERT_TRUE(won.is_object());
    ASSERT_EQ(won.find("conflicts")->as_array().size(), 1u) << json::to_compact(won);
    ASSERT_TRUE(
        holds_part(texts(*won.find("warnings")), "manuscript/notes.md was changed by both of you; yours was kept."))
        << json::to_compact(won);
    const std::string unread = service_.shared_book(collab_id())->versions.back().find("snapshotId")->as_string();

    // The next version: Ann's, or Cal's on top of Ann's.
    const bool by_cal = std::string(GetParam().next) == "cal";
    Person& next = by_cal ? cal_ : ann_;
    const std::string& next_folder = by_cal ? cal_folder_ : ann_folder_;
    ASSERT_TRUE(sync(next, next_folder).is_object());
    write_text(notes(next, next_folder), "Notes\nA\nB by Ann\nC\n");
    ASSERT_TRUE(sync(next, next_folder).is_object());

    service_.script_matching("GET", ".*/snapshots/" + unread, ScriptedAnswer{.status = 404, .body = "{}", .times = -1});
    if (GetParam().files_wait)
        service_.script_matching("GET", ".*/blobs/.*", ScriptedAnswer{.status = 404, .body = "{}", .times = -1});
    const Value lost = sync(bob_, bob_folder_);
    service_.clear_scripts();
    ASSERT_TRUE(lost.is_object());
    std::vector<std::string> told = texts(*lost.find("warnings"));
    if (GetParam().files_wait) {
        // He is told at once, and takes the others' files once they read.
        ASSERT_TRUE(holds_part(told, "couldn't be read yet")) << json::to_compact(lost);
        const Value read = sync(bob_, bob_folder_);
        ASSERT_TRUE(read.is_object());
        for (std::string& text : texts(*read.find("warnings"))) told.push_back(std::move(text));
    }
    const std::string kept_as = " was changed by both of you; ann's version was kept and yours is kept ";
    for (const std::string& kept : std::vector<std::string>{
             "manuscript/notes.md" + kept_as + "as manuscript/notes (yours).md.",
             "scenes/" + scene_id_ + ".json" + kept_as + "in the scene's history.",
             "book.json" + kept_as + "as book (yours).json.", "comments.json" + kept_as + "as comments (yours).json."})
        EXPECT_EQ(std::count(told.begin(), told.end(), kept), 1) << kept << ": " << json::to_compact(lost);
    EXPECT_EQ(*json::parse(read_text(bobs / "manifest.json")).find("synopsis"), Value("Told by Ann"));
    EXPECT_EQ(*json::parse(read_text(bobs / "book (yours).json")).find("synopsis"), Value("Told by Bob"));
    EXPECT_EQ(read_text(bobs / "comments.json"), comments("Asked by Ann"));
    EXPECT_EQ(read_text(bobs / "comments (yours).json"), comments("Asked by Bob"));
    EXPECT_EQ(read_text(notes(bob_, bob_folder_)), "Notes\nA\nB by Ann\nC\n");
    EXPECT_EQ(read_text(bob_.library() / bob_folder_ / "manuscript" / "notes (yours).md"), "Notes\nA\nB by Bob\n");
    EXPECT_EQ(scene(bob_, bob_folder_), (std::vector<std::string>{"One", "Two by Ann", "Three"}));
    const auto history = this->history(bob_, bob_folder_);
    EXPECT_NE(std::find(history.begin(), history.end(), std::vector<std::string>{"One", "Two by Bob", "Three"}),
              history.end());

    // A later version that only adds to what he holds keeps nothing aside.
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    write_text(notes(ann_, ann_folder_), "Notes\nA\nB by Ann\nC\nD\n");
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    const Value later = sync(bob_, bob_folder_);
    ASSERT_TRUE(later.is_object());
    EXPECT_FALSE(holds_part(texts(*later.find("warnings")), "was changed by both of you")) << json::to_compact(later);
    EXPECT_EQ(read_text(notes(bob_, bob_folder_)), "Notes\nA\nB by Ann\nC\nD\n");
}

INSTANTIATE_TEST_SUITE_P(NextVersionBy, UnreadWinnerTest,
                         ::testing::Values(UnreadWinner{"ann", false}, UnreadWinner{"cal", false},
                                           UnreadWinner{"ann", true}, UnreadWinner{"cal", true}),
                         [](const auto& info) {
                             return std::string(info.param.next) + (info.param.files_wait ? "_files_wait" : "");
                         });

// As above, but Bob's role is lowered before his next sync (he may no
// longer change the description or the notes): the words he sent as a
// co-writer were in the book all the same, and the version he never read
// may have kept them out. He is told of each file and keeps his versions.
class LoweredLoserTest : public HonestWordsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(LoweredLoserTest, TheLoserWhoseRoleWasLoweredKeepsTheWordsHeSent) {
    share("cowriter");
    const fs::path anns = ann_.library() / ann_folder_;
    const fs::path bobs = bob_.library() / bob_folder_;
    write_text(notes(ann_, ann_folder_), "Notes\nA\nB\n");
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    write_text(notes(bob_, bob_folder_), "Notes\nA\nB by Bob\n");
    set_synopsis(bobs, "Told by Bob");
    ASSERT_EQ(sync(bob_, bob_folder_).find("pushed")->as_u64(), 2u);
    write_text(notes(ann_, ann_folder_), "Notes\nA\nB by Ann\n");
    set_synopsis(anns, "Told by Ann");
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    const std::string unread = service_.shared_book(collab_id())->versions.back().find("snapshotId")->as_string();
    write_text(notes(ann_, ann_folder_), "Notes\nA\nB by Ann\nC\n");
    ASSERT_EQ(sync(ann_, ann_folder_).find("pushed")->as_u64(), 1u);
    service_.update_shared_book(collab_id(), [&](TestSharedBook& b) { b.members.at(bob_.email()).role = GetParam(); });

    service_.script_matching("GET", ".*/snapshots/" + unread, ScriptedAnswer{.status = 404, .body = "{}", .times = -1});
    const Value lost = sync(bob_, bob_folder_);
    service_.clear_scripts();
    ASSERT_TRUE(lost.is_object());
    const std::vector<std::string> told = texts(*lost.find("warnings"));
    const std::string kept_as = " was changed by both of you; ann's version was kept and yours is kept as ";
    for (const std::string& kept :
         std::vector<std::string>{"manuscript/notes.md" + kept_as + "manuscript/notes (yours).md.",
                                  "book.json" + kept_as + "book (yours).json."})
        EXPECT_EQ(std::count(told.begin(), told.end(), kept), 1) << kept << ": " << json::to_compact(lost);
    EXPECT_EQ(*json::parse(read_text(bobs / "manifest.json")).find("synopsis"), Value("Told by Ann"));
    EXPECT_EQ(*json::parse(read_text(bobs / "book (yours).json")).find("synopsis"), Value("Told by Bob"));
    EXPECT_EQ(read_text(notes(bob_, bob_folder_)), "Notes\nA\nB by Ann\nC\n");
    EXPECT_EQ(read_text(bobs / "manuscript" / "notes (yours).md"), "Notes\nA\nB by Bob\n");
}

INSTANTIATE_TEST_SUITE_P(LoweredTo, LoweredLoserTest, ::testing::Values("editor", "commenter", "viewer"));

// Ann's version keeps Bob's scene and synopsis out, and Bob reads it; a
// later version of Cal's never reads on his computer, and Ann's after it
// stands in for it. He is told once of each file, by Ann's name, and keeps
// one copy of his.
TEST_F(HonestWordsTest, TheLoserIsToldOnceThoughALaterVersionWasNotRead) {
    share("cowriter");
    const fs::path anns = ann_.library() / ann_folder_;
    const fs::path bobs = bob_.library() / bob_folder_;
    set_scene(bob_, bob_folder_, {"One", "Two by Bob", "Three"});
    set_synopsis(bobs, "Told by Bob");
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    set_scene(ann_, ann_folder_, {"One", "Two by Ann", "Three"});
    set_synopsis(anns, "Told by Ann");
    ASSERT_EQ(sync(ann_, ann_folder_).find("conflicts")->as_array().size(), 1u);
    ASSERT_TRUE(sync(cal_, cal_folder_).is_object());
    write_text(notes(cal_, cal_folder_), "Notes\nBy Cal\n");
    ASSERT_TRUE(sync(cal_, cal_folder_).is_object());
    const std::string unread = service_.shared_book(collab_id())->versions.back().find("snapshotId")->as_string();
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    set_scene(ann_, ann_folder_, {"One", "Two by Ann", "Three", "Four by Ann"});
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());

    service_.script_matching("GET", ".*/snapshots/" + unread, ScriptedAnswer{.status = 404, .body = "{}", .times = -1});
    const Value lost = sync(bob_, bob_folder_);
    service_.clear_scripts();
    ASSERT_TRUE(lost.is_object());
    const std::vector<std::string> told = texts(*lost.find("warnings"));
    for (const std::string& file : {"scenes/" + scene_id_ + ".json", std::string("book.json")}) {
        EXPECT_EQ(std::count_if(told.begin(), told.end(),
                                [&](const std::string& text) {
                                    return text.starts_with(file + " was changed by both of you; ann's version");
                                }),
                  1)
            << file << ": " << json::to_compact(lost);
    }
    EXPECT_FALSE(holds_part(told, "cal's version was kept")) << json::to_compact(lost);
    EXPECT_EQ(*json::parse(read_text(bobs / "book (yours).json")).find("synopsis"), Value("Told by Bob"));
    EXPECT_FALSE(fs::exists(bobs / "book (yours 2).json"));
    EXPECT_EQ(scene(bob_, bob_folder_), (std::vector<std::string>{"One", "Two by Ann", "Three", "Four by Ann"}));
}

// Ann's version of the notes keeps Bob's out, but her push is held back
// (Cal's comment can't be read on her computer yet), and before it goes out
// she deletes the notes, renames them or turns them into a folder. The push
// that goes out at last still names Bob's version: he is told, by file and
// by name, and keeps his notes beside the others'.
class KeptOutThenRemovedTest : public HonestWordsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(KeptOutThenRemovedTest, TheLoserIsToldWhenTheWinnersFileWentBeforeHerPush) {
    share("cowriter", "commenter");
    write_text(notes(ann_, ann_folder_), "Notes\nA\nB\n");
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    ASSERT_TRUE(sync(cal_, cal_folder_).is_object());
    write_text(notes(bob_, bob_folder_), "Notes\nA\nB by Bob\n");
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    write_text(cal_.library() / cal_folder_ / "comments.json",
               json::to_compact(
                   Value::object({{"schemaVersion", 1},
                                  {"threads", Value::array({Value::object({{"id", "t1"},
                                                                           {"body", "Asked by Cal"},
                                                                           {"createdAt", "2026-01-05T00:00:00+00:00"},
                                                                           {"replies", Value::array({})},
                                                                           {"resolved", false}})})}})));
    ASSERT_EQ(sync(cal_, cal_folder_).find("pushed")->as_u64(), 1u);

    write_text(notes(ann_, ann_folder_), "Notes\nA\nB by Ann\n");
    const auto cals = collab::read_collab_state(cal_.app_folder(), book_id_);
    ASSERT_TRUE(cals);
    service_.script_matching("GET", ".*/blobs/" + cals->base.at("comments.json"),
                             ScriptedAnswer{.status = 404, .body = "{}", .times = -1});
    const Value held = sync(ann_, ann_folder_);
    service_.clear_scripts();
    ASSERT_TRUE(held.is_object());
    ASSERT_EQ(held.find("pushed")->as_u64(), 0u) << json::to_compact(held);
    ASSERT_TRUE(
        holds_part(texts(*held.find("warnings")), "manuscript/notes.md was changed by both of you; yours was kept."))
        << json::to_compact(held);

    const fs::path hers = notes(ann_, ann_folder_);
    const std::string how = GetParam();
    if (how == "deleted") {
        fs::remove(hers);
    } else if (how == "renamed") {
        fs::rename(hers, hers.parent_path() / "ideas.md");
    } else {
        fs::remove(hers);
        write_text(hers / "part.md", "Notes\nA\nB by Ann\n");
    }
    const Value went = sync(ann_, ann_folder_);
    ASSERT_TRUE(went.is_object());
    ASSERT_GE(went.find("pushed")->as_u64(), 1u) << json::to_compact(went);

    const Value lost = sync(bob_, bob_folder_);
    ASSERT_TRUE(lost.is_object());
    EXPECT_TRUE(holds_part(texts(*lost.find("warnings")),
                           "manuscript/notes.md was changed by both of you; ann's version was kept and yours is "
                           "kept as manuscript/notes (yours).md."))
        << json::to_compact(lost);
    EXPECT_EQ(read_text(bob_.library() / bob_folder_ / "manuscript" / "notes (yours).md"), "Notes\nA\nB by Bob\n");
    EXPECT_FALSE(fs::is_regular_file(notes(bob_, bob_folder_)));
}

INSTANTIATE_TEST_SUITE_P(Winner, KeptOutThenRemovedTest, ::testing::Values("deleted", "renamed", "folder"));

// The version a conflict keeps out carries another member's words: Bob
// added a line, Cal then changed another one on top of his, and Ann's
// change meets both. Bob is told too, by file and by name, and keeps his
// version beside the notes; so is Cal.
TEST_F(HonestWordsTest, EveryMemberWhoseWordsTheVersionKeptOutCarriedIsTold) {
    share("cowriter");
    const Value won = ann_keeps_out_cals_notes_on_bobs();
    ASSERT_TRUE(won.is_object());
    ASSERT_TRUE(
        holds_part(texts(*won.find("warnings")), "manuscript/notes.md was changed by both of you; yours was kept."))
        << json::to_compact(won);

    for (auto [who, folder, kept] : {std::tuple{&bob_, bob_folder_, "Notes\nA\nA by Bob\nB\n"},
                                     std::tuple{&cal_, cal_folder_, "Notes\nA by Cal\nA by Bob\nB\n"}}) {
        const Value lost = sync(*who, folder);
        ASSERT_TRUE(lost.is_object());
        EXPECT_TRUE(holds_part(texts(*lost.find("warnings")),
                               "manuscript/notes.md was changed by both of you; ann's version was kept and yours "
                               "is kept as manuscript/notes (yours"))
            << who->name() << ": " << json::to_compact(lost);
        EXPECT_EQ(read_text(notes(*who, folder)), "Notes\nA by Ann\n") << who->name();
        bool holds = false;
        for (const auto& entry : fs::directory_iterator(who->library() / folder / "manuscript"))
            holds = holds ||
                    (entry.path().filename().string().starts_with("notes (yours") && read_text(entry.path()) == kept);
        EXPECT_TRUE(holds) << who->name() << " keeps no copy of the version left out";
    }
}

// Ann's version keeps out Cal's notes, which carried Bob's line, and Bob's
// before them: both lose the file. Bob syncs first and sends his copy,
// "notes (yours).md", as a new file of the book; Cal's copy takes the next
// name that neither her folder nor the book holds, so that it never meets
// Bob's as a change of the same file, and each keeps her own version under
// her own name on every computer. So where the version that kept Cal's out
// never reads on her computer and a later whole book stands in for it.
class TwoLosersTest : public HonestWordsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TwoLosersTest, EachKeepsHersUnderANameOfHerOwn) {
    const bool unread = GetParam();
    share("cowriter");
    ASSERT_TRUE(ann_keeps_out_cals_notes_on_bobs().is_object());
    const std::string anns = service_.shared_book(collab_id())->versions.back().find("snapshotId")->as_string();
    if (unread) {
        write_text(ann_.library() / ann_folder_ / "manuscript" / "more.md", "More\n");
        ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    }

    const Value bobs = sync(bob_, bob_folder_);
    ASSERT_TRUE(bobs.is_object());
    EXPECT_TRUE(holds_part(texts(*bobs.find("warnings")), "is kept as manuscript/notes (yours).md."))
        << json::to_compact(bobs);
    if (unread)
        service_.script_matching("GET", ".*/snapshots/" + anns,
                                 ScriptedAnswer{.status = 404, .body = "{}", .times = -1});
    const Value cals = sync(cal_, cal_folder_);
    service_.clear_scripts();
    ASSERT_TRUE(cals.is_object());
    EXPECT_TRUE(holds_part(texts(*cals.find("warnings")),
                           "manuscript/notes.md was changed by both of you; ann's version was kept and yours is kept "
                           "as manuscript/notes (yours 2).md."))
        << json::to_compact(cals);

    for (int round = 0; round < 2; ++round) {
        for (auto [who, folder] :
             {std::pair{&ann_, ann_folder_}, std::pair{&bob_, bob_folder_}, std::pair{&cal_, cal_folder_}}) {
            const Value status = sync(*who, folder);
            ASSERT_TRUE(status.is_object());
            EXPECT_FALSE(holds_part(texts(*status.find("warnings")), "was changed by both of you"))
                << who->name() << ": " << json::to_compact(status);
        }
    }
    for (auto [who, folder] :
         {std::pair{&ann_, ann_folder_}, std::pair{&bob_, bob_folder_}, std::pair{&cal_, cal_folder_}}) {
        const fs::path manuscript = who->library() / folder / "manuscript";
        EXPECT_EQ(read_text(manuscript / "notes.md"), "Notes\nA by Ann\n") << who->name();
        EXPECT_EQ(read_text(manuscript / "notes (yours).md"), "Notes\nA\nA by Bob\nB\n") << who->name();
        EXPECT_EQ(read_text(manuscript / "notes (yours 2).md"), "Notes\nA by Cal\nA by Bob\nB\n") << who->name();
        EXPECT_FALSE(fs::exists(manuscript / "notes (yours 3).md")) << who->name();
        EXPECT_FALSE(fs::exists(manuscript / "notes (yours) (yours).md")) << who->name();
    }
}

INSTANTIATE_TEST_SUITE_P(WinnerRead, TwoLosersTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "never" : "yes"; });

// The version a conflict keeps out is named by the member who wrote it,
// also when this computer first met it in a later version of someone else
// (it waited to be read while the version that brought it was passed).
TEST_F(HonestWordsTest, TheVersionKeptOutIsNamedByItsAuthorWhenItWaitedToBeRead) {
    share("cowriter");
    write_text(notes(bob_, bob_folder_), "Notes by Bob\n");
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());

    write_text(notes(ann_, ann_folder_), "Notes by Ann\n");
    service_.script_matching("GET", ".*/blobs/.*", ScriptedAnswer{.status = 404, .body = "{}", .times = -1});
    const Value waited = sync(ann_, ann_folder_);
    service_.clear_scripts();
    ASSERT_TRUE(waited.is_object());
    ASSERT_TRUE(holds_part(texts(*waited.find("warnings")),
                           said(collab::NoteKind::ChangeWaiting, "manuscript/notes.md", "bob")))
        << json::to_compact(waited);

    ASSERT_TRUE(sync(cal_, cal_folder_).is_object());
    write_text(cal_.library() / cal_folder_ / "manuscript" / "cal.md", "Cal's\n");
    ASSERT_TRUE(sync(cal_, cal_folder_).is_object());

    const Value won = sync(ann_, ann_folder_);
    ASSERT_TRUE(won.is_object());
    EXPECT_TRUE(
        holds_part(texts(*won.find("warnings")), "manuscript/notes.md was changed by both of you; yours was kept."))
        << json::to_compact(won);

    const Value cals = sync(cal_, cal_folder_);
    ASSERT_TRUE(cals.is_object());
    EXPECT_FALSE(holds_part(texts(*cals.find("warnings")), "was changed by both of you")) << json::to_compact(cals);
    EXPECT_FALSE(fs::exists(cal_.library() / cal_folder_ / "manuscript" / "notes (yours).md"));
    const Value lost = sync(bob_, bob_folder_);
    ASSERT_TRUE(lost.is_object());
    EXPECT_TRUE(holds_part(texts(*lost.find("warnings")),
                           "manuscript/notes.md was changed by both of you; ann's version was kept and yours "
                           "is kept as manuscript/notes (yours).md."))
        << json::to_compact(lost);
    EXPECT_EQ(read_text(notes(bob_, bob_folder_)), "Notes by Ann\n");
    EXPECT_EQ(read_text(bob_.library() / bob_folder_ / "manuscript" / "notes (yours).md"), "Notes by Bob\n");
}

// The author named when the conflict was met stands when the push fails
// and a later version of someone else lists the version kept out too.
TEST_F(HonestWordsTest, TheAuthorNamedWhenAConflictWasMetStandsAfterAFailedPush) {
    share("cowriter");
    write_text(notes(bob_, bob_folder_), "Notes by Bob\n");
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    ASSERT_TRUE(sync(cal_, cal_folder_).is_object());

    write_text(notes(ann_, ann_folder_), "Notes by Ann\n");
    service_.script_matching("POST", ".*/blobs/check", ScriptedAnswer{.status = 500, .body = "{}"});
    error(ann_, "collab_sync", Value::object({{"folderName", ann_folder_}}));
    service_.clear_scripts();
    write_text(cal_.library() / cal_folder_ / "manuscript" / "cal.md", "Cal's\n");
    ASSERT_TRUE(sync(cal_, cal_folder_).is_object());
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());

    const Value cals = sync(cal_, cal_folder_);
    ASSERT_TRUE(cals.is_object());
    EXPECT_FALSE(holds_part(texts(*cals.find("warnings")), "was changed by both of you")) << json::to_compact(cals);
    const Value lost = sync(bob_, bob_folder_);
    ASSERT_TRUE(lost.is_object());
    EXPECT_TRUE(holds_part(texts(*lost.find("warnings")),
                           "manuscript/notes.md was changed by both of you; ann's version was kept and yours "
                           "is kept as manuscript/notes (yours).md."))
        << json::to_compact(lost);
    EXPECT_EQ(read_text(bob_.library() / bob_folder_ / "manuscript" / "notes (yours).md"), "Notes by Bob\n");
}

// Whether Bob's line reached Cal's merge before Ann's rewrite kept it out:
// Bob had not synced since, or had taken Cal's merge first.
struct KeptOutThroughAMerge {
    const char* name;
    bool bob_took_the_merge;
};
void PrintTo(const KeptOutThroughAMerge& c, std::ostream* out) { *out << c.name; }
class KeptOutThroughAMergeTest : public HonestWordsTest, public ::testing::WithParamInterface<KeptOutThroughAMerge> {};

// Bob adds a line to the scene and to the notes; Cal, changing the second
// line of each, merges Bob's in and pushes; Ann changes the same second
// lines and keeps hers. The version kept out is Cal's, but Bob's lines are
// in it and nowhere in the book: Bob is told too, by file and by Ann's
// name, and keeps his version. Ann, whose version won, is told as before.
TEST_P(KeptOutThroughAMergeTest, EveryMemberWhoseLinesTheVersionKeptOutHeldIsTold) {
    share("cowriter");
    write_text(notes(ann_, ann_folder_), "One\nTwo\nThree\n");
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    ASSERT_TRUE(sync(cal_, cal_folder_).is_object());
    set_scene(bob_, bob_folder_, {"One", "Two", "Three", "Four by Bob"});
    write_text(notes(bob_, bob_folder_), "One\nTwo\nThree\nFour by Bob\n");
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    set_scene(cal_, cal_folder_, {"One", "Two by Cal", "Three"});
    write_text(notes(cal_, cal_folder_), "One\nTwo by Cal\nThree\n");
    ASSERT_TRUE(sync(cal_, cal_folder_).is_object());
    ASSERT_EQ(scene(cal_, cal_folder_), (std::vector<std::string>{"One", "Two by Cal", "Three", "Four by Bob"}));
    ASSERT_EQ(read_text(notes(cal_, cal_folder_)), "One\nTwo by Cal\nThree\nFour by Bob\n");
    if (GetParam().bob_took_the_merge) ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    const std::vector<std::string> bobs = scene(bob_, bob_folder_);
    const std::string bobs_notes = read_text(notes(bob_, bob_folder_));

    set_scene(ann_, ann_folder_, {"One", "Two by Ann", "Three"});
    write_text(notes(ann_, ann_folder_), "One\nTwo by Ann\nThree\n");
    const Value won = sync(ann_, ann_folder_);
    ASSERT_TRUE(won.is_object());
    EXPECT_EQ(won.find("conflicts")->as_array().size(), 1u) << json::to_compact(won);

    bobs_sync_tells_him_and_keeps_his(
        Outcome{.anns_notes = "One\nTwo by Ann\nThree\n", .his_scene = bobs, .his_notes = bobs_notes});

    // Cal, whose version it was, is told as before.
    const Value cals = sync(cal_, cal_folder_);
    ASSERT_TRUE(cals.is_object());
    EXPECT_TRUE(holds_part(texts(*cals.find("warnings")), "scenes/" + scene_id_ + ".json was changed by both of you"))
        << json::to_compact(cals);
}

INSTANTIATE_TEST_SUITE_P(Merged, KeptOutThroughAMergeTest,
                         ::testing::Values(KeptOutThroughAMerge{"BobNotSyncedSince", false},
                                           KeptOutThroughAMerge{"BobTookTheMerge", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A paragraph of text with a mark of a member who may only mark the text:
// a commenter's comment on its words, an editor's suggested words after
// them.
Value commented(const std::string& text, const std::string& id) {
    return Value::object(
        {{"type", "paragraph"},
         {"content", Value::array({Value::object(
                         {{"type", "text"},
                          {"text", text},
                          {"marks", Value::array({Value::object(
                                        {{"type", "comment"}, {"attrs", Value::object({{"id", id}})}})})}})})}});
}
Value suggested(const std::string& text, const std::string& id) {
    return Value::object(
        {{"type", "paragraph"},
         {"content",
          Value::array(
              {Value::object({{"type", "text"}, {"text", text}}),
               Value::object({{"type", "text"},
                              {"text", " " + id},
                              {"marks", Value::array({Value::object({{"type", "suggestionInsert"},
                                                                     {"attrs", Value::object({{"id", id}})}})})}})})}});
}

// A file a commenter marked, which Ann's computer couldn't read for ten
// minutes.
struct UnreadComment {
    const char* name;
    bool in_scene;  // else a thread of comments.json
};
void PrintTo(const UnreadComment& c, std::ostream* out) { *out << c.name; }
class UnreadCommentTest : public HonestWordsTest, public ::testing::WithParamInterface<UnreadComment> {};

// Bob, a commenter, comments; his file answers 404 to Ann for ten
// minutes, after which her computer passes it over as content that can't
// be right and her version goes out without it. Bob's words left the book:
// he is told at his next sync, by file and by Ann's name, and keeps his
// version (the scene in its history, comments.json beside it).
TEST_P(UnreadCommentTest, TheCommenterWhoseChangeWasPassedOverIsToldAndKeepsIt) {
    ManualClock clock(Timestamp::from_unix_millis(1'767'225'600'000));
    ScopedClock scoped(clock);
    share("commenter");
    const fs::path bobs = bob_.library() / bob_folder_;
    const std::string path = GetParam().in_scene ? "scenes/" + scene_id_ + ".json" : "comments.json";
    if (GetParam().in_scene) {
        Value marked = scene_file(scene_id_, {"One", "Two", "Three"});
        (*marked.find("doc"))["content"].as_array()[1] = commented("Two", "c1");
        write_text(bobs / path, json::to_pretty(marked));
    } else {
        write_text(bobs / path,
                   json::to_compact(Value::object(
                       {{"schemaVersion", 1},
                        {"threads", Value::array({Value::object({{"id", "t1"},
                                                                 {"body", "Asked by Bob"},
                                                                 {"createdAt", "2026-01-05T00:00:00+00:00"},
                                                                 {"replies", Value::array({})},
                                                                 {"resolved", false}})})}})));
    }
    const std::string bobs_version = read_text(bobs / path);
    ASSERT_EQ(sync(bob_, bob_folder_).find("pushed")->as_u64(), 1u);

    service_.script_matching("GET", ".*/blobs/.*", ScriptedAnswer{.status = 404, .body = "{}", .times = -1});
    ASSERT_TRUE(holds_part(texts(*sync(ann_, ann_folder_).find("warnings")), "couldn't be read yet"));
    clock.advance_millis(10 * 60'000 + 1000);
    const Value passed = sync(ann_, ann_folder_);
    service_.clear_scripts();
    ASSERT_TRUE(passed.is_object());
    EXPECT_TRUE(holds_part(texts(*passed.find("warnings")), "bob's change to " + path + " wasn't taken"))
        << json::to_compact(passed);
    EXPECT_EQ(passed.find("pushed")->as_u64(), 1u) << json::to_compact(passed);

    clock.advance_millis(1000);
    const Value lost = sync(bob_, bob_folder_);
    ASSERT_TRUE(lost.is_object());
    const std::string kept = GetParam().in_scene ? "in the scene's history" : "as comments (yours).json";
    EXPECT_TRUE(holds_part(texts(*lost.find("warnings")),
                           path + " was changed by both of you; ann's version was kept and yours is kept " + kept))
        << json::to_compact(lost);
    EXPECT_EQ(read_text(bobs / path), read_text(ann_.library() / ann_folder_ / path));
    if (GetParam().in_scene) {
        const std::vector<Value> history = history_files(bobs);
        EXPECT_NE(std::find(history.begin(), history.end(), json::parse(bobs_version)), history.end());
    } else {
        EXPECT_EQ(read_text(bobs / "comments (yours).json"), bobs_version);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, UnreadCommentTest,
                         ::testing::Values(UnreadComment{"InAScene", true}, UnreadComment{"InComments", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Cal, a commenter, opens a thread; its file answers 404 to Bob, a viewer,
// for ten minutes, after which his computer passes it over for good. Ann,
// who read it, writes again: her version holds Cal's thread as her own
// entry now, which is never dropped for good for being unreadable, and
// Bob's copy takes it once it reads.
TEST_F(HonestWordsTest, AnOwnersEntryOfAThreadPassedOverForGoodIsTakenOnceItReads) {
    ManualClock clock(Timestamp::from_unix_millis(1'767'225'600'000));
    ScopedClock scoped(clock);
    share("viewer", "commenter");
    const fs::path cals = cal_.library() / cal_folder_;
    const fs::path bobs = bob_.library() / bob_folder_;
    write_text(cals / "comments.json", comments("Asked by Cal"));
    ASSERT_EQ(sync(cal_, cal_folder_).find("pushed")->as_u64(), 1u);
    const std::string thread = service_.shared_book(collab_id())->versions.back().find("snapshotId")->as_string();

    service_.script_matching("GET", ".*/blobs/.*", ScriptedAnswer{.status = 404, .body = "{}", .times = -1});
    ASSERT_TRUE(holds_part(texts(*sync(bob_, bob_folder_).find("warnings")), "couldn't be read yet"));
    clock.advance_millis(10 * 60'000 + 1000);
    const Value passed = sync(bob_, bob_folder_);
    ASSERT_TRUE(passed.is_object());
    ASSERT_TRUE(holds_part(texts(*passed.find("warnings")), "cal's change to comments.json wasn't taken"))
        << json::to_compact(passed);
    service_.clear_scripts();

    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    ASSERT_EQ(read_text(ann_.library() / ann_folder_ / "comments.json"), comments("Asked by Cal"));
    write_text(notes(ann_, ann_folder_), "Notes by Ann\n");
    ASSERT_EQ(sync(ann_, ann_folder_).find("pushed")->as_u64(), 1u);
    ASSERT_NE(service_.shared_book(collab_id())->versions.back().find("snapshotId")->as_string(), thread);

    clock.advance_millis(1000);
    const Value read = sync(bob_, bob_folder_);
    ASSERT_TRUE(read.is_object());
    EXPECT_EQ(read_text(bobs / "comments.json"), comments("Asked by Cal")) << json::to_compact(read);
    EXPECT_EQ(read_text(notes(bob_, bob_folder_)), "Notes by Ann\n");
}

// Bob, an editor, suggests words in the second line and syncs; then,
// on his computer only, he rewrites that line itself, which his role can't
// send. Ann rewrites the same line and keeps hers. What left the book is
// the version Bob sent, which his file no longer holds: it is kept in his
// history too, beside the file as it was.
TEST_F(HonestWordsTest, TheVersionLeftOutIsKeptWhereTheFileChangedSince) {
    share("editor");
    const fs::path bobs = bob_.library() / bob_folder_;
    const std::string path = "scenes/" + scene_id_ + ".json";
    Value sent = scene_file(scene_id_, {"One", "Two", "Three"});
    (*sent.find("doc"))["content"].as_array()[1] = suggested("Two", "s1");
    write_text(bobs / path, json::to_pretty(sent));
    ASSERT_EQ(sync(bob_, bob_folder_).find("pushed")->as_u64(), 1u);
    set_scene(bob_, bob_folder_, {"One", "Two as Bob has it", "Three"});

    set_scene(ann_, ann_folder_, {"One", "Two by Ann", "Three"});
    const Value won = sync(ann_, ann_folder_);
    ASSERT_TRUE(won.is_object());
    EXPECT_EQ(won.find("conflicts")->as_array().size(), 1u) << json::to_compact(won);

    const Value lost = sync(bob_, bob_folder_);
    ASSERT_TRUE(lost.is_object());
    EXPECT_TRUE(holds_part(texts(*lost.find("warnings")),
                           path + " was changed by both of you; ann's version was kept and yours is kept in the "
                                  "scene's history."))
        << json::to_compact(lost);
    EXPECT_EQ(scene(bob_, bob_folder_), (std::vector<std::string>{"One", "Two by Ann", "Three"}));
    const std::vector<Value> history = history_files(bobs);
    EXPECT_NE(std::find(history.begin(), history.end(), sent), history.end());
    EXPECT_NE(
        std::find_if(history.begin(), history.end(),
                     [](const Value& copy) {
                         return paragraphs_of(copy) == std::vector<std::string>{"One", "Two as Bob has it", "Three"};
                     }),
        history.end());
}

// A member who may only mark the text (an editor, a commenter) marks the
// second line and syncs; Ann rewrites that line and keeps hers, then
// writes again. The version that kept Bob's marks out never reads on his
// computer, and Ann's later one stands in for it: he is told, by file and
// by name, and keeps his version in the scene's history.
struct UnreadMarker {
    const char* role;
    Value (*marked)(const std::string& text, const std::string& id);
};
void PrintTo(const UnreadMarker& c, std::ostream* out) { *out << c.role; }
class UnreadMarkerTest : public HonestWordsTest, public ::testing::WithParamInterface<UnreadMarker> {};

TEST_P(UnreadMarkerTest, TheMarkerWhoCouldNotReadTheVersionThatKeptHerMarksOutKeepsThem) {
    share(GetParam().role);
    const fs::path bobs = bob_.library() / bob_folder_;
    const std::string path = "scenes/" + scene_id_ + ".json";
    Value sent = scene_file(scene_id_, {"One", "Two", "Three"});
    (*sent.find("doc"))["content"].as_array()[1] = GetParam().marked("Two", "m1");
    write_text(bobs / path, json::to_pretty(sent));
    ASSERT_EQ(sync(bob_, bob_folder_).find("pushed")->as_u64(), 1u);

    set_scene(ann_, ann_folder_, {"One", "Two by Ann", "Three"});
    const Value won = sync(ann_, ann_folder_);
    ASSERT_TRUE(won.is_object());
    ASSERT_EQ(won.find("conflicts")->as_array().size(), 1u) << json::to_compact(won);
    const std::string unread = service_.shared_book(collab_id())->versions.back().find("snapshotId")->as_string();
    set_scene(ann_, ann_folder_, {"One", "Two by Ann", "Three by Ann"});
    ASSERT_EQ(sync(ann_, ann_folder_).find("pushed")->as_u64(), 1u);

    service_.script_matching("GET", ".*/snapshots/" + unread, ScriptedAnswer{.status = 404, .body = "{}", .times = -1});
    const Value lost = sync(bob_, bob_folder_);
    service_.clear_scripts();
    ASSERT_TRUE(lost.is_object());
    EXPECT_TRUE(holds_part(texts(*lost.find("warnings")),
                           path + " was changed by both of you; ann's version was kept and yours is kept in the "
                                  "scene's history."))
        << json::to_compact(lost);
    EXPECT_EQ(scene(bob_, bob_folder_), (std::vector<std::string>{"One", "Two by Ann", "Three by Ann"}));
    const std::vector<Value> history = history_files(bobs);
    EXPECT_NE(std::find(history.begin(), history.end(), sent), history.end());
}

INSTANTIATE_TEST_SUITE_P(Roles, UnreadMarkerTest,
                         ::testing::Values(UnreadMarker{"editor", suggested}, UnreadMarker{"commenter", commented}),
                         [](const auto& info) { return std::string(info.param.role); });

// Bob, who may only mark the text, marks the second line after a version
// of Cal's that Ann's computer can't read yet; Cal's next version, a whole
// book, stands in for both there and holds Bob's marks. Cal adds a line to
// the scene in neither, in the version unread or in the whole book. Ann
// rewrites the marked line and keeps hers: Bob is told, by file and by
// Ann's name, and keeps his version in the scene's history. So is Cal:
// what his version unread there held is unknown, and his words may have
// left with Bob's marks.
struct StoodInMarker {
    const char* role;
    Value (*marked)(const std::string& text, const std::string& id);
    const char* cal_writes;  // "", "unread" or "whole"
};
void PrintTo(const StoodInMarker& c, std::ostream* out) { *out << c.role << ", cal writes: " << c.cal_writes; }
class StoodInMarkerTest : public HonestWordsTest, public ::testing::WithParamInterface<StoodInMarker> {};

TEST_P(StoodInMarkerTest, TheMarkerWhoseChangeAWholeBookCarriedIsToldWhenItIsKeptOut) {
    share(GetParam().role);
    const fs::path bobs = bob_.library() / bob_folder_;
    const std::string path = "scenes/" + scene_id_ + ".json";
    const std::string cal_writes = GetParam().cal_writes;
    write_text(notes(cal_, cal_folder_), "Notes\nBy Cal\n");
    if (cal_writes == "unread") cal_adds_a_line(path);
    ASSERT_GE(sync(cal_, cal_folder_).find("pushed")->as_u64(), 1u);
    const std::string unread = service_.shared_book(collab_id())->versions.back().find("snapshotId")->as_string();

    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    Value sent = json::parse(read_text(bobs / path));
    (*sent.find("doc"))["content"].as_array()[1] = GetParam().marked("Two", "m1");
    write_text(bobs / path, json::to_pretty(sent));
    ASSERT_EQ(sync(bob_, bob_folder_).find("pushed")->as_u64(), 1u);

    ASSERT_TRUE(sync(cal_, cal_folder_).is_object());
    write_text(notes(cal_, cal_folder_), "Notes\nBy Cal\nAgain\n");
    if (cal_writes == "whole") cal_adds_a_line(path);
    ASSERT_GE(sync(cal_, cal_folder_).find("pushed")->as_u64(), 1u);

    ann_rewrites_the_second_line_while(".*/snapshots/" + unread);
    bob_and_cal_are_told(sent);
}

INSTANTIATE_TEST_SUITE_P(Roles, StoodInMarkerTest,
                         ::testing::Values(StoodInMarker{"editor", suggested, ""},
                                           StoodInMarker{"commenter", commented, ""},
                                           StoodInMarker{"editor", suggested, "unread"},
                                           StoodInMarker{"commenter", commented, "whole"}),
                         [](const auto& info) {
                             const std::string writes = info.param.cal_writes;
                             return std::string(info.param.role) + (writes.empty() ? "" : "_cal_writes_" + writes);
                         });

// Bob, who may only mark the text, marks the second line; his file can't
// be read on Ann's computer yet, so his change waits there. Cal, who read
// it, adds a line on top, and Ann's computer takes Cal's in place of Bob's.
// Ann rewrites the marked line and keeps hers: Bob is told, by file and by
// Ann's name, and keeps his version in the scene's history.
class TakenOverAWaitTest : public HonestWordsTest, public ::testing::WithParamInterface<UnreadMarker> {};

TEST_P(TakenOverAWaitTest, TheMarkerWhoseWaitingChangeALaterOneCarriedIsToldWhenItIsKeptOut) {
    share(GetParam().role);
    const fs::path bobs = bob_.library() / bob_folder_;
    const std::string path = "scenes/" + scene_id_ + ".json";
    Value sent = scene_file(scene_id_, {"One", "Two", "Three"});
    (*sent.find("doc"))["content"].as_array()[1] = GetParam().marked("Two", "m1");
    write_text(bobs / path, json::to_pretty(sent));
    ASSERT_EQ(sync(bob_, bob_folder_).find("pushed")->as_u64(), 1u);
    const auto bobs_state = collab::read_collab_state(bob_.app_folder(), book_id_);
    ASSERT_TRUE(bobs_state);
    const std::string bobs_blob = bobs_state->base.at(path);

    service_.script_matching("GET", ".*/blobs/" + bobs_blob, ScriptedAnswer{.status = 404, .body = "{}", .times = -1});
    const Value waited = sync(ann_, ann_folder_);
    service_.clear_scripts();
    ASSERT_TRUE(waited.is_object());
    ASSERT_TRUE(holds_part(texts(*waited.find("warnings")), "couldn't be read yet")) << json::to_compact(waited);

    ASSERT_TRUE(sync(cal_, cal_folder_).is_object());
    cal_adds_a_line(path);
    ASSERT_EQ(sync(cal_, cal_folder_).find("pushed")->as_u64(), 1u);

    ann_rewrites_the_second_line_while(".*/blobs/" + bobs_blob);
    bob_and_cal_are_told(sent);
}

INSTANTIATE_TEST_SUITE_P(Roles, TakenOverAWaitTest,
                         ::testing::Values(UnreadMarker{"editor", suggested}, UnreadMarker{"commenter", commented}),
                         [](const auto& info) { return std::string(info.param.role); });

// Cal changes the second line of the scene and Bob writes on top of Cal's
// version; Ann, who rewrote that line, reads Cal's version but not yet
// Bob's, and keeps hers: her push goes out with her notes but without the
// scene, held back by Bob's change. Once Bob's reads, her scene goes out
// over both, and still names Cal's version: Cal is told, by file and by
// Ann's name, and keeps hers in the scene's history; Bob is told where his
// own line left too.
struct HeldBackLoser {
    const char* cal_role;
    bool bob_same_line;  // Bob changes the line Ann rewrote, else adds one
};
void PrintTo(const HeldBackLoser& c, std::ostream* out) {
    *out << c.cal_role << (c.bob_same_line ? ", bob on the same line" : "");
}
class HeldBackLoserTest : public HonestWordsTest, public ::testing::WithParamInterface<HeldBackLoser> {};

TEST_P(HeldBackLoserTest, TheVersionKeptOutIsNamedWhenTheSceneWentOutAfterAPushWithoutIt) {
    const bool commenter = std::string(GetParam().cal_role) == "commenter";
    share("cowriter", GetParam().cal_role);
    const std::string path = "scenes/" + scene_id_ + ".json";
    const fs::path cals = cal_.library() / cal_folder_;
    Value sent = scene_file(scene_id_, {"One", "Two by Cal", "Three"});
    if (commenter) {
        sent = scene_file(scene_id_, {"One", "Two", "Three"});
        (*sent.find("doc"))["content"].as_array()[1] = commented("Two", "c1");
    }
    write_text(cals / path, json::to_pretty(sent));
    ASSERT_EQ(sync(cal_, cal_folder_).find("pushed")->as_u64(), 1u);

    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    Value bobs = json::parse(read_text(bob_.library() / bob_folder_ / path));
    auto& paragraphs = (*bobs.find("doc"))["content"].as_array();
    const Value line = *scene_file(scene_id_, {GetParam().bob_same_line ? "Two by Bob" : "Four by Bob"})
                            .find("doc")
                            ->find("content")
                            ->as_array()
                            .begin();
    if (GetParam().bob_same_line) {
        paragraphs[1] = line;
    } else {
        paragraphs.push_back(line);
    }
    write_text(bob_.library() / bob_folder_ / path, json::to_pretty(bobs));
    ASSERT_EQ(sync(bob_, bob_folder_).find("pushed")->as_u64(), 1u);
    const auto bobs_state = collab::read_collab_state(bob_.app_folder(), book_id_);
    ASSERT_TRUE(bobs_state);

    set_scene(ann_, ann_folder_, {"One", "Two by Ann", "Three"});
    write_text(notes(ann_, ann_folder_), "Notes by Ann\n");
    service_.script_matching("GET", ".*/blobs/" + bobs_state->base.at(path),
                             ScriptedAnswer{.status = 404, .body = "{}", .times = -1});
    const Value held = sync(ann_, ann_folder_);
    service_.clear_scripts();
    ASSERT_TRUE(held.is_object());
    ASSERT_EQ(held.find("conflicts")->as_array().size(), 1u) << json::to_compact(held);
    ASSERT_EQ(held.find("pushed")->as_u64(), 1u) << json::to_compact(held);
    ASSERT_TRUE(holds_part(texts(*held.find("warnings")), "Your change to " + path + " stays on this computer only"))
        << json::to_compact(held);

    const Value went = sync(ann_, ann_folder_);
    ASSERT_TRUE(went.is_object());
    ASSERT_GE(went.find("pushed")->as_u64(), 1u) << json::to_compact(went);
    EXPECT_EQ(scene(ann_, ann_folder_)[1], "Two by Ann");

    const std::string kept = path +
                             " was changed by both of you; ann's version was kept and yours is kept in the "
                             "scene's history.";
    const Value lost = sync(cal_, cal_folder_);
    ASSERT_TRUE(lost.is_object());
    EXPECT_TRUE(holds_part(texts(*lost.find("warnings")), kept)) << json::to_compact(lost);
    EXPECT_EQ(scene(cal_, cal_folder_), scene(ann_, ann_folder_));
    const std::vector<Value> history = history_files(cals);
    EXPECT_NE(std::find(history.begin(), history.end(), sent), history.end());
    const Value his = sync(bob_, bob_folder_);
    ASSERT_TRUE(his.is_object());
    EXPECT_EQ(holds_part(texts(*his.find("warnings")), kept), GetParam().bob_same_line) << json::to_compact(his);
}

INSTANTIATE_TEST_SUITE_P(Cal, HeldBackLoserTest,
                         ::testing::Values(HeldBackLoser{"cowriter", false}, HeldBackLoser{"cowriter", true},
                                           HeldBackLoser{"commenter", false}),
                         [](const auto& info) {
                             return std::string(info.param.cal_role) + (info.param.bob_same_line ? "_same_line" : "");
                         });

// Ann's version keeps Bob's scene (or notes) out, and never reads on his
// computer; Ann then deletes the file, and her later version, without it,
// stands in for the one unread. Bob is told, by file and by Ann's name, and
// keeps his version: the scene in its history, the notes beside them.
struct UnreadThenDeleted {
    const char* bob_role;
    bool scene;  // else the notes
};
void PrintTo(const UnreadThenDeleted& c, std::ostream* out) { *out << c.bob_role << (c.scene ? ", scene" : ", notes"); }
class UnreadThenDeletedTest : public HonestWordsTest, public ::testing::WithParamInterface<UnreadThenDeleted> {};

TEST_P(UnreadThenDeletedTest, TheLoserIsToldWhenTheVersionThatKeptHisOutWasNotReadAndTheFileWent) {
    share(GetParam().bob_role);
    const fs::path anns = ann_.library() / ann_folder_;
    const fs::path bobs = bob_.library() / bob_folder_;
    const std::string path = GetParam().scene ? "scenes/" + scene_id_ + ".json" : "manuscript/notes.md";
    Value sent = scene_file(scene_id_, {"One", "Two by Bob", "Three"});
    if (std::string(GetParam().bob_role) == "commenter") {
        sent = scene_file(scene_id_, {"One", "Two", "Three"});
        (*sent.find("doc"))["content"].as_array()[1] = commented("Two", "c1");
    }
    if (GetParam().scene) {
        write_text(bobs / path, json::to_pretty(sent));
    } else {
        write_text(bobs / path, "Notes by Bob\n");
    }
    const std::string bobs_version = read_text(bobs / path);
    ASSERT_EQ(sync(bob_, bob_folder_).find("pushed")->as_u64(), 1u);

    if (GetParam().scene) {
        set_scene(ann_, ann_folder_, {"One", "Two by Ann", "Three"});
    } else {
        write_text(anns / path, "Notes by Ann\n");
    }
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    const std::string unread = service_.shared_book(collab_id())->versions.back().find("snapshotId")->as_string();
    fs::remove(anns / path);
    ASSERT_GE(sync(ann_, ann_folder_).find("pushed")->as_u64(), 1u);

    service_.script_matching("GET", ".*/snapshots/" + unread, ScriptedAnswer{.status = 404, .body = "{}", .times = -1});
    const Value lost = sync(bob_, bob_folder_);
    service_.clear_scripts();
    ASSERT_TRUE(lost.is_object());
    const std::string kept = GetParam().scene ? "in the scene's history" : "as manuscript/notes (yours).md";
    EXPECT_TRUE(holds_part(texts(*lost.find("warnings")),
                           path + " was changed by both of you; ann's version was kept and yours is kept " + kept))
        << json::to_compact(lost);
    EXPECT_FALSE(fs::exists(bobs / path));
    if (GetParam().scene) {
        const std::vector<Value> history = history_files(bobs);
        EXPECT_NE(std::find(history.begin(), history.end(), json::parse(bobs_version)), history.end());
    } else {
        EXPECT_EQ(read_text(bobs / "manuscript" / "notes (yours).md"), bobs_version);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, UnreadThenDeletedTest,
                         ::testing::Values(UnreadThenDeleted{"cowriter", true}, UnreadThenDeleted{"cowriter", false},
                                           UnreadThenDeleted{"commenter", true}),
                         [](const auto& info) {
                             return std::string(info.param.bob_role) + (info.param.scene ? "_scene" : "_notes");
                         });

struct RewrittenMarksCase {
    const char* role;
    Value (*marked)(const std::string& text, const std::string& id);
    const char* left_out;            // how the warning begins
    std::vector<std::string> kept;   // her version, in the history
    std::vector<std::string> taken;  // the scene she takes
};
class MarksMeetARewriteTest : public HonestWordsTest, public ::testing::WithParamInterface<RewrittenMarksCase> {};

// A member who may only mark the text (a commenter, an editor) marks two
// paragraphs, one of which the owner rewrites meanwhile: she takes the
// owner's text (her own version, which reverts the rewrite, could never go
// out), her mark on the paragraph still standing is carried over and goes
// out, the other is in her history, and she is told.
TEST_P(MarksMeetARewriteTest, SheTakesTheRewrittenTextWithTheMarksThatStillFit) {
    const RewrittenMarksCase& c = GetParam();
    share(c.role);
    set_scene(ann_, ann_folder_, {"One", "Two, rewritten", "Three"});
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());

    Value marking = scene_file(scene_id_, {"One", "Two", "Three"});
    json::Array& nodes = marking["doc"]["content"].as_array();
    nodes[1] = c.marked("Two", "m1");
    nodes[2] = c.marked("Three", "m2");
    write_text(scene_path(bob_, bob_folder_), json::to_compact(marking));
    const Value first = sync(bob_, bob_folder_);
    ASSERT_TRUE(first.is_object());
    const std::vector<std::string> warnings = texts(*first.find("warnings"));
    EXPECT_TRUE(holds_part(warnings, c.left_out + (" scenes/" + scene_id_ + ".json couldn't all be carried over")))
        << json::to_compact(first);
    EXPECT_FALSE(holds_part(warnings, "stays on this computer only")) << json::to_compact(first);
    EXPECT_TRUE(first.find("conflicts")->as_array().empty()) << json::to_compact(first);
    EXPECT_EQ(first.find("pushed")->as_u64(), 1u) << json::to_compact(first);
    EXPECT_EQ(scene(bob_, bob_folder_), c.taken);
    const auto copies = history(bob_, bob_folder_);
    EXPECT_NE(std::find(copies.begin(), copies.end(), c.kept), copies.end());

    // Settled: nothing of hers stays behind, and her mark reaches the owner.
    const Value next = sync(bob_, bob_folder_);
    ASSERT_TRUE(next.is_object());
    EXPECT_TRUE(texts(*next.find("warnings")).empty()) << json::to_compact(next);
    const Value owners = sync(ann_, ann_folder_);
    ASSERT_TRUE(owners.is_object());
    EXPECT_TRUE(texts(*owners.find("warnings")).empty()) << json::to_compact(owners);
    const Value anns = json::parse(read_text(scene_path(ann_, ann_folder_)));
    EXPECT_EQ(json::to_compact(anns.find("doc")->find("content")->as_array()[2]),
              json::to_compact(c.marked("Three", "m2")));
    EXPECT_EQ(paragraphs_of(anns), c.taken);
}

INSTANTIATE_TEST_SUITE_P(Roles, MarksMeetARewriteTest,
                         ::testing::Values(RewrittenMarksCase{"commenter",
                                                              commented,
                                                              "Your comments in",
                                                              {"One", "Two", "Three"},
                                                              {"One", "Two, rewritten", "Three"}},
                                           RewrittenMarksCase{"editor",
                                                              suggested,
                                                              "Your suggestions in",
                                                              {"One", "Two m1", "Three m2"},
                                                              {"One", "Two, rewritten", "Three m2"}}),
                         [](const auto& info) { return std::string(info.param.role); });

// A member who may change nothing (a viewer) changed the text of a scene
// here where the owner rewrote it: she never keeps a version she can't
// push, so she takes the owner's text, her version is in the scene's
// history and she is told by the file's name; her change that touches
// nothing of the owner's stays on her computer, as every change of a
// viewer does.
TEST_F(HonestWordsTest, AViewerTakesTheOthersTextWhereBothChangedIt) {
    share("viewer");
    set_scene(ann_, ann_folder_, {"One", "Two, rewritten", "Three"});
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());

    set_scene(bob_, bob_folder_, {"One", "Two by Bob", "Three", "Four by Bob"});
    const Value first = sync(bob_, bob_folder_);
    ASSERT_TRUE(first.is_object());
    const std::string path = "scenes/" + scene_id_ + ".json";
    EXPECT_EQ(texts(*first.find("warnings")),
              (std::vector<std::string>{
                  "Your changes in " + path +
                      " couldn't all be kept, as the others changed the same text; your version is kept in the "
                      "scene's history.",
                  "Your change to " + path + " stays on this computer only: a viewer can't change " + path + "."}))
        << json::to_compact(first);
    EXPECT_TRUE(first.find("conflicts")->as_array().empty()) << json::to_compact(first);
    EXPECT_EQ(first.find("pushed")->as_u64(), 0u);
    EXPECT_EQ(scene(bob_, bob_folder_), (std::vector<std::string>{"One", "Two, rewritten", "Three", "Four by Bob"}));
    const auto history = this->history(bob_, bob_folder_);
    EXPECT_NE(std::find(history.begin(), history.end(),
                        std::vector<std::string>{"One", "Two by Bob", "Three", "Four by Bob"}),
              history.end());

    // Without the line of her own, her copy is the owner's.
    write_text(scene_path(bob_, bob_folder_), read_text(scene_path(ann_, ann_folder_)));
    const Value next = sync(bob_, bob_folder_);
    ASSERT_TRUE(next.is_object());
    EXPECT_TRUE(next.find("upToDate")->as_bool()) << json::to_compact(next);
}

// A member who may only suggest or comment marks a scene that the owner
// deletes meanwhile: her role can't add the scene back, so she takes the
// deletion, her version is in the scene's history, she is told by the
// file's name, and nothing of hers stays behind that could never go out.
struct MarkerCase {
    const char* role;
    const char* mark;
};
class MarkedSceneDeletedTest : public HonestWordsTest, public ::testing::WithParamInterface<MarkerCase> {};

TEST_P(MarkedSceneDeletedTest, SheTakesTheDeletionAndKeepsHerVersionInTheHistory) {
    share(GetParam().role);
    ASSERT_TRUE(fs::remove(scene_path(ann_, ann_folder_)));
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());

    Value marked = scene_file(scene_id_, {"One", "Two", "Three"});
    Value& words = marked["doc"]["content"].as_array()[1]["content"].as_array()[0];
    words["marks"] =
        Value::array({Value::object({{"type", GetParam().mark}, {"attrs", Value::object({{"id", "m1"}})}})});
    write_text(scene_path(bob_, bob_folder_), json::to_compact(marked));
    const Value first = sync(bob_, bob_folder_);
    ASSERT_TRUE(first.is_object());
    const std::vector<std::string> warnings = texts(*first.find("warnings"));
    EXPECT_TRUE(holds_part(warnings, "scenes/" + scene_id_ +
                                         ".json was deleted by the others; your version is kept in the scene's "
                                         "history."))
        << json::to_compact(first);
    EXPECT_FALSE(holds_part(warnings, "stays on this computer only")) << json::to_compact(first);
    EXPECT_EQ(first.find("pushed")->as_u64(), 0u) << json::to_compact(first);
    EXPECT_FALSE(fs::exists(scene_path(bob_, bob_folder_)));
    const auto copies = history(bob_, bob_folder_);
    EXPECT_NE(std::find(copies.begin(), copies.end(), std::vector<std::string>{"One", "Two", "Three"}), copies.end());

    const Value next = sync(bob_, bob_folder_);
    ASSERT_TRUE(next.is_object());
    EXPECT_TRUE(texts(*next.find("warnings")).empty()) << json::to_compact(next);
    EXPECT_TRUE(next.find("upToDate")->as_bool()) << json::to_compact(next);
}

INSTANTIATE_TEST_SUITE_P(Roles, MarkedSceneDeletedTest,
                         ::testing::Values(MarkerCase{"editor", "suggestionInsert"}, MarkerCase{"commenter", "comment"},
                                           // a commenter's mark that never went out before she became a viewer
                                           MarkerCase{"viewer", "comment"}),
                         [](const auto& info) { return std::string(info.param.role); });

// A member whose role may not change a manuscript file changed lines of it
// that the owner changed too: she never keeps a version she can't send,
// which would keep the owner's words out of her copy for good, and out of
// the book once she may send it. She takes the owner's text, is told by
// file and by name, and keeps hers beside it; made a co-writer later, her
// sync sends her version as that new file, and the owner's words stay.
class RestrictedTextConflictTest : public HonestWordsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RestrictedTextConflictTest, SheTakesTheOthersTextAndKeepsHersBesideIt) {
    share(GetParam());
    write_text(notes(bob_, bob_folder_), "Notes by Bob\n");
    const Value refused = sync(bob_, bob_folder_);
    ASSERT_TRUE(refused.is_object());
    ASSERT_TRUE(holds_part(texts(*refused.find("warnings")), "stays on this computer only"))
        << json::to_compact(refused);
    write_text(notes(ann_, ann_folder_), "Notes by Ann\n");
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());

    const Value taken = sync(bob_, bob_folder_);
    ASSERT_TRUE(taken.is_object());
    EXPECT_TRUE(holds_part(texts(*taken.find("warnings")),
                           "manuscript/notes.md was changed by both of you; ann's version was kept and yours is kept "
                           "as manuscript/notes (yours).md."))
        << json::to_compact(taken);
    EXPECT_FALSE(holds_part(texts(*taken.find("warnings")), "yours was kept.")) << json::to_compact(taken);
    EXPECT_EQ(read_text(notes(bob_, bob_folder_)), "Notes by Ann\n");
    EXPECT_EQ(read_text(bob_.library() / bob_folder_ / "manuscript" / "notes (yours).md"), "Notes by Bob\n");

    service_.update_shared_book(collab_id(), [&](TestSharedBook& b) { b.members.at(bob_.email()).role = "cowriter"; });
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    EXPECT_EQ(read_text(notes(ann_, ann_folder_)), "Notes by Ann\n");
    EXPECT_EQ(read_text(ann_.library() / ann_folder_ / "manuscript" / "notes (yours).md"), "Notes by Bob\n");
}

// A file whose name takes all the bytes a name may have: her version is
// kept beside it all the same, under the name cut to make room for the
// mark, and the others' text stands once her role lets her send.
TEST_P(RestrictedTextConflictTest, SheKeepsHersBesideAFileOfTheLongestName) {
    share(GetParam());
    const std::string stem(251, 'n');
    const std::string path = "manuscript/" + stem + ".txt";
    write_text(ann_.library() / ann_folder_ / path, "Notes\n");
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    write_text(bob_.library() / bob_folder_ / path, "Notes by Bob\n");
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    write_text(ann_.library() / ann_folder_ / path, "Notes by Ann\n");
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());

    const Value taken = sync(bob_, bob_folder_);
    ASSERT_TRUE(taken.is_object());
    const std::string copy = "manuscript/" + stem.substr(0, 251 - 8) + " (yours).txt";
    EXPECT_TRUE(holds_part(texts(*taken.find("warnings")), path +
                                                               " was changed by both of you; ann's version was kept "
                                                               "and yours is kept as " +
                                                               copy + "."))
        << json::to_compact(taken);
    EXPECT_EQ(read_text(bob_.library() / bob_folder_ / path), "Notes by Ann\n");
    EXPECT_EQ(read_text(bob_.library() / bob_folder_ / copy), "Notes by Bob\n");

    service_.update_shared_book(collab_id(), [&](TestSharedBook& b) { b.members.at(bob_.email()).role = "cowriter"; });
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    EXPECT_EQ(read_text(ann_.library() / ann_folder_ / path), "Notes by Ann\n");
    EXPECT_EQ(read_text(ann_.library() / ann_folder_ / copy), "Notes by Bob\n");
}

// The same for the book's description, which none of these roles may send:
// she takes the others' synopsis and keeps hers beside it, so that once she
// is made a co-writer hers doesn't go out over theirs.
TEST_P(RestrictedTextConflictTest, SheTakesTheOthersDescriptionAndKeepsHersBesideIt) {
    share(GetParam());
    const fs::path anns = ann_.library() / ann_folder_;
    const fs::path bobs = bob_.library() / bob_folder_;
    set_synopsis(bobs, "Told by Bob");
    const Value refused = sync(bob_, bob_folder_);
    ASSERT_TRUE(refused.is_object());
    ASSERT_TRUE(holds_part(texts(*refused.find("warnings")), "stays on this computer only"))
        << json::to_compact(refused);
    set_synopsis(anns, "Told by Ann");
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());

    const Value taken = sync(bob_, bob_folder_);
    ASSERT_TRUE(taken.is_object());
    EXPECT_TRUE(holds_part(texts(*taken.find("warnings")),
                           "book.json was changed by both of you; ann's version was kept and yours is kept as book "
                           "(yours).json."))
        << json::to_compact(taken);
    EXPECT_EQ(*json::parse(read_text(bobs / "manifest.json")).find("synopsis"), Value("Told by Ann"));
    ASSERT_TRUE(fs::exists(bobs / "book (yours).json"));
    EXPECT_EQ(*json::parse(read_text(bobs / "book (yours).json")).find("synopsis"), Value("Told by Bob"));

    service_.update_shared_book(collab_id(), [&](TestSharedBook& b) { b.members.at(bob_.email()).role = "cowriter"; });
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    EXPECT_EQ(*json::parse(read_text(anns / "manifest.json")).find("synopsis"), Value("Told by Ann"));
    EXPECT_FALSE(fs::exists(anns / "book (yours).json"));
}

// The sync that kept her version beside the others' fails at a request
// after it: she is told at the next sync that ends, once.
TEST_P(RestrictedTextConflictTest, SheIsToldWhenTheSyncThatKeptHersFailed) {
    share(GetParam());
    write_text(notes(bob_, bob_folder_), "Notes by Bob\n");
    set_scene(bob_, bob_folder_, {"One", "Two", "Three", "Four by Bob"});
    write_text(notes(ann_, ann_folder_), "Notes by Ann\n");
    set_scene(ann_, ann_folder_, {"Zero by Ann", "One", "Two", "Three"});
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    const fs::path copy = bob_.library() / bob_folder_ / "manuscript" / "notes (yours).md";
    bool failed = false;
    service_.set_request_hook([&](const RecordedRequest& r) {
        if (failed || !fs::exists(copy)) return;
        failed = true;
        service_.script("*", r.path, ScriptedAnswer{.status = 500, .body = "{}"});
    });
    error(bob_, "collab_sync", Value::object({{"folderName", bob_folder_}}));
    service_.set_request_hook(nullptr);
    service_.clear_scripts();
    ASSERT_TRUE(failed);

    const Value told = sync(bob_, bob_folder_);
    ASSERT_TRUE(told.is_object());
    EXPECT_TRUE(holds_part(texts(*told.find("warnings")),
                           "manuscript/notes.md was changed by both of you; ann's version was kept and yours is kept "
                           "as manuscript/notes (yours).md."))
        << json::to_compact(told);
    EXPECT_EQ(read_text(copy), "Notes by Bob\n");
    const Value again = sync(bob_, bob_folder_);
    ASSERT_TRUE(again.is_object());
    EXPECT_FALSE(holds_part(texts(*again.find("warnings")), "was changed by both of you")) << json::to_compact(again);
}

// The name her version is kept under may be one the others' version holds
// below (their "Chapter (yours)/more.md"), written after hers: she is told
// where her version is at the end, wherever the others' file moved it.
TEST_P(RestrictedTextConflictTest, SheIsToldWhereHersIsWhenTheOthersFileTakesItsName) {
    share(GetParam());
    const auto chapter = [](const Person& who, const std::string& folder) {
        return who.library() / folder / "manuscript" / "Chapter";
    };
    write_text(chapter(ann_, ann_folder_), "Chapter\n");
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    ASSERT_EQ(read_text(chapter(bob_, bob_folder_)), "Chapter\n");

    write_text(chapter(bob_, bob_folder_), "Chapter by Bob\n");
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());
    write_text(chapter(ann_, ann_folder_), "Chapter by Ann\n");
    write_text(ann_.library() / ann_folder_ / "manuscript" / "Chapter (yours)" / "more.md", "More by Ann\n");
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());

    const Value taken = sync(bob_, bob_folder_);
    ASSERT_TRUE(taken.is_object());
    EXPECT_EQ(read_text(chapter(bob_, bob_folder_)), "Chapter by Ann\n");
    EXPECT_EQ(read_text(bob_.library() / bob_folder_ / "manuscript" / "Chapter (yours)" / "more.md"), "More by Ann\n");
    // The last place the warnings name for his version holds it.
    std::string kept;
    for (const std::string& warning : texts(*taken.find("warnings"))) {
        constexpr std::string_view kAs = "yours is kept as ";
        if (const std::size_t at = warning.find(kAs); at != std::string::npos && warning.ends_with("."))
            kept = warning.substr(at + kAs.size(), warning.size() - 1 - at - kAs.size());
    }
    ASSERT_FALSE(kept.empty()) << json::to_compact(taken);
    ASSERT_TRUE(fs::is_regular_file(bob_.library() / bob_folder_ / kept)) << json::to_compact(taken);
    EXPECT_EQ(read_text(bob_.library() / bob_folder_ / kept), "Chapter by Bob\n") << json::to_compact(taken);
}

INSTANTIATE_TEST_SUITE_P(Roles, RestrictedTextConflictTest, ::testing::Values("viewer", "commenter", "editor"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace orvik::testing
