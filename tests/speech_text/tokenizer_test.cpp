// The Unigram tokenizer: best segmentation by score, byte fallback, the
// normalisation and special tokens a tokenizer JSON file defines, and
// refusal of malformed files.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/sanitizer_build.h"
#include "speech-model/text/precompiled_charsmap.h"
#include "speech-model/text/tokenizer.h"
#include "support/file_helpers.h"
#include "support/temp_home.h"

namespace orvik::speech {
namespace {

using orvik::testing::error_of;

const std::string M = "\xE2\x96\x81";  // the word-start mark U+2581

std::vector<UnigramPiece> small_vocab() {
    std::vector<UnigramPiece> v = {{"<unk>", 0},     {M, -3},       {M + "a", -2}, {"b", -2},
                                   {"ab", -1.5},     {M + "ab", -5}, {"c", -1},    {M + "c", -1.2},
                                   {"\xC3\xA9", -1}, {"<0xC3>", -8}, {"<0xA8>", -8}};
    return v;
}

TEST(SpeechTokenizer, ViterbiTakesTheBestScoringPieces) {
    const Tokenizer t = Tokenizer::unigram(small_vocab(), 0);
    struct Case {
        std::string text;
        std::vector<std::uint32_t> ids;
    };
    for (const Case& c : {
             // "▁ab": ▁a + b = -4 beats ▁ab = -5 and ▁ + ab = -4.5.
             Case{"ab", {2, 3}},
             Case{"c", {7}},
             Case{"ab c", {2, 3, 7}},
             Case{"cc", {7, 6}},
             Case{"\xC3\xA9", {1, 8}},
             Case{"", {}},
         }) {
        EXPECT_EQ(t.encode(c.text), c.ids) << c.text;
    }
    EXPECT_EQ(t.vocab_size(), 11u);
}

// A piece of the longest length that no place of a long word begins with
// changes nothing of the word's encoding. What it costs is measured by the
// benchmark SpeechTokenizer_LongWord, beside the same word without it: each
// candidate used to be looked up as a text of its own, copied and hashed, for
// every length up to the longest piece, which made such a tokenizer file
// encode about thirty times slower.
TEST(SpeechTokenizer, ALongPieceThatNoPlaceBeginsWithLeavesALongWordsEncoding) {
    const std::string word(kMaxEncodeBytes / 4, 'a');
    std::vector<UnigramPiece> vocab = {{"<unk>", 0}, {M, -1}, {"a", -3}};
    vocab.push_back({std::string(kMaxPieceBytes, 'b'), -2});
    std::vector<std::uint32_t> expected(1 + word.size(), 2);
    expected[0] = 1;
    EXPECT_EQ(Tokenizer::unigram(vocab, 0).encode(word), expected);
}

// Pieces that share all but their last bytes, and a chain of pieces each one
// byte longer than the one before, over a long word: each is found where it
// begins, and the best scoring segmentation wins.
TEST(SpeechTokenizer, PiecesThatShareTheirFirstBytesAreToldApart) {
    const std::string longest(kMaxPieceBytes, 'a');
    std::vector<UnigramPiece> vocab = {{"<unk>", 0}, {M, -1}, {"a", -3}, {longest, -2}, {longest.substr(1) + "b", -2}};
    for (std::size_t length = 2; length < kMaxPieceBytes; ++length) vocab.push_back({std::string(length, 'a'), -600});
    vocab.push_back({std::string(44, 'a') + "\xC3\xA9", -1});
    const Tokenizer t = Tokenizer::unigram(vocab, 0);
    std::vector<std::uint32_t> expected(1 + 64, 3);
    expected[0] = 1;
    EXPECT_EQ(t.encode(std::string(64 * kMaxPieceBytes, 'a')), expected);
    EXPECT_EQ(t.encode(longest.substr(1) + "b"), (std::vector<std::uint32_t>{1, 4}));
    EXPECT_EQ(t.encode(longest.substr(1) + "ba"), (std::vector<std::uint32_t>{1, 4, 2}));
    EXPECT_EQ(t.encode("aaaa"), (std::vector<std::uint32_t>{1, 2, 2, 2, 2}));
    EXPECT_EQ(t.encode(std::string(44, 'a') + "\xC3\xA9"), (std::vector<std::uint32_t>{1, static_cast<std::uint32_t>(vocab.size() - 1)}));
    EXPECT_EQ(t.encode(longest + "b"), (std::vector<std::uint32_t>{1, 2, 4}));
}

TEST(SpeechTokenizer, UnknownCharactersFallBackToBytes) {
    const Tokenizer t = Tokenizer::unigram(small_vocab(), 0);
    // è (C3 A8) has both byte pieces; x has none, so it is the unknown id;
    // two unknown characters in a row make one unknown token.
    EXPECT_EQ(t.encode("\xC3\xA8"), (std::vector<std::uint32_t>{1, 9, 10}));
    EXPECT_EQ(t.encode("cx"), (std::vector<std::uint32_t>{7, 0}));
    EXPECT_EQ(t.encode("cxy"), (std::vector<std::uint32_t>{7, 0}));
    EXPECT_EQ(t.encode("x\xC3\xA8"), (std::vector<std::uint32_t>{1, 0}));
    // Ill-formed bytes are read as U+FFFD, which no piece covers.
    EXPECT_EQ(t.encode("c\xFF"), (std::vector<std::uint32_t>{7, 0}));
}

std::string vocab_json(const std::vector<UnigramPiece>& vocab) {
    std::string out = "[";
    for (std::size_t i = 0; i < vocab.size(); ++i) {
        if (i) out += ",";
        out += "[\"" + vocab[i].text + "\"," + std::to_string(vocab[i].score) + "]";
    }
    return out + "]";
}

std::string document(const std::string& extra, const std::string& model_extra = "\"byte_fallback\":true") {
    auto vocab = small_vocab();
    vocab.push_back({"<s>", 0});
    return "{\"version\":\"1.0\"," + extra + "\"model\":{\"type\":\"Unigram\",\"unk_id\":0," + model_extra +
           ",\"vocab\":" + vocab_json(vocab) + "}}";
}

TEST(SpeechTokenizer, JsonFileDefinesNormalisationAndSpecialTokens) {
    const std::string extra =
        "\"added_tokens\":[{\"id\":11,\"content\":\"<s>\",\"special\":true},"
        "{\"id\":12,\"content\":\"[X]\",\"special\":true}],"
        "\"normalizer\":{\"type\":\"Sequence\",\"normalizers\":[{\"type\":\"NFKC\"},"
        "{\"type\":\"Replace\",\"pattern\":{\"String\":\"q\"},\"content\":\"c\"}]},"
        "\"pre_tokenizer\":{\"type\":\"Metaspace\",\"replacement\":\"" + M +
        "\",\"prepend_scheme\":\"always\",\"split\":false},"
        "\"post_processor\":{\"type\":\"TemplateProcessing\",\"single\":[{\"SpecialToken\":{\"id\":\"<s>\","
        "\"type_id\":0}},{\"Sequence\":{\"id\":\"A\",\"type_id\":0}}],\"pair\":[],"
        "\"special_tokens\":{\"<s>\":{\"id\":\"<s>\",\"ids\":[11],\"tokens\":[\"<s>\"]}}},";
    orvik::testing::TempDir dir;
    const auto path = dir.path() / "tokenizer.json";
    orvik::testing::write_text(path, document(extra));
    const Tokenizer t = Tokenizer::from_json_file(path);
    // The decomposed e + U+0301 composes to é under NFKC; q becomes c.
    EXPECT_EQ(t.encode("e\xCC\x81"), (std::vector<std::uint32_t>{11, 1, 8}));
    EXPECT_EQ(t.encode("q"), (std::vector<std::uint32_t>{11, 7}));
    // An added token in the text is its own id; the text around it is
    // encoded piece by piece.
    EXPECT_EQ(t.encode("ab[X]c"), (std::vector<std::uint32_t>{11, 2, 3, 12, 7}));
    // 12 model pieces ("<s>" among them) and "[X]" beyond them.
    EXPECT_EQ(t.vocab_size(), 13u);
}

TEST(SpeechTokenizer, MetaspaceSplitsAndPrependSchemes) {
    const auto make = [](const std::string& scheme, bool split) {
        return Tokenizer::from_json(document("\"added_tokens\":[{\"id\":12,\"content\":\"[X]\"}],"
                                             "\"pre_tokenizer\":{\"type\":\"Metaspace\",\"replacement\":\"" +
                                             M + "\",\"prepend_scheme\":\"" + scheme + "\",\"split\":" +
                                             (split ? "true" : "false") + "},"));
    };
    // Split at every word start: "▁ab" stays one word even where "▁" + "ab"
    // would not cross a word start.
    EXPECT_EQ(make("always", true).encode("c ab"), (std::vector<std::uint32_t>{7, 2, 3}));
    EXPECT_EQ(make("never", false).encode("ab"), (std::vector<std::uint32_t>{4}));
    EXPECT_EQ(make("first", false).encode("c[X]c"), (std::vector<std::uint32_t>{7, 12, 6}));
    EXPECT_EQ(make("always", false).encode("c[X]c"), (std::vector<std::uint32_t>{7, 12, 7}));
    // Without byte fallback an unknown character is the unknown id.
    const Tokenizer plain = Tokenizer::from_json(document("", "\"byte_fallback\":false"));
    EXPECT_EQ(plain.encode("\xC3\xA8"), (std::vector<std::uint32_t>{0}));
}

std::string replace_step(const std::string& pattern, const std::string& content) {
    return "{\"type\":\"Replace\",\"pattern\":{\"String\":\"" + pattern + "\"},\"content\":\"" + content + "\"}";
}
std::string normalizer_steps(const std::string& steps) {
    return "\"added_tokens\":[{\"id\":12,\"content\":\"[X]\"}],"
           "\"normalizer\":{\"type\":\"Sequence\",\"normalizers\":[" + steps + "]},";
}
std::string encode_error(const Tokenizer& t, const std::string& text) {
    return "Failed: " + error_of([&] { t.encode(text); });
}
const std::string kTooLong = "Failed: the normalised text is longer than 4194304 bytes";
const std::string kWidest(kMaxReplaceContentBytes, 'c');

TEST(SpeechTokenizer, ReplaceContentIsCappedWhenTheFileIsRead) {
    EXPECT_EQ(error_of([] { Tokenizer::from_json(document(normalizer_steps(replace_step("a", std::string(100000, 'c'))))); }),
              "a Replace normalizer's content is longer than 256 bytes");
    const Tokenizer widest = Tokenizer::from_json(document(normalizer_steps(replace_step("a", kWidest))));
    EXPECT_EQ(widest.encode(std::string(1000, 'a')), std::vector<std::uint32_t>(256000, 6));
}

TEST(SpeechTokenizer, NormalisedTextIsCappedBeforeItIsSegmented) {
    const Tokenizer one = Tokenizer::from_json(document(normalizer_steps(replace_step("a", kWidest))));
    EXPECT_EQ(encode_error(one, std::string(20000, 'a')), kTooLong);
    // All segments of one text together.
    std::string segments;
    for (int i = 0; i < 20000; ++i) segments += "a[X]";
    EXPECT_EQ(encode_error(one, segments), kTooLong);
}

TEST(SpeechTokenizer, StepsThatMultiplyTheLengthStopAtTheCap) {
    const Tokenizer chained = Tokenizer::from_json(document(normalizer_steps(
        replace_step("a", std::string(256, 'b')) + "," + replace_step("b", kWidest) + "," + replace_step("c", kWidest))));
    EXPECT_EQ(encode_error(chained, std::string(2000, 'a')), kTooLong);
}

TEST(SpeechTokenizer, MalformedFilesAreRefused) {
    struct Case {
        std::string json, error;
    };
    const std::string long_piece(300, 'a');
    for (const Case& c : {
             Case{"[]", "the tokenizer is not a JSON object"},
             Case{"{}", "tokenizer has no \"model\""},
             Case{"{\"model\":{\"type\":\"BPE\",\"vocab\":{}}}", "unsupported model \"BPE\" (only Unigram is read)"},
             Case{"{\"model\":{\"type\":\"Unigram\",\"vocab\":{}}}", "model: \"vocab\" is not an array"},
             Case{"{\"model\":{\"type\":\"Unigram\",\"vocab\":[]}}", "the vocabulary is empty"},
             Case{"{\"model\":{\"type\":\"Unigram\",\"vocab\":[[\"a\"]]}}", "a vocabulary entry is not [piece, score]"},
             Case{"{\"model\":{\"type\":\"Unigram\",\"unk_id\":1,\"vocab\":[[\"a\",0]]}}",
                  "the unknown id 1 is outside the vocabulary"},
             Case{"{\"model\":{\"type\":\"Unigram\",\"unk_id\":-1,\"vocab\":[[\"a\",0]]}}", "unk_id is not a valid id"},
             Case{"{\"model\":{\"type\":\"Unigram\",\"vocab\":[[\"" + long_piece + "\",0]]}}",
                  "a vocabulary piece is longer than 256 bytes"},
             Case{document("\"normalizer\":{\"type\":\"Precompiled\"},"),
                  "normalizer has no \"precompiled_charsmap\""},
             Case{document("\"normalizer\":{\"type\":\"Precompiled\",\"precompiled_charsmap\":\"!!\"},"),
                  "the precompiled charsmap is not base64"},
             Case{document("\"normalizer\":{\"type\":\"BertNormalizer\"},"), "unsupported normalizer \"BertNormalizer\""},
             Case{document("\"normalizer\":{\"type\":\"Replace\",\"pattern\":{\"Regex\":\" +\"},\"content\":\" \"},"),
                  "unsupported normalizer pattern (only a literal string is read)"},
             Case{document("\"pre_tokenizer\":{\"type\":\"WordPiece\"},"), "unsupported pre-tokenizer \"WordPiece\""},
             Case{document("\"pre_tokenizer\":{\"type\":\"Metaspace\",\"replacement\":\"ab\"},"),
                  "the Metaspace replacement is not one character"},
             Case{document("\"post_processor\":{\"type\":\"TemplateProcessing\",\"single\":[{\"SpecialToken\":"
                           "{\"id\":\"<s>\"}},{\"Sequence\":{\"id\":\"A\"}}],\"special_tokens\":{}},"),
                  "special_tokens has no \"<s>\""},
             Case{document("\"added_tokens\":[{\"id\":1e3,\"content\":\"x\"}],"), "an added token id is not a valid id"},
         }) {
        EXPECT_EQ(error_of([&] { Tokenizer::from_json(c.json); }), c.error) << c.json;
    }
    EXPECT_FALSE(error_of([] { Tokenizer::from_json("{\"model\":"); }).empty());
    orvik::testing::TempDir dir;
    EXPECT_EQ(error_of([&] { Tokenizer::from_json_file(dir.path() / "missing.json"); }),
              "No such file or directory (os error 2)");
    EXPECT_EQ(error_of([] { Tokenizer::unigram({}, 0); }), "the vocabulary is empty");
    EXPECT_EQ(error_of([] { Tokenizer::unigram({{"a", 0}}, 0).encode(std::string(kMaxEncodeBytes + 1, 'a')); }),
              "the text is longer than 1048576 bytes");
}

namespace {

// The blob of a precompiled charsmap for a few rules: a double-array trie
// over the keys' bytes (each node's children at base ^ label, its value at
// base ^ 0, no two nodes with the same base, so that a label names its
// parent) and the replacements, NUL-terminated.
std::string charsmap_blob(const std::vector<std::pair<std::string, std::string>>& rules) {
    struct Node {
        std::map<unsigned char, std::size_t> children;
        std::optional<std::uint32_t> value;
    };
    std::string block;
    std::vector<Node> nodes(1);
    for (const auto& [key, replacement] : rules) {
        std::size_t n = 0;
        for (unsigned char c : key) {
            auto it = nodes[n].children.find(c);
            if (it == nodes[n].children.end()) {
                nodes.push_back({});
                it = nodes[n].children.emplace(c, nodes.size() - 1).first;
            }
            n = it->second;
        }
        nodes[n].value = static_cast<std::uint32_t>(block.size());
        block += replacement;
        block += '\0';
    }
    std::vector<std::uint32_t> units(1, 0);
    std::vector<bool> used(1, true);
    std::set<std::size_t> bases;
    auto take = [&](std::size_t p) {
        if (p >= units.size()) {
            units.resize(p + 1, 0);
            used.resize(p + 1, false);
        }
        used[p] = true;
    };
    std::function<void(std::size_t, std::size_t)> place = [&](std::size_t n, std::size_t p) {
        std::vector<unsigned> labels;
        if (nodes[n].value) labels.push_back(0);
        for (const auto& [c, child] : nodes[n].children) labels.push_back(c);
        if (labels.empty()) return;
        std::size_t base = 1;
        for (;; ++base) {
            bool free = !bases.contains(base);
            for (unsigned l : labels) {
                const std::size_t q = base ^ l;
                if (q == 0 || (q < used.size() && used[q])) free = false;
            }
            if (free) break;
        }
        for (unsigned l : labels) take(base ^ l);
        bases.insert(base);
        units[p] |= static_cast<std::uint32_t>(p ^ base) << 10;
        if (nodes[n].value) {
            units[p] |= 1u << 8;
            units[base] = (1u << 31) | *nodes[n].value;
        }
        for (const auto& [c, child] : nodes[n].children) {
            units[base ^ c] |= c;
            place(child, base ^ c);
        }
    };
    place(0, 0);
    std::string blob;
    auto put = [&blob](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) blob += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put(static_cast<std::uint32_t>(units.size() * 4));
    for (std::uint32_t u : units) put(u);
    return blob + block;
}

std::string base64(std::string_view bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
    }
    return out;
}

// The process's peak resident memory in KiB since the last reset_peak_memory().
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }
long peak_memory_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return -1;
}

}  // namespace

