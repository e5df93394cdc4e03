// The natural voice end to end on the full-size generated model (every
// tensor of the shipped names and shapes, random values; the end-of-speech
// logit held below the threshold, so every chunk runs to its frame limit):
//  - NaturalVoice_Paragraph/threads:N: generate_speech for a paragraph of 60
//    words, N = 1 serial (flow language model and codec on the calling
//    thread), N = 2 threaded (the codec on the decoder thread, which also
//    computes a share of the flow model's large products whenever it has no
//    block to decode). Counters:
//    rtf = compute time / audio time (goal ≤ 0.2 on 2 cores),
//    generating_cpu_rtf and decoder_cpu_rtf = each thread's processor
//    time / audio time, generating_idle_rtf = the generating thread's time
//    off the processor / audio time (these do not depend on a quiet machine),
//    first_audio_ms = call to first decoded block (goal ≤ 300 ms),
//    peak_rss_mb / weights_mb (goal ≤ 1.3; the peak is reset right before
//    the model is loaded and read after the generation).
//  - NaturalVoice_FirstAudio/threads:N: the call to the first decoded block
//    alone (the paragraph is cancelled there), fifteen times; threaded, the
//    baseline (the first block decoded by the decoder thread alone) runs in
//    turn with it: first_audio_ms and base_audio_ms are medians, *_min and
//    *_max beside them (goal ≤ 300 ms on 2 cores).
//  - NaturalVoice_FirstAfterLoad/threads:N: the model and the voice loaded
//    afresh (load_ms), then the first generation's first audio
//    (first_audio_ms) and a second generation's (second_audio_ms), with the
//    page faults each took and the processor time of both threads until
//    then (first_faults, first_cpu_ms, ...); threaded, loads alternate with
//    the baseline's (base_first_audio_ms, base_second_audio_ms); medians
//    with *_min and *_max. Run it
//    alone in a fresh process to see the first generation of a process:
//    orvik_bench --benchmark_filter=NaturalVoice_FirstAfterLoad/threads:2
//  - NaturalVoice_FirstBlockParts: that block's parts on one thread:
//    start_ms (the first chunk's text through the flow transformer),
//    frames_ms (its first 8 frames), decode_ms (their decode).
//  - NaturalVoice_StepBaseline: the same modules without the generation
//    loop, one 8-frame block on one thread (flow steps then one decode step),
//    as rtf: the floor that the loop and its threads are measured against.
//  - *_bf16: the same with the model's weights stored as bfloat16 (kept at
//    that width in memory); weights_mb is then that smaller file. The peak
//    resident size counts every model the process has loaded: run the bf16
//    ones in a process of their own for peak_over_weights:
//    orvik_bench --benchmark_filter='NaturalVoice_.*_bf16'
// Run: orvik_bench --benchmark_filter=NaturalVoice
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <malloc.h>
#include <sys/resource.h>
#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_home.h"
#include "speech-model/conditioners/text.h"
#include "speech-model/text/pause.h"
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

// What the process has used so far: page faults (minor and major) and
// processor time of all its threads (user and system, milliseconds).
struct Usage {
    double faults = 0;
    double cpu_ms = 0;
};
Usage usage_of(int who) {
    rusage usage{};
    getrusage(who, &usage);
    auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    return {static_cast<double>(usage.ru_minflt + usage.ru_majflt), ms(usage.ru_utime) + ms(usage.ru_stime)};
}
Usage process_usage() { return usage_of(RUSAGE_SELF); }
// The calling thread's alone.
Usage thread_usage() { return usage_of(RUSAGE_THREAD); }

// Repeated figures, reported as median, minimum and maximum.
struct Spread {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    void report(benchmark::State& state, const std::string& name) {
        if (values.empty()) return;
        std::sort(values.begin(), values.end());
        const std::size_t n = values.size();
        state.counters[name] = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
        state.counters[name + "_min"] = values.front();
        state.counters[name + "_max"] = values.back();
    }
};

