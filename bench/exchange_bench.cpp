// Book exchange: the three-way merge of two 6,000-node scenes that each
// changed a few places (the alignment's worst practical case, against the
// baseline of only copying the three versions), and making and opening the
// share file of a 1,000-scene book in a real library.
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_home.h"
#include "cloud/exchange/book_folders.h"

#include "cloud/exchange/making.h"
#include "cloud/exchange/opening.h"
#include "cloud/merge/scene_merge.h"
#include "json/value.h"
#include "json/writer.h"

namespace {

namespace fs = std::filesystem;
using orvik::json::Array;
using orvik::json::Value;
namespace exchange = orvik::exchange;

// The text sits two levels down, as the single text node in the paragraph's content array, so
// changing the text changes the whole paragraph value.
Value paragraph(const std::string& text) {
    return Value::object({{"type", "paragraph"},
                          {"content", Value::array({Value::object({{"type", "text"}, {"text", text}})})}});
}

// The id and time are fixed, so two scenes made here differ only in their nodes. The array is
// taken by value and moved into the document, so a caller that passes an lvalue keeps its own
// copy.
Value scene(Array nodes) {
    return Value::object({{"id", "s"},
                          {"updatedAt", "2024-01-01T00:00:00+00:00"},
                          {"doc", Value::object({{"type", "doc"}, {"content", Value(std::move(nodes))}})}});
}

struct ThreeScenes {
    Value base, mine, theirs;
};

// 6,000 paragraphs; mine rewrites every 100th near the start half, theirs
// every 100th in the second half, so the middles to align are long.
const ThreeScenes& scenes() {
    // Built on the first call and shared by both scene benchmarks. They call scenes() before their
    // loops, so the building is never timed.
    static const ThreeScenes s = [] {
        Array base, mine, theirs;
        for (int i = 0; i < 6000; ++i) base.push_back(paragraph("Paragraph number " + std::to_string(i) + " of the scene."));
        // Both sides start as copies of base, so every paragraph not rewritten below is equal in
        // all three versions.
        mine = theirs = base;
        // Rewrites 50, 150, ... 2950, which is 30 paragraphs. The first 50 stay equal to base, and
        // the last difference is at 2950, leaving a long stretch between the outermost changes.
        for (int i = 50; i < 3000; i += 100) mine[i] = paragraph("Mine rewrote " + std::to_string(i));
        // Rewrites 3050, 3150, ... 5950, again 30 paragraphs. No index is changed on both sides,
        // which is what lets the merge benchmark treat a conflict as an error.
        for (int i = 3050; i < 6000; i += 100) theirs[i] = paragraph("Theirs rewrote " + std::to_string(i));
        return ThreeScenes{scene(base), scene(mine), scene(theirs)};
    }();
    return s;
}

void BM_SceneMerge6000(benchmark::State& state) {
    const auto& s = scenes();
    for (auto _ : state) {
        auto result = orvik::merge::merge_scene_file(&s.base, s.mine, s.theirs);
        if (result.conflict) state.SkipWithError("unexpected conflict");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_SceneMerge6000)->Unit(benchmark::kMillisecond);

void BM_SceneCopyBaseline6000(benchmark::State& state) {
    const auto& s = scenes();
    for (auto _ : state) {
        // The copies die at the end of each iteration, so the baseline includes freeing them as
        // well as making them.
        Value a = s.base, b = s.mine, c = s.theirs;
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_SceneCopyBaseline6000)->Unit(benchmark::kMillisecond);

// A book of 1,000 scenes of 30 paragraphs each in a library of its own.
class ThousandSceneBook {
public:
    // Writes the whole book to disk, so it must be constructed before a timing loop, not inside
    // it.
    ThousandSceneBook() : home_("orvik-bench-exchange") {
        book_ = home_.library_root() / "Big.orvikproj";
        fs::create_directories(book_ / "scenes");
        Array chapter_scenes;
        for (int i = 0; i < 1000; ++i) {
            const std::string id = "scene-" + std::to_string(i);
            Array nodes;
            for (int p = 0; p < 30; ++p) nodes.push_back(paragraph("Scene " + std::to_string(i) + ", paragraph " + std::to_string(p) + "."));
            // The temporary stream is closed at the end of this statement, so each scene file is
            // complete before the next is begun.
            std::ofstream(book_ / "scenes" / (id + ".json")) << orvik::json::to_pretty(scene(nodes));
            chapter_scenes.push_back(Value::object({{"id", id}, {"title", "Scene " + std::to_string(i)}}));
        }
        // One chapter lists all the scenes. Its ids, scene-0 to scene-999, must match the file
        // names written above.
        Value manifest = Value::object(
            {{"schemaVersion", 1}, {"id", "big-book"}, {"title", "Big"}, {"subtitle", ""}, {"author", ""},
             {"synopsis", ""}, {"coverImage", Value::object({{"kind", "generated"}, {"path", Value()}})},
             {"createdAt", "2024-01-01T00:00:00+00:00"}, {"updatedAt", "2024-01-01T00:00:00+00:00"},
             {"lastEditPosition", Value::object({{"chapterId", Value()}, {"sceneId", Value()}})},
             {"structure", Value::array({Value::object({{"id", "c"}, {"title", "C"}, {"scenes", Value(chapter_scenes)}})})},
             {"characters", Value::array()}, {"lore", Value::object({{"hasContent", false}})}});
        std::ofstream(book_ / "manifest.json") << orvik::json::to_pretty(manifest);
    }
    // Both folders derive from the bench home, so exchanges work on this book's own library and
    // application data.
    exchange::ExchangeDirs dirs() const {
        return exchange::ExchangeDirs{home_.library_root(), home_.path() / ".local/share/com.pelmo.orvik-author"};
    }
    fs::path share_file() const { return home_.path() / "big.morvaneshare"; }
    const orvik::bench::BenchHome& home() const { return home_; }

private:
    orvik::bench::BenchHome home_;
    fs::path book_;
};

void BM_MakeShareFile1000Scenes(benchmark::State& state) {
    ThousandSceneBook book;
    for (auto _ : state) {
        auto result = exchange::exchange_create(book.dirs(), "Big.orvikproj", "Ann", "Bob", "cowriter",
                                                book.share_file().string());
        benchmark::DoNotOptimize(result);
        // Clearing the application's exchange folder stays out of the timing and keeps one
        // iteration's records from reaching the next. The share file is not removed, so each
        // iteration is given the same target path.
        state.PauseTiming();
        fs::remove_all(book.dirs().app_folder / "exchange");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MakeShareFile1000Scenes)->Unit(benchmark::kMillisecond);

void BM_OpenShareFile1000Scenes(benchmark::State& state) {
    ThousandSceneBook sender;
    // The share file is made once, before the loop, and every iteration opens that same file.
    exchange::exchange_create(sender.dirs(), "Big.orvikproj", "Ann", "Bob", "cowriter", sender.share_file().string());
    // The receiver has a home of its own, so the opened book does not meet the sender's copy or
    // its exchange records.
    orvik::bench::BenchHome receiver("orvik-bench-receive");
    const exchange::ExchangeDirs dirs{receiver.library_root(), receiver.path() / ".local/share/com.pelmo.orvik-author"};
    fs::create_directories(dirs.library);
    for (auto _ : state) {
        auto result = exchange::exchange_open(dirs, sender.share_file());
        benchmark::DoNotOptimize(result);
        // Untimed, the opened book and the exchange records are both removed, so that each
        // iteration opens the file as if for the first time. The folder name comes from the
        // result, which must still be alive here.
        state.PauseTiming();
        fs::remove_all(dirs.library / result.folder);
        fs::remove_all(dirs.app_folder / "exchange");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenShareFile1000Scenes)->Unit(benchmark::kMillisecond);

}  // namespace
