// kavCCoreLib/hash/KavCChecksumSsse3.cpp
#include "kavCCoreLib/hash/KavCChecksum_internal.h"

#include <tmmintrin.h>

namespace {

uint64_t sumLanes(__m128i v) {
    const __m128i s = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1))));
}

}  // namespace

// Sixteen bytes at a time: a grows by their sum, b by 16 a plus their sum
// weighted 16..1; the sums of a block of up to 5552 bytes fit the 32-bit
// lanes and are reduced once per block, giving exactly the per-byte result.
uint32_t kavAdler32UpdateSsse3(uint32_t adler, const uint8_t *p, uint32_t n) {
    constexpr uint32_t kMod = 65521;
    uint64_t a = (adler & 0xFFFF) % kMod;
    uint64_t b = (adler >> 16) % kMod;
    const __m128i weights = _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i zero = _mm_setzero_si128();
    while (n >= 16) {
        uint32_t chunks = (n < 5552 ? n : 5552) / 16;
        n -= chunks * 16;
        const uint64_t count = chunks;
        __m128i s1 = zero, s2 = zero, prefix = zero;
        while (chunks-- > 0) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            p += 16;
            prefix = _mm_add_epi32(prefix, s1);
            s1 = _mm_add_epi32(s1, _mm_sad_epu8(x, zero));
            s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_maddubs_epi16(x, weights), ones));
        }
        b = (b + 16 * count * a + 16 * sumLanes(prefix) + sumLanes(s2)) % kMod;
        a = (a + sumLanes(s1)) % kMod;
    }
    while (n-- > 0) {
        a += *p++;
        b += a;
    }
    return static_cast<uint32_t>((b % kMod) << 16 | (a % kMod));
}

const KavCChecksumKernels_t kav_checksum_kernels_ssse3 = {kavCrc32RunScalar, kavAdler32UpdateSsse3};
