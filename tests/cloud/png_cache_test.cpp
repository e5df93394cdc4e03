// Lossless PNG recompression and the cache of recompressed images that cloud
// backups use for a file's blob content.
#include <gtest/gtest.h>

#include <filesystem>

#include "cloud/sync/blobs.h"
#include "commands/images/picture_codec.h"
#include "commands/images/png_optimize.h"
#include "support/file_helpers.h"
#include "support/png_fixture.h"
#include "support/temp_home.h"

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

struct Collect : images::RowSink {
    std::uint32_t width = 0;
    std::string pixels;
    void begin(std::uint32_t w, std::uint32_t, images::PixelFormat) override { width = w; }
    void row(const std::uint8_t* p) override { pixels.append(reinterpret_cast<const char*>(p), width * 3); }
};

// The RGB pixels of the image described, without the rows' filter bytes.
std::string pixels_of(const PngSpec& spec) {
    const std::string rows = png_rows(spec);
    std::string out;
    const std::size_t stride = spec.width * 3 + 1;
    for (std::size_t at = 0; at < rows.size(); at += stride) out += rows.substr(at + 1, stride - 1);
    return out;
}

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& e : fs::directory_iterator(folder, error)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PngOptimize, RecompressesLosslesslyAndStripsText) {
    const PngSpec spec{.width = 120, .height = 90, .seed = 3, .noise = 7, .text = "a secret comment"};
    const std::string input = make_png(spec);
    const auto output = images::optimize_png(input);
    ASSERT_TRUE(output);
    EXPECT_LT(output->size(), input.size());
    EXPECT_EQ(output->find("a secret comment"), std::string::npos);
    // Another decoder sees exactly the same pixels.
    Collect seen;
    ASSERT_TRUE(images::decode_picture(*output, seen));
    EXPECT_EQ(seen.pixels, pixels_of(spec));

    // With alpha the stored rows come back unchanged too (checked inside);
    // damaged and hostile inputs give nothing.
    EXPECT_TRUE(images::optimize_png(make_png({.width = 40, .height = 40, .alpha = true})));
    std::string damaged = input;
    damaged[damaged.size() / 2] ^= 0x55;  // inside IDAT: its CRC no longer matches
    EXPECT_FALSE(images::optimize_png(damaged));
    EXPECT_FALSE(images::optimize_png(input.substr(0, input.size() - 20)));
    EXPECT_FALSE(images::optimize_png("not a png at all"));
    // A header declaring 100,000 × 100,000 pixels is refused from the header alone.
    EXPECT_FALSE(images::optimize_png(make_png_declaring(100'000, 100'000, 30'000)));
}

class PngCacheTest : public ::testing::Test {
protected:
    TempHome home_;
    fs::path cache_ = home_.home() / "cache" / "cloud-optimized";
};

TEST_F(PngCacheTest, ThresholdSignatureAndCacheEntries) {
    // Under 20,000 bytes, or without the signature: unchanged, no cache.
    std::string small = make_png({.width = 60, .height = 60});
    ASSERT_LT(small.size(), 20'000u);
    EXPECT_EQ(cloud::optimize_png_for_cloud(cache_, small), small);
    std::string not_png(50'000, 'x');
    EXPECT_EQ(cloud::optimize_png_for_cloud(cache_, not_png), not_png);
    EXPECT_FALSE(fs::exists(cache_));

    // 20,000 bytes exactly goes through the cache (padded with a text chunk).
    PngSpec spec{.width = 60, .height = 60};
    spec.text = std::string(20'000 - make_png(spec).size() - 12 - 8, 'p');
    const std::string edge = make_png(spec);
    ASSERT_EQ(edge.size(), 20'000u);
    const std::string optimized = cloud::optimize_png_for_cloud(cache_, edge);
    EXPECT_LT(optimized.size(), edge.size());
    const auto names = entries(cache_);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].size(), 64u + 4);
    EXPECT_TRUE(names[0].ends_with(".png"));
    EXPECT_EQ(read_text(cache_ / names[0]), optimized);

    // The entry is used as it is: a changed entry proves it is read, not remade.
    write_text(cache_ / names[0], "cached bytes");
    EXPECT_EQ(cloud::optimize_png_for_cloud(cache_, edge), "cached bytes");

    // An image that does not decode: kept as it is, with a ".keep" marker.
    std::string broken = make_png_declaring(100'000, 100'000, 30'000);
    EXPECT_EQ(cloud::optimize_png_for_cloud(cache_, broken), broken);
    const auto after = entries(cache_);
    ASSERT_EQ(after.size(), 2u);
    const fs::path keep = cache_ / (after[0].ends_with(".keep") ? after[0] : after[1]);
    EXPECT_EQ(fs::file_size(keep), 0u);
    EXPECT_EQ(cloud::optimize_png_for_cloud(cache_, broken), broken);
}

TEST_F(PngCacheTest, UnwritableCacheStillRecompresses) {
    write_text(home_.home() / "file", "a file where the folder would go");
    const fs::path cache = home_.home() / "file" / "cloud-optimized";
    const std::string input = make_png({.width = 150, .height = 150, .noise = 3});
    ASSERT_GE(input.size(), 20'000u);
    const std::string first = cloud::optimize_png_for_cloud(cache, input);
    EXPECT_LT(first.size(), input.size());
    EXPECT_EQ(cloud::optimize_png_for_cloud(cache, input), first);
}

TEST_F(PngCacheTest, PruneDeletesOnlyEntriesOlderThanNinetyDays) {
    fs::create_directories(cache_);
    const auto now = fs::file_time_type::clock::now();
    write_text(cache_ / "old.png", "");
    write_text(cache_ / "young.keep", "");
    write_text(cache_ / "future.png", "");
    fs::last_write_time(cache_ / "old.png", now - std::chrono::seconds(7'776'000) - std::chrono::seconds(60));
    fs::last_write_time(cache_ / "young.keep", now - std::chrono::seconds(7'776'000) + std::chrono::seconds(60));
    fs::last_write_time(cache_ / "future.png", now + std::chrono::hours(24));
    cloud::prune_cloud_optimized(cache_);
    EXPECT_EQ(entries(cache_), (std::vector<std::string>{"future.png", "young.keep"}));
    cloud::prune_cloud_optimized(home_.home() / "missing");  // no folder: nothing happens
}

}  // namespace
}  // namespace orvik::testing
