/*
 * Binds four command names to the dictation functions of the recogniser, giving each name a run
 * class and the sources its arguments are taken from.
 */
#include "commands/dictation/register.h"

#include <vector>

#include "app/app.h"
#include "app/dictation_state.h"
#include "commands/dictation/recognizer.h"
#include "dispatch/registry.h"
#include "records/speech_status.h"

namespace orvik::speech {

void register_dictation_commands(dispatch::Registry& registry) {
    using dispatch::RunClass;
    // Reports only whether the model folder is found; whether a recogniser is loaded plays no
    // part, since the dictation state is not read here.
    registry.add("dictation_status", RunClass::Sync,
                 []() { return records::DictationStatus{find_whisper_dir().has_value()}; });
    registry.add(
        "dictation_load", RunClass::TaskBlocking,
        [](app::App& app) { ensure_recognizer_loaded(app.state<app::DictationState>()); }, dispatch::app_handle());
    registry.add(
        "dictation_transcribe", RunClass::TaskBlocking,
        [](app::App& app, const std::vector<float>& samples) {
            return dictation_transcribe(app.state<app::DictationState>(), samples);
        },
        dispatch::app_handle(), dispatch::arg<std::vector<float>>("samples"));
    registry.add("dictation_unload", RunClass::Sync, &dictation_unload, dispatch::managed<app::DictationState>());
}

}  // namespace orvik::speech
