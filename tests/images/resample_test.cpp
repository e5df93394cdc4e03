/*
 * Checks the resampler's arithmetic on pictures small enough to work out by hand. The helper
 * drives it in the order it needs: begin with the source size, one row call per source row from
 * top to bottom, then complete and take_picture. The last test checks the weights of one axis
 * directly, at realistic sizes.
 */
#include "commands/images/resample.h"

#include <gtest/gtest.h>

namespace orvik::images {
namespace {

// Feeds one picture through a resampler to the given size.
Picture resample(std::uint32_t width, std::uint32_t height, PixelFormat format,
                 const std::vector<std::uint8_t>& samples, PictureSize target) {
    // The callback ignores the size it is given and answers the fixed target.
    Resampler resampler([target](PictureSize) { return target; });
    resampler.begin(width, height, format);
    const std::size_t stride = static_cast<std::size_t>(width) * channels_of(format);
    for (std::uint32_t y = 0; y < height; ++y) resampler.row(samples.data() + stride * y);
    EXPECT_TRUE(resampler.complete());
    return resampler.take_picture();
}

// The first output is (0 + 90 / 2) / 1.5 = 30 and the second (90 / 2 + 180) / 1.5 = 150. Both axes
// must agree.
TEST(Resampler, ShrinkingWeighsEachSourcePixelByTheAreaItCovers) {
    // Three pixels into two: each output covers one and a half.
    const Picture row = resample(3, 1, PixelFormat::Grey, {0, 90, 180}, {2, 1});
    EXPECT_EQ(row.pixels, (std::vector<std::uint8_t>{30, 150}));
    const Picture column = resample(1, 3, PixelFormat::Grey, {0, 90, 180}, {1, 2});
    EXPECT_EQ(column.pixels, (std::vector<std::uint8_t>{30, 150}));
}

TEST(Resampler, RoundsMeansToTheNearestValueOnce) {
    // A 2 × 2 checkerboard of 0 and 255 has the mean 127.5.
    const Picture out = resample(2, 2, PixelFormat::Grey, {0, 255, 255, 0}, {1, 1});
    EXPECT_EQ(out.pixels, (std::vector<std::uint8_t>{128}));
    // 1, 2, 2: the mean 5/3 rounds to 2 only when nothing was rounded before.
    const Picture thirds = resample(3, 3, PixelFormat::Grey, {1, 2, 2, 1, 2, 2, 1, 2, 2}, {1, 1});
    EXPECT_EQ(thirds.pixels, (std::vector<std::uint8_t>{2}));
}

// Output centres fall at -0.25, 0.25, 0.75 and 1.25 in source pixels. The inner two mix to 25 and
// 75; the outer two lie beyond the last centres and take the edge value.
TEST(Resampler, GrowingInterpolatesLinearlyBetweenCentres) {
    const Picture out = resample(2, 1, PixelFormat::Grey, {0, 100}, {4, 1});
    EXPECT_EQ(out.pixels, (std::vector<std::uint8_t>{0, 25, 75, 100}));
    const Picture tall = resample(1, 2, PixelFormat::Grey, {0, 100}, {1, 4});
    EXPECT_EQ(tall.pixels, (std::vector<std::uint8_t>{0, 25, 75, 100}));
}

// Red and green both average 127.5 and round to 128; blue is (10 + 30) / 2 = 20.
TEST(Resampler, KeepsChannelsApart) {
    const Picture out = resample(2, 1, PixelFormat::Rgb, {255, 0, 10, 0, 255, 30}, {1, 1});
    EXPECT_EQ(out.pixels, (std::vector<std::uint8_t>{128, 128, 20}));
}

// The width stays 1 while the height halves, giving (10 + 20) / 2 and (30 + 40) / 2.
TEST(Resampler, LeavesAnAxisOfUnchangedLengthAsItIs) {
    const Picture out = resample(1, 4, PixelFormat::Grey, {10, 20, 30, 40}, {1, 2});
    EXPECT_EQ(out.pixels, (std::vector<std::uint8_t>{15, 35}));
}

TEST(AxisWeights, EveryOutputPixelsWeightsSumToOne) {
    // Strong and very slight shrinking, growing, and a single output pixel.
    for (const auto& [from, to] : {std::pair{6000u, 900u}, {4000u, 600u}, {901u, 900u}, {7u, 900u}, {5000u, 1u}}) {
        const AxisWeights axis = AxisWeights::make(from, to);
        ASSERT_EQ(axis.first.size(), to);
        for (std::uint32_t i = 0; i < to; ++i) {
            double sum = 0;
            // All weights share one array: those of output i start at offset[i] and apply to
            // count[i] source pixels from first[i] on.
            for (std::uint32_t t = 0; t < axis.count[i]; ++t) sum += axis.weights[axis.offset[i] + t];
            EXPECT_NEAR(sum, 1.0, 1e-5) << from << " to " << to << " at " << i;
            // No output may read past the end of the source.
            EXPECT_LE(axis.first[i] + axis.count[i], from);
        }
    }
}

}  // namespace
}  // namespace orvik::images
