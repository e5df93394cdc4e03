// Pictures whose chunks declare more bytes than the file holds, or more
// pixels than their bytes can code: every reader refuses them from the
// bytes at hand, without making room for or decoding what they declare.
// Real pictures, the flattest that an encoder writes included, decode as
// they always did.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/images/covers.h"
#include "commands/images/picture_codec.h"
#include "commands/images/png_optimize.h"
#include "support/memory_limits.h"
#include "picture_fixtures.h"
#include "support/png_fixture.h"

namespace orvik::images {
namespace {

// 64 MiB. The smallest chunk length declared below is 1,500,000,000 bytes, and 64271 × 1800 is
// about 115 million pixels, so making room for either, even at one byte per pixel, would break
// this bound.
constexpr long long kMostGrowth = 64ll << 20;

// Throws the rows away, so the memory measured is the decoder's and not the test's.
struct NullSink final : RowSink {
    void begin(std::uint32_t, std::uint32_t, PixelFormat) override {}
    void row(const std::uint8_t*) override {}
};

using testing::make_png_with_lying_chunk;

TEST(LyingPictures, AChunkDeclaringMoreThanTheFileHoldsIsNotMadeRoomFor) {
    struct Case {
        const char* name;
        std::string png;
    };
    const Case cases[] = {
        {"41 bytes, a text chunk of 2 GB", make_png_with_lying_chunk("tEXt", 2'000'000'000u, 0)},
        {"an uploaded cover over the shrinking threshold", make_png_with_lying_chunk("tEXt", 2'000'000'000u, 400'000)},
        {"a compressed text chunk", make_png_with_lying_chunk("zTXt", 0x7fffffffu, 100)},
        {"an unknown ancillary chunk", make_png_with_lying_chunk("abCd", 1'500'000'000u, 100)},
        {"an image data chunk", make_png_with_lying_chunk("IDAT", 2'000'000'000u, 100)},
    };
    // 8 bytes of signature, 25 of IHDR and 8 for the lying chunk's length and type; none of the
    // declared data follows.
    ASSERT_EQ(cases[0].png.size(), 41u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NullSink sink;
        // Starts as true so that a result never assigned cannot pass for a refusal; optimized
        // below does the same.
        bool decoded = true;
        EXPECT_LT(testing::peak_growth_bytes([&] { decoded = decode_picture(c.png, sink); }), kMostGrowth);
        EXPECT_FALSE(decoded);
        std::string shrunk;
        EXPECT_LT(testing::peak_growth_bytes([&] { shrunk = shrink_cover_image(c.png); }), kMostGrowth);
        // Here refusal shows as the input handed back unchanged; optimize_png shows it as an empty
        // optional.
        EXPECT_EQ(shrunk, c.png);
        bool optimized = true;
        EXPECT_LT(testing::peak_growth_bytes([&] { optimized = optimize_png(c.png).has_value(); }), kMostGrowth);
        EXPECT_FALSE(optimized);
    }
}

// Remembers whether decoding began and folds every row into a digest.
struct SeenSink final : RowSink {
    void begin(std::uint32_t w, std::uint32_t h, PixelFormat f) override {
        begun = true;
        width = w;
        height = h;
        format = f;
    }
    // The row's length comes from width and format, so begin has to run before the first row; with
    // the initial width of 0 nothing would be added.
    void row(const std::uint8_t* pixels) override {
        const std::size_t n = static_cast<std::size_t>(width) * channels_of(format);
        samples.insert(samples.end(), pixels, pixels + n);
    }
    bool begun = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelFormat format = PixelFormat::Rgb;
    std::vector<std::uint8_t> samples;
};

// Overwrites two bytes in place and drops bits above the sixteenth. 64271 is 0xfb0f, stored as fb
// 0f big-endian for JPEG and as 0f fb little-endian for WebP.
void put_u16(std::string& bytes, std::size_t at, std::uint32_t value, bool big_endian) {
    bytes[at + (big_endian ? 0 : 1)] = static_cast<char>((value >> 8) & 0xff);
    bytes[at + (big_endian ? 1 : 0)] = static_cast<char>(value & 0xff);
}

// The JPEG with its frame header declaring other sides.
std::string with_jpeg_sides(std::string jpeg, std::uint32_t width, std::uint32_t height) {
    // Walks the segments from just after the two-byte start marker. The height lies 5 bytes into a
    // frame segment, after marker, length and precision, and the width 7; the bound of 9 covers
    // the width's low byte at i + 8.
    for (std::size_t i = 2; i + 9 <= jpeg.size();) {
        const auto marker = static_cast<unsigned char>(jpeg[i + 1]);
        // Frame headers for Huffman and arithmetic coding. They are listed singly because 0xc4 and
        // 0xcc, in the same range, announce tables and not frames.
        if (marker == 0xc0 || marker == 0xc1 || marker == 0xc2 || marker == 0xc9 || marker == 0xca) {
            put_u16(jpeg, i + 5, height, true);
            put_u16(jpeg, i + 7, width, true);
            return jpeg;
        }
        // The stored length counts its own two bytes but not the marker, so a length of 16 moves i
        // by 18.
        i += 2 + (static_cast<unsigned char>(jpeg[i + 2]) << 8 | static_cast<unsigned char>(jpeg[i + 3]));
    }
    // ADD_FAILURE records the failure and goes on; the fatal ASSERT macros cannot be used in a
    // function that returns a value.
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

// The lossy WebP (simple form: RIFF, then the VP8 chunk) with its key frame
// declaring other sides (14 bits each).
std::string with_webp_sides(std::string webp, std::uint32_t width, std::uint32_t height) {
    // Offset 12 follows RIFF, the size and WEBP; 23 follows the chunk header and the three-byte
    // frame tag. The top two bits of each stored side hold a scaling code, which sides up to 16383
    // leave at zero.
    EXPECT_EQ(webp.substr(12, 4), "VP8 ");
    EXPECT_EQ(webp.substr(23, 3), "\x9d\x01\x2a");
    put_u16(webp, 26, width, false);
    put_u16(webp, 28, height, false);
    return webp;
}

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The fixed start value gives the same picture on each run. A ramp from 0 to 250 gets 0 to 15
// added from the top four bits of state; a sum of 265 wraps to 9 in the byte.
testing::RawPicture noisy_picture(std::uint32_t width, std::uint32_t height) {
    testing::RawPicture picture = testing::RawPicture::filled(width, height, {0, 0, 0});
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < picture.samples.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        picture.samples[i] = static_cast<std::uint8_t>((i % 251) + (state >> 28));
    }
    return picture;
}

TEST(LyingPictures, APictureDeclaringMorePixelsThanItsBytesCanCodeIsRefusedBeforeDecoding) {
    using testing::JpegCoding;
    const testing::RawPicture small = noisy_picture(16, 16);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"the 300-byte JPEG the fuzzer found, 64271 x 1800",
         file_bytes(std::filesystem::path(ORVIK_SOURCE_DIR) / "fuzz" / "regressions" / "fuzz_picture" /
                    "jpeg_declaring_115_mpx.jpg")},
        {"baseline JPEG", with_jpeg_sides(testing::make_jpeg(small, 90, JpegCoding::Baseline), 64271, 1800)},
        {"progressive JPEG", with_jpeg_sides(testing::make_jpeg(small, 90, JpegCoding::Progressive), 64271, 1800)},
        {"arithmetic-coded JPEG", with_jpeg_sides(testing::make_jpeg(small, 90, JpegCoding::Arithmetic), 64271, 1800)},
        {"lossy WebP", with_webp_sides(testing::make_webp_lossy(small), 16383, 10000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Under 2000 bytes is fewer than 16,000 bits, while 64271 × 1800 has 1,807,650 blocks of 8
        // × 8, so these files cannot hold even one bit per block.
        ASSERT_LT(c.bytes.size(), 2000u);
        SeenSink sink;
        bool decoded = true;
        EXPECT_LT(testing::peak_growth_bytes([&] { decoded = decode_picture(c.bytes, sink); }), kMostGrowth);
        EXPECT_FALSE(decoded);
        // Refused before a single row was decoded.
        EXPECT_FALSE(sink.begun);
    }
}

TEST(LyingPictures, RealPicturesTheFlattestIncludedStillDecode) {
    using testing::JpegCoding;
    const testing::RawPicture photo = noisy_picture(301, 203);
    const testing::RawPicture flat = testing::RawPicture::filled(2000, 1500, {250, 250, 250});
    // Sides that are no multiple of 8 leave partly filled blocks at the right and bottom edges.
    const testing::RawPicture flat_grey = testing::RawPicture::filled(1999, 1501, {7});
    struct Case {
        const char* name;
        std::string bytes;
        const testing::RawPicture& picture;
    };
    const Case cases[] = {
        {"baseline photo", testing::make_jpeg(photo, 90, JpegCoding::Baseline), photo},
        {"progressive photo", testing::make_jpeg(photo, 90, JpegCoding::Progressive), photo},
        {"arithmetic-coded photo", testing::make_jpeg(photo, 90, JpegCoding::Arithmetic), photo},
        {"flat baseline JPEG", testing::make_jpeg(flat, 50, JpegCoding::Baseline), flat},
        {"flat progressive JPEG", testing::make_jpeg(flat, 50, JpegCoding::Progressive), flat},
        {"flat grey progressive JPEG", testing::make_jpeg(flat_grey, 50, JpegCoding::Progressive), flat_grey},
        {"lossy WebP photo", testing::make_webp_lossy(photo), photo},
        {"flat lossy WebP", testing::make_webp_lossy(flat), flat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SeenSink sink;
        ASSERT_TRUE(decode_picture(c.bytes, sink));
        EXPECT_EQ(sink.width, c.picture.width);
        EXPECT_EQ(sink.height, c.picture.height);
        if (c.bytes.starts_with("\xff\xd8")) {
            // Every sample as the library itself decodes the file.
            EXPECT_EQ(sink.samples, testing::read_jpeg(c.bytes).picture.samples);
        } else {
            // Lossy WebP alters the values, so just the number of samples is compared.
            EXPECT_EQ(sink.samples.size(), c.picture.samples.size());
        }
    }
}

}  // namespace
}  // namespace orvik::images
