// kavCMedia/h264/KavCMediaH264MbInter.cpp
// Motion compensation of an inter macroblock: its queued blocks joined where
// their motion agrees, each predicted from its reference pictures through the
// kernel table (edge extension, weighting), then the residual added.
#include "kavCMedia/h264/KavCMediaH264Mb_internal.h"

#include "kavCMedia/h264/KavCMediaH264FrameThreads.h"
#include <atomic>
#include <cstdlib>

namespace kav::h264mb {

namespace {

// The samples of a plane: bytes, or 16-bit words in deep pictures (whose
// strides count samples all the same).
template <typename Sample>
Sample *planeOf(const Picture *p, uint32_t plane) {
    return reinterpret_cast<Sample *>(p->planes[plane]);
}

// The kernels of the table by sample size, so that the prediction code below
// reads the same for both.
void lumaQpelK(const KavCMedia_H264Dsp_t *d, uint8_t *dst, ptrdiff_t ds, const uint8_t *src, ptrdiff_t ss, int bw,
               int bh, int xf, int yf, int) {
    d->lumaQpel(dst, ds, src, ss, bw, bh, xf, yf);
}
void lumaQpelK(const KavCMedia_H264Dsp_t *d, uint16_t *dst, ptrdiff_t ds, const uint16_t *src, ptrdiff_t ss, int bw,
               int bh, int xf, int yf, int max) {
    d->lumaQpel16(dst, ds, src, ss, bw, bh, xf, yf, max);
}
void chromaEpelK(const KavCMedia_H264Dsp_t *d, uint8_t *dst, ptrdiff_t ds, const uint8_t *src, ptrdiff_t ss, int bw,
                 int bh, int xf, int yf) {
    d->chromaEpel(dst, ds, src, ss, bw, bh, xf, yf);
}
void chromaEpelK(const KavCMedia_H264Dsp_t *d, uint16_t *dst, ptrdiff_t ds, const uint16_t *src, ptrdiff_t ss,
                 int bw, int bh, int xf, int yf) {
    d->chromaEpel16(dst, ds, src, ss, bw, bh, xf, yf);
}
// Both chroma planes of a block (one vector, one source stride).
void chromaEpelPairK(const KavCMedia_H264Dsp_t *d, uint8_t *const dst[2], ptrdiff_t ds, const uint8_t *const src[2],
                     ptrdiff_t ss, int bw, int bh, int xf, int yf) {
    d->chromaEpelPair(dst[0], dst[1], ds, src[0], src[1], ss, bw, bh, xf, yf);
}
void chromaEpelPairK(const KavCMedia_H264Dsp_t *d, uint16_t *const dst[2], ptrdiff_t ds, const uint16_t *const src[2],
                     ptrdiff_t ss, int bw, int bh, int xf, int yf) {
    for (int c = 0; c < 2; ++c) d->chromaEpel16(dst[c], ds, src[c], ss, bw, bh, xf, yf);
}
void avgK(const KavCMedia_H264Dsp_t *d, uint8_t *dst, ptrdiff_t ds, const uint8_t *a, ptrdiff_t as,
          const uint8_t *b, ptrdiff_t bs, int bw, int bh) {
    d->avg(dst, ds, a, as, b, bs, bw, bh);
}
void avgK(const KavCMedia_H264Dsp_t *d, uint16_t *dst, ptrdiff_t ds, const uint16_t *a, ptrdiff_t as,
          const uint16_t *b, ptrdiff_t bs, int bw, int bh) {
    d->avg16(dst, ds, a, as, b, bs, bw, bh);
}
void weightK(const KavCMedia_H264Dsp_t *d, uint8_t *dst, ptrdiff_t ds, const uint8_t *src, ptrdiff_t ss, int bw,
             int bh, int logWD, int wt, int off, int) {
    d->weight(dst, ds, src, ss, bw, bh, logWD, wt, off);
}
void weightK(const KavCMedia_H264Dsp_t *d, uint16_t *dst, ptrdiff_t ds, const uint16_t *src, ptrdiff_t ss, int bw,
             int bh, int logWD, int wt, int off, int max) {
    d->weight16(dst, ds, src, ss, bw, bh, logWD, wt, off, max);
}
void biweightK(const KavCMedia_H264Dsp_t *d, uint8_t *dst, ptrdiff_t ds, const uint8_t *p0, const uint8_t *p1,
               ptrdiff_t ps, int bw, int bh, int logWD, int w0, int w1, int off, int) {
    d->biweight(dst, ds, p0, p1, ps, bw, bh, logWD, w0, w1, off);
}
void biweightK(const KavCMedia_H264Dsp_t *d, uint16_t *dst, ptrdiff_t ds, const uint16_t *p0, const uint16_t *p1,
               ptrdiff_t ps, int bw, int bh, int logWD, int w0, int w1, int off, int max) {
    d->biweight16(dst, ds, p0, p1, ps, bw, bh, logWD, w0, w1, off, max);
}

// fetchPadded of a window that lies inside its plane's columns and reaches
// past its top or bottom (most windows at the picture's edges), Width
// samples: its rows are the plane's, each moved with one fixed-size copy
// rather than a call whose length is worked out a row.
template <int Width, typename Sample>
void paddedRows(const Sample *base, size_t stride, int64_t x0, int64_t y0, int bh, uint32_t planeH, Sample *dst,
                int dstStride) {
    const int64_t lastY = static_cast<int64_t>(planeH) - 1;
    for (int y = 0; y < bh; ++y, dst += dstStride) {
        const int64_t sy = std::clamp<int64_t>(y0 + y, 0, lastY);
        std::memcpy(dst, base + static_cast<size_t>(sy) * stride + static_cast<size_t>(x0), Width * sizeof(Sample));
    }
}

// The copy of fetchBlock for a block reaching outside its plane: each row is
// the plane's samples [lo, hi) of the block's columns, with the edge samples
// repeated left and right of them (worked out once). Out of line, so that
// the straight case pays for none of its registers.
template <typename Sample>
__attribute__((noinline)) const Sample *fetchPadded(const Sample *base, size_t stride, int64_t x0, int64_t y0, int bw,
                                                    int bh, uint32_t planeW, uint32_t planeH, Sample *dst,
                                                    int dstStride, ptrdiff_t *outStride) {
    const int64_t lastX = static_cast<int64_t>(planeW) - 1;
    const int lo = static_cast<int>(std::clamp<int64_t>(-x0, 0, bw));
    const int hi = static_cast<int>(std::clamp<int64_t>(lastX + 1 - x0, lo, bw));
    *outStride = dstStride;
    if (lo == 0 && hi == bw) {
        // The windows of 16-, 8- and 4-wide luma blocks and of 8- and 4-wide
        // chroma blocks, with and without their fractional column.
        switch (bw) {
            case 21: paddedRows<21>(base, stride, x0, y0, bh, planeH, dst, dstStride); return dst;
            case 13: paddedRows<13>(base, stride, x0, y0, bh, planeH, dst, dstStride); return dst;
            case 9: paddedRows<9>(base, stride, x0, y0, bh, planeH, dst, dstStride); return dst;
            case 8: paddedRows<8>(base, stride, x0, y0, bh, planeH, dst, dstStride); return dst;
            case 5: paddedRows<5>(base, stride, x0, y0, bh, planeH, dst, dstStride); return dst;
            case 4: paddedRows<4>(base, stride, x0, y0, bh, planeH, dst, dstStride); return dst;
            default: break;
        }
    }
    for (int y = 0; y < bh; ++y) {
        const int64_t sy = std::clamp<int64_t>(y0 + y, 0, static_cast<int64_t>(planeH) - 1);
        const Sample *row = base + static_cast<size_t>(sy) * stride;
        Sample *out = dst + y * dstStride;
        const Sample left = row[0], right = row[lastX];
        for (int x = 0; x < lo; ++x) out[x] = left;
        if (hi > lo) std::memcpy(out + lo, row + (x0 + lo), static_cast<size_t>(hi - lo) * sizeof(Sample));
        for (int x = hi; x < bw; ++x) out[x] = right;
    }
    return dst;
}

// Where the samples of a block of a reference plane can be read: straight
// from the plane when the block lies inside it (most blocks), else from a copy
// in dst whose coordinates are held inside the plane, so that vectors
// pointing outside read the replicated edge.
template <typename Sample>
inline const Sample *fetchBlock(const Picture *ref, uint32_t plane, int64_t x0, int64_t y0, int bw, int bh,
                                uint32_t planeW, uint32_t planeH, Sample *dst, int dstStride, ptrdiff_t *outStride) {
    const Sample *base = planeOf<Sample>(ref, plane);
    const size_t stride = ref->strides[plane];
    if (x0 >= 0 && y0 >= 0 && x0 + bw <= int64_t{planeW} && y0 + bh <= int64_t{planeH}) {
        *outStride = static_cast<ptrdiff_t>(stride);
        return base + static_cast<size_t>(y0) * stride + static_cast<size_t>(x0);
    }
    return fetchPadded(base, stride, x0, y0, bw, bh, planeW, planeH, dst, dstStride, outStride);
}

// The samples of a luma-style block at (bx, by) of a reference plane, for
// the quarter-sample kernel: the pointer to the block's first sample, its
// six-tap window read straight from the plane when inside it, else
// copied with the edge replicated. The kernel reads the two columns left
// and three right of the block only for a horizontal fraction, and the
// rows above and below only for a vertical one, so a block whose vector is
// whole along a direction needs no margin there: at the picture's edges,
// where most still blocks of a desktop lie, no copy is made.
template <typename Sample>
inline const Sample *lumaSource(const Picture *ref, uint32_t plane, int64_t bx, int64_t by, int bw, int bh, int xf,
                                int yf, uint32_t planeW, uint32_t planeH, Sample *tmp, ptrdiff_t *outStride) {
    const int64_t mx0 = xf != 0 ? 2 : 0, mx1 = xf != 0 ? 3 : 0;
    const int64_t my0 = yf != 0 ? 2 : 0, my1 = yf != 0 ? 3 : 0;
    const size_t stride = ref->strides[plane];
    if (bx >= mx0 && by >= my0 && bx + bw + mx1 <= int64_t{planeW} && by + bh + my1 <= int64_t{planeH}) {
        *outStride = static_cast<ptrdiff_t>(stride);
        return planeOf<Sample>(ref, plane) + static_cast<size_t>(by) * stride + static_cast<size_t>(bx);
    }
    const Sample *win = fetchPadded(planeOf<Sample>(ref, plane), stride, bx - 2, by - 2, bw + 5, bh + 5, planeW,
                                    planeH, tmp, 21, outStride);
    return win + 2 * *outStride + 2;
}

// Frame-parallel decoding: waits until the reference has published every
// line the block reads: the last luma line of the 6-tap window, and for
// chroma the luma line beside the last chroma line read (field-pair chroma
// is offset by half a line).
void awaitReference(const Walk &w, const Picture *rp, int64_t lastLuma, int32_t mvy, uint32_t py, int bh) {
    int64_t last = lastLuma;
    if (w.chromaArrayType == 1 || w.chromaArrayType == 2) {
        int32_t mvCy = mvy;
        if (w.chromaArrayType == 1 && w.pic->structure != KAV_H264_PICT_FRAME && rp->structure != w.pic->structure)
            mvCy += w.pic->structure == KAV_H264_PICT_TOP ? -2 : 2;
        if (w.chromaArrayType == 1) {
            const int64_t lastC = static_cast<int64_t>(py / 2) + (mvCy >> 3) + bh / 2;
            last = std::max(last, 2 * lastC + 1);
        } else {
            last = std::max(last, static_cast<int64_t>(py) + (mvCy >> 2) + bh);
        }
    }
    KavCMedia_H264FrameThreads_awaitRows(w.s->ft, rp, last);
}

// Rows of Width bytes of a luma block and of its two chroma blocks (half as
// wide and high, one stride for both), bh of them, even: a constant width
// moves each row in one load and store, and the two chroma planes share
// their loop. Inline, so that a whole macroblock (the still areas of a
// desktop, bh 16) has its rows written out without a loop.
template <int Width>
__attribute__((always_inline)) inline void copyRows420(uint8_t *luma, ptrdiff_t ls, const uint8_t *src, size_t ss,
                                                       uint8_t *cb, uint8_t *cr, ptrdiff_t cs, const uint8_t *srcCb,
                                                       const uint8_t *srcCr, size_t ccs, int bh) {
#pragma GCC unroll 8
    for (int y = 0; y < bh; y += 2, luma += 2 * ls, src += 2 * ss) {
        std::memcpy(luma, src, Width);
        std::memcpy(luma + ls, src + ss, Width);
    }
#pragma GCC unroll 8
    for (int y = 0; y < bh; y += 2, cb += cs, cr += cs, srcCb += ccs, srcCr += ccs) {
        std::memcpy(cb, srcCb, Width / 2);
        std::memcpy(cr, srcCr, Width / 2);
    }
}

// A bw x bh block of an 8-bit 4:2:0 frame whose vector is whole in luma and
// chroma (a multiple of two samples, above all the zero vector of still
// areas) from (bx, by) of the reference, which holds it: every kernel would
// only copy it, so it is copied here without their set-up.
void copyWhole420(const Picture *rp, int64_t bx, int64_t by, int bw, int bh, uint8_t *luma, ptrdiff_t ls,
                  uint8_t *cb, uint8_t *cr, ptrdiff_t cs) {
    const size_t ys = rp->strides[0], ccs = rp->strides[1];
    const uint8_t *src = rp->planes[0] + static_cast<size_t>(by) * ys + static_cast<size_t>(bx);
    // Both luma coordinates are even: the chroma block is at half of them.
    const size_t at = static_cast<size_t>(by / 2) * ccs + static_cast<size_t>(bx / 2);
    const uint8_t *srcCb = rp->planes[1] + at, *srcCr = rp->planes[2] + at;
    if (bw == 16 && bh == 16) copyRows420<16>(luma, ls, src, ys, cb, cr, cs, srcCb, srcCr, ccs, 16);
    else if (bw == 16) copyRows420<16>(luma, ls, src, ys, cb, cr, cs, srcCb, srcCr, ccs, bh);
    else if (bw == 8) copyRows420<8>(luma, ls, src, ys, cb, cr, cs, srcCb, srcCr, ccs, bh);
    else copyRows420<4>(luma, ls, src, ys, cb, cr, cs, srcCb, srcCr, ccs, bh);
}

// copyWhole420 of a whole macroblock (the still macroblocks of a desktop),
// inline in the prediction of one list: a call and its ten arguments cost a
// quarter of the copy.
__attribute__((always_inline)) inline void copyWhole420Mb(const Picture *rp, int64_t bx, int64_t by, uint8_t *luma,
                                                          ptrdiff_t ls, uint8_t *cb, uint8_t *cr, ptrdiff_t cs) {
    const size_t ys = rp->strides[0], ccs = rp->strides[1];
    const uint8_t *src = rp->planes[0] + static_cast<size_t>(by) * ys + static_cast<size_t>(bx);
    const size_t at = static_cast<size_t>(by / 2) * ccs + static_cast<size_t>(bx / 2);
    copyRows420<16>(luma, ls, src, ys, cb, cr, cs, rp->planes[1] + at, rp->planes[2] + at, ccs, 16);
}

// copyWhole420 for a 16x16 block of the general path when its chroma strides
// agree, its vector is whole and its source lies inside the reference. False
// leaves the block to the interpolation.
bool copyWholeMb(const Walk &w, const Picture *rp, int32_t mvx, int32_t mvy, int64_t bx, int64_t by, uint8_t *luma,
                 ptrdiff_t ls, uint8_t *const chroma[2], ptrdiff_t cs) {
    if (((mvx | mvy) & 7) != 0 || w.chromaArrayType != 1 || w.pic->structure != KAV_H264_PICT_FRAME ||
        rp->strides[1] != rp->strides[2])
        return false;
    const int64_t lumaW = 16 * int64_t{w.pic->widthMbs}, lumaH = 16 * int64_t{w.pic->heightMbs};
    if (bx < 0 || by < 0 || bx + 16 > lumaW || by + 16 > lumaH) return false;
    copyWhole420(rp, bx, by, 16, 16, luma, ls, chroma[0], chroma[1], cs);
    return true;
}

// Predicts one list's samples of a block into `luma` (row pitch ls) and
// `chroma` (Cb, Cr, row pitch cs): planar buffers, or the picture itself.
// Cb and Cr of 4:4:4 are interpolated as luma.
template <typename Sample>
void predictList(Walk &w, uint32_t list, int x4, int y4, int w4, int h4, Sample *luma, ptrdiff_t ls,
                 Sample *const chroma[2], ptrdiff_t cs) {
    const MbInfo *m = w.mb;
    const uint32_t cell = static_cast<uint32_t>(y4 * 4 + x4);
    const int ref = m->refIdx[list][((cell >> 3) << 1) | ((cell & 3) >> 1)];
    const Picture *rp = ref >= 0 ? w.refList[list][ref] : nullptr;
    const int bw = 4 * w4, bh = 4 * h4;
    if (rp == nullptr) {
        const Sample midY = static_cast<Sample>(1u << (w.pic->bitDepth[w.colourPlane] - 1));
        for (int y = 0; y < bh; ++y) std::fill_n(luma + y * ls, bw, midY);
        if (w.chromaArrayType != 0) {
            const int cw = w.chromaArrayType == 3 ? bw : bw / 2, ch = w.chromaArrayType == 1 ? bh / 2 : bh;
            for (uint32_t c = 0; c < 2; ++c) {
                const Sample mid = static_cast<Sample>(1u << (w.pic->bitDepth[1 + c] - 1));
                for (int y = 0; y < ch; ++y) std::fill_n(chroma[c] + y * cs, cw, mid);
            }
        }
        return;
    }
    const int32_t mvx = m->mv[list][cell][0], mvy = m->mv[list][cell][1];
    const KavCMedia_H264Dsp_t *dsp = w.s->dsp;
    const uint32_t px = 16 * w.mbX + 4 * static_cast<uint32_t>(x4), py = 16 * w.mbY + 4 * static_cast<uint32_t>(y4);
    const uint32_t lumaW = 16 * w.pic->widthMbs, lumaH = 16 * w.pic->heightMbs;
    Sample tmp[21 * 21];
    ptrdiff_t ss = 0;
    const int64_t bx = static_cast<int64_t>(px) + (mvx >> 2), by = static_cast<int64_t>(py) + (mvy >> 2);
    const int xf = mvx & 3, yf = mvy & 3;
    if (w.s->ft != nullptr) awaitReference(w, rp, by + bh + 2, mvy, py, bh);
    if constexpr (sizeof(Sample) == 1) {
        if (bw == 16 && bh == 16 && copyWholeMb(w, rp, mvx, mvy, bx, by, luma, ls, chroma, cs)) return;
    }
    const Sample *src = lumaSource(rp, w.colourPlane, bx, by, bw, bh, xf, yf, lumaW, lumaH, tmp, &ss);
    lumaQpelK(dsp, luma, ls, src, ss, bw, bh, xf, yf, w.pic->maxSample[w.colourPlane]);
    if (w.chromaArrayType == 3) {
        for (uint32_t c = 1; c <= 2; ++c) {
            src = lumaSource(rp, c, bx, by, bw, bh, xf, yf, lumaW, lumaH, tmp, &ss);
            lumaQpelK(dsp, chroma[c - 1], cs, src, ss, bw, bh, xf, yf, w.pic->maxSample[c]);
        }
        return;
    }
    if (w.chromaArrayType != 1 && w.chromaArrayType != 2) return;
    int32_t mvCy = mvy;
    // Only 4:2:0 chroma sits between the lines of a field pair: 4:2:2 fields
    // take their vectors unchanged.
    if (w.chromaArrayType == 1 && w.pic->structure != KAV_H264_PICT_FRAME && rp->structure != w.pic->structure)
        mvCy += w.pic->structure == KAV_H264_PICT_TOP ? -2 : 2;
    const int cw = bw / 2, ch = w.chromaArrayType == 1 ? bh / 2 : bh;
    const uint32_t cpx = px / 2, cpy = w.chromaArrayType == 1 ? py / 2 : py;
    const uint32_t chromaW = lumaW / 2, chromaH = w.chromaArrayType == 1 ? lumaH / 2 : lumaH;
    const int xFrac = mvx & 7;
    const int64_t xInt = static_cast<int64_t>(cpx) + (mvx >> 3);
    int yFrac;
    int64_t yInt;
    if (w.chromaArrayType == 1) {
        yFrac = mvCy & 7;
        yInt = static_cast<int64_t>(cpy) + (mvCy >> 3);
    } else {
        yFrac = (mvCy & 3) << 1;
        yInt = static_cast<int64_t>(cpy) + (mvCy >> 2);
    }
    // Each plane's window (at most 9 x 17) has its own part of tmp. The
    // kernel reads the column right of the block and the row below it only
    // along a fractional direction: a block with a whole vector that way is
    // read in place up to the plane's edge (the still edges of a desktop).
    constexpr int kChromaPitch = 9, kChromaPart = kChromaPitch * 17;
    static_assert(2 * kChromaPart <= 21 * 21, "both chroma windows fit the scratch block");
    const int fw = cw + (xFrac != 0 ? 1 : 0), fh = ch + (yFrac != 0 ? 1 : 0);
    const Sample *csrc[2];
    ptrdiff_t css[2];
    for (uint32_t c = 0; c < 2; ++c)
        csrc[c] = fetchBlock(rp, c + 1, xInt, yInt, fw, fh, chromaW, chromaH, tmp + c * kChromaPart, kChromaPitch,
                             &css[c]);
    if (css[0] == css[1]) {
        chromaEpelPairK(dsp, chroma, cs, csrc, css[0], cw, ch, xFrac, yFrac);
        return;
    }
    for (uint32_t c = 0; c < 2; ++c) chromaEpelK(dsp, chroma[c], cs, csrc[c], css[c], cw, ch, xFrac, yFrac);
}

int refOf(const Walk &w, uint32_t list, int x4, int y4) {
    const uint32_t cell = static_cast<uint32_t>(y4 * 4 + x4);
    return w.mb->refIdx[list][((cell >> 3) << 1) | ((cell & 3) >> 1)];
}

// The implicit bi-prediction weight of list 1 (list 0 gets 64 minus it).
int implicitW1(const Walk &w, int ref0, int ref1) {
    const Picture *p0 = w.refList[0][ref0], *p1 = w.refList[1][ref1];
    if (p0 == nullptr || p1 == nullptr || w.refLong[0][ref0] || w.refLong[1][ref1]) return 32;
    const int32_t tb = pocDiff(w.pic->poc, p0->poc), td = pocDiff(p1->poc, p0->poc);
    if (td == 0) return 32;
    const int32_t tx = (16384 + std::abs(td / 2)) / td;
    const int32_t dsf = std::clamp<int32_t>((tb * tx + 32) >> 6, -1024, 1023);
    if ((dsf >> 2) < -64 || (dsf >> 2) > 128) return 32;
    return dsf >> 2;
}

// The explicit weighting of plane c (0 luma, 1 Cb, 2 Cr) for reference ref
// of list l, as the slice header codes it (offsets in 8-bit units).
int logWdOf(const KavCMedia_H264SliceHeader_t &sh, uint32_t c) {
    return static_cast<int>(c == 0 ? sh.lumaLog2WeightDenom : sh.chromaLog2WeightDenom);
}
int weightOf(const KavCMedia_H264SliceHeader_t &sh, uint32_t l, int ref, uint32_t c) {
    return c == 0 ? sh.lumaWeight[l][ref] : sh.chromaWeight[l][ref][c - 1];
}
int offsetOf(const KavCMedia_H264SliceHeader_t &sh, uint32_t l, int ref, uint32_t c) {
    return c == 0 ? sh.lumaOffset[l][ref] : sh.chromaOffset[l][ref][c - 1];
}

// Where a vector of a bw x bh block at (px, py) points: its first luma
// sample in the reference, and whether its windows lie inside it. The
// six-tap margin (two before, three after) holds the chroma window too (its
// block starts at half the luma one, rounded down, and reads one column and
// row past its end). The kernels read the margin only along a direction
// whose eighth-sample fraction is not 0, and a direction whole in chroma
// reads none: the still edges of a desktop.
__attribute__((always_inline)) inline bool inside420(const Plain420 &p, uint32_t px, uint32_t py, int bw, int bh,
                                                     const int16_t mv[2], int64_t *bx, int64_t *by) {
    *bx = static_cast<int64_t>(px) + (mv[0] >> 2);
    *by = static_cast<int64_t>(py) + (mv[1] >> 2);
    if (*bx >= 2 && *by >= 2 && *bx + bw + 3 <= p.lumaW && *by + bh + 3 <= p.lumaH) return true;
    const int64_t mx0 = (mv[0] & 7) != 0 ? 2 : 0, my0 = (mv[1] & 7) != 0 ? 2 : 0;
    const int64_t mx1 = mx0 != 0 ? 3 : 0, my1 = my0 != 0 ? 3 : 0;
    return *bx >= mx0 && *by >= my0 && *bx + bw + mx1 <= p.lumaW && *by + bh + my1 <= p.lumaH;
}

// One list's prediction of a block from (bx, by) of rp, which inside420
// has found inside it; Avg: averaged into the samples already there (the
// second list's into the first's). Inline: its fourteen arguments, eight of
// them passed on the stack, cost a call as much as its own work up to the
// kernels.
template <bool Avg = false>
__attribute__((always_inline)) inline void predictInside420(const Walk &w, const Plain420 &p, const Picture *rp,
                                                            const int16_t mv[2], uint32_t py, int bw, int bh,
                                                            int64_t bx, int64_t by, uint8_t *luma, ptrdiff_t ls,
                                                            uint8_t *cb, uint8_t *cr, ptrdiff_t cs) {
    const int32_t mvx = mv[0], mvy = mv[1];
    if (p.frameThreads) awaitReference(w, rp, by + bh + 2, mvy, py, bh);
    if (!Avg && ((mvx | mvy) & 7) == 0) {
        if (bw == 16 && bh == 16) copyWhole420Mb(rp, bx, by, luma, ls, cb, cr, cs);
        else copyWhole420(rp, bx, by, bw, bh, luma, ls, cb, cr, cs);
        return;
    }
    const size_t ys = rp->strides[0], ccs = rp->strides[1];
    const uint8_t *const src = rp->planes[0] + static_cast<size_t>(by) * ys + static_cast<size_t>(bx);
    (Avg ? p.dsp->lumaQpelAvg : p.dsp->lumaQpel)(luma, ls, src, static_cast<ptrdiff_t>(ys), bw, bh, mvx & 3, mvy & 3);
    const size_t at = static_cast<size_t>(by >> 1) * ccs + static_cast<size_t>(bx >> 1);
    (Avg ? p.dsp->chromaEpelPairAvg : p.dsp->chromaEpelPair)(cb, cr, cs, rp->planes[1] + at, rp->planes[2] + at,
                                                             static_cast<ptrdiff_t>(ccs), bw / 2, bh / 2, mvx & 7,
                                                             mvy & 7);
}

// The picture part of Plain420 for the view w.pic, and whether the view
// takes that path. Out of line: once a slice (a view of an MBAFF frame).
__attribute__((noinline)) void viewPlain420(Walk &w) {
    const Picture *pic = w.pic;
    const KavCMedia_H264SliceHeader_t &sh = *w.s->sh;
    const bool isB = sh.sliceType % 5 == KAV_H264_SLICE_B;
    Plain420 &p = w.plain;
    p.view = pic;
    // MBAFF field macroblocks see a field view; field pictures, 4:2:2 and
    // 4:4:4 take the general path.
    p.usable = !pic->highBitDepth && w.chromaArrayType == 1 && pic->structure == KAV_H264_PICT_FRAME &&
               pic->strides[1] == pic->strides[2];
    p.dsp = w.s->dsp;
    p.lumaW = 16 * int64_t{pic->widthMbs};
    p.lumaH = 16 * int64_t{pic->heightMbs};
    p.ys = static_cast<ptrdiff_t>(pic->strides[0]);
    p.cs = static_cast<ptrdiff_t>(pic->strides[1]);
    p.mode = isB ? w.s->pps->weightedBipredIdc : (w.s->pps->weightedPred ? 1u : 0u);
    p.sh = &sh;
    p.frameThreads = w.s->ft != nullptr;
    p.wholeMaxX = p.lumaW - (16 + 5);
    p.wholeMaxY = p.lumaH - (16 + 5);
    p.wholeMb = p.usable && p.wholeMaxX >= 0 && p.wholeMaxY >= 0;
    for (uint32_t l = 0; l < 2; ++l) p.plainRefs[l] = p.mode == 1 ? sh.plainWeights[l] : ~0u;
}

// The macroblock of one vector from one list whose weights change nothing
// (P_Skip and P_L0_16x16, the bulk of a desktop's P pictures) and whose
// window with the six-tap margin lies inside its reference: straight to the
// copy or the kernels, without the partition walk's set-up. False (nothing
// written): the partition walk takes it, edges included.
__attribute__((always_inline)) inline bool predictWholeMb420(Walk &w) {
    const Plain420 &p = w.plain;
    const MbInfo *m = w.mb;
    const int ref0 = m->refIdx[0][0], ref1 = m->refIdx[1][0];
    if (!p.wholeMb || (ref0 >= 0) == (ref1 >= 0)) return false;
    const uint32_t l = ref0 >= 0 ? 0 : 1;
    const int ref = ref0 >= 0 ? ref0 : ref1;
    if (((p.plainRefs[l] >> ref) & 1u) == 0) return false;
    const Picture *rp = w.refList[l][ref];
    const int16_t *mv = m->mv[l][0];
    const uint32_t px = 16 * w.mbX, py = 16 * w.mbY;
    const int64_t bx = static_cast<int64_t>(px) + (mv[0] >> 2), by = static_cast<int64_t>(py) + (mv[1] >> 2);
    // Both bounds of a coordinate in one unsigned compare; wholeMb holds
    // both maxima at 0 or above.
    const bool inside = (static_cast<uint64_t>(bx - 2) <= static_cast<uint64_t>(p.wholeMaxX)) &
                        (static_cast<uint64_t>(by - 2) <= static_cast<uint64_t>(p.wholeMaxY));
    if (rp == nullptr || !inside) return false;
    const ptrdiff_t at = static_cast<ptrdiff_t>(py / 2) * p.cs + px / 2;
    predictInside420(w, p, rp, mv, py, 16, 16, bx, by, w.pic->planes[0] + static_cast<ptrdiff_t>(py) * p.ys + px,
                     p.ys, w.pic->planes[1] + at, w.pic->planes[2] + at, p.cs);
    return true;
}

// w.plain for the current macroblock of a view that takes the path.
inline void placePlain420(Walk &w) {
    Plain420 &p = w.plain;
    p.mbPx = 16 * w.mbX;
    p.mbPy = 16 * w.mbY;
    p.luma = w.pic->planes[0] + p.mbPy * p.ys + p.mbPx;
    const ptrdiff_t at = (p.mbPy / 2) * p.cs + p.mbPx / 2;
    p.cb = w.pic->planes[1] + at;
    p.cr = w.pic->planes[2] + at;
}

// The weighted prediction of a Plain420 block from its lists' predictions
// in scratch (list l's where refL is not negative): one list's explicit
// weights, or the implicit pair implicitW of two lists.
__attribute__((noinline)) void weigh420(const Plain420 &p, const uint8_t (*predLuma)[16 * 16],
                                        const uint8_t (*predChroma)[2][8 * 8], uint8_t *luma, uint8_t *cb,
                                        uint8_t *cr, int bw, int bh, int ref0, int ref1, int implicitW) {
    const KavCMedia_H264SliceHeader_t &sh = *p.sh;
    uint8_t *const dst[3] = {luma, cb, cr};
    for (uint32_t c = 0; c < 3; ++c) {
        const ptrdiff_t ds = c == 0 ? p.ys : p.cs, ps = c == 0 ? 16 : 8;
        const int bwc = c == 0 ? bw : bw / 2, bhc = c == 0 ? bh : bh / 2;
        const uint8_t *p0 = c == 0 ? predLuma[0] : predChroma[0][c - 1];
        const uint8_t *p1 = c == 0 ? predLuma[1] : predChroma[1][c - 1];
        if (ref0 >= 0 && ref1 >= 0) {
            p.dsp->biweight(dst[c], ds, p0, p1, ps, bwc, bhc, 5, 64 - implicitW, implicitW, 0);
        } else {
            const uint32_t l = ref0 >= 0 ? 0 : 1;
            const int ref = ref0 >= 0 ? ref0 : ref1;
            p.dsp->weight(dst[c], ds, l == 0 ? p0 : p1, ps, bwc, bhc, logWdOf(sh, c), weightOf(sh, l, ref, c),
                          offsetOf(sh, l, ref, c));
        }
    }
}

// motionCompensate420 of a block predicted from two lists, or from one
// whose explicit weights change its samples: both into scratch for the
// average or the weighting. Out of line, so that the one-list blocks (all
// of P pictures) pay neither for the scratch nor for its registers.
__attribute__((noinline)) bool motionCompensate420Mixed(const Walk &w, const Plain420 &p, uint32_t cell, int ref0,
                                                        int ref1, int bw, int bh) {
    const MbInfo *m = w.mb;
    const uint32_t ox = 4 * (cell & 3), oy = 4 * (cell >> 2);
    const uint32_t px = p.mbPx + ox, py = p.mbPy + oy;
    uint8_t *const luma = p.luma + static_cast<ptrdiff_t>(oy) * p.ys + ox;
    const ptrdiff_t cat = static_cast<ptrdiff_t>(oy / 2) * p.cs + ox / 2;
    uint8_t *const cb = p.cb + cat, *const cr = p.cr + cat;
    int64_t bx0, by0, bx1, by1;
    alignas(32) uint8_t predLuma[2][16 * 16];
    alignas(16) uint8_t predChroma[2][2][8 * 8];
    if (ref0 >= 0 && ref1 >= 0) {
        const Picture *rp0 = w.refList[0][ref0], *rp1 = w.refList[1][ref1];
        // A missing reference predicts grey, and explicit weights of two
        // lists (which no encoder of ours sends): the general path's
        // business. Both windows are checked before either list is
        // predicted, so that a refusal leaves nothing half done.
        if (rp0 == nullptr || rp1 == nullptr || p.mode == 1 || !inside420(p, px, py, bw, bh, m->mv[0][cell], &bx0, &by0) ||
            !inside420(p, px, py, bw, bh, m->mv[1][cell], &bx1, &by1))
            return false;
        // The implicit weights are the planes' one pair; the even pair 32/32
        // gives (32a + 32b + 32) >> 6, the plain average: list 0's
        // prediction straight into the picture, list 1's averaged into it as
        // it is formed.
        const int implicitW = p.mode == 2 ? implicitW1(w, ref0, ref1) : 32;
        if (implicitW == 32) {
            predictInside420(w, p, rp0, m->mv[0][cell], py, bw, bh, bx0, by0, luma, p.ys, cb, cr, p.cs);
            predictInside420<true>(w, p, rp1, m->mv[1][cell], py, bw, bh, bx1, by1, luma, p.ys, cb, cr, p.cs);
            return true;
        }
        predictInside420(w, p, rp0, m->mv[0][cell], py, bw, bh, bx0, by0, predLuma[0], 16, predChroma[0][0],
                         predChroma[0][1], 8);
        predictInside420(w, p, rp1, m->mv[1][cell], py, bw, bh, bx1, by1, predLuma[1], 16, predChroma[1][0],
                         predChroma[1][1], 8);
        weigh420(p, predLuma, predChroma, luma, cb, cr, bw, bh, ref0, ref1, implicitW);
        return true;
    }
    const uint32_t l = ref0 >= 0 ? 0 : 1;
    const int ref = ref0 >= 0 ? ref0 : ref1;
    if (ref < 0) return false;
    const Picture *rp = w.refList[l][ref];
    if (rp == nullptr || !inside420(p, px, py, bw, bh, m->mv[l][cell], &bx0, &by0)) return false;
    predictInside420(w, p, rp, m->mv[l][cell], py, bw, bh, bx0, by0, predLuma[l], 16, predChroma[l][0],
                     predChroma[l][1], 8);
    weigh420(p, predLuma, predChroma, luma, cb, cr, bw, bh, l == 0 ? ref : -1, l == 1 ? ref : -1, 32);
    return true;
}

// motionCompensateSamples for a block of a Plain420 macroblock whose windows
// lie inside their references: a one-list prediction whose weights change
// nothing straight into the picture, the others through
// motionCompensate420Mixed. False (nothing written) leaves the block to the
// general path.
bool motionCompensate420(const Walk &w, const Plain420 &p, int x4, int y4, int w4, int h4) {
    const MbInfo *m = w.mb;
    const uint32_t cell = static_cast<uint32_t>(y4 * 4 + x4), b8 = ((cell >> 3) << 1) | ((cell & 3) >> 1);
    const int ref0 = m->refIdx[0][b8], ref1 = m->refIdx[1][b8];
    const int bw = 4 * w4, bh = 4 * h4;
    if ((ref0 >= 0) == (ref1 >= 0)) return motionCompensate420Mixed(w, p, cell, ref0, ref1, bw, bh);
    const uint32_t l = ref0 >= 0 ? 0 : 1;
    const int ref = ref0 >= 0 ? ref0 : ref1;
    // Weights that change nothing (none, or the default weight 2^logWD with
    // offset 0, which gives every sample back): straight into the picture.
    if (p.mode == 1 && ((p.sh->plainWeights[l] >> ref) & 1u) == 0)
        return motionCompensate420Mixed(w, p, cell, ref0, ref1, bw, bh);
    const Picture *rp = w.refList[l][ref];
    const uint32_t ox = 4 * static_cast<uint32_t>(x4), oy = 4 * static_cast<uint32_t>(y4);
    const uint32_t px = p.mbPx + ox, py = p.mbPy + oy;
    int64_t bx, by;
    if (rp == nullptr || !inside420(p, px, py, bw, bh, m->mv[l][cell], &bx, &by)) return false;
    const ptrdiff_t cat = static_cast<ptrdiff_t>(oy / 2) * p.cs + ox / 2;
    predictInside420(w, p, rp, m->mv[l][cell], py, bw, bh, bx, by, p.luma + static_cast<ptrdiff_t>(oy) * p.ys + ox,
                     p.ys, p.cb + cat, p.cr + cat, p.cs);
    return true;
}

template <typename Sample>
void motionCompensateSamples(Walk &w, int x4, int y4, int w4, int h4) {
    const int ref0 = refOf(w, 0, x4, y4), ref1 = refOf(w, 1, x4, y4);
    const int bw = 4 * w4, bh = 4 * h4;
    const KavCMedia_H264Dsp_t *dsp = w.s->dsp;
    const KavCMedia_H264SliceHeader_t &sh = *w.s->sh;
    const bool isB = sh.sliceType % 5 == KAV_H264_SLICE_B;
    const uint32_t mode = isB ? w.s->pps->weightedBipredIdc : (w.s->pps->weightedPred ? 1u : 0u);
    const uint32_t px = 16 * w.mbX + 4 * static_cast<uint32_t>(x4), py = 16 * w.mbY + 4 * static_cast<uint32_t>(y4);
    const bool hasChroma = w.chromaArrayType != 0;
    const bool full = w.chromaArrayType == 3;
    const int cw = full ? bw : bw / 2, ch = w.chromaArrayType == 1 ? bh / 2 : bh;
    const uint32_t cpx = full ? px : px / 2, cpy = w.chromaArrayType == 1 ? py / 2 : py;
    // Field macroblocks of an MBAFF frame index fields: both fields of a
    // frame share its explicit weights.
    const int wShift = w.mbaff && w.mbField ? 1 : 0;
    Sample *const lumaDst = planeOf<Sample>(w.pic, w.colourPlane) +
                            static_cast<size_t>(py) * w.pic->strides[w.colourPlane] + px;
    if ((ref0 >= 0) != (ref1 >= 0) && w.pic->strides[1] == w.pic->strides[2]) {
        // One list whose weights change nothing (no weighting, or the
        // default weight 2^logWD with offset 0, which gives every sample
        // back): the prediction goes straight into the picture.
        const uint32_t l = ref0 >= 0 ? 0 : 1;
        const int ref = (ref0 >= 0 ? ref0 : ref1) >> wShift;
        if (mode != 1 || ((sh.plainWeights[l] >> ref) & 1u) != 0) {
            const size_t cs = w.pic->strides[1];
            Sample *const chromaDst[2] = {
                hasChroma ? planeOf<Sample>(w.pic, 1) + static_cast<size_t>(cpy) * cs + cpx : nullptr,
                hasChroma ? planeOf<Sample>(w.pic, 2) + static_cast<size_t>(cpy) * cs + cpx : nullptr};
            predictList(w, l, x4, y4, w4, h4, lumaDst, static_cast<ptrdiff_t>(w.pic->strides[w.colourPlane]),
                        chromaDst, hasChroma ? static_cast<ptrdiff_t>(cs) : 0);
            return;
        }
    }
    const ptrdiff_t cps = full ? 16 : 8;
    alignas(16) Sample luma[2][16 * 16];
    alignas(16) Sample chroma[2][2][16 * 16];
    Sample *const chroma0[2] = {chroma[0][0], chroma[0][1]}, *const chroma1[2] = {chroma[1][0], chroma[1][1]};
    if (ref0 >= 0) predictList(w, 0, x4, y4, w4, h4, luma[0], 16, chroma0, cps);
    if (ref1 >= 0) predictList(w, 1, x4, y4, w4, h4, luma[1], 16, chroma1, cps);
    // The implicit weights are the planes' one pair; the even pair 32/32
    // gives (32a + 32b + 32) >> 6, the plain average.
    const int implicitW = mode == 2 && ref0 >= 0 && ref1 >= 0 ? implicitW1(w, ref0, ref1) : 32;
    const bool averaged = (mode != 1 && mode != 2) || (mode == 2 && implicitW == 32);
    for (uint32_t c = 0; c < (hasChroma ? 3u : 1u); ++c) {
        const uint32_t plane = c + w.colourPlane;
        const ptrdiff_t ds = w.pic->strides[plane];
        Sample *dst = c == 0 ? lumaDst : planeOf<Sample>(w.pic, plane) + cpy * static_cast<size_t>(ds) + cpx;
        const Sample *p0 = c == 0 ? luma[0] : chroma[0][c - 1];
        const Sample *p1 = c == 0 ? luma[1] : chroma[1][c - 1];
        const ptrdiff_t ps = c == 0 ? 16 : cps;
        const int bwc = c == 0 ? bw : cw, bhc = c == 0 ? bh : ch;
        const int max = w.pic->maxSample[plane];
        const int logWD = logWdOf(sh, c);
        auto wt = [&](uint32_t l, int ref) { return weightOf(sh, l, ref >> wShift, c); };
        // Offsets are coded in 8-bit units and scale with the sample depth.
        auto off = [&](uint32_t l, int ref) {
            return offsetOf(sh, l, ref >> wShift, c) * (1 << (w.pic->bitDepth[plane] - 8));
        };
        if (ref0 >= 0 && ref1 >= 0) {
            if (averaged) {
                avgK(dsp, dst, ds, p0, ps, p1, ps, bwc, bhc);
            } else if (mode == 1) {
                // biweight takes one stride for both predictions
                biweightK(dsp, dst, ds, p0, p1, ps, bwc, bhc, logWD, wt(0, ref0), wt(1, ref1),
                          (off(0, ref0) + off(1, ref1) + 1) >> 1, max);
            } else {
                biweightK(dsp, dst, ds, p0, p1, ps, bwc, bhc, 5, 64 - implicitW, implicitW, 0, max);
            }
        } else {
            const uint32_t l = ref0 >= 0 ? 0 : 1;
            const int ref = ref0 >= 0 ? ref0 : ref1;
            if (ref < 0) continue;
            const Sample *p = l == 0 ? p0 : p1;
            if (mode == 1) {
                weightK(dsp, dst, ds, p, ps, bwc, bhc, logWD, wt(l, ref), off(l, ref), max);
            } else {
                for (int y = 0; y < bhc; ++y)
                    std::memcpy(dst + y * ds, p + y * ps, static_cast<size_t>(bwc) * sizeof(Sample));
            }
        }
    }
}

void motionCompensate(Walk &w, int x4, int y4, int w4, int h4) {
    if (w.pic->highBitDepth) motionCompensateSamples<uint16_t>(w, x4, y4, w4, h4);
    else motionCompensateSamples<uint8_t>(w, x4, y4, w4, h4);
}

}  // namespace

}  // namespace kav::h264mb

