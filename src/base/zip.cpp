#include "base/zip.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <unzip.h>
#include <zip.h>
#include <zlib.h>

#include "base/descriptor.h"
#include "base/fs_error.h"
#include "base/regular_file.h"

namespace orvik {

namespace {

// minizip speaks to files through these callbacks. They buffer both ways:
// minizip reads headers a byte at a time and writes them a field at a time,
// which would otherwise cost one system call each. Positions are logical
// (pread/pwrite), so seeking is free. The callbacks never throw; they keep
// the first system error for the caller's message.

struct WriteStream {
    static constexpr std::size_t kCapacity = 256 * 1024;
    int fd = -1;
    std::uint64_t pos = 0;
    std::uint64_t end = 0;        // furthest byte written (buffered or not)
    std::uint64_t buf_start = 0;  // file offset of buf[0]
    std::string buf;
    int error = 0;
    bool discard = false;
    std::uint64_t entry_count_for_records = 0;
    // The last bytes written in one sequential run, ending at tail_end: the
    // end records that minizip writes last (kept so the descriptor need not
    // be readable).
    std::string tail;
    std::uint64_t tail_end = 0;

    void remember_tail(const char* data, std::size_t size) {
        constexpr std::size_t kKeep = 64;
        if (pos != tail_end) tail.clear();
        if (size >= kKeep) {
            tail.assign(data + size - kKeep, kKeep);
        } else {
            tail.append(data, size);
            if (tail.size() > kKeep) tail.erase(0, tail.size() - kKeep);
        }
        tail_end = pos + size;
    }  // an abandoned archive: drop what minizip still writes

    bool flush() {
        std::size_t done = 0;
        while (done < buf.size() && error == 0) {
            const ssize_t n = ::pwrite(fd, buf.data() + done, buf.size() - done,
                                       static_cast<off_t>(buf_start + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                error = errno;
            } else if (n == 0) {
                error = EIO;
            } else {
                done += static_cast<std::size_t>(n);
            }
        }
        buf.clear();
        return error == 0;
    }
};

voidpf ZCALLBACK write_open(voidpf opaque, const void*, int) { return opaque; }
uLong ZCALLBACK write_read(voidpf, voidpf, void*, uLong) { return 0; }
uLong ZCALLBACK write_write(voidpf, voidpf stream, const void* data, uLong size) {
    auto& s = *static_cast<WriteStream*>(stream);
    if (s.discard) return size;
    if (s.error != 0) return 0;
    if (!s.buf.empty() && s.pos != s.buf_start + s.buf.size() && !s.flush()) return 0;
    if (s.buf.empty()) s.buf_start = s.pos;
    s.remember_tail(static_cast<const char*>(data), size);
    s.buf.append(static_cast<const char*>(data), size);
    s.pos += size;
    s.end = std::max(s.end, s.pos);
    if (s.buf.size() >= WriteStream::kCapacity && !s.flush()) return 0;
    return size;
}
ZPOS64_T ZCALLBACK write_tell(voidpf, voidpf stream) { return static_cast<WriteStream*>(stream)->pos; }
long ZCALLBACK write_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto& s = *static_cast<WriteStream*>(stream);
    switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET: s.pos = offset; break;
        case ZLIB_FILEFUNC_SEEK_CUR: s.pos += offset; break;
        case ZLIB_FILEFUNC_SEEK_END: s.pos = s.end + offset; break;
        default: return -1;
    }
    return 0;
}
int ZCALLBACK write_close(voidpf, voidpf stream) {
    auto& s = *static_cast<WriteStream*>(stream);
    if (s.discard) return 0;
    return s.flush() ? 0 : -1;
}
int ZCALLBACK write_error(voidpf, voidpf stream) { return static_cast<WriteStream*>(stream)->error != 0; }

struct ReadStream {
    static constexpr std::size_t kCapacity = 64 * 1024;
    int fd = -1;
    std::uint64_t pos = 0;
    std::uint64_t size = 0;
    std::uint64_t buf_start = 0;
    std::size_t buf_len = 0;
    std::unique_ptr<char[]> buf{new char[kCapacity]};
    int error = 0;

    ~ReadStream() {
        if (fd >= 0) ::close(fd);
    }

