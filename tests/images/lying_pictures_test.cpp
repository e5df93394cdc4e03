// Pictures whose chunks declare more bytes than the file holds: every
// reader refuses them from the bytes at hand, without making room for what
// they declare.
#include <string>

#include <gtest/gtest.h>

#include "commands/images/covers.h"
#include "commands/images/picture_codec.h"
#include "commands/images/png_optimize.h"
#include "support/memory_limits.h"
#include "support/png_fixture.h"

namespace orvik::images {
namespace {

constexpr long long kMostGrowth = 64ll << 20;

struct NullSink final : RowSink {
    void begin(std::uint32_t, std::uint32_t, PixelFormat) override {}
    void row(const std::uint8_t*) override {}
};

// A 16 × 16 RGB header followed by a chunk of the given type that declares
// `declared` bytes; `padding` bytes follow the chunk's header, far fewer
// than it declares.
std::string png_with_lying_chunk(std::string_view type, std::uint32_t declared, std::size_t padding) {
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    testing::png_put_u32(header, 16);
    testing::png_put_u32(header, 16);
    header += std::string("\x08\x02\x00\x00\x00", 5);
    testing::png_put_chunk(png, "IHDR", header);
    testing::png_put_u32(png, declared);
    png += type;
    png.append(padding, 'x');
    return png;
}

TEST(LyingPictures, AChunkDeclaringMoreThanTheFileHoldsIsNotMadeRoomFor) {
    struct Case {
        const char* name;
        std::string png;
    };
    const Case cases[] = {
        {"41 bytes, a text chunk of 2 GB", png_with_lying_chunk("tEXt", 2'000'000'000u, 0)},
        {"an uploaded cover over the shrinking threshold", png_with_lying_chunk("tEXt", 2'000'000'000u, 400'000)},
        {"a compressed text chunk", png_with_lying_chunk("zTXt", 0x7fffffffu, 100)},
        {"an unknown ancillary chunk", png_with_lying_chunk("abCd", 1'500'000'000u, 100)},
        {"an image data chunk", png_with_lying_chunk("IDAT", 2'000'000'000u, 100)},
    };
    ASSERT_EQ(cases[0].png.size(), 41u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NullSink sink;
        bool decoded = true;
        EXPECT_LT(testing::peak_growth_bytes([&] { decoded = decode_picture(c.png, sink); }), kMostGrowth);
        EXPECT_FALSE(decoded);
        std::string shrunk;
        EXPECT_LT(testing::peak_growth_bytes([&] { shrunk = shrink_cover_image(c.png); }), kMostGrowth);
        EXPECT_EQ(shrunk, c.png);
        bool optimized = true;
        EXPECT_LT(testing::peak_growth_bytes([&] { optimized = optimize_png(c.png).has_value(); }), kMostGrowth);
        EXPECT_FALSE(optimized);
    }
}

}  // namespace
}  // namespace orvik::images
