#include "commands/images/covers.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "base/timestamp.h"
#include "commands/images/picture_codec.h"

namespace orvik::images {

namespace {

std::uint32_t scaled_side(std::uint32_t side, double ratio) {
    // std::round rounds halves away from zero.
    const double scaled = std::round(static_cast<double>(side) * ratio);
    return static_cast<std::uint32_t>(std::max(1.0, scaled));
}

}  // namespace

PictureSize fit_cover_size(PictureSize size) {
    const double ratio = std::min(static_cast<double>(kCoverBox) / size.width,
                                  static_cast<double>(kCoverBox) / size.height);
    return PictureSize{scaled_side(size.width, ratio), scaled_side(size.height, ratio)};
}

std::string shrink_cover_image(std::string_view bytes) {
    try {
        Resampler resampler(fit_cover_size);
        if (!decode_picture(bytes, resampler) || !resampler.complete()) return std::string(bytes);
        std::optional<std::string> jpeg = encode_jpeg(resampler.take_picture(), kCoverJpegQuality);
        if (!jpeg) return std::string(bytes);
        return std::move(*jpeg);
    } catch (const std::exception&) {
        // Out of memory while decoding a picture (or a library that gave up
        // in some unforeseen way): the upload is kept as it came.
        return std::string(bytes);
    }
}

records::GeneratedSeed generate_cover_seed() {
    const CoverGradient& pair = kCoverPalette[now().nanoseconds % kCoverPalette.size()];
    return records::GeneratedSeed{std::string(pair.from), std::string(pair.to)};
}

}  // namespace orvik::images
