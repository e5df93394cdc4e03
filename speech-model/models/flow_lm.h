#pragma once
// The flow language model: one call of flow_lm_step produces the next latent
// frame (L = 32 values, 12.5 frames a second). The step feeds the previous
// frame (or the begin-of-sequence latent) through the streaming transformer,
// whose state already holds the voice and the text, reads an end-of-speech
// logit from the last position and turns Gaussian noise into the frame with
// the flow network, integrated in N Euler steps under the transformer output.
//
// Weights under "flow_lm" (D = d_model, 1024 as shipped), read in this order:
//   input_linear.weight [D, L]        out_norm.weight, out_norm.bias [D]
//   out_eos.weight [1, D], bias [1]   bos_emb, emb_mean, emb_std [L]
// The step neither reads bos_emb nor de-normalises: the caller passes the
// begin-of-sequence latent as the first input and applies emb_std and
// emb_mean to every returned latent.
//
// The model is immutable after building; copies share the weight tensors.
// The step runs on the generating thread; its noise comes from that thread's
// own generator (seeded from the system's entropy unless seed_flow_noise was
// called on the thread). Failures throw orvik::Error; after a failed step the
// streaming state may already be advanced.
#include <cstdint>
#include <optional>

#include "speech-model/models/transformer.h"
#include "speech-model/modules/flow_net.h"

namespace orvik::speech {

struct FlowLM {
    FlowNet flow_net;
    TransformerStack transformer;
    std::optional<float> noise_clamp;  // absent unless the builder's caller sets it
    LayerNorm out_norm;                // eps 1e-5, affine
    Linear input_linear;               // L → D, no bias
    Linear out_eos;                    // D → 1, with bias
    Tensor bos_emb;                    // [L]
    Tensor emb_mean;                   // [L]
    Tensor emb_std;                    // [L]
    std::int64_t latent_dim = 0;
    std::int64_t d_model = 0;
};

// `scope` is positioned at "flow_lm"; the flow network and the transformer
// are built beforehand. Throws the weight file's error for the first missing
// or differently shaped tensor, in the order above.
FlowLM build_flow_lm(FlowNet flow_net, TransformerStack transformer, std::int64_t latent_dim, std::int64_t d_model,
                     const WeightScope& scope);

struct FlowStep {
    Tensor latent;          // [B, L], before de-normalisation
    bool end_of_speech = false;  // eos_logit > threshold (strict; NaN is no end)
    float eos_logit = 0;
};

// One frame. input_latents [B, S, L], text_embeddings [B, T, D] (T may be 0;
// the generation loop passes B = 1, S = 1, T = 0), time_conditions from
// build_time_conditions (once per chunk). With T > 0 the text goes first and
// only the latents' positions are kept. The end-of-speech logit is read as
// one value, so B must be 1. Advances `state`.
FlowStep flow_lm_step(const FlowLM& model, const Tensor& input_latents, const Tensor& text_embeddings,
                      StreamingState& state, const Tensor& time_conditions, float temperature, float eos_threshold);

// [B, L] noise of standard deviation sqrt(temperature) (a 32-bit float). A
// temperature of 0 gives zeros. Without a clamp the values come from the
// thread's generator directly; with a clamp m, standard normal draws times σ
// are kept only when |v| ≤ m, drawn until B·L are kept. A non-finite σ
// (a negative or non-finite temperature) throws "variation parameter is
// non-finite in (log)normal distribution".
Tensor sample_flow_noise(std::int64_t batch, std::int64_t latent_dim, float temperature,
                         std::optional<float> noise_clamp);

// Seeds the calling thread's noise generator, so that the frames of a
// generation on this thread are repeatable (tests and benchmarks).
void seed_flow_noise(std::uint64_t seed);

}  // namespace orvik::speech
