// Text preparation and chunking: the clean-up steps in their order and the
// cut into chunks by token counts.
#include <gtest/gtest.h>

#include <stdexcept>

#include "base/error.h"
#include "speech-model/text/pause.h"

namespace orvik::speech {
namespace {

// Pins exact results of prepare_text, which cleans a text, and split_text_chunks, which cuts one
// into pieces for speech. The chunk tests pass in token counters of their own, so each cut follows
// from simple arithmetic against a limit of 50 tokens. Chunk texts are compared after clean-up,
// which is why expected chunks start with a capital and end in a mark even where the input has
// neither.
const std::string kEight(8, ' ');

TEST(SpeechPrepare, CleansTextStepByStep) {
    struct Case {
        std::string in, out;
    };
    // The rows show how the steps interact. A text of fewer than five words gets the eight spaces.
    // A valid pause mark becomes a space, and pairs of spaces are halved in a single pass, so both
    // three and four spaces leave two. The full stop is added after a letter or number, ½
    // included, but not after a quote or bracket.
    for (const Case& c : {
             Case{"", "."},
             Case{"   ", "."},
             Case{"[pause:2s]", "."},
             Case{" [pause:250ms]\t", "."},
             Case{"hello world", kEight + "Hello world."},
             Case{"Hello there, how are you today", "Hello there, how are you today."},
             Case{"Is it?", kEight + "Is it?"},
             Case{"He said \"one two three four five\"", "He said \"one two three four five\""},
             Case{"a b c d (e)", "A b c d (e)"},
             Case{"one\r\ntwo three four five", "One two three four five."},
             Case{"one\rtwo", kEight + "One two."},
             Case{"a    b c d e", "A  b c d e."},
             Case{"a   b c d e", "A  b c d e."},
             Case{"a[pause:1.5s]b c d e", "A b c d e."},
             Case{"a [pause:1.s] b c d", "A [pause:1.s] b c d."},
             Case{"a [pause:ms] [pause:3m] b", kEight + "A [pause:ms] [pause:3m] b."},
             Case{"x [pause:12ms][pause:3s] y", kEight + "X  y."},
             Case{"\xC3\x9F is sharp", kEight + "SS is sharp."},
             Case{"\xC3\xA9t\xC3\xA9", kEight + "\xC3\x89t\xC3\xA9."},
             Case{"\xC3\x89t\xC3\xA9 42", kEight + "\xC3\x89t\xC3\xA9 42."},
             Case{"1 2 3 4 5 \xC2\xBD", "1 2 3 4 5 \xC2\xBD."},
             Case{"\xE2\x80\x83wide\xE2\x80\x83space\xE2\x80\x83", kEight + "Wide\xE2\x80\x83space."},
             Case{"bad \xFF byte", kEight + "Bad \xEF\xBF\xBD byte."},
         }) {
        EXPECT_EQ(prepare_text(c.in), c.out) << c.in;
    }
}

// Tokens of a text: one per word, times `per_word`.
TokenCounter words_times(std::size_t per_word) {
    // The count is captured by value because the returned lambda outlives this call. A run of
    // spaces separates words once, so "a  b" at 30 per word gives 60.
    return [per_word](std::string_view text) {
        std::size_t words = 0;
        bool in_word = false;
        for (char c : text) {
            const bool space = c == ' ';
            if (!space && !in_word) ++words;
            in_word = !space;
        }
        return words * per_word;
    };
}

// No space follows the last word, so a mark appended to the result joins that word and leaves the
// count unchanged.
std::string words(std::size_t n, std::string_view word = "w") {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out += ' ';
        out += word;
    }
    return out;
}

std::size_t word_count(const std::string& text) { return words_times(1)(text); }

TEST(SpeechChunks, SentencesAreJoinedWhileTheyFit) {
    // Thirty words each: two make 60 tokens and stay apart. The second keeps its small "w", since
    // clean-up capitalises just the start of the whole text.
    const std::string s30 = words(29) + " end.";
    EXPECT_EQ(split_text_chunks(s30 + " " + s30, words_times(1)),
              (std::vector<std::string>{"W" + s30.substr(1), s30}));

    // 10 + 19 + 19 = 48 tokens, so all three sentences share one chunk.
    const std::string joined = "A " + words(9) + ". " + words(19) + "! " + words(19) + "?";
    EXPECT_EQ(split_text_chunks(joined, words_times(1)), (std::vector<std::string>{joined}));
}

TEST(SpeechChunks, SentenceEndsCutAtEveryMark) {
    EXPECT_EQ(split_text_chunks("Wait...", words_times(30)), (std::vector<std::string>{"Wait.", ".", "."}));
    // The answer is 30 even for a joined text, so the cut shows that sentence counts are added up:
    // 30 + 30 is over 50.
    const TokenCounter thirty = [](std::string_view) -> std::size_t { return 30; };
    EXPECT_EQ(split_text_chunks("It costs 3.5 now", thirty),
              (std::vector<std::string>{"It costs 3.", "5 now."}));
    // The eight spaces of a short text do not reach the chunk.
    EXPECT_EQ(split_text_chunks("hi", words_times(1)), (std::vector<std::string>{"Hi."}));
    EXPECT_EQ(split_text_chunks("a; b: c", words_times(1)), (std::vector<std::string>{"A; b: c."}));
}

TEST(SpeechChunks, LongSentenceGoesInRunsAndHalves) {
    // 120 words at two tokens each: runs of 35, 35, 35 and 15 words; a run
    // of 35 (70 tokens) is emitted as 17 and 18 words.
    const std::string before = "Short one here.";
    // Four tokens would fit beside the last run's 30, yet a long sentence's runs are not joined
    // with its neighbours.
    const std::string after = "And after.";
    const std::string text = before + " " + words(120) + ". " + after;
    const auto chunks = split_text_chunks(text, words_times(2));
    ASSERT_EQ(chunks.size(), 9u);
    EXPECT_EQ(chunks[0], before);
    std::vector<std::size_t> sizes;
    for (std::size_t i = 1; i < 8; ++i) sizes.push_back(word_count(chunks[i]));
    EXPECT_EQ(sizes, (std::vector<std::size_t>{17, 18, 17, 18, 17, 18, 15}));
    EXPECT_EQ(chunks[7], words(14) + " w.");
    EXPECT_EQ(chunks[8], after);

    // A run that fits is one chunk: 120 words at one token each over 50.
    const auto runs = split_text_chunks(words(120), words_times(1));
    std::vector<std::size_t> run_sizes;
    for (const auto& c : runs) run_sizes.push_back(word_count(c));
    EXPECT_EQ(run_sizes, (std::vector<std::size_t>{35, 35, 35, 15}));
}

TEST(SpeechChunks, FailedCountsCountAsAFullChunk) {
    // With each count taken as a full chunk, no sentence has room for another, and none is long
    // enough to be cut into runs.
    const TokenCounter failing = [](std::string_view) -> std::size_t { throw Error("no tokenizer"); };
    EXPECT_EQ(split_text_chunks("One. Two. Three", failing), (std::vector<std::string>{"One.", "Two.", "Three."}));

    // The sentence counts over 50 but its runs fail to count: each run is one chunk.
    const std::string sentence = words(40) + ".";
    const TokenCounter runs_fail = [&](std::string_view text) -> std::size_t {
        // Clean-up changes just the first letter's case here, so the whole sentence keeps its 80
        // bytes and is recognised by size. A run of 35 words has 69 bytes and throws.
        if (text.size() != sentence.size()) throw std::runtime_error("no");
        return 80;
    };
    const auto chunks = split_text_chunks(sentence, runs_fail);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(word_count(chunks[0]), 35u);
    EXPECT_EQ(word_count(chunks[1]), 5u);
}

}  // namespace
}  // namespace orvik::speech
