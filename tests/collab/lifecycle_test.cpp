// The commands that start and end sharing on this computer, through the
// dispatcher against the loopback service: collab_enable (what the service
// receives), collab_info, collab_leave and collab_join (also with hostile
// versions), with two clients each in its own home.
#include <gtest/gtest.h>

#include "cloud/collab/joining.h"
#include "cloud/collab/sync_notes.h"
#include "cloud/exchange/book_folders.h"
#include "cloud/exchange/exchange_state.h"
#include "cloud/exchange/shared_files.h"
#include "collab_fixture.h"
#include "records/book_manifest.h"

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;
using collab::CollabState;

// "Gulls at dawn" serves as a marker too: the enable test looks for "Gulls" in what is sent, to
// show that no scene text leaves in clear.
constexpr const char* kScene = R"({"schemaVersion":1,"id":"s1","wordCount":3,"updatedAt":"2024-01-01T00:00:00+00:00","doc":{"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"Gulls at dawn"}]}]}})";
// kScene as the file "scenes/<id>.json" holds it: a scene's id is its file's name.
std::string scene_named(const std::string& id) {
    std::string scene = kScene;
    // The four characters replaced are s1 with both its quotes, which occur once in kScene, so
    // only the id changes: scene_named("s2") holds "id":"s2" and the same text.
    return scene.replace(scene.find("\"s1\""), 4, "\"" + id + "\"");
}
constexpr const char* kComments = R"({"schemaVersion":1,"threads":[]})";

std::string folder_arg(const std::string& folder) {
    return json::to_compact(json::Value::object({{"folderName", folder}}));
}

// Starts with one unshared book, "book-h", in the owner's library. Tests that need it shared call
// enable(), and then use state_ to address the book on the service; a second person comes from
// client() and joins with join_args().
class LifecycleTest : public CollabTest {
protected:
    void SetUp() override {
        owner_ = &client("ada@example.com");
        make_book(owner_->library(), "Harbour.orvikproj", "book-h", "Harbour", {{"s1", kScene}});
    }
    // Makes the owner the current client, shares the book and reads the state back from disk.
    // Reading it through the file means a state that was not written fails here, not later in a
    // test.
    void enable() {
        as(*owner_);
        ok("collab_enable", folder_arg("Harbour.orvikproj"));
        state_ = *collab::read_collab_state(owner_->app_folder(), "book-h");
    }
    // Returns the answer unparsed, so the tests compare key order and explicit nulls as well as
    // values.
    std::string info_text() {
        const dispatch::Answer a = call("collab_info", folder_arg("Harbour.orvikproj"));
        EXPECT_EQ(a.kind, dispatch::AnswerKind::Json) << a.body;
        return a.body;
    }
    // The default id is "collab-" followed by the manifest id "book-h". Tests of refused ids pass
    // their own, while the handle and address stay those of the owner.
    std::string join_args(const std::string& book_id = "collab-book-h") {
        return args({{"ownerHandle", service_.handle_of(owner_->email)}, {"bookId", book_id}, {"ownerEmail", owner_->email}});
    }
    // Set in SetUp to the client the fixture hands out by reference; nothing here deletes it.
    CollabClient* owner_ = nullptr;
    // A copy taken by enable(). It doesn't follow later writes to the state file, so tests can
    // change or delete that file and still address the shared book with it.
    CollabState state_;
};

