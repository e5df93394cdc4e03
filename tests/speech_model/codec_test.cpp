// The audio codec on a generated tiny model: assembly rules, the streaming
// decode step and the decoded-audio stream.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "model_parts.h"
#include "reference.h"
#include "speech-model/tensor/ops.h"
#include "speech-model/tensor/product_helper.h"
#include "support/speech_model/generated_model.h"
#include "support/speech_model/helping_thread.h"
#include "support/file_helpers.h"
#include "support/temp_home.h"

namespace orvik::speech {
namespace {

// A latent-block stream over fixed items.
class ListStream : public BlockStream {
public:
    // The stream owns its list, so a test can build several streams from the same items.
    explicit ListStream(std::vector<StreamItem> items) : items_(std::move(items)) {}
    std::optional<StreamItem> next() override {
        // The index stays at the end once the list is used up, so later calls keep returning
        // nothing.
        if (index_ >= items_.size()) return std::nullopt;
        return items_[index_++];
    }
    // Counts items handed out, not calls: a call that returns nothing leaves the number unchanged.
    std::size_t pulled() const { return index_; }

private:
    std::vector<StreamItem> items_;
    std::size_t index_ = 0;
};

// Writes a weights file into a directory of its own and builds codecs from it. The path is
// initialized from the directory, so dir has to stay declared before path.
struct Codec {
    orvik::testing::TempDir dir;
    Config config = testing::tiny_speech_config();
    std::filesystem::path path = dir.path() / "model.safetensors";

    // The frame rate goes into the configuration before the weights are written, because the
    // writer is given that same configuration and build() later uses it again.
    explicit Codec(const testing::GeneratedModelOptions& options = {}, double frame_rate = 12.5) {
        config.codec.frame_rate = frame_rate;
        testing::write_generated_weights(path, config, options);
    }
    // Opens the file anew on each call and hands out a separate codec.
    AudioCodec build() const { return test::build_parts_codec(config, WeightScope(WeightFile::open(path), "")); }
};

// The axes are batch, 16 latent channels and frames; tests cut blocks along axis 2.
Tensor latent_block(std::int64_t frames, unsigned seed) {
    test::Rng rng(seed);
    return rng.tensor({1, 16, frames}, 1.0f);
}

// The tolerance grows with the largest magnitude in the first vector but never drops below its
// plain value: a peak of 0.5 allows 2e-5, a peak of 3 allows 6e-5. A failing ASSERT here leaves
// this helper only, and the calling test runs on.
void expect_close(const std::vector<float>& a, const std::vector<float>& b, float tolerance = 2e-5f) {
    ASSERT_EQ(a.size(), b.size());
    float scale = 0;
    for (float v : a) scale = std::max(scale, std::fabs(v));
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], tolerance * std::max(1.0f, scale)) << i;
}

TEST(SpeechCodec, ShippedStrideAndSamplesPerFrame) {
    Codec c;
    const AudioCodec codec = c.build();
    // 200 / 12.5 = 16 steps of the inner rate for each latent frame.
    EXPECT_EQ(sampling_stride(200.0, 12.5), 16u);
    ASSERT_TRUE(codec.upsample);
    ASSERT_TRUE(codec.downsample);
    // The last axis of both sampling weights is 32, twice the stride of 16.
    EXPECT_EQ(codec.upsample->weight.shape(), (Shape{16, 1, 32}));
    EXPECT_EQ(codec.downsample->weight.shape(), (Shape{16, 16, 32}));
    EXPECT_EQ(codec.upsample->state_key, "codec.upsample.convtr");
    EXPECT_EQ(codec.encoder_frame_rate, 200.0);
    EXPECT_EQ(codec.sample_rate, 24000u);
    EXPECT_EQ(codec.dimension, 8u);
    StreamingState state;
    // The state starts empty and the step fills it; the last argument is the number of frames
    // decoded before this block, 0 at the start of a segment.
    const Tensor audio = codec_decode_step(codec, latent_block(3, 1), state, 0);
    // One latent frame lasts 24000 / 12.5 = 1920 samples, made of 16 steps from the upsampler and
    // 120 samples for each step from the decoder.
    EXPECT_EQ(audio.shape(), (Shape{1, 1, 3 * 1920}));
    float peak = 0;
    for (float v : audio.to_vector()) peak = std::max(peak, std::fabs(v));
    // Silence would have the right shape too, so the output must rise clearly above zero.
    EXPECT_GT(peak, 1e-3f);
    EXPECT_TRUE(std::isfinite(peak));
    // Each streaming module keeps its history under its own key. Two modules sharing a key would
    // overwrite each other, so the names matter to the decoding itself.
    EXPECT_TRUE(state.contains("codec.upsample.convtr"));
    EXPECT_TRUE(state.contains("codec.decoder_transformer.transformer.layers.0.self_attn"));
    EXPECT_TRUE(state.contains("codec.decoder.model.0"));
    // The quantizer projects one latent frame [1, 8, 1] to [1, 16, 1].
    EXPECT_EQ(codec.quantizer.forward(Tensor::zeros({1, 8, 1})).shape(), (Shape{1, 16, 1}));
}

