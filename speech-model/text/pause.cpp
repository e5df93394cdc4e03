/*
 * Cleans raw text and cuts it into chunks for speech. split_text_chunks runs prepare_text over the
 * whole input, splits the result at sentence marks, then packs neighbouring sentences together
 * while the sum of their token counts stays within kChunkTokens. The UTF-8 is repaired before
 * anything else, because the code point helpers rely on well-formed text. Positions are byte
 * offsets throughout, and no state is kept between calls.
 */
#include "speech-model/text/pause.h"

#include <algorithm>
#include <cstdint>
#include <exception>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "base/text.h"

namespace orvik::speech {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the pause markup "[pause:D(.D)?(ms|s)]" starting at `at`, or 0.
// The markup grammar never needs to back up, so one forward scan decides.
std::size_t pause_length(std::string_view text, std::size_t at) {
    constexpr std::string_view kOpen = "[pause:";
    // substr shortens itself at the end of the text, so a cut-off opening just compares unequal;
    // `at` must not lie past the end, or substr throws.
    if (text.substr(at, kOpen.size()) != kOpen) return 0;
    std::size_t i = at + kOpen.size();
    const std::size_t digits = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == digits) return 0;
    // The dot is taken only with a digit behind it: "[pause:1.5s]" gives 12, while "[pause:1.s]"
    // stops at the dot and gives 0.
    if (i + 1 < text.size() && text[i] == '.' && is_digit(text[i + 1])) {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i;
    }
    if (text.substr(i, 3) == "ms]") return i + 3 - at;
    if (text.substr(i, 2) == "s]") return i + 2 - at;
    return 0;
}

std::string replace_pauses(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '[') {
            // Markup that does not parse is not an error: its bytes are copied like other text.
            if (const std::size_t n = pause_length(text, i)) {
                out += ' ';
                i += n;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

// Code point at `at` of valid UTF-8 and the position after it.
UChar32 next_code_point(std::string_view text, std::size_t& at) {
    UChar32 c = 0;
    std::int32_t i = static_cast<std::int32_t>(at);
    U8_NEXT(text.data(), i, static_cast<std::int32_t>(text.size()), c);
    at = static_cast<std::size_t>(i);
    return c;
}

UChar32 last_code_point(std::string_view text) {
    UChar32 c = 0;
    std::int32_t i = static_cast<std::int32_t>(text.size());
    U8_PREV(text.data(), 0, i, c);
    return c;
}

bool is_upper(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_UPPERCASE); }

bool is_alphanumeric(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const std::int8_t type = u_charType(c);
    // Number characters that are not alphabetic count too, so a text ending in "½" also gets its
    // full stop.
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The words of a text split at Unicode white space (runs of it count once).
std::vector<std::string_view> split_words(std::string_view text) {
    // The words are views into `text`, which must outlive them.
    std::vector<std::string_view> words;
    std::size_t start = 0;
    bool in_word = false;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t here = at;
        const UChar32 c = next_code_point(text, at);
        if (u_isUWhiteSpace(c)) {
            if (in_word) words.push_back(text.substr(start, here - start));
            in_word = false;
        } else if (!in_word) {
            start = here;
            in_word = true;
        }
    }
    if (in_word) words.push_back(text.substr(start));
    return words;
}

std::string join_words(const std::vector<std::string_view>& words, std::size_t begin, std::size_t end) {
    std::string out;
    for (std::size_t i = begin; i < end; ++i) {
        if (i > begin) out += ' ';
        out += words[i];
    }
    return out;
}

bool is_sentence_end(char c) { return c == '.' || c == '!' || c == '?' || c == ';' || c == ':'; }

std::vector<std::string> split_sentences(std::string_view text) {
    std::vector<std::string> sentences;
    const auto add = [&](std::string_view piece) {
        // Trimming also drops the eight spaces prepare_text puts before a short text, so they do
        // not reach the chunks.
        piece = trim_white_space(piece);
        if (!piece.empty()) sentences.emplace_back(piece);
    };
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_sentence_end(text[i])) {
            add(text.substr(start, i + 1 - start));
            start = i + 1;
        }
    }
    add(text.substr(start));
    return sentences;
}

}  // namespace

