// The seven book documents and the library's custom templates.
#include <string>

#include <gtest/gtest.h>

#include "book_fixture.h"
#include "commands/storage/book_documents.h"
#include "commands/storage/custom_templates.h"
#include "commands/storage/files.h"
#include "json/reader.h"
#include "json/writer.h"
#include "support/manual_clock.h"

namespace fs = std::filesystem;

namespace orvik::storage {
namespace {

using orvik::testing::BookTest;
using orvik::testing::error_of;
using orvik::testing::no_such_file_text;
using orvik::testing::read_text;
using orvik::testing::write_text;

constexpr BookJsonDocument kJsonDocuments[] = {BookJsonDocument::PictureBook, BookJsonDocument::Relationships,
                                               BookJsonDocument::Freeform};
constexpr BookTextDocument kTextDocuments[] = {BookTextDocument::Notes, BookTextDocument::Matter,
                                               BookTextDocument::Comments, BookTextDocument::AudiobookCast};

// Arrays nested to the given depth: nested(3) is [[[]]]. The reader takes 127 levels and refuses
// 128, so these two depths mark the limit from both sides.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

class BookDocumentsTest : public BookTest {
protected:
    template <class Document>
    fs::path file(Document document) const {
        return book() / std::string(document_file_name(document));
    }
};

TEST_F(BookDocumentsTest, ANewBookHasNoneOfTheSeven) {
    for (const auto document : kJsonDocuments) EXPECT_TRUE(read_book_json_document(document, kBook).is_null());
    for (const auto document : kTextDocuments) EXPECT_EQ(read_book_text_document(document, kBook), std::nullopt);
}

// The names are spelled out because file() takes its names from document_file_name too, so the
// tests built on it would follow a changed name without failing.
TEST_F(BookDocumentsTest, FileNames) {
    EXPECT_EQ(document_file_name(BookJsonDocument::PictureBook), "picturebook.json");
    EXPECT_EQ(document_file_name(BookJsonDocument::Relationships), "relationships.json");
    EXPECT_EQ(document_file_name(BookJsonDocument::Freeform), "freeform.json");
    EXPECT_EQ(document_file_name(BookTextDocument::Notes), "book-notes.json");
    EXPECT_EQ(document_file_name(BookTextDocument::Matter), "book-matter.json");
    EXPECT_EQ(document_file_name(BookTextDocument::Comments), "comments.json");
    EXPECT_EQ(document_file_name(BookTextDocument::AudiobookCast), "audiobook-cast.json");
}

// What a file that does not parse reads as: the picture book's damage is
// reported, the two boards read as null.
TEST_F(BookDocumentsTest, UnparsableJsonDocuments) {
    for (const std::string& bad : {std::string(), std::string("{\"a\":"), std::string("1 2"), nested(128)}) {
        for (const auto document : kJsonDocuments) write_text(file(document), bad);
        EXPECT_NE(error_of([] { read_book_json_document(BookJsonDocument::PictureBook, BookTest::kBook); }), "")
            << bad;
        EXPECT_TRUE(read_book_json_document(BookJsonDocument::Relationships, kBook).is_null()) << bad;
        EXPECT_TRUE(read_book_json_document(BookJsonDocument::Freeform, kBook).is_null()) << bad;
    }
    // The position in the message is where reading stopped: column 0 for an empty file, and column
    // 128 for the bracket that opens one level too many.
    write_text(file(BookJsonDocument::PictureBook), "");
    EXPECT_EQ(error_of([] { read_book_json_document(BookJsonDocument::PictureBook, BookTest::kBook); }),
              "EOF while parsing a value at line 1 column 0");
    write_text(file(BookJsonDocument::PictureBook), nested(128));
    EXPECT_EQ(error_of([] { read_book_json_document(BookJsonDocument::PictureBook, BookTest::kBook); }),
              "recursion limit exceeded at line 1 column 128");
    // And the damaged file is still there, unchanged.
    EXPECT_EQ(read_text(file(BookJsonDocument::PictureBook)), nested(128));
}

TEST_F(BookDocumentsTest, JsonDocumentsComeBackWithSortedKeys) {
    for (const auto document : kJsonDocuments) {
        // The key a is given twice and the later value wins, so the empty array is gone. Keys are
        // sorted at both levels, 2.0 keeps its fraction and 1 stays whole.
        write_book_json_document(document, kBook, json::parse(R"({"b":{"z":1,"y":2.0},"a":[],"a":"last"})"));
        EXPECT_EQ(read_text(file(document)), "{\n  \"a\": \"last\",\n  \"b\": {\n    \"y\": 2.0,\n    \"z\": 1\n  }\n}");
        EXPECT_EQ(json::to_compact(read_book_json_document(document, kBook)), R"({"a":"last","b":{"y":2.0,"z":1}})");
        write_text(file(document), nested(127));
        EXPECT_EQ(json::to_compact(read_book_json_document(document, kBook)), nested(127));
        // Saving null writes the word null and leaves the file in place, so a cleared document
        // reads the same as one that was never saved.
        write_book_json_document(document, kBook, nullptr);
        EXPECT_EQ(read_text(file(document)), "null");
        EXPECT_TRUE(read_book_json_document(document, kBook).is_null());
    }
}

TEST_F(BookDocumentsTest, ASaveOverADamagedBoardKeepsTheDamagedFile) {
    // The name of a kept copy ends in the time in milliseconds, so a clock that stands still makes
    // it predictable. The clock is declared before the ScopedClock that uses it, so it is
    // destroyed after it.
    orvik::testing::ManualClock clock(Timestamp::from_unix_millis(1'700'000'000'123));
    ScopedClock scoped(clock);
    for (const auto document : {BookJsonDocument::Relationships, BookJsonDocument::Freeform}) {
        write_text(file(document), "{\"cards\": [1, 2,");
        ASSERT_TRUE(read_book_json_document(document, kBook).is_null());
        write_book_json_document(document, kBook, json::parse("[]"));
        EXPECT_EQ(read_text(file(document)), "[]");
        fs::path kept = file(document);
        kept += ".damaged-1700000000123";
        EXPECT_EQ(read_text(kept), "{\"cards\": [1, 2,");
        // A sound file is simply replaced.
        write_book_json_document(document, kBook, 1);
        EXPECT_EQ(read_text(file(document)), "1");
    }
    // The fixture supplies two entries, and each board adds its file and one kept copy: 2 + 2 * 2
    // = 6. A leftover temporary file would make seven.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(book())) ++entries;
    EXPECT_EQ(entries, 6u);  // manifest, scenes, two documents, two kept copies
}

TEST_F(BookDocumentsTest, TextDocumentsAreKeptByteForByte) {
    for (const auto document : kTextDocuments) {
        write_book_text_document(document, kBook, "not json at all {\n ä");
        EXPECT_EQ(read_book_text_document(document, kBook), "not json at all {\n ä");
        // An existing empty file reads as an empty string, while nullopt stands for a missing one.
        write_text(file(document), "");
        EXPECT_EQ(read_book_text_document(document, kBook), "");
        // The byte 0xff cannot occur in UTF-8. The read fails rather than returning changed or
        // partial text.
        write_text(file(document), "\xff");
        EXPECT_EQ(error_of([&] { read_book_text_document(document, BookTest::kBook); }), kNotUtf8Text);
    }
}

TEST_F(BookDocumentsTest, AFolderInPlaceOfADocumentIsAnError) {
    // A folder can be found but not read as a file. Even a board reports this, because null covers
    // a missing file or text that does not parse, not a failed read.
    fs::create_directory(file(BookJsonDocument::Freeform));
    fs::create_directory(file(BookTextDocument::Comments));
    EXPECT_EQ(error_of([] { read_book_json_document(BookJsonDocument::Freeform, BookTest::kBook); }),
              os_error_text(EISDIR));
    EXPECT_EQ(error_of([] { read_book_text_document(BookTextDocument::Comments, BookTest::kBook); }),
              os_error_text(EISDIR));
}

TEST_F(BookDocumentsTest, WritesNeverCreateTheBookFolder) {
    // A save into a book folder that is gone has to fail. Creating the folder would leave a book
    // with a single document and no manifest.
    EXPECT_EQ(error_of([] { write_book_text_document(BookTextDocument::Notes, "Gone.orvikproj", "x"); }),
              no_such_file_text());
    EXPECT_EQ(error_of([] { write_book_json_document(BookJsonDocument::PictureBook, "Gone.orvikproj", 1); }),
              no_such_file_text());
    EXPECT_FALSE(fs::exists(root() / "Gone.orvikproj"));
}

TEST_F(BookDocumentsTest, FolderNamesAreCheckedBeforeTheRoot) {
    // With both variables unset there is no library root to find. A bad name still gets its own
    // message, which shows that the name is judged before the root is looked up.
    temp_home_.environment().unset("HOME");
    temp_home_.environment().unset("XDG_CONFIG_HOME");
    for (const char* name : {"", ".", "..", "a/b", "a\\b", "d:x"}) {
        EXPECT_EQ(error_of([&] { read_book_json_document(BookJsonDocument::Freeform, name); }), "Invalid project path");
        EXPECT_EQ(error_of([&] { write_book_text_document(BookTextDocument::Notes, name, "x"); }),
                  "Invalid project path");
    }
    // Two dots inside a name do not make it the parent folder, so this name passes the check and
    // the call fails later, on the root.
    EXPECT_EQ(error_of([] { read_book_text_document(BookTextDocument::Notes, "a..b"); }), "unknown path");
}

class CustomTemplatesTest : public orvik::testing::TempHomeTest {
protected:
    fs::path file() const { return temp_home_.library_root() / "custom_templates.json"; }
};

TEST_F(CustomTemplatesTest, ANewLibraryHasNone) {
    EXPECT_TRUE(read_custom_templates().is_null());
    EXPECT_TRUE(fs::is_directory(temp_home_.library_root()));
}

TEST_F(CustomTemplatesTest, StoresSortedAndReadsBack) {
    write_custom_templates(json::parse(R"([{"name":"A","kind":"page"}])"));
    EXPECT_EQ(read_text(file()), "[\n  {\n    \"kind\": \"page\",\n    \"name\": \"A\"\n  }\n]");
    EXPECT_EQ(json::to_compact(read_custom_templates()), R"([{"kind":"page","name":"A"}])");
    write_custom_templates(nullptr);
    EXPECT_EQ(read_text(file()), "null");
    EXPECT_TRUE(read_custom_templates().is_null());
}

TEST_F(CustomTemplatesTest, ADamagedFileReadsAsNullAndIsKeptByTheNextWrite) {
    // A complete value followed by more text counts as damage. Reading gives null and leaves the
    // file as it was, so a later write can still keep the text.
    orvik::testing::write_text(file(), "{} trailing");
    EXPECT_TRUE(read_custom_templates().is_null());
    EXPECT_EQ(read_text(file()), "{} trailing");
    // write_text replaces the file directly, so the empty file is the damage that the save below
    // meets. It has no value in it, which is enough for a copy to be kept, zero bytes long.
    orvik::testing::write_text(file(), "");
    EXPECT_TRUE(read_custom_templates().is_null());

    orvik::testing::ManualClock clock(Timestamp::from_unix_millis(42));
    ScopedClock scoped(clock);
    write_custom_templates(json::parse("{}"));
    EXPECT_EQ(read_text(file()), "{}");
    EXPECT_TRUE(fs::exists(temp_home_.library_root() / "custom_templates.json.damaged-42"));
    EXPECT_EQ(fs::file_size(temp_home_.library_root() / "custom_templates.json.damaged-42"), 0u);
}

TEST_F(CustomTemplatesTest, AFolderInItsPlaceIsAnError) {
    // This also makes the library root if it is not there yet, which create_directory would not
    // do.
    fs::create_directories(file());
    EXPECT_EQ(error_of([] { read_custom_templates(); }), os_error_text(EISDIR));
}

}  // namespace
}  // namespace orvik::storage
