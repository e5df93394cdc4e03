/*
 * Runs input through a chain of transformer layers, piece by piece, with everything that must
 * outlive a call kept in the caller's StreamingState. The stream position is read once per call;
 * then each layer takes the previous layer's output and updates its own cache entry. The projected
 * variant wraps such a stack for channel-first data: it transposes, projects to the stack's width
 * where the widths differ, and derives its outputs from one shared final result.
 */
#include "speech-model/models/transformer.h"

#include <fmt/format.h>

namespace orvik::speech {

TransformerStack build_transformer_stack(std::int64_t d_model, std::int64_t num_heads, std::int64_t num_layers,
                                         bool layer_scale, std::int64_t ff_dim, std::optional<std::int64_t> context,
                                         float max_period, const std::string& name, const WeightScope& scope) {
    // Has to precede the division below, which is undefined for zero heads.
    if (num_heads < 1) throw Error("a transformer stack needs at least one head");
    TransformerStack stack;
    stack.name = name;
    stack.rotary_freqs = rotary_frequencies(max_period, d_model / num_heads);
    for (std::int64_t i = 0; i < num_layers; ++i) {
        const auto index = static_cast<std::size_t>(i);
        // The name becomes the prefix of the layer's state key, while the scope only locates
        // weights. streaming_transformer_forward looks up ".layers.0.self_attn" by that same name,
        // so the two spellings must change together.
        stack.layers.push_back(build_transformer_layer(d_model, num_heads, ff_dim, context, stack.rotary_freqs,
                                                       layer_scale, name + ".layers." + std::to_string(i),
                                                       scope.child("layers", index)));
    }
    return stack;
}

void reserve_transformer_positions(const TransformerStack& stack, StreamingState& state, std::int64_t more) {
    // Layers with a fixed context, or without a state entry yet, are skipped, so a call before the
    // first forward has no effect.
    for (const TransformerLayer& layer : stack.layers) reserve_attention_positions(layer.self_attn, state, more);
}

Tensor streaming_transformer_forward(const TransformerStack& stack, const Tensor& x, StreamingState& state) {
    std::uint64_t pos = 0, len = 0;
    // Read before the loop because layer 0 overwrites its own entry. With 10 positions done and a
    // piece of 4, layer 0 stores 14, yet layer 1 must still rotate from 10.
    auto it = state.find(stack.name + ".layers.0.self_attn");
    if (it != state.end()) {
        auto [p, l, h] = read_attention_state(it->second);
        (void)h;
        pos = p;
        len = l;
    }
    Tensor y = x;
    for (const TransformerLayer& layer : stack.layers) y = transformer_layer_forward(layer, y, state, pos, len);
    return y;
}

ProjectedTransformer build_projected_transformer(std::int64_t input_dimension,
                                                 const std::vector<std::int64_t>& output_dimensions,
                                                 std::int64_t d_model, std::int64_t num_heads, std::int64_t num_layers,
                                                 float layer_scale_value, std::int64_t context, float max_period,
                                                 std::int64_t dim_feedforward, const std::string& name,
                                                 const WeightScope& scope) {
    (void)layer_scale_value;
    ProjectedTransformer m;
    m.transformer = build_transformer_stack(d_model, num_heads, num_layers, true, dim_feedforward, context, max_period,
                                            name + ".transformer", scope.child("transformer"));
    if (input_dimension != d_model) m.input_proj = build_linear(scope.child("input_proj"), input_dimension, d_model, false);
    for (std::size_t i = 0; i < output_dimensions.size(); ++i) {
        if (output_dimensions[i] == d_model) {
            // An empty slot keeps output_projs aligned with output_dimensions and makes forward
            // pass the stack's result through unprojected.
            m.output_projs.emplace_back();
        } else {
            m.output_projs.emplace_back(
                build_linear(scope.child("output_projs", i), d_model, output_dimensions[i], false));
        }
    }
    m.input_dimension = input_dimension;
    m.d_model = d_model;
    m.output_dimensions = output_dimensions;
    return m;
}

std::vector<Tensor> projected_transformer_forward(const ProjectedTransformer& module, const Tensor& x,
                                                  StreamingState& state) {
    if (x.rank() != 3 || x.dim(1) != module.input_dimension)
        throw Error(fmt::format("projected transformer: input {} for {} channels", shape_text(x.shape()),
                                module.input_dimension));
    Tensor h = x.transpose(1, 2);
    if (module.input_proj) h = module.input_proj->forward(h);
    Tensor y = streaming_transformer_forward(module.transformer, h.contiguous(), state);
    std::vector<Tensor> outputs;
    for (const auto& proj : module.output_projs) {
        Tensor z = proj ? proj->forward(y) : y;
        outputs.push_back(z.transpose(1, 2).contiguous());
    }
    return outputs;
}

}  // namespace orvik::speech
