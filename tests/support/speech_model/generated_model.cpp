/*
 * Builds synthetic weights, tokenizer and voice files whose contents follow from a Config, a seed
 * and a few options. Weights and voices go through a WeightList, which draws values from one
 * seeded random stream, collects named tensors in memory and hands the whole list to
 * write_safetensors at the end. The model's sections append to that list in turn, the convolution
 * stacks through a writer that keeps a running layer index. Because they share the stream, the
 * order of the calls decides the values: adding, dropping or moving a random tensor changes the
 * ones drawn after it. The tokenizer uses no randomness and is assembled directly as JSON text.
 */
#include "support/speech_model/generated_model.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "speech-model/weights/safetensors.h"

namespace orvik::speech::testing {

namespace {

// The cap of 2^40 keeps the cast from turning a huge unsigned size negative and stops absurd
// configurations before anything is allocated for them.
std::int64_t to_i64(std::uint64_t v) {
    if (v > (1ull << 40)) throw Error("generated model: a configured size is too large: " + std::to_string(v));
    return static_cast<std::int64_t>(v);
}

// splitmix64: fast enough for the 110 million values of a full-size model.
class Random {
public:
    // Multiplying by an odd constant maps different seeds to different starting states, and the
    // added offset keeps seed 0 from starting at state 0.
    explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [-1, 1).
    float symmetric() { return static_cast<float>(static_cast<double>(next() >> 11) * 0x1.0p-52 - 1.0); }

private:
    std::uint64_t state_;
};

// Collects tensors in creation order. Constant tensors take nothing from the random stream, so
// replacing a random tensor by a constant one shifts the values of all random tensors after it.
class WeightList {
public:
    WeightList(std::uint64_t seed, float scale) : random_(seed), scale_(scale) {}

    // Uniform values of variance scale² / fan_in.
    void random(const std::string& name, const Shape& shape, std::int64_t fan_in) {
        // A uniform value on -a to a has variance a²/3, hence the 3 under the root: with scale 1
        // and fan_in 3, a is 1 and the variance 1/3. The max avoids dividing by zero.
        const float a = scale_ * static_cast<float>(std::sqrt(3.0 / static_cast<double>(std::max<std::int64_t>(fan_in, 1))));
        Tensor t = Tensor::uninitialized(shape);
        float* d = t.data();
        for (std::int64_t i = 0; i < t.numel(); ++i) d[i] = a * random_.symmetric();
        tensors_.emplace_back(name, std::move(t));
    }
    void constant(const std::string& name, const Shape& shape, float value) {
        Tensor t = Tensor::uninitialized(shape);
        std::fill(t.data(), t.data() + t.numel(), value);
        tensors_.emplace_back(name, std::move(t));
    }
    // The weight is stored as rows of outputs by columns of inputs, and the bias is drawn with the
    // weight's fan-in.
    void linear(const std::string& name, std::int64_t in, std::int64_t out, bool bias) {
        random(name + ".weight", {out, in}, in);
        if (bias) random(name + ".bias", {out}, in);
    }
    void layer_norm(const std::string& name, std::int64_t n) {
        constant(name + ".weight", {n}, 1.0f);
        constant(name + ".bias", {n}, 0.0f);
    }
    void conv(const std::string& name, std::int64_t in, std::int64_t out, std::int64_t kernel, bool bias) {
        random(name + ".conv.weight", {out, in, kernel}, in * kernel);
        if (bias) random(name + ".conv.bias", {out}, in * kernel);
    }
    // The input channels come first in this shape, unlike conv. An output sample is reached by
    // about kernel / stride input positions, so kernel 12 and stride 6 with 16 inputs give a
    // fan-in of 32; the inner max guards a zero stride.
    void convtr(const std::string& name, std::int64_t in, std::int64_t out, std::int64_t kernel,
                std::int64_t stride, bool bias) {
        const std::int64_t fan_in = in * std::max<std::int64_t>(1, kernel / std::max<std::int64_t>(stride, 1));
        random(name + ".convtr.weight", {in, out, kernel}, fan_in);
        if (bias) random(name + ".convtr.bias", {out}, fan_in);
    }
    // Attention input is one matrix with 3 * e outputs, so width 32 gives a 96 by 32 weight.
    // Without a layer_scale the two scale tensors are left out entirely rather than written as
    // ones.
    void transformer_layers(const std::string& prefix, std::int64_t layers, std::int64_t e, std::int64_t ff,
                            std::optional<float> layer_scale) {
        for (std::int64_t i = 0; i < layers; ++i) {
            const std::string l = prefix + ".layers." + std::to_string(i);
            linear(l + ".self_attn.in_proj", e, 3 * e, false);
            linear(l + ".self_attn.out_proj", e, e, false);
            layer_norm(l + ".norm1", e);
            layer_norm(l + ".norm2", e);
            linear(l + ".linear1", e, ff, false);
            linear(l + ".linear2", ff, e, false);
            if (layer_scale) {
                constant(l + ".layer_scale_1.scale", {e}, *layer_scale);
                constant(l + ".layer_scale_2.scale", {e}, *layer_scale);
            }
        }
    }
    // Refers to the list inside this object, so it must not outlive the WeightList.
    std::vector<std::pair<std::string, Tensor>>& tensors() { return tensors_; }

private:
    Random random_;
    float scale_;
    std::vector<std::pair<std::string, Tensor>> tensors_;
};

std::int64_t power(std::int64_t base, std::int64_t exp) {
    std::int64_t v = 1;
    for (std::int64_t i = 0; i < exp; ++i) v *= base;
    return v;
}

// The SEANet stacks layer by layer, with the builders' running indices.
struct SeanetWriter {
    WeightList& w;
    const SEANetConfig& c;
    std::string name;
    std::int64_t index = 0;

