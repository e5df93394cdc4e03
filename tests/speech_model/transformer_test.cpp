// Attention, the streaming transformer and the projected transformer against a
// whole-sequence reference, and whole input against pieces of every size.
#include <gtest/gtest.h>

#include <optional>

#include "reference.h"
#include "speech-model/models/transformer.h"
#include "speech-model/modules/sdpa.h"
#include "support/file_helpers.h"

namespace orvik::speech::test {
namespace {

using orvik::testing::error_of;

// Checks that attention and transformer stacks give the same output however a sequence is split,
// and that their caches hold the expected counters. add_stack puts random weights under the names
// the builder reads; ref_stack then computes the whole sequence from those weights, while
// run_in_pieces sends it through the real stack with one StreamingState. That state maps a layer's
// key to its k_buf and v_buf buffers and to the counters pos, l and head, which must carry over
// from piece to piece in order. Later tests prepare such entries by hand to reach growth,
// wrap-around and truncation, and the last ones test masks, the attention kernel and ring windows
// alone.
struct StackShape {
    // E must divide by H, and E / H must be even because rotation works on pairs; the defaults
    // give heads of width 4.
    std::int64_t E = 8, H = 2, F = 16, layers = 2;
    // Without a value a position sees everything before it; with one it sees that many positions,
    // itself included.
    std::optional<std::int64_t> context;
    bool layer_scale = false;
};

void add_stack(Weights& w, const std::string& p, const StackShape& s) {
    for (int i = 0; i < s.layers; ++i) {
        const std::string l = p + ".layers." + std::to_string(i);
        // One matrix yields queries, keys and values together, hence 3E outputs.
        w.add(l + ".self_attn.in_proj.weight", {3 * s.E, s.E}, 0.5f);
        w.add(l + ".self_attn.out_proj.weight", {s.E, s.E}, 0.5f);
        w.add(l + ".norm1.weight", {s.E});
        w.add(l + ".norm1.bias", {s.E});
        w.add(l + ".norm2.weight", {s.E});
        w.add(l + ".norm2.bias", {s.E});
        w.add(l + ".linear1.weight", {s.F, s.E});
        w.add(l + ".linear2.weight", {s.E, s.F});
        // The scales exist only on request, so this flag must agree with the one given to the
        // builder.
        if (s.layer_scale) {
            w.add(l + ".layer_scale_1.scale", {s.E});
            w.add(l + ".layer_scale_2.scale", {s.E});
        }
    }
}

// The stack over a whole sequence x [B, S, E] starting at position 0.
Vec ref_stack(const Weights& w, const std::string& p, const StackShape& s, Vec x, std::int64_t B, std::int64_t S) {
    const std::int64_t E = s.E, H = s.H, Dh = E / H;
    // Frequency j is 10000^(-2j / Dh), so heads of width 4 get 1 and 0.01. The 10000 must match
    // the value passed to the builders.
    const float m = std::log(10000.0f) * -2.0f / static_cast<float>(Dh);
    for (int li = 0; li < s.layers; ++li) {
        const std::string l = p + ".layers." + std::to_string(li);
        Vec n1w = w.values(l + ".norm1.weight"), n1b = w.values(l + ".norm1.bias");
        // Normalisation comes before attention. Each position's row of qkv holds E query values,
        // then E keys, then E values, and the offsets below depend on this order.
        Vec qkv = ref_linear(ref_layer_norm(x, E, &n1w, &n1b, 1e-5), E, w.values(l + ".self_attn.in_proj.weight"), 3 * E,
                             nullptr);
        // Rotate queries and keys in place.
        for (std::int64_t b = 0; b < B; ++b)
            for (std::int64_t t = 0; t < S; ++t)
                for (int part = 0; part < 2; ++part)
                    for (std::int64_t h = 0; h < H; ++h)
                        for (std::int64_t j = 0; j < Dh / 2; ++j) {
                            const float freq = std::exp(static_cast<float>(j) * m);
                            // The product is rounded to float before the sine and cosine are taken
                            // in double.
                            const double angle = freq * static_cast<float>(t);
                            // Part 0 is the queries and part 1 the keys; the values are not
                            // rotated. A pair is two neighbouring elements, 2j and 2j + 1, of one
                            // head.
                            double* pr = &qkv[(b * S + t) * 3 * E + part * E + h * Dh + 2 * j];
                            // Both elements are read first because the next line overwrites pr[0]
                            // while the second still needs it.
                            const double a = pr[0], c = pr[1];
                            pr[0] = a * std::cos(angle) - c * std::sin(angle);
                            pr[1] = a * std::sin(angle) + c * std::cos(angle);
                        }
        Vec att(static_cast<std::size_t>(B * S * E));
        for (std::int64_t b = 0; b < B; ++b)
            for (std::int64_t h = 0; h < H; ++h) {
                // Gathers one head's slices into dense [S, Dh] arrays for the reference.
                Vec q(S * Dh), k(S * Dh), v(S * Dh);
                for (std::int64_t t = 0; t < S; ++t)
                    for (std::int64_t i = 0; i < Dh; ++i) {
                        q[t * Dh + i] = qkv[(b * S + t) * 3 * E + h * Dh + i];
                        k[t * Dh + i] = qkv[(b * S + t) * 3 * E + E + h * Dh + i];
                        v[t * Dh + i] = qkv[(b * S + t) * 3 * E + 2 * E + h * Dh + i];
                    }
                // With a context of 5, row 7 sees keys 3 to 7; without one it sees 0 to 7. Later
                // keys stay hidden, which is what makes feeding in pieces possible at all.
                Vec o = ref_attention_head(q, k, v, S, S, Dh, 1.0 / std::sqrt(double(Dh)), [&](auto r, auto j) {
                    return j <= r && (!s.context || j > r - *s.context);
                });
                for (std::int64_t t = 0; t < S; ++t)
                    for (std::int64_t i = 0; i < Dh; ++i) att[(b * S + t) * E + h * Dh + i] = o[t * Dh + i];
            }
        Vec a = ref_linear(att, E, w.values(l + ".self_attn.out_proj.weight"), E, nullptr);
        if (s.layer_scale) {
            // Channels are innermost, so i % E picks the channel's factor; it applies to the
            // branch before the residual sum.
            Vec sc = w.values(l + ".layer_scale_1.scale");
            for (std::size_t i = 0; i < a.size(); ++i) a[i] *= sc[i % E];
        }
        // The residual adds the input as it was before normalisation, and the second norm then
        // reads this sum.
        Vec x1 = plus(x, a);
        Vec n2w = w.values(l + ".norm2.weight"), n2b = w.values(l + ".norm2.bias");
        Vec f = map(ref_linear(ref_layer_norm(x1, E, &n2w, &n2b, 1e-5), E, w.values(l + ".linear1.weight"), s.F, nullptr),
                    ref_gelu);
        f = ref_linear(f, s.F, w.values(l + ".linear2.weight"), E, nullptr);
        if (s.layer_scale) {
            Vec sc = w.values(l + ".layer_scale_2.scale");
            for (std::size_t i = 0; i < f.size(); ++i) f[i] *= sc[i % E];
        }
        // This becomes the next layer's input; no norm follows the last layer.
        x = plus(x1, f);
    }
    return x;
}

// Feeds x [B, S, E] in pieces of the given sizes (cycled) to a fresh state.
Tensor run_in_pieces(const TransformerStack& stack, const Tensor& x, const std::vector<std::int64_t>& sizes) {
    // A new state for each run keeps one splitting from seeing another's cache.
    StreamingState state;
    std::vector<Tensor> outs;
    std::int64_t at = 0;
    for (std::size_t i = 0; at < x.dim(1); ++i) {
        // The last piece is cut to what is left: 23 positions in the irregular sizes give 3, 1, 7,
        // 2, 5 and then 5 instead of 11. Sizes must be positive, or the loop would not advance.
        const std::int64_t n = std::min(sizes[i % sizes.size()], x.dim(1) - at);
        // The calls must run in sequence order, since each one appends to the cache left by the
        // one before.
        outs.push_back(streaming_transformer_forward(stack, x.narrow(1, at, n), state));
        at += n;
    }
    return cat(outs, 1);
}

void check_stack(const StackShape& s, std::int64_t S, double tol) {
    Weights w;
    add_stack(w, "t", s);
    TransformerStack stack =
        build_transformer_stack(s.E, s.H, s.layers, s.layer_scale, s.F, s.context, 10000.0f, "t", w.open("t"));
    const std::int64_t B = 1;
    Tensor x = w.rng().tensor({B, S, s.E});
    Vec want = ref_stack(w, "t", s, to_double(x), B, S);
    // Runs from one position at a time up to the whole sequence in one call, against the same
    // reference.
    for (std::int64_t size = 1; size <= S; ++size)
        expect_close(run_in_pieces(stack, x, {size}), want, tol, "pieces of " + std::to_string(size));
    expect_close(run_in_pieces(stack, x, {3, 1, 7, 2, 5, 11, 4}), want, tol, "irregular pieces");
}

TEST(SpeechTransformer, GrowingCacheMatchesWholeSequence) {
    check_stack(StackShape{}, 70, 1e-4);  // crosses the capacities 64 and 128
}

TEST(SpeechTransformer, RingCacheMatchesWholeSequenceAcrossWrapAround) {
    StackShape s;
    // A ring of five wraps several times in 23 positions, and pieces longer than five exceed the
    // whole ring in one call.
    s.context = 5;
    s.layer_scale = true;
    check_stack(s, 23, 1e-4);
}

TEST(SpeechTransformer, BatchOfTwoMatchesEachSequenceAlone) {
    StackShape s;
    s.context = 4;
    Weights w;
    add_stack(w, "t", s);
    TransformerStack stack = build_transformer_stack(s.E, s.H, s.layers, false, s.F, s.context, 10000.0f, "t", w.open("t"));
    Tensor x = w.rng().tensor({2, 9, s.E});
    Tensor y = run_in_pieces(stack, x, {2});
    // Each sequence is referenced alone with a batch of 1, so values leaking between batch rows
    // would show as a difference.
    for (std::int64_t b = 0; b < 2; ++b)
        expect_close(y.narrow(0, b, 1), ref_stack(w, "t", s, to_double(x.narrow(0, b, 1)), 1, 9), 1e-4);
}

TEST(SpeechAttention, RotaryTableAndCounters) {
    Tensor f = rotary_frequencies(10000.0f, 64);
    // One frequency per pair of elements: 64 / 2 = 32.
    ASSERT_EQ(f.shape(), (Shape{32}));
    EXPECT_EQ(f.data()[0], 1.0f);
    // This is 10000^(-2/64).
    EXPECT_NEAR(f.data()[1], 0.749894, 1e-6);
    EXPECT_NEAR(f.data()[31], std::pow(10000.0, -62.0 / 64.0), 1e-9);

    ModuleState e;
    // Absent counters read as zero, in the order pos, l, head.
    EXPECT_EQ(read_attention_state(e), std::make_tuple(0ull, 0ull, 0ull));
    write_attention_positions(e, 125, 125, 0);
    EXPECT_EQ(std::get<std::uint32_t>(e["pos"]), 125u);
    EXPECT_EQ(std::get<std::int64_t>(e["l"]), 125);
    EXPECT_EQ(std::get<std::int64_t>(e["head"]), 0);
    // A negative length and a head of the wrong type are both read as 0 instead of failing, while
    // the intact pos is kept.
    e["l"] = std::int64_t{-4};
    e["head"] = Tensor::zeros({1});
    EXPECT_EQ(read_attention_state(e), std::make_tuple(125ull, 0ull, 0ull));
}

struct AttnFixture {
    Weights w;
    StreamingAttention attn;
    AttnFixture(std::optional<std::int64_t> context, std::int64_t E = 8, std::int64_t H = 2) {
        w.add("a.in_proj.weight", {3 * E, E});
        w.add("a.out_proj.weight", {E, E});
        // Weights are read under "a" but the state is kept under "m.self_attn"; the two names are
        // independent. Rotation works within a head, so the table is made for width E / H.
        attn = build_streaming_attention(E, H, rotary_frequencies(10000.0f, E / H), context, "m.self_attn", w.open("a"));
    }
    // Using at makes a missing entry throw instead of quietly creating one.
    ModuleState& entry(StreamingState& s) { return s.at("m.self_attn"); }
    // Buffers are [batch, heads, capacity, head width], so the capacity is dimension 2.
    static std::int64_t cap(ModuleState& e) { return std::get<Tensor>(e.at("k_buf")).dim(2); }
};

TEST(SpeechAttention, GrowingModeEntries) {
    AttnFixture f(std::nullopt);
    StreamingState state;
    // The last two arguments are position and cached length. They count separately: starting at 7
    // and 0, three inputs leave 10 and 3.
    streaming_attention_forward(f.attn, f.w.rng().tensor({1, 3, 8}), state, 7, 0);
    EXPECT_EQ(AttnFixture::cap(f.entry(state)), 64);
    EXPECT_EQ(read_attention_state(f.entry(state)), std::make_tuple(10ull, 3ull, 0ull));

    // A primed entry of capacity 125 grows to 256; its own buffers stay untouched.
    StreamingState voice;
    Tensor kb = f.w.rng().tensor({1, 2, 125, 4}), vb = f.w.rng().tensor({1, 2, 125, 4});
    // Saved before the call so that an append written into the old buffer would be noticed.
    std::vector<float> before = kb.to_vector();
    voice["m.self_attn"]["k_buf"] = kb;
    voice["m.self_attn"]["v_buf"] = vb;
    write_attention_positions(voice["m.self_attn"], 125, 125, 0);
    StreamingState copy = voice;
    streaming_attention_forward(f.attn, f.w.rng().tensor({1, 10, 8}), copy, 125, 125);
    ModuleState& e = f.entry(copy);
    // The cache needs 125 + 10 = 135 places; the new capacity is 256, not twice 125.
    EXPECT_EQ(AttnFixture::cap(e), 256);
    EXPECT_EQ(read_attention_state(e), std::make_tuple(135ull, 135ull, 0ull));
    EXPECT_EQ(kb.to_vector(), before);
    Tensor grown = std::get<Tensor>(e.at("k_buf"));
    EXPECT_EQ(grown.narrow(2, 0, 125).to_vector(), before);
    // The places from 135 to 255 are unused, 121 of them, and must be zero.
    for (float v : grown.narrow(2, 135, 121).to_vector()) EXPECT_EQ(v, 0.0f);

    // l = 64 in a buffer of 64: one more position doubles it.
    StreamingState full;
    full["m.self_attn"]["k_buf"] = Tensor::zeros({1, 2, 64, 4});
    full["m.self_attn"]["v_buf"] = Tensor::zeros({1, 2, 64, 4});
    write_attention_positions(full["m.self_attn"], 64, 64, 0);
    // The full buffer cannot take position 65, so capacity goes from 64 to 128.
    streaming_attention_forward(f.attn, f.w.rng().tensor({1, 1, 8}), full, 64, 64);
    EXPECT_EQ(AttnFixture::cap(f.entry(full)), 128);

    // An entry without "l" takes the stack length.
    StreamingState nol;
    nol["m.self_attn"]["k_buf"] = Tensor::zeros({1, 2, 8, 4});
    nol["m.self_attn"]["v_buf"] = Tensor::zeros({1, 2, 8, 4});
    // The entry holds buffers but no counters, so the 3 passed in is the starting length and two
    // inputs make it 5.
    streaming_attention_forward(f.attn, f.w.rng().tensor({1, 2, 8}), nol, 3, 3);
    EXPECT_EQ(read_attention_state(f.entry(nol)), std::make_tuple(5ull, 5ull, 0ull));
}

TEST(SpeechAttention, RingModeEntries) {
    AttnFixture f(250);
    StreamingState state;
    streaming_attention_forward(f.attn, f.w.rng().tensor({1, 128, 8}), state, 0, 0);
    EXPECT_EQ(read_attention_state(f.entry(state)), std::make_tuple(128ull, 128ull, 0ull));
    streaming_attention_forward(f.attn, f.w.rng().tensor({1, 128, 8}), state, 128, 128);
    // After 256 positions the ring holds the latest 250, and head has moved to 256 - 250 = 6.
    EXPECT_EQ(read_attention_state(f.entry(state)), std::make_tuple(256ull, 250ull, 6ull));
    streaming_attention_forward(f.attn, f.w.rng().tensor({1, 300, 8}), state, 256, 250);
    // A piece longer than the ring replaces all of it, so head returns to 0; counting on from 6
    // would have given 56.
    EXPECT_EQ(read_attention_state(f.entry(state)), std::make_tuple(556ull, 250ull, 0ull));
    EXPECT_EQ(AttnFixture::cap(f.entry(state)), 250);

    // A given entry of capacity 300 is cut to its first 250 entries.
    StreamingState given;
    given["m.self_attn"]["k_buf"] = Tensor::zeros({1, 2, 300, 4});
    given["m.self_attn"]["v_buf"] = Tensor::zeros({1, 2, 300, 4});
    write_attention_positions(given["m.self_attn"], 280, 280, 17);
    streaming_attention_forward(f.attn, f.w.rng().tensor({1, 1, 8}), given, 280, 280);
    EXPECT_EQ(AttnFixture::cap(f.entry(given)), 250);
    // The old head of 17 is dropped with the cut: the length is limited to 250 and one write moves
    // head from 0 to 1.
    EXPECT_EQ(read_attention_state(f.entry(given)), std::make_tuple(281ull, 250ull, 1ull));

    EXPECT_EQ(error_of([&] { streaming_attention_forward(f.attn, Tensor::zeros({1, 2, 7}), state, 0, 0); }),
              "attention: input [1, 2, 7] for width 8");
}

TEST(SpeechTransformer, LayersShareTheFirstLayersPosition) {
    StackShape s;
    Weights w;
    add_stack(w, "flow_lm.transformer", s);
    TransformerStack stack =
        build_transformer_stack(s.E, s.H, 2, false, s.F, std::nullopt, 10000.0f, "flow_lm.transformer",
                                w.open("flow_lm.transformer"));
    EXPECT_EQ(stack.layers[1].self_attn.state_key, "flow_lm.transformer.layers.1.self_attn");
    StreamingState state;
    streaming_transformer_forward(stack, w.rng().tensor({1, 4, s.E}), state);
    // A deliberately wrong position in layer 1 must have no effect: the second call takes its
    // position from layer 0 and writes 4 + 2 = 6 to both.
    state["flow_lm.transformer.layers.1.self_attn"]["pos"] = std::uint32_t{99};
    streaming_transformer_forward(stack, w.rng().tensor({1, 2, s.E}), state);
    for (const char* key : {"flow_lm.transformer.layers.0.self_attn", "flow_lm.transformer.layers.1.self_attn"})
        EXPECT_EQ(read_attention_state(state.at(key)), std::make_tuple(6ull, 6ull, 0ull)) << key;
    // A missing weight must be reported while the stack is built, not at the first forward call.
    w.remove("flow_lm.transformer.layers.1.linear2.weight");
    EXPECT_EQ(error_of([&] {
                  build_transformer_stack(s.E, s.H, 2, false, s.F, std::nullopt, 10000.0f, "flow_lm.transformer",
                                          w.open("flow_lm.transformer"));
              }),
              "cannot find tensor flow_lm.transformer.layers.1.linear2.weight");
}

TEST(SpeechProjectedTransformer, ProjectionsOnlyWhereWidthsDiffer) {
    StackShape s;
    // The context and layer scales repeat what the builder calls below are given; ref_stack reads
    // them from s, so they have to agree.
    s.context = 6;
    s.layer_scale = true;
    Weights w;
    add_stack(w, "codec.decoder_transformer.transformer", s);
    // Same widths: nothing but the stack is read; one output, transposed.
    ProjectedTransformer plain = build_projected_transformer(8, {8}, 8, 2, 2, 0.01f, 6, 10000.0f, 16,
                                                             "codec.decoder_transformer",
                                                             w.open("codec.decoder_transformer"));
    EXPECT_EQ(plain.transformer.name, "codec.decoder_transformer.transformer");
    // Inputs are [batch, channels, time], whereas ref_stack wants time before channels, hence the
    // transposes around it.
    Tensor x = w.rng().tensor({1, 8, 5});
    StreamingState state;
    std::vector<Tensor> out = projected_transformer_forward(plain, x, state);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].shape(), (Shape{1, 8, 5}));
    Vec want = ref_stack(w, "codec.decoder_transformer.transformer", s, to_double(x.transpose(1, 2)), 1, 5);
    expect_close(out[0].transpose(1, 2), want, 1e-4);
    EXPECT_TRUE(state.count("codec.decoder_transformer.transformer.layers.1.self_attn"));

