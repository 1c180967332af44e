// kavCMedia/colorspaces/KavCColorSpaces.cpp
#include "kavCMedia/colorspaces/KavCColorSpaces.h"

#include "kavCCoreLib/asserts/KavCCheck.h"

#include <cstring>

namespace {

// JFIF full-range YCbCr in 16.16 fixed point: 1.402, 1.772, 0.714136 and
// 0.344136. Built by the compiler, so no thread ever sees them half made.
struct YccTables_t {
    // The crToR and cbToB entries are whole, already rounded offsets. The crToG and cbToG entries
    // keep their 16 fraction bits, because green needs both and is rounded once after they are
    // added.
    int32_t crToR[256];
    int32_t cbToB[256];
    int32_t crToG[256];
    int32_t cbToG[256];
    constexpr YccTables_t() : crToR(), cbToB(), crToG(), cbToG() {
        for (int i = 0; i < 256; ++i) {
            const int32_t x = i - 128;
            // Adding 32768, half of 65536, before the shift rounds to nearest, also for negative
            // x: cr 255 gives 178 and cr 0 gives -179.
            crToR[i] = (x * 91881 + 32768) >> 16;
            cbToB[i] = (x * 116130 + 32768) >> 16;
            crToG[i] = x * -46802;
            // The rounding half for green sits in this table alone; adding it to crToG as well
            // would round twice.
            cbToG[i] = x * -22554 + 32768;
        }
    }
};
constexpr YccTables_t g_ycc;

// Written for conditional moves: noisy pictures would mispredict branches.
inline uint8_t clamp255(int32_t v) {
    const int32_t lo = v < 0 ? 0 : v;
    return static_cast<uint8_t>(lo > 255 ? 255 : lo);
}

// The results are not clamped and can fall below 0 or pass 255, so callers clamp before narrowing.
// With y 128, cb 128, cr 255, r is 128 + 178 = 306, g is 128 - 91 = 37 and b is 128.
inline void yccToRgb(uint8_t y, uint8_t cb, uint8_t cr, int32_t *r, int32_t *g, int32_t *b) {
    *r = y + g_ycc.crToR[cr];
    *g = y + ((g_ycc.cbToG[cb] + g_ycc.crToG[cr]) >> 16);
    *b = y + g_ycc.cbToB[cb];
}

// Luma with the fixed weights of the grey and coverage rows; before rounding.
inline double lumaOf(const uint8_t *p) { return (p[1] * 0.587 + p[0] * 0.299) + p[2] * 0.114; }

inline uint8_t lumaByte(const uint8_t *p) {
    const double l = lumaOf(p);
    // The weights add up to 1, so only floating-point error could take l above 255. Pure red gives
    // 76.245, stored as 76.
    return l > 255.0 ? 255 : static_cast<uint8_t>(l + 0.5);
}

// The one swap serves both directions.
void swapRedBlue(const uint8_t *src, uint8_t *dst, uint32_t count) {
    // The two rows must be separate buffers: dst[0] is written before src[0] is read, so an
    // in-place call would lose the red byte.
    if (src == nullptr || dst == nullptr) return;
    for (uint32_t i = 0; i < count; ++i, src += 4, dst += 4) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
        dst[3] = src[3];
    }
}

}  // namespace

// Alpha is dropped without being blended in. Writing never overtakes reading, so both pointers may
// start at the same address.
void KavCColorSpaces_rgba8888ToRgb24(const uint8_t *rgba, uint8_t *rgb, uint32_t count) {
    if (rgba == nullptr || rgb == nullptr) return;
    for (uint32_t i = 0; i < count; ++i, rgba += 4, rgb += 3) {
        rgb[0] = rgba[0];
        rgb[1] = rgba[1];
        rgb[2] = rgba[2];
    }
}

