#pragma once
// The text tokenizer: a Unigram model (Viterbi over the vocabulary's scores,
// byte fallback for characters no piece covers) with the normalisation,
// pre-tokenisation (pre_tokenizer.h), added tokens and template
// post-processing that a tokenizer JSON file defines. The file is outside data: its size, the
// vocabulary and each piece are capped, and any part the tokenizer does not
// know is refused at loading rather than ignored.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::speech {

// Caps on tokenizer files and on the texts they encode.
inline constexpr std::uint64_t kMaxTokenizerFileBytes = 64ull << 20;
inline constexpr std::size_t kMaxVocabulary = 1'000'000;
inline constexpr std::size_t kMaxPieceBytes = 256;
inline constexpr std::size_t kMaxEncodeBytes = 1u << 20;
// A Replace normalizer's content, and what normalising one text may grow to
// (all its segments together) before it is segmented: a file whose steps
// multiply a text's length must not make encoding allocate without bound.
inline constexpr std::size_t kMaxReplaceContentBytes = 256;
inline constexpr std::size_t kMaxNormalizedBytes = 4 * kMaxEncodeBytes;

struct UnigramPiece {
    std::string text;
    double score = 0;
};

class Tokenizer {
public:
    // Parses a tokenizer JSON document; throws orvik::Error with the reason.
    static Tokenizer from_json(std::string_view json);
    // Reads and parses a tokenizer JSON file; throws orvik::Error.
    static Tokenizer from_json_file(const std::filesystem::path& path);
    // A plain Unigram tokenizer: byte fallback on, Metaspace with U+2581
    // prepended always, nothing else. Throws orvik::Error when the vocabulary
    // is empty, too large or holds an over-long piece, or unk_id is outside it.
    static Tokenizer unigram(std::vector<UnigramPiece> vocab, std::uint32_t unk_id);

    Tokenizer(Tokenizer&&) noexcept;
    Tokenizer& operator=(Tokenizer&&) noexcept;
    ~Tokenizer();

    // Token ids of the text with the special tokens of the template added.
    // Throws orvik::Error for a text over kMaxEncodeBytes, or one that
    // normalises to more than kMaxNormalizedBytes; ill-formed UTF-8 is read
    // as U+FFFD.
    std::vector<std::uint32_t> encode(std::string_view text) const;

    // The number of distinct ids: the model's vocabulary and the added
    // tokens beyond it.
    std::size_t vocab_size() const;

    struct Impl;

private:
    explicit Tokenizer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvik::speech
