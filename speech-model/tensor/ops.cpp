/*
 * Computes the tensor operations of the model: matrix products, normalisations, activations,
 * one-dimensional convolutions and table lookup. A linear layer picks the 32-bit or 16-bit weight
 * product; both cut the weight's rows into fixed blocks and pass them to one runner, which loops
 * over them or shares them with a helper thread. The convolutions rearrange their input into
 * matrices and use an undivided product on the caller's thread. Shape mismatches throw an Error
 * before any output is computed. The activations work in place, and their copying forms clone the
 * input first.
 */
#include "speech-model/tensor/ops.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <immintrin.h>
#include <limits>
#include <functional>
#include <mutex>
#include <utility>

#include "speech-model/tensor/blas.h"
#include "speech-model/tensor/kernels_16bit.h"
#include "speech-model/tensor/product_helper.h"

namespace orvik::speech {

// Each product below calls this before anything else, even before returning on an empty size, so
// loading happens on the calling thread and not inside a shared block.
void use_single_threaded_blas() { blas::load(); }

namespace {

// Zero passes. A size beyond blasint would otherwise be cut to a wrong number by the cast, and
// OpenBLAS would then read or write the wrong memory.
blasint blas_size(std::int64_t v) {
    if (v < 0 || v > std::numeric_limits<blasint>::max()) throw Error(fmt::format("matrix size {} out of range", v));
    return static_cast<blasint>(v);
}

// The caller formats the text before the check runs, whether or not it fails, so the arguments of
// the message must be valid to evaluate for a bad shape too.
void require(bool ok, const std::string& text) {
    if (!ok) throw Error(text);
}

}  // namespace

namespace {

// Read without a lock by the blocked products and by whichever caller sizes them, so it should
// change only while no product is running.
ProductBlocking blocking;

// Weight rows per block: a vector product streams 128 rows (512 KiB of a
// 1024-wide weight) a block; a matrix product takes twice as many, so
// OpenBLAS repacks the left operand less often.
std::int64_t rows_per_block(std::int64_t m) { return m == 1 ? blocking.vector_rows : 2 * blocking.vector_rows; }

// Values of a 16-bit weight a matrix product widens at once (256 KiB of f32).
constexpr std::int64_t kWidenedValues = 64 * 1024;

}  // namespace

// Returns the old setting so that a caller can put it back. Row counts below one are refused
// because the products divide by the block size to count their blocks.
ProductBlocking set_product_blocking(ProductBlocking b) {
    if (b.vector_rows < 1 || b.channel_rows < 1)
        throw Error("a product block needs at least one row");
    return std::exchange(blocking, b);
}

const ProductBlocking& product_blocking() { return blocking; }

// The blocks may run on two threads, so each must write only its own part of the output and must
// not depend on another having finished. Work is counted in multiply-adds (m·n·k); below the
// threshold, or with a single block, everything stays on the caller's thread in ascending order.
void run_shared_blocks(std::int64_t blocks, std::int64_t work, const std::function<void(std::int64_t)>& block) {
    ProductHelper* helper = current_product_helper();
    if (helper && blocks > 1 && work >= blocking.min_shared_work) {
        helper->run(blocks, block);
    } else {
        for (std::int64_t i = 0; i < blocks; ++i) block(i);
    }
}

// c = a·bᵀ + beta·c, with a [m, k], b [n, k] and c [m, n]. Both operands hold their k values along
// a row, so the weight is read in its stored order.
void gemm_abt(std::int64_t m, std::int64_t n, std::int64_t k, const float* a, std::int64_t lda, const float* b,
              std::int64_t ldb, float* c, std::int64_t ldc, float beta) {
    use_single_threaded_blas();
    if (m == 0 || n == 0) return;
    const blasint bm = blas_size(m), bk = blas_size(k), bld_a = blas_size(lda), bld_b = blas_size(ldb),
                  bld_c = blas_size(ldc);
    // Only the range check matters here: each block passes a count no larger than n, so checking n
    // once makes the narrowing cast inside the block valid.
    blas_size(n);
    // The output's columns (the weight's rows) in fixed blocks: the same
    // calls whether one thread computes them all or two share them.
    const std::int64_t rows = rows_per_block(m);
    // Rounded up so that a short last block is kept. With 128 rows a block, n = 300 gives 3 blocks
    // of 128, 128 and 44 rows.
    const std::int64_t blocks = (n + rows - 1) / rows;
    const std::function<void(std::int64_t)> block = [&](std::int64_t i) {
        const std::int64_t first = i * rows;
        const auto count = static_cast<blasint>(std::min(rows, n - first));
        if (m == 1) {
            // A vector times a weight: one streaming pass over the weight rows.
            blas::sgemv(CblasRowMajor, CblasNoTrans, count, bk, 1.0f, b + first * ldb, bld_b, a, 1, beta, c + first, 1);
        } else {
            // Block i starts at column first of c and keeps the full row stride, so the blocks
            // write disjoint columns and need no lock between them.
            blas::sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, bm, count, bk, 1.0f, a, bld_a, b + first * ldb, bld_b,
                        beta, c + first, bld_c);
        }
    };
    run_shared_blocks(blocks, m * n * k, block);
}

