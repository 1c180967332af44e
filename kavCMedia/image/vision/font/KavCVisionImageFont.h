// kavCMedia/image/vision/font/KavCVisionImageFont.h
#pragma once
#include <cstdint>

// The vision image's anti-aliased bitmap fonts and the blitter that paints
// them white over 8-bit grey or three-channel pictures. Coverage is 4 bits a
// pixel, boxW x boxH values row after row, two a byte (high nibble first)
// from bitmapIndex; a row may begin inside a byte.

typedef struct KavCVisionImageGlyphDsc {
    uint16_t bitmapIndex;  // byte offset of the glyph's coverage
    uint16_t advW;         // pen advance in pixels
    uint8_t boxW;
    uint8_t boxH;
    int8_t ofsX;  // box left of the pen by this much (positive: right)
    int8_t ofsY;  // box bottom above the base line
} KavCVisionImageGlyphDsc_t;

typedef struct KavCVisionImageFont {
    const uint8_t *glyphBitmap;
    const KavCVisionImageGlyphDsc_t *glyphs;
    uint16_t glyphCount;
    uint8_t bpp;  // 4
    // Parallel to glyphs; null maps U+0020..U+007E to glyphs 0..94 and
    // U+F030 to glyph 95.
    const uint32_t *codepoints;
} KavCVisionImageFont_t;

// 14, 22 and 28 pixels: U+0020..U+007E and the camera icon U+F030.
extern const KavCVisionImageFont_t g_kavVisionImageFont14;
extern const KavCVisionImageFont_t g_kavVisionImageFont22;
extern const KavCVisionImageFont_t g_kavVisionImageFont28;

// The descriptor of a codepoint, or null.
const KavCVisionImageGlyphDsc_t *KavCVisionImageFont_findGlyph(const KavCVisionImageFont_t *font, uint32_t codepoint);
// Draws one glyph with its pen at (penX, penY) on the base line, clipped to
// the picture; returns the next pen x (penX unchanged when nothing could be
// drawn: null data, font or glyph, channels other than 1 and 3).
int KavCVisionImageFont_blitGlyph(uint8_t *data, int width, int height, int channels,
                                  const KavCVisionImageFont_t *font, int penX, int penY,
                                  const KavCVisionImageGlyphDsc_t *glyph);
// Each byte of the NUL-terminated text is a codepoint of its own; bytes
// without a glyph are skipped. Returns the pen x after the last glyph.
int KavCVisionImageFont_drawText(uint8_t *data, int width, int height, int channels,
                                 const KavCVisionImageFont_t *font, int penX, int penY, const char *text);
