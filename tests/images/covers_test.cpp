/*
 * Checks how cover pictures are shrunk to JPEG and how a generated cover picks its colours.
 * Pictures are built in memory, passed through shrink_cover_image, and the result is parsed by
 * read_jpeg into facts and samples to compare. Input that does not decode comes back byte for
 * byte, so the returned string is not always a JPEG. The seed tests install a manual clock first,
 * because the colour pair depends on the current nanoseconds.
 */
#include "commands/images/covers.h"

#include <cstdlib>

#include <gtest/gtest.h>
#include <png.h>

#include "base/timestamp.h"
#include "images/picture_fixtures.h"
#include "support/manual_clock.h"

namespace orvik::images {
namespace {

using testing::JpegFacts;
using testing::RawPicture;

struct FitCase {
    std::uint32_t width, height, fitted_width, fitted_height;
};

// The longer side becomes 900, by enlarging as well as shrinking, and the other follows in
// proportion: 1800 × 1201 gives 600.5, which rounds to 601, and 7 × 3 gives 385.7, so 386. A side
// that would round to zero is held at 1, as with 5000 × 1, which gives 0.18.
TEST(FitCoverSize, KeepsTheAspectAndRoundsHalvesAway) {
    const FitCase cases[] = {
        {1800, 1200, 900, 600}, {300, 200, 900, 600}, {1, 5000, 1, 900},  {5000, 1, 900, 1},
        {900, 900, 900, 900},   {899, 899, 900, 900}, {1000, 3, 900, 3},  {1800, 1201, 900, 601},
        {1800, 1203, 900, 602}, {7, 3, 900, 386},     {2, 3, 600, 900},   {1, 1, 900, 900},
        {6000, 4000, 900, 600}, {4000, 6000, 600, 900}, {65535, 1, 900, 1}, {3, 10000, 1, 900},
    };
    for (const FitCase& c : cases) {
        EXPECT_EQ(fit_cover_size({c.width, c.height}), (PictureSize{c.fitted_width, c.fitted_height}))
            << c.width << " x " << c.height;
    }
}

std::string rgb_png(std::uint32_t width, std::uint32_t height) {
    return testing::make_png(RawPicture::filled(width, height, {40, 120, 200}));
}

TEST(ShrinkCoverImage, FitsPicturesIntoTheBox) {
    const FitCase cases[] = {{1800, 1200, 900, 600}, {300, 200, 900, 600}, {1, 5000, 1, 900}, {5000, 1, 900, 1}};
    for (const FitCase& c : cases) {
        const JpegFacts facts = testing::read_jpeg(shrink_cover_image(rgb_png(c.width, c.height)));
        EXPECT_EQ(facts.width, c.fitted_width) << c.width << " x " << c.height;
        EXPECT_EQ(facts.height, c.fitted_height) << c.width << " x " << c.height;
    }
}

// The Annex K example tables, natural order.
constexpr unsigned kLumaTable[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24,  40,  57,
    69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35, 55,  64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr unsigned kChromaTable[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// libjpeg's scaling rule: from quality 50 up the percentage is 200 - 2 × quality, so 85 gives 30.
// Adding 50 before the division rounds to nearest: 16 becomes 530 / 100 = 5 and 99 becomes 30. A
// divisor must not be zero, hence the floor of 1.
std::vector<unsigned> scaled_for_quality_85(const unsigned (&table)[64]) {
    std::vector<unsigned> out;
    for (unsigned q : table) out.push_back(std::max(1u, (q * 30 + 50) / 100));
    return out;
}

// The tables stand in for the quality, which a JPEG does not store as a number. They are compared
// entry by entry, so read_jpeg has to return them in natural order, not in the file's zigzag
// order.
TEST(ShrinkCoverImage, WritesBaselineJpegAtQuality85) {
    const JpegFacts facts = testing::read_jpeg(shrink_cover_image(rgb_png(1200, 800)));
    EXPECT_TRUE(facts.baseline_frame);
    EXPECT_FALSE(facts.progressive);
    EXPECT_EQ(facts.luma_table, scaled_for_quality_85(kLumaTable));
    EXPECT_EQ(facts.chroma_table, scaled_for_quality_85(kChromaTable));
}

struct FormatCase {
    const char* name;
    std::string bytes;
    int components;
};

// The colour type decides, not the pixel values: the palette PNG holds only the grey 90, 90, 90
// and still gives three components. Alpha, bit depth and interlacing make no difference. Each 120
// × 80 source is enlarged 7.5 times, to 900 × 600.
TEST(ShrinkCoverImage, KeepsGreyPicturesGreyAndMakesAllOthersRgb) {
    using testing::make_png;
    using testing::PngOptions;
    const RawPicture grey = RawPicture::filled(120, 80, {90});
    const RawPicture grey_alpha = RawPicture::filled(120, 80, {90, 128});
    const RawPicture rgb = RawPicture::filled(120, 80, {10, 20, 30});
    const RawPicture rgba = RawPicture::filled(120, 80, {10, 20, 30, 255});
    const RawPicture bits = RawPicture::filled(120, 80, {1});
    const FormatCase cases[] = {
        {"grey PNG", make_png(grey), 1},
        {"16-bit grey PNG", make_png(grey, PngOptions{.bit_depth = 16}), 1},
        {"1-bit grey PNG", make_png(bits, PngOptions{.bit_depth = 1}), 1},
        {"grey+alpha PNG", make_png(grey_alpha), 1},
        {"interlaced grey PNG", make_png(grey, PngOptions{.interlaced = true}), 1},
        {"RGB PNG", make_png(rgb), 3},
        {"16-bit RGBA PNG", make_png(rgba, PngOptions{.bit_depth = 16}), 3},
        {"interlaced RGBA PNG", make_png(rgba, PngOptions{.interlaced = true}), 3},
        {"palette PNG", testing::make_palette_png(120, 80, 90, 90, 90, false), 3},
        {"grey JPEG", testing::make_jpeg(grey), 1},
        {"RGB JPEG", testing::make_jpeg(rgb), 3},
        {"RGBA WebP", testing::make_webp_rgba(rgba), 3},
    };
    for (const FormatCase& c : cases) {
        const JpegFacts facts = testing::read_jpeg(shrink_cover_image(c.bytes));
        EXPECT_EQ(facts.components, c.components) << c.name;
        EXPECT_EQ(facts.width, 900u) << c.name;
        EXPECT_EQ(facts.height, 600u) << c.name;
    }
}

// Checks one pixel in 997, starting with the first. In a 900-wide picture each step lands 97
// columns further on, so odd and even columns are both sampled. The channel count is asserted
// first because expected is indexed by channel. A failed ASSERT leaves just this helper, and the
// caller goes on.
void expect_uniform(const RawPicture& picture, const std::vector<int>& expected, int tolerance,
                    const char* name) {
    ASSERT_EQ(picture.channels, expected.size()) << name;
    const std::size_t pixels = static_cast<std::size_t>(picture.width) * picture.height;
    for (std::size_t p = 0; p < pixels; p += 997) {
        for (unsigned c = 0; c < picture.channels; ++c) {
            ASSERT_NEAR(picture.samples[p * picture.channels + c], expected[c], tolerance)
                << name << " pixel " << p << " channel " << c;
        }
    }
}

// Alpha is 0 in the RGBA and grey+alpha cases, so blending over black would turn 200, 30, 90 into
// 0, 0, 0. The tolerance of 4 leaves room for JPEG loss.
TEST(ShrinkCoverImage, DropsAlphaAndShowsTheColourStoredUnderIt) {
    const struct {
        const char* name;
        std::string bytes;
        std::vector<int> colour;
    } cases[] = {
        {"RGBA PNG", testing::make_png(RawPicture::filled(300, 200, {200, 30, 90, 0})), {200, 30, 90}},
        {"grey+alpha PNG", testing::make_png(RawPicture::filled(300, 200, {77, 0})), {77}},
        {"palette PNG with tRNS", testing::make_palette_png(300, 200, 10, 200, 40, true), {10, 200, 40}},
        {"RGBA WebP", testing::make_webp_rgba(RawPicture::filled(300, 200, {200, 30, 90, 0})), {200, 30, 90}},
    };
    for (const auto& c : cases) {
        expect_uniform(testing::read_jpeg(shrink_cover_image(c.bytes)).picture, c.colour, 4, c.name);
    }
}

TEST(ShrinkCoverImage, AveragesAreasWhenShrinking) {
    // Columns alternate black and white: every output pixel covers one of
    // each and comes out mid grey; JPEG keeps a flat area nearly exact.
    RawPicture stripes = RawPicture::filled(1800, 1200, {0});
    for (std::uint32_t y = 0; y < stripes.height; ++y) {
        // One byte per pixel, so y * width + x addresses a pixel directly. Picking single columns
        // instead of averaging would give a flat 0 or 255; the true mean is 127.5.
        for (std::uint32_t x = 1; x < stripes.width; x += 2) stripes.samples[y * stripes.width + x] = 255;
    }
    expect_uniform(testing::read_jpeg(shrink_cover_image(testing::make_png(stripes))).picture, {128}, 2,
                   "stripes");
}

TEST(ShrinkCoverImage, KeepsWhatDoesNotDecodeByteForByte) {
    const std::string png = rgb_png(64, 48);
    const std::string jpeg = testing::make_jpeg(RawPicture::filled(64, 48, {1, 2, 3}));
    // A 1 × 1 GIF, a format the decoder does not read.
    const unsigned char gif_bytes[] = {'G',  'I',  'F',  '8',  '9',  'a',  1,    0,    1,    0,    0x80, 0,    0,    0xff,
                                       0xff, 0xff, 0,    0,    0,    ',',  0,    0,    0,    0,    1,    0,    1,    0,
                                       0,    2,    2,    'D',  1,    0,    ';'};
    // The length is passed because the bytes contain zeros; from the pointer alone the string
    // would stop at the first one.
    const std::string gif(reinterpret_cast<const char*>(gif_bytes), sizeof gif_bytes);
    std::string bad_crc = png;
    // XOR with a nonzero value changes the byte whatever it was, so the file is sure to differ.
    bad_crc[bad_crc.size() / 2] ^= 0x55;
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"text", "This is not a picture."},
        {"GIF", gif},
        {"PNG signature only", png.substr(0, 8)},
        {"truncated PNG", png.substr(0, png.size() / 2)},
        {"damaged PNG", bad_crc},
        {"truncated JPEG", jpeg.substr(0, jpeg.size() / 2)},
        {"JPEG start only", jpeg.substr(0, 3)},
        {"RIFF but no WebP", std::string("RIFF\x04\x00\x00\x00WEBPVP8 ", 16)},
    };
    for (const auto& c : cases) EXPECT_EQ(shrink_cover_image(c.bytes), c.bytes) << c.name;
}

TEST(ShrinkCoverImage, RefusesPicturesOverTheDecodingLimit) {
    // One byte per pixel: 32768 × 16384 grey needs exactly 512 MiB and is
    // shrunk; one row more is refused and kept as it came.
    const std::string at_limit = testing::make_black_grey_png(32768, 16384);
    const JpegFacts facts = testing::read_jpeg(shrink_cover_image(at_limit));
    EXPECT_EQ(facts.width, 900u);
    EXPECT_EQ(facts.height, 450u);
    const std::string over = testing::make_black_grey_png(32768, 16385);
    EXPECT_EQ(shrink_cover_image(over), over);
}

struct SeedCase {
    std::uint32_t nanoseconds;
    std::size_t index;
};

// The expected index is the nanosecond part modulo 6: 8 gives 2, and 999'999'999 and 123'456'789
// both give 3.
TEST(GenerateCoverSeed, PicksThePairByTheNanosecondPart) {
    const SeedCase cases[] = {{0, 0}, {7, 1}, {8, 2}, {999'999'999, 3}, {4, 4}, {5, 5}, {123'456'789, 3}};
    for (const SeedCase& c : cases) {
        testing::ManualClock clock;
        clock.set(Timestamp{1'700'000'000, c.nanoseconds});
        ScopedClock scoped(clock);
        const records::GeneratedSeed seed = generate_cover_seed();
        EXPECT_EQ(seed.gradient_from, kCoverPalette[c.index].from) << c.nanoseconds;
        EXPECT_EQ(seed.gradient_to, kCoverPalette[c.index].to) << c.nanoseconds;
    }
    // The loop checks the seed against the palette itself, so one pair is also pinned to literal
    // colours.
    EXPECT_EQ(kCoverPalette[1].from, "#1e293b");
    EXPECT_EQ(kCoverPalette[1].to, "#a855f7");
}

// 100 modulo 6 is 4, so steps of 100 run through pairs 0, 4 and 2 and then repeat. These three
// share their first colour, so one literal serves the whole loop.
TEST(GenerateCoverSeed, AClockInStepsOf100NanosecondsGivesOnlyEvenPairs) {
    for (std::uint32_t n = 0; n < 2'000; n += 100) {
        testing::ManualClock clock;
        clock.set(Timestamp{1'700'000'000, n});
        ScopedClock scoped(clock);
        EXPECT_EQ(generate_cover_seed().gradient_from, "#0f172a") << n;
    }
}

// The nanosecond part stays positive when the seconds are negative, so 11 modulo 6 still picks
// pair 5.
TEST(GenerateCoverSeed, WorksBeforeTheEpoch) {
    testing::ManualClock clock;
    clock.set(Timestamp{-5, 11});
    ScopedClock scoped(clock);
    EXPECT_EQ(generate_cover_seed().gradient_to, kCoverPalette[5].to);
}

}  // namespace
}  // namespace orvik::images
