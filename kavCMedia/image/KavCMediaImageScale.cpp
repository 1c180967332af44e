// kavCMedia/image/KavCMediaImageScale.cpp
#include "kavCMedia/image/KavCMediaImageScale.h"

#include "kavCCoreLib/asserts/KavCCheck.h"
#include "kavCCoreLib/thread/KavCKernelFamily_internal.h"
#include "kavCMath/cpu/KavCCpuFeatures.h"
#include "kavCMedia/image/KavCMediaImageScale_internal.h"

#include <cstddef>

namespace {

// Scales RGBA pictures by mixing four source pixels for each destination pixel. This function
// turns a destination column or row into two source indexes and their weights; the scaler computes
// column taps in chunks, row taps one by one, and hands both to a row kernel chosen for the
// processor. The public calls check the arguments first, as the inner scaler relies on sides above
// 0.
inline KavCMediaScaleTap_t tapOf(uint32_t d, double s, uint32_t n) {
    // Going from 2 to 4 pixels, s is 0.5: d = 1 gives 0.25, so pixel 0 weighs 0.75 and pixel 1
    // weighs 0.25; d = 0 gives -0.25 and is raised to 0; d = 3 gives 1.25 and is cut to 1.
    double f = (d + 0.5) * s - 0.5;
    if (f < 0) f = 0;
    const double last = static_cast<double>(n - 1);
    if (f > last) f = last;
    KavCMediaScaleTap_t t;
    t.i0 = static_cast<uint32_t>(f);
    // On the last source pixel both indexes are equal, so the kernels do not read past the row or
    // the picture.
    t.i1 = t.i0 + 1 < n ? t.i0 + 1 : t.i0;
    t.w = f - t.i0;
    t.rest = 1 - t.w;
    return t;
}

inline uint8_t toByte(double v) {
    // v >= 0.5 always (a convex mix of bytes plus 0.5); the upper limit is the
    // guard, written for a conditional move.
    const int i = static_cast<int>(v);
    return static_cast<uint8_t>(i > 255 ? 255 : i);
}

// Column taps are worked out for a chunk of columns at a time, on the stack
// (48 KB; the scaler allocates nothing), and reused by a block of rows. A
// chunk holds the rows the video view asks for (at most 2047 pixels), which
// are then read and written in order; wider rows go by blocks of rows, whose
// source rows stay in the cache while the row's chunks go by.
constexpr uint32_t kTapChunk = 2048;
constexpr uint32_t kRowBlock = 32;

const KavCMediaScaleKernels_t *chooseScaleKernels() {
    if (KavCCpu_hasFeatures(KAV_CPU_FEATURE_AVX2)) return &kav_image_scale_kernels_avx2;
    if (KavCCpu_hasFeatures(KAV_CPU_FEATURE_SSE4_1)) return &kav_image_scale_kernels_sse41;
    return &kav_image_scale_kernels_scalar;
}
using ScaleFamily = kav::KernelFamily<KavCMediaScaleKernels_t, chooseScaleKernels>;

}  // namespace

void kav_image_scale_row_scalar(const uint8_t *top, const uint8_t *bottom, const KavCMediaScaleTap_t *taps,
                                uint32_t n, double wy, double resty, uint8_t *out) {
    for (uint32_t i = 0; i < n; ++i, out += 4) {
        const KavCMediaScaleTap_t &tx = taps[i];
        const uint8_t *p00 = top + static_cast<size_t>(tx.i0) * 4, *p01 = top + static_cast<size_t>(tx.i1) * 4;
        const uint8_t *p10 = bottom + static_cast<size_t>(tx.i0) * 4, *p11 = bottom + static_cast<size_t>(tx.i1) * 4;
        for (int c = 0; c < 4; ++c) {
            // With 10 and 20 above, 30 and 40 below, w = 0.25 and wy = 0.5, b is 32.5 and t is
            // 12.5, which gives 22.5 + 0.5 and stores 23. The vector kernels repeat these
            // operations in this order, so any change here must be made there too.
            const double b = p11[c] * tx.w + p10[c] * tx.rest;
            const double t = p01[c] * tx.w + p00[c] * tx.rest;
            out[c] = toByte(b * wy + t * resty + 0.5);
        }
    }
}

const KavCMediaScaleKernels_t kav_image_scale_kernels_scalar = {kav_image_scale_row_scalar};

const KavCMediaScaleKernels_t *kav_image_scale_kernels(void) { return ScaleFamily::active(); }

