#pragma once
// The lock that a book's writers take around what must be one step against
// each other: a save of a scene (the stored version judged for the history,
// the new file put in its place) and a received file of a shared book put in
// place once its file was found unchanged (the check and the rename).
//
// It is an exclusive flock on the book folder itself, held open: across
// threads and processes, following the folder when it is renamed or moved to
// the trash, and leaving no file behind. On a file system without flock the
// writers go on without it, as they did before the lock existed.
//
// The lock is waited for within a bound: a writer that never lets go (a
// hung process, a stuck disk) must not hang every save and sync of the book
// without a word. Past the bound the writer fails with kBookBusyText and
// writes nothing.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/descriptor.h"
#include "base/error.h"

namespace orvik::storage {

inline constexpr std::string_view kBookBusyText =
    "This book is busy with another change that hasn't finished. Nothing was saved; try again in a moment.";

//! The lock wasn't given within the bound.
class BookBusyError : public Error {
public:
    BookBusyError() : Error(std::string(kBookBusyText)) {}
};

//! How long a writer waits for a book's lock: 30 seconds unless set (tests
//! set a short bound). Gives back the bound it replaces.
inline constexpr std::chrono::milliseconds kBookLockWaitLimit{30'000};
std::chrono::milliseconds set_book_lock_wait_limit(std::chrono::milliseconds limit);

class BookWriteLock {
public:
    BookWriteLock() = default;
    //! Runs when the lock is held by another writer, before the wait.
    using BeforeWaiting = std::function<void()>;
    //! Waits for the lock of the book folder open as `book_fd` (a descriptor
    //! that is not O_PATH). The descriptor must outlive the lock. Throws
    //! BookBusyError past the bound.
    explicit BookWriteLock(int book_fd, const BeforeWaiting& before_waiting = {});
    ~BookWriteLock();
    BookWriteLock(BookWriteLock&& other) noexcept;
    BookWriteLock& operator=(BookWriteLock&& other) noexcept;
    BookWriteLock(const BookWriteLock&) = delete;
    BookWriteLock& operator=(const BookWriteLock&) = delete;

    //! Opens the book folder (links followed) and waits for its lock; an
    //! unlocked object when the folder can't be opened (the write that
    //! follows reports why). Throws BookBusyError past the bound.
    static BookWriteLock of_folder(const std::filesystem::path& book, const BeforeWaiting& before_waiting = {});

private:
    UniqueFd owned_;  // the folder's descriptor when the lock opened it
    int fd_ = -1;     // the locked descriptor; -1 when none is held
};

//! A book folder held open and locked for one write: every step of the write
//! works relative to fd(), so that a book renamed or moved to the trash
//! meanwhile is written where it now is, and never made again at its old
//! path. The book's name is resolved beneath the library root, so that a
//! link put there after the path was checked is never followed out of the
//! library ("Invalid project path"). Throws paths::kBookFolderMissingText
//! when the folder is gone, the system's text when it can't be opened,
//! BookBusyError past the bound.
class LockedBookFolder {
public:
    explicit LockedBookFolder(const std::filesystem::path& book,
                              const BookWriteLock::BeforeWaiting& before_waiting = {});
    int fd() const noexcept { return folder_.get(); }
    //! The folder `name` directly inside; a link there is followed only to
    //! a folder inside the library ("Invalid project path" otherwise).
    //! Throws the system's text.
    UniqueFd open_folder(const char* name) const;

private:
    UniqueFd folder_;
    BookWriteLock lock_;  // given up before the folder is closed
};

//! The write lock of the library's book `folder_name` (the name checked
//! first, then the library root resolved), for a writer that finds its
//! files by path once it holds it: a record writer (a character, a lore
//! entry, a map), or a series join or leave, which moves the book's records
//! between its own folders and its series'. So a record saved while its
//! book joins or leaves a series lands before the move or after it, never
//! in a folder that the move then sets aside. Unlocked for a book still
//! being built in its staging folder (as LockedBookFolder).
BookWriteLock lock_library_book(std::string_view folder_name);

//! Runs right before a writer starts to wait for a lock that another holds
//! (tests use it to tell that a writer is held up, not done). Gives back
//! the hook it replaces; none by default.
using BookLockWaitHook = std::function<void()>;
BookLockWaitHook set_book_lock_wait_hook(BookLockWaitHook hook);

}  // namespace orvik::storage
