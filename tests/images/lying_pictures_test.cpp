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
