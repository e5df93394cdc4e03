/*
 * Maps a safetensors file read-only, checks its header against the file's size and hands out
 * tensors, as views of the mapping where dtype and alignment allow and as copies otherwise.
 * WeightFile::open does all the checking of offsets and sizes; tensor and stored index the data
 * area on the strength of it and compare only the shape. A view holds a shared pointer to its
 * WeightFile, so the unmapping waits for the last view. write_safetensors goes the other way and
 * lays out a file that open accepts.
 */
#include "speech-model/weights/safetensors.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <fstream>

#include "base/fs_error.h"
#include "json/reader.h"
#include "json/writer.h"

namespace orvik::speech {

namespace {

// Bytes per element, matched on the exact spelling. Zero means unknown, which open turns into an
// error.
std::uint64_t dtype_size(std::string_view dtype) {
    static const std::pair<std::string_view, std::uint64_t> sizes[] = {
        {"F64", 8}, {"F32", 4}, {"F16", 2}, {"BF16", 2}, {"I64", 8}, {"I32", 4}, {"I16", 2}, {"I8", 1},
        {"U64", 8}, {"U32", 4}, {"U16", 2}, {"U8", 1},  {"BOOL", 1}, {"F8_E4M3", 1}, {"F8_E5M2", 1}};
    for (const auto& [name, size] : sizes)
        if (name == dtype) return size;
    return 0;
}

// Being noreturn matters to open: the lines after a failed check dereference pointers that the
// check has just found to be null.
[[noreturn]] void bad_header(const std::string& what) { throw Error("invalid safetensors header: " + what); }

// The file's descriptor, closed on every way out.
struct Fd {
    // -1 marks that nothing was opened, so the destructor has nothing to close.
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Starts at the last byte, the most significant one, so the result depends neither on the host's
// byte order nor on the alignment of p. The bytes 10 01 (hexadecimal) followed by six zeros give
// 0x110, which is 272.
std::uint64_t read_u64_le(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// A value of another kind is refused rather than converted; the field and the tensor's name go
// into the text.
std::uint64_t header_u64(const json::Value& v, const std::string& name, const char* field) {
    if (v.kind() != json::Kind::U64) bad_header(fmt::format("{} of tensor {} is not an unsigned integer", field, name));
    return v.as_u64();
}

}  // namespace

std::shared_ptr<const WeightFile> WeightFile::open(const std::filesystem::path& path) {
    Fd fd;
    fd.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd.fd < 0) throw Error(os_error_text(errno));
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0) throw Error(os_error_text(errno));
    // Opening a directory for reading succeeds, so the type needs its own check; st_size is the
    // length of the contents only for a regular file.
    if (!S_ISREG(st.st_mode)) throw Error("invalid safetensors file: not a regular file");
    const auto file_size = static_cast<std::uint64_t>(st.st_size);
    // Also keeps file_size - 8 below from wrapping around, and spares mmap a length of zero, which
    // it rejects.
    if (file_size < 8)
        throw Error(fmt::format("invalid safetensors file: {} bytes cannot hold the header length", file_size));

    // The constructor is private, so std::make_shared cannot reach it. From here on the object
    // owns what open acquires, and a later throw releases the mapping through the destructor.
    std::shared_ptr<WeightFile> file(new WeightFile());
    file->map_size_ = static_cast<std::size_t>(file_size);
    // The mapping stays valid after Fd closes the descriptor at the end of this function.
    void* map = ::mmap(nullptr, file->map_size_, PROT_READ, MAP_PRIVATE, fd.fd, 0);
    if (map == MAP_FAILED) throw Error(os_error_text(errno));
    // Set only after the MAP_FAILED check: that value is not null, and the destructor would take
    // it for a mapping.
    file->map_ = map;
    const auto* bytes = static_cast<const unsigned char*>(map);

    const std::uint64_t header_len = read_u64_le(bytes);
    if (header_len > kMaxHeaderBytes)
        throw Error(fmt::format("invalid safetensors file: header of {} bytes exceeds the limit of {} bytes",
                                header_len, kMaxHeaderBytes));
    // Compared by subtraction so that no sum can overflow. In a file of 100 bytes the header may
    // take up to 92, which leaves a data area of zero bytes.
    if (header_len > file_size - 8)
        throw Error(fmt::format("invalid safetensors file: header of {} bytes is longer than the {} bytes after its length",
                                header_len, file_size - 8));
    const std::uint64_t data_size = file_size - 8 - header_len;
    file->data_ = bytes + 8 + header_len;

