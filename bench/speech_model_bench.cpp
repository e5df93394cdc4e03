// The speech model's heavy paths with full-size shapes and generated weights
// (random values written to a real weights file, so every page is real):
//  - SpeechModel_WeightRead: one streaming read of exactly the weights a
//    flow-LM step uses, on one core: the memory-bound floor.
//  - SpeechModel_FlowLmStep/<cache>: one generation step of the flow language
//    model (input projection, 6 transformer layers of width 1024 over a cache
//    of 0, 200 or 1000 positions, out_norm, end-of-speech logit, cond_embed,
//    modulations, one flow integration step); each iteration also times one
//    weight read right before the step: ratio_to_read = step / read (goal ≤ 1.3);
//    cache_mb = the keys and values the step's attention reads, and
//    ratio_to_read_with_cache = step / (that read scaled to weights + cache).
//  - SpeechModel_FlowLmStep_bf16/<cache>: the same step with the weights
//    stored as bfloat16 and kept at that width; its read is of those 16-bit
//    weights, half the bytes (goal ≤ 1.3 of that read).
//  - SpeechModel_FlowLmStepShared, SpeechModel_TextPriming: see below.
//  - SpeechTokenizer_LongWord/<long piece>: encoding a word of 256 KiB with a
//    tokenizer of three pieces (0), the baseline, and with a fourth piece of
//    the longest length that no place of the word begins with (1); goal: the
//    two take about as long.
//  - SpeechModel_Codec*: one 80 ms frame of the codec decode (upsampler,
//    decoder transformer with a full 250-position window, SEANet decoder);
//    counter rtf = time / 80 ms on one core; *ByLayer runs the SEANet
//    decoder layer by layer (the baseline), *Block8 decodes 8 frames at once.
// Everything runs on the benchmark's one thread (OpenBLAS single-threaded),
// as the generating and the decoder thread each do.
// Run: orvik_bench --benchmark_filter=SpeechModel
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_home.h"
#include "speech-model/models/codec.h"
#include "speech-model/models/seanet.h"
#include "speech-model/models/transformer.h"
#include "speech-model/modules/flow_net.h"
#include "speech-model/tensor/ops.h"
#include "speech-model/tensor/product_helper.h"
#include "speech-model/text/tokenizer.h"
#include "support/speech_model/helping_thread.h"

namespace {

using namespace orvik::speech;

class WeightWriter {
public:
    void add(const std::string& name, const Shape& shape, float scale, float centre = 0.0f) {
        Tensor t = Tensor::zeros(shape);
        float* p = t.data();
        for (std::int64_t i = 0; i < t.numel(); ++i) {
            state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
            const float u = static_cast<float>(state_ >> 40) / static_cast<float>(1 << 24);  // [0, 1)
            p[i] = centre + scale * (2.0f * u - 1.0f);
        }
        list_.emplace_back(name, t);
    }
    void linear(const std::string& p, std::int64_t in, std::int64_t out, bool bias) {
        add(p + ".weight", {out, in}, 1.0f / std::sqrt(static_cast<float>(in)));
        if (bias) add(p + ".bias", {out}, 0.02f);
    }
    void norm(const std::string& p, std::int64_t n) {
        add(p + ".weight", {n}, 0.1f, 1.0f);
        add(p + ".bias", {n}, 0.02f);
    }
    std::shared_ptr<const WeightFile> write(const std::filesystem::path& path, DType dtype = DType::F32) {
        write_safetensors(path, list_, dtype);
        list_.clear();
        return WeightFile::open(path);
    }

private:
    std::uint64_t state_ = 0x9e3779b97f4a7c15ull;
    std::vector<std::pair<std::string, Tensor>> list_;
};

void add_stack(WeightWriter& w, const std::string& p, std::int64_t E, std::int64_t F, int layers, bool scales) {
    for (int i = 0; i < layers; ++i) {
        const std::string l = p + ".layers." + std::to_string(i);
        w.linear(l + ".self_attn.in_proj", E, 3 * E, false);
        w.linear(l + ".self_attn.out_proj", E, E, false);
        w.norm(l + ".norm1", E);
        w.norm(l + ".norm2", E);
        w.linear(l + ".linear1", E, F, false);
        w.linear(l + ".linear2", F, E, false);
        if (scales) {
            w.add(l + ".layer_scale_1.scale", {E}, 0.01f, 0.05f);
            w.add(l + ".layer_scale_2.scale", {E}, 0.01f, 0.05f);
        }
    }
}

struct FlowLmModel {
    orvik::bench::BenchHome home{"orvik-speech-bench"};
    std::shared_ptr<const WeightFile> file;
    TransformerStack transformer;
    FlowNet flow;
    Linear input_linear, out_eos;
    LayerNorm out_norm;
    Tensor time_conditions;

