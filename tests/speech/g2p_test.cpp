// English grapheme-to-phoneme: dictionary parsing, the words spoken for a
// text, and the IPA of dictionary words, inflected forms and rule-made words.
#include "commands/fast_g2p/g2p.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvik::fast_g2p {
namespace {

// The order of the "read" lines matters: the numbered variant comes first and must be skipped, the
// upper-case line must win, and the last one must not replace it. Other lines try a trailing
// comment, a word without phonemes, a carriage return and a non-ASCII capital. Changing a line can
// alter the entry count checked below and the phonemes expected further down.
const char* const kFixture =
    ";;; a comment line of the public file\n"
    "# a comment line\n"
    "read(2)  R EH1 D\n"
    "READ  R IY1 D\n"
    "read  R EH1 D\n"
    "word  W ER1 D # note\n"
    "lonely\n"
    "cat  K AE1 T\r\n"
    "hello  HH AH0 L OW1\n"
    "world  W ER1 L D\n"
    "the  DH AH0\n"
    "a  AH0\n"
    "of  AH1 V\n"
    "her  HH ER1\n"
    "about  AH0 B AW1 T\n"
    "butter  B AH1 T ER0\n"
    "dog  D AO1 G\n"
    "dogs  D AO1 G Z\n"
    "kiss  K IH1 S\n"
    "walk  W AO1 K\n"
    "want  W AA1 N T\n"
    "make  M EY1 K\n"
    "run  R AH1 N\n"
    "quick  K W IH1 K\n"
    "don't  D OW1 N T\n"
    "tis  T IH1 Z\n"
    "dollars  D AA1 L ER0 Z\n"
    "five  F AY1 V\n"
    "percent  P ER0 S EH1 N T\n"
    "and  AH0 N D\n"
    "greenhouse  G R IY1 N HH AW2 S\n"
    "\xC3\x89T\xC3\x89  EY0 T EY1\n";

const PronunciationDictionary& fixture() {
    // Parsed on the first call and kept until the program ends, so the returned reference stays
    // valid across tests.
    static const PronunciationDictionary d = parse_pronunciation_dict(kFixture);
    return d;
}

TEST(PronunciationDictionary, KeepsTheFirstPlainEntryOfEachWord) {
    const auto& e = fixture().entries;
    EXPECT_EQ(e.at("read"), (std::vector<std::string>{"R", "IY1", "D"}));
    EXPECT_EQ(e.at("word"), (std::vector<std::string>{"W", "ER1", "D"}));
    EXPECT_EQ(e.at("cat"), (std::vector<std::string>{"K", "AE1", "T"}));
    EXPECT_EQ(e.at("\xC3\xA9t\xC3\xA9"), (std::vector<std::string>{"EY0", "T", "EY1"}));  // lower-cased
    EXPECT_EQ(e.count("read(2)"), 0u);
    EXPECT_EQ(e.count("lonely"), 0u);
    EXPECT_EQ(e.count(";;;"), 1u);  // only "#" starts a comment
    // The fixture has 32 lines. Four leave no entry of their own: the "#" line, "read(2)", the
    // second plain "read" and "lonely".
    EXPECT_EQ(e.size(), 28u);
    EXPECT_TRUE(parse_pronunciation_dict("").entries.empty());
    EXPECT_TRUE(parse_pronunciation_dict("\n\n  \n# x\n").entries.empty());
}

// Trillion is the largest scale word, so whatever lies above it is spelled as a number of
// trillions: 10^15 is "one thousand trillion". The last case is the largest 64-bit value, which
// guards against overflow at the top of the range.
TEST(NumberToWords, SpellsCardinals) {
    struct Case {
        std::uint64_t n;
        const char* words;
    };
    for (const Case& c : {Case{0, "zero"}, Case{13, "thirteen"}, Case{40, "forty"}, Case{42, "forty two"},
                          Case{100, "one hundred"}, Case{305, "three hundred five"}, Case{1000, "one thousand"},
                          Case{1200007, "one million two hundred thousand seven"},
                          Case{1000000000000000ULL, "one thousand trillion"},
                          Case{18446744073709551615ULL,
                               "eighteen million four hundred forty six thousand seven hundred forty four trillion "
                               "seventy three billion seven hundred nine million five hundred fifty one thousand "
                               "six hundred fifteen"}}) {
        EXPECT_EQ(number_to_words(c.n), c.words) << c.n;
    }
}

// An empty list and a list holding one empty string both give "", so this form cannot tell them
// apart.
std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : "|") + w;
    return out;
}

