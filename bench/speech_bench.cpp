// Speech: grapheme-to-phoneme over a 100,000-word text, reading a
// dictionary of full size, and fast-voice synthesis on a generated model
// shaped like a medium voice (real-time factor reported; goal <= 0.1 on 2
// threads).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "commands/fast_g2p/g2p.h"
#include "morvane_vits.h"

namespace {

// Generates its own input from fixed seeds, so runs can be compared. The dictionary text is parsed
// in the first benchmark; the second parses it untimed, draws a word text from the resulting
// entries and times only the phoneme conversion. The synthesis benchmark shares nothing with those
// two: it feeds made-up ids to an engine opened on a generated model file.
const char* const kPhonemes[] = {"AA1", "AE1", "AH0", "AO1", "EH1", "ER0", "IH0", "IY1", "UW1", "B", "D", "F",
                                 "G",   "HH",  "K",   "L",   "M",   "N",   "P",   "R",   "S",   "T", "V", "Z"};

// A dictionary text like the public one: 133,000 words of 3 to 10 letters.
const std::string& dictionary_text() {
    // Built on the first call and kept for the process, so both dictionary benchmarks read the
    // same string.
    static const std::string text = [] {
        std::mt19937 random(11);
        std::string out;
        for (int i = 0; i < 133000; ++i) {
            const int letters = 3 + static_cast<int>(random() % 8);
            for (int k = 0; k < letters; ++k) out += static_cast<char>('A' + random() % 26);
            out += std::to_string(i % 100);  // unique
            out += ' ';
            const int phonemes = 2 + static_cast<int>(random() % 7);
            // Each phoneme brings its own leading space, so two spaces part the word from its
            // first phoneme, as in "ABC7  K AE1". The 24 must match the length of kPhonemes.
            for (int k = 0; k < phonemes; ++k) out += std::string(" ") + kPhonemes[random() % 24];
            out += '\n';
        }
        return out;
    }();
    return text;
}

// 100,000 words: dictionary words, unknown words, numbers and marks.
std::string hundred_thousand_words(const orvik::fast_g2p::PronunciationDictionary& dictionary) {
    std::vector<std::string> known;
    // Takes the first 5000 entries in the container's own order. The dictionary must not be empty,
    // because the draw below takes a remainder by known.size().
    for (const auto& [word, phonemes] : dictionary.entries) {
        known.push_back(word);
        if (known.size() == 5000) break;
    }
    std::mt19937 random(5);
    std::string text;
    for (int i = 0; i < 100000; ++i) {
        // Of the 20 outcomes, 0 to 14 give a dictionary word (75%), 15 to 17 an unknown word (15%)
        // and 18 to 19 a number (10%).
        const unsigned pick = random() % 20;
        if (pick < 15) {
            text += known[random() % known.size()];
        } else if (pick < 18) {
            text += "unknownish";
            text += static_cast<char>('a' + random() % 26);
            text += "ing";
        } else {
            text += std::to_string(random() % 3000);
        }
        // Ends a sentence after every twelfth word (i = 11, 23, ...).
        text += (i % 12 == 11) ? ". " : " ";
    }
    return text;
}

void BM_ParseDictionary(benchmark::State& state) {
    const std::string& text = dictionary_text();
    for (auto _ : state) {
        auto dictionary = orvik::fast_g2p::parse_pronunciation_dict(text);
        benchmark::DoNotOptimize(dictionary.entries.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseDictionary)->Unit(benchmark::kMillisecond);

void BM_TextToPhonemes100kWords(benchmark::State& state) {
    const auto dictionary = orvik::fast_g2p::parse_pronunciation_dict(dictionary_text());
    const std::string text = hundred_thousand_words(dictionary);
    for (auto _ : state) benchmark::DoNotOptimize(orvik::fast_g2p::text_to_phonemes(dictionary, text));
    state.counters["words/s"] = benchmark::Counter(100000.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TextToPhonemes100kWords)->Unit(benchmark::kMillisecond);

// Synthesis of 60 ids (about 5.6 s of audio) on 2 threads.
void BM_FastVoiceSynthesis(benchmark::State& state) {
    // The file stays in the temporary directory and later runs reuse it, so a changed generator
    // script takes effect only once this file is deleted.
    const std::filesystem::path model = std::filesystem::temp_directory_path() / "orvik-bench-realistic-vits.onnx";
    if (!std::filesystem::exists(model)) {
        // Written under a name of its own, then moved into place, so that
        // runs at the same time never read a half-written model.
        const std::string partial = model.string() + ".part-" + std::to_string(::getpid());
        const std::string command = std::string("/usr/bin/python3 ") + ORVIK_BENCH_SOURCE_DIR +
                                    "/tests/support/make_realistic_vits.py " + partial;
        std::error_code error;
        // The rename runs only if the script exited with 0; the comma then yields the error code,
        // which is true when the move failed.
        if (std::system(command.c_str()) != 0 || (std::filesystem::rename(partial, model, error), error)) {
            state.SkipWithError("could not generate the model");
            return;
        }
    }
    const std::string narrow = model.string();
    const std::u16string path(narrow.begin(), narrow.end());
    MvEngine* engine = mv_open(path.c_str(), 2);
    if (!engine) {
        state.SkipWithError("could not open the model");
        return;
    }
    std::vector<int64_t> ids;
    // Puts 0 at odd places and an id from 1 to 150 at even ones: i = 2 gives 75, i = 4 gives 149.
    for (int i = 0; i < 60; ++i) ids.push_back(i % 2 ? 0 : 1 + (i * 37) % 150);
    // Room for 30 s at 22,050 samples per second, allocated once outside the timed loop.
    std::vector<float> out(661500);
    double audio_seconds = 0;
    double compute_seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int32_t got = mv_run(engine, ids.data(), static_cast<int32_t>(ids.size()), 0.667f, 1.0f, 0.8f, 0,
                                   out.data(), static_cast<int32_t>(out.size()));
        compute_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        audio_seconds += got / 22050.0;
        benchmark::DoNotOptimize(got);
    }
    mv_close(engine);
    state.counters["audio_s"] = audio_seconds / state.iterations();
    // A ratio of totals over all iterations: 0.56 s of computing for 5.6 s of audio gives 0.1. The
    // check avoids dividing by zero when no audio came out.
    state.counters["rtf"] = audio_seconds > 0 ? compute_seconds / audio_seconds : 0;
}
// Wall-clock time is used because the main thread's CPU time would miss work done on the engine's
// other thread.
BENCHMARK(BM_FastVoiceSynthesis)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
