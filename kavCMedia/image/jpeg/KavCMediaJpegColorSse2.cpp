// kavCMedia/image/jpeg/KavCMediaJpegColorSse2.cpp
// Eight pixels at a time. The 16.16 constants above 32767 are split into a
// whole multiple of 65536 (added after the shift, which is exact) and a
// 16-bit rest for the paired multiply-add:
//   R = y + cr' + ((cr' * 26345 + 32768) >> 16)            (91881 = 65536 + 26345)
//   B = y + 2 cb' + ((cb' * -14942 + 32768) >> 16)         (116130 = 131072 - 14942)
//   G = y - cr' + ((cb' * -22554 + cr' * 18734 + 32768) >> 16)   (-46802 = -65536 + 18734)
// with cb' = cb - 128 and cr' = cr - 128: the scalar tables' sums exactly.
#include "kavCMedia/image/jpeg/KavCMediaJpegColor_internal.h"

#include "kavCMedia/colorspaces/KavCColorSpaces.h"

#include <emmintrin.h>

namespace {

// _mm_set_epi16 takes its highest lane first, so a lands in the even lanes and b in the odd ones,
// the order in which mulHigh interleaves its operands.
inline __m128i pairs(int16_t a, int16_t b) { return _mm_set_epi16(b, a, b, a, b, a, b, a); }

// (a * ca + b * cb + round) >> 16 per lane, as 16-bit values.
inline __m128i mulHigh(__m128i a, __m128i b, __m128i consts, __m128i round) {
    // The products need 32 bits, so each half is widened, rounded and shifted on its own. The
    // shift is arithmetic and rounds down for negative sums too. With the constants used here the
    // results stay within about 81 of zero, so the signed pack never saturates.
    const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), consts), round), 16);
    const __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), consts), round), 16);
    return _mm_packs_epi32(lo, hi);
}

}  // namespace

void kav_jpeg_ycc_row_sse2(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, uint8_t *rgba, uint32_t count) {
    if (y == nullptr || cb == nullptr || cr == nullptr || rgba == nullptr) return;
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi16(128);
    const __m128i round = _mm_set1_epi32(32768);
    const __m128i alpha = _mm_set1_epi8(static_cast<char>(0xFF));
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i yy = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(y + i)), zero);
        const __m128i b = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(cb + i)), zero), bias);
        const __m128i r = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(cr + i)), zero), bias);
        // A zero second operand turns the paired multiply into a single product. For cr = 255, cr'
        // is 127 and (127 * 26345 + 32768) >> 16 is 51, so R = y + 178.
        const __m128i rr = _mm_add_epi16(_mm_add_epi16(yy, r), mulHigh(r, zero, pairs(26345, 0), round));
        const __m128i bb =
            _mm_add_epi16(_mm_add_epi16(yy, _mm_add_epi16(b, b)), mulHigh(b, zero, pairs(-14942, 0), round));
        const __m128i gg = _mm_add_epi16(_mm_sub_epi16(yy, r), mulHigh(b, r, pairs(-22554, 18734), round));
        // The sums may leave the byte range and are clamped only here: y = 255 with cr = 255 gives
        // 433, stored as 255.
        const __m128i r8 = _mm_packus_epi16(rr, zero), g8 = _mm_packus_epi16(gg, zero), b8 = _mm_packus_epi16(bb, zero);
        // Interleaving bytes gives RG and BA pairs; interleaving those as 16-bit units gives R, G,
        // B, A in memory, pixels 0-3 in the first store and 4-7 in the second.
        const __m128i rg = _mm_unpacklo_epi8(r8, g8), ba = _mm_unpacklo_epi8(b8, alpha);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(rgba + 4 * i), _mm_unpacklo_epi16(rg, ba));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(rgba + 4 * i + 16), _mm_unpackhi_epi16(rg, ba));
    }
    // Each load reads exactly eight samples, so a shorter rest must not enter the loop.
    if (i < count) KavCColorSpaces_ycbcrRowToRgba8888(y + i, cb + i, cr + i, rgba + 4 * i, count - i);
}

// Writes 2 * w bytes. `upper` matters only to the scalar fallback: the caller has already picked
// the row above or below as `far`, and the weights are the same for both.
void kav_jpeg_h2v2_sse2(const uint8_t *near, const uint8_t *far, uint32_t w, bool upper, uint8_t *out) {
    // The first step starts at sample 1 and also reads sample 9, so it needs ten samples.
    if (w < 10) {
        KavCMedia_JpegUpsample_h2v2Fancy(near, far, w, upper, out);
        return;
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i eight = _mm_set1_epi16(8), seven = _mm_set1_epi16(7);
    // Vertical weights 3:1, at most 4 * 255 = 1020 per lane.
    auto colsum = [&](uint32_t at) {
        const __m128i n = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(near + at)), zero);
        const __m128i f = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(far + at)), zero);
        return _mm_add_epi16(_mm_add_epi16(n, _mm_add_epi16(n, n)), f);
    };
    uint32_t i = 1;
    // Starting at 1 keeps i - 1 inside the row, and the bound keeps the last sample read, i + 8,
    // at or below w - 1.
    for (; i + 8 <= w - 1; i += 8) {
        const __m128i prev = colsum(i - 1), cur = colsum(i), next = colsum(i + 1);
        const __m128i cur3 = _mm_add_epi16(cur, _mm_add_epi16(cur, cur));
        // The largest sum is 4 * 1020 + 8 = 4088, which fits a lane and shifts to 255. The biases
        // differ so that ties split: a sum of 8 gives 1 on the even side and 0 on the odd.
        const __m128i even = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(cur3, prev), eight), 4);
        const __m128i odd = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(cur3, next), seven), 4);
        const __m128i e8 = _mm_packus_epi16(even, zero), o8 = _mm_packus_epi16(odd, zero);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * i), _mm_unpacklo_epi8(e8, o8));
    }
    // i is now the first sample without output. For w = 20 the loop stops at 17, leaving 17 and 18
    // besides the two end pairs.
    KavCMedia_JpegUpsample_h2v2Ends(near, far, w, i, out);
}

void kav_jpeg_h2v1_sse2(const uint8_t *in, uint32_t w, uint8_t *out) {
    if (w < 10) {
        KavCMedia_JpegUpsample_h2v1Fancy(in, w, out);
        return;
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi16(1), two = _mm_set1_epi16(2);
    auto load = [&](uint32_t at) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(in + at)), zero);
    };
    uint32_t i = 1;
    for (; i + 8 <= w - 1; i += 8) {
        const __m128i cur = load(i);
        const __m128i cur3 = _mm_add_epi16(cur, _mm_add_epi16(cur, cur));
        // Horizontal weights 3:1. Ties go down on the even side and up on the odd: a sample of 10
        // beside a 12 sums to 42, giving 43 >> 2 = 10 here and 44 >> 2 = 11 below.
        const __m128i even = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(cur3, load(i - 1)), one), 2);
        const __m128i odd = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(cur3, load(i + 1)), two), 2);
        // Both at most 255: each 16-bit lane becomes the pair of bytes.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * i), _mm_or_si128(even, _mm_slli_epi16(odd, 8)));
    }
    KavCMedia_JpegUpsample_h2v1Ends(in, w, i, out);
}
