// The text conditioner: the SentencePiece model file read by hand (varints
// checked), both tokenizer file forms giving the same ids, the checks made
// while building and the embedding of ids.
#include <gtest/gtest.h>

#include <cstring>

#include "speech-model/conditioners/text.h"
#include "support/file_helpers.h"
#include "support/temp_home.h"

namespace orvik::speech {
namespace conditioner_test {

using orvik::testing::error_of;
using orvik::testing::TempDir;

// Builds small model files byte by byte and checks what the text conditioner makes of them, from
// single varints to embedded ids. varint, bytes_field and piece nest to form the protobuf bytes of
// a SentencePiece file, so a test can also cut or damage them at a chosen place. Fixture writes
// one vocabulary in both file forms along with an embedding table, and build_text_conditioner
// picks the reader by the file's name. M is U+2581 in UTF-8, the mark SentencePiece uses for a
// space.
const std::string M = "\xE2\x96\x81";

// Writes seven bits at a time, lowest first, with the top bit set while more follow: 150 becomes
// 0x96 0x01. The loop tests at its end, so 0 still gives one byte.
std::string varint(std::uint64_t v) {
    std::string out;
    do {
        std::uint8_t b = v & 0x7F;
        v >>= 7;
        if (v) b |= 0x80;
        out += static_cast<char>(b);
    } while (v);
    return out;
}

// The tag is the field number times 8 plus wire type 2, length-delimited: field 1 gives 10.
std::string bytes_field(int field, const std::string& payload) {
    return varint(static_cast<std::uint64_t>(field) * 8 + 2) + varint(payload.size()) + payload;
}

// One vocabulary entry: the text in field 1, the score as four bytes in field 2 (tag 21) and the
// type in field 3 (tag 24), wrapped as field 1 of the file. Type 2 marks the unknown piece.
std::string piece(const std::string& text, float score, int type = 1) {
    std::uint32_t raw;
    std::memcpy(&raw, &score, 4);
    std::string s = bytes_field(1, text) + varint(2 * 8 + 5);
    for (int b = 0; b < 4; ++b) s += static_cast<char>((raw >> (8 * b)) & 0xFF);
    return bytes_field(1, s + varint(3 * 8) + varint(type));
}

TEST(SpeechSentencePiece, VarintsAreReadAndChecked) {
    struct Case {
        std::string bytes;
        std::uint64_t value;
        std::string error;
    };
    // Nine bytes carry 63 bits, so the tenth has room for bit 63 alone: 0x01 and 0x03 there give
    // the same value, and a tenth byte that announces another is an error.
    const std::string nine_high(9, '\xFF');
    for (const Case& c : {
             // Built by count, because a literal holding just a zero byte would turn into an empty
             // string.
             Case{std::string(1, '\0'), 0, ""},
             Case{"\x96\x01", 150, ""},
             Case{nine_high + "\x01", ~0ull, ""},
             Case{std::string(9, '\x80') + "\x01", 1ull << 63, ""},
             Case{std::string(9, '\x80') + "\x03", 1ull << 63, ""},
             Case{std::string(9, '\x80') + "\x80", 0, "Varint too large"},
             Case{"\x80", 0, "Unexpected end of data while reading varint"},
             Case{"", 0, "Unexpected end of data while reading varint"},
         }) {
        std::size_t pos = 0;
        if (c.error.empty()) {
            EXPECT_EQ(read_varint(c.bytes, pos), c.value);
            EXPECT_EQ(pos, c.bytes.size());
        } else {
            EXPECT_EQ(error_of([&] { read_varint(c.bytes, pos); }), c.error);
        }
    }
}

TEST(SpeechSentencePiece, VocabularyPiecesScoresAndUnknown) {
    // Holds fields other than the pieces, one for each wire type the reader has to skip: varint,
    // length-delimited, 32-bit and 64-bit.
    const std::string other = varint(2 * 8 + 0) + varint(7) + bytes_field(3, "trainer") + varint(4 * 8 + 5) + "abcd" +
                              varint(5 * 8 + 1) + "12345678";
    // The empty entry between a and b takes no id, so a is 1, b is 2 and the unknown piece 3.
    const std::string file = other + piece("<s>", 0) + piece("a", -1.5f) + bytes_field(1, "") + piece("b", -2) +
                             piece("<unk>", 0, 2) + other;
    const SentencePieceVocab v = read_sentencepiece_vocab(file);
    ASSERT_EQ(v.pieces.size(), 4u);
    EXPECT_EQ(v.pieces[1].text, "a");
    EXPECT_EQ(v.pieces[1].score, -1.5);
    EXPECT_EQ(v.unk_id, 3u);
    EXPECT_EQ(read_sentencepiece_vocab(piece("a", 0) + piece("b", 0)).unk_id, 0u);
    // Ill-formed text is replaced; a wire type 3 at the top ends reading.
    const SentencePieceVocab lossy = read_sentencepiece_vocab(piece("\xFFx", 0) + varint(3) + piece("y", 0));
    ASSERT_EQ(lossy.pieces.size(), 1u);
    EXPECT_EQ(lossy.pieces[0].text, "\xEF\xBF\xBDx");

    struct Case {
        std::string bytes, error;
    };
    const std::string good = piece("a", 0);
    // The cut-off cases claim more than is there: a text of 5 bytes with 2 given, a score with 2
    // of its 4 bytes, a 64-bit field with 3 of its 8. The message names the level that ran out.
    for (const Case& c : {
             Case{other, "No vocabulary found in SentencePiece model"},
             Case{"", "No vocabulary found in SentencePiece model"},
             Case{good.substr(0, good.size() - 1), "malformed SentencePiece model: a piece runs past the end of the data"},
             Case{bytes_field(1, varint(10) + varint(5) + "ab"),
                  "malformed SentencePiece model: a piece text runs past the end of the data"},
             Case{bytes_field(1, bytes_field(1, "a") + varint(21) + "ab"),
                  "malformed SentencePiece model: a score runs past the end of the data"},
             Case{good + varint(5 * 8 + 1) + "123", "malformed SentencePiece model: a field runs past the end of the data"},
             Case{good + varint(6 * 8 + 2) + varint(1000), "malformed SentencePiece model: a field runs past the end of the data"},
             Case{good + varint(6 * 8 + 0) + "\x80", "Unexpected end of data while reading varint"},
         }) {
        EXPECT_EQ(error_of([&] { read_sentencepiece_vocab(c.bytes); }), c.error);
    }
}

struct Fixture {
    TempDir dir;
    // A piece's place in this list is its id in both file forms, so the ids the tests expect
    // depend on the order.
    std::vector<std::pair<std::string, float>> vocab = {
        {"<unk>", 0}, {M, -3}, {M + "a", -2}, {"b", -2}, {"ab", -1.5}, {M + "ab", -5}, {"c", -1}, {"<0xC3>", -8}, {"<0xA8>", -8}};

