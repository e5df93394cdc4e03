#include "speech-model/tensor/kernels_16bit.h"

#include <cpuid.h>
#include <immintrin.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <vector>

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

namespace {

// Rounds to the nearest f16, ties to even, as the hardware conversion does;
// written out because not every compiler of the tree has _Float16.
std::uint16_t narrow_to_f16(float v) {
    const auto bits = std::bit_cast<std::uint32_t>(v);
    const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    const std::uint32_t magnitude = bits & 0x7fffffffu;
    // A NaN keeps its sign and the top of its payload, and becomes quiet.
    if (magnitude > 0x7f800000u) return static_cast<std::uint16_t>(sign | 0x7e00u | ((magnitude >> 13) & 0x3ffu));
    // 65520 and above round to infinity.
    if (magnitude >= 0x477ff000u) return static_cast<std::uint16_t>(sign | 0x7c00u);
    if (magnitude >= 0x38800000u) {
        // A normal f16: move the exponent's bias, round away the 13 low bits.
        const std::uint32_t rebiased = magnitude - 0x38000000u;
        return static_cast<std::uint16_t>(sign | ((rebiased + 0x0fffu + ((rebiased >> 13) & 1u)) >> 13));
    }
    const std::uint32_t exponent = magnitude >> 23;
    // Below half the smallest f16 step: zero.
    if (exponent < 102) return sign;
    // A subnormal f16 counts steps of 2^-24.
    const std::uint32_t significand = (magnitude & 0x7fffffu) | 0x800000u;
    const std::uint32_t shift = 126 - exponent;
    std::uint32_t steps = significand >> shift;
    const std::uint32_t rest = significand & ((1u << shift) - 1u);
    const std::uint32_t half = 1u << (shift - 1);
    if (rest > half || (rest == half && (steps & 1u) != 0)) ++steps;
    return static_cast<std::uint16_t>(sign | steps);
}

}  // namespace

std::uint16_t narrow_to_16bit(float v, DType dtype) {
    if (dtype == DType::F16) return narrow_to_f16(v);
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
    // F16C is asked of the processor itself: not every compiler's
    // __builtin_cpu_supports knows it.
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_F16C) != 0;
    }();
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

// 16 values of a row, widened, times 16 of x, added to lo and hi. F16 widens
// 8 values at a time in order; BF16 widens a whole 32-byte load at once into
// its even values (lo) and odd values (hi), which is why x comes with each
// 16 values reordered that way (reorder_for_pairs).
template <DType D>
__attribute__((target("avx2,fma,f16c"))) inline void add16(const std::uint16_t* row, const float* x, __m256& lo,
                                                           __m256& hi) {
    if constexpr (D == DType::F16) {
        lo = _mm256_fmadd_ps(load8<D>(row), _mm256_loadu_ps(x), lo);
        hi = _mm256_fmadd_ps(load8<D>(row + 8), _mm256_loadu_ps(x + 8), hi);
    } else {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row));
        const __m256 even = _mm256_castsi256_ps(_mm256_slli_epi32(v, 16));
        const __m256 odd = _mm256_castsi256_ps(_mm256_and_si256(v, _mm256_set1_epi32(static_cast<int>(0xffff0000u))));
        lo = _mm256_fmadd_ps(even, _mm256_loadu_ps(x), lo);
        hi = _mm256_fmadd_ps(odd, _mm256_loadu_ps(x + 8), hi);
    }
}

// x with every whole group of 16 values reordered even values first, then
// odd ones (the rest as it is), into this thread's buffer.
const float* reorder_for_pairs(const float* x, std::int64_t k) {
    thread_local std::vector<float> reordered;
    reordered.resize(static_cast<std::size_t>(k));
    std::int64_t j = 0;
    for (; j + 16 <= k; j += 16)
        for (int i = 0; i < 8; ++i) {
            reordered[static_cast<std::size_t>(j + i)] = x[j + 2 * i];
            reordered[static_cast<std::size_t>(j + 8 + i)] = x[j + 2 * i + 1];
        }
    for (; j < k; ++j) reordered[static_cast<std::size_t>(j)] = x[j];
    return reordered.data();
}

// The sum of one row. Rows are taken one after the other, so the weight is
// read as one forward stream, which the processor's own prefetching follows
// at the pace of a plain read (rows taken four at a time, as four streams,
// were 1.2-3 times slower); four accumulators over 32 values a turn keep the
// multiply-adds from waiting on each other, then 16, 8 and the tail one
// value at a time. The line 2 KiB ahead is asked for early. Every row is
// summed the same way, whichever rows a call gets.
template <DType D>
__attribute__((target("avx2,fma,f16c"))) inline void row_sum(const std::uint16_t* row, std::int64_t k, const float* x,
                                                             float* y, float beta) {
    constexpr std::int64_t kAhead = 1024;  // values
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    std::int64_t j = 0;
    for (; j + 32 <= k; j += 32) {
        _mm_prefetch(reinterpret_cast<const char*>(row + j + kAhead), _MM_HINT_T0);
        add16<D>(row + j, x + j, a0, a1);
        add16<D>(row + j + 16, x + j + 16, a2, a3);
    }
    if (j + 16 <= k) {
        add16<D>(row + j, x + j, a0, a1);
        j += 16;
    }
    if (j + 8 <= k) {
        a2 = _mm256_fmadd_ps(load8<D>(row + j), _mm256_loadu_ps(x + j), a2);
        j += 8;
    }
    float sum = lane_sum(_mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)));
    for (; j < k; ++j) sum += widen_16bit(row[j], D) * x[j];
    store(y, sum, beta);
}

template <DType D>
__attribute__((target("avx2,fma,f16c"))) void gemv_vector(std::int64_t n, std::int64_t k, const std::uint16_t* w,
                                                          std::int64_t ldw, const float* x, float* y, float beta) {
    if constexpr (D == DType::BF16) x = reorder_for_pairs(x, k);
    for (std::int64_t i = 0; i < n; ++i) row_sum<D>(w + i * ldw, k, x, y + i, beta);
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
