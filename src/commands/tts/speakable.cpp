/*
 * Scans UTF-8 text one code point at a time and stops at the first letter or number.
 */
#include "commands/tts/speakable.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace orvik::speech {

bool has_speakable_character(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) continue;
        // Digits need the category test below: "7" is a decimal digit but not Alphabetic.
        if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
        const auto category = u_charType(c);
        if (category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER) {
            return true;
        }
    }
    return false;
}

}  // namespace orvik::speech
