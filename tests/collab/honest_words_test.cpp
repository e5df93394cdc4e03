// Authors who write at once, each in her own copy and syncing after she
// wrote: every line any of them typed ends in the book, and where a
// conflict still keeps someone's words out, she is told at her own next
// sync and keeps her version on her computer. A member who may only add
// comments never keeps a version she can't push.
#include <gtest/gtest.h>

#include <algorithm>

#include "sync_fixture.h"

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;
using json::Value;

std::vector<std::string> texts(const Value& list) {
    std::vector<std::string> out;
    for (const Value& v : list.as_array()) out.push_back(v.as_string());
    return out;
}

bool holds_part(const std::vector<std::string>& list, const std::string& part) {
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& s) { return s.find(part) != std::string::npos; });
}

// The scene's history copies, as their paragraphs.
std::vector<std::vector<std::string>> history_of(const fs::path& book, const std::string& scene_id) {
    std::vector<std::vector<std::string>> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(book / "history" / scene_id, ec))
        out.push_back(paragraphs_of(json::parse(read_text(entry.path()))));
    return out;
}

class HonestWordsTest : public TwoPeopleTest {
protected:
    // Ann's book with its scene and a notes file, Bob and Cal joined with
    // the roles given.
    void share(const std::string& bob_role, const std::string& cal_role = "cowriter") {
        ann_folder_ = open_saga();
        sign_up(cal_);
        write_text(notes(ann_, ann_folder_), "Notes\n");
        bob_folder_ = share_first_version(ann_folder_, bob_role);
        ASSERT_FALSE(bob_folder_.empty());
        share_with(ann_, cal_, cal_role);
        cal_folder_ = join(ann_, cal_);
        ASSERT_FALSE(cal_folder_.empty());
    }
    static fs::path notes(const Person& who, const std::string& folder) {
        return who.library() / folder / "manuscript" / "notes.md";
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
    set_scene(bob_, bob_folder_, {"One", "Two by Bob", "Three"});
    write_text(notes(bob_, bob_folder_), "Notes by Bob\n");
    ASSERT_TRUE(sync(bob_, bob_folder_).is_object());

    set_scene(ann_, ann_folder_, {"One", "Two by Ann", "Three"});
    write_text(notes(ann_, ann_folder_), "Notes by Ann\n");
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
    EXPECT_EQ(scene(bob_, bob_folder_), (std::vector<std::string>{"One", "Two by Ann", "Three"}));
    const auto history = history_of(bob_.library() / bob_folder_, scene_id_);
    EXPECT_NE(std::find(history.begin(), history.end(), std::vector<std::string>{"One", "Two by Bob", "Three"}),
              history.end());
    EXPECT_EQ(read_text(notes(bob_, bob_folder_)), "Notes by Ann\n");
    EXPECT_EQ(read_text(bob_.library() / bob_folder_ / "manuscript" / "notes (yours).md"), "Notes by Bob\n");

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
    const auto comments = [](const std::string& body) {
        return json::to_compact(
            Value::object({{"schemaVersion", 1},
                           {"threads", Value::array({Value::object({{"id", "t1"},
                                                                    {"body", body},
                                                                    {"createdAt", "2026-01-05T00:00:00+00:00"},
                                                                    {"replies", Value::array({})},
                                                                    {"resolved", false}})})}}));
    };
    const auto set_synopsis = [](const fs::path& book, const std::string& synopsis) {
        Value manifest = json::parse(read_text(book / "manifest.json"));
        manifest["synopsis"] = Value(synopsis);
        write_text(book / "manifest.json", json::to_pretty(manifest));
    };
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

// The same when the winner's push is refused as behind (a third member
// pushed in between) and goes out at the next attempt: the loser is told.
TEST_F(HonestWordsTest, TheLoserIsToldWhenTheWinnersPushIsTriedAgain) {
    share("cowriter");
    const auto set_synopsis = [](const fs::path& book, const std::string& synopsis) {
        Value manifest = json::parse(read_text(book / "manifest.json"));
        manifest["synopsis"] = Value(synopsis);
        write_text(book / "manifest.json", json::to_pretty(manifest));
    };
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

// A commenter marks two paragraphs, one of which the owner rewrites
// meanwhile: she takes the owner's text, her mark on the paragraph still
// standing is carried over and goes out, the other is in her history, and
// she is told.
TEST_F(HonestWordsTest, ACommenterTakesTheRewrittenTextWithTheMarksThatStillFit) {
    share("commenter");
    const auto marked = [](const std::string& text, const std::string& id) {
        return Value::object(
            {{"type", "paragraph"},
             {"content", Value::array({Value::object(
                             {{"type", "text"},
                              {"text", text},
                              {"marks", Value::array({Value::object(
                                            {{"type", "comment"}, {"attrs", Value::object({{"id", id}})}})})}})})}});
    };
    set_scene(ann_, ann_folder_, {"One", "Two, rewritten", "Three"});
    ASSERT_TRUE(sync(ann_, ann_folder_).is_object());

    Value commented = scene_file(scene_id_, {"One", "Two", "Three"});
    json::Array& nodes = commented["doc"]["content"].as_array();
    nodes[1] = marked("Two", "c1");
    nodes[2] = marked("Three", "c2");
    write_text(scene_path(bob_, bob_folder_), json::to_compact(commented));
    const Value first = sync(bob_, bob_folder_);
    ASSERT_TRUE(first.is_object());
    const std::vector<std::string> warnings = texts(*first.find("warnings"));
    EXPECT_TRUE(holds_part(warnings, "Your comments in scenes/" + scene_id_ + ".json couldn't all be carried over"))
        << json::to_compact(first);
    EXPECT_FALSE(holds_part(warnings, "stays on this computer only")) << json::to_compact(first);
    EXPECT_EQ(first.find("pushed")->as_u64(), 1u) << json::to_compact(first);
    EXPECT_EQ(scene(bob_, bob_folder_), (std::vector<std::string>{"One", "Two, rewritten", "Three"}));
    const auto history = history_of(bob_.library() / bob_folder_, scene_id_);
    EXPECT_NE(std::find(history.begin(), history.end(), std::vector<std::string>{"One", "Two", "Three"}),
              history.end());

    const Value next = sync(bob_, bob_folder_);
    ASSERT_TRUE(next.is_object());
    EXPECT_TRUE(texts(*next.find("warnings")).empty()) << json::to_compact(next);
    const Value owners = sync(ann_, ann_folder_);
    ASSERT_TRUE(owners.is_object());
    EXPECT_TRUE(texts(*owners.find("warnings")).empty()) << json::to_compact(owners);
    const Value anns = json::parse(read_text(scene_path(ann_, ann_folder_)));
    EXPECT_EQ(json::to_compact(anns.find("doc")->find("content")->as_array()[2]),
              json::to_compact(marked("Three", "c2")));
    EXPECT_EQ(paragraphs_of(anns), (std::vector<std::string>{"One", "Two, rewritten", "Three"}));
}

}  // namespace
}  // namespace orvik::testing
