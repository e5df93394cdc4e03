// Merging books: two generated books of 1,000 scenes each (the second a copy
// of the first, so that every chapter and scene identifier clashes and gets a
// new one) merged into a new book of a library in a temporary home. Baselines
// in the same run: copying the same files into a new folder through the same
// atomic writer (the merge's floor), and replacing the identifiers of the
// manifest text pair by pair instead of in one pass.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_home.h"

#include "base/atomic_file.h"
#include "base/uuid.h"
#include "commands/merge/book_files.h"
#include "commands/merge/merge_projects.h"
#include "json/value.h"
#include "json/writer.h"
#include "records/book_manifest.h"

namespace {

namespace fs = std::filesystem;
namespace json = orvik::json;
namespace records = orvik::records;

constexpr int kScenes = 1000;
constexpr int kScenesPerChapter = 20;

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A scene of six paragraphs of about 300 words.
std::string scene_text(const std::string& id) {
    json::Array paragraphs;
    for (int p = 0; p < 6; ++p) {
        std::string text;
        for (int w = 0; w < 50; ++w) text += "word ";
        paragraphs.push_back(json::Value::object(
            {{"content", json::Value::array({json::Value::object({{"text", text}, {"type", "text"}})})},
             {"type", "paragraph"}}));
    }
    return json::to_pretty(json::Value::object({
        {"doc", json::Value::object({{"content", json::Value(std::move(paragraphs))}, {"type", "doc"}})},
        {"id", id},
        {"schemaVersion", 1},
        {"updatedAt", "2024-01-01T00:00:00+00:00"},
        {"wordCount", 300},
    }));
}

struct GeneratedLibrary {
    orvik::bench::BenchHome home{"orvik-merge-bench"};
    std::string manifest_text;
    std::vector<std::string> ids;

    GeneratedLibrary() {
        records::BookManifest manifest;
        manifest.schema_version = 1;
        manifest.id = orvik::new_uuid_v4();
        manifest.title = "Generated";
        manifest.cover_image.kind = "generated";
        manifest.created_at = manifest.updated_at = "2024-01-01T00:00:00+00:00";
        const fs::path book = home.library_root() / "Generated.orvikproj";
        for (int scene = 0; scene < kScenes; ++scene) {
            if (scene % kScenesPerChapter == 0) {
                manifest.structure.push_back({orvik::new_uuid_v4(), fmt::format("Chapter {}", scene / kScenesPerChapter), {}});
                ids.push_back(manifest.structure.back().id);
            }
            const std::string id = orvik::new_uuid_v4();
            ids.push_back(id);
            manifest.structure.back().scenes.push_back({id, fmt::format("Scene {}", scene)});
            write_file(book / "scenes" / (id + ".json"), scene_text(id));
        }
        for (int character = 0; character < 20; ++character) {
            const std::string id = orvik::new_uuid_v4();
            write_file(book / "characters" / (id + ".json"), R"({"id":")" + id + R"(","name":"Someone"})");
        }
        write_file(book / "manifest.json", orvik::rec::to_pretty(manifest));
        manifest_text = orvik::rec::to_compact(manifest);
    }
};

GeneratedLibrary& library() {
    static GeneratedLibrary generated;
    generated.home.use();
    return generated;
}

void remove_merged(const GeneratedLibrary& generated) {
    for (const auto& entry : fs::directory_iterator(generated.home.library_root())) {
        if (entry.path().filename() != "Generated.orvikproj") fs::remove_all(entry.path());
    }
}

void BM_MergeTwoBooksOf1000Scenes(benchmark::State& state) {
    GeneratedLibrary& generated = library();
    for (auto _ : state) {
        const orvik::merge::MergeResult result = orvik::merge::merge_projects(
            "Merged", {"Generated.orvikproj", "Generated.orvikproj"}, orvik::merge::RedrawnChapters{});
        benchmark::DoNotOptimize(result.folder_name);
        state.PauseTiming();
        remove_merged(generated);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MergeTwoBooksOf1000Scenes)->Unit(benchmark::kMillisecond);

// The floor: read every file of both books and write it into a new folder.
void BM_CopyTwoBooksOf1000Scenes(benchmark::State& state) {
    GeneratedLibrary& generated = library();
    const fs::path book = generated.home.library_root() / "Generated.orvikproj";
    for (auto _ : state) {
        const fs::path target = generated.home.library_root() / "Copy.orvikproj";
        for (int copy = 0; copy < 2; ++copy) {
            for (const auto& entry : fs::recursive_directory_iterator(book)) {
                if (!entry.is_regular_file()) continue;
                std::ifstream in(entry.path(), std::ios::binary);
                const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                const fs::path to = target / fmt::format("{}-{}", copy, fs::relative(entry.path(), book).string());
                fs::create_directories(to.parent_path());
                orvik::write_file_atomic(to, bytes);
            }
        }
        state.PauseTiming();
        remove_merged(generated);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CopyTwoBooksOf1000Scenes)->Unit(benchmark::kMillisecond);

orvik::merge::IdRemap remap_of(const std::vector<std::string>& ids) {
    orvik::merge::IdRemap remap;
    for (const std::string& id : ids) remap.emplace(id, orvik::new_uuid_v4());
    return remap;
}

// The manifest text of the second book with its 1,050 ids replaced.
void BM_ReplaceIdsInOnePass(benchmark::State& state) {
    const GeneratedLibrary& generated = library();
    const orvik::merge::IdRemap remap = remap_of(generated.ids);
    for (auto _ : state) benchmark::DoNotOptimize(orvik::merge::replace_ids_in_text(generated.manifest_text, remap));
}
BENCHMARK(BM_ReplaceIdsInOnePass)->Unit(benchmark::kMicrosecond);

// The baseline: one search over the text per remapped id.
void BM_ReplaceIdsPairByPair(benchmark::State& state) {
    const GeneratedLibrary& generated = library();
    const orvik::merge::IdRemap remap = remap_of(generated.ids);
    for (auto _ : state) {
        std::string text = generated.manifest_text;
        for (const auto& [from, to] : remap) {
            for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
                text.replace(at, from.size(), to);
            }
        }
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_ReplaceIdsPairByPair)->Unit(benchmark::kMicrosecond);

}  // namespace
