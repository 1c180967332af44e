// kavCCoreLib/crypto/hash/KavCSha256Shani.cpp
// The SHA-256 compression with the SHA extensions; bit-identical to
// kav_sha256_blocks_scalar, which a test checks on random input.
#include <immintrin.h>

#include "kavCCoreLib/crypto/hash/KavCDigest_internal.h"
#include "kavCCoreLib/crypto/hash/KavCSha256.h"

// Runs the SHA-256 compression over whole blocks with the SHA extensions. The eight state words
// are repacked into two registers, stay there across blocks and are unpacked at the end, so zero
// blocks leave the state unchanged. Each block takes 16 groups of four rounds, fed by kav_sha256_k
// and a ring of four message registers. The table at the end pairs this kernel with the SHA-1 one.
void kav_sha256_blocks_shani(uint32_t state[8], const uint8_t *data, size_t nblocks) {
    // Swaps bytes within each 32-bit lane but keeps the lane order, so W0 stays in the lowest
    // lane.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // The instructions want the state as ABEF and CDGH (A in the top lane).
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state));
    __m128i abef = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state + 4));
    tmp = _mm_shuffle_epi32(tmp, 0xB1);
    abef = _mm_shuffle_epi32(abef, 0x1B);
    __m128i cdgh = _mm_blend_epi16(abef, tmp, 0xF0);
    abef = _mm_alignr_epi8(tmp, abef, 8);

    for (; nblocks > 0; --nblocks, data += 64) {
        const __m128i saveAbef = abef;
        const __m128i saveCdgh = cdgh;
        __m128i m[4];
        for (int i = 0; i < 4; ++i)
            m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * i)), byteSwap);
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            if (g >= 4) {
                const __m128i s0 = _mm_sha256msg1_epu32(m[g & 3], m[(g + 1) & 3]);
                // Collects the words seven rounds back, which straddle two registers: for g = 4
                // these are W9..W12, from W8..W11 and W12..W15.
                const __m128i w7 = _mm_alignr_epi8(m[(g + 3) & 3], m[(g + 2) & 3], 4);
                m[g & 3] = _mm_sha256msg2_epu32(_mm_add_epi32(s0, w7), m[(g + 3) & 3]);
            }
            __m128i msg = _mm_add_epi32(m[g & 3], _mm_loadu_si128(reinterpret_cast<const __m128i *>(kav_sha256_k + 4 * g)));
            // Two rounds yield the new ABEF, and the old ABEF becomes the new CDGH. The names
            // therefore swap here and are right again after the second call.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, msg);
            // The instruction reads only the two low lanes, so the upper two words move down.
            msg = _mm_shuffle_epi32(msg, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, msg);
        }
        abef = _mm_add_epi32(abef, saveAbef);
        cdgh = _mm_add_epi32(cdgh, saveCdgh);
    }

    // Undoes the packing, back to a..d and e..h in memory order.
    tmp = _mm_shuffle_epi32(abef, 0x1B);
    cdgh = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_blend_epi16(tmp, cdgh, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state + 4), _mm_alignr_epi8(cdgh, tmp, 8));
}

const KavCDigestKernels_t kav_digest_kernels_shani = {kav_sha1_blocks_shani, kav_sha256_blocks_shani};
