// Presence and scene locks through the command: what is sent, the locks a
// second member sees, and how each field of the answer falls back.
#include <gtest/gtest.h>

#include "people_fixture.h"

namespace orvik::testing {
namespace {

// Announces people on scenes through the presence command and compares its answers as exact text.
// The command posts a name and a scene to the service, then joins the reply with the local state:
// the stored role stands in for a missing one, and the version last taken is set against the
// service's head. The first test uses the test service's own locks with two members, and the
// second scripts replies to reach each fallback.
class Presence : public PeopleTest {
protected:
    std::string presence_path(const CollabClient& owner, const SharedBookFixture& b) {
        return "/v1/shared/" + service_.handle_of(owner.email) + "/books/" + b.collab_id + "/presence";
    }
};

TEST_F(Presence, SecondMemberOnTheSameSceneSeesTheLock) {
    CollabClient& owner = client("owner@example.com");
    CollabClient& vic = client("vic@example.com");
    const SharedBookFixture book = shared_book(owner);
    const std::string vic_folder = invite_and_join(owner, book, vic, "viewer");

    as(owner);
    const std::string head = head_of(book);
    // The owner's copy has not taken the first version in yet: behind.
    EXPECT_EQ(raw("collab_presence", args({{"folderName", book.folder}, {"sceneId", "s1"}, {"name", " Ada "}})),
              R"({"role":"owner","behind":true,"head":")" + head + R"(","granted":true,"locks":[]})");
    // The name goes out as typed, with its spaces, and the other member sees it the same way in
    // the lock.
    EXPECT_EQ(sent("POST", presence_path(owner, book)).back().body, R"({"name":" Ada ","sceneId":"s1"})");

    // Any role may announce itself; the viewer sees the owner's lock.
    as(vic);
    // Joining took in the first version, so the viewer isn't behind. The scene is already held by
    // the owner, so the lock isn't granted.
    EXPECT_EQ(raw("collab_presence", args({{"folderName", vic_folder}, {"sceneId", "s1"}, {"name", "Vic"}})),
              R"({"role":"viewer","behind":false,"head":")" + head +
                  R"(","granted":false,"locks":[{"name":" Ada ","sceneId":"s1"}]})");
    // No scene: null is sent, whether the key is missing or null.
    ok("collab_presence", args({{"folderName", vic_folder}, {"name", "Vic"}}));
    ok("collab_presence", args({{"folderName", vic_folder}, {"sceneId", nullptr}, {"name", "Vic"}}));
    ok("collab_presence", args({{"folderName", vic_folder}, {"sceneId", ""}, {"name", "Vic"}}));
    const auto bodies = sent("POST", presence_path(owner, book));
    // One from the owner and four from the viewer. The last three are those without a usable
    // scene, and they show that an empty string is sent as it is, not turned into null.
    ASSERT_EQ(bodies.size(), 5u);
    EXPECT_EQ(bodies[2].body, R"({"name":"Vic","sceneId":null})");
    EXPECT_EQ(bodies[3].body, R"({"name":"Vic","sceneId":null})");
    EXPECT_EQ(bodies[4].body, R"({"name":"Vic","sceneId":""})");
    // A number is refused as an argument, with the argument's name in the text.
    const dispatch::Answer bad = call("collab_presence", args({{"folderName", vic_folder}, {"sceneId", 4}, {"name", "Vic"}}));
    EXPECT_NE(rejection_text(bad).find("sceneId"), std::string::npos);
}

TEST_F(Presence, AnswerFieldsFallBack) {
    CollabClient& owner = client("owner@example.com");
    const SharedBookFixture book = shared_book(owner);
    const std::string with_snapshot = "1715000000000-0000abcd";
    // "behind" is true when the head differs from the version last taken, with none counting as a
    // value: none against null is false, a taken version against null is true, and ids ending in
    // "abcd" and "abce" differ. Only a real false denies "granted", so "no" and null read as true.
    // "locks" passes through whatever its type.
    const struct {
        const char* answer;
        bool synced;  // the local state has taken a version
        const char* expected;
    } cases[] = {
        {"{}", false, R"({"role":"owner","behind":false,"head":null,"granted":true,"locks":null})"},
        {"{}", true, R"({"role":"owner","behind":true,"head":null,"granted":true,"locks":null})"},
        {"[1,2]", false, R"({"role":"owner","behind":false,"head":null,"granted":true,"locks":null})"},
        {R"({"head":"1715000000000-0000abcd","role":7,"granted":"no"})", true,
         R"({"role":"owner","behind":false,"head":"1715000000000-0000abcd","granted":true,"locks":null})"},
        {R"({"head":"1715000000000-0000abce","role":"editor","granted":false,"locks":[{"a":1},{"b":[2]}]})", true,
         R"({"role":"editor","behind":true,"head":"1715000000000-0000abce","granted":false,"locks":[{"a":1},{"b":[2]}]})"},
        {R"({"head":"x","granted":null,"locks":"text"})", false,
         R"({"role":"owner","behind":true,"head":"x","granted":true,"locks":"text"})"},
    };
    as(owner);
    for (const auto& c : cases) {
        collab::CollabState s = state_of(owner, book.book_id);
        // Written anew for each row, so that no row depends on the version left by the one before.
        s.last_snapshot = c.synced ? std::optional(with_snapshot) : std::nullopt;
        collab::write_collab_state(owner.app_folder(), s);
        service_.script("POST", presence_path(owner, book), {.body = c.answer});
        EXPECT_EQ(raw("collab_presence", args({{"folderName", book.folder}, {"name", "Ada"}})), c.expected)
            << c.answer;
    }
    // The body isn't JSON, so the message has to come from the status alone.
    service_.script("POST", presence_path(owner, book), {.status = 503, .body = "down"});
    const json::Value e = error("collab_presence", args({{"folderName", book.folder}, {"name", "Ada"}}));
    EXPECT_EQ(message_of(e), "Morvane Cloud had a problem (error 503).");
    EXPECT_EQ(code_of(error("collab_presence", args({{"folderName", "Gone.orvikproj"}, {"name", "Ada"}}))), "error");
}

}  // namespace
}  // namespace orvik::testing
