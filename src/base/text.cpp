/*
 * Checks, repairs, trims and lower-cases UTF-8 text. Validation, the error message and lossy
 * decoding share one scanner that measures the sequence at an offset, and each moves on by the
 * length it returns. Validation first takes 16-byte blocks where SSE2 is available and leaves the
 * tail to that scanner. Trimming and lower-casing rely on ICU for character properties and case
 * mappings.
 */
#include "base/text.h"

#include <cstdint>
#include <cstring>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "base/utf8_block.h"

namespace orvik {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `at`, or 0 when it is ill-formed; in
// that case `subpart` receives the length of the maximal subpart (at least 1).
std::size_t sequence_length(std::string_view bytes, std::size_t at, std::size_t& subpart) {
    // char may be signed, so bytes are compared as unsigned values.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = byte(at);
    if (lead < 0x80) return 1;

    std::size_t length = 0;
    std::uint8_t second_low = 0x80, second_high = 0xBF;
    // C0 and C1 could only start overlong forms, and 80 to BF only continue a sequence, so none of
    // them is accepted as a lead.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 followed by 80 to 9F would spell a character below U+0800, which has a shorter form.
        if (lead == 0xE0) second_low = 0xA0;
        if (lead == 0xED) second_high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) second_low = 0x90;
        if (lead == 0xF4) second_high = 0x8F;  // nothing above U+10FFFF
    } else {
        subpart = 1;
        return 0;
    }

    for (std::size_t k = 1; k < length; ++k) {
        const std::uint8_t low = k == 1 ? second_low : 0x80;
        const std::uint8_t high = k == 1 ? second_high : 0xBF;
        if (at + k >= bytes.size() || byte(at + k) < low || byte(at + k) > high) {
            // The k bytes before this one were well-formed so far. For E2 82 41 the byte 41 fails
            // at k = 2, so the subpart is E2 82.
            subpart = k;
            return 0;
        }
    }
    return length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t at = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time, ASCII or not.
    while (bytes.size() - at >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + at));
        const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
        if (high == 0) {
            at += 16;
            continue;
        }
        bool ill_formed = false;
        // The loops resume at this offset as the start of a sequence, so the advance has to end
        // between sequences.
        at += utf8_block_check(v, high, 0, ill_formed);
        if (ill_formed) return false;
    }
#endif
    while (at < bytes.size()) {
        std::size_t subpart = 0;
        const std::size_t length = sequence_length(bytes, at, subpart);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::optional<std::string> utf8_error_text(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t subpart = 0;
        const std::size_t length = sequence_length(bytes, at, subpart);
        if (length == 0) {
            const auto lead = static_cast<std::uint8_t>(bytes[at]);
            const bool starts_a_sequence = lead >= 0xC2 && lead <= 0xF4;
            // The bytes 61 E2 82 fail at index 1 with a subpart of 2, and 1 + 2 reaches the size
            // 3, so the sequence is incomplete. A lone FF at the end also reaches the size, but
            // can start nothing and is reported as invalid.
            if (starts_a_sequence && at + subpart >= bytes.size()) {
                return "incomplete utf-8 byte sequence from index " + std::to_string(at);
            }
            return "invalid utf-8 sequence of " + std::to_string(subpart) + " bytes from index " +
                   std::to_string(at);
        }
        at += length;
    }
    return std::nullopt;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t subpart = 0;
        const std::size_t length = sequence_length(bytes, at, subpart);
        if (length == 0) {
            out += kReplacement;
            // Only the subpart is skipped, so the byte that broke the sequence is read again as a
            // possible start: E2 82 41 gives one U+FFFD and then "A".
            at += subpart;
        } else {
            out.append(bytes.substr(at, length));
            at += length;
        }
    }
    return out;
}

std::string_view trim_white_space(std::string_view text) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto size = static_cast<std::int32_t>(text.size());

    std::int32_t begin = 0;
    while (begin < size) {
        std::int32_t next = begin;
        UChar32 c;
        U8_NEXT(data, next, size, c);
        // ICU sets c negative for ill-formed bytes; they end the trimming and stay in the result.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    std::int32_t end = size;
    // Going back stops at `begin`, so text made only of white space gives an empty view.
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c;
        U8_PREV(data, begin, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string to_lower(std::string_view text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // The whole string is mapped at once because some mappings depend on neighbouring letters, as
    // final sigma does; the result can differ in length from the input.
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

}  // namespace orvik
