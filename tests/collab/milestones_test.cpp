// Milestones through the commands: labels sealed for the book and opened
// when listed (items that don't open are left out), deleting, naming the
// version a sync left, and restoring a version as a separate book.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "cloud/exchange/book_folders.h"
#include "people_fixture.h"

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

// Exercises milestones, which are names sealed with a key derived from the book key and attached
// to versions held by the service. Making one runs a sync first and then names the version it
// left, so it shares the flag that keeps two syncs apart. Listing opens each label and skips what
// it can't open, and restoring turns a version into a new book in the library. The helpers seal
// labels or push versions directly, which lets a test set up items that the commands themselves
// would not produce. The library's entries are listed before and after, to show what a restore
// leaves on disk.
class Milestones : public PeopleTest {
protected:
    std::string milestones_path(const CollabClient& owner, const SharedBookFixture& b) {
        return "/v1/shared/" + service_.handle_of(owner.email) + "/books/" + b.collab_id + "/milestones";
    }
    // Seals a label the way the command's own reader expects it. The collab id is bound in as
    // additional data, so passing another book's id gives a label made with the right key that
    // still doesn't open for this book.
    std::string sealed_label(const CollabClient& owner, const SharedBookFixture& b, const std::string& label,
                             const std::string& for_collab_id) {
        const auto info = collab::fetch_shared_book_info(context_of(owner), state_of(owner, b.book_id));
        const SecretKey key = cloud::milestone_label_key(info.book_key.span());
        return crypto::base64_encode(
            cloud::seal(key.span(), cloud::as_bytes(label), cloud::as_bytes(cloud::milestone_ad(for_collab_id))));
    }
    // A version of the owner's book whose description is titled `title`.
    std::string push_version(const CollabClient& owner, const SharedBookFixture& b, const std::string& title) {
        const std::string description =
            json::to_compact(json::Value::object({{"title", title}, {"structure", json::Value::array()}}));
        // Gives back the new version's id. The version holds a description and one scene, which is
        // enough for a restore to succeed.
        return push_files(owner, state_of(owner, b.book_id),
                          {{"book.json", description}, {"scenes/s1.json", R"({"schemaVersion":1,"id":"s1","wordCount":0,"updatedAt":"2024-01-01T00:00:00+00:00","doc":{"type":"doc"}})"}});
    }
    // Lists every entry, not only book folders, so a leftover staging folder would be counted too.
    std::vector<std::string> library_entries(const CollabClient& c) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(c.library())) names.push_back(e.path().filename());
        // A directory is read in no fixed order, so the names are sorted to let two listings be
        // compared.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(Milestones, ListingOpensLabelsAndLeavesOutWhatDoesNotOpen) {
    CollabClient& owner = client("owner@example.com");
    const SharedBookFixture book = shared_book(owner);
    const std::string good = sealed_label(owner, book, "First draft ✓", book.collab_id);
    const std::string foreign = sealed_label(owner, book, "elsewhere", "collab-other");
    // Four of the eight are left out: v2 is sealed for another book, v3 has lost its last
    // character, v4 isn't base64, and the fifth has no snapshot id. The last three stay, with an
    // odd "createdBy" read as empty and an odd "createdAt" as 0. So 1.5 and "12" become 0, while
    // -3 is a whole number and is kept.
    const json::Value items[] = {
        json::Value::object({{"snapshotId", "v1"}, {"label", good}, {"createdBy", "ada"}, {"createdAt", 17}}),
        json::Value::object({{"snapshotId", "v2"}, {"label", foreign}}),
        json::Value::object({{"snapshotId", "v3"}, {"label", good.substr(0, good.size() - 1)}}),
        json::Value::object({{"snapshotId", "v4"}, {"label", "not base64!"}}),
        json::Value::object({{"label", good}}),
        json::Value::object({{"snapshotId", "v1"}, {"label", good}, {"createdBy", 5}, {"createdAt", 1.5}}),
        json::Value::object({{"snapshotId", "v6"}, {"label", good}, {"createdAt", "12"}}),
        json::Value::object({{"snapshotId", "v7"}, {"label", good}, {"createdAt", -3}}),
    };
    for (const auto& item : items) service_.add_milestone_item(book.collab_id, item);
    as(owner);
    // The exact text is compared, so member order counts too. Both items for v1 appear, in the
    // order the service holds them: duplicates aren't merged.
    EXPECT_EQ(raw("collab_milestones", folder_args(book.folder)),
              R"([{"snapshotId":"v1","label":"First draft ✓","createdBy":"ada","createdAt":17},)"
              R"({"snapshotId":"v1","label":"First draft ✓","createdBy":"","createdAt":0},)"
              R"({"snapshotId":"v6","label":"First draft ✓","createdBy":"","createdAt":0},)"
              R"({"snapshotId":"v7","label":"First draft ✓","createdBy":"","createdAt":-3}])");
    // A missing list, a null one and an answer that isn't an object all read as no milestones, not
    // as a failure.
    for (const char* answer : {"{}", R"({"milestones":null})", "[]"}) {
        service_.script("GET", milestones_path(owner, book), {.body = answer});
        EXPECT_EQ(json::to_compact(ok("collab_milestones", folder_args(book.folder))), "[]") << answer;
    }

    ok("collab_milestone_delete", args({{"folderName", book.folder}, {"snapshotId", "v1"}}));
    // Deleting goes by snapshot id and takes both v1 items, so eight become six. Items that the
    // listing left out are still held by the service, and a second delete finds nothing.
    EXPECT_EQ(service_.book_people(book.collab_id).milestones.size(), 6u);
    EXPECT_EQ(code_of(error("collab_milestone_delete", args({{"folderName", book.folder}, {"snapshotId", "v1"}}))),
              "no_milestone");

    // A book that was never shared is refused before any request.
    make_book(owner.library(), "Private.orvikproj", "private");
    service_.clear_requests();
    EXPECT_EQ(code_of(error("collab_milestones", folder_args("Private.orvikproj"))), "not_shared");
    EXPECT_EQ(code_of(error("collab_milestone_delete", args({{"folderName", "Private.orvikproj"}, {"snapshotId", "v"}}))),
              "not_shared");
    EXPECT_TRUE(service_.requests().empty());
}

