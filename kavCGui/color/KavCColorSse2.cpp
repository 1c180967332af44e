// kavCGui/color/KavCColorSse2.cpp
#include "kavCGui/color/KavCColor_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>

// Fills a run with 16 pixels per round, then 4, then singly: 23 pixels take one round, one vector
// and three single writes. Unaligned stores let the run start at any pixel. Without SSE2 the same
// name forwards to the scalar loop.
void kav_color_fill_sse2(KavCGuiColor_t *dest, KavCGuiColor_t color, uint32_t count) {
    const __m128i v = _mm_set1_epi32(static_cast<int>(color.full));
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i *p = reinterpret_cast<__m128i *>(dest + i);
        _mm_storeu_si128(p, v);
        _mm_storeu_si128(p + 1, v);
        _mm_storeu_si128(p + 2, v);
        _mm_storeu_si128(p + 3, v);
    }
    for (; i + 4 <= count; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i *>(dest + i), v);
    for (; i < count; i++) dest[i] = color;
}

bool kav_color_fill_sse2_available(void) { return true; }

#else

void kav_color_fill_sse2(KavCGuiColor_t *dest, KavCGuiColor_t color, uint32_t count) {
    kav_color_fill_scalar(dest, color, count);
}

bool kav_color_fill_sse2_available(void) { return false; }

#endif
