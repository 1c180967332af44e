// kavCMath/transform/KavCTranspose8x8.h
#pragma once
// The in-register transpose of an 8x8 block of 16-bit values held one row
// per SSE2 vector, shared by the kernels that turn rows into columns (the
// DCT's passes, filters across block edges). SSE2 is part of x86-64, so
// any file may include it; the instruction-set kernels inline it.
#include <emmintrin.h>

// The transpose on any register type whose 128-bit parts each hold one
// block's row: U gives the instruction set's in-part unpacks (lo16, hi16,
// lo32, hi32, lo64, hi64). r[i] lane j of each part becomes r[j] lane i.
template <typename V, typename U>
inline void KavCTranspose8x8_parts(V r[8]) {
    const V a0 = U::lo16(r[0], r[1]), a1 = U::hi16(r[0], r[1]);
    const V a2 = U::lo16(r[2], r[3]), a3 = U::hi16(r[2], r[3]);
    const V a4 = U::lo16(r[4], r[5]), a5 = U::hi16(r[4], r[5]);
    const V a6 = U::lo16(r[6], r[7]), a7 = U::hi16(r[6], r[7]);
    const V b0 = U::lo32(a0, a2), b1 = U::hi32(a0, a2);
    const V b2 = U::lo32(a1, a3), b3 = U::hi32(a1, a3);
    const V b4 = U::lo32(a4, a6), b5 = U::hi32(a4, a6);
    const V b6 = U::lo32(a5, a7), b7 = U::hi32(a5, a7);
    r[0] = U::lo64(b0, b4);
    r[1] = U::hi64(b0, b4);
    r[2] = U::lo64(b1, b5);
    r[3] = U::hi64(b1, b5);
    r[4] = U::lo64(b2, b6);
    r[5] = U::hi64(b2, b6);
    r[6] = U::lo64(b3, b7);
    r[7] = U::hi64(b3, b7);
}

struct KavCTranspose8x8_sse2 {
    static __m128i lo16(__m128i a, __m128i b) { return _mm_unpacklo_epi16(a, b); }
    static __m128i hi16(__m128i a, __m128i b) { return _mm_unpackhi_epi16(a, b); }
    static __m128i lo32(__m128i a, __m128i b) { return _mm_unpacklo_epi32(a, b); }
    static __m128i hi32(__m128i a, __m128i b) { return _mm_unpackhi_epi32(a, b); }
    static __m128i lo64(__m128i a, __m128i b) { return _mm_unpacklo_epi64(a, b); }
    static __m128i hi64(__m128i a, __m128i b) { return _mm_unpackhi_epi64(a, b); }
};

// r[i] lane j becomes r[j] lane i.
inline void KavCTranspose8x8_epi16(__m128i r[8]) { KavCTranspose8x8_parts<__m128i, KavCTranspose8x8_sse2>(r); }
