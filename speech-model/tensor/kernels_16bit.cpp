#include "speech-model/tensor/kernels_16bit.h"

#include <immintrin.h>

#include <atomic>
#include <bit>
#include <cstring>

namespace orvik::speech {

float widen_16bit(std::uint16_t h, DType dtype) {
    if (dtype == DType::BF16) return std::bit_cast<float>(static_cast<std::uint32_t>(h) << 16);
    const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
    const std::uint32_t exp = (h >> 10) & 0x1fu;
    std::uint32_t mant = h & 0x3ffu;
    std::uint32_t bits;
    if (exp == 0) {
        if (mant == 0) {
            bits = sign;
        } else {
            // Subnormal: normalise.
            int e = -1;
            do {
                ++e;
                mant <<= 1;
            } while ((mant & 0x400u) == 0);
            mant &= 0x3ffu;
            bits = sign | (static_cast<std::uint32_t>(127 - 15 - e) << 23) | (mant << 13);
        }
    } else if (exp == 0x1f) {
        bits = sign | 0x7f800000u | (mant << 13);
    } else {
        bits = sign | ((exp + 127 - 15) << 23) | (mant << 13);
    }
    return std::bit_cast<float>(bits);
}

std::uint16_t narrow_to_16bit(float v, DType dtype) {
    if (dtype == DType::F16) return std::bit_cast<std::uint16_t>(static_cast<_Float16>(v));
    const auto bits = std::bit_cast<std::uint32_t>(v);
    // A NaN keeps its sign and becomes quiet (its payload may be below the
    // 16 bits kept).
    if ((bits & 0x7fffffffu) > 0x7f800000u) return static_cast<std::uint16_t>((bits >> 16) | 0x0040u);
    return static_cast<std::uint16_t>((bits + 0x7fffu + ((bits >> 16) & 1u)) >> 16);
}

namespace {

// The vector forms need AVX2, FMA and F16C; they are chosen at the first
// call (a resolver run at load time would crash under ThreadSanitizer).
std::atomic<bool> vector_units_allowed{true};

bool has_vector_units() {
    static const bool has =
        __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c");
    return has && vector_units_allowed.load(std::memory_order_relaxed);
}

template <DType D>
__attribute__((target("avx2,fma,f16c"))) inline __m256 load8(const std::uint16_t* p) {
    const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if constexpr (D == DType::F16) {
        return _mm256_cvtph_ps(h);
    } else {
        return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(h), 16));
    }
}

__attribute__((target("avx2,fma,f16c"))) inline float lane_sum(__m256 v) {
    const __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 t = _mm_add_ps(s, _mm_movehl_ps(s, s));
    return _mm_cvtss_f32(_mm_add_ss(t, _mm_shuffle_ps(t, t, 1)));
}

inline void store(float* y, float sum, float beta) { *y = beta == 0.0f ? sum : sum + beta * *y; }

// Four rows at a time share each load of x; a row's sum is the same whether
// it is one of four or alone (same lanes, same order, same tail).
template <DType D>
__attribute__((target("avx2,fma,f16c"))) void gemv_vector(std::int64_t n, std::int64_t k, const std::uint16_t* w,
                                                          std::int64_t ldw, const float* x, float* y, float beta) {
    const std::int64_t body = k / 8 * 8;
    std::int64_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const std::uint16_t* r0 = w + i * ldw;
        const std::uint16_t* r1 = r0 + ldw;
        const std::uint16_t* r2 = r1 + ldw;
        const std::uint16_t* r3 = r2 + ldw;
        __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
        for (std::int64_t j = 0; j < body; j += 8) {
            const __m256 xv = _mm256_loadu_ps(x + j);
            a0 = _mm256_fmadd_ps(load8<D>(r0 + j), xv, a0);
            a1 = _mm256_fmadd_ps(load8<D>(r1 + j), xv, a1);
            a2 = _mm256_fmadd_ps(load8<D>(r2 + j), xv, a2);
            a3 = _mm256_fmadd_ps(load8<D>(r3 + j), xv, a3);
        }
        float s0 = lane_sum(a0), s1 = lane_sum(a1), s2 = lane_sum(a2), s3 = lane_sum(a3);
        for (std::int64_t j = body; j < k; ++j) {
            s0 += widen_16bit(r0[j], D) * x[j];
            s1 += widen_16bit(r1[j], D) * x[j];
            s2 += widen_16bit(r2[j], D) * x[j];
            s3 += widen_16bit(r3[j], D) * x[j];
        }
        store(y + i, s0, beta);
        store(y + i + 1, s1, beta);
        store(y + i + 2, s2, beta);
        store(y + i + 3, s3, beta);
    }
    for (; i < n; ++i) {
        const std::uint16_t* r = w + i * ldw;
        __m256 a = _mm256_setzero_ps();
        for (std::int64_t j = 0; j < body; j += 8) a = _mm256_fmadd_ps(load8<D>(r + j), _mm256_loadu_ps(x + j), a);
        float s = lane_sum(a);
        for (std::int64_t j = body; j < k; ++j) s += widen_16bit(r[j], D) * x[j];
        store(y + i, s, beta);
    }
}

template <DType D>
__attribute__((target("avx2,fma,f16c"))) void widen_vector(const std::uint16_t* src, float* dst, std::int64_t n) {
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(dst + i, load8<D>(src + i));
    for (; i < n; ++i) dst[i] = widen_16bit(src[i], D);
}

void gemv_plain(std::int64_t n, std::int64_t k, const std::uint16_t* w, std::int64_t ldw, DType dtype, const float* x,
                float* y, float beta) {
    for (std::int64_t i = 0; i < n; ++i) {
        const std::uint16_t* r = w + i * ldw;
        float s = 0.0f;
        for (std::int64_t j = 0; j < k; ++j) s += widen_16bit(r[j], dtype) * x[j];
        store(y + i, s, beta);
    }
}

}  // namespace

bool allow_16bit_vector_units(bool allowed) { return vector_units_allowed.exchange(allowed); }

void widen_16bit(const std::uint16_t* src, DType dtype, float* dst, std::int64_t n) {
    if (dtype == DType::F32) throw Error("widen_16bit: a 32-bit dtype");
    if (has_vector_units()) {
        if (dtype == DType::F16) {
            widen_vector<DType::F16>(src, dst, n);
        } else {
            widen_vector<DType::BF16>(src, dst, n);
        }
        return;
    }
    for (std::int64_t i = 0; i < n; ++i) dst[i] = widen_16bit(src[i], dtype);
}

void gemv_16bit(std::int64_t n, std::int64_t k, const std::uint16_t* w, std::int64_t ldw, DType dtype, const float* x,
                float* y, float beta) {
    if (dtype == DType::F32) throw Error("gemv_16bit: a 32-bit dtype");
    if (!has_vector_units()) return gemv_plain(n, k, w, ldw, dtype, x, y, beta);
    if (dtype == DType::F16) return gemv_vector<DType::F16>(n, k, w, ldw, x, y, beta);
    gemv_vector<DType::BF16>(n, k, w, ldw, x, y, beta);
}

}  // namespace orvik::speech
