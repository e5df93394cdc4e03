#pragma once
// Unicode text helpers shared by every subsystem: lossy UTF-8 decoding,
// White_Space trimming and full lower-casing.
#include <optional>
#include <string>
#include <string_view>

namespace orvik {

// True when the bytes are well-formed UTF-8 (no surrogates, no overlong
// forms, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// A UTF-8 decoder's message about the first ill-formed sequence: "invalid
// utf-8 sequence of N bytes from index I" (N the length of its maximal
// subpart), or "incomplete utf-8 byte sequence from index I" when the bytes
// end inside a sequence that was well-formed so far; none for valid UTF-8.
std::optional<std::string> utf8_error_text(std::string_view bytes);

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
