// The decoder's row paths against the layer path they stand for: the same
// samples (up to rounding) and the same streaming state, on odd sizes,
// dilations, paddings, strided rows and every way of splitting the signal.
#include <gtest/gtest.h>

#include <algorithm>

#include "reference.h"
#include "speech-model/models/seanet.h"
#include "speech-model/tensor/ops.h"

namespace orvik::speech::test {
namespace {

// Rows of x [1, C, T] columns [at, at + n) copied with a wider row stride
// (the row path must honour it) and garbage in the gaps.
std::vector<float> strided_rows(const Tensor& x, std::int64_t at, std::int64_t n, std::int64_t ld) {
    const std::int64_t C = x.dim(1), T = x.dim(2);
    // The 1e6 filler is far outside the test data, so a path that reads past column n of a row
    // shows up in the comparison.
    std::vector<float> rows(static_cast<std::size_t>(C * ld), 1e6f);
    for (std::int64_t c = 0; c < C; ++c)
        for (std::int64_t t = 0; t < n; ++t) rows[c * ld + t] = x.data()[c * T + at + t];
    return rows;
}

// The inverse of strided_rows: packs the first n columns of each row into [1, C, n] and drops the
// gaps, so what a row path leaves there is not compared.
Tensor dense(const std::vector<float>& rows, std::int64_t C, std::int64_t n, std::int64_t ld) {
    Tensor y = Tensor::zeros({1, C, n});
    for (std::int64_t c = 0; c < C; ++c)
        for (std::int64_t t = 0; t < n; ++t) y.data()[c * n + t] = rows[c * ld + t];
    return y;
}

void expect_same_state(const StreamingState& a, const StreamingState& b, const std::string& what) {
    // Equal sizes plus every key of a found in b means the key sets are the same, so one loop is
    // enough at both levels.
    ASSERT_EQ(a.size(), b.size()) << what;
    for (const auto& [key, entry] : a) {
        ASSERT_TRUE(b.contains(key)) << what << " " << key;
        const ModuleState& other = b.at(key);
        ASSERT_EQ(entry.size(), other.size()) << what << " " << key;
        for (const auto& [name, value] : entry) {
            ASSERT_TRUE(other.contains(name)) << what << " " << key << " " << name;
            // std::get throws if an entry holds something other than a Tensor, so a state value of
            // a new type needs its own branch here.
            expect_same(std::get<Tensor>(value), std::get<Tensor>(other.at(name)), 1e-5, what + " " + key + " " + name);
        }
    }
}

// Feeds the same signal piece by piece to forward and forward_rows, each with its own state, then
// compares the joined output and the final states. Comparing states also catches a wrong
// carry-over that the last piece's output would not show.
TEST(SpeechRowPaths, ConvolutionRowsEqualTheLayerPath) {
    struct Case {
        std::int64_t in, out, kernel, dilation;
        const char* pad;
        bool bias, elu, accumulate;
    };
    // The reach back, (kernel − 1)·dilation, is 6, 6, 4, 0, 2 and 5 columns in turn. Short pieces
    // therefore have to gather history over several calls, and the kernel of 1 needs none.
    const Case cases[] = {
        {3, 5, 7, 1, "constant", true, false, false}, {5, 3, 3, 3, "constant", true, true, false},
        {4, 4, 3, 2, "replicate", true, true, true},  {2, 7, 1, 1, "constant", true, true, true},
        {6, 1, 3, 1, "replicate", false, true, false}, {1, 4, 2, 5, "constant", false, false, true},
    };
    const std::int64_t T = 11;
    for (const Case& c : cases) {
        Weights w;
        w.add("c.conv.weight", {c.out, c.in, c.kernel});
        if (c.bias) w.add("c.conv.bias", {c.out}, 1.0f);
        const StreamConv1d conv =
            build_stream_conv1d(c.in, c.out, c.kernel, 1, c.dilation, 1, c.bias, c.pad, "k", w.open("c"));
        ASSERT_TRUE(conv.supports_rows());
        const Tensor x = w.rng().tensor({1, c.in, T}, 2.0f);
        const Tensor base = w.rng().tensor({1, c.out, T});  // what accumulate adds onto
        // Sizes that do not divide 11 end on a shorter piece: 4 gives 4, 4, 3 and 5 gives 5, 5, 1.
        // T runs the signal in one call.
        for (std::int64_t size : {std::int64_t{1}, std::int64_t{2}, std::int64_t{4}, std::int64_t{5}, T}) {
            const std::string what = std::string(c.pad) + " k" + std::to_string(c.kernel) + " d" +
                                     std::to_string(c.dilation) + " pieces of " + std::to_string(size);
            // Made anew for each piece size, since a state left from another run would act as
            // earlier signal.
            StreamingState layer_state, rows_state;
            std::vector<Tensor> want, got;
            for (std::int64_t at = 0; at < T; at += size) {
                const std::int64_t n = std::min(size, T - at);
                const std::uint64_t offset = static_cast<std::uint64_t>(at);
                Tensor piece = x.narrow(2, at, n).contiguous();
                // The layer path gets its ELU from outside, while forward_rows receives the raw
                // input and a flag.
                if (c.elu) piece = elu(piece);
                Tensor y = conv.forward(piece, layer_state, offset);
                if (c.accumulate) y = add(y, base.narrow(2, at, n));
                want.push_back(y);

                // Input and output strides differ (n + 3 and n + 2), so mixing them up changes the
                // result.
                const std::vector<float> in = strided_rows(x, at, n, n + 3);
                // With accumulate the buffer starts as base, matching the add above. Otherwise it
                // starts at 7, so a path that adds instead of overwriting is off by 7.
                std::vector<float> out = c.accumulate ? strided_rows(base, at, n, n + 2)
                                                      : std::vector<float>(static_cast<std::size_t>(c.out * (n + 2)), 7.0f);
                conv.forward_rows(in.data(), n + 3, n, c.elu, out.data(), n + 2, c.accumulate, rows_state, offset);
                got.push_back(dense(out, c.out, n, n + 2));
            }
            expect_same(cat(got, 2), cat(want, 2), 1e-5, what);
            expect_same_state(rows_state, layer_state, what);
        }
    }
    // Strided or grouped convolutions have no row path.
    Weights w;
    // Weight shape is [out, in / groups, kernel], here 4 / 2 = 2. This layer has stride 2 and 2
    // groups; the next one has stride 2 alone.
    w.add("c.conv.weight", {4, 2, 3});
    EXPECT_FALSE(build_stream_conv1d(4, 4, 3, 2, 1, 2, false, "constant", "k", w.open("c")).supports_rows());
    // Replaces the weight under the same name; the open that follows writes it to a new file.
    w.add("c.conv.weight", {4, 4, 3});
    EXPECT_FALSE(build_stream_conv1d(4, 4, 3, 2, 1, 1, false, "constant", "k", w.open("c")).supports_rows());
}

TEST(SpeechRowPaths, TransposedRowsEqualTheLayerPath) {
    struct Case {
        std::int64_t in, out, kernel, stride;
        bool bias, elu;
    };
    // Kernel minus stride, the columns shared with later input, is 6, 4, 0 and 5. In the second
    // case 4 exceeds the stride of 3, so with pieces of one step a tail reaches beyond the next
    // piece's output.
    const Case cases[] = {{3, 5, 12, 6, true, true}, {5, 2, 7, 3, true, false}, {2, 3, 4, 4, false, true},
                          {4, 1, 10, 5, true, true}};
    const std::int64_t T = 9;
    for (const Case& c : cases) {
        Weights w;
        w.add("u.convtr.weight", {c.in, c.out, c.kernel});
        if (c.bias) w.add("u.convtr.bias", {c.out}, 2.0f);
        const StreamConvTranspose1d tr =
            build_stream_conv_transpose1d(c.in, c.out, c.kernel, c.stride, 1, c.bias, "k", w.open("u"));
        ASSERT_TRUE(tr.supports_rows());
        const Tensor x = w.rng().tensor({1, c.in, T}, 2.0f);
        for (std::int64_t size : {std::int64_t{1}, std::int64_t{2}, std::int64_t{4}, T}) {
            const std::string what = "k" + std::to_string(c.kernel) + " s" + std::to_string(c.stride) +
                                     " pieces of " + std::to_string(size);
            StreamingState layer_state, rows_state;
            std::vector<Tensor> want, got;
            for (std::int64_t at = 0; at < T; at += size) {
                const std::int64_t n = std::min(size, T - at);
                Tensor piece = x.narrow(2, at, n).contiguous();
                if (c.elu) piece = elu(piece);
                // Offset 0 for each piece, and forward_rows takes none: the pieces are joined
                // through the state alone.
                want.push_back(tr.forward(piece, layer_state, 0));

                const std::vector<float> in = strided_rows(x, at, n, n + 1);
                // Each row needs room for the unfinished tail as well as the finished columns.
                // Kernel 7, stride 3, n = 2 spans (2 − 1)·3 + 7 = 10 columns, 6 finished and 4
                // still open to the next piece. The 3 extra columns only widen the stride.
                const std::int64_t ld = n * c.stride + tr.overlap() + 3;
                std::vector<float> out(static_cast<std::size_t>(c.out * ld), -5.0f);
                tr.forward_rows(in.data(), n + 1, n, c.elu, out.data(), ld, rows_state);
                // Only the n·stride finished columns are compared here; the tail is checked
                // through the state.
                got.push_back(dense(out, c.out, n * c.stride, ld));
            }
            expect_same(cat(got, 2), cat(want, 2), 1e-5, what);
            expect_same_state(rows_state, layer_state, what);
        }
    }
    Weights w;
    // A kernel of 2 under a stride of 3 leaves gaps between steps, and such a layer must report no
    // row path.
    w.add("u.convtr.weight", {2, 2, 2});
    EXPECT_FALSE(build_stream_conv_transpose1d(2, 2, 2, 3, 1, false, "k", w.open("u")).supports_rows());
    // Four groups over four channels give each output one input, so the second axis is 1.
    w.add("u.convtr.weight", {4, 1, 8});
    EXPECT_FALSE(build_stream_conv_transpose1d(4, 4, 8, 4, 4, false, "k", w.open("u")).supports_rows());
}

// Every weight a decoder of this configuration reads, random.
void add_decoder_weights(Weights& w, const SEANetConfig& c, const std::string& name) {
    // Channels start at 2^ratios · n_filters and halve at each ratio: two ratios and 4 filters
    // give 16, 8, 4.
    std::int64_t mult = std::int64_t{1} << c.ratios.size();
    std::size_t i = 0;
    // Captures i by reference, so each call names the module at the current index.
    auto key = [&] { return name + ".model." + std::to_string(i); };
    auto conv = [&](const std::string& k, std::int64_t in, std::int64_t out, std::int64_t kernel) {
        w.add(k + ".conv.weight", {out, in, kernel}, 0.4f);
        w.add(k + ".conv.bias", {out}, 0.1f);
    };
    conv(key(), c.dimension, mult * c.n_filters, c.kernel_size);
    // Skips index 1, which has no weights; the ++i after the residual blocks skips one in the same
    // way. With two ratios and two residual layers the weights sit at 0, 2, 3, 4, 6, 7, 8 and 10.
    i += 2;
    for (std::int64_t r : c.ratios) {
        const std::int64_t in = mult * c.n_filters, out = in / 2;
        w.add(key() + ".convtr.weight", {in, out, 2 * r}, 0.4f);
        w.add(key() + ".convtr.bias", {out}, 0.1f);
        ++i;
        for (std::int64_t j = 0; j < c.n_residual_layers; ++j, ++i) {
            conv(key() + ".block.1", out, out / c.compress, c.last_kernel_size);
            conv(key() + ".block.3", out / c.compress, out, 1);
        }
        ++i;
        mult /= 2;
    }
    conv(key(), c.n_filters, c.channels, c.residual_kernel_size);
}

// Runs whole decoders through seanet_forward and seanet_forward_by_layer, so the hand-over between
// stages is tested as well as single layers. The decoder is const and shared; what changes between
// pieces lives in the two states.
TEST(SpeechRowPaths, DecoderOnRowsEqualsLayerByLayer) {
    SEANetConfig two_blocks;
    two_blocks.dimension = 5;
    two_blocks.n_filters = 4;
    two_blocks.ratios = {3, 2};
    two_blocks.kernel_size = 7;
    two_blocks.last_kernel_size = 3;
    two_blocks.n_residual_layers = 2;  // dilations 1 and 2
    // Copied after the fields above are set, so it inherits dimension, filters and kernel sizes
    // and changes only what follows.
    SEANetConfig replicate = two_blocks;
    replicate.pad_mode = "replicate";
    replicate.ratios = {5};
    replicate.n_residual_layers = 1;
    replicate.channels = 2;
    for (const SEANetConfig& c : {two_blocks, replicate}) {
        Weights w;
        add_decoder_weights(w, c, "codec.decoder");
        const SEANetDecoder dec = build_seanet_decoder(c, "codec.decoder", w.open("codec.decoder"));
        const std::int64_t T = 13;
        const Tensor x = w.rng().tensor({1, c.dimension, T});
        // Pieces of 3 split 13 columns into 3, 3, 3, 3, 1, so the last call is shorter than those
        // before it.
        for (std::int64_t size : {std::int64_t{1}, std::int64_t{3}, T}) {
            const std::string what = c.pad_mode + " pieces of " + std::to_string(size);
            StreamingState rows_state, layer_state;
            std::vector<Tensor> got, want;
            for (std::int64_t at = 0; at < T; at += size) {
                const Tensor piece = x.narrow(2, at, std::min(size, T - at));
                // Counted in decoder input columns, not in output samples.
                const auto offset = static_cast<std::uint64_t>(at);
                got.push_back(seanet_forward(dec, piece, rows_state, offset));
                want.push_back(seanet_forward_by_layer(dec, piece, layer_state, offset));
            }
            expect_same(cat(got, 2), cat(want, 2), 1e-5, what);
            // Run after the last piece, when both states have seen the whole signal.
            expect_same_state(rows_state, layer_state, what);
        }
        // Two batch items take the layer path and agree with one at a time.
        const Tensor pair = cat({x, w.rng().tensor({1, c.dimension, T})}, 0);
        // The two runs differ in batch size and both start at offset 0, so neither can share a
        // state with the other or with the loop above.
        StreamingState both, first;
        const Tensor y = seanet_forward(dec, pair, both, 0);
        // Item 0 of the pair is x itself, so it must match x decoded alone; a leak from the
        // second, random item would break this.
        expect_same(y.narrow(0, 0, 1), seanet_forward(dec, x, first, 0), 1e-5, c.pad_mode + " batch of two");
    }
}

}  // namespace
}  // namespace orvik::speech::test
