// Opening a share file through the headless tool writes and deletes received
// files inside the book only, never through a folder of the book (or a book
// folder) that is a link out of the library; a share file carries no file
// that a link of the book leads to; opening an invitation sweeps the staging
// folders of killed joins.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/uuid.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "support/aged_files.h"
#include "support/file_helpers.h"
#include "support/run_process.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace orvik {
namespace {

using json::Value;
using testing::read_text;
using testing::write_text;

// One person with a home folder of their own. The tool runs as a separate process pointed at that
// home, so two of these share nothing except the share files whose paths a test hands from one to
// the other.
class Someone {
public:
    fs::path home() const { return dir_.path(); }
    // The tests read and change book files here directly, so this path has to match where the tool
    // puts its library for the given HOME.
    fs::path library() const { return home() / "Documents" / "Orvik Author"; }
    fs::path file(const std::string& name) const { return home() / name; }
    // The guard stays in scope until the tool has returned, so the child process starts with this
    // person's home, config and data folders.
    testing::ProcessResult run(const std::string& command, const Value& args) const {
        testing::EnvironmentGuard env;
        env.set("HOME", home().string());
        env.set("XDG_CONFIG_HOME", (home() / ".config").string());
        env.set("XDG_DATA_HOME", (home() / ".local" / "share").string());
        return testing::run_invoke_tool({command, json::to_compact(args)});
    }
    // Expects success and parses stdout. A failure is recorded without stopping the test, since
    // gtest's ASSERT macros can't be used in a function that returns a value; callers then get a
    // default Value, and those that chain find() on it count on the command having worked.
    Value ok(const std::string& command, const Value& args) const {
        const auto r = run(command, args);
        EXPECT_EQ(r.exit_status, 0) << command << ": " << r.err;
        return r.exit_status == 0 ? json::parse(r.out) : Value();
    }
    // Expects exit status exactly 1 and reads the JSON error from stderr, joined as code and
    // message, for example "error: Invalid project path". Any other status gives an empty string,
    // so the caller's comparison fails as well.
    std::string error(const std::string& command, const Value& args) const {
        const auto r = run(command, args);
        EXPECT_EQ(r.exit_status, 1) << command << ": " << r.out;
        if (r.exit_status != 1) return "";
        const Value body = json::parse(r.err);
        return body.find("code")->as_string() + ": " + body.find("message")->as_string();
    }

private:
    testing::TempDir dir_;
};

// Ann owns a book and Bob receives it. A test calls invite() first, which stores the exchange id
// that send_update() needs, then changes files on either side before Bob opens the update.
class ExchangeThroughLinks : public ::testing::Test {
protected:
    void SetUp() override {
        const Value created = ann_.ok("create_project", Value::object({{"title", "Saga"},
                                                                      {"subtitle", ""},
                                                                      {"author", "Ann"},
                                                                      {"synopsis", ""},
                                                                      {"bookType", "novel"}}));
        // The reply is an array: the project comes first and its folder name second. The scene
        // used by the tests is the first one in the first structure entry, so a new project has to
        // come with at least one.
        folder_ = created.as_array()[1].as_string();
        scene_id_ = created.as_array()[0].find("structure")->as_array()[0].find("scenes")->as_array()[0]
                        .find("id")->as_string();
    }
    // Ann invites Bob as a co-writer; Bob's folder.
    std::string invite() {
        // The invitation is written into Ann's home and opened by Bob straight from there. Bob's
        // folder name is taken from his own reply instead of being assumed equal to Ann's.
        const Value made = ann_.ok("exchange_create", Value::object({{"folderName", folder_},
                                                                    {"myName", "Ann"},
                                                                    {"partnerName", "Bob"},
                                                                    {"role", "cowriter"},
                                                                    {"dest", ann_.file("invite.morvaneshare").string()}}));
        exchange_id_ = made.find("exchangeId")->as_string();
        return bob_.ok("exchange_open", Value::object({{"path", ann_.file("invite.morvaneshare").string()}}))
            .find("folder")
            ->as_string();
    }
    // Writes the update but leaves it unopened, so a test can rearrange Bob's folders between
    // sending and opening.
    void send_update() {
        ann_.ok("exchange_update", Value::object({{"folderName", folder_},
                                                 {"exchangeId", exchange_id_},
                                                 {"myName", "Ann"},
                                                 {"dest", ann_.file("update.morvaneshare").string()}}));
    }
    Value open_update_args() const {
        return Value::object({{"path", ann_.file("update.morvaneshare").string()}});
    }
    fs::path outside() const { return bob_.home() / "elsewhere"; }
    // Swaps a folder for a link to outside(). The target is created first so the link doesn't
    // dangle, and the old folder is removed with its contents because a link can't be created over
    // an existing path. The target starts empty, so anything found there later came through the
    // link or from the test itself.
    void link_outside(const fs::path& folder) {
        fs::create_directories(outside());
        fs::remove_all(folder);
        fs::create_directory_symlink(outside(), folder);
    }
    std::vector<std::string> outside_entries() const { return testing::entries_below(outside()); }
    fs::path ann_scene() const { return ann_.library() / folder_ / "scenes" / (scene_id_ + ".json"); }