// The same product and the same block division as gemm_abt, for a weight that stays 16 bits wide
// in memory. A single row is multiplied while being widened; several rows go through a small
// widened buffer.
void gemm_abt_16bit(std::int64_t m, std::int64_t n, std::int64_t k, const float* a, std::int64_t lda,
                    const std::uint16_t* b, std::int64_t ldb, DType b_dtype, float* c, std::int64_t ldc, float beta) {
    use_single_threaded_blas();
    if (m == 0 || n == 0) return;
    const blasint bm = blas_size(m), bk = blas_size(k), bld_a = blas_size(lda), bld_c = blas_size(ldc);
    blas_size(n);
    // The stride never reaches OpenBLAS here, but it is held to the same limit as in the 32-bit
    // product.
    blas_size(ldb);
    const std::int64_t rows = rows_per_block(m);
    const std::int64_t blocks = (n + rows - 1) / rows;
    const std::function<void(std::int64_t)> block = [&](std::int64_t i) {
        const std::int64_t first = i * rows;
        const std::int64_t count = std::min(rows, n - first);
        if (m == 1) {
            gemv_16bit(count, k, b + first * ldb, ldb, b_dtype, a, c + first, beta);
            return;
        }
        // The block's rows widened a few at a time into this thread's own
        // buffer (the block may run on the helping thread), each piece then
        // one OpenBLAS call. Pieces of at most 64 K values stay in the
        // core's own cache between the widening and the product; widened a
        // whole block at once, the buffer went out to memory and back, and
        // the widening cost a third of the product.
        const std::int64_t piece = std::max<std::int64_t>(8, kWidenedValues / std::max<std::int64_t>(k, 1));
        thread_local std::vector<float> widened;
        // With k = 1024 a piece is 64 rows, so a block of 256 rows reuses one 64 × 1024 buffer
        // four times. Weights wider than 8192 values still get 8 rows a piece. The last block may
        // be shorter than a piece, hence the smaller of the two.
        widened.resize(static_cast<std::size_t>(std::min(piece, count) * k));
        // Each piece fills its own columns of c, so beta is applied exactly once to each output
        // value however many pieces there are.
        for (std::int64_t p0 = 0; p0 < count; p0 += piece) {
            const std::int64_t rows_now = std::min(piece, count - p0);
            for (std::int64_t r = 0; r < rows_now; ++r)
                widen_16bit(b + (first + p0 + r) * ldb, b_dtype, widened.data() + r * k, k);
            // The widened rows are packed k apart whatever the stride of the stored weight, so the
            // stride passed for them is k and not ldb.
            blas::sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, bm, static_cast<blasint>(rows_now), bk, 1.0f, a, bld_a,
                        widened.data(), bk, beta, c + first + p0, bld_c);
        }
    };
    run_shared_blocks(blocks, m * n * k, block);
}

// c = a·b + beta·c, with a [m, k], b [k, n] and c [m, n]. It is not cut into blocks and never goes
// to the helper.
void gemm_ab(std::int64_t m, std::int64_t n, std::int64_t k, const float* a, std::int64_t lda, const float* b,
             std::int64_t ldb, float* c, std::int64_t ldc, float beta) {
    use_single_threaded_blas();
    if (m == 0 || n == 0) return;
    if (m == 1) {
        // A row vector times b is computed as bᵀ times that vector. The call takes b's stored
        // size, k rows by n columns, and the transpose flag swaps their roles; a is read as k
        // adjacent values, so lda plays no part.
        blas::sgemv(CblasRowMajor, CblasTrans, blas_size(k), blas_size(n), 1.0f, b, blas_size(ldb), a, 1, beta, c, 1);
        return;
    }
    blas::sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, blas_size(m), blas_size(n), blas_size(k), 1.0f, a,
                blas_size(lda), b, blas_size(ldb), beta, c, blas_size(ldc));
}

