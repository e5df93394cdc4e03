// A book's lore entries and the four lore layout files, in the book's own
// lore folder and in a series that shares lore.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/content/lore.h"
#include "commands/content/record_folder.h"
#include "content_fixture.h"
#include "json/reader.h"
#include "json/writer.h"
#include "records/lore.h"

namespace fs = std::filesystem;

namespace orvik::content {
namespace {

using records::LoreCollection;
using records::LoreEntry;
using testing::error_of;
using testing::kInvalidProjectPath;
using testing::kNowText;
using testing::read_text;
using testing::write_text;

// Exercises lore entries, the three layout documents and the collections file, comparing what the
// commands return with the files found in the lore folder. Most tests work in the book's own
// folder, either writing through the commands or planting files directly to present content that
// the commands would not produce. The series tests join books to a series first, after which the
// same calls must use the series' folder. Entry ids and file names are checked separately from
// content, since a listing can drop a file for either reason.
LoreEntry make_entry(std::string id, std::string title = "Place") {
    LoreEntry entry;
    entry.schema_version = 1;
    entry.id = std::move(id);
    entry.category = "place";
    entry.title = std::move(title);
    entry.updated_at = "1999-01-01T00:00:00+00:00";
    entry.tags = {"north"};
    return entry;
}

std::vector<std::string> ids_of(const std::vector<LoreEntry>& entries) {
    std::vector<std::string> ids;
    for (const auto& e : entries) ids.push_back(e.id);
    return ids;
}

// The layout documents share one read and one write function, so tests loop over them. Collections
// have functions of their own and are tested apart.
constexpr LoreDocument kDocuments[] = {LoreDocument::Layout, LoreDocument::Sections, LoreDocument::Timeline};

class LoreTest : public testing::ContentTest {
protected:
    fs::path lore() const { return book() / "lore"; }
    // Writes the file without the command, so updated_at keeps its old value and the file lands in
    // the book's own folder even when the book shares its series' lore.
    void store(const LoreEntry& entry) const {
        write_text(lore() / (entry.id + ".json"), rec::to_pretty(entry));
    }
};

TEST_F(LoreTest, ABookWithoutLoreReadsEmptyAndTheFirstWriteMakesTheFolder) {
    EXPECT_TRUE(list_lore_entries(kBook).empty());
    // A missing document reads as JSON null and not as an error.
    for (const LoreDocument document : kDocuments) EXPECT_TRUE(read_lore_document(document, kBook).is_null());
    EXPECT_TRUE(read_lore_collections(kBook).empty());
    // Checked before the first write: none of the reads above may have created the folder.
    EXPECT_FALSE(fs::exists(lore()));

    write_lore_entry(kBook, make_entry("e1"));
    EXPECT_EQ(ids_of(list_lore_entries(kBook)), std::vector<std::string>{"e1"});
}

// The planted files cover each ground for exclusion, by name or by content, and must not stop a
// and b from being listed.
TEST_F(LoreTest, ListTakesOnlyEntryFiles) {
    store(make_entry("b"));
    store(make_entry("a"));
    write_text(lore() / "_layout.cfg", "{}");
    write_text(lore() / "_collections.cfg", "[]");
    write_text(lore() / "a.fmgmap", "map");
    write_text(lore() / "a-snapshot.png", "png");
    write_text(lore() / "notes.txt", "text");
    // Valid content again, so the upper-case extension is the sole reason to skip it.
    write_text(lore() / "c.JSON", rec::to_pretty(make_entry("c")));
    // Looks like the temporary file of an interrupted write: it starts with a dot and has a suffix
    // after ".json", so its complete entry must not be listed.
    write_text(lore() / ".d.json.tmp-1f0e2d3c-4b5a-4978-8695-a4b3c2d1e0f9", rec::to_pretty(make_entry("d")));
    // Parses as JSON but lacks fields that an entry needs, such as its title.
    write_text(lore() / "e.json", R"({"schemaVersion":1,"id":"e"})");
    // A whole entry followed by a second JSON value. Trailing content disqualifies the file
    // although its beginning is valid.
    write_text(lore() / "f.json", rec::to_pretty(make_entry("f")) + "\n{}");
    EXPECT_EQ(ids_of(list_lore_entries(kBook)), (std::vector<std::string>{"a", "b"}));
}

TEST_F(LoreTest, WriteStampsTheEntry) {
    write_lore_entry(kBook, make_entry("e1"));
    LoreEntry expected = make_entry("e1");
    // The 1999 time given by the caller is overwritten, and the rest of the text must match
    // exactly.
    expected.updated_at = kNowText;
    EXPECT_EQ(read_text(lore() / "e1.json"), rec::to_pretty(expected));
}

TEST_F(LoreTest, WriteIntoAMissingBookIsRefused) {
    EXPECT_EQ(error_of([] { write_lore_entry("Gone.orvikproj", make_entry("e1")); }), kBookFolderMissingText);
    EXPECT_EQ(error_of([] { write_lore_document(LoreDocument::Layout, "Gone.orvikproj", nullptr); }),
              kBookFolderMissingText);
    EXPECT_EQ(error_of([] { write_lore_collections("Gone.orvikproj", {}); }), kBookFolderMissingText);
    // A refused write must not leave a half-made book folder behind.
    EXPECT_FALSE(fs::exists(book("Gone.orvikproj")));
}

TEST_F(LoreTest, DeleteRemovesTheEntryAndItsMapFilesOnly) {
    store(make_entry("e1"));
    // The names that belong to an entry are its id plus one of these fixed endings.
    const std::vector<std::string> map_files = {"e1.fmgmap", "e1.kmap", "e1.marks.png", "e1.features.png",
                                                "e1-snapshot.png"};
    for (const auto& name : map_files) write_text(lore() / name, "x");
    // The next three files begin with e1 too. They survive because deletion matches exact names: a
    // prefix match on "e1" would also take e10.kmap, which belongs to another entry.
    write_text(lore() / "e1.roads.png", "other layer");
    write_text(lore() / "e1-0c1d2e3f-4a5b-4c6d-8e7f-8091a2b3c4d5.jpg", "imported image");
    write_text(lore() / "e10.kmap", "another entry");
    delete_lore_entry(kBook, "e1");
    EXPECT_EQ(testing::entry_names(lore()),
              (std::vector<std::string>{"e1-0c1d2e3f-4a5b-4c6d-8e7f-8091a2b3c4d5.jpg", "e1.roads.png", "e10.kmap"}));
}

TEST_F(LoreTest, DeleteOfAMissingEntryFailsAndKeepsItsMap) {
    // There is a map but no e1.json. The delete must fail on the entry before it touches the map,
    // or a mistaken call would destroy painted work.
    write_text(lore() / "e1.kmap", "painted");
    EXPECT_EQ(error_of([] { delete_lore_entry(kBook, "e1"); }), testing::no_such_file_text());
    EXPECT_TRUE(fs::exists(lore() / "e1.kmap"));
}

TEST_F(LoreTest, DeleteWithSomeMapFilesMissingSucceeds) {
    store(make_entry("e1"));
    // One of the five possible map files exists. The absent ones are not errors once the entry
    // itself was removed.
    write_text(lore() / "e1-snapshot.png", "png");
    delete_lore_entry(kBook, "e1");
    EXPECT_TRUE(testing::entry_names(lore()).empty());
}

TEST_F(LoreTest, DocumentsAreStoredPrettyWithSortedKeys) {
    for (const LoreDocument document : kDocuments) {
        SCOPED_TRACE(std::string(lore_document_file_name(document)));
        // Keys are given in reverse order at both levels. Objects come out sorted, while the array
        // keeps 3 in front of the object.
        write_lore_document(document, kBook, json::parse(R"({"zeta":[3,{"y":1,"x":2}],"alpha":null})"));
        EXPECT_EQ(read_text(lore() / std::string(lore_document_file_name(document))),
                  "{\n  \"alpha\": null,\n  \"zeta\": [\n    3,\n    {\n      \"x\": 2,\n      \"y\": 1\n    }\n  ]\n}");
        // Reading back gives the same value, here in compact form.
        EXPECT_EQ(json::to_compact(read_lore_document(document, kBook)), R"({"alpha":null,"zeta":[3,{"x":2,"y":1}]})");
    }
}

TEST_F(LoreTest, DocumentsThatDoNotParseReadAsNull) {
    const fs::path layout = lore() / "_layout.cfg";
    // Cut off inside the array.
    write_text(layout, R"({"a": [1, 2)");
    EXPECT_TRUE(read_lore_document(LoreDocument::Layout, kBook).is_null());
    // A complete object with text after it, which is refused as a whole.
    write_text(layout, "{} x");
    EXPECT_TRUE(read_lore_document(LoreDocument::Layout, kBook).is_null());
    // Surrounding white space is allowed, and the result is an empty object, distinct from the
    // null that stands for unreadable content.
    write_text(layout, " {}\n");
    EXPECT_EQ(read_lore_document(LoreDocument::Layout, kBook), json::Value(json::Object{}));
    // Storing null writes the word into the file and does not delete it.
    write_lore_document(LoreDocument::Layout, kBook, nullptr);
    EXPECT_EQ(read_text(layout), "null");
}

TEST_F(LoreTest, ADocumentThatCannotBeReadIsAnError) {
    // A folder in the document's place makes the read itself fail. That must surface as an error,
    // because reading it as null would look like a document that was simply not there.
    fs::create_directories(lore() / "_timeline.cfg");
    EXPECT_EQ(error_of([] { read_lore_document(LoreDocument::Timeline, kBook); }), os_error_text(EISDIR));
    fs::create_directories(lore() / "_collections.cfg");
    EXPECT_EQ(error_of([] { read_lore_collections(kBook); }), os_error_text(EISDIR));
}

TEST_F(LoreTest, CollectionsRoundTripInOrder) {
    // c2 is listed before c1, so sorting by id would be noticed. The fourth value is the template
    // id and the fifth the section, each absent once.
    const std::vector<LoreCollection> collections = {{"c2", "Kings", "person", std::nullopt, "royals"},
                                                     {"c1", "Towns", "place", "tpl-1", std::nullopt}};
    write_lore_collections(kBook, collections);
    EXPECT_EQ(read_text(lore() / "_collections.cfg"), records::write_lore_collections_pretty(collections));
    const auto back = read_lore_collections(kBook);
    // Stops the test here if the size is wrong, since the lines below index into the list.
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].id, "c2");
    EXPECT_EQ(back[0].section, "royals");
    EXPECT_EQ(back[1].template_id, "tpl-1");
}

