// The beat cards of a book: listing, writing, deleting and reordering.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/content/beats.h"
#include "commands/content/record_folder.h"
#include "content_fixture.h"
#include "records/beat_card.h"

namespace fs = std::filesystem;

namespace orvik::content {
namespace {

using records::BeatCard;
using records::BeatOrderUpdate;
using testing::error_of;
using testing::kInvalidProjectPath;
using testing::kNowText;
using testing::read_text;
using testing::write_text;

// Every place field has a value that the reorder tests change, and updated_at differs from
// kNowText, so a changed or stamped field shows up.
BeatCard make_beat(std::string id, std::string title = "A beat") {
    BeatCard card;
    card.schema_version = 1;
    card.id = std::move(id);
    card.title = std::move(title);
    card.column_id = "col-1";
    card.board_order = 3;
    card.timeline_order = 4;
    card.created_at = "2020-01-01T00:00:00+00:00";
    card.updated_at = "2020-01-02T00:00:00+00:00";
    return card;
}

std::vector<std::string> ids_of(const std::vector<BeatCard>& cards) {
    std::vector<std::string> ids;
    for (const auto& card : cards) ids.push_back(card.id);
    return ids;
}

class BeatsTest : public testing::ContentTest {
protected:
    fs::path beats() const { return book() / "beats"; }
    fs::path beat_file(std::string_view id) const { return beats() / (std::string(id) + ".json"); }
    // With file_id given, the file name and the id inside the card differ. Without it the card is
    // stored under its own id.
    void store(const BeatCard& card, std::string_view file_id = {}) const {
        write_text(beat_file(file_id.empty() ? std::string_view(card.id) : file_id), rec::to_pretty(card));
    }
    BeatCard stored(std::string_view id) const { return rec::from_bytes<BeatCard>(read_text(beat_file(id))); }
};

TEST_F(BeatsTest, ListWithoutBeatsFolderIsEmptyAndCreatesNothing) {
    EXPECT_TRUE(list_beats(kBook).empty());
    EXPECT_FALSE(fs::exists(beats()));
    // Listing a book that does not exist is no error, unlike writing into one, and it must not
    // create the book.
    EXPECT_TRUE(list_beats("Nowhere.orvikproj").empty());
    EXPECT_FALSE(fs::exists(book("Nowhere.orvikproj")));
}

TEST_F(BeatsTest, ListTakesValidCardFilesOnlyInNameOrder) {
    // Stored as b, then a, so that the expected a, b comes from the listing and not from the order
    // of writing.
    store(make_beat("b"));
    store(make_beat("a"));
    write_text(beats() / "c.txt", rec::to_pretty(make_beat("c")));
    write_text(beats() / "d.JSON", rec::to_pretty(make_beat("d")));
    // Nothing stands before the dot, so this name has no record id, although the content is a
    // valid card.
    write_text(beats() / ".json", rec::to_pretty(make_beat("e")));
    write_text(beats() / ".f.json.tmp-0b6f2c4e-8f3e-4c1e-9d51-2a7f0c8f1e11", rec::to_pretty(make_beat("f")));
    // A folder with a matching name must be passed over, not opened as a file.
    fs::create_directories(beats() / "g.json");
    write_text(beats() / "h.json", "{not json");
    // Valid JSON, but the required "title" is missing.
    write_text(beats() / "i.json", R"({"schemaVersion":1,"id":"i","boardOrder":1,"timelineOrder":1,"createdAt":""})");
    // A whole card followed by stray text is invalid as well.
    write_text(beats() / "j.json", rec::to_pretty(make_beat("j")) + " x");
    EXPECT_EQ(ids_of(list_beats(kBook)), (std::vector<std::string>{"a", "b"}));
}

TEST_F(BeatsTest, ListGivesTheIdInsideTheFile) {
    // The card in "outside.json" carries the id "inside". The list reports what the card says, not
    // the file name.
    store(make_beat("inside"), "outside");
    const auto cards = list_beats(kBook);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].id, "inside");
    // Writing it back stores it under its own id; the first file stays.
    write_beat(kBook, cards[0]);
    // Now "inside.json" and "outside.json" both hold the id "inside". The list does not remove
    // duplicates, so it shows both.
    EXPECT_EQ(ids_of(list_beats(kBook)), (std::vector<std::string>{"inside", "inside"}));
}

