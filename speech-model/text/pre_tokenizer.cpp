#include "speech-model/text/pre_tokenizer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <string_view>
#include <utility>
#include <variant>

#include <unicode/localpointer.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include "base/error.h"
#include "base/text.h"
#include "json/value.h"
#include "speech-model/text/json_fields.h"
#include "speech-model/text/tokenizer.h"

namespace orvik::speech {

void fail_normalized_length() {
    throw Error("the normalised text is longer than " + std::to_string(kMaxNormalizedBytes) + " bytes");
}

namespace {

using json_fields::bool_member;
using json_fields::member;
using json_fields::string_member;

[[noreturn]] void fail(const std::string& message) { throw Error(message); }

// What a split does with the pattern's matches; the text between matches is
// always kept.
enum class Behavior { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };

enum class Prepend { Always, First, Never };

// One piece of a word: a match of the pattern, or the text between two.
struct Span {
    std::size_t begin, end;
    bool match;
};

// The character at `at`, U+FFFD for an ill-formed sequence; moves `at` past it.
UChar32 next_char(std::string_view s, std::size_t& at) {
    auto i = static_cast<std::int32_t>(at);
    UChar32 c;
    U8_NEXT(s.data(), i, static_cast<std::int32_t>(s.size()), c);
    at = static_cast<std::size_t>(i);
    return c < 0 ? 0xFFFD : c;
}

bool is_white_space(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

// A word character of a regular expression's \w: alphabetic, a mark, a
// decimal digit, a connector or a joiner.
bool is_word_char(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_hasBinaryProperty(c, UCHAR_JOIN_CONTROL) ||
           (U_GET_GC_MASK(c) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

// ASCII punctuation (symbols such as $ + < = > ^ ` | ~ among it) or any
// character of a Unicode punctuation category.
bool is_punctuation(UChar32 c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E) || (U_GET_GC_MASK(c) & U_GC_P_MASK) != 0;
}

bool is_numeric(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0; }

// Each character for which `hit` holds is a match of its own.
template <class Hit>
std::vector<Span> char_spans(std::string_view s, Hit hit) {
    std::vector<Span> spans;
    std::size_t last = 0;
    for (std::size_t at = 0; at < s.size();) {
        const std::size_t begin = at;
        if (!hit(next_char(s, at))) continue;
        if (last < begin) spans.push_back({last, begin, false});
        spans.push_back({begin, at, true});
        last = at;
    }
    if (last < s.size()) spans.push_back({last, s.size(), false});
    return spans;
}

// The spans of a text of `size` bytes around a pattern's matches, which are
// in order and do not overlap (empty ones among them).
std::vector<Span> spans_around(std::size_t size, const std::vector<std::pair<std::size_t, std::size_t>>& matches) {
    std::vector<Span> spans;
    std::size_t last = 0;
    for (const auto& [begin, end] : matches) {
        if (last != begin) spans.push_back({last, begin, false});
        spans.push_back({begin, end, true});
        last = end;
    }
    if (last != size) spans.push_back({last, size, false});
    return spans;
}

// The byte ranges a split keeps. A match merged into a neighbour joins the
// text before (or after) it, not another match.
std::vector<std::pair<std::size_t, std::size_t>> kept_ranges(const std::vector<Span>& spans, Behavior behavior) {
    std::vector<std::pair<std::size_t, std::size_t>> kept;
    bool previous_match = false;
    switch (behavior) {
    case Behavior::Isolated:
        for (const Span& s : spans) kept.emplace_back(s.begin, s.end);
        break;
    case Behavior::Removed:
        for (const Span& s : spans)
            if (!s.match) kept.emplace_back(s.begin, s.end);
        break;
    case Behavior::Contiguous:
        for (const Span& s : spans) {
            if (s.match == previous_match && !kept.empty()) kept.back().second = s.end;
            else kept.emplace_back(s.begin, s.end);
            previous_match = s.match;
        }
        break;
    case Behavior::MergedWithPrevious:
        for (const Span& s : spans) {
            if (s.match && !previous_match && !kept.empty()) kept.back().second = s.end;
            else kept.emplace_back(s.begin, s.end);
            previous_match = s.match;
        }
        break;
    case Behavior::MergedWithNext:
        for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
            if (it->match && !previous_match && !kept.empty()) kept.back().first = it->begin;
            else kept.emplace_back(it->begin, it->end);
            previous_match = it->match;
        }
        std::reverse(kept.begin(), kept.end());
        break;
    }
    return kept;
}

void push_word(std::vector<Word>& out, const Word& word, std::size_t begin, std::size_t end) {
    if (begin < end) out.push_back({word.text.substr(begin, end - begin), word.at_text_start && begin == 0});
}

void split_word(const Word& word, const std::vector<Span>& spans, Behavior behavior, std::vector<Word>& out) {
    for (const auto& [begin, end] : kept_ranges(spans, behavior)) push_word(out, word, begin, end);
}

// Takes `cost` from the budget's runs; too few left end the encoding.
void spend_runs(PatternBudget& budget, std::uint64_t cost) {
    if (budget.runs < cost) fail("the pre-tokenizer takes too long on this text");
    budget.runs -= cost;
}

// The matching work of a run is taken from the budget as the matcher
// reports it; an empty budget stops the run.
UBool spend(const void* context, std::int32_t) {
    auto* budget = const_cast<PatternBudget*>(static_cast<const PatternBudget*>(context));
    if (budget->units == 0) return false;
    --budget->units;
    return true;
}

// The matches of `pattern` in `text`, left to right. An empty match right
// where the previous match ended is skipped, so that "a*" finds "a" and the
// empty end in "ab", not also the empty text between them.
std::vector<std::pair<std::size_t, std::size_t>> regex_matches(const icu::RegexPattern& pattern,
                                                               std::string_view text, PatternBudget& budget) {
    // A matcher's set-up costs more than another step's run (which the step
    // has paid already).
    spend_runs(budget, kPatternRunCost - 1);
    UErrorCode status = U_ZERO_ERROR;
    icu::LocalUTextPointer input(
        utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status));
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(status));
    if (U_FAILURE(status)) fail(std::string("cannot run a pre-tokenizer's pattern: ") + u_errorName(status));
    matcher->reset(input.getAlias());
    budget.units += text.size() / 256;
    matcher->setMatchCallback(&spend, &budget, status);
    std::vector<std::pair<std::size_t, std::size_t>> matches;
    while (matcher->find(status)) {
        const auto begin = static_cast<std::size_t>(matcher->start64(status));
        const auto end = static_cast<std::size_t>(matcher->end64(status));
        if (begin == end && !matches.empty() && matches.back().second == end) continue;
        matches.emplace_back(begin, end);
    }
    if (status == U_REGEX_STOPPED_BY_CALLER || status == U_REGEX_TIME_OUT)
        fail("a pre-tokenizer's pattern takes too long on this text");
    if (status == U_REGEX_STACK_OVERFLOW) fail("a pre-tokenizer's pattern needs too much memory on this text");
    if (U_FAILURE(status)) fail(std::string("cannot run a pre-tokenizer's pattern: ") + u_errorName(status));
    return matches;
}

// Like regex_matches for a literal pattern: every occurrence, not
// overlapping; the empty pattern matches at every character boundary.
std::vector<std::pair<std::size_t, std::size_t>> literal_matches(std::string_view literal, std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> matches;
    if (literal.empty()) {
        for (std::size_t at = 0;;) {
            matches.emplace_back(at, at);
            if (at == text.size()) break;
            next_char(text, at);
        }
        return matches;
    }
    for (std::size_t at = text.find(literal); at != std::string_view::npos; at = text.find(literal, at + literal.size()))
        matches.emplace_back(at, at + literal.size());
    return matches;
}

// The file's patterns are written in Oniguruma's (Ruby's) syntax. Where
// ICU reads the same text otherwise, it is rewritten: \h is a hexadecimal
// digit (ICU: horizontal space) and the flag m lets . match a line feed
// (ICU: s). ^ and $ match at every line, . all but a line feed: the
// compile options give that.
std::string icu_syntax(std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size());
    int in_class = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\' && i + 1 < pattern.size()) {
            const char next = pattern[++i];
            if (next == 'h') out += in_class ? "0-9A-Fa-f" : "[0-9A-Fa-f]";
            else if (next == 'H') out += "[^0-9A-Fa-f]";
            else (out += c) += next;
            continue;
        }
        out += c;
        if (c == '[') ++in_class;
        else if (c == ']' && in_class) --in_class;
        else if (c == '(' && !in_class && pattern.substr(i + 1, 1) == "?") {
            // A flag group: (?imx-imx) or (?imx-imx:…).
            std::size_t end = i + 2;
            while (end < pattern.size() && (std::isalpha(static_cast<unsigned char>(pattern[end])) || pattern[end] == '-'))
                ++end;
            if (end > i + 2 && end < pattern.size() && (pattern[end] == ':' || pattern[end] == ')')) {
                out += '?';
                for (std::size_t k = i + 2; k < end; ++k) out += pattern[k] == 'm' ? 's' : pattern[k];
                i = end - 1;
            }
        }
    }
    return out;
}