    // pread that retries interruptions; -1 with error set on failure.
    ssize_t read_at(char* out, std::size_t length, std::uint64_t offset) {
        for (;;) {
            const ssize_t n = ::pread(fd, out, length, static_cast<off_t>(offset));
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            error = errno;
            return -1;
        }
    }
};

voidpf ZCALLBACK read_open(voidpf opaque, const void*, int) { return opaque; }
uLong ZCALLBACK read_read(voidpf, voidpf stream, void* data, uLong size) {
    auto& s = *static_cast<ReadStream*>(stream);
    auto* out = static_cast<char*>(data);
    uLong done = 0;
    while (done < size) {
        if (s.pos >= s.buf_start && s.pos < s.buf_start + s.buf_len) {
            const std::size_t from = static_cast<std::size_t>(s.pos - s.buf_start);
            const std::size_t n = std::min<std::size_t>(s.buf_len - from, size - done);
            std::memcpy(out + done, s.buf.get() + from, n);
            done += n;
            s.pos += n;
            continue;
        }
        if (size - done >= ReadStream::kCapacity) {
            const ssize_t n = s.read_at(out + done, size - done, s.pos);
            if (n <= 0) break;
            done += static_cast<uLong>(n);
            s.pos += static_cast<std::uint64_t>(n);
            continue;
        }
        const ssize_t n = s.read_at(s.buf.get(), ReadStream::kCapacity, s.pos);
        if (n <= 0) {
            s.buf_len = 0;
            break;
        }
        s.buf_start = s.pos;
        s.buf_len = static_cast<std::size_t>(n);
    }
    return done;
}
uLong ZCALLBACK read_write(voidpf, voidpf, const void*, uLong) { return 0; }
ZPOS64_T ZCALLBACK read_tell(voidpf, voidpf stream) { return static_cast<ReadStream*>(stream)->pos; }
long ZCALLBACK read_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto& s = *static_cast<ReadStream*>(stream);
    switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET: s.pos = offset; break;
        case ZLIB_FILEFUNC_SEEK_CUR: s.pos += offset; break;
        case ZLIB_FILEFUNC_SEEK_END: s.pos = s.size + offset; break;
        default: return -1;
    }
    return 0;
}
int ZCALLBACK read_close(voidpf, voidpf) { return 0; }
int ZCALLBACK read_error(voidpf, voidpf stream) { return static_cast<ReadStream*>(stream)->error != 0; }

// The ZIP library's codes as text; a system error kept by the stream wins.
std::string zip_code_text(int code, int system_error) {
    if (system_error != 0) return os_error_text(system_error);
    switch (code) {
        case ZIP_ERRNO: return "I/O error in the ZIP library";
        case ZIP_PARAMERROR: return "invalid ZIP parameter";
        case ZIP_BADZIPFILE: return "invalid Zip archive";
        case ZIP_INTERNALERROR: return "internal error of the ZIP library";
        case UNZ_CRCERROR: return "invalid checksum";
        case Z_DATA_ERROR: return "invalid compressed data";
        default: break;
    }
    const char* text = zError(code);
    return text != nullptr && *text != '\0' ? text : fmt::format("ZIP library error {}", code);
}

constexpr std::uint64_t kZip32Limit = 0xFFFFFFFFull;
// Below this a size hint leaves out the ZIP64 fields: deflate never grows
// data by anything near the remaining margin.
constexpr std::uint64_t kZip64HintThreshold = 0xF0000000ull;

uLong dos_date(const ZipTime& time) {
    const int year = std::clamp(time.year, 1980, 2107) - 1980;
    return (static_cast<uLong>(year) << 25) | (static_cast<uLong>(std::clamp(time.month, 1, 12)) << 21) |
           (static_cast<uLong>(std::clamp(time.day, 1, 31)) << 16) |
           (static_cast<uLong>(std::clamp(time.hour, 0, 23)) << 11) |
           (static_cast<uLong>(std::clamp(time.minute, 0, 59)) << 5) |
           static_cast<uLong>(std::clamp(time.second, 0, 59) / 2);
}

[[noreturn]] void fail(ZipFailure kind, const std::string& detail) { throw ZipError(kind, detail); }

bool has_file_type(unsigned long external_fa, mode_t type) {
    return ((external_fa >> 16) & S_IFMT) == type;
}

}  // namespace

// ---------------------------------------------------------------- writer

