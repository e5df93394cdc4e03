/*
 * Decodes the base64 text of a charsmap into a blob, splits the blob into trie units and
 * replacement texts, and then rewrites text with them. from_base64 feeds from_blob, which checks
 * the sizes that the later walks rely on. normalize asks longest_match at each place of the text
 * and moves on by the match, or by one character where there is none. A value that points outside
 * the replacements is found only when a text reaches it, so normalizing can throw on a map that
 * loaded.
 */
#include "speech-model/text/precompiled_charsmap.h"

#include <algorithm>

#include "base/error.h"
#include "speech-model/text/pre_tokenizer.h"

namespace orvik::speech {

namespace {

[[noreturn]] void fail(const std::string& what) { throw Error("the precompiled charsmap " + what); }

// The fields of a trie unit.
bool has_leaf(std::uint32_t unit) { return ((unit >> 8) & 1) != 0; }
std::uint32_t value_of(std::uint32_t unit) { return unit & ((1u << 31) - 1); }
// Bit 31 stays in the label, so a unit that has it set never equals an input byte and ends the
// walk.
std::uint32_t label_of(std::uint32_t unit) { return unit & ((1u << 31) | 0xFF); }
// Bit 9 makes the shift 8 instead of 0, for far offsets: 0x400 gives 1, while 0x600 gives 1 << 8 =
// 256.
std::uint32_t offset_of(std::uint32_t unit) { return (unit >> 10) << ((unit & (1u << 9)) >> 6); }

// Takes both the standard and the URL-safe alphabet; -1 marks any other character.
int base64_digit(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
}

// The length in bytes of the UTF-8 character at the start (1 for a byte that
// begins none).
std::size_t character_length(std::string_view text) {
    // The text must not be empty.
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 && lead < 0xF5 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
    // A sequence that is cut off or broken counts as one byte, so normalize still moves on and
    // copies it as it is.
    if (n > text.size()) return 1;
    for (std::size_t i = 1; i < n; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 1;
    }
    return n;
}

}  // namespace

PrecompiledCharsMap PrecompiledCharsMap::from_base64(std::string_view text) {
    std::string blob;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=' || c == '\n' || c == '\r') continue;
        const int digit = base64_digit(c);
        if (digit < 0) fail("is not base64");
        // Old bits fall off the top of `bits`; only the lowest `count` are still wanted. "TW"
        // gives 19 and 22, so bits is 1238 and count 12, and 1238 >> 4 is 77, the byte 'M'.
        bits = (bits << 6) | static_cast<std::uint32_t>(digit);
        count += 6;
        if (count >= 8) {
            count -= 8;
            blob += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return from_blob(blob);
}

PrecompiledCharsMap PrecompiledCharsMap::from_blob(std::string_view blob) {
    if (blob.size() < 4) fail("is shorter than its header");
    // Each byte passes through unsigned char, since a negative char would set all the higher bits.
    const std::uint32_t trie_bytes = static_cast<std::uint32_t>(static_cast<unsigned char>(blob[0])) |
                                     static_cast<std::uint32_t>(static_cast<unsigned char>(blob[1])) << 8 |
                                     static_cast<std::uint32_t>(static_cast<unsigned char>(blob[2])) << 16 |
                                     static_cast<std::uint32_t>(static_cast<unsigned char>(blob[3])) << 24;
    // A trie of zero bytes is refused because longest_match reads units_[0] unasked.
    if (trie_bytes % 4 != 0 || trie_bytes == 0 || trie_bytes > blob.size() - 4) fail("has a trie of a wrong size");
    PrecompiledCharsMap map;
    map.units_.resize(trie_bytes / 4);
    for (std::size_t i = 0; i < map.units_.size(); ++i) {
        const std::size_t at = 4 + i * 4;
        map.units_[i] = static_cast<std::uint32_t>(static_cast<unsigned char>(blob[at])) |
                        static_cast<std::uint32_t>(static_cast<unsigned char>(blob[at + 1])) << 8 |
                        static_cast<std::uint32_t>(static_cast<unsigned char>(blob[at + 2])) << 16 |
                        static_cast<std::uint32_t>(static_cast<unsigned char>(blob[at + 3])) << 24;
    }
    map.replacements_ = std::string(blob.substr(4 + trie_bytes));
    return map;
}

std::optional<std::pair<std::size_t, std::string_view>> PrecompiledCharsMap::longest_match(
    std::string_view text) const {
    std::optional<std::pair<std::size_t, std::string_view>> found;
    std::size_t position = offset_of(units_[0]);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        position ^= c;
        // The units come from the file, so each computed position is checked before it is read.
        if (position >= units_.size()) break;
        const std::uint32_t unit = units_[position];
        if (label_of(unit) != c) break;
        position ^= offset_of(unit);
        if (position >= units_.size()) break;
        // The value sits in the unit at the new offset itself. The walk goes on after it, and a
        // longer match overwrites `found`.
        if (has_leaf(unit)) {
            const std::uint32_t value = value_of(units_[position]);
            if (value >= replacements_.size()) fail("points outside its replacements");
            // A last replacement without its NUL runs to the end of the block. The view points
            // into replacements_, so it must not outlive this map.
            const std::size_t end = replacements_.find('\0', value);
            const std::string_view all = replacements_;
            found = std::pair{i + 1, all.substr(value, (end == std::string::npos ? all.size() : end) - value)};
        }
    }
    return found;
}

std::string PrecompiledCharsMap::normalize(std::string_view text, std::size_t room) const {
    std::string out;
    out.reserve(std::min(text.size(), room));
    const auto append = [&](std::string_view part) {
        // Written as a subtraction because `room` may be npos, where a sum could wrap; out never
        // grows past room.
        if (part.size() > room - out.size()) fail_normalized_length();
        out += part;
    };
    while (!text.empty()) {
        // A match is at least one byte long, so the loop ends even when the replacement is empty
        // and just deletes the prefix.
        if (const auto match = longest_match(text)) {
            append(match->second);
            text.remove_prefix(match->first);
            continue;
        }
        const std::size_t n = character_length(text);
        append(text.substr(0, n));
        text.remove_prefix(n);
    }
    return out;
}

}  // namespace orvik::speech