std::shared_ptr<const icu::RegexPattern> compile(const std::string& pattern, std::string_view what) {
    UParseError where{};
    UErrorCode status = U_ZERO_ERROR;
    std::shared_ptr<const icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(icu_syntax(pattern)), UREGEX_MULTILINE | UREGEX_UNIX_LINES, where, status));
    if (U_FAILURE(status) || !compiled)
        fail(std::string(what) + " is not a valid regular expression (" + u_errorName(status) + " at offset " +
             std::to_string(where.offset) + ")");
    return compiled;
}

// The words of ByteLevel: contractions, letters, digits and other
// characters each with at most one space before them, and white space.
// White space is written out as a set: it is the White_Space property.
const icu::RegexPattern& byte_level_pattern() {
    static const std::shared_ptr<const icu::RegexPattern> pattern = compile(
        "'s|'t|'re|'ve|'m|'ll|'d| ?\\p{L}+| ?\\p{N}+| ?[^\\t-\\r\\x{85}\\p{Z}\\p{L}\\p{N}]+"
        "|[\\t-\\r\\x{85}\\p{Z}]+(?![^\\t-\\r\\x{85}\\p{Z}])|[\\t-\\r\\x{85}\\p{Z}]+",
        "the ByteLevel pattern");
    return *pattern;
}

