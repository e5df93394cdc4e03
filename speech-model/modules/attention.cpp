/*
 * Computes multi-head self-attention over input that arrives in pieces, caching keys and values in
 * a state entry so that later pieces can attend to earlier ones. Without a context the cache is a
 * growing buffer filled from index 0; with one it is a ring of that many slots, described by
 * "head" (the oldest slot) and "l" (how many are held). A forward call rotates queries and keys by
 * stream position, attends over the cache plus the new piece, then writes buffers and counters
 * back together. The transformer layer wraps this in normalization, a feed-forward part and
 * residual sums.
 */
#include "speech-model/modules/attention.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "speech-model/modules/sdpa.h"
#include "speech-model/tensor/ops.h"

namespace orvik::speech {

namespace {

// Only a starting size for caches without a context; forward enlarges them through
// next_power_of_two.
constexpr std::int64_t kInitialCapacity = 64;

// A missing, negative or differently typed counter reads as 0. Both integer types are needed
// because write_attention_positions stores "pos" as 32-bit unsigned and the other counters as
// signed 64-bit.
std::uint64_t read_counter(const ModuleState& entry, const char* name) {
    auto it = entry.find(name);
    if (it == entry.end()) return 0;
    if (const auto* i = std::get_if<std::int64_t>(&it->second)) return *i < 0 ? 0 : static_cast<std::uint64_t>(*i);
    if (const auto* u = std::get_if<std::uint32_t>(&it->second)) return *u;
    return 0;
}

// Gives null both for a missing name and for a value that is not a tensor. The pointer refers into
// the entry, so assigning to that name changes what it points at.
const Tensor* find_tensor(const ModuleState& entry, const char* name) {
    auto it = entry.find(name);
    if (it == entry.end()) return nullptr;
    return std::get_if<Tensor>(&it->second);
}

// Smallest power of two not below w: 64 stays 64, 65 gives 128, and anything up to 1 gives 1.
std::int64_t next_power_of_two(std::int64_t w) {
    std::int64_t c = 1;
    while (c < w) c *= 2;
    return c;
}

// Appends zeros along dimension 2 up to `capacity` (a new tensor).
Tensor grow(const Tensor& buf, std::int64_t capacity) {
    Shape s = buf.shape();
    s[2] = capacity;
    Tensor out = Tensor::zeros(s);
    // An empty cache has nothing to copy. Otherwise the old positions keep their indices, which
    // requires capacity to be at least the old size.
    if (buf.dim(2)) out.narrow(2, 0, buf.dim(2)).copy_from(buf);
    return out;
}

// Treats components 2j and 2j+1 of a head vector as a point and turns it by freqs[j] * (offset +
// t). Time is dimension 1 here, so this has to run before the heads are moved in front of it. At
// position 3 with frequency 1, the pair (1, 0) becomes (cos 3, sin 3).
Tensor rotate(const Tensor& freqs, const Tensor& x, std::uint64_t offset) {
    if (x.rank() != 4) throw Error(fmt::format("rotary embedding: {} is not four-dimensional", shape_text(x.shape())));
    const std::int64_t B = x.dim(0), T = x.dim(1), H = x.dim(2), D = x.dim(3);
    if (D % 2 != 0 || freqs.numel() != D / 2)
        throw Error(fmt::format("rotary embedding: {} frequencies for {}", freqs.numel(), shape_text(x.shape())));
    Tensor src = x.contiguous();
    Tensor out = Tensor::zeros(x.shape());
    const std::int64_t half = D / 2;
    std::vector<float> cs(static_cast<std::size_t>(half)), sn(static_cast<std::size_t>(half));
    const auto off = static_cast<float>(offset);
    for (std::int64_t t = 0; t < T; ++t) {
        const float pos = T == 1 ? off : static_cast<float>(t) + off;
        for (std::int64_t j = 0; j < half; ++j) {
            const float angle = freqs.data()[j] * pos;
            // The angles depend on time and pair only, so they are computed once per step and
            // shared by all batch items and heads.
            cs[j] = std::cos(angle);
            sn[j] = std::sin(angle);
        }
        for (std::int64_t b = 0; b < B; ++b)
            for (std::int64_t h = 0; h < H; ++h) {
                const float* in = src.data() + ((b * T + t) * H + h) * D;
                float* o = out.data() + ((b * T + t) * H + h) * D;
                for (std::int64_t j = 0; j < half; ++j) {
                    const float a = in[2 * j], c = in[2 * j + 1];
                    o[2 * j] = a * cs[j] - c * sn[j];
                    o[2 * j + 1] = a * sn[j] + c * cs[j];
                }
            }
    }
    return out;
}

// Writes src [B, H, n, D] into buf at ring indices starting at `first`.
void write_ring(Tensor& buf, const Tensor& src, std::int64_t first) {
    const std::int64_t cap = buf.dim(2), T = src.dim(2);
    // Splits the write where the ring ends. With cap 8, first 6 and T 3, two positions go to slots
    // 6 and 7 and the last one to slot 0. It wraps at most once, so T must not exceed cap and
    // first must lie below cap.
    const std::int64_t n = std::min(cap - first, T);
    buf.narrow(2, first, n).copy_from(src.narrow(2, 0, n));
    if (n < T) buf.narrow(2, 0, T - n).copy_from(src.narrow(2, n, T - n));
}

}  // namespace

Tensor rotary_frequencies(float max_period, std::int64_t head_dim) {
    const std::int64_t half = head_dim / 2;
    Tensor f = Tensor::zeros({half});
    // Entry j becomes max_period^(-2j / head_dim), computed through the logarithm. For max_period
    // 10000 and head_dim 64, entry 0 is 1 and entry 16 is 0.01.
    const float m = std::log(max_period) * -2.0f / static_cast<float>(head_dim);
    for (std::int64_t j = 0; j < half; ++j) f.data()[j] = std::exp(static_cast<float>(j) * m);
    return f;
}

std::pair<Tensor, Tensor> apply_rotary_embedding(const Tensor& freqs, const Tensor& q, const Tensor& k,
                                                 std::uint64_t offset) {
    // Queries and keys of one piece cover the same positions, hence one offset. Cached keys were
    // rotated before they were stored and must not be rotated again.
    return {rotate(freqs, q, offset), rotate(freqs, k, offset)};
}

std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> read_attention_state(const ModuleState& entry) {
    return {read_counter(entry, "pos"), read_counter(entry, "l"), read_counter(entry, "head")};
}

void write_attention_positions(ModuleState& entry, std::uint32_t pos, std::uint64_t l, std::uint64_t head) {
    entry["pos"] = pos;
    entry["l"] = static_cast<std::int64_t>(l);
    entry["head"] = static_cast<std::int64_t>(head);
}

StreamingAttention build_streaming_attention(std::int64_t embed_dim, std::int64_t num_heads, const Tensor& rotary_freqs,
                                             std::optional<std::int64_t> context, std::string state_key,
                                             const WeightScope& scope) {
    // The head count is tested first so that the remainder is never taken by zero.
    if (num_heads < 1 || embed_dim % num_heads != 0)
        throw Error(fmt::format("attention: {} heads do not divide width {}", num_heads, embed_dim));
    StreamingAttention a;
    a.context = context;
    a.state_key = std::move(state_key);
    a.rotary_freqs = rotary_freqs;
    a.in_proj = build_linear(scope.child("in_proj"), embed_dim, 3 * embed_dim, false);
    a.out_proj = build_linear(scope.child("out_proj"), embed_dim, embed_dim, false);
    a.embed_dim = embed_dim;
    a.num_heads = num_heads;
    return a;
}

ModuleState init_attention_state(const StreamingAttention& attn, std::int64_t batch) {
    // With a context the ring gets exactly that many slots, the size forward expects; otherwise
    // the buffer starts small and grows.
    const std::int64_t cap = attn.context ? *attn.context : kInitialCapacity;
    const std::int64_t dh = attn.embed_dim / attn.num_heads;
    ModuleState entry;
    entry["k_buf"] = Tensor::zeros({batch, attn.num_heads, cap, dh});
    entry["v_buf"] = Tensor::zeros({batch, attn.num_heads, cap, dh});
    write_attention_positions(entry, 0, 0, 0);
    return entry;
}

void reserve_attention_positions(const StreamingAttention& attn, StreamingState& state, std::int64_t more) {
    // A ring never grows, and a missing entry is left for forward to create.
    if (attn.context || more <= 0) return;
    auto found = state.find(attn.state_key);
    if (found == state.end()) return;
    ModuleState& entry = found->second;
    const Tensor* kb = find_tensor(entry, "k_buf");
    const Tensor* vb = find_tensor(entry, "v_buf");
    // A buffer forward would refuse is left for forward to name.
    if (!kb || !vb || kb->rank() != 4 || kb->shape() != vb->shape() || !kb->is_contiguous() || !vb->is_contiguous())
        return;
    const auto [pos, l, head] = read_attention_state(entry);
    (void)pos;
    (void)head;
    const auto held = static_cast<std::int64_t>(std::min<std::uint64_t>(l, static_cast<std::uint64_t>(kb->dim(2))));
    // With 60 positions held in 64 slots and 100 more requested, the buffer becomes 160 long, so
    // forward can append those 100 without reallocating.
    const std::int64_t needed = held + more;
    if (kb->dim(2) >= needed) return;
    // Both buffers are grown before either is stored, so a failure in the second leaves the entry
    // with a matching pair.
    Tensor k_buf = grow(kb->narrow(2, 0, held), needed);
    Tensor v_buf = grow(vb->narrow(2, 0, held), needed);
    entry["k_buf"] = std::move(k_buf);
    entry["v_buf"] = std::move(v_buf);
}

Tensor streaming_attention_forward(const StreamingAttention& attn, const Tensor& x, StreamingState& state,
                                   std::uint64_t stack_pos, std::uint64_t stack_len) {
    if (x.rank() != 3 || x.dim(2) != attn.embed_dim)
        throw Error(fmt::format("attention: input {} for width {}", shape_text(x.shape()), attn.embed_dim));
    const std::int64_t B = x.dim(0), T = x.dim(1), E = attn.embed_dim, H = attn.num_heads, Dh = E / H;
    auto found = state.find(attn.state_key);
    if (found == state.end()) found = state.emplace(attn.state_key, init_attention_state(attn, B)).first;
    ModuleState& entry = found->second;

    auto [own_pos, l, head] = read_attention_state(entry);
    (void)own_pos;
    // An entry without its own length takes the stack's; it is still clamped to the buffer below.
    if (entry.find("l") == entry.end()) l = stack_len;

    // The joint projection holds query, key and value side by side, in that order, along the new
    // dimension of size 3.
    Tensor qkv = attn.in_proj.forward(x).reshape({B, T, 3, H, Dh});
    Tensor q = qkv.narrow(2, 0, 1).squeeze(2);
    Tensor k = qkv.narrow(2, 1, 1).squeeze(2);
    Tensor v = qkv.narrow(2, 2, 1).squeeze(2);
    // Values stay unrotated: position only influences how strongly they are weighted. The offset
    // is the stack's position, not the one in this layer's entry.
    auto [qr, kr] = apply_rotary_embedding(attn.rotary_freqs, q, k, stack_pos);
    // From [B, T, H, Dh] to [B, H, T, Dh], so that time sits on dimension 2 as in the buffers.
    q = qr.transpose(1, 2).contiguous();
    k = kr.transpose(1, 2).contiguous();
    v = v.transpose(1, 2).contiguous();

    const Tensor* kb = find_tensor(entry, "k_buf");
    const Tensor* vb = find_tensor(entry, "v_buf");
    Tensor k_buf, v_buf;
    if (!kb || !vb) {
        const std::int64_t cap = attn.context ? *attn.context : kInitialCapacity;
        k_buf = Tensor::zeros({B, H, cap, Dh});
        v_buf = Tensor::zeros({B, H, cap, Dh});
    } else {
        k_buf = *kb;
        v_buf = *vb;
    }
    // Both buffers must agree in capacity because one length and one head index describe them
    // both. The batch size is checked too, so it cannot change in the middle of a stream.
    for (const Tensor* buf : {&k_buf, &v_buf})
        if (buf->rank() != 4 || buf->dim(0) != B || buf->dim(1) != H || buf->dim(3) != Dh ||
            buf->dim(2) != k_buf.dim(2) || !buf->is_contiguous())
            throw Error(fmt::format("attention: state buffer {} does not fit [{}, {}, _, {}]", shape_text(buf->shape()),
                                    B, H, Dh));
    std::int64_t cap = k_buf.dim(2);
    // Stored counters are brought into range before they index anything: the length is at most the
    // capacity and the head falls inside it, with zero capacity handled apart to avoid a remainder
    // by zero.
    auto len = static_cast<std::int64_t>(std::min<std::uint64_t>(l, static_cast<std::uint64_t>(cap)));
    auto hd = cap == 0 ? std::int64_t{0} : static_cast<std::int64_t>(head % static_cast<std::uint64_t>(cap));
    const double scale = 1.0 / std::sqrt(static_cast<double>(Dh));

    Tensor o;
    if (attn.context) {
        const std::int64_t W = *attn.context;
        if (cap != W) {
            if (W < cap) {
                k_buf = k_buf.narrow(2, 0, W).clone();
                v_buf = v_buf.narrow(2, 0, W).clone();
            } else {
                k_buf = grow(k_buf, W);
                v_buf = grow(v_buf, W);
            }
            cap = W;
            hd = 0;
            len = std::min(W, len);
        }
        std::vector<Tensor> kp = ring_buffer_pieces(k_buf, static_cast<std::uint64_t>(hd), static_cast<std::uint64_t>(len));
        std::vector<Tensor> vp = ring_buffer_pieces(v_buf, static_cast<std::uint64_t>(hd), static_cast<std::uint64_t>(len));
        if (kp.empty()) {
            o = scaled_dot_product_attention(q, k, v, scale, true, W);
        } else {
            // Attention runs before the ring is updated, since the update may overwrite old
            // positions that the first queries of this piece still reach.
            kp.push_back(k);
            vp.push_back(v);
            o = chunked_scaled_dot_product_attention(q, kp, vp, scale, true, true, W);
        }
        if (T < W) {
            // Drops just enough of the oldest positions to make room. With W 250, hd 0, len 248
            // and T 4, hd becomes 2 and len 246; the write then starts at slot 248 and wraps into
            // slots 0 and 1, and len ends at 250.
            if (len + T > W) {
                hd = (hd + len + T - W) % W;
                len = W - T;
            }
            const std::int64_t f = (hd + len) % W;
            write_ring(k_buf, k, f);
            write_ring(v_buf, v, f);
            len += T;
        } else {
            // A piece at least as long as the window replaces the whole ring: its last W positions
            // are laid out from slot 0, oldest first. Cloning avoids keeping the full piece's
            // storage alive.
            k_buf = k.narrow(2, T - W, W).clone();
            v_buf = v.narrow(2, T - W, W).clone();
            hd = 0;
            len = W;
        }
    } else {
        const std::int64_t w = len + T;
        // With 62 positions held and 10 arriving, w is 72, so a 64-slot buffer grows to 128.
        // Doubling sizes keep copies rare over a long stream.
        if (cap < w) {
            const std::int64_t c = next_power_of_two(w);
            k_buf = grow(k_buf, c);
            v_buf = grow(v_buf, c);
        }
        // Unlike the ring case, the new keys and values are stored first, so the attention below
        // sees old and new as one contiguous range. Narrowing to w hides the unused zero slots.
        k_buf.narrow(2, len, T).copy_from(k);
        v_buf.narrow(2, len, T).copy_from(v);
        o = scaled_dot_product_attention(q, k_buf.narrow(2, 0, w), v_buf.narrow(2, 0, w), scale, false, 0);
        len = w;
        hd = 0;
    }

    // Stored back explicitly because growing, trimming or replacing leaves the local variables
    // holding new tensors.
    entry["k_buf"] = k_buf;
    entry["v_buf"] = v_buf;
    // The position advances from the stack's value, so layers stay in step; the next stack call
    // reads it from layer 0.
    write_attention_positions(entry, static_cast<std::uint32_t>(stack_pos + static_cast<std::uint64_t>(T)),
                              static_cast<std::uint64_t>(len), static_cast<std::uint64_t>(hd));
    Tensor merged = o.transpose(1, 2).reshape({B, T, E});
    return attn.out_proj.forward(merged);
}

TransformerLayer build_transformer_layer(std::int64_t embed_dim, std::int64_t num_heads, std::int64_t ff_dim,
                                         std::optional<std::int64_t> context, const Tensor& rotary_freqs,
                                         bool layer_scale, const std::string& layer_name, const WeightScope& scope) {
    TransformerLayer layer;
    // The state key comes from the layer's name, so names must be unique within one StreamingState
    // or layers would share a cache.
    layer.self_attn = build_streaming_attention(embed_dim, num_heads, rotary_freqs, context, layer_name + ".self_attn",
                                                scope.child("self_attn"));
    layer.norm1 = build_layer_norm(scope.child("norm1"), embed_dim, 1e-5, true);
    layer.norm2 = build_layer_norm(scope.child("norm2"), embed_dim, 1e-5, true);
    layer.linear1 = build_linear(scope.child("linear1"), embed_dim, ff_dim, false);
    layer.linear2 = build_linear(scope.child("linear2"), ff_dim, embed_dim, false);
    // Without scales the optionals stay empty and the forward pass skips them.
    if (layer_scale) {
        layer.layer_scale_1 = build_layer_scale(scope.child("layer_scale_1"), embed_dim);
        layer.layer_scale_2 = build_layer_scale(scope.child("layer_scale_2"), embed_dim);
    }
    return layer;
}

Tensor transformer_layer_forward(const TransformerLayer& layer, const Tensor& x, StreamingState& state,
                                 std::uint64_t stack_pos, std::uint64_t stack_len) {
    Tensor a = streaming_attention_forward(layer.self_attn, layer.norm1.forward(x), state, stack_pos, stack_len);
    if (layer.layer_scale_1) a = layer.layer_scale_1->forward(a);
    // The residual is added into the attention's own result, leaving the caller's x unchanged.
    add_inplace(a, x);  // x1
    Tensor f = layer.linear1.forward(layer.norm2.forward(a));
    gelu_tanh_inplace(f);
    f = layer.linear2.forward(f);
    if (layer.layer_scale_2) f = layer.layer_scale_2->forward(f);
    // Adds the first sum rather than x, so the result is x plus the attention part plus the
    // feed-forward part.
    add_inplace(f, a);
    return f;
}

}  // namespace orvik::speech