namespace {

void put_le(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
std::uint64_t get_le(const unsigned char* in, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | in[i];
    return value;
}

// minizip 1.x writes the ZIP64 end records only for archives past 4 GiB; with
// 65,535 entries or more it stores the marker 0xFFFF as the entry count but
// no record that holds the real count. The records are put in front of the
// end record here, so that standard tools read every entry.
void add_zip64_end_records(WriteStream& s) {
    if (s.tail_end != s.end || s.tail.size() < 42) fail(ZipFailure::Write, "invalid Zip archive");
    const auto* tail = reinterpret_cast<const unsigned char*>(s.tail.data() + s.tail.size() - 42);
    const std::uint64_t eocd_at = s.end - 22;
    const unsigned char* eocd = tail + 20;
    if (get_le(eocd, 4) != 0x06054b50) fail(ZipFailure::Write, "invalid Zip archive");
    if (get_le(tail, 4) == 0x07064b50) return;  // minizip wrote them itself (archive past 4 GiB)
    std::string records;
    put_le(records, 0x06064b50, 4);
    put_le(records, 44, 8);
    put_le(records, 45, 2);
    put_le(records, 45, 2);
    put_le(records, 0, 4);
    put_le(records, 0, 4);
    put_le(records, s.entry_count_for_records, 8);
    put_le(records, s.entry_count_for_records, 8);
    put_le(records, get_le(eocd + 12, 4), 8);  // size of the central directory
    put_le(records, get_le(eocd + 16, 4), 8);  // its offset
    put_le(records, 0x07064b50, 4);
    put_le(records, 0, 4);
    put_le(records, eocd_at, 8);
    put_le(records, 1, 4);
    records.append(reinterpret_cast<const char*>(eocd), 22);
    s.buf.clear();
    s.buf_start = eocd_at;
    s.buf = records;
    s.pos = s.end = eocd_at + records.size();
    if (!s.flush()) fail(ZipFailure::Write, os_error_text(s.error));
}

}  // namespace

struct ZipWriter::State {
    WriteStream stream;
    zipFile zip = nullptr;
    bool in_entry = false;
    bool zip64 = false;
    std::uint64_t entry_count = 0;
    std::uint64_t written = 0;
    bool broken = false;

    [[noreturn]] void fail_with(int code) {
        broken = true;
        fail(ZipFailure::Write, zip_code_text(code, stream.error));
    }
    void check_usable() const {
        if (broken || zip == nullptr) fail(ZipFailure::Write, "the ZIP archive is no longer writable");
    }
};

ZipWriter::ZipWriter(int fd) : state_(std::make_unique<State>()) {
    state_->stream.fd = fd;
    state_->stream.buf.reserve(WriteStream::kCapacity + 64 * 1024);
    zlib_filefunc64_def io{write_open, write_read,  write_write,      write_tell,
                           write_seek, write_close, write_error, &state_->stream};
    state_->zip = zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &io);
    if (state_->zip == nullptr) fail(ZipFailure::Write, zip_code_text(ZIP_ERRNO, state_->stream.error));
}

ZipWriter::~ZipWriter() {
    if (state_ && state_->zip != nullptr) {
        // Abandoned: free minizip's state without writing a central directory.
        state_->stream.discard = true;
        zipClose(state_->zip, nullptr);
    }
}

void ZipWriter::begin_entry(std::string_view name, const ZipEntryOptions& options) {
    auto& s = *state_;
    s.check_usable();
    if (s.in_entry) end_entry();
    if (name.empty() || name.find('\0') != std::string_view::npos || name.size() >= 0xFFFF) {
        fail(ZipFailure::Write, "invalid ZIP entry name");
    }
    zip_fileinfo info{};
    info.dosDate = dos_date(options.time);
    s.zip64 = !options.size_hint || *options.size_hint >= kZip64HintThreshold;
    const bool stored = options.method == ZipMethod::Stored;
    const std::string c_name(name);
    const int rc = zipOpenNewFileInZip4_64(s.zip, c_name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                           stored ? 0 : Z_DEFLATED,
                                           stored ? 0 : std::clamp(options.level, -1, 9), 0, -MAX_WBITS,
                                           8, Z_DEFAULT_STRATEGY, nullptr, 0, 0, 0x800 /* UTF-8 names */,
                                           s.zip64 ? 1 : 0);
    if (rc != ZIP_OK) s.fail_with(rc);
    s.in_entry = true;
    s.written = 0;
    ++s.entry_count;
}

