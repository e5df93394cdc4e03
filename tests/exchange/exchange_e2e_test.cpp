// Two people passing share files back and forth, each in a home of their
// own, through the headless invoke tool.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/zip.h"
#include "json/reader.h"
#include "json/writer.h"
#include "support/file_helpers.h"
#include "support/run_process.h"
#include "support/temp_home.h"
#include "support/zip_damage.h"

namespace fs = std::filesystem;
using namespace orvik;
using orvik::testing::read_text;
using orvik::testing::write_text;
using json::Value;

namespace {

// One side of the exchange: a private temporary directory used as home, and the calls made there.
// Each command is a separate run of the tool, so whatever one call leaves for the next is on disk
// under this directory. The methods can therefore be const although they change the person's
// books.
class Person {
public:
    explicit Person(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }
    fs::path home() const { return dir_.path(); }
    fs::path library() const { return home() / "Documents" / "Orvik Author"; }
    fs::path app_folder() const { return home() / ".local" / "share" / "com.pelmo.orvik-author"; }
    fs::path file(const std::string& name) const { return home() / name; }

    // Sets the home again for every call, so that calls for two people can alternate within one
    // test. The XDG variables are set too, because by convention they take precedence over the
    // folders under HOME, and a value inherited from the test run would otherwise lead the tool
    // out of the temporary home.
    orvik::testing::ProcessResult run(const std::string& command, const Value& args) const {
        orvik::testing::EnvironmentGuard env;
        env.set("HOME", home().string());
        env.set("XDG_CONFIG_HOME", (home() / ".config").string());
        env.set("XDG_DATA_HOME", (home() / ".local" / "share").string());
        return orvik::testing::run_invoke_tool({command, json::to_compact(args)});
    }
    // For calls that must succeed. EXPECT doesn't stop the test, so a failed call gives a null
    // Value rather than an attempt to parse its output; the failure message carries the command
    // and its error output.
    Value ok(const std::string& command, const Value& args) const {
        auto r = run(command, args);
        EXPECT_EQ(r.exit_status, 0) << command << ": " << r.err;
        return r.exit_status == 0 ? json::parse(r.out) : Value();
    }
    // The rejection's "code: message".
    std::string error(const std::string& command, const Value& args) const {
        // A rejection is exit status 1 with a JSON object on standard error holding code and
        // message. With any other status nothing is parsed and the empty string returned can't
        // equal an expected text, so the caller's comparison fails as well.
        auto r = run(command, args);
        EXPECT_EQ(r.exit_status, 1) << command << ": " << r.out;
        if (r.exit_status != 1) return "";
        const Value body = json::parse(r.err);
        return body.find("code")->as_string() + ": " + body.find("message")->as_string();
    }

private:
    std::string name_;
    // All path helpers start from this directory, so two people share no files unless a test names
    // a path in the other's home.
    orvik::testing::TempDir dir_;
};

// Builds a paragraph with a single text child. Marks are left out altogether when null, not
// written as null, because some tests compare whole nodes as compact JSON, where an extra member
// would make them differ.
Value paragraph(const std::string& text, const Value& marks = Value()) {
    Value t = Value::object({{"type", "text"}, {"text", text}});
    if (!marks.is_null()) t["marks"] = marks;
    return Value::object({{"type", "paragraph"}, {"content", Value::array({t})}});
}

// The word count is 0 whatever the nodes hold, and the time is fixed. A test that later reads a
// different count therefore knows that the program worked it out, not this helper.
Value scene_file(const std::string& id, json::Array nodes) {
    return Value::object({{"schemaVersion", 1},
                          {"id", id},
                          {"wordCount", 0},
                          {"updatedAt", "2024-01-01T00:00:00+00:00"},
                          {"doc", Value::object({{"type", "doc"}, {"content", Value(std::move(nodes))}})}});
}

// One string per paragraph, its text children joined and their marks dropped: "Three" followed by
// a marked " at last" gives "Three at last". Tests that care about marks compare the node itself.
// Every node needs a content array and every child a text, since the results of find are used
// without a check.
std::vector<std::string> texts_of(const Value& scene) {
    std::vector<std::string> out;
    for (const auto& node : scene.find("doc")->find("content")->as_array()) {
        std::string t;
        for (const auto& child : node.find("content")->as_array()) t += child.find("text")->as_string();
        out.push_back(t);
    }
    return out;
}

// Gives each test a book owned by Ann, with a scene of three paragraphs, and a Bob who has nothing
// yet. A test usually calls invite first, which hands Bob his copy and records the exchange id
// that send needs, then edits files on either side with set_scene and passes updates with send and
// open. The scene id is the same in both homes, while the book's folder name is passed for each
// side.
class Exchange : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a tool that wasn't built
        // shows up here once instead of as a row of failed commands.
        ASSERT_TRUE(fs::exists(orvik::testing::invoke_tool_path()));
        const Value created = ann.ok("create_project", Value::object({{"title", "Saga"},
                                                                     {"subtitle", ""},
                                                                     {"author", "Ann"},
                                                                     {"synopsis", ""},
                                                                     {"bookType", "novel"}}));
        // create_project answers with an array: the manifest first, the folder name second.
        folder = created.as_array()[1].as_string();
        const Value& manifest = created.as_array()[0];
        book_id = manifest.find("id")->as_string();
        // The new project already has a scene in the first entry of its structure; that scene is
        // the one all tests edit.
        scene_id = manifest.find("structure")->as_array()[0].find("scenes")->as_array()[0].find("id")->as_string();
        // Three paragraphs let each side change one of its own with an untouched one between them,
        // or both change the middle one to force a conflict.
        set_scene(ann, folder, {paragraph("One"), paragraph("Two"), paragraph("Three")});
    }

    // The scene id names the file on both sides, so only the home and the book folder vary.
    fs::path scene_path(const Person& who, const std::string& book) const {
        return who.library() / book / "scenes" / (scene_id + ".json");
    }
    // Writes straight to disk, bypassing the tool, as an edit made between two commands. No
    // history copy is made here, so copies found in the history later come from the commands.
    void set_scene(const Person& who, const std::string& book, json::Array nodes) const {
        write_text(scene_path(who, book), json::to_pretty(scene_file(scene_id, std::move(nodes))));
    }
    Value scene(const Person& who, const std::string& book) const {
        return json::parse(read_text(scene_path(who, book)));
    }

    // Ann invites Bob with the role; Bob opens it. Bob's folder name.
    std::string invite(const std::string& role) {
        // The spaces around the partner's name are deliberate: one test expects Ann's list to show
        // it trimmed, another expects the share file to carry it as typed.
        const Value made = ann.ok("exchange_create", Value::object({{"folderName", folder},
                                                                   {"myName", "Ann"},
                                                                   {"partnerName", "  Bob "},
                                                                   {"role", role},
                                                                   {"dest", ann.file("invite.morvaneshare").string()}}));
        // Both sides use this one id afterwards: Ann for her own updates and removal, Bob for the
        // updates he sends back.
        ann_exchange = made.find("exchangeId")->as_string();
        // Bob opens the file where Ann saved it; no step copies it into his home.
        const Value opened = bob.ok("exchange_open", Value::object({{"path", ann.file("invite.morvaneshare").string()}}));
        EXPECT_EQ(*opened.find("kind"), Value("new"));
        EXPECT_EQ(*opened.find("role"), Value(role));
        EXPECT_EQ(*opened.find("from"), Value("Ann"));
        return opened.find("folder")->as_string();
    }
    // Writes an update into the sender's own home and returns the tool's report, with members such
    // as files and warnings. It goes through ok, so a test expecting the update to be refused
    // calls error directly. Note the order of the last two arguments: file name, then the sender's
    // display name.
    Value send(const Person& from, const std::string& book, const std::string& file, const std::string& name) {
        return from.ok("exchange_update", Value::object({{"folderName", book},
                                                        {"exchangeId", ann_exchange},
                                                        {"myName", name},
                                                        {"dest", from.file(file).string()}}));
    }
    // The recipient comes first, and the file is looked up in the sender's home.
    Value open(const Person& to, const Person& from, const std::string& file) {
        return to.ok("exchange_open", Value::object({{"path", from.file(file).string()}}));
    }

    // gtest builds a new fixture object for each test, so both homes start out empty every time.
    Person ann{"Ann"};
    Person bob{"Bob"};
    std::string folder, book_id, scene_id, ann_exchange;
};

