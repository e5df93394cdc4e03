// The flow language model on a generated tiny model: repeatable steps under
// a fixed seed, text priming, the end-of-speech test and the noise.
#include <gtest/gtest.h>

#include <cmath>

#include "model_parts.h"
#include "speech-model/tensor/ops.h"
#include "support/speech_model/generated_model.h"
#include "support/temp_home.h"

namespace orvik::speech {
namespace {

// Holds a small generated model together with the directory its files live in. Members are
// destroyed in reverse order, so `parts` goes before `dir`, and the files outlast the objects
// loaded from them. Keep that order when adding members.
struct TinyModel {
    orvik::testing::TempDir dir;
    Config config = testing::tiny_speech_config();
    test::ModelParts parts;

    explicit TinyModel(const testing::GeneratedModelOptions& options = {}) {
        testing::write_generated_weights(dir.path() / "model.safetensors", config, options);
        // The tokenizer is generated with as many entries as the text lookup table has bins, so
        // that token ids stay inside the table. Both files must be written before the parts are
        // built from them.
        testing::write_generated_tokenizer(dir.path() / "tokenizer.json", config.flow_lm.lookup_table.n_bins);
        parts = test::build_model_parts(config, dir.path() / "model.safetensors", dir.path() / "tokenizer.json");
    }
    const FlowLM& lm() const { return parts.flow_lm; }
    Tensor bos() const { return lm().bos_emb.reshape({1, 1, lm().latent_dim}); }
    // Zero text positions, but still three dimensions with the model width last. A step without
    // text must be given this shape, as a 1-D empty tensor is refused.
    Tensor no_text() const { return Tensor::zeros({1, 0, lm().d_model}); }
    // A state primed with a text, as a chunk's generation starts.
    StreamingState primed(std::string_view text) const {
        StreamingState state;
        const Tensor emb = embed_tokens(*parts.conditioner, tokenize_text(*parts.conditioner, text));
        // The output is dropped on purpose: priming only matters for what the call leaves in
        // `state`.
        streaming_transformer_forward(lm().transformer, emb, state);
        return state;
    }
    // n frames from the begin-of-sequence latent, each fed back.
    std::vector<std::vector<float>> frames(StreamingState state, int n, float temperature, std::int64_t steps = 1) {
        // `state` was taken by value, so the same primed state can start several runs. The time
        // conditions depend only on the step count and are built once for all frames.
        const Tensor tc = build_time_conditions(lm().flow_net, steps);
        std::vector<std::vector<float>> out;
        Tensor input = bos();
        for (int i = 0; i < n; ++i) {
            // The loop makes exactly `n` frames and does not look at `end_of_speech`. The last
            // argument is the logit threshold for that flag.
            FlowStep s = flow_lm_step(lm(), input, no_text(), state, tc, temperature, -4.0f);
            out.push_back(s.latent.to_vector());
            // The latent comes as [1, 8] and the next step expects a time axis, [1, 1, 8], the
            // same shape as `bos()`.
            input = s.latent.unsqueeze(1);
        }
        return out;
    }
};

TEST(SpeechFlowLM, StepsAreRepeatableUnderAFixedSeed) {
    TinyModel m;
    const StreamingState state = m.primed("Hello there.");
    // The noise generator belongs neither to the model nor to the state, so it has to be seeded
    // again before each run. Without that, the second run would go on with later draws and differ
    // from the first.
    seed_flow_noise(42);
    const auto a = m.frames(state, 6, 0.3f);
    seed_flow_noise(42);
    const auto b = m.frames(state, 6, 0.3f);
    seed_flow_noise(43);
    const auto c = m.frames(state, 6, 0.3f);
    ASSERT_EQ(a.size(), 6u);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(a[0].size(), 8u);
    for (const auto& f : a)
        for (float v : f) ASSERT_TRUE(std::isfinite(v));

    // Temperature 0: no noise, so any seed gives the same frames, and the first
    // frame is the flow network's output on zeros.
    seed_flow_noise(1);
    const auto z1 = m.frames(state, 3, 0.0f);
    seed_flow_noise(2);
    EXPECT_EQ(m.frames(state, 3, 0.0f), z1);
    // The copy is needed because the transformer call advances the state it is given. What follows
    // repeats one step by hand: project the latent, run the transformer, normalise, embed the
    // condition and evaluate the flow network.
    StreamingState s = state;
    const Tensor h = m.lm().out_norm.forward(
        streaming_transformer_forward(m.lm().transformer, m.lm().input_linear.forward(m.bos()), s));
    const Tensor cond = m.lm().flow_net.cond_embed.forward(h.narrow(1, 0, 1).squeeze(1).contiguous());
    const auto lists = precompute_flow_modulations(m.lm().flow_net, cond, build_time_conditions(m.lm().flow_net, 1));
    const Tensor zeros = Tensor::zeros({1, 8});
    // With a single decoding step the integration is start + velocity * 1, and at temperature 0
    // the start is zero. The comparison is exact, so it relies on the same operations running in
    // the same order as in `flow_lm_step`.
    EXPECT_EQ(z1[0], add(zeros, flow_net_forward(m.lm().flow_net, zeros, lists[0])).to_vector());
}

TEST(SpeechFlowLM, TextGivenWithTheStepEqualsTextPrimedBefore) {
    TinyModel m;
    const Tensor emb = embed_tokens(*m.parts.conditioner, tokenize_text(*m.parts.conditioner, "abc de"));
    const std::int64_t text_length = emb.dim(1);
    ASSERT_EQ(text_length, 7);  // ▁ a b c ▁ d e
    const Tensor tc = build_time_conditions(m.lm().flow_net, 1);

    // One run sends the 7 text positions and the latent through the transformer in one call, the
    // other in two calls sharing a state. Both must place the latent at position 7, right after
    // the text.
    StreamingState together;
    const FlowStep a = flow_lm_step(m.lm(), m.bos(), emb, together, tc, 0.0f, -4.0f);
    StreamingState primed;
    streaming_transformer_forward(m.lm().transformer, emb, primed);
    const FlowStep b = flow_lm_step(m.lm(), m.bos(), m.no_text(), primed, tc, 0.0f, -4.0f);
    // The assertion inside the lambda leaves only the lambda and not the test. It stops the loop
    // from reading past the end of the shorter vector when sizes differ.
    const auto close = [](const std::vector<float>& x, const std::vector<float>& y) {
        ASSERT_EQ(x.size(), y.size());
        for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], y[i], 1e-5f) << i;
    };
    close(a.latent.to_vector(), b.latent.to_vector());
    EXPECT_NEAR(a.eos_logit, b.eos_logit, 1e-5f);
    const auto [pos, l, head] = read_attention_state(together.at("flow_lm.transformer.layers.1.self_attn"));
    EXPECT_EQ(pos, 8u);  // the text positions and the latent
    EXPECT_EQ(l, 8u);
    (void)head;
}