    Someone ann_;
    Someone bob_;
    std::string folder_, scene_id_, exchange_id_;
};

TEST_F(ExchangeThroughLinks, AReceivedFileIsNotWrittenThroughALinkedManuscriptFolder) {
    const std::string bob_folder = invite();
    // Added after the invitation, so the picture is new to Bob and reaches him with the update.
    write_text(ann_.library() / folder_ / "manuscript" / "x.png", "PNG");
    send_update();
    link_outside(bob_.library() / bob_folder / "manuscript");

    // Refused for that one file, which is passed over with a warning.
    const Value opened = bob_.ok("exchange_open", open_update_args());
    EXPECT_EQ(json::to_compact(*opened.find("warnings")),
              R"(["manuscript/x.png couldn't be written on this computer: Invalid project path."])");
    EXPECT_EQ(outside_entries(), std::vector<std::string>{});
}

TEST_F(ExchangeThroughLinks, AHistoryCopyIsNotWrittenThroughALinkedHistoryFolder) {
    const std::string bob_folder = invite();
    Value scene = json::parse(read_text(ann_scene()));
    // The changed count makes Ann's scene differ from Bob's, so opening the update has a scene to
    // replace. Bob's scenes folder stays real; the history folder alone is linked.
    scene["wordCount"] = Value(99);
    write_text(ann_scene(), json::to_pretty(scene));
    send_update();
    link_outside(bob_.library() / bob_folder / "history");
    const std::string bobs_scene = read_text(bob_.library() / bob_folder / "scenes" / ann_scene().filename());

    // The scene isn't replaced without its copy: it is passed over for now.
    const Value opened = bob_.ok("exchange_open", open_update_args());
    // The raw string is split around the file name: a scene file s1.json would give
    // ["scenes/s1.json couldn't be written on this computer: Invalid project path."].
    EXPECT_EQ(json::to_compact(*opened.find("warnings")),
              R"(["scenes/)" + ann_scene().filename().string() +
                  R"( couldn't be written on this computer: Invalid project path."])");
    EXPECT_EQ(read_text(bob_.library() / bob_folder / "scenes" / ann_scene().filename()), bobs_scene);
    EXPECT_EQ(outside_entries(), std::vector<std::string>{});
}

TEST_F(ExchangeThroughLinks, ARemovedFileIsNotDeletedThroughALinkedManuscriptFolder) {
    // Present before the invitation so that Bob receives it; deleting it afterwards makes the
    // removal part of the update.
    write_text(ann_.library() / folder_ / "manuscript" / "x.png", "PNG");
    const std::string bob_folder = invite();
    fs::remove(ann_.library() / folder_ / "manuscript" / "x.png");
    send_update();
    // Bob's manuscript folder now leads out of the library, to a copy of it.
    link_outside(bob_.library() / bob_folder / "manuscript");
    // The bytes equal those Bob received, so the file surviving can't be put down to its content
    // having changed.
    write_text(outside() / "x.png", "PNG");

    bob_.ok("exchange_open", open_update_args());
    EXPECT_EQ(read_text(outside() / "x.png"), "PNG");
}

// Every file below the folder that holds `marker` in its bytes.
std::vector<std::string> files_holding(const fs::path& folder, const std::string& marker) {
    // The iterator doesn't descend into linked directories by default, so this searches what is
    // really stored below the folder. It compares raw bytes, so text inside a compressed archive
    // wouldn't be found.
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && read_text(entry.path()).find(marker) != std::string::npos) {
            found.push_back(fs::relative(entry.path(), folder).string());
        }
    }
    return found;
}