// ByteLevel's characters for the 256 bytes: printable Latin-1 stays itself,
// the other bytes take U+0100 onwards in order (the space is U+0120).
const std::array<std::string, 256>& byte_chars() {
    static const std::array<std::string, 256> chars = [] {
        std::array<std::string, 256> out;
        UChar32 next = 0x100;
        for (int b = 0; b < 256; ++b) {
            const bool printable = (b >= 0x21 && b <= 0x7E) || (b >= 0xA1 && b <= 0xAC) || b >= 0xAE;
            const UChar32 c = printable ? b : next++;
            char bytes[4];
            std::int32_t length = 0;
            U8_APPEND_UNSAFE(bytes, length, c);
            out[static_cast<std::size_t>(b)].assign(bytes, static_cast<std::size_t>(length));
        }
        return out;
    }();
    return chars;
}

// The script a character belongs to, with kana and the prolonged sound mark
// counted as Han and the space as belonging to any script.
constexpr int kAnyScript = -1;
int script_of(UChar32 c) {
    if (c == 0x30FC) return USCRIPT_HAN;
    if (c == ' ') return kAnyScript;
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(c, &status);
    if (U_FAILURE(status)) return USCRIPT_UNKNOWN;
    if (script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA) return USCRIPT_HAN;
    return script;
}

struct WhitespaceStep {};
struct WhitespaceSplitStep {};
struct BertStep {};
struct PunctuationStep {
    Behavior behavior;
};
struct DigitsStep {
    bool individual;
};
struct SplitStep {
    std::string literal;
    std::shared_ptr<const icu::RegexPattern> regex;  // null: the literal
    Behavior behavior;
    bool invert;
};
struct CharDelimiterStep {
    UChar32 delimiter;
};
struct ScriptsStep {};
struct ByteLevelStep {
    bool add_prefix_space;
    bool use_regex;
};
struct FixedLengthStep {
    std::uint64_t length;
};
struct MetaspaceStep {
    std::string replacement;  // one character or none
    Prepend prepend;
    bool split;
};