TEST(SpokenWords, SplitsWordsNumbersAndMarks) {
    struct Case {
        const char* text;
        const char* words;  // separated by |
    };
    // Plain four-digit numbers may be read as years: 1905 is "nineteen oh five" and 2010 "twenty
    // ten", but 2005 stays a cardinal. A comma between digits is dropped and rules out the year
    // reading, as in 1,984; an ordinal ending rules it out too, and changes just the last word.
    // Digits after a point are read one by one. A whole number too large for 64 bits is left out,
    // while its decimals are still spoken.
    const Case cases[] = {
        {"", ""},
        {" \t\"()-/ \xD9\xA3\xD9\xA4 ", ""},  // symbols and digits of another script
        {"Hello,world", "hello|,|world"},
        {"Hello, world!", "hello|,|world|!"},
        {"don't 'tis dogs'", "don't|tis|dogs"},
        {"rock'n'roll", "rock'n'roll"},
        {"$5", "dollars|five"},
        {"5%", "five|percent"},
        {"&", "and"},
        {"Mr. Smith; USA: ok?", "mr|.|smith|;|usa|:|ok|?"},
        {"1st 2nd 3rd 4th 5th 8th 9th 12th 20th", "first|second|third|fourth|fifth|eighth|ninth|twelfth|twentieth"},
        {"4TH 11th 21st 22nd 100th", "fourth|eleventh|twenty|first|twenty|second|one|hundredth"},
        {"1stly", "one|stly"},
        {"2000 2005 2010 1100 2100", "two|thousand|two|thousand|five|twenty|ten|eleven|hundred|two|thousand|one|hundred"},
        {"1900 1905 1984 2024", "nineteen|hundred|nineteen|oh|five|nineteen|eighty|four|twenty|twenty|four"},
        {"1,984", "one|thousand|nine|hundred|eighty|four"},
        {"007", "seven"},
        {"3.50", "three|point|five|zero"},
        {"1.2.3", "one|point|two|three"},
        {"3.14.", "three|point|one|four|."},
        {"1,5", "fifteen"},
        {"1984th", "one|thousand|nine|hundred|eighty|fourth"},
        {"at 123456789012345678901 now", "at|now"},
        {"99999999999999999999.5", "point|five"},
        {"Wait, what.", "wait|,|what|."},
        {"\xC3\x89T\xC3\x89 \xD0\x9C\xD0\xB8\xD1\x80", "\xC3\xA9t\xC3\xA9|\xD0\xBC\xD0\xB8\xD1\x80"},
    };
    for (const Case& c : cases) EXPECT_EQ(joined(spoken_words(c.text)), c.words) << c.text;
}