TEST(SpeechFlowLM, EndOfSpeechIsAStrictlyGreaterLogit) {
    struct Case {
        float bias;
        bool end;
    };
    // The first case sits exactly on the threshold of -4 and must not end the speech, while -3.99
    // must. A NaN logit compares false with any threshold, so it does not end the speech either.
    for (const Case c : {Case{-4.0f, false}, Case{-3.99f, true}, Case{-10.0f, false}, Case{5.0f, true},
                         Case{std::nanf(""), false}}) {
        TinyModel m({.eos_bias = c.bias});
        StreamingState state;
        const FlowStep s = flow_lm_step(m.lm(), m.bos(), m.no_text(), state,
                                        build_time_conditions(m.lm().flow_net, 1), 0.3f, -4.0f);
        EXPECT_EQ(s.end_of_speech, c.end) << c.bias;
        // The generated model yields a logit equal to its bias, whatever the input. NaN is left
        // out because it is not equal to itself.
        if (!std::isnan(c.bias)) { EXPECT_EQ(s.eos_logit, c.bias); }
    }
}

TEST(SpeechFlowLM, TwoDecodingStepsIntegrateInHalves) {
    TinyModel m;
    // Two steps cover the time spans 0 to 0.5 and 0.5 to 1, each with its own row of conditions
    // and its own modulation list.
    const Tensor tc = build_time_conditions(m.lm().flow_net, 2);
    StreamingState state;
    const FlowStep s = flow_lm_step(m.lm(), m.bos(), m.no_text(), state, tc, 0.0f, -4.0f);
    StreamingState again;
    const Tensor h = m.lm().out_norm.forward(
        streaming_transformer_forward(m.lm().transformer, m.lm().input_linear.forward(m.bos()), again));
    const Tensor cond = m.lm().flow_net.cond_embed.forward(h.squeeze(1).contiguous());
    const auto lists = precompute_flow_modulations(m.lm().flow_net, cond, tc);
    ASSERT_EQ(lists.size(), 2u);
    std::vector<float> y = flow_net_forward(m.lm().flow_net, Tensor::zeros({1, 8}), lists[0]).to_vector();
    // After the first half step from zero, y = 0 + v1 / 2. The second velocity must be taken at
    // this point and not at the start, so the expected latent is y + v2 / 2.
    for (float& v : y) v *= 0.5f;
    std::vector<float> v2 = flow_net_forward(m.lm().flow_net, Tensor::from_values({1, 8}, y), lists[1]).to_vector();
    const std::vector<float> got = s.latent.to_vector();
    for (std::size_t i = 0; i < y.size(); ++i) EXPECT_NEAR(got[i], y[i] + v2[i] * 0.5f, 1e-6f);
}

