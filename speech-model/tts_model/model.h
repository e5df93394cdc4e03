#pragma once
// The loaded natural voice model: two installation files (the weights and
// the tokenizer) turned into every module of the model, built in a fixed
// order under fixed weight prefixes from the built-in configuration
// (speech-model/config/config.h). The weights stay memory-mapped for as long
// as any tensor of the model refers to them.
//
// A SpeechModel is immutable after loading: the generation loop and its
// decoder thread read it at the same time (generation.h), and voice states
// (voice_state.h) are loaded for it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "speech-model/conditioners/text.h"
#include "speech-model/config/config.h"
#include "speech-model/models/codec.h"
#include "speech-model/models/flow_lm.h"
#include "speech-model/tts_model/voice_state.h"

namespace orvik::speech {

struct SpeechModel {
    FlowLM flow_lm{};
    AudioCodec codec{};
    TextConditioner text_conditioner;
    Tensor speaker_proj_weight{};  // [d_model, 512] or [d_model, 32]; kept, not used by generation
    std::size_t flow_decode_steps = 1;
    float temperature = 0.3f;
    float eos_threshold = -4.0f;
    std::optional<float> noise_clamp{};  // never set by load_speech_model; not used by generation
    std::uint64_t sample_rate = 0;     // 24000
    std::int64_t d_model = 0;          // 1024
    std::int64_t latent_dim = 0;       // 32
};

//! The model of the weights file and the tokenizer file, through the built-in
//! configuration with both paths filled in. Throws orvik::Error: the YAML
//! reader's text, "weights_path not specified in config", "Downloads are not
//! supported; use a local file path: {}", the weight reader's texts (missing,
//! damaged or misshaped weights) and the tokenizer's.
//! load_speech_model("tts/model.safetensors", "tts/tokenizer.json", 0.3f, 1, -4.0f).sample_rate == 24000
SpeechModel load_speech_model(const std::filesystem::path& weights_path, const std::filesystem::path& tokenizer_path,
                              float temperature, std::size_t flow_decode_steps, float eos_threshold);

//! The same through another configuration template (tests and development
//! runs with generated models of other sizes): "@WEIGHTS@" and "@TOKENIZER@"
//! in it are filled as in the built-in one.
SpeechModel load_speech_model(std::string_view config_template, const std::filesystem::path& weights_path,
                              const std::filesystem::path& tokenizer_path, float temperature,
                              std::size_t flow_decode_steps, float eos_threshold);

//! The model of a parsed configuration (its weights_path and tokenizer_path
//! name the files). Nothing of a failed build survives. The build ends with
//! a rehearsal of a generation (rehearse_generation, generation.h), so that
//! the model's first generation starts as fast as its later ones.
SpeechModel build_model_from_config(const Config& config, float temperature, std::size_t flow_decode_steps,
                                    float eos_threshold, std::optional<float> noise_clamp);

//! The modules after the text conditioner, in order: flow network, flow
//! transformer, FlowLM, SEANet encoder and decoder, the two projected
//! transformers, the codec, the speaker projection.
void build_model_modules(SpeechModel& model, const Config& config, const std::shared_ptr<const WeightFile>& weights);

//! The voice state of a voice file for this model (voice_state.h), rehearsed
//! with the model (rehearse_voice, generation.h).
VoiceState load_voice_state(const SpeechModel& model, const std::filesystem::path& path);

}  // namespace orvik::speech
