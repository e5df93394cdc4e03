// A book's research entries, in the book's own folder and in a series that
// shares research.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/content/record_folder.h"
#include "commands/content/research.h"
#include "content_fixture.h"
#include "json/reader.h"
#include "records/research.h"

namespace fs = std::filesystem;

namespace orvik::content {
namespace research_test {

using records::ResearchEntry;
using testing::error_of;
using testing::kInvalidProjectPath;
using testing::kNowText;
using testing::read_text;
using testing::write_text;

// Checks the listing, writing and deleting of research entries by going through the commands and
// then looking at the files. Entries normally live in the book's research folder, and once a book
// shares research through its series the same calls work on the series' folder. One test feeds a
// hand-written file through a list and a write to pin down the exact stored layout. The fixture
// supplies the book, the fixed time and the lists of names that must be refused.
ResearchEntry make_entry(std::string id) {
    ResearchEntry entry;
    entry.schema_version = 1;
    entry.id = std::move(id);
    entry.source_type = "book";
    entry.title = "Source";
    entry.author = "Someone";
    entry.tags = {"a"};
    entry.updated_at = "2001-01-01T00:00:00+00:00";
    return entry;
}

// Keeps the listing's order and drops the rest, which is enough for tests that ask which files
// counted as entries.
std::vector<std::string> ids_of(const std::vector<ResearchEntry>& entries) {
    std::vector<std::string> ids;
    for (const auto& e : entries) ids.push_back(e.id);
    return ids;
}

class ResearchTest : public testing::ContentTest {
protected:
    // The book's own folder. It stays this path even when the book shares research, so tests can
    // use it to check that nothing was written here.
    fs::path research() const { return book() / "research"; }
};

TEST_F(ResearchTest, ABookWithoutResearchListsNothingAndTheFirstWriteMakesTheFolder) {
    EXPECT_TRUE(list_research_entries(kBook).empty());
    // Looking at an empty book must not change it on disk.
    EXPECT_FALSE(fs::exists(research()));
    write_research_entry(kBook, make_entry("r1"));
    EXPECT_EQ(ids_of(list_research_entries(kBook)), std::vector<std::string>{"r1"});
}

TEST_F(ResearchTest, ListSkipsWhatIsNotAnEntry) {
    write_research_entry(kBook, make_entry("r1"));
    // A complete entry, skipped because the extension must be lower-case ".json".
    write_text(research() / "r2.JSON", rec::to_pretty(make_entry("r2")));
    // The missing sourceType makes this no entry, even though its name is fine.
    write_text(research() / "r3.json", R"({"schemaVersion":1,"id":"r3","title":"no source type"})");
    write_text(research() / "r4.md", "notes");
    EXPECT_EQ(ids_of(list_research_entries(kBook)), std::vector<std::string>{"r1"});
}

TEST_F(ResearchTest, WriteStampsTheEntry) {
    write_research_entry(kBook, make_entry("r1"));
    ResearchEntry expected = make_entry("r1");
    // The caller's 2001 time is replaced by the fixture's, and nothing else may differ.
    expected.updated_at = kNowText;
    EXPECT_EQ(read_text(research() / "r1.json"), rec::to_pretty(expected));
}

TEST_F(ResearchTest, UnknownKeysSurviveAListAndAWriteBack) {
    // Known and unknown keys are mixed, and optional ones such as author and updatedAt are left
    // out, so the file lists even without them.
    write_text(research() / "r1.json", R"({"zz":{"b":1,"a":[true]},"schemaVersion":1,"id":"r1",)"
                                       R"("sourceType":"web","title":"T","details":{"page":3},"aa":-1.5})");
    const std::vector<ResearchEntry> listed = list_research_entries(kBook);
    ASSERT_EQ(listed.size(), 1u);
    // The listed record goes back unchanged, as an editor would do it. Whatever reading dropped
    // would be lost from the file here.
    write_research_entry(kBook, listed[0]);
    // The known fields come first in a fixed order with empty defaults filled in. The keys aa and
    // zz follow at the end, sorted, and the keys inside zz are sorted too, so the input's b, a
    // becomes a, b.
    EXPECT_EQ(read_text(research() / "r1.json"),
              "{\n"
              "  \"schemaVersion\": 1,\n"
              "  \"id\": \"r1\",\n"
              "  \"sourceType\": \"web\",\n"
              "  \"title\": \"T\",\n"
              "  \"author\": \"\",\n"
              "  \"url\": \"\",\n"
              "  \"publicationDate\": \"\",\n"
              "  \"citation\": \"\",\n"
              "  \"notes\": \"\",\n"
              "  \"tags\": [],\n"
              "  \"updatedAt\": \"" +
                  std::string(kNowText) +
                  "\",\n"
                  "  \"details\": {\n"
                  "    \"page\": 3\n"
                  "  },\n"
                  "  \"aa\": -1.5,\n"
                  "  \"zz\": {\n"
                  "    \"a\": [\n"
                  "      true\n"
                  "    ],\n"
                  "    \"b\": 1\n"
                  "  }\n"
                  "}");
}

TEST_F(ResearchTest, DeleteRemovesTheEntryAndAMissingOneIsAnError) {
    write_research_entry(kBook, make_entry("r1"));
    delete_research_entry(kBook, "r1");
    EXPECT_TRUE(list_research_entries(kBook).empty());
    // A second delete of the same id is reported and not silently accepted.
    EXPECT_EQ(error_of([] { delete_research_entry(kBook, "r1"); }), testing::no_such_file_text());
}

TEST_F(ResearchTest, ASeriesThatSharesResearchKeepsItForEveryBook) {
    make_book("Two.orvikproj", "book-2");
    // The two books share different sets, all three kinds here and research alone below. For
    // research the third flag decides, so both must meet in one folder.
    join_series(kBook, "s1", true, true, true);
    join_series("Two.orvikproj", "s1", false, false, true);
    // The first book's own entry must stay out of its listing while it shares.
    write_text(research() / "own.json", rec::to_pretty(make_entry("own")));
    write_research_entry("Two.orvikproj", make_entry("shared"));
    EXPECT_EQ(ids_of(list_research_entries(kBook)), std::vector<std::string>{"shared"});
    EXPECT_TRUE(fs::exists(series_folder("s1", "research") / "shared.json"));
    // Writing through the second book must not create a folder inside it as a side effect.
    EXPECT_FALSE(fs::exists(book("Two.orvikproj") / "research"));
    delete_research_entry(kBook, "shared");
    EXPECT_TRUE(list_research_entries("Two.orvikproj").empty());
}

TEST_F(ResearchTest, NamesThatLeaveTheFolderAreRefused) {
    for (const std::string& name : testing::kBadFolderNames) {
        SCOPED_TRACE(name);
        EXPECT_EQ(error_of([&] { list_research_entries(name); }), kInvalidProjectPath);
        // The record id is valid here, so the refusal comes from the folder name.
        EXPECT_EQ(error_of([&] { write_research_entry(name, make_entry("r")); }), kInvalidProjectPath);
        EXPECT_EQ(error_of([&] { delete_research_entry(name, "r"); }), kInvalidProjectPath);
    }
    for (const std::string& id : testing::kBadRecordIds) {
        SCOPED_TRACE(id);
        // Now the book is valid and the record id is at fault, with the same text as for a bad
        // folder name.
        EXPECT_EQ(error_of([&] { write_research_entry(kBook, make_entry(id)); }), kInvalidProjectPath);
        EXPECT_EQ(error_of([&] { delete_research_entry(kBook, id); }), kInvalidProjectPath);
    }
    // A well-formed name of a book that does not exist gets its own text, different from that of a
    // malformed name.
    EXPECT_EQ(error_of([&] { write_research_entry("Gone.orvikproj", make_entry("r")); }), kBookFolderMissingText);
    EXPECT_EQ(testing::entry_names(root()), std::vector<std::string>{kBook});
}

}  // namespace research_test
}  // namespace orvik::content
