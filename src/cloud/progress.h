#pragma once
// What cloud backup and restore report: the "cloud-progress" event to the
// front end, and per book the start of its last successful cloud backup in
// "cloud_backup_marks.json" (a compact object: book id -> signed 64-bit
// milliseconds since the epoch). Neither reports a failure.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"

namespace orvik::cloud {

void emit_cloud_progress(app::App& app, std::string_view folder_name, std::string_view title,
                         std::string_view phase, std::uint64_t done, std::uint64_t total);

// The application folder (created when missing) joined with
// "cloud_backup_marks.json"; none when it cannot be resolved or made.
std::optional<std::filesystem::path> backup_marks_path(app::App& app);
// The marks; empty when the file is missing, unreadable or not such an object.
std::map<std::string, std::int64_t> read_backup_marks(app::App& app);
// Reads the marks, sets the book's, writes the whole file again.
void set_backup_mark(app::App& app, std::string_view book_id, std::int64_t mark);

}  // namespace orvik::cloud
