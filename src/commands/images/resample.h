#pragma once
// Resizing a picture as it is decoded, one source row at a time.
//
// Each axis is scaled on its own. Where it shrinks, every output pixel is
// the area-weighted mean of the source pixels that its area covers (a box
// filter); where it grows, the two nearest source pixels are interpolated
// linearly (pixel centres aligned, edges clamped). Sums are kept unrounded
// between the two axes and rounded to the nearest value once, at the end.
//
// Memory: the output picture plus a few rows of the source's new width.
#include <cstdint>
#include <functional>
#include <vector>

#include "commands/images/picture_codec.h"

namespace orvik::images {

struct PictureSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

// The weights by which the pixels of one axis make the pixels of its new
// length: output pixel i is the sum over t of weights[offset[i] + t] times
// source pixel first[i] + t, for t below count[i].
struct AxisWeights {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> count;
    std::vector<std::uint32_t> offset;
    std::vector<float> weights;

    static AxisWeights make(std::uint32_t source_length, std::uint32_t target_length);
};

class Resampler : public RowSink {
public:
    // `target` chooses the output size from the source size when decoding
    // begins; both lengths of its answer must be at least 1.
    explicit Resampler(std::function<PictureSize(PictureSize)> target) : target_(std::move(target)) {}

    void begin(std::uint32_t width, std::uint32_t height, PixelFormat format) override;
    void row(const std::uint8_t* pixels) override;

    // True once every output row is made.
    bool complete() const noexcept { return started_ && next_output_ == picture_.height; }
    // The output; only whole after complete().
    Picture take_picture() { return std::move(picture_); }

private:
    void emit_ready_rows();

    std::function<PictureSize(PictureSize)> target_;
    bool started_ = false;
    unsigned channels_ = 0;
    PictureSize source_;
    AxisWeights columns_;
    AxisWeights rows_;
    // The source rows still needed, already resized across, by source row
    // index modulo the window's length.
    std::vector<std::vector<float>> window_;
    std::vector<float> sum_;
    std::uint32_t next_source_ = 0;
    std::uint32_t next_output_ = 0;
    Picture picture_;
};

}  // namespace orvik::images