// The output grows faster than the input is read, so the buffers must not share a start: the first
// pixel's alpha would overwrite the second pixel's red.
void KavCColorSpaces_rgb24ToRgba8888(const uint8_t *rgb, uint8_t *rgba, uint32_t count) {
    if (rgb == nullptr || rgba == nullptr) return;
    for (uint32_t i = 0; i < count; ++i, rgb += 3, rgba += 4) {
        rgba[0] = rgb[0];
        rgba[1] = rgb[1];
        rgba[2] = rgb[2];
        rgba[3] = 255;
    }
}

void KavCColorSpaces_rgba8888ToBgr24(const uint8_t *rgba, uint8_t *bgr, uint32_t count) {
    if (rgba == nullptr || bgr == nullptr) return;
    for (uint32_t i = 0; i < count; ++i, rgba += 4, bgr += 3) {
        bgr[0] = rgba[2];
        bgr[1] = rgba[1];
        bgr[2] = rgba[0];
    }
}

void KavCColorSpaces_bgr24ToRgba8888(const uint8_t *bgr, uint8_t *rgba, uint32_t count) {
    if (bgr == nullptr || rgba == nullptr) return;
    for (uint32_t i = 0; i < count; ++i, bgr += 3, rgba += 4) {
        rgba[0] = bgr[2];
        rgba[1] = bgr[1];
        rgba[2] = bgr[0];
        rgba[3] = 255;
    }
}

void KavCColorSpaces_rgba8888ToBgra8888(const uint8_t *rgba, uint8_t *bgra, uint32_t count) {
    swapRedBlue(rgba, bgra, count);
}

void KavCColorSpaces_bgra8888ToRgba8888(const uint8_t *bgra, uint8_t *rgba, uint32_t count) {
    swapRedBlue(bgra, rgba, count);
}

void KavCColorSpaces_rgba8888ToGray8(const uint8_t *rgba, uint8_t *gray, uint32_t count) {
    if (rgba == nullptr || gray == nullptr) return;
    // Alpha plays no part here, so a transparent pixel still gives the grey of its stored colour.
    for (uint32_t i = 0; i < count; ++i, rgba += 4) gray[i] = lumaByte(rgba);
}

void KavCColorSpaces_gray8ToRgba8888(const uint8_t *gray, uint8_t *rgba, uint32_t count) {
    if (gray == nullptr || rgba == nullptr) return;
    for (uint32_t i = 0; i < count; ++i, rgba += 4) {
        rgba[0] = rgba[1] = rgba[2] = gray[i];
        rgba[3] = 255;
    }
}

// Both luminance sources ignore alpha, so transparent black gives 0 from luminance and 255 from
// inverted luminance. An unknown source gives zero coverage.
void KavCColorSpaces_rgba8888ToCoverage8(const uint8_t *rgba, uint8_t *out, uint32_t count,
                                         KavCColorSpacesCoverageSource_t source) {
    if (rgba == nullptr || out == nullptr) return;
    for (uint32_t i = 0; i < count; ++i, rgba += 4) {
        switch (source) {
        case KAV_COLORSPACES_COVERAGE_FROM_ALPHA: out[i] = rgba[3]; break;
        case KAV_COLORSPACES_COVERAGE_FROM_LUMINANCE: out[i] = lumaByte(rgba); break;
        case KAV_COLORSPACES_COVERAGE_FROM_INVERTED_LUMINANCE: {
            const double l = lumaOf(rgba);
            // Rounding comes before the subtraction, so this is exactly 255 minus what lumaByte
            // gives: pure red is 76 there and 179 here.
            out[i] = l > 255.0 ? 0 : static_cast<uint8_t>(255 - static_cast<int>(l + 0.5));
            break;
        }
        default: out[i] = 0; break;
        }
    }
}

