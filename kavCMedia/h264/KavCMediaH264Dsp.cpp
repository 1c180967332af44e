// kavCMedia/h264/KavCMediaH264Dsp.cpp
#include "kavCMedia/h264/KavCMediaH264Dsp.h"
#include "kavCMedia/h264/KavCMediaH264DspAverage_internal.h"

#include "kavCCoreLib/thread/KavCThread.h"
#include "kavCMath/cpu/KavCCpuFeatures.h"
#include "kavCMedia/h264/KavCMediaH264Transform.h"

#include <atomic>
#include <cstring>

namespace {

// ---- small helpers -----------------------------------------------------

inline int clip8(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
inline int clipMax(int v, int max) { return v < 0 ? 0 : (v > max ? max : v); }
inline int clip3(int lo, int hi, int v) { return v < lo ? lo : (v > hi ? hi : v); }
inline int absInt(int v) { return v < 0 ? -v : v; }

// The sample clip of one half of the table: 255 for bytes, the plane's
// maximum for 16-bit samples.
template <typename T>
inline T clipTo(int v, int max) {
    return static_cast<T>(sizeof(T) == 1 ? clip8(v) : clipMax(v, max));
}

// Sums six samples in a line around the half position between p and p + step, without rounding.
// The weights add up to 32, so callers add 16 and shift by 5: six samples of 100 give 3200, then
// (3200 + 16) >> 5 = 100. It reads two steps before p and three after it, and the sum can be
// negative or exceed the sample range, so callers clip.
template <typename T>
inline int tap6(const T *p, ptrdiff_t step) {
    return p[-2 * step] - 5 * p[-step] + 20 * p[0] + 20 * p[step] - 5 * p[2 * step] + p[3 * step];
}

// The same filter over sums that tap6 already produced. The two gains multiply to 32 * 32 = 1024,
// which is why halfHV rounds with 512 and shifts by 10.
inline int tap6w(const int32_t *p, ptrdiff_t step) {
    return p[-2 * step] - 5 * p[-step] + 20 * p[0] + 20 * p[step] - 5 * p[2 * step] + p[3 * step];
}

// Strides count samples, not bytes, so just the row length is scaled by sizeof(T). Rows go through
// memcpy, so source and destination must not overlap.
template <typename T>
void copyBlock(T *dst, ptrdiff_t dstStride, const T *src, ptrdiff_t srcStride, int w, int h) {
    for (int y = 0; y < h; ++y) std::memcpy(dst + y * dstStride, src + y * srcStride, sizeof(T) * static_cast<size_t>(w));
}

// Averages two blocks with halves rounded up: 10 and 11 give 11. A mean of two samples can't leave
// the sample range, so no clip is needed.
template <typename T>
void avgBlock(T *dst, ptrdiff_t dstStride, const T *a, ptrdiff_t aStride, const T *b, ptrdiff_t bStride, int w,
              int h) {
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            dst[y * dstStride + x] = static_cast<T>((a[y * aStride + x] + b[y * bStride + x] + 1) >> 1);
    }
}

// Half-sample planes of a w x h block into 16-wide scratch blocks.
template <typename T>
void halfH(T *out, const T *src, ptrdiff_t stride, int w, int h, int max) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out[16 * y + x] = clipTo<T>((tap6(src + y * stride + x, 1) + 16) >> 5, max);
}

template <typename T>
void halfV(T *out, const T *src, ptrdiff_t stride, int w, int h, int max) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out[16 * y + x] = clipTo<T>((tap6(src + y * stride + x, stride) + 16) >> 5, max);
}

