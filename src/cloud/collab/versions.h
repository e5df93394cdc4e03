#pragma once
// The shared version format, and the three moves of it: a version's sealed
// manifest fetched and opened, one file of a version fetched, opened and
// checked against its blob id, one sealed blob uploaded. Also what a push
// needs to make a version: ids, the manifest text and the version record.
//
// Everything fetched is hostile input. Ids pass their checks before they go
// into a path: blob ids are 64 lower-case hex digits, version ids 13 digits,
// "-", 8 lower-case hex digits. A manifest's files whose path names no file
// of the shared set are dropped with a warning when the manifest is read, so
// one bad version can't break every later sync or join; a file whose blob
// isn't a blob id is damage and refuses the version. Answer bodies are capped
// by the request core.
//
// All paths below start with the book path (shared_book_path).
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/collab/frame.h"
#include "json/value.h"

namespace orvik::collab {

inline constexpr std::string_view kAppVersion = "1.0.4";
inline constexpr std::string_view kDamagedListPrefix = "A shared version's list of files is damaged: ";
inline constexpr std::string_view kBlobMismatchText = "A shared file doesn't match what was saved.";
inline constexpr std::string_view kBadVersionIdText = "Morvane Cloud named a version that can't be right.";
inline constexpr std::string_view kBadBlobIdText = "Morvane Cloud named a file that can't be right.";
inline constexpr std::string_view kNameLeftOutPrefix = "A shared version contained a file name that isn't allowed: ";

//! Shared path -> blob id, in byte order of the path.
using VersionFileList = std::map<std::string, std::string>;

// 13 decimal digits, "-", 8 lower-case hexadecimal digits.
bool is_version_id(std::string_view text);
// 64 lower-case hexadecimal digits.
bool is_shared_blob_id(std::string_view text);
// The push time in milliseconds (13 digits, leading zeros) and 4 random bytes.
std::string version_id_from(std::int64_t milliseconds, std::span<const std::uint8_t, 4> random);
std::string new_version_id();

// ---- reading -------------------------------------------------------------------

struct VersionManifest {
    json::Value manifest;  // the opened manifest
    json::Value answer;    // the whole version answer
};

// GET /snapshots/<id>; "manifest" decoded (absent: empty, so "crypto" "too
// short"), opened with the manifest subkey under collabId and the id, and
// parsed (only white space may follow). A refused id fails with "error"
// before sending.
VersionManifest fetch_version_manifest(const CollabContext& context, const CollabState& state,
                                       std::span<const std::uint8_t> book_key, std::string_view version_id);

// What becomes of a manifest's path that the shared file name check refuses.
enum class OutsideNames {
    Dropped,  // left out with a warning (a sync: the others' files go on)
    Refused,  // the whole version refused (a new book: made whole or not at all)
};

// The manifest's files: each object element whose "path" and "blob" are
// texts; a later element of one path wins. Paths that name a folder of the
// set ("manuscript/", "scenes/./") are left out, each with a warning ("A
// shared version contained a file name that isn't allowed: …"), and so are
// paths the name check refuses unless `outside` is Refused (BodyError
// "error", "A shared book contains a file name that isn't allowed."). A file
// whose blob isn't a blob id throws BodyError "error" (kBadBlobIdText).
VersionFileList read_version_files(const json::Value& manifest, std::vector<std::string>& warnings,
                                   OutsideNames outside = OutsideNames::Dropped);

// GET /blobs/<id> with the long time limit; opened, and its content's blob
// id must be `blob_id` exactly ("damaged" otherwise).
std::vector<std::uint8_t> fetch_shared_version(const CollabContext& context, const CollabState& state,
                                               std::span<const std::uint8_t> book_key, std::string_view blob_id);

// ---- writing -------------------------------------------------------------------

// PUT the sealed bytes to `path` (the book path + "/blobs/" + id); the
// answer must be JSON ("error" with the reader's text otherwise).
json::Value upload_shared_blob(std::string_view path, std::string_view token, std::span<const std::uint8_t> sealed);
// The path above for a checked blob id.
std::string shared_blob_path(const CollabState& state, std::string_view blob_id);

// The manifest's compact text: appVersion, bookId, collabId, createdAt,
// files [{blob, path}] by path, format 1.
std::string version_manifest_text(const CollabState& state, const VersionFileList& files,
                                  std::string_view created_at);
// Standard base64 of the manifest sealed under collabId and the version id.
std::string seal_version_manifest(std::span<const std::uint8_t> book_key, const CollabState& state,
                                  std::string_view version_id, std::string_view manifest_text);

// The body that adds a version: {authorName, blobIds (each once, sorted),
// manifest, parentId (null when none), snapshotId, totalSize}.
json::Value version_record(std::string_view version_id, const std::optional<std::string>& parent_id,
                           std::string manifest_b64, const VersionFileList& files, std::uint64_t total_size,
                           std::string_view author);

}  // namespace orvik::collab
