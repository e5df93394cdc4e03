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
#include "cloud/exchange/role_rules.h"
#include "support/manual_clock.h"

using orvik::testing::ManualClock;

namespace orvik::collab {
// gtest finds this overload by argument-dependent lookup, so it has to stand in the namespace of
// SyncNote. With it a failed comparison of notes shows the sentences a member would read.
void PrintTo(const SyncNote& note, std::ostream* out) { *out << note_text(note); }
}  // namespace orvik::collab

namespace orvik::testing::pull_judgement {
namespace {

using collab::NoteKind;
using collab::SyncNote;

// How a manifest or a blob answers a request: Reads returns it, Unsure throws the error of
// something that may still arrive, Unreadable throws the error of content that can't be opened.
enum class Answer { Reads, Unsure, Unreadable };

// One version as the service lists it. `files` is the whole file list, not just the changes, so a
// path of the base that is absent from it means the version removed that file. Rows that leave out
// `manifest` get one that reads.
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
    // Keeps pointers to the elements of `versions`, so that vector must outlive the source and
    // must not grow while it is in use. The blobs are the source's own copy.
    TableSource(const std::vector<Version>& versions, std::map<std::string, Answer> blobs) : blobs_(std::move(blobs)) {
        for (const Version& v : versions) versions_.emplace(v.id, &v);
    }

    // Throws for a manifest that doesn't read before any of its files are handed out. An id the
    // row doesn't list makes `at` throw std::out_of_range, which fails the test instead of passing
    // for an empty version.
    collab::VersionFiles version_files(const std::string& id) override {
        const Version& v = *versions_.at(id);
        answer(v.manifest);
        return {v.files, {}};
    }
    std::string blob(const std::string& id) override {
        // Counted before the answer, which may throw, so a request that fails counts too: the row
        // where "a1" is still unsure expects one request for it.
        ++asked[id];
        answer(blobs_.contains(id) ? blobs_.at(id) : Answer::Reads);
        return "bytes of " + id;
    }
    // The same answers as blob(), given as a result instead of an exception. Both failures carry
    // the same reason, so only `may_pass` tells content worth waiting for from content that is
    // not. It goes through blob(), so these requests are counted as well.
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
    // Runs the pass exactly once and at once, with no waiting or repeating, so the counts in
    // `asked` are those of a single pass.
    void in_rounds(const std::function<void()>& pass) override { pass(); }

    // Read with operator[] by the test, so a blob nobody asked for counts as 0, which is what the
    // row with {"a1", 0} needs.
    std::map<std::string, int> asked;  // blob id -> requests

private:
    // Returns quietly for Reads. The two exception types are the ones read_file() tells apart, so
    // a new Answer needs a line here and perhaps a catch there.
    static void answer(Answer a) {
        if (a == Answer::Unsure) throw collab::UnsureAnswer("not_found", "Not yet.");
        if (a == Answer::Unreadable) throw collab::UnreadableShared("crypto", "It doesn't open.");
    }

