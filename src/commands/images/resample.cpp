/*
 * Resizes a picture while its rows arrive. begin() works out the weights of both axes and sets up
 * the buffers; each row() then shrinks or stretches one source row across, keeps it as floats in a
 * ring of recent rows, and emits the output rows whose sources are now all there. Rows must come
 * from the top down, after begin(), and one Resampler serves one picture.
 */
#include "commands/images/resample.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace orvik::images {

namespace {

// Overlaps this small come from rounding at the edges of a box, not from
// pixels that the box really covers.
constexpr double kNegligible = 1e-9;

// `out` must hold one pixel of Channels floats per entry of the axis. The values stay unrounded,
// for the second axis is still to come.
template <unsigned Channels>
void resize_row(const AxisWeights& axis, const std::uint8_t* in, float* out) {
    const std::size_t length = axis.first.size();
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t* source = in + static_cast<std::size_t>(axis.first[i]) * Channels;
        const float* weight = axis.weights.data() + axis.offset[i];
        float sums[Channels] = {};
        for (std::uint32_t t = 0; t < axis.count[i]; ++t) {
            for (unsigned c = 0; c < Channels; ++c) sums[c] += weight[t] * static_cast<float>(source[c]);
            source += Channels;
        }
        for (unsigned c = 0; c < Channels; ++c) out[i * Channels + c] = sums[c];
    }
}

// Halves round away from zero, so 127.5 becomes 128. The clamp comes before the cast, where 256
// would otherwise wrap to 0.
std::uint8_t to_sample(float value) {
    const long rounded = std::lround(value);
    return static_cast<std::uint8_t>(std::clamp(rounded, 0L, 255L));
}

}  // namespace

// For each output pixel the weights sum to 1 up to rounding, count is at least 1, and first +
// count stays within the source length; resize_row and the row window rely on this without
// checking.
AxisWeights AxisWeights::make(std::uint32_t source_length, std::uint32_t target_length) {
    if (source_length == 0 || target_length == 0) throw std::invalid_argument("empty axis");
    AxisWeights axis;
    axis.first.reserve(target_length);
    axis.count.reserve(target_length);
    axis.offset.reserve(target_length);

    auto add = [&axis](std::uint32_t first, std::initializer_list<double> weights) {
        axis.first.push_back(first);
        axis.count.push_back(static_cast<std::uint32_t>(weights.size()));
        axis.offset.push_back(static_cast<std::uint32_t>(axis.weights.size()));
        for (double w : weights) axis.weights.push_back(static_cast<float>(w));
    };

    if (source_length == target_length) {
        for (std::uint32_t i = 0; i < target_length; ++i) add(i, {1.0});
        return axis;
    }

    const double scale = static_cast<double>(source_length) / target_length;
    if (target_length > source_length) {
        // Growing: linear interpolation between the two nearest centres.
        for (std::uint32_t i = 0; i < target_length; ++i) {
            // From 2 pixels to 4 the scale is 0.5, so i = 1 gives x = 0.25 and the weights 0.75
            // and 0.25. At i = 0, x is -0.25 and is clamped to the first pixel.
            double x = (i + 0.5) * scale - 0.5;
            x = std::clamp(x, 0.0, static_cast<double>(source_length - 1));
            const auto k = static_cast<std::uint32_t>(std::floor(x));
            const double fraction = x - k;
            if (fraction > kNegligible && k + 1 < source_length) {
                add(k, {1.0 - fraction, fraction});
            } else {
                add(k, {1.0});
            }
        }
        return axis;
    }

    // Shrinking: output pixel i covers [i·scale, (i+1)·scale) of the source.
    for (std::uint32_t i = 0; i < target_length; ++i) {
        // From 5 pixels to 2 the scale is 2.5: output 0 covers pixels 0 to 2 with overlaps 1, 1
        // and 0.5, giving the weights 0.4, 0.4 and 0.2. Pixel 2 is shared with output 1.
        const double left = i * scale;
        const double right = std::min((i + 1) * scale, static_cast<double>(source_length));
        auto k = static_cast<std::uint32_t>(std::floor(left));
        auto end = static_cast<std::uint32_t>(std::ceil(right));
        // The loops below drop slivers: a right edge of 3.0000000004 has the ceiling 4, but pixel
        // 3 overlaps by less than kNegligible, so the end returns to 3. Both stop while one pixel
        // is left.
        end = std::min(end, source_length);
        while (k + 1 < end && std::min<double>(k + 1, right) - std::max<double>(k, left) <= kNegligible) ++k;
        while (end > k + 1 && std::min<double>(end, right) - std::max<double>(end - 1, left) <= kNegligible) --end;

        axis.first.push_back(k);
        axis.count.push_back(end - k);
        axis.offset.push_back(static_cast<std::uint32_t>(axis.weights.size()));
        // Dividing by the overlap that is really left, not by the scale, keeps the sum at 1 after
        // trimming.
        double total = 0;
        for (std::uint32_t j = k; j < end; ++j) {
            total += std::min<double>(j + 1, right) - std::max<double>(j, left);
        }
        for (std::uint32_t j = k; j < end; ++j) {
            const double overlap = std::min<double>(j + 1, right) - std::max<double>(j, left);
            axis.weights.push_back(static_cast<float>(overlap / total));
        }
    }
    return axis;
}

