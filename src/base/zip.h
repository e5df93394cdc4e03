#pragma once
// The one door to ZIP archives (backups, share files).
//
// ZipWriter streams one entry at a time into a descriptor that the caller
// opened (so the caller decides how the file is created and moved into
// place); it writes through minizip. ZipReader reads an archive that may be
// hostile with its own parser of the directory (ZIP64 included) and zlib's
// inflater, and owns the rules for it: the central directory read whole (its
// records fill it exactly, as many as every count of the end records says),
// entry names confined, symbolic-link entries never created, compression
// methods other than stored and deflated refused, caps on the entry count and
// on the bytes actually inflated (not the declared sizes), and for every entry
// read: its local header repeats the directory's flags and name bytes, its
// compressed stream ends exactly at its compressed size, and its size and
// CRC-32 are checked.
//
// Failures are ZipError: a kind that the caller maps to its own wording and
// a detail text (the system's or the ZIP library's message). Both classes are
// used by one thread at a time; neither lets an exception of minizip's C
// interface cross it (minizip has none; our callbacks throw nothing).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvik {

enum class ZipFailure {
    Open,               // the archive file could not be opened (detail: system error text)
    NotZip,             // not readable as a ZIP archive (no or a damaged central directory)
    TooManyEntries,     // more entries than the reader's cap
    EntryName,          // an entry name that is not confined (absolute, "\", "..", NUL, ...)
    SymlinkEntry,       // a symbolic-link entry asked to be read or extracted
    UnsupportedMethod,  // a compression method other than stored/deflated, or encryption
    EntryOpen,          // an entry's local header is missing or disagrees with the directory
    TooLarge,           // an entry or the archive inflates past the reader's caps
    Damaged,            // CRC or size mismatch, broken compressed data, or a stream that does
                        // not end at the compressed size
    Read,               // the archive file could not be read (detail: system error text)
    Write,              // writing an archive or an extracted file failed (detail: error text)
};

//! A ZIP failure: what() is the detail text; callers map kind() to their own
//! messages, e.g. fmt::format("A file in the backup is damaged: {}", e.what())
//! for ZipFailure::Damaged.
class ZipError : public Error {
public:
    ZipError(ZipFailure kind, const std::string& detail) : Error(detail), kind_(kind) {}
    ZipFailure kind() const { return kind_; }

private:
    ZipFailure kind_;
};

//! A ZIP entry's local date and time (1980..2107, two-second steps on disk).
struct ZipTime {
    int year = 1980;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

enum class ZipMethod { Stored, Deflated };

struct ZipEntryOptions {
    ZipMethod method = ZipMethod::Deflated;
    int level = -1;  // zlib level 0..9; -1 is zlib's default (6)
    ZipTime time{};
    // The size the caller expects to write. ZIP64 fields are reserved when it
    // is unknown or close to 4 GiB; without them an entry cannot pass 4 GiB.
    std::optional<std::uint64_t> size_hint;
};

//! Writes a ZIP archive from offset 0 of a descriptor the caller owns (an
//! empty file opened for writing; it is never closed here, and not synced).
//! Names are written with the UTF-8 flag. Every failure throws ZipError
//! (kind Write) and leaves the writer unusable.
//!   ZipWriter zip(fd); zip.add_entry("a.txt", "hello", {}); zip.finish();
class ZipWriter {
public:
    explicit ZipWriter(int fd);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    //! Starts an entry; its bytes follow through write(). Names must be
    //! non-empty, hold no NUL and be shorter than 64 KiB.
    void begin_entry(std::string_view name, const ZipEntryOptions& options);
    void write(std::string_view bytes);
    void end_entry();
    //! begin_entry + write + end_entry, with the size hint set.
    void add_entry(std::string_view name, std::string_view bytes, ZipEntryOptions options);
    //! Writes the central directory (ZIP64 end records when needed) and
    //! flushes every byte to the descriptor.
    void finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

//! The confinement rule of entry names: non-empty, no NUL, no "\", not
//! beginning with "/", and no component that is empty, "." or ".." (a
//! trailing "/" of a folder entry is allowed).
//!   zip_entry_name_confined("book/a.json") == true
//!   zip_entry_name_confined("book/../x") == false
bool zip_entry_name_confined(std::string_view name);

enum class ZipEntryKind { File, Folder, Symlink };

struct ZipEntry {
    std::string name;  // as stored (bytes; UTF-8 for archives that set the flag)
    ZipEntryKind kind = ZipEntryKind::File;
    bool confined = false;  // the name passes zip_entry_name_confined and the caller's check
    std::uint16_t method = 0;
    bool encrypted = false;
    std::uint32_t crc = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t declared_size = 0;  // what the archive claims; never trusted for caps
    ZipTime time{};
    bool superseded = false;  // a later entry has the same name (the later one counts)
};

struct ZipReadLimits {
    std::uint64_t max_entries = 100'000;
    std::uint64_t max_entry_bytes = std::uint64_t{4} << 30;   // one entry, inflated
    std::uint64_t max_total_bytes = std::uint64_t{16} << 30;  // all reads of this reader, inflated
};

struct ZipReadOptions {
    ZipReadLimits limits{};
    // An extra check of each name (after the confinement rule); entries it
    // refuses have confined == false.
    std::function<bool(std::string_view)> name_check;
};

//! Reads an archive file. Opening lists the central directory (entry count
//! capped); nothing is inflated until an entry is read. Every read checks the
//! method, the caps (on bytes actually inflated), the end of the compressed
//! stream against the compressed size, the size and the CRC-32.
//!   ZipReader zip = ZipReader::open(path, {});
//!   std::string text = zip.read_whole(*zip.find("backup.json"), 1 << 20);
class ZipReader {
public:
    //! Throws ZipError: Open, NotZip, TooManyEntries.
    static ZipReader open(const std::filesystem::path& path, ZipReadOptions options = {});
    ~ZipReader();
    ZipReader(ZipReader&&) noexcept;
    ZipReader& operator=(ZipReader&&) noexcept;

    //! Entries in central-directory order.
    const std::vector<ZipEntry>& entries() const;
    //! The index of the first entry named exactly `name`.
    std::optional<std::size_t> find(std::string_view name) const;

    //! Streams the entry's bytes to `sink` in blocks (8 KiB at most) and checks
    //! it to the end. Throws ZipError: SymlinkEntry, UnsupportedMethod,
    //! EntryOpen, TooLarge, Damaged, Read, or what the sink throws.
    void read(std::size_t index, const std::function<void(std::string_view)>& sink);
    //! The entry's bytes; more than `max_bytes` fails with TooLarge.
    std::string read_whole(std::size_t index, std::uint64_t max_bytes);
    //! Reads the entry into a new file at `relative` (a confined name) under
    //! the folder `root`, making missing folders below it. Nothing is written
    //! through a symbolic link or over an existing entry; on failure the new
    //! file is removed. The file's transfer to the disk is started, not
    //! waited for: before anything that names the extracted files is
    //! written, the caller syncs them with sync_file_system (base/atomic_file.h). Throws as read(), plus EntryName for a name that is not
    //! confined and Write for the file system's errors.
    void extract(std::size_t index, const std::filesystem::path& root, std::string_view relative);

private:
    struct State;
    explicit ZipReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace orvik
