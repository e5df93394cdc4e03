#pragma once
// Streaming one-dimensional convolutions of the codec, on [B, C, T] tensors.
// Decoding a signal in pieces gives the same samples as decoding it at once:
// a convolution keeps its last input samples ("previous"), a transposed
// convolution the overlapping tail of its last output ("partial").
//
// StreamConv1d: weight "conv.weight" [out, in / groups, K] and, with a bias,
// "conv.bias" [out] under the module's scope. Effective kernel
// Ke = (K − 1)·dilation + 1; context P = max(Ke − stride, 0). Entry under
// state_key: "previous" [B, in, P] (only when P > 0). Input T must be a
// positive multiple of the stride ("Steps must be multiple of stride 16, got
// 24"); output T / stride steps. The left context at a segment start is zeros
// (pad mode other than "replicate") or, in "replicate" mode when frame_offset
// is 0, the first input sample repeated P times.
//
// StreamConvTranspose1d: weight "convtr.weight" [in, out / groups, K] and,
// with a bias, "convtr.bias" [out]. Overlap Q = max(K − stride, 0); entry
// "partial" [B, out, Q], the tail of the last output without the bias.
// Output T·stride steps when K ≥ stride, else (T − 1)·stride + K.
//
// CodecLayer is the interface of every layer of the codec's stacks
// (convolutions, transposed convolutions, ELU, residual blocks): forward(x,
// state, frame_offset) and clone_layer() (a copy sharing the weights).
// frame_offset is the number of latent frames decoded since the state was
// emptied; only StreamConv1d looks at it, and only whether it is zero.
//
// Row paths (forward_rows): the decoder's fast form of forward() for one
// batch item, on raw channel rows (x [channels, T] with a row stride) and
// the thread's reusable scratch memory (CodecScratch) instead of a new
// tensor per layer; an ELU in front can be applied on the way in. They read
// and write the streaming state exactly as forward() does and give its
// samples up to rounding. supports_rows() says whether a layer has one.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "speech-model/modules/streaming_state.h"
#include "speech-model/weights/safetensors.h"

namespace orvik::speech {

class CodecLayer {
public:
    virtual ~CodecLayer() = default;
    virtual Tensor forward(const Tensor& x, StreamingState& state, std::uint64_t frame_offset) const = 0;
    virtual std::unique_ptr<CodecLayer> clone_layer() const = 0;
};

// The calling thread's scratch areas for the row paths: each slot is a float
// buffer that grows to the largest request and is kept for the next call;
// when the thread ends its slots go back to a small process-wide pool, from
// which the next thread that needs scratch takes them, grown as they are. A
// layer's own slots are never handed to its caller. Writes by one call may be
// overwritten by the next.
enum class CodecScratch { ConvInput, TransposedInput, TransposedTaps, StackA, StackB, BlockA, BlockB, Count };
float* codec_scratch(CodecScratch slot, std::size_t floats);

// The kernel taps of a convolution rearranged [K, out, in] for the row path
// (or a transposed convolution's 16-bit weight widened), made once on first
// use and shared by copies of the layer.
struct ConvTaps;

class StreamConv1d : public CodecLayer {
public:
    std::string pad_mode;
    std::string state_key;
    Tensor weight;
    std::optional<Tensor> bias;
    std::int64_t in_channels = 0, out_channels = 0, kernel_size = 0, stride = 1, dilation = 1, groups = 1;

    std::int64_t context() const {
        const std::int64_t k = (kernel_size - 1) * dilation + 1;
        return k > stride ? k - stride : 0;
    }
    std::shared_ptr<ConvTaps> taps;  // set by build_stream_conv1d

    Tensor forward(const Tensor& x, StreamingState& state, std::uint64_t frame_offset) const override;
    std::unique_ptr<CodecLayer> clone_layer() const override { return std::make_unique<StreamConv1d>(*this); }

