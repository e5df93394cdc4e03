#include "commands/storage/book_write_lock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/error.h"
#include "base/fs_error.h"
#include "base/leftovers.h"
#include "base/names.h"
#include "base/paths.h"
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

[[noreturn]] void refuse_path() { throw Error(std::string(refusal_text(NameRule::BookFolder))); }

// Whether the folder open as `fd` lies inside the library, by where it
// really is (the descriptor's own path, which no link changes any more).
bool opened_inside_library(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::error_code error;
    const std::filesystem::path real = std::filesystem::read_symlink(link, error);
    return !error && paths::lies_inside_library(real);
}

// The folder `name` directly in the folder open as `folder_fd`, opened once
// and only inside the library: resolved by the kernel beneath that folder
// (a link that stays there is followed as the name is resolved); a link
// that leaves it (or an absolute one) is followed and kept only when the
// folder it opened lies inside the library. So a link put at the name
// after its path was checked takes no write out of the library ("Invalid
// project path"). -1 with errno set when it can't be opened.
int open_folder_inside_library(int folder_fd, const char* name) {
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const int beneath = static_cast<int>(::syscall(SYS_openat2, folder_fd, name, &how, sizeof how));
    if (beneath >= 0 || (errno != EXDEV && errno != ENOSYS)) return beneath;
    UniqueFd followed(::openat(folder_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (followed.get() < 0) return -1;
    if (!opened_inside_library(followed.get())) refuse_path();
    return followed.release();
}

// The book folder <library root>/<name>, opened once below the root (which
// may itself be a link).
UniqueFd open_book_folder(const std::filesystem::path& book) {
    const UniqueFd root(::open(book.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    UniqueFd folder(root.get() < 0 ? -1 : open_folder_inside_library(root.get(), book.filename().c_str()));
    if (folder.get() >= 0) return folder;
    const int code = errno;
    if (code == ENOENT) throw Error(paths::kBookFolderMissingText);
    throw Error(os_error_text(code));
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

BookWriteLock BookWriteLock::of_folder(const std::filesystem::path& book, const BeforeWaiting& before_waiting) {
    BookWriteLock lock;
    UniqueFd folder(::open(book.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return lock;
    lock = BookWriteLock(folder.get(), before_waiting);
    lock.owned_ = std::move(folder);
    return lock;
}

LockedBookFolder::LockedBookFolder(const std::filesystem::path& book,
                                   const BookWriteLock::BeforeWaiting& before_waiting)
    : folder_(open_book_folder(book)) {
    if (is_staging_folder(book.filename().native())) return;
    lock_ = BookWriteLock(folder_.get(), before_waiting);
}

BookWriteLock lock_library_book(std::string_view folder_name) {
    const std::filesystem::path book = paths::book_folder(folder_name, NameRule::BookFolder);
    if (is_staging_folder(folder_name)) return {};
    return BookWriteLock::of_folder(book);
}

UniqueFd LockedBookFolder::open_folder(const char* name) const {
    UniqueFd folder(open_folder_inside_library(folder_.get(), name));
    if (folder.get() < 0) throw Error(os_error_text(errno));
    return folder;
}

}  // namespace orvik::storage