TEST_F(LifecycleTest, EnableRegistersOnlyASealedKey) {
    service_.clear_requests();
    enable();
    const auto posts = service_.requests_to("/v1/books");
    ASSERT_EQ(posts.size(), 1u);
    // 28 characters reach exactly the first letter of the second key, which fixes the order of the
    // keys and the id without depending on the sealed key that follows.
    EXPECT_EQ(posts[0].body.substr(0, 28), R"({"bookId":"collab-book-h","w)");
    const json::Value body = posts[0].json();
    // Exactly two fields: an added one, such as a title, would tell the service something about
    // the book.
    EXPECT_EQ(body.as_object().size(), 2u);
    const std::string wrapped = body.find("wrappedBK")->as_string();
    EXPECT_EQ(wrapped.size(), 100u);
    // 73 bytes are 24 groups of three and one byte over, so 25 groups of four characters: the 100
    // counted above.
    EXPECT_EQ(crypto::base64_decode(wrapped)->size(), 73u);
    // Nothing of the book in clear, and the token never reaches the state.
    for (const auto& r : service_.requests()) {
        EXPECT_EQ(r.body.find("Harbour"), std::string::npos);
        EXPECT_EQ(r.body.find("Gulls"), std::string::npos);
    }
    EXPECT_EQ(state_.collab_id, "collab-book-h");
    EXPECT_EQ(state_.owner_handle, service_.handle_of(owner_->email));
    EXPECT_EQ(state_.owner_email, owner_->email);
    EXPECT_EQ(state_.role, "owner");
    // Enabling registers the book but uploads no version, so there is no snapshot yet and nothing
    // to compare later changes with.
    EXPECT_FALSE(state_.last_snapshot);
    EXPECT_TRUE(state_.base.empty());
    EXPECT_EQ(read_text(owner_->app_folder() / "collab" / "book-h.json").find(owner_->session->token.str()),
              std::string::npos);
    // The key opens with the master key under "book-key" 0 collabId.
    const cloud::Session& s = *owner_->session;
    // The collab id is part of what the wrapped key is bound to, so the text passed here has to be
    // built from the same id that was registered.
    EXPECT_NO_THROW(cloud::unwrap_key(s.master_key.span(), *crypto::base64_decode(wrapped),
                                      cloud::as_bytes(cloud::book_key_ad("collab-book-h"))));

    // Enabling again sends nothing, whatever role the state names.
    CollabState member = state_;
    member.role = "viewer";
    collab::write_collab_state(owner_->app_folder(), member);
    service_.clear_requests();
    ok("collab_enable", folder_arg("Harbour.orvikproj"));
    EXPECT_TRUE(service_.requests().empty());

    // With the state deleted: the same id once more, with a new key.
    fs::remove(owner_->app_folder() / "collab" / "book-h.json");
    ok("collab_enable", folder_arg("Harbour.orvikproj"));
    const auto again = service_.requests_to("/v1/books");
    // The collab id is derived from the book's own id, so losing the state file leads back to the
    // same shared book and not to a second one.
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].json().find("bookId")->as_string(), "collab-book-h");
    EXPECT_NE(again[0].json().find("wrappedBK")->as_string(), wrapped);
}

TEST_F(LifecycleTest, EnableRefusals) {
    as(*owner_);
    // A book received as a share file; one sent as its owner goes on.
    records::ExchangeState received;
    // An exchange state is the record of sharing by file. It and the collab state are kept apart,
    // and enabling has to look at both.
    received.exchange_id = "ex-1";
    received.book_id = "book-h";
    received.role = "cowriter";
    received.partner_name = "Bram";
    exchange::write_exchange_state(owner_->app_folder(), received);
    const json::Value e = error("collab_enable", folder_arg("Harbour.orvikproj"));
    EXPECT_EQ(code_of(e), "shared_as_files");
    EXPECT_EQ(message_of(e), collab::kSharedAsFilesText);
    // The same record with only the role changed. That it no longer refuses shows in the next
    // call, which gets as far as the service and brings back its error.
    received.role = "owner";
    exchange::write_exchange_state(owner_->app_folder(), received);

    // "/v1/me" failing leaves no state; info is then not "cloud".
    service_.script("GET", "/v1/me", {.status = 500, .body = R"({"error":"oops","message":"Down."})"});
    EXPECT_EQ(code_of(error("collab_enable", folder_arg("Harbour.orvikproj"))), "oops");
    // The state is written only after the service has answered, so a failed attempt leaves nothing
    // behind and the command can simply be run again, as it is below.
    EXPECT_FALSE(collab::read_collab_state(owner_->app_folder(), "book-h"));
    // The exchange state with role "owner" is still there, so the book counts as shared by file.
    EXPECT_NE(info_text().find("\"mode\":\"file\""),
              std::string::npos);

    // "/v1/me" without e-mail: an empty ownerEmail.
    service_.script("GET", "/v1/me", {.body = R"({"email":5})"});
    ok("collab_enable", folder_arg("Harbour.orvikproj"));
    // An email that isn't a string is treated like a missing one: sharing goes through, and the
    // state holds an empty text, not "5".
    EXPECT_EQ(collab::read_collab_state(owner_->app_folder(), "book-h")->owner_email, "");

    // A book without an id, and a bad folder name, are refused before any request.
    make_book(owner_->library(), "NoId.orvikproj", "");
    service_.clear_requests();
    EXPECT_EQ(message_of(error("collab_enable", folder_arg("NoId.orvikproj"))), collab::kBadStateIdText);
    // "../x" would point outside the library, so the name is refused before it is used as a path.
    EXPECT_EQ(message_of(error("collab_enable", folder_arg("../x"))), "Invalid book folder");
    EXPECT_TRUE(service_.requests().empty());
}

