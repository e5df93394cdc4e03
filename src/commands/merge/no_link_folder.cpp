/*
 * Walks down from the root one name at a time, each handle's descriptor being the base for the
 * next openat. Names pass plain_component before they reach the system, because O_NOFOLLOW covers
 * just the last component of a path and a separator would let a link in the middle be followed. A
 * failure gives nullopt, with the reason in the caller's error code.
 */
#include "commands/merge/no_link_folder.h"

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/regular_file.h"

namespace fs = std::filesystem;

namespace orvik::merge {

namespace {

// Call directly after the failed call, before another one can change errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// One component: no separator, no NUL, not "." or ".." (either would leave
// the folder).
bool plain_component(std::string_view name) {
    // "a..b" passes, "a/b" and "" don't. A NUL would end the C string early, so the system would
    // open a different name from the one tested.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

NoLinkFolder::~NoLinkFolder() {
    if (fd_ >= 0) ::close(fd_);
}

NoLinkFolder::NoLinkFolder(NoLinkFolder&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    // Leaves the source without a descriptor, so its destructor can't close the one handed over.
    other.fd_ = -1;
}

NoLinkFolder& NoLinkFolder::operator=(NoLinkFolder&& other) noexcept {
    // Without this test, self-assignment would close the descriptor it is about to keep.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

std::optional<NoLinkFolder> NoLinkFolder::open_root(const fs::path& root, std::error_code& error) {
    error.clear();
    if (root.native().find('\0') != std::string::npos) {
        error = {EINVAL, std::generic_category()};
        return std::nullopt;
    }
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = last_error();
        return std::nullopt;
    }
    return NoLinkFolder(fd, root);
}

std::optional<NoLinkFolder> NoLinkFolder::open_child(std::string_view name, std::error_code& error) const {
    error.clear();
    if (!plain_component(name)) {
        error = {EINVAL, std::generic_category()};
        return std::nullopt;
    }
    const std::string text(name);
    const int fd = ::openat(fd_, text.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = last_error();
        return std::nullopt;
    }
    return NoLinkFolder(fd, path_ / text);
}

std::optional<NoLinkFolder> NoLinkFolder::open_path(const std::vector<std::string>& components,
                                                    std::error_code& error) const {
    std::optional<NoLinkFolder> current;
    const NoLinkFolder* from = this;
    for (const std::string& component : components) {
        // Opened while the parent's handle is still alive; the assignment below then closes the
        // parent, so a deep path holds two descriptors at most.
        std::optional<NoLinkFolder> next = from->open_child(component, error);
        if (!next) return std::nullopt;
        current = std::move(next);
        from = &*current;
    }
    if (!current) return open_child(".", error);  // no components: refused like "."
    return current;
}

std::optional<std::string> NoLinkFolder::read_file(std::string_view name, std::error_code& error,
                                                   std::uint64_t max_bytes) const {
    error.clear();
    if (!plain_component(name)) {
        error = {EINVAL, std::generic_category()};
        return std::nullopt;
    }
    std::string content;
    if (!try_read_regular_file_at(fd_, std::string(name).c_str(), content, error, max_bytes, LinkAtName::Refuse)) {
        return std::nullopt;
    }
    return content;
}

std::optional<std::vector<FolderEntry>> NoLinkFolder::list(std::error_code& error) const {
    error.clear();
    // A fresh descriptor, because closedir closes the one it is given and fd_ must stay open. A
    // dup would share the read position, and a second listing would start at the end.
    const int copy = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) {
        error = last_error();
        return std::nullopt;
    }
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        // Saved before close, which may change errno.
        error = last_error();
        ::close(copy);
        return std::nullopt;
    }
    std::vector<FolderEntry> entries;
    for (;;) {
        // readdir returns null both at the end and on failure; only errno, cleared beforehand,
        // tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) {
                error = last_error();
                ::closedir(dir);
                return std::nullopt;
            }
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        FolderEntry item{std::string(name), EntryKind::Other};
        struct stat info {};
        // Describes a link itself, not its target, so links stay Other. An entry that can't be
        // examined, perhaps just removed, is listed as Other too.
        if (::fstatat(fd_, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISREG(info.st_mode)) item.kind = EntryKind::File;
            if (S_ISDIR(info.st_mode)) item.kind = EntryKind::Folder;
        }
        entries.push_back(std::move(item));
    }
    ::closedir(dir);
    // readdir promises no order; sorting makes the result repeatable.
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return entries;
}

}  // namespace orvik::merge