// Follows one invitation through its whole life: opened into a readable book, listed on both
// sides, refused a second time, then removed from Ann's list without touching her book.
TEST_F(Exchange, InvitationBecomesALibraryBookWithItsState) {
    const std::string bob_folder = invite("cowriter");
    EXPECT_EQ(bob_folder, "Saga.orvikproj");
    EXPECT_EQ(texts_of(scene(bob, bob_folder)), (std::vector<std::string>{"One", "Two", "Three"}));
    // The library reads the new book.
    const Value listed = bob.ok("list_projects", Value::object());
    // Fatal, because the next line reads the first element.
    ASSERT_EQ(listed.as_array().size(), 1u);
    EXPECT_EQ(*listed.as_array()[0].find("id"), Value(book_id));
    // No folder with this prefix may remain in the library once the book has its final name.
    for (const auto& entry : fs::directory_iterator(bob.library())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".joining-"));
    }
    // Each side lists the other, Ann's record trimmed.
    const Value ann_side = ann.ok("exchange_partners", Value::object({{"folderName", folder}}));
    // A missing name turns into null in the comparison instead of a null pointer being
    // dereferenced.
    EXPECT_EQ(json::to_compact(ann_side.as_array()[0].find("name") ? *ann_side.as_array()[0].find("name") : Value()),
              "\"Bob\"");
    const Value bob_side = bob.ok("exchange_partners", Value::object({{"folderName", bob_folder}}));
    EXPECT_EQ(*bob_side.as_array()[0].find("theirRole"), Value("owner"));
    // The same invitation again, and an immediate update with nothing new.
    EXPECT_EQ(bob.error("exchange_open", Value::object({{"path", ann.file("invite.morvaneshare").string()}})),
              "already_opened: You already opened this file.");
    EXPECT_EQ(ann.error("exchange_update", Value::object({{"folderName", folder},
                                                         {"exchangeId", ann_exchange},
                                                         {"myName", "Ann"},
                                                         {"dest", ann.file("u.morvaneshare").string()}})),
              "nothing_new: Nothing has changed since the last file, so there is nothing to send yet.");
    // Removing forgets the exchange only.
    ann.ok("exchange_remove", Value::object({{"exchangeId", ann_exchange}}));
    EXPECT_TRUE(ann.ok("exchange_partners", Value::object({{"folderName", folder}})).as_array().empty());
    EXPECT_TRUE(fs::exists(ann.library() / folder / "manifest.json"));
}

// Bob changes the third paragraph and Ann the first, so the two edits can be combined without a
// conflict. The merged scene then goes back to Bob, and both copies must end up with the same
// text.
TEST_F(Exchange, EditsOnBothSidesMergeBackAndForth) {
    const std::string bob_folder = invite("cowriter");
    set_scene(bob, bob_folder, {paragraph("One"), paragraph("Two"), paragraph("Three, by Bob")});
    set_scene(ann, folder, {paragraph("One, by Ann"), paragraph("Two"), paragraph("Three")});

    // Only the scene differs from what Bob received, so his update holds one file.
    EXPECT_EQ(*send(bob, bob_folder, "b1.morvaneshare", "Bob").find("files"), Value(1));
    const Value at_ann = open(ann, bob, "b1.morvaneshare");
    EXPECT_EQ(*at_ann.find("merged"), Value(1));
    EXPECT_TRUE(at_ann.find("conflicts")->as_array().empty());
    EXPECT_EQ(texts_of(scene(ann, folder)), (std::vector<std::string>{"One, by Ann", "Two", "Three, by Bob"}));
    // The count is recomputed for the merged text: "One, by Ann" has 3 words, "Two" 1 and "Three,
    // by Bob" 3, which makes 7. Both inputs were written with a count of 0.
    EXPECT_EQ(*scene(ann, folder).find("wordCount"), Value(7));

    send(ann, folder, "a2.morvaneshare", "Ann");
    const Value at_bob = open(bob, ann, "a2.morvaneshare");
    // Reported as taken, not merged: Bob hasn't edited since he sent his update, and Ann's scene
    // already contains his change.
    EXPECT_EQ(*at_bob.find("taken"), Value(1));
    EXPECT_EQ(texts_of(scene(bob, bob_folder)), texts_of(scene(ann, folder)));
    // Bob's previous version went to the scene's history first.
    EXPECT_TRUE(fs::exists(bob.library() / bob_folder / "history" / scene_id));
}

// A book whose manifest lacks its type and holds a text as null (a book of
// an earlier version, a file edited by hand) settles once shared: the
// partner's new book describes it as the owner's does, so neither side has
// anything to send until someone edits.
TEST_F(Exchange, ABookLackingOptionalMembersSettles) {
    const fs::path manifest_path = ann.library() / folder / "manifest.json";
    Value manifest = json::parse(read_text(manifest_path));
    // Both alterations come before the invitation, so the shared description starts from a
    // manifest with one member absent and another null.
    manifest.as_object().erase("bookType");
    manifest["subtitle"] = Value();
    write_text(manifest_path, json::to_pretty(manifest));
    const std::string bob_folder = invite("cowriter");
    // Goes through error, so it expects the update to be refused and yields the reason. Called for
    // both sides, it shows that neither has a pending change.
    const auto update = [&](const Person& who, const std::string& book) {
        return who.error("exchange_update", Value::object({{"folderName", book},
                                                           {"exchangeId", ann_exchange},
                                                           {"myName", "Someone"},
                                                           {"dest", who.file("u.morvaneshare").string()}}));
    };
    const std::string nothing =
        "nothing_new: Nothing has changed since the last file, so there is nothing to send yet.";
    EXPECT_EQ(update(bob, bob_folder), nothing);
    EXPECT_EQ(update(ann, folder), nothing);
    // A change of the owner's comes over without a word, and both settle again.
    manifest["title"] = Value("Saga, retold");
    // The Value edited here is the one read at the start, still without a book type and with the
    // null subtitle. The title therefore changes while the odd members stay odd, and the second
    // round of checks covers them again.
    write_text(manifest_path, json::to_pretty(manifest));
    send(ann, folder, "a1.morvaneshare", "Ann");
    const Value at_bob = open(bob, ann, "a1.morvaneshare");
    EXPECT_EQ(json::to_compact(*at_bob.find("warnings")), "[]");
    EXPECT_EQ(update(bob, bob_folder), nothing);
    EXPECT_EQ(update(ann, folder), nothing);
}

