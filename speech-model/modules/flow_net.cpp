/*
 * Turns noise into a latent by integrating a learned velocity, with the conditioning work kept out
 * of the integration loop. build_time_conditions depends only on the network and the step count,
 * so its rows can serve many frames. precompute_flow_modulations adds one frame's condition to
 * those rows and runs each modulation layer once for all steps together. integrate_flow then walks
 * the resulting lists in order and calls flow_net_forward once per list. Position inside a list is
 * the only link between a modulation and the block that uses it.
 */
#include "speech-model/modules/flow_net.h"

#include <fmt/format.h>

#include "speech-model/tensor/ops.h"

namespace orvik::speech {

FlowNet build_flow_net(const WeightScope& scope, std::int64_t in_width, std::int64_t width, std::int64_t out_width,
                       std::int64_t cond_width, std::int64_t depth, int num_time_conds, float max_period) {
    // time_embed holds exactly two embedders and build_time_conditions divides their sum by
    // num_time_conds, so any other count would no longer give their mean.
    if (num_time_conds != 2)
        throw Error(fmt::format("the flow network has two time embedders, not {}", num_time_conds));
    FlowNet net;
    net.width = width;
    net.num_time_conds = num_time_conds;
    for (std::size_t i = 0; i < 2; ++i)
        net.time_embed[i] = build_time_embedder(scope.child("time_embed", i), width, 256, max_period);
    net.cond_embed = build_linear(scope.child("cond_embed"), cond_width, width, true);
    net.input_proj = build_linear(scope.child("input_proj"), in_width, width, true);
    for (std::int64_t j = 0; j < depth; ++j)
        net.res_blocks.push_back(build_res_block(scope.child("res_blocks", static_cast<std::size_t>(j)), width));
    net.final_layer = build_final_layer(scope.child("final_layer"), width, out_width);
    return net;
}

Tensor build_time_conditions(const FlowNet& net, std::int64_t steps) {
    if (steps <= 0) throw Error("flow decoding needs at least one step");
    Tensor out = Tensor::zeros({steps, net.width});
    for (std::int64_t i = 0; i < steps; ++i) {
        // For 4 steps, row 1 gets s = 0.25 and t = 0.5. Both quotients are formed in double and
        // rounded once, so the end of one step is the same float as the start of the next.
        const auto s = static_cast<float>(static_cast<double>(i) / static_cast<double>(steps));
        const auto t = static_cast<float>(static_cast<double>(i + 1) / static_cast<double>(steps));
        Tensor a = net.time_embed[0].forward(Tensor::from_values({1}, {s}));
        Tensor b = net.time_embed[1].forward(Tensor::from_values({1}, {t}));
        const float divisor = static_cast<float>(net.num_time_conds);
        for (std::int64_t c = 0; c < net.width; ++c)
            out.data()[i * net.width + c] = (a.data()[c] + b.data()[c]) / divisor;
    }
    return out;
}

std::vector<std::vector<Modulation>> precompute_flow_modulations(const FlowNet& net, const Tensor& cond,
                                                                 const Tensor& time_conditions) {
    if (time_conditions.rank() != 2 || cond.numel() != time_conditions.dim(1))
        throw Error(fmt::format("flow modulations: condition {} for time conditions {}", shape_text(cond.shape()),
                                shape_text(time_conditions.shape())));
    const std::int64_t N = time_conditions.dim(0), C = time_conditions.dim(1);
    // The sum is formed in a copy, which leaves the caller's time conditions usable for the next
    // frame.
    Tensor y = time_conditions.clone();
    Tensor c = cond.contiguous();
    for (std::int64_t i = 0; i < N; ++i)
        for (std::int64_t j = 0; j < C; ++j) y.data()[i * C + j] += c.data()[j];
    silu_inplace(y);
    std::vector<std::vector<Modulation>> lists(static_cast<std::size_t>(N));
    // Each call appends one entry to every step's list, so the order of the calls fixes the order
    // inside the lists. With width 512 and three parts, m has 1536 columns: shift in 0..511, scale
    // in 512..1023, gate in 1024..1535.
    auto split = [&](const Linear& layer, int parts) {
        Tensor m = layer.forward(y);  // [N, parts·C']
        const std::int64_t w = m.dim(1) / parts;
        for (std::int64_t i = 0; i < N; ++i) {
            Tensor row = m.narrow(0, i, 1);
            Modulation mod;
            mod.shift = row.narrow(1, 0, w).contiguous();
            mod.scale = row.narrow(1, w, w).contiguous();
            if (parts == 3) mod.gate = row.narrow(1, 2 * w, w).contiguous();
            lists[static_cast<std::size_t>(i)].push_back(std::move(mod));
        }
    };
    // flow_net_forward takes entry j for block j and the last entry for the final layer, so the
    // blocks go first and in order.
    for (const ResBlock& rb : net.res_blocks) split(rb.ada_ln, 3);
    split(net.final_layer.ada_ln, 2);
    return lists;
}

Tensor flow_net_forward(const FlowNet& net, const Tensor& x, const std::vector<Modulation>& list) {
    if (list.size() != net.res_blocks.size() + 1)
        throw Error(fmt::format("flow network: {} modulations for {} blocks", list.size(), net.res_blocks.size()));
    Tensor h = net.input_proj.forward(x);
    for (std::size_t j = 0; j < net.res_blocks.size(); ++j) h = net.res_blocks[j].forward(h, list[j]);
    return net.final_layer.forward(h, list.back());
}

Tensor integrate_flow(const FlowNet& net, const std::vector<std::vector<Modulation>>& lists, const Tensor& noise) {
    // The steps update this copy, not the caller's noise; with no lists it is returned unchanged.
    Tensor x = noise.clone();
    if (lists.empty()) return x;
    const auto dt = static_cast<float>(1.0 / static_cast<double>(lists.size()));
    for (const auto& list : lists) {
        Tensor v = flow_net_forward(net, x, list);
        // The update below pairs elements by flat index, so the output width must equal the input
        // width.
        if (v.shape() != x.shape())
            throw Error(fmt::format("flow network: velocity {} for latent {}", shape_text(v.shape()),
                                    shape_text(x.shape())));
        for (std::int64_t i = 0, n = x.numel(); i < n; ++i) x.data()[i] += v.data()[i] * dt;
    }
    return x;
}

}  // namespace orvik::speech