TEST_F(LoreTest, CollectionsThatDoNotParseReadAsEmpty) {
    // In turn: an object in place of a list, an element without its required fields, two values in
    // one file, and a list that is cut off.
    for (const char* content : {"{}", R"([{"id":"c"}])", "[] []", "[1"}) {
        SCOPED_TRACE(content);
        write_text(lore() / "_collections.cfg", content);
        EXPECT_TRUE(read_lore_collections(kBook).empty());
        // The read leaves the damaged file as it was, so its content is not lost.
        EXPECT_EQ(read_text(lore() / "_collections.cfg"), content);
    }
}

TEST_F(LoreTest, ASeriesThatSharesLoreKeepsItForEveryBook) {
    make_book("Two.orvikproj", "book-2");
    // The three flags share characters, lore and research, in that order. Just lore is shared
    // here.
    join_series(kBook, "s-1", false, true, false);
    join_series("Two.orvikproj", "s-1", false, true, false);
    store(make_entry("own"));  // the book's own folder, hidden while it shares

    write_lore_entry(kBook, make_entry("shared"));
    write_lore_document(LoreDocument::Sections, kBook, json::parse("[1]"));
    // Written through the second book and read through both below, which shows that either book
    // reaches the same folder.
    write_lore_collections("Two.orvikproj", {{"c1", "N", "place", std::nullopt, std::nullopt}});

    EXPECT_TRUE(fs::exists(series_folder("s-1", "lore") / "shared.json"));
    for (const char* name : {kBook, "Two.orvikproj"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ids_of(list_lore_entries(name)), std::vector<std::string>{"shared"});
        EXPECT_EQ(json::to_compact(read_lore_document(LoreDocument::Sections, name)), "[1]");
        EXPECT_EQ(read_lore_collections(name).size(), 1u);
    }
    // The second book deletes what the first one wrote, and the entry is gone for both.
    delete_lore_entry("Two.orvikproj", "shared");
    EXPECT_TRUE(list_lore_entries(kBook).empty());
    EXPECT_TRUE(fs::exists(lore() / "own.json"));
}

