/*
 * Sends backup progress to the front end and keeps a JSON file with one time mark per book.
 * Reading gives either the whole set of marks or none, and setting a mark reads the set, changes
 * it and writes the whole file again. Failures to send the event or to write the file are dropped
 * here, so they don't interrupt the work being reported.
 */
#include "cloud/progress.h"

#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/regular_file.h"
#include "dispatch/events.h"
#include "json/reader.h"
#include "json/writer.h"
#include "records/cloud_backup.h"

namespace orvik::cloud {

void emit_cloud_progress(app::App& app, std::string_view folder_name, std::string_view title,
                         std::string_view phase, std::uint64_t done, std::uint64_t total) {
    try {
        records::BackupProgress progress{std::string(folder_name), std::string(title), std::string(phase), done,
                                         total};
        app.emit_record(dispatch::kCloudProgressEvent, progress);
    } catch (...) {
    }
}

std::optional<std::filesystem::path> backup_marks_path(app::App&) {
    try {
        return create_application_folder() / "cloud_backup_marks.json";
    } catch (const Error&) {
        return std::nullopt;
    }
}

std::map<std::string, std::int64_t> read_backup_marks(app::App& app) {
    std::map<std::string, std::int64_t> marks;
    const auto path = backup_marks_path(app);
    if (!path) return marks;
    std::error_code error;
    const auto bytes = try_read_regular_file(*path, error, 64u << 20);
    if (!bytes) return marks;
    try {
        const json::Value value = json::parse(*bytes);
        if (!value.is_object()) return {};
        for (const auto& [key, mark] : value.as_object()) {
            // Whole numbers are accepted in either kind. An unsigned value above INT64_MAX
            // (9223372036854775807) doesn't fit the signed mark, so it is refused instead of cast.
            if (mark.kind() == json::Kind::I64) {
                marks.emplace(key, mark.as_i64());
            } else if (mark.kind() == json::Kind::U64 &&
                       mark.as_u64() <= static_cast<std::uint64_t>(INT64_MAX)) {
                marks.emplace(key, static_cast<std::int64_t>(mark.as_u64()));
            } else {
                // One unusable value, such as a string, also discards the marks gathered so far,
                // so a caller doesn't get a partial set.
                return {};
            }
        }
    } catch (const Error&) {
        return {};
    }
    return marks;
}

void set_backup_mark(app::App& app, std::string_view book_id, std::int64_t mark) {
    // Starts from the marks on disk because the write below replaces the file; writing this mark
    // alone would drop those of the other books.
    auto marks = read_backup_marks(app);
    marks.insert_or_assign(std::string(book_id), mark);
    const auto path = backup_marks_path(app);
    if (!path) return;
    try {
        json::Object object;
        for (const auto& [key, value] : marks) object.insert_or_assign(key, json::Value(static_cast<long long>(value)));
        (void)try_write_file_atomic(*path, json::to_compact(json::Value(std::move(object))));
    } catch (...) {
    }
}

}  // namespace orvik::cloud