uint32_t KavCMedia_H264Mb_mergeMcCalls(const KavCMedia_H264MbInfo_t *m, const KavCMedia_H264McCall_t *queued,
                                       uint32_t numQueued, KavCMedia_H264McCall_t out[16]) {
    if (numQueued <= 2) {
        // One partition, or two of 16x8 / 8x16 (joined only in the rare
        // case that they agree): nothing worth the looking.
        std::memcpy(out, queued, numQueued * sizeof(KavCMedia_H264McCall_t));
        return numQueued;
    }
    // A cell's motion: both lists' vectors, and the 8x8 block's indices.
    uint32_t mv[2][16];
    std::memcpy(mv, m->mv, sizeof(mv));
    auto cellOf = [](uint32_t q) { return (q >> 1) * 8 + (q & 1) * 2; };
    auto sameCells = [&](uint32_t a, uint32_t b) { return mv[0][a] == mv[0][b] && mv[1][a] == mv[1][b]; };
    // Only cells a call was queued for are predicted, as before.
    uint32_t queuedCells = 0;
    for (uint32_t i = 0; i < numQueued; ++i) {
        const KavCMedia_H264McCall_t &c = queued[i];
        const uint32_t row = ((1u << c.w4) - 1u) << c.x4;
        for (uint32_t y = c.y4; y < c.y4 + c.h4 && y < 4; ++y) queuedCells |= row << (4 * y);
    }
    bool flat[4];
    for (uint32_t q = 0; q < 4; ++q) {
        const uint32_t c = cellOf(q);
        flat[q] = ((queuedCells >> c) & 0x33u) == 0x33u && sameCells(c, c + 1) && sameCells(c, c + 4) &&
                  sameCells(c, c + 5);
    }
    auto sameQuads = [&](uint32_t a, uint32_t b) {
        return flat[a] && flat[b] && sameCells(cellOf(a), cellOf(b)) && m->refIdx[0][a] == m->refIdx[0][b] &&
               m->refIdx[1][a] == m->refIdx[1][b];
    };
    uint32_t n = 0;
    auto put = [&](uint32_t x4, uint32_t y4, uint32_t w4, uint32_t h4) {
        out[n++] = KavCMedia_H264McCall_t{static_cast<uint8_t>(x4), static_cast<uint8_t>(y4), static_cast<uint8_t>(w4),
                                          static_cast<uint8_t>(h4)};
    };
    const bool top = sameQuads(0, 1), bottom = sameQuads(2, 3);
    if (top && bottom && sameQuads(0, 2)) {
        put(0, 0, 4, 4);
    } else if (top && bottom) {
        put(0, 0, 4, 2);
        put(0, 2, 4, 2);
    } else if (sameQuads(0, 2) && sameQuads(1, 3)) {
        put(0, 0, 2, 4);
        put(2, 0, 2, 4);
    } else {
        for (uint32_t q = 0; q < 4; ++q) {
            const uint32_t qx = 2 * (q & 1), qy = 2 * (q >> 1);
            // Two 16x8 partitions of different motion stay two calls.
            if ((q < 2 && top) || (q >= 2 && bottom)) {
                if ((q & 1) == 0) put(0, qy, 4, 2);
                continue;
            }
            if (flat[q]) {
                put(qx, qy, 2, 2);
                continue;
            }
            // A quadrant of several motions was queued in pieces inside it.
            for (uint32_t i = 0; i < numQueued && n < 16; ++i) {
                const KavCMedia_H264McCall_t &c = queued[i];
                if (c.x4 >= qx && c.x4 < qx + 2 && c.y4 >= qy && c.y4 < qy + 2) out[n++] = c;
            }
        }
    }
    if (n > numQueued) {
        // A cut-short macroblock (one 8x16 half queued) came out in more
        // pieces than it went in.
        n = std::min<uint32_t>(numQueued, 16);
        std::memcpy(out, queued, n * sizeof(KavCMedia_H264McCall_t));
    }
    return n;
}

