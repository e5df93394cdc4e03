#pragma once
// What every command on a shared book starts and ends with: the signed-in
// account as a CollabContext, the book's state file
// "<application folder>/collab/<bookId>.json" (written pretty, mode 0600,
// replaced whole), the per-book lock beside it, and the texts and paths that
// every step shares.
//
// Failures throw BodyError; the command boundary turns it into the ErrorBody
// object the front end receives.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/cloud_state.h"
#include "base/secret.h"
#include "cloud/exchange/book_folders.h"
#include "records/collab.h"

namespace orvik::collab {

using records::CollabState;

// ---- role words (compared byte for byte) ---------------------------------------
inline constexpr std::string_view kOwner = "owner";
inline constexpr std::string_view kCowriter = "cowriter";
inline constexpr std::string_view kEditor = "editor";
inline constexpr std::string_view kCommenter = "commenter";
inline constexpr std::string_view kViewer = "viewer";

// ---- texts ------------------------------------------------------------------------
inline constexpr std::string_view kNotSharedText = "This book isn't shared yet.";
inline constexpr std::string_view kSyncBusyText = "A sync is already running.";
inline constexpr std::string_view kBadStateIdText = "This book's id can't name a shared book.";
inline constexpr std::string_view kNoHandleText = "Morvane Cloud didn't give this account a name to share with.";

// The collaboration context of one command: the two folders, and the
// account's token and master key (both wipe themselves when dropped).
struct CollabContext {
    std::filesystem::path library;     // the library root
    std::filesystem::path app_folder;  // the application folder
    SecretText token;
    SecretKey master_key;

    exchange::ExchangeDirs dirs() const { return {library, app_folder}; }
};

// The session first ("signed_out" when nobody is signed in, whatever the
// folders), then the library root and the application folder ("error" with
// the failure's text).
CollabContext require_cloud_session(app::App& app, app::CloudState& state);

// ---- the state file ---------------------------------------------------------------

// A book id that can name a state file: not empty, not ".", no "..", and no
// "/", "\", ":" or NUL.
bool is_collab_state_id(std::string_view book_id);

// <application folder>/collab/<bookId>.json; none for a refused id.
std::optional<std::filesystem::path> collab_state_file(const std::filesystem::path& app_folder,
                                                       std::string_view book_id);

// The book's state; none when the file is missing, unreadable or damaged,
// holds another book's state, or the id is refused.
std::optional<CollabState> read_collab_state(const std::filesystem::path& app_folder, std::string_view book_id);

// The file's form: all nine members, pretty, two-space indent, no final line break.
std::string collab_state_text(const CollabState& state);

// Creates the "collab" folder when missing and replaces the state file whole
// (atomic, mode 0600: it may hold guest-link secrets). BodyError "error" with
// the failure's text, kBadStateIdText for a refused id.
void write_collab_state(const std::filesystem::path& app_folder, const CollabState& state);
inline void write_collab_state(const CollabContext& context, const CollabState& state) {
    write_collab_state(context.app_folder, state);
}

// Deletes the book's state file. True when a file was deleted, false when
// there was none (or the id is refused); BodyError "error" with the system's
// text for any other failure.
bool delete_collab_state(const std::filesystem::path& app_folder, std::string_view book_id);

// ---- one change of a book's state at a time -------------------------------------

// An exclusive lock on "<application folder>/collab/<bookId>.lock" (flock),
// across threads and processes, held until the object is dropped. Commands
// that read a book's state, talk to the service and write the state back
// hold it for their whole run, so two of them never undo each other's
// change. The lock file itself stays.
class BookLock {
public:
    BookLock() = default;
    BookLock(BookLock&& other) noexcept;
    BookLock& operator=(BookLock&& other) noexcept;
    BookLock(const BookLock&) = delete;
    BookLock& operator=(const BookLock&) = delete;
    ~BookLock();

    bool held() const noexcept { return fd_ >= 0; }
    void release() noexcept;

private:
    friend std::optional<BookLock> try_lock_book(const std::filesystem::path&, std::string_view);
    explicit BookLock(int fd) noexcept : fd_(fd) {}
    int fd_ = -1;
};

// Takes the lock at once or gives none when another holder has it.
// BodyError "error" when the lock file can't be made (or the id is refused).
std::optional<BookLock> try_lock_book(const std::filesystem::path& app_folder, std::string_view book_id);
// Tries until `wait` has passed, then fails with "busy" (kSyncBusyText).
BookLock lock_book(const std::filesystem::path& app_folder, std::string_view book_id,
                   std::chrono::milliseconds wait = std::chrono::seconds(10));

// ---- names and paths on the service ---------------------------------------------

// "collab-" + the book's own id; BodyError "error" (kBadStateIdText) for an
// id that is refused as a state id (the empty one included).
std::string service_id_for(std::string_view book_id);

// The part of the bearer token before its first "."; a token without "."
// (or with nothing before it) is refused with "error" (kNoHandleText), so
// the token itself is never stored as a handle.
std::string owner_handle_of(std::string_view token);

// "/v1/shared/" + ownerHandle + "/books/" + collabId, each value one encoded
// path segment ("", "." and ".." refused: cloud_path_segment).
std::string shared_book_path(const CollabState& state);

// The author's name for a pushed version: $USER, else "".
std::string author_name();

// Milliseconds since 1970.
std::int64_t now_ms();

}  // namespace orvik::collab