TEST_F(LifecycleTest, EnableWithATokenWithoutDotRegistersNothing) {
    as(*owner_);
    // A copy of the real session in which only the token differs, so the refusal can't come from a
    // missing key.
    cloud::Session odd = *owner_->session;
    odd.token = SecretText("plain-token");
    cloud::install_session(state(), odd);
    service_.clear_requests();
    // The owner's handle is needed for the state and can't be had from this token. Enabling stops
    // there, before it asks the service who is signed in.
    EXPECT_EQ(message_of(error("collab_enable", folder_arg("Harbour.orvikproj"))), collab::kNoHandleText);
    EXPECT_TRUE(service_.requests().empty());
}

TEST_F(LifecycleTest, InfoRows) {
    as(*owner_);
    EXPECT_EQ(info_text(),
              R"({"shared":false,"role":null,"isOwner":false,"ownerEmail":null,"lastSyncedAt":null,"mode":null})");
    // Sharing by file alone: role and isOwner come from the exchange state, while ownerEmail and
    // lastSyncedAt stay null.
    records::ExchangeState sent;
    sent.exchange_id = "ex-2";
    sent.book_id = "book-h";
    sent.role = "owner";
    sent.partner_name = "Zoe";
    exchange::write_exchange_state(owner_->app_folder(), sent);
    EXPECT_EQ(info_text(),
              R"({"shared":true,"role":"owner","isOwner":true,"ownerEmail":null,"lastSyncedAt":null,"mode":"file"})");
    // Now both records exist for the same book. The collab state wins: mode goes from "file" to
    // "cloud", and the owner's address appears.
    enable();
    const std::string cloud_info =
        R"({"shared":true,"role":"owner","isOwner":true,"ownerEmail":"ada@example.com","lastSyncedAt":null,"mode":"cloud"})";
    EXPECT_EQ(info_text(), cloud_info);

    // Signed out: the same answer; a missing folder is "not shared" instead of an error.
    EXPECT_EQ(message_of(error("collab_info", folder_arg("Missing.orvikproj"))).empty(), false);
    // Everything in the answer comes from files on this computer, so it has to stay the same, to
    // the letter, without a session.
    cloud::forget_session(app(), state());
    EXPECT_EQ(info_text(), cloud_info);
    EXPECT_EQ(ok("collab_info", folder_arg("Missing.orvikproj")).find("shared")->as_bool(), false);

    // Exact role comparison, and a negative lastSyncedAt kept as signed.
    CollabState odd = state_;
    odd.role = "Owner";
    odd.last_synced_at = -1;
    collab::write_collab_state(owner_->app_folder(), odd);
    // "Owner" is passed on as it stands but isn't equal to "owner", so isOwner is false.
    EXPECT_EQ(info_text(),
              R"({"shared":true,"role":"Owner","isOwner":false,"ownerEmail":"ada@example.com","lastSyncedAt":-1,"mode":"cloud"})");
}

TEST_F(LifecycleTest, OwnerLeavesOfflineMemberLeavesOnline) {
    // Sharing needs the service, so it is done before the address is pointed at a port where the
    // test service doesn't listen.
    enable();
    // The owner sends nothing, so no connection is needed.
    home_.environment().set("MORVANE_CLOUD_URL", "http://127.0.0.1:9");
    // A request would fail with "offline" here, as it does for the member below, so success shows
    // that the owner's leaving is purely local.
    ok("collab_leave", folder_arg("Harbour.orvikproj"));
    EXPECT_FALSE(collab::read_collab_state(owner_->app_folder(), "book-h"));
    // Leaving ends the sharing, not the book: only the state file goes.
    EXPECT_TRUE(fs::exists(owner_->library() / "Harbour.orvikproj" / "scenes" / "s1.json"));
    EXPECT_EQ(code_of(error("collab_leave", folder_arg("Harbour.orvikproj"))), "not_shared");
    // Set back because the next enable() registers the book again.
    home_.environment().set("MORVANE_CLOUD_URL", service_.base_url());

    // A member (also "Owner" in another case) sends DELETE; offline keeps the state.
    enable();
    CollabState member = state_;
    // Any role other than exactly "owner" takes the member's way, so this one word turns the
    // owner's state into a member's.
    member.role = "Owner";
    collab::write_collab_state(owner_->app_folder(), member);
    home_.environment().set("MORVANE_CLOUD_URL", "http://127.0.0.1:9");
    EXPECT_EQ(code_of(error("collab_leave", folder_arg("Harbour.orvikproj"))), "offline");
    // The service is told first and the state deleted after. In the other order, a failed request
    // would leave a member on the service with no state here from which to try again.
    EXPECT_TRUE(collab::read_collab_state(owner_->app_folder(), "book-h"));
    home_.environment().set("MORVANE_CLOUD_URL", service_.base_url());
    service_.clear_requests();
    ok("collab_leave", folder_arg("Harbour.orvikproj"));
    const auto sent = service_.requests();
    ASSERT_EQ(sent.size(), 1u);
    // state_ still holds the ids from enable(); changing the role in the file doesn't change the
    // path.
    EXPECT_EQ(sent[0].method + " " + sent[0].path, "DELETE " + collab::shared_book_path(state_));
    EXPECT_FALSE(collab::read_collab_state(owner_->app_folder(), "book-h"));
}

