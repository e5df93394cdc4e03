// What an opened share file does with the files it carries that can't be
// written here as they come: a folder the partner turned into a file (or
// back), a name no folder here holds, a write that fails for one file. The
// rest of the file is taken, the file that failed is named in a warning and
// comes again with a later file; only a failure of the whole book stops it.
// Two people in one process, each with a home of their own.
#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "cloud/exchange/book_folders.h"
#include "cloud/exchange/exchange_state.h"
#include "cloud/exchange/making.h"
#include "cloud/exchange/opening.h"
#include "cloud/exchange/received_files.h"
#include "cloud/exchange/share_file.h"
#include "cloud/exchange/shared_files.h"
#include "commands/library/create_project.h"
#include "json/value.h"
#include "json/writer.h"
#include "records/error_body.h"
#include "support/file_faults.h"
#include "support/file_helpers.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using namespace orvik;
using orvik::testing::FileCall;
using orvik::testing::FileFault;
using orvik::testing::read_text;
using orvik::testing::write_text;

namespace {

// Starting value for both people; SetUp and the opening of the invitation replace it with the
// folder name the program reports.
constexpr char kFolder[] = "Saga.orvikproj";

// Plays both sides of an exchange. SetUp makes Ann's book, invite gives Bob his copy, and send and
// open pass share files between the two homes. The program finds its folders through environment
// variables, so each step has to switch to the person acting with as() before it calls in.
class ReceivedFiles : public ::testing::Test {
protected:
    struct Person {
        orvik::testing::TempDir home;
        std::string folder = kFolder;
        // Has to match the place the program derives from HOME, as the tests read and write book
        // files here directly.
        fs::path library() const { return home.path() / "Documents" / "Orvik Author"; }
        fs::path book() const { return library() / folder; }
        fs::path file(const std::string& name) const { return home.path() / name; }
    };

    // Switching to Ann comes first, or the project would be created in whichever home was set
    // before. The three files give the tests a folder with one file, a file without an extension
    // and an ordinary file to change.
    void SetUp() override {
        as(ann);
        ann.folder = library::create_project("Saga", "", "Ann", "", "novel").folder_name;
        const fs::path book = ann.book();
        write_text(book / "manuscript" / "notes" / "a.txt", "notes a");
        write_text(book / "manuscript" / "plan", "the plan");
        write_text(book / "manuscript" / "keep.txt", "kept");
    }

    // Makes the given person the current one and returns the folders resolved for them. The two
    // XDG variables are set along with HOME because, by that convention, they win over it: left
    // alone, they would still point to the other person's state.
    exchange::ExchangeDirs as(const Person& who) {
        home_.environment().set("HOME", who.home.path().string());
        home_.environment().set("XDG_CONFIG_HOME", (who.home.path() / ".config").string());
        home_.environment().set("XDG_DATA_HOME", (who.home.path() / ".local" / "share").string());
        return exchange::resolve_exchange_dirs();
    }

