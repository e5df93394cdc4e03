#include "commands/content/record_folder.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/error.h"
#include "base/extension.h"
#include "base/fs_error.h"
#include "base/names.h"
#include "base/paths.h"
#include "commands/paths/series_folders.h"

namespace fs = std::filesystem;

namespace orvik::content {

namespace {

class NotRegularFileCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "orvik.not-regular-file"; }
    std::string message(int) const override { return kNotRegularFileText; }
};

std::error_code not_regular_file_error() {
    static const NotRegularFileCategory category;
    return {1, category};
}

fs::path join(const fs::path& base, std::string_view name) { return base / fs::path(std::string(name)); }

bool is_folder(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::optional<std::string> try_read_regular_file(const fs::path& path, std::error_code& error) {
    error.clear();
    // O_NONBLOCK: opening a pipe without a writer would otherwise wait for one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error.assign(errno, std::generic_category());
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error.assign(errno, std::generic_category());
        ::close(fd);
        return std::nullopt;
    }
    if (S_ISDIR(info.st_mode)) {
        error.assign(EISDIR, std::generic_category());
        ::close(fd);
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        error = not_regular_file_error();
        ::close(fd);
        return std::nullopt;
    }
    std::string content;
    if (info.st_size > 0) content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            error.assign(errno, std::generic_category());
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return content;
}

std::string read_regular_file(const fs::path& path) {
    std::error_code error;
    std::optional<std::string> content = try_read_regular_file(path, error);
    if (!content) throw Error(error_text(error));
    return std::move(*content);
}

std::vector<fs::path> list_json_files(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) throw Error(error_text(error));
    std::vector<fs::path> files;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        const fs::path& path = it->path();
        if (!has_extension(path.filename().native(), "json")) continue;
        // The listing's own type when it has one; links and unknown types are
        // looked up. Pipes, sockets and devices are never opened.
        std::error_code type_error;
        if (!it->is_regular_file(type_error) || type_error) continue;
        files.push_back(path);
    }
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
    return files;
}

void create_folder_in_book(const fs::path& book, const fs::path& folder) {
    // One level only: a book folder that is gone makes this fail instead of
    // being made again.
    if (::mkdir(folder.c_str(), 0777) == 0) return;
    const int code = errno;
    if (code == EEXIST && is_folder(folder)) return;
    if (code == ENOENT && !is_folder(book)) throw Error(kBookFolderMissingText);
    throw Error(os_error_text(code));
}

void create_folder_with_parents(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw Error(error_text(error));
}

void remove_file_quietly(const fs::path& path) noexcept { (void)::unlink(path.c_str()); }

void check_book_folder_name(std::string_view folder_name) {
    check_name(NameRule::BookFolderNoDotDot, folder_name);
}

void check_record_id(std::string_view id) { check_name(NameRule::RecordId, id); }

fs::path record_file(const fs::path& folder, std::string_view id) {
    return join(folder, std::string(id) + ".json");
}

DocumentFolder book_document_folder(std::string_view folder_name, std::string_view name) {
    check_book_folder_name(folder_name);
    DocumentFolder folder;
    folder.book = join(library_root(), folder_name);
    folder.path = join(folder.book, name);
    return folder;
}

DocumentFolder book_shared_kind_folder(std::string_view folder_name, std::string_view kind) {
    check_book_folder_name(folder_name);
    const fs::path root = library_root();
    DocumentFolder folder;
    folder.book = join(root, folder_name);
    if (const auto manifest = paths::read_manifest_record(root, folder_name)) {
        if (auto shared = paths::shared_kind_folder_of(root, *manifest, kind)) {
            folder.path = std::move(*shared);
            folder.in_series = true;
            return folder;
        }
    }
    folder.path = join(folder.book, kind);
    return folder;
}

void create_document_folder(const DocumentFolder& folder) {
    if (folder.in_series) {
        create_folder_with_parents(folder.path);
    } else {
        create_folder_in_book(folder.book, folder.path);
    }
}

}  // namespace orvik::content
