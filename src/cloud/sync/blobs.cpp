/*
 * Turns files into blob ids and sealed blobs, and builds the manifest that ties archive paths to
 * those ids. Hashing and sealing each read the file anew and pass it through the same content
 * step, so an untouched file yields the same id both times and a differing id means the content
 * changed. PNG recompression is the costly part of that step and is backed by a folder of results
 * that both share. The remaining functions produce the snapshot id and manifest text from values
 * handed to them, apart from the clock and random bytes read for a new id.
 */
#include "cloud/sync/blobs.h"

#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <system_error>

#include "base/atomic_file.h"
#include "base/fs_error.h"
#include "base/libcrypto.h"
#include "base/paths.h"
#include "base/regular_file.h"
#include "cloud/api.h"
#include "cloud/crypto.h"
#include "commands/images/png_optimize.h"
#include "commands/paths/series_folders.h"
#include "config/built_in_config.h"
#include "json/writer.h"

namespace orvik::cloud {

namespace fs = std::filesystem;

namespace {

// 90 days of 86,400 seconds.
constexpr auto kCacheAge = std::chrono::seconds(7'776'000);
// A backed-up file may be any file of a book: it takes the largest cap of
// them, a scene's or a document's.
constexpr FileKind kBookFileKind = FileKind::Document;

// A view without a copy; the string must outlive it, so callers keep the content in a named
// variable.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Smaller files skip both the hashing for a cache name and the recompression: 19,999 bytes are
// returned as they are, 20,000 are considered.
constexpr std::size_t kMinOptimizedSize = 20'000;
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

// The content hashed, sealed and uploaded for a file.
std::string blob_content(const fs::path& cache_folder, std::string bytes) {
    return optimize_png_for_cloud(cache_folder, std::move(bytes));
}

// OpenSSL's SHA-256 (which uses the processor's SHA instructions): an
// unchanged book's backup hashes every large image twice, once for its cache
// name and once for its blob id.
std::string sha256_hex(std::string_view bytes) {
    std::uint8_t digest[SHA256_DIGEST_LENGTH];
    libcrypto().sha256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string hex;
    hex_encode_lower(digest, hex);
    return hex;
}

}  // namespace

std::string optimize_png_for_cloud(const fs::path& cache_folder, std::string bytes) {
    if (bytes.size() < kMinOptimizedSize || !std::string_view(bytes).starts_with(kPngSignature)) return bytes;
    // The name comes from the original bytes, so an edited image gets a new name and a cached
    // result can't be stale.
    const std::string name = sha256_hex(bytes);
    const fs::path optimized = cache_folder / (name + ".png");
    const fs::path keep = cache_folder / (name + ".keep");
    std::error_code error;
    // Any failure to read, not just absence, falls through to recompressing.
    if (auto cached = try_read_regular_file(optimized, error, max_file_bytes(FileKind::Picture))) {
        return std::move(*cached);
    }
    // The marker says an earlier try brought no gain, which spares repeating it.
    if (fs::exists(keep, error)) return bytes;
    // The error is ignored: without the folder the writes below fail too, and the result is still
    // returned.
    fs::create_directories(cache_folder, error);
    // These settings shape the output bytes and thereby the blob id. Changing them can give images
    // that aren't cached new ids, and so new uploads.
    std::optional<std::string> output = images::optimize_png(bytes, {.effort = 2, .strip_safe = true});
    // Strictly smaller: an output of equal size counts as no gain and the original is kept.
    if (output && output->size() < bytes.size()) {
        (void)try_write_file_atomic(optimized, *output);
        return std::move(*output);
    }
    (void)try_write_file_atomic(keep, std::string_view());
    return bytes;
}

// Upper-case digits are refused, so one id has just one accepted spelling.
bool is_blob_id(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

fs::path cloud_optimized_dir() { return application_folder() / "cloud-optimized"; }

// Age runs from when an entry was written, and using it doesn't renew it. An image in constant use
// is therefore recompressed again once its entry has been removed.
void prune_cloud_optimized(const fs::path& cache_folder) {
    std::error_code error;
    fs::directory_iterator it(cache_folder, error);
    if (error) return;
    const auto now = fs::file_time_type::clock::now();
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) return;
        // Kept apart from the loop's error, so one entry that can't be examined or deleted doesn't
        // end the sweep.
        std::error_code entry_error;
        const auto time = it->last_write_time(entry_error);
        // A time in the future, as after a clock change, has no meaningful age; the entry stays.
        if (entry_error || time > now) continue;
        if (now - time > kCacheAge) fs::remove(it->path(), entry_error);
    }
}

std::variant<std::vector<HashedFile>, records::ErrorBody> hash_backup_files(const std::vector<GatheredFile>& files,
                                                                           const fs::path& cache_folder,
                                                                           SecretKey book_key) {
    std::vector<HashedFile> hashed;
    hashed.reserve(files.size());
    for (const GatheredFile& file : files) {
        std::error_code error;
        auto bytes = try_read_regular_file(file.file_path, error, max_file_bytes(kBookFileKind));
        if (!bytes) {
            // Deleted since gathering. The result can thus be shorter than files, and its
            // positions needn't match, which is why each HashedFile carries its own paths.
            if (error == std::errc::no_such_file_or_directory) continue;
            return records::ErrorBody{
                "error", "Couldn't read " + file.archive_path + ": " + read_error_text(error, kBookFileKind), {}};
        }
        const std::string content = blob_content(cache_folder, std::move(*bytes));
        // The size is that of the content, so for a recompressed image it is smaller than the file
        // on disk.
        hashed.push_back(HashedFile{file.archive_path, file.file_path, blob_id(book_key.span(), bytes_of(content)),
                                    content.size()});
    }
    return hashed;
}