// c = aᵀ·b + beta·c. Here a is stored as [k, m], so lda steps over rows of m values, unlike in the
// other products.
void gemm_atb(std::int64_t m, std::int64_t n, std::int64_t k, const float* a, std::int64_t lda, const float* b,
              std::int64_t ldb, float* c, std::int64_t ldc, float beta) {
    use_single_threaded_blas();
    if (m == 0 || n == 0) return;
    blas::sgemm(CblasRowMajor, CblasTrans, CblasNoTrans, blas_size(m), blas_size(n), blas_size(k), 1.0f, a,
                blas_size(lda), b, blas_size(ldb), beta, c, blas_size(ldc));
}

// Applies the weight [out, in] to the last axis and treats all the axes before it as rows: an
// input of [2, 5, in] becomes one product of 10 rows and comes back as [2, 5, out].
Tensor linear(const Tensor& x, const Tensor& weight, const Tensor* bias) {
    require(weight.rank() == 2 && x.rank() >= 1 && x.dim(-1) == weight.dim(1),
            fmt::format("linear: input {} does not fit weight {}", shape_text(x.shape()), shape_text(weight.shape())));
    const std::int64_t out = weight.dim(0), in = weight.dim(1);
    if (bias) require(bias->rank() == 1 && bias->dim(0) == out,
                      fmt::format("linear: bias {} does not fit weight {}", shape_text(bias->shape()),
                                  shape_text(weight.shape())));
    Tensor xc = x.contiguous();
    Shape shape = x.shape();
    shape.back() = out;
    // With no input values each output is an empty sum, so the tensor starts as zeros and no
    // product runs. Otherwise the storage is uninitialised and the product has to overwrite it
    // rather than add to it.
    Tensor y = in > 0 ? Tensor::uninitialized(shape) : Tensor::zeros(shape);
    std::int64_t rows = 1;
    for (int d = 0; d + 1 < x.rank(); ++d) rows *= x.shape()[d];
    if (in > 0) {
        // The 16-bit product is given the row length as its stride, which is right only for packed
        // rows, so a 16-bit weight with gaps takes the other branch.
        if (weight.dtype() != DType::F32 && weight.is_contiguous()) {
            gemm_abt_16bit(rows, out, in, xc.data(), in, weight.data_16bit(), in, weight.dtype(), y.data(), out);
        } else {
            Tensor w = weight.contiguous();
            gemm_abt(rows, out, in, xc.data(), in, w.data(), in, y.data(), out);
        }
    }
    if (bias) {
        Tensor b = bias->contiguous();
        const float* bp = b.data();
        float* yp = y.data();
        for (std::int64_t r = 0; r < rows; ++r)
            for (std::int64_t o = 0; o < out; ++o) yp[r * out + o] += bp[o];
    }
    return y;
}

// Normalises each run of n values along the last axis to mean 0 and variance 1, then applies the
// optional scale and shift. The variance divides by n: with eps 0 the row [1, 3] has mean 2 and
// variance 1 and becomes [-1, 1]. Eps sits inside the root and keeps a constant row from dividing
// by zero.
Tensor layer_norm(const Tensor& x, const Tensor* weight, const Tensor* bias, double eps) {
    const std::int64_t n = x.dim(-1);
    if (weight) require(weight->numel() == n, fmt::format("layer_norm: weight {} for input {}",
                                                          shape_text(weight->shape()), shape_text(x.shape())));
    if (bias) require(bias->numel() == n, fmt::format("layer_norm: bias {} for input {}", shape_text(bias->shape()),
                                                      shape_text(x.shape())));
    Tensor y = x.clone();
    Tensor w = weight ? weight->contiguous() : Tensor();
    Tensor b = bias ? bias->contiguous() : Tensor();
    float* p = y.data();
    // An empty last axis gives no rows instead of a division by zero.
    const std::int64_t rows = n ? y.numel() / n : 0;
    for (std::int64_t r = 0; r < rows; ++r, p += n) {
        // Summed in double so that rounding errors do not build up over a long row; only the final
        // factors go back to float.
        double sum = 0;
        for (std::int64_t i = 0; i < n; ++i) sum += p[i];
        const double mean = sum / static_cast<double>(n);
        double sq = 0;
        for (std::int64_t i = 0; i < n; ++i) sq += (p[i] - mean) * (p[i] - mean);
        const float inv = static_cast<float>(1.0 / std::sqrt(sq / static_cast<double>(n) + eps));
        const float m = static_cast<float>(mean);
        for (std::int64_t i = 0; i < n; ++i) {
            float v = (p[i] - m) * inv;
            if (weight) v *= w.data()[i];
            if (bias) v += b.data()[i];
            p[i] = v;
        }
    }
    return y;
}

