// The pre-tokenizers of a tokenizer JSON file: the words each step cuts a
// text into (worked out by hand from each step's definition), whole files
// whose Unigram model then segments each word on its own, and files or
// texts made to exhaust the reader or the patterns.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/value.h"
#include "speech-model/text/pre_tokenizer.h"
#include "speech-model/text/tokenizer.h"
#include "support/file_helpers.h"

namespace orvik::speech {
namespace {

using orvik::testing::error_of;
using Words = std::vector<std::string>;

Words pre_tokenize(const std::string& pre_tokenizer, const std::string& text) {
    const PreTokenizer p = PreTokenizer::from_json(json::parse(pre_tokenizer));
    std::vector<Word> words{{text, true}};
    PatternBudget budget;
    p.apply(words, kMaxNormalizedBytes, budget);
    Words out;
    for (const Word& w : words) out.push_back(w.text);
    return out;
}

std::string split(const std::string& pattern, const std::string& behavior, bool invert = false) {
    return R"({"type":"Split","pattern":)" + pattern + R"(,"behavior":")" + behavior + R"(","invert":)" +
           (invert ? "true" : "false") + "}";
}

std::string sequence(const std::vector<std::string>& steps) {
    std::string out = R"({"type":"Sequence","pretokenizers":[)";
    for (std::size_t i = 0; i < steps.size(); ++i) out += (i ? "," : "") + steps[i];
    return out + "]}";
}

const std::string kPunctuationText = "a-b--c-";

TEST(SpeechPreTokenizer, EachStepCutsTheTextAsItsDefinitionSays) {
    struct Case {
        std::string pre_tokenizer, text;
        Words words;
    };
    for (const Case& c : {
             Case{"null", "a b", {"a b"}},
             // Runs of word characters and runs of other characters but
             // white space; the white space goes.
             Case{R"({"type":"Whitespace"})", "Hey friend!     How are you?!?",
                  {"Hey", "friend", "!", "How", "are", "you", "?!?"}},
             Case{R"({"type":"Whitespace"})", "naïve_x2 — ok", {"naïve_x2", "—", "ok"}},
             // Only white space cuts, the no-break space among it.
             Case{R"({"type":"WhitespaceSplit"})", "Hey friend!  How\u00A0now", {"Hey", "friend!", "How", "now"}},
             // White space cuts, then each punctuation character (ASCII
             // symbols such as $ too) stands alone.
             Case{R"({"type":"BertPreTokenizer"})", "Hey friend!  How's $5? «x»",
                  {"Hey", "friend", "!", "How", "'", "s", "$", "5", "?", "«", "x", "»"}},
             // Every punctuation character is a match of its own.
             Case{R"({"type":"Punctuation"})", kPunctuationText, {"a", "-", "b", "-", "-", "c", "-"}},
             Case{R"({"type":"Punctuation","behavior":"Isolated"})", kPunctuationText,
                  {"a", "-", "b", "-", "-", "c", "-"}},
             Case{R"({"type":"Punctuation","behavior":"Removed"})", kPunctuationText, {"a", "b", "c"}},
             // A match joins the text before it; a match after a match
             // stands alone.
             Case{R"({"type":"Punctuation","behavior":"MergedWithPrevious"})", kPunctuationText,
                  {"a-", "b-", "-", "c-"}},
             Case{R"({"type":"Punctuation","behavior":"MergedWithNext"})", kPunctuationText,
                  {"a", "-b", "-", "-c", "-"}},
             Case{R"({"type":"Punctuation","behavior":"Contiguous"})", kPunctuationText,
                  {"a", "-", "b", "--", "c", "-"}},
             // Digits are any numeric character: ² ½ Ⅻ too.
             Case{R"({"type":"Digits"})", "abc123def4", {"abc", "123", "def", "4"}},
             Case{R"({"type":"Digits","individual_digits":true})", "abc123def4",
                  {"abc", "1", "2", "3", "def", "4"}},
             Case{R"({"type":"Digits","individual_digits":false})", "x²½Ⅻ", {"x", "²½Ⅻ"}},
             // A literal pattern: occurrences do not overlap.
             Case{split(R"({"String":"--"})", "Removed"), "a--b----c", {"a", "b", "c"}},
             Case{split(R"({"String":"--"})", "Isolated"), "a--b----c", {"a", "--", "b", "--", "--", "c"}},
             Case{split(R"({"String":"--"})", "Removed", true), "a--b----c", {"--", "--", "--"}},
             Case{split(R"({"String":"."})", "MergedWithPrevious"), "a.b", {"a.", "b"}},  // not a regex
             // The empty literal matches between every two characters.
             Case{split(R"({"String":""})", "Isolated"), "aéb", {"a", "é", "b"}},
             Case{split(R"({"Regex":"\\p{N}{1,3}"})", "Isolated"), "12345ab", {"123", "45", "ab"}},
             Case{split(R"({"Regex":"\\p{L}+"})", "Removed", true), "ab, cd!", {"ab", "cd"}},
             Case{split(R"({"Regex":" ?\\p{L}+"})", "Isolated"), "Hi you", {"Hi", " you"}},
             // Empty matches: "x*" matches at 0, "x" at 1 and at 3, not
             // also right after the "x"; so "x" joins the "b" after it.
             Case{split(R"({"Regex":"x*"})", "MergedWithNext"), "axb", {"a", "xb"}},
             // ^ and $ hold at every line.
             Case{split(R"({"Regex":"^a"})", "Isolated"), "ab\nab", {"a", "b\n", "a", "b"}},
             Case{split(R"({"Regex":"b$"})", "Removed"), "ab\nab", {"a", "\na"}},
             // The file's syntax: \h is a hexadecimal digit, the flag m
             // lets . match a line feed.
             Case{split(R"({"Regex":"\\h+"})", "Isolated"), "x1fz", {"x", "1f", "z"}},
             Case{split(R"({"Regex":"[\\hx]+"})", "Removed"), "x1fz", {"z"}},
             Case{split(R"({"Regex":"\\H"})", "Removed"), "x1fz", {"1f"}},
             Case{split(R"({"Regex":"a.b"})", "Removed"), "a\nb", {"a\nb"}},
             Case{split(R"({"Regex":"(?m:a.b)|(?i)C"})", "Removed"), "a\nbxcC", {"x"}},
             Case{R"({"type":"CharDelimiterSplit","delimiter":"_"})", "a_b__c_", {"a", "b", "c"}},
             // A new word wherever the script changes; kana count as Han,
             // digits and punctuation are a script of their own, a space
             // stays with the word before it and spaces before the first
             // word are dropped.
             Case{R"({"type":"UnicodeScripts"})", "abcあいう一 de", {"abc", "あいう一 ", "de"}},
             Case{R"({"type":"UnicodeScripts"})", "どこで生れ。Yes", {"どこで生れ", "。", "Yes"}},
             Case{R"({"type":"UnicodeScripts"})", "Apples are りんご 林檎", {"Apples are ", "りんご 林檎"}},
             Case{R"({"type":"UnicodeScripts"})", " ab12", {"ab", "12"}},
             Case{R"({"type":"UnicodeScripts"})", "a, b", {"a", ", ", "b"}},
             Case{R"({"type":"UnicodeScripts"})", "カーテンаб", {"カーテン", "аб"}},
             Case{R"({"type":"UnicodeScripts"})", "   ", {}},
             // A space before the text, the GPT-2 words, then each byte as
             // its character: the space is Ġ (U+0120), é (C3 A9) is Ã©,
             // a line feed Ċ, the soft hyphen (C2 AD) ÂŃ, DEL ġ.
             Case{R"({"type":"ByteLevel"})", "Hello world's  end", {"ĠHello", "Ġworld", "'s", "Ġ", "Ġend"}},
             Case{R"({"type":"ByteLevel","add_prefix_space":true,"trim_offsets":true,"use_regex":true})", "é\n",
                  {"ĠÃ©", "Ċ"}},
             Case{R"({"type":"ByteLevel"})", "\u00AD\x7F", {"ĠÂŃġ"}},
             Case{R"({"type":"ByteLevel","add_prefix_space":false})", "Hello 42!!", {"Hello", "Ġ42", "!!"}},
             Case{R"({"type":"ByteLevel","add_prefix_space":false,"use_regex":false})", "a b", {"aĠb"}},
             Case{R"({"type":"FixedLength","length":2})", "abcde", {"ab", "cd", "e"}},
             Case{R"({"type":"FixedLength","length":2})", "ééé", {"éé", "é"}},
             Case{R"({"type":"FixedLength"})", "abcdefg", {"abcde", "fg"}},
             Case{R"({"type":"FixedLength","length":0})", "abcdefg", {"abcdefg"}},
             // Each step works on the words the steps before it left.
             Case{sequence({R"({"type":"Whitespace"})", R"({"type":"Digits","individual_digits":true})"}), "ab12 c3",
                  {"ab", "1", "2", "c", "3"}},
             Case{sequence({R"({"type":"WhitespaceSplit"})",
                            R"({"type":"Metaspace","replacement":"▁","prepend_scheme":"always","split":true})"}),
                  "a  b", {"▁a", "▁b"}},
             // "first": only the word where the text begins.
             Case{sequence({R"({"type":"WhitespaceSplit"})",
                            R"({"type":"Metaspace","replacement":"▁","prepend_scheme":"first"})"}),
                  "a b", {"▁a", "b"}},
             Case{sequence({R"({"type":"WhitespaceSplit"})",
                            R"({"type":"Metaspace","replacement":"▁","prepend_scheme":"first"})"}),
                  " a b", {"a", "b"}},
             Case{R"({"type":"Metaspace","replacement":"▁","prepend_scheme":"always","split":true})", "ab  c",
                  {"▁ab", "▁", "▁c"}},
             Case{sequence({split(R"({"Regex":" ?\\p{L}+|\\p{N}"})", "Isolated"),
                            R"({"type":"ByteLevel","add_prefix_space":false,"use_regex":false})"}),
                  "Hi you 42", {"Hi", "Ġyou", "Ġ", "4", "2"}},
             Case{sequence({sequence({R"({"type":"WhitespaceSplit"})"}), R"({"type":"Punctuation"})"}), "a,b c",
                  {"a", ",", "b", "c"}},
         }) {
        EXPECT_EQ(pre_tokenize(c.pre_tokenizer, c.text), c.words) << c.pre_tokenizer << " on " << c.text;
    }
}

// A tiny vocabulary whose long pieces cross the places where a
// pre-tokenizer cuts: the model uses them only where no cut falls. Single
// characters cost 2, longer pieces 1 ("b1" less).
const std::vector<UnigramPiece> kVocab = {
    {"<unk>", 0}, {"a", -2},  {"b", -2},    {"c", -2},  {"ab", -1}, {"a b", -1}, {",", -2},
    {"b,", -1},   {"1", -2},  {"2", -2},    {"12", -1}, {"b1", -0.5}, {"Ġ", -2},  {"Ġa", -1},
    {"Ġab", -1},  {"▁", -2},  {"▁a", -1},   {"▁b", -1}, {"ab,", -1}};

std::string tokenizer_json(const std::string& pre_tokenizer) {
    std::string vocab;
    for (const UnigramPiece& p : kVocab)
        vocab += (vocab.empty() ? "[\"" : ",[\"") + p.text + "\"," + std::to_string(p.score) + "]";
    return R"({"version":"1.0","pre_tokenizer":)" + pre_tokenizer +
           R"(,"model":{"type":"Unigram","unk_id":0,"vocab":[)" + vocab + "]}}";
}

Words pieces(const Tokenizer& t, const std::string& text) {
    Words out;
    for (std::uint32_t id : t.encode(text)) out.push_back(kVocab.at(id).text);
    return out;
}

TEST(SpeechPreTokenizer, TheModelSegmentsEachWordOnItsOwn) {
    struct Case {
        std::string pre_tokenizer, text;
        Words pieces;
    };
    for (const Case& c : {
             Case{"null", "a b", {"a b"}},
             Case{R"({"type":"Whitespace"})", "a b", {"a", "b"}},
             Case{"null", "ab,", {"ab,"}},
             Case{R"({"type":"Whitespace"})", "ab,", {"ab", ","}},
             Case{R"({"type":"Punctuation","behavior":"MergedWithPrevious"})", "ab,", {"ab,"}},
             Case{"null", "b12", {"b1", "2"}},
             Case{R"({"type":"Digits"})", "b12", {"b", "12"}},
             Case{R"({"type":"Digits","individual_digits":true})", "b12", {"b", "1", "2"}},
             Case{R"({"type":"ByteLevel"})", "a ab", {"Ġa", "Ġab"}},
             Case{R"({"type":"ByteLevel","use_regex":false})", "a ab", {"Ġa", "Ġab"}},
             Case{R"({"type":"FixedLength","length":1})", "ab", {"a", "b"}},
             Case{R"({"type":"Metaspace","replacement":"▁","prepend_scheme":"always","split":true})", "a b",
                  {"▁a", "▁b"}},
             Case{R"({"type":"Metaspace","replacement":"▁","prepend_scheme":"always","split":false})", "b a",
                  {"▁b", "▁a"}},
             Case{R"({"type":"UnicodeScripts"})", "b1", {"b", "1"}},
             Case{split(R"({"String":"b"})", "Isolated"), "abab", {"a", "b", "a", "b"}},
         }) {
        EXPECT_EQ(pieces(Tokenizer::from_json(tokenizer_json(c.pre_tokenizer)), c.text), c.pieces)
            << c.pre_tokenizer << " on " << c.text;
    }
}

TEST(SpeechPreTokenizer, FilesWithWrongOrUnsupportedStepsAreRefused) {
    struct Case {
        std::string pre_tokenizer, error;
    };
    std::vector<std::string> many(kMaxPreTokenizerSteps + 1, R"({"type":"Whitespace"})");
    std::string deep = R"({"type":"Whitespace"})";
    for (int i = 0; i < 9; ++i) deep = sequence({deep});
    for (const Case& c : {
             Case{split(R"({"Regex":"(a"})", "Isolated"),
                  "a Split pattern is not a valid regular expression (U_REGEX_MISMATCHED_PAREN at offset 2)"},
             Case{split(R"({"Regex":")" + std::string(100000, 'a') + R"("})", "Isolated"),
                  "a Split pattern is longer than 4096 bytes"},
             Case{split(R"({"Glob":"*"})", "Isolated"), "a Split pattern is neither {\"String\": …} nor {\"Regex\": …}"},
             // The file names behaviours as the format writes them.
             Case{split(R"({"String":"-"})", "isolated"), "unknown split behavior \"isolated\""},
             Case{R"({"type":"Split","pattern":{"String":"-"}})", "pre_tokenizer has no \"behavior\""},
             Case{R"({"type":"CharDelimiterSplit","delimiter":"ab"})",
                  "the CharDelimiterSplit delimiter is not one character"},
             Case{R"({"type":"CharDelimiterSplit"})", "pre_tokenizer has no \"delimiter\""},
             Case{R"({"type":"FixedLength","length":-1})", "pre_tokenizer: \"length\" is not a whole number"},
             Case{R"({"type":"Digits","individual_digits":"yes"})", "\"individual_digits\" is not a boolean"},
             Case{R"({"type":"ByteLevel","use_regex":1})", "\"use_regex\" is not a boolean"},
             Case{R"({"type":"Metaspace","replacement":"▁▁"})", "the Metaspace replacement is not one character"},
             Case{R"({"type":"WordPiece"})", "unsupported pre-tokenizer \"WordPiece\""},
             Case{sequence(many), "the pre-tokenizer has more than 64 steps"},
             Case{deep, "pre-tokenizers nest too deep"},
         }) {
        EXPECT_EQ(error_of([&] { Tokenizer::from_json(tokenizer_json(c.pre_tokenizer)); }), c.error)
            << c.pre_tokenizer.substr(0, 200);
    }
}

std::string encode_error(const std::string& pre_tokenizer, const std::string& text) {
    const Tokenizer t = Tokenizer::from_json(tokenizer_json(pre_tokenizer));
    return error_of([&] { t.encode(text); });
}

TEST(SpeechPreTokenizer, PatternsThatBacktrackWithoutBoundStopWithAnError) {
    const std::string kTooLong = "a pre-tokenizer's pattern takes too long on this text";
    // Nested repetition backtracks exponentially on a text that almost
    // matches; a repetition tried from every start is quadratic.
    EXPECT_EQ(encode_error(split(R"({"Regex":"(a+)+b"})", "Isolated"), std::string(64 << 10, 'a')), kTooLong);
    EXPECT_EQ(encode_error(split(R"({"Regex":"a*c"})", "Isolated"), std::string(64 << 10, 'a')), kTooLong);
    // The budget is for the whole text: each of these words alone would
    // stay within what its own length allows.
    EXPECT_EQ(encode_error(sequence({R"({"type":"FixedLength","length":500})", split(R"({"Regex":"a*c"})", "Isolated")}),
                           std::string(256 << 10, 'a')),
              kTooLong);
    // A repetition whose every step may be taken back needs memory for
    // each character.
    EXPECT_EQ(encode_error(split(R"({"Regex":"(a|b)*"})", "Isolated"), std::string(kMaxEncodeBytes, 'a')),
              "a pre-tokenizer's pattern needs too much memory on this text");
    // The same patterns do their work on texts they match.
    EXPECT_EQ(pre_tokenize(split(R"({"Regex":"(a+)+b"})", "Isolated"), "aabc"), (Words{"aab", "c"}));
    EXPECT_EQ(pre_tokenize(split(R"({"Regex":"a*c"})", "Removed"), "baac"), (Words{"b"}));
    // An ordinary pattern finishes on the longest text there is.
    std::string text;
    while (text.size() + 40 < kMaxEncodeBytes) text += "Hello, world's 123 tests  are   fine! ";
    EXPECT_EQ(encode_error(R"({"type":"ByteLevel"})", text), "");
}

TEST(SpeechPreTokenizer, StepsRunOnManySmallWordsStopWithAnError) {
    // One-character words, each run through 63 more steps: what every run
    // costs before it matches anything adds up, whatever the step.
    const std::string text(64 << 10, 'a');
    for (const std::string& step : {split(R"({"Regex":"a"})", "Isolated"), split(R"({"String":"a"})", "Isolated"),
                                    std::string(R"({"type":"Punctuation"})")}) {
        std::vector<std::string> steps{R"({"type":"FixedLength","length":1})"};
        steps.resize(kMaxPreTokenizerSteps, step);
        EXPECT_EQ(encode_error(sequence(steps), text), "the pre-tokenizer takes too long on this text") << step;
    }
    // Ordinary files cut a text into words and run patterns on each.
    std::string prose;
    while (prose.size() + 40 < kMaxEncodeBytes / 4) prose += "Hello, world's 123 tests  are   fine! ";
    EXPECT_EQ(encode_error(sequence({R"({"type":"WhitespaceSplit"})", split(R"({"Regex":"\\w+|[^\\w\\s]+"})", "Isolated"),
                                     R"({"type":"ByteLevel","add_prefix_space":false})", R"({"type":"Digits"})"}),
                           prose),
              "");
}

TEST(SpeechPreTokenizer, StepsThatGrowTheTextStopAtTheCap) {
    // Each ByteLevel step doubles a text of bytes above 0x7F.
    const std::vector<std::string> steps(40, R"({"type":"ByteLevel","add_prefix_space":false,"use_regex":false})");
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "é";
    EXPECT_EQ(encode_error(sequence(steps), text),
              "the normalised text is longer than 4194304 bytes");
}

}  // namespace
}  // namespace orvik::speech