// Checks the id before sealing, so a blob is never stored under an id that belongs to other
// content. Unlike in hashing, a file that has vanished is an error here, because its id is already
// part of the planned snapshot.
std::variant<std::vector<std::uint8_t>, BlobChanged, records::ErrorBody> seal_backup_file(BlobSealJob job) {
    std::error_code error;
    auto bytes = try_read_regular_file(job.file_path, error, max_file_bytes(kBookFileKind));
    if (!bytes) return records::ErrorBody{"error", "Couldn't read a file: " + read_error_text(error, kBookFileKind), {}};
    const std::string content = blob_content(job.cache_folder, std::move(*bytes));
    if (blob_id(job.book_key.span(), bytes_of(content)) != job.expected_blob_id) return BlobChanged{};
    try {
        return seal_blob(job.book_key.span(), job.book_id, job.expected_blob_id, bytes_of(content));
    } catch (const CryptoError& e) {
        // Only CryptoError becomes a returned body; other exceptions leave the function.
        return e.body();
    }
}

std::string snapshot_id_from(std::int64_t milliseconds, std::span<const std::uint8_t, 4> random) {
    char time_part[32];
    // The width is a minimum: 5 becomes "0000000000005", and longer values aren't cut. Equal
    // widths make ids sort by time as text. For example, 1700000000000 with bytes 0a ff 00 1c
    // gives "1700000000000-0aff001c".
    std::snprintf(time_part, sizeof time_part, "%013lld", static_cast<long long>(milliseconds));
    std::string id = time_part;
    id += '-';
    hex_encode_lower(random, id);
    return id;
}

std::string new_snapshot_id() {
    std::uint8_t random[4];
    // Tells apart ids made within the same millisecond.
    randombytes_buf(random, sizeof random);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return snapshot_id_from(ms, std::span<const std::uint8_t, 4>(random, 4));
}

json::Value series_backup_info(const GatheredBook& book) {
    const auto& series = book.manifest.series;
    if (!series) return nullptr;
    json::Array kinds;
    for (std::string& kind : paths::linked_kinds(series->links)) kinds.emplace_back(std::move(kind));
    return json::Value::object({{"kinds", json::Value(std::move(kinds))}, {"seriesId", series->series_id}});
}

json::Array write_listed_files(const std::vector<HashedFile>& files) {
    json::Array out;
    out.reserve(files.size());
    for (const HashedFile& file : files) {
        // The path is the archive path; the local file path stays out of the manifest.
        out.push_back(json::Value::object({{"blob", file.blob_id}, {"path", file.archive_path}, {"size", file.size}}));
    }
    return out;
}

json::Array listed_files_from_map(const std::map<std::string, std::string>& files) {
    json::Array out;
    out.reserve(files.size());
    for (const auto& [path, blob] : files) out.push_back(json::Value::object({{"blob", blob}, {"path", path}}));
    return out;
}

std::string rfc3339_utc(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto ns = duration_cast<nanoseconds>(time.time_since_epoch()).count();
    long long secs = ns / 1'000'000'000;
    long long frac = ns % 1'000'000'000;
    // Division rounds toward zero, so times before 1970 leave a negative remainder. One
    // millisecond before the epoch gives 0 s and -1,000,000 ns, which becomes -1 s and 999,000,000
    // ns: "1969-12-31T23:59:59.999+00:00".
    if (frac < 0) {
        frac += 1'000'000'000;
        --secs;
    }
    // floor, not a plain cast, keeps the second of the day within 0 to 86,399 for negative times
    // too: -1 s falls on day -1 with 86,399 s.
    const auto day_point = sys_days(floor<days>(sys_seconds(seconds(secs))));
    const year_month_day ymd(day_point);
    const long long of_day = secs - duration_cast<seconds>(day_point.time_since_epoch()).count();
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), of_day / 3600,
                  of_day / 60 % 60, of_day % 60);
    std::string out = text;
    if (frac != 0) {
        char digits[16];
        // Picks the shortest of the three widths that loses nothing: 250,000,000 ns gives ".250",
        // 1,500,000 gives ".001500" and 1 gives ".000000001".
        if (frac % 1'000'000 == 0) {
            std::snprintf(digits, sizeof digits, ".%03lld", frac / 1'000'000);
        } else if (frac % 1'000 == 0) {
            std::snprintf(digits, sizeof digits, ".%06lld", frac / 1'000);
        } else {
            std::snprintf(digits, sizeof digits, ".%09lld", frac);
        }
        out += digits;
    }
    out += "+00:00";
    return out;
}

// Lists the hashed files only; paths skipped for their size aren't recorded here. The text holds
// titles and paths in the clear, so the caller seals it before posting.
std::string backup_manifest_json(const GatheredBook& book, std::string_view folder_name,
                                 const std::vector<HashedFile>& files,
                                 std::chrono::system_clock::time_point created_at) {
    const json::Value manifest = json::Value::object({{"appVersion", config::kVersionText},
                                                      {"bookId", book.manifest.id},
                                                      {"createdAt", rfc3339_utc(created_at)},
                                                      {"files", json::Value(write_listed_files(files))},
                                                      {"folderName", std::string(folder_name)},
                                                      {"format", 1},
                                                      {"series", series_backup_info(book)},
                                                      {"title", book.manifest.title}});
    return json::to_compact(manifest);
}

}  // namespace orvik::cloud
