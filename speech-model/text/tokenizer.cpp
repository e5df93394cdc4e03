/*
 * Reads a Unigram tokenizer from JSON, or builds one from a list of pieces, and turns text into
 * token ids. The builders fill an Impl once, and encoding then only reads it. encode cuts the text
 * at added tokens; each segment between them is normalised, cut into words by the pre-tokenizer
 * and given to unigram, which picks the best-scoring pieces of each word. The room for normalised
 * bytes and the pattern budget belong to one encode call and are used up across all its segments,
 * so cutting a text into many segments gains no extra work.
 */
#include "speech-model/text/tokenizer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <limits>
#include <memory>
#include <unordered_map>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "base/error.h"
#include "base/fs_error.h"
#include "base/regular_file.h"
#include "base/text.h"
#include "json/reader.h"
#include "json/value.h"
#include "speech-model/text/json_fields.h"
#include "speech-model/text/pre_tokenizer.h"
#include "speech-model/text/precompiled_charsmap.h"

namespace orvik::speech {

namespace {

// A Sequence has no kind of its own, because read_normalizer flattens it into the steps it holds.
enum class NormKind { Nfc, Nfd, Nfkc, Nfkd, Lowercase, Replace, Prepend, Strip, Precompiled };

// One normalizer step; which fields count depends on `kind`. The map is shared, so copying a step
// does not copy its trie.
struct NormStep {
    NormKind kind;
    std::string a, b;  // Replace: pattern, content; Prepend: text
    bool left = false, right = false;
    std::shared_ptr<const PrecompiledCharsMap> charsmap{};  // Precompiled
};

// A text that encode finds in the input before normalizing and turns straight into its id, which
// may lie beyond the vocabulary.
struct AddedToken {
    std::string content;
    std::uint32_t id;
};

using json_fields::bool_member;
using json_fields::member;
using json_fields::string_member;

[[noreturn]] void fail(const std::string& message) { throw Error(message); }

std::string normalize_unicode(const icu::Normalizer2* form, std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU works on UTF-16, so the text goes there and back. Its lengths are 32-bit, which the
    // bound on normalised text has to keep within range.
    const icu::UnicodeString in =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    const icu::UnicodeString out = form->normalize(in, status);
    if (U_FAILURE(status)) fail("cannot normalise text");
    std::string bytes;
    out.toUTF8String(bytes);
    return bytes;
}

// Fails as soon as the result would pass `room` bytes.
void replace_all(std::string& text, std::string_view pattern, std::string_view content, std::size_t room) {
    // An empty pattern would be found at the same place again and again without moving `at`.
    if (pattern.empty()) return;
    std::string out;
    std::size_t at = 0;
    // Matches are taken from left to right without overlap, and inserted content is not searched
    // again: "aaa" with "aa" replaced by "b" becomes "ba".
    for (std::size_t hit; (hit = text.find(pattern, at)) != std::string::npos; at = hit + pattern.size()) {
        if (out.size() + (hit - at) + content.size() > room) fail_normalized_length();
        out.append(text, at, hit - at);
        out += content;
    }
    if (out.size() + (text.size() - at) > room) fail_normalized_length();
    out.append(text, at);
    text = std::move(out);
}

// Moves past one UTF-8 character; `at` must be below the size, and the result is always greater
// than it.
std::size_t next_boundary(std::string_view s, std::size_t at) {
    std::int32_t i = static_cast<std::int32_t>(at);
    U8_FWD_1(s.data(), i, static_cast<std::int32_t>(s.size()));
    return static_cast<std::size_t>(i);
}

// The bound is checked on the 64-bit value, so the cast to 32 bits loses nothing.
std::uint32_t id_of(const json::Value& v, std::string_view what) {
    if (v.kind() != json::Kind::U64 || v.as_u64() >= kMaxVocabulary) fail(std::string(what) + " is not a valid id");
    return static_cast<std::uint32_t>(v.as_u64());
}

}  // namespace

// All the data of a tokenizer. set_vocab must have run before encoding, since it fills the sorted
// order, the unknown score and the byte ids that unigram reads.
struct Tokenizer::Impl {
    std::vector<UnigramPiece> vocab;
    // From a piece's text to its id; set_vocab uses it to drop repeated texts and to find the byte
    // pieces.
    std::unordered_map<std::string, std::uint32_t> index;
    // The ids of the distinct pieces (of equal ones the first) in byte order
    // of their texts. The pieces that begin with the bytes of a word from
    // one place on are a range of it, narrowed by the bytes that each longer
    // candidate adds: a place costs a step for each byte that some piece
    // goes on with, where a lookup of each candidate as a text of its own
    // cost a copy and a hash of it for every length up to the longest piece.
    std::vector<std::uint32_t> by_text;
    double unk_score = 0;
    // In bytes; unigram tries no candidate longer than this.
    std::size_t longest_piece = 0;
    std::uint32_t unk_id = 0;
    bool byte_fallback = false;
    // For each byte value the id of its piece, such as <0x0A>, or -1 when the vocabulary has none.
    std::int64_t byte_ids[256];

