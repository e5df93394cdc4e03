// The collaboration frame: the state file (form, mode, refused ids,
// deletion), the per-book lock across threads and processes, the values
// that go into service paths, and the signed-out check.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/fs_error.h"
#include "cloud/collab/sync_attempts.h"
#include "cloud/exchange/book_folders.h"
#include "cloud/merge/not_taken.h"
#include "collab_fixture.h"
#include "support/golden_files.h"

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;
using collab::CollabState;

// These cases write, read, lock and delete the collaboration state of a book in a temporary
// application folder, and compare the exact text, file mode and errors that result. sample_state
// supplies a filled owner state, which a case writes as it is or alters first. Calls that must
// fail run inside error_of, and the text it returns is compared with a named constant or a system
// error. The last two cases use a fixture with a home folder and an account, because
// require_cloud_session needs both.
CollabState sample_state() {
    CollabState s;
    s.book_id = "book-1";
    s.collab_id = "collab-book-1";
    s.owner_handle = "h1";
    s.owner_email = "ada@example.com";
    s.role = "owner";
    // The entries are not in path order, while the expected text lists book.json, comments.json
    // and scenes/b.json, so the comparison holds only if the written paths are sorted.
    s.base = {{"scenes/b.json", std::string(64, 'b')}, {"comments.json", std::string(64, 'c')},
              {"book.json", std::string(64, 'a')}};
    return s;
}

TEST(CollabFrame, StateFileIsPrivatePrettyAndComplete) {
    TempDir app;
    collab::write_collab_state(app.path(), sample_state());
    const fs::path file = app.path() / "collab" / "book-1.json";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // st_mode also carries the file type bits; the mask leaves the permissions, and 0600 lets the
    // owner read and write and gives nobody else access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = read_text(file);
    // Comparing the whole text pins the key order, the two-space indent, null for values not set,
    // and the missing newline at the end.
    EXPECT_EQ(text,
              "{\n  \"bookId\": \"book-1\",\n  \"collabId\": \"collab-book-1\",\n  \"ownerHandle\": \"h1\",\n"
              "  \"ownerEmail\": \"ada@example.com\",\n  \"role\": \"owner\",\n  \"lastSnapshot\": null,\n"
              "  \"base\": {\n    \"book.json\": \"" + std::string(64, 'a') + "\",\n    \"comments.json\": \"" +
                  std::string(64, 'c') + "\",\n    \"scenes/b.json\": \"" + std::string(64, 'b') +
                  "\"\n  },\n  \"lastSyncedAt\": null,\n  \"guestLinks\": []\n}");
    // A second write replaces the file and leaves nothing else behind.
    CollabState next = sample_state();
    // The first write left this time null, so reading -5 back shows that the second write took
    // effect and that negative times survive.
    next.last_synced_at = -5;
    collab::write_collab_state(app.path(), next);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(app.path() / "collab")) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"book-1.json"});
    EXPECT_EQ(collab::read_collab_state(app.path(), "book-1")->last_synced_at, -5);
}

TEST(CollabFrame, RefusedStateIdsNameNoFile) {
    TempDir app;
    // The last id is given its length of 3, because a plain literal would stop at the zero byte
    // and leave just "a".
    for (const std::string& id : std::vector<std::string>{"", ".", "..", "a/b", "a\\b", "a:b", "a..b", std::string("a\0b", 3)}) {
        EXPECT_FALSE(collab::is_collab_state_id(id)) << id;
        EXPECT_FALSE(collab::collab_state_file(app.path(), id)) << id;
        EXPECT_FALSE(collab::read_collab_state(app.path(), id)) << id;
        EXPECT_FALSE(collab::delete_collab_state(app.path(), id)) << id;
        CollabState s = sample_state();
        s.book_id = id;
        // Writing a state and making a service id have no empty result to give, so they fail with
        // an error where the lookups above answer false or nothing.
        EXPECT_EQ(error_of([&] { collab::write_collab_state(app.path(), s); }), collab::kBadStateIdText) << id;
        EXPECT_EQ(error_of([&] { collab::service_id_for(id); }), collab::kBadStateIdText) << id;
    }
    EXPECT_FALSE(fs::exists(app.path() / "collab")) << "nothing was made for a refused id";
    // The expected value is computed per id: true for "book-1" and "a.b", false for the third,
    // whose three dots contain the refused "..". A single dot inside a name is allowed.
    for (const std::string id : {"book-1", "a.b", "Wait... no"}) EXPECT_EQ(collab::is_collab_state_id(id), id != "Wait... no") << id;
    EXPECT_EQ(collab::service_id_for("book-1"), "collab-book-1");
}