// Both rewrite the second paragraph, which can't be merged. Ann, who opens the file, keeps her
// text, and Bob's version is filed in her history for that scene.
TEST_F(Exchange, AConflictKeepsMineAndTheirsGoesToHistory) {
    const std::string bob_folder = invite("cowriter");
    set_scene(bob, bob_folder, {paragraph("One"), paragraph("Bob's two"), paragraph("Three")});
    set_scene(ann, folder, {paragraph("One"), paragraph("Ann's two"), paragraph("Three")});
    send(bob, bob_folder, "b1.morvaneshare", "Bob");
    const Value result = open(ann, bob, "b1.morvaneshare");
    // The conflict is reported under the scene's title rather than its file path.
    EXPECT_EQ(json::to_compact(*result.find("conflicts")), R"(["Scene 1"])");
    EXPECT_EQ(texts_of(scene(ann, folder)), (std::vector<std::string>{"One", "Ann's two", "Three"}));
    bool found_theirs = false;
    // The folder may hold several copies, so all are searched; index 1 is the second paragraph,
    // the one in dispute.
    for (const auto& copy : fs::directory_iterator(ann.library() / folder / "history" / scene_id)) {
        if (texts_of(json::parse(read_text(copy.path())))[1] == "Bob's two") found_theirs = true;
    }
    EXPECT_TRUE(found_theirs);
}

// The partner whose version the conflict kept out is told when she opens
// the next file, by file and by name, and keeps hers: the scene in its
// history, the notes beside them. A manuscript text changed apart merges.
TEST_F(Exchange, ThePartnerWhoseVersionAConflictKeptOutIsToldAndKeepsIt) {
    // Written before the invitation, so both sides start from the same two lines and the later
    // edits have a common base.
    write_text(ann.library() / folder / "manuscript" / "notes.md", "Notes\nEnd\n");
    const std::string bob_folder = invite("cowriter");
    const fs::path bobs_notes = bob.library() / bob_folder / "manuscript" / "notes.md";
    const fs::path anns_notes = ann.library() / folder / "manuscript" / "notes.md";
    set_scene(bob, bob_folder, {paragraph("One"), paragraph("Bob's two"), paragraph("Three")});
    set_scene(ann, folder, {paragraph("One"), paragraph("Ann's two"), paragraph("Three")});
    write_text(bobs_notes, "Notes by Bob\nEnd\n");
    write_text(anns_notes, "Notes by Ann\nEnd\n");
    // A file that only Ann has. Bob's update can't mention it, and the exact list of warnings
    // below shows that it causes no message.
    write_text(ann.library() / folder / "manuscript" / "plan.txt", "Plan\n");
    send(bob, bob_folder, "b1.morvaneshare", "Bob");
    const Value at_ann = open(ann, bob, "b1.morvaneshare");
    // The whole list is compared: at Ann's side the warnings hold the notes alone, and the
    // disputed scene adds nothing to them.
    EXPECT_EQ(json::to_compact(*at_ann.find("warnings")),
              R"(["manuscript/notes.md was changed by both of you; yours was kept."])");

    // Ann edits again after the conflict, so the notes Bob receives are neither the shared
    // original nor the exact text that won at her side.
    write_text(anns_notes, "Notes by Ann\nEnd\nMore by Ann\n");
    send(ann, folder, "a2.morvaneshare", "Ann");
    const Value at_bob = open(bob, ann, "a2.morvaneshare");
    // Two messages are expected here, each looked up on its own, so their order in the list
    // doesn't matter.
    const std::string warnings = json::to_compact(*at_bob.find("warnings"));
    EXPECT_NE(warnings.find("manuscript/notes.md was changed by both of you; Ann's version was kept and yours is kept "
                            "as manuscript/notes (yours).md."),
              std::string::npos)
        << warnings;
    EXPECT_NE(warnings.find("scenes/" + scene_id +
                            ".json was changed by both of you; Ann's version was kept and yours is kept in the "
                            "scene's history."),
              std::string::npos)
        << warnings;
    // Ann's text replaces Bob's under the original name, and his goes whole into a second file
    // beside it. For the scene, the history folder takes that part.
    EXPECT_EQ(read_text(bobs_notes), "Notes by Ann\nEnd\nMore by Ann\n");
    EXPECT_EQ(read_text(bob.library() / bob_folder / "manuscript" / "notes (yours).md"), "Notes by Bob\nEnd\n");
    bool kept = false;
    for (const auto& copy : fs::directory_iterator(bob.library() / bob_folder / "history" / scene_id))
        kept = kept || texts_of(json::parse(read_text(copy.path())))[1] == "Bob's two";
    EXPECT_TRUE(kept);

    // Changes apart in a manuscript text are merged by lines, both ways.
    write_text(bobs_notes, "Bob's first line\nNotes by Ann\nEnd\nMore by Ann\n");
    // The common base is now Ann's three lines. Bob has added a line above them and Ann one below,
    // so the merge gives five lines with no warning.
    write_text(anns_notes, "Notes by Ann\nEnd\nMore by Ann\nAnn's last line\n");
    send(bob, bob_folder, "b3.morvaneshare", "Bob");
    const Value merged = open(ann, bob, "b3.morvaneshare");
    EXPECT_EQ(json::to_compact(*merged.find("warnings")), "[]");
    EXPECT_EQ(read_text(anns_notes), "Bob's first line\nNotes by Ann\nEnd\nMore by Ann\nAnn's last line\n");
    // Bob's set-aside copy lies in the manuscript folder like any other text, so his next update
    // brings it to Ann too.
    EXPECT_EQ(read_text(ann.library() / folder / "manuscript" / "notes (yours).md"), "Notes by Bob\nEnd\n");
}

// The file that keeps the partner's notes out brings a file of the same
// name her copy would take ("notes (yours).md", Ann's own): her copy takes
// the next free name, and Ann's file is taken as it came.
TEST_F(Exchange, ThePartnersCopyNeverTakesTheNameOfAFileTheOtherSent) {
    write_text(ann.library() / folder / "manuscript" / "notes.md", "Notes\nEnd\n");
    const std::string bob_folder = invite("cowriter");
    const fs::path bobs = bob.library() / bob_folder / "manuscript";
    const fs::path anns = ann.library() / folder / "manuscript";
    write_text(bobs / "notes.md", "Notes by Bob\nEnd\n");
    write_text(anns / "notes.md", "Notes by Ann\nEnd\n");
    send(bob, bob_folder, "b1.morvaneshare", "Bob");
    // The call yields null if opening failed. Stopping here keeps the rest from running without
    // the conflict it depends on.
    ASSERT_TRUE(open(ann, bob, "b1.morvaneshare").is_object());

    // Added only after the conflict, so it reaches Bob in the same file that displaces his notes.
    // The free name must be chosen with the incoming files in mind, not just those already in his
    // folder.
    write_text(anns / "notes (yours).md", "Ann's own\n");
    send(ann, folder, "a2.morvaneshare", "Ann");
    const Value at_bob = open(bob, ann, "a2.morvaneshare");
    // With "notes (yours).md" taken by Ann's file, the number goes inside the brackets: "notes
    // (yours 2).md".
    EXPECT_EQ(json::to_compact(*at_bob.find("warnings")),
              R"(["manuscript/notes.md was changed by both of you; Ann's version was kept and yours is kept as )"
              R"(manuscript/notes (yours 2).md."])");
    EXPECT_EQ(read_text(bobs / "notes.md"), "Notes by Ann\nEnd\n");
    // All three files are checked by content: Ann's notes, Ann's file under its own name, and
    // Bob's displaced text. A mix-up between any two would show.
    EXPECT_EQ(read_text(bobs / "notes (yours).md"), "Ann's own\n");
    EXPECT_EQ(read_text(bobs / "notes (yours 2).md"), "Notes by Bob\nEnd\n");
}

