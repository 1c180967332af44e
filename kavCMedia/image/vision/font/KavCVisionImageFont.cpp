// kavCMedia/image/vision/font/KavCVisionImageFont.cpp
#include "kavCMedia/image/vision/font/KavCVisionImageFont.h"

#include <array>
#include <cstddef>

namespace {

// Finds glyphs in a bitmap font and blends them in white into a picture. Drawing text walks the
// bytes, looks up each one's descriptor and hands it to the blitter, whose returned pen x is where
// the next glyph starts. Blending reads a table built at compile time, one lookup per channel. No
// state is kept between calls.
constexpr uint32_t kCamera = 0xF030;

// white over p at coverage c: 17 c + p (255 - 17 c) / 255, for every c and p.
constexpr std::array<std::array<uint8_t, 256>, 16> makeBlend() {
    // The sum cannot pass 17 c + (255 - 17 c) = 255, so the cast loses nothing. Coverage 8 over
    // 200 gives 136 + 93 = 229.
    std::array<std::array<uint8_t, 256>, 16> t{};
    for (uint32_t c = 0; c < 16; ++c)
        for (uint32_t p = 0; p < 256; ++p) t[c][p] = static_cast<uint8_t>(17 * c + p * (255 - 17 * c) / 255);
    return t;
}
constexpr std::array<std::array<uint8_t, 256>, 16> kBlend = makeBlend();
static_assert(kBlend[15][0] == 255 && kBlend[8][0] == 136 && kBlend[0][200] == 200);

}  // namespace

const KavCVisionImageGlyphDsc_t *KavCVisionImageFont_findGlyph(const KavCVisionImageFont_t *font, uint32_t codepoint) {
    if (font == nullptr || font->glyphs == nullptr) return nullptr;
    // A font with its own list is searched in order and the first match wins; the fixed mapping
    // below is then not tried.
    if (font->codepoints != nullptr) {
        for (uint32_t i = 0; i < font->glyphCount; ++i)
            if (font->codepoints[i] == codepoint) return &font->glyphs[i];
        return nullptr;
    }
    uint32_t index;
    if (codepoint >= 0x20 && codepoint <= 0x7E) index = codepoint - 0x20;
    else if (codepoint == kCamera) index = 95;
    else return nullptr;
    // A font of 95 glyphs thus has no camera icon: index 95 gives null.
    return index < font->glyphCount ? &font->glyphs[index] : nullptr;
}

int KavCVisionImageFont_blitGlyph(uint8_t *data, int width, int height, int channels,
                                  const KavCVisionImageFont_t *font, int penX, int penY,
                                  const KavCVisionImageGlyphDsc_t *glyph) {
    if (data == nullptr || font == nullptr || font->glyphBitmap == nullptr || glyph == nullptr ||
        (channels != 1 && channels != 3))
        return penX;
    const int64_t next = int64_t{penX} + glyph->advW;
    const int result = next > INT32_MAX ? INT32_MAX : static_cast<int>(next);
    if (width <= 0 || height <= 0) return result;
    // 64-bit positions: a pen near the ends of int must not wrap into the picture.
    const int64_t top = int64_t{penY} - glyph->ofsY - glyph->boxH;
    const int64_t left = int64_t{penX} + glyph->ofsX;
    // Columns j0 up to, not including, j1 are visible. With left -3, box width 10 and picture
    // width 5 they are 3 to 7, landing on x 0 to 4.
    int64_t j0 = left < 0 ? -left : 0;
    int64_t j1 = glyph->boxW;
    if (left + j1 > width) j1 = width - left;
    // A glyph wholly outside still advances the pen, so the text after it keeps its place.
    if (j0 >= j1) return result;
    const uint8_t *bits = font->glyphBitmap + glyph->bitmapIndex;
    const size_t ch = static_cast<size_t>(channels);
    for (int64_t i = 0; i < glyph->boxH; ++i) {
        const int64_t y = top + i;
        if (y < 0 || y >= height) continue;
        uint8_t *row = data + (static_cast<size_t>(y) * static_cast<size_t>(width)) * ch;
        // Counts nibbles from the start of the box, clipped ones included. For a box 5 wide, row 1
        // starts at nibble 5, the low half of byte 2.
        size_t n = static_cast<size_t>(i * glyph->boxW + j0);
        for (int64_t j = j0; j < j1; ++j, ++n) {
            const uint8_t b = bits[n >> 1];
            const uint32_t c = (n & 1) ? (b & 0x0Fu) : (b >> 4);
            if (c == 0) continue;
            uint8_t *p = row + static_cast<size_t>(left + j) * ch;
            for (size_t k = 0; k < ch; ++k) p[k] = kBlend[c][p[k]];
        }
    }
    return result;
}

int KavCVisionImageFont_drawText(uint8_t *data, int width, int height, int channels,
                                 const KavCVisionImageFont_t *font, int penX, int penY, const char *text) {
    if (text == nullptr) return penX;
    // Read as unsigned, byte 0xE9 stays 0xE9; a signed char would widen to 0xFFFFFFE9 and match no
    // such entry.
    for (const unsigned char *s = reinterpret_cast<const unsigned char *>(text); *s != 0; ++s) {
        const KavCVisionImageGlyphDsc_t *g = KavCVisionImageFont_findGlyph(font, *s);
        if (g != nullptr) penX = KavCVisionImageFont_blitGlyph(data, width, height, channels, font, penX, penY, g);
    }
    return penX;
}
