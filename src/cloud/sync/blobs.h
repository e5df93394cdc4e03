#pragma once
// The per-file work of a cloud backup, run on the blocking pool: blob ids of
// the gathered files, and sealing one file just before its upload after
// checking that it still has the blob id it was hashed with. Also the
// snapshot id and the backup manifest that names every file's blob.
//
// A blob id is blob_id(book key, content): 64 lower-case hex digits. The
// content is the file's bytes, except for a PNG image of at least 20,000
// bytes that lossless recompression makes strictly smaller: its content is
// the recompressed image. Recompressed images are kept in a cache folder
// under the SHA-256 of the original bytes ("<hex>.png"; an empty
// "<hex>.keep" for an image that did not shrink), so an image is
// recompressed once, not at every hashing and sealing.
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/app.h"
#include "base/secret.h"
#include "cloud/sync/book_files.h"
#include "json/value.h"
#include "records/error_body.h"

namespace orvik::cloud {

struct HashedFile {
    std::string archive_path;
    std::filesystem::path file_path;
    std::string blob_id;
    std::uint64_t size = 0;  // of the content before sealing
};

struct BlobSealJob {
    std::filesystem::path cache_folder;
    std::filesystem::path file_path;
    std::string expected_blob_id;
    std::string book_id;
    SecretKey book_key;
};

// The seal outcome when the file's content no longer has the expected id.
struct BlobChanged {};

// True for exactly 64 lower-case hexadecimal digits.
bool is_blob_id(std::string_view text);

// "<application folder>/cloud-optimized"; application_folder()'s Error when
// it can't be resolved. Nothing is created.
std::filesystem::path cloud_optimized_dir();

// The blob content of a file's bytes (see above); never fails: a cache that
// can't be made, read or written only costs the recompression.
std::string optimize_png_for_cloud(const std::filesystem::path& cache_folder, std::string bytes);

// Deletes cache entries last modified more than 90 days ago; never fails.
void prune_cloud_optimized(const std::filesystem::path& cache_folder);

// The blob ids of the files in order; files gone since gathering are left
// out. ErrorBody "error" "Couldn't read {path}: {error}" for other failures.
std::variant<std::vector<HashedFile>, records::ErrorBody> hash_backup_files(
    const std::vector<GatheredFile>& files, const std::filesystem::path& cache_folder, SecretKey book_key);

// The sealed blob, BlobChanged, or ErrorBody ("Couldn't read a file: …",
// or "crypto").
std::variant<std::vector<std::uint8_t>, BlobChanged, records::ErrorBody> seal_backup_file(BlobSealJob job);

// ---- snapshot ids and the backup manifest ------------------------------------

// Milliseconds since the epoch, at least 13 digits, "-", 8 hex digits of
// the random bytes.
std::string snapshot_id_from(std::int64_t milliseconds, std::span<const std::uint8_t, 4> random);
std::string new_snapshot_id();

// null without a series; else {"kinds": [...shared kinds], "seriesId": id}.
json::Value series_backup_info(const GatheredBook& book);
// {"blob", "path", "size"} per hashed file, in order.
json::Array write_listed_files(const std::vector<HashedFile>& files);
// {"blob", "path"} per entry, in the map's order.
json::Array listed_files_from_map(const std::map<std::string, std::string>& files);

// The RFC 3339 UTC text ("+00:00", fraction in 3, 6 or 9 digits, none when 0).
std::string rfc3339_utc(std::chrono::system_clock::time_point time);

// The backup manifest, compact JSON with its keys in byte order.
std::string backup_manifest_json(const GatheredBook& book, std::string_view folder_name,
                                 const std::vector<HashedFile>& files,
                                 std::chrono::system_clock::time_point created_at);

}  // namespace orvik::cloud
