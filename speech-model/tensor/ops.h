#pragma once
// The kernels the speech model's modules are made of. All take and return
// 32-bit float tensors; inputs may be strided views (they are made dense
// where a kernel needs it) and outputs are always new dense tensors, except
// the *_inplace forms, which need a dense tensor they may write. A weight
// may keep the file's 16-bit width (tensor.h): linear() reads it at that
// width, embedding() widens only the rows it picks, every other kernel
// widens it on the way in.
//
// Matrix products run through OpenBLAS on the calling thread only: the first
// product loads OpenBLAS and fixes it to one thread for the whole process
// (tensor/blas.h), because the generating thread and the
// decoder thread call it at the same time and each is meant to use one core.
// The one way a product uses a second core is our own: gemm_abt hands blocks
// of its output to an installed ProductHelper (the decoder thread while it
// has nothing to decode), in blocks that do not depend on who computes them.
//
// Shape errors throw orvik::Error naming the kernel and the shapes, e.g.
// "linear: input [1, 3, 5] does not fit weight [4, 6]".
#include <cstdint>
#include <functional>
#include <vector>

#include "speech-model/tensor/tensor.h"

namespace orvik::speech {

// Loads OpenBLAS with one thread (once per process); every product calls it.
void use_single_threaded_blas();

// How gemm_abt cuts its output: blocks of `vector_rows` weight rows for a
// vector (m = 1), twice that for a matrix; a product of at least
// `min_shared_work` multiply-adds (m·n·k) is shared with the calling thread's
// ProductHelper (tensor/product_helper.h) when one is installed. The blocks
// depend only on the shapes, so sharing never changes a result. The codec's
// convolutions share the work beside their products (copies, ELU, bias,
// overlap-adds) `channel_rows` channels a block, which never changes how a
// value is computed. Tests set small blocks so a tiny model's work is shared
// too; returns the previous setting.
struct ProductBlocking {
    std::int64_t vector_rows = 128;
    std::int64_t min_shared_work = 1 << 20;
    std::int64_t channel_rows = 32;
};
ProductBlocking set_product_blocking(ProductBlocking blocking);
const ProductBlocking& product_blocking();

// Runs block(0) .. block(blocks − 1), shared with the calling thread's
// ProductHelper when one is installed and `work` reaches min_shared_work;
// otherwise one after the other. The blocks must write disjoint outputs and
// compute them the same way whichever thread runs them (no block may share
// again, nor use the calling thread's scratch).
void run_shared_blocks(std::int64_t blocks, std::int64_t work, const std::function<void(std::int64_t)>& block);

// Row-major products on raw dense memory: C = A · Bᵀ + beta·C with A [m, k]
// and B [n, k] (the layout of a weight [out, in]), and C = A · B + beta·C with
// B [k, n]. Leading dimensions are the row strides.
void gemm_abt(std::int64_t m, std::int64_t n, std::int64_t k, const float* a, std::int64_t lda, const float* b,
              std::int64_t ldb, float* c, std::int64_t ldc, float beta = 0.0f);
// gemm_abt with B of 16-bit values (F16 or BF16), in the same blocks: a
// vector (m = 1) reads B at its width (tensor/kernels_16bit.h); a matrix
// widens each block of B a few rows at a time (what stays in the core's
// cache) and multiplies each piece with OpenBLAS.
void gemm_abt_16bit(std::int64_t m, std::int64_t n, std::int64_t k, const float* a, std::int64_t lda,
                    const std::uint16_t* b, std::int64_t ldb, DType b_dtype, float* c, std::int64_t ldc,
                    float beta = 0.0f);
void gemm_ab(std::int64_t m, std::int64_t n, std::int64_t k, const float* a, std::int64_t lda, const float* b,
             std::int64_t ldb, float* c, std::int64_t ldc, float beta = 0.0f);
// C = Aᵀ · B + beta·C with A [k, m] and B [k, n].
void gemm_atb(std::int64_t m, std::int64_t n, std::int64_t k, const float* a, std::int64_t lda, const float* b,
              std::int64_t ldb, float* c, std::int64_t ldc, float beta = 0.0f);

// y = x · weightᵀ (+ bias) over the last dimension; weight [out, in], bias
// [out] or nullptr; x [..., in] gives [..., out].
Tensor linear(const Tensor& x, const Tensor& weight, const Tensor* bias);

// (x − mean) / sqrt(population variance + eps) · weight + bias over the last
// dimension; weight and bias [n], or nullptr for ones and zeros.
Tensor layer_norm(const Tensor& x, const Tensor* weight, const Tensor* bias, double eps);
// x · alpha / sqrt(unbiased variance + eps) over the last dimension (x is not
// centred); alpha [n].
Tensor rms_norm(const Tensor& x, const Tensor& alpha, double eps);

// Elementwise activations on a dense tensor.
void silu_inplace(Tensor& x);       // x · sigmoid(x)
void gelu_tanh_inplace(Tensor& x);  // 0.5·x·(1 + tanh(sqrt(2/π)·(x + 0.044715·x³)))
void elu_inplace(Tensor& x);        // x ≥ 0: x; else exp(x) − 1
// dst = ELU(src) over n dense values in one pass (src may be dst).
void elu_copy(const float* src, float* dst, std::int64_t n);
Tensor silu(const Tensor& x);
Tensor gelu_tanh(const Tensor& x);
Tensor elu(const Tensor& x);

// Softmax over the last dimension of a dense tensor: the row maximum is
// subtracted, then each row divided by its sum. A row of only −∞ gives NaN.
void softmax_last_inplace(Tensor& x);

// a + b of equal shapes; a · scale with scale [n] over the last dimension.
Tensor add(const Tensor& a, const Tensor& b);
void add_inplace(Tensor& a, const Tensor& b);
Tensor scale_last(const Tensor& x, const Tensor& scale);

// One-dimensional convolution without padding. x [B, C, T], weight
// [O, C / groups, K], bias [O] or nullptr; the output has
// (T − (K − 1)·dilation − 1) / stride + 1 steps.
Tensor conv1d(const Tensor& x, const Tensor& weight, const Tensor* bias, std::int64_t stride, std::int64_t dilation,
              std::int64_t groups);
// One-dimensional transposed convolution without padding, dilation 1.
// x [B, C, T], weight [C, O / groups, K], bias [O] or nullptr; output
// [B, O, (T − 1)·stride + K]: output step t·stride + j of channel o gets
// Σ_c weight[c, o, j] · x[c, t] over the input channels of o's group.
Tensor conv_transpose1d(const Tensor& x, const Tensor& weight, const Tensor* bias, std::int64_t stride,
                        std::int64_t groups);

// Rows of table [N, D] picked by ids: [ids.size(), D]; an id outside 0..N−1
// throws.
Tensor embedding(const Tensor& table, const std::vector<std::int64_t>& ids);

}  // namespace orvik::speech
