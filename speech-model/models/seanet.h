#pragma once
// The codec's convolution stacks. The decoder raises the time resolution by
// the product of the ratios (6·5·4 = 120): [1, 512, 16·n] after the codec's
// upsampler becomes [1, 1, 1920·n]; the encoder lowers it by the same factor
// (built and its weights required, not run by generation).
//
// Layer i of a stack lives under stack name + ".model." + i, which is also its
// state key (activations take an index too). Shipped decoder, "codec.decoder":
//   model.0 conv 512→512 k7 · model.1 ELU · model.2 convtr 512→256 k12 s6 ·
//   model.3 residual block 256 · model.4 ELU · model.5 convtr 256→128 k10 s5 ·
//   model.6 residual block 128 · model.7 ELU · model.8 convtr 128→64 k8 s4 ·
//   model.9 residual block 64 · model.10 ELU · model.11 conv 64→1 k3
// A residual block of width d ("model.3"): ELU, conv "block.1" d → d/compress
// (kernel last_kernel_size, dilation dilation_base^j), ELU, conv "block.3"
// d/compress → d (kernel 1); output x + those layers. Weights
// "<layer>.conv.weight" / ".conv.bias" and "<layer>.convtr.weight" / ".bias",
// e.g. codec.decoder.model.2.convtr.weight [512, 256, 12].
//
// Kernel keys: kernel_size is the first convolution's kernel,
// residual_kernel_size the last convolution's, last_kernel_size the dilated
// convolution's in every residual block (all 3 but the first, 7, as shipped).
// Streaming state: "previous" of every convolution with a context,
// "partial" of every transposed convolution; an empty state starts with zero
// context. Decoding in pieces equals decoding at once.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "speech-model/modules/conv.h"

namespace orvik::speech {

struct SEANetConfig {
    std::int64_t dimension = 512;
    std::int64_t channels = 1;
    std::int64_t n_filters = 64;
    std::int64_t n_residual_layers = 1;
    std::vector<std::int64_t> ratios{6, 5, 4};
    std::int64_t kernel_size = 7;
    std::int64_t residual_kernel_size = 3;
    std::int64_t last_kernel_size = 3;
    std::int64_t dilation_base = 2;
    std::string pad_mode = "constant";
    std::int64_t compress = 2;
};

class SEANetResidualBlock : public CodecLayer {
public:
    std::vector<std::shared_ptr<const CodecLayer>> layers;
    std::string name;
    Tensor forward(const Tensor& x, StreamingState& state, std::uint64_t frame_offset) const override;
    std::unique_ptr<CodecLayer> clone_layer() const override;

    // Pairs of ELU and a convolution with a row path, from dim channels back
    // to dim.
    bool supports_rows(std::int64_t dim) const;
    // x [dim, T] (row stride ld) += the block's layers applied to x.
    void forward_rows(float* x, std::int64_t ld, std::int64_t T, StreamingState& state,
                      std::uint64_t frame_offset) const;
};

SEANetResidualBlock build_seanet_residual_block(std::int64_t dim, const std::vector<std::int64_t>& kernel_sizes,
                                                const std::vector<std::int64_t>& dilations,
                                                const std::string& pad_mode, std::int64_t compress,
                                                const std::string& name, const WeightScope& scope);

struct SEANetStack {
    std::vector<std::shared_ptr<const CodecLayer>> layers;
    std::string name;
    std::int64_t hop_length = 1;
};
using SEANetEncoder = SEANetStack;
using SEANetDecoder = SEANetStack;

// A compress of 0 is refused ("SEANet compress must be at least 1").
SEANetEncoder build_seanet_encoder(const SEANetConfig& config, const std::string& name, const WeightScope& scope);
SEANetDecoder build_seanet_decoder(const SEANetConfig& config, const std::string& name, const WeightScope& scope);

// x through the layers in order with the same state and frame offset. A
// single batch item through layers that all have row paths takes those
// (no tensor per layer, the activations fused into the next layer's input);
// anything else goes layer by layer. Both give the same samples up to
// rounding and leave the same state.
Tensor seanet_forward(const SEANetStack& stack, const Tensor& x, StreamingState& state, std::uint64_t frame_offset);
// Always layer by layer through forward().
Tensor seanet_forward_by_layer(const SEANetStack& stack, const Tensor& x, StreamingState& state,
                               std::uint64_t frame_offset);

}  // namespace orvik::speech
