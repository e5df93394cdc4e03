/*
 * Turns written text into a string of IPA symbols. spoken_words cuts the text into tokens, spells
 * out numbers and lower-cases words; text_to_phonemes then copies punctuation marks as they are
 * and sends the rest through append_word. There pronounce looks for a word in the dictionary, then
 * for a known stem with an ending, and last falls back on spelling rules, and append_ipa
 * translates the phonemes found. Phonemes are short upper-case names on which a vowel carries a
 * last digit for its stress, and several steps rely on that digit to tell vowels from consonants.
 * The dictionary comes from parse_pronunciation_dict and is only read afterwards.
 */
#include "commands/fast_g2p/g2p.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <charconv>
#include <optional>

#include "base/text.h"
#include "records/voice_config.h"

namespace orvik::fast_g2p {

namespace {

// Indexed by the number itself. read_number also uses the first ten entries to read the digits
// after a decimal point one by one.
constexpr std::array<std::string_view, 20> kOnes = {
    "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
    "ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
// Indexed by the tens digit. The first two are empty because numbers below 20 are taken from
// kOnes.
constexpr std::array<std::string_view, 10> kTens = {"", "", "twenty", "thirty", "forty",
                                                    "fifty", "sixty", "seventy", "eighty", "ninety"};

struct Scale {
    std::uint64_t value;
    std::string_view word;
};
// Must stay ordered from largest to smallest: number_to_words takes the first scale that fits, and
// with "thousand" in front a million would be read as "one thousand thousand".
constexpr std::array<Scale, 4> kScales = {{{1'000'000'000'000ULL, "trillion"},
                                           {1'000'000'000ULL, "billion"},
                                           {1'000'000ULL, "million"},
                                           {1'000ULL, "thousand"}}};

struct IrregularOrdinal {
    std::string_view cardinal;
    std::string_view ordinal;
};
// Matched against the last word of a number only, which is enough for compounds such as "twenty
// one". Cardinals not listed here follow the regular endings in ordinal_of.
constexpr std::array<IrregularOrdinal, 7> kIrregularOrdinals = {{{"one", "first"},
                                                                 {"two", "second"},
                                                                 {"three", "third"},
                                                                 {"five", "fifth"},
                                                                 {"eight", "eighth"},
                                                                 {"nine", "ninth"},
                                                                 {"twelve", "twelfth"}}};

// Spoken without stress marks.
constexpr std::array<std::string_view, 65> kFunctionWords = {
    "a",     "i",     "an",    "of",    "to",    "in",    "on",    "at",    "or",    "by",    "as",     "is",   "be",
    "am",    "it",    "he",    "we",    "my",    "so",    "if",    "do",    "us",    "me",    "no",     "the",  "and",
    "but",   "for",   "was",   "are",   "its",   "she",   "you",   "him",   "her",   "his",   "our",    "did",  "has",
    "had",   "can",   "who",   "not",   "from",  "with",  "were",  "been",  "they",  "your",  "than",   "does", "have",
    "will",  "that",  "then",  "them",  "whom",  "into",  "onto",  "upon",  "their", "would", "could",  "there",
    "should"};

// Compares exactly, so the word must already be lower case, as spoken_words delivers it.
bool is_function_word(std::string_view word) {
    for (std::string_view w : kFunctionWords) {
        if (w == word) return true;
    }
    return false;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool ends_with(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// Lower-casing with an ASCII fast path (dictionary words and most text).
std::string lower(std::string_view s) {
    bool ascii = true;
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (!ascii) return to_lower(s);
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// A value that UTF-8 cannot encode, such as a surrogate, sets the error flag and adds nothing.
void append_utf8(std::string& out, char32_t c) {
    char buffer[4];
    std::size_t length = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buffer), length, 4, static_cast<UChar32>(c), error);
    if (!error) out.append(buffer, length);
}

std::u32string code_points(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const std::size_t length = text.size();
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT gives a negative value for malformed bytes but still moves on, so the loop ends
        // on broken input too, with a replacement character standing for the bad bytes.
        out += c < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(c);
    }
    return out;
}

bool is_letter(char32_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    // 0xAA is the first alphabetic code point beyond ASCII, so the characters below it are settled
    // without a Unicode property lookup.
    return c >= 0xAA && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

// Only the ASCII digits count, because read_number and parse_u64 work on those. Digits of other
// scripts start no token and are passed over by tokenize.
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

// Used both to cut marks from the text and, in text_to_phonemes, to tell them from words again, so
// the two steps agree on what a mark is.
bool is_mark(char32_t c) { return c == ',' || c == '.' || c == ';' || c == ':' || c == '!' || c == '?'; }

char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

// ---- tokens -----------------------------------------------------------------

struct Token {
    enum Kind { Word, Number, Mark } kind;
    std::string text;
};

// Scans code points rather than bytes, so that a letter of several bytes is classified whole.
// "Don't pay 1,200.50!" gives the words "Don't" and "pay", the number "1,200.50" and the mark "!".
std::vector<Token> tokenize(std::string_view text) {
    const std::u32string cps = code_points(text);
    const std::size_t n = cps.size();
    std::vector<Token> tokens;
    std::size_t i = 0;
    auto slice = [&](std::size_t from, std::size_t to) {
        std::string s;
        for (std::size_t k = from; k < to; ++k) append_utf8(s, cps[k]);
        return s;
    };
    while (i < n) {
        const char32_t c = cps[i];
        if (is_letter(c)) {
            std::size_t end = i + 1;
            while (end < n) {
                if (is_letter(cps[end])) {
                    ++end;
                } else if (cps[end] == '\'' && end + 1 < n && is_letter(cps[end + 1])) {
                    // An apostrophe belongs to the word only between two letters, so it takes the
                    // letter behind it along. Quotes around a word are left out this way.
                    end += 2;
                } else {
                    break;
                }
            }
            tokens.push_back({Token::Word, slice(i, end)});
            i = end;
        } else if (is_digit(c)) {
            std::size_t end = i + 1;
            while (end < n) {
                if (is_digit(cps[end])) {
                    ++end;
                } else if ((cps[end] == '.' || cps[end] == ',') && end + 1 < n && is_digit(cps[end + 1])) {
                    // A dot or comma belongs to the number only when a digit follows. In "in
                    // 1999." the dot is left over and becomes a mark that ends the sentence.
                    end += 2;
                } else {
                    break;
                }
            }
            if (end + 1 < n) {
                const char32_t a = ascii_lower(cps[end]);
                const char32_t b = ascii_lower(cps[end + 1]);
                const bool ending = (a == 's' && b == 't') || (a == 'n' && b == 'd') || (a == 'r' && b == 'd') ||
                                    (a == 't' && b == 'h');
                // The ending joins the number only if no further letter follows: "4th" is one
                // token, but "4things" becomes the number "4" and the word "things".
                if (ending && (end + 2 >= n || !is_letter(cps[end + 2]))) end += 2;
            }
            tokens.push_back({Token::Number, slice(i, end)});
            i = end;
        } else if (is_mark(c)) {
            tokens.push_back({Token::Mark, std::string(1, static_cast<char>(c))});
            ++i;
        } else {
            // Other characters only separate tokens, except for these three signs, which are
            // spoken as words.
            if (c == '$') tokens.push_back({Token::Word, "dollars"});
            if (c == '%') tokens.push_back({Token::Word, "percent"});
            if (c == '&') tokens.push_back({Token::Word, "and"});
            ++i;
        }
    }
    return tokens;
}

// ---- numbers ----------------------------------------------------------------

std::optional<std::uint64_t> parse_u64(std::string_view digits) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops at the first character that is no digit and reports overflow, so empty
    // text, stray characters and values beyond 64 bits give none instead of a partial number.
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return value;
}

// Changes the last word only: "twenty one" becomes "twenty first", "twenty" becomes "twentieth" by
// trading its y for "ieth", and "four" simply gains "th".
std::string ordinal_of(std::string words) {
    const std::size_t space = words.rfind(' ');
    const std::size_t start = space == std::string::npos ? 0 : space + 1;
    const std::string last = words.substr(start);
    words.erase(start);
    for (const auto& irregular : kIrregularOrdinals) {
        if (last == irregular.cardinal) return words + std::string(irregular.ordinal);
    }
    if (ends_with(last, "y")) return words + last.substr(0, last.size() - 1) + "ieth";
    return words + last + "th";
}

// The reading of a number token (words separated by spaces; empty when the
// number cannot be spelled).
std::string read_number(const std::string& token) {
    const std::string lowered = lower(token);
    const bool ordinal = lowered.size() >= 2 && (ends_with(lowered, "st") || ends_with(lowered, "nd") ||
                                                 ends_with(lowered, "rd") || ends_with(lowered, "th"));
    std::string digits = records::keep_digits_and_dots(lowered);
    while (!digits.empty() && digits.back() == '.') digits.pop_back();
    const std::size_t dot = digits.find('.');
    // Digits behind the point are read singly, so zeros are kept: "1.05" becomes "one point zero
    // five". Further dots are skipped, so "1.2.3" becomes "one point two three". This branch comes
    // before the ordinal one, so an ending such as "th" has no effect on a decimal.
    if (dot != std::string::npos) {
        std::string reading;
        if (auto whole = parse_u64(std::string_view(digits).substr(0, dot))) reading = number_to_words(*whole);
        reading += " point ";
        bool first = true;
        for (char c : std::string_view(digits).substr(dot + 1)) {
            if (c < '0' || c > '9') continue;
            if (!first) reading += ' ';
            reading += kOnes[c - '0'];
            first = false;
        }
        return reading;
    }
    const auto value = parse_u64(digits);
    // A number too large for 64 bits has no reading, and spoken_words then adds no word for it.
    if (!value) return {};
    const std::uint64_t n = *value;
    // Four bare digits in this range are read as a year: 1984 is "nineteen eighty four", 1905
    // "nineteen oh five", 1900 "nineteen hundred". 2000 to 2009 are left to the plain reading,
    // "two thousand five". The length test keeps "1,984" out, since its comma makes it five
    // characters long.
    if (!ordinal && n >= 1100 && n <= 2099 && !(n >= 2000 && n <= 2009) && lowered.size() == 4) {
        const std::uint64_t hi = n / 100;
        const std::uint64_t lo = n % 100;
        if (lo == 0) return number_to_words(hi) + " hundred";
        if (lo < 10) return number_to_words(hi) + " oh " + number_to_words(lo);
        return number_to_words(hi) + " " + number_to_words(lo);
    }
    if (ordinal) return ordinal_of(number_to_words(n));
    return number_to_words(n);
}

// ---- pronunciation ------------------------------------------------------------

using Phonemes = std::vector<std::string>;

bool is_voiceless(std::string_view p) { return p == "P" || p == "T" || p == "K" || p == "F" || p == "TH"; }
bool is_sibilant(std::string_view p) {
    return p == "S" || p == "Z" || p == "SH" || p == "ZH" || p == "CH" || p == "JH";
}

struct SuffixRule {
    std::string_view suffix;
    char kind;  // s, d, e (past -ed), i (-ing), l (-ly)
};
// Tried from the front. A rule whose stems are not in the dictionary passes the word on to the
// next rule.
constexpr std::array<SuffixRule, 7> kSuffixRules = {
    {{"'s", 's'}, {"s'", 's'}, {"s", 's'}, {"'d", 'd'}, {"ed", 'e'}, {"ing", 'i'}, {"ly", 'l'}}};

// The sound of the ending depends on the last phoneme of the stem. For the plural kind, a stem
// ending in S gets a whole syllable, IH0 Z, one ending in T gets S, and one ending in G or a vowel
// gets Z.
void append_ending(Phonemes& out, char kind) {
    const std::string last = out.empty() ? std::string() : out.back();
    switch (kind) {
        case 's':
            if (is_sibilant(last)) {
                out.insert(out.end(), {"IH0", "Z"});
            } else if (is_voiceless(last)) {
                out.push_back("S");
            } else {
                out.push_back("Z");
            }
            break;
        case 'd':
            out.push_back("D");
            break;
        case 'e':
            // After T or D the ending needs a vowel of its own to be heard, as in "wanted"; after
            // K, as in "walked", it is a plain T.
            if (last == "T" || last == "D") {
                out.insert(out.end(), {"IH0", "D"});
            } else if (is_voiceless(last)) {
                out.push_back("T");
            } else {
                out.push_back("D");
            }
            break;
        case 'i':
            out.insert(out.end(), {"IH0", "NG"});
            break;
        case 'l':
            out.insert(out.end(), {"L", "IY0"});
            break;
    }
}

std::optional<Phonemes> by_suffix(const PronunciationDictionary& dictionary, const std::string& key) {
    for (const SuffixRule& rule : kSuffixRules) {
        // The suffix test comes first, so the subtraction cannot wrap below zero. The stem must
        // keep at least two bytes, which stops "is" from being taken for "i" with an s.
        if (!ends_with(key, rule.suffix) || key.size() - rule.suffix.size() < 2) continue;
        const std::string stem = key.substr(0, key.size() - rule.suffix.size());
        std::vector<std::string> candidates{stem};
        if (rule.kind == 'e' || rule.kind == 'i') {
            // Undoes the spelling changes that these endings cause: "making" tries "mak", then
            // "make", and "running" tries "runn", "runne", then "run" with the doubled letter
            // reduced. The first candidate in the dictionary wins.
            candidates.push_back(stem + "e");
            if (stem.size() > 2 && stem[stem.size() - 1] == stem[stem.size() - 2]) {
                candidates.push_back(stem.substr(0, stem.size() - 1));
            }
        }
        for (const std::string& candidate : candidates) {
            auto found = dictionary.entries.find(candidate);
            if (found == dictionary.entries.end()) continue;
            // A copy, because the ending is added to it and the dictionary entry must stay as it
            // is.
            Phonemes out = found->second;
            append_ending(out, rule.kind);
            return out;
        }
    }
    return std::nullopt;
}

// y counts as a vowel here, which affects the silent e test and the skipping of doubled letters in
// letter_to_sound.
bool is_vowel_letter(char32_t c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c == 'y'; }

// An empty second phoneme means that the pair makes a single sound, and two empty ones, as for
// "gh", that it is silent.
struct PairRule {
    std::string_view letters;
    std::array<std::string_view, 2> phonemes;
    bool word_start_only;
};
// Tried before the single letters, so "sh" does not fall apart into S and HH. Pairs marked for the
// word start, such as "kn", are read letter by letter elsewhere. The vowels are given full stress
// here, and letter_to_sound lowers the later ones.
constexpr std::array<PairRule, 30> kPairRules = {{
    {"sh", {"SH", ""}, false},  {"ch", {"CH", ""}, false},  {"th", {"TH", ""}, false},  {"ph", {"F", ""}, false},
    {"ck", {"K", ""}, false},   {"ng", {"NG", ""}, false},  {"qu", {"K", "W"}, false},  {"wh", {"W", ""}, false},
    {"gh", {"", ""}, false},    {"kn", {"N", ""}, true},    {"gn", {"N", ""}, true},    {"wr", {"R", ""}, true},
    {"oo", {"UW1", ""}, false}, {"ee", {"IY1", ""}, false}, {"ea", {"IY1", ""}, false}, {"ie", {"IY1", ""}, false},
    {"ai", {"EY1", ""}, false}, {"ay", {"EY1", ""}, false}, {"oa", {"OW1", ""}, false}, {"ow", {"OW1", ""}, false},
    {"ou", {"AW1", ""}, false}, {"oi", {"OY1", ""}, false}, {"oy", {"OY1", ""}, false}, {"au", {"AO1", ""}, false},
    {"aw", {"AO1", ""}, false}, {"ar", {"AA1", "R"}, false}, {"or", {"AO1", "R"}, false}, {"er", {"ER1", ""}, false},
    {"ir", {"ER1", ""}, false}, {"ur", {"ER1", ""}, false},
}};

// The last resort, for words that neither the dictionary nor a known stem covers. At each position
// it tries three letters, then a pair, then a single letter, and moves on by what it used. It
// expects lower case, since other characters are skipped; a word without usable letters gives an
// empty list.
Phonemes letter_to_sound(const std::string& key) {
    const std::u32string c = code_points(key);
    const std::size_t n = c.size();
    Phonemes out;
    auto emit = [&out](std::string_view p) {
        if (!p.empty()) out.emplace_back(p);
    };
    // A word ending in a consonant and e may lengthen the vowel before that consonant. In "make"
    // the vowel sits at index n - 3 = 1 and becomes EY1, giving M EY1 K. A vowel already taken by
    // a pair, like the "or" of "more", is not affected.
    const bool magic_e = n >= 3 && c[n - 1] == 'e' && !is_vowel_letter(c[n - 2]);
    std::size_t i = 0;
    while (i < n) {
        if (i + 3 <= n) {
            if (c[i] == 't' && c[i + 1] == 'c' && c[i + 2] == 'h') {
                emit("CH");
                i += 3;
                continue;
            }
            if (c[i] == 'i' && c[i + 1] == 'g' && c[i + 2] == 'h') {
                emit("AY1");
                i += 3;
                continue;
            }
        }
        if (i + 2 <= n) {
            bool matched = false;
            for (const PairRule& rule : kPairRules) {
                if (rule.word_start_only && i != 0) continue;
                if (c[i] != static_cast<char32_t>(rule.letters[0]) || c[i + 1] != static_cast<char32_t>(rule.letters[1]))
                    continue;
                emit(rule.phonemes[0]);
                emit(rule.phonemes[1]);
                matched = true;
                break;
            }
            if (matched) {
                i += 2;
                continue;
            }
        }
        const char32_t letter = c[i];
        // Apostrophes, accented letters and letters of other scripts have no rule and stay silent.
        if (letter < 'a' || letter > 'z') {
            ++i;
            continue;
        }
        const bool magic = magic_e && i == n - 3;
        // c and g soften before e, i and y: "cent" starts with S and "cat" with K.
        const bool soft = i + 1 < n && (c[i + 1] == 'e' || c[i + 1] == 'i' || c[i + 1] == 'y');
        switch (letter) {
            case 'a': emit(magic ? "EY1" : "AE1"); break;
            case 'b': emit("B"); break;
            case 'c': emit(soft ? "S" : "K"); break;
            case 'd': emit("D"); break;
            case 'e':
                // A last e is silent in words of three letters or more; shorter words keep it so
                // that their vowel is not lost.
                if (!(i == n - 1 && n >= 3)) emit(magic ? "IY1" : "EH1");
                break;
            case 'f': emit("F"); break;
            case 'g': emit(soft ? "JH" : "G"); break;
            case 'h': emit("HH"); break;
            case 'i': emit(magic ? "AY1" : "IH1"); break;
            case 'j': emit("JH"); break;
            case 'k':
            case 'q': emit("K"); break;
            case 'l': emit("L"); break;
            case 'm': emit("M"); break;
            case 'n': emit("N"); break;
            case 'o': emit(magic ? "OW1" : "AA1"); break;
            case 'p': emit("P"); break;
            case 'r': emit("R"); break;
            case 's': emit("S"); break;
            case 't': emit("T"); break;
            case 'u': emit(magic ? "UW1" : "AH1"); break;
            case 'v': emit("V"); break;
            case 'w': emit("W"); break;
            case 'x':
                emit("K");
                emit("S");
                break;
            // y is a consonant at the start ("yes"), a weak IY at the end ("happy") and a short
            // vowel in between ("gym").
            case 'y': emit(i == 0 ? "Y" : (i == n - 1 ? "IY0" : "IH1")); break;
            case 'z': emit("Z"); break;
        }
        ++i;
        // A doubled consonant is one sound, so its second letter is skipped: "hammer" has a single
        // M. Two equal vowels are not merged here.
        if (!is_vowel_letter(letter) && i < n && c[i] == letter) ++i;
    }
    bool stressed = false;
    // The rules above mark vowels as stressed one by one, but a word should carry one main stress.
    // The first vowel keeps its digit and later ones drop to 0, so "hammer" ends as HH AE1 M ER0.
    for (std::string& p : out) {
        if (p.empty() || !is_digit(static_cast<char32_t>(p.back()))) continue;
        if (stressed) p.back() = '0';
        stressed = true;
    }
    return out;
}

// The word must be lower case, as the dictionary keys are. Apostrophes at the edges are removed
// before the lookup, while those inside stay, so "don't" can be found as it is.
Phonemes pronounce(const PronunciationDictionary& dictionary, const std::string& word) {
    std::size_t from = 0;
    std::size_t to = word.size();
    while (from < to && word[from] == '\'') ++from;
    while (to > from && word[to - 1] == '\'') --to;
    const std::string key = word.substr(from, to - from);
    // With an empty dictionary there are no stems to find either, so the spelling rules do all the
    // work.
    if (!dictionary.entries.empty()) {
        auto found = dictionary.entries.find(key);
        if (found != dictionary.entries.end()) return found->second;
        if (auto inflected = by_suffix(dictionary, key)) return std::move(*inflected);
    }
    return letter_to_sound(key);
}

// ---- IPA ----------------------------------------------------------------------

bool ends_in_digit(std::string_view p) { return !p.empty() && p.back() >= '0' && p.back() <= '9'; }

struct Symbol {
    std::string_view name;
    std::string_view ipa;
};
// AH, ER, IY and UW are absent because their symbol depends on stress, and append_ipa chooses it.
// A name found in neither place adds no symbol.
constexpr std::array<Symbol, 35> kSymbols = {{
    {"AA", "ɑː"}, {"AE", "æ"},  {"AO", "ɔː"}, {"AW", "aʊ"}, {"AY", "aɪ"}, {"EH", "ɛ"},  {"EY", "eɪ"},
    {"IH", "ɪ"},  {"OW", "oʊ"}, {"OY", "ɔɪ"}, {"UH", "ʊ"},  {"CH", "tʃ"}, {"DH", "ð"},  {"HH", "h"},
    {"JH", "dʒ"}, {"NG", "ŋ"},  {"SH", "ʃ"},  {"TH", "θ"},  {"ZH", "ʒ"},  {"B", "b"},   {"F", "f"},
    {"G", "ɡ"},   {"K", "k"},   {"L", "l"},   {"M", "m"},   {"N", "n"},   {"P", "p"},   {"R", "ɹ"},
    {"S", "s"},   {"V", "v"},   {"W", "w"},   {"Y", "j"},   {"Z", "z"},   {"D", "d"},   {"T", "t"},
}};

void append_ipa(std::string& out, const std::string& word, const Phonemes& phonemes) {
    const bool function_word = is_function_word(word);
    const std::size_t count = phonemes.size();
    for (std::size_t k = 0; k < count; ++k) {
        std::string_view p = phonemes[k];
        // Stays -1 for phonemes without a digit, which keeps consonants apart from vowels with
        // stress 0.
        int stress = -1;  // none
        if (ends_in_digit(p)) {
            stress = p.back() - '0';
            p.remove_suffix(1);
        }
        // The stress mark goes directly before the vowel, not before the syllable: HH AE1 M ER0
        // becomes "hˈæmɚ".
        if (!function_word) {
            if (stress == 1) out += "ˈ";
            if (stress == 2) out += "ˌ";
        }
        if (p.empty() || p.size() > 2) continue;
        if (p == "AH") {
            // AH is weakened when unstressed, and in function words even when the dictionary
            // stresses it, so "but" gets "ə" where "cut" gets "ʌ".
            const bool reduced = stress == 0 || (stress >= 0 && function_word);
            if (!reduced) {
                out += "ʌ";
                continue;
            }
            // A weak AH that opens a word before the main stress gets a symbol of its own: AH0 B
            // AW1 T gives "ɐbˈaʊt". Elsewhere, and in the one-sound word "a", it is "ə".
            bool later_primary = false;
            for (std::size_t j = k + 1; j < count; ++j) {
                if (!phonemes[j].empty() && phonemes[j].back() == '1') later_primary = true;
            }
            out += (k == 0 && count > 1 && later_primary) ? "ɐ" : "ə";
        } else if (p == "ER") {
            out += stress == 0 ? "ɚ" : "ɜː";
        } else if (p == "IY") {
            out += stress == 0 ? "i" : "iː";
        } else if (p == "UW") {
            out += stress == 0 ? "u" : "uː";
        } else if ((p == "T" || p == "D") && k > 0 && k + 1 < count && ends_in_digit(phonemes[k - 1]) &&
                   !phonemes[k + 1].empty() && phonemes[k + 1].back() == '0') {
            // T or D between a vowel and an unstressed vowel becomes a flap: W AO1 T ER0 gives
            // "wˈɔːɾɚ". In "attack" the vowel that follows is stressed, so the T stays.
            out += "ɾ";
        } else {
            for (const Symbol& s : kSymbols) {
                if (s.name == p) {
                    out += s.ipa;
                    break;
                }
            }
        }
    }
}

// The space is added in front of a word rather than behind it, so a mark that follows sits close
// to the word and the result has no trailing space. A word without phonemes leaves no space
// either.
void append_word(std::string& out, const PronunciationDictionary& dictionary, const std::string& word) {
    const Phonemes phonemes = pronounce(dictionary, word);
    if (phonemes.empty()) return;
    if (!out.empty() && out.back() != ' ') out += ' ';
    append_ipa(out, word, phonemes);
}

}  // namespace

// Reads one entry per line, a word followed by its phonemes, with "#" starting a comment. Lines
// with fewer than two fields are skipped, and a carriage return counts as space, so both kinds of
// line ending work.
PronunciationDictionary parse_pronunciation_dict(std::string_view text) {
    PronunciationDictionary dictionary;
    dictionary.entries.reserve(135000);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        // May step one past the end when the last line has no line break; the loop condition then
        // stops.
        at = end + 1;
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        std::vector<std::string_view> fields;
        std::size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && is_ascii_space(line[i])) ++i;
            const std::size_t start = i;
            while (i < line.size() && !is_ascii_space(line[i])) ++i;
            if (i > start) fields.push_back(line.substr(start, i - start));
        }
        if (fields.size() < 2) continue;
        // A bracket in the word marks a further pronunciation, such as "read(2)"; only the
        // unmarked one is used.
        if (fields[0].find('(') != std::string_view::npos) continue;
        std::string word = lower(fields[0]);
        // Tested after lower-casing, so entries that differ only in case count as the same word
        // and the first one is kept.
        if (dictionary.entries.count(word)) continue;
        // The fields are views into the text, so they are copied into strings and the dictionary
        // can outlive the text.
        std::vector<std::string> phonemes(fields.begin() + 1, fields.end());
        dictionary.entries.emplace(std::move(word), std::move(phonemes));
    }
    return dictionary;
}

// Builds the reading by recursion on quotient and remainder, without hyphens or "and": 1234567 is
// "one million two hundred thirty four thousand five hundred sixty seven". A remainder of 0 is
// left out, so 300 is not "three hundred zero". Beyond the largest scale the quotient grows
// instead: 10 to the power of 15 is "one thousand trillion".
std::string number_to_words(std::uint64_t n) {
    if (n < 20) return std::string(kOnes[n]);
    if (n < 100) {
        std::string out(kTens[n / 10]);
        if (n % 10) out += " " + std::string(kOnes[n % 10]);
        return out;
    }
    if (n < 1000) {
        std::string out = std::string(kOnes[n / 100]) + " hundred";
        if (n % 100) out += " " + number_to_words(n % 100);
        return out;
    }
    for (const Scale& scale : kScales) {
        if (n < scale.value) continue;
        std::string out = number_to_words(n / scale.value) + " " + std::string(scale.word);
        if (n % scale.value) out += " " + number_to_words(n % scale.value);
        return out;
    }
    return {};
}

std::vector<std::string> spoken_words(std::string_view text) {
    std::vector<std::string> words;
    for (const Token& token : tokenize(text)) {
        switch (token.kind) {
            case Token::Mark:
                words.push_back(token.text);
                break;
            case Token::Word:
                words.push_back(lower(token.text));
                break;
            case Token::Number: {
                // The reading is split at its spaces because pronounce looks up single words;
                // "twenty one" as a whole would not be a dictionary key.
                const std::string reading = read_number(token.text);
                std::size_t i = 0;
                while (i < reading.size()) {
                    while (i < reading.size() && reading[i] == ' ') ++i;
                    const std::size_t start = i;
                    while (i < reading.size() && reading[i] != ' ') ++i;
                    if (i > start) words.push_back(reading.substr(start, i - start));
                }
                break;
            }
        }
    }
    return words;
}

std::string text_to_phonemes(const PronunciationDictionary& dictionary, std::string_view text) {
    std::string out;
    for (const std::string& word : spoken_words(text)) {
        // Marks are copied without a space before them, and append_word puts one before the next
        // word, so two words around a comma come out as "x, y". A one-letter word such as "a"
        // fails the test and is pronounced.
        if (word.size() == 1 && is_mark(static_cast<unsigned char>(word[0]))) {
            out += word;
        } else {
            append_word(out, dictionary, word);
        }
    }
    return out;
}

}  // namespace orvik::fast_g2p
