// What an opened share file's version of one path comes to, one row per
// case: the sender's recorded role, this computer's bytes, the sender's, the
// versions whose digests the sender names as its base and this computer
// recorded as the base, the base text the checks see and whether the name
// fits among the sender's files.
#include "cloud/exchange/received_decision.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cloud/exchange/role_rules.h"
#include "cloud/exchange/shared_files.h"

namespace orvik::testing {
namespace {

using exchange::ReceivedAction;

// One case with its expected outcome. Versions are written as short texts and compared by equality
// or by digest, so "b" in both mine and recorded means the file is unchanged here since the
// record, while "l" against "b" means it was changed.
struct ReceivedRow {
    const char* what;
    const char* role;
    // The path counts in the decision too: for book.json a change made here after the record isn't
    // flagged, and an editor's rights differ between scenes and book.json.
    const char* path;
    const char* mine;      // nullptr: none here
    const char* theirs;    // nullptr: removed by the sender
    // Whether this or the recorded version is the base depends on the role. With mine "b", theirs
    // "t", claimed "x" and recorded "b", a cowriter's claim counts, both sides differ from "x" and
    // the result is Merge; a commenter's claim doesn't, mine equals the record and the result is
    // Take.
    const char* claimed;   // the version whose digest the sender names as its base
    const char* recorded;  // the version whose digest this computer recorded
    // Lets the role checks see what the sender changed. An editor's book.json that only adds a
    // page to the base is passed over, but one that turns title "A" into "B" is refused.
    const char* base_text;
    // False refuses incoming bytes, but not a removal, which has nothing to write.
    bool holdable;
    // MoveBase goes with cases that leave this computer's file alone: both sides agree, theirs
    // equals the base, or the sender removed a file that was changed here. Merge needs a change on
    // both sides.
    ReceivedAction action;
    // Filled for refusals; the other actions expect an empty text.
    const char* reason;
    // True where theirs is taken although mine isn't the recorded version: mine "b" equals the
    // claimed base, but the record says "o" or nothing.
    bool changed_here;
};

// Keeps "no file" apart from an empty file: nullptr gives nullopt, while "" would give an empty
// string.
std::optional<std::string> bytes_of(const char* text) { return text ? std::optional<std::string>(text) : std::nullopt; }
std::optional<std::string> digest_of_row(const char* text) {
    return text ? std::optional(exchange::file_digest(text)) : std::nullopt;
}
// The pointer leads into the optional passed in, so that optional has to outlive its use.
const std::string* row_ptr(const std::optional<std::string>& value) { return value ? &*value : nullptr; }

// These two strings must stay above the table: its rows store their c_str() pointers, and within
// one source file such objects are initialised in the order they are defined.
const std::string kNoName(exchange::kNotAFileNameReason);
const std::string kRemoved(exchange::kRemovedFileReason);

// clang-format off
const ReceivedRow kReceivedRows[] = {
    {"a name no folder here holds", "cowriter", "manuscript/a", "l", "t", "b", "b", "b", false,
     ReceivedAction::Refuse, kNoName.c_str(), false},
    {"a removal needs no room", "cowriter", "manuscript/a", "b", nullptr, "b", "b", "b", false,
     ReceivedAction::Take, "", false},
    {"the same on both sides", "cowriter", "manuscript/a", "x", "x", "b", "b", "b", true,
     ReceivedAction::MoveBase, "", false},
    {"none on either side", "cowriter", "manuscript/a", nullptr, nullptr, "b", "b", "b", true,
     ReceivedAction::MoveBase, "", false},
    {"sent back as the sender had it", "cowriter", "manuscript/a", "l", "b", "b", "b", "b", true,
     ReceivedAction::MoveBase, "", false},
    {"the sender says it holds nothing", "cowriter", "manuscript/a", "l", nullptr, nullptr, "b", "b", true,
     ReceivedAction::MoveBase, "", false},
    {"changed only by the sender", "cowriter", "manuscript/a", "b", "t", "b", "b", "b", true,
     ReceivedAction::Take, "", false},
    {"changed only by the sender, but here after the record", "owner", "manuscript/a", "b", "t", "b", "o", "b", true,
     ReceivedAction::Take, "", true},
    {"a scene changed here after the record", "cowriter", "scenes/s.json", "b", "t", "b", nullptr, "b", true,
     ReceivedAction::Take, "", true},
    {"book.json is never set aside", "cowriter", "book.json", "b", "t", "b", "o", "b", true,
     ReceivedAction::Take, "", false},
    {"removed by the sender, unchanged here", "cowriter", "manuscript/a", "b", nullptr, "b", "b", "b", true,
     ReceivedAction::Take, "", false},
    {"removed by the sender, changed here", "cowriter", "manuscript/a", "l", nullptr, "b", "b", "b", true,
     ReceivedAction::MoveBase, "", false},
    {"deleted here, changed there", "cowriter", "manuscript/a", nullptr, "t", "b", "b", "b", true,
     ReceivedAction::Take, "", false},
    {"new there", "cowriter", "manuscript/a", nullptr, "t", nullptr, nullptr, nullptr, true,
     ReceivedAction::Take, "", false},
    {"changed on both sides", "cowriter", "comments.json", "l", "t", "b", "b", "b", true,
     ReceivedAction::Merge, "", false},
    {"added on both sides", "cowriter", "scenes/s.json", "l", "t", nullptr, nullptr, nullptr, true,
     ReceivedAction::Merge, "", false},
    {"a full sender's word on the base counts", "cowriter", "comments.json", "b", "t", "x", "b", "b", true,
     ReceivedAction::Merge, "", false},
    {"a restricted sender's word on the base doesn't", "commenter", "comments.json", "b", "t", "x", "b", "b", true,
     ReceivedAction::Take, "", false},
    {"a role that may not touch the path", "viewer", "comments.json", "b", "t", "b", "b", "b", true,
     ReceivedAction::Refuse, "a viewer can't change comments.json", false},
    {"the page of book.json alone", "editor", "book.json", "{\"title\":\"A\"}",
     "{\"title\":\"A\",\"page\":{\"x\":1}}", "{\"title\":\"A\"}", "{\"title\":\"A\"}", "{\"title\":\"A\"}", true,
     ReceivedAction::PassOver, "", false},
    {"more of book.json than its page", "editor", "book.json", "{\"title\":\"A\"}", "{\"title\":\"B\"}",
     "{\"title\":\"A\"}", "{\"title\":\"A\"}", "{\"title\":\"A\"}", true,
     ReceivedAction::Refuse, "an editor can't change book.json", false},
    {"a restricted sender's removal", "editor", "comments.json", "b", nullptr, "b", "b", "b", true,
     ReceivedAction::Refuse, kRemoved.c_str(), false},
    {"a scene an editor adds", "editor", "scenes/n.json", nullptr, "{}", "x", nullptr, nullptr, true,
     ReceivedAction::Refuse, "an editor can't add scenes", false},
    {"a restricted sender's version equal to the record, none here", "commenter", "comments.json", nullptr, "b",
     "x", "b", "b", true, ReceivedAction::Take, "", false},
    {"a restricted sender's version equal to the record, changed here", "commenter", "comments.json", "l", "b",
     "x", "b", "b", true, ReceivedAction::Merge, "", false},
};
// clang-format on

TEST(ReceivedDecision, EveryRowOfTheTable) {
    for (const ReceivedRow& row : kReceivedRows) {
        // The named locals own the texts and digests that the input only points to, so they have
        // to live until the decision is made.
        const auto mine = bytes_of(row.mine);
        const auto theirs = bytes_of(row.theirs);
        const auto claimed = digest_of_row(row.claimed);
        const auto recorded = digest_of_row(row.recorded);
        const auto base_text = bytes_of(row.base_text);
        // Designated initialisers must follow the order in which the struct declares its members.
        const exchange::ReceivedPath in{
            .path = row.path,
            .mine = row_ptr(mine),
            .theirs = row_ptr(theirs),
            .claimed = row_ptr(claimed),
            .recorded = row_ptr(recorded),
            .base_text = row_ptr(base_text),
            .sender_role = row.role,
            .holdable = row.holdable,
        };
        const exchange::ReceivedDecision decided = exchange::decide_received_path(in);
        // EXPECT rather than ASSERT, so one wrong row doesn't hide those after it; the row's text
        // names it in the output.
        EXPECT_EQ(decided.action, row.action) << row.what;
        EXPECT_EQ(decided.reason, row.reason) << row.what;
        EXPECT_EQ(decided.changed_here, row.changed_here) << row.what;
    }
}

// The base the checks and merges see: a restricted sender's copy only when
// it is the version recorded here, else this computer's own text of it.
TEST(ReceivedDecision, TheBaseTextSeen) {
    // The results below are compared as pointers, which shows which of the two strings was chosen
    // and not merely that the text matches.
    const std::string sent = "sent", own = "own";
    const std::string sent_digest = exchange::file_digest(sent), own_digest = exchange::file_digest(own);
    // First argument true: the sender's copy counts even though the record here names the other
    // version.
    EXPECT_EQ(exchange::base_text_seen(true, &sent, &own_digest, &own), &sent);
    // Without a copy from such a sender there is no base, even though this computer's text matches
    // the record.
    EXPECT_EQ(exchange::base_text_seen(true, nullptr, &own_digest, &own), nullptr);
    EXPECT_EQ(exchange::base_text_seen(false, &sent, &sent_digest, &own), &sent);
    // The sent copy isn't the recorded version but this computer's own text is, so that one is
    // used.
    EXPECT_EQ(exchange::base_text_seen(false, &sent, &own_digest, &own), &own);
    EXPECT_EQ(exchange::base_text_seen(false, &sent, &sent_digest, nullptr), &sent);
    // With nothing recorded, neither text can be confirmed as the base.
    EXPECT_EQ(exchange::base_text_seen(false, &sent, nullptr, &own), nullptr);
    // Nothing was sent, and the own text doesn't have the recorded digest, so it can't stand in.
    EXPECT_EQ(exchange::base_text_seen(false, nullptr, &sent_digest, &own), nullptr);
}

}  // namespace
}  // namespace orvik::testing