    // Stride 1, one group, built by build_stream_conv1d.
    bool supports_rows() const { return stride == 1 && groups == 1 && taps != nullptr; }
    // y [out, T] (row stride ldy) = this convolution of x [in, T] (row
    // stride ldx), ELU applied to x first when elu_input; with accumulate
    // the result is added to y instead. T ≥ 1; y may be x itself (the input
    // is copied before y is written).
    void forward_rows(const float* x, std::int64_t ldx, std::int64_t T, bool elu_input, float* y, std::int64_t ldy,
                      bool accumulate, StreamingState& state, std::uint64_t frame_offset) const;
};

StreamConv1d build_stream_conv1d(std::int64_t in_channels, std::int64_t out_channels, std::int64_t kernel_size,
                                 std::int64_t stride, std::int64_t dilation, std::int64_t groups, bool bias,
                                 const std::string& pad_mode, const std::string& state_key, const WeightScope& scope);
// "previous" = zeros [batch, in, P] when P > 0; else an empty entry.
ModuleState init_conv1d_state(const StreamConv1d& conv, std::int64_t batch);
inline Tensor streaming_conv1d_forward(const StreamConv1d& conv, const Tensor& x, StreamingState& state,
                                       std::uint64_t frame_offset) {
    return conv.forward(x, state, frame_offset);
}

class StreamConvTranspose1d : public CodecLayer {
public:
    std::string state_key;
    Tensor weight;
    std::optional<Tensor> bias;
    std::int64_t in_channels = 0, out_channels = 0, kernel_size = 0, stride = 1, groups = 1;

    std::shared_ptr<ConvTaps> widened;  // set by build_stream_conv_transpose1d

    std::int64_t overlap() const { return kernel_size > stride ? kernel_size - stride : 0; }
    Tensor forward(const Tensor& x, StreamingState& state, std::uint64_t frame_offset) const override;
    std::unique_ptr<CodecLayer> clone_layer() const override { return std::make_unique<StreamConvTranspose1d>(*this); }

    // One group and a kernel of at least the stride.
    bool supports_rows() const { return groups == 1 && kernel_size >= stride; }
    // y [out, T·stride] (row stride ldy ≥ T·stride + overlap(); the
    // columns past T·stride are used as work space) = this transposed
    // convolution of x [in, T] (row stride ldx), ELU applied to x first when
    // elu_input. T ≥ 1; x and y must not overlap.
    void forward_rows(const float* x, std::int64_t ldx, std::int64_t T, bool elu_input, float* y, std::int64_t ldy,
                      StreamingState& state) const;
};

StreamConvTranspose1d build_stream_conv_transpose1d(std::int64_t in_channels, std::int64_t out_channels,
                                                    std::int64_t kernel_size, std::int64_t stride, std::int64_t groups,
                                                    bool bias, const std::string& state_key, const WeightScope& scope);
ModuleState init_conv_transpose1d_state(const StreamConvTranspose1d& conv, std::int64_t batch);
inline Tensor streaming_conv_transpose1d_forward(const StreamConvTranspose1d& conv, const Tensor& x,
                                                 StreamingState& state) {
    return conv.forward(x, state, 0);
}

// ELU (alpha 1) as a layer; no weights, no state.
class EluLayer : public CodecLayer {
public:
    Tensor forward(const Tensor& x, StreamingState& state, std::uint64_t frame_offset) const override;
    std::unique_ptr<CodecLayer> clone_layer() const override { return std::make_unique<EluLayer>(*this); }
};

// Frame-rate converters of the codec (stride 16, dimension 512 there).
// Downsampler: StreamConv1d dim → dim, kernel 2·stride, no bias, "replicate",
// weight "conv.conv.weight" [dim, dim, 2·stride] under the scope, state key
// name + ".conv". Upsampler: StreamConvTranspose1d dim → dim, kernel
// 2·stride, one filter per channel, no bias, weight "convtr.convtr.weight"
// [dim, 1, 2·stride], state key name + ".convtr".
StreamConv1d build_frame_downsampler(std::int64_t stride, std::int64_t dimension, const std::string& name,
                                     const WeightScope& scope);
StreamConvTranspose1d build_frame_upsampler(std::int64_t stride, std::int64_t dimension, const std::string& name,
                                            const WeightScope& scope);

// Kernel-1 convolution without bias: y[b, o, t] = Σ_i W[o, i, 0]·x[b, i, t].
// Reads "output_proj.weight" [out, in, 1] under the owner's scope (the
// codec's quantizer: [512, 32, 1]).
struct PointwiseProjection {
    Tensor weight;
    Tensor forward(const Tensor& x) const;
};
PointwiseProjection build_pointwise_projection(std::int64_t in_channels, std::int64_t out_channels,
                                               const WeightScope& scope);

}  // namespace orvik::speech