TEST_F(Milestones, MakingNamesTheVersionTheSyncLeaves) {
    CollabClient& owner = client("owner@example.com");
    const SharedBookFixture book = shared_book(owner);
    as(owner);
    EXPECT_TRUE(ok("collab_milestone_create", args({{"folderName", book.folder}, {"label", "\n First draft \n"}})).is_null());
    const collab::CollabState synced = state_of(owner, book.book_id);
    ASSERT_TRUE(synced.last_snapshot);
    // The sync moved the stored version up to the service's head, and that is the version the
    // milestone must name.
    EXPECT_EQ(*synced.last_snapshot, head_of(book));
    const auto posts = sent("POST", milestones_path(owner, book));
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body.find("First draft"), std::string::npos) << "the label travels sealed";
    EXPECT_TRUE(posts[0].body.starts_with(R"({"label":")"));
    // The label comes back trimmed, and the time is read from the service's own record because it
    // differs from run to run.
    EXPECT_EQ(raw("collab_milestones", folder_args(book.folder)),
              R"([{"snapshotId":")" + head_of(book) + R"(","label":"First draft","createdBy":"owner@example.com","createdAt":)" +
                  std::to_string(service_.book_people(book.collab_id).milestones[0].find("createdAt")->as_i64()) + "}]");
    // White space only is sealed and sent as the empty label.
    ok("collab_milestone_create", args({{"folderName", book.folder}, {"label", "   "}}));
    // Index 1 is the new milestone; the one named "First draft" is still first.
    EXPECT_EQ(json::parse(raw("collab_milestones", folder_args(book.folder))).as_array()[1].find("label")->as_string(), "");

    // While a sync runs, making one is refused at once and the flag stays taken.
    {
        // Holds the sync flag as a running sync would, and gives it back at the end of this block.
        // The steps after the block rely on that.
        const collab::CollabSyncFlag running(state());
        service_.clear_requests();
        const json::Value e = error("collab_milestone_create", args({{"folderName", book.folder}, {"label", "x"}}));
        EXPECT_EQ(code_of(e), "busy");
        EXPECT_EQ(message_of(e), "A sync is already running.");
        EXPECT_TRUE(service_.requests().empty());
        // Checks that the refused command did not release a flag it had never taken; if it had,
        // this sync would start beside the running one.
        EXPECT_EQ(code_of(error("collab_sync", folder_args(book.folder))), "busy");
    }
    // A refused POST is the answer; what the sync did stays, and the flag is free again.
    service_.script("POST", milestones_path(owner, book), {.status = 403, .body = R"({"error":"forbidden","message":"No."})"});
    EXPECT_EQ(code_of(error("collab_milestone_create", args({{"folderName", book.folder}, {"label", "x"}}))), "forbidden");
    // The sync runs before the POST, so its result is already stored when the milestone is refused
    // and isn't rolled back.
    EXPECT_EQ(state_of(owner, book.book_id).last_snapshot, synced.last_snapshot);
    // Would answer "busy" if the failed command had kept the flag.
    ok("collab_sync", folder_args(book.folder));
}

