/*
 * Builds the SEANet encoder and decoder as flat lists of layers and runs stream blocks through
 * them. StackBuilder appends the layers, and its running index keeps state keys and weight names
 * in step. seanet_forward then chooses between a row path, which works in reused scratch buffers
 * and folds activations into the following convolution, and a plain loop over the layers. The row
 * path casts without checking, so rows_supported must have accepted the whole stack first. Both
 * paths keep their streaming memory in the caller's state.
 */
#include "speech-model/models/seanet.h"

#include <algorithm>
#include <fmt/format.h>

#include "speech-model/tensor/ops.h"

namespace orvik::speech {

namespace {

// An exponent of 0 gives 1, so the first residual block of a group has dilation 1 whatever the
// base: base 2 gives 1, 2, 4 for j = 0, 1, 2.
std::int64_t power(std::int64_t base, std::int64_t exp) {
    std::int64_t v = 1;
    for (std::int64_t i = 0; i < exp; ++i) v *= base;
    return v;
}

// The residual block builder divides by this value and checks it too, but it is not reached when
// n_residual_layers is 0; checking here refuses the setting in that case as well, before any
// weight is read.
void check_compress(const SEANetConfig& config) {
    if (config.compress < 1) throw Error("SEANet compress must be at least 1");
}

// Appends layers with running indices "<name>.model.<i>".
struct StackBuilder {
    SEANetStack& stack;
    const WeightScope& scope;
    // Activations advance the index although they have no weights, because the names count every
    // layer: in the decoder the first convolution is model.0, the ELU model.1 and the transposed
    // convolution model.2. key() and at() must be read before the increment.
    std::size_t index = 0;