// The centre sample: horizontal sums of rows -2 .. h+2 kept unrounded, then
// filtered down the columns.
template <typename T>
void halfHV(T *out, const T *src, ptrdiff_t stride, int w, int h, int max) {
    // 16 columns, and 16 rows plus the five extra ones the vertical filter reaches: w and h must
    // not exceed 16.
    int32_t sums[21][16];
    // Row y of sums holds source row y - 2, so the centre for output row y is sums row y + 2.
    // Rounding or clipping at this stage would change the result of the second filter.
    for (int y = 0; y < h + 5; ++y)
        for (int x = 0; x < w; ++x) sums[y][x] = tap6(src + (y - 2) * stride + x, 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out[16 * y + x] = clipTo<T>((tap6w(&sums[y + 2][x], 16) + 512) >> 10, max);
}

// Builds a luma prediction at quarter-sample precision from full samples, half-sample planes and
// averages of two of them. The scratch planes hold 16 x 16 samples, which limits w and h to 16.
// With a fraction in a direction, the source must be readable two samples before the block and
// three past it in that direction.
template <typename T>
void lumaQpelT(T *dst, ptrdiff_t dstStride, const T *src, ptrdiff_t srcStride, int w, int h, int xFrac, int yFrac,
               int max) {
    T a[256], b[256];
    // Both fractions are 0 to 3, so the sum is a unique index: xFrac 1 with yFrac 2 gives 1 + 4 *
    // 2 = 9.
    switch (xFrac + 4 * yFrac) {
    case 0: copyBlock(dst, dstStride, src, srcStride, w, h); break;
    case 1: halfH(a, src, srcStride, w, h, max); avgBlock(dst, dstStride, src, srcStride, a, 16, w, h); break;
    case 2: halfH(a, src, srcStride, w, h, max); copyBlock(dst, dstStride, a, 16, w, h); break;
    // Three quarters lies between the half sample and the next full sample, hence src + 1; case 12
    // does the same one row down.
    case 3: halfH(a, src, srcStride, w, h, max); avgBlock(dst, dstStride, src + 1, srcStride, a, 16, w, h); break;
    case 4: halfV(a, src, srcStride, w, h, max); avgBlock(dst, dstStride, src, srcStride, a, 16, w, h); break;
    case 8: halfV(a, src, srcStride, w, h, max); copyBlock(dst, dstStride, a, 16, w, h); break;
    case 12:
        halfV(a, src, srcStride, w, h, max);
        avgBlock(dst, dstStride, src + srcStride, srcStride, a, 16, w, h);
        break;
    case 10: halfHV(a, src, srcStride, w, h, max); copyBlock(dst, dstStride, a, 16, w, h); break;
    // The centre plane is averaged with the horizontal half plane nearest to the position: the
    // block's own row for yFrac 1, the row below for yFrac 3.
    case 6:
    case 14:
        halfHV(a, src, srcStride, w, h, max);
        halfH(b, src + (yFrac == 3 ? srcStride : 0), srcStride, w, h, max);
        avgBlock(dst, dstStride, a, 16, b, 16, w, h);
        break;
    // As above but sideways: the vertical half plane is taken one column to the right for xFrac 3.
    case 9:
    case 11:
        halfHV(a, src, srcStride, w, h, max);
        halfV(b, src + (xFrac == 3 ? 1 : 0), srcStride, w, h, max);
        avgBlock(dst, dstStride, a, 16, b, 16, w, h);
        break;
    default:  // 5, 7, 13, 15: a horizontal and a vertical half-sample plane
        halfH(a, src + (yFrac == 3 ? srcStride : 0), srcStride, w, h, max);
        halfV(b, src + (xFrac == 3 ? 1 : 0), srcStride, w, h, max);
        avgBlock(dst, dstStride, a, 16, b, 16, w, h);
        break;
    }
}

// Bilinear prediction in eighths of a sample, fractions 0 to 7. The four weights always add up to
// 64, so the rounded shift by 6 stays in the sample range without a clip. With xFrac 2 and yFrac 0
// they are 48, 16, 0 and 0: samples 100 and 120 give (4800 + 1920 + 32) >> 6 = 105.
template <typename T>
void chromaEpelT(T *dst, ptrdiff_t dstStride, const T *src, ptrdiff_t srcStride, int w, int h, int xFrac,
                 int yFrac) {
    const int wA = (8 - xFrac) * (8 - yFrac), wB = xFrac * (8 - yFrac);
    const int wC = (8 - xFrac) * yFrac, wD = xFrac * yFrac;
    // The column right of the block and the row below it weigh nothing at a
    // fraction of 0 along their direction: the sample itself stands in for
    // them, so that a block lying against the plane's edge is read in place.
    const ptrdiff_t right = xFrac != 0 ? 1 : 0, below = yFrac != 0 ? srcStride : 0;
    for (int y = 0; y < h; ++y) {
        const T *s0 = src + y * srcStride, *s1 = s0 + below;
        for (int x = 0; x < w; ++x)
            dst[y * dstStride + x] =
                static_cast<T>((wA * s0[x] + wB * s0[x + right] + wC * s1[x] + wD * s1[x + right] + 32) >> 6);
    }
}

// Scales a prediction by wt / 2^logWD, then adds the offset after the shift, so the offset is in
// sample units. With logWD 5, wt 40 and offset 3, a sample of 100 becomes ((4000 + 16) >> 5) + 3 =
// 128.
template <typename T>
void weightT(T *dst, ptrdiff_t dstStride, const T *src, ptrdiff_t srcStride, int w, int h, int logWD, int wt,
             int offset, int max) {
    // A logWD of 0 has nothing to round, and 1 << -1 would be undefined.
    const int round = logWD >= 1 ? 1 << (logWD - 1) : 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            dst[y * dstStride + x] = clipTo<T>(((src[y * srcStride + x] * wt + round) >> logWD) + offset, max);
}

// Weighs two predictions that share one stride. The divisor is 2^(logWD + 1), so the rounding term
// 1 << logWD is half of it. Weights 32 and 32 at logWD 5 with offset 0 give the plain rounded
// average of avgBlock.
template <typename T>
void biweightT(T *dst, ptrdiff_t dstStride, const T *p0, const T *p1, ptrdiff_t stride, int w, int h, int logWD,
               int w0, int w1, int offset, int max) {
    const int round = 1 << logWD;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v = ((p0[y * stride + x] * w0 + p1[y * stride + x] * w1 + round) >> (logWD + 1)) + offset;
            dst[y * dstStride + x] = clipTo<T>(v, max);
        }
}

