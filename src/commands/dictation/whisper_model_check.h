#pragma once
// The check of the Whisper model files before the recogniser reads them.
//
// The recogniser library ends the whole process (exit status 255) instead of
// failing when an encoder that ONNX Runtime opens lacks, or holds unusable,
// metadata that its Whisper loader reads: any other ONNX model put in the
// "whisper" folder would close the program with the author's unsaved work.
// So both files are first opened through the ONNX Runtime that the library
// brings with it, and the encoder's metadata is held to what that loader
// needs (release 1.13.8):
// - n_mels, n_text_layer, n_text_ctx, n_text_state, n_vocab, sot, eot,
//   blank_id, translate, transcribe, is_multilingual, no_timestamps and
//   no_speech: present, not empty, and not negative as C's atoi reads them;
// - sot_sequence: present, not empty, a comma-separated list of integers
//   (empty items are skipped);
// - when is_multilingual is not 0: all_language_tokens, a list as above, and
//   all_language_codes, comma-separated texts, with as many codes as tokens.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvik::speech {

// The custom metadata of an ONNX model that the runtime opened: key to value.
using ModelMetadata = std::map<std::string, std::string>;

//! The reason the encoder's metadata would make the recogniser end the
//! process, or none. whisper_metadata_fault({}) == "it has no \"n_mels\"".
std::optional<std::string> whisper_metadata_fault(const ModelMetadata& metadata);

// The ONNX Runtime that the recogniser library loaded, reached through its
// one exported entry point (OrtGetApiBase).
class OnnxRuntime {
public:
    explicit OnnxRuntime(const void* api_base) : api_base_(api_base) {}

    //! Opens the model and gives the values of the keys asked for (missing
    //! keys are left out); throws orvik::Error with the runtime's text when
    //! the model does not open.
    ModelMetadata read_metadata(const std::filesystem::path& model, const std::vector<const char*>& keys) const;

private:
    const void* api_base_;
};

//! Throws orvik::Error with the reason when the recogniser could not create
//! itself from these files without ending the process; the text of a file
//! that does not open is kFailedToCreateRecognizerText, as the library's own
//! failure would be.
void check_whisper_model(const OnnxRuntime& runtime, const std::filesystem::path& encoder,
                         const std::filesystem::path& decoder);

inline constexpr const char* kFailedToCreateRecognizerText = "Failed to create recognizer";

}  // namespace orvik::speech