#if defined(KAV_TEST_HOOKS)
namespace {
std::atomic<bool> g_generalForTest{false};
}
void _kav_h264_mc_general_for_test(bool general) { g_generalForTest.store(general); }

const uint8_t *_kav_h264_fetch_padded_for_test(const uint8_t *plane, size_t stride, int64_t x0, int64_t y0, int bw,
                                               int bh, uint32_t planeW, uint32_t planeH, uint8_t *dst, int dstStride) {
    ptrdiff_t outStride = 0;
    return kav::h264mb::fetchPadded(plane, stride, x0, y0, bw, bh, planeW, planeH, dst, dstStride, &outStride);
}
#endif

namespace kav::h264mb {

namespace {

// The residual of an inter macroblock over its prediction.
__attribute__((always_inline)) inline void finishInter(Walk &w) {
    // Even without levels an SP macroblock's prediction is requantised.
    if (w.spSlice) {
        spInter(w);
        return;
    }
    // Skipped macroblocks leave the coefficient buffers as they were.
    if (w.mb->skip) return;
    addLuma(w, false);
    addChroma(w, false);
}

}  // namespace

void reconstructInter(Walk &w) {
    if (w.plain.view != w.pic) viewPlain420(w);
    bool plain = w.plain.usable;
#if defined(KAV_TEST_HOOKS)
    plain = plain && !g_generalForTest.load(std::memory_order_relaxed);
#endif
    if (plain && w.numMc == 1 && w.mc[0].w4 == 4 && w.mc[0].h4 == 4 && predictWholeMb420(w)) {
        finishInter(w);
        return;
    }
    // One or two partitions go as they are (the bulk of P pictures).
    KavCMedia_H264McCall_t joined[16];
    const KavCMedia_H264McCall_t *calls = w.mc;
    uint32_t n = w.numMc;
    if (n > 2) {
        n = KavCMedia_H264Mb_mergeMcCalls(w.mb, w.mc, n, joined);
        calls = joined;
    }
    if (plain) {
        placePlain420(w);
        const Plain420 &p = w.plain;
        for (uint32_t i = 0; i < n; ++i) {
            const KavCMedia_H264McCall_t &c = calls[i];
            if (!motionCompensate420(w, p, c.x4, c.y4, c.w4, c.h4)) motionCompensate(w, c.x4, c.y4, c.w4, c.h4);
        }
    } else {
        for (uint32_t i = 0; i < n; ++i) motionCompensate(w, calls[i].x4, calls[i].y4, calls[i].w4, calls[i].h4);
    }
    finishInter(w);
}

}  // namespace kav::h264mb
