#pragma once
// Four to thirty-two bytes of text at a time, for the long lists of small
// integers that byte arrays and samples arrive as: where runs of digits end,
// and their values, without a branch per digit.
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvik::json {

// Whether the steps over long lists (the check's and the byte lists'
// reading) may take thirty-two bytes and more at once with AVX2: the
// processor has it, and no test turned them off to run the narrower steps
// that machines without it take.
bool wide_list_steps();
void allow_wide_list_steps(bool allowed);

// The number of decimal digits at `p` (0 to 8); eight bytes must be
// readable there.
inline unsigned leading_digits8(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native != std::endian::little) w = __builtin_bswap64(w);
    // A digit's byte becomes 0..9; a byte of 10 or more, plus 0x76, reaches
    // the top bit. A carry out of a byte only reaches later ones, so the
    // first byte marked is the first that is not a digit.
    const std::uint64_t x = w ^ 0x3030303030303030ULL;
    const std::uint64_t marked = ((x + 0x7676767676767676ULL) | x) & 0x8080808080808080ULL;
    return marked == 0 ? 8u : static_cast<unsigned>(std::countr_zero(marked)) / 8;
}

// The value of the `count` digits at `p` (1 to 8, as leading_digits8 found
// them); eight bytes must be readable there.
inline std::uint32_t digits_value8(const char* p, unsigned count) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native != std::endian::little) w = __builtin_bswap64(w);
    // The digits move to the top bytes, with zero digits before them, and the
    // eight are then combined pairwise: 2 digits, 4, 8.
    w = ((w & 0x0F0F0F0F0F0F0F0FULL) << (8 * (8 - count)));
    w = (w * 10 + (w >> 8)) & 0x00FF00FF00FF00FFULL;
    w = (w * 100 + (w >> 16)) & 0x0000FFFF0000FFFFULL;
    w = (w * 10000 + (w >> 32)) & 0x00000000FFFFFFFFULL;
    return static_cast<std::uint32_t>(w);
}

// The same for 1 to 4 digits, with four bytes readable at `p`: a step fewer.
inline std::uint32_t digits_value4(const char* p, unsigned count) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    if constexpr (std::endian::native != std::endian::little) w = __builtin_bswap32(w);
    w = (w & 0x0F0F0F0FU) << (8 * (4 - count));
    w = (w * 10 + (w >> 8)) & 0x00FF00FFU;
    return (w * 100 + (w >> 16)) & 0xFFFFU;
}

// The digits, the commas and the zero digits among the sixteen (or
// thirty-two) bytes at `p`, one bit for each byte (bit i for p[i]); that many
// bytes must be readable there.
struct DigitBlock {
    std::uint32_t digits = 0;
    std::uint32_t commas = 0;
    std::uint32_t zeros = 0;
    std::uint32_t all = 0;  // a bit for each byte of the block
    // Only digits and commas, and at least one comma.
    bool plain_list() const { return (digits | commas) == all && commas != 0; }
};

inline DigitBlock classify16(const char* p) {
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i from_zero = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(from_zero, _mm_set1_epi8(9)), from_zero);
    return {static_cast<std::uint32_t>(_mm_movemask_epi8(digit)),
            static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(',')))),
            static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('0')))), 0xFFFFu};
#else
    DigitBlock block;
    block.all = 0xFFFFu;
    for (unsigned i = 0; i < 16; ++i) {
        block.digits |= static_cast<std::uint32_t>(p[i] >= '0' && p[i] <= '9') << i;
        block.commas |= static_cast<std::uint32_t>(p[i] == ',') << i;
        block.zeros |= static_cast<std::uint32_t>(p[i] == '0') << i;
    }
    return block;
#endif
}

inline DigitBlock classify32(const char* p) {
    const DigitBlock low = classify16(p);
    const DigitBlock high = classify16(p + 16);
    return {low.digits | high.digits << 16, low.commas | high.commas << 16, low.zeros | high.zeros << 16,
            0xFFFFFFFFu};
}

}  // namespace orvik::json
