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
#include <unordered_map>
#include <zip.h>
#include <zlib.h>

#include "base/descriptor.h"
#include "base/fs_error.h"
#include "base/regular_file.h"

namespace orvik {

namespace {

// The writer's minizip speaks to the file through these callbacks. They
// buffer: minizip writes headers a field at a time, which would otherwise
// cost one system call each. Positions are logical (pwrite), so seeking is
// free. The callbacks never throw; they keep the first system error for the
// caller's message.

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

// The archive being read, through one buffer: the central directory is read
// in many small records, entry data in large blocks that bypass it.
class ReadStream {
public:
    static constexpr std::size_t kCapacity = 64 * 1024;

    ~ReadStream() {
        if (fd >= 0) ::close(fd);
    }

    int fd = -1;
    std::uint64_t size = 0;
    int error = 0;  // the first system error of a read

    // Up to `length` bytes from `offset`; fewer only at the end of the file
    // or on an error (then `error` is set).
    std::size_t read(std::uint64_t offset, char* out, std::size_t length) {
        std::size_t done = 0;
        while (done < length) {
            const std::uint64_t at = offset + done;
            if (at >= buf_start_ && at < buf_start_ + buf_len_) {
                const auto from = static_cast<std::size_t>(at - buf_start_);
                const std::size_t n = std::min(buf_len_ - from, length - done);
                std::memcpy(out + done, buf_.get() + from, n);
                done += n;
                continue;
            }
            if (length - done >= kCapacity) {
                const ssize_t n = read_at(out + done, length - done, at);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
                continue;
            }
            const ssize_t n = read_at(buf_.get(), kCapacity, at);
            buf_len_ = n > 0 ? static_cast<std::size_t>(n) : 0;
            buf_start_ = at;
            if (n <= 0) break;
        }
        return done;
    }

private:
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

