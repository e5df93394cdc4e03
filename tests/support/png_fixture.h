#pragma once
// PNG images for tests and benchmarks, written without any image library:
// the pixel rows are stored in uncompressed DEFLATE blocks, so every image
// made here is valid and leaves a recompressor room to shrink it.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::testing {

inline std::uint32_t png_crc32(std::string_view bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (const unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xffffffffu;
}

inline void png_put_u32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

inline void png_put_chunk(std::string& out, std::string_view type, std::string_view data) {
    png_put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type) + std::string(data);
    out += body;
    png_put_u32(out, png_crc32(body));
}

struct PngSpec {
    std::uint32_t width = 64;
    std::uint32_t height = 64;
    bool alpha = false;          // RGBA instead of RGB, 8 bits a sample
    std::uint32_t seed = 1;      // varies the picture
    std::uint32_t noise = 0;     // 0..255: random bits added to the gradient
    std::string text;            // a tEXt chunk ("Comment") when not empty
};

// The raw rows (filter byte 0 each) of the image described.
inline std::string png_rows(const PngSpec& spec) {
    const unsigned channels = spec.alpha ? 4 : 3;
    std::string rows;
    rows.reserve((spec.width * channels + 1) * spec.height);
    std::uint32_t state = spec.seed * 2654435761u + 1;
    for (std::uint32_t y = 0; y < spec.height; ++y) {
        rows += '\0';
        for (std::uint32_t x = 0; x < spec.width; ++x) {
            for (unsigned c = 0; c < channels; ++c) {
                state = state * 1664525u + 1013904223u;
                const std::uint32_t n = spec.noise ? (state >> 24) % (spec.noise + 1) : 0;
                const std::uint32_t base = c == 3 ? 255 : (x * (c + 1) + y * (3 - c) + spec.seed * 31);
                rows += static_cast<char>((base + n) & 0xff);
            }
        }
    }
    return rows;
}

// A zlib stream of stored blocks.
inline std::string png_stored_zlib(std::string_view data) {
    std::string out("\x78\x01", 2);
    std::size_t at = 0;
    do {
        const std::size_t n = std::min<std::size_t>(65535, data.size() - at);
        out += static_cast<char>(at + n == data.size() ? 1 : 0);
        out += static_cast<char>(n & 0xff);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(~n & 0xff);
        out += static_cast<char>((~n >> 8) & 0xff);
        out.append(data.substr(at, n));
        at += n;
    } while (at < data.size());
    std::uint32_t a = 1, b = 0;
    for (const unsigned char c : data) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    png_put_u32(out, (b << 16) | a);
    return out;
}

inline std::string make_png(const PngSpec& spec) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    png_put_u32(header, spec.width);
    png_put_u32(header, spec.height);
    header += static_cast<char>(8);
    header += static_cast<char>(spec.alpha ? 6 : 2);
    header += std::string(3, '\0');
    png_put_chunk(png, "IHDR", header);
    if (!spec.text.empty()) png_put_chunk(png, "tEXt", "Comment" + std::string(1, '\0') + spec.text);
    png_put_chunk(png, "IDAT", png_stored_zlib(png_rows(spec)));
    png_put_chunk(png, "IEND", "");
    return png;
}

// A PNG whose header declares width × height but that carries only a few
// bytes of image data.
inline std::string make_png_declaring(std::uint32_t width, std::uint32_t height, std::size_t padding) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    png_put_u32(header, width);
    png_put_u32(header, height);
    header += static_cast<char>(8);
    header += static_cast<char>(2);
    header += std::string(3, '\0');
    png_put_chunk(png, "IHDR", header);
    png_put_chunk(png, "tEXt", "Comment" + std::string(1, '\0') + std::string(padding, 'x'));
    png_put_chunk(png, "IDAT", png_stored_zlib(std::string(16, '\0')));
    png_put_chunk(png, "IEND", "");
    return png;
}

// A 16 × 16 RGB header followed by the header of a chunk of the given type
// that declares `declared` bytes, of which only `padding` bytes follow: a
// picture that lies about its chunk's length.
inline std::string make_png_with_lying_chunk(std::string_view type, std::uint32_t declared, std::size_t padding) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    png_put_u32(header, 16);
    png_put_u32(header, 16);
    header += std::string("\x08\x02\x00\x00\x00", 5);
    png_put_chunk(png, "IHDR", header);
    png_put_u32(png, declared);
    png += type;
    png.append(padding, 'x');
    return png;
}

}  // namespace orvik::testing