std::string prepare_text(std::string_view input) {
    const std::string valid = utf8_lossy(input);
    const std::string paused = replace_pauses(valid);
    const std::string_view trimmed = trim_white_space(paused);
    // Leaving here guarantees that the first and last code points read below exist.
    if (trimmed.empty()) return ".";

    std::string text;
    // The 9 leaves room for the eight leading spaces and the closing full stop.
    text.reserve(trimmed.size() + 9);
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        const char c = trimmed[i];
        text += (c == '\n' || c == '\r') ? ' ' : c;
    }
    std::string halved;
    halved.reserve(text.size());
    // One pass that does not look back at its own output: five spaces become three (two pairs and
    // a single), and the two spaces left by a CR LF become one.
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ' && i + 1 < text.size() && text[i + 1] == ' ') {
            halved += ' ';
            i += 2;
        } else {
            halved += text[i++];
        }
    }

    const std::size_t words = split_words(halved).size();

    std::size_t after_first = 0;
    const UChar32 first = next_code_point(halved, after_first);
    if (!is_upper(first)) {
        icu::UnicodeString upper(first);
        // The root locale keeps the result independent of the system's language. The mapping may
        // be longer than its source ("ß" becomes "SS"), hence the replacement by byte range below.
        upper.toUpper(icu::Locale::getRoot());
        std::string mapped;
        upper.toUTF8String(mapped);
        halved.replace(0, after_first, mapped);
    }
    if (is_alphanumeric(last_code_point(halved))) halved += '.';
    // Padding comes last; done earlier, the first code point would be a space and the first letter
    // would keep its lower case.
    if (words < 5) halved.insert(0, 8, ' ');
    return halved;
}

std::vector<std::string> split_text_chunks(std::string_view input, const TokenCounter& count_tokens) {
    const std::string text = prepare_text(input);
    const std::vector<std::string> sentences = split_sentences(text);
    if (sentences.empty()) return {text};

    // A failed count is dropped: the text then counts as a full chunk.
    const auto count = [&](std::string_view piece, bool& failed) -> std::size_t {
        failed = false;
        try {
            return count_tokens(piece);
        } catch (const std::exception&) {
            failed = true;
            // Exactly the limit is not over it, so a sentence that cannot be counted stays whole
            // instead of being cut into runs.
            return kChunkTokens;
        }
    };

    std::vector<std::string> chunks;
    std::string current;
    std::size_t current_tokens = 0;
    for (const std::string& sentence : sentences) {
        bool failed = false;
        const std::size_t tokens = count(sentence, failed);
        if (tokens > kChunkTokens) {
            // The pending chunk goes out first to keep the reading order; clear gives the
            // moved-from string a known empty state for the tests further down.
            if (!current.empty()) {
                chunks.push_back(std::move(current));
                current.clear();
                current_tokens = 0;
            }
            const std::vector<std::string_view> words = split_words(sentence);
            // 80 words give the runs 0 to 35, 35 to 70 and 70 to 80.
            for (std::size_t begin = 0; begin < words.size(); begin += kRunWords) {
                const std::size_t end = std::min(words.size(), begin + kRunWords);
                std::string run = join_words(words, begin, end);
                bool run_failed = false;
                const std::size_t run_tokens = count(run, run_failed);
                if (!run_failed && run_tokens > kChunkTokens) {
                    // For the run 35 to 70 the middle is 35 + 17 = 52, which gives pieces of 17
                    // and 18 words.
                    const std::size_t half = begin + (end - begin) / 2;
                    chunks.push_back(join_words(words, begin, half));
                    chunks.push_back(join_words(words, half, end));
                } else {
                    chunks.push_back(std::move(run));
                }
            }
        } else if (current.empty()) {
            current = sentence;
            // The total adds up separate counts; the joined text is not counted again. Sentences
            // of 20 and 25 tokens share a chunk at 45, and a following one of 10 would make 55, so
            // it starts the next chunk.
            current_tokens = tokens;
        } else if (current_tokens + tokens <= kChunkTokens) {
            current += ' ';
            current += sentence;
            current_tokens += tokens;
        } else {
            chunks.push_back(std::move(current));
            current = sentence;
            current_tokens = tokens;
        }
    }
    // The loop pushes a chunk only when a later sentence forces it out, so the last one is still
    // held here.
    if (!current.empty()) chunks.push_back(std::move(current));
    return chunks;
}

}  // namespace orvik::speech
