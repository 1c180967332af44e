// kavCCoreLib/crypto/hash/KavCSha1Shani.cpp
// The SHA-1 compression with the SHA extensions; bit-identical to
// kav_sha1_blocks_scalar, which a test checks on random input.
#include <immintrin.h>

#include "kavCCoreLib/crypto/hash/KavCDigest_internal.h"

namespace {
// Compresses 64-byte blocks into a five-word SHA-1 state, four rounds per instruction. The state
// is loaded into two registers, carried through the block loop and stored once at the end, so zero
// blocks leave it unchanged. The round function is a template argument because the instruction
// takes it as a compile-time immediate.
template <int F>
inline __m128i rounds4(__m128i abcd, __m128i e) {
    return _mm_sha1rnds4_epu32(abcd, e, F);
}
}  // namespace

void kav_sha1_blocks_shani(uint32_t state[5], const uint8_t *data, size_t nblocks) {
    // Reverses all 16 bytes, which turns the big-endian words into native ones and puts the
    // earliest in the top lane.
    const __m128i reverse = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
    // A in the top lane, E alone in the top lane of its own register.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);

    for (; nblocks > 0; --nblocks, data += 64) {
        const __m128i saveAbcd = abcd;
        const __m128i saveE = e0;
        __m128i m[4];
        for (int i = 0; i < 4; ++i)
            m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * i)), reverse);
        __m128i prev = abcd;
        __m128i e = _mm_add_epi32(e0, m[0]);
#pragma GCC unroll 20
        for (int g = 0; g < 20; ++g) {
            // From group 4 on, each slot is replaced by the words 16 rounds later: g = 4 turns
            // slot 0 from W0..W3 into W16..W19.
            if (g >= 4) {
                m[g & 3] = _mm_sha1msg2_epu32(
                    _mm_xor_si128(_mm_sha1msg1_epu32(m[g & 3], m[(g + 1) & 3]), m[(g + 2) & 3]), m[(g + 3) & 3]);
            }
            // This group's E is A from before the previous four rounds, rotated by 30, hence prev.
            // Group 0 has no such predecessor and added E as it was.
            if (g > 0) e = _mm_sha1nexte_epu32(prev, m[g & 3]);
            prev = abcd;
            switch (g / 5) {
            case 0: abcd = rounds4<0>(abcd, e); break;
            case 1: abcd = rounds4<1>(abcd, e); break;
            case 2: abcd = rounds4<2>(abcd, e); break;
            default: abcd = rounds4<3>(abcd, e); break;
            }
        }
        // Rotates the last pending E and adds the saved one in a single step.
        e0 = _mm_sha1nexte_epu32(prev, saveE);
        abcd = _mm_add_epi32(abcd, saveAbcd);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}
