// kavCMedia/colorspaces/KavCColorSpaces.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstdint>

// Stateless conversions of one row (or one pixel) between packed and planar
// pixel layouts, straight-alpha blending, premultiplication and palette
// lookup. Packed RGBA is four bytes R, G, B, A. Every row function does
// nothing when a pointer is null; source and destination must not overlap.

typedef struct KavCColorSpacesPaletteEntry {
    uint8_t r, g, b, a;
} KavCColorSpacesPaletteEntry_t;

typedef enum KavCColorSpacesBlendMode {
    KAV_COLORSPACES_BLEND_OVER = 0,
} KavCColorSpacesBlendMode_t;

typedef enum KavCColorSpacesCoverageSource {
    KAV_COLORSPACES_COVERAGE_FROM_ALPHA = 0,
    KAV_COLORSPACES_COVERAGE_FROM_LUMINANCE = 1,
    KAV_COLORSPACES_COVERAGE_FROM_INVERTED_LUMINANCE = 2,
} KavCColorSpacesCoverageSource_t;

void KavCColorSpaces_rgba8888ToRgb24(const uint8_t *rgba, uint8_t *rgb, uint32_t count);
void KavCColorSpaces_rgb24ToRgba8888(const uint8_t *rgb, uint8_t *rgba, uint32_t count);
void KavCColorSpaces_rgba8888ToBgr24(const uint8_t *rgba, uint8_t *bgr, uint32_t count);
void KavCColorSpaces_bgr24ToRgba8888(const uint8_t *bgr, uint8_t *rgba, uint32_t count);
void KavCColorSpaces_rgba8888ToBgra8888(const uint8_t *rgba, uint8_t *bgra, uint32_t count);
void KavCColorSpaces_bgra8888ToRgba8888(const uint8_t *bgra, uint8_t *rgba, uint32_t count);
void KavCColorSpaces_rgba8888ToGray8(const uint8_t *rgba, uint8_t *gray, uint32_t count);
void KavCColorSpaces_gray8ToRgba8888(const uint8_t *gray, uint8_t *rgba, uint32_t count);
// Any source outside the enumeration writes zeros.
void KavCColorSpaces_rgba8888ToCoverage8(const uint8_t *rgba, uint8_t *out, uint32_t count,
                                         KavCColorSpacesCoverageSource_t source);
// Full-range (JFIF) YCbCr from three sample rows.
void KavCColorSpaces_ycbcrRowToRgba8888(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, uint8_t *rgba,
                                        uint32_t count);
void KavCColorSpaces_planarRgbRowToRgba8888(const uint8_t *r, const uint8_t *g, const uint8_t *b, uint8_t *rgba,
                                            uint32_t count);
// `inverted` non-zero: Adobe-style inverted CMYK samples, used as they are.
void KavCColorSpaces_cmykRowToRgba8888(const uint8_t *c, const uint8_t *m, const uint8_t *y, const uint8_t *k,
                                       int inverted, uint8_t *rgba, uint32_t count);
// The YCC part of a YCCK row to C, M, Y rows; K stays the caller's.
void KavCColorSpaces_ycckRowToCmyk(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, uint8_t *outC,
                                   uint8_t *outM, uint8_t *outY, uint32_t count);

// KAV_ERR (nothing written) when index >= paletteCount.
kav_c_status_t KavCColorSpaces_paletteLookup(const KavCColorSpacesPaletteEntry_t *palette, uint32_t paletteCount,
                                             uint32_t index, uint8_t *outRgba);
// Composites the straight-alpha pixel src over dst in place; returns dst.
uint8_t *KavCColorSpaces_blendRgba(const uint8_t *src, uint8_t *dst, KavCColorSpacesBlendMode_t mode);
void KavCColorSpaces_premultiplyRgba(uint8_t *rgba);
void KavCColorSpaces_unpremultiplyRgba(uint8_t *rgba);
void KavCColorSpaces_maskToShiftWidth(uint32_t mask, uint32_t *outShift, uint32_t *outWidth);
uint8_t KavCColorSpaces_scaleChannelTo8Bit(uint32_t rawValue, uint8_t bitWidth);
