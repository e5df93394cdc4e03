#include "commands/storage/book_write_lock.h"

#include <cerrno>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>

#include "base/error.h"
#include "base/fs_error.h"
#include "base/leftovers.h"
#include "commands/paths/book_paths.h"

namespace orvik::storage {

namespace {

std::mutex hook_mutex;
BookLockWaitHook wait_hook;

void run_wait_hook() {
    BookLockWaitHook hook;
    {
        const std::lock_guard lock(hook_mutex);
        hook = wait_hook;
    }
    if (hook) hook();
}

// True once the lock is held; false where the file system has none.
bool take_lock(int fd) noexcept {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK) return false;
    try {
        run_wait_hook();
    } catch (...) {
    }
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// A book still being built in its staging folder is written only by the
// call that builds it, which holds the folder's in-use lock (a flock of its
// own, base/leftovers) until the book moves to its name: the write lock
// would wait for that lock for ever.
bool is_staging_folder(std::string_view name) {
    for (const LeftoverKind& staging : {kNewBookStaging, kMergeStaging, kCloudRestoreStaging, kJoinStaging}) {
        if (is_leftover_name(staging, name)) return true;
    }
    return false;
}

}  // namespace

BookLockWaitHook set_book_lock_wait_hook(BookLockWaitHook hook) {
    const std::lock_guard lock(hook_mutex);
    std::swap(hook, wait_hook);
    return hook;
}

BookWriteLock::BookWriteLock(int book_fd) noexcept {
    if (book_fd >= 0 && take_lock(book_fd)) fd_ = book_fd;
}

BookWriteLock::~BookWriteLock() {
    if (fd_ >= 0) (void)::flock(fd_, LOCK_UN);
}

BookWriteLock::BookWriteLock(BookWriteLock&& other) noexcept
    : owned_(std::move(other.owned_)), fd_(std::exchange(other.fd_, -1)) {}

BookWriteLock& BookWriteLock::operator=(BookWriteLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) (void)::flock(fd_, LOCK_UN);
        owned_ = std::move(other.owned_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

BookWriteLock BookWriteLock::of_folder(const std::filesystem::path& book) noexcept {
    BookWriteLock lock;
    UniqueFd folder(::open(book.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return lock;
    lock = BookWriteLock(folder.get());
    lock.owned_ = std::move(folder);
    return lock;
}

LockedBookFolder::LockedBookFolder(const std::filesystem::path& book)
    : folder_(::open(book.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (folder_.get() < 0) {
        const int code = errno;
        if (code == ENOENT) throw Error(paths::kBookFolderMissingText);
        throw Error(os_error_text(code));
    }
    if (is_staging_folder(book.filename().native())) return;
    lock_ = BookWriteLock(folder_.get());
}

BookWriteLock lock_library_book(std::string_view folder_name) {
    const std::filesystem::path book = paths::book_folder(folder_name, NameRule::BookFolder);
    if (is_staging_folder(folder_name)) return {};
    return BookWriteLock::of_folder(book);
}

UniqueFd LockedBookFolder::open_folder(const char* name) const {
    UniqueFd folder(::openat(folder_.get(), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) throw Error(os_error_text(errno));
    return folder;
}

}  // namespace orvik::storage