// The state read for a book is that book's: a file that records another
// book's id (copied over, or damaged) would sync the one book with the
// other's versions and write its state over the other's.
TEST(CollabFrame, AStateFileOfAnotherBookIsNone) {
    TempDir app;
    collab::write_collab_state(app.path(), sample_state());
    const std::string text = read_text(app.path() / "collab" / "book-1.json");
    // The copy keeps "book-1" as its recorded id, so the file name and the content now disagree.
    write_text(app.path() / "collab" / "book-2.json", text);
    EXPECT_TRUE(collab::read_collab_state(app.path(), "book-1"));
    EXPECT_FALSE(collab::read_collab_state(app.path(), "book-2"));
    // The exchange code has a reader of its own for the same file and must apply the same rule.
    EXPECT_FALSE(exchange::read_collab_state(exchange::ExchangeDirs{app.path(), app.path()}, "book-2"));
}

// A state written before keeps the received files not taken as the others'
// blob id, "" for a removal: each reads as the change it was, and the
// state is written back byte for byte.
TEST(CollabFrame, ReceivedFilesNotTakenReadAndWriteAsStored) {
    const std::string stored = test::golden_file("collab/stored", "not_taken_state.json");
    TempDir app;
    write_text(app.path() / "collab" / "book-1.json", stored);
    const std::optional<CollabState> state = collab::read_collab_state(app.path(), "book-1");
    ASSERT_TRUE(state);
    const merge::NotTakenFiles files = collab::not_taken_of(*state);
    EXPECT_EQ(files, (merge::NotTakenFiles{{"manuscript/gone.txt", merge::Removal{}},
                                           {"manuscript/notes.txt", std::string(64, 'd')}}));

    CollabState again = *state;
    again.not_taken = {{"manuscript/other.txt", std::string(64, 'f')}};  // replaced whole
    // If this merged instead of replacing, other.txt would stay in the list and the byte
    // comparison below would fail.
    collab::keep_not_taken(again, files);
    // A fresh folder makes sure that the text compared was written by write_collab_state and isn't
    // the file placed above.
    TempDir other;
    collab::write_collab_state(other.path(), again);
    EXPECT_EQ(read_text(other.path() / "collab" / "book-1.json"), stored);

    // Nothing left out: the member isn't written.
    collab::keep_not_taken(again, {});
    collab::write_collab_state(other.path(), again);
    // The raw text is searched because an empty member and a missing one could look alike once
    // parsed.
    EXPECT_EQ(read_text(other.path() / "collab" / "book-1.json").find("notTaken"), std::string::npos);
}

TEST(CollabFrame, DeleteReportsFailuresButNotAbsence) {
    TempDir app;
    EXPECT_FALSE(collab::delete_collab_state(app.path(), "book-1"));
    collab::write_collab_state(app.path(), sample_state());
    EXPECT_TRUE(collab::delete_collab_state(app.path(), "book-1"));
    EXPECT_FALSE(fs::exists(app.path() / "collab" / "book-1.json"));
    // Something that can't be unlinked where the file should be.
    fs::create_directories(app.path() / "collab" / "book-1.json" / "x");
    // Linux answers EISDIR when a directory is unlinked. The subfolder x also stops any call that
    // could remove an empty directory.
    EXPECT_EQ(error_of([&] { collab::delete_collab_state(app.path(), "book-1"); }), os_error_text(EISDIR));
}