void ZipWriter::write(std::string_view bytes) {
    auto& s = *state_;
    s.check_usable();
    if (!s.in_entry) fail(ZipFailure::Write, "no ZIP entry is open");
    if (!s.zip64 && s.written + bytes.size() > kZip32Limit) {
        s.broken = true;
        fail(ZipFailure::Write, "the file grew past 4 GiB while it was archived");
    }
    while (!bytes.empty()) {
        const auto n = static_cast<unsigned>(std::min<std::size_t>(bytes.size(), 1u << 30));
        const int rc = zipWriteInFileInZip(s.zip, bytes.data(), n);
        if (rc != ZIP_OK) s.fail_with(rc);
        s.written += n;
        bytes.remove_prefix(n);
    }
}

void ZipWriter::end_entry() {
    auto& s = *state_;
    s.check_usable();
    if (!s.in_entry) return;
    s.in_entry = false;
    const int rc = zipCloseFileInZip(s.zip);
    if (rc != ZIP_OK) s.fail_with(rc);
}

void ZipWriter::add_entry(std::string_view name, std::string_view bytes, ZipEntryOptions options) {
    options.size_hint = bytes.size();
    begin_entry(name, options);
    write(bytes);
    end_entry();
}

void ZipWriter::finish() {
    auto& s = *state_;
    s.check_usable();
    if (s.in_entry) end_entry();
    const int rc = zipClose(s.zip, nullptr);
    s.zip = nullptr;
    if (rc != ZIP_OK || s.stream.error != 0) s.fail_with(rc != ZIP_OK ? rc : ZIP_ERRNO);
    if (s.entry_count >= 0xFFFF) {
        s.stream.entry_count_for_records = s.entry_count;
        add_zip64_end_records(s.stream);
    }
}

// ---------------------------------------------------------------- names

