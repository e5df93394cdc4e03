// The memory a save of one large scene needs: write_scene of a 50 MB scene,
// with the peak of resident memory that each save adds (the high-water mark
// reset right before it) beside the scene file's size, and what the process
// still holds after the saves. Three saves, each the worst of its kind: the
// first (no stored file), one that keeps the stored version in the history
// when this process wrote it (the clock has moved ten minutes), and one that
// keeps a stored version this process does not remember (it is read and
// judged as JSON, as after a restart). Goal: each peak at most 3x the
// scene's bytes (peak_vs_scene). On a real library in a temporary home.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_home.h"
#include "resident_memory.h"

#include "base/timestamp.h"
#include "commands/storage/scenes.h"
#include "commands/storage/written_scenes.h"
#include "json/value.h"
#include "records/scene.h"

namespace {

namespace fs = std::filesystem;
using orvik::json::Array;
using orvik::json::Value;

constexpr const char* kBook = "Memory.orvikproj";
constexpr std::size_t kSceneBytes = 50'000'000;

using orvik::bench::reset_peak;

class TenMinuteClock : public orvik::Clock {
public:
    orvik::Timestamp now() const override {
        millis_ += 600'000;
        return orvik::Timestamp::from_unix_millis(millis_);
    }
    orvik::Uptime uptime() const override { return {"ten-minute-clock", millis_ - 1'700'000'000'000}; }

private:
    mutable std::int64_t millis_ = 1'700'000'000'000;
};

// Paragraphs of text, about `bytes` of pretty scene file.
orvik::records::SceneFile large_scene(int salt) {
    Array paragraphs;
    std::string line;
    for (int i = 0; i < 8; ++i) line += "The harbour lights of Orvik swayed over the black water as Mira walked on. ";
    line += std::to_string(salt);
    for (std::size_t size = 0; size < kSceneBytes; size += line.size() + 150) {
        paragraphs.push_back(Value::object(
            {{"type", "paragraph"}, {"content", Value::array({Value::object({{"type", "text"}, {"text", line}})})}}));
    }
    orvik::records::SceneFile scene;
    scene.schema_version = 1;
    scene.id = "large";
    scene.word_count = 1'000'000;
    scene.doc = Value::object({{"type", "doc"}, {"content", Value(std::move(paragraphs))}});
    return scene;
}

// The book the large scene is saved in, with no scene yet.
fs::path make_book(const orvik::bench::BenchHome& home) {
    const fs::path book = home.library_root() / kBook;
    fs::create_directories(book / "scenes");
    std::ofstream(book / "manifest.json") << R"({"schemaVersion":1,"id":"m","title":"M","structure":[]})";
    return book;
}

// The peak that one save adds, in MiB: the scene is made before the mark.
double save_peak_mib(orvik::records::SceneFile scene) {
    reset_peak();
    const long before = orvik::bench::resident_kib("VmRSS:");
    orvik::storage::write_scene(kBook, std::move(scene));
    return static_cast<double>(orvik::bench::resident_kib("VmHWM:") - before) / 1024.0;
}

void BM_WriteLargeScenePeak(benchmark::State& state) {
    orvik::bench::BenchHome home("orvik-save-memory");
    const fs::path book = make_book(home);
    TenMinuteClock clock;
    orvik::ScopedClock scoped(clock);
    orvik::storage::forget_written_scenes();

    double first = 0, remembered = 0, unknown = 0, held = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(book / "history");
        fs::remove(book / "scenes" / "large.json");
        orvik::storage::forget_written_scenes();
        const long start = orvik::bench::resident_kib("VmRSS:");
        orvik::records::SceneFile one = large_scene(1), two = large_scene(2), three = large_scene(3);
        state.ResumeTiming();
        first = save_peak_mib(std::move(one));
        remembered = save_peak_mib(std::move(two));
        orvik::storage::forget_written_scenes();
        unknown = save_peak_mib(std::move(three));
        state.PauseTiming();
        held = static_cast<double>(orvik::bench::resident_kib("VmRSS:") - start) / 1024.0;
        state.ResumeTiming();
    }
    const double scene_mib = static_cast<double>(fs::file_size(book / "scenes" / "large.json")) / (1024.0 * 1024.0);
    state.counters["scene_MiB"] = scene_mib;
    state.counters["first_peak_MiB"] = first;
    state.counters["history_peak_MiB"] = remembered;
    state.counters["unknown_peak_MiB"] = unknown;
    state.counters["peak_vs_scene"] = std::max({first, remembered, unknown}) / scene_mib;
    state.counters["held_after_MiB"] = held;
    orvik::storage::forget_written_scenes();
}
BENCHMARK(BM_WriteLargeScenePeak)->Unit(benchmark::kMillisecond)->Iterations(1);

// The save that must copy a stored version this process does not remember
// into the history (a save after a restart, its copy due by the clock),
// measured in a child process of its own, so that memory the earlier saves
// freed does not hide the peak. Goal: at most 3x the scene's bytes.
void BM_WriteLargeSceneWithHistoryCopyPeak(benchmark::State& state) {
    orvik::bench::BenchHome home("orvik-save-memory-history");
    const fs::path book = make_book(home);
    TenMinuteClock clock;
    orvik::ScopedClock scoped(clock);
    double peak = 0;
    int copies = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(book / "history");
        orvik::storage::write_scene(kBook, large_scene(1));
        orvik::storage::forget_written_scenes();
        state.ResumeTiming();
        orvik::records::SceneFile scene;
        peak = orvik::bench::child_peak_growth_mib([&] { scene = large_scene(2); },
                                                   [&] { orvik::storage::write_scene(kBook, std::move(scene)); });
        state.PauseTiming();
        std::error_code error;
        copies = 0;
        for (auto it = fs::directory_iterator(book / "history" / "large", error);
             !error && it != fs::directory_iterator(); ++it) {
            ++copies;
        }
        state.ResumeTiming();
    }
    const double scene_mib = static_cast<double>(fs::file_size(book / "scenes" / "large.json")) / (1024.0 * 1024.0);
    state.counters["scene_MiB"] = scene_mib;
    state.counters["history_copies"] = copies;  // 1: the copy was due and made
    state.counters["peak_MiB"] = peak;
    state.counters["peak_vs_scene"] = peak / scene_mib;
    orvik::storage::forget_written_scenes();
}
BENCHMARK(BM_WriteLargeSceneWithHistoryCopyPeak)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
