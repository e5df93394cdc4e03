#pragma once
// The set of a book's files that two people working on one book exchange,
// and everything around it: building the set from a book folder, checking a
// received path, writing a received file back (the book description folds
// into manifest.json and book-matter.json), naming a file in messages,
// keeping a scene version that lost a merge, opening a book folder, and the
// two folders the exchange commands work in. Both the exchange through share
// files and the collaboration through the cloud service use these; nothing
// here knows about either.
//
// Every failure throws a BodyError (code "error" unless stated).
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/crypto.h"
#include "json/value.h"
#include "records/collab.h"

namespace orvik::exchange {

//! Shared path -> the file's bytes, in byte order of the path.
using SharedFileSet = std::map<std::string, std::string>;

//! Scene and manuscript files larger than this are not shared.
inline constexpr std::uint64_t kMaxSharedFileBytes = 52'428'800;

struct ExchangeDirs {
    std::filesystem::path library;     // the library root
    std::filesystem::path app_folder;  // the application folder (not created)
};

struct OpenedBook {
    std::filesystem::path folder;
    json::Value manifest;  // manifest.json as an untyped value
    std::string book_id;   // its "id" when a string, else ""
    std::optional<records::CollabState> collab;
};

//! "book.json" (the description, compact), "scenes/…" (".json" files),
//! "manuscript/…", "comments.json" and "picturebook.json". No link below the
//! book folder is followed: a linked folder or file, at the top or deeper,
//! is left out. A book folder that a link takes out of the library is
//! refused ("Invalid project path"); one that stays in it is read.
SharedFileSet collect_shared_files(const std::filesystem::path& book);

//! The bytes the shared file set would hold for the path now; none when the
//! file is missing or is no file the set takes (a link among them). Refused
//! as collect_shared_files refuses.
std::optional<std::string> read_shared_file(const std::filesystem::path& book, std::string_view path);

//! The description of a book as "book.json" carries it: title, subtitle,
//! author, synopsis, bookType, structure (null when missing), "document"
//! when an object, "page" from book-matter.json when it has a member.
json::Value book_description(const json::Value& manifest, const json::Value* book_matter);

//! Writes one received file into the book folder; a folder on its way that a
//! link takes out of the book, or a book folder that lies out of the library,
//! is refused ("Invalid project path") and nothing is written. A path that
//! the system can't name once the book's own path is added fails with its
//! text (ENAMETOOLONG); the bytes are staged beside the file through its
//! folder, so the temporary name counts only as a name. "book.json" is folded into
//! manifest.json (only members of the type the manifest keeps; the result is
//! read back through the manifest reader before it replaces the file) and
//! into book-matter.json.
void write_shared_file(const std::filesystem::path& book, std::string_view path, std::string_view bytes);

//! Deletes the file of a received removal from the book folder; passed over
//! when a folder on its way is a link out of the book or the library. The
//! system's error when the deletion failed (a missing file is none).
std::error_code remove_shared_file(const std::filesystem::path& book, std::string_view path);

//! Runs `step`, the write or the deletion of one received file (the steps on
//! disk only: a request made inside would be passed over too). When it
//! fails for that file alone (its name too long here, a file or folder in
//! its way, a link on its way, the system refusing that one file), gives
//! back the reason, so that the caller passes the file over with a warning
//! naming it (received_file_not_written) and takes everything else. A
//! failure not about one file is thrown on: the book folder gone or out of
//! the library, a full or read-only disk, an input/output error, no memory
//! or descriptors left, the book's write lock not given.
std::optional<std::string> failure_of_one_file(const std::filesystem::path& book, const std::function<void()>& step);

//! "{path} couldn't be written on this computer: {reason}." The warning of a
//! received file passed over by failure_of_one_file; the file is asked for
//! again later, as it was not taken.
std::string received_file_not_written(std::string_view path, std::string_view reason);
//! "{path} couldn't be removed on this computer: {reason}."
std::string received_file_not_removed(std::string_view path, std::string_view reason);

//! Whether a folder of the path is a scene's name ("scenes/a.json/x.json"):
//! a received file there would turn a scene the structure lists into a
//! folder that no one could open, so no received name may have one.
bool below_a_scene_name(std::string_view path);

//! Clearing the way for a received file at `path` (not "book.json") when
//! the others turned a folder into a file or back. First the folder at
//! `path`, when it holds nothing but empty folders, is removed; then what
//! still stands in the way is named: a file (or link) where a folder of the
//! path goes, or a folder where the file goes. None when the way is clear.
std::optional<std::string> entry_in_the_way(const std::filesystem::path& book, std::string_view path);

//! Moves the entry at `path` (file or folder) to the first free name beside
//! it, "<name> (yours)", "<name> (yours 2)", … (a file keeps its ending:
//! "b (yours).txt"), never replacing anything. The new path; none when no
//! name is free or the move failed (the entry stays).
std::optional<std::string> move_aside_shared_entry(const std::filesystem::path& book, std::string_view path);

//! Whether `path` is `folder` or lies below it ("a/b" in "a", not "ab").
bool in_or_below(std::string_view path, std::string_view folder);

//! One local entry that stood where a received file goes and was set
//! aside: a scene kept in its history and removed (no `moved_to`), or
//! anything else moved to a free name beside it.
struct SetAside {
    std::string path;
    std::optional<std::string> moved_to;
};
//! Clears the way for a received file at `path` once the received
//! deletions were made (entry_in_the_way, then save_scene_history_copy or
//! move_aside_shared_entry), up to two entries deep. What it set aside, in
//! order; whatever can't be set aside is left for the write to report.
std::vector<SetAside> clear_way_for_received_file(const std::filesystem::path& book, std::string_view path);
//! "{path} was in the way of a file of the others; yours is kept as {moved}."
std::string kept_aside_text(std::string_view path, std::string_view moved);
//! "{path} was in the way of a file of the others; yours is kept in the
//! scene's history."
std::string kept_in_history_text(std::string_view path);

//! Whether a received file can be written under `path` beside the other
//! names of the same book's files, as a sync decides it: a name a folder
//! here holds (names_shared_file), with no scene's name among its folders
//! (below_a_scene_name), none of the names one of its folders
//! ("manuscript/a" for "manuscript/a/b.txt"), and the folder of none.
bool holdable_among(const std::set<std::string>& names, std::string_view path);

//! The reason of a received file passed over whose name no folder here can
//! hold, or which clashes with another file of the book (a share file's or
//! a shared version's alike).
inline constexpr std::string_view kNotAFileNameReason = "it isn't a file name a shared book can hold";
//! "A change to {path} wasn't taken: {reason}.", the warning of a received
//! change that an opened share file leaves out.
std::string change_not_taken_text(std::string_view path, std::string_view reason);
//! Asked once the new bytes are staged and synced, just before they replace
//! the file (for "book.json", before it is folded): false leaves the file as
//! it is.
using BeforeReplace = std::function<bool()>;
//! The same write; false when `before_replace` said no (the staged bytes
//! are dropped).
bool write_shared_file(const std::filesystem::path& book, std::string_view path, std::string_view bytes,
                       const BeforeReplace& before_replace);

inline constexpr std::string_view kNameNotAllowedText = "A shared book contains a file name that isn't allowed.";

//! Copies the description's "page" members into book-matter.json (refused
//! as write_shared_file refuses; a book-matter.json that is a link is not
//! read, but replaced).
void apply_shared_page(const std::filesystem::path& book, const json::Value& description);

//! "book.json", "comments.json", "picturebook.json", "scenes/" and at least
//! two more bytes, or "manuscript/…"; never "..", "\", ":", "//", NUL or a
//! leading "/".
bool is_shared_file_name(std::string_view path);

//! A shared file name that can name a file a folder can hold: below
//! "scenes/" or "manuscript/" no component is empty or ".", none is longer
//! than the system's limit for a name (255 bytes) and the whole is shorter
//! than its limit for a path (4096 bytes). names_shared_file("manuscript/")
//! is false; names_shared_file("manuscript/a.png") is true.
bool names_shared_file(std::string_view path);

//! "scenes/<id>.json" with a non-empty id.
bool is_scene_file(std::string_view path);

//! The document the bytes hold, or null when they are not JSON: a file of
//! the book that can't be read as a document takes part in a merge or a role
//! check as nothing.
json::Value parse_or_null(std::string_view bytes);

//! The scene's title from the description for "scenes/<id>.json", else the
//! scene id or the path itself.
std::string scene_title_for_path(const json::Value* description, std::string_view path);

//! Whether save_scene_history_copy keeps the path's versions: a scene path
//! whose id is a scene id.
bool scene_history_can_keep(std::string_view path);

//! Keeps a scene version in history/<sceneId>/<ms>.json. A name that is taken
//! moves on to the next millisecond, so two copies kept in one millisecond
//! are both kept. Never fails, but for a history folder that a link takes
//! out of the book or the library: that is refused (BodyError "error", "Invalid project
//! path"), so that the write that would replace the version never happens.
void save_scene_history_copy(const std::filesystem::path& book, std::string_view path, std::string_view bytes);

//! The manifest's "title" when it can be read and is a string, else "Untitled".
using cloud::read_book_title;

//! manifest.json as an untyped JSON value; a manifest.json that is a link
//! is not read (the system's ELOOP text).
json::Value read_book_manifest_value(const std::filesystem::path& book);

//! "Invalid book folder" for a name that the book folder rule refuses
//! (NameRule::CopiedBookFolder).
OpenedBook open_book_folder(const ExchangeDirs& dirs, std::string_view folder_name);
//! The same, failing with "not_shared" when the book has no collaboration state.
OpenedBook open_shared_book(const ExchangeDirs& dirs, std::string_view folder_name);

//! <app folder>/collab/<bookId>.json as a CollabState; none when missing,
//! unreadable, damaged, holding another book's state, or when the id could
//! leave the folder.
std::optional<records::CollabState> read_collab_state(const ExchangeDirs& dirs, std::string_view book_id);
//! A book id that may name a state file: not "", ".", and without "..", "/",
//! "\", ":" or NUL.
bool collab_state_id_allowed(std::string_view book_id);
std::filesystem::path collab_state_path(const std::filesystem::path& app_folder, std::string_view book_id);

//! The library root, then the application folder: the one way the cloud,
//! collaboration and exchange commands find both. Throws the first one's
//! orvik::Error when it can't be resolved (the command answers it as "error").
ExchangeDirs resolve_exchange_dirs();

//! "a.b.c" -> "a"; "abc" -> "abc"; ".a" -> "".
std::string_view text_before_first_dot(std::string_view text);

//! The "files" of a version manifest as path -> blob (later entries win).
std::map<std::string, std::string> snapshot_file_entries(const json::Value& manifest);

//! A copy without the top-level "page" member.
json::Value without_page(const json::Value& value);

//! Copies source[name] into target when present and not null.
void copy_present_member(const json::Value& source, json::Value& target, std::string_view name);

//! The value's "role" member when a string.
std::optional<std::string> role_text(const json::Value& value);

//! An array whose every element the manifest reader takes as a chapter.
bool readable_structure(const json::Value& structure);

//! Lower-case hexadecimal SHA-256 of the bytes (64 digits).
std::string file_digest(std::string_view bytes);

//! The text of a guest link: the cloud base address, "/g/", the token id,
//! "#" and the link key, inserted as they are (the key travels in the
//! fragment, which browsers never send to the service). The text holds a
//! secret: never log it.
//! guest_link_url("tok1", "k3y") == "https://cloud.example/g/tok1#k3y"
std::string guest_link_url(std::string_view token_id, std::string_view link_key);

}  // namespace orvik::exchange
