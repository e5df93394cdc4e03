// The outline file and the default non-fiction outline.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "book_fixture.h"
#include "commands/storage/nonfiction_outline.h"
#include "commands/storage/outline_file.h"
#include "json/reader.h"
#include "json/writer.h"

namespace fs = std::filesystem;

namespace orvik::storage {
namespace {

using orvik::testing::BookTest;
using orvik::testing::error_of;
using orvik::testing::no_such_file_text;
using orvik::testing::read_text;
using orvik::testing::write_text;

// Checks the built-in non-fiction outline node by node, then the file commands that fall back to
// it. The helpers here walk the JSON tree of "type" and "content" that build_nonfiction_outline
// returns. The file tests use that same function as the expected answer when a book has no
// outline.json. They also check that the fallback is for an absent file alone: a damaged file, or
// a folder in its place, is an error.
const json::Array& children(const json::Value& node) { return node.find("content")->as_array(); }
// The key must be present, because the result of find is used without a null check.
std::string type_of(const json::Value& node) { return node.find("type")->as_string(); }

TEST(NonfictionOutline, HasThirtyOneNodesWithHeadingsWhereTheyBelong) {
    const json::Value root = build_nonfiction_outline();
    EXPECT_EQ(type_of(root), "doc");
    const json::Array& nodes = children(root);
    // An ASSERT, since later checks make no sense with another count. The 31 nodes are 7 headings,
    // 8 lists and 16 paragraphs.
    ASSERT_EQ(nodes.size(), 31u);

    std::vector<std::size_t> headings;
    std::vector<std::size_t> list_sizes;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const std::string type = type_of(nodes[i]);
        if (type == "heading") {
            // Positions are counted from 1, so nodes[6] is recorded as 7.
            headings.push_back(i + 1);
            EXPECT_EQ(json::to_compact(*nodes[i].find("attrs")), R"({"level":1})");
        } else if (type == "bulletList") {
            list_sizes.push_back(children(nodes[i]).size());
            for (const json::Value& item : children(nodes[i])) {
                EXPECT_EQ(type_of(item), "listItem");
                // Stops the test here if the item is empty, before the next line indexes its first
                // child.
                ASSERT_EQ(children(item).size(), 1u);
                const json::Value& paragraph = children(item)[0];
                EXPECT_EQ(type_of(paragraph), "paragraph");
                ASSERT_EQ(children(paragraph).size(), 1u);
                EXPECT_EQ(children(paragraph)[0].find("marks"), nullptr);
            }
        } else {
            EXPECT_EQ(type, "paragraph") << i + 1;
        }
    }
    EXPECT_EQ(headings, (std::vector<std::size_t>{1, 7, 18, 22, 26, 28, 30}));
    EXPECT_EQ(list_sizes, (std::vector<std::size_t>{3, 3, 3, 3, 3, 2, 7, 6}));
}

TEST(NonfictionOutline, NodesAreWrittenWithSortedKeys) {
    // The tree needs a name of its own: nodes refers into it and would dangle if it were a
    // temporary.
    const json::Value root = build_nonfiction_outline();
    const json::Array& nodes = children(root);
    EXPECT_EQ(json::to_compact(nodes[0]),
              R"({"attrs":{"level":1},"content":[{"text":"Book Explanation","type":"text"}],"type":"heading"})");
    // Sorting applies at every level: "content" before "type" in the paragraph, and "marks",
    // "text", "type" in the bold run. The plain run has no "marks" key at all, not an empty list.
    EXPECT_EQ(json::to_compact(nodes[1]),
              R"({"content":[{"marks":[{"type":"bold"}],"text":"What This Book Does: ","type":"text"},)"
              R"({"text":"Describe the book's primary function, framework, method, or reader journey.","type":"text"}],)"
              R"("type":"paragraph"})");
    EXPECT_EQ(json::to_compact(nodes[7]),
              R"({"content":[{"marks":[{"type":"bold"}],"text":"Subtitle: ","type":"text"},)"
              R"({"text":"[SUBTITLE]","type":"text"}],"type":"paragraph"})");
}

TEST(NonfictionOutline, OnlyTheChaptersParagraphHasNoBoldText) {
    const json::Value root = build_nonfiction_outline();
    const json::Array& nodes = children(root);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (type_of(nodes[i]) != "paragraph") continue;
        // Only the first run of the paragraph is looked at, as that is where the bold label
        // stands.
        const bool bold = children(nodes[i])[0].find("marks") != nullptr;
        EXPECT_EQ(bold, i + 1 != 29) << i + 1;
    }
    // Index 28 is position 29, the exception in the loop above, right after the heading at
    // position 28.
    const std::string text = children(nodes[28])[0].find("text")->as_string();
    EXPECT_EQ(text, "Click \"Insert Chapter\" above to add your first chapter here.");
    EXPECT_EQ(text.size(), 60u);
    // These are indexes from 0, so the lists at positions 15 and 17. Each repeats one item three
    // times.
    for (const std::size_t list : {14u, 16u}) {
        const json::Array& items = children(nodes[list]);
        EXPECT_EQ(items[0], items[1]);
        EXPECT_EQ(items[1], items[2]);
    }
    // Two calls give equal trees, so callers may compare a document with a fresh build, as the
    // file tests below do.
    EXPECT_EQ(build_nonfiction_outline(), build_nonfiction_outline());
}

