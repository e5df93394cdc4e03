/*
 * Turns a list of plain paragraphs into a scene document and counts their words. Both functions
 * take the same list, so a stored count can match the stored text. Counting walks the UTF-8 bytes
 * through decode_at and splits at Unicode white space.
 */
#include "commands/samples/sample_text.h"

#include <string_view>

namespace orvik::samples {

namespace {

bool is_white_space(char32_t c) {
    // U+200B, the zero width space, isn't in this list and so doesn't split a word.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The code point at `i` and the number of bytes it takes; an ill-formed byte
// reads as itself (never white space, which is all that matters here).
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& length) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // Stays 1 until the whole sequence has proved good, so after a bad byte the scan goes on at
    // the next one.
    length = 1;
    if (lead < 0x80) return lead;
    const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (need == 0 || i + need > text.size()) return 0xFFFD;
    // The mask keeps the lead byte's payload: E3 80 80 has need 3 and mask 0x0F, giving 3 and then
    // U+3000.
    char32_t c = lead & (0x7F >> need);
    for (std::size_t k = 1; k < need; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0xFFFD;
        c = (c << 6) | (next & 0x3F);
    }
    length = need;
    return c;
}

}  // namespace

json::Value sample_scene_doc(const std::vector<std::string>& paragraphs) {
    json::Array nodes;
    nodes.reserve(paragraphs.size());
    for (const std::string& paragraph : paragraphs) {
        nodes.push_back(json::Value::object({
            {"content", json::Value::array({json::Value::object({{"text", paragraph}, {"type", "text"}})})},
            {"type", "paragraph"},
        }));
    }
    return json::Value::object({{"content", json::Value(std::move(nodes))}, {"type", "doc"}});
}

std::uint32_t count_words(const std::vector<std::string>& paragraphs) {
    std::uint32_t words = 0;
    for (const std::string& paragraph : paragraphs) {
        // Starts afresh for each paragraph, so a paragraph's end also ends a word.
        bool in_word = false;
        for (std::size_t i = 0; i < paragraph.size();) {
            std::size_t length = 1;
            const bool space = is_white_space(decode_at(paragraph, i, length));
            // Counts where a run of non-space begins: "a  b" gives 2, and a dash standing between
            // spaces counts as a word.
            if (!space && !in_word) ++words;
            in_word = !space;
            i += length;
        }
    }
    return words;
}

}  // namespace orvik::samples
