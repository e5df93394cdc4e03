// The books shared with this account, and copies of books no longer shared:
// listed, and moved to the trash when deleted (never deleted for good).
#include <gtest/gtest.h>

#include <map>

#include "people_fixture.h"

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

class SharedBooks : public PeopleTest {};

// Bea joins the first book but is only given access to the second, so the listing must hold both
// and mark just the first. Scripted answers then show what happens to elements of an unexpected
// shape and to an error.
TEST_F(SharedBooks, ListingMarksBooksOnThisComputer) {
    CollabClient& owner = client("owner@example.com");
    CollabClient& bea = client("bea@example.com");
    const SharedBookFixture one = shared_book(owner, "one", "One");
    const SharedBookFixture two = shared_book(owner, "two", "Two");
    invite_and_join(owner, one, bea, "viewer");
    // Grants access without joining, so no copy of this book is made in Bea's library.
    share_with(owner, two.collab_id, bea, "editor");

    as(bea);
    const json::Value listed = ok("collab_shared_books");
    std::map<std::string, bool> here;
    for (const json::Value& b : listed.find("books")->as_array()) {
        // Collected by id, so the order in which the service lists the books doesn't matter.
        here[b.find("bookId")->as_string()] = b.find("onThisComputer")->as_bool();
        EXPECT_EQ(b.find("ownerEmail")->as_string(), owner.email) << "the service's members pass through";
    }
    EXPECT_EQ(here, (std::map<std::string, bool>{{one.collab_id, true}, {two.collab_id, false}}));

    // Odd elements: no prefix, exactly the prefix, null, a number.
    service_.script("GET", "/v1/shared",
                    {.body = R"({"books":[{"bookId":"one"},{"bookId":"collab-"},null,5,{"bookId":"collab-one","onThisComputer":"x"}],"next":1})"});
    // The id has to match in full, prefix included: "one" is false though "collab-one" is here.
    // The null comes back as an object with only the mark, the 5 is left alone, a mark sent by the
    // service is replaced, and "next" is kept.
    EXPECT_EQ(json::to_compact(ok("collab_shared_books")),
              R"({"books":[{"bookId":"one","onThisComputer":false},{"bookId":"collab-","onThisComputer":false},)"
              R"({"onThisComputer":false},5,{"bookId":"collab-one","onThisComputer":true}],"next":1})");
    service_.script("GET", "/v1/shared", {.status = 500, .body = R"({"error":"down","message":"Down."})"});
    // The service's own error code comes through; a failure is not shown as an empty list.
    EXPECT_EQ(code_of(error("collab_shared_books")), "down");
}

// Follows one copy from shared, through removal by the owner and a time without the service, to
// the trash. The refusals come first, while Bea is still a member.
TEST_F(SharedBooks, RemovedCopyGoesToTheTrash) {
    CollabClient& owner = client("owner@example.com");
    CollabClient& bea = client("bea@example.com");
    const SharedBookFixture book = shared_book(owner);
    const std::string folder = invite_and_join(owner, book, bea, "cowriter");
    // A private book and the member's own shared book are never "removed".
    as(bea);
    // Never shared, so deleting it this way must answer "not_shared", unlike her own shared book,
    // which answers "still_shared".
    make_book(bea.library(), "Mine.orvikproj", "mine", "Mine");
    make_book(bea.library(), "Own.orvikproj", "own", "Own");
    ok("collab_enable", folder_args("Own.orvikproj"));
    // A folder without a manifest, which the listing has to pass over without failing.
    fs::create_directories(bea.library() / "not a book");

    EXPECT_EQ(json::to_compact(ok("collab_removed_books")), "[]");
    // The command checks access itself and doesn't rely on the listing having left the book out.
    json::Value e = error("collab_delete_removed", folder_args(folder));
    EXPECT_EQ(code_of(e), "still_shared");
    EXPECT_EQ(message_of(e), "You still have access to that book.");
    e = error("collab_delete_removed", folder_args("Own.orvikproj"));
    EXPECT_EQ(code_of(e), "still_shared") << "an owner's book";
    e = error("collab_delete_removed", folder_args("Mine.orvikproj"));
    EXPECT_EQ(code_of(e), "not_shared");
    EXPECT_EQ(message_of(e), "That book isn't a shared one.");
    EXPECT_EQ(message_of(error("collab_delete_removed", folder_args("../x"))), "Invalid book folder");

    // The owner takes the member off the book.
    as(owner);
    ok("collab_remove_member", args({{"folderName", book.folder}, {"memberHandle", service_.handle_of(bea.email)}}));

    as(bea);
    EXPECT_EQ(json::to_compact(ok("collab_removed_books")), R"([[")" + folder + R"(","Quiet Harbour"]])");
    // While the service can't be reached nothing counts as removed.
    home_.environment().set("MORVANE_CLOUD_URL", "http://127.0.0.1:1");
    EXPECT_EQ(json::to_compact(ok("collab_removed_books")), "[]");
    EXPECT_EQ(code_of(error("collab_delete_removed", folder_args(folder))), "still_shared");
    // Needed for the deletion below, which is refused as long as the service can't confirm that
    // access has ended.
    home_.environment().set("MORVANE_CLOUD_URL", service_.base_url());
    // Letter case matters.
    EXPECT_EQ(code_of(error("collab_delete_removed", folder_args("quiet harbour.orvikproj"))), "error");

    EXPECT_TRUE(ok("collab_delete_removed", folder_args(folder)).is_null());
    EXPECT_FALSE(fs::exists(bea.library() / folder));
    // The collab record of the book goes along with the folder. It is named by the book's own id,
    // not the shared one.
    EXPECT_FALSE(fs::exists(bea.app_folder() / "collab" / (book.book_id + ".json")));
    std::vector<fs::path> trashed;
    for (const auto& entry : fs::directory_iterator(bea.library() / ".trash")) trashed.push_back(entry.path());
    // An ASSERT, because the lines below use the first element.
    ASSERT_EQ(trashed.size(), 1u);
    // Something is put before the folder's name, so only the end is compared.
    EXPECT_TRUE(trashed[0].filename().string().ends_with("__" + folder));
    EXPECT_TRUE(fs::exists(trashed[0] / "scenes" / "s1.json")) << "the book is kept whole in the trash";
    EXPECT_EQ(json::to_compact(ok("collab_removed_books")), "[]");
    EXPECT_TRUE(fs::exists(bea.library() / "Mine.orvikproj"));
}

}  // namespace
}  // namespace orvik::testing
