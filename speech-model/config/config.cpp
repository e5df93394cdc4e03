#include "speech-model/config/config.h"

namespace orvik::speech {

namespace {
[[noreturn]] void not_built() { throw Error("speech model configuration: not built"); }
}  // namespace

const std::string_view DEFAULT_CONFIG_YAML = "";

Config parse_config_yaml(std::string_view) { not_built(); }
std::string config_path_text(const std::filesystem::path&) { not_built(); }
std::string escape_yaml_double_quoted(std::string_view) { not_built(); }
std::string fill_config_paths(const std::filesystem::path&, const std::filesystem::path&) { not_built(); }
std::string fill_config_paths(std::string_view, const std::filesystem::path&, const std::filesystem::path&) {
    not_built();
}
std::string config_to_yaml(const Config&) { not_built(); }
SEANetConfig seanet_config(const CodecSEANetConfig&) { not_built(); }
double encoder_frame_rate(const CodecConfig&) { not_built(); }
void require_local_path(std::string_view) { not_built(); }

}  // namespace orvik::speech