    json::Value header;
    try {
        header = json::parse(std::string_view(reinterpret_cast<const char*>(bytes + 8), header_len));
    } catch (const Error& e) {
        bad_header(e.what());
    }
    if (!header.is_object()) bad_header("not a JSON object");
    for (const auto& [name, entry] : header.as_object()) {
        if (name == "__metadata__") continue;
        if (!entry.is_object()) bad_header(fmt::format("entry of tensor {} is not an object", name));
        const json::Value* dtype = entry.find("dtype");
        const json::Value* shape = entry.find("shape");
        const json::Value* offsets = entry.find("data_offsets");
        if (!dtype || !dtype->is_string()) bad_header(fmt::format("tensor {} has no dtype", name));
        if (!shape || !shape->is_array()) bad_header(fmt::format("tensor {} has no shape", name));
        if (!offsets || !offsets->is_array() || offsets->as_array().size() != 2)
            bad_header(fmt::format("tensor {} has no data_offsets pair", name));
        Entry e;
        e.dtype = dtype->as_string();
        const std::uint64_t item = dtype_size(e.dtype);
        if (item == 0) bad_header(fmt::format("tensor {} has the unknown dtype {}", name, e.dtype));
        // Starting at 1 gives a scalar, whose shape is empty, one element. A size of 0 makes the
        // count 0, and such a tensor must then have begin equal to end.
        std::uint64_t count = 1;
        for (const json::Value& s : shape->as_array()) {
            const std::uint64_t n = header_u64(s, name, "a shape size");
            if (n > static_cast<std::uint64_t>(INT64_MAX) || __builtin_mul_overflow(count, n, &count))
                bad_header(fmt::format("shape of tensor {} is too large", name));
            e.shape.push_back(static_cast<std::int64_t>(n));
        }
        std::uint64_t need = 0;
        if (__builtin_mul_overflow(count, item, &need)) bad_header(fmt::format("shape of tensor {} is too large", name));
        e.begin = header_u64(offsets->as_array()[0], name, "data_offsets");
        e.end = header_u64(offsets->as_array()[1], name, "data_offsets");
        // The order of begin and end is settled first, so the subtraction below cannot wrap.
        if (e.begin > e.end || e.end > data_size)
            bad_header(fmt::format("tensor {} has data offsets [{}, {}] outside the {} bytes of data", name, e.begin,
                                   e.end, data_size));
        // This equality lets the readers copy as many elements as the shape asks for without a
        // bounds check. An F32 tensor of [2, 3] needs 6 × 4 = 24 bytes: offsets [8, 32] pass, [8,
        // 36] are refused.
        if (e.end - e.begin != need)
            bad_header(fmt::format("tensor {} holds {} bytes but dtype {} and shape {} need {}", name,
                                   e.end - e.begin, e.dtype, shape_text(e.shape), need));
        file->entries_.emplace(name, std::move(e));
    }
    return file;
}

// map_ is still null when mmap failed in open.
WeightFile::~WeightFile() {
    if (map_) ::munmap(map_, map_size_);
}

bool WeightFile::contains(std::string_view name) const { return entries_.find(name) != entries_.end(); }

Tensor WeightFile::tensor(std::string_view name, const Shape& shape) const {
    auto it = entries_.find(name);
    if (it == entries_.end()) throw Error(fmt::format("cannot find tensor {}", name));
    const Entry& e = it->second;
    // Shapes must agree dimension by dimension; [1, 32] does not match [32], although the element
    // count is the same.
    if (e.shape != shape)
        throw Error(fmt::format("shape mismatch for {}: expected {}, found {}", name, shape_text(shape),
                                shape_text(e.shape)));
    const unsigned char* src = data_ + e.begin;
    const std::int64_t n = shape_numel(shape);
    if (e.dtype == "F32") {
        // The mapping starts on a page boundary, so alignment depends on the header's length and
        // the tensor's offset. After a header of 121 bytes the data area starts at byte 129, and
        // an F32 tensor at offset 0 takes the copy below.
        if (reinterpret_cast<std::uintptr_t>(src) % alignof(float) == 0)
            return Tensor::borrow(shared_from_this(), reinterpret_cast<const float*>(src), shape);
        Tensor t = Tensor::zeros(shape);
        std::memcpy(t.data(), src, static_cast<std::size_t>(n) * sizeof(float));
        return t;
    }
    if (e.dtype == "F16" || e.dtype == "BF16") {
        Tensor t = Tensor::zeros(shape);
        float* out = t.data();
        const DType dtype = e.dtype == "BF16" ? DType::BF16 : DType::F16;
        for (std::int64_t i = 0; i < n; ++i) {
            std::uint16_t h;
            // Copied byte-wise because src may lie at an odd address.
            std::memcpy(&h, src + 2 * i, 2);
            out[i] = widen_16bit(h, dtype);
        }
        return t;
    }
    // Reached by dtypes that open accepts, such as I64, so contains() can be true for a tensor
    // that cannot be read.
    throw Error(fmt::format("tensor {} has dtype {}, which cannot be read as 32-bit floats", name, e.dtype));
}

void WeightFile::drop_resident_pages(const Tensor& view) const {
    // The address range below is computed from the element count, which describes the view's bytes
    // only if they lie without gaps.
    if (view.numel() == 0 || !view.is_contiguous()) return;
    const bool wide = view.dtype() == DType::F32;
    const auto begin = reinterpret_cast<std::uintptr_t>(wide ? static_cast<const void*>(view.data())
                                                             : static_cast<const void*>(view.data_16bit()));
    const std::uintptr_t end = begin + static_cast<std::uintptr_t>(view.numel()) * (wide ? 4u : 2u);
    const auto map_begin = reinterpret_cast<std::uintptr_t>(map_);
    // Tensors copied out of the file live in ordinary memory, where MADV_DONTNEED could throw away
    // their only contents; here the pages can be read again from the file.
    if (begin < map_begin || end > map_begin + map_size_) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Rounds inwards, so pages shared with a neighbouring tensor stay. With 4096-byte pages, a
    // view from 5000 to 20000 drops 8192 to 16384; a view inside one page drops nothing.
    const std::uintptr_t first = (begin + page - 1) / page * page, last = end / page * page;
    // Only a hint: a failure leaves the pages resident, as they were.
    if (first < last) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

Tensor WeightFile::stored(std::string_view name, const Shape& shape) const {
    auto it = entries_.find(name);
    // Missing names and other dtypes go through tensor(), which keeps the error texts the same for
    // both ways of reading.
    if (it == entries_.end() || (it->second.dtype != "F16" && it->second.dtype != "BF16")) return tensor(name, shape);
    const Entry& e = it->second;
    if (e.shape != shape)
        throw Error(
            fmt::format("shape mismatch for {}: expected {}, found {}", name, shape_text(shape), shape_text(e.shape)));
    const DType dtype = e.dtype == "BF16" ? DType::BF16 : DType::F16;
    const unsigned char* src = data_ + e.begin;
    if (reinterpret_cast<std::uintptr_t>(src) % alignof(std::uint16_t) == 0)
        return Tensor::borrow_16bit(shared_from_this(), reinterpret_cast<const std::uint16_t*>(src), shape, dtype);
    // The vector is held by a shared pointer, so the returned tensor can own the copy just as an
    // aligned view owns a share of the mapping.
    auto copy = std::make_shared<std::vector<std::uint16_t>>(static_cast<std::size_t>(shape_numel(shape)));
    if (!copy->empty()) std::memcpy(copy->data(), src, copy->size() * sizeof(std::uint16_t));
    // Taken before the move below, since the order in which arguments are evaluated is not fixed
    // and copy is null once moved from.
    const std::uint16_t* values = copy->data();
    return Tensor::borrow_16bit(std::move(copy), values, shape, dtype);
}

// Builds the whole header in memory first, then writes length, header and data. A repeated name
// therefore throws before the output file is opened and truncated.
void write_safetensors(const std::filesystem::path& path, const std::vector<std::pair<std::string, Tensor>>& tensors,
                       DType dtype) {
    const char* dtype_name = dtype == DType::F32 ? "F32" : dtype == DType::F16 ? "F16" : "BF16";
    const std::uint64_t item = dtype == DType::F32 ? 4 : 2;
    std::string header;
    json::Writer w(header, false);
    w.begin_object();
    // Runs on through the tensors, leaving no gaps: F32 tensors of [2, 3] and [4] get the offsets
    // [0, 24] and [24, 40].
    std::uint64_t offset = 0;
    std::vector<std::pair<std::string, std::size_t>> order;
    json::Object sorted_check;
    for (const auto& [name, t] : tensors) {
        if (sorted_check.find(name) != sorted_check.end()) throw Error(fmt::format("tensor {} written twice", name));
        sorted_check.emplace(name, json::Value());
        w.key(name);
        w.begin_object();
        w.key("dtype");
        w.string(dtype_name);
        w.key("shape");
        w.begin_array();
        for (auto s : t.shape()) w.u64(static_cast<std::uint64_t>(s));
        w.end_array();
        w.key("data_offsets");
        w.begin_array();
        w.u64(offset);
        offset += static_cast<std::uint64_t>(t.numel()) * item;
        w.u64(offset);
        w.end_array();
        w.end_object();
    }
    w.end_object();
    while (header.size() % 8) header += ' ';
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw Error(fmt::format("cannot write {}", path.string()));
    unsigned char len[8];
    // The length includes the padding spaces, which JSON allows after the object. A header of 61
    // bytes grows to 64, so the data area starts at byte 72, a multiple of 8, and tensors written
    // here are aligned well enough to be borrowed when read back.
    std::uint64_t h = header.size();
    // Least significant byte first, the order read_u64_le expects.
    for (int i = 0; i < 8; ++i) len[i] = static_cast<unsigned char>(h >> (8 * i));
    out.write(reinterpret_cast<const char*>(len), 8);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    // Must visit the tensors in the same order as the header loop, because the offsets there were
    // counted in that order.
    for (const auto& [name, t] : tensors) {
        std::vector<float> v = t.to_vector();
        if (dtype == DType::F32) {
            out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * 4));
            continue;
        }
        std::vector<std::uint16_t> narrow(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) narrow[i] = narrow_to_16bit(v[i], dtype);
        out.write(reinterpret_cast<const char*>(narrow.data()), static_cast<std::streamsize>(narrow.size() * 2));
    }
    // A failed write leaves the stream in its error state, so this one check after the flush
    // covers the writes above as well.
    if (!out.flush()) throw Error(fmt::format("cannot write {}", path.string()));
}

}  // namespace orvik::speech