TEST_F(LifecycleTest, MemberJoinsTheNewestVersion) {
    enable();
    // The description carries more than the manifest takes: the author goes to manifest.json,
    // while the page settings end up in book-matter.json, which is why "a5" is looked for there.
    const std::string book_json = json::to_compact(json::Value::object(
        {{"title", "Harbour"}, {"author", "Ada"}, {"structure", json::Value::array()}, {"bookType", "fiction"},
         {"page", json::Value::object({{"bookPage", json::Value::object({{"size", "a5"}})}})}}));
    // An older version without s2 and comments. If the join took this one, the checks for those
    // two files would fail.
    push_files(*owner_, state_, {{"book.json", book_json}, {"scenes/s1.json", kScene}});
    const std::string head = push_files(*owner_, state_,
                                        {{"book.json", book_json},
                                         {"scenes/s1.json", kScene},
                                         {"scenes/s2.json", scene_named("s2")},
                                         {"comments.json", kComments}});
    CollabClient& bea = client("bea@example.com");
    share_with(*owner_, state_.collab_id, bea, "editor");
    as(bea);
    harness_.clear_events();
    const json::Value folder = ok("collab_join", join_args());
    ASSERT_TRUE(folder.is_string());
    EXPECT_EQ(folder.as_string(), "Harbour.orvikproj");
    const fs::path book = bea.library() / "Harbour.orvikproj";
    EXPECT_EQ(read_text(book / "scenes" / "s2.json"), scene_named("s2"));
    EXPECT_EQ(read_text(book / "comments.json"), kComments);
    const json::Value manifest = json::parse(read_text(book / "manifest.json"));
    // The new folder gets the owner's manifest id, the collab id without "collab-". The state file
    // on both computers is therefore called book-h.json.
    EXPECT_EQ(manifest.find("id")->as_string(), "book-h");
    EXPECT_EQ(manifest.find("author")->as_string(), "Ada");
    // The manifest isn't among the shared files but is written by the join, so both times are the
    // moment of joining.
    EXPECT_EQ(manifest.find("createdAt")->as_string(), manifest.find("updatedAt")->as_string());
    EXPECT_NE(read_text(book / "book-matter.json").find("a5"), std::string::npos);
    EXPECT_TRUE(harness_.events().empty()) << "collab_join reports no progress";

    const CollabState joined = *collab::read_collab_state(bea.app_folder(), "book-h");
    EXPECT_EQ(joined.collab_id, "collab-book-h");
    EXPECT_EQ(joined.role, "editor");
    EXPECT_EQ(joined.last_snapshot, head);
    // The base maps each path to the id of the blob taken: book.json, two scenes and comments.json
    // make four. Files made by the join, such as manifest.json, are not in it.
    EXPECT_EQ(joined.base.size(), 4u);
    EXPECT_EQ(joined.base.at("scenes/s2.json"), blob_of(*owner_, state_, scene_named("s2")));
    EXPECT_TRUE(joined.last_synced_at.has_value());
    // blob_of was given the owner, so bea is chosen again before info_text() asks on her behalf.
    as(bea);
    for (const auto& entry : fs::directory_iterator(bea.library())) {
        // The book is put together in a ".joining-" folder and then moved into place; one left
        // behind would lie in the library among the books.
        EXPECT_FALSE(entry.path().filename().string().starts_with(".joining-"));
    }
    EXPECT_EQ(info_text(), R"({"shared":true,"role":"editor","isOwner":false,"ownerEmail":"ada@example.com","lastSyncedAt":)" +
                               std::to_string(*joined.last_synced_at) + R"(,"mode":"cloud"})");

    // A second join of the same book.
    EXPECT_EQ(code_of(error("collab_join", join_args())), "already_joined");
    // After leaving, the old folder would turn shared again: refused.
    ok("collab_leave", folder_arg("Harbour.orvikproj"));
    // The state is gone now, so the refusal rests on the folder, whose manifest still has the id
    // "book-h". It comes before any request.
    service_.clear_requests();
    EXPECT_EQ(code_of(error("collab_join", join_args())), "already_joined");
    EXPECT_TRUE(service_.requests().empty());
}