// Runs of word characters and runs of other characters but white space;
// white space is dropped.
void run(const WhitespaceStep&, const Word& word, std::vector<Word>& out, PatternBudget&) {
    enum class Class { None, Word, Other };
    Class current = Class::None;
    std::size_t start = 0;
    for (std::size_t at = 0; at < word.text.size();) {
        const std::size_t begin = at;
        const UChar32 c = next_char(word.text, at);
        const Class cls = is_word_char(c) ? Class::Word : is_white_space(c) ? Class::None : Class::Other;
        if (cls == current) continue;
        if (current != Class::None) push_word(out, word, start, begin);
        current = cls;
        start = begin;
    }
    if (current != Class::None) push_word(out, word, start, word.text.size());
}

void run(const WhitespaceSplitStep&, const Word& word, std::vector<Word>& out, PatternBudget&) {
    split_word(word, char_spans(word.text, is_white_space), Behavior::Removed, out);
}

void run(const BertStep&, const Word& word, std::vector<Word>& out, PatternBudget& budget) {
    std::vector<Word> words;
    run(WhitespaceSplitStep{}, word, words, budget);
    for (const Word& w : words) split_word(w, char_spans(w.text, is_punctuation), Behavior::Isolated, out);
}

void run(const PunctuationStep& step, const Word& word, std::vector<Word>& out, PatternBudget&) {
    split_word(word, char_spans(word.text, is_punctuation), step.behavior, out);
}

void run(const DigitsStep& step, const Word& word, std::vector<Word>& out, PatternBudget&) {
    split_word(word, char_spans(word.text, is_numeric), step.individual ? Behavior::Isolated : Behavior::Contiguous,
               out);
}

void run(const SplitStep& step, const Word& word, std::vector<Word>& out, PatternBudget& budget) {
    std::vector<Span> spans = spans_around(word.text.size(), step.regex
                                                                 ? regex_matches(*step.regex, word.text, budget)
                                                                 : literal_matches(step.literal, word.text));
    if (step.invert)
        for (Span& s : spans) s.match = !s.match;
    split_word(word, spans, step.behavior, out);
}

void run(const CharDelimiterStep& step, const Word& word, std::vector<Word>& out, PatternBudget&) {
    split_word(word, char_spans(word.text, [&](UChar32 c) { return c == step.delimiter; }), Behavior::Removed, out);
}

// A new word wherever the script changes; a space joins the word before it,
// and spaces before the first character of a script are dropped.
void run(const ScriptsStep&, const Word& word, std::vector<Word>& out, PatternBudget&) {
    std::vector<std::size_t> starts;
    int last = kAnyScript;
    for (std::size_t at = 0; at < word.text.size();) {
        const std::size_t begin = at;
        const int script = script_of(next_char(word.text, at));
        if (script == kAnyScript) continue;
        if (script != last) starts.push_back(begin);
        last = script;
    }
    starts.push_back(word.text.size());
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) push_word(out, word, starts[i], starts[i + 1]);
}

void run(const ByteLevelStep& step, const Word& word, std::vector<Word>& out, PatternBudget& budget) {
    Word spaced = word;
    if (step.add_prefix_space && spaced.text[0] != ' ') spaced.text = ' ' + spaced.text;
    std::vector<Word> words;
    if (step.use_regex) {
        split_word(spaced, spans_around(spaced.text.size(), regex_matches(byte_level_pattern(), spaced.text, budget)),
                   Behavior::Isolated, words);
    } else {
        words.push_back(std::move(spaced));
    }
    const auto& chars = byte_chars();
    for (Word& w : words) {
        std::string mapped;
        mapped.reserve(2 * w.text.size());
        for (char c : w.text) mapped += chars[static_cast<unsigned char>(c)];
        out.push_back({std::move(mapped), w.at_text_start});
    }
}

// Words of `length` characters; the last may be shorter. A length of 0
// leaves the word whole.
void run(const FixedLengthStep& step, const Word& word, std::vector<Word>& out, PatternBudget&) {
    std::size_t start = 0;
    std::uint64_t count = 0;
    for (std::size_t at = 0; at < word.text.size();) {
        next_char(word.text, at);
        if (++count == step.length) {
            push_word(out, word, start, at);
            start = at;
            count = 0;
        }
    }
    push_word(out, word, start, word.text.size());
}

