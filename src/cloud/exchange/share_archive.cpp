// The archive side of share files: writing one through the ZIP layer and
// reading one as hostile input.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "base/fs_error.h"
#include "base/zip.h"
#include "cloud/exchange/errors.h"
#include "cloud/exchange/share_file.h"
#include "cloud/exchange/shared_files.h"
#include "json/reader.h"
#include "json/writer.h"

namespace orvik::exchange {

namespace fs = std::filesystem;

namespace {

// Closes the descriptor and removes the temporary file unless released.
class TemporaryShareFile {
public:
    // O_TRUNC empties a leftover from an interrupted run instead of failing on it. If the open
    // fails, the constructor throws and the destructor doesn't run, so nothing is unlinked.
    explicit TemporaryShareFile(fs::path path) : path_(std::move(path)) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) throw io_error_body(os_error_text(errno));
    }
    ~TemporaryShareFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!kept_) ::unlink(path_.c_str());
    }
    int fd() const { return fd_; }
    // Each errno is saved right after its call, because close() may overwrite the one from
    // fsync(). The descriptor is closed even when the sync failed, and fd_ is reset before any
    // throw so that the destructor can't close the same number twice, by then perhaps in use for
    // another file.
    void close_synced() {
        const bool synced = ::fsync(fd_) == 0;
        const int sync_errno = errno;
        const bool closed = ::close(fd_) == 0;
        const int close_errno = errno;
        fd_ = -1;
        if (!synced) throw io_error_body(os_error_text(sync_errno));
        if (!closed) throw io_error_body(os_error_text(close_errno));
    }
    void keep() { kept_ = true; }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    int fd_ = -1;
    bool kept_ = false;
};

// Turns the ZIP layer's failures into errors for the user. Too many entries and too many bytes
// give the same answer; kinds not named here pass on the reader's own text under the code "error".
BodyError share_read_error(const ZipError& e) {
    switch (e.kind()) {
        case ZipFailure::Open: return exchange_error("unreadable", "Morvane couldn't open that file.");
        case ZipFailure::NotZip: return exchange_error("not_a_share", "That isn't a Morvane shared-book file.");
        case ZipFailure::TooManyEntries:
        case ZipFailure::TooLarge: return exchange_error("too_big", "That file is larger than Morvane will unpack.");
        default: return exchange_error("error", e.what());
    }
}

}  // namespace