void Resampler::begin(std::uint32_t width, std::uint32_t height, PixelFormat format) {
    if (started_) throw std::logic_error("picture already begun");
    const PictureSize size = target_(PictureSize{width, height});
    if (size.width == 0 || size.height == 0) throw std::invalid_argument("empty target size");
    started_ = true;
    channels_ = channels_of(format);
    source_ = PictureSize{width, height};
    columns_ = AxisWeights::make(width, size.width);
    rows_ = AxisWeights::make(height, size.height);

    // The window needs as many rows as the hungriest output row. For 5 rows to 2 that is 3: source
    // row 3 takes the slot of row 0, which output row 0 has already used.
    const std::uint32_t window = *std::max_element(rows_.count.begin(), rows_.count.end());
    const std::size_t row_length = static_cast<std::size_t>(size.width) * channels_;
    window_.assign(window, std::vector<float>(row_length));
    sum_.assign(row_length, 0.0f);
    picture_.width = size.width;
    picture_.height = size.height;
    picture_.format = format;
    picture_.pixels.assign(row_length * size.height, 0);
}

void Resampler::row(const std::uint8_t* pixels) {
    if (!started_ || next_source_ >= source_.height) throw std::logic_error("row out of picture");
    float* out = window_[next_source_ % window_.size()].data();
    if (channels_ == 1) {
        resize_row<1>(columns_, pixels, out);
    } else {
        resize_row<3>(columns_, pixels, out);
    }
    // Counted before emitting, so next_source_ is the number of rows received and can be compared
    // with the exclusive end first + count.
    ++next_source_;
    emit_ready_rows();
}

void Resampler::emit_ready_rows() {
    const std::size_t row_length = sum_.size();
    // One source row may finish none or several output rows. Growing 2 rows to 4, the first source
    // row completes output 0 and the second completes outputs 1, 2 and 3.
    while (next_output_ < picture_.height &&
           rows_.first[next_output_] + rows_.count[next_output_] <= next_source_) {
        std::fill(sum_.begin(), sum_.end(), 0.0f);
        const float* weight = rows_.weights.data() + rows_.offset[next_output_];
        for (std::uint32_t t = 0; t < rows_.count[next_output_]; ++t) {
            // The modulo must match the one in row(), or the weights would meet the wrong source
            // rows.
            const std::vector<float>& source = window_[(rows_.first[next_output_] + t) % window_.size()];
            const float w = weight[t];
            for (std::size_t i = 0; i < row_length; ++i) sum_[i] += w * source[i];
        }
        std::uint8_t* out = picture_.pixels.data() + row_length * next_output_;
        for (std::size_t i = 0; i < row_length; ++i) out[i] = to_sample(sum_[i]);
        ++next_output_;
    }
}

}  // namespace orvik::images
