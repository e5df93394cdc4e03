// The library screen: list_projects over 300 books of 50 scenes each, every
// one a real folder of a library in a temporary home; once with every cover
// already small, once with one oversized uploaded cover that the listing
// shrinks (put back before each run); and as the baseline, a plain loop that
// reads every manifest and scene file of the library once.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench_home.h"

#include "commands/images/picture_codec.h"
#include "commands/library/listing.h"
#include "json/value.h"
#include "json/writer.h"
#include "records/book_manifest.h"
#include "records/scene.h"

namespace {

namespace fs = std::filesystem;
namespace records = orvik::records;

// The number of books check() expects of each listing, and the items reported per iteration, so
// the item rates of this benchmark are books a second.
constexpr int kBooks = 300;
constexpr int kScenes = 50;
// Has to equal the title manifest(0) gives plus ".orvikproj": the constructor names the folders
// after the titles, and the cover methods write into this one without creating it.
constexpr const char* kCoverBook = "Book 0.orvikproj";

// Truncates, so a shorter manifest written over a longer one leaves no old tail behind. The stream
// creates the file but not its folder, which has to exist already.
void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A scene of a few paragraphs, about 300 words.
records::SceneFile scene_file(const std::string& id) {
    namespace json = orvik::json;
    json::Array paragraphs;
    for (int p = 0; p < 6; ++p) {
        std::string text;
        for (int w = 0; w < 50; ++w) text += "word ";
        paragraphs.push_back(json::Value::object(
            {{"type", "paragraph"},
             {"content", json::Value::array({json::Value::object({{"type", "text"}, {"text", text}})})}}));
    }
    records::SceneFile scene;
    scene.schema_version = 1;
    scene.id = id;
    // Equals the 6 × 50 words of the text above, so a count from the text and a count from this
    // field agree.
    scene.word_count = 300;
    scene.updated_at = "2024-01-01T00:00:00+00:00";
    scene.doc = json::Value::object({{"type", "doc"}, {"content", json::Value(std::move(paragraphs))}});
    return scene;
}

// The same number gives the same manifest; the constructor relies on this when it calls
// manifest(0) again for the two versions of the first book.
records::BookManifest manifest(int book) {
    records::BookManifest m;
    m.schema_version = 1;
    m.id = "book-" + std::to_string(book);
    m.title = "Book " + std::to_string(book);
    m.author = "Author";
    m.cover_image.kind = "generated";
    m.cover_image.generated_seed = records::GeneratedSeed{"#0f172a", "#38bdf8"};
    // Keeps the seconds at two digits, from 10 to 59, so the timestamp stays well formed. The
    // times repeat: books 0 and 50 both get second 10.
    m.created_at = "2024-01-01T00:00:" + std::to_string(10 + book % 50) + "+00:00";
    m.updated_at = m.created_at;
    records::ChapterNode chapter{.id = "c-" + std::to_string(book), .title = "Chapter 1", .scenes = {}};
    for (int s = 0; s < kScenes; ++s) {
        // The constructor names the scene file after this id, so the first scene of book 3 is
        // "book-3-s0" here and scenes/book-3-s0.json on disk.
        chapter.scenes.push_back(records::SceneNode{.id = m.id + "-s" + std::to_string(s), .title = "Scene"});
    }
    m.structure.push_back(std::move(chapter));
    return m;
}

// A 3000 × 2000 photo-like picture as a JPEG of a few megabytes.
std::string oversized_cover() {
    orvik::images::Picture picture;
    picture.width = 3000;
    picture.height = 2000;
    // Three bytes a pixel, 18,000,000 in all.
    picture.pixels.resize(std::size_t{3000} * 2000 * 3);
    std::mt19937 rng(3);
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
        // i / 3 is the pixel and % 3000 its column, so the three bytes of a pixel share a ramp
        // from 0 at the left to 127 at the right. Noise of 0 to 63, drawn for each byte, brings
        // the sum to 190 at most, which fits a byte, and keeps the JPEG from compressing to almost
        // nothing.
        picture.pixels[i] = static_cast<std::uint8_t>((i / 3 % 3000) * 255 / 3000 / 2 + rng() % 64);
    }
    return orvik::images::encode_jpeg(picture, 95).value();
}

// Owns the library on disk and the prepared bytes that switch its first book between a generated
// and an uploaded cover. The whole library is written once, in the constructor; after that the
// methods touch only the manifest and cover files of that one book.
class BenchLibrary {
public:
    // Writes 300 manifests and 300 × 50 = 15000 scene files, then prepares the cover variants in
    // memory. The first book starts out with its plain manifest and no cover file.
    BenchLibrary() : home_("orvik-library-bench") {
        const fs::path root = home_.library_root();
        // The document is built once and copied for each scene; only the id changes.
        const records::SceneFile sample = scene_file("x");
        for (int b = 0; b < kBooks; ++b) {
            const records::BookManifest m = manifest(b);
            const fs::path book = root / (m.title + ".orvikproj");
            fs::create_directories(book / "scenes");
            write_file(book / "manifest.json", orvik::rec::to_pretty(m));
            // manifest() makes exactly one chapter, so structure[0] holds every scene of the book.
            for (const records::SceneNode& node : m.structure[0].scenes) {
                records::SceneFile scene = sample;
                scene.id = node.id;
                write_file(book / "scenes" / (node.id + ".json"), orvik::rec::to_pretty(scene));
            }
        }
        cover_book_ = root / kCoverBook;
        cover_ = oversized_cover();
        records::BookManifest m = manifest(0);
        m.cover_image.kind = "uploaded";
        // The name put_back_oversized_cover() writes the picture under. The bytes are a JPEG
        // despite the extension.
        m.cover_image.path = "cover.png";
        cover_manifest_ = orvik::rec::to_pretty(m);
        plain_manifest_ = orvik::rec::to_pretty(manifest(0));
    }

