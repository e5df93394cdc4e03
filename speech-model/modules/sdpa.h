#pragma once
// Scaled dot-product attention: scores = (q · kᵀ) · scale + mask, softmax
// over the keys, times the values. Shapes: q [B, H, T, D]; keys and values
// [B, H, K, D] (as one tensor or as an ordered list of pieces along
// dimension 2, oldest first); result [B, H, T, D].
//
// Positions: the T queries are the newest T positions of the key sequence:
// query row r stands at p = r + (K − T) when K ≥ T, else p = r; key j at j.
// The causal rule hides keys j > p; the window of `context` hides j ≤
// p − context (a query sees itself and the context − 1 keys before it).
//
// Pieces are read where they lie (views with unit stride along the head
// width need no copy): the streaming attention passes the two halves of a
// wrapped ring buffer and the new keys without joining them.
#include <cstdint>
#include <vector>

#include "speech-model/tensor/tensor.h"

namespace orvik::speech {

// The additive mask [1, 1, rows, keys] (0 visible, −∞ hidden) for query rows
// first_row .. first_row + rows − 1 of a query sequence of total_rows rows
// whose last query stands at the last key. Example: first row 100, rows 28,
// keys 1000, total rows 600, causal: row r sees keys 0 .. 500 + r.
Tensor build_attention_mask(std::int64_t first_row, std::int64_t rows, std::int64_t keys, std::int64_t total_rows,
                            bool causal, bool windowed, std::int64_t context);

// The plain entry over one key and one value tensor; causal always. When
// T ≥ 512 the queries go in blocks of 128 rows, each block masked; when
// T < 512 the mask is added when T ≠ 1, or when windowed and K > context.
Tensor scaled_dot_product_attention(const Tensor& q, const Tensor& k, const Tensor& v, double scale, bool windowed,
                                    std::int64_t context);

// The list form. An empty list gives zeros of q's shape. The mask is added
// when causal and (T ≠ 1 or (windowed and K > context)), or when not causal
// and windowed. The result is the sum over pieces of each piece's share of
// the softmax weights times its values, in list order.
Tensor chunked_scaled_dot_product_attention(const Tensor& q, const std::vector<Tensor>& key_pieces,
                                            const std::vector<Tensor>& value_pieces, double scale, bool causal,
                                            bool windowed, std::int64_t context);

// Views of a run of a ring buffer [B, H, cap, D] along dimension 2: empty
// when cap or length is 0; otherwise with s = start mod cap and n =
// min(cap, length): [s, s + n) when it fits, else [s, cap) then [0, n − (cap − s)).
// Example: cap 250, start 245, length 10 gives 245..249 and 0..4.
std::vector<Tensor> circular_window(const Tensor& cache, std::uint64_t start, std::uint64_t length);
inline std::vector<Tensor> ring_buffer_pieces(const Tensor& cache, std::uint64_t start, std::uint64_t length) {
    return circular_window(cache, start, length);
}

}  // namespace orvik::speech
