/*
 * Reads a voice's configuration through two nested tables and turns its phoneme map into a lookup
 * by code point. `phoneme_lookup` passes each symbol through a strict UTF-8 decoder and keeps the
 * first id of those that are one character. A separate helper strips a text down to digits and
 * dots.
 */
#include "records/voice_config.h"

#include <optional>

#include "records/record_impl.h"

namespace orvik::rec {
using namespace orvik::records;

template <>
struct RecordDef<Inference> {
    static const auto& fields() {
        static const auto table = std::make_tuple(required("noise_scale", &Inference::noise_scale),
                                                  required("length_scale", &Inference::length_scale),
                                                  required("noise_w", &Inference::noise_w));
        return table;
    }
};

template <>
struct RecordDef<VoiceConfig> {
    static const auto& fields() {
        static const auto table = std::make_tuple(required("phoneme_id_map", &VoiceConfig::phoneme_id_map),
                                                  required("inference", &VoiceConfig::inference));
        return table;
    }
};

}  // namespace orvik::rec

ORVIK_RECORD_DEFINE(orvik::records::Inference)
ORVIK_RECORD_DEFINE(orvik::records::VoiceConfig)

namespace orvik::records {

namespace {

// The code point of a text that is exactly one well-formed UTF-8 sequence.
std::optional<char32_t> single_scalar(std::string_view s) {
    if (s.empty()) return std::nullopt;
    // Plain `char` may be signed; without the cast, bytes from 0x80 up could compare as negative
    // and pass for ASCII.
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    std::size_t length;
    char32_t cp;
    char32_t min;
    if (b(0) < 0x80) {
        length = 1, cp = b(0), min = 0;
    } else if ((b(0) & 0xE0) == 0xC0) {
        length = 2, cp = b(0) & 0x1F, min = 0x80;
    } else if ((b(0) & 0xF0) == 0xE0) {
        length = 3, cp = b(0) & 0x0F, min = 0x800;
    } else if ((b(0) & 0xF8) == 0xF0) {
        length = 4, cp = b(0) & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    // Refuses both a cut-off sequence and a symbol of several characters, such as "ab".
    if (s.size() != length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((b(i) & 0xC0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 0x29 =
        // 0xE9.
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    // `min` refuses overlong forms: C0 80 decodes to 0, below 0x80. Surrogates are not scalar
    // values.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return cp;
}

}  // namespace

std::map<char32_t, std::int64_t> phoneme_lookup(const VoiceConfig& config) {
    std::map<char32_t, std::int64_t> lookup;
    for (const auto& [symbol, ids] : config.phoneme_id_map) {
        // `front()` on an empty list would be undefined.
        if (ids.empty()) continue;
        if (auto cp = single_scalar(symbol)) lookup[*cp] = ids.front();
    }
    return lookup;
}

std::string keep_digits_and_dots(std::string_view text) {
    std::string out;
    for (char c : text) {
        if ((c >= '0' && c <= '9') || c == '.') out += c;
    }
    return out;
}

}  // namespace orvik::records