    std::vector<NormStep> normalizers;
    PreTokenizer pre_tokenizer;

    std::vector<AddedToken> added;  // longest content first
    // Ids put before and after every encoded text, even an empty one.
    std::vector<std::uint32_t> prefix, suffix;

    // Checks and takes over the pieces; a piece's id is its place in the list. The tables below
    // are all derived from that list, so a change to `vocab` afterwards would leave them wrong.
    void set_vocab(std::vector<UnigramPiece> pieces, std::uint32_t unk) {
        if (pieces.empty()) fail("the vocabulary is empty");
        if (pieces.size() > kMaxVocabulary) fail("the vocabulary holds more than 1000000 pieces");
        if (unk >= pieces.size()) fail("the unknown id " + std::to_string(unk) + " is outside the vocabulary");
        vocab = std::move(pieces);
        unk_id = unk;
        double lowest = std::numeric_limits<double>::infinity();
        index.reserve(vocab.size());
        for (std::size_t i = 0; i < vocab.size(); ++i) {
            const UnigramPiece& p = vocab[i];
            if (p.text.size() > kMaxPieceBytes) fail("a vocabulary piece is longer than 256 bytes");
            // A NaN would break the score comparisons in unigram, and an infinity would mix with
            // its mark for places not reached.
            if (!std::isfinite(p.score)) fail("a vocabulary score is not a finite number");
            index.emplace(p.text, static_cast<std::uint32_t>(i));  // the first of equal pieces holds
            longest_piece = std::max(longest_piece, p.text.size());
            lowest = std::min(lowest, p.score);
        }
        by_text.clear();
        by_text.reserve(index.size());
        // Going through the index rather than the vocabulary puts each text in once, so at most
        // one piece in a range is exactly the candidate's bytes.
        for (const auto& entry : index) by_text.push_back(entry.second);
        // std::string compares chars as unsigned bytes, the same order that narrow searches by;
        // any other order would break its searches.
        std::sort(by_text.begin(), by_text.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return vocab[a].text < vocab[b].text; });
        // An unknown character costs more than any piece.
        unk_score = lowest - 10.0;
        // Room for the six characters of "<0xFF>" and the NUL.
        char name[8];
        for (int b = 0; b < 256; ++b) {
            std::snprintf(name, sizeof name, "<0x%02X>", b);
            const auto it = index.find(name);
            byte_ids[b] = it == index.end() ? std::int64_t{-1} : std::int64_t{it->second};
        }
    }

    // Counts distinct ids, not the highest one. With 100 pieces and added tokens 5, 100, 100 and
    // 101 the size is 102: id 5 is already a piece, and 100 counts once.
    std::size_t vocab_size() const {
        std::size_t size = vocab.size();
        std::vector<std::uint32_t> beyond;
        for (const AddedToken& t : added)
            if (t.id >= vocab.size()) beyond.push_back(t.id);
        std::sort(beyond.begin(), beyond.end());
        return size + static_cast<std::size_t>(std::unique(beyond.begin(), beyond.end()) - beyond.begin());
    }

