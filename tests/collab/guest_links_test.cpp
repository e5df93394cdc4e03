// Guest links through the commands: the link text, what the service gets
// (the book key sealed under the link's derived key, never the secret), the
// note in the state file (sealed with the local key from the credential
// store, never the plain secret), refusals, odd answers, and revoking.
#include <gtest/gtest.h>

#include "cloud/collab/guest_link_key.h"
#include "people_fixture.h"

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

// These cases run the guest link and people commands against a test service and compare what was
// sent, what the service holds and what the owner's state file keeps. Each case starts from a
// client and a book she shares, and make_link issues the create command for seven days and returns
// the link text. Odd or failing answers are scripted for a path before the command runs. A state
// altered by hand has to be written to disk before the next command, which reads it from there.
class GuestLinks : public PeopleTest {
protected:
    std::string links_path(const SharedBookFixture& b) { return "/v1/books/" + b.collab_id + "/guest-links"; }
    std::string make_link(const SharedBookFixture& b, const std::string& label = "Beta readers",
                          const std::string& role = "viewer") {
        const json::Value link = ok("collab_guest_link_create",
                                    args({{"folderName", b.folder}, {"role", role}, {"label", label}, {"days", 7}}));
        // An answer that isn't a string becomes an empty link, so the caller's own checks fail on
        // it instead of the conversion here.
        return link.is_string() ? link.as_string() : std::string();
    }
};

TEST_F(GuestLinks, LinkCarriesTheSecretOnlyInItsText) {
    CollabClient& owner = client("owner@example.com");
    const SharedBookFixture book = shared_book(owner);
    // Drops the requests made while the book was shared, so the single POST counted below belongs
    // to the link.
    service_.clear_requests();
    const std::string link = make_link(book, "  Beta readers\n");

    const TestBookPeople people = service_.book_people(book.collab_id);
    ASSERT_EQ(people.links.size(), 1u);
    const std::string token = people.links[0].token_id;
    // The key stands after the "#". Browsers don't send that part of an address to the server, so
    // opening the link shows the service only the token.
    const std::string prefix = service_.base_url() + "/g/" + token + "#";
    ASSERT_TRUE(link.starts_with(prefix)) << link;
    const std::string key_text = link.substr(prefix.size());
    EXPECT_TRUE(collab::is_plain_link_key(key_text)) << key_text;

    // The request: keys in order, label trimmed, a 100-character sealed key
    // that opens under the key derived from the link secret.
    const auto posts = sent("POST", links_path(book));
    ASSERT_EQ(posts.size(), 1u);
    // The comparison stops before the sealed key, which differs from link to link. The keys before
    // it are in alphabetical order.
    EXPECT_EQ(posts[0].body.substr(0, posts[0].body.find("\"wrappedBK\"")),
              R"({"days":7,"label":"Beta readers","role":"viewer",)");
    EXPECT_EQ(posts[0].body.find(key_text), std::string::npos);
    const std::string wrapped = people.links[0].wrapped_bk;
    // In base64, 100 characters ending in "==" hold 73 bytes: 25 groups of 3 make 75, less 2 for
    // the padding.
    EXPECT_EQ(wrapped.size(), 100u);
    EXPECT_TRUE(wrapped.ends_with("=="));
    std::string padded = key_text;
    // The key text uses the URL form of base64 without padding. Mapping "-" and "_" back and
    // adding one "=" turns 43 characters into 44, which decode to 32 bytes.
    for (char& c : padded) c = c == '-' ? '+' : c == '_' ? '/' : c;
    const auto secret = crypto::base64_decode(padded + "=");
    ASSERT_TRUE(secret && secret->size() == 32);
    const SecretKey guest_key = cloud::guest_invite_key(*secret);
    // The call takes bytes made from this book's collab id besides the key, so both must match
    // what was used for sealing.
    const SecretKey opened = cloud::unwrap_key(guest_key.span(), *crypto::base64_decode(wrapped),
                                               cloud::as_bytes(cloud::guest_book_key_ad(book.collab_id)));
    // The guest must end up with the same book key that the owner fetches for herself, or the link
    // would open nothing.
    EXPECT_TRUE(opened == collab::fetch_shared_book_info(context_of(owner), state_of(owner, book.book_id)).book_key);

    // The note: no plain secret anywhere in the file, which only its owner reads.
    const std::string file = state_file_text(owner, book.book_id);
    EXPECT_EQ(file.find(key_text), std::string::npos);
    const collab::CollabState state = state_of(owner, book.book_id);
    ASSERT_EQ(state.guest_links.size(), 1u);
    const records::GuestLinkNote& note = state.guest_links[0];
    EXPECT_EQ(note.token_id, token);
    EXPECT_EQ(note.label, "Beta readers");
    EXPECT_EQ(note.role, "viewer");
    EXPECT_EQ(note.expires_at, people.links[0].expires_at);
    // A secret in the plain form would be taken as the key itself, as the legacy note in the next
    // case is, so a sealed one must not look like it.
    EXPECT_FALSE(collab::is_plain_link_key(note.secret));
    struct stat st {};
    ASSERT_EQ(::stat((owner.app_folder() / "collab" / (book.book_id + ".json")).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(store_->read("Morvane Cloud", "guest-link-key")) << "the local key is its own item";

    // The owner's list shows the link's address again, from the note.
    as(owner);
    const json::Value listed = ok("collab_people", folder_args(book.folder));
    // The service never got the secret, so the list can give the same address only by opening the
    // sealed note with the local key.
    EXPECT_EQ(listed.find("links")->as_array()[0].find("url")->as_string(), link);

    // A second link keeps the first; both keep their own secrets.
    const std::string second = make_link(book, "Editors", "commenter");
    EXPECT_NE(second, link);
    EXPECT_EQ(state_of(owner, book.book_id).guest_links.size(), 2u);
}

TEST_F(GuestLinks, NotesReadBackOnlyForTheirBookAndToken) {
    CollabClient& owner = client("owner@example.com");
    const SharedBookFixture book = shared_book(owner);
    const std::string link = make_link(book);
    collab::CollabState state = state_of(owner, book.book_id);
    const records::GuestLinkNote note = state.guest_links[0];
    const std::string plain(43, 'Q');
    // A copy bound to another token does not open; a plain 43-character note
    // is its own key; two notes of one token: the first decides.
    records::GuestLinkNote moved = note;
    // Only the token id changes and the sealed secret stays, so a missing address below shows that
    // the seal is bound to the token.
    moved.token_id = "other";
    records::GuestLinkNote legacy{"legacy", plain, "viewer", "", 0};
    records::GuestLinkNote duplicate = legacy;
    // If the second note decided, the address checked below would end in Z's instead of Q's.
    duplicate.secret = std::string(43, 'Z');
    state.guest_links = {note, moved, legacy, duplicate};
    collab::write_collab_state(owner.app_folder(), state);
    // The scripted list has four links: the real note's, the moved note's, the legacy one, and one
    // without a token id, for which no note can be looked up.
    std::string answer = R"({"links":[{"tokenId":")" + note.token_id +
                         R"("},{"tokenId":"other"},{"tokenId":"legacy"},{"label":"no token"}]})";
    service_.script("GET", "/v1/books/" + book.collab_id + "/shares", {.body = answer});
    as(owner);
    const json::Value links = *ok("collab_people", folder_args(book.folder)).find("links");
    EXPECT_EQ(links.as_array()[0].find("url")->as_string(), link);
    // The link is still listed when its note can't be opened; only the address is left out.
    EXPECT_EQ(links.as_array()[1].find("url"), nullptr);
    EXPECT_EQ(links.as_array()[2].find("url")->as_string(), service_.base_url() + "/g/legacy#" + plain);
    EXPECT_EQ(links.as_array()[3].find("url"), nullptr);
    // Two near misses: 42 characters are one too few, and 42 with "=" have the right length but
    // contain a padding sign.
    EXPECT_FALSE(collab::is_plain_link_key(std::string(42, 'Q')));
    EXPECT_FALSE(collab::is_plain_link_key(std::string(42, 'Q') + "="));
}