// Both change the synopsis: the partner whose description the merge kept
// out is told when she opens the next file and keeps hers beside the book,
// where no file sends it.
TEST_F(Exchange, ThePartnerWhoseDescriptionAMergeKeptOutIsToldAndKeepsIt) {
    const std::string bob_folder = invite("cowriter");
    // Reads, changes and writes back the manifest, so the synopsis is the only member in which the
    // two descriptions differ.
    const auto set_synopsis = [](const fs::path& book, const std::string& synopsis) {
        Value manifest = json::parse(read_text(book / "manifest.json"));
        manifest["synopsis"] = Value(synopsis);
        write_text(book / "manifest.json", json::to_pretty(manifest));
    };
    const fs::path bobs = bob.library() / bob_folder;
    set_synopsis(bobs, "Told by Bob");
    set_synopsis(ann.library() / folder, "Told by Ann");
    send(bob, bob_folder, "b1.morvaneshare", "Bob");
    // Here the merge decides for Ann's synopsis. Her next file carries that outcome back, which is
    // when Bob learns of it.
    open(ann, bob, "b1.morvaneshare");
    send(ann, folder, "a2.morvaneshare", "Ann");
    const Value at_bob = open(bob, ann, "a2.morvaneshare");
    // The message speaks of book.json, the name the description has inside a share file; in the
    // library the same data is in manifest.json.
    EXPECT_EQ(
        json::to_compact(*at_bob.find("warnings")),
        R"(["book.json was changed by both of you; Ann's version was kept and yours is kept as book (yours).json."])");
    EXPECT_EQ(*json::parse(read_text(bobs / "manifest.json")).find("synopsis"), Value("Told by Ann"));
    // The displaced description lands in the book's top folder, not under manuscript.
    EXPECT_EQ(*json::parse(read_text(bobs / "book (yours).json")).find("synopsis"), Value("Told by Bob"));
}

// A commenter who marked a paragraph that the owner rewrote meanwhile takes
// the owner's text when she opens the owner's file: her mark on the
// paragraph still standing is carried over and can go out, the other is in
// her history, and she is told. She never keeps a version she can't send.
TEST_F(Exchange, ACommenterTakesTheRewrittenTextWithTheMarksThatStillFit) {
    const std::string bob_folder = invite("commenter");
    // A comment is a mark on the text with an id in its attributes. The ids c1 and c2 let the test
    // tell which of the two survived.
    const auto comment = [](const std::string& id) {
        return Value::array({Value::object({{"type", "comment"}, {"attrs", Value::object({{"id", id}})}})});
    };
    set_scene(ann, folder, {paragraph("One"), paragraph("Two, rewritten"), paragraph("Three")});
    // Bob's words equal the shared original, only marks are added. Comment c1 sits on "Two", which
    // Ann has rewritten, and c2 on "Three", which she left alone, so just c2 still has its text.
    set_scene(bob, bob_folder, {paragraph("One"), paragraph("Two", comment("c1")), paragraph("Three", comment("c2"))});
    send(ann, folder, "a1.morvaneshare", "Ann");
    const Value at_bob = open(bob, ann, "a1.morvaneshare");
    // For a commenter this isn't a conflict: the owner's text is taken, and what was lost is told
    // as a warning.
    EXPECT_EQ(json::to_compact(*at_bob.find("conflicts")), "[]");
    EXPECT_NE(json::to_compact(*at_bob.find("warnings"))
                  .find("Your comments in scenes/" + scene_id + ".json couldn't all be carried over"),
              std::string::npos)
        << json::to_compact(at_bob);
    const Value bobs = scene(bob, bob_folder);
    EXPECT_EQ(texts_of(bobs), (std::vector<std::string>{"One", "Two, rewritten", "Three"}));
    // Compares the whole paragraph, because texts_of drops marks and would pass even if c2 had
    // vanished.
    EXPECT_EQ(json::to_compact(bobs.find("doc")->find("content")->as_array()[2]),
              json::to_compact(paragraph("Three", comment("c2"))));

    // Shows that Bob's copy is left in a state he may send: the remaining difference is a comment,
    // and the update goes out with no warning.
    const Value sent = send(bob, bob_folder, "b2.morvaneshare", "Bob");
    // Fatal, because the next line dereferences the result of find.
    ASSERT_TRUE(sent.find("warnings")) << json::to_compact(sent);
    EXPECT_EQ(json::to_compact(*sent.find("warnings")), "[]");
    const Value at_ann = open(ann, bob, "b2.morvaneshare");
    ASSERT_TRUE(at_ann.find("warnings")) << json::to_compact(at_ann);
    EXPECT_EQ(json::to_compact(*at_ann.find("warnings")), "[]");
    // The comment has made the full way: the paragraph in Ann's book equals the one Bob marked,
    // attributes included.
    EXPECT_EQ(json::to_compact(scene(ann, folder).find("doc")->find("content")->as_array()[2]),
              json::to_compact(paragraph("Three", comment("c2"))));
}

// An editor's changes count only as suggestions. Three cases follow: a direct rewrite alone, a
// suggestion alone, and a suggestion together with a direct change of the title.
TEST_F(Exchange, AnEditorSuggestsAndCannotRewrite) {
    const std::string bob_folder = invite("editor");
    // Typed directly: stays with Bob.
    set_scene(bob, bob_folder, {paragraph("One"), paragraph("Rewritten"), paragraph("Three")});
    // The rewrite isn't something Bob may send, so with nothing else changed the update is refused
    // as having nothing new, not written with a warning.
    EXPECT_EQ(bob.error("exchange_update", Value::object({{"folderName", bob_folder},
                                                         {"exchangeId", ann_exchange},
                                                         {"myName", "Bob"},
                                                         {"dest", bob.file("b.morvaneshare").string()}})),
              "nothing_new: Nothing has changed since the last file, so there is nothing to send yet.");
    // Suggested: travels, and Ann takes it.
    const Value insert = Value::array({Value::object({{"type", "suggestionInsert"}})});
    // The middle paragraph goes back to its original text, so the marked fourth paragraph is the
    // only difference from what Bob received.
    set_scene(bob, bob_folder, {paragraph("One"), paragraph("Two"), paragraph("Three"), paragraph("Four?", insert)});
    const Value sent = send(bob, bob_folder, "b1.morvaneshare", "Bob");
    EXPECT_TRUE(sent.find("warnings")->as_array().empty());
    const Value taken = open(ann, bob, "b1.morvaneshare");
    EXPECT_EQ(*taken.find("taken"), Value(1));
    EXPECT_EQ(texts_of(scene(ann, folder)).back(), "Four?");
    // Bob's direct edit of the title stays too, with the warning.
    const fs::path bob_manifest = bob.library() / bob_folder / "manifest.json";
    // Edits the manifest directly, as set_scene does for a scene, to make a change of the
    // description that an editor may not send.
    Value manifest = json::parse(read_text(bob_manifest));
    manifest["title"] = Value("Bob's Saga");
    write_text(bob_manifest, json::to_pretty(manifest));
    // A further suggestion goes along so that there is something to send; otherwise the update
    // could be refused outright, as in the first case, and the warning about the title would not
    // be seen.
    set_scene(bob, bob_folder, {paragraph("One"), paragraph("Two"), paragraph("Three"), paragraph("Four?", insert),
                                paragraph("Five?", insert)});
    const Value second = send(bob, bob_folder, "b2.morvaneshare", "Bob");
    // Telling Bob matters because his title stays in his copy: without the message he would assume
    // Ann had received it.
    EXPECT_EQ(json::to_compact(*second.find("warnings")),
              R"(["Your change to book.json stays on this computer only: an editor can't change book.json."])");
}

// An editor whose suggestions meet the owner's rewrite takes the owner's
// text with the suggestions that still fit, as a sync does: her own
// version, which reverts the rewrite, could never go back.
TEST_F(Exchange, AnEditorTakesTheRewrittenTextWithTheSuggestionsThatStillFit) {
    const std::string bob_folder = invite("editor");
    // A paragraph of two text children, the first plain and the second marked as an insertion, so
    // the suggestion can be told apart from the words it follows.
    const auto suggested = [](const std::string& text, const std::string& words) {
        const Value insert = Value::array({Value::object({{"type", "suggestionInsert"}})});
        return Value::object(
            {{"type", "paragraph"},
             {"content", Value::array({Value::object({{"type", "text"}, {"text", text}}),
                                       Value::object({{"type", "text"}, {"text", words}, {"marks", insert}})})}});
    };
    // Bob suggests " and a half" after "Two" and " at last" after "Three". Ann rewrites the second
    // paragraph, so the first suggestion loses its place while the other still fits.
    set_scene(bob, bob_folder, {paragraph("One"), suggested("Two", " and a half"), suggested("Three", " at last")});
    set_scene(ann, folder, {paragraph("One"), paragraph("Two, rewritten"), paragraph("Three")});
    send(ann, folder, "a1.morvaneshare", "Ann");
    const Value at_bob = open(bob, ann, "a1.morvaneshare");
    const std::string warnings = json::to_compact(*at_bob.find("warnings"));
    // Only the beginning of the message is matched; the rest of its wording isn't fixed by this
    // test.
    EXPECT_NE(warnings.find("Your suggestions in scenes/" + scene_id + ".json couldn't all be carried over"),
              std::string::npos)
        << warnings;
    EXPECT_EQ(json::to_compact(*at_bob.find("conflicts")), "[]");
    // The joined text shows the outcome: Ann's rewrite stands without " and a half", and the third
    // paragraph still ends in " at last".
    EXPECT_EQ(texts_of(scene(bob, bob_folder)), (std::vector<std::string>{"One", "Two, rewritten", "Three at last"}));

    const Value sent = send(bob, bob_folder, "b1.morvaneshare", "Bob");
    // What is left is purely a suggestion, so an editor can send it with nothing held back.
    EXPECT_EQ(json::to_compact(*sent.find("warnings")), "[]");
    open(ann, bob, "b1.morvaneshare");
    EXPECT_EQ(texts_of(scene(ann, folder)), (std::vector<std::string>{"One", "Two, rewritten", "Three at last"}));
    // Compares the node to show that the words reached Ann still marked as a suggestion, not
    // turned into plain text.
    EXPECT_EQ(json::to_compact(scene(ann, folder).find("doc")->find("content")->as_array()[2]),
              json::to_compact(suggested("Three", " at last")));
}

// A share file written by hand, as someone holding an earlier one could.
void write_archive(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    // Truncates an existing file, so the archive never keeps bytes of an earlier one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // ASSERT in a helper leaves only the helper, not the test that called it; the opening step of
    // the test would then fail on its own.
    ASSERT_GE(fd, 0);
    {
        // The block destroys the writer before the descriptor it writes to is closed.
        ZipWriter zip(fd);
        // Entries go in as given, in order and under any name, which is how the tests get archives
        // the program's own export wouldn't write.
        for (const auto& [name, bytes] : entries) zip.add_entry(name, bytes, {});
        zip.finish();
    }
    ::close(fd);
}

// A complete set of header members, so that a test can change one and know that the others aren't
// the reason for a refusal. The role fields are merely what the file says about its sender; the
// receiving side has its own record.
Value header(const std::string& exchange_id, const std::string& book_id, const std::string& kind) {
    return Value::object({{"appVersion", "1.0.4"},
                          {"baseHashes", Value(json::Object{})},
                          {"bookId", book_id},
                          {"exchangeId", exchange_id},
                          {"fileId", "f0000000-0000-4000-8000-000000000001"},
                          {"format", 1},
                          {"fromName", "Mallory"},
                          {"kind", kind},
                          {"recipientRole", "owner"},
                          {"removed", Value::array()},
                          {"round", 9},
                          {"senderRole", "owner"},
                          {"title", "Saga"},
                          {"toName", "Ann"}});
}

TEST_F(Exchange, ForgedRoleFieldsAndBasesDoNotWidenAnEditor) {
    // Ann's record now says that the partner in this exchange is an editor. The file built below
    // claims otherwise, and the result must follow her record.
    const std::string bob_folder = invite("editor");
    const std::string path = "scenes/" + scene_id + ".json";
    // The first paragraph is rewritten without a suggestion mark; the other two match Ann's scene,
    // so that rewrite is all there is to judge.
    const std::string forged_scene =
        json::to_compact(scene_file(scene_id, {paragraph("Forged"), paragraph("Two"), paragraph("Three")}));
    // Claims to come from an owner, with a base that makes the rewrite look
    // like a suggestion and hashes that make Ann's copy look unchanged.
    const std::string forged_base =
        json::to_compact(scene_file(scene_id, {paragraph("Forged", Value::array({Value::object(
                                                                        {{"type", "suggestionInsert"}})})),
                                               paragraph("Two"), paragraph("Three")}));
    Value h = header(ann_exchange, book_id, "update");
    h["senderRole"] = Value("owner");
    h["baseHashes"] = Value::object({{path, "0000"}, {"book.json", "0000"}});
    // Entries under files/ are the versions sent, those under base/ what the sender says they
    // started from. The scene comes with both; the description comes without a base entry.
    write_archive(bob.file("forged.morvaneshare"),
                  {{"exchange.json", json::to_pretty(h)},
                   {"files/" + path, forged_scene},
                   {"base/" + path, forged_base},
                   {"files/book.json", R"({"title":"Taken over","structure":[]})"}});
    const Value result = open(ann, bob, "forged.morvaneshare");
    // Nothing is applied, yet opening the file succeeds: each refused change becomes a warning
    // with its own reason, in place of an error for the whole file.
    EXPECT_EQ(*result.find("taken"), Value(0));
    EXPECT_EQ(json::to_compact(*result.find("warnings")),
              "[\"A change to book.json wasn't taken: an editor can't change book.json.\",\"A change to " + path +
                  " wasn't taken: it changed the text directly instead of suggesting the change.\"]");
    // The messages alone wouldn't prove it, so the scene and manifest on disk are read back as
    // well.
    EXPECT_EQ(texts_of(scene(ann, folder))[0], "One");
    EXPECT_EQ(*json::parse(read_text(ann.library() / folder / "manifest.json")).find("title"), Value("Saga"));
}

// One row of the table: a test name, the archive's entries and the exact rejection. The name
// becomes part of the gtest name, so it has to be unique and made of letters, digits and
// underscores. The error is a plain pointer, so its text must outlive the tests.
struct HostileCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;  // "H" as exchange.json: a valid header
    const char* error;
};

// Adds the table parameter to the fixture, so every row runs against a new Ann with just her one
// book.
class HostileFile : public Exchange, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileFile, IsRefusedAndChangesNothing) {
    std::vector<std::pair<std::string, std::string>> entries;
    // Taken by value: replacing "H" changes a copy, not the parameter itself. The header put in
    // names an exchange and a book that Ann doesn't have, so an invitation isn't mistaken for one
    // she knows.
    for (auto [name, bytes] : GetParam().entries) {
        if (bytes == "H") bytes = json::to_pretty(header("e0000000-0000-4000-8000-00000000000e", "new-book", "invite"));
        entries.emplace_back(name, bytes);
    }
    write_archive(bob.file("hostile.zip"), entries);
    EXPECT_EQ(ann.error("exchange_open", Value::object({{"path", bob.file("hostile.zip").string()}})),
              GetParam().error);
    // The one entry is the book from SetUp. Counting directory entries, not listed projects, also
    // catches a half-made folder that the library wouldn't show.
    EXPECT_EQ(std::distance(fs::directory_iterator(ann.library()), fs::directory_iterator()), 1);
}

