// The natural voice end to end on the full-size generated model (every
// tensor of the shipped names and shapes, random values; the end-of-speech
// logit held below the threshold, so every chunk runs to its frame limit):
//  - NaturalVoice_Paragraph/threads:N: generate_speech for a paragraph of 60
//    words, N = 1 serial (flow language model and codec on the calling
//    thread), N = 2 threaded (the codec on the decoder thread). Counters:
//    rtf = compute time / audio time (goal ≤ 0.2 on 2 cores),
//    first_audio_ms = call to first decoded block (goal ≤ 300 ms),
//    peak_rss_mb / weights_mb (goal ≤ 1.3; the peak is reset right before
//    the model is loaded and read after the generation).
//  - NaturalVoice_StepBaseline: the same modules without the generation
//    loop, one 8-frame block on one thread (flow steps then one decode step),
//    as rtf: the floor that the loop and its threads are measured against.
// Run: orvik_bench --benchmark_filter=NaturalVoice
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "bench_home.h"
#include "speech-model/tts_model/generation.h"
#include "support/speech_model/generated_model.h"

namespace {

using namespace orvik::speech;
using Clock = std::chrono::steady_clock;

const char* const kParagraph =
    "The rain had not stopped for three days, and the river below the old mill was rising fast. "
    "Marta stood at the window with her coat still on, counting the boats that passed. "
    "None of them turned toward the landing, and none of them carried the lantern she was waiting for, "
    "so she sat down at last and began to write.";

// Kilobytes of a "Vm...:" line of /proc/self/status.
double status_mb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size())) / 1024.0;
    return 0;
}

// Resets the process's peak resident size to its current one.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Installation {
    orvik::bench::BenchHome home{"orvik-natural-bench"};
    std::optional<SpeechModel> model;
    std::optional<VoiceState> voice;
    double weights_mb = 0;
    double peak_after_load_mb = 0;

    Installation() {
        const auto folder = home.path() / "tts";
        std::filesystem::create_directories(folder);
        const Config config = testing::full_speech_config();
        testing::write_generated_weights(folder / "model.safetensors", config, {.eos_bias = -10.0f});
        testing::write_generated_tokenizer(folder / "tokenizer.json", config.flow_lm.lookup_table.n_bins);
        testing::write_generated_voice(folder / "voice.safetensors", config, 125);
        weights_mb = static_cast<double>(std::filesystem::file_size(folder / "model.safetensors")) / (1024.0 * 1024.0);
        reset_peak_rss();
        model.emplace(load_speech_model(folder / "model.safetensors", folder / "tokenizer.json", 0.3f, 1, -4.0f));
        voice.emplace(load_voice_state(*model, folder / "voice.safetensors"));
    }
};

Installation& installation() {
    static Installation instance;
    return instance;
}

void NaturalVoice_Paragraph(benchmark::State& state) {
    Installation& install = installation();
    const bool serial = state.range(0) == 1;
    double audio_seconds = 0, compute_seconds = 0, first_audio_ms = 0;
    for (auto _ : state) {
        seed_flow_noise(1);
        GenerationOptions options;
        options.serial = serial;
        const auto start = Clock::now();
        std::optional<Clock::time_point> first;
        options.on_audio_block = [&](const Tensor&) {
            if (!first) first = Clock::now();
        };
        Tensor audio = generate_speech(*install.model, kParagraph, *install.voice, options);
        const auto end = Clock::now();
        benchmark::DoNotOptimize(audio.data());
        audio_seconds += static_cast<double>(audio.numel()) / 24000.0;
        compute_seconds += std::chrono::duration<double>(end - start).count();
        first_audio_ms += std::chrono::duration<double, std::milli>(*first - start).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["rtf"] = compute_seconds / audio_seconds;
    state.counters["audio_s"] = audio_seconds / n;
    state.counters["first_audio_ms"] = first_audio_ms / n;
    state.counters["weights_mb"] = install.weights_mb;
    state.counters["peak_rss_mb"] = status_mb("VmHWM:");
    state.counters["peak_over_weights"] = status_mb("VmHWM:") / install.weights_mb;
}
BENCHMARK(NaturalVoice_Paragraph)->ArgName("threads")->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void NaturalVoice_StepBaseline(benchmark::State& state) {
    Installation& install = installation();
    const SpeechModel& model = *install.model;
    seed_flow_noise(1);
    for (auto _ : state) {
        // One block of a chunk: the voice, 8 frames, one decode step.
        StreamingState flow_state = install.voice->modules;
        const Tensor tc = build_time_conditions(model.flow_lm.flow_net, 1);
        Tensor previous = model.flow_lm.bos_emb.reshape({1, 1, model.latent_dim});
        const Tensor text = Tensor::zeros({1, 0, model.d_model});
        std::vector<Tensor> frames;
        for (int i = 0; i < 8; ++i) {
            FlowStep s = flow_lm_step(model.flow_lm, previous, text, flow_state, tc, 0.3f, -4.0f);
            frames.push_back(model.codec.quantizer.forward(s.latent.unsqueeze(1).transpose(1, 2).contiguous()));
            previous = s.latent.unsqueeze(1);
        }
        StreamingState codec_state;
        Tensor audio = codec_decode_step(model.codec, cat(frames, 2), codec_state, 0);
        benchmark::DoNotOptimize(audio.data());
    }
    // 8 frames are 0.64 s of audio.
    state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * 0.64,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(NaturalVoice_StepBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