// Divides each row by its standard deviation and multiplies by alpha. The mean is used only to
// find the deviation and is not subtracted from the output: with alpha 1 and eps 0 the row [1, 3]
// has variance 2 and becomes about [0.707, 2.121].
Tensor rms_norm(const Tensor& x, const Tensor& alpha, double eps) {
    const std::int64_t n = x.dim(-1);
    require(alpha.numel() == n,
            fmt::format("rms_norm: alpha {} for input {}", shape_text(alpha.shape()), shape_text(x.shape())));
    Tensor y = x.clone();
    Tensor a = alpha.contiguous();
    float* p = y.data();
    const std::int64_t rows = n ? y.numel() / n : 0;
    for (std::int64_t r = 0; r < rows; ++r, p += n) {
        double sum = 0;
        for (std::int64_t i = 0; i < n; ++i) sum += p[i];
        const double mean = sum / static_cast<double>(n);
        double sq = 0;
        for (std::int64_t i = 0; i < n; ++i) sq += (p[i] - mean) * (p[i] - mean);
        // n = 1 divides by zero, as an unbiased variance of one value must.
        const float inv = static_cast<float>(1.0 / std::sqrt(sq / static_cast<double>(n - 1) + eps));
        for (std::int64_t i = 0; i < n; ++i) p[i] = p[i] * inv * a.data()[i];
    }
    return y;
}

// x·sigmoid(x) written as one division. For a very negative value the exponential overflows to
// infinity and the quotient goes to zero, which is the right limit: -100 gives -0.
void silu_inplace(Tensor& x) {
    float* p = x.data();
    for (std::int64_t i = 0, n = x.numel(); i < n; ++i) p[i] = p[i] / (1.0f + std::exp(-p[i]));
}


namespace {

// e^x for x ≤ 0 without a library call, so the loop vectorises: x = n·ln2 + r
// with |r| ≤ ln2/2, e^r by its Taylor polynomial to degree 7 (relative error
// below 2e-7), 2^n put into the exponent bits. Below −87 the result is 0.
inline float exp_nonpositive(float x) {
    // The clamp keeps n at -126 or above, so ni + 127 is at least 1 and the bits built below form
    // a normal float. Any input under -87 therefore gives about 1.6e-38.
    x = std::max(x, -87.0f);
    // Truncation of a non-positive value minus one half rounds to nearest.
    const auto ni = static_cast<std::int32_t>(x * 1.44269504f - 0.5f);
    const auto n = static_cast<float>(ni);
    // ln2 is subtracted in two parts. The larger has enough trailing zero bits for its product
    // with n to be exact, and the smaller restores the lost digits. For x = -1, n is -1 and r is
    // about -0.30685.
    const float r = x - n * 0.693145751953125f - n * 1.428606765330187e-06f;
    float p = 1.0f / 5040.0f;
    p = p * r + 1.0f / 720.0f;
    p = p * r + 1.0f / 120.0f;
    p = p * r + 1.0f / 24.0f;
    p = p * r + 1.0f / 6.0f;
    p = p * r + 0.5f;
    p = p * r + 1.0f;
    p = p * r + 1.0f;
    // Writes n into the exponent field with its bias of 127. For x = -1 the field is 126, which is
    // 0.5, and 0.5 · e^-0.30685 gives 0.36788.
    const auto bits = static_cast<std::uint32_t>(ni + 127) << 23;
    return p * std::bit_cast<float>(bits);
}

}  // namespace