std::uint64_t write_share_file(const fs::path& destination, const std::map<std::string, std::string>& base_text,
                               const OutgoingChanges& changes, const json::Value& header) {
    TemporaryShareFile temporary(share_file_temporary_path(destination));
    {
        // The inner block ends the writer's life before the descriptor it writes to is synced and
        // closed.
        ZipWriter zip(temporary.fd());
        const ZipEntryOptions options{};  // DEFLATE, default level, 1980-01-01 00:00:00
        zip.add_entry("exchange.json", json::to_pretty(header), options);
        for (const auto& [path, bytes] : changes.files) {
            zip.add_entry("files/" + path, bytes, options);
            // A path without base text, such as a newly added file, sends only its "files/" entry.
            // A changed "scenes/a.json" that has one sends "files/scenes/a.json" followed directly
            // by "base/scenes/a.json".
            if (auto text = base_text.find(path); text != base_text.end()) {
                zip.add_entry("base/" + path, text->second, options);
            }
        }
        for (const auto& path : changes.removed) {
            if (auto text = base_text.find(path); text != base_text.end()) {
                zip.add_entry("base/" + path, text->second, options);
            }
        }
        zip.finish();
    }
    // Synced before the rename, so that the final name doesn't come to stand for data that hasn't
    // reached the disk. A failure here throws while the temporary file is still unreleased, and
    // the destructor removes it.
    temporary.close_synced();
    // rename(2) replaces an existing destination in one step: the old file
    // stays whole until the new one takes its place.
    temporary.keep();
    if (std::rename(temporary.path().c_str(), destination.c_str()) != 0) throw io_error_body(os_error_text(errno));
    std::error_code ec;
    const auto size = fs::file_size(destination, ec);
    // The file is already in place at this point, so a size that can't be read is reported as 0
    // and not as a failed write.
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

// Works in three steps: add up the declared sizes, read the entries by their name prefix, then
// check the header. ZipErrors from opening or reading are translated in one place at the end of
// the try block.
ShareFileContents read_share_file(const fs::path& path) {
    ZipReadOptions options;
    options.limits.max_entries = kMaxShareEntries;
    // The limit for one entry equals the limit for the whole archive, so a single entry may use up
    // the full allowance.
    options.limits.max_entry_bytes = kMaxShareBytes;
    options.limits.max_total_bytes = kMaxShareBytes;
    ShareFileContents contents;
    bool have_header = false;
    try {
        ZipReader zip = ZipReader::open(path, options);
        const auto& entries = zip.entries();
        // Folder entries are recognised by a trailing slash of either kind and are left out of
        // both the size sum and the reading.
        auto is_folder = [](const std::string& name) { return name.ends_with('/') || name.ends_with('\\'); };
        // The declared sizes are added up before anything is inflated (the
        // reader caps the bytes actually inflated as well).
        std::uint64_t declared = 0;
        for (const auto& entry : entries) {
            if (is_folder(entry.name)) continue;
            // Each size is cut to one byte over the limit before it is added. The sum is within
            // the limit before each addition, so it can't pass twice the limit plus one and can't
            // overflow 64 bits. An entry declaring the largest 64-bit value counts as limit + 1
            // and is refused at once.
            declared += std::min(entry.declared_size, kMaxShareBytes + 1);
            if (declared > kMaxShareBytes) {
                throw exchange_error("too_big", "That file is larger than Morvane will unpack.");
            }
        }
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const ZipEntry& entry = entries[i];
            const std::string& name = entry.name;
            if (is_folder(name)) continue;
            const std::string_view view(name);
            if (view == "exchange.json") {
                const std::string bytes = zip.read_whole(i, kMaxShareBytes);
                try {
                    contents.header = json::parse(bytes);
                } catch (const json::ParseError&) {
                    throw damaged_details_error();
                }
                have_header = true;
            } else if (view.starts_with("files/")) {
                const std::string rest(view.substr(6));
                // Checked before anything of it is read or written.
                if (!is_shared_file_name(rest) || !entry.confined) {
                    // One bad name under "files/" refuses the whole archive, not just that entry.
                    throw exchange_error("not_a_share", "That file contains a name that isn't allowed.");
                }
                // If a name occurs twice, the later entry replaces the earlier one.
                contents.files.insert_or_assign(rest, zip.read_whole(i, kMaxShareBytes));
            } else if (view.starts_with("base/")) {
                const std::string rest(view.substr(5));
                // A base entry with an unacceptable name is passed over without an error, unlike
                // one under "files/".
                if (is_shared_file_name(rest) && entry.confined) {
                    contents.base.insert_or_assign(rest, zip.read_whole(i, kMaxShareBytes));
                }
            }
            // Entries of other names are ignored unread.
        }
    } catch (const ZipError& e) {
        throw share_read_error(e);
    }
    // Checked only after the loop, because the header is accepted at any position in the archive.
    if (!have_header) throw exchange_error("not_a_share", "That isn't a Morvane shared-book file.");
    const json::Value* format = contents.header.find("format");
    // The kind is tested before as_u64() is called. A missing "format", or one stored as text such
    // as "1", gets the same answer as a higher number.
    if (!format || format->kind() != json::Kind::U64 || format->as_u64() != 1) {
        throw exchange_error("newer_format",
                             "That file was made by a newer version of Morvane. Update Morvane and try again.");
    }
    return contents;
}

}  // namespace orvik::exchange
