// kavCMedia/colorspaces/KavCMediaPixelConvert_internal.h
#pragma once
// The YUV-to-RGBA row kernels behind KavCMedia_PixelConvert_toRgbaWithColorSpace,
// a kernel family (see kavCCoreLib/thread/KavCKernelFamily_internal.h). The
// scalar kernel computes each pixel in double precision, (Y - yOffset) *
// yScale plus the chroma products, then rounds halves up and clamps; every
// other variant writes the same bytes for every input, either by the same
// double operations in the same order (SSE4.1) or in fixed point where that
// provably lands on the same integer and by the double operations elsewhere
// (AVX2).
#include "kavCMedia/colorspaces/KavCMediaPixelConvert.h"

#include <cstdint>

// The YUV-to-RGB half of a coefficient record. yOffset is a whole number (16
// or 0), which the vector kernels rely on to subtract it before converting.
typedef struct KavCMediaYuvToRgb {
    double yOffset, yScale, crToR, cbToG, crToG, cbToB;
} KavCMediaYuvToRgb_t;

typedef struct KavCMediaYuvRowKernels {
    // Chroma halved horizontally: pixels 2i and 2i + 1 read Cb at cb[i * step]
    // and Cr at cr[i * step] (step 1 planar, 2 for interleaved pairs).
    void (*halved)(const KavCMediaYuvToRgb_t *c, const uint8_t *y, const uint8_t *cb, const uint8_t *cr,
                   uint32_t step, uint8_t *out, uint32_t width);
    // Two rows of 4:2:0 sharing one chroma row, as `halved` on each.
    void (*halvedPair)(const KavCMediaYuvToRgb_t *c, const uint8_t *y0, const uint8_t *y1, const uint8_t *cb,
                       const uint8_t *cr, uint32_t step, uint8_t *out0, uint8_t *out1, uint32_t width);
    // One chroma sample per pixel.
    void (*full)(const KavCMediaYuvToRgb_t *c, const uint8_t *y, const uint8_t *cb, const uint8_t *cr, uint8_t *out,
                 uint32_t width);
} KavCMediaYuvRowKernels_t;

void kav_yuv_row_halved_scalar(const KavCMediaYuvToRgb_t *c, const uint8_t *y, const uint8_t *cb, const uint8_t *cr,
                               uint32_t step, uint8_t *out, uint32_t width);
void kav_yuv_rows_halved_pair_scalar(const KavCMediaYuvToRgb_t *c, const uint8_t *y0, const uint8_t *y1,
                                     const uint8_t *cb, const uint8_t *cr, uint32_t step, uint8_t *out0, uint8_t *out1,
                                     uint32_t width);
void kav_yuv_row_full_scalar(const KavCMediaYuvToRgb_t *c, const uint8_t *y, const uint8_t *cb, const uint8_t *cr,
                             uint8_t *out, uint32_t width);

extern const KavCMediaYuvRowKernels_t kav_yuv_row_kernels_scalar;
extern const KavCMediaYuvRowKernels_t kav_yuv_row_kernels_sse41;  // needs SSE4.1
extern const KavCMediaYuvRowKernels_t kav_yuv_row_kernels_avx2;   // needs AVX2
// AVX2, else SSE4.1, else scalar; chosen once.
const KavCMediaYuvRowKernels_t *kav_yuv_row_kernels(void);

// The YUV part of KavCMedia_PixelConvert_toRgbaWithColorSpace with a given
// kernel table: a format of 5..9 and arguments the caller has checked.
void kav_yuv_picture_to_rgba(const KavCMediaYuvRowKernels_t *rows, KavCMedia_PixelFormat_t format, uint32_t width,
                             uint32_t height, const uint8_t *const *planes, const uint32_t *strides,
                             KavCMedia_YuvColorSpace_t colorSpace, KavCMedia_YuvRange_t range, uint8_t *out_rgba,
                             uint32_t out_stride);
#if defined(KAV_TEST_HOOKS)
void _kav_yuv_row_kernels_force(const KavCMediaYuvRowKernels_t *t);  // null: choose again
#endif
