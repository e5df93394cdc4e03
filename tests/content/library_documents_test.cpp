// The library-wide notes, to-do items and boards.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs_error.h"
#include "commands/content/library_documents.h"
#include "content_fixture.h"

namespace fs = std::filesystem;

namespace orvik::content {
namespace {

using records::NoteEntry;
using records::TodoBoard;
using records::TodoItem;
using testing::error_of;
using testing::kInvalidProjectPath;
using testing::kNowText;
using testing::read_text;
using testing::write_text;

// Drives the note, to-do and board commands against a temporary library and checks both the
// returned ids and the files left on disk. The make_ helpers build records with recognisable old
// values, so a test can tell which fields a write replaced. Behaviour common to the three kinds
// runs through the Family table, whose lambdas hide the different record types behind plain ids,
// while the remaining tests call the commands directly. Every test starts from the fixture's root,
// and a kind's folder appears there with its first write.
NoteEntry make_note(std::string id) {
    NoteEntry note;
    note.schema_version = 1;
    note.id = std::move(id);
    note.kind = "idea";
    note.title = "Title";
    note.updated_at = "old";
    note.fields = {{"k", "Label", "v"}};
    return note;
}

// The board id refers to a board that most tests do not create, because an item can be stored and
// listed without it.
TodoItem make_todo(std::string id) {
    TodoItem item;
    item.schema_version = 1;
    item.id = std::move(id);
    item.title = "Do it";
    // Left empty on purpose: the stamping test later checks that a write sets updated_at and
    // leaves this one alone.
    item.created_at = "";
    item.updated_at = "old";
    item.board_id = "board-1";
    item.subtasks = {{"s1", "part", true}};
    return item;
}

TodoBoard make_board(std::string id) {
    TodoBoard board;
    board.id = std::move(id);
    board.name = "Board";
    board.book_folder = "Book.orvikproj";
    // A fixed time that differs from the fixture's clock, so a board stamped by mistake would no
    // longer match its expected text.
    board.created_at = "2019-09-09T09:09:09+00:00";
    return board;
}

// Works for any record with an id member and keeps the listing's order, so comparing its result
// also checks the sorting.
template <class R>
std::vector<std::string> ids_of(const std::vector<R>& records) {
    std::vector<std::string> ids;
    for (const auto& r : records) ids.push_back(r.id);
    return ids;
}

class LibraryDocumentsTest : public testing::ContentTest {
protected:
    fs::path folder(std::string_view name) const { return root() / std::string(name); }
};

// What the three families share: listing, deleting and the folder they use.
struct Family {
    const char* folder;
    std::function<std::vector<std::string>()> list;
    std::function<void(const std::string&)> write;
    std::function<void(const std::string&)> erase;
};

// Each entry pairs a folder name with the commands that should use it. Lists are reduced to ids
// because the record types differ.
std::vector<Family> families() {
    return {
        {"notes", [] { return ids_of(list_notes()); }, [](const std::string& id) { write_note(make_note(id)); },
         [](const std::string& id) { delete_note(id); }},
        {"todos", [] { return ids_of(list_todos()); }, [](const std::string& id) { write_todo(make_todo(id)); },
         [](const std::string& id) { delete_todo(id); }},
        {"todo_boards", [] { return ids_of(list_todo_boards()); },
         [](const std::string& id) { write_todo_board(make_board(id)); },
         [](const std::string& id) { delete_todo_board(id); }},
    };
}

TEST_F(LibraryDocumentsTest, EachFamilyListsWritesAndDeletes) {
    for (const Family& family : families()) {
        SCOPED_TRACE(family.folder);
        EXPECT_TRUE(family.list().empty());
        // Listing must treat a missing folder as empty without creating it.
        EXPECT_FALSE(fs::exists(folder(family.folder)));
        family.write("b");
        family.write("a");
        // A second write under the same id replaces the file, so the list below has two ids and
        // not three.
        family.write("a");
        // Written as b, then a, but listed as a, b: the order does not come from the writes.
        EXPECT_EQ(family.list(), (std::vector<std::string>{"a", "b"}));
        family.erase("a");
        EXPECT_EQ(family.list(), std::vector<std::string>{"b"});
        EXPECT_EQ(error_of([&] { family.erase("a"); }), testing::no_such_file_text());
    }
}

TEST_F(LibraryDocumentsTest, ListingsSkipWhatIsNotARecord) {
    for (const Family& family : families()) {
        SCOPED_TRACE(family.folder);
        family.write("good");
        const fs::path dir = folder(family.folder);
        // These three copies hold a valid record, so it is their names alone that keep them out:
        // an upper-case extension, an extra suffix, and nothing before ".json".
        write_text(dir / "a.JSON", read_text(dir / "good.json"));
        write_text(dir / "b.json.bak", read_text(dir / "good.json"));
        write_text(dir / ".json", read_text(dir / "good.json"));
        write_text(dir / "c.json", "[1, 2]");
        write_text(dir / "d.json", "{}");
        write_text(dir / "e.json", "");
        // A folder with a record's name must be passed over and not fail the listing.
        fs::create_directories(dir / "f.json");
        EXPECT_EQ(family.list(), std::vector<std::string>{"good"});
    }
}

TEST_F(LibraryDocumentsTest, AFileWhereTheFolderShouldBeIsAnError) {
    write_text(folder("todos"), "not a folder");
    // Unlike a missing folder, which lists as empty, this one reports the system's own error.
    EXPECT_EQ(error_of([] { list_todos(); }), os_error_text(ENOTDIR));
}

TEST_F(LibraryDocumentsTest, NotesAndItemsAreStampedBoardsAreNot) {
    write_note(make_note("n1"));
    write_todo(make_todo("t1"));
    write_todo_board(make_board("b1"));

    // The expected text is the input with just updated_at changed, so the byte comparison also
    // shows that no other field was touched.
    NoteEntry note = make_note("n1");
    note.updated_at = kNowText;
    EXPECT_EQ(read_text(folder("notes") / "n1.json"), rec::to_pretty(note));

    const std::vector<TodoItem> items = list_todos();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].updated_at, kNowText);
    EXPECT_EQ(items[0].created_at, "");  // never filled in
    EXPECT_EQ(items[0].board_id, "board-1");

