/*
 * Puts both speech engines behind the Synthesizer interface and answers the commands for status,
 * synthesis and unloading. Status and synthesis reach an engine by its id, so install_synthesizers
 * must have run first; unloading works directly on the slots in TtsState.
 */
#include "commands/tts/tts_commands.h"

#include <memory>

#include "app/app.h"
#include "app/tts_state.h"
#include "commands/speech/conventions.h"
#include "commands/speech/synthesizer.h"
#include "commands/tts/fast_engine.h"
#include "commands/tts/natural_engine.h"
#include "dispatch/registry.h"

namespace orvik::speech {

namespace {

class FastSynthesizer : public Synthesizer {
public:
    std::string synthesize(app::App& app, const std::string& text, const std::string& voice) override {
        return synthesize_fast(app, text, voice);
    }
    // Checks the files on every call and opens no model, so a listed voice may still fail to load.
    std::vector<Voice> installed_voices() override {
        std::vector<Voice> voices;
        const auto folder = find_fast_voices_dir();
        if (!folder) return voices;
        for (const auto& entry : kFastVoices) {
            if (fast_voice_files_present(*folder, entry)) voices.push_back({std::string(entry.id), std::string(entry.label)});
        }
        return voices;
    }
};

class NaturalSynthesizer : public Synthesizer {
public:
    std::string synthesize(app::App& app, const std::string& text, const std::string& voice) override {
        return synthesize_natural(app, text, voice);
    }
    std::vector<Voice> installed_voices() override {
        std::vector<Voice> voices;
        const auto folder = find_natural_voices_dir();
        if (!folder) return voices;
        for (const auto& entry : kNaturalVoices) {
            if (natural_voice_file_present(*folder, entry)) voices.push_back({std::string(entry.id), std::string(entry.label)});
        }
        return voices;
    }
};

void add_engine(records::TtsStatus& status, std::string_view id, const char* label, std::uint32_t rate) {
    auto synthesizer = find_synthesizer(id);
    // An engine that was not registered is left out silently.
    if (!synthesizer) return;
    records::TtsEngine engine{std::string(id), label, rate, {}};
    for (auto& voice : synthesizer->installed_voices()) {
        engine.voices.push_back({std::move(voice.id), std::move(voice.label)});
    }
    // An engine without an installed voice is not listed, so status.available means that at least
    // one voice's files were found.
    if (!engine.voices.empty()) status.engines.push_back(std::move(engine));
}

}  // namespace

records::TtsStatus tts_status() {
    records::TtsStatus status;
    add_engine(status, kFastEngineId, "Fast", kFastSampleRate);
    add_engine(status, kNaturalEngineId, "Natural sounding", kNaturalSampleRate);
    status.available = !status.engines.empty();
    return status;
}

std::string tts_synthesize(app::App& app, const std::string& text, const std::string& voice,
                           const std::optional<std::string>& engine) {
    // Only the exact fast id selects the fast engine; a missing or unknown engine name falls back
    // to the natural one.
    const std::string_view id = (engine && *engine == kFastEngineId) ? kFastEngineId : kNaturalEngineId;
    return synthesize(app, id, text, voice);
}

void tts_unload(app::TtsState& state) {
    const bool done = state.natural_engine.try_with([&state](std::shared_ptr<NaturalEngine>& engine) {
        // Cleared under the lock, so an older request does not empty a model loaded after this
        // unload.
        state.natural_unload_pending.store(false);
        engine.reset();
    });
    // A synthesis holds the slot; it or the next one sees the flag and resets the engine, so this
    // command does not wait.
    if (!done) state.natural_unload_pending.store(true);
    // Runs whatever happened above: each engine has its own lock and flag, and one may unload at
    // once while the other is deferred.
    unload_fast_voices(state);
}

void install_synthesizers() {
    register_synthesizer(kFastEngineId, std::make_shared<FastSynthesizer>());
    register_synthesizer(kNaturalEngineId, std::make_shared<NaturalSynthesizer>());
}

}  // namespace orvik::speech