TEST(CollabFrame, BookLockExcludesThreadsAndProcesses) {
    TempDir app;
    std::optional<collab::BookLock> held = collab::try_lock_book(app.path(), "book-1");
    ASSERT_TRUE(held);
    EXPECT_TRUE(fs::exists(app.path() / "collab" / "book-1.lock"));
    // Starts as true, so the check fails unless the thread really stores a refusal.
    bool other_thread_got_it = true;
    // Joining in the same statement keeps the captured variable alive for the whole run, and no
    // second thread exists when the process forks below.
    std::thread([&] { other_thread_got_it = collab::try_lock_book(app.path(), "book-1").has_value(); }).join();
    EXPECT_FALSE(other_thread_got_it);
    EXPECT_TRUE(collab::try_lock_book(app.path(), "book-2")) << "other books are free";

    const pid_t child = ::fork();
    // _exit skips destructors and exit handlers, so the child can't clean up the parent's
    // temporary folder or print test results. The exit code carries the answer: 1 if it got the
    // lock, 0 if it was refused.
    if (child == 0) _exit(collab::try_lock_book(app.path(), "book-1") ? 1 : 0);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another process must not get the lock";

    // The lock is still held here, so the wait must run out after 60 ms and end with the busy
    // text.
    EXPECT_EQ(error_of([&] { collab::lock_book(app.path(), "book-1", std::chrono::milliseconds(60)); }),
              collab::kSyncBusyText);
    held->release();
    // With a wait of zero, this succeeds only if the release above freed the lock at once.
    EXPECT_TRUE(collab::lock_book(app.path(), "book-1", std::chrono::milliseconds(0)).held());
}

TEST(CollabFrame, ServiceNamesAreSingleCheckedSegments) {
    // The handle ends at the first dot; later dots belong to the rest of the token. A token
    // without a dot, or with nothing before it, has no handle.
    EXPECT_EQ(collab::owner_handle_of("h7.secret.more"), "h7");
    for (const char* token : {"no-dot-at-all", ".starts-with-dot", ""}) {
        EXPECT_EQ(error_of([&] { collab::owner_handle_of(token); }), collab::kNoHandleText) << token;
    }
    CollabState s = sample_state();
    s.owner_handle = "a/b";
    s.collab_id = "collab-x y";
    // Encoding the slash as %2F keeps the handle within one segment; left as it is, "a/b" would
    // add a level to the path.
    EXPECT_EQ(collab::shared_book_path(s), "/v1/shared/a%2Fb/books/collab-x%20y");
    // Percent-encoding leaves dots unchanged, and "." and ".." act as steps in a path, so these
    // are refused instead of encoded, as is an empty segment.
    for (const char* bad : {"", ".", ".."}) {
        s.owner_handle = bad;
        EXPECT_EQ(error_of([&] { collab::shared_book_path(s); }), cloud::kBadPathSegmentText) << bad;
    }
}

TEST(CollabFrame, AuthorNameComesFromUser) {
    EnvironmentGuard env;
    env.set("USER", "bram");
    EXPECT_EQ(collab::author_name(), "bram");
    // A missing variable gives an empty name, and the earlier "bram" must not be remembered.
    env.unset("USER");
    EXPECT_EQ(collab::author_name(), "");
}

class CollabSession : public CollabTest {};

TEST_F(CollabSession, SignedOutComesBeforeFolderErrors) {
    // Nobody has signed up and HOME is gone, so both checks could fail; the signed-out text has to
    // win.
    home_.environment().unset("HOME");
    const std::string text = error_of([&] { collab::require_cloud_session(app(), state()); });
    EXPECT_EQ(text, cloud::kSignedOutText);
}

TEST_F(CollabSession, ContextCarriesTheSessionAndFolders) {
    sign_up();
    const collab::CollabContext context = collab::require_cloud_session(app(), state());
    EXPECT_EQ(context.library, home_.library_root());
    EXPECT_EQ(context.app_folder, home_.application_folder());
    EXPECT_EQ(context.token.str(), cloud::current_session(app(), state())->token.str());
}

}  // namespace
}  // namespace orvik::testing
