#pragma once
// Generated stand-ins for the natural voice's installation files, for tests
// and benchmarks: a weights file holding every tensor the model loader reads
// for a configuration (random values, fixed by a seed), a tokenizer JSON file
// with exactly n_bins ids and a voice file with one attention cache per layer
// of the flow transformer. No real weights are shipped; these files only have
// the real names and shapes.
//
//   Config config = tiny_speech_config();
//   write_generated_weights(dir / "model.safetensors", config, {.eos_bias = -10.0f});
//   write_generated_tokenizer(dir / "tokenizer.json", config.flow_lm.lookup_table.n_bins);
//   write_generated_voice(dir / "voice.safetensors", config, 12);
#include <cstdint>
#include <filesystem>
#include <optional>

#include "speech-model/config/config.h"
#include "speech-model/tensor/tensor.h"

namespace orvik::speech::testing {

// A small model with every section: latent 8, flow width 16 (2 blocks),
// transformer 32 wide (2 heads, 2 layers, feed-forward 64), 128 token ids,
// codec 16 channels (n_filters 2, ratios 6, 5, 4, one transformer layer of
// context 40), 24000 Hz at 12.5 frames a second: stride 16 and 1920 samples
// a frame, as shipped. Weights and tokenizer paths absent.
Config tiny_speech_config();
// The built-in configuration with both paths empty (the shipped sizes).
Config full_speech_config();

struct GeneratedModelOptions {
    std::uint64_t seed = 1;
    // When set, out_eos has zero weights and this bias: every step's
    // end-of-speech logit is exactly this value (above the threshold it fires
    // at once, below it never).
    std::optional<float> eos_bias;
    // The speaker projection stored as [d_model, dimension] instead of
    // [d_model, output_dimension].
    bool narrow_speaker_projection = false;
    bool with_downsample = true;
    bool with_upsample = true;
    // Scales every random weight (1 keeps activations near unit size).
    float weight_scale = 1.0f;
    // How the file stores the values (F16 and BF16 round them to the nearest).
    DType dtype = DType::F32;
};

// Every tensor of the model for `config`: flow_lm.conditioner, flow_net,
// transformer, FlowLM's own tensors, the speaker projection, both SEANet
// stacks, both projected transformers, quantizer, downsample and upsample.
// Linear weights are uniform with variance 1 / fan-in (times weight_scale),
// norms start at 1 and 0, emb_std 1 and emb_mean 0. Full-size shapes take
// about 440 MB and a few seconds.
void write_generated_weights(const std::filesystem::path& path, const Config& config,
                             const GeneratedModelOptions& options = {});

// A Unigram tokenizer JSON with exactly n_bins ids (n_bins ≥ 100): "<unk>"
// (id 0), "▁", the printable ASCII characters, then filler pieces. Every
// printable ASCII text encodes without unknown ids.
void write_generated_tokenizer(const std::filesystem::path& path, std::uint64_t n_bins);

// A voice file: for every layer i of the flow transformer a tensor
// "transformer.layers.<i>.self_attn/cache" [2, 1, positions, heads, head
// width] of random keys (index 0) and values (index 1).
void write_generated_voice(const std::filesystem::path& path, const Config& config, std::uint64_t positions,
                           std::uint64_t seed = 2);

}  // namespace orvik::speech::testing
