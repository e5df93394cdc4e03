#pragma once
// What dictation_status and tts_status answer: which speech engines and
// voices this installation has. Written only, as compact JSON.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/record.h"

namespace orvik::records {

struct DictationStatus {
    static constexpr std::string_view record_name = "DictationStatus";
    bool available = false;
};

struct TtsVoice {
    static constexpr std::string_view record_name = "TtsVoice";
    std::string id;
    std::string label;
};

struct TtsEngine {
    static constexpr std::string_view record_name = "TtsEngine";
    std::string id;
    std::string label;
    std::uint32_t sample_rate = 0;
    std::vector<TtsVoice> voices;
};

struct TtsStatus {
    static constexpr std::string_view record_name = "TtsStatus";
    bool available = false;
    std::vector<TtsEngine> engines;
};

}  // namespace orvik::records

ORVIK_RECORD(orvik::records::DictationStatus)
ORVIK_RECORD(orvik::records::TtsVoice)
ORVIK_RECORD(orvik::records::TtsEngine)
ORVIK_RECORD(orvik::records::TtsStatus)
