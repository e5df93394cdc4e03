// The scene storage on the road of every save: write_scene of a 1 MB
// document with the history copy taken each time (the clock moves ten
// minutes per save, so the stored version is always copied and the history
// pruned at 40), the same without a copy (the clock moves one second per
// save, so the newest copy is always recent), next to a bare atomic write of
// the same bytes (write, fsync, rename, folder fsync) as the baseline; and
// read_all_scenes of a book of 300 scenes. The two saves also time such a
// bare write beside each save and report the ratio (vs_bare, vs_bare_cpu).
// All run on a real library in a temporary home.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bare_write.h"
#include "bench_home.h"

#include "base/timestamp.h"
#include "commands/storage/scenes.h"
#include "json/value.h"
#include "records/record.h"
#include "records/scene.h"

namespace {

namespace fs = std::filesystem;
using orvik::json::Array;
using orvik::json::Value;
namespace records = orvik::records;
namespace storage = orvik::storage;

constexpr const char* kBook = "Bench.orvikproj";

// A home of its own under the temporary folder, removed at the end.
class BenchLibrary {
public:
    explicit BenchLibrary(const std::string& structure) : home_("orvik-bench") {
        book_ = home_.library_root() / kBook;
        fs::create_directories(book_ / "scenes");
        std::ofstream(book_ / "manifest.json") << orvik::bench::bench_manifest_json("bench", "B", structure);
    }
    const fs::path& book() const { return book_; }

private:
    orvik::bench::BenchHome home_;
    fs::path book_;
};

// A clock that moves a fixed step (ten minutes unless told) each time it is
// read.
class SteppingClock : public orvik::Clock {
public:
    explicit SteppingClock(std::int64_t step_millis) : step_(step_millis) {}
    orvik::Timestamp now() const override {
        millis_ += step_;
        return orvik::Timestamp::from_unix_millis(millis_);
    }
    orvik::Uptime uptime() const override { return {"stepping-clock", millis_ - 1'700'000'000'000}; }

private:
    std::int64_t step_;
    mutable std::int64_t millis_ = 1'700'000'000'000;
};

// An editor document of paragraphs of plain text, about `bytes` long.
Value make_doc(std::size_t bytes, int salt) {
    Array paragraphs;
    const std::string text = "The harbour lights of Orvik swayed over the black water as Mira walked on. ";
    std::size_t size = 0;
    while (size < bytes) {
        std::string line;
        for (int i = 0; i < 8; ++i) line += text;
        size += line.size() + 60;
        paragraphs.push_back(Value::object(
            {{"type", "paragraph"}, {"content", Value::array({Value::object({{"type", "text"}, {"text", line}})})}}));
    }
    return Value::object({{"type", "doc"}, {"salt", salt}, {"content", Value(std::move(paragraphs))}});
}

using orvik::bench::bare_atomic_write;

// The time of the device's sync moves a lot on a shared machine, so each
// save is timed next to a bare atomic write of the same bytes made right
// before it (outside the benchmark's timing), and the sums of both give the
// counters vs_bare (wall time) and vs_bare_cpu (this thread's processor time).
class PairedTimer {
public:
    template <class F>
    void bare(F&& step) { time(std::forward<F>(step), bare_wall_, bare_cpu_); }
    template <class F>
    void save(F&& step) { time(std::forward<F>(step), save_wall_, save_cpu_); }
    void report(benchmark::State& state) const {
        state.counters["vs_bare"] = bare_wall_ > 0 ? save_wall_ / bare_wall_ : 0;
        state.counters["vs_bare_cpu"] = bare_cpu_ > 0 ? save_cpu_ / bare_cpu_ : 0;
    }

private:
    static double seconds(clockid_t clock) {
        timespec t{};
        ::clock_gettime(clock, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }
    template <class F>
    static void time(F&& step, double& wall, double& cpu) {
        const double w = seconds(CLOCK_MONOTONIC), c = seconds(CLOCK_THREAD_CPUTIME_ID);
        step();
        cpu += seconds(CLOCK_THREAD_CPUTIME_ID) - c;
        wall += seconds(CLOCK_MONOTONIC) - w;
    }
    double bare_wall_ = 0, bare_cpu_ = 0, save_wall_ = 0, save_cpu_ = 0;
};

records::SceneFile make_scene(std::string id, Value doc) {
    records::SceneFile scene;
    scene.schema_version = 1;
    scene.id = std::move(id);
    scene.word_count = 1000;
    scene.doc = std::move(doc);
    return scene;
}

// Saves of a 1 MB scene that alternate between two documents that differ.
// A save takes a history copy when at least ten minutes have passed since
// the newest copy, so the clock's step between saves decides whether every
// save takes one or none does; `copy_taken` makes one before the timing
// starts, so that the first timed save is like the others.
void time_alternating_saves(benchmark::State& state, std::int64_t clock_step_millis, bool copy_taken) {
    BenchLibrary library("[]");
    SteppingClock clock(clock_step_millis);
    orvik::ScopedClock scoped(clock);
    const records::SceneFile first = make_scene("s1", make_doc(1'000'000, 1));
    const records::SceneFile second = make_scene("s1", make_doc(1'000'000, 2));
    storage::write_scene(kBook, first);
    if (copy_taken) storage::write_scene(kBook, second);
    const std::string bare_bytes = orvik::rec::to_pretty(first);
    PairedTimer paired;
    // Each save writes the document that is not stored.
    bool next_is_first = copy_taken;
    for (auto _ : state) {
        // The command hands write_scene the scene it decoded; the copy that
        // stands for that is made outside the timing.
        state.PauseTiming();
        records::SceneFile scene = next_is_first ? first : second;
        paired.bare([&] { bare_atomic_write(library.book() / "scenes" / "bare.json", bare_bytes); });
        state.ResumeTiming();
        paired.save([&] { storage::write_scene(kBook, std::move(scene)); });
        next_is_first = !next_is_first;
    }
    paired.report(state);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(fs::file_size(library.book() / "scenes" / "s1.json")));
}

// Ten minutes between saves: every save takes a history copy.
void BM_WriteSceneWithHistory(benchmark::State& state) { time_alternating_saves(state, 600'000, false); }
BENCHMARK(BM_WriteSceneWithHistory)->Unit(benchmark::kMillisecond);

// A second between saves, and a copy taken a moment ago: no save takes one.
void BM_WriteSceneWithoutHistory(benchmark::State& state) { time_alternating_saves(state, 1'000, true); }
BENCHMARK(BM_WriteSceneWithoutHistory)->Unit(benchmark::kMillisecond);

// The baseline of both: the pretty bytes of the same scene written the
// atomic way by hand, with nothing read first.
void BM_BareAtomicWrite(benchmark::State& state) {
    BenchLibrary library("[]");
    const std::string bytes = orvik::rec::to_pretty(make_scene("s1", make_doc(1'000'000, 1)));
    const fs::path target = library.book() / "scenes" / "s1.json";
    for (auto _ : state) {
        if (!bare_atomic_write(target, bytes)) state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_BareAtomicWrite)->Unit(benchmark::kMillisecond);

void BM_ReadAllScenes300(benchmark::State& state) {
    constexpr int kChapters = 30, kScenesPerChapter = 10;
    std::string structure = "[";
    for (int c = 0; c < kChapters; ++c) {
        structure += (c ? "," : "") + std::string(R"({"id":"c)") + std::to_string(c) + R"(","title":"Chapter","scenes":[)";
        for (int s = 0; s < kScenesPerChapter; ++s) {
            structure += (s ? "," : "") + std::string(R"({"id":"s)") + std::to_string(c * kScenesPerChapter + s) +
                         R"(","title":"Scene"})";
        }
        structure += "]}";
    }
    structure += "]";
    BenchLibrary library(structure);
    const Value doc = make_doc(20'000, 0);  // about 3,000 words a scene
    for (int i = 0; i < kChapters * kScenesPerChapter; ++i) {
        storage::write_scene(kBook, make_scene("s" + std::to_string(i), doc));
    }
    for (auto _ : state) {
        auto scenes = storage::read_all_scenes(kBook);
        if (scenes.size() != kChapters * kScenesPerChapter) state.SkipWithError("scenes missing");
        benchmark::DoNotOptimize(scenes);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kChapters * kScenesPerChapter);
}
BENCHMARK(BM_ReadAllScenes300)->Unit(benchmark::kMillisecond);

}  // namespace
