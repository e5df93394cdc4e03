/*
 * Rewrites a PNG as a smaller-coded one with the same stored pixels. The input is split into
 * chunks with their CRCs checked, the image is decoded to raw rows without transforms, and those
 * rows are filtered in several ways and compressed with libdeflate, the shortest stream winning.
 * The output is then put together from the old header, the chunks that are kept and one new IDAT,
 * and is decoded again for comparison before it is returned. Any failure along the way gives no
 * result rather than a partial file.
 */
#include "commands/images/png_optimize.h"

#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "commands/images/picture_codec.h"
#include "commands/images/png_memory.h"

namespace orvik::images {

namespace {

constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";

// ---- chunks -------------------------------------------------------------------------

struct Chunk {
    // All three are views into the buffer given to read_chunks, so a Chunk must not outlive it.
    std::string_view type;
    std::string_view data;
    std::string_view whole;  // length, type, data and CRC
};

// PNG integers are big-endian. Nothing is checked here: the caller must know that four bytes
// follow `at`.
std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

void append_u32(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value >> 24);
    out += static_cast<char>(value >> 16);
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value);
}

// PNG marks a chunk as critical by an upper-case first letter, so IDAT is critical and tEXt is
// not.
bool is_critical(std::string_view type) { return type[0] >= 'A' && type[0] <= 'Z'; }

// The chunks from IHDR to IEND with their CRCs checked; an ancillary chunk
// with a wrong CRC is dropped, anything else wrong gives none.
std::optional<std::vector<Chunk>> read_chunks(std::string_view png) {
    std::vector<Chunk> chunks;
    std::size_t at = kSignature.size();
    while (true) {
        // Twelve bytes are the least a chunk takes: length, type and CRC around empty data. The
        // subtraction cannot wrap, because optimize_png has checked the signature and each later
        // advance stays within the bounds tested here.
        if (png.size() - at < 12) return std::nullopt;
        const std::uint32_t length = read_u32(png, at);
        // The first test also keeps the 32-bit sums below, length + 4 and length + 12, from
        // wrapping.
        if (length > 0x7fffffffu || png.size() - at - 12 < length) return std::nullopt;
        const std::string_view type = png.substr(at + 4, 4);
        for (const char c : type) {
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return std::nullopt;
        }
        const std::uint32_t crc = read_u32(png, at + 8 + length);
        // The CRC covers the type and the data but not the length field, hence the start at + 4.
        const bool crc_ok = libdeflate_crc32(0, png.data() + at + 4, length + 4) == crc;
        Chunk chunk{type, png.substr(at + 8, length), png.substr(at, length + 12)};
        at += length + 12;
        if (!crc_ok) {
            if (is_critical(type)) return std::nullopt;
            continue;
        }
        // This is what lets optimize_png read the size from the first chunk and write header[12]
        // without checks of its own.
        if (chunks.empty() && (type != "IHDR" || length != 13)) return std::nullopt;
        chunks.push_back(chunk);
        // Bytes after IEND are ignored, so they do not reach the output.
        if (type == "IEND") return chunks;
    }
}

bool kept_when_stripping(std::string_view type) {
    static constexpr std::array<std::string_view, 10> kKept = {"tRNS", "gAMA", "cHRM", "sRGB", "iCCP",
                                                               "cICP", "mDCV", "cLLI", "sBIT", "pHYs"};
    return std::find(kKept.begin(), kKept.end(), type) != kKept.end();
}

// ---- decoding (libpng reports failures by longjmp: see picture_codec.cpp) ----------

struct Raw {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Whole bytes without the filter byte: ten pixels of 1 bit take 2.
    std::size_t row_bytes = 0;
    // RGBA at 16 bits gives 4 * 16 / 8 = 8; grey at 1 bit gives 0, which is raised to 1.
    std::size_t pixel_bytes = 1;  // the filters' "bpp": bytes per complete pixel, at least 1
    std::vector<std::uint8_t> pixels;
};

