// Sorting the library list into the user's order, as `list_projects` does.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/uuid.h"
#include "records/library.h"
#include "records/library_order.h"

namespace {

using orvik::records::BookSummary;
using orvik::records::library_order_less;
using orvik::records::LibraryOrder;

constexpr std::size_t kBooks = 5000;

// Books with random ids; the order names every other one, shuffled.
struct Library {
    std::vector<BookSummary> books;
    // Half of the ids, 2500, from the books made at even positions. The other books have no place
    // in the order, so the sort also compares ids it does not name.
    std::vector<std::string> order_ids;
};

// The fixed seed repeats the same shuffles in each run, but the ids do not come from this
// generator. The order ids are copied before the books are shuffled, while an even index still
// means every other book made.
Library make_library() {
    Library lib;
    std::mt19937 rng(42);
    for (std::size_t i = 0; i < kBooks; ++i) {
        BookSummary s;
        s.id = orvik::new_uuid_v4();
        s.folder_name = "Book " + std::to_string(i) + ".orvikproj";
        s.title = "Book " + std::to_string(i);
        s.created_at = "2024-01-01T00:00:" + std::to_string(i) + "+00:00";
        lib.books.push_back(std::move(s));
    }
    for (std::size_t i = 0; i < kBooks; i += 2) lib.order_ids.push_back(lib.books[i].id);
    std::shuffle(lib.order_ids.begin(), lib.order_ids.end(), rng);
    std::shuffle(lib.books.begin(), lib.books.end(), rng);
    return lib;
}

// Books that compare as equal keep the order they came in. The comparison has to be a strict weak
// ordering, as std::stable_sort requires.
void sort_by_order(std::vector<BookSummary>& books, const LibraryOrder& order) {
    std::stable_sort(books.begin(), books.end(), [&](const BookSummary& a, const BookSummary& b) {
        return library_order_less(order, a.id, b.id);
    });
}

void BM_LibraryOrderSort(benchmark::State& state) {
    const Library lib = make_library();
    // Built before the loop, so only the sorting and its lookups are timed.
    const LibraryOrder order(lib.order_ids);
    for (auto _ : state) {
        state.PauseTiming();
        // The sort works in place; without a fresh shuffled copy, later iterations would sort a
        // list already in order.
        std::vector<BookSummary> books = lib.books;
        state.ResumeTiming();
        sort_by_order(books, order);
        benchmark::DoNotOptimize(books.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kBooks));
}
BENCHMARK(BM_LibraryOrderSort)->Unit(benchmark::kMicrosecond);

// The same with the position map built inside the timing, once per listing.
void BM_LibraryOrderBuildAndSort(benchmark::State& state) {
    const Library lib = make_library();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<BookSummary> books = lib.books;
        // The constructor is given the ids by move, so each iteration needs its own copy, made
        // while the timer is paused.
        std::vector<std::string> ids = lib.order_ids;
        state.ResumeTiming();
        LibraryOrder order(std::move(ids));
        sort_by_order(books, order);
        benchmark::DoNotOptimize(books.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kBooks));
}
BENCHMARK(BM_LibraryOrderBuildAndSort)->Unit(benchmark::kMicrosecond);

}  // namespace
