/*
 * Turns percent-escapes back into bytes in one left-to-right pass, using a helper that gives -1
 * for a non-digit.
 */
#include "base/percent.h"

#include "base/error.h"

namespace orvik {

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view text, BadEscape bad_escape) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && text.size() - i >= 3) {
            const int high = hex_digit_value(text[i + 1]);
            const int low = hex_digit_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // For "%2F" this is 2 * 16 + 15 = 47, the byte "/". Decoded bytes are not scanned
                // again, so "%2541" gives "%41".
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
            if (bad_escape == BadEscape::Refuse) throw Error(kInvalidDigitText);
        }
        out += text[i];
    }
    return out;
}

}  // namespace orvik