struct Decode {
    PngInput input;
    std::uint64_t most_inflated = 0;  // what the image data can hold at most
    png_structp png = nullptr;
    png_infop info = nullptr;
    Raw raw;
    // Pointers into raw.pixels, which must not be resized once they are set.
    std::vector<png_bytep> rows;
    ~Decode() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

bool run_decode(Decode& d) {
    if (setjmp(png_jmpbuf(d.png))) return false;
    png_set_read_fn(d.png, &d.input, png_read_bytes);
    // Lifts libpng's default limit of a million pixels a side; the memory taken is bounded by the
    // row_bytes test below instead.
    png_set_user_limits(d.png, 0x7fffffffu, 0x7fffffffu);
    png_read_info(d.png, d.info);
    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, color_type = 0;
    png_get_IHDR(d.png, d.info, &width, &height, &bit_depth, &color_type, nullptr, nullptr, nullptr);
    // The pass count is not needed, since png_read_image runs all the passes itself.
    png_set_interlace_handling(d.png);
    png_read_update_info(d.png, d.info);
    const std::size_t row_bytes = png_get_rowbytes(d.png, d.info);
    const unsigned channels = png_get_channels(d.png, d.info);
    // Dividing by the height avoids a product that could overflow. With 1000 bytes of IDAT data,
    // most_inflated is 1064 * 1032 = 1098048, so at a height of 1000 a row over 1098 bytes is
    // refused before its buffer is allocated.
    if (row_bytes == 0 || row_bytes > kMaxDecodedBytes / height || row_bytes > d.most_inflated / height) return false;
    d.raw.width = width;
    d.raw.height = height;
    d.raw.row_bytes = row_bytes;
    d.raw.pixel_bytes = std::max<std::size_t>(1, (channels * static_cast<unsigned>(bit_depth)) / 8);
    // Starting from zero gives any bits that libpng leaves untouched the same value in both
    // decodes that optimize_png compares.
    d.raw.pixels.assign(row_bytes * height, 0);
    d.rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) d.rows[y] = d.raw.pixels.data() + row_bytes * y;
    png_read_image(d.png, d.rows.data());
    return true;
}

// The pixels exactly as stored (rows of the stored bit depth, no transforms,
// interlacing undone).
std::optional<Raw> decode_raw(std::string_view png) {
    const PngChunkFacts facts = png_chunk_facts(png);
    if (!facts.fits) return std::nullopt;
    Decode d;
    d.input.bytes = png;
    d.most_inflated = png_most_inflated_bytes(facts.image_data_bytes);
    d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_on_error, png_on_warning);
    if (!d.png) return std::nullopt;
    d.info = png_create_info_struct(d.png);
    if (!d.info) return std::nullopt;
    if (!run_decode(d)) return std::nullopt;
    // Without the move the pixels would be copied, as raw is a member of a local and not a local
    // itself.
    return std::move(d.raw);
}

// ---- filtering ----------------------------------------------------------------------

std::uint8_t paeth(int a, int b, int c) {
    // The order of the ties (a, then b, then c) is part of the format, and a decoder repeats it.
    // For a = 10, b = 20, c = 15, p is 15 and the distances are 5, 5 and 0, so c is taken.
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Predicts from the unfiltered bytes to the left (a), above (b) and above left (c), with zeros
// left of the first pixel. `out` must therefore not overlap `row` or `prior`. The difference wraps
// modulo 256, which the decoder undoes: 5 predicted as 10 is stored as 251. Type 0 stores the
// bytes unchanged.
void filter_row(int type, const std::uint8_t* row, const std::uint8_t* prior, std::size_t n, std::size_t bpp,
                std::uint8_t* out) {
    for (std::size_t i = 0; i < n; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0;
        const int b = prior[i];
        const int c = i >= bpp ? prior[i - bpp] : 0;
        int predicted = 0;
        switch (type) {
            case 1: predicted = a; break;
            case 2: predicted = b; break;
            case 3: predicted = (a + b) / 2; break;
            case 4: predicted = paeth(a, b, c); break;
            default: break;
        }
        out[i] = static_cast<std::uint8_t>(row[i] - predicted);
    }
}

// Reads each byte as a signed difference, so 251 counts as 5. Small sums hint at rows that
// compress well.
std::uint64_t signed_sum(const std::uint8_t* bytes, std::size_t n) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += bytes[i] < 128 ? bytes[i] : 256 - bytes[i];
    return sum;
}

// A filter choice: 0..4 for the same filter on every row, 5 for the
// per-row choice of the smallest sum of absolute differences.
constexpr int kAdaptive = 5;

// Each output row is one filter type byte and then n filtered bytes, hence the stride of n + 1.
// The row above the first counts as zeros.
std::vector<std::uint8_t> filtered(const Raw& raw, int choice) {
    const std::size_t n = raw.row_bytes;
    std::vector<std::uint8_t> out((n + 1) * raw.height);
    const std::vector<std::uint8_t> zeros(n, 0);
    std::vector<std::uint8_t> trial(n);
    for (std::uint32_t y = 0; y < raw.height; ++y) {
        const std::uint8_t* row = raw.pixels.data() + n * y;
        const std::uint8_t* prior = y == 0 ? zeros.data() : row - n;
        std::uint8_t* dest = out.data() + (n + 1) * y;
        if (choice != kAdaptive) {
            dest[0] = static_cast<std::uint8_t>(choice);
            filter_row(choice, row, prior, n, raw.pixel_bytes, dest + 1);
            continue;
        }
        std::uint64_t best = UINT64_MAX;
        for (int type = 0; type < 5; ++type) {
            filter_row(type, row, prior, n, raw.pixel_bytes, trial.data());
            const std::uint64_t sum = signed_sum(trial.data(), n);
            // Strictly smaller, so a tie keeps the lower filter type; type 0 always beats the
            // starting value, so dest is always filled.
            if (sum < best) {
                best = sum;
                dest[0] = static_cast<std::uint8_t>(type);
                std::memcpy(dest + 1, trial.data(), n);
            }
        }
    }
    return out;
}

