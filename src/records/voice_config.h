#pragma once
// The configuration that comes with a fast voice ("<file>.onnx.json", a file
// format fixed outside this program, hence its snake_case keys). Only the
// phoneme map and the three synthesis numbers are read; it is never written.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "records/record.h"

namespace orvik::records {

struct Inference {
    static constexpr std::string_view record_name = "Inference";
    float noise_scale = 0;
    float length_scale = 0;
    float noise_w = 0;
};

struct VoiceConfig {
    static constexpr std::string_view record_name = "VoiceConfig";
    // Phoneme symbol to the model's input ids; a symbol given twice keeps its
    // last list.
    std::map<std::string, std::vector<std::int64_t>> phoneme_id_map;
    Inference inference;
};

// The lookup the fast engine keeps: every symbol that is exactly one Unicode
// scalar value and has at least one id maps to its first id; other entries
// are not used.
std::map<char32_t, std::int64_t> phoneme_lookup(const VoiceConfig& config);

// Only the ASCII digits and full stops of the text, in order ("21st" -> "21").
std::string keep_digits_and_dots(std::string_view text);

}  // namespace orvik::records

ORVIK_RECORD(orvik::records::Inference)
ORVIK_RECORD(orvik::records::VoiceConfig)
