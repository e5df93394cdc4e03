#include "commands/storage/book_write_lock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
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

std::atomic<std::int64_t> wait_limit_ms{kBookLockWaitLimit.count()};

// True once the lock is held; false where the file system has none. Asks
// again, more slowly as the wait goes on, until the bound has passed.
bool take_lock(int fd, const BookWriteLock::BeforeWaiting& before_waiting) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK) return false;
    if (before_waiting) before_waiting();
    try {
        run_wait_hook();
    } catch (...) {
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_limit_ms.load());
    std::chrono::milliseconds pause{1};
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) throw BookBusyError();
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds{50});
    }
}

}  // namespace

std::chrono::milliseconds set_book_lock_wait_limit(std::chrono::milliseconds limit) {
    return std::chrono::milliseconds(wait_limit_ms.exchange(limit.count()));
}

BookLockWaitHook set_book_lock_wait_hook(BookLockWaitHook hook) {
    const std::lock_guard lock(hook_mutex);
    std::swap(hook, wait_hook);
    return hook;
}

BookWriteLock::BookWriteLock(int book_fd, const BeforeWaiting& before_waiting) {
    if (book_fd >= 0 && take_lock(book_fd, before_waiting)) fd_ = book_fd;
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

BookWriteLock BookWriteLock::of_folder(const std::filesystem::path& book) {
    BookWriteLock lock;
    UniqueFd folder(::open(book.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return lock;
    lock = BookWriteLock(folder.get());
    lock.owned_ = std::move(folder);
    return lock;
}

LockedBookFolder::LockedBookFolder(const std::filesystem::path& book, const BookWriteLock::BeforeWaiting& before_waiting)
    : folder_(::open(book.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (folder_.get() < 0) {
        const int code = errno;
        if (code == ENOENT) throw Error(paths::kBookFolderMissingText);
        throw Error(os_error_text(code));
    }
    // A book still being built in its staging folder is written only by the
    // call that builds it, which holds the folder's in-use lock (a flock of
    // its own, base/leftovers) until the book moves to its name: the write
    // lock would wait for that lock for ever.
    const std::string name = book.filename().native();
    for (const LeftoverKind& staging : {kNewBookStaging, kMergeStaging, kCloudRestoreStaging, kJoinStaging}) {
        if (is_leftover_name(staging, name)) return;
    }
    lock_ = BookWriteLock(folder_.get(), before_waiting);
}

UniqueFd LockedBookFolder::open_folder(const char* name) const {
    UniqueFd folder(::openat(folder_.get(), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) throw Error(os_error_text(errno));
    return folder;
}

}  // namespace orvik::storage