    // `room`: the normalised bytes the whole text may still take.
    std::string normalize(std::string text, std::size_t room) const {
        if (text.size() > room) fail_normalized_length();
        // The steps run in the order of the file, each on the result of the one before.
        for (const NormStep& step : normalizers) {
            UErrorCode status = U_ZERO_ERROR;
            switch (step.kind) {
            case NormKind::Nfc: text = normalize_unicode(icu::Normalizer2::getNFCInstance(status), text); break;
            case NormKind::Nfd: text = normalize_unicode(icu::Normalizer2::getNFDInstance(status), text); break;
            case NormKind::Nfkc: text = normalize_unicode(icu::Normalizer2::getNFKCInstance(status), text); break;
            case NormKind::Nfkd: text = normalize_unicode(icu::Normalizer2::getNFKDInstance(status), text); break;
            case NormKind::Lowercase: text = to_lower(text); break;
            case NormKind::Replace: replace_all(text, step.a, step.b, room); break;
            case NormKind::Prepend:
                // An empty text stays empty, so that it yields no tokens.
                if (!text.empty()) text.insert(0, step.a);
                break;
            case NormKind::Precompiled: text = step.charsmap->normalize(text, room); break;
            // Both ends are trimmed at once, and the offsets of the trimmed view then tell how
            // much to cut on the wanted side. "  ab " stripped only on the left has begin 2 and
            // end 5, which leaves "ab ".
            case NormKind::Strip: {
                std::string_view view = text;
                const std::string_view trimmed = trim_white_space(view);
                const std::size_t begin = step.left ? static_cast<std::size_t>(trimmed.data() - view.data()) : 0;
                const std::size_t end =
                    step.right ? static_cast<std::size_t>(trimmed.data() - view.data()) + trimmed.size() : view.size();
                text = std::string(view.substr(begin, end - begin));
                break;
            }
            }
            if (U_FAILURE(status)) fail("cannot normalise text");
            // Replace and Precompiled stop by themselves when they pass the room; for the other
            // steps this check keeps growth from adding up from step to step.
            if (text.size() > room) fail_normalized_length();
        }
        return text;
    }

    // Narrows by_text[lo, hi), whose pieces all begin with the same `have`
    // bytes, to those that go on with `added`; false when none does. From
    // each end in steps that double, then by halves: the pieces that drop
    // out at one byte are usually few.
    bool narrow(std::size_t& lo, std::size_t& hi, std::size_t have, std::string_view added) const {
        // Compares only the bytes after the shared `have`. A piece that ends there compares as
        // empty, sorts before `added` and so drops out.
        const auto order = [&](std::size_t k) { return vocab[by_text[k]].text.compare(have, added.size(), added); };
        // The first that does not sort before `added`: [lo, a) sorts before,
        // and the first is in [a, b].
        std::size_t a = lo, b = lo;
        // With the first fitting piece at 5 in [0, 100), b goes 0, 2, 5 and stops with a at 3;
        // halving [3, 5] then finds 5.
        for (std::size_t step = 1; b < hi && order(b) < 0; step *= 2) {
            a = b + 1;
            b = std::min(hi, a + step);
        }
        while (a < b) {
            const std::size_t mid = a + (b - a) / 2;
            if (order(mid) < 0) a = mid + 1;
            else b = mid;
        }
        // The second search can start from here, since nothing below it fits.
        lo = a;
        // The first that sorts after `added`: [b, hi) sorts after, and the
        // first is in [a, b].
        a = hi;
        b = hi;
        for (std::size_t step = 1; a > lo && order(a - 1) > 0; step *= 2) {
            b = a - 1;
            // Comparing with lo + step first keeps the unsigned subtraction from going below lo.
            a = b > lo + step ? b - step : lo;
        }
        while (a < b) {
            const std::size_t mid = a + (b - a) / 2;
            if (order(mid) > 0) b = mid;
            else a = mid + 1;
        }
        hi = b;
        return lo < hi;
    }