TEST(SpeechCodec, BlocksDecodeLikeTheWholeSegmentAndSegmentsRepeat) {
    Codec c;
    const AudioCodec codec = c.build();
    const Tensor all = latent_block(21, 3);
    StreamingState whole_state;
    const std::vector<float> whole = codec_decode_step(codec, all, whole_state, 0).to_vector();

    // The second round starts from an empty state and must repeat the first, which shows that
    // nothing of a segment stays behind in the codec.
    for (int segment = 0; segment < 2; ++segment) {
        StreamingState state;
        std::vector<float> pieces;
        std::uint64_t frames = 0;
        // The sizes add up to the 21 frames of the whole block. The running count serves twice: as
        // the offset of the next cut, and as the number of frames already decoded that the step is
        // told.
        for (std::int64_t n : {8, 8, 5}) {
            const std::vector<float> a =
                codec_decode_step(codec, all.narrow(2, static_cast<std::int64_t>(frames), n).contiguous(), state, frames)
                    .to_vector();
            pieces.insert(pieces.end(), a.begin(), a.end());
            frames += static_cast<std::uint64_t>(n);
        }
        EXPECT_EQ(frames, 21u);
        // Cutting changes how the arithmetic is grouped, so the samples are compared with a
        // tolerance.
        expect_close(pieces, whole);
    }
    // A copy of the codec decodes the same.
    const AudioCodec copy = codec;
    StreamingState state;
    // Here the call is the same as the one that made the reference, with the same block and an
    // empty state, so exact equality is expected.
    EXPECT_EQ(codec_decode_step(copy, all, state, 0).to_vector(), whole);
}

TEST(SpeechCodec, DecodeStepEqualsTheWholeBlockThroughEachModule) {
    // The step takes a block a few frames at a time through the transformer
    // and the decoder; the samples and the state are those of the whole block
    // through each module in turn.
    Codec c;
    const AudioCodec codec = c.build();
    for (std::int64_t frames : {1, 2, 3, 8, 21}) {
        const Tensor block = latent_block(frames, 9);
        // Both states live through the two repeats, so the second one starts from carried history
        // instead of an empty state.
        StreamingState state, whole_state;
        std::vector<float> got;
        for (int repeat = 0; repeat < 2; ++repeat) {
            // With 8 frames this is 0 in the first round and 8 in the second.
            const std::uint64_t before = static_cast<std::uint64_t>(repeat * frames);
            got = codec_decode_step(codec, block, state, before).to_vector();
            // The three calls follow the signal path and all advance whole_state. Each must run
            // once per repeat and in this order, or the reference falls out of step with the state
            // of the decode step.
            Tensor x = streaming_conv_transpose1d_forward(*codec.upsample, block, whole_state);
            x = projected_transformer_forward(codec.decoder_transformer, x, whole_state).front();
            expect_close(got, seanet_forward_by_layer(codec.decoder, x, whole_state, before).to_vector());
        }
        EXPECT_EQ(got.size(), static_cast<std::size_t>(1920 * frames));
        // Compares the number of entries; their contents are tested through the second repeat,
        // whose samples depend on them.
        EXPECT_EQ(state.size(), whole_state.size());
    }
}

