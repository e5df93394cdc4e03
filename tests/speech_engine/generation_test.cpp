// Generation on the tiny generated model: frame counts from the chunk limits
// and the end of speech, repeatable samples under a fixed seed in both modes,
// chunks in order, cancellation and decoder failures.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "speech-model/conditioners/text.h"
#include "speech-model/models/flow_lm.h"
#include "speech-model/tensor/ops.h"
#include "speech-model/text/pause.h"
#include "speech-model/tts_model/generation.h"
#include "support/file_helpers.h"
#include "support/temp_home.h"
#include "tiny_model.h"

namespace orvik::speech {
namespace {

using orvik::testing::error_of;
using orvik::testing::TempDir;

// One frame of audio in samples. At the 24000 Hz that loading_test.cpp expects of the tiny model,
// 1920 samples are 80 ms. The size checks multiply their frame counts by it.
constexpr std::int64_t kSamplesPerFrame = 1920;
// Ten words, so 156 frames at most and 3 frames after the end of speech. The size checks below
// rest on that word count.
const char* const kTenWords = "one two three four five six seven eight nine ten.";

// Holds one installed model and its voice for a test. Each test calls install() first, since
// model_ is null until then, and picks through eos_bias when speech ends: +10 puts the
// end-of-speech score above the loader's threshold of -4 at the first step, -10 keeps it below for
// the whole chunk.
class Generation : public ::testing::Test {
protected:
    // Writes the files, then loads the model, then the voice, which needs the loaded model. A test
    // may call it again, as the loop over the 16-bit types does: the files in dir_ are written
    // anew and both members replaced.
    void install(const testing::GeneratedModelOptions& options) {
        testing::write_tiny_installation(dir_.path(), options);
        model_ = testing::load_tiny_model(dir_.path());
        voice_ = load_voice_state(*model_, dir_.path() / "voices" / "alba.safetensors");
    }
    // Seeds the noise before each call, because the generator's state carries over from one
    // generation to the next; the samples then depend on the seed and not on what ran before.
    // Returns the samples of the [1, samples] tensor as a flat vector, which tests can compare bit
    // for bit.
    std::vector<float> speak(std::string_view text, bool serial, std::uint64_t seed = 5) {
        seed_flow_noise(seed);
        GenerationOptions options;
        options.serial = serial;
        Tensor audio = generate_speech(*model_, text, voice_, options);
        EXPECT_EQ(audio.rank(), 2);
        EXPECT_EQ(audio.dim(0), 1);
        return audio.to_vector();
    }

