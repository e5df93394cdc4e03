/*
 * Computes attention over keys and values that may lie in several separate pieces, as if they had
 * been joined. Both public entries go through attend, which checks the pieces, cuts the queries
 * into blocks of rows and calls attend_rows for each batch entry and head. There the scores of all
 * pieces fill one matrix, so the softmax spans every key, and the weights are then applied piece
 * by piece. The mask is evaluated from positions by the same rule that build_attention_mask writes
 * out as a tensor. circular_window supplies pieces from a ring buffer, oldest first, as the
 * position rule requires.
 */
#include "speech-model/modules/sdpa.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>

#include "speech-model/tensor/ops.h"

namespace orvik::speech {

namespace {

// Added to a score, this makes its exponential exactly zero, so the key gets no weight.
constexpr float kHidden = -std::numeric_limits<float>::infinity();

// The visibility rule for one block of query rows. Rows are counted from the start of the block,
// so offset has to carry both the block's start and the shift between queries and keys.
struct MaskRule {
    bool apply = false;
    bool causal = true;
    bool windowed = false;
    std::int64_t context = 0;
    // Position of row 0 of the block.
    std::int64_t offset = 0;
};

// Aligns the last query with the last key when there are enough keys. With 1000 keys, 600 rows in
// total and a block starting at row 100, the block's first row stands at 100 + 400 = 500.
std::int64_t row_offset(std::int64_t first_row, std::int64_t keys, std::int64_t total_rows) {
    return keys >= total_rows ? first_row + (keys - total_rows) : first_row;
}

bool hidden(const MaskRule& m, std::int64_t r, std::int64_t j) {
    const std::int64_t p = r + m.offset;
    if (m.causal && j > p) return true;
    // With context 250 and p = 300, keys up to 50 are hidden and 51..300 stay visible, which is
    // 250 keys including the query's own position.
    if (m.windowed && j <= p - m.context) return true;
    return false;
}

// A piece as a per-(b, h) matrix [L, D] with unit stride along D.
struct Piece {
    Tensor t;  // keeps the memory alive
    std::int64_t length = 0;
    // Strides counted in floats: from one batch entry, head and row to the next.
    std::int64_t sb = 0, sh = 0, row = 0;
};

Piece as_piece(const Tensor& x, std::int64_t B, std::int64_t H, std::int64_t D, const char* what) {
    if (x.rank() != 4 || x.dim(0) != B || x.dim(1) != H || x.dim(3) != D)
        throw Error(fmt::format("attention: {} {} do not fit queries [{}, {}, _, {}]", what, shape_text(x.shape()), B, H,
                                D));
    Piece p;
    // The matrix products read D consecutive floats per row, so a piece with another stride along
    // D is copied first. When D is 1 that stride is never used.
    p.t = x.strides()[3] == 1 || x.dim(3) == 1 ? x : x.contiguous();
    // Row starts closer together than D, as in a transposed or expanded view, cannot serve as a
    // leading dimension and also force a copy.
    if (p.t.dim(2) > 1 && p.t.strides()[2] < D) p.t = p.t.contiguous();
    p.length = x.dim(2);
    p.sb = p.t.strides()[0];
    p.sh = p.t.strides()[1];
    // With a single row the stored stride has no meaning, so D stands in as a valid leading
    // dimension.
    p.row = p.t.dim(2) > 1 ? p.t.strides()[2] : D;
    return p;
}

// Attention of query rows [r0, r0 + n) over the pieces, written into out.
void attend_rows(const float* q, std::int64_t T, std::int64_t D, std::int64_t r0, std::int64_t n,
                 const std::vector<Piece>& keys, const std::vector<Piece>& values, std::int64_t K, std::int64_t b,
                 std::int64_t h, float scale, const MaskRule& mask, std::vector<float>& scores, float* out) {
    (void)T;
    // The caller passes the same vector for every head and block, so its memory is reused once it
    // has grown large enough.
    scores.resize(static_cast<std::size_t>(n * K));
    std::int64_t col = 0;
    for (const Piece& p : keys) {
        if (p.length)
            gemm_abt(n, p.length, D, q + r0 * D, D, p.t.data() + b * p.sb + h * p.sh, p.row, scores.data() + col, K);
        col += p.length;
    }
    for (std::int64_t r = 0; r < n; ++r) {
        float* row = scores.data() + r * K;
        for (std::int64_t j = 0; j < K; ++j) row[j] *= scale;
        if (mask.apply)
            for (std::int64_t j = 0; j < K; ++j)
                if (hidden(mask, r, j)) row[j] += kHidden;
        // Subtracting the row's maximum leaves the softmax unchanged but keeps exp from
        // overflowing. Scores 100 and 99 become 1 and about 0.368, whereas exp(100) exceeds the
        // range of a float.
        float mx = kHidden;
        for (std::int64_t j = 0; j < K; ++j) mx = std::max(mx, row[j]);
        float sum = 0;
        for (std::int64_t j = 0; j < K; ++j) {
            row[j] = std::exp(row[j] - mx);
            sum += row[j];
        }
        const float inv = 1.0f / sum;
        for (std::int64_t j = 0; j < K; ++j) row[j] *= inv;
    }
    col = 0;
    bool first = true;
    for (const Piece& p : values) {
        if (p.length) {
            // The first non-empty piece overwrites the output rows (beta 0) and later ones add to
            // them (beta 1). Testing for the first non-empty piece, not for index 0, keeps this
            // right when the list starts with an empty one.
            gemm_ab(n, D, p.length, scores.data() + col, K, p.t.data() + b * p.sb + h * p.sh, p.row, out + r0 * D, D,
                    first ? 0.0f : 1.0f);
            first = false;
        }
        col += p.length;
    }
    // No piece held a position, so nothing was written above and the rows are set to zero here.
    if (first)
        for (std::int64_t i = 0; i < n * D; ++i) out[r0 * D + i] = 0.0f;
}

Tensor attend(const Tensor& q_in, const std::vector<Tensor>& key_pieces, const std::vector<Tensor>& value_pieces,
              double scale, bool causal, bool windowed, std::int64_t context, bool plain) {
    if (q_in.rank() != 4) throw Error(fmt::format("attention: queries {} are not four-dimensional", shape_text(q_in.shape())));
    if (key_pieces.size() != value_pieces.size())
        throw Error(fmt::format("attention: {} key pieces and {} value pieces", key_pieces.size(), value_pieces.size()));
    if (key_pieces.empty()) return Tensor::zeros(q_in.shape());
    Tensor q = q_in.contiguous();
    const std::int64_t B = q.dim(0), H = q.dim(1), T = q.dim(2), D = q.dim(3);
    std::vector<Piece> keys, values;
    std::int64_t K = 0;
    for (std::size_t i = 0; i < key_pieces.size(); ++i) {
        keys.push_back(as_piece(key_pieces[i], B, H, D, "keys"));
        values.push_back(as_piece(value_pieces[i], B, H, D, "values"));
        // Keys and values share the weight columns, so each pair must have equal length or later
        // values would meet the wrong weights.
        if (keys.back().length != values.back().length)
            throw Error(fmt::format("attention: key piece of {} positions with a value piece of {}", keys.back().length,
                                    values.back().length));
        K += keys.back().length;
    }
    Tensor out = Tensor::zeros({B, H, T, D});
    const auto fscale = static_cast<float>(scale);
    std::vector<float> scores;
    // Blocks of query rows: 128 at a time for the plain entry's long runs.
    const std::int64_t block = plain && T >= 512 ? 128 : std::max<std::int64_t>(T, 1);
    // A plain call with T = 600 runs blocks at 0, 128, 256, 384 and 512, the last with 88 rows.
    // This bounds the score matrix to 128 rows of K.
    for (std::int64_t r0 = 0; r0 < T; r0 += block) {
        const std::int64_t n = std::min(block, T - r0);
        MaskRule mask;
        mask.causal = causal;
        mask.windowed = windowed;
        mask.context = context;
        mask.offset = row_offset(r0, K, T);
        if (plain && T >= 512) {
            mask.apply = true;
        } else if (causal) {
            // A single query stands at the last key, so the causal rule hides nothing. The window
            // hides something only when K exceeds context: with context 250, K = 250 hides no key
            // and K = 251 hides key 0.
            mask.apply = T != 1 || (windowed && K > context);
        } else {
            mask.apply = windowed;
        }
        for (std::int64_t b = 0; b < B; ++b)
            for (std::int64_t h = 0; h < H; ++h)
                attend_rows(q.data() + (b * H + h) * T * D, T, D, r0, n, keys, values, K, b, h, fscale, mask, scores,
                            out.data() + (b * H + h) * T * D);
    }
    return out;
}

}  // namespace

Tensor build_attention_mask(std::int64_t first_row, std::int64_t rows, std::int64_t keys, std::int64_t total_rows,
                            bool causal, bool windowed, std::int64_t context) {
    Tensor m = Tensor::zeros({1, 1, rows, keys});
    MaskRule rule{true, causal, windowed, context, row_offset(first_row, keys, total_rows)};
    // Calls the same predicate as attend_rows, so the two forms of the mask cannot drift apart.
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t j = 0; j < keys; ++j)
            if (hidden(rule, r, j)) m.data()[r * keys + j] = kHidden;
    return m;
}

