#include "cloud/sync/book_files.h"

#include <chrono>
#include <algorithm>
#include <optional>
#include <system_error>

#include "base/fs_error.h"
#include "base/names.h"
#include "base/paths.h"
#include "base/regular_file.h"
#include "cloud/progress.h"
#include "commands/backup/archive.h"
#include "commands/paths/series_folders.h"
#include "records/record.h"

namespace orvik::cloud {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxManifestBytes = max_file_bytes(FileKind::Manifest);

std::string component_text(const fs::path& component) {
    // u8string keeps valid sequences; the path library has no lossy form, so
    // invalid ones are replaced here byte by byte.
    const std::string raw = component.native();
    std::string out;
    std::size_t i = 0;
    while (i < raw.size()) {
        const auto c = static_cast<unsigned char>(raw[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = len != 0 && i + len <= raw.size();
        for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(raw[i + k]) >> 6) == 2;
        if (ok && len > 1) {
            std::uint32_t cp = c & (0xFF >> (len + 1));
            for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(raw[i + k]) & 0x3F);
            const std::uint32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
            ok = cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (ok) {
            out.append(raw, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

std::optional<records::BookManifest> read_manifest_quietly(const fs::path& book_folder) {
    std::error_code error;
    const auto bytes = try_read_regular_file(book_folder / "manifest.json", error, kMaxManifestBytes);
    if (!bytes) return std::nullopt;
    try {
        return rec::from_bytes<records::BookManifest>(*bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool kind_flag(const records::SeriesLinks& links, std::string_view kind) {
    if (kind == "characters") return links.characters;
    if (kind == "lore") return links.lore;
    return links.research;
}

void newest_under(const fs::path& folder, std::optional<fs::file_time_type>& newest) {
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    if (error) return;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error) return;
        std::error_code entry_error;
        if (!it->is_regular_file(entry_error) || it->is_symlink(entry_error)) continue;
        const auto time = it->last_write_time(entry_error);
        if (entry_error) continue;
        if (!newest || time > *newest) newest = time;
    }
}

}  // namespace

bool plain_series_id(std::string_view id) { return name_allowed(NameRule::SeriesId, id); }

void walk_book_files(const fs::path& folder, std::string_view prefix, bool include_history,
                     std::vector<GatheredFile>& files, std::vector<std::string>& skipped) {
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    if (error) return;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error) return;
        std::error_code entry_error;
        // The listing's own type: links are neither followed nor taken.
        const fs::file_status status = it->symlink_status(entry_error);
        if (entry_error || !fs::is_regular_file(status)) continue;
        const fs::path relative = it->path().lexically_relative(folder);
        if (backup::skip_backup_entry(relative, include_history)) continue;
        std::string archive(prefix);
        bool first = true;
        for (const auto& component : relative) {
            if (!first) archive += '/';
            archive += component_text(component);
            first = false;
        }
        const std::uintmax_t size = it->file_size(entry_error);
        const std::uint64_t bytes = entry_error ? 0 : static_cast<std::uint64_t>(size);
        if (bytes > kMaxBackupFileSize) {
            skipped.push_back(std::move(archive));
        } else {
            files.push_back(GatheredFile{std::move(archive), it->path(), bytes});
        }
    }
}

std::variant<GatheredBook, std::string> gather_backup_files(const fs::path& library_root,
                                                            std::string_view folder_name, bool include_history) {
    if (!name_allowed(NameRule::CopiedBookFolder, folder_name)) return std::string(kInvalidBookFolderText);
    const fs::path book_folder = library_root / fs::path(std::string(folder_name));
    // A book folder that is a link out of the library is not the library's
    // book: nothing below it leaves the computer.
    if (!lies_inside_folder(library_root, book_folder)) return std::string(kInvalidBookFolderText);
    std::error_code error;
    const auto bytes = try_read_regular_file(book_folder / "manifest.json", error, kMaxManifestBytes);
    if (!bytes) return error_text(error);
    GatheredBook book;
    try {
        book.manifest = rec::from_bytes<records::BookManifest>(*bytes);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    if (book.manifest.is_sample) return std::string(kTutorialRefusedText);
    walk_book_files(book_folder, "book/", include_history, book.files, book.skipped);
    if (book.manifest.series && plain_series_id(book.manifest.series->series_id)) {
        for (const std::string_view kind : paths::kSharedKinds) {
            if (!kind_flag(book.manifest.series->links, kind)) continue;
            const fs::path folder = paths::series_kind_folder(library_root, book.manifest.series->series_id, kind);
            std::error_code dir_error;
            // Outside the library through a link: not the library's material.
            if (!fs::is_directory(folder, dir_error) || !lies_inside_folder(library_root, folder)) continue;
            walk_book_files(folder, "series/" + std::string(kind) + "/", include_history, book.files, book.skipped);
        }
    }
    return book;
}

std::vector<std::string> list_book_folders(const fs::path& library_root) {
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator it(library_root, error);
    if (error) return names;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        std::error_code entry_error;
        if (!fs::is_directory(it->path(), entry_error)) continue;
        const std::string name = it->path().filename().native();
        const auto dot = name.rfind('.');
        if (dot == std::string::npos || name.compare(dot + 1, std::string::npos, "orvikproj") != 0) continue;
        names.push_back(component_text(it->path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool book_changed_since_backup(app::App& app, const fs::path& library_root, std::string_view folder_name) {
    const fs::path book_folder = library_root / fs::path(std::string(folder_name));
    const auto manifest = read_manifest_quietly(book_folder);
    if (!manifest || manifest->is_sample) return false;
    const auto marks = read_backup_marks(app);
    const auto mark = marks.find(manifest->id);
    if (mark == marks.end()) return true;
    std::optional<fs::file_time_type> newest;
    newest_under(book_folder, newest);
    if (manifest->series && plain_series_id(manifest->series->series_id)) {
        for (const std::string_view kind : paths::kSharedKinds) {
            const fs::path folder = paths::series_kind_folder(library_root, manifest->series->series_id, kind);
            if (lies_inside_folder(library_root, folder)) newest_under(folder, newest);
        }
    }
    if (!newest) return false;
    const auto system_time = fs::file_time_type::clock::to_sys(*newest);
    const auto since_epoch = system_time.time_since_epoch();
    if (since_epoch < std::chrono::system_clock::duration::zero()) return true;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return ms > mark->second;
}

}  // namespace orvik::cloud
