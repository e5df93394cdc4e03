#pragma once
// Unicode text helpers shared by every subsystem: lossy UTF-8 decoding,
// White_Space trimming and full lower-casing.
#include <string>
#include <string_view>

namespace orvik {

// True when the bytes are well-formed UTF-8 (no surrogates, no overlong
// forms, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as valid UTF-8: every maximal ill-formed subpart (the longest
// prefix of a well-formed sequence, or else a single byte) becomes one
// U+FFFD; well-formed sequences are kept unchanged.
std::string utf8_lossy(std::string_view bytes);

// The text without Unicode White_Space characters at either end; inner white
// space stays. The result views the argument's bytes.
std::string_view trim_white_space(std::string_view text);

// Full Unicode lower-casing in the root locale (language independent, with
// multi-character mappings: "İ" gives "i̇", final sigma gives "ς"). Ill-formed
// bytes are read as U+FFFD.
std::string to_lower(std::string_view text);

}  // namespace orvik