TEST_F(ExchangeThroughLinks, AShareFileCarriesNothingThatALinkOfTheBookLeadsTo) {
    const std::string marker = "PRIVATE-MARKER-4711";
    const fs::path book = ann_.library() / folder_;
    // Ann's manuscript, scenes and comments are links to private files.
    const fs::path secrets = ann_.file("secrets");
    write_text(secrets / "diary.txt", marker);
    write_text(secrets / ".ssh" / "id_ed25519", marker);
    Value scene = json::parse(read_text(ann_scene()));
    // The marker is spliced into a real scene that keeps its id and remains valid JSON, so its
    // absence from the share can't be explained by a malformed file.
    scene["doc"] = json::parse(R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":")" +
                               marker + R"("}]}]})");
    write_text(ann_.file("private-scenes") / (scene_id_ + ".json"), json::to_pretty(scene));
    write_text(ann_.file("private.json"), "[\"" + marker + "\"]");
    fs::remove_all(book / "manuscript");
    fs::create_directory_symlink(secrets, book / "manuscript");
    fs::remove_all(book / "scenes");
    fs::create_directory_symlink(ann_.file("private-scenes"), book / "scenes");
    // Nothing is removed first here, unlike the two folders above: create_symlink throws if the
    // path exists, so this relies on a new book having no comments.json.
    fs::create_symlink(ann_.file("private.json"), book / "comments.json");

    const std::string bob_folder = invite();
    write_text(book / "picturebook.json", "{}");
    send_update();
    bob_.ok("exchange_open", open_update_args());

    for (const char* share : {"invite.morvaneshare", "update.morvaneshare"}) {
        // Share files are zip archives, so each entry is unpacked before the search. The script
        // prints the names of entries containing the marker, "[]" when there are none; the exit
        // status is checked too, so an unreadable archive doesn't pass as an empty result.
        const testing::ProcessResult listed = testing::run_process(
            "/usr/bin/python3", {"-c",
                        "import sys, zipfile\n"
                        "z = zipfile.ZipFile(sys.argv[1])\n"
                        "print(sorted(n for n in z.namelist() if sys.argv[2].encode() in z.read(n)))",
                        ann_.file(share).string(), marker});
        EXPECT_EQ(listed.exit_status, 0) << listed.err;
        EXPECT_EQ(listed.out, "[]\n") << share;
    }
    // Searches Bob's whole home, which covers the tool's config and data folders as well as the
    // library.
    EXPECT_EQ(files_holding(bob_.home(), marker), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(bob_.library() / bob_folder / "manuscript" / "diary.txt"));
}

TEST_F(ExchangeThroughLinks, AnUpdateIsNotWrittenIntoABookFolderThatIsALinkOutOfTheLibrary) {
    const std::string bob_folder = invite();
    Value scene = json::parse(read_text(ann_scene()));
    scene["wordCount"] = Value(99);
    write_text(ann_scene(), json::to_pretty(scene));
    write_text(ann_.library() / folder_ / "manuscript" / "x.png", "PNG");
    send_update();
    // Bob's book now lives outside the library, behind a link of that name.
    const fs::path moved = bob_.file("moved-book");
    // The book is moved whole and then linked under its old name, so its contents are intact and
    // the link is the one thing that changed.
    fs::rename(bob_.library() / bob_folder, moved);
    fs::create_directory_symlink(moved, bob_.library() / bob_folder);
    const std::vector<std::string> before = testing::entries_below(moved);

    // With the book folder itself a link, the whole command fails, whereas a linked folder inside
    // the book costs a warning for the file concerned.
    EXPECT_EQ(bob_.error("exchange_open", open_update_args()), "error: Invalid project path");
    EXPECT_EQ(testing::entries_below(moved), before);
    EXPECT_FALSE(fs::exists(moved / "manuscript" / "x.png"));
    EXPECT_FALSE(fs::exists(moved / "history"));
}

TEST_F(ExchangeThroughLinks, OpeningAnInvitationRemovesOldStagingFoldersOfKilledJoinsOnly) {
    fs::create_directories(bob_.library());
    // The three folders separate the two conditions: this one has the joining prefix and is two
    // hours old, the next has the prefix but is ten minutes old, and the last is old enough but
    // has another prefix. Just the first may go.
    const fs::path killed = testing::make_aged_folder(bob_.library(), ".joining-" + new_uuid_v4(), testing::kTwoHours);
    const fs::path running =
        testing::make_aged_folder(bob_.library(), ".joining-" + new_uuid_v4(), testing::kTenMinutes);
    const fs::path merge = testing::make_aged_folder(bob_.library(), ".merge-" + new_uuid_v4(), testing::kTwoHours);

    invite();

    EXPECT_FALSE(fs::exists(killed));
    // Looks for a file deep inside, so a folder that was emptied but left standing would also fail
    // the test.
    EXPECT_TRUE(fs::exists(running / "book" / "scenes" / "s.json"));
    EXPECT_TRUE(fs::exists(merge / "book" / "scenes" / "s.json"));
}

}  // namespace
}  // namespace orvik
