#pragma once
// Lossless recompression of PNG images: the pixels are decoded exactly as
// stored (bit depth, colour type and palette kept), filtered anew row by row
// and deflated with libdeflate at high effort into one IDAT. The result is
// decoded again and compared with the source's pixels before it is given
// out, so an image never changes how it looks.
//
// Safe stripping keeps the chunks that change how an image is shown
// (PLTE, tRNS, gAMA, cHRM, sRGB, iCCP, cICP, mDCV, cLLI, sBIT, pHYs) and
// drops the rest (text, time, background, EXIF, ...). Interlaced images come
// out non-interlaced. Animated images (acTL) and unknown critical chunks are
// refused, as is anything damaged.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::images {

struct PngOptimizeOptions {
    // 0 (fastest) to 6 (smallest); 2 is the default.
    int effort = 2;
    bool strip_safe = true;
};

// An image declaring more pixels than this is not decoded at all: the
// header alone decides, so a small file declaring gigapixels costs nothing.
inline constexpr std::uint64_t kMaxOptimizedPixels = 64ull * 1000 * 1000;

// The recompressed image, or none when the input is not a PNG image this
// optimiser takes (damaged, animated, too large) or when it fails. The
// output may be larger than the input; callers compare.
std::optional<std::string> optimize_png(std::string_view png, const PngOptimizeOptions& options = {});

}  // namespace orvik::images