bool zip_entry_name_confined(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    if (name.find('\0') != std::string_view::npos || name.find('\\') != std::string_view::npos) return false;
    if (name.back() == '/') name.remove_suffix(1);
    if (name.empty()) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = name.find('/', start);
        const std::string_view component =
            name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (component.empty() || component == "." || component == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// ---------------------------------------------------------------- reader

struct ZipReader::State {
    ReadStream stream;
    unzFile zip = nullptr;
    ZipReadOptions options;
    std::vector<ZipEntry> entries;
    std::vector<unz64_file_pos> positions;
    std::uint64_t total_inflated = 0;

    ~State() {
        if (zip != nullptr) unzClose(zip);
    }
};

ZipReader::ZipReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipReader::~ZipReader() = default;
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;

ZipReader ZipReader::open(const std::filesystem::path& path, ZipReadOptions options) {
    auto state = std::make_unique<State>();
    state->options = std::move(options);
    auto& s = *state;
    if (path.native().find('\0') != std::string::npos) fail(ZipFailure::Open, os_error_text(EINVAL));
    // O_NONBLOCK: a pipe without a writer is refused below instead of waiting.
    s.stream.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (s.stream.fd < 0) fail(ZipFailure::Open, os_error_text(errno));
    struct stat info {};
    if (::fstat(s.stream.fd, &info) != 0) fail(ZipFailure::Open, os_error_text(errno));
    if (S_ISDIR(info.st_mode)) fail(ZipFailure::Open, os_error_text(EISDIR));
    if (!S_ISREG(info.st_mode)) fail(ZipFailure::Open, kNotRegularFileText);
    s.stream.size = static_cast<std::uint64_t>(info.st_size);

    zlib_filefunc64_def io{read_open, read_read,  read_write,  read_tell,
                           read_seek, read_close, read_error, &s.stream};
    s.zip = unzOpen2_64("", &io);
    if (s.zip == nullptr) {
        if (s.stream.error != 0) fail(ZipFailure::Read, os_error_text(s.stream.error));
        fail(ZipFailure::NotZip, "invalid Zip archive: could not find a readable central directory");
    }
    unz_global_info64 global{};
    if (const int rc = unzGetGlobalInfo64(s.zip, &global); rc != UNZ_OK) {
        fail(ZipFailure::NotZip, zip_code_text(rc, s.stream.error));
    }
    const auto max_entries = s.options.limits.max_entries;
    if (global.number_entry > max_entries) {
        fail(ZipFailure::TooManyEntries, fmt::format("the archive has more than {} entries", max_entries));
    }
    std::vector<char> name_buffer(0x10000 + 1);
    // The count from the end records decides where the listing stops:
    // minizip itself reads past the last entry when the count is 65,535.
    int rc = global.number_entry == 0 ? UNZ_END_OF_LIST_OF_FILE : unzGoToFirstFile(s.zip);
    while (rc == UNZ_OK) {
        if (s.entries.size() >= max_entries) {
            fail(ZipFailure::TooManyEntries, fmt::format("the archive has more than {} entries", max_entries));
        }
        unz_file_info64 file{};
        rc = unzGetCurrentFileInfo64(s.zip, &file, name_buffer.data(), name_buffer.size(), nullptr, 0,
                                     nullptr, 0);
        if (rc != UNZ_OK) break;
        ZipEntry entry;
        entry.name.assign(name_buffer.data(), std::min<std::size_t>(file.size_filename, 0x10000));
        entry.method = static_cast<std::uint16_t>(file.compression_method);
        entry.encrypted = (file.flag & 1u) != 0;
        entry.crc = static_cast<std::uint32_t>(file.crc);
        entry.compressed_size = file.compressed_size;
        entry.declared_size = file.uncompressed_size;
        entry.time = ZipTime{static_cast<int>(file.tmu_date.tm_year), static_cast<int>(file.tmu_date.tm_mon) + 1,
                             static_cast<int>(file.tmu_date.tm_mday), static_cast<int>(file.tmu_date.tm_hour),
                             static_cast<int>(file.tmu_date.tm_min), static_cast<int>(file.tmu_date.tm_sec)};
        if (has_file_type(file.external_fa, S_IFLNK)) {
            entry.kind = ZipEntryKind::Symlink;
        } else if ((!entry.name.empty() && entry.name.back() == '/') || has_file_type(file.external_fa, S_IFDIR)) {
            entry.kind = ZipEntryKind::Folder;
        }
        entry.confined = zip_entry_name_confined(entry.name) &&
                         (!s.options.name_check || s.options.name_check(entry.name));
        unz64_file_pos position{};
        rc = unzGetFilePos64(s.zip, &position);
        if (rc != UNZ_OK) break;
        s.entries.push_back(std::move(entry));
        s.positions.push_back(position);
        rc = s.entries.size() == global.number_entry ? UNZ_END_OF_LIST_OF_FILE : unzGoToNextFile(s.zip);
    }
    if (rc != UNZ_END_OF_LIST_OF_FILE || s.entries.size() != global.number_entry) {
        if (rc == UNZ_END_OF_LIST_OF_FILE) rc = UNZ_BADZIPFILE;
        if (s.stream.error != 0) fail(ZipFailure::Read, os_error_text(s.stream.error));
        fail(ZipFailure::NotZip, zip_code_text(rc, 0));
    }
    return ZipReader(std::move(state));
}

const std::vector<ZipEntry>& ZipReader::entries() const { return state_->entries; }

std::optional<std::size_t> ZipReader::find(std::string_view name) const {
    const auto& entries = state_->entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].name == name) return i;
    }
    return std::nullopt;
}

