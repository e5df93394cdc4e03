#pragma once
// The "Precompiled" normalizer of tokenizer JSON files: SentencePiece's
// compiled normalization rules, kept as base64 in "precompiled_charsmap".
// The blob is a little-endian u32 (the trie's size in bytes), a double-array
// trie over UTF-8 bytes (32-bit units), and a block of NUL-terminated
// replacement texts that the trie's values point into. Normalizing replaces,
// from left to right, the longest prefix found in the trie with its
// replacement; text the trie does not know is copied one character at a time.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvik::speech {

class PrecompiledCharsMap {
public:
    //! From the decoded blob. Throws orvik::Error when it is malformed.
    static PrecompiledCharsMap from_blob(std::string_view blob);
    //! From the base64 text of the file. Throws orvik::Error.
    static PrecompiledCharsMap from_base64(std::string_view text);

    //! normalize("ﬁ") == "fi" with the usual NFKC rules. Throws orvik::Error
    //! (fail_normalized_length) as soon as the result would pass `room`
    //! bytes, before more is built.
    std::string normalize(std::string_view text, std::size_t room = std::string::npos) const;

    //! The length of the longest prefix of `text` that the trie holds, and
    //! its replacement; none when no prefix is held.
    std::optional<std::pair<std::size_t, std::string_view>> longest_match(std::string_view text) const;

private:
    std::vector<std::uint32_t> units_;
    std::string replacements_;
};

}  // namespace orvik::speech
