#include "support/speech_model/generated_model.h"

namespace orvik::speech::testing {

Config tiny_speech_config() { throw Error("generated model: not built"); }
Config full_speech_config() { throw Error("generated model: not built"); }
void write_generated_weights(const std::filesystem::path&, const Config&, const GeneratedModelOptions&) {
    throw Error("generated model: not built");
}
void write_generated_tokenizer(const std::filesystem::path&, std::uint64_t) {
    throw Error("generated model: not built");
}
void write_generated_voice(const std::filesystem::path&, const Config&, std::uint64_t, std::uint64_t) {
    throw Error("generated model: not built");
}

}  // namespace orvik::speech::testing
