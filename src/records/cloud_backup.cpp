/*
 * Maps the backup records to their JSON keys and moves backup data between json::Value and those
 * records. The two readers of service data differ in how they fail: snapshot_info_from_value
 * answers none for a single bad item, while manifest_listed_files reads the whole list in one go
 * and throws. The two backup_all functions build the success and failure elements of one result
 * list, told apart by "ok".
 */
#include "records/cloud_backup.h"

#include "records/record_impl.h"
#include "records/value_members.h"

namespace orvik::rec {
using namespace orvik::records;

template <>
struct RecordDef<BackupProgress> {
    static const auto& fields() {
        // The key strings are the outside format and the member pointers the inside one, so a C++
        // member can be renamed freely, but a changed key breaks whoever reads it.
        static const auto table = std::make_tuple(
            required("folderName", &BackupProgress::folder_name), required("title", &BackupProgress::title),
            required("phase", &BackupProgress::phase), required("done", &BackupProgress::done),
            required("total", &BackupProgress::total));
        return table;
    }
};

template <>
struct RecordDef<CloudSnapshotInfo> {
    static const auto& fields() {
        static const auto table = std::make_tuple(
            required("id", &CloudSnapshotInfo::id), required("createdAt", &CloudSnapshotInfo::created_at),
            required("fileCount", &CloudSnapshotInfo::file_count),
            required("totalSize", &CloudSnapshotInfo::total_size));
        return table;
    }
};

template <>
struct RecordDef<CloudBookBackups> {
    static const auto& fields() {
        static const auto table = std::make_tuple(
            required("bookId", &CloudBookBackups::book_id), required("title", &CloudBookBackups::title),
            optional("lastSnapshotAt", &CloudBookBackups::last_snapshot_at),
            required("snapshots", &CloudBookBackups::snapshots),
            required("onThisComputer", &CloudBookBackups::on_this_computer));
        return table;
    }
};

template <>
struct RecordDef<CloudBackupResult> {
    static const auto& fields() {
        static const auto table = std::make_tuple(
            required("folderName", &CloudBackupResult::folder_name), required("bookId", &CloudBackupResult::book_id),
            required("title", &CloudBackupResult::title), required("snapshotId", &CloudBackupResult::snapshot_id),
            required("files", &CloudBackupResult::files), required("uploaded", &CloudBackupResult::uploaded),
            required("uploadedBytes", &CloudBackupResult::uploaded_bytes),
            required("skipped", &CloudBackupResult::skipped));
        return table;
    }
};

template <>
struct RecordDef<CloudRestoreResult> {
    static const auto& fields() {
        static const auto table = std::make_tuple(
            required("folderName", &CloudRestoreResult::folder_name), required("title", &CloudRestoreResult::title),
            required("files", &CloudRestoreResult::files), required("asCopy", &CloudRestoreResult::as_copy));
        return table;
    }
};

template <>
struct RecordDef<ListedFile> {
    static const auto& fields() {
        static const auto table =
            std::make_tuple(required("path", &ListedFile::path), required("blob", &ListedFile::blob));
        return table;
    }
};

}  // namespace orvik::rec

// These stay below the tables: C++ wants an explicit specialisation declared before anything uses
// it.
ORVIK_RECORD_DEFINE(orvik::records::BackupProgress)
ORVIK_RECORD_DEFINE(orvik::records::CloudSnapshotInfo)
ORVIK_RECORD_DEFINE(orvik::records::CloudBookBackups)
ORVIK_RECORD_DEFINE(orvik::records::CloudBackupResult)
ORVIK_RECORD_DEFINE(orvik::records::CloudRestoreResult)
ORVIK_RECORD_DEFINE(orvik::records::ListedFile)

namespace orvik::records {

std::optional<CloudSnapshotInfo> snapshot_info_from_value(const json::Value& item) {
    const json::Value* id = item.find("id");
    auto created_at = i64_member(item, "createdAt");
    // The null test has to come first, as find gives null for a missing key.
    if (id == nullptr || !id->is_string() || !created_at) return std::nullopt;
    // The values are matched to members by position, and three of them are the same integer type,
    // so a swap would still compile. An item with only id "s1" and createdAt 5 becomes {"s1", 5,
    // 0, 0}.
    return CloudSnapshotInfo{id->as_string(), *created_at, i64_member(item, "fileCount").value_or(0),
                             i64_member(item, "totalSize").value_or(0)};
}

json::Value backup_all_success(const CloudBackupResult& result) {
    json::Object o;
    o.emplace("ok", json::Value(true));
    // Goes through the CloudBackupResult table, so the folder name sits inside "outcome" here but
    // at the top level of a failure.
    o.emplace("outcome", rec::to_value(result));
    return json::Value(std::move(o));
}

json::Value backup_all_failure(std::string_view folder_name, const ErrorBody& error) {
    json::Object o;
    o.emplace("ok", json::Value(false));
    o.emplace("folderName", json::Value(folder_name));
    o.emplace("error", write_error_body(error));
    return json::Value(std::move(o));
}

// Lets the reader's json::ParseError out as it is; manifest_listed_files is the caller here that
// rewords it.
std::vector<ListedFile> listed_files_from_value(const json::Value& files) {
    return rec::document_from_value<std::vector<ListedFile>>(files);
}

std::vector<ListedFile> manifest_listed_files(const json::Value& manifest) {
    const json::Value* files = manifest.find("files");
    try {
        // Both arms yield a temporary Value, a copy of the list when there is one, which lives
        // until the call returns. The entries own their strings, so nothing points back into it. A
        // missing key takes the same path as an explicit null.
        return listed_files_from_value(files ? *files : json::Value());
    } catch (const json::ParseError&) {
        throw BodyError("error", "A backup's list of files is damaged.");
    }
}

}  // namespace orvik::records