struct Effort {
    int level;
    std::vector<int> choices;
};

// Out-of-range efforts are clamped, and 4 and above share the last case. Each choice costs a full
// filter and compression of the picture.
Effort effort_of(int effort) {
    switch (std::clamp(effort, 0, 6)) {
        case 0: return {6, {kAdaptive}};
        case 1: return {9, {kAdaptive}};
        case 2: return {11, {0, kAdaptive}};
        case 3: return {12, {0, 1, 2, kAdaptive}};
        default: return {12, {0, 1, 2, 3, 4, kAdaptive}};
    }
}

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// The buffer has the worst-case size for this compressor, and is cut to the bytes written;
// libdeflate reports failure as 0.
std::optional<std::string> zlib_stream(libdeflate_compressor* compressor, const std::vector<std::uint8_t>& data) {
    std::string out(libdeflate_zlib_compress_bound(compressor, data.size()), '\0');
    const std::size_t size = libdeflate_zlib_compress(compressor, data.data(), data.size(), out.data(), out.size());
    if (size == 0) return std::nullopt;
    out.resize(size);
    return out;
}

void append_chunk(std::string& out, std::string_view type, std::string_view data) {
    append_u32(out, static_cast<std::uint32_t>(data.size()));
    // Taken after the length is written, so that the CRC starts at the type.
    const std::size_t start = out.size();
    out += type;
    out += data;
    append_u32(out, libdeflate_crc32(0, out.data() + start, out.size() - start));
}

}  // namespace

std::optional<std::string> optimize_png(std::string_view png, const PngOptimizeOptions& options) {
    if (!png.starts_with(kSignature)) return std::nullopt;
    const auto chunks = read_chunks(png);
    if (!chunks) return std::nullopt;
    // The size check comes first, from the header alone.
    const std::uint64_t width = read_u32((*chunks)[0].data, 0);
    const std::uint64_t height = read_u32((*chunks)[0].data, 4);
    // Both values come from 32-bit fields, so their 64-bit product cannot wrap.
    if (width == 0 || height == 0 || width > kMaxOptimizedPixels || height > kMaxOptimizedPixels ||
        width * height > kMaxOptimizedPixels) {
        return std::nullopt;
    }
    for (const Chunk& chunk : *chunks) {
        // An animated PNG keeps further frames in chunks that are not re-encoded here.
        if (chunk.type == "acTL") return std::nullopt;
        // An unknown critical chunk may change what the image data means, so the picture is left
        // alone.
        if (is_critical(chunk.type) && chunk.type != "IHDR" && chunk.type != "PLTE" && chunk.type != "IDAT" &&
            chunk.type != "IEND") {
            return std::nullopt;
        }
    }
    const std::optional<Raw> raw = decode_raw(png);
    if (!raw) return std::nullopt;

    const Effort effort = effort_of(options.effort);
    std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(libdeflate_alloc_compressor(effort.level));
    if (!compressor) return std::nullopt;
    std::optional<std::string> best;
    for (const int choice : effort.choices) {
        auto stream = zlib_stream(compressor.get(), filtered(*raw, choice));
        // A stream that fails is passed over, and of equal sizes the earlier choice stays.
        if (stream && (!best || stream->size() < best->size())) best = std::move(stream);
    }
    if (!best) return std::nullopt;

    std::string out(kSignature);
    std::string header((*chunks)[0].data);
    // The decoded rows run plainly from top to bottom, so an interlace flag carried over would
    // make a decoder misread them. The other header bytes still describe them.
    header[12] = 0;  // not interlaced
    append_chunk(out, "IHDR", header);
    bool image_written = false;
    for (const Chunk& chunk : *chunks) {
        if (chunk.type == "IHDR" || chunk.type == "IEND") continue;
        if (chunk.type == "IDAT") {
            // The new stream takes the place of the first IDAT; the others are dropped, as it
            // holds the whole image.
            if (!image_written) append_chunk(out, "IDAT", *best);
            image_written = true;
            continue;
        }
        // Only chunks before the image data can change how it looks.
        const bool keep = chunk.type == "PLTE" || !options.strip_safe || kept_when_stripping(chunk.type);
        // Copied with the CRC already checked. When stripping, a gAMA before the image data stays,
        // while a tEXt there and anything after the image data go; otherwise all of them stay in
        // order.
        if (keep && (!image_written || !options.strip_safe)) out += chunk.whole;
    }
    if (!image_written) return std::nullopt;
    append_chunk(out, "IEND", {});

    // Lossless or nothing: the new image must decode to the same pixels.
    const std::optional<Raw> check = decode_raw(out);
    // For a palette picture this compares indices, not colours; the palette itself is copied
    // unchanged above.
    if (!check || check->row_bytes != raw->row_bytes || check->pixels != raw->pixels) return std::nullopt;
    return out;
}

}  // namespace orvik::images