TEST(SpeechCodec, DecodingSharedWithAHelpingThreadGivesTheSameBits) {
    // Small blocks, so the tiny codec's products, tiles and the work beside
    // them are all cut into several (other calls than the default
    // blocks, the same with and without help).
    const ProductBlocking previous = set_product_blocking(
        {.vector_rows = 4, .min_shared_work = 1, .channel_rows = 1});
    // Puts the earlier blocking back on any way out, including the early return of a failed
    // ASSERT. Being declared before the helper objects, it is destroyed after them, so the setting
    // does not change while the helping thread still exists.
    struct Restore {
        ProductBlocking previous;
        ~Restore() { set_product_blocking(previous); }
    } restore{previous};
    const Codec fixture;
    const AudioCodec codec = fixture.build();
    const Tensor first = latent_block(8, 5), second = latent_block(3, 6);
    // One run is a segment of two blocks over a fresh state, 8 frames and then 3, so carried
    // history takes part in the comparison. The 8 given to the second call is the length of the
    // first block.
    auto decode = [&] {
        StreamingState state;
        std::vector<float> samples = codec_decode_step(codec, first, state, 0).to_vector();
        const std::vector<float> more = codec_decode_step(codec, second, state, 8).to_vector();
        samples.insert(samples.end(), more.begin(), more.end());
        return samples;
    };
    // Must run before the helper is set up, since this is the reference computed without help.
    const std::vector<float> alone = decode();
    // The order of these three matters at the end of the test: they are destroyed in reverse, so
    // the sharing ends first, then the helping thread, and the helper they both refer to goes
    // last.
    ProductHelper helper;
    testing::HelpingThread helping(helper);
    ScopedProductHelper shared(helper);
    // Repeated until the helper (which may be slow to wake) has taken part.
    for (int round = 0; round < 200 && helper.helped_blocks() == 0; ++round) {
        const std::vector<float> got = decode();
        ASSERT_EQ(got.size(), alone.size());
        // Compares the bytes, which is stricter than comparing floats: 0.0 and -0.0 are equal as
        // numbers but differ here.
        ASSERT_EQ(std::memcmp(got.data(), alone.data(), alone.size() * sizeof(float)), 0) << "round " << round;
    }
    // Without this the test could pass with all rounds computed by one thread.
    EXPECT_GT(helper.helped_blocks(), 0);
}

TEST(SpeechCodec, AssemblyRules) {
    {
        // A missing downsampler is accepted and leaves the member empty, while the missing
        // upsampler in the next case is an error: decoding runs through the upsampler and not
        // through the downsampler.
        Codec c({.with_downsample = false});
        const AudioCodec codec = c.build();
        EXPECT_FALSE(codec.downsample);
        EXPECT_TRUE(codec.upsample);
    }
    {
        Codec c({.with_upsample = false});
        try {
            // Expected to throw; the line after it is reached only if the build succeeds.
            c.build();
            ADD_FAILURE() << "built without an upsampler";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "cannot find tensor codec.upsample.convtr.convtr.weight");
        }
    }
    {
        // Equal frame rates: no sampling convolutions; 120 samples a frame.
        Codec c({}, 200.0);
        const AudioCodec codec = c.build();
        EXPECT_FALSE(codec.downsample);
        EXPECT_FALSE(codec.upsample);
        StreamingState state;
        EXPECT_EQ(codec_decode_step(codec, latent_block(16, 2), state, 0).shape(), (Shape{1, 1, 16 * 120}));
        // With no upsampler in the path, nothing may be stored under its key.
        EXPECT_FALSE(state.contains("codec.upsample.convtr"));
    }
    {
        // A quotient below 1 gives stride 0: no upsampler can be built.
        Codec c({}, 400.0);
        // 200 / 400 = 0.5 is cut to 0.
        EXPECT_THROW(c.build(), Error);
    }
    {
        Codec c;
        auto file = WeightFile::open(c.path);
        const WeightScope root(file, "");
        AudioCodec codec = c.build();
        // Takes a working decoder transformer and empties both output lists, so the missing output
        // is the one thing wrong with the call below.
        ProjectedTransformer no_output = codec.decoder_transformer;
        no_output.output_projs.clear();
        no_output.output_dimensions.clear();
        try {
            build_codec(codec.encoder, codec.decoder, codec.encoder_transformer, no_output, 12.5, 200.0, 24000, 1, 8,
                        16, "codec", root.child("codec"));
            ADD_FAILURE();
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "the codec's decoder transformer has no output");
        }
        // A wrongly shaped quantizer is the weight reader's error.
        EXPECT_THROW(build_codec(codec.encoder, codec.decoder, codec.encoder_transformer, codec.decoder_transformer,
                                 12.5, 200.0, 24000, 1, 9, 16, "codec", root.child("codec")),
                     Error);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double inner, rate;
        std::uint64_t stride;
    };
    // The quotient is truncated and then held within the range of the integer: 200 / 12.4 is about
    // 16.13 and gives 16, 200 / 300 gives 0. Negative and NaN quotients give 0 too. Division by
    // zero and the overflow of 1e300 / 1e-300 are both infinite and give the largest value, where
    // a plain cast would be undefined.
    for (const Case s : {Case{200, 12.5, 16}, Case{200, 12.4, 16}, Case{200, 300, 0}, Case{-200, 12.5, 0},
                         Case{nan, 12.5, 0}, Case{200, 0, std::numeric_limits<std::uint64_t>::max()},
                         Case{1e300, 1e-300, std::numeric_limits<std::uint64_t>::max()}})
        EXPECT_EQ(sampling_stride(s.inner, s.rate), s.stride) << s.inner << " / " << s.rate;
}

