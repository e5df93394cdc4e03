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
    ManualClock clock(Timestamp::from_unix_millis(row.now));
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
    ::testing::Values(
        Row{.name = "an_owners_change_is_taken",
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
            .said = {{NoteKind::VersionNotTaken, "", "bob"}}}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvik::testing::pull_judgement
