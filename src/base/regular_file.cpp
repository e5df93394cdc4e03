#include "base/regular_file.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/descriptor.h"
#include "base/error.h"
#include "base/fs_error.h"

namespace orvik {

namespace {

class ReadFileCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "orvik.read-file"; }
    std::string message(int value) const override {
        switch (static_cast<ReadFileError>(value)) {
            case ReadFileError::NotRegularFile: return kNotRegularFileText;
            case ReadFileError::TooLarge: return "The file is too large.";
        }
        return "The file can't be read.";
    }
};

bool fail(std::error_code& error, std::error_code code) {
    error = code;
    return false;
}

std::error_code last_os_error() { return {errno, std::generic_category()}; }

// The most bytes a read with the limit holds: the limit and the one byte
// that shows a file past it.
std::uint64_t room_for(std::uint64_t max_bytes) { return max_bytes < UINT64_MAX ? max_bytes + 1 : max_bytes; }

}  // namespace

std::error_code make_error_code(ReadFileError error) {
    static const ReadFileCategory category;
    return {static_cast<int>(error), category};
}

bool try_read_regular_file_into(const std::filesystem::path& path, std::string& content, std::error_code& error,
                                std::uint64_t max_bytes, LinkAtName link) {
    // A NUL would end the path early and open another file.
    if (path.native().find('\0') != std::string::npos) {
        content.clear();
        return fail(error, {EINVAL, std::generic_category()});
    }
    return try_read_regular_file_at(AT_FDCWD, path.c_str(), content, error, max_bytes, link);
}

bool try_read_regular_file_at(int folder_fd, const char* name, std::string& content, std::error_code& error,
                              std::uint64_t max_bytes, LinkAtName link) {
    error.clear();
    content.clear();
    // O_NONBLOCK: opening a pipe without a writer would otherwise wait for one.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (link == LinkAtName::Refuse ? O_NOFOLLOW : 0);
    const UniqueFd fd(::openat(folder_fd, name, flags));
    if (fd.get() < 0) return fail(error, last_os_error());
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(error, last_os_error());
    if (S_ISDIR(info.st_mode)) return fail(error, {EISDIR, std::generic_category()});
    if (!S_ISREG(info.st_mode)) return fail(error, ReadFileError::NotRegularFile);
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
    if (size > max_bytes) return fail(error, ReadFileError::TooLarge);

    // Room for the size the metadata gives and one byte more, so that a file
    // of that size is read in one call and its end seen in the next (a page
    // when the metadata gives no size). A file that grows meanwhile is read
    // on, never past the limit.
    const std::uint64_t most = room_for(max_bytes);
    content.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size > 0 ? size + 1 : 4096, most)));
    std::size_t length = 0;
    for (;;) {
        if (length == content.size()) {
            content.resize(static_cast<std::size_t>(std::min<std::uint64_t>(content.size() * 2, most)));
        }
        const ssize_t got = ::read(fd.get(), content.data() + length, content.size() - length);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(error, last_os_error());
        }
        if (got == 0) break;
        length += static_cast<std::size_t>(got);
        if (length > max_bytes) return fail(error, ReadFileError::TooLarge);
        // A file exactly as long as its metadata said, found short of the
        // room it was given: its end is reached, and the read that would
        // return nothing is spared. (Files that report no size, such as
        // those of /proc, are read until a read returns nothing.)
        if (size > 0 && length == size && length < content.size()) break;
    }
    // Shrinking keeps the storage for the next read into the same buffer.
    content.resize(length);
    return true;
}

std::optional<std::string> try_read_regular_file(const std::filesystem::path& path, std::error_code& error,
                                                 std::uint64_t max_bytes) {
    std::string content;
    if (!try_read_regular_file_into(path, content, error, max_bytes)) return std::nullopt;
    return content;
}

std::string too_large_text(FileKind kind) {
    return "The file is too large (over " + std::to_string(max_file_bytes(kind) / 1'000'000) + " MB).";
}

std::optional<std::size_t> try_read_listed_file_at(int folder_fd, const char* name, std::string& room,
                                                   std::error_code& error, std::uint64_t max_bytes) {
    constexpr std::size_t kSmallestRoom = 64 << 10;
    error.clear();
    const std::uint64_t most = room_for(max_bytes);
    if (room.size() < kSmallestRoom) room.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kSmallestRoom, most)));
    const UniqueFd fd(::openat(folder_fd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        fail(error, last_os_error());
        return std::nullopt;
    }
    std::size_t length = 0;
    bool checked = false;
    for (;;) {
        if (length == room.size()) {
            if (!checked) {
                struct stat info {};
                if (::fstat(fd.get(), &info) != 0) {
                    fail(error, last_os_error());
                    return std::nullopt;
                }
                if (S_ISDIR(info.st_mode)) {
                    fail(error, {EISDIR, std::generic_category()});
                    return std::nullopt;
                }
                if (!S_ISREG(info.st_mode)) {
                    fail(error, ReadFileError::NotRegularFile);
                    return std::nullopt;
                }
                checked = true;
                const auto size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
                if (size > max_bytes) {
                    fail(error, ReadFileError::TooLarge);
                    return std::nullopt;
                }
                if (size >= room.size()) room.resize(static_cast<std::size_t>(size) + 1);
            }
            if (length == room.size()) {
                if (length > max_bytes) {
                    fail(error, ReadFileError::TooLarge);
                    return std::nullopt;
                }
                room.resize(static_cast<std::size_t>(std::min<std::uint64_t>(room.size() * 2, most)));
            }
        }
        const ssize_t got = ::read(fd.get(), room.data() + length, room.size() - length);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail(error, last_os_error());
            return std::nullopt;
        }
        if (got == 0) break;
        length += static_cast<std::size_t>(got);
        if (length < room.size()) break;  // short of the room: the end
    }
    if (length > max_bytes) {
        fail(error, ReadFileError::TooLarge);
        return std::nullopt;
    }
    return length;
}

std::string read_error_text(const std::error_code& error, FileKind kind) {
    if (error == ReadFileError::TooLarge) return too_large_text(kind);
    return error_text(error);
}

std::string read_regular_file(const std::filesystem::path& path, FileKind kind) {
    std::error_code error;
    std::optional<std::string> content = try_read_regular_file(path, error, max_file_bytes(kind));
    if (!content) throw Error(read_error_text(error, kind));
    return std::move(*content);
}

}  // namespace orvik