    EXPECT_EQ(read_text(folder("todo_boards") / "b1.json"), rec::to_pretty(make_board("b1")));
}

TEST_F(LibraryDocumentsTest, DeletingABoardLeavesItsItems) {
    write_todo_board(make_board("board-1"));
    write_todo(make_todo("t1"));
    // The board's id equals the item's board_id, so a cascading delete would show up as an empty
    // list below.
    delete_todo_board("board-1");
    const std::vector<TodoItem> items = list_todos();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].board_id, "board-1");
}

TEST_F(LibraryDocumentsTest, ARecordIsListedWithItsStoredIdAndDeletedByItsFileName) {
    write_note(make_note("n1"));
    // The file is now other.json while the record inside still says n1, which separates the two
    // meanings of an id.
    fs::rename(folder("notes") / "n1.json", folder("notes") / "other.json");
    EXPECT_EQ(ids_of(list_notes()), std::vector<std::string>{"n1"});
    EXPECT_EQ(error_of([] { delete_note("n1"); }), testing::no_such_file_text());
    delete_note("other");
    EXPECT_TRUE(list_notes().empty());
}

TEST_F(LibraryDocumentsTest, IdsThatAreNotPlainFileNamesTouchNothing) {
    for (const std::string& id : testing::kBadRecordIds) {
        SCOPED_TRACE(id);
        EXPECT_EQ(error_of([&] { write_note(make_note(id)); }), kInvalidProjectPath);
        EXPECT_EQ(error_of([&] { write_todo(make_todo(id)); }), kInvalidProjectPath);
        EXPECT_EQ(error_of([&] { write_todo_board(make_board(id)); }), kInvalidProjectPath);
        EXPECT_EQ(error_of([&] { delete_note(id); }), kInvalidProjectPath);
        EXPECT_EQ(error_of([&] { delete_todo(id); }), kInvalidProjectPath);
        EXPECT_EQ(error_of([&] { delete_todo_board(id); }), kInvalidProjectPath);
    }
    // The book is the sole entry, so the refused calls did not even create a family folder.
    EXPECT_EQ(testing::entry_names(root()), std::vector<std::string>{kBook});
}

}  // namespace
}  // namespace orvik::content
