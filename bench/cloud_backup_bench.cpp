// Cloud backup of an unchanged book against the loopback test service: a
// book of 1,000 files, 20 of them large PNG images, backed up once in the
// set-up; each timed run is a further backup, which must upload nothing
// ("puts" stays 0). Its baseline is reading and hashing (blob id) every
// file of the book once. Also the lossless recompression of a 2 MB image,
// with decoding it once as the baseline.
#if defined(ORVIK_BENCH_HAVE_CLOUD_SERVICE)

#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "base/regular_file.h"
#include "bench_home.h"
#include "cloud/api.h"
#include "cloud/commands.h"
#include "cloud/credentials.h"
#include "cloud/crypto.h"
#include "cloud/register.h"
#include "cloud/sync/backup.h"
#include "cloud/sync/book_files.h"
#include "cloud/sync/register.h"
#include "commands/images/picture_codec.h"
#include "commands/images/png_optimize.h"
#include "dispatch/harness.h"
#include "json/writer.h"
#include "support/cloud_service/cloud_service.h"
#include "support/file_helpers.h"
#include "support/png_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace orvik;
namespace support = orvik::testing;

// Times a repeated cloud backup of an unchanged book against reading and hashing its files, and a
// lossless PNG recompression against a single decode. The two backup benchmarks share one World,
// built on first use: it starts the local service, signs an account in through the command
// harness, writes the book and backs it up once. Each call of world() then points the environment
// at that home and service again. The image benchmarks need none of this and work on a PNG held in
// memory.
constexpr int kFiles = 1000;
constexpr int kImages = 20;

// Builds the JSON text of a command's arguments, the form in which the harness takes them.
std::string args(std::initializer_list<std::pair<const std::string, json::Value>> members) {
    return json::to_compact(json::Value::object(members));
}

// The service, a signed-in account and the book, backed up once.
struct World {
    // Declared first, so HOME already points at the temporary folder while the other members are
    // built, and the folder is removed only after they are gone.
    bench::BenchHome home{"orvik-cloud-bench"};
    support::CloudTestService service;
    std::shared_ptr<cloud::MemoryCredentialStore> store = std::make_shared<cloud::MemoryCredentialStore>();
    support::DispatchHarness harness;
    fs::path book;
    std::uint64_t image_bytes = 0;

    World() {
        service.start();
        ::setenv("MORVANE_CLOUD_URL", service.base_url().c_str(), 1);
        // Credentials are kept in memory for the run. The store is swapped before the first
        // command that signs in, so the session lands in this one.
        cloud::replace_credential_store(store);
        cloud::register_cloud_account_commands(harness.registry());
        cloud::register_cloud_backup_commands(harness.registry());
        const std::string email = "bench@example.com";
        harness.call("cloud_signup", args({{"email", email}, {"password", "correct horse battery"}}));
        // The code is read straight from the test service, which stands in for the user's mailbox;
        // if there is none, an empty code is sent.
        harness.call("cloud_verify", args({{"email", email}, {"code", service.verification_code(email).value_or("")}}));

        book = home.library_root() / "Bench.orvikproj";
        support::write_text(book / "manifest.json",
                            R"({"schemaVersion":1,"id":"book-bench","title":"Bench","createdAt":"2024-01-01T00:00:00+00:00",)"
                            R"("updatedAt":"2024-01-01T00:00:00+00:00","isSample":false,"subtitle":"","author":"",)"
                            R"("synopsis":"","coverImage":{"generatedSeed":{"gradientFrom":"#000000","gradientTo":"#ffffff"},)"
                            R"("kind":"generated","path":null},"lastEditPosition":{"chapterId":null,"sceneId":null},)"
                            R"("structure":[],"characters":[],"lore":{"hasContent":false},"bookType":"fiction"})");
        for (int i = 0; i < kImages; ++i) {
            // The seeds run from 1 to 20, one for each picture, so the pictures are generated from
            // different noise.
            const std::string png = support::make_png({.width = 800, .height = 800, .seed = static_cast<std::uint32_t>(i + 1), .noise = 15});
            image_bytes += png.size();
            support::write_text(book / "images" / ("picture-" + std::to_string(i) + ".png"), png);
        }
        // The manifest takes the remaining place: 20 images, 979 scenes and 1 manifest make 1,000
        // files.
        for (int i = 0; i < kFiles - kImages - 1; ++i) {
            std::string text = "{\"text\":\"";
            // The scene number is repeated in all 40 phrases, so no two scene files have the same
            // content and each needs a blob of its own.
            for (int k = 0; k < 40; ++k) text += "scene " + std::to_string(i) + " line " + std::to_string(k) + ". ";
            text += "\"}";
            support::write_text(book / "scenes" / ("scene-" + std::to_string(i) + ".json"), text);
        }
        // This backup does the uploading that the timed runs must not repeat. If it fails, the
        // constructor throws, and no benchmark measures a book that was never uploaded.
        const auto first = harness.call("cloud_backup_book", args({{"folderName", "Bench.orvikproj"}}));
        if (first.kind != dispatch::AnswerKind::Json) throw std::runtime_error("first backup failed: " + first.body);
    }
};