    std::string key() const { return stack.name + ".model." + std::to_string(index); }
    WeightScope at() const { return scope.child("model", index); }
    void elu() {
        stack.layers.push_back(std::make_shared<EluLayer>());
        ++index;
    }
    void conv(std::int64_t in, std::int64_t out, std::int64_t kernel, std::int64_t stride, const std::string& pad) {
        stack.layers.push_back(
            std::make_shared<StreamConv1d>(build_stream_conv1d(in, out, kernel, stride, 1, 1, true, pad, key(), at())));
        ++index;
    }
    void convtr(std::int64_t in, std::int64_t out, std::int64_t kernel, std::int64_t stride) {
        stack.layers.push_back(std::make_shared<StreamConvTranspose1d>(
            build_stream_conv_transpose1d(in, out, kernel, stride, 1, true, key(), at())));
        ++index;
    }
    // Here last_kernel_size is the kernel of the block's first, dilated convolution, while both
    // builders use residual_kernel_size for the closing convolution of the stack, so go by this
    // use and not by the names.
    void residual(const SEANetConfig& c, std::int64_t dim, std::int64_t j) {
        stack.layers.push_back(std::make_shared<SEANetResidualBlock>(build_seanet_residual_block(
            dim, {c.last_kernel_size, 1}, {power(c.dilation_base, j), 1}, c.pad_mode, c.compress, key(), at())));
        ++index;
    }
};

// Whether x [1, C, T ≥ 1] can go through the whole stack on row paths.
bool rows_supported(const SEANetStack& stack, const Tensor& x) {
    if (stack.layers.empty() || x.rank() != 3 || x.dim(0) != 1 || x.dim(2) < 1) return false;
    std::int64_t channels = x.dim(1);
    bool elu = false;
    for (const auto& layer : stack.layers) {
        const CodecLayer* l = layer.get();
        if (dynamic_cast<const EluLayer*>(l)) {
            // The row path remembers a pending activation as a single flag, which cannot stand for
            // two in a row.
            if (elu) return false;
            elu = true;
        } else if (const auto* c = dynamic_cast<const StreamConv1d*>(l)) {
            // The widths are chained here because the row path passes bare pointers, which carry
            // no shape to check later.
            if (!c->supports_rows() || c->in_channels != channels) return false;
            channels = c->out_channels;
            elu = false;
        } else if (const auto* c = dynamic_cast<const StreamConvTranspose1d*>(l)) {
            if (!c->supports_rows() || c->in_channels != channels) return false;
            channels = c->out_channels;
            elu = false;
        } else if (const auto* r = dynamic_cast<const SEANetResidualBlock*>(l)) {
            // A block needs its input as it stands for the skip path and applies its own
            // activations, so a pending ELU cannot be folded into it.
            if (elu || !r->supports_rows(channels)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// The stack on rows: every layer's output lies in one of two scratch slots
// used in turn, a residual block adds to its input's slot in place.
Tensor forward_on_rows(const SEANetStack& stack, const Tensor& x, StreamingState& state, std::uint64_t frame_offset) {
    // xc must live to the end of the function: current points into it until a layer has written to
    // a slot.
    const Tensor xc = x.contiguous();
    const float* current = xc.data();
    float* owned = nullptr;  // current, when it lies in a slot
    // Row ch starts at current + ch * ld. ld exceeds T when rows carry extra samples behind the
    // valid ones, as after a transposed convolution.
    std::int64_t channels = x.dim(1), T = x.dim(2), ld = T;
    bool elu = false;
    int turn = 0;
    // Taking the two slots in turn keeps a layer's output apart from its input, which lies in the
    // other slot or in xc.
    auto next_slot = [&](std::int64_t floats) {
        float* p = codec_scratch(turn == 0 ? CodecScratch::StackA : CodecScratch::StackB,
                                 static_cast<std::size_t>(floats));
        turn ^= 1;
        return p;
    };
    for (const auto& layer : stack.layers) {
        const CodecLayer* l = layer.get();
        if (dynamic_cast<const EluLayer*>(l)) {
            // The activation is only noted here; the next convolution applies it, or the end of
            // the function if none follows.
            elu = true;
        } else if (const auto* c = dynamic_cast<const StreamConv1d*>(l)) {
            // The output rows are laid out with the input's length T, so a convolution that
            // changes the length does not belong on this path.
            float* y = next_slot(c->out_channels * T);
            c->forward_rows(current, ld, T, elu, y, T, false, state, frame_offset);
            current = owned = y;
            channels = c->out_channels;
            ld = T;
            elu = false;
        } else if (const auto* c = dynamic_cast<const StreamConvTranspose1d*>(l)) {
            // Each row has room for the finished samples and the overlap behind them. With T = 2,
            // stride 6 and an overlap of 6 the width is 18; T becomes 12 and ld stays 18, so later
            // layers step over the tail.
            const std::int64_t width = T * c->stride + c->overlap();
            float* y = next_slot(c->out_channels * width);
            c->forward_rows(current, ld, T, elu, y, width, state);
            current = owned = y;
            channels = c->out_channels;
            T *= c->stride;
            ld = width;
            elu = false;
        } else {
            const auto& block = static_cast<const SEANetResidualBlock&>(*l);
            // The block adds into its input, so rows that still belong to the caller's tensor are
            // copied to a slot first.
            if (!owned) {
                float* y = next_slot(channels * T);
                for (std::int64_t ch = 0; ch < channels; ++ch)
                    std::copy(current + ch * ld, current + ch * ld + T, y + ch * T);
                current = owned = y;
                ld = T;
            }
            block.forward_rows(owned, ld, T, state, frame_offset);
        }
    }
    // The result is copied out because later calls reuse the scratch slots; going row by row also
    // drops the samples between T and ld.
    Tensor y = Tensor::uninitialized({1, channels, T});
    for (std::int64_t ch = 0; ch < channels; ++ch)
        std::copy(current + ch * ld, current + ch * ld + T, y.data() + ch * T);
    if (elu) elu_inplace(y);
    return y;
}

std::int64_t product(const std::vector<std::int64_t>& v) {
    std::int64_t p = 1;
    for (auto r : v) p *= r;
    return p;
}

}  // namespace

Tensor SEANetResidualBlock::forward(const Tensor& x, StreamingState& state, std::uint64_t frame_offset) const {
    Tensor v = x;
    for (const auto& layer : layers) v = layer->forward(v, state, frame_offset);
    return add(x, v);
}

// Accepts strict pairs of ELU and convolution, since forward_rows reads only the odd positions and
// takes the activations for granted. The widths must return to dim, as in 64 → 32 → 64, because
// the last convolution adds onto the input's rows.
bool SEANetResidualBlock::supports_rows(std::int64_t dim) const {
    if (layers.empty() || layers.size() % 2 != 0) return false;
    std::int64_t channels = dim;
    for (std::size_t i = 0; i < layers.size(); i += 2) {
        const auto* conv = dynamic_cast<const StreamConv1d*>(layers[i + 1].get());
        if (!dynamic_cast<const EluLayer*>(layers[i].get()) || !conv || !conv->supports_rows() ||
            conv->in_channels != channels)
            return false;
        channels = conv->out_channels;
    }
    return channels == dim;
}

void SEANetResidualBlock::forward_rows(float* x, std::int64_t ld, std::int64_t T, StreamingState& state,
                                       std::uint64_t frame_offset) const {
    const float* current = x;
    std::int64_t current_ld = ld;
    const std::size_t n = layers.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& conv = static_cast<const StreamConv1d&>(*layers[2 * i + 1]);
        if (i + 1 == n) {
            // The last convolution adds onto the block's input: the skip path.
            conv.forward_rows(current, current_ld, T, true, x, ld, true, state, frame_offset);
        } else {
            // The hidden rows use slots separate from the stack's, so x stays intact until the
            // last convolution adds to it.
            float* h = codec_scratch(i % 2 == 0 ? CodecScratch::BlockA : CodecScratch::BlockB,
                                     static_cast<std::size_t>(conv.out_channels * T));
            conv.forward_rows(current, current_ld, T, true, h, T, false, state, frame_offset);
            current = h;
            current_ld = T;
        }
    }
}

// Each layer is cloned instead of sharing its pointer, so the copy holds layer objects of its own.
std::unique_ptr<CodecLayer> SEANetResidualBlock::clone_layer() const {
    auto copy = std::make_unique<SEANetResidualBlock>();
    copy->name = name;
    for (const auto& layer : layers) copy->layers.push_back(std::shared_ptr<const CodecLayer>(layer->clone_layer()));
    return copy;
}

SEANetResidualBlock build_seanet_residual_block(std::int64_t dim, const std::vector<std::int64_t>& kernel_sizes,
                                                const std::vector<std::int64_t>& dilations,
                                                const std::string& pad_mode, std::int64_t compress,
                                                const std::string& name, const WeightScope& scope) {
    if (compress < 1) throw Error("SEANet compress must be at least 1");
    if (kernel_sizes.size() != dilations.size())
        throw Error(fmt::format("residual block {}: {} kernel sizes and {} dilations", name, kernel_sizes.size(),
                                dilations.size()));
    SEANetResidualBlock block;
    block.name = name;
    // The division truncates: dim 64 with compress 2 gives 32. Only the inner widths use it; a
    // block with a single kernel goes from dim straight to dim.
    const std::int64_t hidden = dim / compress;
    const std::size_t n = kernel_sizes.size();
    for (std::size_t i = 0; i < n; ++i) {
        block.layers.push_back(std::make_shared<EluLayer>());
        const std::int64_t in = i == 0 ? dim : hidden;
        const std::int64_t out = i == n - 1 ? dim : hidden;
        // ELUs take the even indices, so the convolutions of a two-kernel block are block.1 and
        // block.3.
        const std::string key = name + ".block." + std::to_string(2 * i + 1);
        block.layers.push_back(std::make_shared<StreamConv1d>(build_stream_conv1d(
            in, out, kernel_sizes[i], 1, dilations[i], 1, true, pad_mode, key, scope.child("block", 2 * i + 1))));
    }
    return block;
}

SEANetEncoder build_seanet_encoder(const SEANetConfig& c, const std::string& name, const WeightScope& scope) {
    check_compress(c);
    SEANetStack stack;
    stack.name = name;
    stack.hop_length = product(c.ratios);
    StackBuilder b{stack, scope};
    std::int64_t mult = 1;
    b.conv(c.channels, c.n_filters, c.kernel_size, 1, c.pad_mode);
    // The ratios are listed in the decoder's order, so the encoder walks them backwards: [6, 5, 4]
    // gives strides 4, 5, 6. The width doubles at each stride, from 64 filters to 512 after three.
    for (auto it = c.ratios.rbegin(); it != c.ratios.rend(); ++it) {
        const std::int64_t r = *it;
        for (std::int64_t j = 0; j < c.n_residual_layers; ++j) b.residual(c, mult * c.n_filters, j);
        b.elu();
        b.conv(mult * c.n_filters, 2 * mult * c.n_filters, 2 * r, r, c.pad_mode);
        mult *= 2;
    }
    b.elu();
    b.conv(mult * c.n_filters, c.dimension, c.residual_kernel_size, 1, c.pad_mode);
    return stack;
}

SEANetDecoder build_seanet_decoder(const SEANetConfig& c, const std::string& name, const WeightScope& scope) {
    check_compress(c);
    SEANetStack stack;
    stack.name = name;
    stack.hop_length = product(c.ratios);
    StackBuilder b{stack, scope};
    // Starts at the width the encoder ends with: three ratios give 8. It halves once per ratio and
    // reaches 1, which is why the closing convolution takes n_filters channels.
    std::int64_t mult = power(2, static_cast<std::int64_t>(c.ratios.size()));
    b.conv(c.dimension, mult * c.n_filters, c.kernel_size, 1, c.pad_mode);
    for (const std::int64_t r : c.ratios) {
        b.elu();
        b.convtr(mult * c.n_filters, mult * c.n_filters / 2, 2 * r, r);
        // The transposed convolution has already halved the width, but mult is halved only after
        // this loop, hence the division by 2.
        for (std::int64_t j = 0; j < c.n_residual_layers; ++j) b.residual(c, mult * c.n_filters / 2, j);
        mult /= 2;
    }
    b.elu();
    b.conv(c.n_filters, c.channels, c.residual_kernel_size, 1, c.pad_mode);
    return stack;
}

Tensor seanet_forward(const SEANetStack& stack, const Tensor& x, StreamingState& state, std::uint64_t frame_offset) {
    // The choice is made for each call because it depends on the block as well as the stack: a
    // batch of 2 or a block without frames goes layer by layer.
    if (rows_supported(stack, x)) return forward_on_rows(stack, x, state, frame_offset);
    return seanet_forward_by_layer(stack, x, state, frame_offset);
}

Tensor seanet_forward_by_layer(const SEANetStack& stack, const Tensor& x, StreamingState& state,
                               std::uint64_t frame_offset) {
    Tensor y = x;
    for (const auto& layer : stack.layers) y = layer->forward(y, state, frame_offset);
    return y;
}

}  // namespace orvik::speech