    std::string key() const { return name + ".model." + std::to_string(index); }
    // An activation has no weights but takes up a position, so skipping this step would misname
    // the layers after it.
    void elu() { ++index; }
    void conv(std::int64_t in, std::int64_t out, std::int64_t k) {
        w.conv(key(), in, out, k, true);
        ++index;
    }
    void convtr(std::int64_t in, std::int64_t out, std::int64_t k, std::int64_t stride) {
        w.convtr(key(), in, out, k, stride, true);
        ++index;
    }
    // Both convolutions sit under one index, which therefore moves once. The middle width is dim /
    // compress, so compress must not be zero and should not exceed dim.
    void residual(std::int64_t dim) {
        const std::int64_t hidden = dim / c.compress;
        w.conv(key() + ".block.1", dim, hidden, c.last_kernel_size, true);
        w.conv(key() + ".block.3", hidden, dim, 1, true);
        ++index;
    }
    void encoder() {
        std::int64_t mult = 1;
        conv(c.channels, c.n_filters, c.kernel_size);
        // The encoder walks the ratios backwards, mirroring the decoder. With n_filters 2 and
        // ratios 6, 5, 4 the widths go 2, 4, 8, 16 with kernels 8, 10, 12; with one residual layer
        // the strided convolutions land on indices 3, 6 and 9 and the last one on 11.
        for (auto it = c.ratios.rbegin(); it != c.ratios.rend(); ++it) {
            for (std::int64_t j = 0; j < c.n_residual_layers; ++j) residual(mult * c.n_filters);
            elu();
            conv(mult * c.n_filters, 2 * mult * c.n_filters, 2 * *it);
            mult *= 2;
        }
        elu();
        conv(mult * c.n_filters, c.dimension, c.residual_kernel_size);
    }
    void decoder() {
        // Starts at the width the encoder ends with: three ratios give 8, times n_filters 2 is 16.
        // Each ratio halves it, so mult is back at 1 for the closing convolution, which can use
        // n_filters directly.
        std::int64_t mult = power(2, static_cast<std::int64_t>(c.ratios.size()));
        conv(c.dimension, mult * c.n_filters, c.kernel_size);
        for (const std::int64_t r : c.ratios) {
            elu();
            convtr(mult * c.n_filters, mult * c.n_filters / 2, 2 * r, r);
            for (std::int64_t j = 0; j < c.n_residual_layers; ++j) residual(mult * c.n_filters / 2);
            mult /= 2;
        }
        elu();
        conv(c.n_filters, c.channels, c.residual_kernel_size);
    }
};

// Projections exist only where the widths differ, so the tiny configuration, 16 throughout, gets
// none. A skipped output still uses up its number, and later outputs keep their own position in
// the name.
void projected_transformer(WeightList& w, const std::string& name, const CodecTransformerConfig& t) {
    const std::int64_t e = to_i64(t.d_model);
    const std::int64_t in = to_i64(t.input_dimension);
    if (in != e) w.linear(name + ".input_proj", in, e, false);
    for (std::size_t i = 0; i < t.output_dimensions.size(); ++i) {
        const std::int64_t out = to_i64(t.output_dimensions[i]);
        if (out != e) w.linear(name + ".output_projs." + std::to_string(i), e, out, false);
    }
    w.transformer_layers(name + ".transformer", to_i64(t.num_layers), e, to_i64(t.dim_feedforward),
                         static_cast<float>(t.layer_scale));
}

// Escapes just quotes and backslashes, which is enough for the pieces built here; control
// characters would need more.
std::string json_string(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

Config tiny_speech_config() {
    Config c;
    c.flow_lm.dtype = "float32";
    c.flow_lm.flow = {16, 2};
    c.flow_lm.transformer = {.hidden_scale = 2, .max_period = 10000, .d_model = 32, .num_heads = 2, .num_layers = 2};
    c.flow_lm.lookup_table = {.dim = 32, .n_bins = 128, .tokenizer = "tokenizers", .tokenizer_path = ""};
    CodecConfig& k = c.codec;
    k.dtype = "float32";
    k.sample_rate = 24000;
    k.channels = 1;
    k.frame_rate = 12.5;
    // The ratios multiply to 120 samples, so 24000 Hz becomes 200 frames a second, and reaching
    // 12.5 takes a further stride of 16. Changing a ratio or either rate changes that stride,
    // which must stay a whole number.
    k.seanet = {.dimension = 16,
                .channels = 1,
                .n_filters = 2,
                .n_residual_layers = 1,
                .ratios = {6, 5, 4},
                .kernel_size = 7,
                .residual_kernel_size = 3,
                .last_kernel_size = 3,
                .dilation_base = 2,
                .pad_mode = "constant",
                .compress = 2};
    k.transformer = {.d_model = 16,
                     .input_dimension = 16,
                     .output_dimensions = {16},
                     .num_heads = 2,
                     .num_layers = 1,
                     .layer_scale = 0.01,
                     .context = 40,
                     .max_period = 10000.0,
                     .dim_feedforward = 32};
    k.quantizer = {8, 16};
    return c;
}

Config full_speech_config() {
    Config c = parse_config_yaml(fill_config_paths("", ""));
    // Clears the optional itself, so the configuration carries no weights path whatever parsing
    // put there.
    c.weights_path.reset();
    return c;
}

void write_generated_weights(const std::filesystem::path& path, const Config& config,
                             const GeneratedModelOptions& options) {
    WeightList w(options.seed, options.weight_scale);
    const std::int64_t latent = to_i64(config.codec.quantizer.dimension);
    const std::int64_t out_dim = to_i64(config.codec.quantizer.output_dimension);
    const std::int64_t d = to_i64(config.flow_lm.transformer.d_model);
    const std::int64_t c = to_i64(config.flow_lm.flow.dim);
    const LookupTableConfig& lt = config.flow_lm.lookup_table;

    // Text conditioner.
    w.random("flow_lm.conditioner.embed.weight", {to_i64(lt.n_bins) + 1, to_i64(lt.dim)}, 1);
    // Flow network.
    const std::string net = "flow_lm.flow_net";
    for (int i = 0; i < 2; ++i) {
        const std::string te = net + ".time_embed." + std::to_string(i);
        w.linear(te + ".mlp.0", 256, c, true);
        w.linear(te + ".mlp.2", c, c, true);
        w.constant(te + ".mlp.3.alpha", {c}, 1.0f);
    }
    w.linear(net + ".cond_embed", d, c, true);
    w.linear(net + ".input_proj", latent, c, true);
    for (std::uint64_t j = 0; j < config.flow_lm.flow.depth; ++j) {
        const std::string rb = net + ".res_blocks." + std::to_string(j);
        w.layer_norm(rb + ".in_ln", c);
        w.linear(rb + ".mlp.0", c, c, true);
        w.linear(rb + ".mlp.2", c, c, true);
        w.linear(rb + ".adaLN_modulation.1", c, 3 * c, true);
    }
    w.linear(net + ".final_layer.linear", c, latent, true);
    w.linear(net + ".final_layer.adaLN_modulation.1", c, 2 * c, true);
    // Flow transformer and FlowLM's own tensors.
    w.transformer_layers("flow_lm.transformer", to_i64(config.flow_lm.transformer.num_layers), d,
                         d * to_i64(config.flow_lm.transformer.hidden_scale), std::nullopt);
    w.linear("flow_lm.input_linear", latent, d, false);
    w.layer_norm("flow_lm.out_norm", d);
    // The constant branch draws nothing, so with the same seed the random tensors from bos_emb
    // onwards differ from those of a model without eos_bias.
    if (options.eos_bias) {
        w.constant("flow_lm.out_eos.weight", {1, d}, 0.0f);
        w.constant("flow_lm.out_eos.bias", {1}, *options.eos_bias);
    } else {
        w.linear("flow_lm.out_eos", d, 1, true);
    }
    w.random("flow_lm.bos_emb", {latent}, 1);
    w.constant("flow_lm.emb_mean", {latent}, 0.0f);
    w.constant("flow_lm.emb_std", {latent}, 1.0f);
    w.random("flow_lm.speaker_proj_weight", {d, options.narrow_speaker_projection ? latent : out_dim}, d);

    // Codec.
    const SEANetConfig seanet = seanet_config(config.codec.seanet);
    SeanetWriter{w, seanet, "codec.encoder"}.encoder();
    SeanetWriter{w, seanet, "codec.decoder"}.decoder();
    projected_transformer(w, "codec.encoder_transformer", config.codec.transformer);
    projected_transformer(w, "codec.decoder_transformer", config.codec.transformer);
    w.random("codec.quantizer.output_proj.weight", {out_dim, latent, 1}, latent);
    const double inner = encoder_frame_rate(config.codec);
    // When the rates already match there is nothing to resample, and with_downsample and
    // with_upsample have no effect.
    if (!(inner == config.codec.frame_rate)) {
        // For the tiny codec 200 / 12.5 gives 16, hence kernels of 32. The cast drops any
        // fraction.
        const auto stride = static_cast<std::int64_t>(inner / config.codec.frame_rate);
        if (options.with_downsample)
            w.random("codec.downsample.conv.conv.weight", {out_dim, out_dim, 2 * stride}, out_dim * 2 * stride);
        // A single filter per channel, with no mixing between channels. The kernel is twice the
        // stride, so two input positions reach each output sample, which is the fan-in of 2.
        if (options.with_upsample) w.random("codec.upsample.convtr.convtr.weight", {out_dim, 1, 2 * stride}, 2);
    }
    write_safetensors(path, w.tensors(), options.dtype);
}

void write_generated_tokenizer(const std::filesystem::path& path, std::uint64_t n_bins) {
    // The fixed pieces number 96: the unknown token, the word start and 94 characters. A smaller
    // n_bins could not be met, since the filler loop only adds.
    if (n_bins < 100) throw Error("generated tokenizer: n_bins must be at least 100");
    std::vector<std::pair<std::string, double>> pieces;
    pieces.emplace_back("<unk>", 0.0);
    pieces.emplace_back("\xE2\x96\x81", -2.0);  // "▁", the word start
    // Space is left out because the Metaspace step replaces it with the word start before lookup.
    for (char ch = 33; ch < 127; ++ch) pieces.emplace_back(std::string(1, ch), -5.0);
    // Fillers bring the count to exactly n_bins, 32 of them for 128. A Unigram model picks the
    // split with the highest total score, so a word such as zq0 becomes its filler at -12 rather
    // than four pieces at -17. The letter after the \x81 escape must not be a hex digit, or the
    // escape would swallow it.
    for (std::uint64_t i = 0; pieces.size() < n_bins; ++i)
        pieces.emplace_back("\xE2\x96\x81zq" + std::to_string(i), -12.0);
    std::string json =
        "{\"version\":\"1.0\",\"added_tokens\":[],\"normalizer\":null,"
        "\"pre_tokenizer\":{\"type\":\"Metaspace\",\"replacement\":\"\xE2\x96\x81\",\"prepend_scheme\":\"always\","
        "\"split\":true},\"post_processor\":null,"
        "\"model\":{\"type\":\"Unigram\",\"unk_id\":0,\"byte_fallback\":false,\"vocab\":[";
    // A piece's position in the array is its id, so the unknown token has to stay first to match
    // unk_id 0.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i) json += ',';
        json += "[" + json_string(pieces[i].first) + "," + std::to_string(pieces[i].second) + "]";
    }
    json += "]}}";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << json;
    // A failed open or write leaves the stream in a failed state, so this one check after flushing
    // covers both.
    if (!out.flush()) throw Error("generated tokenizer: cannot write " + path.string());
}

void write_generated_voice(const std::filesystem::path& path, const Config& config, std::uint64_t positions,
                           std::uint64_t seed) {
    const FlowLMTransformerConfig& t = config.flow_lm.transformer;
    const std::int64_t heads = to_i64(t.num_heads);
    // Width 32 with 2 heads gives 16 per head, so 12 positions make a cache of [2, 1, 12, 2, 16].
    // The max avoids dividing by zero heads.
    const std::int64_t head_dim = to_i64(t.d_model) / std::max<std::int64_t>(heads, 1);
    WeightList w(seed, 1.0f);
    for (std::uint64_t i = 0; i < t.num_layers; ++i)
        w.random("transformer.layers." + std::to_string(i) + ".self_attn/cache",
                 {2, 1, to_i64(positions), heads, head_dim}, 1);
    write_safetensors(path, w.tensors());
}

}  // namespace orvik::speech::testing
