// The flow network and its blocks against a plain double-precision reference.
#include <gtest/gtest.h>

#include "reference.h"
#include "speech-model/modules/flow_net.h"
#include "support/file_helpers.h"

namespace orvik::speech::test {
namespace {

using orvik::testing::error_of;

// L is the width of the latent going in and out, C the hidden width and D the width of the raw
// condition. They differ from one another, so swapped dimensions in a weight show up as a shape
// mismatch.
constexpr std::int64_t L = 4, C = 8, D = 6, kDepth = 2;

void add_linear(Weights& w, const std::string& p, std::int64_t in, std::int64_t out) {
    w.add(p + ".weight", {out, in});
    w.add(p + ".bias", {out});
}

void add_flow_net(Weights& w, const std::string& p) {
    for (int i = 0; i < 2; ++i) {
        const std::string t = p + ".time_embed." + std::to_string(i);
        // The 256 inputs are 128 cosines followed by 128 sines of the time. Index 1 of the `mlp`
        // is the activation, which has no tensors, so the names go from 0 to 2.
        add_linear(w, t + ".mlp.0", 256, C);
        add_linear(w, t + ".mlp.2", C, C);
        w.add(t + ".mlp.3.alpha", {C});
    }
    add_linear(w, p + ".cond_embed", D, C);
    add_linear(w, p + ".input_proj", L, C);
    for (int j = 0; j < kDepth; ++j) {
        const std::string r = p + ".res_blocks." + std::to_string(j);
        w.add(r + ".in_ln.weight", {C});
        w.add(r + ".in_ln.bias", {C});
        add_linear(w, r + ".mlp.0", C, C);
        add_linear(w, r + ".mlp.2", C, C);
        // Three values per channel are needed here: shift, scale and gate. The final layer below
        // has no gate and so takes 2 * C.
        add_linear(w, r + ".adaLN_modulation.1", C, 3 * C);
    }
    add_linear(w, p + ".final_layer.linear", C, L);
    add_linear(w, p + ".final_layer.adaLN_modulation.1", C, 2 * C);
}

Vec lin(const Weights& w, const std::string& p, const Vec& x, std::int64_t in, std::int64_t out) {
    Vec b = w.values(p + ".bias");
    return ref_linear(x, in, w.values(p + ".weight"), out, &b);
}

Vec ref_time_embed(const Weights& w, const std::string& p, double t) {
    Vec e(256);
    // Rounded to float on purpose of matching: the frequencies exp(k * factor) = 10000^(-k / 128)
    // are single precision, and only the cosine and sine are taken in double. For k = 1 this gives
    // 0.930572.
    const float factor = static_cast<float>(-static_cast<double>(std::log(10000.0f)) / 128.0);
    for (int k = 0; k < 128; ++k) {
        const float f = std::exp(static_cast<float>(k) * factor);
        const double a = static_cast<float>(t) * f;
        e[k] = std::cos(a);
        e[128 + k] = std::sin(a);
    }
    Vec h = map(lin(w, p + ".mlp.0", e, 256, C), ref_silu);
    h = lin(w, p + ".mlp.2", h, C, C);
    return ref_rms_norm(h, C, w.values(p + ".mlp.3.alpha"), 1e-5);
}

// The velocity at x for condition c and times (s, t).
Vec ref_velocity(const Weights& w, const std::string& p, const Vec& x, const Vec& cond, double s, double t) {
    Vec a = ref_time_embed(w, p + ".time_embed.0", s), b = ref_time_embed(w, p + ".time_embed.1", t);
    Vec y(C);
    // Start and end time each have their own embedder, and their results are averaged before the
    // condition is added. The activation is applied once here, so the modulation layers below are
    // plain linear maps of `y`.
    for (int i = 0; i < C; ++i) y[i] = ref_silu((a[i] + b[i]) / 2.0 + cond[i]);
    Vec h = lin(w, p + ".input_proj", x, L, C);
    for (int j = 0; j < kDepth; ++j) {
        const std::string r = p + ".res_blocks." + std::to_string(j);
        Vec m = lin(w, r + ".adaLN_modulation.1", y, C, 3 * C);
        Vec lw = w.values(r + ".in_ln.weight"), lb = w.values(r + ".in_ln.bias");
        Vec g = ref_layer_norm(h, C, &lw, &lb, 1e-6);
        // `m` holds the shift in [0, C), the scale in [C, 2C) and the gate in [2C, 3C). The scale
        // is taken around 1, so zero shift and scale leave the normalised values as they are.
        for (int i = 0; i < C; ++i) g[i] = g[i] * (1 + m[C + i]) + m[i];
        g = lin(w, r + ".mlp.2", map(lin(w, r + ".mlp.0", g, C, C), ref_silu), C, C);
        // The gate weighs the branch and not `h` itself, so a gate of zero turns the block into a
        // pass-through.
        for (int i = 0; i < C; ++i) h[i] += g[i] * m[2 * C + i];
    }
    Vec m = lin(w, p + ".final_layer.adaLN_modulation.1", y, C, 2 * C);
    // The final normalisation has no learned weight or bias, which is why no tensors for it are
    // added above.
    Vec g = ref_layer_norm(h, C, nullptr, nullptr, 1e-6);
    for (int i = 0; i < C; ++i) g[i] = g[i] * (1 + m[C + i]) + m[i];
    return lin(w, p + ".final_layer.linear", g, C, L);
}

TEST(SpeechFlowNet, IntegratesLikeTheReference) {
    Weights w;
    add_flow_net(w, "flow_lm.flow_net");
    FlowNet net = build_flow_net(w.open("flow_lm.flow_net"), L, C, L, D, kDepth, 2, 10000.0f);
    Tensor h = w.rng().tensor({1, D});
    Tensor noise = w.rng().tensor({1, L});
    // The condition is embedded once, outside the velocity, because it stays the same for all
    // steps. `ref_velocity` expects the embedded form of width C and not the raw one of width D.
    Vec cond = lin(w, "flow_lm.flow_net.cond_embed", to_double(h), D, C);
    Tensor c = net.cond_embed.forward(h);
    expect_close(c, cond, 1e-5, "cond_embed");
    for (std::int64_t steps : {1, 2, 3}) {
        Tensor tc = build_time_conditions(net, steps);
        EXPECT_EQ(tc.shape(), (Shape{steps, C}));
        Tensor latent = integrate_flow(net, precompute_flow_modulations(net, c, tc), noise);
        Vec x = to_double(noise);
        for (std::int64_t i = 0; i < steps; ++i) {
            // Step i spans i / steps to (i + 1) / steps. With three steps the second runs from 1/3
            // to 2/3 and moves `x` by a third of the velocity found at its current place.
            Vec v = ref_velocity(w, "flow_lm.flow_net", x, cond, double(i) / steps, double(i + 1) / steps);
            for (int k = 0; k < L; ++k) x[k] += v[k] / steps;
        }
        expect_close(latent, x, 2e-5, "latent");
    }
    EXPECT_EQ(error_of([&] { build_time_conditions(net, 0); }), "flow decoding needs at least one step");
}

TEST(SpeechFlowNet, ZeroGatesLeaveOnlyTheFinalLayer) {
    Weights w;
    add_flow_net(w, "n");
    FlowNet net = build_flow_net(w.open("n"), L, C, L, D, kDepth, 2, 10000.0f);
    Tensor x = w.rng().tensor({1, L});
    auto lists = precompute_flow_modulations(net, w.rng().tensor({1, C}), build_time_conditions(net, 1));
    ASSERT_EQ(lists.size(), 1u);
    // The list has one entry per residual block and a last one for the final layer, here 2 + 1 =
    // 3. Only the block entries carry a gate, so the loop below stops before the last.
    ASSERT_EQ(lists[0].size(), static_cast<std::size_t>(kDepth + 1));
    EXPECT_FALSE(lists[0].back().gate.has_value());
    for (int j = 0; j < kDepth; ++j) lists[0][j].gate = Tensor::zeros({1, C});
    Tensor v = flow_net_forward(net, x, lists[0]);
    // With the block gates at zero the hidden values stay equal to the projected input, so the
    // result is the final layer applied to it directly. This would break if the gate were also
    // applied to the skip path.
    expect_same(v, net.final_layer.forward(net.input_proj.forward(x), lists[0].back()), 1e-6);
}

TEST(SpeechFlowNet, BuildReportsTheFirstMissingTensorInOrder) {
    Weights w;
    add_flow_net(w, "n");
    w.remove("n.final_layer.adaLN_modulation.1.weight");
    EXPECT_EQ(error_of([&] { build_flow_net(w.open("n"), L, C, L, D, kDepth, 2, 10000.0f); }),
              "cannot find tensor n.final_layer.adaLN_modulation.1.weight");
    // The tensor goes back with its proper shape so that the next error can only come from the two
    // changes below. The wrong `in_ln.bias` must be reported first, since a block reads its
    // normalisation before its `mlp`.
    w.add("n.final_layer.adaLN_modulation.1.weight", {2 * C, C});
    w.add("n.res_blocks.1.in_ln.bias", {C + 1});
    w.remove("n.res_blocks.1.mlp.0.weight");
    EXPECT_EQ(error_of([&] { build_flow_net(w.open("n"), L, C, L, D, kDepth, 2, 10000.0f); }),
              "shape mismatch for n.res_blocks.1.in_ln.bias: expected [8], found [9]");
}

TEST(SpeechBlocks, TimeEmbedderAndModulateEdgeCases) {
    Weights w;
    add_flow_net(w, "n");
    FlowNet net = build_flow_net(w.open("n"), L, C, L, D, kDepth, 2, 10000.0f);
    const TimeEmbedder& te = net.time_embed[0];
    EXPECT_FLOAT_EQ(te.freqs.data()[0], 1.0f);
    EXPECT_NEAR(te.freqs.data()[1], 0.930572, 1e-6);
    EXPECT_NEAR(te.freqs.data()[127], 1.0746e-4, 1e-8);
    // Times may come as [2] or as [2, 1] and must give bit-identical rows, so the tolerance below
    // is 0. Row 1 holds the embedding of 0.75.
    Tensor a = te.forward(Tensor::from_values({2}, {0.25f, 0.75f}));
    Tensor b = te.forward(Tensor::from_values({2, 1}, {0.25f, 0.75f}));
    expect_same(a, b, 0);
    expect_close(a.narrow(0, 1, 1), ref_time_embed(w, "n.time_embed.0", 0.75), 1e-5);
    Tensor x = w.rng().tensor({3, C});
    expect_same(modulate(x, Tensor::zeros({1, C}), Tensor::zeros({1, C})), x, 0);
    Tensor s = w.rng().tensor({1, C});
    // Modulation is x * (1 + scale) + shift, so a scale of -1 wipes out `x` and leaves the shift.
    // All three rows of the result must then equal `s`, which also shows that one row of shift and
    // scale serves the whole batch.
    Tensor minus = Tensor::from_values({1, C}, std::vector<float>(C, -1.0f));
    Tensor m = modulate(x, s, minus);
    for (int r = 0; r < 3; ++r) expect_same(m.narrow(0, r, 1), s, 0);
}

}  // namespace
}  // namespace orvik::speech::test
