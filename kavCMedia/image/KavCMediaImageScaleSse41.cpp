// kavCMedia/image/KavCMediaImageScaleSse41.cpp
// One pixel to two registers (channels 0-1 and 2-3) as doubles, put through
// the scalar kernel's products and sums in the scalar kernel's order, then
// +0.5 and truncation; the saturating packs do the limit to 255 (see the
// AVX2 twin).
#include "kavCMedia/image/KavCMediaImageScaleRow_internal.h"

#include <smmintrin.h>

#include <cstring>

namespace {

struct Channels {
    __m128d lo, hi;
};

inline Channels channels(const uint8_t *p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    const __m128i i = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(v));
    return {_mm_cvtepi32_pd(i), _mm_cvtepi32_pd(_mm_srli_si128(i, 8))};
}

struct Vertical {
    __m128d wy, resty, half;
};

inline __m128d mix(__m128d p1, __m128d p0, __m128d w, __m128d rest) {
    return _mm_add_pd(_mm_mul_pd(p1, w), _mm_mul_pd(p0, rest));
}

inline __m128i finish(__m128d b, __m128d u, const Vertical &v) {
    return _mm_cvttpd_epi32(_mm_add_pd(_mm_add_pd(_mm_mul_pd(b, v.wy), _mm_mul_pd(u, v.resty)), v.half));
}

// The rounded, not yet limited, channels of destination pixel `t`.
inline __m128i pixel(const uint8_t *top, const uint8_t *bottom, const KavCMediaScaleTap_t &t, const Vertical &v) {
    const __m128d w = _mm_set1_pd(t.w), rest = _mm_set1_pd(t.rest);
    const size_t o0 = static_cast<size_t>(t.i0) * 4, o1 = static_cast<size_t>(t.i1) * 4;
    const Channels b0 = channels(bottom + o0), b1 = channels(bottom + o1);
    const Channels u0 = channels(top + o0), u1 = channels(top + o1);
    const __m128i lo = finish(mix(b1.lo, b0.lo, w, rest), mix(u1.lo, u0.lo, w, rest), v);
    const __m128i hi = finish(mix(b1.hi, b0.hi, w, rest), mix(u1.hi, u0.hi, w, rest), v);
    return _mm_unpacklo_epi64(lo, hi);
}

void rowSse41(const uint8_t *top, const uint8_t *bottom, const KavCMediaScaleTap_t *taps, uint32_t n, double wy,
              double resty, uint8_t *out) {
    const Vertical v = {_mm_set1_pd(wy), _mm_set1_pd(resty), _mm_set1_pd(0.5)};
    scaleRowByFours(taps, n, out, [&](const KavCMediaScaleTap_t &t) { return pixel(top, bottom, t, v); });
}

}  // namespace

const KavCMediaScaleKernels_t kav_image_scale_kernels_sse41 = {rowSse41};
