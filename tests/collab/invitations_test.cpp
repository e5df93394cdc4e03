// Invitations received, through the commands: listed, declined, accepted and
// joined; acceptances that can't join; and the signed-out refusal.
#include <gtest/gtest.h>

#include "people_fixture.h"

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

// Adds one thing to the people fixture: the arguments an invited person sends back. The tests
// build their declines and acceptances with it, so they differ in payload only by the owner's
// address.
class Invitations : public PeopleTest {
protected:
    // Declining takes two fields, the owner's handle and the book's id on the service; accepting
    // also takes ownerEmail, which ends up as owner_email in the joined state. book_id is the
    // "collab-" id, not the id in the book's manifest.
    std::string answer_args(const CollabClient& owner, const std::string& book_id, bool with_email = true) {
        json::Value a = json::Value::object({{"ownerHandle", service_.handle_of(owner.email)}, {"bookId", book_id}});
        if (with_email) a.as_object()["ownerEmail"] = json::Value(owner.email);
        return json::to_compact(a);
    }
};

TEST_F(Invitations, ListDeclineAndAccept) {
    CollabClient& owner = client("owner@example.com");
    CollabClient& bea = client("bea@example.com");
    const SharedBookFixture book = shared_book(owner);
    as(owner);
    ok("collab_invite", args({{"folderName", book.folder}, {"email", bea.email}, {"role", "editor"}}));

    as(bea);
    json::Value invites = ok("collab_invites");
    ASSERT_EQ(invites.find("invites")->as_array().size(), 1u);
    EXPECT_EQ(invites.find("invites")->as_array()[0].find("bookId")->as_string(), book.collab_id);

    // Emptied first, so that index 0 below is the request this decline sends.
    service_.clear_requests();
    EXPECT_TRUE(ok("collab_decline", answer_args(owner, book.collab_id, false)).is_null());
    // Compared as text, so key order counts: bookId comes first, although answer_args lists
    // ownerHandle first.
    EXPECT_EQ(sent("POST", "/v1/invites/decline")[0].body,
              R"({"bookId":")" + book.collab_id + R"(","ownerHandle":")" + service_.handle_of(owner.email) + "\"}");
    EXPECT_TRUE(ok("collab_invites").find("invites")->as_array().empty());
    // The state file is named after the book's own id, not the collab id. Declining must not
    // create one, or the book would look shared on bea's side.
    EXPECT_FALSE(fs::exists(bea.app_folder() / "collab" / (book.book_id + ".json")));

    as(owner);
    // The decline used up the first invitation, so accepting needs a second.
    ok("collab_invite", args({{"folderName", book.folder}, {"email", bea.email}, {"role", "editor"}}));
    as(bea);
    harness_.clear_events();
    // One command both accepts and joins: its answer is the name of the new folder, and the files
    // are already there when it returns.
    const json::Value folder = ok("collab_accept", answer_args(owner, book.collab_id));
    ASSERT_TRUE(folder.is_string());
    EXPECT_EQ(folder.as_string(), "Quiet Harbour.orvikproj");
    EXPECT_TRUE(fs::exists(bea.library() / folder.as_string() / "scenes" / "s1.json"));
    const collab::CollabState s = state_of(bea, book.book_id);
    EXPECT_EQ(s.role, "editor");
    EXPECT_EQ(s.owner_email, owner.email);
    EXPECT_TRUE(harness_.events().empty()) << "collab_accept reports no progress";

    // Accepting again: the service has no invitation any more.
    EXPECT_EQ(code_of(error("collab_accept", answer_args(owner, book.collab_id))), "no_invite");
}

// The same acceptance through the command that reports. Comparing the whole list fixes count,
// order and text: an opening event with done 0, or one event per version instead of per file,
// would fail.
TEST_F(Invitations, AcceptWithProgressReportsEachFile) {
    CollabClient& owner = client("owner@example.com");
    CollabClient& bea = client("bea@example.com");
    const SharedBookFixture book = shared_book(owner);
    as(owner);
    ok("collab_invite", args({{"folderName", book.folder}, {"email", bea.email}, {"role", "viewer"}}));
    as(bea);
    harness_.clear_events();
    const json::Value folder = ok("collab_accept_with_progress", answer_args(owner, book.collab_id));
    ASSERT_TRUE(folder.is_string());
    const auto events = harness_.events();
    ASSERT_FALSE(events.empty());
    // book.json and one scene: (1, 2), then (2, 2).
    std::vector<std::string> payloads;
    for (const auto& e : events) {
        EXPECT_EQ(e.name, "collab-progress");
        payloads.push_back(e.payload);
    }
    EXPECT_EQ(payloads, (std::vector<std::string>{R"({"bookId":")" + book.collab_id + R"(","done":1,"total":2})",
                                                  R"({"bookId":")" + book.collab_id + R"(","done":2,"total":2})"}));
}

