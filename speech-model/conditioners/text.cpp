/*
 * Turns text into the embedding tensor that conditions the speech model. build_text_conditioner
 * comes first: it loads a tokenizer, from a SentencePiece model or a JSON file, and pairs it with
 * an embedding table whose size must agree with the vocabulary. tokenize_text then gives the ids
 * for a text, and embed_tokens looks those ids up in the table. The SentencePiece file is decoded
 * here by a small protobuf reader that moves one shared position through the bytes and checks each
 * length against what is left.
 */
#include "speech-model/conditioners/text.h"

#include <cstring>
#include <optional>

#include "base/error.h"
#include "base/fs_error.h"
#include "base/regular_file.h"
#include "base/text.h"
#include "speech-model/models/errors.h"
#include "speech-model/tensor/ops.h"

namespace orvik::speech {

namespace {

[[noreturn]] void malformed(const std::string& what) { throw Error("malformed SentencePiece model: " + what); }

// Skips `n` bytes of a field that must lie within the data.
void skip(std::string_view bytes, std::size_t& pos, std::uint64_t n, const char* what) {
    // Compared by subtraction because pos + n could wrap: at pos 90 of 100, an n of 2^64 - 1 would
    // add up to 89 and seem to fit. This relies on pos never exceeding the size.
    if (n > bytes.size() - pos) malformed(std::string(what) + " runs past the end of the data");
    pos += static_cast<std::size_t>(n);
}

// Skips a field of wire type 0, 1, 2 or 5; false for the types that end reading.
bool skip_field(std::string_view bytes, std::size_t& pos, std::uint64_t wire_type) {
    switch (wire_type) {
    case 0: read_varint(bytes, pos); return true;
    case 1: skip(bytes, pos, 8, "a field"); return true;
    // pos is passed by reference, so reading the length has already moved it to the start of the
    // payload when skip runs.
    case 2: skip(bytes, pos, read_varint(bytes, pos), "a field"); return true;
    case 5: skip(bytes, pos, 4, "a field"); return true;
    default: return false;
    }
}

}  // namespace

// Decodes groups of seven bits, lowest first, the top bit of a byte meaning that more follow; pos
// ends just after the last byte. AC 02 gives 0x2C + (2 << 7) = 300.
std::uint64_t read_varint(std::string_view bytes, std::size_t& pos) {
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
        if (pos >= bytes.size()) throw Error("Unexpected end of data while reading varint");
        const auto byte = static_cast<std::uint8_t>(bytes[pos++]);
        // Nine bytes have filled 63 bits, so the tenth can add only its lowest bit and must end
        // the number.
        if (i == 9) {
            if (byte & 0x80) throw Error("Varint too large");
            return value | (static_cast<std::uint64_t>(byte & 1) << 63);
        }
        value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
        if (!(byte & 0x80)) return value;
    }
    return value;  // not reached
}

