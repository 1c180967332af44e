// kavCMedia/image/jpeg/KavCMediaJpegColor.cpp
#include "kavCMedia/image/jpeg/KavCMediaJpegColor_internal.h"

#include "kavCMath/cpu/KavCCpuFeatures.h"
#include "kavCMedia/colorspaces/KavCColorSpaces.h"

#include <cstring>

namespace {

// The widest kernel the processor runs, else the scalar one.
template <typename Fn>
Fn pickKernel(Fn avx2, Fn sse2, Fn scalar) {
    // Tested from widest to narrowest, as a processor with AVX2 has SSE2 too and would otherwise
    // get the narrower kernel.
    if (KavCCpu_hasFeatures(KAV_CPU_FEATURE_AVX2)) return avx2;
    return KavCCpu_hasFeatures(KAV_CPU_FEATURE_SSE2) ? sse2 : scalar;
}

}  // namespace

KavCMediaJpegYccRowFn_t kav_jpeg_ycc_row(void) {
    // A function-local static: the processor is asked on the first call only, and C++ makes that
    // initialisation safe between threads.
    static const KavCMediaJpegYccRowFn_t chosen =
        pickKernel(kav_jpeg_ycc_row_avx2, kav_jpeg_ycc_row_sse2, KavCColorSpaces_ycbcrRowToRgba8888);
    return chosen;
}

KavCMediaJpegH2v2Fn_t kav_jpeg_h2v2(void) {
    static const KavCMediaJpegH2v2Fn_t chosen =
        pickKernel(kav_jpeg_h2v2_avx2, kav_jpeg_h2v2_sse2, KavCMedia_JpegUpsample_h2v2Fancy);
    return chosen;
}

KavCMediaJpegH2v1Fn_t kav_jpeg_h2v1(void) {
    static const KavCMediaJpegH2v1Fn_t chosen =
        pickKernel(kav_jpeg_h2v1_avx2, kav_jpeg_h2v1_sse2, KavCMedia_JpegUpsample_h2v1Fancy);
    return chosen;
}

// Starting at 1 makes the shared routine compute the whole row; it needs w of at least 2.
void KavCMedia_JpegUpsample_h2v1Fancy(const uint8_t *in, uint32_t w, uint8_t *out) {
    KavCMedia_JpegUpsample_h2v1Ends(in, w, 1, out);
}

// Each column sum is 3 * near + far, then neighbouring sums are mixed 3 to 1, so weights total 16.
// With near and far both {100, 200} the sums are 400 and 800 and the output is 100, 125, 175, 200.
// A width of 1 works; 0 does not.
void KavCMedia_JpegUpsample_h2v2Fancy(const uint8_t *near, const uint8_t *far, uint32_t w, bool, uint8_t *out) {
    uint32_t prev = 3u * near[0] + far[0];
    uint32_t cur = prev;
    out[0] = static_cast<uint8_t>((4 * cur + 8) >> 4);
    for (uint32_t i = 0; i + 1 < w; ++i) {
        const uint32_t next = 3u * near[i + 1] + far[i + 1];
        // Output 0 has no left neighbour and was written before the loop.
        if (i > 0) out[2 * i] = static_cast<uint8_t>((3 * cur + prev + 8) >> 4);
        out[2 * i + 1] = static_cast<uint8_t>((3 * cur + next + 7) >> 4);
        prev = cur;
        cur = next;
    }
    if (w > 1) out[2 * w - 2] = static_cast<uint8_t>((3 * cur + prev + 8) >> 4);
    out[2 * w - 1] = static_cast<uint8_t>((4 * cur + 7) >> 4);
}

// Writes both ends and the samples from `from` on; outputs 2 to 2 * from - 1 are left for the
// caller to fill. `from` must be at least 1 and w at least 2, since neighbours on both sides are
// read.
void KavCMedia_JpegUpsample_h2v2Ends(const uint8_t *near, const uint8_t *far, uint32_t w, uint32_t from, uint8_t *out) {
    auto c = [&](uint32_t i) { return 3u * near[i] + far[i]; };
    out[0] = static_cast<uint8_t>((4 * c(0) + 8) >> 4);
    out[1] = static_cast<uint8_t>((3 * c(0) + c(1) + 7) >> 4);
    for (uint32_t i = from; i + 1 < w; ++i) {
        out[2 * i] = static_cast<uint8_t>((3 * c(i) + c(i - 1) + 8) >> 4);
        out[2 * i + 1] = static_cast<uint8_t>((3 * c(i) + c(i + 1) + 7) >> 4);
    }
    out[2 * w - 2] = static_cast<uint8_t>((3 * c(w - 1) + c(w - 2) + 8) >> 4);
    out[2 * w - 1] = static_cast<uint8_t>((4 * c(w - 1) + 7) >> 4);
}

void KavCMedia_JpegUpsample_h2v1Ends(const uint8_t *in, uint32_t w, uint32_t from, uint8_t *out) {
    out[0] = in[0];
    out[1] = static_cast<uint8_t>((3 * in[0] + in[1] + 2) >> 2);
    for (uint32_t i = from; i + 1 < w; ++i) {
        const uint32_t t = 3u * in[i];
        // Biases 1 and 2 alternate so that halves do not all round up: {10, 20} gives 10, 13, 17,
        // 20, from exact values 12.5 and 17.5.
        out[2 * i] = static_cast<uint8_t>((t + in[i - 1] + 1) >> 2);
        out[2 * i + 1] = static_cast<uint8_t>((t + in[i + 1] + 2) >> 2);
    }
    out[2 * w - 2] = static_cast<uint8_t>((3 * in[w - 1] + in[w - 2] + 1) >> 2);
    out[2 * w - 1] = in[w - 1];
}

void KavCMedia_JpegUpsample_h1v2Fancy(const uint8_t *near, const uint8_t *far, uint32_t w, bool upper, uint8_t *out) {
    // The same balance between rows: near 10 and far 20 give 12 in the upper row and 13 in the
    // lower.
    const uint32_t bias = upper ? 1 : 2;
    for (uint32_t i = 0; i < w; ++i) out[i] = static_cast<uint8_t>((3u * near[i] + far[i] + bias) >> 2);
}

// Repeats samples without blending: {5, 9} with factor 3 gives 5 5 5 9 9 9, so `out` needs w *
// hFactor bytes.
void KavCMedia_JpegUpsample_box(const uint8_t *in, uint32_t w, uint32_t hFactor, uint8_t *out) {
    if (hFactor == 1) {
        std::memcpy(out, in, w);
        return;
    }
    for (uint32_t i = 0; i < w; ++i)
        for (uint32_t j = 0; j < hFactor; ++j) *out++ = in[i];
}
