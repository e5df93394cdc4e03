// Inviting members and managing them through the commands: what the lookup
// and the share carry, the member's sealed key, hostile addresses and
// lookup answers, the owner-only rule, the member list with roles and link
// addresses, role changes and removal.
#include <gtest/gtest.h>

#include "people_fixture.h"

namespace orvik::testing {
namespace {

// Runs the membership commands as different people against a test service, and checks both the
// answers and the requests that were sent. An invitation looks up the member's public key, seals
// the book key to it and posts a share; the member then accepts and gets a folder and a state file
// of their own. Commands run as whoever was last chosen with as(), so each change of person has to
// come before the calls meant for them. Recorded requests are cleared before a step whose requests
// are counted or must be absent.
class Members : public PeopleTest {};

TEST_F(Members, InvitationSealsTheBookKeyToTheMember) {
    CollabClient& owner = client("owner@example.com");
    CollabClient& bea = client("bea+cowrite@example.com");
    const SharedBookFixture book = shared_book(owner);
    service_.clear_requests();

    as(owner);
    // The address is padded with white space and has capitals that the registered account lacks,
    // so this also shows that the invitation still reaches that account.
    ok("collab_invite", args({{"folderName", book.folder}, {"email", " \tBea+Cowrite@example.com\n"}, {"role", "cowriter"}}));
    const auto lookups = sent("GET", "/v1/users/lookup");
    ASSERT_EQ(lookups.size(), 1u);
    // Trimmed, case kept, "+" encoded and the at-sign left as it is.
    EXPECT_EQ(lookups[0].target, "/v1/users/lookup?email=Bea%2BCowrite@example.com");
    const auto shares = sent("POST", "/v1/books/" + book.collab_id + "/shares");
    ASSERT_EQ(shares.size(), 1u);
    // Only the text before "wrappedBK" is compared here; the sealed key is checked by its size
    // below, and then by opening it as the member.
    EXPECT_EQ(shares[0].body.substr(0, shares[0].body.find("\"wrappedBK\"")),
              R"({"email":"Bea+Cowrite@example.com","role":"cowriter",)");
    const std::string wrapped = shares[0].json().find("wrappedBK")->as_string();
    // The two sizes agree: 105 bytes make 35 groups of three, and each group becomes four
    // characters, which gives 140 with no padding.
    EXPECT_EQ(wrapped.size(), 140u);
    EXPECT_EQ(crypto::base64_decode(wrapped)->size(), 105u);

    // Accepted, the member opens the very key the owner holds.
    as(bea);
    const json::Value folder = ok("collab_accept", args({{"ownerHandle", service_.handle_of(owner.email)},
                                                         {"bookId", book.collab_id},
                                                         {"ownerEmail", owner.email}}));
    ASSERT_TRUE(folder.is_string());
    // The member's state is filed under the same local book id as the owner's, so one id finds
    // both states, each in its own app folder.
    const collab::CollabState member_state = state_of(bea, book.book_id);
    EXPECT_EQ(member_state.role, "cowriter");
    // Each side fetches the key through its own context and state, so equal keys mean that what
    // was sealed for the member opened to the right bytes.
    const auto member_key = collab::fetch_shared_book_info(context_of(bea), member_state).book_key;
    const auto owner_key = collab::fetch_shared_book_info(context_of(owner), state_of(owner, book.book_id)).book_key;
    EXPECT_TRUE(member_key == owner_key);
}

TEST_F(Members, HostileAddressesStayOneQueryValue) {
    CollabClient& owner = client("owner@example.com");
    const SharedBookFixture book = shared_book(owner);
    // Left unencoded, "&" would start a second parameter, "#" would cut the query short, and "/"
    // or "?" could be taken for part of the address. The two blank entries check that a lookup is
    // still sent, with an empty value.
    for (const std::string email : {"x@example.com&email=owner@example.com", "a b/../c?d#e@example.com", "", "  "}) {
        service_.clear_requests();
        const json::Value e = error("collab_invite", args({{"folderName", book.folder}, {"email", email}, {"role", "viewer"}}));
        EXPECT_EQ(code_of(e), "no_account") << email;
        ASSERT_NE(e.find("extra"), nullptr);
        EXPECT_EQ(e.find("extra")->find("error")->as_string(), "no_account");
        const auto lookups = sent("GET", "/v1/users/lookup");
        ASSERT_EQ(lookups.size(), 1u) << email;
        // The query is everything after the first "?", so a separator that slipped through from
        // the address would show up in it.
        const std::string query = lookups[0].target.substr(lookups[0].target.find("?") + 1);
        EXPECT_EQ(query.find('&'), std::string::npos) << query;
        EXPECT_EQ(query.find('#'), std::string::npos) << query;
        EXPECT_EQ(query.find('/'), std::string::npos) << query;
        // Without an account there is no public key to seal the book key to, so the command must
        // stop before it posts a share.
        EXPECT_TRUE(sent("POST", "/v1/books/" + book.collab_id + "/shares").empty());
    }
    // The requests are cleared on each turn, so the one left belongs to the last address, two
    // spaces, which were trimmed to nothing.
    EXPECT_EQ(sent("GET", "/v1/users/lookup")[0].target, "/v1/users/lookup?email=") << "white space only";
}

// A key must be text that decodes to exactly 32 bytes. The rows with 31 and 33 bytes sit on either
// side of that, and in padded base64 31, 32 and 33 bytes all take 44 characters, so only the
// decoded length tells them apart.
TEST_F(Members, LookupAnswersThatGiveNoUsableKey) {
    CollabClient& owner = client("owner@example.com");
    client("bea@example.com");
    const SharedBookFixture book = shared_book(owner);
    const std::string zeros = crypto::base64_encode(std::vector<std::uint8_t>(32, 0));
    const struct {
        std::string answer, code, message;
    } cases[] = {
        {R"({})", "error", "That person's public key is damaged."},
        {R"({"pub":7})", "error", "That person's public key is damaged."},
        {R"({"pub":")" + crypto::base64_encode(std::vector<std::uint8_t>(31, 9)) + "\"}", "error",
         "That person's public key is damaged."},
        {R"({"pub":")" + crypto::base64_encode(std::vector<std::uint8_t>(33, 9)) + "\"}", "error",
         "That person's public key is damaged."},
        {R"({"pub":"no*base64"})", "error", "Morvane Cloud sent something unreadable."},
        {R"({"pub":")" + zeros + "\"}", "crypto", "Unreadable data: that public key isn't valid"},
    };
    as(owner);
    for (const auto& c : cases) {
        service_.clear_requests();
        service_.script("GET", "/v1/users/lookup", {.body = c.answer});
        const json::Value e = error("collab_invite", args({{"folderName", book.folder}, {"email", "bea@example.com"}, {"role", "viewer"}}));
        // The code tells the failing step apart: a missing key or one of the wrong size gives
        // "error", while a key refused during sealing gives "crypto".
        EXPECT_EQ(code_of(e), c.code) << c.answer;
        EXPECT_EQ(message_of(e), c.message) << c.answer;
        // The lookup succeeded as a request, so this shows that a bad key in its answer ends the
        // command before the share.
        EXPECT_TRUE(sent("POST", "/v1/books/" + book.collab_id + "/shares").empty()) << c.answer;
    }
}