Tensor scaled_dot_product_attention(const Tensor& q, const Tensor& k, const Tensor& v, double scale, bool windowed,
                                    std::int64_t context) {
    return attend(q, {k}, {v}, scale, true, windowed, context, true);
}

Tensor chunked_scaled_dot_product_attention(const Tensor& q, const std::vector<Tensor>& key_pieces,
                                            const std::vector<Tensor>& value_pieces, double scale, bool causal,
                                            bool windowed, std::int64_t context) {
    return attend(q, key_pieces, value_pieces, scale, causal, windowed, context, false);
}

std::vector<Tensor> circular_window(const Tensor& cache, std::uint64_t start, std::uint64_t length) {
    if (cache.rank() < 3)
        throw Error(fmt::format("circular window: cache {} has fewer than three dimensions", shape_text(cache.shape())));
    const auto cap = static_cast<std::uint64_t>(cache.dim(2));
    // Returning early also protects the remainder below from a zero divisor.
    if (cap == 0 || length == 0) return {};
    const std::uint64_t n = std::min(length, cap);
    // start may be a running count that has passed the capacity many times; only its place in the
    // ring matters.
    const std::uint64_t s = start % cap;
    const std::uint64_t tail = cap - s;
    std::vector<Tensor> pieces;
    pieces.push_back(cache.narrow(2, static_cast<std::int64_t>(s), static_cast<std::int64_t>(std::min(n, tail))));
    // The run wraps only if it is longer than the tail. With cap 250, start 240 and length 10, the
    // tail is exactly 10 and one piece is enough.
    if (n > tail) pieces.push_back(cache.narrow(2, 0, static_cast<std::int64_t>(n - tail)));
    return pieces;
}

}  // namespace orvik::speech