// Has to be defined above the table: objects in one file are initialised in order of definition,
// and the rows take a pointer into this string.
const std::string kNotAllowed = "not_a_share: That file contains a name that isn't allowed.";
// The rows go from bad entry names through bad headers to missing or damaged book details. The
// format must be the integer 1: 2, 1.0 and a header that isn't an object all get the newer-format
// answer. Ids that contain a path step count as damaged, and an update of an unknown exchange asks
// for the first file.
INSTANTIATE_TEST_SUITE_P(
    Table, HostileFile,
    ::testing::Values(
        HostileCase{"zip_slip", {{"exchange.json", "H"}, {"files/book.json", "{}"}, {"files/../../x.json", "x"}},
                    kNotAllowed.c_str()},
        HostileCase{"outside_the_set", {{"exchange.json", "H"}, {"files/manifest.json", "{}"}}, kNotAllowed.c_str()},
        HostileCase{"scene_escape", {{"exchange.json", "H"}, {"files/scenes/../../../etc.json", "{}"}},
                    kNotAllowed.c_str()},
        HostileCase{"no_header", {{"backup.json", "{}"}}, "not_a_share: That isn't a Morvane shared-book file."},
        HostileCase{"damaged_header", {{"exchange.json", "{nope"}}, "not_a_share: That file's details are damaged."},
        HostileCase{"newer_format", {{"exchange.json", R"({"format":2})"}},
                    "newer_format: That file was made by a newer version of Morvane. Update Morvane and try again."},
        HostileCase{"float_format", {{"exchange.json", R"({"format":1.0})"}},
                    "newer_format: That file was made by a newer version of Morvane. Update Morvane and try again."},
        HostileCase{"array_header", {{"exchange.json", "[]"}},
                    "newer_format: That file was made by a newer version of Morvane. Update Morvane and try again."},
        HostileCase{"exchange_id_with_dot",
                    {{"exchange.json", R"({"format":1,"exchangeId":"../x","fileId":"f","bookId":"b"})"}},
                    "not_a_share: That file's details are damaged."},
        HostileCase{"book_id_with_slash",
                    {{"exchange.json", R"({"format":1,"exchangeId":"x","fileId":"f","bookId":"../b"})"}},
                    "not_a_share: That file's details are damaged."},
        HostileCase{"update_of_unknown_exchange",
                    {{"exchange.json",
                      R"({"format":1,"exchangeId":"x","fileId":"f","bookId":"b","kind":"update"})"}},
                    "need_first: This file continues a book you don't have yet. Open the first file you were sent "
                    "for it before this one."},
        HostileCase{"invite_without_book", {{"exchange.json", "H"}}, "not_a_share: That file has no book details."},
        HostileCase{"invite_with_damaged_book", {{"exchange.json", "H"}, {"files/book.json", "{"}},
                    "not_a_share: That file's book details are damaged."}),
    [](const auto& info) { return std::string(info.param.name); });

