/*
 * Connects command names to the audiobook functions and to encode_mp3. Each row gives the name,
 * how the command runs, the function, and where its parameters come from: managed state, the app
 * handle or named arguments.
 */
#include "commands/audiobook/register.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/audiobook_state.h"
#include "commands/audiobook/audiobook.h"
#include "commands/audiobook/mp3_encoder.h"
#include "dispatch/registry.h"

namespace orvik::audiobook {

using app::App;
using app::AudiobookState;
using dispatch::app_handle;
using dispatch::arg;
using dispatch::managed;
using dispatch::RunClass;
using std::string;

// The sources in a row stand in the order of the function's parameters, so changing a signature
// means changing its row.
void register_audiobook_commands(dispatch::Registry& registry) {
    registry.add("audiobook_begin", RunClass::Sync, &audiobook_begin, managed<AudiobookState>(), arg<bool>("mp3"),
                 arg<std::optional<string>>("samplePath"), arg<std::uint32_t>("sampleSeconds"));
    registry.add("audiobook_open_file", RunClass::Sync, &audiobook_open_file, managed<AudiobookState>(),
                 arg<string>("path"));
    // Synthesis and encode_mp3 are the two blocking tasks; the other session steps run as Sync.
    // This one takes the app itself, which synthesis needs besides the session state.
    registry.add("audiobook_add_speech", RunClass::TaskBlocking, &audiobook_add_speech, app_handle(),
                 arg<string>("text"), arg<string>("voice"));
    registry.add(
        "audiobook_add_silence", RunClass::Sync,
        [](App& app, std::uint32_t ms) { audiobook_add_silence(app.state<AudiobookState>(), ms); }, app_handle(),
        arg<std::uint32_t>("ms"));
    registry.add("audiobook_finish", RunClass::Sync, &audiobook_finish, managed<AudiobookState>(), arg<bool>("cancel"));
    // The lambda passes the byte vector on as a span and wraps the MP3 string in RawBytes.
    registry.add(
        "encode_mp3", RunClass::TaskBlocking,
        [](const std::vector<std::uint8_t>& pcm, std::uint32_t sample_rate) {
            return dispatch::RawBytes{encode_mp3(pcm, sample_rate)};
        },
        arg<std::vector<std::uint8_t>>("pcm"), arg<std::uint32_t>("sampleRate"));
}

}  // namespace orvik::audiobook
