#pragma once
// English text to the IPA phoneme text that the fast voices read: words,
// numbers and the six sentence marks, with pronunciations from an ARPAbet
// pronouncing dictionary ("cmudict.dict"), a few suffix rules for inflected
// forms and letter-to-sound rules for the rest. Pure computation: it never
// fails, and what it cannot pronounce it leaves out.
//
//     text_to_phonemes(dictionary, "Hello, world!")  ->  "həlˈoʊ, wˈɜːld!"
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvik::fast_g2p {

// Lower-case word to its ARPAbet phonemes as the file writes them ("HH",
// "AH0", "OW1"). Read-only once built; shared between calls.
struct PronunciationDictionary {
    std::unordered_map<std::string, std::vector<std::string>> entries;
};

//! The entries of a "cmudict.dict" text: comments ("#" on) cut, alternative
//! pronunciations ("read(2)") and lines without phonemes skipped, the first
//! entry of a word kept. Never fails.
PronunciationDictionary parse_pronunciation_dict(std::string_view text);

//! The phoneme text of already normalised text: words in IPA with stress
//! marks, one space between words, the marks , . ; : ! ? where they stood.
std::string text_to_phonemes(const PronunciationDictionary& dictionary, std::string_view text);

//! The words to be spoken and the marks, in order, before pronunciation:
//! spoken_words("$5, 21st") -> {"dollars", "five", ",", "twenty", "first"}.
std::vector<std::string> spoken_words(std::string_view text);

//! English cardinal words: number_to_words(1200007) -> "one million two
//! hundred thousand seven" (no "and", no hyphens).
std::string number_to_words(std::uint64_t n);

}  // namespace orvik::fast_g2p
