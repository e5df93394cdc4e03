#pragma once
// Hexadecimal digits and percent-decoding ("%2F" gives "/"), as URL paths and
// request headers carry text.
#include <string>
#include <string_view>

namespace orvik {

// The refusal of a pair that is not two hexadecimal digits.
inline constexpr const char* kInvalidDigitText = "invalid digit found in string";

// The value of one hexadecimal digit (either case); -1 for any other character.
int hex_digit_value(char c);

// What a "%" followed by two characters that are not both hexadecimal digits
// does: it stays as it is (Keep), or the text is refused with orvik::Error
// kInvalidDigitText (Refuse).
enum class BadEscape { Keep, Refuse };

// "%" and two hexadecimal digits (either case) give one byte; a "%" with
// fewer than two characters after it stays as it is; other bytes are copied.
std::string percent_decode(std::string_view text, BadEscape bad_escape = BadEscape::Refuse);

}  // namespace orvik
