#pragma once
// Small trainable blocks: linear maps, normalisations, the layer scale, the
// flow network's sinusoidal time embedder and its adaptively modulated
// residual block and output layer. Every builder takes the weight scope of
// the block, reads its tensors in the order listed and throws the weight
// file's error for the first missing or differently shaped one. Blocks are
// immutable after building and share their weights with every copy.
#include <cstdint>
#include <optional>

#include "speech-model/tensor/tensor.h"
#include "speech-model/weights/safetensors.h"

namespace orvik::speech {

// y = x · weightᵀ (+ bias) over the last dimension.
// Reads "weight" [out, in], then (with_bias) "bias" [out].
struct Linear {
    Tensor weight;
    std::optional<Tensor> bias;
    Tensor forward(const Tensor& x) const;
};
Linear build_linear(const WeightScope& scope, std::int64_t in, std::int64_t out, bool with_bias);

// (x − mean) / sqrt(population variance + eps) · weight + bias over the last
// dimension. Affine: reads "weight" [n] then "bias" [n]; otherwise reads
// nothing and uses ones and zeros. Used with eps 1e-5 for "norm1", "norm2"
// and "out_norm", with 1e-6 for the flow network's "in_ln" and "norm_final".
struct LayerNorm {
    std::optional<Tensor> weight;
    std::optional<Tensor> bias;
    double eps = 1e-5;
    Tensor forward(const Tensor& x) const;
};
LayerNorm build_layer_norm(const WeightScope& scope, std::int64_t n, double eps, bool affine);

// Per-channel scale over the last dimension. Reads "scale" [n].
struct LayerScale {
    Tensor scale;
    Tensor forward(const Tensor& x) const;
};
LayerScale build_layer_scale(const WeightScope& scope, std::int64_t n);

// x · alpha / sqrt(v + eps) over the last dimension, v the unbiased variance
// (divisor n − 1) of x; x itself is not centred. Reads "alpha" [n].
// Example: [1, 2, 3] with alpha 1 and eps 1e-5 gives ≈ [0.999995, 1.99999, 2.999985].
struct RmsNorm {
    Tensor alpha;
    double eps = 1e-5;
    Tensor forward(const Tensor& x) const;
};
RmsNorm build_rms_norm(const WeightScope& scope, std::int64_t n, double eps);

// x ⊙ (1 + scale) + shift, shift and scale [1, C] broadcast over the rows of x.
Tensor modulate(const Tensor& x, const Tensor& shift, const Tensor& scale);

// Shift, scale and an optional gate, each [1, C].
struct Modulation {
    Tensor shift;
    Tensor scale;
    std::optional<Tensor> gate;
};

// Sinusoidal time embedding to width C: features [cos(t·f), sin(t·f)] of the
// 128 frequencies f_k = exp(k · (−ln P / 128)), then "mlp.0" (Linear 256 → C),
// SiLU, "mlp.2" (Linear C → C) and "mlp.3" (RmsNorm, eps 1e-5).
// Reads mlp.0 weight [C, 256], bias [C]; mlp.2 weight [C, C], bias [C];
// mlp.3 alpha [C]. The frequency width F is 256 in this model.
struct TimeEmbedder {
    Tensor freqs;  // [F / 2]
    Linear mlp0;
    Linear mlp2;
    RmsNorm mlp3;
    // t: [B] or [B, 1] times; returns [B, C].
    Tensor forward(const Tensor& t) const;
};
TimeEmbedder build_time_embedder(const WeightScope& scope, std::int64_t width, std::int64_t freq_width,
                                 float max_period);

// Residual block of the flow network, width C. Reads "in_ln" weight, bias
// [C] (eps 1e-6); "mlp.0" and "mlp.2" weight [C, C], bias [C];
// "adaLN_modulation.1" weight [3C, C], bias [3C] (applied by the flow network,
// not by forward). forward: x + mlp(modulate(in_ln(x))) ⊙ gate (no gate: x +
// mlp(..)), mlp = mlp.2(SiLU(mlp.0(.))).
struct ResBlock {
    LayerNorm in_ln;
    Linear mlp0;
    Linear mlp2;
    Linear ada_ln;
    Tensor forward(const Tensor& x, const Modulation& m) const;
};
ResBlock build_res_block(const WeightScope& scope, std::int64_t width);

// Output layer of the flow network, width C to O. "norm_final" reads nothing
// (eps 1e-6, unit weight); reads "linear" weight [O, C], bias [O];
// "adaLN_modulation.1" weight [2C, C], bias [2C]. forward:
// linear(modulate(norm_final(x))); the gate is not used.
struct FinalLayer {
    LayerNorm norm_final;
    Linear linear;
    Linear ada_ln;
    Tensor forward(const Tensor& x, const Modulation& m) const;
};
FinalLayer build_final_layer(const WeightScope& scope, std::int64_t width, std::int64_t out);

}  // namespace orvik::speech