    std::unique_ptr<char[]> buf_{new char[kCapacity]};
    std::uint64_t buf_start_ = 0;
    std::size_t buf_len_ = 0;
};

// The ZIP library's codes as text; a system error kept by the stream wins.
std::string zip_code_text(int code, int system_error) {
    if (system_error != 0) return os_error_text(system_error);
    switch (code) {
        case ZIP_ERRNO: return "I/O error in the ZIP library";
        case ZIP_PARAMERROR: return "invalid ZIP parameter";
        case ZIP_BADZIPFILE: return "invalid Zip archive";
        case ZIP_INTERNALERROR: return "internal error of the ZIP library";
        default: break;
    }
    const char* text = zError(code);
    return text != nullptr && *text != '\0' ? text : fmt::format("ZIP library error {}", code);
}

constexpr std::uint64_t kZip32Limit = 0xFFFFFFFFull;
// Record signatures of the ZIP format.
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndRecordSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndRecordSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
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
    if (get_le(eocd, 4) != kEndRecordSignature) fail(ZipFailure::Write, "invalid Zip archive");
    if (get_le(tail, 4) == kZip64LocatorSignature) return;  // minizip wrote them itself (archive past 4 GiB)
    std::string records;
    put_le(records, kZip64EndRecordSignature, 4);
    put_le(records, 44, 8);
    put_le(records, 45, 2);
    put_le(records, 45, 2);
    put_le(records, 0, 4);
    put_le(records, 0, 4);
    put_le(records, s.entry_count_for_records, 8);
    put_le(records, s.entry_count_for_records, 8);
    put_le(records, get_le(eocd + 12, 4), 8);  // size of the central directory
    put_le(records, get_le(eocd + 16, 4), 8);  // its offset
    put_le(records, kZip64LocatorSignature, 4);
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

namespace {

constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kZip64EndRecordSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kMaxCommentSize = 0xFFFF;
constexpr std::uint16_t kDataDescriptorFlag = 8;

const char* const kNoDirectoryText = "invalid Zip archive: could not find a readable central directory";
const char* const kDirectoryText = "invalid Zip archive: the central directory is damaged";
const char* const kLocalHeaderText = "invalid Zip archive: an entry's local header does not match its directory record";
const char* const kCutShortText = "invalid Zip archive: the archive ends inside an entry's data";
const char* const kStreamEndText =
    "invalid compressed data: the compressed stream does not end where the entry's compressed size ends";
const char* const kLongerText = "invalid size: the entry's data is longer than its declared size";
const char* const kShorterText = "invalid size: the entry's data is shorter than its declared size";

std::uint64_t le(const char* in, int bytes) { return get_le(reinterpret_cast<const unsigned char*>(in), bytes); }

// Reads exactly `length` bytes at `offset`; a short read is `short_kind`
// with `short_text`, a system error a Read failure.
void read_exact(ReadStream& stream, std::uint64_t offset, char* out, std::size_t length, ZipFailure short_kind,
                const char* short_text) {
    if (offset > stream.size || length > stream.size - offset) fail(short_kind, short_text);
    if (stream.read(offset, out, length) == length) return;
    if (stream.error != 0) fail(ZipFailure::Read, os_error_text(stream.error));
    fail(short_kind, short_text);
}

// Where the central directory lies, from the end records.
struct Directory {
    std::uint64_t entries = 0;
    std::uint64_t offset = 0;  // in the file (any bytes in front of the archive counted)
    std::uint64_t size = 0;
    std::uint64_t base = 0;  // bytes in front of the archive (a self-extractor's program)
};

Directory find_directory(ReadStream& stream) {
    if (stream.size < kEndRecordSize) fail(ZipFailure::NotZip, kNoDirectoryText);
    // The end record is the last thing in the file but its comment.
    const auto tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(stream.size, kEndRecordSize + kMaxCommentSize));
    std::string tail(tail_size, '\0');
    const std::uint64_t tail_at = stream.size - tail_size;
    read_exact(stream, tail_at, tail.data(), tail_size, ZipFailure::NotZip, kNoDirectoryText);
    std::size_t at = tail_size - kEndRecordSize + 1;
    do {
        --at;
    } while (at > 0 && le(tail.data() + at, 4) != kEndRecordSignature);
    if (le(tail.data() + at, 4) != kEndRecordSignature) fail(ZipFailure::NotZip, kNoDirectoryText);
    const char* end = tail.data() + at;
    const std::uint64_t end_at = tail_at + at;
    std::uint64_t disk = le(end + 4, 2);
    std::uint64_t directory_disk = le(end + 6, 2);
    std::uint64_t disk_entries = le(end + 8, 2);
    Directory d{le(end + 10, 2), le(end + 16, 4), le(end + 12, 4), 0};
    const std::uint64_t plain_counts[] = {disk_entries, d.entries};
    std::uint64_t records_at = end_at;  // where the directory's end is marked

