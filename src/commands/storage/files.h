#pragma once
// Whole-file reads and removals as the storage commands report them: a
// failure throws orvik::Error with the system's text (" (os error N)"),
// never the path.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/regular_file.h"

namespace orvik::storage {

// The file's whole content, read as orvik::try_read_regular_file_at
// (base/regular_file.h) reads it: a regular file only, opened without
// blocking, so a pipe, socket or device fails at once with
// kNotRegularFileText. A missing file is an error like any other.
//
// The file itself is opened without following a link. A link there is read
// only when its target lies inside the library root or the application
// folder, so a book's file linked to a private file elsewhere is never read
// (nor kept as a copy inside the library); such a link fails with the
// system's ELOOP, and read_file_bytes throws read_failure_text for it. The
// folders along the path are the caller's to check (check_inside_library).
//
// A file over the cap of its kind (max_file_bytes) is refused from its size,
// never read whole: ReadFileError::TooLarge, which read_file_bytes throws as
// too_large_text(kind).
std::string read_file_bytes(const std::filesystem::path& path, FileKind kind);
// The same without throwing: none with `error` set on failure.
std::optional<std::string> try_read_file_bytes(const std::filesystem::path& path, std::error_code& error,
                                               FileKind kind);
// The same into `content`, whose storage is reused (as by
// try_read_regular_file_into). False with `error` set on failure.
bool try_read_file_into(const std::filesystem::path& path, std::string& content, std::error_code& error,
                        FileKind kind);
// The same for the file of the folder open as `folder_fd` that `path` names
// (its last part is the entry's name): the file is read relative to the
// folder, a link there by `path`, as above.
bool try_read_file_into_at(int folder_fd, const std::filesystem::path& path, std::string& content,
                           std::error_code& error, FileKind kind);
// True for the failure of a read of a link that leads out of the library
// root and the application folder (or of a link loop): a listing leaves
// such a file out.
bool is_link_out(const std::error_code& error);
// The text of a failed read: for a link out, the storage commands' answer
// for any path that leads out of the library ("Invalid project path",
// check_inside_library); for a file over its cap, too_large_text(kind); the
// system's text otherwise.
std::string read_failure_text(const std::error_code& error, FileKind kind);

// The file's whole content, which must be UTF-8 text.
std::string read_text_file(const std::filesystem::path& path, FileKind kind);

// True when the system can describe the entry (stat follows links): the test
// by which readers of optional files tell "absent" from "present".
bool metadata_readable(const std::filesystem::path& path);
// True when any entry (file, folder or link, even a dangling one) is at the
// path (lstat: links not followed).
bool entry_exists(const std::filesystem::path& path);
// True for a folder or a link to one.
bool is_folder(const std::filesystem::path& path);

// Removes one file (not a folder); a missing file is an error.
void remove_file(const std::filesystem::path& path);
// Removes one file if it can; every failure is ignored.
void remove_file_quietly(const std::filesystem::path& path) noexcept;

// The entries of a folder, sorted by the bytes of their names, so that
// results are the same on every run; entries that cannot be read are
// skipped. None (with `error` set) when the folder cannot be listed.
std::optional<std::vector<std::filesystem::directory_entry>> try_list_folder(
    const std::filesystem::path& folder, std::error_code& error);
// The same, an empty list when the folder cannot be listed.
std::vector<std::filesystem::directory_entry> list_folder_or_empty(
    const std::filesystem::path& folder);

// Before a save replaces the file at `path`, which its reader reads as a
// file of `kind`: when that reader could not read it whole, the file is
// kept beside it as "<name>.damaged-<Unix ms>", so a save made after such a
// read loses nothing. Its bytes are kept when `reads` refuses them; a file
// the reader could not read at all (past the kind's cap, unreadable) is
// kept whole (keep_file_whole_at). Throws orvik::Error with the system's
// text when it cannot be kept; the file is then not replaced. Judged with
// the reader's own cap: a file another cap would take is still one that
// read as empty.
using ReadsWhole = bool (*)(std::string_view bytes);
void keep_damaged_file(const std::filesystem::path& path, FileKind kind, ReadsWhole reads);
// The same for a file that must hold one JSON value.
void keep_damaged_json_file(const std::filesystem::path& path, FileKind kind);
// The part of keep_damaged_file for a caller whose own read of the file
// `name` of the folder open as `folder_fd` (AT_FDCWD: a path) failed with
// `error`: a plain file there is kept whole (keep_file_whole_at). A missing
// entry, a folder, a special file or a link is left alone: none is a file
// of the author's that the save would lose.
void keep_unread_file_at(int folder_fd, std::string_view name, const std::error_code& error);
// Keeps the given bytes of the file at `path` as its damaged copy (see
// keep_damaged_file), for a caller that has read and judged them already.
void keep_damaged_copy(const std::filesystem::path& path, std::string_view bytes);
// The same for the file `name` of the folder open as `folder_fd`.
void keep_damaged_copy_at(int folder_fd, std::string_view name, std::string_view bytes);
// Keeps the file `name` of the folder open as `folder_fd` (AT_FDCWD: a path)
// beside it as its damaged copy without reading it, for one too large to
// read: the copy is a second name of the same file, or, where the file
// system has no hard links (FAT, exFAT), the file itself moved to the copy's
// name, so the save then writes a new file. Throws orvik::Error with the
// system's text when neither can be done; the file is then not replaced.
void keep_file_whole_at(int folder_fd, std::string_view name);
// True when the bytes hold one JSON value.
bool reads_as_json(std::string_view bytes);

// The text of a file that is not UTF-8, which the system does not report.
inline constexpr const char* kNotUtf8Text = "The file is not valid UTF-8 text.";

}  // namespace orvik::storage
