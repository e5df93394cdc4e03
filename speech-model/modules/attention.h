#pragma once
// The transformer layer and its streaming self-attention with rotary position
// embedding. E model width, H heads, Dh = E / H head width, F feed-forward
// width; activations [B, T, E], T the new positions of one call.
//
// Weights under the layer's scope (e.g. "flow_lm.transformer.layers.0"):
//   self_attn.in_proj.weight  [3E, E]   (queries, keys, values side by side;
//                                        head h owns features h·Dh .. h·Dh+Dh−1 of each third)
//   self_attn.out_proj.weight [E, E]
//   norm1.weight, norm1.bias, norm2.weight, norm2.bias  [E] (eps 1e-5)
//   linear1.weight [F, E], linear2.weight [E, F]       (no biases)
//   layer_scale_1.scale, layer_scale_2.scale [E]       (only with layer scales)
//
// Streaming state: the entry under state_key (layer name + ".self_attn"):
//   "k_buf", "v_buf" [B, H, capacity, Dh]  rotated keys / values of earlier positions
//   "pos"  u32  positions the stack has processed (P + T after a call)
//   "l"    i64  valid entries in the buffers
//   "head" i64  ring mode: index of the oldest valid entry; growing mode: 0
// Ring mode (context W set, the codec): capacity W, the l valid entries start
// at "head" and wrap. Growing mode (no context, the flow language model):
// entries 0 .. l − 1 in time order; capacity doubles to the next power of two
// (64 at creation) when new positions do not fit, so a primed state with no
// spare capacity is never written in place.
//
// The rotary offset of a call is the stack position P handed down by the
// stack (its first layer's "pos" before the call), not the entry's own "pos";
// the entry's own "l" is used, the stack's length only when it has none.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "speech-model/modules/mlp.h"
#include "speech-model/modules/streaming_state.h"

namespace orvik::speech {

// freqs[j] = exp(j · m), m = ln(max_period) · −2 / Dh in 32-bit float; [Dh / 2].
Tensor rotary_frequencies(float max_period, std::int64_t head_dim);

// Rotates interleaved pairs (2j, 2j + 1) of q and k ([B, T, H, Dh]) by the
// angle freqs[j] · (t + offset): a' = a·cos − b·sin, b' = a·sin + b·cos.
std::pair<Tensor, Tensor> apply_rotary_embedding(const Tensor& freqs, const Tensor& q, const Tensor& k,
                                                 std::uint64_t offset);

// (pos, l, head) of a module state: an i64 value clamped at 0, a u32 value,
// anything else or absent 0.
std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> read_attention_state(const ModuleState& entry);
// Sets "pos" (u32), "l" and "head" (i64), replacing earlier values.
void write_attention_positions(ModuleState& entry, std::uint32_t pos, std::uint64_t l, std::uint64_t head);

struct StreamingAttention {
    std::optional<std::int64_t> context;
    std::string state_key;
    Tensor rotary_freqs;
    Linear in_proj;
    Linear out_proj;
    std::int64_t embed_dim = 0;
    std::int64_t num_heads = 0;
};

// Reads "in_proj" [3E, E] and "out_proj" [E, E] under the attention's scope.
StreamingAttention build_streaming_attention(std::int64_t embed_dim, std::int64_t num_heads, const Tensor& rotary_freqs,
                                             std::optional<std::int64_t> context, std::string state_key,
                                             const WeightScope& scope);

// Zero buffers of capacity W (ring) or 64 (growing), counters 0.
ModuleState init_attention_state(const StreamingAttention& attn, std::int64_t batch);

// Room for `more` positions beyond those the growing cache holds, made at
// once: a chunk knows how many positions it can reach, and growing by
// doubling would copy the cache as it goes and hold up to twice the room it
// needs. Nothing for a windowed attention, a module without an entry yet, or
// a cache that has the room already; the values and what forward computes
// are unchanged.
void reserve_attention_positions(const StreamingAttention& attn, StreamingState& state, std::int64_t more);

// x [B, T, E] → [B, T, E]; creates or advances the module's entry.
Tensor streaming_attention_forward(const StreamingAttention& attn, const Tensor& x, StreamingState& state,
                                   std::uint64_t stack_pos, std::uint64_t stack_len);

struct TransformerLayer {
    StreamingAttention self_attn;
    LayerNorm norm1;
    LayerNorm norm2;
    Linear linear1;
    Linear linear2;
    std::optional<LayerScale> layer_scale_1;
    std::optional<LayerScale> layer_scale_2;
};

// Reads, in order: self_attn, norm1, norm2, linear1, linear2, then (with
// layer scales) layer_scale_1, layer_scale_2. State key: layer_name + ".self_attn".
TransformerLayer build_transformer_layer(std::int64_t embed_dim, std::int64_t num_heads, std::int64_t ff_dim,
                                         std::optional<std::int64_t> context, const Tensor& rotary_freqs,
                                         bool layer_scale, const std::string& layer_name, const WeightScope& scope);

// x1 = x + ls1(attn(norm1(x))); result x1 + ls2(linear2(GELU_tanh(linear1(norm2(x1))))).
Tensor transformer_layer_forward(const TransformerLayer& layer, const Tensor& x, StreamingState& state,
                                 std::uint64_t stack_pos, std::uint64_t stack_len);

}  // namespace orvik::speech