    // Points into the row's own versions and owns nothing.
    std::map<std::string, const Version*> versions_;
    std::map<std::string, Answer> blobs_;
};

// In Unix milliseconds, like every time in the rows. It is the moment the pull runs unless a row
// says otherwise, so earlier syncs are dated back from it.
constexpr std::int64_t kStart = 1'767'225'600'000;
constexpr std::int64_t kMinute = 60'000;

// Both the state the pull starts from and what a row expects in `accepted` when nothing is taken.
const collab::VersionFileList kBase{{"book.json", "b0"}, {"manuscript/a.txt", "a0"}, {"scenes/s1.json", "s0"}};

collab::VersionFileList base_with(const std::map<std::string, std::optional<std::string>>& changes) {
    collab::VersionFileList files = kBase;
    for (const auto& [path, blob] : changes) {
        if (blob) {
            // Also adds a path the base doesn't have, as the row with manuscript/b.txt relies on.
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
    // A list of exactly one change, then the clock's time at which the file began to wait. No
    // unreadable time is recorded here; file_waiting_for() adds that.
    waiting.files[path] = records::WaitingFile{{{blob, author, role, std::nullopt}}, since};
    return waiting;
}

// The same, found unreadable by a sync that read the uptime `uptime` in the
// computer's start `boot` and had counted `counted` of it by then.
collab::PullWaiting file_waiting_for(const std::string& path, const std::string& blob, const std::string& role,
                                     records::UnreadableFor unreadable) {
    // The file has been waiting for a whole day by the clock, 24 * 60 * 60,000 = 86,400,000 ms,
    // far beyond ten minutes. A judgement that looked at this date instead of the counted uptime
    // would pass the change over at once, and the row with 3000 ms of uptime would fail.
    collab::PullWaiting waiting = file_waiting(path, blob, "bob", role, kStart - 24 * 60 * kMinute);
    // Kept by blob id, not by path: the time belongs to the content that couldn't be read.
    waiting.unreadable_for[blob] = std::move(unreadable);
    return waiting;
}

// The same, passed over for now after its ten minutes and last asked for
// when `asked_at` of the wait had been counted.
collab::PullWaiting passed_over_for_now(const std::string& path, const std::string& blob, std::int64_t counted,
                                        std::int64_t asked_at) {
    // The start's name has to be the one ManualClock gives, or the pull would take it for a
    // restart. With an uptime of 0 on record, all of the row's uptime is added: 10 minutes counted
    // and 9 more make 19, which is 9 since the request at 10, too early to ask again; with 10 more
    // it is due.
    collab::PullWaiting waiting = file_waiting_for(path, blob, "cowriter", {"manual-clock", 0, counted, asked_at});
    waiting.files[path].passed_over = true;
    return waiting;
}

// `waiting` with `change` kept behind the first change of `path`.
collab::PullWaiting behind(collab::PullWaiting waiting, const std::string& path, records::WaitingChange change) {
    // `path` should already be waiting, since operator[] would otherwise make a new entry whose
    // first change is this one. Taking `waiting` by value lets the call wrap another helper's
    // result.
    waiting.files[path].changes.push_back(std::move(change));
    return waiting;
}

// Nothing waits here. It only records that this member's unreadable changes have used up their
// wait, which counts for a restricted role and not for a co-writer.
collab::PullWaiting with_changes_passed_over_of(const std::string& member) {
    collab::PullWaiting waiting;
    waiting.unreadable_changes_of.insert(member);
    return waiting;
}

// A note that stands for several files of one member: `path` is the first of them and `files`
// counts them all, that one included. The count is set afterwards because the constructor call
// doesn't take it.
SyncNote folded_note(NoteKind kind, const std::string& path, const std::string& member, std::string detail,
                     std::size_t files) {
    SyncNote note(kind, path, member, std::move(detail));
    note.files = files;
    return note;
}

// A version whose manifest an earlier sync couldn't read, by its id, with the clock's time since
// when it has waited.
collab::PullWaiting version_waiting(const std::string& id, std::int64_t since) {
    collab::PullWaiting waiting;
    waiting.versions[id] = since;
    return waiting;
}

// One case. Rows use designated initializers, so they must name the members in the order declared
// here. An expectation left out is still checked as empty or false, so a row without `.said`
// states that the member is told nothing; only `asked` is limited to the blobs it names.
struct Row {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    std::vector<Version> versions;
    std::map<std::string, Answer> blobs;
    collab::PullWaiting earlier;
    // The clock's time when the pull runs, with `uptime` already included in it.
    std::int64_t now = kStart;
    std::int64_t uptime = 0;  // of it passed since the clock's start (the uptime then)
    // What comes out.
    collab::VersionFileList accepted;
    std::vector<std::string> waiting_files;
    std::vector<std::string> waiting_versions;
    std::vector<SyncNote> said;
    std::optional<std::string> version_waiting_author;
    // Of the files waiting, those passed over for now; how often each blob was asked for.
    std::vector<std::string> passed_over_files;
    // Blobs not named here may be asked for any number of times.
    std::map<std::string, int> asked;
    // True in the rows where unreadable content is passed over for the first time. A change
    // refused for its role, or one that an earlier sync had already passed over, leaves it false.
    bool head_passed_over = false;
};

// Failures then show the row's name rather than the bytes of the struct.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class PullJudgementTest : public ::testing::TestWithParam<Row> {};

// Builds the clock, the source and the listing from the row, runs one pull and compares every part
// of its result. The checks are EXPECTs, so one run shows all that differs in a row.
TEST_P(PullJudgementTest, TakesWaitsAndSaysAsTheRowSays) {
    // A reference, not a copy; gtest keeps the parameter alive for the whole test, and `source`
    // points into its versions.
    const Row& row = GetParam();
    // Starts the clock early and then advances it, so that both values come out right: with an
    // uptime of 10 minutes it starts at kStart - 10 minutes and ends at kStart, having run for 10.
    ManualClock clock(Timestamp::from_unix_millis(row.now - row.uptime));
    clock.advance_millis(row.uptime);
    // The pull is handed no clock, so this one must be in place before the call and stay until it
    // returns.
    ScopedClock scoped(clock);
    TableSource source(row.versions, row.blobs);
    std::vector<collab::SharedVersionEntry> listed;
    // Keeps the row's order, which is what makes v2 later than v1. The entries hold no files, so
    // the pull has to ask the source for them.
    for (const Version& v : row.versions) listed.push_back({v.id, v.role, v.author});
    // "v0" is the id the base goes by. The source doesn't know it, so a pull that asked for the
    // base's manifest again would throw.
    const collab::PullResult pull = collab::pull_versions(listed, kBase, "v0", source, row.earlier);

    EXPECT_EQ(pull.accepted, row.accepted);
    std::vector<std::string> waiting_files;
    for (const auto& entry : pull.waiting.files) waiting_files.push_back(entry.first);
    // Compared as sequences, so a row lists its waiting paths in the order the pull's container
    // yields them.
    EXPECT_EQ(waiting_files, row.waiting_files);
    std::vector<std::string> waiting_versions;
    for (const auto& entry : pull.waiting.versions) waiting_versions.push_back(entry.first);
    EXPECT_EQ(waiting_versions, row.waiting_versions);
    // Order and number count as well: two notes where one folded note is expected fail here.
    EXPECT_EQ(pull.warnings, row.said);
    EXPECT_EQ(pull.version_waiting_author, row.version_waiting_author);
    std::vector<std::string> passed_over;
    for (const auto& [path, file] : pull.waiting.files) {
        // A file that is still in its first wait may have further changes behind it, so the check
        // of a single change below is only for those passed over.
        if (!file.passed_over) continue;
        passed_over.push_back(path);
        // Nothing waits behind a change passed over for now: it would hold the whole push.
        EXPECT_EQ(file.changes.size(), 1u) << path;
    }
    EXPECT_EQ(passed_over, row.passed_over_files);
    // operator[] gives 0 for a blob that was never requested, so an expected 0 passes without an
    // entry.
    for (const auto& [blob, times] : row.asked) EXPECT_EQ(source.asked[blob], times) << blob;
    EXPECT_EQ(pull.head_passed_over, row.head_passed_over);
    // Only a restricted member's content is unreadable for good.
    for (const std::string& blob : pull.waiting.unreadable_blobs) {
        // A blob's id says nothing of who wrote it, so the role is looked up through the versions
        // that contain it. This also covers a co-writer's content that is passed over at once: it
        // must not be recorded as unreadable for good.
        for (const Version& v : row.versions) {
            for (const auto& [path, id] : v.files) {
                if (id == blob) {
                    EXPECT_FALSE(exchange::is_full_role(v.role)) << blob;
                }
            }
        }
    }
}

// A commenter's change of this file is refused for its path alone, whereas a change of the scene
// has to be read before it can be judged. Rows on a restricted member's unreadable content
// therefore use kScene.
const std::string kA = "manuscript/a.txt";
const std::string kScene = "scenes/s1.json";

// The wait ends when the counted time reaches ten minutes. Within one start the uptime is added: 6
// counted and 4 more make 10, and the change is passed over. Across a restart the hour on the
// clock counts as 5 at most: from 0 that makes 5 and it waits, from 5 it makes 10 and ends. A
// clock set back adds 0, so 9 stays 9. A restricted member's change then leaves the waiting files;
// a co-writer's stays among them, marked as passed over.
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
            .said = {{NoteKind::ChangeNotTaken, kA, "bob", std::string(collab::kUnopenedFileReason)}},
            .head_passed_over = true},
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
            .blobs = {{"s1", Answer::Unsure}},
            .earlier = file_waiting_for(kScene, "s1", "editor", {"manual-clock", 0, 0}),
            .uptime = 10 * kMinute,
            .accepted = kBase,
            .said = {{NoteKind::ChangeNotTaken, kScene, "bob", std::string(collab::kUnopenedFileReason)}},
            .head_passed_over = true},
        Row{.name = "what_was_counted_before_adds_up",
            .blobs = {{"s1", Answer::Unsure}},
            .earlier = file_waiting_for(kScene, "s1", "editor", {"manual-clock", 0, 6 * kMinute}),
            .uptime = 4 * kMinute,
            .accepted = kBase,
            .said = {{NoteKind::ChangeNotTaken, kScene, "bob", std::string(collab::kUnopenedFileReason)}},
            .head_passed_over = true},
        // An owner's or co-writer's change is never unreadable for good: after
        // its ten minutes it no longer holds this computer's changes to it back,
        // stays in the head, and is asked for again every ten minutes.
        Row{.name = "a_cowriters_change_is_passed_over_for_now_after_ten_minutes",
            .blobs = {{"a1", Answer::Unsure}},
            .earlier = file_waiting_for(kA, "a1", "cowriter", {"manual-clock", 0, 0}),
            .uptime = 10 * kMinute,
            .accepted = kBase,
            .waiting_files = {kA},
            .said = {{NoteKind::ChangeNotTaken, kA, "bob", std::string(collab::kAskedForLaterReason)}},
            .passed_over_files = {kA},
            // A version goes out once, so that its author is told.
            .head_passed_over = true},
        Row{.name = "passed_over_for_now_it_isnt_asked_for_within_ten_minutes",
            .earlier = passed_over_for_now(kA, "a1", 10 * kMinute, 10 * kMinute),
            .uptime = 9 * kMinute,
            .accepted = kBase,
            .waiting_files = {kA},
            .passed_over_files = {kA},
            .asked = {{"a1", 0}}},
        Row{.name = "passed_over_for_now_it_is_asked_for_again_and_taken",
            .earlier = passed_over_for_now(kA, "a1", 10 * kMinute, 10 * kMinute),
            .uptime = 10 * kMinute,
            .accepted = base_with({{kA, "a1"}}),
            .asked = {{"a1", 1}}},
        Row{.name = "passed_over_for_now_and_still_unreadable_it_goes_on_silently",
            .blobs = {{"a1", Answer::Unsure}},
            .earlier = passed_over_for_now(kA, "a1", 25 * kMinute, 10 * kMinute),
            .uptime = kMinute,
            .accepted = kBase,
            .waiting_files = {kA},
            .passed_over_files = {kA},
            .asked = {{"a1", 1}}},
        Row{.name = "passed_over_for_now_a_restricted_change_kept_behind_it_is_judged",
            .blobs = {{"a1", Answer::Unsure}},
            .earlier = behind(passed_over_for_now(kA, "a1", 10 * kMinute, 10 * kMinute), kA,
                              {"a2", "carl", "commenter", std::nullopt}),
            .uptime = kMinute,
            .accepted = kBase,
            .waiting_files = {kA},
            .said = {{NoteKind::ChangeNotTaken, kA, "carl", "a commenter can't change " + kA}},
            .passed_over_files = {kA}},
        Row{.name = "passed_over_for_now_a_later_change_of_the_owner_ends_it",
            .versions = {{"v1", "ann", "owner", base_with({{kA, "a2"}})}},
            .blobs = {{"a1", Answer::Unsure}},
            .earlier = passed_over_for_now(kA, "a1", 10 * kMinute, 10 * kMinute),
            .uptime = kMinute,
            .accepted = base_with({{kA, "a2"}})},
        // Across a restart the clock's time between the two syncs counts, but
        // never below nothing and at most half the wait, so a clock set forward
        // while the computer was off shortens no wait to less than one restart
        // more, and a computer restarted between all its syncs still ends it.
        Row{.name = "across_a_restart_the_clock_counts_half_the_wait_at_most",
            .blobs = {{"s1", Answer::Unsure}},
            .earlier = file_waiting_for(kScene, "s1", "editor",
                                        {"an-earlier-start", 0, 0, std::nullopt, kStart - 60 * kMinute}),
            .accepted = kBase,
            .waiting_files = {kScene},
            .said = {{NoteKind::ChangeWaiting, kScene, "bob"}}},
        Row{.name = "a_second_restart_ends_the_wait",
            .blobs = {{"s1", Answer::Unsure}},
            .earlier = file_waiting_for(kScene, "s1", "editor",
                                        {"an-earlier-start", 0, 5 * kMinute, std::nullopt, kStart - 60 * kMinute}),
            .accepted = kBase,
            .said = {{NoteKind::ChangeNotTaken, kScene, "bob", std::string(collab::kUnopenedFileReason)}},
            .head_passed_over = true},
        Row{.name = "a_clock_set_back_across_a_restart_counts_nothing",
            .blobs = {{"s1", Answer::Unsure}},
            .earlier = file_waiting_for(kScene, "s1", "editor",
                                        {"an-earlier-start", 0, 9 * kMinute, std::nullopt, kStart + 60 * kMinute}),
            .accepted = kBase,
            .waiting_files = {kScene},
            .said = {{NoteKind::ChangeWaiting, kScene, "bob"}}},
        // A record of before the clock's time was kept counts nothing across it.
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
            .said = {{NoteKind::ChangeNotTaken, kScene, "carl", std::string(collab::kUnopenedFileReason)}},
            .head_passed_over = true},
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