    explicit FlowLmModel(DType dtype = DType::F32) {
        WeightWriter w;
        add_stack(w, "flow_lm.transformer", 1024, 4096, 6, false);
        const std::string f = "flow_lm.flow_net";
        for (int i = 0; i < 2; ++i) {
            const std::string t = f + ".time_embed." + std::to_string(i);
            w.linear(t + ".mlp.0", 256, 512, true);
            w.linear(t + ".mlp.2", 512, 512, true);
            w.add(t + ".mlp.3.alpha", {512}, 0.1f, 1.0f);
        }
        w.linear(f + ".cond_embed", 1024, 512, true);
        w.linear(f + ".input_proj", 32, 512, true);
        for (int j = 0; j < 6; ++j) {
            const std::string r = f + ".res_blocks." + std::to_string(j);
            w.norm(r + ".in_ln", 512);
            w.linear(r + ".mlp.0", 512, 512, true);
            w.linear(r + ".mlp.2", 512, 512, true);
            w.linear(r + ".adaLN_modulation.1", 512, 1536, true);
        }
        w.linear(f + ".final_layer.linear", 512, 32, true);
        w.linear(f + ".final_layer.adaLN_modulation.1", 512, 1024, true);
        w.linear("flow_lm.input_linear", 32, 1024, false);
        w.norm("flow_lm.out_norm", 1024);
        w.linear("flow_lm.out_eos", 1024, 1, true);
        file = w.write(home.path() / "flow_lm.safetensors", dtype);
        WeightScope root(file, "flow_lm");
        transformer = build_transformer_stack(1024, 16, 6, false, 4096, std::nullopt, 10000.0f, "flow_lm.transformer",
                                              root.child("transformer"));
        flow = build_flow_net(root.child("flow_net"), 32, 512, 32, 1024, 6, 2, 10000.0f);
        input_linear = build_linear(root.child("input_linear"), 32, 1024, false);
        out_norm = build_layer_norm(root.child("out_norm"), 1024, 1e-5, true);
        out_eos = build_linear(root.child("out_eos"), 1024, 1, true);
        time_conditions = build_time_conditions(flow, 1);
    }

    // One generation step: the latent and the end-of-speech decision.
    std::pair<Tensor, bool> step(const Tensor& latent, StreamingState& state, const Tensor& noise) const {
        Tensor h = streaming_transformer_forward(transformer, input_linear.forward(latent), state);
        h = out_norm.forward(h).narrow(1, h.dim(1) - 1, 1).squeeze(1);
        const float eos = out_eos.forward(h).data()[0];
        Tensor c = flow.cond_embed.forward(h);
        Tensor x = integrate_flow(flow, precompute_flow_modulations(flow, c, time_conditions), noise);
        return {x, eos > -4.0f};
    }