TEST_F(Members, OnlyTheOwnerInvitesAndNothingIsSentOtherwise) {
    CollabClient& owner = client("owner@example.com");
    CollabClient& bea = client("bea@example.com");
    const SharedBookFixture book = shared_book(owner);
    const std::string folder = invite_and_join(owner, book, bea, "cowriter");
    as(bea);
    service_.clear_requests();
    json::Value e = error("collab_invite", args({{"folderName", folder}, {"email", "x@example.com"}, {"role", "viewer"}}));
    EXPECT_EQ(code_of(e), "owner_only");
    EXPECT_EQ(message_of(e), "Only the owner of the book can invite people.");
    // A role word differing only in case is not the owner's.
    as(owner);
    // The role is changed in the state file alone. The next invitation is refused because of it,
    // so the command goes by the stored role, compared exactly.
    collab::CollabState s = state_of(owner, book.book_id);
    s.role = "Owner";
    collab::write_collab_state(owner.app_folder(), s);
    e = error("collab_invite", args({{"folderName", book.folder}, {"email", "x@example.com"}, {"role", "viewer"}}));
    EXPECT_EQ(code_of(e), "owner_only");
    // Covers both refusals above, since the requests were last cleared before the member's
    // attempt: the role is checked before the lookup.
    EXPECT_TRUE(service_.requests().empty());
    // A folder that isn't in the library has no role to check and gives the general code, not
    // "owner_only".
    e = error("collab_invite", args({{"folderName", "Nope.orvikproj"}, {"email", "x@example.com"}, {"role", "viewer"}}));
    EXPECT_EQ(code_of(e), "error");
}