// Resets the process's peak resident size to its current one.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The installation's files, written once per process.
struct InstallationFiles {
    orvik::bench::BenchHome home{"orvik-natural-bench"};
    std::filesystem::path folder = home.path() / "tts";
    double weights_mb = 0;

    explicit InstallationFiles(DType dtype) {
        std::filesystem::create_directories(folder);
        const Config config = testing::full_speech_config();
        testing::write_generated_weights(weights(), config, {.eos_bias = -10.0f, .dtype = dtype});
        testing::write_generated_tokenizer(tokenizer(), config.flow_lm.lookup_table.n_bins);
        testing::write_generated_voice(voice(), config, 125);
        weights_mb = static_cast<double>(std::filesystem::file_size(weights())) / (1024.0 * 1024.0);
        // The generated tensors are freed; hand their memory back before any
        // peak is reset, as an installation never makes them.
        malloc_trim(0);
    }
    std::filesystem::path weights() const { return folder / "model.safetensors"; }
    std::filesystem::path tokenizer() const { return folder / "tokenizer.json"; }
    std::filesystem::path voice() const { return folder / "voice.safetensors"; }
};

InstallationFiles& installation_files(DType dtype = DType::F32) {
    if (dtype == DType::F32) {
        static InstallationFiles f32(DType::F32);
        return f32;
    }
    static InstallationFiles bf16(DType::BF16);
    return bf16;
}

struct Installation {
    InstallationFiles& files;
    std::optional<SpeechModel> model;
    std::optional<VoiceState> voice;
    double weights_mb = files.weights_mb;

    explicit Installation(DType dtype) : files(installation_files(dtype)) {
        reset_peak_rss();
        model.emplace(load_speech_model(files.weights(), files.tokenizer(), 0.3f, 1, -4.0f));
        voice.emplace(load_voice_state(*model, files.voice()));
    }
};

Installation& installation(DType dtype = DType::F32) {
    if (dtype == DType::F32) {
        static Installation f32(DType::F32);
        return f32;
    }
    static Installation bf16(DType::BF16);
    return bf16;
}

// Milliseconds from the call to the first decoded block of the paragraph
// (cancelled there); `baseline` leaves the first block to the decoder thread.
double first_audio_ms(const SpeechModel& model, const VoiceState& voice, bool serial, bool baseline = false) {
    seed_flow_noise(1);
    std::atomic<bool> cancel{false};
    GenerationOptions options;
    options.serial = serial;
    options.help_first_decode = !baseline;
    options.cancel = &cancel;
    const auto start = Clock::now();
    std::optional<Clock::time_point> first;
    options.on_audio_block = [&](const Tensor&) {
        if (!first) first = Clock::now();
        cancel = true;
    };
    try {
        generate_speech(model, kParagraph, voice, options);
    } catch (const orvik::Error&) {
    }
    return std::chrono::duration<double, std::milli>(*first - start).count();
}

