// libFuzzer target for the configuration of the voices: the natural voice's
// model configuration (YAML) and a fast voice's settings file
// ("<voice>.onnx.json"). The input is read as both. Besides not crashing, it
// checks what must always hold: every refusal is an orvik::Error; a
// configuration that reads writes out (config_to_yaml) as YAML that reads
// back to an equal one; and the built-in configuration with the input's
// first bytes as either file path reads, giving back that path as
// configuration text, so that no path can change what else it says.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "records/record.h"
#include "records/voice_config.h"
#include "speech-model/config/config.h"
#include "fuzz_support.h"

using namespace orvik;
using namespace orvik::speech;

namespace {

using fuzz::check;

void read_model_config(std::string_view input) {
    Config config;
    try {
        config = parse_config_yaml(input);
    } catch (const Error&) {
        return;
    }
    check(parse_config_yaml(config_to_yaml(config)) == config);
    try {
        seanet_config(config.codec.seanet);
    } catch (const Error&) {
    }
    encoder_frame_rate(config.codec);
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A path holds no NUL: the text up to the first one, at most 64 bytes. It
// goes in as each path in turn, the other a plain one (the weights path is
// filled in first, so a "@TOKENIZER@" in it gets the tokenizer path).
void read_filled_paths(std::string_view input) {
    std::string_view path_text = input.substr(0, std::min<std::size_t>(input.size(), 64));
    path_text = path_text.substr(0, path_text.find('\0'));
    if (path_text.empty()) return;
    const std::filesystem::path path{std::string(path_text)};
    const std::string text = config_path_text(path);
    const Config as_weights = parse_config_yaml(fill_config_paths(path, "t"));
    check(as_weights.weights_path == replaced(text, "@TOKENIZER@", "t"));
    check(as_weights.flow_lm.lookup_table.tokenizer_path == "t");
    const Config as_tokenizer = parse_config_yaml(fill_config_paths("w", path));
    check(as_tokenizer.weights_path == "w");
    check(as_tokenizer.flow_lm.lookup_table.tokenizer_path == text);
}

void read_voice_settings(std::string_view input) {
    try {
        const records::VoiceConfig settings = rec::from_bytes<records::VoiceConfig>(input);
        const std::map<char32_t, std::int64_t> lookup = records::phoneme_lookup(settings);
        check(lookup.size() <= settings.phoneme_id_map.size());
    } catch (const Error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    read_model_config(input);
    read_filled_paths(input);
    read_voice_settings(input);
    return 0;
}