// Spaces become the replacement, which is put before the word unless it
// begins with one; with splitting, each replacement begins a new word.
void run(const MetaspaceStep& step, const Word& word, std::vector<Word>& out, PatternBudget&) {
    Word marked{std::string(), word.at_text_start};
    marked.text.reserve(word.text.size());
    for (char c : word.text) {
        if (c == ' ') marked.text += step.replacement;
        else marked.text += c;
    }
    const bool prepend = step.prepend == Prepend::Always || (step.prepend == Prepend::First && word.at_text_start);
    if (prepend && !marked.text.empty() && !marked.text.starts_with(step.replacement))
        marked.text.insert(0, step.replacement);
    if (!step.split || step.replacement.empty()) {
        push_word(out, marked, 0, marked.text.size());
        return;
    }
    std::size_t at = 0;
    const UChar32 mark = next_char(step.replacement, at);
    split_word(marked, char_spans(marked.text, [&](UChar32 c) { return c == mark; }), Behavior::MergedWithNext, out);
}

using AnyStep = std::variant<WhitespaceStep, WhitespaceSplitStep, BertStep, PunctuationStep, DigitsStep, SplitStep,
                             CharDelimiterStep, ScriptsStep, ByteLevelStep, FixedLengthStep, MetaspaceStep>;

Behavior behavior_of(const json::Value& v) {
    const std::string& name = string_member(v, "behavior", "pre_tokenizer");
    if (name == "Removed") return Behavior::Removed;
    if (name == "Isolated") return Behavior::Isolated;
    if (name == "MergedWithPrevious") return Behavior::MergedWithPrevious;
    if (name == "MergedWithNext") return Behavior::MergedWithNext;
    if (name == "Contiguous") return Behavior::Contiguous;
    fail("unknown split behavior \"" + name + "\"");
}

// One character of valid UTF-8.
UChar32 one_char(const std::string& text, std::string_view what) {
    std::size_t at = 0;
    const UChar32 c = text.empty() ? -1 : next_char(text, at);
    if (at != text.size() || c < 0 || !is_valid_utf8(text)) fail(std::string(what) + " is not one character");
    return c;
}

MetaspaceStep read_metaspace(const json::Value& v) {
    MetaspaceStep step{string_member(v, "replacement", "pre_tokenizer"), Prepend::Always, true};
    if (!step.replacement.empty()) one_char(step.replacement, "the Metaspace replacement");
    step.split = bool_member(v, "split", true);
    if (const json::Value* scheme = v.find("prepend_scheme"); scheme && !scheme->is_null()) {
        if (!scheme->is_string()) fail("pre_tokenizer: \"prepend_scheme\" is not a string");
        const std::string& s = scheme->as_string();
        if (s == "always") step.prepend = Prepend::Always;
        else if (s == "first") step.prepend = Prepend::First;
        else if (s == "never") step.prepend = Prepend::Never;
        else fail("unknown prepend scheme \"" + s + "\"");
    } else {
        step.prepend = bool_member(v, "add_prefix_space", true) ? Prepend::Always : Prepend::Never;
    }
    return step;
}

SplitStep read_split(const json::Value& v) {
    const json::Value& pattern = member(v, "pattern", "pre_tokenizer");
    const json::Value* literal = pattern.is_object() ? pattern.find("String") : nullptr;
    const json::Value* regex = pattern.is_object() ? pattern.find("Regex") : nullptr;
    if (!(literal && literal->is_string()) && !(regex && regex->is_string()))
        fail("a Split pattern is neither {\"String\": …} nor {\"Regex\": …}");
    const std::string& text = (literal && literal->is_string() ? literal : regex)->as_string();
    if (text.size() > kMaxSplitPatternBytes)
        fail("a Split pattern is longer than " + std::to_string(kMaxSplitPatternBytes) + " bytes");
    SplitStep step{text, nullptr, behavior_of(v), bool_member(v, "invert", false)};
    if (!(literal && literal->is_string())) step.regex = compile(text, "a Split pattern");
    return step;
}