class OutlineFileTest : public BookTest {
protected:
    fs::path outline() const { return book() / "outline.json"; }
};

TEST_F(OutlineFileTest, ABookWithoutOutlineGetsTheDefaultAndNoFile) {
    const records::OutlineDocument document = read_outline_document(kBook);
    EXPECT_EQ(document.schema_version, 1u);
    EXPECT_EQ(document.doc, build_nonfiction_outline());
    // Reading must not save the default, or a mere look at a book would change it.
    EXPECT_FALSE(fs::exists(outline()));
    // A book that does not exist gets it too.
    EXPECT_EQ(read_outline_document("Nowhere.orvikproj").doc, build_nonfiction_outline());
    EXPECT_FALSE(fs::exists(root() / "Nowhere.orvikproj"));
}

TEST_F(OutlineFileTest, WritesSevenLinesAndReadsThemBack) {
    // The version 2 and the unsorted keys of doc are chosen to show what a write keeps and what it
    // changes. The version stays as given and the keys inside doc are sorted, while the record's
    // own keys keep their order, with "schemaVersion" before "doc".
    write_outline_document(kBook, records::OutlineDocument{2, json::parse(R"({"type":"doc","content":[]})")});
    EXPECT_EQ(read_text(outline()),
              "{\n  \"schemaVersion\": 2,\n  \"doc\": {\n    \"content\": [],\n    \"type\": \"doc\"\n  }\n}");
    EXPECT_EQ(rec::to_compact(read_outline_document(kBook)), R"({"schemaVersion":2,"doc":{"content":[],"type":"doc"}})");
}

TEST_F(OutlineFileTest, ADamagedOutlineIsReportedAndLeftAsItIs) {
    // An empty file is damaged, not absent, so the default doesn't stand in for it.
    write_text(outline(), "");
    EXPECT_EQ(error_of([] { read_outline_document(BookTest::kBook); }),
              "The outline file can't be read: EOF while parsing a value at line 1 column 0");
    write_text(outline(), "{\"schemaVersion\": 1}");
    EXPECT_EQ(error_of([] { read_outline_document(BookTest::kBook); }),
              "The outline file can't be read: missing field `doc` at line 1 column 19");
    write_text(outline(), "{\"schemaVersion\": 1, \"doc\": null}\n  x");
    EXPECT_EQ(error_of([] { read_outline_document(BookTest::kBook); }),
              "The outline file can't be read: trailing characters at line 2 column 3");
    EXPECT_EQ(read_text(outline()), "{\"schemaVersion\": 1, \"doc\": null}\n  x");
}

TEST_F(OutlineFileTest, AFolderNamedLikeTheOutlineIsAnErrorNotTheDefault) {
    // The path exists but can't be read as a file. Treating every failed read as "no outline"
    // would hide this error behind the default.
    fs::create_directory(outline());
    EXPECT_EQ(error_of([] { read_outline_document(BookTest::kBook); }), os_error_text(EISDIR));
}

TEST_F(OutlineFileTest, WritingIntoAMissingBookFails) {
    const records::OutlineDocument document{1, nullptr};
    // Unlike the read of the same missing book above, which answers with the default, a write
    // needs the folder and doesn't make it.
    EXPECT_EQ(error_of([&] { write_outline_document("Nowhere.orvikproj", document); }), no_such_file_text());
    EXPECT_FALSE(fs::exists(root() / "Nowhere.orvikproj"));
}

TEST_F(OutlineFileTest, RefusesDotNamesAndSeparators) {
    const records::OutlineDocument document{1, nullptr};
    // The outline follows the scenes' rule, so "a:b" is refused here as well. Both commands are
    // tried with each name, as a check in one of them wouldn't protect the other.
    for (const char* name : {"../x", "x/..", "..", ".", "", "a/b", "a\\b", "a:b"}) {
        EXPECT_EQ(error_of([&] { read_outline_document(name); }), "Invalid project path") << name;
        EXPECT_EQ(error_of([&] { write_outline_document(name, document); }), "Invalid project path") << name;
    }
}

}  // namespace
}  // namespace orvik::storage