    std::filesystem::path model_file(const std::string& name) {
        std::string bytes;
        for (std::size_t i = 0; i < vocab.size(); ++i) bytes += piece(vocab[i].first, vocab[i].second, i == 0 ? 2 : 1);
        const auto path = dir.path() / name;
        orvik::testing::write_text(path, bytes);
        return path;
    }
    std::filesystem::path json_file(const std::string& name) {
        std::string list;
        // Texts go in unescaped, so an entry with a quote or a backslash would break the JSON.
        for (const auto& [text, score] : vocab)
            list += (list.empty() ? "[\"" : ",[\"") + text + "\"," + std::to_string(score) + "]";
        const auto path = dir.path() / name;
        // The JSON states the space mark, the prefix and the byte fallback; model_file writes
        // pieces alone, so for equal ids its reader must apply the same rules unasked.
        orvik::testing::write_text(
            path, "{\"pre_tokenizer\":{\"type\":\"Metaspace\",\"replacement\":\"" + M +
                      "\",\"prepend_scheme\":\"always\",\"split\":false},\"model\":{\"type\":\"Unigram\",\"unk_id\":0,"
                      "\"byte_fallback\":true,\"vocab\":[" + list + "]}}");
        return path;
    }
    WeightScope weights(std::int64_t rows, std::int64_t dim) {
        std::vector<float> values(static_cast<std::size_t>(rows * dim));
        // Row r, column c holds r·dim + c, so a looked-up value shows where it came from.
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
        const auto path = dir.path() / "model.safetensors";
        write_safetensors(path, {{"flow_lm.conditioner.embed.weight", Tensor::from_values({rows, dim}, values)}});
        return WeightScope(WeightFile::open(path), "flow_lm.conditioner");
    }
};

TEST(SpeechConditioner, BothFileFormsGiveTheSameIds) {
    Fixture f;
    const TextConditioner sp = build_text_conditioner(f.model_file("tok.model"), 9, 3, f.weights(10, 3));
    const TextConditioner js = build_text_conditioner(f.json_file("tokenizer.json"), 9, 3, f.weights(10, 3));
    for (const std::string text : {"ab", "ab c", "\xC3\xA8", "x", "abab b", ""}) {
        EXPECT_EQ(tokenize_text(sp, text), tokenize_text(js, text)) << text;
    }
    // For the first word, ids 2 and 3 score -4, the bare mark with ab -4.5 and the whole piece -5,
    // so 2, 3 wins. The last letter has no piece and falls back to its two bytes, 7 and 8.
    EXPECT_EQ(tokenize_text(sp, "ab c\xC3\xA8"), (std::vector<std::uint32_t>{2, 3, 1, 6, 7, 8}));

    const Tensor e = embed_tokens(sp, {2, 0});
    EXPECT_EQ(e.shape(), (Shape{1, 2, 3}));
    // Row 2, column 1 of a table three wide is 2·3 + 1 = 7.
    EXPECT_EQ(e.at({0, 0, 1}), 7.0f);
    EXPECT_EQ(e.at({0, 1, 2}), 2.0f);
    const Tensor none = embed_tokens(sp, {});
    EXPECT_EQ(none.shape(), (Shape{1, 0, 3}));
    EXPECT_EQ(error_of([&] { tokenize_text(sp, std::string(kMaxEncodeBytes + 1, 'a')); }),
              "Failed to encode text: the text is longer than 1048576 bytes");
}

TEST(SpeechConditioner, BuildingChecksTheFilesAndSizes) {
    Fixture f;
    const auto model = f.model_file("tok.model");
    // Capital MODEL is not the SentencePiece form: it is read as JSON.
    EXPECT_EQ(error_of([&] { build_text_conditioner(f.model_file("tok.MODEL"), 9, 3, f.weights(10, 3)); })
                  .rfind("Failed to load tokenizer from file: ", 0),
              0u);
    EXPECT_EQ(error_of([&] { build_text_conditioner(f.dir.path() / "none.model", 9, 3, f.weights(10, 3)); }),
              "Failed to read model file: No such file or directory (os error 2)");
    EXPECT_EQ(error_of([&] { build_text_conditioner(f.dir.path() / "none.json", 9, 3, f.weights(10, 3)); }),
              "Failed to load tokenizer from file: No such file or directory (os error 2)");
    // The 9-row table fits n_bins 8, which needs one row more than bins, so the vocabulary size is
    // what fails.
    EXPECT_EQ(error_of([&] { build_text_conditioner(model, 8, 3, f.weights(9, 3)); }),
              "Tokenizer vocab size 9 doesn't match n_bins 8");
    EXPECT_EQ(error_of([&] { build_text_conditioner(model, 10, 3, f.weights(11, 3)); }),
              "Tokenizer vocab size 9 doesn't match n_bins 10");
    EXPECT_EQ(error_of([&] { build_text_conditioner(model, 9, 3, f.weights(10, 4)); }),
              "shape mismatch for flow_lm.conditioner.embed.weight: expected [10, 3], found [10, 4]");
    // A last unknown piece without text points past the vocabulary.
    const auto bad = f.dir.path() / "bad.model";
    // The textless piece gets no entry but still sets the unknown id to the count so far, 1, while
    // the one id there is 0. One piece matches n_bins 1, so the size check is not what fails.
    orvik::testing::write_text(bad, piece("a", 0) + piece("", 0, 2));
    EXPECT_EQ(error_of([&] { build_text_conditioner(bad, 1, 3, f.weights(2, 3)); }),
              "Failed to create unigram model: the unknown id 1 is outside the vocabulary");
    const auto empty = f.dir.path() / "empty.model";
    orvik::testing::write_text(empty, "");
    EXPECT_EQ(error_of([&] { build_text_conditioner(empty, 1, 3, f.weights(2, 3)); }),
              "No vocabulary found in SentencePiece model");
}

}  // namespace conditioner_test
}  // namespace orvik::speech
