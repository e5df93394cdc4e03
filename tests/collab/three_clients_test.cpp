// Three people on one service, each with a library, application folder and
// session of their own, through the commands only: the owner shares and
// invites, a co-writer and a viewer join, edits go both ways, the viewer's
// edit stays local, a milestone is named and restored, a member is removed.
#include <gtest/gtest.h>

#include "people_fixture.h"

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

std::string scene_text(const std::string& id, const std::vector<std::string>& paragraphs) {
    json::Array nodes;
    for (const auto& p : paragraphs) {
        nodes.push_back(json::Value::object(
            {{"type", "paragraph"},
             {"content", json::Value::array({json::Value::object({{"type", "text"}, {"text", p}})})}}));
    }
    return json::to_compact(json::Value::object(
        {{"schemaVersion", 1},
         {"id", id},
         {"wordCount", 0},
         {"updatedAt", "2024-01-01T00:00:00+00:00"},
         {"doc", json::Value::object({{"type", "doc"}, {"content", json::Value(std::move(nodes))}})}}));
}

class ThreeClients : public PeopleTest {};

TEST_F(ThreeClients, OwnerCowriterAndViewer) {
    CollabClient& ada = client("ada@example.com");
    CollabClient& bea = client("bea@example.com");
    CollabClient& vic = client("vic@example.com");

    as(ada);
    make_book(ada.library(), "Harbour.orvikproj", "harbour", "Harbour",
              {{"s1", scene_text("s1", {"The tide came in."})}});
    ok("collab_enable", folder_args("Harbour.orvikproj"));
    ok("collab_sync", folder_args("Harbour.orvikproj"));
    const SharedBookFixture book{"Harbour.orvikproj", "harbour", "collab-harbour"};
    const std::string bea_folder = invite_and_join(ada, book, bea, "cowriter");
    const std::string vic_folder = invite_and_join(ada, book, vic, "viewer");
    EXPECT_TRUE(fs::exists(vic.library() / vic_folder / "scenes" / "s1.json"));

    // The co-writer adds a scene; the owner takes it in.
    as(bea);
    write_text(bea.library() / bea_folder / "scenes" / "s2.json", scene_text("s2", {"Gulls, everywhere."}));
    json::Value status = ok("collab_sync", folder_args(bea_folder));
    EXPECT_EQ(status.find("pushed")->as_u64(), 1u);
    as(ada);
    ok("collab_sync", folder_args(book.folder));
    EXPECT_TRUE(fs::exists(ada.library() / book.folder / "scenes" / "s2.json"));

    // The viewer's edit stays on the viewer's computer.
    as(vic);
    const std::size_t versions = service_.shared_book(book.collab_id)->versions.size();
    write_text(vic.library() / vic_folder / "scenes" / "s1.json", scene_text("s1", {"Vandalised."}));
    status = ok("collab_sync", folder_args(vic_folder));
    EXPECT_EQ(status.find("pushed")->as_u64(), 0u);
    EXPECT_EQ(service_.shared_book(book.collab_id)->versions.size(), versions);
    const json::Value presence = ok("collab_presence", args({{"folderName", vic_folder}, {"name", "Vic"}}));
    EXPECT_EQ(presence.find("role")->as_string(), "viewer");

    // The owner names the newest version; the viewer restores it as a book of its own.
    as(ada);
    ok("collab_milestone_create", args({{"folderName", book.folder}, {"label", "With gulls"}}));
    as(vic);
    const json::Value listed = ok("collab_milestones", folder_args(vic_folder));
    ASSERT_EQ(listed.as_array().size(), 1u);
    EXPECT_EQ(listed.as_array()[0].find("label")->as_string(), "With gulls");
    const json::Value restored = ok("collab_milestone_restore",
                                    args({{"folderName", vic_folder},
                                          {"snapshotId", listed.as_array()[0].find("snapshotId")->as_string()},
                                          {"label", "With gulls"}}));
    ASSERT_TRUE(restored.is_string());
    EXPECT_TRUE(fs::exists(vic.library() / restored.as_string() / "scenes" / "s2.json"));
    EXPECT_EQ(json::parse(read_text(vic.library() / restored.as_string() / "manifest.json")).find("title")->as_string(),
              "Harbour (With gulls)");

    // The owner removes the co-writer, whose copy then counts as removed.
    as(ada);
    ok("collab_remove_member", args({{"folderName", book.folder}, {"memberHandle", service_.handle_of(bea.email)}}));
    const json::Value people = ok("collab_people", folder_args(book.folder));
    EXPECT_EQ(people.find("people")->as_array().size(), 1u);
    as(bea);
    EXPECT_EQ(json::to_compact(ok("collab_removed_books")), R"([[")" + bea_folder + R"(","Harbour"]])");
    ok("collab_delete_removed", folder_args(bea_folder));
    EXPECT_FALSE(fs::exists(bea.library() / bea_folder));
    EXPECT_TRUE(fs::exists(bea.library() / ".trash"));
}

}  // namespace
}  // namespace orvik::testing
