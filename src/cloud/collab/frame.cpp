/*
 * Holds what the collaboration commands share: the signed-in context, each book's state file, a
 * lock per book, and the names and paths used with the service. Book ids are checked before a file
 * path is built from them. Reading, writing and deleting state take no lock themselves, so a
 * caller that reads, changes and writes state as one step has to hold a BookLock throughout.
 */
#include "cloud/collab/frame.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/cloud_state.h"
#include "base/atomic_file.h"
#include "base/fs_error.h"
#include "base/paths.h"
#include "base/timestamp.h"
#include "cloud/api.h"
#include "cloud/exchange/book_folders.h"
#include "cloud/fail.h"
#include "cloud/session.h"
#include "records/record.h"

namespace orvik::collab {

namespace fs = std::filesystem;

namespace {

// Makes the folder (mode 0700) when nothing is there; the application folder
// first when it is missing too.
void make_private_folder(const fs::path& folder) {
    // Goes from parent to child and simply tries mkdir, counting EEXIST as success, so two
    // processes that start together don't fail each other.
    for (const fs::path& level : {folder.parent_path(), folder}) {
        if (level.empty()) continue;
        if (::mkdir(level.c_str(), 0700) == 0 || errno == EEXIST) continue;
        // mkdir makes one level only; ENOENT means that a folder further up is missing too, so the
        // whole chain is made.
        if (errno == ENOENT) {
            std::error_code ec;
            fs::create_directories(level, ec);
            if (ec) fail("error", error_text(ec));
            continue;
        }
        fail("error", os_error_text(errno));
    }
}

fs::path collab_folder(const fs::path& app_folder) { return app_folder / "collab"; }

}  // namespace

CollabContext require_cloud_session(app::App& app, app::CloudState& state) {
    cloud::Session session = cloud::require_session(app, state);
    exchange::ExchangeDirs dirs = exchange::resolve_exchange_dirs();
    CollabContext context;
    context.library = std::move(dirs.library);
    context.app_folder = std::move(dirs.app_folder);
    context.token = std::move(session.token);
    context.master_key = session.master_key;
    return context;
}

bool is_collab_state_id(std::string_view book_id) { return exchange::collab_state_id_allowed(book_id); }

// Gives nullopt for an id that isn't allowed and leaves the outcome to the caller: writing fails,
// deleting reports that nothing was there.
std::optional<fs::path> collab_state_file(const fs::path& app_folder, std::string_view book_id) {
    if (!is_collab_state_id(book_id)) return std::nullopt;
    return exchange::collab_state_path(app_folder, book_id);
}

std::optional<CollabState> read_collab_state(const fs::path& app_folder, std::string_view book_id) {
    return exchange::read_collab_state(exchange::ExchangeDirs{{}, app_folder}, book_id);
}

std::string collab_state_text(const CollabState& state) { return rec::to_pretty(state); }

void write_collab_state(const fs::path& app_folder, const CollabState& state) {
    const std::optional<fs::path> file = collab_state_file(app_folder, state.book_id);
    // Checked before the folder is made, so a refused id leaves nothing on disk.
    if (!file) fail("error", kBadStateIdText);
    make_private_folder(collab_folder(app_folder));
    const std::string text = collab_state_text(state);
    if (const std::error_code ec = try_write_file_atomic(*file, text, 0600)) fail("error", error_text(ec));
}

bool delete_collab_state(const fs::path& app_folder, std::string_view book_id) {
    const std::optional<fs::path> file = collab_state_file(app_folder, book_id);
    if (!file) return false;
    // Unlinks without asking first whether the file exists, as it could vanish in between. True
    // means that this call removed it.
    if (::unlink(file->c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    fail("error", os_error_text(errno));
}

// ---- BookLock -----------------------------------------------------------------------

BookLock::BookLock(BookLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

// Lets go of its own lock before taking over the other's. The self-check keeps an object from
// releasing the lock it should keep, and setting the source to -1 leaves a single owner to close
// the descriptor.
BookLock& BookLock::operator=(BookLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

BookLock::~BookLock() { release(); }

// A descriptor of -1 means that no lock is held, so a second call does nothing. Closing twice
// could hit an unrelated file that has been given the same number since.
void BookLock::release() noexcept {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }
}

// Makes one attempt without waiting. nullopt means try again later; other failures throw.
std::optional<BookLock> try_lock_book(const fs::path& app_folder, std::string_view book_id) {
    if (!is_collab_state_id(book_id)) fail("error", kBadStateIdText);
    make_private_folder(collab_folder(app_folder));
    // The lock file stays after release. If it were deleted, one process could hold a lock on the
    // removed file while another locked a new one of the same name.
    const fs::path file = collab_folder(app_folder) / (std::string(book_id) + ".lock");
    // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor and with it the
    // lock; O_NOFOLLOW makes the open fail if the name is a symbolic link.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) fail("error", os_error_text(errno));
    // A lock of another open file description conflicts even within this
    // process, so two threads exclude each other as two processes do.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return BookLock(fd);
    // Saved first because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK || error == EINTR) return std::nullopt;
    fail("error", os_error_text(error));
}

// Tries before it looks at the deadline, so a wait of 0 still makes one attempt. With 60 ms the
// attempts fall at about 0, 25, 50 and 75 ms, and only then comes "busy". The steady clock keeps
// changes to the system time from altering the wait.
BookLock lock_book(const fs::path& app_folder, std::string_view book_id, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (std::optional<BookLock> lock = try_lock_book(app_folder, book_id)) return std::move(*lock);
        if (std::chrono::steady_clock::now() >= deadline) fail("busy", kSyncBusyText);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

// ---- names and paths -------------------------------------------------------------

std::string service_id_for(std::string_view book_id) {
    if (!is_collab_state_id(book_id)) fail("error", kBadStateIdText);
    return "collab-" + std::string(book_id);
}

// Takes the part before the first dot: "abc.def.ghi" gives "abc". A token with no dot, or with
// nothing before it, is refused.
std::string owner_handle_of(std::string_view token) {
    const std::size_t dot = token.find('.');
    if (dot == std::string_view::npos || dot == 0) fail("error", kNoHandleText);
    return std::string(token.substr(0, dot));
}

// Has no trailing slash, so callers append "/info" or "/snapshots". Encoding each part separately
// keeps a slash inside one from adding a path level.
std::string shared_book_path(const CollabState& state) {
    return "/v1/shared/" + cloud::cloud_path_segment(state.owner_handle) + "/books/" +
           cloud::cloud_path_segment(state.collab_id);
}

std::string author_name() {
    // getenv gives null when USER isn't set, and a std::string must not be built from null; the
    // name is then empty.
    const char* user = std::getenv("USER");
    return user ? std::string(user) : std::string();
}

std::int64_t now_ms() { return now_unix_millis(); }

}  // namespace orvik::collab