TEST(SpeechCodec, DecodedAudioStreamCountsFramesAndPassesErrorsOn) {
    Codec c;
    const AudioCodec codec = c.build();
    const Tensor all = latent_block(21, 4);
    // An upstream error and a block with too few dimensions sit between good blocks of 8, 8 and 5
    // frames. Both must come out as errors without ending the stream.
    std::vector<StreamItem> items = {all.narrow(2, 0, 8).contiguous(), Error("a flow step failed"),
                                     Tensor::zeros({16, 8}), all.narrow(2, 8, 8).contiguous(),
                                     all.narrow(2, 16, 5).contiguous()};
    auto stream = make_decoded_audio_stream(codec, std::make_unique<ListStream>(items));
    // Building the stream decodes nothing; work starts with the first pull.
    EXPECT_EQ(stream->frames_decoded(), 0u);
    EXPECT_TRUE(stream->state().empty());
    std::vector<float> audio;
    std::vector<std::string> errors;
    std::vector<std::uint64_t> counts;
    while (auto item = stream->next()) {
        if (auto* e = std::get_if<Error>(&*item)) {
            errors.push_back(e->what());
        } else {
            const auto v = std::get<Tensor>(*item).to_vector();
            audio.insert(audio.end(), v.begin(), v.end());
        }
        // Recorded after errors as well. The count stays at 8 through both of them and then moves
        // on to 16 and 21.
        counts.push_back(stream->frames_decoded());
    }
    EXPECT_EQ(counts, (std::vector<std::uint64_t>{8, 8, 8, 16, 21}));
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "a flow step failed");
    EXPECT_EQ(errors[1], "a latent block [16, 8] has fewer than three dimensions");
    StreamingState state;
    // The good blocks join up to the audio of an undisturbed decode, so the errors in between left
    // the streaming state as it was.
    expect_close(audio, codec_decode_step(codec, all, state, 0).to_vector());
    EXPECT_FALSE(stream->next());
}

TEST(SpeechCodec, AdvancingDecodesAndDropsBlocks) {
    Codec c;
    const AudioCodec codec = c.build();
    const Tensor all = latent_block(24, 5);
    std::vector<StreamItem> items;
    for (int i = 0; i < 3; ++i) items.emplace_back(all.narrow(2, 8 * i, 8).contiguous());

    auto stream = make_decoded_audio_stream(codec, std::make_unique<ListStream>(items));
    // advance_by returns how many steps could not be made, so 0 means both blocks were there. They
    // are decoded although their audio is dropped, because the next block needs the state they
    // leave.
    EXPECT_EQ(stream->advance_by(2), 0u);
    EXPECT_EQ(stream->frames_decoded(), 16u);
    EXPECT_FALSE(stream->state().empty());
    // The third block continues the segment exactly as if the first two were kept.
    auto item = stream->next();
    ASSERT_TRUE(item);
    StreamingState state;
    const std::vector<float> whole = codec_decode_step(codec, all, state, 0).to_vector();
    // The two dropped blocks cover 16 frames, so the third one starts at sample 16 * 1920 = 30720
    // of the whole decode.
    expect_close(std::get<Tensor>(*item).to_vector(),
                 std::vector<float>(whole.begin() + 16 * 1920, whole.end()));
    // The stream is at its end, so none of the 3 steps can be made.
    EXPECT_EQ(stream->advance_by(3), 3u);

    ListStream latents(items);
    // ListStream overrides next() alone, so this runs the inherited advance_by: three items are
    // there, five are asked for, two are lacking.
    EXPECT_EQ(latents.advance_by(5), 2u);
    EXPECT_EQ(latents.pulled(), 3u);
}

