// kavCMedia/image/KavCMediaImageScale_internal.h
#pragma once
// The row kernels behind KavCMedia_ImageScale_rgba, a kernel family (see
// kavCCoreLib/thread/KavCKernelFamily_internal.h). Every variant forms each
// channel with the scalar kernel's double operations in the scalar kernel's
// order (no fused multiply-add, no reassociation), so all of them write the
// same bytes for every input.
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstdint>

// Where destination column or row d samples the source: the two neighbours
// and the weight of the second, with `rest` = 1 - w as the scalar rule forms it.
typedef struct KavCMediaScaleTap {
    uint32_t i0, i1;
    double w, rest;
} KavCMediaScaleTap_t;

typedef struct KavCMediaScaleKernels {
    // n destination pixels of one row from the source rows `top` (y0) and
    // `bottom` (y1) at the column taps: per channel
    //   v = ((B1 * w + B0 * rest) * wy + (T1 * w + T0 * rest) * resty) + 0.5,
    // stored as the integer part (never below 0, limited to 255).
    void (*row)(const uint8_t *top, const uint8_t *bottom, const KavCMediaScaleTap_t *taps, uint32_t n,
                double wy, double resty, uint8_t *out);
} KavCMediaScaleKernels_t;

void kav_image_scale_row_scalar(const uint8_t *top, const uint8_t *bottom, const KavCMediaScaleTap_t *taps,
                                uint32_t n, double wy, double resty, uint8_t *out);

extern const KavCMediaScaleKernels_t kav_image_scale_kernels_scalar;
extern const KavCMediaScaleKernels_t kav_image_scale_kernels_sse41;  // needs SSE4.1
extern const KavCMediaScaleKernels_t kav_image_scale_kernels_avx2;   // needs AVX2
// AVX2, else SSE4.1, else scalar; chosen once.
const KavCMediaScaleKernels_t *kav_image_scale_kernels(void);

// KavCMedia_ImageScale_rgba with a given kernel table, arguments checked by the caller.
void kav_image_scale_rgba_with(const KavCMediaScaleKernels_t *kernels, const uint8_t *srcRgba, uint32_t srcWidth,
                               uint32_t srcHeight, uint8_t *dstRgba, uint32_t dstWidth, uint32_t dstHeight);
#if defined(KAV_TEST_HOOKS)
void _kav_image_scale_kernels_force(const KavCMediaScaleKernels_t *t);  // null: choose again
#endif