TEST_F(GuestLinks, WithoutAKeyringNoLinkIsMade) {
    CollabClient& owner = client("owner@example.com");
    const SharedBookFixture book = shared_book(owner);
    const std::string before = state_file_text(owner, book.book_id);
    // Writes are refused only after the book is shared and the state text is taken, so what
    // follows shows the effect of the link command alone.
    store_->refuse_writes(true);
    service_.clear_requests();
    const json::Value e = error("collab_guest_link_create",
                                args({{"folderName", book.folder}, {"role", "viewer"}, {"label", "x"}, {"days", 1}}));
    EXPECT_EQ(code_of(e), "error");
    EXPECT_EQ(message_of(e), collab::kNoKeyringText);
    // The local key has to be stored before the service is asked. In the other order a link could
    // exist there while its secret could not be kept here.
    EXPECT_TRUE(sent("POST", links_path(book)).empty()) << "nothing made on the service";
    EXPECT_EQ(state_file_text(owner, book.book_id), before);
}

TEST_F(GuestLinks, RefusalsAndOddAnswers) {
    CollabClient& owner = client("owner@example.com");
    CollabClient& bea = client("bea@example.com");
    const SharedBookFixture book = shared_book(owner);
    const std::string bea_folder = invite_and_join(owner, book, bea, "cowriter");

    as(bea);
    service_.clear_requests();
    json::Value e = error("collab_guest_link_create",
                          args({{"folderName", bea_folder}, {"role", "viewer"}, {"label", ""}, {"days", 1}}));
    EXPECT_EQ(code_of(e), "owner_only");
    EXPECT_EQ(message_of(e), "Only the owner of the book can make links.");
    // The log was cleared after the switch to bea, so its being empty shows that her role is
    // refused without asking the service.
    EXPECT_TRUE(service_.requests().empty());

    as(owner);
    // Days out of range never reach the body.
    for (const char* days : {"-1", "2.5", "4294967296", "\"3\""}) {
        const dispatch::Answer a = call("collab_guest_link_create",
                                        R"({"folderName":")" + book.folder + R"(","role":"viewer","label":"","days":)" + days + "}");
        // This is a rejection and not an error answer, and its text must name the argument at
        // fault.
        EXPECT_EQ(a.kind, dispatch::AnswerKind::Rejection) << days;
        EXPECT_NE(rejection_text(a).find("days"), std::string::npos) << rejection_text(a);
    }
    EXPECT_TRUE(sent("POST", links_path(book)).empty());
    // Both ends of the accepted range: 4294967295 is 2^32 - 1, one below the value refused above.
    // The role "x" goes through too, so an unknown role isn't refused here.
    for (const std::uint64_t days : {0ull, 4294967295ull}) {
        ok("collab_guest_link_create", args({{"folderName", book.folder}, {"role", "x"}, {"label", " "}, {"days", days}}));
        EXPECT_EQ(sent("POST", links_path(book)).back().json().find("days")->as_u64(), days);
        // A label of blanks is trimmed to an empty one and still sent.
        EXPECT_EQ(sent("POST", links_path(book)).back().json().find("label")->as_string(), "");
    }

    const std::string before = state_file_text(owner, book.book_id);
    // A token id of the wrong type counts like a missing one: without it there is no address to
    // build, so no note may be added.
    for (const char* answer : {R"({"tokenId":5})", R"({})"}) {
        service_.script("POST", links_path(book), {.body = answer});
        e = error("collab_guest_link_create", args({{"folderName", book.folder}, {"role", "viewer"}, {"label", ""}, {"days", 1}}));
        EXPECT_EQ(message_of(e), "Morvane Cloud didn't make the link.");
        EXPECT_EQ(state_file_text(owner, book.book_id), before);
    }
    // Only a whole number that fits the signed 64-bit field is stored, negative ones included. A
    // missing, quoted, fractional or too large value becomes 0: 18446744073709551615 is 2^64 - 1,
    // which a plain cast would turn into -1.
    const struct {
        const char* answer;
        std::int64_t stored;
    } expiries[] = {{R"({"tokenId":"t1"})", 0}, {R"({"tokenId":"t2","expiresAt":"9"})", 0},
                    {R"({"tokenId":"t3","expiresAt":1.5})", 0}, {R"({"tokenId":"t4","expiresAt":-12})", -12},
                    {R"({"tokenId":"t5","expiresAt":18446744073709551615})", 0}};
    for (const auto& x : expiries) {
        service_.script("POST", links_path(book), {.body = x.answer});
        ok("collab_guest_link_create", args({{"folderName", book.folder}, {"role", "viewer"}, {"label", ""}, {"days", 1}}));
        // The newest note is the last in the list, so back() is the one this round made.
        EXPECT_EQ(state_of(owner, book.book_id).guest_links.back().expires_at, x.stored) << x.answer;
    }
}