// The build targets plain x86-64; these loops also get an AVX2 copy, picked
// when the processor has it. Not under ThreadSanitizer (nor in any build of
// cmake/sanitizers.cmake): the copy is picked by an ifunc resolver that runs
// before ThreadSanitizer's runtime is set up, and every program linking the
// kernels would crash at load.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVIK_NO_TARGET_CLONES 1
#endif
#endif
#if defined(ORVIK_NO_TARGET_CLONES) || defined(__SANITIZE_THREAD__)
#define ORVIK_WITH_AVX2_COPY
#else
#define ORVIK_WITH_AVX2_COPY __attribute__((target_clones("avx2", "default")))
#endif

// Computes 0.5·u·(1 + tanh(k·(u + 0.044715·u³))), the tanh approximation of GELU. An input of 1
// gives z ≈ 0.8336, tanh ≈ 0.6824 and a result of about 0.8412.
ORVIK_WITH_AVX2_COPY void gelu_tanh_inplace(Tensor& x) {
    const float k = std::sqrt(2.0f / static_cast<float>(M_PI));
    float* p = x.data();
    for (std::int64_t i = 0, n = x.numel(); i < n; ++i) {
        const float u = p[i];
        const float z = k * (u + 0.044715f * u * u * u);
        // tanh(z) = sign(z)·(1 − e) / (1 + e) with e = exp(−2|z|) ≤ 1.
        const float e = exp_nonpositive(-2.0f * std::fabs(z));
        // For large |z|, e is too small to change 1 in float, so t is exactly 1: a large positive
        // input comes back unchanged and a large negative one becomes zero.
        const float t = (1.0f - e) / (1.0f + e);
        p[i] = 0.5f * u * (1.0f + (z < 0.0f ? -t : t));
    }
}

namespace {

// The ELU with AVX2, eight values at a time: exp_nonpositive's steps in the
// same order, each a separate multiply or add as in the plain loop (no fused
// multiply-add), so it gives the plain loop's bits; a blend instead of the
// choice. (The compiler leaves the plain loop scalar: its clamp and choice
// become branches.)
__attribute__((target("avx2"))) void elu_vector(const float* src, float* dst, std::int64_t n) {
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const __m256 low = _mm256_set1_ps(-87.0f), log2e = _mm256_set1_ps(1.44269504f), half = _mm256_set1_ps(0.5f);
    const __m256 ln2_hi = _mm256_set1_ps(0.693145751953125f), ln2_lo = _mm256_set1_ps(1.428606765330187e-06f);
    // The remaining polynomial coefficients from degree 6 down to 0, in the order the loop
    // consumes them; p starts from the degree 7 one.
    const __m256 c[] = {_mm256_set1_ps(1.0f / 720.0f),
                        _mm256_set1_ps(1.0f / 120.0f),
                        _mm256_set1_ps(1.0f / 24.0f),
                        _mm256_set1_ps(1.0f / 6.0f),
                        half,
                        one,
                        one};
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_loadu_ps(src + i);
        // Positive lanes are set to 0 so that the exponential stays in its valid range; their
        // result is thrown away by the blend. A NaN lane also becomes 0, because this min returns
        // its second operand when either is NaN.
        const __m256 x = _mm256_max_ps(_mm256_min_ps(v, zero), low);
        // This must be the truncating conversion, like the cast in exp_nonpositive. The half
        // already subtracted does the rounding, and a rounding conversion would pick a different
        // n.
        const __m256i ni = _mm256_cvttps_epi32(_mm256_sub_ps(_mm256_mul_ps(x, log2e), half));
        const __m256 nf = _mm256_cvtepi32_ps(ni);
        const __m256 r = _mm256_sub_ps(_mm256_sub_ps(x, _mm256_mul_ps(nf, ln2_hi)), _mm256_mul_ps(nf, ln2_lo));
        __m256 p = _mm256_set1_ps(1.0f / 5040.0f);
        for (const __m256& k : c) p = _mm256_add_ps(_mm256_mul_ps(p, r), k);
        const __m256 scale = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(ni, _mm256_set1_epi32(127)), 23));
        const __m256 e = _mm256_sub_ps(_mm256_mul_ps(p, scale), one);
        // Takes the exponential only where v is below zero. The comparison is false for NaN, so a
        // NaN input passes through as itself.
        _mm256_storeu_ps(dst + i, _mm256_blendv_ps(v, e, _mm256_cmp_ps(v, zero, _CMP_LT_OQ)));
    }
    for (; i < n; ++i) {
        const float v = src[i];
        dst[i] = v < 0.0f ? exp_nonpositive(v) - 1.0f : v;
    }
}