    // Other widths: input_proj [8, 6] and output_projs.1 [3, 8]; index 0 is not read.
    EXPECT_EQ(error_of([&] {
                  build_projected_transformer(6, {8, 3}, 8, 2, 2, 0.01f, 6, 10000.0f, 16, "codec.decoder_transformer",
                                              w.open("codec.decoder_transformer"));
              }),
              "cannot find tensor codec.decoder_transformer.input_proj.weight");
    // Weights are [outputs, inputs]: this one takes 6 channels to the inner width 8, the next
    // takes 8 to 3.
    w.add("codec.decoder_transformer.input_proj.weight", {8, 6});
    w.add("codec.decoder_transformer.output_projs.1.weight", {3, 8});
    ProjectedTransformer proj = build_projected_transformer(6, {8, 3}, 8, 2, 2, 0.01f, 6, 10000.0f, 16,
                                                            "codec.decoder_transformer",
                                                            w.open("codec.decoder_transformer"));
    Tensor x6 = w.rng().tensor({1, 6, 4});
    StreamingState st;
    out = projected_transformer_forward(proj, x6, st);
    ASSERT_EQ(out.size(), 2u);
    // The input projection runs before the stack, so the reference stack starts from its result.
    Vec h = ref_linear(to_double(x6.transpose(1, 2)), 6, w.values("codec.decoder_transformer.input_proj.weight"), 8,
                       nullptr);
    Vec y = ref_stack(w, "codec.decoder_transformer.transformer", s, h, 1, 4);
    // The first output has the inner width and is the stack's result unchanged; the second is
    // projected from that same result.
    expect_close(out[0].transpose(1, 2), y, 1e-4);
    expect_close(out[1].transpose(1, 2),
                 ref_linear(y, 8, w.values("codec.decoder_transformer.output_projs.1.weight"), 3, nullptr), 1e-4);
    // Eight channels would fit the inner stack, but the input is checked against the projection's
    // 6.
    EXPECT_EQ(error_of([&] { projected_transformer_forward(proj, Tensor::zeros({1, 8, 4}), st); }),
              "projected transformer: input [1, 8, 4] for 6 channels");
}

