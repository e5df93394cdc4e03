/*
 * Runs one-dimensional convolutions and transposed convolutions piece by piece, carrying what one
 * call must hand to the next in a state entry found by the layer's key. Each kind has a tensor
 * path that takes batches and a row path that works on raw channel rows for one batch item. The
 * row paths take working memory from per-thread scratch buffers, lent by a small shared pool, and
 * prepare rearranged or widened weights once for all copies of a layer. Calls on one state must
 * follow signal order, because each call reads the entry the previous one left and then replaces
 * it.
 */
#include "speech-model/modules/conv.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fmt/format.h>
#include <functional>
#include <mutex>
#include <vector>

#include "speech-model/tensor/ops.h"

namespace orvik::speech {

namespace {

// Runs init just when the key is absent, so an existing entry keeps its tensors even if their
// batch size differs from this call's; the callers find such mismatches later, when they use the
// tensors.
ModuleState& entry_for(StreamingState& state, const std::string& key, const std::function<ModuleState()>& init) {
    auto it = state.find(key);
    if (it == state.end()) it = state.emplace(key, init()).first;
    return it->second;
}

// What an ELU and an added tap cost against a multiply-add of a product
// (for run_shared_blocks).
constexpr std::int64_t kEluCost = 16;
constexpr std::int64_t kAddCost = 4;
// Tiles of input steps whose taps a transposed convolution makes before it
// adds them.
constexpr std::int64_t kTilesPerRound = 4;

// Copies rows [channels, T] (source row stride ld) into dense rows with
// row stride dst_ld.
void copy_rows(const float* src, std::int64_t ld, std::int64_t channels, std::int64_t T, float* dst,
               std::int64_t dst_ld) {
    // Goes row by row because the two strides may differ, as when dense context is placed into the
    // wider extended input. Source and destination must not overlap, since memcpy does the
    // copying.
    for (std::int64_t c = 0; c < channels; ++c)
        std::memcpy(dst + c * dst_ld, src + c * ld, static_cast<std::size_t>(T) * sizeof(float));
}

// copy_rows with the ELU applied as the values are copied when `elu` (one
// pass over the rows, not a copy and then a pass of the ELU), in blocks of
// channels that a helping thread may share.
void copy_rows_shared(const float* src, std::int64_t ld, std::int64_t channels, std::int64_t T, float* dst,
                      std::int64_t dst_ld, bool elu) {
    // Rounding up leaves a shorter last block: 10 channels in blocks of 4 give 3 blocks, and the
    // third starts at 8 with n = min(10, 12) − 8 = 2. Blocks cover separate rows, so threads
    // sharing them write to different memory.
    const std::int64_t rows = product_blocking().channel_rows;
    run_shared_blocks((channels + rows - 1) / rows, channels * dst_ld * (elu ? kEluCost : 1), [&](std::int64_t i) {
        const std::int64_t first = i * rows, n = std::min(channels, first + rows) - first;
        if (!elu) return copy_rows(src + first * ld, ld, n, T, dst + first * dst_ld, dst_ld);
        for (std::int64_t c = first; c < first + n; ++c) elu_copy(src + c * ld, dst + c * dst_ld, T);
    });
}

// Gives null both for a missing name and for a value that is not a tensor. The pointer refers into
// the entry, so callers finish with it before they store a new tensor under the same name.
const Tensor* state_tensor(const ModuleState& entry, const char* name) {
    auto it = entry.find(name);
    return it == entry.end() ? nullptr : std::get_if<Tensor>(&it->second);
}

}  // namespace

namespace {

using ScratchSet = std::array<std::vector<float>, static_cast<std::size_t>(CodecScratch::Count)>;

// Scratch sets outlive the threads that used them: a decoder thread lives
// for one generation, and a new thread that starts with grown buffers (their
// pages already faulted in) decodes its first block without paying for them
// again. At most a few sets are kept; a thread takes one when it first needs
// scratch and gives it back when it ends.
class ScratchPool {
public:
    // Hands out the set returned last, or a new one with empty buffers when none is waiting, so a
    // caller gets a set in either case and does not wait for another thread to finish.
    std::unique_ptr<ScratchSet> take() {
        std::lock_guard lock(mutex_);
        if (free_.empty()) return std::make_unique<ScratchSet>();
        std::unique_ptr<ScratchSet> set = std::move(free_.back());
        free_.pop_back();
        return set;
    }
    // Once the pool is full, a further set is not stored and its memory is released with the
    // parameter.
    void give(std::unique_ptr<ScratchSet> set) {
        std::lock_guard lock(mutex_);
        if (free_.size() < kKept) free_.push_back(std::move(set));
    }

private:
    static constexpr std::size_t kKept = 2;
    std::mutex mutex_;
    std::vector<std::unique_ptr<ScratchSet>> free_;
};

ScratchPool& scratch_pool() {
    // Never destroyed: threads may give their sets back during exit.
    static ScratchPool* pool = new ScratchPool;
    return *pool;
}

// Ties a scratch set to a thread's life: held as a thread_local, its destructor runs at thread
// exit and returns the set. The pointer stays null in a thread that has entered codec_scratch for
// no slot, and then nothing is returned.
struct ScratchLease {
    std::unique_ptr<ScratchSet> set;
    ~ScratchLease() {
        if (set) scratch_pool().give(std::move(set));
    }
};

}  // namespace

// The pointer holds until a larger request for the same slot in this thread, which reallocates the
// buffer; other slots are unaffected. Without growth the buffer still has values from earlier
// calls, so callers must write each element before reading it.
float* codec_scratch(CodecScratch slot, std::size_t floats) {
    thread_local ScratchLease lease;
    if (!lease.set) lease.set = scratch_pool().take();
    std::vector<float>& v = (*lease.set)[static_cast<std::size_t>(slot)];
    if (v.size() < floats) {
        // Freeing the old buffer before allocating the new one avoids holding both and copying
        // values nobody needs. A plain resize would keep the old contents.
        v.clear();
        v.shrink_to_fit();
        v.resize(floats);
    }
    return v.data();
}

// Held through a shared pointer because a once_flag can be neither copied nor moved, while the
// layers must stay copyable for clone_layer(). Copies then share both the flag and the values it
// guards.
struct ConvTaps {
    std::once_flag once;
    // This order is for StreamConv1d; a transposed convolution stores its widened weight here in
    // the weight's own order, [in, out, K].
    std::vector<float> values;  // [K, out, in]
    // The weight's file, whose pages under the weight are handed back once
    // the taps are made (the row path never reads them again).
    std::shared_ptr<const WeightFile> file;
};

StreamConv1d build_stream_conv1d(std::int64_t in_channels, std::int64_t out_channels, std::int64_t kernel_size,
                                 std::int64_t stride, std::int64_t dilation, std::int64_t groups, bool bias,
                                 const std::string& pad_mode, const std::string& state_key, const WeightScope& scope) {
    // The test groups < 1 comes first so that the remainders after it cannot divide by zero.
    if (groups < 1 || in_channels % groups != 0 || out_channels % groups != 0 || stride < 1 || dilation < 1 ||
        kernel_size < 1)
        throw Error(fmt::format("convolution {}: {} → {} channels in {} groups, kernel {}, stride {}, dilation {}",
                                state_key, in_channels, out_channels, groups, kernel_size, stride, dilation));
    StreamConv1d c;
    c.pad_mode = pad_mode;
    c.state_key = state_key;
    const WeightScope w = scope.child("conv");
    c.weight = w.stored("weight", {out_channels, in_channels / groups, kernel_size});
    if (bias) c.bias = w.tensor("bias", {out_channels});
    c.in_channels = in_channels;
    c.out_channels = out_channels;
    c.kernel_size = kernel_size;
    c.stride = stride;
    c.dilation = dilation;
    c.groups = groups;
    // Empty until the first forward_rows call fills it; a layer that uses just forward() does not
    // pay for the second copy of its weight.
    c.taps = std::make_shared<ConvTaps>();
    c.taps->file = scope.file();
    return c;
}

ModuleState init_conv1d_state(const StreamConv1d& conv, std::int64_t batch) {
    ModuleState entry;
    if (conv.context() > 0) entry["previous"] = Tensor::zeros({batch, conv.in_channels, conv.context()});
    return entry;
}

// Joins the left context to x, convolves without further padding, and keeps the last P columns for
// the next call. With kernel 32, stride 16 and 48 new steps, P is 16, the joined input has 64
// columns, and the output has (64 − 32) / 16 + 1 = 3 steps, which is T / stride.
Tensor StreamConv1d::forward(const Tensor& x, StreamingState& state, std::uint64_t frame_offset) const {
    if (x.rank() != 3)
        throw Error(fmt::format("convolution {}: input {} is not three-dimensional", state_key, shape_text(x.shape())));
    const std::int64_t B = x.dim(0), T = x.dim(2);
    // Zero steps need their own test because 0 is a multiple of every stride.
    if (T == 0 || T % stride != 0) throw Error(fmt::format("Steps must be multiple of stride {}, got {}", stride, T));
    ModuleState& entry = entry_for(state, state_key, [&] { return init_conv1d_state(*this, B); });
    const Tensor* b = bias ? &*bias : nullptr;
    const std::int64_t P = context();
    // Without context each block of input stands alone, so the entry stays empty and nothing is
    // carried over.
    if (P == 0) return conv1d(x, weight, b, stride, dilation, groups);
    auto it = entry.find("previous");
    const Tensor* previous = it == entry.end() ? nullptr : std::get_if<Tensor>(&it->second);
    // Checked even at a replicated start, where the stored values themselves are not used.
    if (!previous) throw Error("previous state not found");
    Tensor left;
    if (frame_offset != 0 || pad_mode != "replicate") {
        left = *previous;
    } else {
        // Made dense so that the value for batch item bi and channel c sits at bi · channels + c.
        Tensor first = x.narrow(2, 0, 1).contiguous();
        left = Tensor::zeros({B, x.dim(1), P});
        for (std::int64_t bi = 0; bi < B; ++bi)
            for (std::int64_t c = 0; c < x.dim(1); ++c) {
                const float v = first.data()[bi * x.dim(1) + c];
                float* row = left.data() + (bi * x.dim(1) + c) * P;
                for (std::int64_t t = 0; t < P; ++t) row[t] = v;
            }
    }
    Tensor extended = cat({left, x}, 2);
    Tensor y = conv1d(extended, weight, b, stride, dilation, groups);
    // The joined input has P + T columns, so its last P start at T. This also holds when T is
    // smaller than P: with P = 4 and T = 1, columns 1 to 4 are three old samples and the new one.
    entry["previous"] = extended.narrow(2, T, P).clone();
    return y;
}

// Computes output step t as the sum over taps k of tap matrix k times extended column t + k ·
// dilation, one matrix product per tap. With K = 3 and dilation 2, P is 4 and step 0 reads columns
// 0, 2 and 4, the last being the first new sample, so no output looks ahead. The steps assume
// stride 1 and one group, which supports_rows() tests and this method does not.
void StreamConv1d::forward_rows(const float* x, std::int64_t ldx, std::int64_t T, bool elu_input, float* y,
                                std::int64_t ldy, bool accumulate, StreamingState& state,
                                std::uint64_t frame_offset) const {
    if (T <= 0) throw Error(fmt::format("Steps must be multiple of stride {}, got {}", stride, T));
    ModuleState& entry = entry_for(state, state_key, [&] { return init_conv1d_state(*this, 1); });
    const std::int64_t C = in_channels, O = out_channels, K = kernel_size, P = context(), W = P + T;
    // Turns [out, in, K] into K dense matrices of out × in, the form each product below takes.
    // With O = 2, C = 3, K = 3, the tap k = 1, o = 0, c = 2 moves from index 7 to (1 · 2 + 0) · 3
    // + 2 = 8. Threads arriving together wait until one has filled the values.
    std::call_once(taps->once, [&] {
        const Tensor w = weight.contiguous();
        taps->values.resize(static_cast<std::size_t>(K * O * C));
        for (std::int64_t o = 0; o < O; ++o)
            for (std::int64_t c = 0; c < C; ++c)
                for (std::int64_t k = 0; k < K; ++k)
                    taps->values[static_cast<std::size_t>((k * O + o) * C + c)] = w.data()[(o * C + c) * K + k];
        if (taps->file) taps->file->drop_resident_pages(weight);
    });
    // The extended input: P columns of left context, then x. The ELU runs
    // over whole rows before the context is written (the kept context is
    // already activated).
    float* e = codec_scratch(CodecScratch::ConvInput, static_cast<std::size_t>(C * W));
    // New samples go to column P onward, leaving the first P columns of each row for the context.
    // Copying before any write to y is what lets y be the same memory as x.
    copy_rows_shared(x, ldx, C, T, e + P, W, elu_input);
    if (P > 0) {
        if (frame_offset != 0 || pad_mode != "replicate") {
            const Tensor* previous = state_tensor(entry, "previous");
            if (!previous) throw Error("previous state not found");
            // The copy below uses raw pointers and would read out of bounds on a smaller tensor,
            // for example one left by a different layer under the same key.
            if (previous->shape() != Shape{1, C, P})
                throw Error(fmt::format("convolution {}: previous {} for input [1, {}, {}]", state_key,
                                        shape_text(previous->shape()), C, T));
            const Tensor p = previous->contiguous();
            copy_rows(p.data(), P, C, P, e, W);
        } else {
            // Repeats the first new sample after its activation, because column P already holds
            // the ELU output; that matches the stored context, which is activated too.
            for (std::int64_t c = 0; c < C; ++c) std::fill(e + c * W, e + c * W + P, e[c * W + P]);
        }
        // Taken from the extended rows, so it includes old context when T is below P. The old
        // entry is replaced after its values have been copied into those rows.
        Tensor kept = Tensor::uninitialized({1, C, P});
        copy_rows(e + T, W, C, P, kept.data(), P);
        entry["previous"] = std::move(kept);
    }
    const Tensor bc = bias ? bias->contiguous() : Tensor();
    const float* b = bias ? bc.data() : nullptr;
    const std::int64_t rows = product_blocking().channel_rows;
    // Prepares y before the products, which add to what it holds. Without accumulate each row must
    // therefore be overwritten with the bias or zero first, or stale values would enter the sum.
    run_shared_blocks((O + rows - 1) / rows, O * T, [&](std::int64_t i) {
        for (std::int64_t o = i * rows; o < std::min(O, (i + 1) * rows); ++o) {
            float* row = y + o * ldy;
            const float v = b ? b[o] : 0.0f;
            if (accumulate) {
                if (v != 0.0f)
                    for (std::int64_t t = 0; t < T; ++t) row[t] += v;
            } else {
                std::fill(row, row + T, v);
            }
        }
    });
    // One call per tap over all output rows: OpenBLAS rounds a row
    // differently when the rows are cut, so these are never split.
    for (std::int64_t k = 0; k < K; ++k)
        gemm_ab(O, T, C, taps->values.data() + k * O * C, C, e + k * dilation, W, y, ldy, 1.0f);
}

StreamConvTranspose1d build_stream_conv_transpose1d(std::int64_t in_channels, std::int64_t out_channels,
                                                    std::int64_t kernel_size, std::int64_t stride, std::int64_t groups,
                                                    bool bias, const std::string& state_key, const WeightScope& scope) {
    if (groups < 1 || in_channels % groups != 0 || out_channels % groups != 0 || stride < 1 || kernel_size < 1)
        throw Error(fmt::format("transposed convolution {}: {} → {} channels in {} groups, kernel {}, stride {}",
                                state_key, in_channels, out_channels, groups, kernel_size, stride));
    StreamConvTranspose1d c;
    c.state_key = state_key;
    const WeightScope w = scope.child("convtr");
    c.weight = w.stored("weight", {in_channels, out_channels / groups, kernel_size});
    // Filled by forward_rows on first use, and just when the weight is not 32-bit float; otherwise
    // it stays empty.
    c.widened = std::make_shared<ConvTaps>();
    c.widened->file = scope.file();
    if (bias) c.bias = w.tensor("bias", {out_channels});
    c.in_channels = in_channels;
    c.out_channels = out_channels;
    c.kernel_size = kernel_size;
    c.stride = stride;
    c.groups = groups;
    return c;
}

// Zeros make the first call's addition of the partial change nothing, so a segment start needs no
// special case in forward().
ModuleState init_conv_transpose1d_state(const StreamConvTranspose1d& conv, std::int64_t batch) {
    ModuleState entry;
    if (conv.overlap() > 0) entry["partial"] = Tensor::zeros({batch, conv.out_channels, conv.overlap()});
    return entry;
}

// Computes the whole output of this input, adds the previous call's tail to its first Q steps,
// then holds back its own last Q steps, which later input still adds to. With kernel 32, stride 16
// and one input step, 32 steps are made, 16 are returned and 16 are kept.
Tensor StreamConvTranspose1d::forward(const Tensor& x, StreamingState& state, std::uint64_t) const {
    if (x.rank() != 3)
        throw Error(fmt::format("transposed convolution {}: input {} is not three-dimensional", state_key,
                                shape_text(x.shape())));
    const std::int64_t B = x.dim(0);
    ModuleState& entry = entry_for(state, state_key, [&] { return init_conv_transpose1d_state(*this, B); });
    Tensor y = conv_transpose1d(x, weight, bias ? &*bias : nullptr, stride, groups);
    const std::int64_t Q = overlap();
    if (Q == 0) return y;
    const std::int64_t L = y.dim(2);
    auto it = entry.find("partial");
    if (it != entry.end())
        if (const Tensor* partial = std::get_if<Tensor>(&it->second)) {
            Tensor head = y.narrow(2, 0, Q);
            // Guards the raw loops below, which index the partial by this call's batch, channel
            // and overlap sizes.
            if (partial->shape() != head.shape())
                throw Error(fmt::format("transposed convolution {}: partial {} for output {}", state_key,
                                        shape_text(partial->shape()), shape_text(y.shape())));
            Tensor p = partial->contiguous();
            for (std::int64_t bi = 0; bi < B; ++bi)
                for (std::int64_t o = 0; o < out_channels; ++o) {
                    float* row = y.data() + (bi * out_channels + o) * L;
                    const float* add = p.data() + (bi * out_channels + o) * Q;
                    for (std::int64_t t = 0; t < Q; ++t) row[t] += add[t];
                }
        }
    // Must come after the partial is added, because the old tail can reach past the steps returned
    // now. With K = 4, stride 1 and T = 1, the partial covers steps 0 to 2 and the new tail is
    // steps 1 to 3, so steps 1 and 2 carry old contributions onward.
    Tensor tail = y.narrow(2, L - Q, Q).clone();
    // The convolution put the bias on every output step, and the next call will put it on its own
    // first Q steps as well. Leaving it in the tail would count it twice where the two overlap.
    if (bias) {
        Tensor bc = bias->contiguous();
        for (std::int64_t bi = 0; bi < B; ++bi)
            for (std::int64_t o = 0; o < out_channels; ++o) {
                float* row = tail.data() + (bi * out_channels + o) * Q;
                for (std::int64_t t = 0; t < Q; ++t) row[t] -= bc.data()[o];
            }
    }
    entry["partial"] = tail;
    return y.narrow(2, 0, L - Q).contiguous();
}

// Works in rounds: products first make the K values each input step gives each output channel,
// then these are added into y at intervals of the stride. After the last round come the old
// partial, the new tail and the bias, in that order. A kernel shorter than the stride or several
// groups do not fit this layout; supports_rows() is the test for both.
void StreamConvTranspose1d::forward_rows(const float* x, std::int64_t ldx, std::int64_t T, bool elu_input, float* y,
                                         std::int64_t ldy, StreamingState& state) const {
    const std::int64_t C = in_channels, O = out_channels, K = kernel_size, s = stride, Q = overlap();
    if (T <= 0) throw Error(fmt::format("conv_transpose1d: input [1, {}, {}] has no steps", C, T));
    ModuleState& entry = entry_for(state, state_key, [&] { return init_conv_transpose1d_state(*this, 1); });
    const std::int64_t L = T * s + Q;
    const float* in = x;
    std::int64_t ld = ldx;
    // Dense input without an ELU is read in place, with no copy. That is why x and y must not
    // share memory here, unlike in StreamConv1d's row path.
    if (elu_input || ldx != T) {
        float* xe = codec_scratch(CodecScratch::TransposedInput, static_cast<std::size_t>(C * T));
        copy_rows_shared(x, ldx, C, T, xe, T, elu_input);
        in = xe;
        ld = T;
    }
    // A 16-bit weight is widened once for all copies of the layer.
    const float* w = nullptr;
    // Declared outside the branch so that w stays valid until the end of the call.
    Tensor dense;
    if (weight.dtype() != DType::F32 && widened) {
        std::call_once(widened->once, [&] {
            widened->values = weight.to_vector();
            if (widened->file) widened->file->drop_resident_pages(weight);
        });
        w = widened->values.data();
    } else {
        dense = weight.contiguous();
        w = dense.data();
    }
    // A missing partial counts as nothing to add, whereas StreamConv1d treats a missing "previous"
    // as an error.
    const Tensor* partial = Q > 0 ? state_tensor(entry, "partial") : nullptr;
    if (partial && partial->shape() != Shape{1, O, Q})
        throw Error(fmt::format("transposed convolution {}: partial {} for output [1, {}, {}]", state_key,
                                shape_text(partial->shape()), O, L));
    const Tensor p = partial ? partial->contiguous() : Tensor();
    Tensor tail = Q > 0 ? Tensor::uninitialized({1, O, Q}) : Tensor();
    const Tensor bc = bias ? bias->contiguous() : Tensor();
    // Every input step's taps for all outputs, [steps, O·K], one call per
    // tile of steps (tiles stay in cache; a call cut otherwise would round
    // differently), a few tiles at a time, each round's taps then added at
    // their places channel by channel in step order. The tiles of a round and
    // its channels are blocks a helping thread may share.
    const std::int64_t width = O * K;
    // Sizes a tile to about 65536 values but at least 8 steps. With 256 outputs and kernel 16,
    // width is 4096, a tile is 16 steps and a round 64.
    const std::int64_t tile = std::max<std::int64_t>(8, 65536 / width);
    const std::int64_t round = kTilesPerRound * tile;
    // A short input needs less than a full round: 10 steps at width 4096 take 40960 floats, not 64
    // · 4096.
    float* cols = codec_scratch(CodecScratch::TransposedTaps, static_cast<std::size_t>(std::min(round, T) * width));
    const std::int64_t rows = product_blocking().channel_rows;
    const std::int64_t channel_blocks = (O + rows - 1) / rows;
    for (std::int64_t r0 = 0; r0 < T; r0 += round) {
        const std::int64_t steps = std::min(round, T - r0);
        // Tiles write separate step ranges of cols. All of them must be done before the adding
        // pass below, which reads every step of the round for each channel.
        run_shared_blocks((steps + tile - 1) / tile, steps * width * C, [&](std::int64_t i) {
            const std::int64_t t0 = i * tile;
            gemm_atb(std::min(tile, steps - t0), width, C, in + r0 + t0, ld, w, width, cols + t0 * width, width);
        });
        // Split by channel and not by step, because neighbouring steps overlap in a row whenever K
        // exceeds the stride, and two threads would then add to the same samples.
        run_shared_blocks(channel_blocks, steps * width * kAddCost, [&](std::int64_t i) {
            for (std::int64_t o = i * rows; o < std::min(O, (i + 1) * rows); ++o) {
                float* row = y + o * ldy;
                // Cleared in the first round alone, as later rounds add to what it left. The range
                // L includes the Q work columns past the returned steps, which also receive sums.
                if (r0 == 0) std::fill(row, row + L, 0.0f);
                for (std::int64_t t = 0; t < steps; ++t) {
                    // Step t of this round starts at (r0 + t) · s and covers K samples, so the
                    // last input step ends at (T − 1) · s + K = T · s + Q, exactly L.
                    float* out = row + (r0 + t) * s;
                    const float* taps = cols + t * width + o * K;
                    for (std::int64_t k = 0; k < K; ++k) out[k] += taps[k];
                }
            }
        });
    }
    run_shared_blocks(channel_blocks, O * L * kAddCost, [&](std::int64_t i) {
        for (std::int64_t o = i * rows; o < std::min(O, (i + 1) * rows); ++o) {
            float* row = y + o * ldy;
            if (Q > 0) {
                if (partial)
                    for (std::int64_t t = 0; t < Q; ++t) row[t] += p.data()[o * Q + t];
                // Copied after the partial is added, so old contributions reaching past T · s are
                // carried on, and before the bias, so the tail needs no subtraction as in
                // forward().
                std::copy(row + T * s, row + T * s + Q, tail.data() + o * Q);
            }
            if (bias) {
                const float v = bc.data()[o];
                for (std::int64_t t = 0; t < T * s; ++t) row[t] += v;
            }
        }
    });
    if (Q > 0) entry["partial"] = std::move(tail);
}

Tensor EluLayer::forward(const Tensor& x, StreamingState&, std::uint64_t) const { return elu(x); }

// A kernel of twice the stride makes the context one stride long: stride 16 gives kernel 32 and 16
// kept samples.
StreamConv1d build_frame_downsampler(std::int64_t stride, std::int64_t dimension, const std::string& name,
                                     const WeightScope& scope) {
    return build_stream_conv1d(dimension, dimension, 2 * stride, stride, 1, 1, false, "replicate", name + ".conv",
                               scope.child("conv"));
}

StreamConvTranspose1d build_frame_upsampler(std::int64_t stride, std::int64_t dimension, const std::string& name,
                                            const WeightScope& scope) {
    // Passing the dimension as the group count gives each channel its own filter. With more than
    // one channel supports_rows() is then false, so forward() is the path to use.
    return build_stream_conv_transpose1d(dimension, dimension, 2 * stride, stride, dimension, false, name + ".convtr",
                                         scope.child("convtr"));
}

// With kernel 1 and stride 1 each output step depends on the input step at the same position
// alone, so no streaming state is needed.
Tensor PointwiseProjection::forward(const Tensor& x) const { return conv1d(x, weight, nullptr, 1, 1, 1); }

PointwiseProjection build_pointwise_projection(std::int64_t in_channels, std::int64_t out_channels,
                                               const WeightScope& scope) {
    return {scope.child("output_proj").stored("weight", {out_channels, in_channels, 1})};
}

}  // namespace orvik::speech