    // Viterbi over the pieces of one word; consecutive unknown characters
    // join into one unknown token (or their bytes, with byte fallback).
    void unigram(std::string_view word, std::vector<std::uint32_t>& out) const {
        if (word.empty()) return;
        const std::size_t n = word.size();
        constexpr double kUnreached = -std::numeric_limits<double>::infinity();
        // best[k] is the highest score of any way to cut the first k bytes; from[k] and token[k]
        // hold where the last piece of that way begins and which one it is.
        std::vector<double> best(n + 1, kUnreached);
        std::vector<std::size_t> from(n + 1, 0);
        std::vector<std::int64_t> token(n + 1, -1);  // -1: unknown character
        best[0] = 0;
        // Places are visited in rising order, so best[i] is final when pieces are laid from it.
        // With a = -1, b = -1 and ab = -3, the word "ab" first gets -3 at its end, then -1 - 1 =
        // -2 from place 1, and comes out as a, b.
        for (std::size_t i = 0; i < n; i = next_boundary(word, i)) {
            if (best[i] == kUnreached) continue;
            const std::size_t first_end = next_boundary(word, i);
            bool single = false;
            // by_text[lo, hi): the pieces that begin with word[i, i + have).
            std::size_t lo = 0, hi = by_text.size(), have = 0;
            // Candidates grow by whole characters, so a piece that would end inside a character is
            // not matched.
            for (std::size_t end = first_end; end <= n && end - i <= longest_piece; end = next_boundary(word, end)) {
                // Only the bytes new to this candidate are passed on, as lo and hi already hold
                // the pieces that share the earlier ones. Once none is left, no longer candidate
                // can match either.
                if (!narrow(lo, hi, have, word.substr(i + have, end - i - have))) break;  // no piece goes on so
                have = end - i;
                // The piece that is exactly these bytes comes first.
                const std::uint32_t id = by_text[lo];
                if (vocab[id].text.size() == have) {
                    if (end == first_end) single = true;
                    const double score = best[i] + vocab[id].score;
                    // On equal scores the earlier start stays, which gives the longer last piece.
                    if (score > best[end]) {
                        best[end] = score;
                        from[end] = i;
                        token[end] = id;
                    }
                }
                if (end == n) break;
            }
            // The unknown step is offered only where no piece is exactly this one character. It
            // makes sure that the next boundary can be reached, so a path to the end of the word
            // always exists.
            if (!single) {
                const double score = best[i] + unk_score;
                if (score > best[first_end]) {
                    best[first_end] = score;
                    from[first_end] = i;
                    token[first_end] = -1;
                }
            }
        }
        struct Piece {
            std::size_t begin, end;
            std::int64_t id;
        };
        std::vector<Piece> pieces;
        // Follows the best path back from the end. from[end] is always smaller than end, so it
        // stops at 0, and the pieces come out last first.
        for (std::size_t end = n; end > 0; end = from[end]) pieces.push_back({from[end], end, token[end]});
        std::reverse(pieces.begin(), pieces.end());
        for (std::size_t k = 0; k < pieces.size();) {
            if (pieces[k].id >= 0) {
                out.push_back(static_cast<std::uint32_t>(pieces[k++].id));
                continue;
            }
            // Takes in the whole run of unknown characters, which are adjacent, so it is one
            // stretch of the word.
            const std::size_t begin = pieces[k].begin;
            while (k < pieces.size() && pieces[k].id < 0) ++k;
            const std::string_view unknown = word.substr(begin, pieces[k - 1].end - begin);
            // The bytes are used only if each byte of the run has its piece. An unknown "é"
            // becomes <0xC3> <0xA9>; were one of them missing, the whole run would become a single
            // unk_id.
            bool all_bytes = byte_fallback;
            for (char c : unknown) all_bytes = all_bytes && byte_ids[static_cast<unsigned char>(c)] >= 0;
            if (all_bytes) {
                for (char c : unknown) out.push_back(static_cast<std::uint32_t>(byte_ids[static_cast<unsigned char>(c)]));
            } else {
                out.push_back(unk_id);
            }
        }
    }

