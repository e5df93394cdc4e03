#include "commands/storage/files.h"

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include "base/atomic_file.h"
#include "base/error.h"
#include "base/fs_error.h"
#include "base/regular_file.h"
#include "base/text.h"
#include "base/timestamp.h"
#include "json/error.h"
#include "json/reader.h"

namespace fs = std::filesystem;

namespace orvik::storage {

std::optional<std::string> try_read_file_bytes(const fs::path& path, std::error_code& error) {
    return try_read_regular_file(path, error);
}

std::string read_file_bytes(const fs::path& path) { return read_regular_file(path); }

std::string read_text_file(const fs::path& path) {
    std::string content = read_file_bytes(path);
    if (!is_valid_utf8(content)) throw Error(kNotUtf8Text);
    return content;
}

bool metadata_readable(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool entry_exists(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool is_folder(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) != 0) throw Error(os_error_text(errno));
}

void remove_file_quietly(const fs::path& path) noexcept { (void)::unlink(path.c_str()); }

bool reads_as_json(std::string_view bytes) {
    try {
        // Checked as parse() would read it, without building the value.
        json::Reader reader(bytes, true);
        reader.check_value();
        reader.finish();
        return true;
    } catch (const json::ParseError&) {
        return false;
    }
}

void keep_damaged_copy(const fs::path& path, std::string_view bytes) {
    fs::path copy = path;
    copy += ".damaged-" + std::to_string(now_unix_millis());
    write_file_atomic(copy, bytes);
}

void keep_damaged_file(const fs::path& path, ReadsWhole reads) {
    std::error_code error;
    const std::optional<std::string> bytes = try_read_file_bytes(path, error);
    if (!bytes) return;  // nothing there (or unreadable, which the write reports)
    bool whole = false;
    try {
        whole = reads(*bytes);
    } catch (const Error&) {
    }
    if (!whole) keep_damaged_copy(path, *bytes);
}

void keep_damaged_json_file(const fs::path& path) { keep_damaged_file(path, &reads_as_json); }

std::optional<std::vector<fs::directory_entry>> try_list_folder(const fs::path& folder,
                                                                std::error_code& error) {
    error.clear();
    fs::directory_iterator it(folder, error);
    if (error) return std::nullopt;
    std::vector<fs::directory_entry> entries;
    std::error_code step;
    for (; it != fs::directory_iterator(); it.increment(step)) {
        if (step) break;
        entries.push_back(*it);
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename().native() < b.path().filename().native();
    });
    return entries;
}

std::vector<fs::directory_entry> list_folder_or_empty(const fs::path& folder) {
    std::error_code error;
    auto entries = try_list_folder(folder, error);
    return entries ? std::move(*entries) : std::vector<fs::directory_entry>{};
}

}  // namespace orvik::storage
