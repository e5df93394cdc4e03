/*
 * Converts between the forms speech code exchanges: raw text into speakable text, samples into
 * little-endian bytes and back, and a path into UTF-16. Both text routines pass their input
 * through utf8_lossy and then rebuild the output one code point at a time. The sample routines put
 * bytes together with shifts and masks, so their result does not depend on the byte order of the
 * host.
 */
#include "commands/speech/conventions.h"

#include <cmath>

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "base/text.h"

namespace orvik::speech {

namespace {

void append_utf8(std::string& out, char32_t c) {
    char buffer[4];
    std::int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, 4, static_cast<UChar32>(c), error);
    if (!error) out.append(buffer, static_cast<std::size_t>(length));
}

// Calls f(code point) for each character of valid UTF-8 text.
template <class F>
void for_each_code_point(std::string_view text, F&& f) {
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (i < length) {
        UChar32 c;
        // U8_NEXT itself moves i past the sequence it read, which is what ends the loop; a
        // negative result marks an ill-formed sequence.
        U8_NEXT(text.data(), i, length, c);
        f(static_cast<char32_t>(c < 0 ? 0xFFFD : c));
    }
}

}  // namespace

char32_t map_typographic_punctuation(char32_t c) {
    switch (c) {
        case U'\u2013':
        case U'\u2014':
            return U',';
        case U'\u2018':
        case U'\u2019':
            return U'\'';
        case U'\u201C':
        case U'\u201D':
            return U'"';
        case U'\u2026':
            return U'.';
        default:
            return c;
    }
}

std::string normalize_speech_text(std::string_view text) {
    const std::string valid = utf8_lossy(text);
    std::string out;
    out.reserve(valid.size());
    bool pending_space = false;
    for_each_code_point(valid, [&](char32_t c) {
        const char32_t mapped = map_typographic_punctuation(c);
        if (u_isUWhiteSpace(static_cast<UChar32>(mapped))) {
            // White space is only noted here and written before the next visible character, so a
            // run shrinks to one space and a trailing run is never written. While out is empty
            // nothing is noted, which drops leading space: " a \n b " gives "a b".
            pending_space = !out.empty();
            return;
        }
        if (pending_space) out += ' ';
        pending_space = false;
        append_utf8(out, mapped);
    });
    return out;
}

std::string samples_to_pcm16(std::span<const float> samples) {
    std::string out;
    out.resize(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float s = samples[i];
        std::int16_t value = 0;
        // Without this test a NaN would come out as a loud sample: fmax returns its other argument
        // for NaN, so the clamp would give -1 and then -32767.
        if (!std::isnan(s)) {
            float scaled = std::fmin(std::fmax(s, -1.0f), 1.0f) * 32767.0f;
            scaled = std::fmin(std::fmax(scaled, -32768.0f), 32767.0f);
            // Truncation rounds toward silence on both sides: -0.5 scales to -16383.5 and is
            // stored as -16383.
            value = static_cast<std::int16_t>(std::trunc(scaled));
        }
        const auto bits = static_cast<std::uint16_t>(value);
        out[2 * i] = static_cast<char>(bits & 0xFF);
        out[2 * i + 1] = static_cast<char>(bits >> 8);
    }
    return out;
}

std::vector<std::int16_t> pcm16_samples(std::string_view pcm) {
    std::vector<std::int16_t> samples(pcm.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The bytes go through uint8_t because char may be signed: a low byte of 0xFF would widen
        // to -1 and set every high bit in the OR. The bytes FE FF give 0xFFFE, which is -2.
        const auto low = static_cast<std::uint8_t>(pcm[2 * i]);
        const auto high = static_cast<std::uint8_t>(pcm[2 * i + 1]);
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
    }
    return samples;
}

std::string pcm16_bytes(std::span<const std::int16_t> samples) {
    std::string out(samples.size() * 2, '\0');
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto bits = static_cast<std::uint16_t>(samples[i]);
        out[2 * i] = static_cast<char>(bits & 0xFF);
        out[2 * i + 1] = static_cast<char>(bits >> 8);
    }
    return out;
}

std::u16string to_wide_path(const std::filesystem::path& path) {
    std::string_view text = path.native();
    const std::string valid = utf8_lossy(text);
    std::string_view rest = valid;
    if (rest.starts_with("\\\\?\\")) rest.remove_prefix(4);
    std::u16string out;
    // One unit per UTF-8 byte is always enough, since even a four-byte character takes just two
    // units; the extra one is for the closing zero.
    out.reserve(rest.size() + 1);
    for_each_code_point(rest, [&](char32_t c) {
        char16_t units[2];
        std::int32_t length = 0;
        UBool error = false;
        U16_APPEND(units, length, 2, static_cast<UChar32>(c), error);
        // The text is valid UTF-8 by now, so this only guards against a code
        // point UTF-16 cannot hold: it becomes U+FFFD rather than vanish.
        if (error) out.push_back(u'\uFFFD');
        else out.append(units, static_cast<std::size_t>(length));
    });
    // The zero is pushed as an element, so size() counts it: an empty path gives a string of size
    // 1.
    out.push_back(u'\0');
    return out;
}

}  // namespace orvik::speech
