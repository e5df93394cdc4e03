#pragma once
// Records of the cloud book backup: the "cloud-progress" payload, the
// listing, backup and restore results (all compact, for the front end), and
// the file entries of a backup manifest.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "records/error_body.h"
#include "records/record.h"

namespace orvik::records {

// Payload of "cloud-progress".
struct BackupProgress {
    static constexpr std::string_view record_name = "BackupProgress";
    std::string folder_name;  // empty during a restore
    std::string title;
    std::string phase;  // "preparing", "uploading", "saving", "downloading" or "done"
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

struct CloudSnapshotInfo {
    static constexpr std::string_view record_name = "CloudSnapshotInfo";
    std::string id;
    std::int64_t created_at = 0;
    std::int64_t file_count = 0;
    std::int64_t total_size = 0;
};

// One book of the cloud_list_books result.
struct CloudBookBackups {
    static constexpr std::string_view record_name = "CloudBookBackups";
    std::string book_id;
    std::string title;
    std::optional<std::int64_t> last_snapshot_at;  // createdAt of the first snapshot
    std::vector<CloudSnapshotInfo> snapshots;      // in the service's order
    bool on_this_computer = false;
};

struct CloudBackupResult {
    static constexpr std::string_view record_name = "CloudBackupResult";
    std::string folder_name;
    std::string book_id;
    std::string title;
    std::string snapshot_id;
    std::uint64_t files = 0;
    std::uint64_t uploaded = 0;
    std::uint64_t uploaded_bytes = 0;
    std::vector<std::string> skipped;
};

struct CloudRestoreResult {
    static constexpr std::string_view record_name = "CloudRestoreResult";
    std::string folder_name;
    std::string title;
    std::uint64_t files = 0;
    bool as_copy = false;
};

// One file of a backup manifest: its path in the book and the blob holding it.
struct ListedFile {
    static constexpr std::string_view record_name = "ListedFile";
    std::string path;
    std::string blob;
};

// One element of the service's "snapshots" list; none when its id is not a
// text or its createdAt not an integer that fits i64. fileCount and totalSize
// fall back to 0.
std::optional<CloudSnapshotInfo> snapshot_info_from_value(const json::Value& item);

// The elements of cloud_backup_all's result (JSON values, so their keys come
// out sorted): {"ok":true,"outcome":…} for a backed-up book, and
// {"error":…,"folderName":…,"ok":false} for one that failed.
json::Value backup_all_success(const CloudBackupResult& result);
json::Value backup_all_failure(std::string_view folder_name, const ErrorBody& error);

// A manifest's "files" value (null when the key is missing): an array of
// ListedFile in object or array form, kept in order.
std::vector<ListedFile> listed_files_from_value(const json::Value& files);
// The files of an opened backup manifest; a list that can't be read throws
// BodyError "error" / "A backup's list of files is damaged." (the reader's
// own text is not shown).
std::vector<ListedFile> manifest_listed_files(const json::Value& manifest);

}  // namespace orvik::records

ORVIK_RECORD(orvik::records::BackupProgress)
ORVIK_RECORD(orvik::records::CloudSnapshotInfo)
ORVIK_RECORD(orvik::records::CloudBookBackups)
ORVIK_RECORD(orvik::records::CloudBackupResult)
ORVIK_RECORD(orvik::records::CloudRestoreResult)
ORVIK_RECORD(orvik::records::ListedFile)
