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

constexpr const char* kBook = "Whole.orvikproj";
constexpr int kChapters = 40;
constexpr int kScenesPerChapter = 50;

// A scene of sixteen paragraphs with some marked words: about 24 kB pretty.
records::SceneFile scene_file(const std::string& id) {
    json::Array paragraphs;
    for (int p = 0; p < 16; ++p) {
        json::Array runs;
        for (int r = 0; r < 4; ++r) {
            std::string text;
            for (int w = 0; w < 40; ++w) text += (w % 7 == 0) ? "Wörter " : "word ";
            json::Value run = json::Value::object({{"type", "text"}, {"text", text}});
            if (r % 2 == 1) {
                run = json::Value::object(
                    {{"type", "text"},
                     {"text", text},
                     {"marks", json::Value::array({json::Value::object({{"type", "em"}})})}});
            }
            runs.push_back(std::move(run));
        }
        paragraphs.push_back(json::Value::object({{"type", "paragraph"},
                                                  {"attrs", json::Value::object({{"indent", 0.5}})},
                                                  {"content", json::Value(std::move(runs))}}));
    }
    records::SceneFile scene;
    scene.schema_version = 1;
    scene.id = id;
    scene.word_count = 2560;
    scene.updated_at = "2024-01-01T00:00:00+00:00";
    scene.doc = json::Value::object({{"type", "doc"}, {"content", json::Value(std::move(paragraphs))}});
    return scene;
}

class WholeBook {
public:
    WholeBook() : home_("orvik-whole-book-bench") {
        const fs::path book = home_.library_root() / kBook;
        fs::create_directories(book / "scenes");
        std::string structure = "[";
        for (int c = 0; c < kChapters; ++c) {
            if (c > 0) structure += ',';
            structure += R"({"id":"c)" + std::to_string(c) + R"(","title":"Chapter )" + std::to_string(c + 1) +
                         R"(","scenes":[)";
            for (int s = 0; s < kScenesPerChapter; ++s) {
                const std::string id = "s" + std::to_string(c) + "-" + std::to_string(s);
                if (s > 0) structure += ',';
                structure += R"({"id":")" + id + R"(","title":"Scene )" + std::to_string(s + 1) + "\"}";
                const std::string bytes = orvik::rec::to_pretty(scene_file(id));
                std::ofstream(book / "scenes" / (id + ".json"), std::ios::binary) << bytes;
                scene_bytes_ += bytes.size();
            }
            structure += "]}";
        }
        structure += "]";
        std::ofstream(book / "manifest.json") << orvik::bench::bench_manifest_json("whole", "Whole", structure);
    }
    void use() const { home_.use(); }
    std::size_t scene_bytes() const { return scene_bytes_; }

private:
    orvik::bench::BenchHome home_;
    std::size_t scene_bytes_ = 0;
};

WholeBook& whole_book() {
    static WholeBook book;
    book.use();
    return book;
}

// The answer as the command gives it.
std::string streamed_answer() { return storage::read_all_scenes_json(kBook); }

// The answer made from every scene held as a value first.
std::string answer_from_values() {
    return orvik::dispatch::make_answer(storage::read_all_scenes(kBook)).body;
}

// The growth of the resident peak over one call, in MiB.
double peak_growth_mib(const std::function<std::string()>& answer) {
    return orvik::bench::child_peak_growth_mib([] {}, [&] {
        const std::string text = answer();
        benchmark::DoNotOptimize(text.data());
    });
}

void run(benchmark::State& state, const std::function<std::string()>& answer) {
    WholeBook& book = whole_book();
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