void ZipReader::read(std::size_t index, const std::function<void(std::string_view)>& sink) {
    auto& s = *state_;
    const ZipEntry& entry = s.entries.at(index);
    const ZipReadLimits& limits = s.options.limits;
    if (entry.kind == ZipEntryKind::Symlink) fail(ZipFailure::SymlinkEntry, "symbolic-link entries are not read");
    if (entry.encrypted) fail(ZipFailure::UnsupportedMethod, "encrypted entries are not supported");
    if (entry.method != 0 && entry.method != Z_DEFLATED) {
        fail(ZipFailure::UnsupportedMethod, fmt::format("unsupported compression method {}", entry.method));
    }
    if (entry.declared_size > limits.max_entry_bytes) {
        fail(ZipFailure::TooLarge, "an entry of the archive is too large");
    }
    if (const int rc = unzGoToFilePos64(s.zip, &s.positions[index]); rc != UNZ_OK) {
        fail(ZipFailure::EntryOpen, zip_code_text(rc, s.stream.error));
    }
    if (const int rc = unzOpenCurrentFile(s.zip); rc != UNZ_OK) {
        fail(ZipFailure::EntryOpen, zip_code_text(rc, s.stream.error));
    }
    struct CloseGuard {
        unzFile zip;
        bool open = true;
        ~CloseGuard() {
            if (open) unzCloseCurrentFile(zip);
        }
    } guard{s.zip};

    // minizip stops at the declared size, so a bomb that lies about its size
    // is cut short there and fails its CRC; the caps still count every byte
    // that was actually inflated.
    char buffer[8192];
    std::uint64_t entry_bytes = 0;
    for (;;) {
        const int n = unzReadCurrentFile(s.zip, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (n == UNZ_ERRNO && s.stream.error != 0) fail(ZipFailure::Read, os_error_text(s.stream.error));
            fail(ZipFailure::Damaged, zip_code_text(n, 0));
        }
        entry_bytes += static_cast<std::uint64_t>(n);
        s.total_inflated += static_cast<std::uint64_t>(n);
        if (entry_bytes > limits.max_entry_bytes) fail(ZipFailure::TooLarge, "an entry of the archive is too large");
        if (s.total_inflated > limits.max_total_bytes) {
            fail(ZipFailure::TooLarge, "the archive's contents are too large");
        }
        sink(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    if (s.stream.error != 0) fail(ZipFailure::Read, os_error_text(s.stream.error));
    // minizip checks the CRC only when the declared size was reached.
    if (entry_bytes != entry.declared_size) fail(ZipFailure::Damaged, "invalid size: the entry's data is shorter than its declared size");
    guard.open = false;
    const int rc = unzCloseCurrentFile(s.zip);
    if (rc != UNZ_OK) fail(ZipFailure::Damaged, zip_code_text(rc, 0));
}

std::string ZipReader::read_whole(std::size_t index, std::uint64_t max_bytes) {
    if (state_->entries.at(index).declared_size > max_bytes) {
        fail(ZipFailure::TooLarge, "an entry of the archive is too large");
    }
    std::string out;
    read(index, [&](std::string_view block) {
        if (out.size() + block.size() > max_bytes) fail(ZipFailure::TooLarge, "an entry of the archive is too large");
        out.append(block);
    });
    return out;
}

void ZipReader::extract(std::size_t index, const std::filesystem::path& root, std::string_view relative) {
    if (!zip_entry_name_confined(relative) || relative.back() == '/') {
        fail(ZipFailure::EntryName, "an entry name leads outside its folder");
    }
    const ZipEntry& entry = state_->entries.at(index);
    if (entry.kind == ZipEntryKind::Symlink) fail(ZipFailure::SymlinkEntry, "symbolic-link entries are not read");
    // The root is the caller's own folder (links to it are followed); below
    // it, no component may be a link, so nothing lands outside it.
    UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) fail(ZipFailure::Write, os_error_text(errno));
    std::string_view rest = relative;
    for (std::size_t slash; (slash = rest.find('/')) != std::string_view::npos; rest.remove_prefix(slash + 1)) {
        const std::string component(rest.substr(0, slash));
        if (::mkdirat(dir.get(), component.c_str(), 0777) != 0 && errno != EEXIST) {
            fail(ZipFailure::Write, os_error_text(errno));
        }
        UniqueFd next(::openat(dir.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) fail(ZipFailure::Write, os_error_text(errno));
        dir = std::move(next);
    }
    const std::string leaf(rest);
    UniqueFd file(::openat(dir.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.get() < 0) fail(ZipFailure::Write, os_error_text(errno));
    try {
        read(index, [&](std::string_view block) {
            while (!block.empty()) {
                const ssize_t n = ::write(file.get(), block.data(), block.size());
                if (n < 0) {
                    if (errno == EINTR) continue;
                    fail(ZipFailure::Write, os_error_text(errno));
                }
                if (n == 0) fail(ZipFailure::Write, error_text(write_zero_error()));
                block.remove_prefix(static_cast<std::size_t>(n));
            }
        });
        if (file.close() != 0) fail(ZipFailure::Write, os_error_text(errno));
    } catch (...) {
        ::unlinkat(dir.get(), leaf.c_str(), 0);
        throw;
    }
}

}  // namespace orvik
