#pragma once
// The UTF-8 check of sixteen bytes at a time (SSE2, part of every x86-64),
// shared by the JSON reader's string scan and is_valid_utf8. Only for
// sources that include it on purpose: it brings the SSE2 intrinsics.
#if defined(__SSE2__)
#include <bit>
#include <emmintrin.h>

namespace orvik {

// Checks the UTF-8 of a block of sixteen bytes `v` as masks, bit i for byte
// i, without a branch per sequence. `high`: its bytes beyond ASCII; `stop`:
// bytes where the text to check ends (the first one counts; 0 for none).
// Every lead byte claims the continuation bytes after it (one, two or three);
// the text is well-formed when the claimed bytes are exactly the continuation
// bytes, no byte is one that never appears in UTF-8 (C0, C1, F5 to FF) and
// the narrower second byte of E0, ED, F0 and F4 holds. Checked are the bytes
// up to the first stop, or the whole block, or, when a sequence runs on past
// the block, the bytes up to its lead byte, where the next block should
// start: the result is how far to move on when nothing stops. Sets
// `ill_formed` when the checked bytes are not UTF-8.
[[gnu::always_inline]] inline unsigned utf8_block_check(__m128i v, unsigned high, unsigned stop, bool& ill_formed) {
    const auto mask = [](__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); };
    // As signed bytes: 80..BF are below -64 (C0), E0..FF above -33, F0..FF
    // above -17, F5..FF above -12, A0..BF above -97, 90..BF above -113.
    const auto at_least = [&](int below) { return high & mask(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(below)))); };
    const unsigned continuation = mask(_mm_cmpgt_epi8(_mm_set1_epi8(-64), v));
    const unsigned lead = high & ~continuation;
    const unsigned claimed = (lead << 1) | (at_least(-33) << 2) | (at_least(-17) << 3);
    unsigned checked;
    unsigned advance = 16;
    if (stop != 0) {
        checked = stop ^ (stop - 1);
    } else if ((claimed >> 16) == 0) {
        checked = 0xFFFF;
    } else {
        advance = 31 - static_cast<unsigned>(std::countl_zero(lead));
        checked = (2u << advance) - 1;
    }
    unsigned bad = (continuation ^ claimed) | at_least(-12) |
                   mask(_mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xFE))),
                                       _mm_set1_epi8(static_cast<char>(0xC0))));
    const auto equal = [&](int byte) { return mask(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(byte)))); };
    const unsigned e0 = equal(0xE0), ed = equal(0xED), f0 = equal(0xF0), f4 = equal(0xF4);
    if (((e0 | ed | f0 | f4) & checked) != 0) {
        const unsigned from_a0 = at_least(-97);
        const unsigned from_90 = at_least(-113);
        bad |= ((e0 << 1) & ~from_a0) | ((ed << 1) & from_a0) | ((f0 << 1) & ~from_90) | ((f4 << 1) & from_90);
    }
    if ((bad & checked) != 0) ill_formed = true;
    return advance;
}

}  // namespace orvik
#endif