// The static is built inside the first benchmark that asks for it, before its timed loop starts.
// The environment is set again on every call because other benchmarks of the same run move it.
World& world() {
    static World w;
    w.home.use();
    ::setenv("MORVANE_CLOUD_URL", w.service.base_url().c_str(), 1);
    return w;
}

// The key is random because only the cost of hashing matters here, not the ids. Gathering the file
// list is timed too, since a backup also has to find its files.
void BM_HashBookFilesOnceBaseline(benchmark::State& state) {
    World& w = world();
    const SecretKey key = cloud::random_key();
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        auto gathered = cloud::gather_backup_files(w.home.library_root(), "Bench.orvikproj", true);
        // std::get throws if gathering gave something other than a book, which ends the run
        // instead of timing an empty loop.
        for (const auto& file : std::get<cloud::GatheredBook>(gathered).files) {
            const std::string content = read_regular_file(file.file_path, FileKind::Document);
            bytes += content.size();
            benchmark::DoNotOptimize(cloud::blob_id(key.span(), cloud::as_bytes(content)));
        }
    }
    // The sum already covers all iterations, so it is not multiplied by their number as in the
    // image benchmarks.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_HashBookFilesOnceBaseline)->Unit(benchmark::kMillisecond);

void BM_SecondBackupOfUnchangedBook(benchmark::State& state) {
    World& w = world();
    std::size_t puts = 0;
    for (auto _ : state) {
        // Drops the requests recorded so far, among them the uploads of the set-up; otherwise they
        // would be counted as this run's.
        w.service.clear_requests();
        const auto answer = w.harness.call("cloud_backup_book", args({{"folderName", "Bench.orvikproj"}}));
        if (answer.kind != dispatch::AnswerKind::Json) {
            state.SkipWithError(answer.body.c_str());
            return;
        }
        // The comparison adds 1 for each PUT. The count runs on over all iterations, so a single
        // upload in one of them is enough to fail the benchmark below.
        for (const auto& r : w.service.requests()) puts += r.method == "PUT";
    }
    state.counters["puts"] = static_cast<double>(puts);
    if (puts != 0) state.SkipWithError("an unchanged book uploaded blobs");
}
BENCHMARK(BM_SecondBackupOfUnchangedBook)->Unit(benchmark::kMillisecond);

// At 3 bytes a pixel, 820 × 820 gives 2,017,200 bytes, plus one filter byte for each of the 820
// rows. The fixed seed gives the decoder and the optimiser the same image.
std::string two_megabyte_png() {
    // 820 × 820 RGB in stored blocks: just over 2 MB.
    return support::make_png({.width = 820, .height = 820, .seed = 7, .noise = 15});
}

// Takes the decoded rows and drops them, so the baseline is the decoding alone. Marking the
// pointer as used keeps the compiler from removing the work.
struct NullSink : images::RowSink {
    void begin(std::uint32_t, std::uint32_t, images::PixelFormat) override {}
    void row(const std::uint8_t* pixels) override { benchmark::DoNotOptimize(pixels); }
};

void BM_DecodePng2MBBaseline(benchmark::State& state) {
    const std::string png = two_megabyte_png();
    for (auto _ : state) {
        NullSink sink;
        if (!images::decode_picture(png, sink)) state.SkipWithError("not decoded");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * png.size()));
}
BENCHMARK(BM_DecodePng2MBBaseline)->Unit(benchmark::kMillisecond);

void BM_OptimizePng2MB(benchmark::State& state) {
    const std::string png = two_megabyte_png();
    std::size_t out = 0;
    for (auto _ : state) {
        auto optimized = images::optimize_png(png);
        // Having no result counts as a failure here, as there would be no output size to report.
        if (!optimized) {
            state.SkipWithError("not optimised");
            return;
        }
        out = optimized->size();
    }
    state.counters["in_bytes"] = static_cast<double>(png.size());
    state.counters["out_bytes"] = static_cast<double>(out);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * png.size()));
}
BENCHMARK(BM_OptimizePng2MB)->Unit(benchmark::kMillisecond);

}  // namespace

#endif