// ---- The attention kernel -------------------------------------------------

std::vector<std::vector<int>> visible_keys(const Tensor& mask) {
    // Lists, for each query row of the first batch and head, the keys whose mask entry is 0, the
    // value that leaves a score as it is when added.
    std::vector<std::vector<int>> rows(static_cast<std::size_t>(mask.dim(2)));
    for (std::int64_t r = 0; r < mask.dim(2); ++r)
        for (std::int64_t j = 0; j < mask.dim(3); ++j)
            if (mask.at({0, 0, r, j}) == 0.0f) rows[r].push_back(static_cast<int>(j));
    return rows;
}

// Both ends are included, and a > b gives an empty list.
std::vector<int> range(int a, int b) {
    std::vector<int> v;
    for (int i = a; i <= b; ++i) v.push_back(i);
    return v;
}

TEST(SpeechAttentionKernel, MaskRules) {
    // The single query lines up with the last key, 299, and a window of 250 reaches back to 50.
    auto m = visible_keys(build_attention_mask(0, 1, 300, 1, true, true, 250));
    EXPECT_EQ(m[0], range(50, 299));
    // Four queries line up with the last four of ten keys, so row 0 ends at key 6.
    m = visible_keys(build_attention_mask(0, 4, 10, 4, true, false, 0));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m[i], range(0, 6 + i));
    // With the causal rule off only the window's lower bound remains: row 0 is position 6 and a
    // window of 3 begins at 4.
    m = visible_keys(build_attention_mask(0, 4, 10, 4, false, true, 3));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m[i], range(4 + i, 9));
    // Builds rows 100 to 127 of 600 only: the shift is 1000 - 600 = 400, so the first of them ends
    // at key 500.
    m = visible_keys(build_attention_mask(100, 28, 1000, 600, true, false, 0));
    for (int r = 0; r < 28; ++r) EXPECT_EQ(m[r], range(0, 500 + r));
    m = visible_keys(build_attention_mask(0, 5, 3, 5, true, false, 0));  // more queries than keys
    // With fewer keys than queries the shift is 0, and rows past the last key see all three.
    for (int r = 0; r < 5; ++r) EXPECT_EQ(m[r], range(0, std::min(r, 2)));
}

