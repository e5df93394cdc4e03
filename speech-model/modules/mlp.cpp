/*
 * Builds small network blocks from named weights and runs them on tensors. Each builder descends
 * into child scopes and returns a plain struct; each forward is const and leaves its input as it
 * was. The flow network's blocks share one pattern: normalise, modulate with a shift and scale
 * computed elsewhere, then apply linear layers. The ada_ln layers are therefore loaded here but
 * not called by the forward methods that sit beside them.
 */
#include "speech-model/modules/mlp.h"

#include <cmath>
#include <fmt/format.h>

#include "speech-model/tensor/ops.h"

namespace orvik::speech {

// An absent bias becomes a null pointer, so one call serves both forms of the layer.
Tensor Linear::forward(const Tensor& x) const { return linear(x, weight, bias ? &*bias : nullptr); }

Linear build_linear(const WeightScope& scope, std::int64_t in, std::int64_t out, bool with_bias) {
    Linear l;
    l.weight = scope.stored("weight", {out, in});
    if (with_bias) l.bias = scope.tensor("bias", {out});
    return l;
}

Tensor LayerNorm::forward(const Tensor& x) const {
    return layer_norm(x, weight ? &*weight : nullptr, bias ? &*bias : nullptr, eps);
}

LayerNorm build_layer_norm(const WeightScope& scope, std::int64_t n, double eps, bool affine) {
    LayerNorm norm;
    norm.eps = eps;
    // Without affine both optionals stay empty, and forward hands null pointers to layer_norm.
    if (affine) {
        norm.weight = scope.tensor("weight", {n});
        norm.bias = scope.tensor("bias", {n});
    }
    return norm;
}

Tensor LayerScale::forward(const Tensor& x) const { return scale_last(x, scale); }

LayerScale build_layer_scale(const WeightScope& scope, std::int64_t n) { return {scope.tensor("scale", {n})}; }

Tensor RmsNorm::forward(const Tensor& x) const { return rms_norm(x, alpha, eps); }

RmsNorm build_rms_norm(const WeightScope& scope, std::int64_t n, double eps) {
    return {scope.tensor("alpha", {n}), eps};
}

Tensor modulate(const Tensor& x, const Tensor& shift, const Tensor& scale) {
    const std::int64_t c = x.dim(-1);
    // Only the element count is checked, so [C] is accepted as well as [1, C]. The check keeps
    // index j below within both tensors.
    if (shift.numel() != c || scale.numel() != c)
        throw Error(fmt::format("modulate: shift {} and scale {} for input {}", shape_text(shift.shape()),
                                shape_text(scale.shape()), shape_text(x.shape())));
    Tensor y = x.clone();
    Tensor sh = shift.contiguous(), sc = scale.contiguous();
    float* p = y.data();
    for (std::int64_t i = 0, n = y.numel(); i < n; ++i) {
        // The last dimension varies fastest in y, so the remainder is the channel: with c = 4,
        // element 6 is channel 2 of row 1. A scale and shift of zero leave the value unchanged.
        const std::int64_t j = i % c;
        p[i] = p[i] * (1.0f + sc.data()[j]) + sh.data()[j];
    }
    return y;
}

Tensor TimeEmbedder::forward(const Tensor& t) const {
    if (t.rank() != 1 && t.rank() != 2)
        throw Error(fmt::format("time embedder: times {} are neither [B] nor [B, 1]", shape_text(t.shape())));
    Tensor tc = t.contiguous();
    const std::int64_t B = t.dim(0);
    // The second dimension is looked at only here, once the rank is known to be 2.
    if (t.rank() == 2 && t.dim(1) != 1)
        throw Error(fmt::format("time embedder: times {} are neither [B] nor [B, 1]", shape_text(t.shape())));
    const std::int64_t half = freqs.numel();
    Tensor e = Tensor::zeros({B, 2 * half});
    for (std::int64_t b = 0; b < B; ++b) {
        const float time = tc.data()[b];
        for (std::int64_t k = 0; k < half; ++k) {
            const float a = time * freqs.data()[k];
            // All cosines come before all sines instead of alternating, because mlp0's weight
            // columns follow this layout. With 128 frequencies, columns 0..127 hold cosines and
            // 128..255 sines; time 0 gives 128 ones, then 128 zeros.
            e.data()[b * 2 * half + k] = std::cos(a);
            e.data()[b * 2 * half + half + k] = std::sin(a);
        }
    }
    Tensor h = mlp0.forward(e);
    silu_inplace(h);
    return mlp3.forward(mlp2.forward(h));
}

TimeEmbedder build_time_embedder(const WeightScope& scope, std::int64_t width, std::int64_t freq_width,
                                 float max_period) {
    TimeEmbedder te;
    te.mlp0 = build_linear(scope.child("mlp.0"), freq_width, width, true);
    te.mlp2 = build_linear(scope.child("mlp.2"), width, width, true);
    te.mlp3 = build_rms_norm(scope.child("mlp.3"), width, 1e-5);
    // freq_width has to be even: forward produces 2 * half features, while mlp0 was built for
    // freq_width inputs.
    const std::int64_t half = freq_width / 2;
    te.freqs = Tensor::zeros({half});
    const float log_p = std::log(max_period);
    const auto factor = static_cast<float>(-static_cast<double>(log_p) / static_cast<double>(half));
    // The frequencies fall geometrically from 1 towards 1 / max_period without reaching it. With
    // max_period 10000 and half 128, k = 64 gives exp(-4.605), about 0.01.
    for (std::int64_t k = 0; k < half; ++k) te.freqs.data()[k] = std::exp(static_cast<float>(k) * factor);
    return te;
}

Tensor ResBlock::forward(const Tensor& x, const Modulation& m) const {
    Tensor h = modulate(in_ln.forward(x), m.shift, m.scale);
    h = mlp0.forward(h);
    silu_inplace(h);
    h = mlp2.forward(h);
    // The gate scales the branch per channel before the residual is added, so a gate of zero makes
    // the block return x.
    if (m.gate) {
        Tensor g = m.gate->contiguous();
        const std::int64_t c = h.dim(-1);
        if (g.numel() != c) throw Error(fmt::format("res block: gate {} for width {}", shape_text(g.shape()), c));
        float* p = h.data();
        for (std::int64_t i = 0, n = h.numel(); i < n; ++i) p[i] *= g.data()[i % c];
    }
    // h is a separate tensor by now, since modulate works on a clone, so x still holds the block's
    // input.
    add_inplace(h, x);
    return h;
}

ResBlock build_res_block(const WeightScope& scope, std::int64_t width) {
    ResBlock rb;
    rb.in_ln = build_layer_norm(scope.child("in_ln"), width, 1e-6, true);
    rb.mlp0 = build_linear(scope.child("mlp.0"), width, width, true);
    rb.mlp2 = build_linear(scope.child("mlp.2"), width, width, true);
    // Three widths, for shift, scale and gate, in the order precompute_flow_modulations cuts them.
    rb.ada_ln = build_linear(scope.child("adaLN_modulation.1"), width, 3 * width, true);
    return rb;
}

Tensor FinalLayer::forward(const Tensor& x, const Modulation& m) const {
    return linear.forward(modulate(norm_final.forward(x), m.shift, m.scale));
}

FinalLayer build_final_layer(const WeightScope& scope, std::int64_t width, std::int64_t out) {
    FinalLayer fl;
    fl.norm_final = build_layer_norm(scope.child("norm_final"), width, 1e-6, false);
    fl.linear = build_linear(scope.child("linear"), width, out, true);
    // Two widths only: this layer gets a shift and a scale, and its Modulation carries no gate.
    fl.ada_ln = build_linear(scope.child("adaLN_modulation.1"), width, 2 * width, true);
    return fl;
}

}  // namespace orvik::speech
