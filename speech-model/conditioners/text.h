#pragma once
// The text conditioner: the tokenizer and the text embedding table that turn
// one chunk of text into the embeddings the flow language model reads first.
// The tokenizer comes from a SentencePiece model file (a path ending exactly
// in ".model") or a tokenizer JSON file (any other path).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "speech-model/tensor/tensor.h"
#include "speech-model/text/tokenizer.h"
#include "speech-model/weights/safetensors.h"

namespace orvik::speech {

struct TextConditioner {
    Tokenizer tokenizer;
    Tensor embed;  // [n_bins + 1, dim], weight "embed.weight"
    std::int64_t dim = 0;
};

// Builds the conditioner from the tokenizer file and the weights under
// `scope` (positioned at the conditioner). Throws orvik::Error: "Failed to
// read model file: {}", the SentencePiece reader's texts, "Failed to create
// unigram model: {}", "Failed to load tokenizer from file: {}", "Tokenizer
// vocab size {} doesn't match n_bins {}", or the weight reader's text.
TextConditioner build_text_conditioner(const std::filesystem::path& tokenizer_path, std::int64_t n_bins,
                                       std::int64_t dim, const WeightScope& scope);

// Token ids of a chunk with the tokenizer's special tokens, as a [1, n] row.
// Throws "Failed to encode text: {}".
std::vector<std::uint32_t> tokenize_text(const TextConditioner& conditioner, std::string_view text);

// Embeddings of the ids: [1, n, dim]; no ids give [1, 0, dim]. An id outside
// the table throws.
Tensor embed_tokens(const TextConditioner& conditioner, const std::vector<std::uint32_t>& ids);

// A protocol-buffer varint at `pos` (advanced past it): little-endian base
// 128, at most ten bytes, of the tenth only its lowest bit. Throws
// "Unexpected end of data while reading varint" or "Varint too large".
std::uint64_t read_varint(std::string_view bytes, std::size_t& pos);

struct SentencePieceVocab {
    std::vector<UnigramPiece> pieces;  // file order, pieces without text left out
    std::uint32_t unk_id = 0;          // of the last piece of type 2 ("unknown")
};

// The vocabulary of a SentencePiece model file. Throws "No vocabulary found
// in SentencePiece model", a varint text, or "malformed SentencePiece model:
// ..." for a field that runs past the end of its data.
SentencePieceVocab read_sentencepiece_vocab(std::string_view bytes);

}  // namespace orvik::speech
