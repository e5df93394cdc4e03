#pragma once
// The one way files are read whole: through one descriptor opened without
// blocking, regular files only. A pipe, socket or device found where a file
// is expected is refused at once instead of waiting for a writer or reading
// without end.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace orvik {

// The refusal of a read whose path names a pipe, socket or device.
inline constexpr const char* kNotRegularFileText = "The file is not a regular file.";

// The failures of a read that the system does not report. Their error codes
// carry these texts as messages, so error_text() gives them.
enum class ReadFileError {
    NotRegularFile = 1,  // kNotRegularFileText
    TooLarge,            // "The file is too large."
};
std::error_code make_error_code(ReadFileError error);

// What a file holds, for the most a whole-file read of it takes. Each cap
// is far above what a real book needs (a manifest of thousands of scenes is
// well under a megabyte; a scene of 50 MB is already longer than several
// novels) and far below what a damaged or sparse file can claim, so that no
// single file can stall a read or exhaust the memory.
enum class FileKind : std::uint8_t {
    Manifest,  // a book's manifest.json, a series' series.json
    Scene,     // a scene file or a history copy of one
    Settings,  // the program's and the library's small settings and list files
    Picture,   // a cover or any image of a book
    Document,  // any other record or text document of a book
};

// The cap of the kind, in bytes.
constexpr std::uint64_t max_file_bytes(FileKind kind) {
    switch (kind) {
        case FileKind::Manifest: return 64'000'000;
        case FileKind::Scene: return 256'000'000;
        case FileKind::Settings: return 16'000'000;
        case FileKind::Picture: return 64'000'000;
        case FileKind::Document: return 256'000'000;
    }
    return 16'000'000;
}

// The refusal of a file over its kind's cap: "The file is too large (over
// 256 MB)."
std::string too_large_text(FileKind kind);

// Whether the entry that a read names may itself be a link, which is then
// followed. With Refuse a link there fails with the system's ELOOP.
enum class LinkAtName { Follow, Refuse };

// The text of a failed read of a file of the kind: too_large_text(kind) for
// one over its cap, the error's own text otherwise.
std::string read_error_text(const std::error_code& error, FileKind kind);

// Every read below takes the most it may read, `max_bytes`: the cap of the
// file's kind (max_file_bytes) or a smaller one of the caller's own. There
// is no default, so that no read of a damaged or sparse file can take all
// the memory because its caller forgot one.

// The whole content of the file at `path`, which must be a regular file
// (links followed). A folder fails with the system's EISDIR, a pipe, socket
// or device with ReadFileError::NotRegularFile, a path holding a NUL with
// EINVAL. A file larger than `max_bytes`, as its metadata says or as reading
// finds, fails with ReadFileError::TooLarge; no more than one byte past the
// limit is ever read. None with `error` set on failure.
std::optional<std::string> try_read_regular_file(const std::filesystem::path& path, std::error_code& error,
                                                 std::uint64_t max_bytes);

// The same into `content`, whose storage is reused: what it held is replaced,
// and a buffer kept from one read to the next spares the allocation (and the
// first touch of fresh memory) of every read. False with `error` set on
// failure; `content` then holds nothing that counts. With LinkAtName::Refuse
// the file itself may not be a link.
bool try_read_regular_file_into(const std::filesystem::path& path, std::string& content, std::error_code& error,
                                std::uint64_t max_bytes, LinkAtName link = LinkAtName::Follow);

// The same for the entry `name` of the folder open as `folder_fd` (a
// descriptor, O_PATH is enough), which spares the walk along the folder's
// path when many files of one folder are read. `name` is one name without
// "/", or any path with AT_FDCWD.
bool try_read_regular_file_at(int folder_fd, const char* name, std::string& content, std::error_code& error,
                              std::uint64_t max_bytes, LinkAtName link = LinkAtName::Follow);

// For the entry `name` of the folder `folder_fd` that the folder's listing
// gave as a regular file: its content, read into the first bytes of `room`
// without asking the system for its metadata first; returns its length.
// `room`'s size is its working room, which grows as files need and is never
// shrunk, so a buffer kept for many files is filled only once. A read that
// comes back short of the room is the end of the file, as it is for regular
// files; an entry that fills the room is checked as try_read_regular_file_at
// checks it (folder, pipe or device refused with the same errors), so that
// one that became something else since the listing is not read on end.
//
// A file larger than `max_bytes` fails with ReadFileError::TooLarge as
// try_read_regular_file_at fails, and the room never grows past one byte
// more than the limit.
std::optional<std::size_t> try_read_listed_file_at(int folder_fd, const char* name, std::string& room,
                                                   std::error_code& error, std::uint64_t max_bytes);

// The whole content of a file of the kind, as try_read_regular_file reads it
// with the kind's cap; throws orvik::Error with read_error_text.
std::string read_regular_file(const std::filesystem::path& path, FileKind kind);

}  // namespace orvik

template <>
struct std::is_error_code_enum<orvik::ReadFileError> : std::true_type {};