bool has_avx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

}  // namespace

// src and dst may be the same array, as elu_inplace uses it, because each value or group of eight
// is loaded before its place is written. Arrays that overlap at an offset would read values
// already replaced.
void elu_copy(const float* src, float* dst, std::int64_t n) {
    if (has_avx2()) return elu_vector(src, dst, n);
    for (std::int64_t i = 0; i < n; ++i) {
        const float v = src[i];
        // The exponential is computed for positive inputs too, held at 0 to respect its range, and
        // the next line then picks the input itself.
        const float e = exp_nonpositive(std::min(v, 0.0f)) - 1.0f;
        dst[i] = v < 0.0f ? e : v;
    }
}

void elu_inplace(Tensor& x) { elu_copy(x.data(), x.data(), x.numel()); }

Tensor silu(const Tensor& x) {
    Tensor y = x.clone();
    silu_inplace(y);
    return y;
}

Tensor gelu_tanh(const Tensor& x) {
    Tensor y = x.clone();
    gelu_tanh_inplace(y);
    return y;
}

Tensor elu(const Tensor& x) {
    Tensor y = x.clone();
    elu_inplace(y);
    return y;
}

// Subtracting the row's maximum makes the largest exponent 0, so the exponential cannot overflow
// and the sum is at least 1. The row [1000, 1001] becomes e^-1 and 1, then about 0.269 and 0.731.
// The maximum must be finite: a row of only -infinity gives NaN.
void softmax_last_inplace(Tensor& x) {
    const std::int64_t n = x.dim(-1);
    float* p = x.data();
    const std::int64_t rows = n ? x.numel() / n : 0;
    for (std::int64_t r = 0; r < rows; ++r, p += n) {
        float mx = -std::numeric_limits<float>::infinity();
        for (std::int64_t i = 0; i < n; ++i) mx = std::max(mx, p[i]);
        float sum = 0.0f;
        for (std::int64_t i = 0; i < n; ++i) {
            p[i] = std::exp(p[i] - mx);
            sum += p[i];
        }
        const float inv = 1.0f / sum;
        for (std::int64_t i = 0; i < n; ++i) p[i] *= inv;
    }
}

Tensor add(const Tensor& a, const Tensor& b) {
    Tensor y = a.clone();
    add_inplace(y, b);
    return y;
}

// The shapes must be equal; nothing is broadcast, not even an axis of size 1.
void add_inplace(Tensor& a, const Tensor& b) {
    require(a.shape() == b.shape(), fmt::format("add: {} and {}", shape_text(a.shape()), shape_text(b.shape())));
    Tensor bc = b.contiguous();
    float* p = a.data();
    const float* q = bc.data();
    for (std::int64_t i = 0, n = a.numel(); i < n; ++i) p[i] += q[i];
}

Tensor scale_last(const Tensor& x, const Tensor& scale) {
    const std::int64_t n = x.dim(-1);
    require(scale.numel() == n,
            fmt::format("scale: {} for input {}", shape_text(scale.shape()), shape_text(x.shape())));
    Tensor y = x.clone();
    Tensor s = scale.contiguous();
    float* p = y.data();
    // The remainder is the position along the last axis, so the n factors repeat for each row.
    // When n is 0 there are no values and the remainder is never taken.
    for (std::int64_t i = 0, total = y.numel(); i < total; ++i) p[i] *= s.data()[i % n];
    return y;
}