    // `room`: the normalised bytes the whole text may still take; this
    // segment's are taken from it. `at_text_start`: the segment begins the
    // text.
    void encode_segment(std::string text, bool at_text_start, std::size_t& room, PatternBudget& budget,
                        std::vector<std::uint32_t>& out) const {
        std::vector<Word> words;
        // normalize only checks against the room. The bytes are taken below, once the
        // pre-tokenizer has settled the final words.
        words.push_back({normalize(std::move(text), room), at_text_start});
        pre_tokenizer.apply(words, room, budget);
        for (const Word& word : words) {
            // This cannot wrap, because apply throws when the words together take more than the
            // room.
            room -= word.text.size();
            unigram(word.text, out);
        }
    }

    std::vector<std::uint32_t> encode(std::string_view input) const {
        // Checked on the raw input, before any copy of it is made.
        if (input.size() > kMaxEncodeBytes) fail("the text is longer than 1048576 bytes");
        const std::string text = utf8_lossy(input);
        std::vector<std::uint32_t> out = prefix;
        // Set once per call and handed on by reference, so later segments get only what earlier
        // ones left.
        std::size_t room = kMaxNormalizedBytes;
        PatternBudget budget;
        std::size_t start = 0;
        bool first = true;
        for (std::size_t at = 0; at < text.size();) {
            const AddedToken* hit = nullptr;
            // Longest content comes first, so the first hit is the longest one. Near the end of
            // the text compare sees fewer bytes, which then cannot equal a longer content.
            for (const AddedToken& t : added) {
                if (text.compare(at, t.content.size(), t.content) == 0) {
                    hit = &t;
                    break;
                }
            }
            if (!hit) {
                at = next_boundary(text, at);
                continue;
            }
            // Two added tokens in a row, or one at the start, leave nothing between them to
            // encode.
            if (at > start) {
                // For "a<s>b" with the added token <s>, "a" is encoded with first = true, then
                // comes the id of <s>, then "b" with first = false.
                encode_segment(text.substr(start, at - start), first, room, budget, out);
                first = false;
            }
            out.push_back(hit->id);
            // Text after a leading added token does not begin the text either, which matters to a
            // pre-tokenizer that marks only the text's start.
            first = false;
            at += hit->content.size();
            start = at;
        }
        // The tail after the last added token, or the whole text when none was found.
        if (start < text.size()) encode_segment(text.substr(start), first, room, budget, out);
        out.insert(out.end(), suffix.begin(), suffix.end());
        return out;
    }
};

