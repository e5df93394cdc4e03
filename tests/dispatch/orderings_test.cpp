/*
 * Runs the functions of the order namespace on small hand-made inputs and compares the complete
 * result, not just single positions. The structs below have only a few fields each, which is
 * enough because the sort functions are templates over the element type. Many inputs hold entries
 * with equal keys and a tag or a differing text, so that a sort that fails to keep their input
 * order shows up. project turns a sorted list into texts for one comparison. The last test writes
 * manifests into a temporary folder and reads them through the record defined here.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/orderings.h"
#include "json/reader.h"
#include "json/writer.h"
#include "records/record_impl.h"
#include "support/temp_home.h"

// A manifest with only the key the index reads.
struct IdOnlyManifest {
    static constexpr std::string_view record_name = "IdOnlyManifest";
    std::string id;
};
ORVIK_RECORD(IdOnlyManifest)
template <>
struct orvik::rec::RecordDef<IdOnlyManifest> {
    // The table is built on the first call and then shared, so the returned reference stays valid.
    // It ties the JSON key "id" to the member; because the key is required, a manifest without it
    // can't be read and its folder is left out of the index.
    static const auto& fields() {
        static const auto table = std::make_tuple(required("id", &IdOnlyManifest::id));
        return table;
    }
};
ORVIK_RECORD_DEFINE(IdOnlyManifest)

namespace fs = std::filesystem;
using namespace orvik;

namespace {

// The tag plays no part in the order; it tells entries with the same name apart.
struct Named {
    std::string name;
    int tag = 0;
};
// A number of 0 stands for a book without a number.
struct SeriesBook {
    std::uint32_t number;
    std::string title;
};
struct Summary {
    std::string id;
    std::string created_at;
};
struct Exchange {
    std::string partner_name;
    std::string exchange_id;
};
struct Edit {
    std::uint64_t start;
    std::uint64_t end;
    int tag;
};

// Keeps the order of the input, so comparing the texts compares the order of the sorted list. The
// callback has to return something that converts to std::string.
template <class T, class F>
std::vector<std::string> project(const std::vector<T>& v, F f) {
    std::vector<std::string> out;
    for (const auto& e : v) out.push_back(f(e));
    return out;
}

}  // namespace

// Characters compare by bytes: "B" (0x42) comes before "a" (0x61), so Bert precedes both annas,
// which keep their input order.
TEST(Orderings, CharactersByteOrderSeriesLowerCased) {
    std::vector<Named> characters = {{"anna", 1}, {"Bert", 2}, {"anna", 3}};
    order::sort_characters(characters);
    EXPECT_EQ(project(characters, [](const Named& n) { return n.name + std::to_string(n.tag); }),
              (std::vector<std::string>{"Bert2", "anna1", "anna3"}));

    // Series compare lower-cased, beyond ASCII too: "ÄRA" counts as "ära" and follows "äpfel"
    // because r comes after p. Folding only ASCII letters would put it first of the two, since the
    // bytes of "Ä" are lower than those of "ä".
    std::vector<Named> series = {{"Bert", 1}, {"anna", 2}, {"ÄRA", 3}, {"äpfel", 4}, {"ANNA", 5}};
    order::sort_series(series);
    EXPECT_EQ(project(series, [](const Named& n) { return n.name; }),
              (std::vector<std::string>{"anna", "ANNA", "Bert", "äpfel", "ÄRA"}));
}

TEST(Orderings, SeriesBooksNumberedFirst) {
    std::vector<SeriesBook> books = {{2, "b"}, {0, "none1"}, {1, "a"}, {0, "none2"}, {2, "b2"}};
    order::sort_series_books(books);
    EXPECT_EQ(project(books, [](const SeriesBook& b) { return b.title; }),
              (std::vector<std::string>{"a", "b", "b2", "none1", "none2"}));
}

TEST(Orderings, LibraryByCreationThenStoredOrder) {
    std::vector<Summary> books = {
        {"c", "2024-03-01T00:00:00+00:00"}, {"a", "2024-01-01T00:00:00+00:00"},
        {"x", "2024-02-01T00:00:00+00:00"}, {"b", "2024-05-01T00:00:00+00:00"},
        {"y", "2023-12-01T00:00:00+00:00"},
    };
    // "b" is listed twice and takes its last place; x and y are not listed.
    order::sort_library(books, {"b", "c", "a", "b"});
    // Listed books come first: c has place 1, a place 2 and b place 3. The others follow by
    // creation, y from December 2023 before x from February 2024.
    EXPECT_EQ(project(books, [](const Summary& s) { return s.id; }),
              (std::vector<std::string>{"c", "a", "b", "y", "x"}));

    std::vector<Summary> unordered = books;
    // With an empty list creation time alone decides, whatever order the books were in before.
    order::sort_library(unordered, {});
    EXPECT_EQ(project(unordered, [](const Summary& s) { return s.id; }),
              (std::vector<std::string>{"y", "a", "x", "c", "b"}));
}

TEST(Orderings, StackMembersOnRestore) {
    std::vector<std::string> members = {"new1", "B", "A", "new2", "C"};
    // "A" is listed twice and here its first place counts, unlike in sort_library; its last place
    // would give C, B, A. Members not listed go to the end in their input order.
    order::sort_stack_members_on_restore(members, {"A", "C", "B", "A"});
    EXPECT_EQ(members, (std::vector<std::string>{"A", "C", "B", "new1", "new2"}));
}

// A createdAt that is a number counts as missing, so 2 and 4 lead in input order. Then come 3 and
// 5 with the same date, and 1 last.
TEST(Orderings, RepliesByCreationTextMissingFirst) {
    json::Value replies = json::parse(
        R"([{"id":1,"createdAt":"2024-02-01"},{"id":2},{"id":3,"createdAt":"2024-01-01"},{"id":4,"createdAt":7},{"id":5,"createdAt":"2024-01-01"}])");
    order::sort_replies_by_created_at(replies.as_array());
    std::string ids;
    for (const auto& r : replies.as_array()) ids += std::to_string(r.find("id")->as_u64());
    EXPECT_EQ(ids, "24351");
}

TEST(Orderings, ExchangesEditsSnapshotsArchives) {
    std::vector<Exchange> exchanges = {{"Zoe", "1"}, {"Anna", "b"}, {"Anna", "a"}};
    order::sort_exchanges(exchanges);
    EXPECT_EQ(project(exchanges, [](const Exchange& e) { return e.partner_name + e.exchange_id; }),
              (std::vector<std::string>{"Annaa", "Annab", "Zoe1"}));

    // Edits go by start, then by end: {2,3} before {2,9} before {5,6}. The two equal ranges keep
    // their input order.
    std::vector<Edit> edits = {{5, 6, 1}, {2, 9, 2}, {2, 3, 3}, {2, 3, 4}};
    order::sort_scene_merge_edits(edits);
    EXPECT_EQ(project(edits, [](const Edit& e) { return std::to_string(e.tag); }),
              (std::vector<std::string>{"3", "4", "2", "1"}));

    std::vector<std::int64_t> ids = {5, -1, 1700000000000, 5};
    order::sort_snapshot_ids(ids);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{1700000000000, 5, 5, -1}));

    struct Archive {
        order::ArchiveTime time;
        std::string name;
    };
    // The parts of the time compare from left to right: day 19001 wins although its second part is
    // only 5, and 500 in the third part beats 0.
    std::vector<Archive> archives = {{{19000, 10, 0}, "old"},
                                     {{19001, 5, 0}, "newer-day"},
                                     {{19000, 10, 500}, "fraction"},
                                     {{19000, 10, 0}, "old-twin"}};
    order::sort_newest_first(archives, [](const Archive& a) { return a.time; });
    EXPECT_EQ(project(archives, [](const Archive& a) { return a.name; }),
              (std::vector<std::string>{"newer-day", "fraction", "old", "old-twin"}));
}

TEST(Orderings, OrderedTextSetsAndMaps) {
    EXPECT_EQ(order::ordered_text_set({"b", "a", "b"}), (std::set<std::string>{"a", "b"}));
    // For a repeated key the last value wins, so b ends as 3.
    auto map = order::ordered_text_map<int>({{"b", 1}, {"a", 2}, {"b", 3}});
    EXPECT_EQ(map, (std::map<std::string, int>{{"a", 2}, {"b", 3}}));
}

TEST(Searches, KeepIfWriter) {
    for (const char* role : {"owner", "cowriter"}) {
        std::vector<std::string> items = {"b", "a"};
        order::keep_if_writer(items, role);
        EXPECT_EQ(items, (std::vector<std::string>{"b", "a"}));
    }
    // The role must match exactly, including case; any other text empties the list.
    for (const char* role : {"Owner", "viewer", "commenter", ""}) {
        std::vector<std::string> items = {"b", "a"};
        order::keep_if_writer(items, role);
        EXPECT_TRUE(items.empty()) << role;
    }
}

TEST(Searches, IndexLocalBooksSkipsUnreadableManifests) {
    orvik::testing::TempDir root;
    auto manifest = [&](const std::string& folder, const std::string& content) {
        fs::create_directories(root.path() / folder);
        // The unnamed stream closes at the end of the statement, so the content is on disk before
        // the index reads it.
        std::ofstream(root.path() / folder / "manifest.json") << content;
    };
    manifest("A.orvikproj", R"({"id":"book-a","title":"A"})");
    manifest("B.orvikproj", R"({"title":"no id"})");
    manifest("C.orvikproj", "not json");
    manifest("D.orvikproj", R"({"id":"book-d"})");
    fs::create_directories(root.path() / "E.orvikproj");
    // B lacks the id, C isn't JSON, E has no manifest and Missing no folder. Each is passed over
    // without stopping the others.
    auto ids = order::index_local_books_step<IdOnlyManifest>(
        root.path(), {"D.orvikproj", "A.orvikproj", "B.orvikproj", "C.orvikproj", "E.orvikproj", "Missing"});
    EXPECT_EQ(ids, (std::set<std::string>{"book-a", "book-d"}));
}