// Turns the convolution into one matrix product per batch entry and group: the samples each output
// step needs are laid out as a column, and the weight [Og, Cg·K] multiplies all the columns at
// once. No padding is added, so a caller that wants some must extend the input first.
Tensor conv1d(const Tensor& x, const Tensor& weight, const Tensor* bias, std::int64_t stride, std::int64_t dilation,
              std::int64_t groups) {
    require(x.rank() == 3 && weight.rank() == 3 && groups >= 1 && stride >= 1 && dilation >= 1,
            fmt::format("conv1d: input {} with weight {}", shape_text(x.shape()), shape_text(weight.shape())));
    const std::int64_t B = x.dim(0), C = x.dim(1), T = x.dim(2);
    const std::int64_t O = weight.dim(0), Cg = weight.dim(1), K = weight.dim(2);
    require(C == Cg * groups && O % groups == 0,
            fmt::format("conv1d: input {} does not fit weight {} with {} groups", shape_text(x.shape()),
                        shape_text(weight.shape()), groups));
    if (bias) require(bias->numel() == O, fmt::format("conv1d: bias {} for weight {}", shape_text(bias->shape()),
                                                      shape_text(weight.shape())));
    // The input samples one output step covers. K = 3 with dilation 2 spans 5; an input of 10 with
    // stride 2 then gives (10 - 5) / 2 + 1 = 3 steps.
    const std::int64_t span = (K - 1) * dilation + 1;
    require(T >= span, fmt::format("conv1d: input {} is shorter than the kernel span {}", shape_text(x.shape()), span));
    const std::int64_t Tout = (T - span) / stride + 1;
    const std::int64_t Og = O / groups;
    Tensor xc = x.contiguous();
    Tensor w = weight.contiguous();
    Tensor y = Tensor::uninitialized({B, O, Tout});
    // With one tap and stride 1 the column matrix would equal the group's input, so the input is
    // used directly and no buffer is allocated.
    const bool direct = K == 1 && stride == 1;
    std::vector<float> cols(direct ? 0 : static_cast<std::size_t>(Cg * K * Tout));
    for (std::int64_t b = 0; b < B; ++b) {
        for (std::int64_t g = 0; g < groups; ++g) {
            const float* xg = xc.data() + (b * C + g * Cg) * T;
            const float* src = xg;
            std::int64_t ld = T;
            if (!direct) {
                for (std::int64_t c = 0; c < Cg; ++c)
                    for (std::int64_t k = 0; k < K; ++k) {
                        // Row c·K + k holds tap k of channel c for every output step. This order
                        // must match the weight's last two axes flattened, or taps would meet the
                        // wrong samples.
                        float* row = cols.data() + (c * K + k) * Tout;
                        const float* in = xg + c * T + k * dilation;
                        // At stride 1 neighbouring windows start one sample apart, so a row of the
                        // matrix is a plain run of the input.
                        if (stride == 1) {
                            std::memcpy(row, in, static_cast<std::size_t>(Tout) * sizeof(float));
                        } else {
                            for (std::int64_t t = 0; t < Tout; ++t) row[t] = in[t * stride];
                        }
                    }
                src = cols.data();
                ld = Tout;
            }
            gemm_ab(Og, Tout, Cg * K, w.data() + g * Og * Cg * K, Cg * K, src, ld, y.data() + (b * O + g * Og) * Tout,
                    Tout);
        }
    }
    if (bias) {
        Tensor bc = bias->contiguous();
        float* p = y.data();
        for (std::int64_t b = 0; b < B; ++b)
            for (std::int64_t o = 0; o < O; ++o) {
                float* row = p + (b * O + o) * Tout;
                const float v = bc.data()[o];
                for (std::int64_t t = 0; t < Tout; ++t) row[t] += v;
            }
    }
    return y;
}