    // ZIP64: a locator right in front of the end record names the ZIP64 end
    // record, which holds the 64-bit count, size and offset.
    if (end_at >= kZip64LocatorSize + kZip64EndRecordSize) {
        char locator[kZip64LocatorSize];
        read_exact(stream, end_at - kZip64LocatorSize, locator, sizeof locator, ZipFailure::NotZip, kNoDirectoryText);
        if (le(locator, 4) == kZip64LocatorSignature) {
            char record[kZip64EndRecordSize];
            const auto holds_record = [&](std::uint64_t where) {
                if (where > stream.size - kZip64EndRecordSize) return false;
                read_exact(stream, where, record, sizeof record, ZipFailure::NotZip, kNoDirectoryText);
                return le(record, 4) == kZip64EndRecordSignature;
            };
            // Where the locator says, or right in front of it when bytes in
            // front of the archive moved everything.
            std::uint64_t record_at = le(locator + 8, 8);
            if (!holds_record(record_at)) {
                record_at = end_at - kZip64LocatorSize - kZip64EndRecordSize;
                if (!holds_record(record_at)) fail(ZipFailure::NotZip, kNoDirectoryText);
            }
            disk = le(record + 16, 4);
            directory_disk = le(record + 20, 4);
            disk_entries = le(record + 24, 8);
            d.entries = le(record + 32, 8);
            d.size = le(record + 40, 8);
            d.offset = le(record + 48, 8);
            records_at = record_at;
            // The plain record gives the count itself, or the marker that
            // sends the reader to this record.
            for (const std::uint64_t count : plain_counts) {
                if (count != 0xFFFF && count != d.entries) fail(ZipFailure::NotZip, kDirectoryText);
            }
        }
    }
    if (disk != 0 || directory_disk != 0 || disk_entries != d.entries) {
        fail(ZipFailure::NotZip, "invalid Zip archive: archives split over several disks are not supported");
    }
    if (d.size > records_at || d.offset > records_at - d.size) fail(ZipFailure::NotZip, kNoDirectoryText);
    d.base = records_at - d.size - d.offset;
    d.offset += d.base;
    return d;
}

// One central record's fields, with its ZIP64 extra applied.
struct CentralRecord {
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dos_time = 0;
    std::uint16_t dos_date = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t declared_size = 0;
    std::uint64_t local_offset = 0;
    std::uint32_t external_attributes = 0;
};

// The ZIP64 extra field gives 64-bit values, in this order, for each field
// of the record that holds the marker 0xFFFFFFFF.
void apply_zip64_extra(std::string_view extra, CentralRecord& r) {
    while (extra.size() >= 4) {
        const std::uint64_t id = le(extra.data(), 2);
        const auto size = static_cast<std::size_t>(le(extra.data() + 2, 2));
        if (size > extra.size() - 4) return;
        if (id == 1) {
            std::string_view values = extra.substr(4, size);
            for (std::uint64_t* field : {&r.declared_size, &r.compressed_size, &r.local_offset}) {
                if (*field != kZip32Limit) continue;
                if (values.size() < 8) return;
                *field = le(values.data(), 8);
                values.remove_prefix(8);
            }
            return;
        }
        extra.remove_prefix(4 + size);
    }
}

ZipTime time_of(std::uint16_t dos_date, std::uint16_t dos_time) {
    return ZipTime{1980 + (dos_date >> 9), (dos_date >> 5) & 0xF, dos_date & 0x1F, dos_time >> 11,
                   (dos_time >> 5) & 0x3F, (dos_time & 0x1F) * 2};
}

// Ends the inflater on every way out.
struct Inflater {
    z_stream stream{};
    Inflater() {
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) fail(ZipFailure::Read, "insufficient memory");
    }
    ~Inflater() { inflateEnd(&stream); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
};

}  // namespace

struct ZipReader::State {
    // What the local header must repeat (the name is the entry's).
    struct Place {
        std::uint64_t local_offset = 0;
        std::uint16_t flags = 0;
    };
    ReadStream stream;
    ZipReadOptions options;
    std::vector<ZipEntry> entries;
    std::vector<Place> places;
    std::uint64_t total_inflated = 0;
    std::unique_ptr<char[]> input{new char[ReadStream::kCapacity]};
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

