// kavCCoreLib/hash/KavCChecksumPclmul.cpp
#include "kavCCoreLib/hash/KavCChecksum_internal.h"

#include <immintrin.h>

// Folding with carry-less multiplication (Intel, "Fast CRC Computation for
// Generic Polynomials Using PCLMULQDQ Instruction"): four 128-bit lanes are
// folded over 64 bytes at a time, then into one lane, which together with
// the bytes left is finished by the table. The constants are x^k mod P for
// the reflected polynomial, as the paper derives them.
uint32_t kavCrc32RunPclmul(uint32_t reg, const uint8_t *p, uint32_t n) {
    if (n < 64) return kavCrc32RunScalar(reg, p, n);
    const __m128i k4 = _mm_set_epi64x(0x1c6e41596LL, 0x154442bd4LL);  // fold by 512 bits
    const __m128i k1 = _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);  // fold by 128 bits
    auto load = [](const uint8_t *q) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(q)); };
    auto fold = [](__m128i x, __m128i k) {
        return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
    };
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
    __m128i x1 = load(p + 16);
    __m128i x2 = load(p + 32);
    __m128i x3 = load(p + 48);
    p += 64;
    n -= 64;
    while (n >= 64) {
        x0 = _mm_xor_si128(fold(x0, k4), load(p));
        x1 = _mm_xor_si128(fold(x1, k4), load(p + 16));
        x2 = _mm_xor_si128(fold(x2, k4), load(p + 32));
        x3 = _mm_xor_si128(fold(x3, k4), load(p + 48));
        p += 64;
        n -= 64;
    }
    __m128i x = _mm_xor_si128(fold(x0, k1), x1);
    x = _mm_xor_si128(fold(x, k1), x2);
    x = _mm_xor_si128(fold(x, k1), x3);
    while (n >= 16) {
        x = _mm_xor_si128(fold(x, k1), load(p));
        p += 16;
        n -= 16;
    }
    alignas(16) uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(rest), x);
    return kavCrc32RunScalar(kavCrc32RunScalar(0, rest, 16), p, n);
}

const KavCChecksumKernels_t kav_checksum_kernels_pclmul = {kavCrc32RunPclmul, kavAdler32UpdateSsse3};