// Each pixel reads its own cb and cr sample, so subsampled chroma has to be widened to count
// samples before the call.
void KavCColorSpaces_ycbcrRowToRgba8888(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, uint8_t *rgba,
                                        uint32_t count) {
    if (y == nullptr || cb == nullptr || cr == nullptr || rgba == nullptr) return;
    for (uint32_t i = 0; i < count; ++i, rgba += 4) {
        int32_t r, g, b;
        yccToRgb(y[i], cb[i], cr[i], &r, &g, &b);
        rgba[0] = clamp255(r);
        rgba[1] = clamp255(g);
        rgba[2] = clamp255(b);
        rgba[3] = 255;
    }
}

void KavCColorSpaces_planarRgbRowToRgba8888(const uint8_t *r, const uint8_t *g, const uint8_t *b, uint8_t *rgba,
                                            uint32_t count) {
    if (r == nullptr || g == nullptr || b == nullptr || rgba == nullptr) return;
    for (uint32_t i = 0; i < count; ++i, rgba += 4) {
        rgba[0] = r[i];
        rgba[1] = g[i];
        rgba[2] = b[i];
        rgba[3] = 255;
    }
}

void KavCColorSpaces_cmykRowToRgba8888(const uint8_t *c, const uint8_t *m, const uint8_t *y, const uint8_t *k,
                                       int inverted, uint8_t *rgba, uint32_t count) {
    if (c == nullptr || m == nullptr || y == nullptr || k == nullptr || rgba == nullptr) return;
    for (uint32_t i = 0; i < count; ++i, rgba += 4) {
        uint32_t cc = c[i], mm = m[i], yy = y[i], kk = k[i];
        // From here on the values mean light left rather than ink. A nonzero inverted says the
        // samples are stored that way already.
        if (inverted == 0) {
            cc = 255 - cc;
            mm = 255 - mm;
            yy = 255 - yy;
            kk = 255 - kk;
        }
        // The product is at most 65025 and the division truncates: c 55 and k 127 become 200 and
        // 128, giving 25600 / 255 = 100.
        rgba[0] = static_cast<uint8_t>(cc * kk / 255);
        rgba[1] = static_cast<uint8_t>(mm * kk / 255);
        rgba[2] = static_cast<uint8_t>(yy * kk / 255);
        rgba[3] = 255;
    }
}

// The complement of the decoded RGB is the ink amount, which KavCColorSpaces_cmykRowToRgba8888
// turns back when inverted is 0. The K plane is not handled here. An output may be the same row as
// an input, since a pixel's three samples are read before anything is written.
void KavCColorSpaces_ycckRowToCmyk(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, uint8_t *outC,
                                   uint8_t *outM, uint8_t *outY, uint32_t count) {
    if (y == nullptr || cb == nullptr || cr == nullptr || outC == nullptr || outM == nullptr || outY == nullptr) return;
    for (uint32_t i = 0; i < count; ++i) {
        int32_t r, g, b;
        yccToRgb(y[i], cb[i], cr[i], &r, &g, &b);
        outC[i] = static_cast<uint8_t>(255 - clamp255(r));
        outM[i] = static_cast<uint8_t>(255 - clamp255(g));
        outY[i] = static_cast<uint8_t>(255 - clamp255(b));
    }
}

kav_c_status_t KavCColorSpaces_paletteLookup(const KavCColorSpacesPaletteEntry_t *palette, uint32_t paletteCount,
                                             uint32_t index, uint8_t *outRgba) {
    KAV_CHECK_PARAM(palette != NULL);
    KAV_CHECK_PARAM(outRgba != NULL);
    // An index past the end leaves outRgba untouched, and an empty palette rejects every index.
    if (index >= paletteCount) return KAV_ERR;
    const KavCColorSpacesPaletteEntry_t &e = palette[index];
    outRgba[0] = e.r;
    outRgba[1] = e.g;
    outRgba[2] = e.b;
    outRgba[3] = e.a;
    return KAV_OK;
}