// Rewrites the declared uncompressed size of every entry in both headers.
void patch_declared_sizes(const fs::path& path, std::uint32_t size) {
    std::string bytes = read_text(path);
    auto put = [&](std::size_t at) {
        // Lowest byte first, as ZIP stores its numbers: 100 becomes 64 00 00 00 in hex.
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((size >> (8 * i)) & 0xff);
    };
    // Looks for the two record signatures at every position instead of parsing the archive. Local
    // headers and directory records get the same value, so they still agree with each other and
    // the reader gets as far as judging the size itself.
    for (std::size_t at = 0; at + 4 <= bytes.size(); ++at) {
        // The uncompressed size is 22 bytes into a local header but 24 into a directory record,
        // which has an extra two-byte field near its start.
        if (bytes.compare(at, 4, "PK\x03\x04") == 0) put(at + 22);
        if (bytes.compare(at, 4, "PK\x01\x02") == 0) put(at + 24);
    }
    write_text(path, bytes);
}

TEST_F(Exchange, LyingSizesAndBombsAreRefused) {
    const std::string h = json::to_pretty(header("e1", "new-book", "invite"));
    // 4 << 20 is 4194304 zero bytes, which deflate shrinks to very little, so a small archive
    // holds a large entry.
    const std::string zeros(4 << 20, '\0');
    // A small declared size over a large inflated entry.
    write_archive(bob.file("liar.zip"), {{"files/manuscript/a.bin", zeros}, {"exchange.json", h}});
    // The first entry now declares 100 bytes but inflates to 4194304. Reading has to stop on the
    // mismatch and not rely on the declared size.
    patch_declared_sizes(bob.file("liar.zip"), 100);
    EXPECT_EQ(ann.error("exchange_open", Value::object({{"path", bob.file("liar.zip").string()}})),
              "error: invalid size: the entry's data is longer than its declared size");
    // Declared sizes that add up past the cap are refused before inflating.
    write_archive(bob.file("bomb.zip"),
                  {{"files/manuscript/a.bin", zeros}, {"files/manuscript/b.bin", zeros}, {"exchange.json", h}});
    // Each of the three entries now declares 4026531840 bytes, 12079595520 in all. That total
    // doesn't fit in 32 bits, so it must be summed in a wider type to be seen as too big.
    patch_declared_sizes(bob.file("bomb.zip"), 0xF0000000u);
    EXPECT_EQ(ann.error("exchange_open", Value::object({{"path", bob.file("bomb.zip").string()}})),
              "too_big: That file is larger than Morvane will unpack.");
    // Not a ZIP, and no file at all.
    write_text(bob.file("text.txt"), "hello");
    EXPECT_EQ(ann.error("exchange_open", Value::object({{"path", bob.file("text.txt").string()}})),
              "not_a_share: That isn't a Morvane shared-book file.");
    // A path that can't be opened has a code of its own, separate from a file that opens but isn't
    // a ZIP.
    EXPECT_EQ(ann.error("exchange_open", Value::object({{"path", bob.file("missing").string()}})),
              "unreadable: Morvane couldn't open that file.");
}