// One line across an edge; q points at q0.
template <typename T>
void filterLineScalar(T *q, ptrdiff_t across, int alpha, int beta, int tc0, int kind, int max) {
    // All eight samples are read before any is written, so each new value derives from unfiltered
    // neighbours. Four samples on both sides must be readable, for chroma too.
    const int p0 = q[-across], p1 = q[-2 * across], p2 = q[-3 * across], p3 = q[-4 * across];
    const int q0 = q[0], q1 = q[across], q2 = q[2 * across], q3 = q[3 * across];
    // A step of alpha or more across the edge, or of beta or more beside it, counts as picture
    // content and stays. An alpha or beta of 0 therefore turns the filter off.
    if (!(absInt(p0 - q0) < alpha && absInt(p1 - p0) < beta && absInt(q1 - q0) < beta)) return;
    // Bit 1 of kind selects chroma, bit 0 the strong filter.
    const bool chroma = (kind & 2) != 0;
    const bool ap = absInt(p2 - p0) < beta, aq = absInt(q2 - q0) < beta;
    int np0 = p0, np1 = p1, np2 = p2, nq0 = q0, nq1 = q1, nq2 = q2;
    if (kind & 1) {
        // The long smoothing also needs a small step: with alpha 40 the difference must be below
        // 12. Otherwise, and for chroma, just the sample next to the edge changes.
        const bool close = absInt(p0 - q0) < (alpha >> 2) + 2;
        if (!chroma && ap && close) {
            np0 = (p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3;
            np1 = (p2 + p1 + p0 + q0 + 2) >> 2;
            np2 = (2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3;
        } else {
            np0 = (2 * p1 + p0 + q1 + 2) >> 2;
        }
        if (!chroma && aq && close) {
            nq0 = (p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3;
            nq1 = (p0 + q0 + q1 + q2 + 2) >> 2;
            nq2 = (2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3;
        } else {
            nq0 = (2 * q1 + q0 + p1 + 2) >> 2;
        }
    } else {
        // Luma gains one unit of correction for each flat side. With p1 = p0 = 100, q0 = q1 = 110,
        // tc0 1 and both sides flat, tc is 3, the raw delta (40 - 10 + 4) >> 3 = 4 is clipped to
        // 3, and the edge becomes 103 and 107.
        const int tc = chroma ? tc0 + 1 : tc0 + (ap ? 1 : 0) + (aq ? 1 : 0);
        const int delta = clip3(-tc, tc, (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3);
        np0 = clipMax(p0 + delta, max);
        nq0 = clipMax(q0 - delta, max);
        if (!chroma) {
            // No clip to max is needed: the unclipped correction would land on a mean of existing
            // samples, and clip3 merely shortens the move towards it.
            if (ap) np1 = p1 + clip3(-tc0, tc0, (p2 + ((p0 + q0 + 1) >> 1) - (p1 * 2)) >> 1);
            if (aq) nq1 = q1 + clip3(-tc0, tc0, (q2 + ((p0 + q0 + 1) >> 1) - (q1 * 2)) >> 1);
        }
    }
    // Six samples are stored whichever branch ran; those the filter left alone get their old value
    // back.
    q[-3 * across] = static_cast<T>(np2);
    q[-2 * across] = static_cast<T>(np1);
    q[-across] = static_cast<T>(np0);
    q[0] = static_cast<T>(nq0);
    q[across] = static_cast<T>(nq1);
    q[2 * across] = static_cast<T>(nq2);
}

// Filters up to 16 lines of one edge, with one tc0 entry per line. A negative entry skips its
// line, while 0 does not.
template <typename T, typename Tc>
void deblockEdgeT(T *q, ptrdiff_t across, ptrdiff_t along, int n, int alpha, int beta, const Tc *tc0, int kind,
                  int max) {
    for (int i = 0; i < n && i < 16; ++i) {
        if (tc0[i] < 0) continue;
        filterLineScalar(q + i * along, across, alpha, beta, tc0[i], kind, max);
    }
}

// Adds a row-major size x size residual to the prediction already in dst, so prediction has to
// come first.
template <typename T>
void addResidual(T *dst, ptrdiff_t stride, const int32_t *r, int size, int max) {
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            T *p = dst + y * stride + x;
            *p = clipTo<T>(*p + r[size * y + x], max);
        }
}

// ---- the slots ---------------------------------------------------

void lumaQpelScalar(uint8_t *dst, ptrdiff_t ds, const uint8_t *src, ptrdiff_t ss, int w, int h, int xf, int yf) {
    lumaQpelT(dst, ds, src, ss, w, h, xf, yf, 255);
}
void chromaEpelScalar(uint8_t *dst, ptrdiff_t ds, const uint8_t *src, ptrdiff_t ss, int w, int h, int xf, int yf) {
    chromaEpelT(dst, ds, src, ss, w, h, xf, yf);
}
void chromaEpelPairScalar(uint8_t *cb, uint8_t *cr, ptrdiff_t ds, const uint8_t *srcCb, const uint8_t *srcCr,
                          ptrdiff_t ss, int w, int h, int xf, int yf) {
    chromaEpelT(cb, ds, srcCb, ss, w, h, xf, yf);
    chromaEpelT(cr, ds, srcCr, ss, w, h, xf, yf);
}
void avgScalar(uint8_t *dst, ptrdiff_t ds, const uint8_t *a, ptrdiff_t as, const uint8_t *b, ptrdiff_t bs, int w,
               int h) {
    avgBlock(dst, ds, a, as, b, bs, w, h);
}
void lumaQpelAvgScalar(uint8_t *dst, ptrdiff_t ds, const uint8_t *src, ptrdiff_t ss, int w, int h, int xf, int yf) {
    // The lambda predicts one tile at offset (x, y) into a 16-wide scratch block, and avgBlock is
    // the averaging step handed to the helper.
    averagedInTiles(
        dst, ds, w, h,
        [&](uint8_t *tile, int x, int y, int tw, int th) {
            lumaQpelT(tile, 16, src + static_cast<ptrdiff_t>(y) * ss + x, ss, tw, th, xf, yf, 255);
        },
        avgBlock<uint8_t>);
}
void chromaEpelPairAvgScalar(uint8_t *cb, uint8_t *cr, ptrdiff_t ds, const uint8_t *srcCb, const uint8_t *srcCr,
                             ptrdiff_t ss, int w, int h, int xf, int yf) {
    pairAveragedInTiles(
        cb, cr, ds, srcCb, srcCr, ss, w, h,
        [&](uint8_t *tile, const uint8_t *s, int tw, int th) { chromaEpelT(tile, 16, s, ss, tw, th, xf, yf); },
        avgBlock<uint8_t>);
}
void weightScalar(uint8_t *dst, ptrdiff_t ds, const uint8_t *src, ptrdiff_t ss, int w, int h, int logWD, int wt,
                  int offset) {
    weightT(dst, ds, src, ss, w, h, logWD, wt, offset, 255);
}
void biweightScalar(uint8_t *dst, ptrdiff_t ds, const uint8_t *p0, const uint8_t *p1, ptrdiff_t stride, int w,
                    int h, int logWD, int w0, int w1, int offset) {
    biweightT(dst, ds, p0, p1, stride, w, h, logWD, w0, w1, offset, 255);
}
void deblockEdgeScalar(uint8_t *q, ptrdiff_t across, ptrdiff_t along, int n, int alpha, int beta, const int8_t *tc0,
                       int kind) {
    deblockEdgeT(q, across, along, n, alpha, beta, tc0, kind, 255);
}
// The edges of deblockLumaMb / deblockChromaMb: `slots` of mb, edges of
// `lines` lines, one bS per `lines` / 4 of them.
void deblockMbScalar(uint8_t *q, ptrdiff_t stride, const KavCMedia_H264DeblockMb_t *mb, const int *slots, int count,
                     int lines, int chroma) {
    for (int s = 0; s < count; ++s) {
        // Slots 0 to 3 are vertical edges and 4 to 7 horizontal ones; the low two bits count steps
        // of four samples. Slot 6 is the horizontal edge at row 8.
        const int e = slots[s];
        const bool vertical = e < 4;
        const int k = e & 3;
        // Per pass (normal, strong) each line's clipping value, -1 where the
        // pass leaves the line alone.
        int8_t tc[2][16];
        bool any = false;
        for (int i = 0; i < lines; ++i) {
            const int bs = mb->bS[e][i * 4 / lines];
            // Strengths 1 to 3 pick their own clipping value; 0 and 4 leave the line out of the
            // normal pass.
            tc[0][i] = bs >= 1 && bs <= 3 ? static_cast<int8_t>(mb->tc0[e][bs - 1]) : int8_t{-1};
            // The 0 just enables the line, as the strong filter doesn't read tc0.
            tc[1][i] = bs >= 4 ? int8_t{0} : int8_t{-1};
            any = any || bs != 0;
        }
        if (!any) continue;
        uint8_t *q0 = vertical ? q + 4 * k : q + 4 * k * stride;
        const ptrdiff_t across = vertical ? 1 : stride, along = vertical ? stride : 1;
        // Since kind applies to a whole deblockEdgeT call, an edge with mixed strengths needs two
        // passes. A line is enabled in at most one of them, so it isn't filtered twice.
        for (int strong = 0; strong < 2; ++strong)
            deblockEdgeT(q0, across, along, lines, mb->alpha[e], mb->beta[e], tc[strong], chroma | strong, 255);
    }
}
void deblockLumaMbScalar(uint8_t *q, ptrdiff_t stride, const KavCMedia_H264DeblockMb_t *mb) {
    // All vertical edges come before the horizontal ones. The order affects the output, because
    // later edges read samples that earlier ones changed.
    static const int kSlots[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    deblockMbScalar(q, stride, mb, kSlots, 8, 16, KAV_H264_DEBLOCK_LUMA);
}
void deblockChromaMbScalar(uint8_t *cb, uint8_t *cr, ptrdiff_t stride, const KavCMedia_H264DeblockMb_t *mbCb,
                           const KavCMedia_H264DeblockMb_t *mbCr) {
    // An 8 x 8 chroma block has edges at 0 and 4 in each direction, hence slots 0, 1, 4 and 5.
    // Each plane brings its own record, so thresholds may differ between Cb and Cr.
    static const int kSlots[4] = {0, 1, 4, 5};
    deblockMbScalar(cb, stride, mbCb, kSlots, 4, 8, KAV_H264_DEBLOCK_CHROMA);
    deblockMbScalar(cr, stride, mbCr, kSlots, 4, 8, KAV_H264_DEBLOCK_CHROMA);
}
// The inverse transform writes into a local block, so coeff stays unchanged; dst must already hold
// the prediction.
void idctAdd4Scalar(uint8_t *dst, ptrdiff_t stride, const int32_t *coeff) {
    int32_t r[16];
    KavCMedia_H264Transform_idct4x4(coeff, r);
    addResidual(dst, stride, r, 4, 255);
}
void idctAdd8Scalar(uint8_t *dst, ptrdiff_t stride, const int32_t *coeff) {
    int32_t r[64];
    KavCMedia_H264Transform_idct8x8(coeff, r);
    addResidual(dst, stride, r, 8, 255);
}

// The 16-bit slots take the largest sample value from the caller, as the type alone doesn't give
// the bit depth. Strides still count samples.
void lumaQpel16Scalar(uint16_t *dst, ptrdiff_t ds, const uint16_t *src, ptrdiff_t ss, int w, int h, int xf, int yf,
                      int max) {
    lumaQpelT(dst, ds, src, ss, w, h, xf, yf, max);
}
void chromaEpel16Scalar(uint16_t *dst, ptrdiff_t ds, const uint16_t *src, ptrdiff_t ss, int w, int h, int xf,
                        int yf) {
    chromaEpelT(dst, ds, src, ss, w, h, xf, yf);
}
void avg16Scalar(uint16_t *dst, ptrdiff_t ds, const uint16_t *a, ptrdiff_t as, const uint16_t *b, ptrdiff_t bs,
                 int w, int h) {
    avgBlock(dst, ds, a, as, b, bs, w, h);
}
void weight16Scalar(uint16_t *dst, ptrdiff_t ds, const uint16_t *src, ptrdiff_t ss, int w, int h, int logWD, int wt,
                    int offset, int max) {
    weightT(dst, ds, src, ss, w, h, logWD, wt, offset, max);
}
void biweight16Scalar(uint16_t *dst, ptrdiff_t ds, const uint16_t *p0, const uint16_t *p1, ptrdiff_t stride, int w,
                      int h, int logWD, int w0, int w1, int offset, int max) {
    biweightT(dst, ds, p0, p1, stride, w, h, logWD, w0, w1, offset, max);
}
void deblockEdge16Scalar(uint16_t *q, ptrdiff_t across, ptrdiff_t along, int n, int alpha, int beta,
                         const int16_t *tc0, int kind, int maxSample) {
    deblockEdgeT(q, across, along, n, alpha, beta, tc0, kind, maxSample);
}
void idctAdd4_16Scalar(uint16_t *dst, ptrdiff_t stride, const int32_t *coeff, int max) {
    int32_t r[16];
    KavCMedia_H264Transform_idct4x4(coeff, r);
    addResidual(dst, stride, r, 4, max);
}
void idctAdd8_16Scalar(uint16_t *dst, ptrdiff_t stride, const int32_t *coeff, int max) {
    int32_t r[64];
    KavCMedia_H264Transform_idct8x8(coeff, r);
    addResidual(dst, stride, r, 8, max);
}

// The initialiser is positional and must follow the field order of KavCMedia_H264Dsp_t. Several
// slots share a signature, such as lumaQpelScalar and chromaEpelScalar, so swapping them would
// still compile.
constexpr KavCMedia_H264Dsp_t kScalarDsp = {
    lumaQpelScalar,   chromaEpelScalar,   avgScalar,   weightScalar,   biweightScalar,   deblockEdgeScalar,
    idctAdd4Scalar,   idctAdd8Scalar,     lumaQpel16Scalar, chromaEpel16Scalar, avg16Scalar, weight16Scalar,
    biweight16Scalar, deblockEdge16Scalar, idctAdd4_16Scalar, idctAdd8_16Scalar, deblockLumaMbScalar,
    deblockChromaMbScalar, chromaEpelPairScalar, KavCMedia_H264Transform_dequant4x4,
    KavCMedia_H264Transform_dequant8x8, lumaQpelAvgScalar, chromaEpelPairAvgScalar,
};

KavCOnce_t g_dspOnce = {};
// Written inside chooseDspOnce and read after KavCOnce_call, so it needs no atomic of its own.
const KavCMedia_H264Dsp_t *g_dspChosen = nullptr;
// Lies outside the once guard and may change at any time, hence the atomic. It borrows the table,
// which must outlive its use here.
std::atomic<const KavCMedia_H264Dsp_t *> g_dspForced{nullptr};

// Storage for the vector table; g_dspChosen points at it when a vector set is picked.
KavCMedia_H264Dsp_t g_dspVector = {};

// The whole table is chosen at once: a vector set replaces every slot,
// never a few, so one decoder never mixes them.
void chooseDspOnce(void) {
    // The scalar table is the fallback, so the pointer is set even when neither feature test
    // passes.
    g_dspChosen = &kScalarDsp;
    // The wider set is tested first, because a CPU that passes this test would pass the SSE4.1 one
    // as well.
    if (KavCCpu_hasFeatures(KAV_CPU_FEATURE_SSSE3 | KAV_CPU_FEATURE_SSE4_1 | KAV_CPU_FEATURE_AVX2)) {
        KavCMedia_H264Dsp_initAvx2(&g_dspVector);
        g_dspChosen = &g_dspVector;
    } else if (KavCCpu_hasFeatures(KAV_CPU_FEATURE_SSSE3 | KAV_CPU_FEATURE_SSE4_1)) {
        KavCMedia_H264Dsp_initSse41(&g_dspVector);
        g_dspChosen = &g_dspVector;
    }
}

}  // namespace

// Fills the caller's table by copy, a forced table taking precedence over the CPU's choice. Copies
// made earlier keep their functions when the forced table changes later. A null dsp is ignored.
void KavCMedia_H264Dsp_init(KavCMedia_H264Dsp_t *dsp) {
    if (dsp == nullptr) return;
    const KavCMedia_H264Dsp_t *forced = g_dspForced.load(std::memory_order_acquire);
    if (forced != nullptr) {
        *dsp = *forced;
        return;
    }
    KavCOnce_call(&g_dspOnce, chooseDspOnce);
    *dsp = *g_dspChosen;
}

void KavCMedia_H264Dsp_initScalar(KavCMedia_H264Dsp_t *dsp) {
    if (dsp != nullptr) *dsp = kScalarDsp;
}

// Passing null returns to the automatic choice. The release store pairs with the acquire load in
// KavCMedia_H264Dsp_init, so a table filled before this call is seen complete by other threads.
void KavCMedia_H264Dsp_forceTableForTest(const KavCMedia_H264Dsp_t *table) {
    g_dspForced.store(table, std::memory_order_release);
}
