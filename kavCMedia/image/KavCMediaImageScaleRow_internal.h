// kavCMedia/image/KavCMediaImageScaleRow_internal.h
#pragma once
// The walk along a destination row shared by the vector scaling kernels:
// `pixel(tap)` gives one pixel's four rounded channels as 32-bit lanes; four
// pixels are limited to 0..255 by the saturating packs and stored at once,
// the rest one by one. Included only by the kernel files, each compiling it
// with its own instruction set (hence the file-local namespace).
#include "kavCMedia/image/KavCMediaImageScale_internal.h"

#include <emmintrin.h>

#include <cstring>

namespace {

template <class Pixel>
inline void scaleRowByFours(const KavCMediaScaleTap_t *taps, uint32_t n, uint8_t *out, const Pixel &pixel) {
    uint32_t i = 0;
    for (; n - i >= 4; i += 4, out += 16) {
        const __m128i p01 = _mm_packs_epi32(pixel(taps[i]), pixel(taps[i + 1]));
        const __m128i p23 = _mm_packs_epi32(pixel(taps[i + 2]), pixel(taps[i + 3]));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(p01, p23));
    }
    for (; i < n; ++i, out += 4) {
        const __m128i p = _mm_packs_epi32(pixel(taps[i]), _mm_setzero_si128());
        const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(p, p));
        std::memcpy(out, &bytes, 4);
    }
}

}  // namespace
