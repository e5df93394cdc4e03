// Reading a whole book: read_all_scenes of a book of 2,000 scenes (about
// 49 MB of scene files, 24 kB each) as the command answers it, written
// scene by scene (read_all_scenes_json), beside the same answer made the way
// it once was, every scene held as a value before the answer is written
// (read_all_scenes, then the dispatcher's writer). Each reports the peak of
// the memory the call touched beside the sizes: peak_MiB, answer_MB,
// scene_files_MB and peak_vs_answer (goal: at most 2). The peak is measured
// in a child process of its own, so that memory freed by earlier runs does
// not hide it. A real library in a temporary home.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_home.h"
#include "whole_book.h"
#include "resident_memory.h"

#include "commands/storage/scenes.h"
#include "dispatch/result.h"
#include "json/value.h"
#include "records/record.h"
#include "records/scene.h"

namespace {

namespace fs = std::filesystem;
namespace json = orvik::json;
namespace records = orvik::records;
namespace storage = orvik::storage;

constexpr const char* kBook = orvik::bench::kWholeBook;
constexpr int kChapters = orvik::bench::kWholeBookChapters;
constexpr int kScenesPerChapter = orvik::bench::kWholeBookScenesPerChapter;
using orvik::bench::whole_book;

// The answer as the command gives it.
std::string streamed_answer() { return storage::read_all_scenes_json(kBook); }

// The answer made from every scene held as a value first.
std::string answer_from_values() {
    return orvik::dispatch::make_answer(storage::read_all_scenes(kBook)).body;
}

// The growth of the resident peak over one call, in MiB.
double peak_growth_mib(const std::function<std::string()>& answer) {
    return orvik::bench::child_peak_growth_mib([] {},
                                               [&] {
                                                   const std::string text = answer();
                                                   benchmark::DoNotOptimize(text.data());
                                               });
}

void run(benchmark::State& state, const std::function<std::string()>& answer) {
    orvik::bench::WholeBook& book = whole_book();
    const double peak = peak_growth_mib(answer);
    std::size_t answer_bytes = 0;
    for (auto _ : state) {
        const std::string text = answer();
        answer_bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    const double answer_mib = static_cast<double>(answer_bytes) / (1 << 20);
    state.counters["scene_files_MB"] = static_cast<double>(book.scene_bytes()) / 1e6;
    state.counters["answer_MB"] = static_cast<double>(answer_bytes) / 1e6;
    state.counters["peak_MiB"] = peak;
    state.counters["peak_vs_answer"] = answer_mib > 0 ? peak / answer_mib : 0;
    state.SetItemsProcessed(state.iterations() * kChapters * kScenesPerChapter);
}

void BM_ReadAllScenes(benchmark::State& state) { run(state, streamed_answer); }
BENCHMARK(BM_ReadAllScenes)->Unit(benchmark::kMillisecond);

// The baseline.
void BM_ReadAllScenesHeldAsValues(benchmark::State& state) { run(state, answer_from_values); }
BENCHMARK(BM_ReadAllScenesHeldAsValues)->Unit(benchmark::kMillisecond);

}  // namespace
