// kavCMedia/image/png/KavCMediaPngColor.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCMedia/colorspaces/KavCColorSpaces.h"

#include <cstdint>

// Colour types and bit depths of PNG (0 grey, 2 truecolour, 3 indexed,
// 4 grey with alpha, 6 truecolour with alpha; depths 1, 2, 4, 8, 16) and
// the conversion of one unfiltered row to RGBA. Samples below 8 bits are
// packed most significant bits first; 16-bit samples are big-endian.

uint32_t KavCMedia_PngColor_channelsFor(uint8_t colorType);  // 0 outside the table
// The filter distance: at least 1 for a colour type with samples, else 0.
uint32_t KavCMedia_PngColor_bytesPerPixel(uint8_t colorType, uint8_t bitDepth);
// Bytes of one row without its filter byte (0 for a colour type without samples).
uint32_t KavCMedia_PngColor_rowBytes(uint8_t colorType, uint8_t bitDepth, uint32_t width);

// One row (rowBytes of it) to width RGBA8 pixels; 16-bit samples give their
// high byte. tRNS is the chunk's bytes as stored (a grey or RGB key, or the
// alpha of the first palette entries). KAV_FORMAT_ERR for a palette index
// outside the palette and for a depth the colour type does not allow,
// KAV_UNSUPPORTED for an unknown colour type.
kav_c_status_t KavCMedia_PngColor_decodeRow(uint8_t colorType, uint8_t bitDepth, const uint8_t *raw, uint32_t width,
                                            const KavCColorSpacesPaletteEntry_t *palette, uint32_t paletteCount,
                                            const uint8_t *trns, uint32_t trnsSize, uint8_t *outRgba);
// The same to RGBA16 (host order) for depths 8 and 16: 8-bit samples are
// widened by 257. KAV_UNSUPPORTED for other depths and colour types.
kav_c_status_t KavCMedia_PngColor_decodeRow16(uint8_t colorType, uint8_t bitDepth, const uint8_t *raw,
                                              uint32_t width, const KavCColorSpacesPaletteEntry_t *palette,
                                              uint32_t paletteCount, const uint8_t *trns, uint32_t trnsSize,
                                              uint16_t *outRgba16);