void read_steps(const json::Value& v, std::vector<AnyStep>& steps, int depth) {
    if (v.is_null()) return;
    if (depth > 8) fail("pre-tokenizers nest too deep");
    const std::string& type = string_member(v, "type", "pre_tokenizer");
    if (type == "Sequence") {
        const json::Value& list = member(v, "pretokenizers", "pre_tokenizer");
        if (!list.is_array()) fail("pre_tokenizer: \"pretokenizers\" is not an array");
        for (const json::Value& item : list.as_array()) read_steps(item, steps, depth + 1);
        return;
    }
    if (steps.size() == kMaxPreTokenizerSteps)
        fail("the pre-tokenizer has more than " + std::to_string(kMaxPreTokenizerSteps) + " steps");
    if (type == "Metaspace") {
        steps.emplace_back(read_metaspace(v));
    } else if (type == "Whitespace") {
        steps.emplace_back(WhitespaceStep{});
    } else if (type == "WhitespaceSplit") {
        steps.emplace_back(WhitespaceSplitStep{});
    } else if (type == "BertPreTokenizer") {
        steps.emplace_back(BertStep{});
    } else if (type == "UnicodeScripts") {
        steps.emplace_back(ScriptsStep{});
    } else if (type == "Punctuation") {
        const json::Value* behavior = v.find("behavior");
        steps.emplace_back(PunctuationStep{behavior && !behavior->is_null() ? behavior_of(v) : Behavior::Isolated});
    } else if (type == "Digits") {
        steps.emplace_back(DigitsStep{bool_member(v, "individual_digits", false)});
    } else if (type == "Split") {
        steps.emplace_back(read_split(v));
    } else if (type == "CharDelimiterSplit") {
        steps.emplace_back(
            CharDelimiterStep{one_char(string_member(v, "delimiter", "pre_tokenizer"), "the CharDelimiterSplit delimiter")});
    } else if (type == "ByteLevel") {
        bool_member(v, "trim_offsets", true);  // moves token offsets only, which encoding does not report
        steps.emplace_back(ByteLevelStep{bool_member(v, "add_prefix_space", true), bool_member(v, "use_regex", true)});
    } else if (type == "FixedLength") {
        std::uint64_t length = 5;
        if (const json::Value* l = v.find("length"); l && !l->is_null()) {
            if (l->kind() != json::Kind::U64) fail("pre_tokenizer: \"length\" is not a whole number");
            length = l->as_u64();
        }
        steps.emplace_back(FixedLengthStep{length});
    } else {
        fail("unsupported pre-tokenizer \"" + type + "\"");
    }
}

}  // namespace

struct PreTokenizer::Step {
    AnyStep step;
};

PreTokenizer::PreTokenizer() = default;
PreTokenizer::PreTokenizer(PreTokenizer&&) noexcept = default;
PreTokenizer& PreTokenizer::operator=(PreTokenizer&&) noexcept = default;
PreTokenizer::~PreTokenizer() = default;

PreTokenizer PreTokenizer::from_json(const json::Value& value) {
    std::vector<AnyStep> steps;
    read_steps(value, steps, 0);
    PreTokenizer out;
    for (AnyStep& step : steps) out.steps_.push_back({std::move(step)});
    return out;
}

PreTokenizer PreTokenizer::metaspace() {
    PreTokenizer out;
    out.steps_.push_back({MetaspaceStep{"\xE2\x96\x81", Prepend::Always, false}});
    return out;
}

void PreTokenizer::apply(std::vector<Word>& words, std::size_t room, PatternBudget& budget) const {
    if (steps_.empty()) return;
    for (const Word& word : words) budget.runs += kRunsPerByte * word.text.size();
    for (const Step& step : steps_) {
        std::vector<Word> next;
        std::size_t total = 0;
        for (const Word& word : words) {
            if (word.text.empty()) continue;
            spend_runs(budget, 1);
            const std::size_t first = next.size();
            std::visit([&](const auto& s) { run(s, word, next, budget); }, step.step);
            for (std::size_t i = first; i < next.size(); ++i) total += next[i].text.size();
            if (total > room) fail_normalized_length();
        }
        words = std::move(next);
    }
}

}  // namespace orvik::speech