    // A state whose caches hold `cache` positions (and room for one more).
    StreamingState primed(std::int64_t cache) const {
        StreamingState state;
        for (const TransformerLayer& layer : transformer.layers)
            state[layer.self_attn.state_key] = init_attention_state(layer.self_attn, 1);
        if (cache > 0) {
            Tensor prompt = Tensor::zeros({1, cache, 1024});
            for (std::int64_t i = 0; i < prompt.numel(); ++i) prompt.data()[i] = 0.01f * static_cast<float>(i % 97);
            streaming_transformer_forward(transformer, prompt, state);
        }
        return state;
    }
};

FlowLmModel& flow_lm() {
    static FlowLmModel model;
    return model;
}

FlowLmModel& flow_lm_bf16() {
    static FlowLmModel model(DType::BF16);
    return model;
}

// The bytes a tensor's values take at their stored width.
std::int64_t stored_bytes(const Tensor& t) { return t.numel() * (t.dtype() == DType::F32 ? 4 : 2); }

// A streaming read of every weight a step uses: sums in eight vector
// registers (GCC vector types), so the loop runs at the memory's pace.
using Lanes = float __attribute__((vector_size(16)));
// 16-bit weights are read at their width (their bytes summed as floats).
float read_all(const std::vector<Tensor>& weights) {
    float total = 0.0f;
    for (const Tensor& t : weights) {
        const float* p = t.dtype() == DType::F32 ? t.data() : reinterpret_cast<const float*>(t.data_16bit());
        const std::int64_t n = stored_bytes(t) / 4;
        Lanes acc[8] = {};
        std::int64_t i = 0;
        for (; i + 32 <= n; i += 32) {
            for (int k = 0; k < 8; ++k) {
                Lanes v;
                std::memcpy(&v, p + i + 4 * k, sizeof v);
                acc[k] += v;
            }
        }
        for (; i < n; ++i) total += p[i];
        for (const Lanes& a : acc)
            for (int k = 0; k < 4; ++k) total += a[k];
    }
    return total;
}

std::vector<Tensor> step_weights(const FlowLmModel& m) {
    std::vector<Tensor> w{m.input_linear.weight, *m.out_norm.weight, *m.out_norm.bias, m.out_eos.weight};
    for (const TransformerLayer& l : m.transformer.layers) {
        w.insert(w.end(), {l.self_attn.in_proj.weight, l.self_attn.out_proj.weight, *l.norm1.weight, *l.norm1.bias,
                           *l.norm2.weight, *l.norm2.bias, l.linear1.weight, l.linear2.weight});
    }
    const FlowNet& f = m.flow;
    w.insert(w.end(), {f.cond_embed.weight, *f.cond_embed.bias, f.input_proj.weight, *f.input_proj.bias,
                       f.final_layer.linear.weight, *f.final_layer.linear.bias, f.final_layer.ada_ln.weight,
                       *f.final_layer.ada_ln.bias});
    for (const ResBlock& r : f.res_blocks)
        w.insert(w.end(), {*r.in_ln.weight, *r.in_ln.bias, r.mlp0.weight, *r.mlp0.bias, r.mlp2.weight, *r.mlp2.bias,
                           r.ada_ln.weight, *r.ada_ln.bias});
    return w;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void weight_read(benchmark::State& state, const FlowLmModel& m) {
    const std::vector<Tensor> weights = step_weights(m);
    std::int64_t bytes = 0;
    for (const Tensor& t : weights) bytes += stored_bytes(t);
    double total = 0;
    std::int64_t n = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(read_all(weights));
        total += seconds_since(t0);
        ++n;
    }
    state.SetBytesProcessed(bytes * state.iterations());
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["ms"] = total / static_cast<double>(n) * 1e3;
}
void SpeechModel_WeightRead(benchmark::State& state) { weight_read(state, flow_lm()); }
void SpeechModel_WeightRead_bf16(benchmark::State& state) { weight_read(state, flow_lm_bf16()); }
BENCHMARK(SpeechModel_WeightRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(SpeechModel_WeightRead_bf16)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void flow_lm_step(benchmark::State& state, const FlowLmModel& m) {
    const std::vector<Tensor> weights = step_weights(m);
    const StreamingState primed = m.primed(state.range(0));
    Tensor latent = Tensor::zeros({1, 1, 32});
    Tensor noise = Tensor::zeros({1, 32});
    for (int i = 0; i < 32; ++i) noise.data()[i] = 0.1f * static_cast<float>(i % 7 - 3);
    // Each iteration times one weight read and one step back to back, so a
    // busy machine slows both alike.
    double steps = 0, reads = 0;
    std::int64_t n = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(read_all(weights));
        reads += seconds_since(t0);
        StreamingState s = primed;  // the same cache length every step
        t0 = std::chrono::steady_clock::now();
        auto out = m.step(latent, s, noise);
        steps += seconds_since(t0);
        ++n;
        benchmark::DoNotOptimize(out.first.data());
    }
    const double step = steps / static_cast<double>(n), read = reads / static_cast<double>(n);
    state.counters["ms"] = step * 1e3;
    state.counters["read_ms"] = read * 1e3;
    state.counters["ratio_to_read"] = step / read;
    state.counters["rtf"] = step / 0.080;
    std::int64_t bytes = 0;
    for (const Tensor& t : weights) bytes += stored_bytes(t);
    state.counters["weights_mb"] = static_cast<double>(bytes) / 1e6;
    // The attention also reads every cached key and value (32-bit, whatever
    // the weights' width): at a long cache the step's floor is one read of
    // the weights and the cache together, taken at the weights' pace.
    std::int64_t cache_bytes = 0;
    for (const TransformerLayer& l : m.transformer.layers)
        cache_bytes += 2 * state.range(0) * l.self_attn.embed_dim * 4;
    state.counters["cache_mb"] = static_cast<double>(cache_bytes) / 1e6;
    state.counters["ratio_to_read_with_cache"] =
        step / (read * static_cast<double>(bytes + cache_bytes) / static_cast<double>(bytes));
}
void SpeechModel_FlowLmStep(benchmark::State& state) { flow_lm_step(state, flow_lm()); }
void SpeechModel_FlowLmStep_bf16(benchmark::State& state) { flow_lm_step(state, flow_lm_bf16()); }
BENCHMARK(SpeechModel_FlowLmStep)->Arg(0)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(SpeechModel_FlowLmStep_bf16)->Arg(0)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Times f() alone and f() with its products shared with a second thread,
// alternating, so a busy machine slows both alike: counters ms_alone,
// ms_shared and speedup = alone / shared.
template <class F>
void alone_and_shared(benchmark::State& state, F f) {
    ProductHelper helper;
    testing::HelpingThread thread(helper);
    double alone = 0, shared = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        alone += seconds_since(t0);
        {
            ScopedProductHelper use(helper);
            t0 = std::chrono::steady_clock::now();
            f();
            shared += seconds_since(t0);
        }
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["ms_alone"] = alone / n * 1e3;
    state.counters["ms_shared"] = shared / n * 1e3;
    state.counters["speedup"] = alone / shared;
    state.counters["helped_blocks"] = static_cast<double>(helper.helped_blocks()) / n;
}

//  - SpeechModel_FlowLmStepShared/<cache>: the step alone and with its large
//    products shared with a second thread.
void SpeechModel_FlowLmStepShared(benchmark::State& state) {
    const FlowLmModel& m = flow_lm();
    const StreamingState primed = m.primed(state.range(0));
    Tensor latent = Tensor::zeros({1, 1, 32});
    Tensor noise = Tensor::zeros({1, 32});
    alone_and_shared(state, [&] {
        StreamingState s = primed;
        auto out = m.step(latent, s, noise);
        benchmark::DoNotOptimize(out.first.data());
    });
}
BENCHMARK(SpeechModel_FlowLmStepShared)->Arg(0)->Arg(200)->Unit(benchmark::kMillisecond)->MinTime(2.0);

//  - SpeechModel_TextPriming/<positions>: a chunk's text positions through the
//    6 layers after a voice of 125 positions, alone and shared.
void SpeechModel_TextPriming(benchmark::State& state) {
    const FlowLmModel& m = flow_lm();
    const StreamingState voice = m.primed(125);
    Tensor text = Tensor::zeros({1, state.range(0), 1024});
    for (std::int64_t i = 0; i < text.numel(); ++i) text.data()[i] = 0.01f * static_cast<float>(i % 89);
    alone_and_shared(state, [&] {
        StreamingState s = voice;
        Tensor y = streaming_transformer_forward(m.transformer, text, s);
        benchmark::DoNotOptimize(y.data());
    });
}
BENCHMARK(SpeechModel_TextPriming)->Arg(50)->Unit(benchmark::kMillisecond)->MinTime(2.0);

struct CodecModel {
    orvik::bench::BenchHome home{"orvik-speech-bench"};
    std::shared_ptr<const WeightFile> file;
    StreamConvTranspose1d upsample;
    ProjectedTransformer transformer;
    SEANetDecoder decoder;