namespace {

// Appends the steps of `v` to `steps`, going into Sequences depth first, so the flat list keeps
// the order in which they run.
void read_normalizer(const json::Value& v, std::vector<NormStep>& steps, int depth) {
    if (v.is_null()) return;
    // Bounds the recursion; the outermost normalizer has depth 0.
    if (depth > 8) fail("normalizers nest too deep");
    const std::string& type = string_member(v, "type", "normalizer");
    if (type == "Sequence") {
        const json::Value& list = member(v, "normalizers", "normalizer");
        if (!list.is_array()) fail("normalizer: \"normalizers\" is not an array");
        for (const json::Value& item : list.as_array()) read_normalizer(item, steps, depth + 1);
    } else if (type == "NFC") {
        steps.push_back({NormKind::Nfc, {}, {}});
    } else if (type == "NFD") {
        steps.push_back({NormKind::Nfd, {}, {}});
    } else if (type == "NFKC") {
        steps.push_back({NormKind::Nfkc, {}, {}});
    } else if (type == "NFKD") {
        steps.push_back({NormKind::Nfkd, {}, {}});
    } else if (type == "Lowercase") {
        steps.push_back({NormKind::Lowercase, {}, {}});
    } else if (type == "Prepend") {
        steps.push_back({NormKind::Prepend, string_member(v, "prepend", "normalizer"), {}});
    } else if (type == "Strip") {
        NormStep step{NormKind::Strip, {}, {}};
        step.left = bool_member(v, "strip_left", true);
        step.right = bool_member(v, "strip_right", true);
        steps.push_back(step);
    } else if (type == "Replace") {
        const json::Value& pattern = member(v, "pattern", "normalizer");
        // Any other kind of pattern object leaves this null and is refused, since replace_all
        // searches for plain bytes.
        const json::Value* literal = pattern.is_object() ? pattern.find("String") : nullptr;
        if (!literal || !literal->is_string()) fail("unsupported normalizer pattern (only a literal string is read)");
        const std::string& content = string_member(v, "content", "normalizer");
        if (content.size() > kMaxReplaceContentBytes)
            fail("a Replace normalizer's content is longer than " + std::to_string(kMaxReplaceContentBytes) + " bytes");
        steps.push_back({NormKind::Replace, literal->as_string(), content});
    } else if (type == "Precompiled") {
        // An empty map changes nothing.
        const json::Value& map = member(v, "precompiled_charsmap", "normalizer");
        if (map.is_null() || (map.is_string() && map.as_string().empty())) return;
        if (!map.is_string()) fail("normalizer: \"precompiled_charsmap\" is not a string");
        NormStep step{NormKind::Precompiled, {}, {}};
        // Decoded while loading, so a map with broken base64 or wrong sizes fails here and not at
        // the first text.
        step.charsmap = std::make_shared<const PrecompiledCharsMap>(PrecompiledCharsMap::from_base64(map.as_string()));
        steps.push_back(std::move(step));
    } else {
        // Refused rather than skipped, because a missing step would quietly change the ids.
        fail("unsupported normalizer \"" + type + "\"");
    }
}

// Turns the template for a single text into the ids around it. Items before the Sequence go to the
// prefix and those after it to the suffix: [A, Sequence, B] puts A's ids in front and B's behind.
void read_post_processor(const json::Value& v, Tokenizer::Impl& t) {
    if (v.is_null()) return;
    const std::string& type = string_member(v, "type", "post_processor");
    if (type != "TemplateProcessing") fail("unsupported post-processor \"" + type + "\"");
    const json::Value& single = member(v, "single", "post_processor");
    if (!single.is_array()) fail("post_processor: \"single\" is not an array");
    const json::Value& specials = member(v, "special_tokens", "post_processor");
    bool seen_sequence = false;
    for (const json::Value& item : single.as_array()) {
        if (item.is_object() && item.find("Sequence")) {
            if (seen_sequence) fail("the single template holds the sequence twice");
            seen_sequence = true;
            continue;
        }
        const json::Value* special = item.is_object() ? item.find("SpecialToken") : nullptr;
        if (!special) fail("unsupported template item");
        const std::string& name = string_member(*special, "id", "template item");
        // The template only names a special token; the ids to emit stand in the special_tokens
        // entry of that name, and there may be several.
        const json::Value& entry = member(specials, name, "special_tokens");
        const json::Value& ids = member(entry, "ids", "special token");
        if (!ids.is_array()) fail("special token: \"ids\" is not an array");
        for (const json::Value& id : ids.as_array())
            (seen_sequence ? t.suffix : t.prefix).push_back(id_of(id, "a special token id"));
    }
    // Without a Sequence item there would be no place for the text itself.
    if (!seen_sequence) fail("the single template holds no sequence");
}

// Builds the whole Impl from a parsed document, or throws at the first thing it cannot use.
// Members it does not look up have no effect.
Tokenizer::Impl read_document(const json::Value& doc) {
    if (!doc.is_object()) fail("the tokenizer is not a JSON object");
    Tokenizer::Impl t;
    const json::Value& model = member(doc, "model", "tokenizer");
    const std::string& type = string_member(model, "type", "model");
    if (type != "Unigram") fail("unsupported model \"" + type + "\" (only Unigram is read)");
    const json::Value& vocab = member(model, "vocab", "model");
    if (!vocab.is_array()) fail("model: \"vocab\" is not an array");
    if (vocab.as_array().size() > kMaxVocabulary) fail("the vocabulary holds more than 1000000 pieces");
    std::vector<UnigramPiece> pieces;
    pieces.reserve(vocab.as_array().size());
    for (const json::Value& entry : vocab.as_array()) {
        // The size is tested before the two elements are touched, so a short entry is reported and
        // not read past its end.
        if (!entry.is_array() || entry.as_array().size() != 2 || !entry.as_array()[0].is_string() ||
            !entry.as_array()[1].is_number())
            fail("a vocabulary entry is not [piece, score]");
        pieces.push_back({entry.as_array()[0].as_string(), entry.as_array()[1].to_double()});
    }
    std::uint32_t unk = 0;
    // A missing or null unk_id means piece 0; set_vocab then checks that the id lies inside the
    // vocabulary.
    if (const json::Value* u = model.find("unk_id"); u && !u->is_null()) unk = id_of(*u, "unk_id");
    t.set_vocab(std::move(pieces), unk);
    t.byte_fallback = bool_member(model, "byte_fallback", false);

    if (const json::Value* n = doc.find("normalizer")) read_normalizer(*n, t.normalizers, 0);
    if (const json::Value* p = doc.find("pre_tokenizer")) t.pre_tokenizer = PreTokenizer::from_json(*p);
    if (const json::Value* p = doc.find("post_processor")) read_post_processor(*p, t);
    if (const json::Value* added = doc.find("added_tokens"); added && !added->is_null()) {
        if (!added->is_array()) fail("\"added_tokens\" is not an array");
        if (added->as_array().size() > kMaxVocabulary) fail("too many added tokens");
        for (const json::Value& a : added->as_array()) {
            const std::string& content = string_member(a, "content", "added token");
            // An empty content would match at every place and encode would never move on.
            if (content.empty()) fail("an added token is empty");
            t.added.push_back({content, id_of(member(a, "id", "added token"), "an added token id")});
        }
        // Gives encode its longest-first order. The sort is stable, so of two tokens with the same
        // content the one listed first in the file wins.
        std::stable_sort(t.added.begin(), t.added.end(), [](const AddedToken& x, const AddedToken& y) {
            return x.content.size() > y.content.size();
        });
    }
    return t;
}

}  // namespace

Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
// Defined here, where Impl is complete, because destroying it needs the full type.
Tokenizer::~Tokenizer() = default;

