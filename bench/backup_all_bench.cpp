// Backing up every book of a library, at 300 and at 2,000 books of the same
// small size (a manifest and a few scenes each), in the same run. The time a
// book must not grow with the library: the 2,000-book run should take at
// most 1.2 times as long a book as the 300-book one.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_home.h"
#include "commands/backup/backup_all.h"
#include "commands/backup/settings.h"
#include "records/backup.h"

namespace fs = std::filesystem;

namespace {

struct Library {
    std::unique_ptr<orvik::bench::BenchHome> home;
    fs::path destination;
};

Library& library_of(int books) {
    static std::map<int, Library> libraries;
    Library& library = libraries[books];
    if (library.home) {
        library.home->use();
        return library;
    }
    library.home = std::make_unique<orvik::bench::BenchHome>("orvik-backup-all-bench");
    const std::string structure =
        R"([{"id":"ch1","title":"One","scenes":[{"id":"s1","title":"A"},{"id":"s2","title":"B"}]}])";
    for (int i = 0; i < books; ++i) {
        const std::string id = "book-" + std::to_string(i);
        const fs::path folder = library.home->library_root() / ("Book " + std::to_string(i) + ".orvikproj");
        fs::create_directories(folder / "scenes");
        std::ofstream(folder / "manifest.json")
            << orvik::bench::bench_manifest_json(id, "Book " + std::to_string(i), structure);
        for (const char* scene : {"s1", "s2"}) {
            std::ofstream(folder / "scenes" / (std::string(scene) + ".json"))
                << R"({"schemaVersion":1,"id":")" << scene
                << R"(","wordCount":3,"updatedAt":"2024-01-01T00:00:00+00:00","doc":{"type":"doc","content":[]}})";
        }
    }
    library.destination = library.home->path() / "dest";
    fs::create_directories(library.destination);
    return library;
}

void BM_BackUpAllBooks(benchmark::State& state) {
    const int books = static_cast<int>(state.range(0));
    Library& library = library_of(books);
    orvik::records::BackupPrefs prefs;
    prefs.destination = library.destination.string();
    orvik::backup::set_backup_prefs(prefs);
    double milliseconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto results = orvik::backup::run_backup_all(false);
        milliseconds += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        if (results.size() != static_cast<std::size_t>(books)) state.SkipWithError("not every book was backed up");
        fs::remove_all(library.destination / "Morvane Backups");
        state.ResumeTiming();
    }
    state.counters["per_book_ms"] = milliseconds / static_cast<double>(state.iterations()) / books;
}
BENCHMARK(BM_BackUpAllBooks)->Arg(300)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