// What the author reads of a folded note: the first file, the count of the
// others, and the reason said of several.
TEST(FoldedNoteText, NamesTheFirstFileAndCountsTheOthers) {
    // A note and the whole sentence expected of it, so a change of wording in note_text() has to
    // be repeated here.
    struct Case {
        SyncNote note;
        std::string text;
    };
    // The number after "and" is the count less the file named: 300 gives 299 more, 2 gives 1. The
    // two notes of changes not taken differ in their detail alone, which picks the ending of the
    // sentence.
    const Case cases[] = {
        {folded_note(NoteKind::ChangeWaiting, kA, "bob", "", 300),
         "bob's changes to 300 files (manuscript/a.txt and 299 more) couldn't be read yet; they are asked for again "
         "at the next sync."},
        {folded_note(NoteKind::ChangeNotTaken, kA, "bob", std::string(collab::kUnopenedFileReason), 2),
         "bob's changes to 2 files (manuscript/a.txt and 1 more) weren't taken: their files couldn't be read."},
        {folded_note(NoteKind::ChangeNotTaken, kA, "bob", std::string(collab::kAskedForLaterReason), 3),
         "bob's changes to 3 files (manuscript/a.txt and 2 more) weren't taken: their files couldn't be read for ten "
         "minutes; they are asked for again from time to time."},
    };
    // Calls note_text() directly, without a pull, because the rows above compare notes by their
    // members and not by their text.
    for (const Case& c : cases) EXPECT_EQ(collab::note_text(c.note), c.text);
}

}  // namespace
}  // namespace orvik::testing::pull_judgement
