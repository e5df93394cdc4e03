#pragma once
// libpng reading from memory, for the image code's .cpp files only (it
// brings in png.h). Failures longjmp back to the caller's setjmp; warnings
// are dropped.
#include <png.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace orvik::images {

struct PngInput {
    std::string_view bytes;
    std::size_t offset = 0;
};

inline void png_read_bytes(png_structp png, png_bytep out, png_size_t length) {
    auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
    if (length > input->bytes.size() - input->offset) png_error(png, "truncated");
    std::memcpy(out, input->bytes.data() + input->offset, length);
    input->offset += length;
}

// What the chunks of a PNG hold, as their headers declare it, checked
// against the bytes at hand before libpng reads them: libpng makes room for
// a chunk as its header declares before reading it, so a 41-byte file whose
// text chunk declares 2 GB would cost 2 GB.
struct PngChunkFacts {
    bool fits = false;                // every chunk up to IEND holds no more than the bytes that follow its header
    std::uint64_t image_data_bytes = 0;  // the IDAT chunks' data, together
};

inline PngChunkFacts png_chunk_facts(std::string_view png) {
    PngChunkFacts facts;
    std::size_t at = 8;  // after the signature
    while (png.size() >= at && png.size() - at >= 8) {
        const auto* p = reinterpret_cast<const unsigned char*>(png.data() + at);
        const std::uint64_t length =
            (std::uint64_t{p[0]} << 24) | (std::uint64_t{p[1]} << 16) | (std::uint64_t{p[2]} << 8) | p[3];
        // The data and its CRC must follow in full.
        if (length > 0x7fffffffu || png.size() - at - 8 < length + 4) return facts;
        const std::string_view type = png.substr(at + 4, 4);
        if (type == "IDAT") facts.image_data_bytes += length;
        at += 12 + static_cast<std::size_t>(length);
        if (type == "IEND") break;
    }
    facts.fits = true;
    return facts;
}

// The most that `image_data_bytes` of compressed image data can inflate to:
// DEFLATE never codes more than 258 bytes in fewer than 2 bits (1032 to 1),
// with room for the stream's headers.
inline std::uint64_t png_most_inflated_bytes(std::uint64_t image_data_bytes) {
    return (image_data_bytes + 64) * 1032;
}

[[noreturn]] inline void png_on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
inline void png_on_warning(png_structp, png_const_charp) {}

}  // namespace orvik::images