// A share file written by Python's zipfile and changed by `patch`, which
// works on `b` (the bytes) with `c`, the offset of the central record of
// "files/manuscript/a.bin", and `l`, that of its local header.
fs::path python_share(const fs::path& path, const std::string& header_text, const std::string& patch) {
    // The path and header travel as arguments, not as part of the script, so their contents need
    // no quoting. The patch text is placed after the lines that set b, c and l and before the one
    // that writes b back, so it must be whole statements at top level. The patched entry holds 400
    // times 11 bytes, 4400 in all, which is past the limit of 1000 set in the script.
    const auto result = orvik::testing::run_process("/usr/bin/python3", {"-c", R"(
import sys, zipfile, struct
p, h = sys.argv[1], sys.argv[2]
zipfile.ZIP64_LIMIT = 1000  # ZIP64 sizes for the entry past 1000 bytes only
with zipfile.ZipFile(p, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('exchange.json', h)
    z.writestr('files/manuscript/a.bin', b'scene text ' * 400)
b = bytearray(open(p, 'rb').read())
c = b.rfind(b'files/manuscript/a.bin') - 46  # its name ends the central record's fixed part
assert b[c:c + 4] == b'PK\x01\x02'
l = zipfile.ZipFile(p).getinfo('files/manuscript/a.bin').header_offset
)" + patch + "\nopen(p, 'wb').write(b)\n", path.string(), header_text});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return path;
}

TEST_F(Exchange, EntriesTheReaderRefusesAreErrorsWithItsText) {
    const std::string h = json::to_pretty(header("e3", "new-book", "invite"));
    // Finds the first byte of compressed data: a local header has 30 fixed bytes, then a name and
    // an extra field whose lengths are at offsets 26 and 28. The name here has 22 bytes, so the
    // data starts at l + 52 plus the length of the extra field.
    const std::string data_start = "s = l + 30 + struct.unpack('<H', b[l + 26:l + 28])[0] + "
                                   "struct.unpack('<H', b[l + 28:l + 30])[0]\n";
    // Flips the lowest bit of the first data byte, which in deflate is the flag for the last
    // block, so the stream no longer ends where it should.
    const std::string flipped = ann.error(
        "exchange_open",
        Value::object({{"path", python_share(bob.file("flipped.zip"), h, data_start + "b[s] ^= 0x01").string()}}));
    // Only the beginning is compared, leaving the detail after it open.
    EXPECT_TRUE(flipped.starts_with("error: invalid compressed data")) << flipped;
    // The checksum is at offset 16 in the directory record and 14 in the local header. Both get
    // the same change, so the headers still agree and the error comes from checking the data, not
    // from comparing the records.
    const std::string crc = ann.error(
        "exchange_open", Value::object({{"path", python_share(bob.file("crc.zip"), h,
                                                              "b[c + 16] ^= 1\nb[l + 14] ^= 1")
                                                     .string()}}));
    EXPECT_EQ(crc, "error: invalid checksum");
    // Neither failure came before unpacking, so this also shows that an import broken off midway
    // leaves no folder behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(ann.library()), fs::directory_iterator()), 1);
}

// A real invitation whose directory disagrees with its end record or with
// the scene's local header: unzip refuses each, and opening it makes no book
// (with a lowered count, the scene listed last would be left out).
TEST_F(Exchange, ADirectoryThatDisagreesWithItsEndRecordOrLocalHeadersIsRefused) {
    // Calls the command directly instead of invite, which would have Bob open the file; here each
    // damaged copy is opened by a new reader.
    ann.ok("exchange_create", Value::object({{"folderName", folder},
                                            {"myName", "Ann"},
                                            {"partnerName", "Bob"},
                                            {"role", "cowriter"},
                                            {"dest", ann.file("invite.morvaneshare").string()}}));
    const std::string invitation = ann.file("invite.morvaneshare").string();
    // Confirms the premise stated above with an outside reader: if the order of entries ever
    // changed, the lowered count would drop something other than the scene.
    const auto listed = orvik::testing::run_process(
        "/usr/bin/python3", {"-c", "import sys, zipfile\nprint(zipfile.ZipFile(sys.argv[1]).namelist()[-1])", invitation});
    EXPECT_TRUE(listed.out.starts_with("files/scenes/")) << listed.out;
    // Each damage brings a name, a Python patch on the bytes b, and a flag that decides which of
    // the two messages is expected.
    for (const auto& damage : orvik::testing::zip_damages("files/scenes/")) {
        SCOPED_TRACE(damage.name);
        const fs::path path = ann.file(damage.name + ".morvaneshare");
        // Reads the intact invitation and writes to another path, so every round starts from the
        // same undamaged bytes.
        const auto made = orvik::testing::run_process(
            "/usr/bin/python3", {"-c",
                                 "import sys, struct\nsrc, p = sys.argv[1], sys.argv[2]\n"
                                 "b = bytearray(open(src, 'rb').read())\n" +
                                     damage.patch + "open(p, 'wb').write(b)\n",
                                 invitation, path.string()});
        // Fatal on purpose: without the file, the unzip check below would pass for the wrong
        // reason, since unzip also fails on a missing file.
        ASSERT_EQ(made.exit_status, 0) << made.err;
        EXPECT_NE(orvik::testing::run_process("/usr/bin/unzip", {"-tq", path.string()}).exit_status, 0);
        // A new home for each round, so a book left by one damage can't hide or cause a failure in
        // the next.
        const Person reader("Bob");
        EXPECT_EQ(reader.error("exchange_open", Value::object({{"path", path.string()}})),
                  damage.directory
                      ? "not_a_share: That isn't a Morvane shared-book file."
                      : "error: invalid Zip archive: an entry's local header does not match its directory record");
        // The library folder may not have been created at all, which is as good as an empty one.
        // Existence is tested first because is_empty throws on a missing path.
        EXPECT_TRUE(!fs::exists(reader.library()) || fs::is_empty(reader.library()));
    }
}

// The declared sizes that count are those of the ZIP64 fields where the
// archive has them.
TEST_F(Exchange, Zip64DeclaredSizesPastTheCapAreTooBig) {
    const std::string h = json::to_pretty(header("e4", "new-book", "invite"));
    // The extra field follows the 46 fixed bytes and the name, so e is c + 46 + 22. Its header
    // must read id 1, the ZIP64 field, with 16 bytes of data: two eight-byte sizes, the
    // uncompressed one first. That one is overwritten with 7 << 30, or 7516192768.
    const fs::path path = python_share(bob.file("zip64.zip"), h, R"(
n = struct.unpack('<H', b[c + 28:c + 30])[0]
e = c + 46 + n
assert struct.unpack('<HH', b[e:e + 4]) == (1, 16)
struct.pack_into('<Q', b, e + 4, 7 << 30)
)");
    // An independent reader sees the patched size, so the refusal below is about the value meant
    // and not about a badly placed patch.
    EXPECT_EQ(orvik::testing::run_process("/usr/bin/python3",
                                          {"-c", "import sys, zipfile\nprint(zipfile.ZipFile(sys.argv[1]).getinfo("
                                                 "'files/manuscript/a.bin').file_size)",
                                           path.string()})
                  .out,
              std::to_string(std::uint64_t{7} << 30) + "\n");
    EXPECT_EQ(ann.error("exchange_open", Value::object({{"path", path.string()}})),
              "too_big: That file is larger than Morvane will unpack.");
}

TEST_F(Exchange, ImportedManifestGetsDefaultsForMissingOrMistypedMembers) {
    // Each member is wrong in its own way: a number as title, null as subtitle, a list as author,
    // an object as structure, and no book type at all. None of them stops the import.
    write_archive(bob.file("odd.morvaneshare"),
                  {{"exchange.json", json::to_pretty(header("e2", "odd-book", "invite"))},
                   {"files/book.json", R"({"title":5,"subtitle":null,"author":["x"],"structure":{"no":1}})"}});
    const Value result = ann.ok("exchange_open", Value::object({{"path", bob.file("odd.morvaneshare").string()}}));
    EXPECT_EQ(*result.find("title"), Value("Untitled"));
    const Value manifest =
        json::parse(read_text(ann.library() / result.find("folder")->as_string() / "manifest.json"));
    // Read from the manifest on disk, since the defaults have to be stored there and not merely
    // reported in the answer.
    EXPECT_EQ(*manifest.find("subtitle"), Value(""));
    EXPECT_EQ(*manifest.find("author"), Value(""));
    EXPECT_EQ(*manifest.find("structure"), Value(json::Array{}));
    EXPECT_EQ(*manifest.find("bookType"), Value("fiction"));
    // The book description brings no times, so both members are set on import and must be equal.
    EXPECT_EQ(*manifest.find("createdAt"), *manifest.find("updatedAt"));
    // Ann's own book and the imported one: the library can read the completed manifest.
    EXPECT_EQ(ann.ok("list_projects", Value::object()).as_array().size(), 2u);
}

TEST_F(Exchange, CreateRefusals) {
    // Only the role varies, so the refusals that use this differ by the role or by the state on
    // disk, not by the other arguments.
    auto create = [&](const std::string& role) {
        return ann.error("exchange_create", Value::object({{"folderName", folder},
                                                          {"myName", "Ann"},
                                                          {"partnerName", "Bob"},
                                                          {"role", role},
                                                          {"dest", ann.file("x.morvaneshare").string()}}));
    };
    // Ownership can't be handed to a partner; the refusal comes as a request to choose a role.
    EXPECT_EQ(create("owner"), "error: Choose what they can do.");
    // A record of the book's roles that can't be parsed counts against Ann: it isn't treated as
    // absent, which would let her go on as owner.
    write_text(ann.app_folder() / "collab" / (book_id + ".json"), "{damaged");
    EXPECT_EQ(create("editor"), "not_owner: Only the person who owns this book can make a file for someone.");
    // Has to go before the last case, which uses the same book and would otherwise be refused for
    // the damaged record instead of the destination.
    fs::remove(ann.app_folder() / "collab" / (book_id + ".json"));
    // A folder name that leads out of the library is refused as a name.
    EXPECT_EQ(ann.error("exchange_create", Value::object({{"folderName", "../x"},
                                                         {"myName", "Ann"},
                                                         {"partnerName", "Bob"},
                                                         {"role", "editor"},
                                                         {"dest", ann.file("x.morvaneshare").string()}})),
              "error: Invalid book folder");
    // A destination in a folder that doesn't exist leaves no state behind.
    auto r = ann.run("exchange_create", Value::object({{"folderName", folder},
                                                      {"myName", "Ann"},
                                                      {"partnerName", "Bob"},
                                                      {"role", "editor"},
                                                      {"dest", ann.file("no/such/x.morvaneshare").string()}}));
    // Uses run and checks only the status, because the message for a missing folder isn't fixed
    // here.
    EXPECT_EQ(r.exit_status, 1);
    // Passes when the folder is absent or empty. Existence is tested first, since a directory
    // iterator on a missing path throws.
    EXPECT_FALSE(fs::exists(ann.app_folder() / "exchange") &&
                 fs::directory_iterator(ann.app_folder() / "exchange") != fs::directory_iterator());
}

TEST_F(Exchange, ShareFileLayoutAndReplacedDestination) {
    // The destination already exists when the invitation is made, so the checks below also show
    // that it is replaced as a whole.
    write_text(ann.file("invite.morvaneshare"), "old content");
    invite("cowriter");
    const fs::path file = ann.file("invite.morvaneshare");
    auto zip = ZipReader::open(file, {});
    std::vector<std::string> names;
    for (const auto& e : zip.entries()) {
        names.push_back(e.name);
        // Method 8 is deflate; the header and the small files are compressed as well.
        EXPECT_EQ(e.method, 8);
        // Midnight on 1 January 1980 is the earliest time a ZIP entry can hold. Fixed times mean
        // that the file doesn't reveal when it was written.
        EXPECT_EQ(e.time.year, 1980);
        EXPECT_EQ(e.time.month, 1);
        EXPECT_EQ(e.time.day, 1);
        // None of the three can be negative, so a sum of 0 means that each is 0.
        EXPECT_EQ(e.time.hour + e.time.minute + e.time.second, 0);
    }
    // The order is part of the check: the header comes first, which is why it can be read as entry
    // 0 below.
    EXPECT_EQ(names, (std::vector<std::string>{"exchange.json", "files/book.json", "files/scenes/" + scene_id + ".json"}));
    const Value h = json::parse(zip.read_whole(0, 1 << 20));
    EXPECT_EQ(*h.find("kind"), Value("invite"));
    EXPECT_EQ(*h.find("round"), Value(1));
    // The header has the name as typed, spaces included; the trimmed form is in Ann's own list.
    EXPECT_EQ(*h.find("toName"), Value("  Bob "));
    // An invitation has no earlier shared version to build on, so the hash of the base is present
    // but null.
    EXPECT_TRUE(h.find("baseHashes")->find("book.json")->is_null());
    // No partial file may stay beside the finished one.
    EXPECT_FALSE(fs::exists(ann.file("invite.morvaneshare.part")));
    // An outside tool tests the whole archive, so the layout isn't judged only by the program's
    // own reader.
    auto check = orvik::testing::run_process("/usr/bin/unzip", {"-tq", file.string()});
    EXPECT_EQ(check.exit_status, 0) << check.out;
}

}  // namespace
