// kavCMedia/image/png/KavCMediaPngFilter.h
#pragma once
#include <cstdint>

// The five PNG scanline filters (0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth) in
// both directions, in place. bpp is the filter distance in bytes; prevRow
// is null for the first row of an image or pass. Types above 4 leave the
// row as it is (the decoders refuse them before).

// prevRow: the previous row as reconstructed.
void KavCMedia_PngFilter_unfilterRow(uint8_t filterType, uint8_t *row, const uint8_t *prevRow, uint32_t rowBytes,
                                     uint32_t bpp);
// prevRow: the previous row before filtering.
void KavCMedia_PngFilter_filterRow(uint8_t filterType, uint8_t *row, const uint8_t *prevRow, uint32_t rowBytes,
                                   uint32_t bpp);
// The same filtering from `row` into `dst` (rowBytes bytes, not
// overlapping row), leaving the row as it is.
void KavCMedia_PngFilter_filterRowInto(uint8_t filterType, uint8_t *dst, const uint8_t *row, const uint8_t *prevRow,
                                       uint32_t rowBytes, uint32_t bpp);
