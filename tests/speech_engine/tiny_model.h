#pragma once
// A complete tiny natural-voice installation for the engine's tests: the
// generated weights, tokenizer and one voice in a folder, and the model
// loaded from them.
#include <filesystem>
#include <memory>

#include "speech-model/tts_model/model.h"
#include "support/speech_model/generated_model.h"

namespace orvik::speech::testing {

// Writes model.safetensors, tokenizer.json and voices/<voice>.safetensors
// (12 cached positions) of the tiny configuration into `folder`.
inline void write_tiny_installation(const std::filesystem::path& folder, const GeneratedModelOptions& options = {},
                                    const char* voice = "alba") {
    const Config config = tiny_speech_config();
    std::filesystem::create_directories(folder / "voices");
    write_generated_weights(folder / "model.safetensors", config, options);
    write_generated_tokenizer(folder / "tokenizer.json", config.flow_lm.lookup_table.n_bins);
    write_generated_voice(folder / "voices" / (std::string(voice) + ".safetensors"), config, 12);
}

// The tiny configuration as a template with the two placeholders, the form
// ORVIK_TTS_CONFIG names.
inline std::string tiny_config_template() {
    Config config = tiny_speech_config();
    config.weights_path = "@WEIGHTS@";
    config.flow_lm.lookup_table.tokenizer_path = "@TOKENIZER@";
    return config_to_yaml(config);
}

// The model of an installation written by write_tiny_installation, with the
// engine's settings.
inline std::shared_ptr<const SpeechModel> load_tiny_model(const std::filesystem::path& folder) {
    return std::make_shared<const SpeechModel>(load_speech_model(tiny_config_template(), folder / "model.safetensors",
                                                                 folder / "tokenizer.json", 0.3f, 1, -4.0f));
}

}  // namespace orvik::speech::testing
