// kavCMedia/h264/KavCMediaH264DspAvx2.cpp
// The deblocking block kernels with their lane filter in 256-bit vectors: an
// edge's sixteen lines, widened to 16-bit lanes, fill one register where the
// SSE4.1 filter works on two halves (Cb and Cr side by side for chroma).
// Every other slot is the SSE4.1 kernel. The arithmetic is the SSE4.1
// filter's lane for lane, so the bytes are the portable kernel's.
#include "kavCMedia/h264/KavCMediaH264Dsp.h"
#include "kavCMedia/h264/KavCMediaH264DspDeblock_internal.h"

#include <immintrin.h>

namespace {

// lo in lanes 0..7, hi in lanes 8..15.
inline __m256i halves(int lo, int hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_set1_epi16(static_cast<int16_t>(lo))),
                                   _mm_set1_epi16(static_cast<int16_t>(hi)), 1);
}

// Sixteen 16-bit lanes.
struct Avx2x16 {
    using V = __m256i;
    static V add(V a, V b) { return _mm256_add_epi16(a, b); }
    static V sub(V a, V b) { return _mm256_sub_epi16(a, b); }
    static V shl(V a, int n) { return _mm256_slli_epi16(a, n); }
    static V shr(V a, int n) { return _mm256_srli_epi16(a, n); }
    static V sar(V a, int n) { return _mm256_srai_epi16(a, n); }
    static V min(V a, V b) { return _mm256_min_epi16(a, b); }
    static V max(V a, V b) { return _mm256_max_epi16(a, b); }
    static V absDiff(V a, V b) { return _mm256_abs_epi16(_mm256_sub_epi16(a, b)); }
    static V less(V a, V b) { return _mm256_cmpgt_epi16(b, a); }
    static V band(V a, V b) { return _mm256_and_si256(a, b); }
    static V blend(V a, V b, V mask) { return _mm256_blendv_epi8(a, b, mask); }
    static V avg(V a, V b) { return _mm256_avg_epu16(a, b); }
    static V splat(int x) { return _mm256_set1_epi16(static_cast<int16_t>(x)); }
    static V zero() { return _mm256_setzero_si256(); }
};

// Sixteen lines, one per 16-bit lane, lanes 0..7 with thresholds [0] and
// 8..15 with [1]; the lanes where `mask` is -1 take part.
void filterLanes256(__m256i v[8], __m256i mask, __m256i tc0, const Thresholds &t, int kind) {
    filterMaskedT<Avx2x16>(
        v, mask, tc0, halves(t.beta[0], t.beta[1]), [&] { return halves((t.alpha[0] >> 2) + 2, (t.alpha[1] >> 2) + 2); },
        kind, Avx2x16::splat(255));
}

struct Avx2Lanes {
    static void filter(__m128i v[8], const int8_t *tc0, __m128i take, const Thresholds &t, int kind) {
        __m256i w[8];
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) w[k] = _mm256_cvtepu8_epi16(v[k]);
        filterLanes256(w, _mm256_cvtepi8_epi16(take), _mm256_cvtepi8_epi16(load16(tc0)), t, kind);
#pragma GCC unroll 8
        for (int k = 1; k < 7; ++k)
            v[k] = _mm_packus_epi16(_mm256_castsi256_si128(w[k]), _mm256_extracti128_si256(w[k], 1));
    }
};

void deblockLumaMbAvx2(uint8_t *q, ptrdiff_t stride, const KavCMedia_H264DeblockMb_t *mb) {
    deblockLumaMbT<Avx2Lanes>(q, stride, mb);
}
void deblockChromaMbAvx2(uint8_t *cb, uint8_t *cr, ptrdiff_t stride, const KavCMedia_H264DeblockMb_t *mbCb,
                         const KavCMedia_H264DeblockMb_t *mbCr) {
    deblockChromaMbT<Avx2Lanes>(cb, cr, stride, mbCb, mbCr);
}

}  // namespace

void KavCMedia_H264Dsp_initAvx2(KavCMedia_H264Dsp_t *dsp) {
    if (dsp == nullptr) return;
    KavCMedia_H264Dsp_initSse41(dsp);
    dsp->deblockLumaMb = deblockLumaMbAvx2;
    dsp->deblockChromaMb = deblockChromaMbAvx2;
}