// Each input step adds a copy of the filter, scaled by its value, at t·stride in the output. The
// weight is [C, Og, K], with input channels first, the reverse of conv1d.
Tensor conv_transpose1d(const Tensor& x, const Tensor& weight, const Tensor* bias, std::int64_t stride,
                        std::int64_t groups) {
    require(x.rank() == 3 && weight.rank() == 3 && groups >= 1 && stride >= 1,
            fmt::format("conv_transpose1d: input {} with weight {}", shape_text(x.shape()),
                        shape_text(weight.shape())));
    const std::int64_t B = x.dim(0), C = x.dim(1), T = x.dim(2);
    const std::int64_t K = weight.dim(2), Og = weight.dim(1);
    require(weight.dim(0) == C && C % groups == 0,
            fmt::format("conv_transpose1d: input {} does not fit weight {} with {} groups", shape_text(x.shape()),
                        shape_text(weight.shape()), groups));
    const std::int64_t Cg = C / groups, O = Og * groups;
    if (bias) require(bias->numel() == O, fmt::format("conv_transpose1d: bias {} for weight {}",
                                                      shape_text(bias->shape()), shape_text(weight.shape())));
    require(T >= 1, fmt::format("conv_transpose1d: input {} has no steps", shape_text(x.shape())));
    // The full length, with nothing trimmed from the ends: 4 steps with stride 2 and K = 4 give 3
    // · 2 + 4 = 10 samples.
    const std::int64_t L = (T - 1) * stride + K;
    Tensor xc = x.contiguous();
    Tensor w = weight.contiguous();
    // Must start as zeros, because outputs are added into it and a kernel shorter than the stride
    // leaves gaps that no step writes.
    Tensor y = Tensor::zeros({B, O, L});
    if (Cg == 1 && Og == 1) {
        // One filter per channel.
        for (std::int64_t b = 0; b < B; ++b)
            for (std::int64_t c = 0; c < C; ++c) {
                const float* in = xc.data() + (b * C + c) * T;
                const float* f = w.data() + c * K;
                float* out = y.data() + (b * O + c) * L;
                for (std::int64_t t = 0; t < T; ++t) {
                    const float v = in[t];
                    // When K is larger than the stride, neighbouring steps share K - stride output
                    // samples, so the taps are added and not assigned.
                    float* o = out + t * stride;
                    for (std::int64_t k = 0; k < K; ++k) o[k] += f[k] * v;
                }
            }
    } else {
        // Per group: cols [Og·K, T] = W_gᵀ · x_g, then overlap-add.
        std::vector<float> cols(static_cast<std::size_t>(Og * K * T));
        std::vector<float> xt(static_cast<std::size_t>(Cg * T));
        for (std::int64_t b = 0; b < B; ++b)
            for (std::int64_t g = 0; g < groups; ++g) {
                // colsᵀ [T, Og·K] = x_gᵀ · W_g keeps the weight in its stored
                // layout, which OpenBLAS packs fastest.
                for (std::int64_t c = 0; c < Cg; ++c)
                    for (std::int64_t t = 0; t < T; ++t) xt[t * Cg + c] = xc.data()[(b * C + g * Cg + c) * T + t];
                // Overwrites the whole buffer for each group, so no values from the previous group
                // reach the overlap-add below.
                gemm_ab(T, Og * K, Cg, xt.data(), Cg, w.data() + g * Cg * Og * K, Og * K, cols.data(), Og * K);
                for (std::int64_t t = 0; t < T; ++t) {
                    const float* row = cols.data() + t * Og * K;
                    for (std::int64_t o = 0; o < Og; ++o) {
                        float* out = y.data() + (b * O + g * Og + o) * L + t * stride;
                        const float* taps = row + o * K;
                        for (std::int64_t k = 0; k < K; ++k) out[k] += taps[k];
                    }
                }
            }
    }
    // Added after all the overlaps are summed, so each output sample gets its channel's bias once
    // and not once per step that touches it.
    if (bias) {
        Tensor bc = bias->contiguous();
        for (std::int64_t b = 0; b < B; ++b)
            for (std::int64_t o = 0; o < O; ++o) {
                float* row = y.data() + (b * O + o) * L;
                const float v = bc.data()[o];
                for (std::int64_t t = 0; t < L; ++t) row[t] += v;
            }
    }
    return y;
}

// Row i of the result is a copy of table row ids[i]. Ids may repeat, and an empty list gives a [0,
// D] tensor. All ids are checked before the first copy, since the copies below do no checking of
// their own.
Tensor embedding(const Tensor& table, const std::vector<std::int64_t>& ids) {
    require(table.rank() == 2, fmt::format("embedding: table {} is not two-dimensional", shape_text(table.shape())));
    const std::int64_t N = table.dim(0), D = table.dim(1);
    Tensor y = Tensor::zeros({static_cast<std::int64_t>(ids.size()), D});
    for (std::int64_t id : ids)
        require(id >= 0 && id < N, fmt::format("embedding: id {} outside a table of {} rows", id, N));
    if (table.dtype() != DType::F32) {
        // Only the rows picked are widened, never the whole table.
        for (std::size_t i = 0; i < ids.size(); ++i)
            y.narrow(0, static_cast<std::int64_t>(i), 1).copy_from(table.narrow(0, ids[i], 1));
        return y;
    }
    Tensor t = table.contiguous();
    for (std::size_t i = 0; i < ids.size(); ++i)
        std::memcpy(y.data() + static_cast<std::int64_t>(i) * D, t.data() + ids[i] * D,
                    static_cast<std::size_t>(D) * sizeof(float));
    return y;
}

}  // namespace orvik::speech