    // Ann invites Bob as a co-writer; Bob opens the invitation.
    records::ExchangeOpenResult invite() {
        const auto made =
            exchange::exchange_create(as(ann), ann.folder, "Ann", "Bob", "cowriter", ann.file("invite.share").string());
        // Kept for later: updates and reads of the saved state are looked up by this id.
        exchange_id = made.exchange_id;
        records::ExchangeOpenResult opened = exchange::exchange_open(as(bob), ann.file("invite.share"));
        // Must be set before bob.book() is used, since the name of his folder is whatever the
        // opening chose.
        bob.folder = opened.folder;
        return opened;
    }
    // The name is chosen by comparing addresses, so pass the fixture's own ann or bob and not a
    // copy. The file lands in the sender's home.
    void send(const Person& from, const std::string& name) {
        exchange::exchange_update(as(from), from.folder, exchange_id, &from == &ann ? "Ann" : "Bob",
                                  from.file(name).string());
    }
    // Reads the file straight from the sender's home but acts as the receiver, so nothing has to
    // be copied between the two.
    records::ExchangeOpenResult open(const Person& to, const Person& from, const std::string& name) {
        return exchange::exchange_open(as(to), from.file(name));
    }
    // An update as Ann's state would head it, carrying the given files.
    // The bases it names are Ann's, but for those given.
    void send_forged_update(const std::map<std::string, std::string>& files,
                            const std::map<std::string, std::string>& claimed_bases = {},
                            const std::vector<std::string>& removed = {}) {
        // Starts from Ann's saved state so that the header fits the exchange. The changes below
        // stay in this local state and aren't saved from here.
        const exchange::ExchangeDirs dirs = as(ann);
        auto state = exchange::read_exchange_state(dirs.app_folder, exchange_id);
        // In a helper, ASSERT leaves the helper alone; the test itself goes on.
        ASSERT_TRUE(state);
        // A claimed digest replaces the one Ann's state holds for that path, or is added if there
        // is none.
        for (const auto& [path, digest] : claimed_bases) state->base.insert_or_assign(path, digest);
        exchange::OutgoingChanges changes;
        changes.files = files;
        changes.removed = removed;
        const json::Value header =
            exchange::build_exchange_header(*state, changes, "Saga", "Ann", "Bob", "owner", "cowriter", "update");
        // Written to Ann's home, so tests open it with open(bob, ann, "forged.share").
        exchange::write_share_file(ann.file("forged.share"), state->base_text, changes, header);
    }
    // Gives "opened" on success, so a test that expects an error shows plainly in its output when
    // there was none.
    std::string open_error(const Person& to, const Person& from, const std::string& name) {
        try {
            open(to, from, name);
        } catch (const BodyError& e) {
            return e.body().code + ": " + e.body().message;
        }
        return "opened";
    }

