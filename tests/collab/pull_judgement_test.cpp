// The pull's judgement, one row per case: the versions listed and how each
// manifest and blob answers, the clock and what an earlier sync left
// waiting go in; what is taken, what waits and what the member is told
// come out.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cloud/collab/sync_attempts.h"
#include "cloud/collab/versions.h"
#include "support/manual_clock.h"

using orvik::testing::ManualClock;

namespace orvik::collab {
void PrintTo(const SyncNote& note, std::ostream* out) { *out << note_text(note); }
}  // namespace orvik::collab

namespace orvik::testing::pull_judgement {
namespace {

using collab::NoteKind;
using collab::SyncNote;

enum class Answer { Reads, Unsure, Unreadable };

struct Version {
    std::string id;
    std::string author;
    std::string role;
    collab::VersionFileList files;
    Answer manifest = Answer::Reads;
};

// The versions and blobs as the table says they answer; every blob not
// named reads, as "bytes of <id>".
class TableSource : public collab::VersionSource {
public:
    TableSource(const std::vector<Version>& versions, std::map<std::string, Answer> blobs) : blobs_(std::move(blobs)) {
        for (const Version& v : versions) versions_.emplace(v.id, &v);
    }

    collab::VersionFiles version_files(const std::string& id) override {
        const Version& v = *versions_.at(id);
        answer(v.manifest);
        return {v.files, {}};
    }
    std::string blob(const std::string& id) override {
        ++asked[id];
        answer(blobs_.contains(id) ? blobs_.at(id) : Answer::Reads);
        return "bytes of " + id;
    }
    collab::FileRead read_file(const std::string&, const std::string& id) override {
        collab::FileRead read;
        try {
            read.content = blob(id);
        } catch (const collab::UnsureAnswer&) {
            read.reason = collab::kUnopenedFileReason;
            read.may_pass = true;
        } catch (const collab::UnreadableShared&) {
            read.reason = collab::kUnopenedFileReason;
        }
        return read;
    }
    void in_rounds(const std::function<void()>& pass) override { pass(); }

    std::map<std::string, int> asked;  // blob id -> requests

private:
    static void answer(Answer a) {
        if (a == Answer::Unsure) throw collab::UnsureAnswer("not_found", "Not yet.");
        if (a == Answer::Unreadable) throw collab::UnreadableShared("crypto", "It doesn't open.");
    }

