#pragma once
// Small pictures made with the codec libraries themselves, and a reader of
// the JPEG files that the cover shrinking writes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::testing {

// 8-bit samples, rows top to bottom, `channels` samples per pixel.
struct RawPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    unsigned channels = 3;
    std::vector<std::uint8_t> samples;

    // Every pixel set to the same samples (as many as `channels`).
    static RawPicture filled(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixel);
};

struct PngOptions {
    int color_type = -1;  // PNG_COLOR_TYPE_*; -1: grey, grey+alpha, RGB or RGBA by channels
    int bit_depth = 8;    // 16 writes each sample twice (high and low byte equal)
    bool interlaced = false;
    int compression = 6;
};

// A PNG of the picture, whose channels match the colour type.
std::string make_png(const RawPicture& picture, const PngOptions& options = {});

// A palette PNG whose pixels all use palette entry 0 of the given colour;
// with `transparent`, a tRNS chunk makes that entry fully transparent.
std::string make_palette_png(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
                             std::uint8_t b, bool transparent);

// A black 8-bit grey PNG of any size, written one shared row at a time so
// that no picture of that size is ever held.
std::string make_black_grey_png(std::uint32_t width, std::uint32_t height);

// How a JPEG's blocks are coded: one sequential Huffman scan, the
// library's progression of Huffman scans, or one arithmetic-coded scan.
enum class JpegCoding { Baseline, Progressive, Arithmetic };

// A JPEG of a grey (1 channel) or RGB (3 channels) picture.
std::string make_jpeg(const RawPicture& picture, int quality = 95, JpegCoding coding = JpegCoding::Baseline);

// A lossless WebP of an RGBA picture that keeps the colour under
// transparent pixels.
std::string make_webp_rgba(const RawPicture& picture);

// A lossy WebP (VP8, no alpha) of an RGB picture.
std::string make_webp_lossy(const RawPicture& picture);

struct JpegFacts {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int components = 0;
    bool progressive = false;
    bool baseline_frame = false;  // the frame marker is SOF0
    std::vector<unsigned> luma_table;    // 64 entries, natural order
    std::vector<unsigned> chroma_table;  // empty for grey
    RawPicture picture;                  // decoded samples
};

// Throws std::runtime_error when the bytes are no JPEG.
JpegFacts read_jpeg(std::string_view bytes);

}  // namespace orvik::testing
