#include "commands/storage/export_files.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "base/atomic_file.h"
#include "base/error.h"
#include "base/fs_error.h"
#include "dispatch/invoke.h"

namespace fs = std::filesystem;

namespace orvik::storage {

namespace {

// The system call would cut a path at a NUL and write somewhere else.
constexpr const char* kNulInPathText = "Invalid destination.";

// A header that is not visible ASCII counts as absent.
std::string_view header_text(std::optional<std::string_view> value) {
    if (!value || !dispatch::is_header_text(*value)) return {};
    return *value;
}

bool header_is_one(std::optional<std::string_view> value) { return header_text(value) == "1"; }

[[noreturn]] void throw_os_error() { throw Error(os_error_text(errno)); }

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw_os_error();
        }
        if (written == 0) throw Error(error_text(write_zero_error()));
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

void write_export_file(std::string_view path, std::string_view bytes) {
    if (path.find('\0') != std::string_view::npos) throw Error(kNulInPathText);
    write_file_atomic(fs::path(std::string(path)), bytes);
}

fs::path export_part_path(const fs::path& destination) {
    const std::string& text = destination.native();
    // The last component, ignoring empty ones and ".", as a path's file name
    // is usually understood ("a/b/" and "a/b/." both end in "b").
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t start = text.rfind('/', end - 1);
        start = start == std::string::npos ? 0 : start + 1;
        const std::string_view component(text.data() + start, end - start);
        if (component.empty() || component == ".") {
            end = start == 0 ? 0 : start - 1;
            continue;
        }
        if (component == "..") break;
        return fs::path(text.substr(0, start) + std::string(component) + ".part");
    }
    return destination / "export.part";
}

void write_export_chunk(std::optional<std::string_view> body, const ExportChunkHeaders& headers) {
    if (!body) throw Error("Expected raw bytes.");
    const std::string decoded = percent_decode(header_text(headers.path));
    if (auto error = utf8_error_text(decoded)) throw Error(*error);
    if (decoded.empty()) throw Error("Missing destination.");
    if (decoded.find('\0') != std::string::npos) throw Error(kNulInPathText);

    const fs::path destination(decoded);
    const fs::path part = export_part_path(destination);
    const bool first = header_is_one(headers.first);
    const int flags = first ? (O_WRONLY | O_CREAT | O_TRUNC) : (O_WRONLY | O_APPEND);
    // O_NOFOLLOW: a link planted at the ".part" name would have the chunks
    // truncate and fill the file it points at.
    const int fd = ::open(part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) throw_os_error();
    try {
        write_all(fd, *body);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0) throw_os_error();

    if (header_is_one(headers.last)) {
        // rename() replaces an existing destination in one step, so the old
        // export stays whole until the new one is complete.
        if (::rename(part.c_str(), destination.c_str()) != 0) throw_os_error();
    }
}

}  // namespace orvik::storage