    CodecModel() {
        WeightWriter w;
        w.add("codec.upsample.convtr.convtr.weight", {512, 1, 32}, 0.1f);
        add_stack(w, "codec.decoder_transformer.transformer", 512, 2048, 2, true);
        // SEANet decoder of the shipped configuration.
        SEANetConfig c;
        std::size_t i = 0;
        auto key = [&] { return "codec.decoder.model." + std::to_string(i); };
        auto conv = [&](const std::string& p, std::int64_t in, std::int64_t out, std::int64_t k) {
            w.add(p + ".conv.weight", {out, in, k}, 1.0f / std::sqrt(static_cast<float>(in * k)));
            w.add(p + ".conv.bias", {out}, 0.02f);
        };
        std::int64_t mult = 8;
        conv(key(), 512, mult * 64, 7);
        i += 2;  // conv, ELU
        for (std::int64_t r : c.ratios) {
            const std::int64_t in = mult * 64, out = mult * 32;
            w.add(key() + ".convtr.weight", {in, out, 2 * r}, 1.0f / std::sqrt(static_cast<float>(in)));
            w.add(key() + ".convtr.bias", {out}, 0.02f);
            ++i;
            conv(key() + ".block.1", out, out / 2, 3);
            conv(key() + ".block.3", out / 2, out, 1);
            i += 2;  // residual block, ELU
            mult /= 2;
        }
        conv(key(), 64, 1, 3);
        file = w.write(home.path() / "codec.safetensors");
        WeightScope codec(file, "codec");
        upsample = build_frame_upsampler(16, 512, "codec.upsample", codec.child("upsample"));
        transformer = build_projected_transformer(512, {512}, 512, 8, 2, 0.01f, 250, 10000.0f, 2048,
                                                  "codec.decoder_transformer", codec.child("decoder_transformer"));
        decoder = build_seanet_decoder(c, "codec.decoder", codec.child("decoder"));
    }
};

CodecModel& codec() {
    static CodecModel model;
    return model;
}

Tensor latent_frames(std::uint64_t k, std::int64_t count) {
    Tensor x = Tensor::zeros({1, 512, count});
    for (std::int64_t f = 0; f < count; ++f)
        for (int i = 0; i < 512; ++i)
            x.data()[i * count + f] =
                0.05f * static_cast<float>((static_cast<std::uint64_t>(i) * 7 + k + static_cast<std::uint64_t>(f)) % 11) -
                0.25f;
    return x;
}

// Decodes blocks of `count` frames in the steady state: the window full, the
// ring wrapped. by_layer runs the SEANet decoder one layer after the other
// through forward() (a tensor per layer), the form before the row paths.
void codec_frames(benchmark::State& state, bool transformer, bool seanet, std::int64_t count = 1,
                  bool by_layer = false) {
    CodecModel& m = codec();
    StreamingState s;
    std::uint64_t frames = 0;
    AudioCodec whole;
    whole.upsample = m.upsample;
    whole.decoder_transformer = m.transformer;
    whole.decoder = m.decoder;
    auto decode = [&] {
        Tensor x = latent_frames(frames, count);
        if (transformer && seanet && !by_layer) {
            x = codec_decode_step(whole, x, s, frames);
        } else {
            // The decode step as it was: the whole block through each module.
            x = streaming_conv_transpose1d_forward(m.upsample, x, s);
            if (transformer) x = projected_transformer_forward(m.transformer, x, s)[0];
            if (seanet)
                x = by_layer ? seanet_forward_by_layer(m.decoder, x, s, frames) : seanet_forward(m.decoder, x, s, frames);
        }
        frames += static_cast<std::uint64_t>(count);
        return x;
    };
    for (int i = 0; i < 20; ++i) decode();
    double total = 0;
    std::int64_t n = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        Tensor y = decode();
        total += seconds_since(t0);
        ++n;
        benchmark::DoNotOptimize(y.data());
    }
    const double block = total / static_cast<double>(n);
    const double frame = block / static_cast<double>(count);
    state.counters["ms"] = frame * 1e3;
    state.counters["block_ms"] = block * 1e3;
    state.counters["rtf"] = frame / 0.080;
}