Tokenizer Tokenizer::from_json(std::string_view json_text) {
    // The Impl keeps its own copies of all strings, so the parsed document can go at the end of
    // this line.
    return Tokenizer(std::make_unique<Impl>(read_document(json::parse(json_text))));
}

Tokenizer Tokenizer::from_json_file(const std::filesystem::path& path) {
    std::error_code error;
    // The size limit applies while reading, before any parsing.
    const std::optional<std::string> bytes = try_read_regular_file(path, error, kMaxTokenizerFileBytes);
    if (!bytes) fail(error_text(error));
    return from_json(*bytes);
}

// A tokenizer without normalizers, added tokens or ids around the text. Byte fallback is on, but
// takes effect only for bytes whose pieces the given vocabulary holds. Metaspace marks the start,
// so "hi" is looked up as "▁hi".
Tokenizer Tokenizer::unigram(std::vector<UnigramPiece> vocab, std::uint32_t unk_id) {
    auto impl = std::make_unique<Impl>();
    impl->set_vocab(std::move(vocab), unk_id);
    impl->byte_fallback = true;
    impl->pre_tokenizer = PreTokenizer::metaspace();
    return Tokenizer(std::move(impl));
}

std::vector<std::uint32_t> Tokenizer::encode(std::string_view text) const { return impl_->encode(text); }

std::size_t Tokenizer::vocab_size() const { return impl_->vocab_size(); }

}  // namespace orvik::speech
