// Opening a book's lore screen and beat board: list_lore_entries over 2,000
// lore entries and list_beats over 2,000 beat cards, each a real file of a
// library in a temporary home.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_home.h"

#include "commands/content/beats.h"
#include "commands/content/lore.h"
#include "records/beat_card.h"
#include "records/lore.h"

namespace {

namespace fs = std::filesystem;
namespace content = orvik::content;
namespace records = orvik::records;

// Times the listing of 2,000 lore entries and of 2,000 beat cards, read from real files. The first
// benchmark to run builds the shared library in a temporary home, and each one points the
// environment at it before its loop. The listings get only the book's folder name, so the library
// has to be found through that environment. Each pass checks the number of records returned, and
// the rates are in records a second.
constexpr const char* kBook = "Bench.orvikproj";
constexpr int kRecords = 2000;

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Varies an entry by its number and keeps its size nearly constant, with 400 characters of notes
// and 600 of body text. Entry 3 is a "place" with population "51" and start date 4.5; entry 4 is a
// "person" with "68" and 6.
records::LoreEntry lore_entry(int i) {
    records::LoreEntry entry;
    entry.schema_version = 1;
    entry.id = "lore-" + std::to_string(i);
    entry.category = i % 2 ? "place" : "person";
    entry.title = "Entry number " + std::to_string(i);
    entry.updated_at = "2024-01-01T00:00:00+00:00";
    entry.notes = std::string(400, 'n');
    entry.fields = {{"population", "Population", std::to_string(i * 17)}, {"ruler", "Ruler", "Someone"}};
    entry.tags = {"north", "river"};
    entry.body = orvik::json::Value(orvik::json::Object{{"type", "doc"}, {"text", std::string(600, 'b')}});
    entry.date_start = i * 1.5;
    return entry;
}

// Spreads the cards over five columns of 400. The board order is the card's number, so it is
// unique across the book but has gaps within a column: col-0 holds 0, 5, 10 and so on.
records::BeatCard beat_card(int i) {
    records::BeatCard card;
    card.schema_version = 1;
    card.id = "beat-" + std::to_string(i);
    card.title = "Beat " + std::to_string(i);
    card.summary = std::string(300, 's');
    card.goal = "goal";
    card.conflict = "conflict";
    card.outcome = "outcome";
    card.tags = {"act-1"};
    card.column_id = "col-" + std::to_string(i % 5);
    card.board_order = i;
    card.timeline_order = i;
    card.created_at = "2024-01-01T00:00:00+00:00";
    card.updated_at = "2024-01-01T00:00:00+00:00";
    return card;
}

// A home of its own with one book of 2,000 lore entries and 2,000 beats,
// removed at the end.
class BenchLibrary {
public:
    // Building home_ already switches the environment to the new folder, so the library root is
    // settled before the body writes into it.
    BenchLibrary() : home_("orvik-bench") {
        const fs::path book = home_.library_root() / kBook;
        fs::create_directories(book / "lore");
        fs::create_directories(book / "beats");
        write_file(book / "manifest.json",
                   R"({"schemaVersion":1,"id":"bench","title":"B","subtitle":"","author":"","synopsis":"",)"
                   R"("coverImage":{"kind":"generated","path":null,"generatedSeed":null},)"
                   R"("createdAt":"2024-01-01T00:00:00+00:00","updatedAt":"2024-01-01T00:00:00+00:00",)"
                   R"("lastEditPosition":{"chapterId":null,"sceneId":null},"structure":[],)"
                   R"("characters":[],"lore":{"hasContent":true}})");
        for (int i = 0; i < kRecords; ++i) {
            const records::LoreEntry entry = lore_entry(i);
            // Written with the records' own serialiser, under the entry's id as file name, so the
            // files follow the record types if their fields change.
            write_file(book / "lore" / (entry.id + ".json"), orvik::rec::to_pretty(entry));
            const records::BeatCard card = beat_card(i);
            write_file(book / "beats" / (card.id + ".json"), orvik::rec::to_pretty(card));
        }
        // The other files of a lore folder, which the listing passes over.
        for (int i = 0; i < kRecords; i += 10) write_file(book / "lore" / ("lore-" + std::to_string(i) + ".kmap"), "{}");
        // With the 200 .kmap files above, the lore folder holds 2,201 files, of which the listing
        // must return exactly 2,000.
        write_file(book / "lore" / "_layout.cfg", "{}");
    }

    void use() const { home_.use(); }

private:
    orvik::bench::BenchHome home_;
};

// Building the 4,000 record files happens once, in whichever benchmark comes first and outside its
// timed loop. Later calls only set the environment again, which another benchmark's home may have
// moved.
void use_library() {
    static BenchLibrary instance;
    instance.use();
}

void BM_ListLoreEntries(benchmark::State& state) {
    use_library();
    for (auto _ : state) {
        auto entries = content::list_lore_entries(kBook);
        // A listing that skipped unreadable files would look fast, so a wrong count fails the
        // benchmark instead of giving a flattering time.
        if (entries.size() != kRecords) state.SkipWithError("wrong number of lore entries");
        benchmark::DoNotOptimize(entries);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_ListLoreEntries)->Unit(benchmark::kMillisecond);

void BM_ListBeats(benchmark::State& state) {
    use_library();
    for (auto _ : state) {
        auto cards = content::list_beats(kBook);
        if (cards.size() != kRecords) state.SkipWithError("wrong number of beats");
        benchmark::DoNotOptimize(cards);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_ListBeats)->Unit(benchmark::kMillisecond);

}  // namespace