TEST_F(BeatsTest, WriteStampsUpdatedAtAndKeepsEverythingElse) {
    BeatCard card = make_beat("b1");
    card.chapter_id = "ch-2";
    card.tags = {"x", "y"};
    write_beat(kBook, card);
    const BeatCard back = stored("b1");
    EXPECT_EQ(back.updated_at, kNowText);
    EXPECT_EQ(back.created_at, "2020-01-01T00:00:00+00:00");
    // After giving the expected card the same stamp, the whole text can be compared, which covers
    // the chapter, the tags and every other field.
    card.updated_at = kNowText;
    EXPECT_EQ(read_text(beat_file("b1")), rec::to_pretty(card));
}

TEST_F(BeatsTest, WriteTwiceKeepsOneFileWithTheSecondCard) {
    write_beat(kBook, make_beat("b1", "first"));
    write_beat(kBook, make_beat("b1", "second"));
    // The folder holds just the record, so the second write replaced the first and left no
    // temporary file behind.
    EXPECT_EQ(testing::entry_names(beats()), std::vector<std::string>{"b1.json"});
    EXPECT_EQ(stored("b1").title, "second");
}

TEST_F(BeatsTest, WriteIntoAMissingBookIsRefusedAndMakesNoFolder) {
    EXPECT_EQ(error_of([&] { write_beat("Renamed.orvikproj", make_beat("b1")); }), kBookFolderMissingText);
    // The write creates a missing "beats" folder but not a missing book, which would otherwise
    // come back under an old name.
    EXPECT_FALSE(fs::exists(book("Renamed.orvikproj")));
}

TEST_F(BeatsTest, NamesThatLeaveTheFolderAreRefusedBeforeAnyFileIsTouched) {
    // A real card with the id used below, so that a call which wrongly went ahead would have
    // something to change or delete.
    store(make_beat("keep"));
    const std::string before = read_text(beat_file("keep"));
    for (const std::string& name : testing::kBadFolderNames) {
        SCOPED_TRACE(name);
        EXPECT_EQ(error_of([&] { list_beats(name); }), kInvalidProjectPath);
        EXPECT_EQ(error_of([&] { write_beat(name, make_beat("keep")); }), kInvalidProjectPath);
        EXPECT_EQ(error_of([&] { delete_beat(name, "keep"); }), kInvalidProjectPath);
        EXPECT_EQ(error_of([&] { reorder_beats(name, {BeatOrderUpdate{"keep", std::nullopt, 9, 9}}); }),
                  kInvalidProjectPath);
    }
    for (const std::string& id : testing::kBadRecordIds) {
        SCOPED_TRACE(id);
        EXPECT_EQ(error_of([&] { write_beat(kBook, make_beat(id)); }), kInvalidProjectPath);
        EXPECT_EQ(error_of([&] { delete_beat(kBook, id); }), kInvalidProjectPath);
        EXPECT_EQ(error_of([&] { reorder_beats(kBook, {BeatOrderUpdate{id, std::nullopt, 9, 9}}); }),
                  kInvalidProjectPath);
    }
    // Three checks together: no file was added to the beats folder, the existing card is unchanged
    // byte for byte, and nothing appeared next to the book.
    EXPECT_EQ(testing::entry_names(beats()), std::vector<std::string>{"keep.json"});
    EXPECT_EQ(read_text(beat_file("keep")), before);
    EXPECT_EQ(testing::entry_names(root()), std::vector<std::string>{kBook});
}

TEST_F(BeatsTest, DeleteRemovesOnlyThatCard) {
    store(make_beat("a"));
    store(make_beat("b"));
    delete_beat(kBook, "a");
    EXPECT_EQ(ids_of(list_beats(kBook)), std::vector<std::string>{"b"});
    // Deleting "a" a second time is an error; the remaining card "b" does not matter.
    EXPECT_EQ(error_of([&] { delete_beat(kBook, "a"); }), testing::no_such_file_text());
}

