// A book whose title holds dots in a row ("Wait... what") gets a folder name
// with ".." inside it; every command that takes a book folder name must
// treat it as the ordinary name it is.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/all_commands.h"
#include "dispatch/harness.h"
#include "library_fixture.h"

namespace orvik::library {
namespace {

using testing::DispatchHarness;
using testing::rejection_text;

// The test drives the commands by name with JSON arguments, as a caller of the dispatcher would,
// on one book whose folder name contains "...". It creates the book, takes the folder name and
// scene id from the answer, and runs a table of calls that must each answer with JSON. The same
// book is then renamed, trashed and restored. All steps share its state on disk, so each one
// relies on those before it.
struct BookCall {
    std::string command;
    std::string more_args;  // JSON members after "folderName", without braces
};

class EllipsisTitle : public testing::LibraryTest {
protected:
    // The harness is a member, so it is already built when this body runs, and every test starts
    // with the commands registered.
    EllipsisTitle() { app::register_all_commands(harness_.registry()); }

    dispatch::Answer call(const std::string& command, const std::string& args) {
        return harness_.call(command, args);
    }

    // Joins the pieces as plain text: folder "X.orvikproj" with more set to "sceneId":"s2" gives
    // {"folderName":"X.orvikproj","sceneId":"s2"}. The comma is added only when more has content,
    // since a trailing one would be invalid JSON. Nothing is escaped, so a folder name with a
    // quote or backslash would break the text.
    std::string folder_args(const std::string& folder, const std::string& more) const {
        std::string text = R"({"folderName":")" + folder + '"';
        if (!more.empty()) text += "," + more;
        return text + "}";
    }

    DispatchHarness harness_;
};

TEST_F(EllipsisTitle, EveryBookCommandAcceptsTheFolder) {
    const dispatch::Answer created = call(
        "create_project", R"({"title":"Wait... what","subtitle":"","author":"A","synopsis":"","bookType":"fiction"})");
    // The body is parsed as the answer only once its kind is known to be Json; otherwise the test
    // stops here and prints it.
    ASSERT_EQ(created.kind, dispatch::AnswerKind::Json) << created.body;
    const json::Value answer = json::parse(created.body);
    const std::string folder = answer.as_array()[1].as_string();
    // The rest of the test has a point only if the dots survive into the folder name, so a
    // different name ends it here.
    ASSERT_EQ(folder, "Wait... what.orvikproj");
    // The answer is an array of manifest and folder name; this walks to the first scene of the
    // first chapter.
    const std::string scene_id =
        answer.as_array()[0].find("structure")->as_array()[0].find("scenes")->as_array()[0].find("id")->as_string();
    const std::string scene = R"("scene":{"schemaVersion":1,"id":")" + scene_id +
                              R"(","wordCount":2,"updatedAt":"x","doc":{"type":"doc","content":[]}})";

    // The order counts: s2 is created before it is deleted, and beat b1 is written before it is
    // deleted. The book is fiction, yet the argument and research lists must answer for it too.
    const std::vector<BookCall> calls = {
        {"read_manifest", ""},
        {"read_scene", R"("sceneId":")" + scene_id + '"'},
        {"write_scene", scene},
        {"create_scene", R"("sceneId":"s2")"},
        {"delete_scene", R"("sceneId":"s2")"},
        {"read_all_scenes", ""},
        {"get_book_word_count", ""},
        {"snapshot_scene_now", R"("sceneId":")" + scene_id + '"'},
        {"list_scene_snapshots", R"("sceneId":")" + scene_id + '"'},
        {"read_outline_document", ""},
        {"write_outline_document", R"("document":{"schemaVersion":1,"doc":null})"},
        {"list_beats", ""},
        {"write_beat", R"("beat":{"schemaVersion":1,"id":"b1","title":"B","boardOrder":0,"timelineOrder":0,"createdAt":"x"})"},
        {"delete_beat", R"("beatId":"b1")"},
        {"list_arguments", ""},
        {"list_lore_entries", ""},
        {"read_lore_collections", ""},
        {"write_lore_collections", R"("collections":[])"},
        {"list_characters", ""},
        {"list_research_entries", ""},
        {"read_book_notes", ""},
        {"write_book_notes", R"("json":"{}")"},
        {"read_relationships", ""},
        {"write_freeform", R"("document":{"a":1})"},
        {"read_picture_book", ""},
        {"read_cover_project", R"("kind":"ebook")"},
        {"write_cover_project", R"("kind":"ebook","json":"{}")"},
        {"import_manuscript_image_bytes", R"("extension":"png","bytes":[1,2,3])"},
        {"import_lore_image_bytes", R"("entryId":"e1","extension":"png","bytes":[1,2,3])"},
        {"exchange_partners", ""},
        {"exchange_create", R"("myName":"A","partnerName":"B","role":"editor","dest":")" +
                                (root().parent_path() / "wait.orvikshare").string() + '"'},
    };
    for (const BookCall& c : calls) {
        const dispatch::Answer a = call(c.command, folder_args(folder, c.more_args));
        // EXPECT lets the loop go on after a refusal, so one run names every command that rejects
        // the folder.
        EXPECT_EQ(a.kind, dispatch::AnswerKind::Json) << c.command << ": " << a.body;
    }
    // A JSON answer does not show where a command worked; this checks that the scene's history
    // landed inside the book's own folder.
    EXPECT_TRUE(std::filesystem::exists(root() / folder / "history" / scene_id));

    // Renamed, moved to the trash and back.
    const dispatch::Answer renamed = call("rename_project_folder", folder_args(folder, R"("newTitle":"Oh... so")"));
    ASSERT_EQ(renamed.kind, dispatch::AnswerKind::Json) << renamed.body;
    // The later steps must use the name from this answer, because the folder no longer exists
    // under its old one.
    const std::string new_folder = json::parse(renamed.body).as_string();
    EXPECT_EQ(new_folder, "Oh... so.orvikproj");
    const dispatch::Answer trashed = call("delete_project", folder_args(new_folder, ""));
    ASSERT_EQ(trashed.kind, dispatch::AnswerKind::Json) << trashed.body;
    // The trash answers with an entry name of its own choosing, and restore_project takes that
    // entry rather than the folder name.
    const std::string entry = json::parse(trashed.body).as_string();
    const dispatch::Answer restored = call("restore_project", R"({"trashEntry":")" + entry + R"("})");
    ASSERT_EQ(restored.kind, dispatch::AnswerKind::Json) << rejection_text(restored);
    EXPECT_EQ(json::parse(restored.body).as_string(), new_folder);
}

}  // namespace
}  // namespace orvik::library