TEST_F(GuestLinks, RevokingRemovesEveryNoteOfTheToken) {
    CollabClient& owner = client("owner@example.com");
    const SharedBookFixture book = shared_book(owner);
    make_link(book);
    make_link(book, "second");
    collab::CollabState state = state_of(owner, book.book_id);
    const std::string token = state.guest_links[0].token_id;
    const std::string other = state.guest_links[1].token_id;
    // Plants a second note of the first token, which gives three notes for two links. Revoking
    // that token must leave one, so removing just the first match would fail.
    state.guest_links.push_back(state.guest_links[0]);
    collab::write_collab_state(owner.app_folder(), state);

    // A failed revoke keeps the notes.
    service_.script("DELETE", links_path(book) + "/" + token, {.status = 500, .body = R"({"error":"oops","message":"Broken."})"});
    json::Value e = error("collab_guest_link_revoke", args({{"folderName", book.folder}, {"tokenId", token}}));
    EXPECT_EQ(code_of(e), "oops");
    // If the notes went before the service agreed, a link that still works would lose its address
    // in the owner's list.
    EXPECT_EQ(state_of(owner, book.book_id).guest_links.size(), 3u);

    ok("collab_guest_link_revoke", args({{"folderName", book.folder}, {"tokenId", token}}));
    state = state_of(owner, book.book_id);
    ASSERT_EQ(state.guest_links.size(), 1u);
    EXPECT_EQ(state.guest_links[0].token_id, other);
    // The duplicate existed only in the state file, so the service goes from two links to one.
    EXPECT_EQ(service_.book_people(book.collab_id).links.size(), 1u);
    // A token the service doesn't know: its refusal, the state as it was.
    e = error("collab_guest_link_revoke", args({{"folderName", book.folder}, {"tokenId", "unknown"}}));
    EXPECT_EQ(code_of(e), "no_link");
    // An empty id names no link in the request path. It ends with the general code "error", unlike
    // the unknown token above.
    e = error("collab_guest_link_revoke", args({{"folderName", book.folder}, {"tokenId", ""}}));
    EXPECT_EQ(code_of(e), "error");
}

}  // namespace
}  // namespace orvik::testing