TEST(SpeechGeneratedModel, EveryModuleBuildsFromTheGeneratedFiles) {
    orvik::testing::TempDir dir;
    Config config = testing::tiny_speech_config();
    // The same configuration is written with two widths of the speaker projection, 8 here and 16
    // in the next file; the shapes below tell the two apart.
    testing::write_generated_weights(dir.path() / "w.safetensors", config, {.narrow_speaker_projection = true});
    testing::write_generated_weights(dir.path() / "x.safetensors", config);
    testing::write_generated_tokenizer(dir.path() / "t.json", 128);
    const test::ModelParts parts = test::build_model_parts(config, dir.path() / "x.safetensors", dir.path() / "t.json");
    EXPECT_EQ(parts.conditioner->tokenizer.vocab_size(), 128u);
    EXPECT_EQ(tokenize_text(*parts.conditioner, "Hi!").size(), 4u);  // ▁ H i !
    EXPECT_EQ(parts.speaker_proj.shape(), (Shape{32, 16}));
    EXPECT_EQ(parts.file->tensor("flow_lm.speaker_proj_weight", {32, 16}).shape(), (Shape{32, 16}));
    EXPECT_EQ(WeightFile::open(dir.path() / "w.safetensors")->tensor("flow_lm.speaker_proj_weight", {32, 8}).shape(),
              (Shape{32, 8}));
    // Equal seeds give equal files; the voice has one cache per flow layer.
    testing::write_generated_weights(dir.path() / "y.safetensors", config);
    // Reads both files whole, so the comparison covers the header as well as the tensor data.
    EXPECT_EQ(orvik::testing::read_text(dir.path() / "x.safetensors"),
              orvik::testing::read_text(dir.path() / "y.safetensors"));
    testing::write_generated_voice(dir.path() / "v.safetensors", config, 12);
    auto voice = WeightFile::open(dir.path() / "v.safetensors");
    EXPECT_EQ(voice->entries().size(), 2u);
    // The same five axes as a voice file's cache: keys and values, a single batch, 12 positions, 2
    // heads and a width of 16. Layers count from 0, so index 1 is the second of the two entries.
    EXPECT_EQ(voice->entries().at("transformer.layers.1.self_attn/cache").shape, (Shape{2, 1, 12, 2, 16}));
    // A YAML text of the configuration reads back equal.
    EXPECT_EQ(parse_config_yaml(config_to_yaml(config)), config);
}

TEST(SpeechGeneratedModel, FullSizeShapesBuildAndRun) {
    orvik::testing::TempDir dir;
    const Config config = testing::full_speech_config();
    testing::write_generated_weights(dir.path() / "w.safetensors", config, {.eos_bias = -10.0f});
    testing::write_generated_tokenizer(dir.path() / "t.json", 4000);
    const test::ModelParts parts = test::build_model_parts(config, dir.path() / "w.safetensors", dir.path() / "t.json");
    EXPECT_EQ(parts.flow_lm.transformer.layers.size(), 6u);
    EXPECT_EQ(parts.speaker_proj.shape(), (Shape{1024, 512}));

    StreamingState state;
    // The smallest possible step: the start embedding shaped as one frame [1, 1, 32], and a text
    // part of length 0. The empty tensor still carries the width 1024, which its shape needs to
    // fit the model.
    const FlowStep step = flow_lm_step(parts.flow_lm, parts.flow_lm.bos_emb.reshape({1, 1, 32}),
                                       Tensor::zeros({1, 0, 1024}), state,
                                       build_time_conditions(parts.flow_lm.flow_net, 1), 0.3f, -4.0f);
    EXPECT_FALSE(step.end_of_speech);
    // The logit comes out as exactly the bias the weights were written with. It lies below the -4
    // given to the step, and the step reports no end of speech.
    EXPECT_EQ(step.eos_logit, -10.0f);
    // unsqueeze adds the frame axis that the quantizer's convolution layout needs, with a length
    // of 1.
    const Tensor frame = parts.codec.quantizer.forward(step.latent.unsqueeze(2));
    StreamingState codec_state;
    const Tensor audio = codec_decode_step(parts.codec, frame, codec_state, 0);
    // One frame at the full size gives 1920 samples, as with the tiny model.
    EXPECT_EQ(audio.shape(), (Shape{1, 1, 1920}));
    for (float v : audio.to_vector()) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace
}  // namespace orvik::speech
