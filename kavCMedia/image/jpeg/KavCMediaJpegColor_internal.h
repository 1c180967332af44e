// kavCMedia/image/jpeg/KavCMediaJpegColor_internal.h (colour and upsampling kernels)
#pragma once
// The decoder's YCbCr rows to RGBA8: the row converter of KavCColorSpaces
// (JFIF full range, 16.16 fixed point) and SSE2 and AVX2 kernels that give
// its bytes for every input, chosen once for the process.
#include <cstdint>

// The upsampling filters: triangle filters (h2v1, h2v2 need w >= 2) and
// replication.
void KavCMedia_JpegUpsample_h2v1Fancy(const uint8_t *in, uint32_t w, uint8_t *out);
void KavCMedia_JpegUpsample_h2v2Fancy(const uint8_t *near, const uint8_t *far, uint32_t w, bool upper, uint8_t *out);
void KavCMedia_JpegUpsample_h1v2Fancy(const uint8_t *near, const uint8_t *far, uint32_t w, bool upper, uint8_t *out);
void KavCMedia_JpegUpsample_box(const uint8_t *in, uint32_t w, uint32_t hFactor, uint8_t *out);
// What the SIMD kernels leave to the scalar filters: the first and last
// output pairs, and those of the input samples from `from` to w - 2.
void KavCMedia_JpegUpsample_h2v2Ends(const uint8_t *near, const uint8_t *far, uint32_t w, uint32_t from, uint8_t *out);
void KavCMedia_JpegUpsample_h2v1Ends(const uint8_t *in, uint32_t w, uint32_t from, uint8_t *out);

typedef void (*KavCMediaJpegYccRowFn_t)(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, uint8_t *rgba,
                                        uint32_t count);
void kav_jpeg_ycc_row_sse2(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, uint8_t *rgba, uint32_t count);
void kav_jpeg_ycc_row_avx2(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, uint8_t *rgba, uint32_t count);
KavCMediaJpegYccRowFn_t kav_jpeg_ycc_row(void);

// The h2v2 and h2v1 triangle filters (KavCMedia_JpegUpsample_h2v2Fancy,
// _h2v1Fancy) eight (SSE2) or sixteen (AVX2) input samples at a time, with
// the scalar filters' bytes for every input.
typedef void (*KavCMediaJpegH2v2Fn_t)(const uint8_t *near, const uint8_t *far, uint32_t w, bool upper, uint8_t *out);
void kav_jpeg_h2v2_sse2(const uint8_t *near, const uint8_t *far, uint32_t w, bool upper, uint8_t *out);
void kav_jpeg_h2v2_avx2(const uint8_t *near, const uint8_t *far, uint32_t w, bool upper, uint8_t *out);
KavCMediaJpegH2v2Fn_t kav_jpeg_h2v2(void);
typedef void (*KavCMediaJpegH2v1Fn_t)(const uint8_t *in, uint32_t w, uint8_t *out);
void kav_jpeg_h2v1_sse2(const uint8_t *in, uint32_t w, uint8_t *out);
void kav_jpeg_h2v1_avx2(const uint8_t *in, uint32_t w, uint8_t *out);
KavCMediaJpegH2v1Fn_t kav_jpeg_h2v1(void);