// A join is checked first against what this computer already has and then for a usable id, so none
// of these attempts asks the service about the book.
TEST_F(LifecycleTest, JoinRefusesBeforeAnyRequest) {
    enable();
    // The owner's own book: a readable state already exists.
    service_.clear_requests();
    EXPECT_EQ(message_of(error("collab_join", join_args())), collab::kAlreadyJoinedText);
    CollabClient& bea = client("bea@example.com");
    // A private book of the member's library with the same id.
    make_book(bea.library(), "Mine.orvikproj", "book-h");
    as(bea);
    EXPECT_EQ(code_of(error("collab_join", join_args())), "already_joined");
    // Taken away so that the refusals below come from the id alone and not from this folder.
    fs::remove_all(bea.library() / "Mine.orvikproj");
    // What follows "collab-" becomes the book's id here and so part of a file name: "collab-.."
    // would give ".." and "collab-a/b" a path. The prefix must match in case and must have
    // something after it.
    for (const std::string bad : {"Collab-book-h", "book-h", "collab-", "collab-..", "collab-a/b", "collab-a:b"}) {
        const json::Value e = error("collab_join", join_args(bad));
        EXPECT_EQ(message_of(e), collab::kNotASharedBookText) << bad;
    }
    EXPECT_TRUE(service_.requests_to(collab::shared_book_path(state_) + "/info").empty());
}

TEST_F(LifecycleTest, JoinDropsHostileFilesAndTypesAndKeepsTheLibraryReadable) {
    enable();
    // Each field has the wrong type. The join has to replace or drop them one by one, since a
    // manifest its own reader rejects would hide the book from the library.
    const std::string description =
        R"({"title":7,"author":{"x":1},"subtitle":["no"],"synopsis":null,"bookType":3,"structure":{"a":1},"document":"x"})";
    const std::string book_blob = blob_of(*owner_, state_, description);
    const std::string scene_blob = blob_of(*owner_, state_, scene_named("ok"));
    // Names that pass the name test but name no file: left out with a warning.
    const json::Value files = json::Value::array(
        {json::Value::object({{"path", "book.json"}, {"blob", book_blob}}),
         json::Value::object({{"path", "scenes/ok.json"}, {"blob", scene_blob}}),
         json::Value::object({{"path", "manuscript/"}, {"blob", scene_blob}}),
         json::Value::object({{"path", "manuscript/."}, {"blob", scene_blob}}),
         json::Value::object({{"path", "scenes/./"}, {"blob", scene_blob}})});
    add_raw_version(*owner_, state_, files, {{book_blob, description}, {scene_blob, scene_named("ok")}});
    CollabClient& bea = client("bea@example.com");
    share_with(*owner_, state_.collab_id, bea, "viewer");
    as(bea);
    const json::Value folder = ok("collab_join", join_args());
    ASSERT_TRUE(folder.is_string());
    // The title is the number 7, not a text, so the folder gets the name for untitled books.
    EXPECT_EQ(folder.as_string(), "Untitled.orvikproj");
    const fs::path book = bea.library() / folder.as_string();
    EXPECT_TRUE(fs::exists(book / "scenes" / "ok.json"));
    // "manuscript/" ends in a slash and names no file; not even an empty folder may come of it.
    EXPECT_FALSE(fs::exists(book / "manuscript"));
    // The manifest reader takes the new book, so the library lists it.
    EXPECT_NO_THROW(rec::from_bytes<records::BookManifest>(read_text(book / "manifest.json")));
    const json::Value manifest = json::parse(read_text(book / "manifest.json"));
    EXPECT_EQ(manifest.find("structure")->as_array().size(), 0u);
    // Only the two files really taken are in the base. A left-out name listed here would look, to
    // a later sync, like a file this copy once had.
    EXPECT_EQ(collab::read_collab_state(bea.app_folder(), "book-h")->base,
              (std::map<std::string, std::string>{{"book.json", book_blob}, {"scenes/ok.json", scene_blob}}));

    std::vector<std::string> warnings;
    const collab::CollabContext context = context_of(bea);
    // Folder and state both have to go: either one alone makes the next join answer "already
    // joined".
    fs::remove_all(book);
    collab::delete_collab_state(bea.app_folder(), "book-h");
    // Called directly because the command returns only the folder's name, while this call also
    // fills the list of warnings.
    collab::join_shared_book(context, service_.handle_of(owner_->email), "collab-book-h", owner_->email,
                             [](std::uint64_t, std::uint64_t) {}, &warnings);
    const auto not_a_name = [](const std::string& path) {
        return collab::note_text(
            {collab::NoteKind::ChangeNotTaken, path, "Someone", std::string(collab::kNotAFileNameReason)});
    };
    EXPECT_EQ(warnings, (std::vector<std::string>{not_a_name("manuscript/"), not_a_name("manuscript/."),
                                                  not_a_name("scenes/./")}));
}

