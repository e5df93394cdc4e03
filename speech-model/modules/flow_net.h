#pragma once
// The flow network: the flow language model's output head. It turns noise
// [1, L] into the next latent frame under a condition [1, C] (the transformer
// output after "cond_embed"), by explicit Euler steps over a learned velocity.
//
// Weights under its scope ("flow_lm.flow_net"), read in this order:
//   time_embed.0, time_embed.1   TimeEmbedder (C, 256, P) each
//   cond_embed                   Linear D → C (weight [C, D], bias [C])
//   input_proj                   Linear L → C
//   res_blocks.<j>, j < depth    ResBlock (C)
//   final_layer                  FinalLayer (C → output width)
// Full size: L = 32, C = 512, D = 1024, depth 6 (66 tensors).
//
// Use per chunk and frame:
//   tc = build_time_conditions(net, N);                      // once per chunk, [N, C]
//   c = net.cond_embed.forward(h_last);                      // [1, C]
//   lists = precompute_flow_modulations(net, c, tc);         // N lists of depth + 1
//   x = noise; for each list: x += flow_net_forward(net, x, list) · (1/N)
// integrate_flow does the last line.
#include <cstdint>
#include <vector>

#include "speech-model/modules/mlp.h"

namespace orvik::speech {

struct FlowNet {
    TimeEmbedder time_embed[2];
    Linear cond_embed;
    Linear input_proj;
    std::vector<ResBlock> res_blocks;
    FinalLayer final_layer;
    std::int64_t width = 0;
    int num_time_conds = 2;
};

// Builds from the scope; num_time_conds must be 2 (the two time embedders).
FlowNet build_flow_net(const WeightScope& scope, std::int64_t in_width, std::int64_t width, std::int64_t out_width,
                       std::int64_t cond_width, std::int64_t depth, int num_time_conds, float max_period);

// Row i = (time_embed.0(i/N) + time_embed.1((i+1)/N)) / 2: [N, C]. N = 0
// throws "flow decoding needs at least one step".
Tensor build_time_conditions(const FlowNet& net, std::int64_t steps);

// One list per Euler step: the residual blocks' modulations (shift, scale,
// gate; thirds of adaLN_modulation.1(SiLU(tc_i + cond))) then the final
// layer's (shift, scale; halves). cond [1, C], time conditions [N, C].
std::vector<std::vector<Modulation>> precompute_flow_modulations(const FlowNet& net, const Tensor& cond,
                                                                 const Tensor& time_conditions);

// The velocity [1, L] at x [1, L] under one step's list.
Tensor flow_net_forward(const FlowNet& net, const Tensor& x, const std::vector<Modulation>& list);

// x = noise; for each list in order x = x + v · (1/N), 1/N formed in double.
Tensor integrate_flow(const FlowNet& net, const std::vector<std::vector<Modulation>>& lists, const Tensor& noise);

}  // namespace orvik::speech
