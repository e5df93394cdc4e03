// MP3 encoding through our library (loaded and bound as the program does)
// against LAME called directly with the same settings, and a 720p video
// export through ffmpeg.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <lame/lame.h>

#include "base/child_process.h"
#include "commands/audiobook/mp3_encoder.h"
#include "commands/video/video_export.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kRate = 24000;
// 600 seconds × 24000 = 14,400,000 samples; report() relies on the 600 seconds.
constexpr std::size_t kTenMinutes = 10 * 60 * kRate;

// Speech-like audio: a voiced tone with moving pitch and formant-like
// overtones, syllable-rate loudness and a little noise.
const std::vector<std::int16_t>& speech_like() {
    // Made once, on the first call, from a fixed seed, so both encoders get the very same samples.
    static const std::vector<std::int16_t> samples = [] {
        std::vector<std::int16_t> out(kTenMinutes);
        std::mt19937 random(7);
        std::normal_distribution<double> noise(0.0, 300.0);
        double phase = 0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            const double t = static_cast<double>(i) / kRate;
            // Swings between 110 and 170 Hz, 0.7 times a second.
            const double pitch = 140 + 30 * std::sin(2 * M_PI * 0.7 * t);
            // Summed step by step because the pitch changes: each sample adds its own small
            // advance, so the wave stays continuous.
            phase += 2 * M_PI * pitch / kRate;
            const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 4.0 * t);
            const double voice = std::sin(phase) + 0.5 * std::sin(3 * phase) + 0.25 * std::sin(7 * phase);
            // The three sines stay within 1.75, so the voice reaches at most 6000 × 1.75 = 10500
            // before the noise. The clamp covers rare noise peaks, as a value outside the 16-bit
            // range would make the cast undefined.
            out[i] = static_cast<std::int16_t>(std::clamp(6000 * envelope * voice + noise(random), -32767.0, 32767.0));
        }
        return out;
    }();
    return samples;
}

void report(benchmark::State& state, std::size_t bytes) {
    // Seconds of audio encoded per second of running time: an iteration that takes 2 s reports
    // 300. The benchmarks ask for real time, so the rate is by the wall clock.
    state.counters["realtime_x"] = benchmark::Counter(600.0 * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
    state.counters["mp3_bytes"] = static_cast<double>(bytes);
}

void BM_Mp3TenMinutes_OurLibrary(benchmark::State& state) {
    const auto& pcm = speech_like();
    // Loaded once, outside the loop, so the timing covers encoding but not loading.
    auto library = orvik::audiobook::load_mp3_encoder();
    std::size_t bytes = 0;
    for (auto _ : state) {
        // 44100 and 96 are also set by hand in BM_Mp3TenMinutes_LameDirect; change them in both,
        // or the two no longer compare.
        orvik::audiobook::Mp3Encoder encoder(library, kRate, 44100, 96);
        std::string out;
        encoder.encode(pcm, out);
        encoder.flush(out);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    report(state, bytes);
}
BENCHMARK(BM_Mp3TenMinutes_OurLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Mp3TenMinutes_LameDirect(benchmark::State& state) {
    const auto& pcm = speech_like();
    std::size_t bytes = 0;
    for (auto _ : state) {
        lame_global_flags* lame = lame_init();
        lame_set_in_samplerate(lame, kRate);
        lame_set_out_samplerate(lame, 44100);
        lame_set_num_channels(lame, 1);
        lame_set_mode(lame, MONO);
        lame_set_brate(lame, 96);
        lame_set_VBR(lame, vbr_off);
        lame_set_quality(lame, 5);
        lame_init_params(lame);
        // Resampling to 44100 Hz turns the 14,400,000 samples into 26,460,000. LAME's usual bound
        // of 1.25 bytes a sample plus 7200 is then about 33 MB, inside the 43.2 MB reserved here.
        std::string out(3 * pcm.size() + 7200, '\0');
        auto* buffer = reinterpret_cast<unsigned char*>(out.data());
        // The right channel is null because the input is set to one channel.
        int n = lame_encode_buffer(lame, pcm.data(), nullptr, static_cast<int>(pcm.size()), buffer,
                                   static_cast<int>(out.size()));
        std::string tail(7200, '\0');
        int f = lame_encode_flush_nogap(lame, reinterpret_cast<unsigned char*>(tail.data()), 7200);
        lame_close(lame);
        // Cut to the bytes really written before the tail is added; otherwise the last frames
        // would land behind the zero filling.
        out.resize(static_cast<std::size_t>(n));
        out.append(tail, 0, static_cast<std::size_t>(f));
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    report(state, bytes);
}
BENCHMARK(BM_Mp3TenMinutes_LameDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

// Exports state.range(0) seconds of 1280×720 at 30 frames a second (the
// same JPEG for every frame) with narration.
void BM_VideoExport720p(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / "orvik-video-bench";
    fs::create_directories(dir);
    const fs::path jpeg = dir / "frame.jpg";
    {
        orvik::ChildProcess make("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1280x720",
                                            "-frames:v", "1", "-q:v", "3", jpeg.string()},
                                 {});
        // Waits for ffmpeg to end, so the JPEG is complete before it is read below.
        if (make.wait() != 0) {
            state.SkipWithError("ffmpeg could not make the frame");
            return;
        }
    }
    std::ifstream in(jpeg, std::ios::binary);
    // Held in memory, so the loop does not read the frame from disk. The extra parentheses keep
    // this from being parsed as a function declaration.
    const std::string frame((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int seconds = static_cast<int>(state.range(0));
    // Silence at two bytes a sample: 10 seconds take 10 × 24000 × 2 = 480,000 bytes.
    const std::string narration(static_cast<std::size_t>(seconds) * kRate * 2, '\0');
    for (auto _ : state) {
        // The rate passed as text has to match kRate, which sized the narration. These calls pass
        // no handle between them, so only their order joins them into one export: audio, start,
        // frames, finish.
        orvik::video::video_encode_audio(narration, "24000");
        orvik::video::video_encode_start((dir / "out.mp4").string(), 30);
        // 30 frames a second, as given to the start call: 300 frames for 10 seconds, 1800 for 60.
        for (int i = 0; i < seconds * 30; ++i) orvik::video::video_encode_frame(frame);
        orvik::video::video_encode_finish();
    }
    state.counters["video_seconds"] = seconds;
    fs::remove_all(dir);
}
// One export per length, as each is long. Real time is used because ffmpeg works in a process of
// its own, whose CPU time would not be counted here.
BENCHMARK(BM_VideoExport720p)->Arg(10)->Arg(60)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
