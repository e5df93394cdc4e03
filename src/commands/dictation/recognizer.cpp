/*
 * Turns recorded samples into text with a Whisper model, run on the processor by the sherpa-onnx
 * library, which is loaded at run time. Loading finds the model folder, binds the library and
 * fills one recognizer slot in the dictation state; later transcriptions reuse it. Long recordings
 * are cut into windows at quiet places, recognised one after the other and joined with spaces. An
 * unload empties the slot, or leaves a mark when the slot is busy, and whoever holds the slot then
 * or next acts on that mark.
 */
#include "commands/dictation/recognizer.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "app/app.h"
#include "app/dictation_state.h"
#include "base/error.h"
#include "base/text.h"
#include "commands/dictation/sherpa_api.h"
#include "commands/dictation/whisper_model_check.h"
#include "commands/speech/shared_library.h"
#include "dispatch/registry.h"
#include "records/speech_status.h"

namespace orvik::speech {

namespace fs = std::filesystem;

// The loaded library with the functions dictation binds.
struct SherpaLibrary {
    // The function pointers below point into this library and are valid only while it stays
    // loaded.
    std::shared_ptr<SharedLibrary> library;
    sherpa::CreateRecognizerFn create_recognizer = nullptr;
    sherpa::DestroyRecognizerFn destroy_recognizer = nullptr;
    sherpa::CreateStreamFn create_stream = nullptr;
    sherpa::DestroyStreamFn destroy_stream = nullptr;
    sherpa::AcceptWaveformFn accept_waveform = nullptr;
    sherpa::DecodeStreamFn decode_stream = nullptr;
    sherpa::GetResultFn get_result = nullptr;
    sherpa::DestroyResultFn destroy_result = nullptr;
    // The entry point of the ONNX Runtime the library loaded with it; null
    // for a library that brings none (then nothing is checked beforehand).
    const void* runtime_api_base = nullptr;
};

namespace {

constexpr const char* kLoadPrefix = "Couldn't load the speech model: ";
// A failure inside the library during recognition (it has no failure path
// of its own that it reports).
constexpr const char* kRecognitionFailedText = "Couldn't transcribe the recording.";

// The model reads the first 30 seconds of what it is given.
constexpr std::size_t kModelSamples = 30 * kDictationSampleRate;
// A cut falls between 20 and 28 seconds into a window, so each piece of a split recording stays
// below the 30 seconds the model reads.
constexpr std::size_t kWindowMax = 28 * kDictationSampleRate;
constexpr std::size_t kWindowMin = 20 * kDictationSampleRate;
constexpr std::size_t kQuietFrame = kDictationSampleRate / 50;  // 20 ms

// The order matters: create_recognizer takes the encoder, the decoder and the tokens by index.
const char* const kModelFiles[3] = {"base.en-encoder.int8.onnx", "base.en-decoder.int8.onnx", "base.en-tokens.txt"};

// The runtime's entry point as the library's own dependencies provide it
// (never another copy loaded elsewhere in the process); null when it has none.
const void* runtime_api_base(const SharedLibrary& library) {
    try {
        return library.function<const void* (*)()>("OrtGetApiBase")();
    } catch (const LibraryError&) {
        return nullptr;
    }
}

// The library once loaded stays for the life of the process: ONNX Runtime
// inside it is not made to be unloaded.
std::shared_ptr<const SherpaLibrary> load_sherpa_library() {
    static std::mutex mutex;
    static std::shared_ptr<const SherpaLibrary> loaded;
    // Held for the whole load, so callers arriving together load and bind the library once.
    // `loaded` is set only at the very end, so a failed attempt leaves it null and the next call
    // tries again.
    std::lock_guard lock(mutex);
    if (loaded) return loaded;
    const auto path = find_library_file(library_file_name("sherpa-onnx-c-api"));
    if (!path) throw Error(std::string(kLoadPrefix) + "the speech recognition library is missing from this installation");
    auto bound = std::make_shared<SherpaLibrary>();
    try {
        bound->library = SharedLibrary::load(*path);
        const auto version = bound->library->function<sherpa::VersionFn>("SherpaOnnxGetVersionStr");
        const auto runtime = bound->library->function<sherpa::VersionFn>("SherpaOnnxGetOnnxruntimeVersionStr");
        const char* v = version();
        const char* r = runtime();
        const std::string got = v ? v : "";
        const std::string got_runtime = r ? r : "";
        // Checked before the other functions are bound. The config is handed over as a plain
        // struct, and a library built with another layout would read its fields from the wrong
        // places.
        if (got != sherpa::kLibraryVersion || got_runtime != sherpa::kRuntimeVersion) {
            throw Error(fmt::format("{}the speech recognition library is release {} over ONNX Runtime {}; "
                                    "this program needs {} over {}",
                                    kLoadPrefix, got, got_runtime, sherpa::kLibraryVersion, sherpa::kRuntimeVersion));
        }
        auto& l = *bound->library;
        bound->create_recognizer = l.function<sherpa::CreateRecognizerFn>("SherpaOnnxCreateOfflineRecognizer");
        bound->destroy_recognizer = l.function<sherpa::DestroyRecognizerFn>("SherpaOnnxDestroyOfflineRecognizer");
        bound->create_stream = l.function<sherpa::CreateStreamFn>("SherpaOnnxCreateOfflineStream");
        bound->destroy_stream = l.function<sherpa::DestroyStreamFn>("SherpaOnnxDestroyOfflineStream");
        bound->accept_waveform = l.function<sherpa::AcceptWaveformFn>("SherpaOnnxAcceptWaveformOffline");
        bound->decode_stream = l.function<sherpa::DecodeStreamFn>("SherpaOnnxDecodeOfflineStream");
        bound->get_result = l.function<sherpa::GetResultFn>("SherpaOnnxGetOfflineStreamResult");
        bound->destroy_result = l.function<sherpa::DestroyResultFn>("SherpaOnnxDestroyOfflineRecognizerResult");
        bound->runtime_api_base = runtime_api_base(l);
    } catch (const LibraryError& e) {
        throw Error(std::string(kLoadPrefix) + e.what());
    }
    loaded = bound;
    return loaded;
}

std::shared_ptr<Recognizer> create_recognizer(const fs::path& folder) {
    auto library = load_sherpa_library();
    // The config keeps bare pointers into these three strings, so they must stay alive and
    // unchanged until the library's create call has returned.
    const std::string encoder = utf8_lossy((folder / kModelFiles[0]).string());
    const std::string decoder = utf8_lossy((folder / kModelFiles[1]).string());
    const std::string tokens = utf8_lossy((folder / kModelFiles[2]).string());
    sherpa::OfflineRecognizerConfig config{};
    config.feat_config.sample_rate = kDictationSampleRate;
    config.feat_config.feature_dim = 512;
    config.whisper.encoder = encoder.c_str();
    config.whisper.decoder = decoder.c_str();
    config.whisper.language = "en";
    config.whisper.task = "transcribe";
    config.whisper.tail_paddings = 0;
    config.tokens = tokens.c_str();
    config.num_threads = recognizer_threads(std::thread::hardware_concurrency());
    config.debug = 0;
    config.provider = "cpu";
    config.bpe_vocab = "";
    config.decoding_method = "greedy_search";
    // Runs before the library is given the files, so a model that the check refuses is reported
    // with the check's own reason instead of the general text below.
    if (library->runtime_api_base) {
        try {
            check_whisper_model(OnnxRuntime(library->runtime_api_base), encoder, decoder);
        } catch (const Error& e) {
            throw Error(std::string(kLoadPrefix) + e.what());
        }
    }
    const sherpa::Recognizer* handle = nullptr;
    try {
        // The library throws (instead of answering null) for model files
        // it cannot parse.
        handle = library->create_recognizer(&config);
    } catch (...) {
        handle = nullptr;
    }
    if (!handle) throw Error(std::string(kLoadPrefix) + kFailedToCreateRecognizerText);
    return std::make_shared<Recognizer>(std::move(library), handle);
}

// Call this only while holding the slot. The exchange reads and clears the mark in one step, so a
// request is acted on once and one that arrives just afterwards is not wiped out.
void honour_pending_unload(app::DictationState& state, std::shared_ptr<Recognizer>& slot) {
    if (state.unload_pending.exchange(false)) slot.reset();
}

}  // namespace

// Takes over the handle, which the destructor gives back. Sharing the library keeps its destroy
// function callable until then.
Recognizer::Recognizer(std::shared_ptr<const SherpaLibrary> library, const sherpa::Recognizer* handle)
    : library_(std::move(library)), handle_(handle) {}

Recognizer::~Recognizer() {
    // An exception that left a destructor would end the program, so one thrown by the library is
    // dropped here.
    try {
        library_->destroy_recognizer(handle_);
    } catch (...) {
    }
}

// Runs one window through a stream of its own. A failure is only noted at first, so that the
// result and the stream are released whichever step threw, and is reported after that. A null
// stream or result does not count as a failure and gives an empty text.
std::string Recognizer::recognise_window(const float* samples, std::size_t count) const {
    const sherpa::Stream* stream = nullptr;
    const sherpa::OfflineRecognizerResult* result = nullptr;
    std::string text;
    bool failed = false;
    try {
        stream = library_->create_stream(handle_);
        if (stream) {
            library_->accept_waveform(stream, kDictationSampleRate, samples, static_cast<std::int32_t>(count));
            library_->decode_stream(handle_, stream);
            result = library_->get_result(stream);
            if (result && result->text) text = utf8_lossy(result->text);
        }
    } catch (...) {
        failed = true;
    }
    // The result goes only now because its text had to be copied out first. Releasing has its own
    // try block since these calls, too, go into the library and may throw.
    try {
        if (result) library_->destroy_result(result);
        if (stream) library_->destroy_stream(stream);
    } catch (...) {
        failed = true;
    }
    if (failed) throw Error(kRecognitionFailedText);
    return std::string(trim_white_space(text));
}

std::string Recognizer::transcribe(const std::vector<float>& samples) const {
    std::string joined;
    for (const auto& [offset, count] : dictation_windows(samples)) {
        const std::string text = recognise_window(samples.data() + offset, count);
        // A window without text adds no space either: "one", "" and "two" become "one two".
        if (text.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += text;
    }
    return joined;
}

// Answers pairs of offset and count, in samples, that follow each other without gap or overlap. Up
// to 30 seconds stay whole; an empty recording gives the single pair {0, 0}. With 65 seconds, if
// the quietest places lie at 24 and 48 seconds, the windows last 24, 24 and 17 seconds. After a
// cut the limit is 28 seconds, so a remainder of 29 is split again.
std::vector<std::pair<std::size_t, std::size_t>> dictation_windows(const std::vector<float>& samples) {
    const std::size_t total = samples.size();
    if (total <= kModelSamples) return {{0, total}};
    std::vector<std::pair<std::size_t, std::size_t>> windows;
    std::size_t start = 0;
    while (total - start > kWindowMax) {
        std::size_t best_cut = start + kWindowMax;
        double best_energy = -1;
        // Steps through the 400 frames of 20 ms between second 20 and second 28 of the window and
        // measures each by its sum of squares.
        for (std::size_t frame = start + kWindowMin; frame + kQuietFrame <= start + kWindowMax; frame += kQuietFrame) {
            double energy = 0;
            for (std::size_t i = frame; i < frame + kQuietFrame; ++i) energy += double(samples[i]) * samples[i];
            // The start value of -1 lets the first frame in, as a sum of squares is not negative.
            // Among equally quiet frames the earliest wins, so pure silence is cut at 20.01
            // seconds, the middle of the first frame.
            if (best_energy < 0 || energy < best_energy) {
                best_energy = energy;
                best_cut = frame + kQuietFrame / 2;
            }
        }
        windows.emplace_back(start, best_cut - start);
        start = best_cut;
    }
    windows.emplace_back(start, total - start);
    return windows;
}

std::optional<fs::path> find_whisper_dir(const ResourceRoots& roots) {
    return find_resource_folder(
        "whisper",
        [](const fs::path& folder) {
            // One missing file rules the folder out, so a partly copied model is not handed to the
            // library.
            for (const char* file : kModelFiles) {
                if (!is_file(folder / file)) return false;
            }
            return true;
        },
        roots);
}

std::int32_t recognizer_threads(unsigned processors) {
    // The standard library reports 0 when it cannot tell the number of processors. Otherwise 1
    // gives 2 threads, 6 gives 6 and 16 gives 8.
    if (processors == 0) return 2;
    return static_cast<std::int32_t>(std::clamp(processors, 2u, 8u));
}

void ensure_recognizer_loaded(app::DictationState& state) {
    state.recognizer.with([&state](std::shared_ptr<Recognizer>& slot) {
        // Comes before the test of the slot, so that a recognizer marked for unloading is dropped
        // and loaded anew. If loading throws, the slot stays empty and a later call can try again.
        honour_pending_unload(state, slot);
        if (slot) return;
        const auto folder = find_whisper_dir();
        if (!folder) throw Error("The speech model is missing from this installation of Morvane.");
        slot = create_recognizer(*folder);
    });
}

std::string dictation_transcribe(app::DictationState& state, const std::vector<float>& samples) {
    ensure_recognizer_loaded(state);
    return state.recognizer.with([&](std::shared_ptr<Recognizer>& slot) {
        honour_pending_unload(state, slot);
        // The destructor runs on return and on a throw alike, while the slot is still held. An
        // unload requested during a long transcription therefore takes effect as soon as it ends,
        // not at the next call.
        struct AtRelease {
            app::DictationState& state;
            std::shared_ptr<Recognizer>& slot;
            ~AtRelease() { honour_pending_unload(state, slot); }
        } at_release{state, slot};
        // The slot is let go between loading and this second hold, so an unload in that gap can
        // leave it empty.
        if (!slot) throw Error("Speech model not loaded");
        return slot->transcribe(samples);
    });
}

// Does not insist on the slot: if it is in use, only the mark is left, and the recognizer is
// dropped by its holder or at the start of the next call.
void dictation_unload(app::DictationState& state) {
    const bool done = state.recognizer.try_with([&state](std::shared_ptr<Recognizer>& slot) {
        // Clears an older mark as well, which would otherwise drop a recognizer loaded after this
        // unload.
        state.unload_pending.store(false);
        slot.reset();
    });
    if (!done) state.unload_pending.store(true);
}

}  // namespace orvik::speech