SentencePieceVocab read_sentencepiece_vocab(std::string_view bytes) {
    SentencePieceVocab vocab;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::uint64_t tag = read_varint(bytes, pos);
        // Tag 10 is field 1 with wire type 2 (1 << 3 | 2), a piece. Other fields are skipped; a
        // wire type that cannot be skipped ends reading, and the pieces found so far are kept.
        if (tag != 10) {
            if (!skip_field(bytes, pos, tag & 7)) break;
            continue;
        }
        const std::uint64_t length = read_varint(bytes, pos);
        if (length > bytes.size() - pos) malformed("a piece runs past the end of the data");
        // Fields of the piece are read within the piece's own bytes.
        const std::string_view piece = bytes.substr(0, pos + static_cast<std::size_t>(length));
        std::string text;
        double score = 0;
        // The view starts at byte 0 of the data rather than at the piece, so pos is the same
        // offset in both. Fields may come in any order, and a repeated one replaces the earlier
        // value.
        while (pos < piece.size()) {
            const std::uint64_t field = read_varint(piece, pos);
            const std::uint64_t wire = field & 7;
            if (field >> 3 == 1 && wire == 2) {
                const std::uint64_t n = read_varint(piece, pos);
                if (n > piece.size() - pos) malformed("a piece text runs past the end of the data");
                text = utf8_lossy(piece.substr(pos, static_cast<std::size_t>(n)));
                pos += static_cast<std::size_t>(n);
            } else if (field >> 3 == 2 && wire == 5) {
                if (piece.size() - pos < 4) malformed("a score runs past the end of the data");
                std::uint32_t raw = 0;
                // Put together lowest byte first, whatever the byte order of the machine: 00 00 80
                // 3F becomes 0x3F800000, which is 1.0. The cast to uint8_t keeps bytes above 0x7F
                // from being sign-extended.
                for (int b = 0; b < 4; ++b) raw |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(piece[pos + b])) << (8 * b);
                float f;
                std::memcpy(&f, &raw, sizeof f);
                score = f;
                pos += 4;
            } else if (field >> 3 == 3 && wire == 0) {
                // Type 2 marks the unknown piece. Its id is the current count, the index it takes
                // when pushed below; if several are marked, the last one wins.
                if (read_varint(piece, pos) == 2) {
                    if (vocab.pieces.size() > 0xFFFFFFFFu) malformed("too many pieces");
                    vocab.unk_id = static_cast<std::uint32_t>(vocab.pieces.size());
                }
            } else if (!skip_field(piece, pos, wire)) {
                break;
            }
        }
        // Moves to the next piece even when the loop above stopped early at a field it could not
        // skip.
        pos = piece.size();
        if (!text.empty()) {
            if (vocab.pieces.size() >= kMaxVocabulary) malformed("the vocabulary holds more than 1000000 pieces");
            vocab.pieces.push_back({std::move(text), score});
        }
    }
    if (vocab.pieces.empty()) throw Error("No vocabulary found in SentencePiece model");
    return vocab;
}

TextConditioner build_text_conditioner(const std::filesystem::path& tokenizer_path, std::int64_t n_bins,
                                       std::int64_t dim, const WeightScope& scope) {
    std::optional<Tokenizer> tokenizer;
    if (tokenizer_path.extension() == ".model") {
        std::error_code error;
        const std::optional<std::string> bytes = try_read_regular_file(tokenizer_path, error, kMaxTokenizerFileBytes);
        if (!bytes) throw model_file_read_error(error_text(error));
        SentencePieceVocab vocab = read_sentencepiece_vocab(*bytes);
        try {
            tokenizer.emplace(Tokenizer::unigram(std::move(vocab.pieces), vocab.unk_id));
        } catch (const Error& e) {
            throw unigram_model_error(e.what());
        }
    } else {
        try {
            tokenizer.emplace(Tokenizer::from_json_file(tokenizer_path));
        } catch (const Error& e) {
            throw tokenizer_load_error(e.what());
        }
    }
    const std::size_t size = tokenizer->vocab_size();
    // A negative n_bins is caught first, since the cast would make it a huge positive number.
    if (n_bins < 0 || size != static_cast<std::uint64_t>(n_bins))
        throw Error("Tokenizer vocab size " + std::to_string(size) + " doesn't match n_bins " + std::to_string(n_bins));
    // The table has one row more than the vocabulary: 4000 pieces need a weight of 4001 rows.
    Tensor embed = scope.stored("embed.weight", {n_bins + 1, dim});
    return TextConditioner{std::move(*tokenizer), std::move(embed), dim};
}

std::vector<std::uint32_t> tokenize_text(const TextConditioner& conditioner, std::string_view text) {
    try {
        return conditioner.tokenizer.encode(text);
    } catch (const Error& e) {
        throw encode_text_error(e.what());
    }
}

Tensor embed_tokens(const TextConditioner& conditioner, const std::vector<std::uint32_t>& ids) {
    // No ids give a tensor of length zero in the usual three dimensions, without a lookup.
    if (ids.empty()) return Tensor::zeros({1, 0, conditioner.dim});
    const std::vector<std::int64_t> wide(ids.begin(), ids.end());
    // The leading 1 is the batch: 5 ids with a dim of 1024 give {1, 5, 1024}.
    return embedding(conditioner.embed, wide).reshape({1, static_cast<std::int64_t>(ids.size()), conditioner.dim});
}

}  // namespace orvik::speech