TEST(SpeechFlowLM, NoiseFollowsTemperatureAndClamp) {
    seed_flow_noise(5);
    // The temperature is a variance: 0.25 gives a standard deviation of 0.5. The mean of 40000
    // draws then has a standard error of 0.5 / 200 = 0.0025, so the limit of 0.01 leaves four of
    // them.
    const Tensor wide = sample_flow_noise(1, 40000, 0.25f, std::nullopt);
    double sum = 0, sq = 0;
    for (float v : wide.to_vector()) sum += v, sq += double(v) * v;
    EXPECT_NEAR(sum / 40000, 0.0, 0.01);
    EXPECT_NEAR(std::sqrt(sq / 40000), 0.5, 0.01);

    // The deviation is 2 and the limit 1, so many raw draws fall outside. Roughly a tenth of the
    // values within the limit lie above 0.9 in size, so among 1000 of them one is practically
    // certain to.
    const Tensor clamped = sample_flow_noise(2, 500, 4.0f, 1.0f);
    EXPECT_EQ(clamped.shape(), (Shape{2, 500}));
    float largest = 0;
    for (float v : clamped.to_vector()) largest = std::max(largest, std::fabs(v));
    EXPECT_LE(largest, 1.0f);
    EXPECT_GT(largest, 0.9f);

    for (const std::vector<float>& v : {sample_flow_noise(1, 32, 0.0f, std::nullopt).to_vector(),
                                        sample_flow_noise(1, 32, 0.0f, 0.5f).to_vector()})
        for (float x : v) EXPECT_EQ(x, 0.0f);

    for (std::optional<float> clamp : {std::optional<float>(1.0f), std::optional<float>()}) {
        // These have no finite square root to use as a deviation: -1 gives NaN, and the other two
        // stay as they are. The refusal must be the same with and without a clamp.
        for (float temperature : {-1.0f, INFINITY, NAN}) {
            try {
                sample_flow_noise(1, 32, temperature, clamp);
                ADD_FAILURE() << temperature;
            } catch (const Error& e) {
                EXPECT_STREQ(e.what(), "variation parameter is non-finite in (log)normal distribution");
            }
        }
    }
    EXPECT_THROW(sample_flow_noise(1, 4, 1.0f, -1.0f), Error);
    EXPECT_THROW(sample_flow_noise(1, 4, 1.0f, 0.0f), Error);  // keeps no draw: refused, not endless
}

TEST(SpeechFlowLM, ClampedModelAndShapeErrors) {
    TinyModel m;
    // `lm()` gives a const reference, so the clamp is set on a copy and the model in `m` keeps its
    // own setting for the later checks.
    FlowLM clamped = m.lm();
    clamped.noise_clamp = 0.1f;
    StreamingState state;
    seed_flow_noise(9);
    const Tensor tc = build_time_conditions(m.lm().flow_net, 1);
    // With deviation 1 and clamp 0.1, only about 8 in 100 draws are within the limit, so a sampler
    // that gave up after a few tries would fail here.
    EXPECT_NO_THROW(flow_lm_step(clamped, m.bos(), m.no_text(), state, tc, 1.0f, -4.0f));
    EXPECT_THROW(flow_lm_step(clamped, m.bos(), m.no_text(), state, tc, -1.0f, -4.0f), Error);
    // A batch of two cannot be read as one logit; a 1-D text is refused.
    StreamingState two;
    EXPECT_THROW(flow_lm_step(m.lm(), Tensor::zeros({2, 1, 8}), Tensor::zeros({2, 0, 32}), two, tc, 0.0f, -4.0f),
                 Error);
    EXPECT_THROW(flow_lm_step(m.lm(), m.bos(), Tensor::zeros({0}), state, tc, 0.0f, -4.0f), Error);
}

TEST(SpeechFlowLM, BuildReportsTheFirstMissingTensorInOrder) {
    orvik::testing::TempDir dir;
    const Config config = testing::tiny_speech_config();
    const auto path = dir.path() / "w.safetensors";
    testing::write_generated_weights(path, config);
    auto file = WeightFile::open(path);
    // The tensors are read once, and each case writes a file from this full set minus its own
    // removals, so the cases do not affect one another.
    std::vector<std::pair<std::string, Tensor>> all;
    for (const auto& [name, entry] : file->entries()) all.emplace_back(name, file->tensor(name, entry.shape));
    // Two tensors are removed per case and the first of each pair is the one that must be named.
    // This fixes the order in which the builder asks for them, for example `bos_emb` before
    // `emb_mean`.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"flow_lm.out_norm.bias", "flow_lm.emb_std"}, "cannot find tensor flow_lm.out_norm.bias"},
        {{"flow_lm.input_linear.weight", "flow_lm.out_eos.bias"}, "cannot find tensor flow_lm.input_linear.weight"},
        {{"flow_lm.bos_emb", "flow_lm.emb_mean"}, "cannot find tensor flow_lm.bos_emb"},
    };
    int n = 0;
    for (const auto& [removed, error] : cases) {
        std::vector<std::pair<std::string, Tensor>> kept;
        for (const auto& t : all)
            if (std::find(removed.begin(), removed.end(), t.first) == removed.end()) kept.push_back(t);
        const auto p = dir.path() / ("c" + std::to_string(n++) + ".safetensors");
        write_safetensors(p, kept);
        try {
            test::build_parts_flow_lm(config, WeightScope(WeightFile::open(p), ""));
            // Reached only if the build succeeds. It records the failure without throwing, so the
            // remaining cases still run.
            ADD_FAILURE() << error;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), error);
        }
    }
}

}  // namespace
}  // namespace orvik::speech
