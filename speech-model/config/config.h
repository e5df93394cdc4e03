#pragma once
// The speech model's configuration: the built-in YAML text that describes
// every width, depth, rate and the two file paths, and its reading into the
// records below. No configuration file is read from disk; the loader fills
// the two placeholders of DEFAULT_CONFIG_YAML with the weights and tokenizer
// paths (fill_config_paths), reads the result (parse_config_yaml) and hands
// the values to the module builders. The records live only during a load.
//
// Reading rules: exactly one YAML document; keys matched byte for byte;
// unknown keys skipped with their whole value; a record's key given twice
// fails with "duplicate field `dim`"; the first absent required key in the
// record's key order fails with "missing field `hidden_scale`"; a value of
// the wrong kind fails with "invalid type: string \"x\", expected u64" (for
// records "expected struct FlowConfig" and so on, for a key that is not a
// scalar "expected field identifier"). Syntax errors carry yaml-cpp's text
// and position. Every failure throws orvik::Error with that text.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech-model/models/seanet.h"

namespace orvik::speech {

// Keys in each record's own order (the order that decides which missing key
// is reported).
struct FlowConfig {
    std::uint64_t dim = 0;
    std::uint64_t depth = 0;

    bool operator==(const FlowConfig&) const = default;
};

struct FlowLMTransformerConfig {
    std::uint64_t hidden_scale = 0;
    std::uint64_t max_period = 0;
    std::uint64_t d_model = 0;
    std::uint64_t num_heads = 0;
    std::uint64_t num_layers = 0;

    bool operator==(const FlowLMTransformerConfig&) const = default;
};

struct LookupTableConfig {
    std::uint64_t dim = 0;
    std::uint64_t n_bins = 0;
    std::string tokenizer;       // not used
    std::string tokenizer_path;  // ".model" → SentencePiece, else tokenizer JSON

    bool operator==(const LookupTableConfig&) const = default;
};

struct FlowLMConfig {
    std::string dtype;  // not used: weights are always read as 32-bit floats
    FlowConfig flow;
    FlowLMTransformerConfig transformer;
    LookupTableConfig lookup_table;
    std::optional<std::string> weights_path;  // not used

    bool operator==(const FlowLMConfig&) const = default;
};

// The YAML record "SEANetConfig" (every key required); seanet_config() turns
// it into the builders' settings.
struct CodecSEANetConfig {
    std::uint64_t dimension = 0;
    std::uint64_t channels = 0;
    std::uint64_t n_filters = 0;
    std::uint64_t n_residual_layers = 0;
    std::vector<std::uint64_t> ratios;
    std::uint64_t kernel_size = 0;
    std::uint64_t residual_kernel_size = 0;
    std::uint64_t last_kernel_size = 0;
    std::uint64_t dilation_base = 0;
    std::string pad_mode;
    std::uint64_t compress = 0;

    bool operator==(const CodecSEANetConfig&) const = default;
};

struct CodecTransformerConfig {
    std::uint64_t d_model = 0;
    std::uint64_t input_dimension = 0;
    std::vector<std::uint64_t> output_dimensions;
    std::uint64_t num_heads = 0;
    std::uint64_t num_layers = 0;
    double layer_scale = 0;  // passed on as a 32-bit float, not used by the builders
    std::uint64_t context = 0;
    double max_period = 10000.0;  // optional key
    std::uint64_t dim_feedforward = 0;

    bool operator==(const CodecTransformerConfig&) const = default;
};

struct QuantizerConfig {
    std::uint64_t dimension = 0;
    std::uint64_t output_dimension = 0;

    bool operator==(const QuantizerConfig&) const = default;
};

struct CodecConfig {
    std::string dtype;  // not used
    std::uint64_t sample_rate = 0;
    std::uint64_t channels = 0;
    double frame_rate = 0;
    CodecSEANetConfig seanet;
    CodecTransformerConfig transformer;
    QuantizerConfig quantizer;
    std::optional<std::string> weights_path;  // not used

    bool operator==(const CodecConfig&) const = default;
};

struct Config {
    FlowLMConfig flow_lm;
    CodecConfig codec;
    std::optional<std::string> weights_path;
    std::optional<std::string> weights_path_without_voice_cloning;  // not used

    bool operator==(const Config&) const = default;
};

// The built-in configuration: one block-style document with CRLF line ends,
// the placeholders "@WEIGHTS@" and "@TOKENIZER@" each once inside double
// quotes.
extern const std::string_view DEFAULT_CONFIG_YAML;

// Reads a finished configuration text; throws orvik::Error (see above).
Config parse_config_yaml(std::string_view text);

// A path as configuration text: its bytes read as UTF-8 (ill-formed
// sequences become U+FFFD), every backslash turned into "/".
// config_path_text("C:\\a\\b.safetensors") == "C:/a/b.safetensors".
std::string config_path_text(const std::filesystem::path& path);

// The text as the contents of a YAML double-quoted scalar: '"' and '\' are
// escaped, and so is every control character and Unicode line break
// (U+0085, U+2028, U+2029), so no path can end the scalar or the line.
// escape_yaml_double_quoted("a\"b\nc") == "a\\\"b\\nc".
std::string escape_yaml_double_quoted(std::string_view text);

// DEFAULT_CONFIG_YAML with every "@WEIGHTS@" replaced by the escaped weights
// path text and then every "@TOKENIZER@" by the escaped tokenizer path text
// (so a weights path holding "@TOKENIZER@" gets the tokenizer path there).
std::string fill_config_paths(const std::filesystem::path& weights_path, const std::filesystem::path& tokenizer_path);
// The same on any template text (tests).
std::string fill_config_paths(std::string_view config_template, const std::filesystem::path& weights_path,
                              const std::filesystem::path& tokenizer_path);

// The configuration as a block-style YAML document that parse_config_yaml
// reads back into an equal Config (texts double-quoted and escaped, absent
// optional texts left out, floats with round-trip precision).
std::string config_to_yaml(const Config& config);

// The SEANet section as the builders' settings. Throws orvik::Error when a
// value does not fit a signed 64-bit integer.
SEANetConfig seanet_config(const CodecSEANetConfig& seanet);

// The codec's encoder frame rate: sample_rate ÷ product of the SEANet ratios
// (1 when the list is empty), in double: 24000 / 120 = 200.
double encoder_frame_rate(const CodecConfig& codec);

// "Downloads are not supported; use a local file path: " + the text, thrown
// when the text begins with "hf://" (exact case, five characters).
void require_local_path(std::string_view path_text);

}  // namespace orvik::speech
