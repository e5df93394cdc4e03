// Backing up and verifying a generated book (5,000 files, half text, half
// incompressible like pictures) against its baseline: compressing the same
// bytes once with zlib at the same level. The walk, CRC, ZIP framing, write,
// verification read-back and file handling should add at most 30 %.
//
// Restoring the same book's archive against its baseline: the restore as it
// was before each unpacked file and its folder were synced (the same
// unpacking, manifest and move, without the syncs). Synced, it should take
// at most 1.3 times as long.
//
// Arguments: file count and total megabytes (scale the size down for a
// quick run: --benchmark_filter='/5000/40').
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include "bench_home.h"
#include <fcntl.h>
#include <unistd.h>

#include "base/atomic_file.h"
#include "base/zip.h"
#include "commands/backup/archive.h"
#include "commands/backup/backup_book.h"
#include "commands/backup/restore.h"
#include "records/backup.h"
#include "records/book_manifest.h"

namespace fs = std::filesystem;

namespace {

// Measures a verified backup against a bare zlib pass, and a restore against one without syncs, on
// a generated library for each pair of file count and megabytes. book() builds a library when
// first asked and afterwards only points the environment back at its home. archive_of() likewise
// makes one archive a book, which both restore benchmarks unpack. The backup and restore loops
// delete their output with the timer paused, so each pass starts from the same state. Throughput
// is always taken over the generated content bytes, which makes the figures directly comparable.
struct GeneratedBook {
    std::unique_ptr<orvik::bench::BenchHome> home;
    std::string folder = "Bench.orvikproj";
    std::vector<fs::path> files;
    std::uint64_t bytes = 0;
};

// Strings words from the list together, picked by the upper bits of a linear congruential
// generator, so the result compresses like prose. The last word may run past the size by at most 8
// bytes, which the 16 spare bytes hold without a reallocation, and the resize cuts it off. The
// seed is passed by reference and moves on, so the next file gets different text.
std::string text_bytes(std::size_t size, std::uint32_t& seed) {
    static const char* words[] = {"the",   "river", "night", "walked", "slowly", "towards", "a",     "house",
                                  "where", "she",   "had",   "never",  "been",   "before",  "light", "and",
                                  "quiet", "voice", "said",  "nothing", "again", "under",   "stone", "rain"};
    std::string out;
    out.reserve(size + 16);
    while (out.size() < size) {
        seed = seed * 1664525u + 1013904223u;
        out += words[(seed >> 16) % 24];
        out += (seed >> 8) % 11 == 0 ? ".\n" : " ";
    }
    out.resize(size);
    return out;
}

// Takes the top byte of each generator step, because the low bits of such a generator repeat in
// short cycles and would let zlib compress what should stay incompressible.
std::string random_bytes(std::size_t size, std::uint32_t& seed) {
    std::string out(size, '\0');
    for (auto& c : out) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

// The returned reference stays good for the whole run, since a std::map never moves its elements;
// archive_of() relies on this when it uses the address as a key. The fixed starting seed gives the
// same content in every run.
GeneratedBook& book(int file_count, int megabytes) {
    static std::map<std::pair<int, int>, GeneratedBook> books;
    GeneratedBook& b = books[{file_count, megabytes}];
    if (b.home) {
        b.home->use();
        return b;
    }
    b.home = std::make_unique<orvik::bench::BenchHome>("orvik-backup-bench");
    const fs::path folder = b.home->library_root() / b.folder;
    fs::create_directories(folder);
    orvik::records::BookManifest manifest;
    manifest.schema_version = 1;
    manifest.id = "bench-book";
    manifest.title = "Bench";
    std::ofstream(folder / "manifest.json") << orvik::rec::to_pretty(manifest);
    // Rounded down to whole bytes: 40 MB over 5,000 files is 8,000 bytes a file, 200 MB is 40,000.
    const std::size_t each = static_cast<std::size_t>(megabytes) * 1'000'000 / static_cast<std::size_t>(file_count);
    std::uint32_t seed = 7;
    for (int i = 0; i < file_count; ++i) {
        const bool picture = i % 2 == 1;
        // Even numbers are text and odd ones pictures, over 50 subfolders: file 7 becomes
        // images/d7/f7.jpg and file 8 scenes/d8/f8.json. With 5,000 files each subfolder holds
        // 100.
        const fs::path sub = folder / (picture ? "images" : "scenes") / ("d" + std::to_string(i % 50));
        fs::create_directories(sub);
        const fs::path path = sub / ("f" + std::to_string(i) + (picture ? ".jpg" : ".json"));
        const std::string content = picture ? random_bytes(each, seed) : text_bytes(each, seed);
        std::ofstream(path, std::ios::binary) << content;
        b.files.push_back(path);
        // Counts the generated files only; the manifest is in neither the list nor the total.
        b.bytes += content.size();
    }
    fs::create_directories(b.home->path() / "dest");
    return b;
}

void BM_ZlibBaseline(benchmark::State& state) {
    GeneratedBook& b = book(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<unsigned char> in(256 * 1024), out(512 * 1024);
    for (auto _ : state) {
        z_stream z{};
        // Negative window bits select raw deflate, the form a ZIP entry holds, without zlib's
        // header and checksum. The checksum work of the backup therefore stays out of the
        // baseline.
        deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        std::uint64_t produced = 0;
        for (const auto& path : b.files) {
            // Each file is a stream of its own, as in an archive, while the compressor's memory is
            // allocated just once a pass.
            deflateReset(&z);
            std::ifstream file(path, std::ios::binary);
            for (;;) {
                file.read(reinterpret_cast<char*>(in.data()), static_cast<std::streamsize>(in.size()));
                const auto got = static_cast<uInt>(file.gcount());
                // A short read marks the end of the file. A file that exactly fills the buffer
                // needs one more round, which reads 0 bytes and still finishes the stream.
                const bool last = got < in.size();
                z.next_in = in.data();
                z.avail_in = got;
                // A full output buffer means deflate may hold more, so it is called again until it
                // leaves space.
                do {
                    z.next_out = out.data();
                    z.avail_out = static_cast<uInt>(out.size());
                    deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
                    produced += out.size() - z.avail_out;
                } while (z.avail_out == 0);
                if (last) break;
            }
        }
        deflateEnd(&z);
        benchmark::DoNotOptimize(produced);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.bytes));
}

void BM_BackupAndVerify(benchmark::State& state) {
    GeneratedBook& b = book(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    orvik::records::BackupPrefs prefs;
    prefs.destination = (b.home->path() / "dest").string();
    for (auto _ : state) {
        const auto result = orvik::backup::back_up_book(b.home->library_root(), b.folder, prefs);
        state.PauseTiming();
        state.counters["archive_MB"] = static_cast<double>(result.size) / 1e6;
        // Deletes the archive off the clock, so archives don't pile up in the destination from
        // pass to pass.
        fs::remove_all(b.home->path() / "dest" / "Morvane Backups");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.bytes));
}

// The archive of the generated book, made once.
const fs::path& archive_of(GeneratedBook& b) {
    static std::map<const GeneratedBook*, fs::path> archives;
    fs::path& archive = archives[&b];
    // An empty path means that this book has no archive yet. Both restore benchmarks call this
    // ahead of their loops, so the backup is never part of their time.
    if (archive.empty()) {
        orvik::records::BackupPrefs prefs;
        prefs.destination = (b.home->path() / "dest").string();
        archive = orvik::backup::back_up_book(b.home->library_root(), b.folder, prefs).file.value();
    }
    return archive;
}

// Goes by the "(restored)" mark in the name, which spares the source book. Without this, the
// baseline's next rename would meet a folder that already has files in it and fail.
void remove_restored(const GeneratedBook& b) {
    for (const auto& entry : fs::directory_iterator(b.home->library_root())) {
        if (entry.path().filename().native().find("(restored)") != std::string::npos) fs::remove_all(entry.path());
    }
}

// The restore without syncs: the archive checked whole as the restore checks
// it, every book entry into a new file of a staging folder, then the
// manifest written and the folder moved into the library.
void restore_without_syncs(const fs::path& archive, const fs::path& library_root) {
    benchmark::DoNotOptimize(orvik::backup::read_backup_info(archive));
    orvik::ZipReader zip = orvik::ZipReader::open(archive);
    // The staging folder lies inside the library root, so the final rename stays on one file
    // system and moves no file data.
    const fs::path staging = library_root / ".book.restore-bench";
    fs::create_directory(staging);
    const auto& entries = zip.entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& name = entries[i].name;
        // Skips what lies outside book/ and the entries for folders, since folders are made from
        // the path of each file. Dropping the 5 characters of the prefix turns
        // book/scenes/d0/f0.json into scenes/d0/f0.json.
        if (!name.starts_with("book/") || name.ends_with('/')) continue;
        const fs::path target = staging / name.substr(5);
        fs::create_directories(target.parent_path());
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        zip.read(i, [&](std::string_view block) {
            // write() may take only part of a block, so the rest is offered again until nothing is
            // left.
            while (!block.empty()) {
                const ssize_t n = ::write(fd, block.data(), block.size());
                if (n <= 0) throw std::runtime_error("write failed");
                block.remove_prefix(static_cast<std::size_t>(n));
            }
        });
        ::close(fd);
    }
    // The loop has already unpacked the manifest like any other entry; this second write replaces
    // it, as the last step before the move.
    orvik::write_file_atomic(staging / "manifest.json", zip.read_whole(*zip.find("book/manifest.json"), 1 << 20));
    fs::rename(staging, library_root / "Bench (restored).orvikproj");
}

void BM_RestoreWithoutSyncsBaseline(benchmark::State& state) {
    GeneratedBook& b = book(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const fs::path& archive = archive_of(b);
    for (auto _ : state) {
        restore_without_syncs(archive, b.home->library_root());
        state.PauseTiming();
        remove_restored(b);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.bytes));
}

void BM_Restore(benchmark::State& state) {
    GeneratedBook& b = book(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const fs::path& archive = archive_of(b);
    for (auto _ : state) {
        benchmark::DoNotOptimize(orvik::backup::restore_backup_archive(b.home->library_root(), archive));
        state.PauseTiming();
        remove_restored(b);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.bytes));
}

}  // namespace

// Benchmarks run in the order they are registered, and the restores have to come before
// BM_BackupAndVerify. That one deletes the backups folder in the destination archive_of() writes
// to, and a cached archive path is not made again.
BENCHMARK(BM_RestoreWithoutSyncsBaseline)->Args({5000, 40})->Args({5000, 200})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Restore)->Args({5000, 40})->Args({5000, 200})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ZlibBaseline)->Args({5000, 40})->Args({5000, 200})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BackupAndVerify)->Args({5000, 40})->Args({5000, 200})->Unit(benchmark::kMillisecond)->Iterations(3);