// The kernel against the reference over several T, K, windows and pieces.
TEST(SpeechAttentionKernel, MatchesTheReference) {
    Rng rng(3);
    const std::int64_t B = 2, H = 2, D = 4;
    struct Case {
        std::int64_t T, K;
        bool windowed;
        std::int64_t context;
    };
    // The second case has more keys than its window and must drop the first 50; the third has
    // exactly as many and drops none. In the sixth there are more queries than keys.
    for (const Case& c : {Case{1, 9, false, 0}, Case{1, 300, true, 250}, Case{1, 250, true, 250}, Case{3, 10, false, 0},
                          Case{4, 4, false, 0}, Case{5, 3, false, 0}, Case{6, 20, true, 5}, Case{600, 640, true, 250},
                          Case{512, 512, false, 0}, Case{511, 520, true, 100}}) {
        Tensor q = rng.tensor({B, H, c.T, D}), k = rng.tensor({B, H, c.K, D}), v = rng.tensor({B, H, c.K, D});
        const double scale = 0.5;
        Tensor got = scaled_dot_product_attention(q, k, v, scale, c.windowed, c.context);
        Vec want(static_cast<std::size_t>(B * H * c.T * D));
        // Queries count as the newest positions: with 3 queries and 10 keys the shift is 7, so
        // query 0 sees keys 0 to 7.
        const std::int64_t off = c.K >= c.T ? c.K - c.T : 0;
        // T = 1 without an active window builds no mask: every key is seen.
        const bool no_mask = c.T == 1 && !(c.windowed && c.K > c.context);
        for (std::int64_t b = 0; b < B; ++b)
            for (std::int64_t h = 0; h < H; ++h) {
                Vec o = ref_attention_head(to_double(q.narrow(0, b, 1).narrow(1, h, 1)),
                                           to_double(k.narrow(0, b, 1).narrow(1, h, 1)),
                                           to_double(v.narrow(0, b, 1).narrow(1, h, 1)), c.T, c.K, D, scale,
                                           [&](std::int64_t r, std::int64_t j) {
                                               if (no_mask) return true;
                                               const std::int64_t p = r + off;
                                               return j <= p && (!c.windowed || j > p - c.context);
                                           });
                // Results are laid out as [B, H, T, D], so a head's block starts at (b * H + h) *
                // T * D.
                std::copy(o.begin(), o.end(), want.begin() + (b * H + h) * c.T * D);
            }
        expect_close(got, want, 1e-5, "T " + std::to_string(c.T) + " K " + std::to_string(c.K));
        if (c.T < 512) {
            // Pieces (including views of a wider buffer) equal one piece.
            std::vector<Tensor> kp, vp;
            std::int64_t at = 0;
            // The lengths add up to K, for example 3, 6 and 1 for K = 10. Even the smallest K, 3,
            // gives 1, 1 and 1, so no piece is empty.
            for (std::int64_t len : {c.K / 3, c.K - c.K / 3 - 1, std::int64_t{1}}) {
                kp.push_back(k.narrow(2, at, len));
                vp.push_back(v.narrow(2, at, len));
                at += len;
            }
            expect_close(chunked_scaled_dot_product_attention(q, kp, vp, scale, true, c.windowed, c.context), want,
                         1e-5, "pieces");
        }
    }
    Tensor q = rng.tensor({1, 1, 3, D});
    // With no keys there is nothing to average, and the output must be 1 * 1 * 3 * 4 zeros, not
    // the NaN of a softmax over nothing.
    EXPECT_EQ(chunked_scaled_dot_product_attention(q, {}, {}, 1.0, true, false, 0).to_vector(),
              std::vector<float>(12, 0.0f));
}