    std::map<std::string, const Version*> versions_;
    std::map<std::string, Answer> blobs_;
};

constexpr std::int64_t kStart = 1'767'225'600'000;
constexpr std::int64_t kMinute = 60'000;

const collab::VersionFileList kBase{{"book.json", "b0"}, {"manuscript/a.txt", "a0"}, {"scenes/s1.json", "s0"}};

collab::VersionFileList base_with(const std::map<std::string, std::optional<std::string>>& changes) {
    collab::VersionFileList files = kBase;
    for (const auto& [path, blob] : changes) {
        if (blob) {
            files[path] = *blob;
        } else {
            files.erase(path);
        }
    }
    return files;
}

// What an earlier sync left waiting: the first change of a file.
collab::PullWaiting file_waiting(const std::string& path, const std::string& blob, const std::string& author,
                                 const std::string& role, std::int64_t since) {
    collab::PullWaiting waiting;
    waiting.files[path] = records::WaitingFile{{{blob, author, role, std::nullopt}}, since};
    return waiting;
}

// The same, found unreadable by a sync that read the uptime `uptime` in the
// computer's start `boot` and had counted `counted` of it by then.
collab::PullWaiting file_waiting_for(const std::string& path, const std::string& blob, const std::string& role,
                                     records::UnreadableFor unreadable) {
    collab::PullWaiting waiting = file_waiting(path, blob, "bob", role, kStart - 24 * 60 * kMinute);
    waiting.unreadable_for[blob] = std::move(unreadable);
    return waiting;
}

collab::PullWaiting with_changes_passed_over_of(const std::string& member) {
    collab::PullWaiting waiting;
    waiting.unreadable_changes_of.insert(member);
    return waiting;
}

SyncNote folded_note(NoteKind kind, const std::string& path, const std::string& member, std::string detail,
                     std::size_t files) {
    SyncNote note(kind, path, member, std::move(detail));
    note.files = files;
    return note;
}

collab::PullWaiting version_waiting(const std::string& id, std::int64_t since) {
    collab::PullWaiting waiting;
    waiting.versions[id] = since;
    return waiting;
}

struct Row {
    const char* name;
    std::vector<Version> versions;
    std::map<std::string, Answer> blobs;
    collab::PullWaiting earlier;
    std::int64_t now = kStart;
    std::int64_t uptime = 0;  // of it passed since the clock's start (the uptime then)
    // What comes out.
    collab::VersionFileList accepted;
    std::vector<std::string> waiting_files;
    std::vector<std::string> waiting_versions;
    std::vector<SyncNote> said;
    std::optional<std::string> version_waiting_author;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class PullJudgementTest : public ::testing::TestWithParam<Row> {};

TEST_P(PullJudgementTest, TakesWaitsAndSaysAsTheRowSays) {
    const Row& row = GetParam();
    ManualClock clock(Timestamp::from_unix_millis(row.now - row.uptime));
    clock.advance_millis(row.uptime);
    ScopedClock scoped(clock);
    TableSource source(row.versions, row.blobs);
    std::vector<collab::SharedVersionEntry> listed;
    for (const Version& v : row.versions) listed.push_back({v.id, v.role, v.author});
    const collab::PullResult pull = collab::pull_versions(listed, kBase, "v0", source, row.earlier);

    EXPECT_EQ(pull.accepted, row.accepted);
    std::vector<std::string> waiting_files;
    for (const auto& entry : pull.waiting.files) waiting_files.push_back(entry.first);
    EXPECT_EQ(waiting_files, row.waiting_files);
    std::vector<std::string> waiting_versions;
    for (const auto& entry : pull.waiting.versions) waiting_versions.push_back(entry.first);
    EXPECT_EQ(waiting_versions, row.waiting_versions);
    EXPECT_EQ(pull.warnings, row.said);
    EXPECT_EQ(pull.version_waiting_author, row.version_waiting_author);
}

const std::string kA = "manuscript/a.txt";
const std::string kScene = "scenes/s1.json";

INSTANTIATE_TEST_SUITE_P(
    Rows, PullJudgementTest,
    ::testing::Values(Row{.name = "an_owners_change_is_taken",
                          .versions = {{"v1", "ann", "owner", base_with({{kA, "a1"}})}},
                          .accepted = base_with({{kA, "a1"}})},
                      Row{.name = "a_viewers_change_is_refused",
                          .versions = {{"v1", "vic", "viewer", base_with({{"book.json", "b1"}})}},
                          .accepted = kBase,
                          .said = {{NoteKind::ChangeNotTaken, "book.json", "vic", "a viewer can't change book.json"}}},
                      Row{.name = "an_editors_removal_is_refused",
                          .versions = {{"v1", "eve", "editor", base_with({{kScene, std::nullopt}})}},
                          .accepted = kBase,
                          .said = {{NoteKind::ChangeNotTaken, kScene, "eve", "it removed a file"}}},
                      Row{.name = "a_cowriters_unreadable_change_waits",
                          .versions = {{"v1", "bob", "cowriter", base_with({{kA, "a1"}})}},
                          .blobs = {{"a1", Answer::Unsure}},
                          .accepted = kBase,
                          .waiting_files = {kA},
                          .said = {{NoteKind::ChangeWaiting, kA, "bob"}}},
                      Row{.name = "nine_minutes_later_it_still_waits",
                          .blobs = {{"a1", Answer::Unsure}},
                          .earlier = file_waiting(kA, "a1", "bob", "cowriter", kStart - 9 * kMinute),
                          .accepted = kBase,
                          .waiting_files = {kA},
                          .said = {{NoteKind::ChangeWaiting, kA, "bob"}}},
                      Row{.name = "it_reads_after_a_wait_and_is_taken",
                          .earlier = file_waiting(kA, "a1", "bob", "cowriter", kStart - 9 * kMinute),
                          .accepted = base_with({{kA, "a1"}})},
                      Row{.name = "content_that_cant_be_right_is_passed_over_at_once",
                          .versions = {{"v1", "bob", "cowriter", base_with({{kA, "a1"}})}},
                          .blobs = {{"a1", Answer::Unreadable}},
                          .accepted = kBase,
                          .said = {{NoteKind::ChangeNotTaken, kA, "bob", std::string(collab::kUnopenedFileReason)}}},
                      Row{.name = "a_version_that_cant_be_read_yet_stops_the_pull",
                          .versions = {{"v1", "bob", "cowriter", base_with({{kA, "a1"}}), Answer::Unsure},
                                       {"v2", "carl", "commenter", base_with({{kA, "a1"}})}},
                          .accepted = kBase,
                          .waiting_versions = {"v1"},
                          .said = {{NoteKind::VersionWaiting, "", "bob"}},
                          .version_waiting_author = "bob"},
                      Row{.name = "an_owners_later_version_ends_the_wait",
                          .versions = {{"v1", "bob", "cowriter", base_with({{kA, "a1"}}), Answer::Unsure},
                                       {"v2", "ann", "owner", base_with({{kA, "a2"}})}},
                          .earlier = version_waiting("v1", kStart - kMinute),
                          .accepted = base_with({{kA, "a2"}})},
                      Row{.name = "a_manifest_that_cant_be_right_is_passed_over",
                          .versions = {{"v1", "bob", "cowriter", base_with({{kA, "a1"}}), Answer::Unreadable},
                                       {"v2", "ann", "owner", base_with({{"book.json", "b2"}})}},
                          .accepted = base_with({{"book.json", "b2"}}),
                          .said = {{NoteKind::VersionNotTaken, "", "bob"}}},
                      // The wait is counted on the uptime, never on the clock.
                      Row{.name = "a_clock_set_forward_adds_no_wait",
                          .blobs = {{"a1", Answer::Unsure}},
                          .earlier = file_waiting_for(kA, "a1", "cowriter", {"manual-clock", 0, 0}),
                          .uptime = 3000,
                          .accepted = kBase,
                          .waiting_files = {kA},
                          .said = {{NoteKind::ChangeWaiting, kA, "bob"}}},
                      Row{.name = "ten_minutes_of_uptime_pass_it_over",
                          .blobs = {{"a1", Answer::Unsure}},
                          .earlier = file_waiting_for(kA, "a1", "cowriter", {"manual-clock", 0, 0}),
                          .uptime = 10 * kMinute,
                          .accepted = kBase,
                          .said = {{NoteKind::ChangeNotTaken, kA, "bob", std::string(collab::kUnopenedFileReason)}}},
                      Row{.name = "what_was_counted_before_adds_up",
                          .blobs = {{"a1", Answer::Unsure}},
                          .earlier = file_waiting_for(kA, "a1", "cowriter", {"manual-clock", 0, 6 * kMinute}),
                          .uptime = 4 * kMinute,
                          .accepted = kBase,
                          .said = {{NoteKind::ChangeNotTaken, kA, "bob", std::string(collab::kUnopenedFileReason)}}},
                      Row{.name = "time_across_a_restart_isnt_counted",
                          .blobs = {{"a1", Answer::Unsure}},
                          .earlier = file_waiting_for(kA, "a1", "cowriter", {"an-earlier-start", 0, 5 * kMinute}),
                          .uptime = 20 * kMinute,
                          .accepted = kBase,
                          .waiting_files = {kA},
                          .said = {{NoteKind::ChangeWaiting, kA, "bob"}}},
                      // One restricted member's unreadable changes wait ten minutes in all.
                      Row{.name = "a_restricted_members_next_unreadable_change_is_passed_over_at_once",
                          .versions = {{"v1", "carl", "commenter", base_with({{kScene, "s1"}})}},
                          .blobs = {{"s1", Answer::Unsure}},
                          .earlier = with_changes_passed_over_of("carl"),
                          .accepted = kBase,
                          .said = {{NoteKind::ChangeNotTaken, kScene, "carl",
                                    std::string(collab::kUnopenedFileReason)}}},
                      Row{.name = "a_cowriters_waits_its_own_ten_minutes",
                          .versions = {{"v1", "bob", "cowriter", base_with({{kA, "a1"}})}},
                          .blobs = {{"a1", Answer::Unsure}},
                          .earlier = with_changes_passed_over_of("bob"),
                          .accepted = kBase,
                          .waiting_files = {kA},
                          .said = {{NoteKind::ChangeWaiting, kA, "bob"}}},
                      Row{.name = "a_viewers_unreadable_version_is_not_waited_for",
                          .versions = {{"v1", "vic", "viewer", base_with({{kA, "a1"}}), Answer::Unsure},
                                       {"v2", "ann", "owner", base_with({{kA, "a2"}})}},
                          .accepted = base_with({{kA, "a2"}})},
                      // One line per member and version.
                      Row{.name = "the_unreadable_files_of_one_version_are_one_note",
                          .versions = {{"v1", "bob", "cowriter", base_with({{kA, "a1"}, {"manuscript/b.txt", "b1"}})}},
                          .blobs = {{"a1", Answer::Unsure}, {"b1", Answer::Unsure}},
                          .accepted = kBase,
                          .waiting_files = {kA, "manuscript/b.txt"},
                          .said = {folded_note(NoteKind::ChangeWaiting, kA, "bob", "", 2)}}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvik::testing::pull_judgement