// A head that names a file outside the book loses only that name; one that
// names a file by an id that can't be one, or by bytes that don't open,
// gives way to the newest version that can be read whole, and the head's
// changes are then checked as a sync checks them: that file is passed over
// and the copy agrees with the head. Nothing lands outside the new book
// either way.
TEST_F(LifecycleTest, JoinTakesTheNewestVersionItCanRead) {
    enable();
    const std::string description = R"({"title":"Harbour"})";
    const std::string book_blob = blob_of(*owner_, state_, description);
    const std::string scene_blob = blob_of(*owner_, state_, scene_named("ok"));
    const json::Value sound = json::Value::array({json::Value::object({{"path", "book.json"}, {"blob", book_blob}}),
                                                  json::Value::object({{"path", "scenes/ok.json"}, {"blob", scene_blob}})});
    // The version to fall back on. It stays on the service through all the cases, below the head
    // that each of them adds.
    add_raw_version(*owner_, state_, sound, {{book_blob, description}, {scene_blob, scene_named("ok")}});
    std::string upper = scene_blob;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, and char may be signed.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Well formed as an id, so it passes the check that the two ids before it in the table fail;
    // the trouble shows only when its bytes are opened.
    const std::string unopened(64, 'd');
    service_.set_shared_blob(state_.collab_id, unopened, "bytes that don't open");
    // reason also decides what is expected: kUnopenedFileReason means the file waits, any other
    // that it is not taken.
    struct Case {
        std::string path;
        std::string blob;
        std::string_view reason;  // why the file is passed over
    };
    // Four bad paths, two bad ids, one blob that doesn't open. "manifest.json" is a harmless path
    // but still refused, since each copy writes its own manifest.
    const std::vector<Case> cases{
        {"scenes/../x.json", scene_blob, collab::kNotAFileNameReason},
        {"scenes/../../../escape.json", scene_blob, collab::kNotAFileNameReason},
        {"/tmp/abs.json", scene_blob, collab::kNotAFileNameReason},
        {"manifest.json", scene_blob, collab::kNotAFileNameReason},
        {"scenes/x.json", "../../blobs", collab::kBadBlobIdReason},
        {"scenes/x.json", upper, collab::kBadBlobIdReason},
        {"scenes/x.json", unopened, collab::kUnopenedFileReason},
    };
    CollabClient& bea = client("bea@example.com");
    share_with(*owner_, state_.collab_id, bea, "viewer");
    for (const Case& c : cases) {
        // A copy of the sound list with one entry more, so the head differs from the version below
        // it in that single file.
        json::Value files = sound;
        files.as_array().push_back(json::Value::object({{"path", c.path}, {"blob", c.blob}}));
        const std::string head = add_raw_version(*owner_, state_, files, {});
        as(bea);
        std::vector<std::string> warnings;
        const std::string folder = collab::join_shared_book(context_of(bea), service_.handle_of(owner_->email),
                                                            "collab-book-h", owner_->email,
                                                            [](std::uint64_t, std::uint64_t) {}, &warnings);
        EXPECT_EQ(read_text(bea.library() / folder / "scenes" / "ok.json"), scene_named("ok")) << c.path;
        const auto joined = collab::read_collab_state(bea.app_folder(), "book-h");
        ASSERT_TRUE(joined) << c.path;
        // The head is recorded even where the files came from the older version, because the
        // head's changes have been gone through. Otherwise the next sync would start from a
        // version already dealt with.
        EXPECT_EQ(joined->last_snapshot, head) << c.path;
        EXPECT_EQ(joined->base, (std::map<std::string, std::string>{{"book.json", book_blob}, {"scenes/ok.json", scene_blob}}))
            << c.path;
        // Bytes that don't open may be a passing fault: the file waits.
        const std::string warning = collab::note_text(
            c.reason == collab::kUnopenedFileReason
                ? collab::SyncNote(collab::NoteKind::ChangeWaiting, c.path, "Someone")
                : collab::SyncNote(collab::NoteKind::ChangeNotTaken, c.path, "Someone", std::string(c.reason)));
        EXPECT_EQ(warnings, std::vector<std::string>{warning}) << c.path;
        // What waits is asked for again by the first sync.
        EXPECT_EQ(joined->waiting_files.contains(c.path), c.reason == collab::kUnopenedFileReason) << c.path;
        // Where the bad paths would have landed: "scenes/../x.json" is x.json in the book's
        // folder, and the one with three steps up climbs out of the library.
        EXPECT_FALSE(fs::exists(bea.library() / "x.json"));
        EXPECT_FALSE(fs::exists(bea.library() / folder / "x.json"));
        EXPECT_FALSE(fs::exists(bea.home / "escape.json"));
        EXPECT_FALSE(fs::exists("/tmp/abs.json"));
        // Clears folder and state so that the next case is a first join again.
        fs::remove_all(bea.library());
        collab::delete_collab_state(bea.app_folder(), "book-h");
        // Drops this case's head, which leaves the sound version as the newest for the next case.
        service_.update_shared_book(state_.collab_id, [](TestSharedBook& book) { book.versions.pop_back(); });
    }
}