TEST_F(Members, PeopleRolesAndRemoval) {
    CollabClient& owner = client("owner@example.com");
    CollabClient& bea = client("bea@example.com");
    CollabClient& cal = client("cal@example.com");
    const SharedBookFixture book = shared_book(owner);
    const std::string bea_folder = invite_and_join(owner, book, bea, "cowriter");
    as(owner);
    // This member is invited but never accepts, and is still counted in the list of two below.
    ok("collab_invite", args({{"folderName", book.folder}, {"email", cal.email}, {"role", "viewer"}}));

    json::Value people = ok("collab_people", folder_args(book.folder));
    EXPECT_EQ(people.find("role")->as_string(), "owner");
    EXPECT_EQ(people.find("ownerEmail")->as_string(), "owner@example.com");
    ASSERT_EQ(people.find("people")->as_array().size(), 2u);

    // The service's own "role" and "ownerEmail" give way to this computer's.
    service_.script("GET", "/v1/books/" + book.collab_id + "/shares",
                    {.body = R"({"ownerEmail":"x@y","people":[],"role":"viewer","extra":1})"});
    // The service's answer is the base and the local values are laid over it, so a member it adds,
    // such as "extra", passes through.
    people = ok("collab_people", folder_args(book.folder));
    EXPECT_EQ(json::to_compact(people), R"({"extra":1,"ownerEmail":"owner@example.com","people":[],"role":"owner"})");
    // A null answer counts as an empty object: the two local members are still filled in, and
    // "people" is simply absent.
    service_.script("GET", "/v1/books/" + book.collab_id + "/shares", {.body = "null"});
    EXPECT_EQ(json::to_compact(ok("collab_people", folder_args(book.folder))),
              R"({"ownerEmail":"owner@example.com","role":"owner"})");

    const std::string bea_handle = service_.handle_of(bea.email);
    ok("collab_set_role", args({{"folderName", book.folder}, {"memberHandle", bea_handle}, {"role", "editor"}}));
    const auto patches = sent("PATCH", "/v1/books/" + book.collab_id + "/shares/" + bea_handle);
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0].body, R"({"role":"editor"})");
    EXPECT_EQ(service_.shared_book(book.collab_id)->members.at(bea.email).role, "editor");

    // A member's list is built here, without asking the service.
    as(bea);
    // Nothing is expected to answer at this address, so a request would turn the listing into an
    // error. It must be set back before the next command, which does need the service.
    home_.environment().set("MORVANE_CLOUD_URL", "http://127.0.0.1:1");
    EXPECT_EQ(json::to_compact(ok("collab_people", folder_args(bea_folder))),
              R"({"links":[],"ownerEmail":"owner@example.com","people":[],"role":"cowriter"})");
    home_.environment().set("MORVANE_CLOUD_URL", service_.base_url());
    // A member's change reaches the service, which refuses it.
    json::Value e = error("collab_set_role", args({{"folderName", bea_folder}, {"memberHandle", bea_handle}, {"role", "owner"}}));
    EXPECT_EQ(code_of(e), "forbidden");

    as(owner);
    ok("collab_remove_member", args({{"folderName", book.folder}, {"memberHandle", bea_handle}}));
    EXPECT_FALSE(service_.shared_book(book.collab_id)->members.count(bea.email));
    // Removing the same member twice isn't a silent success: the second call reports that the
    // member is gone.
    e = error("collab_remove_member", args({{"folderName", book.folder}, {"memberHandle", bea_handle}}));
    EXPECT_EQ(code_of(e), "no_member");
    // Path values are one segment each.
    e = error("collab_remove_member", args({{"folderName", book.folder}, {"memberHandle", ".."}}));
    EXPECT_EQ(code_of(e), "error");

    // The removed member's copy stays, and its key requests are refused.
    as(bea);
    // Removal ends access on the service only; the files already on the member's disk are not
    // touched.
    EXPECT_TRUE(std::filesystem::exists(bea.library() / bea_folder / "manifest.json"));
    e = error("collab_milestones", folder_args(bea_folder));
    EXPECT_EQ(code_of(e), "no_book");
}

}  // namespace
}  // namespace orvik::testing