TEST(SpeechTokenizer, PrecompiledCharsmapsReplaceTheLongestKnownPrefix) {
    const auto map = PrecompiledCharsMap::from_blob(charsmap_blob(
        {{"ab", "X"}, {"a", "Y"}, {"\xEF\xAC\x81", "fi"}, {"\xEF\xBC\xA1", "A"}, {"\xE2\x80\x8B", ""}}));
    struct Case {
        std::string text;
        std::string normalized;
    };
    for (const Case& c : {
             Case{"abac", "XYc"},
             Case{"\xEF\xBC\xA1\xEF\xAC\x81!", "Afi!"},   // fullwidth A, the fi ligature
             Case{"zero\xE2\x80\x8Bwidth", "zerowidth"},  // a rule may remove text
             Case{"b\xC3\xA9", "b\xC3\xA9"},               // unknown text stays
             Case{"a\xFF", "Y\xFF"},                       // so do stray bytes
             Case{"", ""},
         }) {
        EXPECT_EQ(map.normalize(c.text), c.normalized) << c.text;
    }
    const auto match = map.longest_match("abc");
    ASSERT_TRUE(match);
    EXPECT_EQ(match->first, 2u);
    EXPECT_EQ(match->second, "X");
    EXPECT_FALSE(map.longest_match("ba"));

    EXPECT_EQ(error_of([] { PrecompiledCharsMap::from_blob(std::string("\x08\0\0\0", 4)); }),
              "the precompiled charsmap has a trie of a wrong size");
}