// An empty entry file in the series' folder (a copy stopped half way) is no
// entry: every other one lists.
TEST_F(LoreTest, AnEmptyEntryFileIsNoEntry) {
    join_series(kBook, "s-1", false, true, false);
    write_lore_entry(kBook, make_entry("shared"));
    // Placed beside a good entry to show that the damage stays limited to one file.
    write_text(series_folder("s-1", "lore") / "empty.json", "");
    EXPECT_EQ(ids_of(list_lore_entries(kBook)), std::vector<std::string>{"shared"});
}

TEST_F(LoreTest, AnInvalidSeriesIdKeepsLoreInTheBook) {
    // The space makes the id invalid. Although all three flags are set, lore falls back to the
    // book's folder and no series folder is made.
    join_series(kBook, "s 1", true, true, true);
    write_lore_entry(kBook, make_entry("e1"));
    EXPECT_TRUE(fs::exists(lore() / "e1.json"));
    EXPECT_FALSE(fs::exists(root() / "_series"));
}

TEST_F(LoreTest, NamesThatLeaveTheFolderAreRefused) {
    for (const std::string& name : testing::kBadFolderNames) {
        SCOPED_TRACE(name);
        EXPECT_EQ(error_of([&] { list_lore_entries(name); }), kInvalidProjectPath);
        EXPECT_EQ(error_of([&] { write_lore_entry(name, make_entry("e")); }), kInvalidProjectPath);
        EXPECT_EQ(error_of([&] { delete_lore_entry(name, "e"); }), kInvalidProjectPath);
        EXPECT_EQ(error_of([&] { read_lore_document(LoreDocument::Layout, name); }), kInvalidProjectPath);
        // The number is an arbitrary JSON value: the name must be refused whatever the content is.
        EXPECT_EQ(error_of([&] { write_lore_document(LoreDocument::Layout, name, 1); }), kInvalidProjectPath);
        EXPECT_EQ(error_of([&] { read_lore_collections(name); }), kInvalidProjectPath);
        EXPECT_EQ(error_of([&] { write_lore_collections(name, {}); }), kInvalidProjectPath);
    }
    for (const std::string& id : testing::kBadRecordIds) {
        SCOPED_TRACE(id);
        EXPECT_EQ(error_of([&] { write_lore_entry(kBook, make_entry(id)); }), kInvalidProjectPath);
        EXPECT_EQ(error_of([&] { delete_lore_entry(kBook, id); }), kInvalidProjectPath);
    }
    // Covers the record ids as well: a valid book with a bad id must not gain a lore folder.
    EXPECT_FALSE(fs::exists(lore()));
}

}  // namespace
}  // namespace orvik::content