// Accepting is two steps, the request to the service and then the join on this computer. A refused
// join doesn't take the first step back, so the service goes on listing the person as a member.
TEST_F(Invitations, AcceptanceIsSentBeforeTheJoinRefuses) {
    CollabClient& owner = client("owner@example.com");
    CollabClient& bea = client("bea@example.com");
    const SharedBookFixture book = shared_book(owner);
    invite_and_join(owner, book, bea, "cowriter");

    // Invited again while the copy is here: recorded, then "already_joined".
    as(owner);
    // Removes bea on the service only; her folder and state stay, and these are what make the join
    // refuse.
    service_.update_shared_book(book.collab_id, [&](TestSharedBook& b) { b.members.erase(bea.email); });
    ok("collab_invite", args({{"folderName", book.folder}, {"email", bea.email}, {"role", "viewer"}}));
    as(bea);
    json::Value e = error("collab_accept", answer_args(owner, book.collab_id));
    EXPECT_EQ(code_of(e), "already_joined");
    // She joined as "cowriter" and was then erased, so finding her as "viewer" shows that the
    // second acceptance was recorded despite the error.
    EXPECT_EQ(service_.shared_book(book.collab_id)->members.at(bea.email).role, "viewer");

    // A service id without "collab-": the acceptance goes out, the join refuses.
    service_.script("POST", "/v1/invites/accept", {.body = "{}"});
    service_.clear_requests();
    // The scripted answer is needed because nobody was invited to "harbour-1": without an
    // invitation the service says "no_invite", and the check of the id in the join would not be
    // reached.
    e = error("collab_accept", answer_args(owner, "harbour-1"));
    EXPECT_EQ(message_of(e), "That isn't a shared book.");
    EXPECT_EQ(sent("POST", "/v1/invites/accept").size(), 1u);
    // A 2xx answer that isn't JSON is an error, also for a decline.
    service_.script("POST", "/v1/invites/decline", {.status = 200, .body = ""});
    EXPECT_EQ(code_of(error("collab_decline", answer_args(owner, book.collab_id, false))), "error");
}

// Nine commands, one rule: without a session each gives the same code and text, and gives it
// before sending anything.
TEST_F(Invitations, SignedOutSendsNothing) {
    CollabClient& owner = client("owner@example.com");
    cloud::forget_session(app(), state());
    service_.clear_requests();
    const std::string two = answer_args(owner, "collab-x", false);
    const std::string three = answer_args(owner, "collab-x");
    // The payloads have the fields the commands expect, so the refusal can't come from a missing
    // argument. This test makes no "A.orvikproj", so a command that looked for the folder before
    // the session would answer with another error.
    const std::pair<const char*, std::string> calls[] = {
        {"collab_invites", "{}"},          {"collab_decline", two},        {"collab_accept", three},
        {"collab_shared_books", "{}"},     {"collab_removed_books", "{}"},
        {"collab_delete_removed", folder_args("A.orvikproj")},
        {"collab_people", folder_args("A.orvikproj")},
        {"collab_milestones", folder_args("A.orvikproj")},
        {"collab_milestone_create", args({{"folderName", "A.orvikproj"}, {"label", "x"}})},
    };
    for (const auto& [command, payload] : calls) {
        const json::Value e = error(command, payload);
        EXPECT_EQ(code_of(e), "signed_out") << command << ": " << json::to_compact(e);
        EXPECT_EQ(message_of(e), "You're signed out of Morvane Cloud. Sign in again.") << command;
    }
    // Checked once after the loop; the log was emptied before the first call, so this covers all
    // nine.
    EXPECT_TRUE(service_.requests().empty());
}

}  // namespace
}  // namespace orvik::testing
