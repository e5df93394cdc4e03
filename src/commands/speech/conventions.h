#pragma once
// What every piece of speech code shares: the text both voice engines speak,
// the Speech PCM they answer, and the form in which a path reaches a voice
// engine library.
//
// Speech PCM: mono 16-bit signed samples, little-endian, two bytes each, no
// header, at the engine's sample rate. An empty sequence is a valid result
// (text with nothing to say). Every engine returns it, and the audiobook,
// the MP3 encoder and the narration of a video take it.
//
// None of these functions fails, keeps state or takes a lock; any thread may
// call them.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::speech {

// Engine ids and their rates.
inline constexpr std::string_view kFastEngineId = "fast";
inline constexpr std::string_view kNaturalEngineId = "natural";
inline constexpr std::uint32_t kFastSampleRate = 22050;
inline constexpr std::uint32_t kNaturalSampleRate = 24000;

//! The typographic marks that the engines read as plain punctuation:
//! map_typographic_punctuation(U'\u2014') == U','; every other character is
//! returned unchanged.
char32_t map_typographic_punctuation(char32_t c);

//! The text as the engines speak it: typographic marks mapped, runs of
//! Unicode White_Space turned into one space, nothing at either end.
//! normalize_speech_text(" Wait\u2014what\u2026\r\n") == "Wait,what."
//! Ill-formed UTF-8 is read as U+FFFD.
std::string normalize_speech_text(std::string_view text);

//! Float samples as Speech PCM: each clamped to [-1, 1], scaled by 32767 in
//! single precision and truncated toward zero; NaN gives 0, so -32768 never
//! appears. samples_to_pcm16({1.5f}) == "\xff\x7f".
std::string samples_to_pcm16(std::span<const float> samples);

//! Speech PCM bytes as samples; a last odd byte is ignored.
std::vector<std::int16_t> pcm16_samples(std::string_view pcm);

//! Samples as Speech PCM bytes.
std::string pcm16_bytes(std::span<const std::int16_t> samples);

//! A path as UTF-16 ending in one zero unit, the form a voice engine library
//! takes: units that are not valid UTF-8 become U+FFFD and one leading
//! extended-length prefix ("\\?\") is removed.
std::u16string to_wide_path(const std::filesystem::path& path);

}  // namespace orvik::speech
