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

// Sixteen lines held one sample position per vector (p3, p2, p1, p0, q0, q1,
// q2, q3), one line per 16-bit lane; the lanes where `mask` is -1 take part.
void filterLanes256(__m256i v[8], __m256i mask, __m256i tc0, const Thresholds &t, int kind) {
    const __m256i p3 = v[0], p2 = v[1], p1 = v[2], p0 = v[3], q0 = v[4], q1 = v[5], q2 = v[6], q3 = v[7];
    const __m256i vb = halves(t.beta[0], t.beta[1]);
    auto absd = [](__m256i a, __m256i b) { return _mm256_abs_epi16(_mm256_sub_epi16(a, b)); };
    auto less = [](__m256i a, __m256i b) { return _mm256_cmpgt_epi16(b, a); };
    const __m256i dpq = absd(p0, q0);
    const __m256i ap = less(absd(p2, p0), vb), aq = less(absd(q2, q0), vb);
    const bool chroma = (kind & 2) != 0;
    const __m256i two = _mm256_set1_epi16(2), four = _mm256_set1_epi16(4);
    __m256i np2 = p2, np1 = p1, np0, nq0, nq1 = q1, nq2 = q2;
    if (kind & 1) {
        // (2p1 + p0 + q1 + 2) >> 2 and its mirror.
        np0 = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(p1, p1), _mm256_add_epi16(p0, q1)), two), 2);
        nq0 = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(q1, q1), _mm256_add_epi16(q0, p1)), two), 2);
        if (!chroma) {
            const __m256i close = less(dpq, halves((t.alpha[0] >> 2) + 2, (t.alpha[1] >> 2) + 2));
            const __m256i sp = _mm256_and_si256(ap, close), sq = _mm256_and_si256(aq, close);
            const __m256i pq = _mm256_add_epi16(p0, q0);
            const __m256i p21 = _mm256_add_epi16(p2, p1), q21 = _mm256_add_epi16(q2, q1);
            // p2 + 2p1 + 2p0 + 2q0 + q1 + 4
            const __m256i sP0 = _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(p21, p1), _mm256_slli_epi16(pq, 1)),
                                                 _mm256_add_epi16(q1, four));
            const __m256i sP1 = _mm256_add_epi16(_mm256_add_epi16(p21, pq), two);
            const __m256i sP2 =
                _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(_mm256_add_epi16(p3, p2), 1), p21),
                                 _mm256_add_epi16(pq, four));
            const __m256i sQ0 = _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(q21, q1), _mm256_slli_epi16(pq, 1)),
                                                 _mm256_add_epi16(p1, four));
            const __m256i sQ1 = _mm256_add_epi16(_mm256_add_epi16(q21, pq), two);
            const __m256i sQ2 =
                _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(_mm256_add_epi16(q3, q2), 1), q21),
                                 _mm256_add_epi16(pq, four));
            np0 = _mm256_blendv_epi8(np0, _mm256_srli_epi16(sP0, 3), sp);
            np1 = _mm256_blendv_epi8(p1, _mm256_srli_epi16(sP1, 2), sp);
            np2 = _mm256_blendv_epi8(p2, _mm256_srli_epi16(sP2, 3), sp);
            nq0 = _mm256_blendv_epi8(nq0, _mm256_srli_epi16(sQ0, 3), sq);
            nq1 = _mm256_blendv_epi8(q1, _mm256_srli_epi16(sQ1, 2), sq);
            nq2 = _mm256_blendv_epi8(q2, _mm256_srli_epi16(sQ2, 3), sq);
        }
    } else {
        const __m256i z = _mm256_setzero_si256(), maxv = _mm256_set1_epi16(255);
        const __m256i tc = chroma ? _mm256_add_epi16(tc0, _mm256_set1_epi16(1))
                                  : _mm256_sub_epi16(_mm256_sub_epi16(tc0, ap), aq);
        const __m256i ntc = _mm256_sub_epi16(z, tc);
        __m256i d = _mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(q0, p0), 2), _mm256_sub_epi16(p1, q1));
        d = _mm256_srai_epi16(_mm256_add_epi16(d, four), 3);
        d = _mm256_min_epi16(_mm256_max_epi16(d, ntc), tc);
        np0 = _mm256_min_epi16(_mm256_max_epi16(_mm256_add_epi16(p0, d), z), maxv);
        nq0 = _mm256_min_epi16(_mm256_max_epi16(_mm256_sub_epi16(q0, d), z), maxv);
        if (!chroma) {
            const __m256i ntc0 = _mm256_sub_epi16(z, tc0);
            const __m256i mid = _mm256_avg_epu16(p0, q0);  // (p0 + q0 + 1) >> 1
            __m256i dp = _mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(p2, mid), _mm256_add_epi16(p1, p1)), 1);
            __m256i dq = _mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(q2, mid), _mm256_add_epi16(q1, q1)), 1);
            dp = _mm256_min_epi16(_mm256_max_epi16(dp, ntc0), tc0);
            dq = _mm256_min_epi16(_mm256_max_epi16(dq, ntc0), tc0);
            np1 = _mm256_blendv_epi8(p1, _mm256_add_epi16(p1, dp), ap);
            nq1 = _mm256_blendv_epi8(q1, _mm256_add_epi16(q1, dq), aq);
        }
    }
    v[1] = _mm256_blendv_epi8(p2, np2, mask);
    v[2] = _mm256_blendv_epi8(p1, np1, mask);
    v[3] = _mm256_blendv_epi8(p0, np0, mask);
    v[4] = _mm256_blendv_epi8(q0, nq0, mask);
    v[5] = _mm256_blendv_epi8(q1, nq1, mask);
    v[6] = _mm256_blendv_epi8(q2, nq2, mask);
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