    orvik::testing::TempHome home_;
    Person ann;
    Person bob;
    // Empty until invite() has run; a test that makes the exchange itself must fill it in before
    // it calls send().
    std::string exchange_id;
};

// Looks at the entry itself without following a link, so a symlink to a file doesn't count as one.
bool is_file(const fs::path& path) { return fs::is_regular_file(fs::symlink_status(path)); }

TEST_F(ReceivedFiles, AFolderTurnedIntoAFileAndAFileIntoAFolderAreTaken) {
    invite();
    // The folder has to go before a file can take its name, and below the plan file before a
    // folder can. Bob's side must manage the same two swaps when it opens the update.
    fs::remove_all(ann.book() / "manuscript" / "notes");
    write_text(ann.book() / "manuscript" / "notes", "notes, now one file");
    fs::remove(ann.book() / "manuscript" / "plan");
    write_text(ann.book() / "manuscript" / "plan" / "step.txt", "step one");
    send(ann, "u1.share");

    const records::ExchangeOpenResult result = open(bob, ann, "u1.share");
    // The streamed text is evaluated only if the check fails, so front() isn't called on an empty
    // list.
    EXPECT_TRUE(result.warnings.empty()) << result.warnings.front();
    EXPECT_EQ(read_text(bob.book() / "manuscript" / "notes"), "notes, now one file");
    EXPECT_EQ(read_text(bob.book() / "manuscript" / "plan" / "step.txt"), "step one");
}

// Here the folder can't simply be replaced, because Bob has a file in it that Ann doesn't know.
TEST_F(ReceivedFiles, AFileOfBobsInTheWayIsKeptUnderAFreeName) {
    invite();
    // Bob wrote into the folder Ann turns into a file.
    write_text(bob.book() / "manuscript" / "notes" / "b.txt", "Bob's note");
    fs::remove_all(ann.book() / "manuscript" / "notes");
    write_text(ann.book() / "manuscript" / "notes", "notes, now one file");
    send(ann, "u1.share");

    const records::ExchangeOpenResult result = open(bob, ann, "u1.share");
    EXPECT_EQ(read_text(bob.book() / "manuscript" / "notes"), "notes, now one file");
    // The free name goes to the folder that was in the way, not to the file: notes/b.txt becomes
    // notes (yours)/b.txt.
    EXPECT_EQ(read_text(bob.book() / "manuscript" / "notes (yours)" / "b.txt"), "Bob's note");
    // One warning, for b.txt; a.txt, which Bob hadn't changed, went without one. ASSERT guards the
    // index that follows.
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_EQ(result.warnings[0],
              "manuscript/notes/b.txt was in the way of a file of the others; yours is kept as "
              "manuscript/notes (yours)/b.txt.");
    // Bob's note travels to Ann under its new name.
    send(bob, "b1.share");
    open(ann, bob, "b1.share");
    // The renamed file is an ordinary file of the shared set from now on and reaches the partner
    // with the next update.
    EXPECT_EQ(read_text(ann.book() / "manuscript" / "notes (yours)" / "b.txt"), "Bob's note");
}

TEST_F(ReceivedFiles, LongNamesThatAFolderHoldsAreWritten) {
    // 255 bytes: the longest name a folder holds; 107 Cyrillic letters.
    const std::string longest = std::string(251, 'n') + ".txt";
    std::string cyrillic;
    // Each of these letters takes two bytes in UTF-8, so the name is 214 bytes long. The limit of
    // a folder is in bytes, not in letters.
    for (int i = 0; i < 107; ++i) cyrillic += "ж";
    write_text(ann.book() / "manuscript" / longest, "in the invitation");
    // The first long name arrives with an invitation and the second with an update, so both ways
    // of opening are covered.
    EXPECT_TRUE(invite().warnings.empty());
    EXPECT_EQ(read_text(bob.book() / "manuscript" / longest), "in the invitation");

    write_text(ann.book() / "manuscript" / cyrillic, "in an update");
    send(ann, "u1.share");
    EXPECT_TRUE(open(bob, ann, "u1.share").warnings.empty());
    EXPECT_EQ(read_text(bob.book() / "manuscript" / cyrillic), "in an update");
}

TEST_F(ReceivedFiles, OneFileThatFailsIsPassedOverAndComesAgainLater) {
    invite();
    write_text(ann.book() / "manuscript" / "keep.txt", "kept, changed by Ann");
    write_text(ann.book() / "manuscript" / "new.txt", "new by Ann");
    // This name sorts after keep.txt, so its arrival shows that the failure didn't end the work on
    // the rest.
    write_text(ann.book() / "manuscript" / "zz.txt", "after the failing one");
    send(ann, "u1.share");

    records::ExchangeOpenResult result;
    {
        // Makes the rename onto keep.txt fail with a permission error. The inner block ends the
        // life of the fault object, so the steps after it aren't meant to meet the failure.
        FileFault fault(FileCall::Rename, "keep.txt", 1, EACCES);
        result = open(bob, ann, "u1.share");
    }
    EXPECT_EQ(read_text(bob.book() / "manuscript" / "zz.txt"), "after the failing one");
    EXPECT_EQ(read_text(bob.book() / "manuscript" / "new.txt"), "new by Ann");
    // A failed rename leaves the previous text whole, not a partly written file.
    EXPECT_EQ(read_text(bob.book() / "manuscript" / "keep.txt"), "kept");
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_EQ(result.warnings[0],
              "manuscript/keep.txt couldn't be written on this computer: Permission denied (os error 13).");
    // The path is remembered in Bob's state; his next outgoing file uses this to report the
    // version he still has.
    EXPECT_EQ(exchange::read_exchange_state(as(bob).app_folder, exchange_id)->resend,
              std::vector<std::string>{"manuscript/keep.txt"});

    // Bob's next file tells Ann what he really holds, and Ann's next one
    // brings both again.
    write_text(bob.book() / "manuscript" / "bob.txt", "by Bob");
    send(bob, "b1.share");
    // Sending the report clears the list, so the path isn't reported again.
    EXPECT_TRUE(exchange::read_exchange_state(as(bob).app_folder, exchange_id)->resend.empty());
    const records::ExchangeOpenResult at_ann = open(ann, bob, "b1.share");
    EXPECT_TRUE(at_ann.warnings.empty()) << at_ann.warnings.front();
    // Bob still holds the older "kept", but his file must not bring that back as if it were an
    // edit of his.
    EXPECT_EQ(read_text(ann.book() / "manuscript" / "keep.txt"), "kept, changed by Ann");
    EXPECT_EQ(read_text(ann.book() / "manuscript" / "bob.txt"), "by Bob");
    // Ann hasn't touched keep.txt since u1.share. It travels again solely because Bob reported
    // that he lacks her version.
    send(ann, "u2.share");
    EXPECT_TRUE(open(bob, ann, "u2.share").warnings.empty());
    EXPECT_EQ(read_text(bob.book() / "manuscript" / "keep.txt"), "kept, changed by Ann");
}

// These two errors concern the disk as a whole, so the open stops with an error instead of passing
// the file over with a warning, as it does for a permission error.
TEST_F(ReceivedFiles, AFullDiskStopsTheOpenAndLeavesItToBeOpenedAgain) {
    invite();
    write_text(ann.book() / "manuscript" / "keep.txt", "kept, changed by Ann");
    send(ann, "u1.share");
    for (const auto& [error, text] : {std::pair{ENOSPC, "No space left on device (os error 28)"},
                                      std::pair{EIO, "Input/output error (os error 5)"}}) {
        FileFault fault(FileCall::Write, "keep.txt", 1, error);
        EXPECT_EQ(open_error(bob, ann, "u1.share"), std::string("error: ") + text);
    }
    // The same share file opens without warnings afterwards, so the failed attempts can't have
    // marked it as already opened.
    EXPECT_TRUE(open(bob, ann, "u1.share").warnings.empty());
    EXPECT_EQ(read_text(bob.book() / "manuscript" / "keep.txt"), "kept, changed by Ann");
}

TEST_F(ReceivedFiles, AnInvitationFileThatFailsIsPassedOverAndComesAgain) {
    // The steps of invite() are spelled out here so that the fault covers Bob's opening and not
    // Ann's making of the file.
    const auto made =
        exchange::exchange_create(as(ann), ann.folder, "Ann", "Bob", "cowriter", ann.file("invite.share").string());
    exchange_id = made.exchange_id;
    records::ExchangeOpenResult opened;
    {
        FileFault fault(FileCall::Rename, "keep.txt", 1, EACCES);
        opened = exchange::exchange_open(as(bob), ann.file("invite.share"));
    }
    bob.folder = opened.folder;
    ASSERT_EQ(opened.warnings.size(), 1u);
    EXPECT_EQ(opened.warnings[0],
              "manuscript/keep.txt couldn't be written on this computer: Permission denied (os error 13).");
    EXPECT_EQ(read_text(bob.book() / "manuscript" / "plan"), "the plan");
    // In a new book there is no older version to fall back on, so the file is missing altogether.
    // Its absence must not be read later as a removal by Bob.
    EXPECT_FALSE(fs::exists(bob.book() / "manuscript" / "keep.txt"));
    // The gap is noted in the same list as a file that failed in an update.
    EXPECT_EQ(exchange::read_exchange_state(as(bob).app_folder, exchange_id)->resend,
              std::vector<std::string>{"manuscript/keep.txt"});

    write_text(bob.book() / "manuscript" / "bob.txt", "by Bob");
    send(bob, "b1.share");
    EXPECT_TRUE(exchange::read_exchange_state(as(bob).app_folder, exchange_id)->resend.empty());
    open(ann, bob, "b1.share");
    EXPECT_EQ(read_text(ann.book() / "manuscript" / "keep.txt"), "kept");  // Bob's gap never removes it
    // Ann changed nothing in keep.txt; the file goes out again because Bob's update reported the
    // gap.
    send(ann, "u1.share");
    open(bob, ann, "u1.share");
    EXPECT_EQ(read_text(bob.book() / "manuscript" / "keep.txt"), "kept");
}

TEST_F(ReceivedFiles, NamesNoFolderHoldsArePassedOverAsTheSyncPassesThemOver) {
    invite();
    // A partner's file that holds a name below one of its own files, and a
    // name longer than a folder holds: neither can be written as it is.
    const std::string too_long = "manuscript/" + std::string(256, 'x');
    // Takes a scene that the new project came with and names a file below it, as if the scene were
    // a folder.
    const std::string below_scene =
        "scenes/" + fs::directory_iterator(bob.book() / "scenes")->path().filename().string() + "/x.json";
    // Built by hand because Ann's disk couldn't hold the 256-byte name, so an ordinary send could
    // never carry it. The last file is valid and shows that the others don't hold it up.
    send_forged_update({{"manuscript/keep.txt/inner.txt", "below a file"},
                        {too_long, "no folder holds it"},
                        {below_scene, "{}"},
                        {"manuscript/fine.txt", "fine"}});
    const records::ExchangeOpenResult result = open(bob, ann, "forged.share");
    EXPECT_EQ(read_text(bob.book() / "manuscript" / "fine.txt"), "fine");
    EXPECT_EQ(read_text(bob.book() / "manuscript" / "keep.txt"), "kept");
    // Cutting 7 characters removes "/x.json" and leaves the scene's own path, which must still be
    // a file and not have been turned into a folder.
    EXPECT_TRUE(is_file(bob.book() / below_scene.substr(0, below_scene.size() - 7)));
    // One warning for each name passed over, in ascending order of path. The list is compared
    // whole, so a warning about fine.txt would fail the test.
    EXPECT_EQ(
        result.warnings,
        (std::vector<std::string>{
            "A change to manuscript/keep.txt/inner.txt wasn't taken: it isn't a file name a shared book can hold.",
            "A change to " + too_long + " wasn't taken: it isn't a file name a shared book can hold.",
            "A change to " + below_scene + " wasn't taken: it isn't a file name a shared book can hold."}));
}

// The sender names Bob's current versions as its base, so his files look unchanged and hers are
// taken. His own record still holds the versions from the invitation, though, which shows that he
// made changes; they are set aside before being replaced.
TEST_F(ReceivedFiles, AChangeMadeHereThatTheSenderSaysItHadIsKept) {
    invite();
    const std::string scene = "scenes/" + fs::directory_iterator(bob.book() / "scenes")->path().filename().string();
    // A complete scene document, so that it can stand as a real scene. Ann's version below adds
    // one space, which makes different bytes with the same JSON content.
    const std::string bobs_scene =
        R"({"schemaVersion":1,"id":"x","wordCount":0,"updatedAt":"2024-01-01T00:00:00+00:00",)"
        R"("doc":{"type":"doc","content":[]}})";
    write_text(bob.book() / "manuscript" / "keep.txt", "Bob's keep");
    write_text(bob.book() / "manuscript" / "plan", "Bob's plan");
    write_text(bob.book() / scene, bobs_scene);
    // A file that names Bob's own versions as the base it changed.
    send_forged_update({{"manuscript/keep.txt", "Ann's keep"}, {scene, bobs_scene + " "}},
                       {{"manuscript/keep.txt", exchange::file_digest("Bob's keep")},
                        {"manuscript/plan", exchange::file_digest("Bob's plan")},
                        {scene, exchange::file_digest(bobs_scene)}},
                       {"manuscript/plan"});
    const records::ExchangeOpenResult result = open(bob, ann, "forged.share");
    EXPECT_EQ(read_text(bob.book() / "manuscript" / "keep.txt"), "Ann's keep");
    // The mark goes before the extension, giving "keep (yours).txt"; "plan" has none, so there it
    // goes at the end.
    EXPECT_EQ(read_text(bob.book() / "manuscript" / "keep (yours).txt"), "Bob's keep");
    // A removal is carried out as well, but Bob's changed text is kept beside it first.
    EXPECT_FALSE(fs::exists(bob.book() / "manuscript" / "plan"));
    EXPECT_EQ(read_text(bob.book() / "manuscript" / "plan (yours)"), "Bob's plan");
    // Drops "scenes/" (7 characters) and ".json" (5), 12 in total: "scenes/s-1.json" has 15, which
    // leaves the 3 of "s-1".
    const std::string id = scene.substr(7, scene.size() - 12);
    ASSERT_TRUE(fs::exists(bob.book() / "history" / id));
    // A directory iterator promises no order, so this relies on Bob's version being the single
    // entry in the folder.
    EXPECT_EQ(read_text(fs::directory_iterator(bob.book() / "history" / id)->path()), bobs_scene);
    // The warning for the removal comes before those for the written files, although "plan" sorts
    // after "keep.txt". A scene is kept in its history and gets no "(yours)" file.
    EXPECT_EQ(result.warnings,
              (std::vector<std::string>{
                  "manuscript/plan was changed on this computer too; yours is kept as manuscript/plan (yours).",
                  "manuscript/keep.txt was changed on this computer too; yours is kept as manuscript/keep (yours).txt.",
                  scene + " was changed on this computer too; yours is kept in the scene's history."}));
}

// The name Bob's version is kept under may be one the sender's files hold
// below, written after his: he is told where his version went on to.
TEST_F(ReceivedFiles, AChangeMadeHereKeptBesideIsToldWhereItWentWhenTheSendersFileTakesItsName) {
    invite();
    write_text(bob.book() / "manuscript" / "plan", "Bob's plan");
    // The first file moves Bob's plan to "plan (yours)". The second needs that very name as a
    // folder, so his text has to move once more.
    send_forged_update({{"manuscript/plan", "Ann's plan"}, {"manuscript/plan (yours)/more.txt", "Ann's more"}},
                       {{"manuscript/plan", exchange::file_digest("Bob's plan")}});
    const records::ExchangeOpenResult result = open(bob, ann, "forged.share");
    EXPECT_EQ(read_text(bob.book() / "manuscript" / "plan"), "Ann's plan");
    EXPECT_EQ(read_text(bob.book() / "manuscript" / "plan (yours)" / "more.txt"), "Ann's more");
    EXPECT_EQ(read_text(bob.book() / "manuscript" / "plan (yours) (yours)"), "Bob's plan");
    // The second warning starts from the name the first one ended with, so the two together lead
    // Bob to his text.
    EXPECT_EQ(result.warnings,
              (std::vector<std::string>{
                  "manuscript/plan was changed on this computer too; yours is kept as manuscript/plan (yours).",
                  "manuscript/plan (yours) was in the way of a file of the others; yours is kept as "
                  "manuscript/plan (yours) (yours)."}));
}
// Both kinds of file Ann can make, an update and an invitation, are turned away when she opens
// them herself.
TEST_F(ReceivedFiles, HerOwnShareFileIsRefused) {
    invite();
    write_text(ann.book() / "manuscript" / "keep.txt", "kept, changed by Ann");
    send(ann, "u1.share");
    EXPECT_EQ(open_error(ann, ann, "u1.share"),
              "own_file: This is a share file you made yourself. Send it to your partner; to open their changes, "
              "open the file they send you.");
    EXPECT_EQ(open_error(ann, ann, "invite.share"),
              "own_file: This is a share file you made yourself. Send it to your partner; to open their changes, "
              "open the file they send you.");
    // Bob's own file is his own too; Ann's opens as before.
    write_text(bob.book() / "manuscript" / "bob.txt", "by Bob");
    send(bob, "b1.share");
    // Nine characters cover the code and its colon; the message was compared in full above.
    EXPECT_EQ(open_error(bob, bob, "b1.share").substr(0, 9), "own_file:");
    // The refused attempts in Ann's home change nothing for Bob: the same file still opens and
    // brings her change.
    open(bob, ann, "u1.share");
    EXPECT_EQ(read_text(bob.book() / "manuscript" / "keep.txt"), "kept, changed by Ann");
}

// The reason of a file passed over ends the warning's sentence once,
// whether or not its own text ends in a full stop.
TEST(ReceivedFileNotes, TheReasonEndsTheSentenceOnce) {
    struct Case {
        const char* reason;
        const char* written;
    };
    // The first reason has no full stop and gets one; the second brings its own and must not end
    // in two.
    for (const Case& c : {Case{"Permission denied (os error 13)",
                               "book.json couldn't be written on this computer: Permission denied (os error 13)."},
                          Case{"This book's manifest.json isn't a JSON object.",
                               "book.json couldn't be written on this computer: This book's manifest.json isn't a "
                               "JSON object."}}) {
        EXPECT_EQ(exchange::received_file_not_written("book.json", c.reason), c.written);
        std::string removed = c.written;
        // The sentence for a failed removal differs by one word, so its expected text is derived
        // from the other: the 7 letters of "written" give way to "removed".
        removed.replace(removed.find("written"), 7, "removed");
        EXPECT_EQ(exchange::received_file_not_removed("book.json", c.reason), removed);
    }
}

}  // namespace