    // Declared first, so destroyed last: the folder outlives the model and the voice loaded from
    // it.
    TempDir dir_;
    std::shared_ptr<const SpeechModel> model_;
    VoiceState voice_;
};

TEST(ChunkLimits, FollowTheWordCounts) {
    struct Case {
        const char* chunk;
        ChunkLimits limits;
    };
    // The expected values follow from the word count. Frames are 13 * (words + 2): 3 words give
    // 65, 10 give 156, 1 gives 39, 5 give 91. Blocks are those frames in groups of 8, rounded up:
    // 65 / 8 gives 9, 156 / 8 gives 20. Five words is the first count with 3 trailing frames
    // instead of 5.
    const Case cases[] = {
        {"Hello there you.", {65, 9, 5}},
        {kTenWords, {156, 20, 3}},
        {"Hi.", {39, 5, 5}},
        {"one two three four five.", {91, 12, 3}},
    };
    for (const auto& c : cases) {
        const ChunkLimits got = chunk_limits(prepare_text(c.chunk), c.chunk);
        EXPECT_EQ(got.max_frames, c.limits.max_frames) << c.chunk;
        EXPECT_EQ(got.max_blocks, c.limits.max_blocks) << c.chunk;
        EXPECT_EQ(got.frames_after_eos, c.limits.frames_after_eos) << c.chunk;
    }
    // Tabs, no-break spaces and em spaces part words just as blanks do, and blanks at either end
    // add no empty word.
    EXPECT_EQ(count_words("  a b\tc\u00A0d\u2003e "), 5u);
    EXPECT_EQ(count_words(""), 0u);
}

TEST_F(Generation, EndOfSpeechAtOnceGivesTheShortestChunk) {
    install({.eos_bias = 10.0f});
    for (bool serial : {false, true}) {
        // Signalled at step 0: 5 more frames below five words, else 3.
        EXPECT_EQ(speak("Hello there.", serial).size(), 6u * kSamplesPerFrame) << serial;
        // The frame of step 0 and the 3 after it make 4; the short text above gets 1 + 5 = 6.
        EXPECT_EQ(speak(kTenWords, serial).size(), 4u * kSamplesPerFrame) << serial;
    }
}

TEST_F(Generation, EndOfSpeechNeverGivesTheLongestChunk) {
    install({.eos_bias = -10.0f});
    // The end is not signalled, so the chunk runs to its limit: 13 * (3 + 2) = 65 frames.
    for (bool serial : {false, true}) EXPECT_EQ(speak("Hello there you.", serial).size(), 65u * kSamplesPerFrame);
}

TEST_F(Generation, FixedSeedRepeatsAndBothModesAgree) {
    install({.eos_bias = -10.0f});
    const std::vector<float> threaded = speak("Hello there.", false, 11);
    // Two words: 13 * (2 + 2) = 52 frames.
    ASSERT_EQ(threaded.size(), 52u * kSamplesPerFrame);
    EXPECT_EQ(speak("Hello there.", true, 11), threaded);
    EXPECT_EQ(speak("Hello there.", false, 11), threaded);  // the voice state was left as loaded
    // Shows that the seed reaches the samples; without this, a generator that ignored it would
    // pass the comparisons above.
    EXPECT_NE(speak("Hello there.", false, 12), threaded);
    float peak = 0;
    for (float s : threaded) peak = std::max(peak, std::abs(s));
    EXPECT_GT(peak, 0.0f);
}

TEST_F(Generation, SixteenBitWeightsSpeakAsTheSameWeightsWidened) {
    const std::string text =
        "This first sentence has quite a few words in it. And this second one has some more words.";
    for (DType dtype : {DType::BF16, DType::F16}) {
        install({.eos_bias = -10.0f, .dtype = dtype});
        // The weights must stay 16 bits wide in memory, or the test would compare two widened
        // models.
        EXPECT_EQ(model_->flow_lm.transformer.layers[0].linear1.weight.dtype(), dtype);
        const std::vector<float> narrow = speak(text, false, 8);
        EXPECT_EQ(speak(text, true, 8), narrow);

        // The same values in an F32 file: every tensor widened.
        TempDir wide_dir;
        // Supplies the tokenizer and the voice; its model.safetensors is replaced below by the
        // widened copy of the 16-bit weights.
        testing::write_tiny_installation(wide_dir.path(), {.eos_bias = -10.0f});
        const auto file = WeightFile::open(dir_.path() / "model.safetensors");
        std::vector<std::pair<std::string, Tensor>> widened;
        for (const auto& [name, entry] : file->entries()) widened.emplace_back(name, file->tensor(name, entry.shape));
        write_safetensors(wide_dir.path() / "model.safetensors", widened);
        const auto wide_model = testing::load_tiny_model(wide_dir.path());
        EXPECT_EQ(wide_model->flow_lm.transformer.layers[0].linear1.weight.dtype(), DType::F32);
        const VoiceState wide_voice = load_voice_state(*wide_model, wide_dir.path() / "voices" / "alba.safetensors");
        // speak() is tied to model_ and voice_, so the seeding and the threaded call are repeated
        // here by hand with the same seed, 8.
        seed_flow_noise(8);
        const std::vector<float> wide = generate_speech(*wide_model, text, wide_voice, {}).to_vector();
        // Must stop the test on a mismatch, because the loop below indexes narrow by wide's size.
        ASSERT_EQ(wide.size(), narrow.size());
        float peak = 0, largest = 0;
        for (std::size_t i = 0; i < wide.size(); ++i) {
            peak = std::max(peak, std::abs(wide[i]));
            largest = std::max(largest, std::abs(wide[i] - narrow[i]));
        }
        EXPECT_GT(peak, 0.0f);
        // The products sum in another order than OpenBLAS does, and the flow
        // model feeds each latent back in, so those roundings (about 1e-7 of
        // a product) grow over a chunk's frames; a weight read wrongly would
        // differ by the size of the signal itself.
        EXPECT_LE(largest, 1e-4f * std::max(1.0f, peak)) << "peak " << peak;
    }
}

TEST_F(Generation, LoadingAModelOrAVoiceDrawsNoNoise) {
    // Loading rehearses a generation; the samples after a seed must not
    // depend on whether the model and the voice were loaded after it.
    install({.eos_bias = -10.0f});
    // The reference run: here the seed is set after loading. Below, the seed comes first and
    // loading follows. The second run cannot go through speak(), which would seed again and hide
    // any noise drawn while loading.
    const std::vector<float> expected = speak("Hello there.", false, 11);
    seed_flow_noise(11);
    const std::shared_ptr<const SpeechModel> model = testing::load_tiny_model(dir_.path());
    const VoiceState voice = load_voice_state(*model, dir_.path() / "voices" / "alba.safetensors");
    GenerationOptions options;
    options.serial = false;
    EXPECT_EQ(generate_speech(*model, "Hello there.", voice, options).to_vector(), expected);
}

TEST_F(Generation, RandomEndOfSpeechIsRepeatableToo) {
    // Without a bias the weights decide where speech ends, so the length is not fixed in advance.
    // The checks ask for whole frames, at least one, and no more than the 156 that ten words
    // allow.
    install({.seed = 3});
    const std::vector<float> first = speak(kTenWords, false, 21);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first.size() % kSamplesPerFrame, 0u);
    EXPECT_LE(first.size(), 156u * kSamplesPerFrame);
    EXPECT_EQ(speak(kTenWords, true, 21), first);
}

TEST_F(Generation, ChunksFollowEachOtherWithoutGap) {
    install({.eos_bias = -10.0f});
    const std::string text =
        "This first sentence has quite a few words in it. And this second sentence also carries several words.";
    // Splits with the model's own tokenizer for the token counts, so that the chunks match those
    // that generation makes.
    const auto chunks = split_text_chunks(
        text, [&](std::string_view t) { return tokenize_text(model_->text_conditioner, t).size(); });
    // With a single chunk there would be no seam to test.
    ASSERT_GE(chunks.size(), 2u);
    std::size_t frames = 0;
    // Each chunk runs to its limit, so the total is the sum of the limits, with nothing added or
    // lost at the seams. The 18 words in three chunks, for example, give 13 * (18 + 3 * 2) = 312
    // frames.
    for (const auto& chunk : chunks) frames += static_cast<std::size_t>(chunk_limits(prepare_text(chunk), chunk).max_frames);
    const std::vector<float> threaded = speak(text, false, 4);
    EXPECT_EQ(threaded.size(), frames * kSamplesPerFrame);
    EXPECT_EQ(speak(text, true, 4), threaded);
}

TEST_F(Generation, CancellationMidSentenceStopsBothThreads) {
    install({.eos_bias = -10.0f});
    for (bool serial : {false, true}) {
        std::atomic<bool> cancel{false};
        // A plain int, written in the callback and read after the call has thrown. This relies on
        // no callback still running once generate_speech has returned control.
        int blocks = 0;
        GenerationOptions options;
        options.serial = serial;
        options.cancel = &cancel;
        options.on_audio_block = [&](const Tensor& block) {
            // Full blocks hold 8 frames. The last of the 156 frames would form a block of 4, which
            // cancelling at the first block keeps from being reached.
            EXPECT_EQ(block.dim(2), 8 * kSamplesPerFrame);
            ++blocks;
            cancel.store(true);
        };
        EXPECT_EQ(error_of([&] { generate_speech(*model_, kTenWords, voice_, options); }), kGenerationCancelledText);
        EXPECT_GE(blocks, 1);
        EXPECT_LT(blocks, 20);  // the sentence has 20 blocks
    }
    EXPECT_EQ(speak(kTenWords, false).size(), 156u * kSamplesPerFrame);  // the model is still usable
}

TEST_F(Generation, DecoderFailuresBecomeTheirTexts) {
    install({.eos_bias = -10.0f});
    GenerationOptions options;
    options.serial = false;
    // An Error keeps its text on the way to the caller, while another exception type, as below, is
    // replaced by a general text.
    options.on_audio_block = [](const Tensor&) { throw Error("decoding failed here"); };
    EXPECT_EQ(error_of([&] { generate_speech(*model_, kTenWords, voice_, options); }), "decoding failed here");
    options.on_audio_block = [](const Tensor&) { throw std::runtime_error("not an error of ours"); };
    EXPECT_EQ(error_of([&] { generate_speech(*model_, kTenWords, voice_, options); }),
              "The audio decoder stopped unexpectedly");
}

TEST_F(Generation, ProductsSharedWithTheDecoderThreadChangeNothing) {
    // Blocks small enough that the tiny model's products are shared with the
    // decoder thread while it waits for blocks.
    const ProductBlocking previous = set_product_blocking({.vector_rows = 4, .min_shared_work = 1});
    // Restores the blocking on each way out of the test, a failed assertion or an exception
    // included; the setting outlasts the call that makes it and would otherwise change the
    // products of later tests.
    struct Restore {
        ProductBlocking b;
        ~Restore() { set_product_blocking(b); }
    } restore{previous};
    install({.eos_bias = -10.0f});
    const std::string text = "This first sentence has quite a few words in it. And this second one has some more words.";
    // Taken after the small blocks are set, since another blocking can round differently and exact
    // equality would then fail.
    const std::vector<float> serial = speak(text, true, 8);
    // Which thread takes which product depends on timing, so the comparison runs several times.
    for (int round = 0; round < 3; ++round) EXPECT_EQ(speak(text, false, 8), serial) << "round " << round;
    // A decoder slower than the frames: the blocks wait for it in the
    // channel, and come out as the serial samples all the same.
    {
        seed_flow_noise(8);
        GenerationOptions slow;
        slow.serial = false;
        slow.on_audio_block = [](const Tensor&) { std::this_thread::sleep_for(std::chrono::milliseconds(15)); };
        EXPECT_EQ(generate_speech(*model_, text, voice_, slow).to_vector(), serial);
    }

    // Cancelling and a failing decoder still end the call with their texts.
    std::atomic<bool> cancel{false};
    GenerationOptions options;
    options.serial = false;
    options.cancel = &cancel;
    options.on_audio_block = [&](const Tensor&) { cancel.store(true); };
    EXPECT_EQ(error_of([&] { generate_speech(*model_, text, voice_, options); }), kGenerationCancelledText);
    // The flag is still true from the cancelled call; left in place, it would cancel this one
    // before the decoder's text could be seen.
    options.cancel = nullptr;
    options.on_audio_block = [](const Tensor&) { throw Error("decoding failed here"); };
    EXPECT_EQ(error_of([&] { generate_speech(*model_, text, voice_, options); }), "decoding failed here");
    options.on_audio_block = [](const Tensor&) { throw std::runtime_error("not an error of ours"); };
    EXPECT_EQ(error_of([&] { generate_speech(*model_, text, voice_, options); }),
              "The audio decoder stopped unexpectedly");
}

// The end is signalled at step 0, and a chunk below five words gets 5 more frames: 1 + 5 = 6.
TEST_F(Generation, TextWithoutWordsStillSpeaksItsChunk) {
    install({.eos_bias = 10.0f});
    // Preparation turns an empty text into "." : one chunk of the minimum length.
    EXPECT_EQ(speak("", false).size(), 6u * kSamplesPerFrame);
}

TEST_F(Generation, UnstartableChunkYieldsItsErrorOnce) {
    install({.eos_bias = 10.0f});
    VoiceState bad = voice_;
    // Gives every module a key buffer of a shape that attention refuses, so the chunk fails at its
    // start.
    for (auto& [key, entry] : bad.modules) entry["k_buf"] = Tensor::zeros({1, 3, 12, 5});
    auto blocks = start_chunk_generation(*model_, "Hello.", bad);
    // The failure arrives as an item holding an Error instead of being thrown by next(), and the
    // sequence ends right after it.
    auto item = blocks->next();
    ASSERT_TRUE(item.has_value());
    ASSERT_TRUE(std::holds_alternative<Error>(*item));
    EXPECT_NE(std::string(std::get<Error>(*item).what()).find("attention"), std::string::npos);
    EXPECT_FALSE(blocks->next().has_value());
}

}  // namespace
}  // namespace orvik::speech