TEST_F(Milestones, RestoringMakesSeparateUnsharedBooks) {
    CollabClient& owner = client("owner@example.com");
    const SharedBookFixture book = shared_book(owner);
    const std::string version = push_version(owner, book, "Harbour");
    as(owner);
    const auto before = library_entries(owner);

    const json::Value first = ok("collab_milestone_restore",
                                 args({{"folderName", book.folder}, {"snapshotId", version}, {"label", " spring "}}));
    // The same version and label once more, so both restored books want the same name; they must
    // still get separate folders and ids.
    const json::Value second = ok("collab_milestone_restore",
                                  args({{"folderName", book.folder}, {"snapshotId", version}, {"label", " spring "}}));
    ASSERT_TRUE(first.is_string() && second.is_string());
    EXPECT_NE(first.as_string(), second.as_string());
    std::set<std::string> ids;
    for (const json::Value& f : {first, second}) {
        const json::Value manifest = json::parse(read_text(owner.library() / f.as_string() / "manifest.json"));
        // The label is put in brackets after the version's title, here "Harbour", and isn't
        // trimmed, unlike when a milestone is made: " spring " keeps both its spaces.
        EXPECT_EQ(manifest.find("title")->as_string(), "Harbour ( spring )");
        ids.insert(manifest.find("id")->as_string());
        EXPECT_TRUE(fs::exists(owner.library() / f.as_string() / "scenes" / "s1.json"));
        // Sharing is recorded in a state file under the book's id, so having none for the new id
        // means the copy will not sync with the original.
        EXPECT_FALSE(collab::read_collab_state(owner.app_folder(), manifest.find("id")->as_string()))
            << "a restored book is not shared";
    }
    EXPECT_EQ(ids.size(), 2u);
    // A restored book that kept the original's id would be tied to the original's state file.
    EXPECT_FALSE(ids.count(book.book_id));
    // Exactly two more entries than before: one folder for each restore and nothing besides.
    EXPECT_EQ(library_entries(owner).size(), before.size() + 2) << "no staging folder is left";

    // An unknown version fails before any folder is made; so does a version
    // without a description, after which nothing is left behind either.
    EXPECT_EQ(code_of(error("collab_milestone_restore",
                            args({{"folderName", book.folder}, {"snapshotId", "1715000000000-00000000"}, {"label", "x"}}))),
              "not_found");
    // This version has a scene but no "book.json", so there is no title to build the new book
    // from.
    const std::string bare = push_files(owner, state_of(owner, book.book_id), {{"scenes/s1.json", "{}"}});
    as(owner);
    const json::Value e = error("collab_milestone_restore", args({{"folderName", book.folder}, {"snapshotId", bare}, {"label", "x"}}));
    EXPECT_EQ(code_of(e), "damaged");
    EXPECT_EQ(message_of(e), "That version has no book details.");
    // Still only the two books from the successful restores, after both failures.
    EXPECT_EQ(library_entries(owner).size(), before.size() + 2);
}

TEST_F(Milestones, RestoringRefusesAVersionWithAHostileEntry) {
    CollabClient& owner = client("owner@example.com");
    const SharedBookFixture book = shared_book(owner);
    const collab::CollabState state = state_of(owner, book.book_id);
    const std::string description = R"({"title":"Harbour"})";
    const std::string scene = R"({"schemaVersion":1,"id":"s1","wordCount":0,"updatedAt":"2024-01-01T00:00:00+00:00","doc":{"type":"doc"}})";
    const std::string book_blob = blob_of(owner, state, description);
    const std::string scene_blob = blob_of(owner, state, scene);
    as(owner);
    const auto before = library_entries(owner);
    // One entry breaks the rule for paths and the other the rule for blob ids. "scenes/../x.json"
    // begins like a scene but resolves to "x.json", outside the scenes folder.
    for (const auto& [path, blob, message] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"scenes/../x.json", scene_blob, "A shared book contains a file name that isn't allowed."},
             {"scenes/s2.json", "not-a-blob-id", std::string(collab::kBadBlobIdText)}}) {
        // The listing is written by hand so that it can hold an entry like this. The bad one comes
        // last, after two good ones whose blobs are supplied, so it is the only cause of the
        // failure.
        const std::string version = add_raw_version(
            owner, state,
            json::Value::array({json::Value::object({{"path", "book.json"}, {"blob", book_blob}}),
                                json::Value::object({{"path", "scenes/s1.json"}, {"blob", scene_blob}}),
                                json::Value::object({{"path", path}, {"blob", blob}})}),
            {{book_blob, description}, {scene_blob, scene}});
        as(owner);
        const json::Value e = error("collab_milestone_restore",
                                    args({{"folderName", book.folder}, {"snapshotId", version}, {"label", "x"}}));
        EXPECT_EQ(code_of(e), "error") << path;
        EXPECT_EQ(message_of(e), message) << path;
        // The names themselves are compared, not just their number, so the two good entries must
        // not have left a partly restored book either.
        EXPECT_EQ(library_entries(owner), before) << path;
    }
}

}  // namespace
}  // namespace orvik::testing