uint8_t *KavCColorSpaces_blendRgba(const uint8_t *src, uint8_t *dst, KavCColorSpacesBlendMode_t mode) {
    (void)mode;   // "over" is the only mode
    if (src == nullptr || dst == nullptr) return dst;
    // Besides saving work, this keeps h above zero below; two fully transparent pixels would
    // otherwise divide zero by zero.
    if (src[3] == 0) return dst;
    if (src[3] == 255) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = 255;
        return dst;
    }
    const float ea = static_cast<float>(src[3]) / 255.0f;
    // Colours are not premultiplied, so each is weighted by its alpha and the sum divided by the
    // resulting alpha h. Source 200 at alpha 128 over an opaque 100 gives about 100.4 + 49.8,
    // stored as 150.
    const float fa = (static_cast<float>(dst[3]) / 255.0f) * (1.0f - ea);
    const float h = ea + fa;
    for (int c = 0; c < 3; ++c)
        dst[c] = static_cast<uint8_t>((static_cast<float>(dst[c]) * fa + static_cast<float>(src[c]) * ea) / h + 0.5f);
    dst[3] = static_cast<uint8_t>(h * 255.0f + 0.5f);
    return dst;
}

void KavCColorSpaces_premultiplyRgba(uint8_t *rgba) {
    if (rgba == nullptr) return;
    const uint32_t a = rgba[3];
    // Adding 127 rounds to nearest: 200 at alpha 128 becomes 25727 / 255 = 100. Alpha 255 changes
    // nothing and alpha 0 clears the colour.
    for (int c = 0; c < 3; ++c) rgba[c] = static_cast<uint8_t>((rgba[c] * a + 127) / 255);
}

void KavCColorSpaces_unpremultiplyRgba(uint8_t *rgba) {
    if (rgba == nullptr) return;
    const uint32_t a = rgba[3];
    // No colour can be recovered at zero alpha, so the pixel stays as it is and the division is
    // avoided.
    if (a == 0) return;
    // A channel above alpha is not a premultiplied pixel; it saturates rather than wraps.
    for (int c = 0; c < 3; ++c) {
        // Half the divisor is added for rounding. The round trip is lossy: 100 at alpha 128 gives
        // 25564 / 128 = 199, where premultiplying had started from 200.
        const uint32_t v = (rgba[c] * 255u + a / 2) / a;
        rgba[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
}

void KavCColorSpaces_maskToShiftWidth(uint32_t mask, uint32_t *outShift, uint32_t *outWidth) {
    if (outShift == nullptr || outWidth == nullptr) return;
    uint32_t shift = 0, width = 0;
    // A zero mask reports shift 0 and width 0; without this test the first loop would never end.
    if (mask != 0) {
        while ((mask & 1u) == 0) {
            mask >>= 1;
            ++shift;
        }
        // Only the lowest run of ones counts: 0xF800 gives shift 11 and width 5, while 0xF0F0
        // gives 4 and 4.
        while ((mask & 1u) != 0) {
            mask >>= 1;
            ++width;
        }
    }
    *outShift = shift;
    *outWidth = width;
}

// rawValue must already be shifted down and masked to bitWidth bits, since larger values are not
// clamped. Width 0, as reported for an empty mask, gives 0.
uint8_t KavCColorSpaces_scaleChannelTo8Bit(uint32_t rawValue, uint8_t bitWidth) {
    if (bitWidth == 0) return 0;
    // Scaling by the largest value makes full scale reach 255: in 5 bits, 31 gives 255 and 16
    // gives 131.
    if (bitWidth < 8) return static_cast<uint8_t>(rawValue * 255u / ((1u << bitWidth) - 1u));
    // A shift by 32 or more is undefined; every bit of a 32-bit value is gone by then.
    if (bitWidth - 8 >= 32) return 0;
    // Wider channels keep their top eight bits, so 1023 in 10 bits gives 255.
    return static_cast<uint8_t>(rawValue >> (bitWidth - 8));
}
