/*
 * Checks that library_order_less puts the books named in the user's order first and leaves the
 * others as they were. listing() sorts by creation text and then by LibraryOrder. Both steps
 * matter: the second sort ties unnamed books, and books with the same id, so only its stability
 * keeps them by creation. The table runs whole listings, while the Comparator test looks at
 * positions, ties and moves directly.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/library_order.h"

using namespace orvik::records;

namespace {

struct Book {
    std::string id;
    // Compared as text, so "10" would come before "2"; the tests use values whose text order is
    // the order meant.
    std::string created_at;
    std::string tag;  // tells books with the same id apart
};

// The listing's two stable sorts: by creation text, then into the user's order.
std::vector<std::string> listing(std::vector<Book> books, std::vector<std::string> order_ids) {
    LibraryOrder order(std::move(order_ids));
    std::stable_sort(books.begin(), books.end(),
                     [](const Book& a, const Book& b) { return a.created_at < b.created_at; });
    std::stable_sort(books.begin(), books.end(),
                     [&](const Book& a, const Book& b) { return library_order_less(order, a.id, b.id); });
    std::vector<std::string> out;
    for (const auto& b : books) out.push_back(b.tag.empty() ? b.id : b.tag);
    return out;
}

using Ids = std::vector<std::string>;

}  // namespace

TEST(LibraryOrder, SortsNamedBooksFirstInTheGivenOrder) {
    const std::vector<Book> abc = {{"c", "2024-03"}, {"a", "2024-01"}, {"b", "2024-02"}};
    struct Case {
        const char* name;
        std::vector<Book> books;
        Ids order;
        Ids expected;
    };
    // An id that no book has takes up a position but changes nothing else. When an id is repeated
    // its last place counts: with a, b, a the positions are b 1 and a 2, so b comes first.
    const Case cases[] = {
        {"no order: by creation", abc, {}, {"a", "b", "c"}},
        {"b then a, c unnamed", abc, {"b", "a"}, {"b", "a", "c"}},
        {"an id no book has", {{"a", "1"}, {"b", "2"}}, {"x", "b", "a"}, {"b", "a"}},
        {"the last occurrence counts", {{"a", "1"}, {"b", "2"}}, {"a", "b", "a"}, {"b", "a"}},
        {"unnamed keep creation order", {{"d", "4"}, {"c", "3"}, {"b", "2"}, {"a", "1"}}, {"c"}, {"c", "a", "b", "d"}},
        {"case and spaces count", {{"a", "1"}, {"b", "2"}}, {"A", "b ", "b"}, {"b", "a"}},
        {"same id, named: together, by creation",
         {{"x", "3", "x-late"}, {"y", "2"}, {"x", "1", "x-early"}},
         {"y", "x"},
         {"y", "x-early", "x-late"}},
        {"same id, unnamed: creation order kept",
         {{"x", "3", "x-late"}, {"y", "2"}, {"x", "1", "x-early"}},
         {"y"},
         {"y", "x-early", "x-late"}},
        {"one book", {{"a", "1"}}, {"b"}, {"a"}},
    };
    for (const auto& c : cases) EXPECT_EQ(listing(c.books, c.order), c.expected) << c.name;
}

TEST(LibraryOrder, Comparator) {
    // b stands at 0 and 2 and the last one counts, so its position is 2 and a, at 1, comes before
    // it.
    LibraryOrder order(Ids{"b", "a", "b"});
    EXPECT_EQ(order.position("a"), 1u);
    EXPECT_EQ(order.position("b"), 2u);
    EXPECT_EQ(order.position("c"), LibraryOrder::kUnnamed);
    EXPECT_TRUE(library_order_less(order, "a", "b"));
    EXPECT_FALSE(library_order_less(order, "b", "a"));
    EXPECT_TRUE(library_order_less(order, "a", "c"));  // named before unnamed
    EXPECT_FALSE(library_order_less(order, "c", "a"));
    EXPECT_FALSE(library_order_less(order, "c", "d"));  // unnamed ties both ways
    EXPECT_FALSE(library_order_less(order, "d", "c"));
    // std::stable_sort needs a strict ordering, in which no element is less than itself.
    EXPECT_FALSE(library_order_less(order, "a", "a"));

    LibraryOrder empty;
    EXPECT_TRUE(empty.empty());
    // With no order each pair ties, so the second sort in listing() leaves the creation order
    // alone.
    EXPECT_FALSE(library_order_less(empty, "a", "b"));
    EXPECT_FALSE(library_order_less(empty, "b", "a"));

    // Moving keeps the map valid: it refers into the moved list of ids.
    LibraryOrder moved = std::move(order);
    EXPECT_EQ(moved.position("a"), 1u);
    LibraryOrder assigned;
    assigned = std::move(moved);
    EXPECT_TRUE(library_order_less(assigned, "a", "b"));
}