void paragraph(benchmark::State& state, DType dtype) {
    Installation& install = installation(dtype);
    const bool serial = state.range(0) == 1;
    double audio_seconds = 0, compute_seconds = 0, first_audio_ms = 0, generating_cpu_ms = 0, all_cpu_ms = 0;
    for (auto _ : state) {
        seed_flow_noise(1);
        const Usage thread_before = thread_usage(), process_before = process_usage();
        GenerationOptions options;
        options.serial = serial;
        const auto start = Clock::now();
        std::optional<Clock::time_point> first;
        options.on_audio_block = [&](const Tensor&) {
            if (!first) first = Clock::now();
        };
        Tensor audio = generate_speech(*install.model, kParagraph, *install.voice, options);
        const auto end = Clock::now();
        generating_cpu_ms += thread_usage().cpu_ms - thread_before.cpu_ms;
        all_cpu_ms += process_usage().cpu_ms - process_before.cpu_ms;
        benchmark::DoNotOptimize(audio.data());
        audio_seconds += static_cast<double>(audio.numel()) / 24000.0;
        compute_seconds += std::chrono::duration<double>(end - start).count();
        first_audio_ms += std::chrono::duration<double, std::milli>(*first - start).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["rtf"] = compute_seconds / audio_seconds;
    state.counters["audio_s"] = audio_seconds / n;
    state.counters["first_audio_ms"] = first_audio_ms / n;
    // Processor time per second of audio of the generating thread and of
    // the rest (the decoder thread), and the part of the generating
    // thread's time it did not run: its waits (for the decoder at the end,
    // for a shared block) and, on busy cores, the time it was not given.
    state.counters["generating_cpu_rtf"] = generating_cpu_ms / 1e3 / audio_seconds;
    state.counters["decoder_cpu_rtf"] = (all_cpu_ms - generating_cpu_ms) / 1e3 / audio_seconds;
    state.counters["generating_idle_rtf"] = (compute_seconds - generating_cpu_ms / 1e3) / audio_seconds;
    state.counters["weights_mb"] = install.weights_mb;
    state.counters["peak_rss_mb"] = status_mb("VmHWM:");
    state.counters["peak_over_weights"] = status_mb("VmHWM:") / install.weights_mb;
}
void NaturalVoice_Paragraph(benchmark::State& state) { paragraph(state, DType::F32); }
void NaturalVoice_Paragraph_bf16(benchmark::State& state) { paragraph(state, DType::BF16); }
// First audio only: the paragraph is cancelled as soon as its first block is
// decoded; repeated, so it can be compared between modes in one run.
void first_audio(benchmark::State& state, DType dtype) {
    Installation& install = installation(dtype);
    const bool serial = state.range(0) == 1;
    Spread audio, base;
    bool baseline_first = false;
    for (auto _ : state) {
        // The two in turn, each first every other time.
        if (!serial && baseline_first) base.add(first_audio_ms(*install.model, *install.voice, false, true));
        audio.add(first_audio_ms(*install.model, *install.voice, serial));
        if (!serial && !baseline_first) base.add(first_audio_ms(*install.model, *install.voice, false, true));
        baseline_first = !baseline_first;
    }
    audio.report(state, "first_audio_ms");
    base.report(state, "base_audio_ms");
    state.counters["peak_over_weights"] = status_mb("VmHWM:") / install.weights_mb;
}
void NaturalVoice_FirstAudio(benchmark::State& state) { first_audio(state, DType::F32); }
void NaturalVoice_FirstAudio_bf16(benchmark::State& state) { first_audio(state, DType::BF16); }
// A fresh load, then the first audio of its first and of its second
// generation: what an author waits for after choosing a voice.
void first_after_load(benchmark::State& state, DType dtype) {
    InstallationFiles& files = installation_files(dtype);
    const bool serial = state.range(0) == 1;
    Spread load, first, second, base_first, base_second;
    Usage first_usage, second_usage;
    std::int64_t measured = 0;
    bool baseline = false;
    for (auto _ : state) {
        const auto start = Clock::now();
        std::optional<SpeechModel> model;
        model.emplace(load_speech_model(files.weights(), files.tokenizer(), 0.3f, 1, -4.0f));
        const VoiceState voice = load_voice_state(*model, files.voice());
        load.add(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        const Usage before = process_usage();
        const double first_ms = first_audio_ms(*model, voice, serial, baseline);
        const Usage between = process_usage();
        const double second_ms = first_audio_ms(*model, voice, serial, baseline);
        const Usage after = process_usage();
        (baseline ? base_first : first).add(first_ms);
        (baseline ? base_second : second).add(second_ms);
        if (!baseline) {
            ++measured;
            first_usage.faults += between.faults - before.faults;
            first_usage.cpu_ms += between.cpu_ms - before.cpu_ms;
            second_usage.faults += after.faults - between.faults;
            second_usage.cpu_ms += after.cpu_ms - between.cpu_ms;
        }
        // Threaded, the baseline's loads come in turn with these.
        if (!serial) baseline = !baseline;
    }
    load.report(state, "load_ms");
    first.report(state, "first_audio_ms");
    second.report(state, "second_audio_ms");
    base_first.report(state, "base_first_audio_ms");
    base_second.report(state, "base_second_audio_ms");
    // Page faults of each generation (what it touched for the first time)
    // and the processor time of both threads: on busy cores these show the
    // work a generation does better than the time it waits.
    const auto n = static_cast<double>(std::max<std::int64_t>(measured, 1));
    state.counters["first_faults"] = first_usage.faults / n;
    state.counters["second_faults"] = second_usage.faults / n;
    state.counters["first_cpu_ms"] = first_usage.cpu_ms / n;
    state.counters["second_cpu_ms"] = second_usage.cpu_ms / n;
}
void NaturalVoice_FirstAfterLoad(benchmark::State& state) { first_after_load(state, DType::F32); }
void NaturalVoice_FirstAfterLoad_bf16(benchmark::State& state) { first_after_load(state, DType::BF16); }
BENCHMARK(NaturalVoice_FirstAfterLoad)->ArgName("threads")->Arg(1)->Arg(2)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(NaturalVoice_FirstAfterLoad_bf16)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(NaturalVoice_FirstAudio)->ArgName("threads")->Arg(1)->Arg(2)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(NaturalVoice_FirstAudio_bf16)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The parts of the first audio block on one thread: the first chunk's start
// (its text through the flow transformer), its first 8 frames, their decode.
void first_block_parts(benchmark::State& state, DType dtype) {
    Installation& install = installation(dtype);
    const SpeechModel& model = *install.model;
    const std::string chunk = split_text_chunks(kParagraph, [&](std::string_view t) {
        return tokenize_text(model.text_conditioner, t).size();
    }).front();
    double start_ms = 0, frames_ms = 0, decode_ms = 0;
    for (auto _ : state) {
        seed_flow_noise(1);
        const auto t0 = Clock::now();
        std::unique_ptr<LatentBlockIterator> blocks = start_chunk_generation(model, chunk, *install.voice);
        const auto t1 = Clock::now();
        std::optional<StreamItem> item = blocks->next();
        const auto t2 = Clock::now();
        StreamingState codec_state;
        Tensor audio = codec_decode_step(model.codec, std::get<Tensor>(*item), codec_state, 0);
        const auto t3 = Clock::now();
        benchmark::DoNotOptimize(audio.data());
        start_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
        frames_ms += std::chrono::duration<double, std::milli>(t2 - t1).count();
        decode_ms += std::chrono::duration<double, std::milli>(t3 - t2).count();
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["start_ms"] = start_ms / n;
    state.counters["frames_ms"] = frames_ms / n;
    state.counters["decode_ms"] = decode_ms / n;
}
void NaturalVoice_FirstBlockParts(benchmark::State& state) { first_block_parts(state, DType::F32); }
void NaturalVoice_FirstBlockParts_bf16(benchmark::State& state) { first_block_parts(state, DType::BF16); }
BENCHMARK(NaturalVoice_FirstBlockParts)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(NaturalVoice_FirstBlockParts_bf16)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(NaturalVoice_Paragraph)->ArgName("threads")->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(NaturalVoice_Paragraph_bf16)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void step_baseline(benchmark::State& state, DType dtype) {
    Installation& install = installation(dtype);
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
void NaturalVoice_StepBaseline(benchmark::State& state) { step_baseline(state, DType::F32); }
void NaturalVoice_StepBaseline_bf16(benchmark::State& state) { step_baseline(state, DType::BF16); }
BENCHMARK(NaturalVoice_StepBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(NaturalVoice_StepBaseline_bf16)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
