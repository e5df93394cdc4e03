#include "speech-model/modules/conv.h"

#include <fmt/format.h>
#include <functional>

#include "speech-model/tensor/ops.h"

namespace orvik::speech {

namespace {

ModuleState& entry_for(StreamingState& state, const std::string& key, const std::function<ModuleState()>& init) {
    auto it = state.find(key);
    if (it == state.end()) it = state.emplace(key, init()).first;
    return it->second;
}

}  // namespace

StreamConv1d build_stream_conv1d(std::int64_t in_channels, std::int64_t out_channels, std::int64_t kernel_size,
                                 std::int64_t stride, std::int64_t dilation, std::int64_t groups, bool bias,
                                 const std::string& pad_mode, const std::string& state_key, const WeightScope& scope) {
    if (groups < 1 || in_channels % groups != 0 || out_channels % groups != 0 || stride < 1 || dilation < 1 ||
        kernel_size < 1)
        throw Error(fmt::format("convolution {}: {} → {} channels in {} groups, kernel {}, stride {}, dilation {}",
                                state_key, in_channels, out_channels, groups, kernel_size, stride, dilation));
    StreamConv1d c;
    c.pad_mode = pad_mode;
    c.state_key = state_key;
    const WeightScope w = scope.child("conv");
    c.weight = w.tensor("weight", {out_channels, in_channels / groups, kernel_size});
    if (bias) c.bias = w.tensor("bias", {out_channels});
    c.in_channels = in_channels;
    c.out_channels = out_channels;
    c.kernel_size = kernel_size;
    c.stride = stride;
    c.dilation = dilation;
    c.groups = groups;
    return c;
}

ModuleState init_conv1d_state(const StreamConv1d& conv, std::int64_t batch) {
    ModuleState entry;
    if (conv.context() > 0) entry["previous"] = Tensor::zeros({batch, conv.in_channels, conv.context()});
    return entry;
}

Tensor StreamConv1d::forward(const Tensor& x, StreamingState& state, std::uint64_t frame_offset) const {
    if (x.rank() != 3)
        throw Error(fmt::format("convolution {}: input {} is not three-dimensional", state_key, shape_text(x.shape())));
    const std::int64_t B = x.dim(0), T = x.dim(2);
    if (T == 0 || T % stride != 0) throw Error(fmt::format("Steps must be multiple of stride {}, got {}", stride, T));
    ModuleState& entry = entry_for(state, state_key, [&] { return init_conv1d_state(*this, B); });
    const Tensor* b = bias ? &*bias : nullptr;
    const std::int64_t P = context();
    if (P == 0) return conv1d(x, weight, b, stride, dilation, groups);
    auto it = entry.find("previous");
    const Tensor* previous = it == entry.end() ? nullptr : std::get_if<Tensor>(&it->second);
    if (!previous) throw Error("previous state not found");
    Tensor left;
    if (frame_offset != 0 || pad_mode != "replicate") {
        left = *previous;
    } else {
        Tensor first = x.narrow(2, 0, 1).contiguous();
        left = Tensor::zeros({B, x.dim(1), P});
        for (std::int64_t bi = 0; bi < B; ++bi)
            for (std::int64_t c = 0; c < x.dim(1); ++c) {
                const float v = first.data()[bi * x.dim(1) + c];
                float* row = left.data() + (bi * x.dim(1) + c) * P;
                for (std::int64_t t = 0; t < P; ++t) row[t] = v;
            }
    }
    Tensor extended = cat({left, x}, 2);
    Tensor y = conv1d(extended, weight, b, stride, dilation, groups);
    entry["previous"] = extended.narrow(2, T, P).clone();
    return y;
}

StreamConvTranspose1d build_stream_conv_transpose1d(std::int64_t in_channels, std::int64_t out_channels,
                                                    std::int64_t kernel_size, std::int64_t stride, std::int64_t groups,
                                                    bool bias, const std::string& state_key, const WeightScope& scope) {
    if (groups < 1 || in_channels % groups != 0 || out_channels % groups != 0 || stride < 1 || kernel_size < 1)
        throw Error(fmt::format("transposed convolution {}: {} → {} channels in {} groups, kernel {}, stride {}",
                                state_key, in_channels, out_channels, groups, kernel_size, stride));
    StreamConvTranspose1d c;
    c.state_key = state_key;
    const WeightScope w = scope.child("convtr");
    c.weight = w.tensor("weight", {in_channels, out_channels / groups, kernel_size});
    if (bias) c.bias = w.tensor("bias", {out_channels});
    c.in_channels = in_channels;
    c.out_channels = out_channels;
    c.kernel_size = kernel_size;
    c.stride = stride;
    c.groups = groups;
    return c;
}

ModuleState init_conv_transpose1d_state(const StreamConvTranspose1d& conv, std::int64_t batch) {
    ModuleState entry;
    if (conv.overlap() > 0) entry["partial"] = Tensor::zeros({batch, conv.out_channels, conv.overlap()});
    return entry;
}

Tensor StreamConvTranspose1d::forward(const Tensor& x, StreamingState& state, std::uint64_t) const {
    if (x.rank() != 3)
        throw Error(fmt::format("transposed convolution {}: input {} is not three-dimensional", state_key,
                                shape_text(x.shape())));
    const std::int64_t B = x.dim(0);
    ModuleState& entry = entry_for(state, state_key, [&] { return init_conv_transpose1d_state(*this, B); });
    Tensor y = conv_transpose1d(x, weight, bias ? &*bias : nullptr, stride, groups);
    const std::int64_t Q = overlap();
    if (Q == 0) return y;
    const std::int64_t L = y.dim(2);
    auto it = entry.find("partial");
    if (it != entry.end())
        if (const Tensor* partial = std::get_if<Tensor>(&it->second)) {
            Tensor head = y.narrow(2, 0, Q);
            if (partial->shape() != head.shape())
                throw Error(fmt::format("transposed convolution {}: partial {} for output {}", state_key,
                                        shape_text(partial->shape()), shape_text(y.shape())));
            Tensor p = partial->contiguous();
            for (std::int64_t bi = 0; bi < B; ++bi)
                for (std::int64_t o = 0; o < out_channels; ++o) {
                    float* row = y.data() + (bi * out_channels + o) * L;
                    const float* add = p.data() + (bi * out_channels + o) * Q;
                    for (std::int64_t t = 0; t < Q; ++t) row[t] += add[t];
                }
        }
    Tensor tail = y.narrow(2, L - Q, Q).clone();
    if (bias) {
        Tensor bc = bias->contiguous();
        for (std::int64_t bi = 0; bi < B; ++bi)
            for (std::int64_t o = 0; o < out_channels; ++o) {
                float* row = tail.data() + (bi * out_channels + o) * Q;
                for (std::int64_t t = 0; t < Q; ++t) row[t] -= bc.data()[o];
            }
    }
    entry["partial"] = tail;
    return y.narrow(2, 0, L - Q).contiguous();
}

Tensor EluLayer::forward(const Tensor& x, StreamingState&, std::uint64_t) const { return elu(x); }

StreamConv1d build_frame_downsampler(std::int64_t stride, std::int64_t dimension, const std::string& name,
                                     const WeightScope& scope) {
    return build_stream_conv1d(dimension, dimension, 2 * stride, stride, 1, 1, false, "replicate", name + ".conv",
                               scope.child("conv"));
}

StreamConvTranspose1d build_frame_upsampler(std::int64_t stride, std::int64_t dimension, const std::string& name,
                                            const WeightScope& scope) {
    return build_stream_conv_transpose1d(dimension, dimension, 2 * stride, stride, dimension, false, name + ".convtr",
                                         scope.child("convtr"));
}

Tensor PointwiseProjection::forward(const Tensor& x) const { return conv1d(x, weight, nullptr, 1, 1, 1); }

PointwiseProjection build_pointwise_projection(std::int64_t in_channels, std::int64_t out_channels,
                                               const WeightScope& scope) {
    return {scope.child("output_proj").tensor("weight", {out_channels, in_channels, 1})};
}

}  // namespace orvik::speech