void SpeechModel_CodecFrame(benchmark::State& state) { codec_frames(state, true, true); }
void SpeechModel_CodecFrameByLayer(benchmark::State& state) { codec_frames(state, true, true, 1, true); }
void SpeechModel_CodecTransformerFrame(benchmark::State& state) { codec_frames(state, true, false); }
void SpeechModel_SEANetDecoderFrame(benchmark::State& state) {
    // The upsampler alone is part of this figure; it is a small fraction.
    codec_frames(state, false, true);
}
void SpeechModel_SEANetDecoderFrameByLayer(benchmark::State& state) { codec_frames(state, false, true, 1, true); }
// The generation loop's blocks of 8 frames (the first one gates the first audio).
void SpeechModel_CodecBlock8(benchmark::State& state) { codec_frames(state, true, true, 8); }
void SpeechModel_CodecBlock8ByLayer(benchmark::State& state) { codec_frames(state, true, true, 8, true); }
void SpeechModel_SEANetDecoderBlock8(benchmark::State& state) { codec_frames(state, false, true, 8); }
void SpeechModel_CodecTransformerBlock8(benchmark::State& state) { codec_frames(state, true, false, 8); }
BENCHMARK(SpeechModel_CodecFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(SpeechModel_CodecFrameByLayer)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(SpeechModel_CodecTransformerFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(SpeechModel_SEANetDecoderFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(SpeechModel_SEANetDecoderFrameByLayer)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(SpeechModel_CodecBlock8)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(SpeechModel_CodecBlock8ByLayer)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(SpeechModel_SEANetDecoderBlock8)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(SpeechModel_CodecTransformerBlock8)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void SpeechTokenizer_LongWord(benchmark::State& state) {
    const std::string mark = "\xE2\x96\x81";
    std::vector<UnigramPiece> vocab = {{"<unk>", 0}, {mark, -1}, {"a", -3}};
    if (state.range(0) != 0) vocab.push_back({std::string(kMaxPieceBytes, 'b'), -2});
    const Tokenizer tokenizer = Tokenizer::unigram(vocab, 0);
    const std::string word(kMaxEncodeBytes / 4, 'a');
    for (auto _ : state) benchmark::DoNotOptimize(tokenizer.encode(word));
}
BENCHMARK(SpeechTokenizer_LongWord)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
