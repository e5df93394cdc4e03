#pragma once
// The offline speech recogniser (a Whisper model run by the sherpa-onnx
// library) and the dictation commands over it.
//
// The model folder is the resource folder "whisper", complete when
// "base.en-encoder.int8.onnx", "base.en-decoder.int8.onnx" and
// "base.en-tokens.txt" are files in it. The library is
// libsherpa-onnx-c-api.so, looked for like the engine libraries, loaded once
// per process and refused unless it is release 1.13.8 over ONNX Runtime
// 1.28.2.
//
// Every call into the library is guarded: a failure thrown inside it becomes
// our error text and never unwinds through our locks as an abnormal end.
// The library ends the process instead for some models that it can open
// (an ONNX model without the Whisper metadata), so before it is created the
// model files are checked through the ONNX Runtime it brings
// (whisper_model_check.h), and refused with our error text.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/speech/resources.h"

namespace orvik::app {
class App;
struct DictationState;
}  // namespace orvik::app

namespace orvik::speech {

namespace sherpa {
struct Recognizer;
}
class SharedLibrary;
struct SherpaLibrary;

// One created recogniser; dropping it destroys it through its library.
class Recognizer {
public:
    Recognizer(std::shared_ptr<const SherpaLibrary> library, const sherpa::Recognizer* handle);
    ~Recognizer();
    Recognizer(const Recognizer&) = delete;
    Recognizer& operator=(const Recognizer&) = delete;

    //! The text of 16 kHz mono samples: recordings longer than the model's
    //! 30 seconds are recognised window by window and the texts joined.
    std::string transcribe(const std::vector<float>& samples) const;

private:
    std::string recognise_window(const float* samples, std::size_t count) const;

    std::shared_ptr<const SherpaLibrary> library_;
    const sherpa::Recognizer* handle_;
};

inline constexpr std::int32_t kDictationSampleRate = 16000;

//! The windows (offset, count) a recording is recognised in: the whole of
//! one that fits in 30 seconds; else windows of at most 28 seconds, each
//! ending at the quietest 20 ms between 20 and 28 seconds into it.
std::vector<std::pair<std::size_t, std::size_t>> dictation_windows(const std::vector<float>& samples);

//! The model folder, or none.
std::optional<std::filesystem::path> find_whisper_dir(const ResourceRoots& roots = ResourceRoots::current());

//! The recogniser's thread count for this many processors (0: unknown): at
//! least 2, at most 8.
std::int32_t recognizer_threads(unsigned processors);

//! Creates the recogniser unless one is loaded; throws orvik::Error.
void ensure_recognizer_loaded(app::DictationState& state);

//! The trimmed text of the samples; loads the recogniser first when needed.
std::string dictation_transcribe(app::DictationState& state, const std::vector<float>& samples);

//! Drops the recogniser now, or marks it for the running transcription to
//! drop; never waits. Throws orvik::Error for a broken lock.
void dictation_unload(app::DictationState& state);

}  // namespace orvik::speech