    void use() const { home_.use(); }
    fs::path root() const { return home_.library_root(); }

    // The first book names an oversized uploaded cover again.
    void put_back_oversized_cover() const {
        // Clears a cover.jpg that an earlier listing may have left, so each run starts from the
        // same files. With an error_code the removal does not throw, and a missing file is no
        // error.
        std::error_code error;
        fs::remove(cover_book_ / "cover.jpg", error);
        write_file(cover_book_ / "cover.png", cover_);
        write_file(cover_book_ / "manifest.json", cover_manifest_);
    }
    // Returns the first book to the state the constructor left it in, whichever cover files exist
    // at the time. The benchmarks call it so that neither their order nor a filter changes what
    // they measure.
    void remove_cover() const {
        std::error_code error;
        fs::remove(cover_book_ / "cover.jpg", error);
        fs::remove(cover_book_ / "cover.png", error);
        write_file(cover_book_ / "manifest.json", plain_manifest_);
    }
    std::size_t cover_size() const { return cover_.size(); }

private:
    orvik::bench::BenchHome home_;
    fs::path cover_book_;
    // Kept encoded, so putting the cover back costs a file write and not a new JPEG encoding.
    std::string cover_;
    std::string cover_manifest_;
    std::string plain_manifest_;
};

// The first call builds the library, and it lives until the process ends. Callers fetch it before
// their timing loop, so the thousands of writes are not measured. use() runs at every call,
// because list_projects() takes no path and has to find this home.
BenchLibrary& library() {
    static BenchLibrary instance;
    instance.use();
    return instance;
}

// Keeps a listing that found nothing, or skipped the scenes, from passing as a fast one. It runs
// inside the timing but only compares two numbers.
void check(benchmark::State& state, const std::vector<records::BookSummary>& books) {
    if (books.size() != kBooks) {
        state.SkipWithError("wrong number of books");
        // Leaves before front(), which would be undefined on an empty list.
        return;
    }
    // Each book sums to 50 × 300 = 15000 words, so it does not matter which one the listing puts
    // first.
    if (books.front().word_count != kScenes * 300u) state.SkipWithError("wrong word count");
}

void BM_ListProjects(benchmark::State& state) {
    library().remove_cover();
    for (auto _ : state) {
        auto books = orvik::library::list_projects();
        check(state, books);
        benchmark::DoNotOptimize(books);
    }
    state.SetItemsProcessed(state.iterations() * kBooks);
}
BENCHMARK(BM_ListProjects)->Unit(benchmark::kMillisecond);

// The baseline: open, fstat, read into a string of its own and close every
// manifest and scene file, the names known beforehand.
void BM_ReadEveryFileOnce(benchmark::State& state) {
    // The list comes to 300 × (1 + 50) = 15300 paths; cover files are not part of it.
    library().remove_cover();
    std::vector<std::string> paths;
    for (const auto& book : fs::directory_iterator(library().root())) {
        if (!book.is_directory()) continue;
        paths.push_back((book.path() / "manifest.json").string());
        for (const auto& scene : fs::directory_iterator(book.path() / "scenes")) paths.push_back(scene.path().string());
    }
    for (auto _ : state) {
        std::size_t total = 0;
        for (const std::string& path : paths) {
            std::string buffer;
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            // Zeroed, so if fstat fills nothing in, the size is 0 and the buffer below is a single
            // byte.
            struct stat info {};
            ::fstat(fd, &info);
            buffer.resize(static_cast<std::size_t>(info.st_size) + 1);
            const ssize_t got = ::read(fd, buffer.data(), buffer.size());
            ::close(fd);
            // A failed read returns -1, which would become a huge number as size_t, so it counts
            // as 0 bytes.
            total += static_cast<std::size_t>(got > 0 ? got : 0);
            benchmark::DoNotOptimize(buffer);
        }
        benchmark::DoNotOptimize(total);
    }
    state.counters["files"] = static_cast<double>(paths.size());
    // Counts books and not files, so the rate compares directly with that of BM_ListProjects.
    state.SetItemsProcessed(state.iterations() * kBooks);
}
BENCHMARK(BM_ReadEveryFileOnce)->Unit(benchmark::kMillisecond);

void BM_ListProjectsShrinkingOneCover(benchmark::State& state) {
    BenchLibrary& lib = library();
    for (auto _ : state) {
        // The listing replaces the oversized cover, so without this step the second iteration
        // would find nothing to shrink. The timer is paused because writing a few megabytes is not
        // part of a listing.
        state.PauseTiming();
        lib.put_back_oversized_cover();
        state.ResumeTiming();
        auto books = orvik::library::list_projects();
        check(state, books);
        benchmark::DoNotOptimize(books);
    }
    // The library is shared, so it is handed on without the uploaded cover.
    lib.remove_cover();
    state.counters["cover_bytes"] = static_cast<double>(lib.cover_size());
    state.SetItemsProcessed(state.iterations() * kBooks);
}
BENCHMARK(BM_ListProjectsShrinkingOneCover)->Unit(benchmark::kMillisecond);

}  // namespace