TEST(SpeechTokenizer, JsonFileWithAPrecompiledNormalizer) {
    const std::string charsmap = base64(charsmap_blob({{"q", "c"}, {"\xEF\xBC\xA1", "a"}}));
    const Tokenizer t = Tokenizer::from_json(document(
        "\"normalizer\":{\"type\":\"Sequence\",\"normalizers\":[{\"type\":\"Precompiled\",\"precompiled_charsmap\":\"" +
        charsmap + "\"}]},"));
    EXPECT_EQ(t.encode("q"), t.encode("c"));
    EXPECT_EQ(t.encode("\xEF\xBC\xA1" "b"), t.encode("ab"));
    EXPECT_NE(t.encode("q"), t.encode("x"));
    // A map left empty changes nothing.
    const Tokenizer plain = Tokenizer::from_json(
        document("\"normalizer\":{\"type\":\"Precompiled\",\"precompiled_charsmap\":null},"));
    EXPECT_NE(plain.encode("q"), plain.encode("c"));
}

TEST(SpeechTokenizer, PrecompiledReplacementsStopAtTheNormalisedRoom) {
    // Each step makes every "a" a hundred: the third would build 200 MB,
    // and stops at the room instead, before it is written.
    const std::string charsmap = base64(charsmap_blob({{"a", std::string(100, 'a')}}));
    const std::string step = "{\"type\":\"Precompiled\",\"precompiled_charsmap\":\"" + charsmap + "\"}";
    const Tokenizer t = Tokenizer::from_json(document(
        "\"normalizer\":{\"type\":\"Sequence\",\"normalizers\":[" + step + "," + step + "," + step + "]},"));
    EXPECT_EQ(error_of([&] { t.encode("aa"); }), "");  // 20,000 bytes
    reset_peak_memory();
    const long before = peak_memory_kib();
    EXPECT_EQ(error_of([&] { t.encode(std::string(200, 'a')); }), "the normalised text is longer than 4194304 bytes");
    // ThreadSanitizer's record of the bytes copied adds up to tens of MiB
    // of its own; the 200 MB that a text built on would take stays far above.
    constexpr long kSanitizerRecordsKib = ORVIK_THREAD_SANITIZER ? 48 * 1024 : 0;
    EXPECT_LT(peak_memory_kib() - before, 48 * 1024 + kSanitizerRecordsKib);
}

}  // namespace
}  // namespace orvik::speech
