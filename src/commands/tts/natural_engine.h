#pragma once
// The natural engine ("natural", "Natural sounding", 24000 Hz): the neural
// speech model (speech-model/tts_model) behind the speech commands.
//
// Its folder is the resource folder "tts", complete when it holds the file
// "model.safetensors" (the weights), the file "tokenizer.json" and the folder
// "voices" with one "<id>.safetensors" per voice of kNaturalVoices. The model
// is loaded on the first natural synthesis and kept in TtsState's natural
// slot with every voice state used since, until tts_unload empties the slot;
// each synthesis holds the slot's lock from loading to the last sample.
//
// The model is read through the built-in configuration. For tests and
// development runs with generated models of other sizes, the environment
// variable ORVIK_TTS_CONFIG may name a configuration template file (at most
// 64 KiB, the built-in one's form) that is used instead.
#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/speech/resources.h"

namespace orvik::app {
class App;
}
namespace orvik::speech {

struct SpeechModel;
struct VoiceState;

struct NaturalVoiceEntry {
    std::string_view id;
    std::string_view label;
};

// The voices the installation's "voices" folder must match, sorted by id; the
// order tts_status lists them in.
inline constexpr std::array<NaturalVoiceEntry, 19> kNaturalVoices = {{
    {"alba", "Alba"},       {"anders", "Anders"},     {"bettina", "Bettina"}, {"callum", "Callum"},
    {"dagny", "Dagny"},     {"edmund", "Edmund"},     {"fenna", "Fenna"},     {"gideon", "Gideon"},
    {"hedda", "Hedda"},     {"isolde", "Isolde"},     {"jonah", "Jonah"},     {"katell", "Katell"},
    {"lorcan", "Lorcan"},   {"maren_holt", "Maren Holt"}, {"nils", "Nils"},   {"odile", "Odile"},
    {"piet", "Piet"},       {"rosalind", "Rosalind"}, {"soren", "Soren"},
}};

// The content of the natural slot: the loaded model and the voice states
// loaded for it.
class NaturalEngine {
public:
    explicit NaturalEngine(std::shared_ptr<const SpeechModel> model) : model(std::move(model)) {}
    std::shared_ptr<const SpeechModel> model;
    std::map<std::string, std::shared_ptr<const VoiceState>, std::less<>> voices;
};

// The model settings of this program (the user cannot change them).
inline constexpr float kNaturalTemperature = 0.3f;
inline constexpr std::size_t kNaturalFlowSteps = 1;
inline constexpr float kNaturalEosThreshold = -4.0f;

//! Speech PCM at 24000 Hz of the text in the voice; throws orvik::Error with
//! the engine's texts ("Unknown voice: {}", the missing-voices text,
//! "Couldn't load the reading voice: {}", "Couldn't load the voice {}: {}",
//! "Couldn't read that aloud: {}"). Runs on the pool for blocking work.
std::string synthesize_natural(app::App& app, const std::string& text, const std::string& voice_id,
                               const ResourceRoots& roots = ResourceRoots::current());

//! The natural engine folder, or none; looks again on every call.
std::optional<std::filesystem::path> find_natural_voices_dir(const ResourceRoots& roots = ResourceRoots::current());

//! True when "model.safetensors" and "tokenizer.json" are files and "voices"
//! is a folder in it (tested in that order).
bool natural_model_complete(const std::filesystem::path& folder);

//! True when the voice's file, voices/<id>.safetensors, is a file.
bool natural_voice_file_present(const std::filesystem::path& folder, const NaturalVoiceEntry& voice);

}  // namespace orvik::speech