// The stress mark stands directly before the vowel, not before the syllable: HH AH0 L OW1 has it
// after the l. Words are joined by one space, and a punctuation mark attaches to the word before
// it, whether or not the text had a space there.
TEST(TextToPhonemes, WritesIpaWithStressAndMarks) {
    struct Case {
        const char* text;
        const char* phonemes;
    };
    // Some literals are split in two because a hex escape takes in every hex digit that follows:
    // "\x90" directly followed by b would be read as one longer escape. The inflected cases need
    // their base word in the fixture but not the form itself. The ending follows the base's last
    // sound: "walked" ends in t, "wanted" in a full extra syllable. "making" must find "make"
    // again, and "running" must lose its doubled n.
    const Case cases[] = {
        {"Hello, world!", "h\xC9\x99l\xCB\x88o\xCA\x8A, w\xCB\x88\xC9\x9C\xCB\x90ld!"},
        {"Hello,world", "h\xC9\x99l\xCB\x88o\xCA\x8A, w\xCB\x88\xC9\x9C\xCB\x90ld"},
        {"", ""},
        {"?!", "?!"},
        {"the", "\xC3\xB0\xC9\x99"},
        {"a", "\xC9\x99"},
        {"of", "\xC9\x99v"},            // a function word: AH1 reduced, no stress mark
        {"her", "h\xC9\x9C\xCB\x90"},   // a function word: no stress mark
        {"about", "\xC9\x90" "b\xCB\x88" "a\xCA\x8At"},
        {"butter", "b\xCB\x88\xCA\x8C\xC9\xBE\xC9\x9A"},
        {"greenhouse", "\xC9\xA1\xC9\xB9\xCB\x88i\xCB\x90nh\xCB\x8C" "a\xCA\x8As"},
        {"don't", "d\xCB\x88o\xCA\x8Ant"},
        {"'tis", "t\xCB\x88\xC9\xAAz"},
        {"dogs'", "d\xCB\x88\xC9\x94\xCB\x90\xC9\xA1z"},
        {"$5", "d\xCB\x88\xC9\x91\xCB\x90l\xC9\x9Az f\xCB\x88" "a\xC9\xAAv"},
        {"5%", "f\xCB\x88" "a\xC9\xAAv p\xC9\x9As\xCB\x88\xC9\x9Bnt"},
        // Inflected forms of dictionary words.
        {"cats", "k\xCB\x88\xC3\xA6ts"},
        {"kiss's", "k\xCB\x88\xC9\xAAs\xC9\xAAz"},
        {"dog's", "d\xCB\x88\xC9\x94\xCB\x90\xC9\xA1z"},
        {"cat'd", "k\xCB\x88\xC3\xA6td"},
        {"walked", "w\xCB\x88\xC9\x94\xCB\x90kt"},
        {"wanted", "w\xCB\x88\xC9\x91\xCB\x90nt\xC9\xAA" "d"},
        {"dogged", "d\xCB\x88\xC9\x94\xCB\x90\xC9\xA1" "d"},
        {"making", "m\xCB\x88" "e\xC9\xAAk\xC9\xAA\xC5\x8B"},
        {"running", "\xC9\xB9\xCB\x88\xCA\x8Cn\xC9\xAA\xC5\x8B"},
        {"quickly", "kw\xCB\x88\xC9\xAAkli"},
        // Words the dictionary lacks: letter-to-sound rules.
        {"banana", "b\xCB\x88\xC3\xA6n\xC3\xA6n\xC3\xA6"},
        {"knight", "n\xCB\x88" "a\xC9\xAAt"},
        {"theme", "\xCE\xB8\xCB\x88i\xCB\x90m"},
        {"phone", "f\xCB\x88o\xCA\x8An"},
        {"city", "s\xCB\x88\xC9\xAA\xC9\xBEi"},
        {"gem", "d\xCA\x92\xCB\x88\xC9\x9Bm"},
        {"yes", "j\xCB\x88\xC9\x9Bs"},
        {"happy", "h\xCB\x88\xC3\xA6pi"},
        {"bell", "b\xCB\x88\xC9\x9Bl"},
        {"watch", "w\xCB\x88\xC3\xA6t\xCA\x83"},
        {"queen", "kw\xCB\x88i\xCB\x90n"},
        {"box", "b\xCB\x88\xC9\x91\xCB\x90ks"},
        {"USA", "\xCB\x88\xCA\x8Cs\xC3\xA6"},
        {"Mr.", "m\xC9\xB9."},
        {"be", "b\xC9\x9B"},  // not silent: a word of two letters; a function word: no mark
        // Other scripts: a dictionary word is spoken, an unknown one leaves nothing.
        {"\xC3\x89T\xC3\x89", "e\xC9\xAAt\xCB\x88" "e\xC9\xAA"},
        {"Hello \xD0\x9C\xD0\xB8\xD1\x80", "h\xC9\x99l\xCB\x88o\xCA\x8A"},
        {"\xD0\x9C\xD0\xB8\xD1\x80, world", ", w\xCB\x88\xC9\x9C\xCB\x90ld"},
        {"at 123456789012345678901 world", "\xC3\xA6t w\xCB\x88\xC9\x9C\xCB\x90ld"},
    };
    for (const Case& c : cases) EXPECT_EQ(text_to_phonemes(fixture(), c.text), c.phonemes) << c.text;
}

// Words the fixture knows now go through the letter rules, so results can differ: "the" loses its
// final e and, with no vowel left, carries no stress mark. In "1stly" the number is first turned
// into "one", which is then itself spelled out by rule.
TEST(TextToPhonemes, AnEmptyDictionaryUsesTheLetterRulesOnly) {
    const PronunciationDictionary empty;
    struct Case {
        const char* text;
        const char* phonemes;
    };
    for (const Case& c : {Case{"make", "m\xCB\x88" "e\xC9\xAAk"}, Case{"cats", "k\xCB\x88\xC3\xA6ts"},
                          Case{"kiss", "k\xCB\x88\xC9\xAAs"}, Case{"the", "\xCE\xB8"},
                          Case{"1stly", "\xCB\x88o\xCA\x8An stli"}}) {
        EXPECT_EQ(text_to_phonemes(empty, c.text), c.phonemes) << c.text;
    }
}

}  // namespace
}  // namespace orvik::fast_g2p
