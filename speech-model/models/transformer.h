#pragma once
// Transformer stacks and the codec's projected transformer.
//
// TransformerStack: layers i = 0 .. n − 1 named name + ".layers." + i, built
// from scope "layers.<i>" with one shared rotary table. The flow language
// model's stack ("flow_lm.transformer": E 1024, H 16, F 4096, 6 layers, no
// context, no layer scales) keeps its keys without limit; the codec's stacks
// ("codec.decoder_transformer.transformer": E 512, H 8, F 2048, 2 layers,
// context 250, layer scales) slide a window of 250 positions.
//
// A forward call reads (pos, l) of the first layer's attention entry
// (name + ".layers.0.self_attn"; 0 and 0 when absent) once, before any layer
// runs, and hands them to every layer as the stack position (the rotary
// offset) and the stack length. Whole input vs. the same input in pieces
// gives the same output. After an error the state may be partly advanced and
// must be discarded.
//
// ProjectedTransformer (codec): input [B, input_dimension, T] → list of
// outputs [B, d_i, T]. Weights under its scope: "input_proj.weight"
// [d_model, input_dimension] when the widths differ; "output_projs.<i>.weight"
// [d_i, d_model] for each output whose width differs from d_model;
// "transformer.layers.<j>..." the stack (named scope name + ".transformer").
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "speech-model/modules/attention.h"

namespace orvik::speech {

struct TransformerStack {
    std::vector<TransformerLayer> layers;
    std::string name;
    Tensor rotary_freqs;
};

TransformerStack build_transformer_stack(std::int64_t d_model, std::int64_t num_heads, std::int64_t num_layers,
                                         bool layer_scale, std::int64_t ff_dim, std::optional<std::int64_t> context,
                                         float max_period, const std::string& name, const WeightScope& scope);

// Room for `more` positions in every layer's growing cache
// (reserve_attention_positions).
void reserve_transformer_positions(const TransformerStack& stack, StreamingState& state, std::int64_t more);

// x [B, T, d_model] → [B, T, d_model].
Tensor streaming_transformer_forward(const TransformerStack& stack, const Tensor& x, StreamingState& state);

struct ProjectedTransformer {
    TransformerStack transformer;
    std::optional<Linear> input_proj;
    std::vector<std::optional<Linear>> output_projs;
    std::int64_t input_dimension = 0;
    std::int64_t d_model = 0;
    std::vector<std::int64_t> output_dimensions;
};

// `layer_scale_value` is accepted and not used: the scales come from the weights.
ProjectedTransformer build_projected_transformer(std::int64_t input_dimension,
                                                 const std::vector<std::int64_t>& output_dimensions,
                                                 std::int64_t d_model, std::int64_t num_heads, std::int64_t num_layers,
                                                 float layer_scale_value, std::int64_t context, float max_period,
                                                 std::int64_t dim_feedforward, const std::string& name,
                                                 const WeightScope& scope);

std::vector<Tensor> projected_transformer_forward(const ProjectedTransformer& module, const Tensor& x,
                                                  StreamingState& state);

}  // namespace orvik::speech
