#include "speech-model/models/seanet.h"

#include <fmt/format.h>

#include "speech-model/tensor/ops.h"

namespace orvik::speech {

namespace {

std::int64_t power(std::int64_t base, std::int64_t exp) {
    std::int64_t v = 1;
    for (std::int64_t i = 0; i < exp; ++i) v *= base;
    return v;
}

void check_compress(const SEANetConfig& config) {
    if (config.compress < 1) throw Error("SEANet compress must be at least 1");
}

// Appends layers with running indices "<name>.model.<i>".
struct StackBuilder {
    SEANetStack& stack;
    const WeightScope& scope;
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
    void residual(const SEANetConfig& c, std::int64_t dim, std::int64_t j) {
        stack.layers.push_back(std::make_shared<SEANetResidualBlock>(build_seanet_residual_block(
            dim, {c.last_kernel_size, 1}, {power(c.dilation_base, j), 1}, c.pad_mode, c.compress, key(), at())));
        ++index;
    }
};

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
    const std::int64_t hidden = dim / compress;
    const std::size_t n = kernel_sizes.size();
    for (std::size_t i = 0; i < n; ++i) {
        block.layers.push_back(std::make_shared<EluLayer>());
        const std::int64_t in = i == 0 ? dim : hidden;
        const std::int64_t out = i == n - 1 ? dim : hidden;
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
    std::int64_t mult = power(2, static_cast<std::int64_t>(c.ratios.size()));
    b.conv(c.dimension, mult * c.n_filters, c.kernel_size, 1, c.pad_mode);
    for (const std::int64_t r : c.ratios) {
        b.elu();
        b.convtr(mult * c.n_filters, mult * c.n_filters / 2, 2 * r, r);
        for (std::int64_t j = 0; j < c.n_residual_layers; ++j) b.residual(c, mult * c.n_filters / 2, j);
        mult /= 2;
    }
    b.elu();
    b.conv(c.n_filters, c.channels, c.residual_kernel_size, 1, c.pad_mode);
    return stack;
}

Tensor seanet_forward(const SEANetStack& stack, const Tensor& x, StreamingState& state, std::uint64_t frame_offset) {
    Tensor y = x;
    for (const auto& layer : stack.layers) y = layer->forward(y, state, frame_offset);
    return y;
}

}  // namespace orvik::speech