TEST_F(LifecycleTest, FailedJoinsLeaveNothing) {
    enable();
    CollabClient& bea = client("bea@example.com");
    share_with(*owner_, state_.collab_id, bea, "cowriter");
    // No version yet.
    as(bea);
    // Being a member isn't enough: until the owner has pushed once, there is nothing to build a
    // folder from.
    EXPECT_EQ(message_of(error("collab_join", join_args())), collab::kNothingSharedText);

    const std::string version = push_files(*owner_, state_, {{"book.json", R"({"title":"Harbour"})"}, {"scenes/s1.json", kScene}});
    // A tampered blob: the join fails, no folder, no staging folder, no state.
    const std::string scene_blob = blob_of(*owner_, state_, kScene);
    std::string tampered = service_.shared_book(state_.collab_id)->blobs.at(scene_blob);
    // One flipped bit in the last byte is enough, since the sealed bytes are authenticated and no
    // longer open.
    tampered.back() ^= 1;
    service_.set_shared_blob(state_.collab_id, scene_blob, tampered);
    as(bea);
    EXPECT_EQ(code_of(error("collab_join", join_args())), "crypto");
    // Empty also means no ".joining-" folder, so the staging is cleaned up on failure too.
    EXPECT_TRUE(fs::is_empty(bea.library()));
    EXPECT_FALSE(collab::read_collab_state(bea.app_folder(), "book-h"));

    // Without a book description.
    const std::string scene_only = add_raw_version(
        *owner_, state_, json::Value::array({json::Value::object({{"path", "scenes/s1.json"}, {"blob", scene_blob}})}),
        {{scene_blob, kScene}});
    // The version before it unreadable again: nothing to fall back on.
    service_.set_shared_blob(state_.collab_id, scene_blob, tampered);
    // Two versions now, neither usable: the head has no book.json, and the one before it needs the
    // scene that was just damaged again. Adding the head had stored the sound scene bytes, which
    // is why the damage had to be repeated.
    as(bea);
    const json::Value no_details = error("collab_join", join_args());
    EXPECT_EQ(code_of(no_details), "damaged");
    EXPECT_EQ(message_of(no_details), collab::kJoinNoDetailsText);
    EXPECT_TRUE(fs::is_empty(bea.library()));
    (void)version;
    (void)scene_only;

    // Information without "role": a viewer; a corrupt state file is replaced.
    {
        const collab::CollabContext c = context_of(*owner_);
        auto k = collab::fetch_shared_book_info(c, state_);
        // Sealed again with the book's key for the same collab id and blob id. The versions name
        // the scene by that id, so the first one can be read again without a new push.
        auto s = cloud::seal_blob(k.book_key.span(), state_.collab_id, scene_blob, cloud::as_bytes(kScene));
        service_.set_shared_blob(state_.collab_id, scene_blob, std::string(s.begin(), s.end()));
    }
    // Names the first version as head, the one with a book.json; the newest would still lead to
    // "damaged".
    service_.set_info_override(state_.collab_id, json::Value::object({{"role", nullptr}, {"head", version}}));
    as(bea);
    fs::create_directories(bea.app_folder() / "collab");
    // A state file that can't be parsed doesn't count as a joined book, so it must not block the
    // join. The new state takes its place.
    write_text(bea.app_folder() / "collab" / "book-h.json", "{broken");
    ok("collab_join", join_args());
    // Without a stated role the joined copy gets the one with the fewest rights, not the
    // "cowriter" given on the service.
    EXPECT_EQ(collab::read_collab_state(bea.app_folder(), "book-h")->role, "viewer");
}

