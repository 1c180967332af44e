// kavCMedia/image/KavCMediaImageScaleAvx2.cpp
// One pixel to a register: its four channels as doubles, put through the
// scalar kernel's products and sums in the scalar kernel's order, then +0.5
// and truncation (cvttpd2dq); the saturating packs do the limit to 255.
#include "kavCMedia/image/KavCMediaImageScaleRow_internal.h"

#include <immintrin.h>

#include <cstring>

namespace {

inline __m256d channels(const uint8_t *p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(v)));
}

struct Vertical {
    __m256d wy, resty, half;
};

// The rounded, not yet limited, channels of destination pixel `t`.
inline __m128i pixel(const uint8_t *top, const uint8_t *bottom, const KavCMediaScaleTap_t &t, const Vertical &v) {
    const __m256d w = _mm256_set1_pd(t.w), rest = _mm256_set1_pd(t.rest);
    const size_t o0 = static_cast<size_t>(t.i0) * 4, o1 = static_cast<size_t>(t.i1) * 4;
    const __m256d b = _mm256_add_pd(_mm256_mul_pd(channels(bottom + o1), w), _mm256_mul_pd(channels(bottom + o0), rest));
    const __m256d u = _mm256_add_pd(_mm256_mul_pd(channels(top + o1), w), _mm256_mul_pd(channels(top + o0), rest));
    const __m256d s = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(b, v.wy), _mm256_mul_pd(u, v.resty)), v.half);
    return _mm256_cvttpd_epi32(s);
}

void rowAvx2(const uint8_t *top, const uint8_t *bottom, const KavCMediaScaleTap_t *taps, uint32_t n, double wy,
             double resty, uint8_t *out) {
    const Vertical v = {_mm256_set1_pd(wy), _mm256_set1_pd(resty), _mm256_set1_pd(0.5)};
    scaleRowByFours(taps, n, out, [&](const KavCMediaScaleTap_t &t) { return pixel(top, bottom, t, v); });
}

}  // namespace

const KavCMediaScaleKernels_t kav_image_scale_kernels_avx2 = {rowAvx2};
