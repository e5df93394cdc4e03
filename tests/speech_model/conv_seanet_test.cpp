// Streaming convolutions and the SEANet stacks: pieces of every size give the
// samples of one whole-signal pass of the plain reference.
#include <gtest/gtest.h>

#include "reference.h"
#include "speech-model/models/seanet.h"
#include "support/file_helpers.h"

namespace orvik::speech::test {
namespace {

using orvik::testing::error_of;

// Runs a layer over x [B, C, T] in pieces of `size` steps (a multiple of the
// layer's input stride), frame offsets counting the pieces before.
Tensor in_pieces(const CodecLayer& layer, const Tensor& x, std::int64_t size, StreamingState& state) {
    // Pieces share one StreamingState, so context left by one call is what the next call starts
    // from. The caller must hand in a fresh state for a new signal, otherwise the first piece may
    // meet leftovers.
    std::vector<Tensor> outs;
    std::uint64_t offset = 0;
    for (std::int64_t at = 0; at < x.dim(2); at += size) {
        // The last piece may be shorter: 9 steps in pieces of 4 run as 4, 4 and 1. For a strided
        // convolution the remainder must also be a multiple of the stride, which holds when both
        // `size` and the total length are.
        const std::int64_t n = std::min(size, x.dim(2) - at);
        outs.push_back(layer.forward(x.narrow(2, at, n), state, offset));
        // The offset grows by one per call and not by `n`, so this helper only suits layers that
        // need to tell the start of a signal from its continuation. The SEANet tests count steps
        // themselves.
        ++offset;
    }
    return cat(outs, 2);
}

TEST(SpeechConv, StreamingConvolutionMatchesTheWholeSignal) {
    struct Case {
        std::int64_t in, out, kernel, stride, dilation;
        bool bias;
    };
    // The context a layer must carry is (kernel - 1) * dilation + 1 - stride. The six cases give
    // 6, 6, 2, 5, 0 and 0 steps, so both layers with history and layers without any are covered,
    // and the second reaches 6 through dilation alone.
    for (const Case& c : {Case{3, 4, 7, 1, 1, true}, Case{2, 3, 3, 1, 3, true}, Case{2, 2, 4, 2, 1, true},
                          Case{3, 2, 10, 5, 1, false}, Case{2, 2, 3, 3, 1, true}, Case{2, 3, 1, 1, 1, true}}) {
        Weights w;
        // Convolution weights are laid out [out, in, kernel]. The name has a further `conv` level
        // below the scope "c" that is opened for the builder.
        w.add("c.conv.weight", {c.out, c.in, c.kernel});
        if (c.bias) w.add("c.conv.bias", {c.out});
        StreamConv1d conv =
            build_stream_conv1d(c.in, c.out, c.kernel, c.stride, c.dilation, 1, c.bias, "constant", "k", w.open("c"));
        // The signal is 12 strides long. Piece sizes then run from one stride to the whole signal
        // and include uneven splits, such as 5 + 5 + 2 strides.
        const std::int64_t T = 6 * c.stride * 2;
        Tensor x = w.rng().tensor({2, c.in, T});
        Vec bias = c.bias ? w.values("c.conv.bias") : Vec();
        std::int64_t n = 0;
        Vec want = ref_causal_conv(to_double(x), 2, c.in, T, w.values("c.conv.weight"), c.out, c.kernel,
                                   c.bias ? &bias : nullptr, c.stride, c.dilation, &n);
        // A causal layer gives one output per stride of input, here 12. Checking the reference
        // length first keeps a wrong reference from being blamed on the layer.
        ASSERT_EQ(n, T / c.stride);
        for (std::int64_t size = c.stride; size <= T; size += c.stride) {
            // Each piece size starts from an empty state, so a run cannot borrow context from the
            // one before it.
            StreamingState state;
            expect_close(in_pieces(conv, x, size, state), want, 1e-5, "pieces of " + std::to_string(size));
            // A stride that equals the effective kernel keeps nothing.
            EXPECT_EQ(state.at("k").count("previous"), conv.context() > 0 ? 1u : 0u);
        }
    }
}

TEST(SpeechConv, ReplicatePaddingAtSegmentStarts) {
    // With replicate padding the first output depends on the first sample of the segment instead
    // of zeros. The reference here has no such mode, so the test pads the signal by hand and runs
    // a plain convolution over it.
    Weights w;
    w.add("c.conv.weight", {2, 2, 7});
    StreamConv1d conv = build_stream_conv1d(2, 2, 7, 1, 1, 1, false, "replicate", "k", w.open("c"));
    Tensor x = w.rng().tensor({1, 2, 4});
    // Left context = the first sample six times.
    Tensor padded = Tensor::zeros({1, 2, 10});
    // Positions 0 to 6 read sample 0 (six copies and the sample itself), and positions 7 to 9 read
    // samples 1 to 3. With kernel 7, those 10 positions give 10 - 7 + 1 = 4 outputs, as many as
    // the input has steps.
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < 10; ++t) padded.at({0, c, t}) = x.at({0, c, std::max(0, t - 6)});
    std::int64_t n = 0;
    Vec want = ref_conv1d(to_double(padded), 1, 2, 10, w.values("c.conv.weight"), 2, 7, nullptr, 1, 1, 1, &n);
    StreamingState state;
    state["k"]["previous"] = w.rng().tensor({1, 2, 6});  // ignored at offset 0
    expect_close(conv.forward(x, state, 0), want, 1e-5);
    // This call at offset 1 continues the segment and leaves context of unrelated random samples
    // behind. The next call, at offset 0, must give the first result again, which shows that the
    // offset and not the presence of `previous` decides where a segment starts.
    conv.forward(w.rng().tensor({1, 2, 3}), state, 1);
    expect_close(conv.forward(x, state, 0), want, 1e-5, "again at offset 0");
}

TEST(SpeechConv, ConvolutionErrors) {
    Weights w;
    w.add("c.conv.weight", {2, 2, 7});
    // The downsampler nests a streaming convolution under `conv`, which itself reads
    // `conv.weight`, hence the doubled level. Its kernel is twice the stride: 2 * 16 = 32.
    w.add("d.conv.conv.weight", {2, 2, 32});
    StreamConv1d conv = build_stream_conv1d(2, 2, 7, 1, 1, 1, false, "constant", "k", w.open("c"));
    StreamingState state;
    // Zero steps are refused although 0 is a multiple of 1, so callers must skip empty pieces
    // themselves.
    EXPECT_EQ(error_of([&] { conv.forward(Tensor::zeros({1, 2, 0}), state, 0); }),
              "Steps must be multiple of stride 1, got 0");
    StreamConv1d down = build_frame_downsampler(16, 2, "codec.downsample", w.open("d"));
    // The state key comes from the name passed to the builder, not from the weight scope, which is
    // "d" here. Two layers given the same name would therefore share one state entry.
    EXPECT_EQ(down.state_key, "codec.downsample.conv");
    EXPECT_EQ(error_of([&] { down.forward(Tensor::zeros({1, 2, 24}), state, 0); }),
              "Steps must be multiple of stride 16, got 24");
    EXPECT_EQ(down.forward(w.rng().tensor({1, 2, 32}), state, 0).shape(), (Shape{1, 2, 2}));
    // Past offset 0 the layer needs its history and must fail without it, since silently using
    // zeros would give wrong samples. The `[]` access makes the entry if it is not there yet, so
    // the erase works either way.
    state["k"].erase("previous");
    EXPECT_EQ(error_of([&] { conv.forward(Tensor::zeros({1, 2, 3}), state, 1); }), "previous state not found");
    // Shapes are compared at build time, so a kernel of 5 against stored weights of 7 fails before
    // a forward call can run. The message carries the full tensor name, scope included.
    EXPECT_EQ(error_of([&] { build_stream_conv1d(2, 2, 5, 1, 1, 1, false, "constant", "k", w.open("c")); }),
              "shape mismatch for c.conv.weight: expected [2, 2, 5], found [2, 2, 7]");
    EXPECT_EQ(error_of([&] { build_stream_conv1d(2, 2, 7, 1, 1, 1, true, "constant", "k", w.open("c")); }),
              "cannot find tensor c.conv.bias");
}

TEST(SpeechConv, StreamingTransposedConvolutionMatchesTheWholeSignal) {
    struct Case {
        std::int64_t in, out, kernel, stride, groups;
        bool bias;
    };
    for (const Case& c : {Case{3, 2, 12, 6, 1, true}, Case{4, 4, 32, 16, 4, false}, Case{2, 3, 8, 4, 1, true},
                          Case{4, 6, 6, 2, 2, true}, Case{2, 2, 3, 3, 1, true}}) {
        Weights w;
        // Transposed weights put the input channels first and divide the output channels by the
        // groups. The case with 4 inputs, 6 outputs and 2 groups gives [4, 3, 6].
        w.add("u.convtr.weight", {c.in, c.out / c.groups, c.kernel});
        // The bias must enter an output sample once, even where the tail of one piece overlaps the
        // start of the next. Values scaled by 2 make a second addition stand out far above the
        // 1e-5 tolerance.
        if (c.bias) w.add("u.convtr.bias", {c.out}, 2.0f);
        StreamConvTranspose1d tr =
            build_stream_conv_transpose1d(c.in, c.out, c.kernel, c.stride, c.groups, c.bias, "k", w.open("u"));
        const std::int64_t T = 9;
        Tensor x = w.rng().tensor({1, c.in, T});
        Vec bias = c.bias ? w.values("u.convtr.bias") : Vec();
        Vec want = ref_stream_convtr(to_double(x), 1, c.in, T, w.values("u.convtr.weight"), c.out / c.groups, c.kernel,
                                     c.bias ? &bias : nullptr, c.stride, c.groups);
        for (std::int64_t size = 1; size <= T; ++size) {
            StreamingState state;
            Tensor y = in_pieces(tr, x, size, state);
            // The streamed output has exactly stride samples per step. For kernel 12 and stride 6,
            // a full transposed convolution of 9 steps has 8 * 6 + 12 = 60 samples, and streaming
            // gives 54, as the last 6 still wait for a following step.
            EXPECT_EQ(y.dim(2), T * c.stride);
            expect_close(y, want, 1e-5, "pieces of " + std::to_string(size));
        }
    }
    // A kernel shorter than the stride: the whole output, no state.
    Weights w;
    // With kernel 2 and stride 3 neighbouring steps do not overlap, so there is no tail to carry.
    // Four steps give 3 * 3 + 2 = 11 samples and not 4 * 3 = 12, so the rule of stride samples per
    // step does not hold in this case.
    w.add("u.convtr.weight", {2, 2, 2});
    StreamConvTranspose1d tr = build_stream_conv_transpose1d(2, 2, 2, 3, 1, false, "k", w.open("u"));
    StreamingState state;
    EXPECT_EQ(streaming_conv_transpose1d_forward(tr, Tensor::zeros({1, 2, 4}), state).shape(), (Shape{1, 2, 11}));
    // The entry for the key does exist after the call, but holds nothing. `at` would throw if the
    // layer had not touched the state.
    EXPECT_TRUE(state.at("k").empty());
}

TEST(SpeechConv, UpsamplerAndPointwiseProjection) {
    Weights w;
    // The second dimension is 1 because the upsampler has as many groups as channels, so each of
    // the 6 channels is filtered on its own. The kernel is 2 * 16 = 32, which leaves a tail of 16
    // samples between steps.
    w.add("codec.upsample.convtr.convtr.weight", {6, 1, 32});
    w.add("codec.quantizer.output_proj.weight", {12, 4, 1});
    StreamConvTranspose1d up = build_frame_upsampler(16, 6, "codec.upsample", w.open("codec.upsample"));
    EXPECT_EQ(up.state_key, "codec.upsample.convtr");
    Tensor x = w.rng().tensor({1, 6, 3});
    StreamingState state;
    expect_close(in_pieces(up, x, 1, state),
                 ref_stream_convtr(to_double(x), 1, 6, 3, w.values("codec.upsample.convtr.convtr.weight"), 1, 32,
                                   nullptr, 16, 6),
                 1e-5);
    PointwiseProjection q = build_pointwise_projection(4, 12, w.open("codec.quantizer"));
    Tensor lat = w.rng().tensor({1, 4, 8});
    Tensor y = q.forward(lat);
    EXPECT_EQ(y.shape(), (Shape{1, 12, 8}));
    std::int64_t n = 0;
    // The projection is a convolution of kernel 1 without bias, so it mixes channels within a
    // single step, keeps the length and needs no state.
    expect_close(y, ref_conv1d(to_double(lat), 1, 4, 8, w.values("codec.quantizer.output_proj.weight"), 12, 1, nullptr, 1,
                               1, 1, &n),
                 1e-5);
    EXPECT_EQ(error_of([&] { build_pointwise_projection(4, 13, w.open("codec.quantizer")); }),
              "shape mismatch for codec.quantizer.output_proj.weight: expected [13, 4, 1], found [12, 4, 1]");
}

// ---- SEANet ---------------------------------------------------------------

// The layer list of a stack as the reference understands it.
struct RefLayer {
    enum Kind { Conv, ConvTr, Elu, Residual } kind;
    // Used both as the prefix of the weight names and to match the state keys of the built stack.
    // The activations inside a residual block leave it empty, as they have neither weights nor
    // state.
    std::string name;
    std::int64_t in = 0, out = 0, kernel = 0, stride = 1, dilation = 1;
    // Filled for Residual only. The layers in it form the branch whose result is added to the
    // block's input.
    std::vector<RefLayer> block;
};

std::vector<RefLayer> ref_layers(const SEANetConfig& c, const std::string& name, bool decoder) {
    std::vector<RefLayer> layers;
    // The key is read before the layer is pushed, so the current size is the index of the layer
    // about to be added. Activations take up an index too, which is why weight names skip numbers.
    auto key = [&] { return name + ".model." + std::to_string(layers.size()); };
    auto conv = [&](std::int64_t in, std::int64_t out, std::int64_t k, std::int64_t s) {
        layers.push_back({RefLayer::Conv, key(), in, out, k, s, 1, {}});
    };
    auto elu = [&] { layers.push_back({RefLayer::Elu, key()}); };
    auto residual = [&](std::int64_t dim, std::int64_t j) {
        RefLayer r{RefLayer::Residual, key()};
        std::int64_t dil = 1;
        // The dilation is dilation_base to the power j, so the first residual block of a stage is
        // not dilated. With base 2, j = 1 gives 2.
        for (std::int64_t i = 0; i < j; ++i) dil *= c.dilation_base;
        const std::int64_t hid = dim / c.compress;
        // Only the first convolution looks back in time. The second has kernel 1 and just restores
        // the channel count so that the sum with the input fits. The names `block.1` and `block.3`
        // come from the activations standing at 0 and 2.
        r.block = {{RefLayer::Elu, ""},
                   {RefLayer::Conv, r.name + ".block.1", dim, hid, c.last_kernel_size, 1, dil, {}},
                   {RefLayer::Elu, ""},
                   {RefLayer::Conv, r.name + ".block.3", hid, dim, 1, 1, 1, {}}};
        layers.push_back(r);
    };
    const std::int64_t nf = c.n_filters;
    if (decoder) {
        // Channels start at 2^(number of ratios) * n_filters and halve at each upsampling, so they
        // end at n_filters. For ratios {2, 3} and 2 filters the widths are 8, 4, 2.
        std::int64_t mult = std::int64_t{1} << c.ratios.size();
        conv(c.dimension, mult * nf, c.kernel_size, 1);
        for (std::int64_t r : c.ratios) {
            elu();
            // The kernel is twice the stride, so each step overlaps the next by one stride. `mult`
            // is halved only after the residual blocks, so both this layer and those blocks write
            // the new width as mult * nf / 2.
            layers.push_back({RefLayer::ConvTr, key(), mult * nf, mult * nf / 2, 2 * r, r, 1, {}});
            for (std::int64_t j = 0; j < c.n_residual_layers; ++j) residual(mult * nf / 2, j);
            mult /= 2;
        }
        elu();
        conv(nf, c.channels, c.residual_kernel_size, 1);
    } else {
        std::int64_t mult = 1;
        conv(c.channels, nf, c.kernel_size, 1);
        // The encoder walks the ratios backwards to mirror the decoder: {2, 3} downsamples by 3
        // first and then by 2. Residual blocks come before the strided convolution here, and after
        // the upsampling in the decoder.
        for (auto it = c.ratios.rbegin(); it != c.ratios.rend(); ++it) {
            for (std::int64_t j = 0; j < c.n_residual_layers; ++j) residual(mult * nf, j);
            elu();
            conv(mult * nf, 2 * mult * nf, 2 * *it, *it);
            mult *= 2;
        }
        elu();
        conv(mult * nf, c.dimension, c.residual_kernel_size, 1);
    }
    return layers;
}

void add_weights(Weights& w, const std::vector<RefLayer>& layers, float scale) {
    for (const RefLayer& l : layers) {
        if (l.kind == RefLayer::Conv) {
            w.add(l.name + ".conv.weight", {l.out, l.in, l.kernel}, scale);
            w.add(l.name + ".conv.bias", {l.out}, 0.1f);
        } else if (l.kind == RefLayer::ConvTr) {
            // Input and output channels swap places compared with the convolution above. For a
            // layer with equal widths a mix-up would not show as a shape error.
            w.add(l.name + ".convtr.weight", {l.in, l.out, l.kernel}, scale);
            w.add(l.name + ".convtr.bias", {l.out}, 0.1f);
        } else if (l.kind == RefLayer::Residual) {
            // A residual block has no tensors of its own, only those of its inner layers, whose
            // names already hold the full path.
            add_weights(w, l.block, scale);
        }
    }
}

// `T` goes in as the input length and comes out as the output length, while `C` is a local copy
// that follows the channel count from layer to layer.
Vec ref_run(const Weights& w, const std::vector<RefLayer>& layers, Vec x, std::int64_t C, std::int64_t& T) {
    for (const RefLayer& l : layers) {
        if (l.kind == RefLayer::Elu) {
            x = map(x, ref_elu);
        } else if (l.kind == RefLayer::Conv) {
            Vec b = w.values(l.name + ".conv.bias");
            std::int64_t n = 0;
            x = ref_causal_conv(x, 1, C, T, w.values(l.name + ".conv.weight"), l.out, l.kernel, &b, l.stride, l.dilation,
                                &n);
            T = n;
            C = l.out;
        } else if (l.kind == RefLayer::ConvTr) {
            Vec b = w.values(l.name + ".convtr.bias");
            x = ref_stream_convtr(x, 1, C, T, w.values(l.name + ".convtr.weight"), l.out, l.kernel, &b, l.stride, 1);
            T *= l.stride;
            C = l.out;
        } else {
            // The branch gets a copy of the length because its layers all have stride 1 and may
            // not change it. `x` is passed by value, so the untouched input is still there for the
            // sum.
            std::int64_t t = T;
            x = plus(x, ref_run(w, l.block, x, C, t));
        }
    }
    return x;
}

// The hop is 2 * 3 = 6 samples per latent step. Fields not set here keep their defaults, and the
// tests below count on one residual block per stage, base 2 for the dilation and a single audio
// channel.
SEANetConfig small_config() {
    SEANetConfig c;
    c.dimension = 6;
    c.n_filters = 2;
    c.ratios = {2, 3};
    c.kernel_size = 5;
    c.residual_kernel_size = 3;
    c.last_kernel_size = 2;  // differs, so each key is seen where it belongs
    return c;
}

TEST(SpeechSEANet, DecoderInPiecesMatchesTheWholeSignal) {
    SEANetConfig c = small_config();
    Weights w;
    auto layers = ref_layers(c, "codec.decoder", true);
    add_weights(w, layers, 0.4f);
    SEANetDecoder dec = build_seanet_decoder(c, "codec.decoder", w.open("codec.decoder"));
    // One convolution, then activation, upsampling and residual block for each of two ratios, then
    // activation and the last convolution: 1 + 2 * 3 + 2 = 9.
    EXPECT_EQ(dec.layers.size(), 9u);
    EXPECT_EQ(dec.hop_length, 6);
    const std::int64_t T = 7;
    Tensor x = w.rng().tensor({1, 6, T});
    // `ref_run` overwrites this with the output length, so the latent length must stay in `T` for
    // the loops below.
    std::int64_t tout = T;
    Vec want = ref_run(w, layers, to_double(x), 6, tout);
    ASSERT_EQ(tout, T * 6);
    for (std::int64_t size = 1; size <= T; ++size) {
        StreamingState state;
        std::vector<Tensor> outs;
        std::uint64_t frames = 0;
        for (std::int64_t at = 0; at < T; at += size) {
            const std::int64_t n = std::min(size, T - at);
            outs.push_back(seanet_forward(dec, x.narrow(2, at, n), state, frames));
            // The offset counts latent steps here, unlike in `in_pieces`, so pieces of 3 start at
            // 0, 3 and 6.
            frames += static_cast<std::uint64_t>(n);
        }
        expect_close(cat(outs, 2), want, 1e-4, "pieces of " + std::to_string(size));
        EXPECT_TRUE(state.count("codec.decoder.model.3.block.1"));
        // Layer 2 upsamples by 2 with kernel 4 and so has a tail to carry. Layer 3 is the residual
        // block after it, whose first convolution (kernel 2) keeps one step of context.
        EXPECT_TRUE(state.at("codec.decoder.model.2").count("partial"));
    }
}

TEST(SpeechSEANet, EncoderInPiecesMatchesTheWholeSignal) {
    SEANetConfig c = small_config();
    Weights w;
    auto layers = ref_layers(c, "codec.encoder", false);
    add_weights(w, layers, 0.4f);
    SEANetEncoder enc = build_seanet_encoder(c, "codec.encoder", w.open("codec.encoder"));
    const std::int64_t T = 36;
    Tensor x = w.rng().tensor({1, 1, T});
    std::int64_t tout = T;
    Vec want = ref_run(w, layers, to_double(x), 1, tout);
    ASSERT_EQ(tout, 6);
    // The sizes are multiples of the hop of 6 and divide 36 evenly. That is why `narrow` below can
    // take a fixed length without reaching past the end.
    for (std::int64_t size : {6, 12, 18, 36}) {
        StreamingState state;
        std::vector<Tensor> outs;
        for (std::int64_t at = 0; at < T; at += size)
            outs.push_back(seanet_forward(enc, x.narrow(2, at, size), state, static_cast<std::uint64_t>(at)));
        expect_close(cat(outs, 2), want, 1e-4, "pieces of " + std::to_string(size));
    }
    StreamingState state;
    // The error names stride 3 and not the whole hop of 6, since each layer checks its own input.
    // The layers before the first downsampling have stride 1 and accept 5 steps.
    EXPECT_EQ(error_of([&] { seanet_forward(enc, Tensor::zeros({1, 1, 5}), state, 0); }),
              "Steps must be multiple of stride 3, got 5");
    w.remove("codec.encoder.model.1.block.3.conv.bias");
    EXPECT_EQ(error_of([&] { build_seanet_encoder(c, "codec.encoder", w.open("codec.encoder")); }),
              "cannot find tensor codec.encoder.model.1.block.3.conv.bias");
}

TEST(SpeechSEANet, LayerIndicesFollowTheConfiguration) {
    // The cast gives null if another kind of layer sits at the index, so the index must be one
    // where a convolution is expected.
    auto conv_at = [](const SEANetStack& s, std::size_t i) { return dynamic_cast<const StreamConv1d*>(s.layers[i].get()); };
    SEANetConfig c = small_config();
    // Without ratios the width multiplier is 2^0 = 1, so only the first convolution (6 to 2
    // channels), one activation and the last convolution remain.
    c.ratios = {};
    {
        Weights w;
        add_weights(w, ref_layers(c, "d", true), 0.3f);
        SEANetDecoder d = build_seanet_decoder(c, "d", w.open("d"));
        ASSERT_EQ(d.layers.size(), 3u);
        EXPECT_EQ(conv_at(d, 0)->out_channels, 2);
        EXPECT_EQ(conv_at(d, 2)->state_key, "d.model.2");
    }
    c = small_config();
    // Without residual blocks a stage is just an activation and an upsampling, giving 1 + 2 * 2 +
    // 2 = 7 layers with the upsamplings at 2 and 4.
    c.n_residual_layers = 0;
    {
        Weights w;
        add_weights(w, ref_layers(c, "d", true), 0.3f);
        SEANetDecoder d = build_seanet_decoder(c, "d", w.open("d"));
        ASSERT_EQ(d.layers.size(), 7u);
        EXPECT_NE(dynamic_cast<const StreamConvTranspose1d*>(d.layers[2].get()), nullptr);
        EXPECT_NE(dynamic_cast<const StreamConvTranspose1d*>(d.layers[4].get()), nullptr);
    }
    // With two blocks per stage, indices 3 and 4 are the residual blocks of the first ratio. The
    // one at 4 has j = 1 and so is the first with a dilation above 1.
    c.n_residual_layers = 2;
    {
        Weights w;
        add_weights(w, ref_layers(c, "d", true), 0.3f);
        SEANetDecoder d = build_seanet_decoder(c, "d", w.open("d"));
        auto* second = dynamic_cast<const SEANetResidualBlock*>(d.layers[4].get());
        ASSERT_NE(second, nullptr);
        auto* dilated = dynamic_cast<const StreamConv1d*>(second->layers[1].get());
        EXPECT_EQ(dilated->dilation, 2);
        EXPECT_EQ(dilated->kernel_size, 2);  // last_kernel_size
        EXPECT_EQ(dilated->state_key, "d.model.4.block.1");
        EXPECT_EQ(dynamic_cast<const StreamConv1d*>(second->layers[3].get())->dilation, 1);
    }
    // The empty weights show that the setting is checked before a tensor is looked up.
    // `ref_layers` must not be called with this configuration, as it divides by `compress`.
    c.compress = 0;
    Weights w;
    EXPECT_EQ(error_of([&] { build_seanet_decoder(c, "d", w.open("d")); }), "SEANet compress must be at least 1");
}

TEST(SpeechSEANet, FullSizeDecoderTurnsSixteenStepsIntoOneFrame) {
    SEANetConfig c;  // the shipped settings
    Weights w;
    auto layers = ref_layers(c, "codec.decoder", true);
    add_weights(w, layers, 0.02f);
    SEANetDecoder dec = build_seanet_decoder(c, "codec.decoder", w.open("codec.decoder"));
    EXPECT_EQ(dec.layers.size(), 12u);
    // Three ratios and 64 filters start the decoder at 8 * 64 = 512 channels, halved to 256 by the
    // first upsampling. Its kernel of 12 belongs to a ratio of 6.
    EXPECT_EQ(w.get("codec.decoder.model.2.convtr.weight").shape(), (Shape{512, 256, 12}));
    EXPECT_EQ(w.get("codec.decoder.model.11.conv.weight").shape(), (Shape{1, 64, 3}));
    StreamingState state;
    Tensor y = seanet_forward(dec, w.rng().tensor({1, 512, 16}), state, 0);
    // The hop is 120 samples, so 16 latent steps make 16 * 120 = 1920 samples.
    EXPECT_EQ(y.shape(), (Shape{1, 1, 1920}));
    auto prev = [&](const char* key) { return std::get<Tensor>(state.at(key).at("previous")).dim(2); };
    EXPECT_EQ(prev("codec.decoder.model.0"), 6);
    EXPECT_EQ(prev("codec.decoder.model.3.block.1"), 2);
    EXPECT_EQ(state.at("codec.decoder.model.3.block.3").count("previous"), 0u);
    // Layer 5 is the second upsampling. Its kernel is twice its stride, so the tail carried to the
    // next call is one stride long, here 5 samples.
    EXPECT_EQ(std::get<Tensor>(state.at("codec.decoder.model.5").at("partial")).dim(2), 5);
}

}  // namespace
}  // namespace orvik::speech::test
