/*
 * Installs the two synthesizers and then adds the status, synthesize and unload commands to the
 * registry, with only synthesis in the blocking class because it may load a model and run it.
 */
#include "commands/tts/register.h"

#include <optional>
#include <string>

#include "app/app.h"
#include "app/tts_state.h"
#include "commands/tts/tts_commands.h"
#include "dispatch/registry.h"
#include "dispatch/result.h"

namespace orvik::speech {

void register_tts_commands(dispatch::Registry& registry) {
    install_synthesizers();
    using dispatch::RunClass;
    registry.add("tts_status", RunClass::Sync, &tts_status);
    // The argument descriptors match the lambda's parameters in order; a missing engine arrives as
    // nullopt.
    registry.add(
        "tts_synthesize", RunClass::TaskBlocking,
        [](app::App& app, const std::string& text, const std::string& voice, const std::optional<std::string>& engine) {
            return dispatch::RawBytes{tts_synthesize(app, text, voice, engine)};
        },
        dispatch::app_handle(), dispatch::arg<std::string>("text"), dispatch::arg<std::string>("voice"),
        dispatch::arg<std::optional<std::string>>("engine"));
    registry.add("tts_unload", RunClass::Sync, &tts_unload, dispatch::managed<app::TtsState>());
}

}  // namespace orvik::speech