    const Directory directory = find_directory(s.stream);
    const auto max_entries = s.options.limits.max_entries;
    if (directory.entries > max_entries) {
        fail(ZipFailure::TooManyEntries, fmt::format("the archive has more than {} entries", max_entries));
    }
    // Every record takes 46 bytes at least: a count that the directory's
    // size cannot hold is refused before anything is kept for it.
    if (directory.entries > directory.size / kCentralHeaderSize) fail(ZipFailure::NotZip, kDirectoryText);
    s.entries.reserve(static_cast<std::size_t>(directory.entries));
    s.places.reserve(static_cast<std::size_t>(directory.entries));
    const std::uint64_t directory_end = directory.offset + directory.size;
    std::uint64_t at = directory.offset;
    std::string variable;
    for (std::uint64_t k = 0; k < directory.entries; ++k) {
        char fixed[kCentralHeaderSize];
        if (directory_end - at < kCentralHeaderSize) fail(ZipFailure::NotZip, kDirectoryText);
        read_exact(s.stream, at, fixed, sizeof fixed, ZipFailure::NotZip, kDirectoryText);
        if (le(fixed, 4) != kCentralHeaderSignature) fail(ZipFailure::NotZip, kDirectoryText);
        const auto name_size = static_cast<std::size_t>(le(fixed + 28, 2));
        const auto extra_size = static_cast<std::size_t>(le(fixed + 30, 2));
        const auto comment_size = static_cast<std::size_t>(le(fixed + 32, 2));
        if (directory_end - at - kCentralHeaderSize < name_size + extra_size + comment_size) {
            fail(ZipFailure::NotZip, kDirectoryText);
        }
        variable.resize(name_size + extra_size);
        read_exact(s.stream, at + kCentralHeaderSize, variable.data(), variable.size(), ZipFailure::NotZip,
                   kDirectoryText);
        at += kCentralHeaderSize + name_size + extra_size + comment_size;

        CentralRecord r;
        r.flags = static_cast<std::uint16_t>(le(fixed + 8, 2));
        r.method = static_cast<std::uint16_t>(le(fixed + 10, 2));
        r.dos_time = static_cast<std::uint16_t>(le(fixed + 12, 2));
        r.dos_date = static_cast<std::uint16_t>(le(fixed + 14, 2));
        r.crc = static_cast<std::uint32_t>(le(fixed + 16, 4));
        r.compressed_size = le(fixed + 20, 4);
        r.declared_size = le(fixed + 24, 4);
        r.external_attributes = static_cast<std::uint32_t>(le(fixed + 38, 4));
        r.local_offset = le(fixed + 42, 4);
        apply_zip64_extra(std::string_view(variable).substr(name_size), r);

        ZipEntry entry;
        entry.name.assign(variable.data(), name_size);
        entry.method = r.method;
        entry.encrypted = (r.flags & 1u) != 0;
        entry.crc = r.crc;
        entry.compressed_size = r.compressed_size;
        entry.declared_size = r.declared_size;
        entry.time = time_of(r.dos_date, r.dos_time);
        if (has_file_type(r.external_attributes, S_IFLNK)) {
            entry.kind = ZipEntryKind::Symlink;
        } else if ((!entry.name.empty() && entry.name.back() == '/') ||
                   has_file_type(r.external_attributes, S_IFDIR)) {
            entry.kind = ZipEntryKind::Folder;
        }
        entry.confined = zip_entry_name_confined(entry.name) &&
                         (!s.options.name_check || s.options.name_check(entry.name));
        s.entries.push_back(std::move(entry));
        s.places.push_back({directory.base + r.local_offset, r.flags});
    }
    // The records must fill the directory exactly: a count lowered in the
    // end records would otherwise leave the last entries unseen.
    if (at != directory_end) fail(ZipFailure::NotZip, kDirectoryText);
    std::unordered_map<std::string_view, std::size_t> last_of_name;
    last_of_name.reserve(s.entries.size());
    for (std::size_t i = 0; i < s.entries.size(); ++i) {
        auto [it, added] = last_of_name.try_emplace(s.entries[i].name, i);
        if (!added) {
            s.entries[it->second].superseded = true;
            it->second = i;
        }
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
    const State::Place& place = s.places.at(index);
    const ZipReadLimits& limits = s.options.limits;
    if (entry.kind == ZipEntryKind::Symlink) fail(ZipFailure::SymlinkEntry, "symbolic-link entries are not read");
    if (entry.encrypted) fail(ZipFailure::UnsupportedMethod, "encrypted entries are not supported");
    if (entry.method != 0 && entry.method != Z_DEFLATED) {
        fail(ZipFailure::UnsupportedMethod, fmt::format("unsupported compression method {}", entry.method));
    }
    if (entry.declared_size > limits.max_entry_bytes) {
        fail(ZipFailure::TooLarge, "an entry of the archive is too large");
    }

    // The local header must agree with the directory: its flags and name
    // always, its sizes and CRC when they are not left for a data descriptor
    // (or marked as ZIP64).
    char local[kLocalHeaderSize];
    read_exact(s.stream, place.local_offset, local, sizeof local, ZipFailure::EntryOpen, kLocalHeaderText);
    const bool sizes_follow = (place.flags & kDataDescriptorFlag) != 0;
    const auto agrees = [&](std::uint64_t local_value, std::uint64_t directory_value) {
        return sizes_follow || local_value == kZip32Limit || local_value == directory_value;
    };
    if (le(local, 4) != kLocalHeaderSignature || le(local + 6, 2) != place.flags || le(local + 8, 2) != entry.method ||
        !(sizes_follow || le(local + 14, 4) == entry.crc) || !agrees(le(local + 18, 4), entry.compressed_size) ||
        !agrees(le(local + 22, 4), entry.declared_size) || le(local + 26, 2) != entry.name.size()) {
        fail(ZipFailure::EntryOpen, kLocalHeaderText);
    }
    std::string local_name(entry.name.size(), '\0');
    read_exact(s.stream, place.local_offset + kLocalHeaderSize, local_name.data(), local_name.size(),
               ZipFailure::EntryOpen, kLocalHeaderText);
    if (local_name != entry.name) fail(ZipFailure::EntryOpen, kLocalHeaderText);
    const std::uint64_t data_at = place.local_offset + kLocalHeaderSize + le(local + 26, 2) + le(local + 28, 2);
    if (data_at > s.stream.size || entry.compressed_size > s.stream.size - data_at) {
        fail(ZipFailure::Damaged, kCutShortText);
    }

    std::uint64_t produced = 0;
    std::uint32_t crc = 0;
    // Counts, checks and hands on one block of the entry's bytes. The total
    // counts every byte inflated, those past the declared size too.
    const auto deliver = [&](const char* bytes, std::size_t n) {
        s.total_inflated += n;
        if (n > entry.declared_size - produced) fail(ZipFailure::Damaged, kLongerText);
        produced += n;
        if (produced > limits.max_entry_bytes) fail(ZipFailure::TooLarge, "an entry of the archive is too large");
        if (s.total_inflated > limits.max_total_bytes) {
            fail(ZipFailure::TooLarge, "the archive's contents are too large");
        }
        crc = static_cast<std::uint32_t>(::crc32(crc, reinterpret_cast<const Bytef*>(bytes), static_cast<uInt>(n)));
        sink(std::string_view(bytes, n));
    };
    char output[8192];
    std::uint64_t at = data_at;
    std::uint64_t input_left = entry.compressed_size;
    if (entry.method == 0) {
        if (entry.compressed_size != entry.declared_size) {
            fail(ZipFailure::Damaged, entry.compressed_size > entry.declared_size ? kLongerText : kShorterText);
        }
        while (input_left > 0) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(input_left, sizeof output));
            read_exact(s.stream, at, output, n, ZipFailure::Damaged, kCutShortText);
            at += n;
            input_left -= n;
            deliver(output, n);
        }
    } else {
        // The stream must end exactly where the compressed size ends, and is
        // never inflated more than one byte past the declared size.
        Inflater inflater;
        z_stream& z = inflater.stream;
        for (;;) {
            if (z.avail_in == 0 && input_left > 0) {
                const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(input_left, ReadStream::kCapacity));
                read_exact(s.stream, at, s.input.get(), n, ZipFailure::Damaged, kCutShortText);
                at += n;
                input_left -= n;
                z.next_in = reinterpret_cast<Bytef*>(s.input.get());
                z.avail_in = static_cast<uInt>(n);
            }
            const auto room = static_cast<uInt>(std::min<std::uint64_t>(sizeof output, entry.declared_size - produced + 1));
            z.next_out = reinterpret_cast<Bytef*>(output);
            z.avail_out = room;
            const int rc = ::inflate(&z, Z_NO_FLUSH);
            const std::size_t got = room - z.avail_out;
            if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) fail(ZipFailure::Damaged, "invalid compressed data");
            if (rc == Z_MEM_ERROR) fail(ZipFailure::Read, "insufficient memory");
            if (got > 0) deliver(output, got);
            if (rc == Z_STREAM_END) break;
            if (got == 0 && z.avail_in == 0 && input_left == 0) fail(ZipFailure::Damaged, kStreamEndText);
        }
        if (z.avail_in != 0 || input_left != 0) fail(ZipFailure::Damaged, kStreamEndText);
    }
    if (produced != entry.declared_size) fail(ZipFailure::Damaged, kShorterText);
    if (crc != entry.crc) fail(ZipFailure::Damaged, "invalid checksum");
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
        // The transfer to the disk starts now, without waiting for it: the
        // caller makes every file it extracted durable with one sync
        // (sync_file_system) before anything that names them is written.
        (void)::sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
        if (file.close() != 0) fail(ZipFailure::Write, os_error_text(errno));
    } catch (...) {
        ::unlinkat(dir.get(), leaf.c_str(), 0);
        throw;
    }
}

}  // namespace orvik
