// Reading and writing JSON: a 5 MB scene file and a manifest with many
// chapters, through our reader and writer (as a JSON value and as the
// record), beside the same bytes parsed and written by nlohmann-json, and
// read and written by RapidJSON (the in-place parser the reading goal is
// measured against; its writer from its own document). The limit of a write
// is CopyOfOutput: the written text copied into a new string, as a write
// hands it back. Every benchmark reports the MB/s of the bytes read or
// written.
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "records/book_manifest.h"
#include "records/scene.h"

#ifdef ORVIK_BENCH_HAVE_NLOHMANN
#include <nlohmann/json.hpp>
#endif
#ifdef ORVIK_BENCH_HAVE_RAPIDJSON
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#endif

namespace {

using orvik::json::Array;
using orvik::json::Object;
using orvik::json::Value;
namespace json = orvik::json;
namespace rec = orvik::rec;
namespace records = orvik::records;

// Sized so that the pretty file is about 5 MB.
constexpr std::size_t kSceneBytes = 2900 * 1000;
constexpr int kChapters = 1500;
constexpr int kScenesPerChapter = 12;

const char* const kWords[] = {
    "the", "night", "was", "cold", "and", "Mira", "walked", "along", "river", "whose", "water",
    "caf\xc3\xa9", "na\xc3\xafve", "\xe2\x80\x94", "said", "\"Hello,\"", "she", "whispered", "into", "dark",
    "lantern", "light", "of", "a", "thousand", "stars", "over", "Orvik", "harbour", "\xe2\x80\x9cwait\xe2\x80\x9d",
};

std::string random_sentence(std::mt19937& rng, int words) {
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
    std::string s;
    for (int i = 0; i < words; ++i) {
        if (i) s += ' ';
        s += kWords[pick(rng)];
    }
    s += '.';
    return s;
}

std::string id_of(std::mt19937& rng) {
    static const char hex[] = "0123456789abcdef";
    std::string id = "xxxxxxxx-xxxx-4xxx-8xxx-xxxxxxxxxxxx";
    for (char& c : id) {
        if (c == 'x') c = hex[rng() & 15];
    }
    return id;
}

Value text_node(std::string text, bool bold) {
    Object node{{"type", Value("text")}, {"text", Value(std::move(text))}};
    if (bold) node.emplace("marks", Value(Array{Value(Object{{"type", Value("bold")}})}));
    return Value(std::move(node));
}

// An editor document: paragraphs and headings of text runs, some marked.
Value scene_doc(std::size_t target_bytes) {
    std::mt19937 rng(7);
    Array content;
    std::size_t approx = 0;
    int n = 0;
    while (approx < target_bytes) {
        Array runs;
        int run_count = 1 + static_cast<int>(rng() % 4);
        for (int r = 0; r < run_count; ++r) {
            std::string text = random_sentence(rng, 4 + static_cast<int>(rng() % 24));
            approx += text.size() + 60;
            runs.push_back(text_node(std::move(text), r % 3 == 1));
        }
        bool heading = ++n % 25 == 0;
        Object para{{"type", Value(heading ? "heading" : "paragraph")}, {"content", Value(std::move(runs))}};
        Object attrs{{"textAlign", Value("left")}, {"indent", Value(0u)}};
        if (heading) attrs.emplace("level", Value(2u));
        para.emplace("attrs", Value(std::move(attrs)));
        content.push_back(Value(std::move(para)));
    }
    return Value(Object{{"type", Value("doc")}, {"content", Value(std::move(content))}});
}

records::SceneFile make_scene() {
    records::SceneFile s;
    s.schema_version = 1;
    s.id = "6f1c2a9e-3b7d-4c1e-9a55-0d2b8e7f4a10";
    s.word_count = 812345;
    s.updated_at = "2024-05-01T12:34:56.789+00:00";
    s.doc = scene_doc(kSceneBytes);
    return s;
}

records::BookManifest make_manifest() {
    std::mt19937 rng(11);
    records::BookManifest m;
    m.schema_version = 1;
    m.id = id_of(rng);
    m.title = "The Long Harbour";
    m.subtitle = "Book one";
    m.author = "A. Writer";
    m.synopsis = random_sentence(rng, 80);
    m.cover_image.kind = "generated";
    m.cover_image.generated_seed = records::GeneratedSeed{"#112233", "#ddeeff"};
    m.created_at = "2024-01-01T00:00:00+00:00";
    m.updated_at = "2024-05-01T12:34:56.789+00:00";
    for (int c = 0; c < kChapters; ++c) {
        records::ChapterNode ch;
        ch.id = id_of(rng);
        ch.title = "Chapter " + std::to_string(c + 1) + ": " + random_sentence(rng, 3);
        for (int s = 0; s < kScenesPerChapter; ++s) {
            ch.scenes.push_back(records::SceneNode{id_of(rng), random_sentence(rng, 4)});
        }
        m.structure.push_back(std::move(ch));
    }
    for (int i = 0; i < 200; ++i) m.characters.push_back(records::CharacterSummary{id_of(rng), random_sentence(rng, 2)});
    for (int i = 0; i < 6; ++i) {
        m.board_columns.push_back(records::BoardColumn{id_of(rng), random_sentence(rng, 2), "#aabbcc", i == 3});
    }
    m.extra.emplace("editorState", Value(Object{{"zoom", Value(1.25)}, {"panel", Value("outline")}}));
    return m;
}

// The files' bytes, and what reading them gives, as a command would hold it
// before writing it back.
struct Documents {
    std::string scene_bytes = rec::to_pretty(make_scene());
    std::string manifest_bytes = rec::to_pretty(make_manifest());
    records::SceneFile scene = rec::from_bytes<records::SceneFile>(scene_bytes);
    records::BookManifest manifest = rec::from_bytes<records::BookManifest>(manifest_bytes);
    Value scene_value = json::parse(scene_bytes);
    Value manifest_value = json::parse(manifest_bytes);
};

const Documents& docs() {
    static const Documents d;
    return d;
}

const std::string& bytes_of(bool scene) { return scene ? docs().scene_bytes : docs().manifest_bytes; }

void count_bytes(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

// ---- ours -------------------------------------------------------------------

void OursReadValue(benchmark::State& state, bool scene) {
    const std::string& in = bytes_of(scene);
    for (auto _ : state) benchmark::DoNotOptimize(json::parse(in));
    count_bytes(state, in.size());
}

void OursReadRecord(benchmark::State& state, bool scene) {
    const std::string& in = bytes_of(scene);
    for (auto _ : state) {
        if (scene) {
            benchmark::DoNotOptimize(rec::from_bytes<records::SceneFile>(in));
        } else {
            benchmark::DoNotOptimize(rec::from_bytes<records::BookManifest>(in));
        }
    }
    count_bytes(state, in.size());
}

// Whether the bytes read as one JSON value, nothing built (the check of a
// stored scene and of every scene file of the listing).
void OursCheckValue(benchmark::State& state, bool scene) {
    const std::string& in = bytes_of(scene);
    for (auto _ : state) {
        json::Reader r(in, true);
        r.check_value();
        r.finish();
    }
    count_bytes(state, in.size());
}

void OursWriteValue(benchmark::State& state, bool scene, bool pretty) {
    const Value& v = scene ? docs().scene_value : docs().manifest_value;
    std::size_t size = 0;
    for (auto _ : state) {
        std::string out = pretty ? json::to_pretty(v) : json::to_compact(v);
        size = out.size();
        benchmark::DoNotOptimize(out);
    }
    count_bytes(state, size);
}

void OursWriteRecord(benchmark::State& state, bool scene, bool pretty) {
    std::size_t size = 0;
    for (auto _ : state) {
        std::string out = scene ? (pretty ? rec::to_pretty(docs().scene) : rec::to_compact(docs().scene))
                                : (pretty ? rec::to_pretty(docs().manifest) : rec::to_compact(docs().manifest));
        size = out.size();
        benchmark::DoNotOptimize(out);
    }
    count_bytes(state, size);
}

// The floor of every write: its bytes copied into a string of their own
// (the allocation, the first touch of its pages and the copy).
void CopyOfOutput(benchmark::State& state, bool scene, bool pretty) {
    const Value& v = scene ? docs().scene_value : docs().manifest_value;
    const std::string text = pretty ? json::to_pretty(v) : json::to_compact(v);
    for (auto _ : state) {
        std::string out(text);
        benchmark::DoNotOptimize(out);
    }
    count_bytes(state, text.size());
}

BENCHMARK_CAPTURE(OursReadValue, scene, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursReadRecord, scene, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursWriteValue, scene_pretty, true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursWriteRecord, scene_pretty, true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursWriteValue, scene_compact, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursCheckValue, scene, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursReadValue, manifest, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursReadRecord, manifest, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursWriteValue, manifest_pretty, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursWriteRecord, manifest_pretty, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursWriteValue, manifest_compact, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CopyOfOutput, scene_pretty, true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CopyOfOutput, scene_compact, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CopyOfOutput, manifest_pretty, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CopyOfOutput, manifest_compact, false, false)->Unit(benchmark::kMillisecond);

// ---- nlohmann-json, the same bytes ---------------------------------------------

#ifdef ORVIK_BENCH_HAVE_NLOHMANN
const nlohmann::json& nlohmann_doc(bool scene) {
    static const nlohmann::json s = nlohmann::json::parse(docs().scene_bytes);
    static const nlohmann::json m = nlohmann::json::parse(docs().manifest_bytes);
    return scene ? s : m;
}

void NlohmannRead(benchmark::State& state, bool scene) {
    const std::string& in = bytes_of(scene);
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(in));
    count_bytes(state, in.size());
}

void NlohmannWrite(benchmark::State& state, bool scene, bool pretty) {
    const nlohmann::json& j = nlohmann_doc(scene);
    std::size_t size = 0;
    for (auto _ : state) {
        std::string out = pretty ? j.dump(2) : j.dump();
        size = out.size();
        benchmark::DoNotOptimize(out);
    }
    count_bytes(state, size);
}

BENCHMARK_CAPTURE(NlohmannRead, scene, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(NlohmannWrite, scene_pretty, true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(NlohmannWrite, scene_compact, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(NlohmannRead, manifest, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(NlohmannWrite, manifest_pretty, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(NlohmannWrite, manifest_compact, false, false)->Unit(benchmark::kMillisecond);
#endif

// ---- RapidJSON, the same bytes -------------------------------------------------

#ifdef ORVIK_BENCH_HAVE_RAPIDJSON
// Its document with its default settings (its own pool allocator, no UTF-8
// check), dropped at the end of each iteration as ours is. In situ: the
// strings are decoded into the input itself, so each iteration first makes a
// fresh copy of the bytes (counted).
void RapidjsonRead(benchmark::State& state, bool scene, bool in_situ) {
    const std::string& in = bytes_of(scene);
    for (auto _ : state) {
        rapidjson::Document d;
        if (in_situ) {
            std::string copy = in;
            d.ParseInsitu(copy.data());
        } else {
            d.Parse(in.data(), in.size());
        }
        if (d.HasParseError()) state.SkipWithError("RapidJSON could not read the document");
        benchmark::DoNotOptimize(d);
    }
    count_bytes(state, in.size());
}

// Its writer from its document, into its own buffer, pretty with two
// spaces as ours.
const rapidjson::Document& rapidjson_doc(bool scene) {
    static const auto parsed = [](const std::string& bytes) {
        auto d = std::make_unique<rapidjson::Document>();
        d->Parse(bytes.data(), bytes.size());
        return d;
    };
    static const auto s = parsed(docs().scene_bytes);
    static const auto m = parsed(docs().manifest_bytes);
    return scene ? *s : *m;
}

void RapidjsonWrite(benchmark::State& state, bool scene, bool pretty) {
    const rapidjson::Document& d = rapidjson_doc(scene);
    std::size_t size = 0;
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        if (pretty) {
            rapidjson::PrettyWriter<rapidjson::StringBuffer> w(buffer);
            w.SetIndent(' ', 2);
            d.Accept(w);
        } else {
            rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
            d.Accept(w);
        }
        size = buffer.GetSize();
        benchmark::DoNotOptimize(buffer.GetString());
    }
    count_bytes(state, size);
}

BENCHMARK_CAPTURE(RapidjsonRead, scene, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RapidjsonRead, scene_in_situ, true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RapidjsonRead, manifest, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RapidjsonRead, manifest_in_situ, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RapidjsonWrite, scene_pretty, true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RapidjsonWrite, scene_compact, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RapidjsonWrite, manifest_pretty, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RapidjsonWrite, manifest_compact, false, false)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
