#pragma once
// The pre-tokenizer of a tokenizer JSON file: it cuts the normalised text
// into words, and may rewrite them (Metaspace's word-start mark, ByteLevel's
// byte characters), before the model segments each word on its own. Every
// step works on each word the steps before it left; words left empty are
// dropped. Regular expressions run under a budget of matching work per
// encoded text, and each step's run on each word is counted as well, so that
// no pattern or sequence of steps of the file can stall encoding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvik::json {
class Value;
}

namespace orvik::speech {

// A Split pattern's length, and the pre-tokenizer's steps (after Sequences
// are flattened).
inline constexpr std::size_t kMaxSplitPatternBytes = 4096;
inline constexpr std::size_t kMaxPreTokenizerSteps = 64;

struct Word {
    std::string text;
    // The word begins where the whole encoded text begins (Metaspace's
    // prepend scheme "first").
    bool at_text_start = false;
};

// The work pre-tokenizing one encoded text may still do. `units` is the
// matching work of regular expressions, in the matcher's units of about ten
// thousand steps; each run adds one unit per 256 bytes of its text to a
// small start. `runs` counts what each step costs on each word before it
// matches anything (a regular expression's set-up costs several times what
// the other steps' does): the words a text starts as add kRunsPerByte for
// each of their bytes, so that a file whose steps cut a text into many small
// words and run on each of them cannot stall encoding either.
inline constexpr std::uint64_t kRunsPerByte = 4;
inline constexpr std::uint64_t kPatternRunCost = 4;
struct PatternBudget {
    std::uint64_t units = 64;
    std::uint64_t runs = 64;
};

// Throws orvik::Error: the text (all its words together) would grow past
// kMaxNormalizedBytes.
[[noreturn]] void fail_normalized_length();

class PreTokenizer {
public:
    struct Step;

    PreTokenizer();
    // Reads a "pre_tokenizer" value; null is no pre-tokenizer (the text is
    // one word). Throws orvik::Error naming what is wrong or unsupported.
    static PreTokenizer from_json(const json::Value& value);
    // Metaspace with U+2581, prepended always, without splitting.
    static PreTokenizer metaspace();

    PreTokenizer(PreTokenizer&&) noexcept;
    PreTokenizer& operator=(PreTokenizer&&) noexcept;
    ~PreTokenizer();

    // Cuts and rewrites `words` in place; `room` is the bytes they may take
    // together. Throws orvik::Error when they would take more, or when the
    // steps run out of `budget`.
    // Example: Whitespace turns {"ab, c"} into {"ab", ",", "c"}.
    void apply(std::vector<Word>& words, std::size_t room, PatternBudget& budget) const;

private:
    std::vector<Step> steps_;
};

}  // namespace orvik::speech
