/*
 * Speaks text with a neural model kept in one TtsState slot together with the voice states loaded
 * for it. A request checks the voice id and the text, locks the slot, loads whichever of model and
 * voice is not there yet, generates the audio and flattens it for PCM packing. The lock is held
 * until the samples are copied out, so syntheses go one at a time. An unload that cannot get the
 * lock sets a flag, which is checked at both ends of the locked section.
 */
#include "commands/tts/natural_engine.h"

#include <fmt/format.h>

#include "app/app.h"
#include <cstdlib>

#include "app/tts_state.h"
#include "base/error.h"
#include "base/fs_error.h"
#include "base/regular_file.h"
#include "commands/speech/conventions.h"
#include "commands/speech/synthesizer.h"
#include "commands/tts/speakable.h"
#include "speech-model/tts_model/generation.h"
#include "speech-model/tts_model/model.h"

namespace orvik::speech {

namespace fs = std::filesystem;

namespace {

const NaturalVoiceEntry* find_natural_voice(std::string_view id) {
    for (const auto& voice : kNaturalVoices)
        if (voice.id == id) return &voice;
    return nullptr;
}

fs::path voice_file(const fs::path& folder, std::string_view id) {
    return folder / "voices" / (std::string(id) + ".safetensors");
}

// Runs `step`, turning any failure into one Error with the prefix: a failure
// of the model (out of memory included) is this call's failure, never a
// broken engine slot.
template <class Step>
auto with_prefix(const std::string& prefix, Step&& step) {
    try {
        return step();
    } catch (const std::exception& e) {
        throw Error(prefix + e.what());
    }
}

constexpr std::uint64_t kMaxConfigTemplateBytes = 64 * 1024;

SpeechModel load_natural_model(const fs::path& folder) {
    const fs::path weights = folder / "model.safetensors";
    const fs::path tokenizer = folder / "tokenizer.json";
    const char* config_file = std::getenv("ORVIK_TTS_CONFIG");
    // Unset and empty both mean the built-in configuration. The variable is read only when a model
    // is loaded, so a change takes effect after the slot has been emptied.
    if (!config_file || !*config_file)
        return load_speech_model(weights, tokenizer, kNaturalTemperature, kNaturalFlowSteps, kNaturalEosThreshold);
    std::error_code error;
    const auto config = try_read_regular_file(config_file, error, kMaxConfigTemplateBytes);
    if (!config) throw Error(fmt::format("{}: {}", config_file, error_text(error)));
    return load_speech_model(*config, weights, tokenizer, kNaturalTemperature, kNaturalFlowSteps, kNaturalEosThreshold);
}

// Empties the slot when an unload asked for it while the slot was held.
void honour_pending_unload(app::TtsState& state, std::shared_ptr<NaturalEngine>& engine) {
    // Reads and clears the flag in one step; the caller must hold the slot's lock. Dropping the
    // engine drops its voice states too.
    if (state.natural_unload_pending.exchange(false)) engine.reset();
}

}  // namespace

std::string synthesize_natural(app::App& app, const std::string& text, const std::string& voice_id,
                               const ResourceRoots& roots) {
    // Checked first because the id later becomes part of a file name. An unknown voice is
    // therefore an error even when the text has nothing to say.
    if (!find_natural_voice(voice_id)) throw Error(fmt::format("Unknown voice: {}", voice_id));
    const std::string cleaned = normalize_speech_text(text);
    if (!has_speakable_character(cleaned)) return {};
    app::TtsState& state = app.state<app::TtsState>();
    std::vector<float> samples = state.natural_engine.with([&](std::shared_ptr<NaturalEngine>& engine) {
        honour_pending_unload(state, engine);
        // Checks the flag again on return and on a throw, while the slot is still locked, so an
        // unload asked for during a long synthesis is honoured at its end.
        struct AtRelease {
            app::TtsState& state;
            std::shared_ptr<NaturalEngine>& engine;
            ~AtRelease() { honour_pending_unload(state, engine); }
        } at_release{state, engine};

        // Looked up even when the model is already loaded, so a call fails once the folder is gone
        // or incomplete.
        const auto folder = find_natural_voices_dir(roots);
        if (!folder) throw Error(kSpeechVoicesMissingText);
        if (!engine) {
            auto model = with_prefix("Couldn't load the reading voice: ", [&] {
                return std::make_shared<const SpeechModel>(load_natural_model(*folder));
            });
            // Reached only after the model has loaded; a failed load leaves the slot empty.
            engine = std::make_shared<NaturalEngine>(std::move(model));
        }
        auto found = engine->voices.find(voice_id);
        if (found == engine->voices.end()) {
            auto voice = with_prefix(fmt::format("Couldn't load the voice {}: ", voice_id), [&] {
                // The state is loaded for this very model, which is why both live in one engine
                // and are dropped together.
                return std::make_shared<const VoiceState>(load_voice_state(*engine->model, voice_file(*folder, voice_id)));
            });
            found = engine->voices.emplace(voice_id, std::move(voice)).first;
        }
        const std::shared_ptr<const SpeechModel> model = engine->model;
        const std::shared_ptr<const VoiceState> voice = found->second;
        const Tensor audio = with_prefix("Couldn't read that aloud: ", [&] { return generate_speech(*model, cleaned, *voice); });
        // Flattens the audio to one dimension, whatever its shape, before copying it out as
        // floats.
        return audio.reshape({-1}).to_vector();
    });
    return samples_to_pcm16(samples);
}

std::optional<fs::path> find_natural_voices_dir(const ResourceRoots& roots) {
    return find_resource_folder("tts", natural_model_complete, roots);
}

bool natural_model_complete(const fs::path& folder) {
    return is_file(folder / "model.safetensors") && is_file(folder / "tokenizer.json") && is_folder(folder / "voices");
}

bool natural_voice_file_present(const fs::path& folder, const NaturalVoiceEntry& voice) {
    return is_file(voice_file(folder, voice.id));
}

}  // namespace orvik::speech
