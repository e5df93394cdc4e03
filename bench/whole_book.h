/*
 * Builds a complete library book on disk and gives the same instance to each caller that asks for
 * it. The first call of whole_book() constructs WholeBook, whose constructor makes each scene with
 * whole_book_scene, writes its pretty bytes to a file of its own and adds its id to the structure
 * text. The manifest is written last, once that text is closed, and the total of the scene bytes
 * stays available through scene_bytes().
 */
#pragma once
// A book of 2,000 scenes (40 chapters of 50, about 49 MB of scene files,
// 24 kB each) in a temporary home of its own, made once per run: the book
// that the whole-book read is measured on, in the call and through the tool.
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_home.h"
#include "json/value.h"
#include "records/record.h"
#include "records/scene.h"

namespace orvik::bench {

namespace fs = std::filesystem;
namespace json = orvik::json;
namespace records = orvik::records;

inline constexpr const char* kWholeBook = "Whole.orvikproj";
inline constexpr int kWholeBookChapters = 40;
inline constexpr int kWholeBookScenesPerChapter = 50;

// A scene of sixteen paragraphs with some marked words: about 24 kB pretty.
inline records::SceneFile whole_book_scene(const std::string& id) {
    json::Array paragraphs;
    for (int p = 0; p < 16; ++p) {
        json::Array runs;
        for (int r = 0; r < 4; ++r) {
            std::string text;
            // Words 0, 7, 14, 21, 28 and 35 hold a two-byte character, so a run is 6 × 8 + 34 × 5
            // = 218 bytes of UTF-8 and its text is not pure ASCII.
            for (int w = 0; w < 40; ++w) text += (w % 7 == 0) ? "Wörter " : "word ";
            json::Value run = json::Value::object({{"type", "text"}, {"text", text}});
            if (r % 2 == 1) {
                run = json::Value::object({{"type", "text"},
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
    // 16 paragraphs × 4 runs × 40 words = 2560, so a change to any of the loops above has to
    // change this number too.
    scene.word_count = 2560;
    scene.updated_at = "2024-01-01T00:00:00+00:00";
    scene.doc = json::Value::object({{"type", "doc"}, {"content", json::Value(std::move(paragraphs))}});
    return scene;
}

class WholeBook {
public:
    WholeBook() : home_("orvik-whole-book-bench") {
        const fs::path book = home_.library_root() / kWholeBook;
        fs::create_directories(book / "scenes");
        std::string structure = "[";
        for (int c = 0; c < kWholeBookChapters; ++c) {
            if (c > 0) structure += ',';
            structure += R"({"id":"c)" + std::to_string(c) + R"(","title":"Chapter )" + std::to_string(c + 1) +
                         R"(","scenes":[)";
            for (int s = 0; s < kWholeBookScenesPerChapter; ++s) {
                // The hyphen keeps the ids unique: without it, scene 23 of chapter 1 and scene 3
                // of chapter 12 would both be s123 and share one file.
                const std::string id = "s" + std::to_string(c) + "-" + std::to_string(s);
                if (s > 0) structure += ',';
                structure += R"({"id":")" + id + R"(","title":"Scene )" + std::to_string(s + 1) + "\"}";
                const std::string bytes = orvik::rec::to_pretty(whole_book_scene(id));
                std::ofstream(book / "scenes" / (id + ".json"), std::ios::binary) << bytes;
                scene_bytes_ += bytes.size();
            }
            structure += "]}";
        }
        structure += "]";
        std::ofstream(book / "manifest.json") << orvik::bench::bench_manifest_json("whole", "Whole", structure);
    }
    void use() const { home_.use(); }
    const fs::path& home_path() const { return home_.path(); }
    std::size_t scene_bytes() const { return scene_bytes_; }

private:
    orvik::bench::BenchHome home_;
    std::size_t scene_bytes_ = 0;
};

inline WholeBook& whole_book() {
    // The static is built on the first call only, which therefore pays for writing all the files;
    // later calls just run use() again.
    static WholeBook book;
    book.use();
    return book;
}

}  // namespace orvik::bench