TEST_F(LifecycleTest, ProgressReporterSendsCollabProgress) {
    enable();
    // Five files, which gives the total of 5 below; comments and the picture book count just like
    // scenes.
    push_files(*owner_, state_,
               {{"book.json", R"({"title":"Harbour"})"},
                {"scenes/a.json", scene_named("a")},
                {"scenes/b.json", scene_named("b")},
                {"comments.json", kComments},
                {"picturebook.json", "{}"}});
    CollabClient& bea = client("bea@example.com");
    share_with(*owner_, state_.collab_id, bea, "viewer");
    const collab::CollabContext context = context_of(bea);
    harness_.clear_events();
    // The reporter is passed in directly, so this checks the join and the reporter together
    // without the accepting command in between.
    collab::join_shared_book(context, service_.handle_of(owner_->email), "collab-book-h", owner_->email,
                             collab::collab_progress_reporter(app(), "collab-book-h"));
    std::vector<std::string> payloads;
    for (const auto& event : harness_.events()) {
        EXPECT_EQ(event.name, "collab-progress");
        payloads.push_back(event.payload);
    }
    EXPECT_EQ(payloads, (std::vector<std::string>{R"({"bookId":"collab-book-h","done":1,"total":5})",
                                                  R"({"bookId":"collab-book-h","done":2,"total":5})",
                                                  R"({"bookId":"collab-book-h","done":3,"total":5})",
                                                  R"({"bookId":"collab-book-h","done":4,"total":5})",
                                                  R"({"bookId":"collab-book-h","done":5,"total":5})"}));
}

}  // namespace
}  // namespace orvik::testing

namespace orvik::testing {
namespace {

TEST_F(LifecycleTest, RestoringAVersionMakesSeparateBooks) {
    enable();
    // page is a text here, not an object, so no page settings can be taken from it; that is why no
    // book-matter.json is expected below.
    push_files(*owner_, state_, {{"book.json", R"({"title":"Harbour","page":"not an object"})"}, {"scenes/s1.json", kScene}});
    const collab::CollabContext context = context_of(*owner_);
    const collab::SharedBookInfo key = collab::fetch_shared_book_info(context, state_);
    // Restoring goes in steps: the key and head from the service, then the head's manifest, then
    // its list of files. One list serves both rounds, as downloading doesn't use it up.
    const collab::VersionManifest version =
        collab::fetch_version_manifest(context, state_, key.book_key.span(), key.info.find("head")->as_string());
    const collab::VersionFileList files = collab::read_version_files(version.manifest).files;
    std::vector<std::string> ids;
    // Twice with the same label, to make the folder names clash.
    for (int i = 0; i < 2; ++i) {
        // Declared inside the loop, so each staging folder is gone before the library is listed
        // below.
        collab::BookStaging staging(context.library, ".restoring-");
        const std::string folder =
            collab::download_version_into(files, context, state_, key.book_key.span(), "spring", staging.book());
        EXPECT_EQ(folder, i == 0 ? "Harbour (spring).orvikproj" : "Harbour (spring) 2.orvikproj");
        const json::Value manifest = json::parse(read_text(context.library / folder / "manifest.json"));
        // The number that keeps the folders apart is only in the folder's name: both books have
        // the title "Harbour (spring)".
        EXPECT_EQ(manifest.find("title")->as_string(), "Harbour (spring)");
        EXPECT_FALSE(fs::exists(context.library / folder / "book-matter.json"));
        ids.push_back(manifest.find("id")->as_string());
    }
    EXPECT_NE(ids[0], ids[1]);
    // A restored book with the id "book-h" would find the state of the shared one and be taken for
    // it, so each gets an id of its own.
    EXPECT_NE(ids[0], "book-h");
    for (const auto& entry : fs::directory_iterator(context.library)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".restoring-"));
    }
    // A copy without the description. Title and folder name are made from book.json, so there is
    // nothing to restore under, and the call has to fail with its own text.
    collab::VersionFileList no_book = files;
    no_book.erase("book.json");
    collab::BookStaging staging(context.library, ".restoring-");
    EXPECT_EQ(body_of([&] { collab::download_version_into(no_book, context, state_, key.book_key.span(), "x", staging.book()); })
                  .message,
              collab::kRestoreNoDetailsText);
}

}  // namespace
}  // namespace orvik::testing
