// kavCMedia/image/KavCMediaImageScale.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCMedia/image/KavCMediaImageBuffer.h"

#include <cstdint>

// Bilinear resampling of tight RGBA pictures: pixel centres map onto pixel
// centres, samples outside the source repeat its edge, alpha is filtered
// like the colours (no premultiplication), and shrinking does not average
// areas. The same input gives the same bytes on every processor.
kav_c_status_t KavCMedia_ImageScale_rgba(const uint8_t *srcRgba, uint32_t srcWidth, uint32_t srcHeight,
                                         uint8_t *dstRgba, uint32_t dstWidth, uint32_t dstHeight);
// A new buffer of the target size holding the scaled picture; the caller owns it.
kav_c_status_t KavCMedia_ImageScale_imageBuffer(const KavCMedia_ImageBuffer_t *srcBuffer, uint32_t targetWidth,
                                                uint32_t targetHeight, KavCMedia_ImageBuffer_t **out_buffer);
