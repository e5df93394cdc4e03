#include "base/atomic_file.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "base/error.h"
#include "base/fs_error.h"
#include "base/text.h"
#include "base/uuid.h"

namespace fs = std::filesystem;

namespace orvik {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::error_code write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (written == 0) return write_zero_error();
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// Makes the rename itself durable. The new content is already in place, so a
// folder that cannot be synced does not turn the write into a failure.
void sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

fs::path folder_of(const fs::path& target) {
    fs::path folder = target.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

}  // namespace

fs::path atomic_temporary_path(const fs::path& target, std::string_view uuid) {
    const fs::path last = target.filename();
    std::string name = utf8_lossy(last.native());
    if (name.empty() || name == "." || name == "..") name = "file";
    return folder_of(target) / ("." + name + ".tmp-" + std::string(uuid));
}

std::error_code try_write_file_atomic(const fs::path& target, std::string_view bytes,
                                      mode_t mode) {
    const fs::path temporary = atomic_temporary_path(target, new_uuid_v4());

    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return last_error();

    std::error_code error = write_all(fd, bytes);
    if (!error && ::fsync(fd) != 0) error = last_error();
    ::close(fd);
    if (error) return error;

    if (::rename(temporary.c_str(), target.c_str()) != 0) return last_error();
    sync_folder(folder_of(target));
    return {};
}

void write_file_atomic(const fs::path& target, std::string_view bytes, mode_t mode) {
    if (const auto error = try_write_file_atomic(target, bytes, mode)) {
        throw Error(error_text(error));
    }
}

void write_file_atomic(const fs::path& target, std::span<const std::uint8_t> bytes, mode_t mode) {
    write_file_atomic(
        target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), mode);
}

}  // namespace orvik
