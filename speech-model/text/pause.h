#pragma once
// Text preparation and chunking: the clean-up every text (and every chunk)
// gets before the flow language model reads it, and the cut of a request into
// chunks small enough to be spoken one at a time.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::speech {

// Most tokens a chunk holds, and most words in one run of an over-long
// sentence.
inline constexpr std::size_t kChunkTokens = 50;
inline constexpr std::size_t kRunWords = 35;

// Counts the tokens of a text (special tokens added); may throw, in which
// case the text counts as kChunkTokens.
using TokenCounter = std::function<std::size_t(std::string_view)>;

// The prepared text: pause markup ("[pause:250ms]", "[pause:1.5s]") becomes
// one space, the ends are trimmed ("." when nothing is left), line breaks
// become spaces, pairs of spaces are halved once, the first character is
// upper-cased, a final letter or digit gets a ".", and a text of fewer than
// five words gets eight leading spaces. Never fails; ill-formed UTF-8 is read
// as U+FFFD.
std::string prepare_text(std::string_view text);

// The prepared text cut into chunks of at most kChunkTokens tokens, in
// reading order (sentences joined while their counts fit; an over-long
// sentence cut into runs of words). Never fails.
std::vector<std::string> split_text_chunks(std::string_view text, const TokenCounter& count_tokens);

}  // namespace orvik::speech
