#include "base/no_replace_rename.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fs_error.h"

namespace orvik {

namespace {

std::error_code os_error(int errnum) { return {errnum, std::generic_category()}; }

// The answers of a file system (or kernel) without rename flags.
bool flags_refused(int errnum) { return errnum == EINVAL || errnum == ENOSYS || errnum == EOPNOTSUPP; }

// The answers of a file system without hard links (FAT and exFAT: EPERM).
bool links_refused(int errnum) {
    return errnum == EPERM || errnum == EOPNOTSUPP || errnum == ENOSYS || errnum == EMLINK;
}

// The answers of a driver that does not rename onto an entry at all (fusefat:
// EPERM), given while the placeholder still stands.
bool replacing_rename_refused(int errnum) {
    return errnum == EPERM || errnum == EEXIST || errnum == EOPNOTSUPP || errnum == ENOSYS;
}

// A plain rename over the placeholder that this call made at `to`; the
// placeholder is removed again when the rename fails. A target that the
// rename finds filled meanwhile is taken (EEXIST), like any other; one that
// is still the empty placeholder was refused by a file system that does not
// rename over an entry at all, which no other name would change
// (unsupported_move_error, so that a caller does not go on trying names and
// the author is told that the disk cannot do it).
std::error_code rename_over_placeholder(int from_folder, const char* from, int to_folder, const char* to,
                                        const struct stat& placeholder, bool folder) {
    if (::renameat(from_folder, from, to_folder, to) == 0) return {};
    const int errnum = errno == ENOTEMPTY ? EEXIST : errno;
    struct stat now {};
    if (::fstatat(to_folder, to, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == placeholder.st_dev &&
        now.st_ino == placeholder.st_ino) {
        (void)::unlinkat(to_folder, to, folder ? AT_REMOVEDIR : 0);
        if (replacing_rename_refused(errnum)) return unsupported_move_error(errnum == EEXIST ? EOPNOTSUPP : errnum);
    }
    return os_error(errnum);
}

std::error_code move_folder_over_new_folder(int from_folder, const char* from, int to_folder, const char* to) {
    if (::mkdirat(to_folder, to, 0700) != 0) return os_error(errno);
    struct stat placeholder {};
    if (::fstatat(to_folder, to, &placeholder, AT_SYMLINK_NOFOLLOW) != 0) {
        const int errnum = errno;
        (void)::unlinkat(to_folder, to, AT_REMOVEDIR);
        return os_error(errnum);
    }
    return rename_over_placeholder(from_folder, from, to_folder, to, placeholder, true);
}

std::error_code move_file_over_new_file(int from_folder, const char* from, int to_folder, const char* to) {
    const int fd = ::openat(to_folder, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return os_error(errno);
    struct stat placeholder {};
    const bool described = ::fstat(fd, &placeholder) == 0;
    const int errnum = errno;
    ::close(fd);
    if (!described) {
        (void)::unlinkat(to_folder, to, 0);
        return os_error(errnum);
    }
    return rename_over_placeholder(from_folder, from, to_folder, to, placeholder, false);
}

std::error_code move_file_by_link(int from_folder, const char* from, int to_folder, const char* to) {
    if (::linkat(from_folder, from, to_folder, to, 0) != 0) {
        if (links_refused(errno)) return move_file_over_new_file(from_folder, from, to_folder, to);
        return os_error(errno);
    }
    if (::unlinkat(from_folder, from, 0) != 0) {
        const int errnum = errno;
        (void)::unlinkat(to_folder, to, 0);
        return os_error(errnum);
    }
    return {};
}

}  // namespace

std::error_code rename_without_replacing_at(int from_folder, const char* from, int to_folder, const char* to) noexcept {
    if (::renameat2(from_folder, from, to_folder, to, RENAME_NOREPLACE) == 0) return {};
    if (!flags_refused(errno)) return os_error(errno);
    struct stat source {};
    if (::fstatat(from_folder, from, &source, AT_SYMLINK_NOFOLLOW) != 0) return os_error(errno);
    if (S_ISDIR(source.st_mode)) return move_folder_over_new_folder(from_folder, from, to_folder, to);
    return move_file_by_link(from_folder, from, to_folder, to);
}

std::error_code move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) noexcept {
    return rename_without_replacing_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

bool is_move_placeholder_at(int folder, const char* name) noexcept {
    struct stat info {};
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISREG(info.st_mode)) return info.st_size == 0;
    if (!S_ISDIR(info.st_mode)) return false;
    const int fd = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        ::close(fd);
        return false;
    }
    bool empty = true;
    while (const struct dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(listing);
    return empty;
}

bool is_move_placeholder(const std::filesystem::path& path) noexcept {
    return is_move_placeholder_at(AT_FDCWD, path.c_str());
}

std::error_code move_over_placeholder_at(int from_folder, const char* from, int to_folder, const char* to) noexcept {
    std::error_code error = rename_without_replacing_at(from_folder, from, to_folder, to);
    if (error != std::errc::file_exists) return error;
    struct stat there {};
    if (!is_move_placeholder_at(to_folder, to) || ::fstatat(to_folder, to, &there, AT_SYMLINK_NOFOLLOW) != 0) {
        return error;
    }
    if (S_ISDIR(there.st_mode)) {
        // rmdir takes only a folder that is still empty.
        if (::unlinkat(to_folder, to, AT_REMOVEDIR) != 0) return error;
    } else {
        // The empty file looked at, and still empty: another's finished
        // file that took the name meanwhile is never removed.
        struct stat now {};
        if (::fstatat(to_folder, to, &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_ino != there.st_ino ||
            now.st_dev != there.st_dev || now.st_size != 0 || ::unlinkat(to_folder, to, 0) != 0) {
            return error;
        }
    }
    return rename_without_replacing_at(from_folder, from, to_folder, to);
}

std::error_code move_over_placeholder(const std::filesystem::path& from, const std::filesystem::path& to) noexcept {
    return move_over_placeholder_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

std::error_code link_or_move_without_replacing_at(int from_folder, const char* from, int to_folder,
                                                  const char* to) noexcept {
    if (::linkat(from_folder, from, to_folder, to, 0) == 0) return {};
    if (!links_refused(errno)) return os_error(errno);
    return rename_without_replacing_at(from_folder, from, to_folder, to);
}

}  // namespace orvik