TEST(SpeechAttentionKernel, CircularWindowPieces) {
    Tensor cache = Tensor::zeros({1, 1, 250, 2});
    struct Case {
        std::uint64_t start, length;
        std::vector<std::pair<std::int64_t, std::int64_t>> pieces;  // first index, length
    };
    // The start wraps at the capacity of 250, so 500 means index 0. A window past the end splits
    // in two: 245 with length 10 gives five entries there and five from 0. Length is limited to
    // the capacity, so 300 entries from 100 become 150 + 100.
    for (const Case& c : {Case{0, 10, {{0, 10}}}, Case{245, 10, {{245, 5}, {0, 5}}}, Case{500, 3, {{0, 3}}},
                          Case{100, 300, {{100, 150}, {0, 100}}}, Case{0, 250, {{0, 250}}}, Case{7, 0, {}}}) {
        std::vector<Tensor> got = circular_window(cache, c.start, c.length);
        ASSERT_EQ(got.size(), c.pieces.size()) << c.start;
        for (std::size_t i = 0; i < got.size(); ++i) {
            // The pointer distance proves that a piece is a view into the cache and not a copy; an
            // entry has two floats, hence the factor 2.
            EXPECT_EQ(got[i].data() - cache.data(), c.pieces[i].first * 2);
            EXPECT_EQ(got[i].dim(2), c.pieces[i].second);
        }
    }
    // A cache without capacity gives no pieces; wrapping the start would otherwise divide by zero.
    EXPECT_TRUE(circular_window(Tensor::zeros({1, 1, 0, 2}), 3, 4).empty());
    // The window runs along dimension 2, which a two-dimensional cache lacks.
    EXPECT_EQ(error_of([&] { circular_window(Tensor::zeros({4, 2}), 0, 1); }),
              "circular window: cache [4, 2] has fewer than three dimensions");
}

}  // namespace
}  // namespace orvik::speech::test
