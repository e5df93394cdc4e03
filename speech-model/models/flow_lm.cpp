/*
 * Loads the flow language model's own layers and computes one latent frame per step. The latents
 * are projected to model width, run through the streaming transformer and normalised; the last
 * position then serves both the end-of-speech logit and the condition under which the flow network
 * turns noise into the frame. The caller's StreamingState links consecutive steps. The noise comes
 * from a per-thread generator shared by sample_flow_noise and seed_flow_noise, so seeding affects
 * only the thread that calls it.
 */
#include "speech-model/models/flow_lm.h"

#include <cmath>
#include <random>

#include <fmt/format.h>

#include "speech-model/tensor/ops.h"

namespace orvik::speech {

namespace {

// Each thread seeds its generator on first use, so no lock is needed. Two device draws fill the
// 64-bit seed; the first is widened before the shift, since shifting a 32-bit value by 32 is
// undefined.
std::mt19937_64& noise_generator() {
    thread_local std::mt19937_64 generator{[] {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }()};
    return generator;
}

// Draws per kept value before a clamp that keeps (almost) nothing is given up.
constexpr std::uint64_t kMaxDrawsPerValue = 1000;
// This floor governs small frames: 32 values allow 32 × 1000 = 32000 draws, so the budget is a
// million. The per-value limit takes over above 1000 values.
constexpr std::uint64_t kMinDrawBudget = 1'000'000;

}  // namespace

FlowLM build_flow_lm(FlowNet flow_net, TransformerStack transformer, std::int64_t latent_dim, std::int64_t d_model,
                     const WeightScope& scope) {
    FlowLM m;
    m.flow_net = std::move(flow_net);
    m.transformer = std::move(transformer);
    m.input_linear = build_linear(scope.child("input_linear"), latent_dim, d_model, false);
    m.out_norm = build_layer_norm(scope.child("out_norm"), d_model, 1e-5, true);
    m.out_eos = build_linear(scope.child("out_eos"), d_model, 1, true);
    m.bos_emb = scope.tensor("bos_emb", {latent_dim});
    m.emb_mean = scope.tensor("emb_mean", {latent_dim});
    m.emb_std = scope.tensor("emb_std", {latent_dim});
    m.latent_dim = latent_dim;
    m.d_model = d_model;
    return m;
}

FlowStep flow_lm_step(const FlowLM& model, const Tensor& input_latents, const Tensor& text_embeddings,
                      StreamingState& state, const Tensor& time_conditions, float temperature, float eos_threshold) {
    if (input_latents.rank() != 3)
        throw Error(fmt::format("flow step: input latents {} are not [B, S, L]", shape_text(input_latents.shape())));
    if (text_embeddings.rank() < 2)
        throw Error(fmt::format("flow step: text embeddings {} have fewer than two dimensions",
                                shape_text(text_embeddings.shape())));
    const Tensor h_in = model.input_linear.forward(input_latents);
    const std::int64_t text_length = text_embeddings.dim(1);
    const std::int64_t steps = h_in.dim(1);
    // Without this check the narrow that picks the last position would start at -1.
    if (steps < 1) throw Error("flow step: no input latent");
    Tensor y;
    if (text_length > 0) {
        // Text and latents go through in one pass so that the latents can attend to the text. With
        // 5 text positions and 1 latent, the kept range starts at 5 and has length 1.
        y = streaming_transformer_forward(model.transformer, cat({text_embeddings, h_in}, 1), state)
                .narrow(1, text_length, steps);
    } else {
        y = streaming_transformer_forward(model.transformer, h_in, state);
    }
    const Tensor h = model.out_norm.forward(y);
    const Tensor h_last = h.narrow(1, steps - 1, 1).squeeze(1).contiguous();
    const Tensor eos = model.out_eos.forward(h_last);
    // The logit has one value per batch entry, so a batch of 2 is refused here, after the
    // transformer has already advanced the state.
    if (eos.numel() != 1)
        throw Error(fmt::format("flow step: the end-of-speech logit {} is not a single value", shape_text(eos.shape())));
    FlowStep step;
    step.eos_logit = eos.to_vector()[0];
    step.end_of_speech = step.eos_logit > eos_threshold;
    const Tensor noise = sample_flow_noise(h_last.dim(0), model.latent_dim, temperature, model.noise_clamp);
    const Tensor cond = model.flow_net.cond_embed.forward(h_last);
    // The condition is fixed for the whole frame, so the modulations for the time conditions are
    // prepared once, before the integration.
    const auto lists = precompute_flow_modulations(model.flow_net, cond, time_conditions);
    step.latent = integrate_flow(model.flow_net, lists, noise);
    return step;
}

Tensor sample_flow_noise(std::int64_t batch, std::int64_t latent_dim, float temperature,
                         std::optional<float> noise_clamp) {
    // The temperature is a variance: 0.25 gives a deviation of 0.5. A negative one gives NaN, so a
    // single finiteness test covers every bad value.
    const float sigma = std::sqrt(temperature);
    if (!std::isfinite(sigma)) throw Error("variation parameter is non-finite in (log)normal distribution");
    const Shape shape{batch, latent_dim};
    const std::int64_t n = shape_numel(shape);
    // The negated comparison also refuses a NaN clamp, which would otherwise reject every draw
    // until the budget ran out.
    if (noise_clamp && !(*noise_clamp >= 0.0f))
        throw Error(fmt::format("the noise clamp {} is not a non-negative number", *noise_clamp));
    // Returning here leaves the generator untouched, so a frame at temperature 0 does not shift
    // the random sequence of later frames.
    if (sigma == 0.0f) return Tensor::zeros(shape);
    std::vector<float> values;
    values.reserve(static_cast<std::size_t>(n));
    // The distribution is local, so no spare value it may hold survives the call, and reseeding
    // the generator is enough to repeat a sequence.
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::mt19937_64& gen = noise_generator();
    if (!noise_clamp) {
        for (std::int64_t i = 0; i < n; ++i) values.push_back(normal(gen) * sigma);
        return Tensor::from_values(shape, values);
    }
    const float m = *noise_clamp;
    const std::uint64_t budget = std::max(kMinDrawBudget, kMaxDrawsPerValue * static_cast<std::uint64_t>(n));
    std::uint64_t draws = 0;
    // Values outside the clamp are drawn again, not cut to the limit, so they do not pile up at
    // ±m. With a deviation of 0.5 and m = 1, a draw of 2.4 gives 1.2 and is dropped, while 1.6
    // gives 0.8 and is kept.
    while (static_cast<std::int64_t>(values.size()) < n) {
        if (++draws > budget) throw Error(fmt::format("the noise clamp {} keeps almost no draw", m));
        const float v = normal(gen) * sigma;
        if (std::fabs(v) <= m) values.push_back(v);
    }
    return Tensor::from_values(shape, values);
}

void seed_flow_noise(std::uint64_t seed) { noise_generator().seed(seed); }

}  // namespace orvik::speech