#if defined(KAV_TEST_HOOKS)
void _kav_image_scale_kernels_force(const KavCMediaScaleKernels_t *t) { ScaleFamily::force(t); }
#endif

// Source rows are still read after destination rows were written, so the two pictures must not
// overlap.
void kav_image_scale_rgba_with(const KavCMediaScaleKernels_t *kernels, const uint8_t *srcRgba, uint32_t srcWidth,
                               uint32_t srcHeight, uint8_t *dstRgba, uint32_t dstWidth, uint32_t dstHeight) {
    const double sx = static_cast<double>(srcWidth) / dstWidth;
    const double sy = static_cast<double>(srcHeight) / dstHeight;
    const size_t srcStride = static_cast<size_t>(srcWidth) * 4;
    const size_t dstStride = static_cast<size_t>(dstWidth) * 4;
    KavCMediaScaleTap_t taps[kTapChunk];
    const bool oneChunk = dstWidth <= kTapChunk;
    // A row that fits one chunk has its taps computed once for the whole picture. Wider rows
    // refill the array for each chunk of each block: 5000 columns go as 2048, 2048 and 904.
    for (uint32_t i = 0; oneChunk && i < dstWidth; ++i) taps[i] = tapOf(i, sx, srcWidth);
    for (uint32_t y0 = 0; y0 < dstHeight; y0 += kRowBlock) {
        // The last block may be shorter: 70 rows go as 32, 32 and 6.
        const uint32_t y1 = dstHeight - y0 < kRowBlock ? dstHeight : y0 + kRowBlock;
        for (uint32_t x0 = 0; x0 < dstWidth; x0 += kTapChunk) {
            const uint32_t n = dstWidth - x0 < kTapChunk ? dstWidth - x0 : kTapChunk;
            for (uint32_t i = 0; !oneChunk && i < n; ++i) taps[i] = tapOf(x0 + i, sx, srcWidth);
            for (uint32_t dy = y0; dy < y1; ++dy) {
                const KavCMediaScaleTap_t ty = tapOf(dy, sy, srcHeight);
                kernels->row(srcRgba + ty.i0 * srcStride, srcRgba + ty.i1 * srcStride, taps, n, ty.w, ty.rest,
                             dstRgba + dy * dstStride + static_cast<size_t>(x0) * 4);
            }
        }
    }
}

kav_c_status_t KavCMedia_ImageScale_rgba(const uint8_t *srcRgba, uint32_t srcWidth, uint32_t srcHeight,
                                         uint8_t *dstRgba, uint32_t dstWidth, uint32_t dstHeight) {
    KAV_CHECK_PARAM(srcRgba != NULL);
    KAV_CHECK_PARAM(dstRgba != NULL);
    KAV_CHECK_PARAM(srcWidth > 0 && srcHeight > 0);
    KAV_CHECK_PARAM(dstWidth > 0 && dstHeight > 0);
    kav_image_scale_rgba_with(kav_image_scale_kernels(), srcRgba, srcWidth, srcHeight, dstRgba, dstWidth, dstHeight);
    return KAV_OK;
}

kav_c_status_t KavCMedia_ImageScale_imageBuffer(const KavCMedia_ImageBuffer_t *srcBuffer, uint32_t targetWidth,
                                                uint32_t targetHeight, KavCMedia_ImageBuffer_t **out_buffer) {
    KAV_CHECK_PARAM(srcBuffer != NULL);
    KAV_CHECK_PARAM(out_buffer != NULL);
    KAV_CHECK_PARAM(targetWidth > 0 && targetHeight > 0);
    *out_buffer = nullptr;
    KavCMedia_ImageBuffer_t *buf = KavCMedia_ImageBuffer_create(targetWidth, targetHeight);
    // The size limits of the buffer also end here, so a target width of 70000 reports KAV_MEM_ERR.
    if (buf == nullptr) return KAV_MEM_ERR;
    const kav_c_status_t st = KavCMedia_ImageScale_rgba(srcBuffer->data, srcBuffer->width, srcBuffer->height,
                                                        buf->data, targetWidth, targetHeight);
    // Reached for instance with a detached source, whose null pixels are refused; the new buffer
    // must then be released.
    if (st != KAV_OK) {
        KavCMedia_ImageBuffer_destroy(&buf);
        return st;
    }
    *out_buffer = buf;
    return KAV_OK;
}
