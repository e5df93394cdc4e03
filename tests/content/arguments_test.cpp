// The argument cards of a book: listing, writing, deleting and reordering.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/content/arguments.h"
#include "commands/content/record_folder.h"
#include "content_fixture.h"
#include "records/argument_card.h"

namespace fs = std::filesystem;

namespace orvik::content {
namespace {

using records::ArgumentCard;
using records::ArgumentOrderUpdate;
using testing::error_of;
using testing::kInvalidProjectPath;
using testing::kNowText;
using testing::read_text;
using testing::write_text;

// Both times lie in the past and differ from kNowText, so a test can tell whether a write has
// stamped the card.
ArgumentCard make_card(std::string id, std::string title = "Claim") {
    ArgumentCard card;
    card.schema_version = 1;
    card.id = std::move(id);
    card.title = std::move(title);
    card.claim = "the claim";
    card.column_id = "c1";
    card.board_order = 2;
    card.created_at = "2021-03-04T05:06:07+00:00";
    card.updated_at = "2021-03-04T05:06:07+00:00";
    return card;
}

// Keeps the order of the list, so comparing the result checks order as well as content.
std::vector<std::string> ids_of(const std::vector<ArgumentCard>& cards) {
    std::vector<std::string> ids;
    for (const auto& card : cards) ids.push_back(card.id);
    return ids;
}

class ArgumentsTest : public testing::ContentTest {
protected:
    fs::path folder() const { return book() / "arguments"; }
    fs::path card_file(std::string_view id) const { return folder() / (std::string(id) + ".json"); }
    // Puts the file in place directly, without write_argument, so the card keeps its old
    // updated_at.
    void store(const ArgumentCard& card) const { write_text(card_file(card.id), rec::to_pretty(card)); }
    ArgumentCard stored(std::string_view id) const {
        return rec::from_bytes<ArgumentCard>(read_text(card_file(id)));
    }
};

TEST_F(ArgumentsTest, ListWithoutFolderIsEmptyAndTheFirstWriteMakesIt) {
    EXPECT_TRUE(list_arguments(kBook).empty());
    EXPECT_FALSE(fs::exists(folder()));
    // The book exists but its "arguments" folder does not; the write has to create it.
    write_argument(kBook, make_card("a1"));
    EXPECT_EQ(ids_of(list_arguments(kBook)), std::vector<std::string>{"a1"});
}

// One good card lies among entries that each break one rule. A bad entry is left out without an
// error, so it cannot stop the rest from being listed.
TEST_F(ArgumentsTest, ListSkipsForeignAndBrokenFiles) {
    store(make_card("ok"));
    // The extension is compared with case, so ".Json" does not count.
    write_text(folder() / "upper.Json", rec::to_pretty(make_card("upper")));
    // The form of a temporary file: it holds a whole card, but its name does not end in ".json".
    write_text(folder() / ".ok.json.tmp-7d7c3c4f-1a2b-4c3d-8e9f-001122334455", rec::to_pretty(make_card("tmp")));
    // schemaVersion is text where a number is needed.
    write_text(folder() / "typed.json", R"({"schemaVersion":"1","id":"t","title":"t","boardOrder":1,"createdAt":""})");
    // A complete card followed by one more brace; text after the object makes the file invalid.
    write_text(folder() / "trailing.json", rec::to_pretty(make_card("trailing")) + "}");
    fs::create_directories(folder() / "dir.json");
    EXPECT_EQ(ids_of(list_arguments(kBook)), std::vector<std::string>{"ok"});
}

TEST_F(ArgumentsTest, WriteStampsAndDropsUnknownKeys) {
    // "updatedAt" is missing here, yet the card can be read; the write fills it in. "createdAt" is
    // kept as any text, without being parsed as a time.
    ArgumentCard card = rec::from_text<ArgumentCard>(
        R"({"schemaVersion":1,"id":"a1","title":"T","boardOrder":1,"createdAt":"then","extra":true})");
    write_argument(kBook, card);
    const std::string text = read_text(card_file("a1"));
    EXPECT_EQ(text.find("extra"), std::string::npos);
    EXPECT_EQ(stored("a1").updated_at, kNowText);
    EXPECT_EQ(stored("a1").created_at, "then");
}

TEST_F(ArgumentsTest, WriteIntoAMissingBookIsRefused) {
    EXPECT_EQ(error_of([&] { write_argument("Gone.orvikproj", make_card("a1")); }), kBookFolderMissingText);
    // The refused write must not bring the missing book folder into being.
    EXPECT_FALSE(fs::exists(book("Gone.orvikproj")));
}

TEST_F(ArgumentsTest, DeleteRemovesTheCardAndAMissingOneIsAnError) {
    store(make_card("a1"));
    delete_argument(kBook, "a1");
    EXPECT_TRUE(list_arguments(kBook).empty());
    // The file is gone after the first delete, so the second reports the system's error instead of
    // passing silently.
    EXPECT_EQ(error_of([&] { delete_argument(kBook, "a1"); }), testing::no_such_file_text());
}

TEST_F(ArgumentsTest, ReorderSetsColumnAndBoardPositionOnly) {
    store(make_card("a1"));
    // An update without a column clears the card's column, so "c1" becomes null; it does not mean
    // "leave as it is". The position goes from 2 to 11.
    reorder_arguments(kBook, {ArgumentOrderUpdate{"a1", std::nullopt, 11}});
    ArgumentCard expected = make_card("a1");
    expected.column_id.reset();
    expected.board_order = 11;
    expected.updated_at = kNowText;
    // Comparing the whole text shows that title, claim and created_at came through the rewrite
    // unchanged.
    EXPECT_EQ(read_text(card_file("a1")), rec::to_pretty(expected));
}

TEST_F(ArgumentsTest, ReorderThatFailsPartWayKeepsEveryCard) {
    store(make_card("a"));
    store(make_card("b"));
    const std::string b_before = read_text(card_file("b"));
    // The updates are applied one by one in this order with no rollback: "a" is moved, "x" has no
    // file and ends the run, and "b" is not reached.
    const std::vector<ArgumentOrderUpdate> updates = {{"a", "c2", 1}, {"x", "c2", 2}, {"b", "c2", 3}};
    EXPECT_EQ(error_of([&] { reorder_arguments(kBook, updates); }), testing::no_such_file_text());
    EXPECT_EQ(stored("a").column_id, "c2");
    EXPECT_EQ(read_text(card_file("b")), b_before);
    EXPECT_EQ(ids_of(list_arguments(kBook)), (std::vector<std::string>{"a", "b"}));
}

TEST_F(ArgumentsTest, NamesThatLeaveTheFolderAreRefused) {
    for (const std::string& name : testing::kBadFolderNames) {
        SCOPED_TRACE(name);
        EXPECT_EQ(error_of([&] { list_arguments(name); }), kInvalidProjectPath);
        EXPECT_EQ(error_of([&] { write_argument(name, make_card("a")); }), kInvalidProjectPath);
        EXPECT_EQ(error_of([&] { delete_argument(name, "a"); }), kInvalidProjectPath);
        // The folder name is checked even when there are no updates to apply.
        EXPECT_EQ(error_of([&] { reorder_arguments(name, {}); }), kInvalidProjectPath);
    }
    for (const std::string& id : testing::kBadRecordIds) {
        SCOPED_TRACE(id);
        EXPECT_EQ(error_of([&] { write_argument(kBook, make_card(id)); }), kInvalidProjectPath);
        EXPECT_EQ(error_of([&] { delete_argument(kBook, id); }), kInvalidProjectPath);
        EXPECT_EQ(error_of([&] { reorder_arguments(kBook, {ArgumentOrderUpdate{id, std::nullopt, 1}}); }),
                  kInvalidProjectPath);
    }
    // The ids were tried in a book that does exist, so this shows that an id is refused before the
    // "arguments" folder is created.
    EXPECT_FALSE(fs::exists(folder()));
}

}  // namespace
}  // namespace orvik::content