TEST_F(BeatsTest, ReorderSetsPlaceAndStampOnly) {
    BeatCard card = make_beat("b1");
    card.summary = "stays";
    store(card);
    // A key the card does not know is dropped by the rewrite.
    std::string text = read_text(beat_file("b1"));
    // Position 1 is just behind the opening brace, so the key becomes the first one of the object.
    text.insert(1, "\"unknownKey\": 5,");
    write_text(beat_file("b1"), text);

    reorder_beats(kBook, {BeatOrderUpdate{"b1", std::nullopt, 7, 8}});
    BeatCard expected = card;
    // The update carries no column, which clears the stored one.
    expected.column_id.reset();
    expected.board_order = 7;
    expected.timeline_order = 8;
    expected.updated_at = kNowText;
    EXPECT_EQ(read_text(beat_file("b1")), rec::to_pretty(expected));
    // A cleared column is written out as null; the key itself stays in the file.
    EXPECT_NE(read_text(beat_file("b1")).find("\"columnId\": null"), std::string::npos);
}

TEST_F(BeatsTest, ReorderThatFailsPartWayKeepsEveryCard) {
    store(make_beat("a"));
    store(make_beat("c"));
    const std::string c_before = read_text(beat_file("c"));
    // "b" has no file. Updates run in order and are not undone: "a" is saved, "b" fails, and "c"
    // is left alone.
    const std::vector<BeatOrderUpdate> updates = {
        {"a", "col-2", 1, 1}, {"b", "col-2", 2, 2}, {"c", "col-2", 3, 3}};
    EXPECT_EQ(error_of([&] { reorder_beats(kBook, updates); }), testing::no_such_file_text());
    EXPECT_EQ(stored("a").column_id, "col-2");
    EXPECT_EQ(stored("a").board_order, 1);
    EXPECT_EQ(read_text(beat_file("c")), c_before);
    EXPECT_EQ(ids_of(list_beats(kBook)), (std::vector<std::string>{"a", "c"}));
    // The failed update must not create a card for the id it did not find.
    EXPECT_FALSE(fs::exists(beat_file("b")));
}

TEST_F(BeatsTest, ReorderOfADamagedCardReportsWhereAndLeavesItAsItWas) {
    store(make_beat("a"));
    write_text(beat_file("b"), "{\n  \"schemaVersion\": 1,\n  x");
    const std::vector<BeatOrderUpdate> updates = {{"a", std::nullopt, 5, 5}, {"b", std::nullopt, 6, 6}};
    const std::string error = error_of([&] { reorder_beats(kBook, updates); });
    EXPECT_NE(error.find(" at line 3 column 3"), std::string::npos) << error;
    EXPECT_EQ(read_text(beat_file("b")), "{\n  \"schemaVersion\": 1,\n  x");
    // "a" came first in the list, so its new position was saved before the damaged card stopped
    // the run.
    EXPECT_EQ(stored("a").board_order, 5);
}

// An update names a file, so its id is the file name. The rewrite must go back to "file-id.json"
// and not to a new file named after the "own-id" inside the card.
TEST_F(BeatsTest, ReorderWritesBackToTheFileReadAndTheLaterUpdateWins) {
    store(make_beat("own-id"), "file-id");
    // Both updates address the same file. The second reads what the first wrote and replaces it,
    // leaving column "y" and order 2.
    reorder_beats(kBook, {BeatOrderUpdate{"file-id", "x", 1, 1}, BeatOrderUpdate{"file-id", "y", 2, 2}});
    EXPECT_EQ(testing::entry_names(beats()), std::vector<std::string>{"file-id.json"});
    const BeatCard back = stored("file-id");
    EXPECT_EQ(back.id, "own-id");
    EXPECT_EQ(back.column_id, "y");
    EXPECT_EQ(back.timeline_order, 2);
}

TEST_F(BeatsTest, EmptyReorderTouchesNothing) {
    reorder_beats(kBook, {});
    // With no updates there is nothing to read or write, so not even the beats folder is made.
    EXPECT_FALSE(fs::exists(beats()));
}

}  // namespace
}  // namespace orvik::content
