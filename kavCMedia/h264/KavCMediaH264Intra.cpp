// kavCMedia/h264/KavCMediaH264Intra.cpp
#include "kavCMedia/h264/KavCMediaH264Intra.h"

#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Filler for neighbours that are not available: half the sample range, 128 at 8 bits and 512 at 10
// bits.
inline int midValue(const KavCMedia_H264IntraCtx_t *s, int plane) { return 1 << (s->bitDepth[plane] - 1); }
// Plane prediction needs this because it extrapolates past its edge samples. The other modes copy
// or average samples, so their results stay in range by themselves.
inline int clipSample(int v, int max) { return v < 0 ? 0 : (v > max ? max : v); }

// Decoding order index of the 4x4 block at column x4, row y4.
inline uint32_t blkIdxOf(uint32_t x4, uint32_t y4) {
    // Gives 7 for (3, 1) and 9 for (1, 2). KavCMedia_H264Intra_pred4x4 compares two of these
    // indices to tell whether a neighbouring block of the same macroblock is already decoded.
    return 8 * (y4 >> 1) + 4 * (x4 >> 1) + 2 * (y4 & 1) + (x4 & 1);
}

// The index counts samples, not bytes: for high bit depth the plane is cast to uint16_t before
// indexing, so strides must be in samples too.
inline int readSample(const KavCMedia_H264IntraCtx_t *s, int plane, uint32_t x, uint32_t y) {
    const size_t at = static_cast<size_t>(y) * s->strides[plane] + x;
    if (s->highBitDepth) return reinterpret_cast<const uint16_t *>(s->planes[plane])[at];
    return s->planes[plane][at];
}

// Reads n samples of a row (dx = 1) or a column (dx = 0) starting at (x, y).
void readLine(const KavCMedia_H264IntraCtx_t *s, int plane, uint32_t x, uint32_t y, int n, bool row, int *out) {
    const size_t stride = s->strides[plane];
    size_t at = static_cast<size_t>(y) * stride + x;
    // One step moves one sample along a row, or a whole stride down a column, so a single loop
    // serves both directions.
    const size_t step = row ? 1 : stride;
    if (s->highBitDepth) {
        const uint16_t *p = reinterpret_cast<const uint16_t *>(s->planes[plane]);
        for (int i = 0; i < n; ++i, at += step) out[i] = p[at];
    } else {
        const uint8_t *p = s->planes[plane];
        for (int i = 0; i < n; ++i, at += step) out[i] = p[at];
    }
}

// The width as a constant, so that the narrowing copy of each row becomes a
// few vector packs instead of a loop over the samples.
template <int W, typename Sample>
void writeRows(Sample *p, size_t stride, int h, const int *src) {
    // Source rows are packed W apart with no padding. The cast drops high bits without clipping,
    // so src must already be within the sample range.
    for (int r = 0; r < h; ++r, p += stride, src += W)
        for (int c = 0; c < W; ++c) p[c] = static_cast<Sample>(src[c]);
}

// Turns a run-time width into one of the constant widths that writeRows is built for. The callers
// here pass 4, 8 or 16, and the general loop gives the same result for other widths.
template <typename Sample>
void writeRowsAnyWidth(Sample *p, size_t stride, int w, int h, const int *src) {
    switch (w) {
    case 4: writeRows<4>(p, stride, h, src); return;
    case 8: writeRows<8>(p, stride, h, src); return;
    case 16: writeRows<16>(p, stride, h, src); return;
    default:
        for (int r = 0; r < h; ++r, p += stride)
            for (int c = 0; c < w; ++c) p[c] = static_cast<Sample>(src[r * w + c]);
    }
}

// Stores a prediction made in ints. src holds w values per row with no gap, while x, y and the
// stride are counted in samples of the plane.
void writeBlock(const KavCMedia_H264IntraCtx_t *s, int plane, uint32_t x, uint32_t y, int w, int h, const int *src) {
    const size_t stride = s->strides[plane];
    if (s->highBitDepth) {
        uint16_t *p = reinterpret_cast<uint16_t *>(s->planes[plane]) + static_cast<size_t>(y) * stride + x;
        writeRowsAnyWidth(p, stride, w, h, src);
    } else {
        writeRowsAnyWidth(s->planes[plane] + static_cast<size_t>(y) * stride + x, stride, w, h, src);
    }
}

// Neighbours of an N x N block: top[0 .. 2N-1] (above and above right),
// left[0 .. N-1], and the above-left corner.
template <int N>
struct Edge {
    // Twice the block width, because diagonal down left and vertical left read past the block's
    // own columns into the row above right.
    int top[static_cast<size_t>(2 * N)];
    int left[static_cast<size_t>(N)];
    int corner;
    // Missing neighbours hold filler that looks like ordinary samples, so DC and the 8x8 filter
    // need these flags to leave them out.
    bool haveTop, haveLeft, haveCorner;
};

// Neighbours are read from the picture plane itself, so the blocks they lie in must already be
// reconstructed there, and not yet deblocked, as the standard predicts from unfiltered samples.
template <int N>
void gatherEdge(const KavCMedia_H264IntraCtx_t *s, int plane, uint32_t bx, uint32_t by, bool haveTop,
                bool haveTopRight, bool haveLeft, bool haveCorner, Edge<N> *e) {
    const int mid = midValue(s, plane);
    // Filling everything first gives each missing neighbour a defined value; the reads below
    // replace what is available.
    for (int &v : e->top) v = mid;
    for (int &v : e->left) v = mid;
    e->corner = mid;
    e->haveTop = haveTop;
    e->haveLeft = haveLeft;
    e->haveCorner = haveCorner;
    // The flag must be tested before by - 1 is used: the coordinates are unsigned and would wrap
    // in the first row of the picture.
    if (haveTop) readLine(s, plane, bx, by - 1, N, true, e->top);
    // Without the block above right, the last sample above is repeated: a row 10, 20, 30, 40
    // continues as 40, 40, 40, 40. With no row above either, the filler stays.
    if (haveTopRight) readLine(s, plane, bx + N, by - 1, N, true, e->top + N);
    else if (haveTop)
        for (int i = N; i < 2 * N; ++i) e->top[i] = e->top[N - 1];
    if (haveLeft) readLine(s, plane, bx - 1, by, N, false, e->left);
    if (haveCorner) e->corner = readSample(s, plane, bx - 1, by - 1);
}

// Reference sample filtering of the 8x8 prediction.
void filter8x8(Edge<8> *e) {
    // Results go to separate copies because each formula needs the unfiltered values of its
    // neighbours; filtering in place would feed filtered samples into the next one.
    int top[16], left[8], corner = e->corner;
    if (e->haveTop) {
        // Without a corner the first sample takes over its weight. For top[0] = 10 and top[1] = 20
        // the result is (30 + 20 + 2) >> 2 = 13; with a corner of 30 it is (30 + 20 + 20 + 2) >> 2
        // = 18.
        top[0] = e->haveCorner ? (e->corner + 2 * e->top[0] + e->top[1] + 2) >> 2 : (3 * e->top[0] + e->top[1] + 2) >> 2;
        for (int x = 1; x < 15; ++x) top[x] = (e->top[x - 1] + 2 * e->top[x] + e->top[x + 1] + 2) >> 2;
        top[15] = (e->top[14] + 3 * e->top[15] + 2) >> 2;
    }
    // The corner is smoothed with whichever of its two neighbours exist, a missing one being
    // replaced by more weight on the corner. With neither it stays as read.
    if (e->haveCorner) {
        if (e->haveTop && e->haveLeft) corner = (e->top[0] + 2 * e->corner + e->left[0] + 2) >> 2;
        else if (e->haveTop) corner = (3 * e->corner + e->top[0] + 2) >> 2;
        else if (e->haveLeft) corner = (3 * e->corner + e->left[0] + 2) >> 2;
    }
    if (e->haveLeft) {
        left[0] = e->haveCorner ? (e->corner + 2 * e->left[0] + e->left[1] + 2) >> 2 : (3 * e->left[0] + e->left[1] + 2) >> 2;
        for (int y = 1; y < 7; ++y) left[y] = (e->left[y - 1] + 2 * e->left[y] + e->left[y + 1] + 2) >> 2;
        left[7] = (e->left[6] + 3 * e->left[7] + 2) >> 2;
    }
    // Copied back per side, since the local arrays are set only for sides that exist. A missing
    // side keeps its filler.
    if (e->haveTop)
        for (int x = 0; x < 16; ++x) e->top[x] = top[x];
    if (e->haveLeft)
        for (int y = 0; y < 8; ++y) e->left[y] = left[y];
    e->corner = corner;
}

// The nine directional modes, shared by 4x4 and 8x8 (the standard's
// equations with N = 4 or 8).
template <int N>
void predictNxN(const Edge<N> &edge, int mode, int mid, int *out) {
    // A local copy: `out` may point anywhere for the compiler, so with the
    // caller's record every neighbour would be read again after each store.
    const Edge<N> e = edge;
    if (mode == 0 || mode == 1 || mode == 2) {
        int dc = mid;
        if (mode == 2) {
            int sum = 0;
            if (e.haveTop && e.haveLeft) {
                for (int i = 0; i < N; ++i) sum += e.top[i] + e.left[i];
                // With both sides 2N samples are averaged, so the rounding term is N and the shift
                // is log2(2N). For N = 4, four 10s above and four 20s left give (120 + 4) >> 3 =
                // 15.
                dc = (sum + N) >> (N == 4 ? 3 : 4);
            } else if (e.haveLeft) {
                for (int i = 0; i < N; ++i) sum += e.left[i];
                // One side alone has N samples, hence half the rounding term and one shift less
                // than with both.
                dc = (sum + N / 2) >> (N == 4 ? 2 : 3);
            } else if (e.haveTop) {
                for (int i = 0; i < N; ++i) sum += e.top[i];
                dc = (sum + N / 2) >> (N == 4 ? 2 : 3);
            }
        }
        // One loop per mode: with the mode tested per sample the loop is
        // neither unswitched nor vectorised.
        if (mode == 0) {
            for (int y = 0; y < N; ++y)
                for (int x = 0; x < N; ++x) out[y * N + x] = e.top[x];
        } else if (mode == 1) {
            for (int y = 0; y < N; ++y)
                for (int x = 0; x < N; ++x) out[y * N + x] = e.left[y];
        } else {
            for (int i = 0; i < N * N; ++i) out[i] = dc;
        }
        return;
    }
    // P(x, -1) for x = -1 .. 2N-1 and P(-1, y) for y = -1 .. N-1.
    auto T = [&](int x) { return x < 0 ? e.corner : e.top[x]; };
    // Index -1 means the corner in both helpers, so the formulas below can run from either side
    // onto the corner without a case of their own.
    auto L = [&](int y) { return y < 0 ? e.corner : e.left[y]; };
    for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
            int v;
            switch (mode) {
            case 0: v = e.top[x]; break;
            case 1: v = e.left[y]; break;
            case 2: {
                int sum = 0;
                if (e.haveTop && e.haveLeft) {
                    for (int i = 0; i < N; ++i) sum += e.top[i] + e.left[i];
                    v = (sum + N) >> (N == 4 ? 3 : 4);
                } else if (e.haveLeft) {
                    for (int i = 0; i < N; ++i) sum += e.left[i];
                    v = (sum + N / 2) >> (N == 4 ? 2 : 3);
                } else if (e.haveTop) {
                    for (int i = 0; i < N; ++i) sum += e.top[i];
                    v = (sum + N / 2) >> (N == 4 ? 2 : 3);
                } else {
                    v = mid;
                }
                break;
            }
            case 3:   // diagonal down left
                // The bottom right sample would need T(2N), one past the row (index 8 when N = 4),
                // so the last sample is counted again and gets weight 3.
                if (x == N - 1 && y == N - 1) v = (T(2 * N - 2) + 3 * T(2 * N - 1) + 2) >> 2;
                else v = (T(x + y) + 2 * T(x + y + 1) + T(x + y + 2) + 2) >> 2;
                break;
            case 4:   // diagonal down right
                // The value depends only on x - y. At x = 2, y = 1 it is (corner + 2 * top[0] +
                // top[1] + 2) >> 2; below the main diagonal the left column is used the same way.
                if (x > y) v = (T(x - y - 2) + 2 * T(x - y - 1) + T(x - y) + 2) >> 2;
                else if (x < y) v = (L(y - x - 2) + 2 * L(y - x - 1) + L(y - x) + 2) >> 2;
                else v = (T(0) + 2 * e.corner + L(0) + 2) >> 2;
                break;
            case 5: {  // vertical right
                // z tells where the slanted line through the sample meets the edge: even and not
                // negative between two samples above, odd on one of them, -1 at the corner, lower
                // on the left column. For (0, 2), z = -2 and the filter centres on left[0].
                const int z = 2 * x - y;
                if (z >= 0 && (z & 1) == 0) v = (T(x - (y >> 1) - 1) + T(x - (y >> 1)) + 1) >> 1;
                else if (z >= 0) v = (T(x - (y >> 1) - 2) + 2 * T(x - (y >> 1) - 1) + T(x - (y >> 1)) + 2) >> 2;
                else if (z == -1) v = (L(0) + 2 * e.corner + T(0) + 2) >> 2;
                else v = (L(y - 2 * x - 1) + 2 * L(y - 2 * x - 2) + L(y - 2 * x - 3) + 2) >> 2;
                break;
            }
            case 6: {  // horizontal down
                // Vertical right with x and y, and the row above and the left column, exchanged.
                const int z = 2 * y - x;
                if (z >= 0 && (z & 1) == 0) v = (L(y - (x >> 1) - 1) + L(y - (x >> 1)) + 1) >> 1;
                else if (z >= 0) v = (L(y - (x >> 1) - 2) + 2 * L(y - (x >> 1) - 1) + L(y - (x >> 1)) + 2) >> 2;
                else if (z == -1) v = (L(0) + 2 * e.corner + T(0) + 2) >> 2;
                else v = (T(x - 2 * y - 1) + 2 * T(x - 2 * y - 2) + T(x - 2 * y - 3) + 2) >> 2;
                break;
            }
            case 7:   // vertical left
                // Even rows fall between two samples above and odd rows on one. The highest index
                // read is 12 for N = 8 and 6 for N = 4, so this mode needs part of the row above
                // right.
                if ((y & 1) == 0) v = (T(x + (y >> 1)) + T(x + (y >> 1) + 1) + 1) >> 1;
                else v = (T(x + (y >> 1)) + 2 * T(x + (y >> 1) + 1) + T(x + (y >> 1) + 2) + 2) >> 2;
                break;
            default: {  // 8, horizontal up
                // The left column ends at N - 1, so positions beyond it repeat the last sample.
                // For N = 4, z = 5 gives (left[2] + 3 * left[3] + 2) >> 2 and a larger z gives
                // left[3] itself.
                const int z = x + 2 * y;
                if (z > 2 * N - 3) v = e.left[N - 1];
                else if (z == 2 * N - 3) v = (e.left[N - 2] + 3 * e.left[N - 1] + 2) >> 2;
                else if ((z & 1) == 0) v = (e.left[y + (x >> 1)] + e.left[y + (x >> 1) + 1] + 1) >> 1;
                else v = (e.left[y + (x >> 1)] + 2 * e.left[y + (x >> 1) + 1] + e.left[y + (x >> 1) + 2] + 2) >> 2;
                break;
            }
            }
            out[y * N + x] = v;
        }
    }
}

// The gradients of plane prediction over a w x h block (16 x 16 luma, 8 x 8
// or 8 x 16 chroma) from its edge: the row above, the column left and the
// corner, whatever the sample type that holds them.
struct PlaneParams {
    // a is the level near the middle of the block, b the slope per column and c the slope per row,
    // all in 1/32 of a sample: users add 16 and shift right by 5.
    int a, b, c;
};
template <typename T>
PlaneParams planeParams(const T *top, const T *left, int corner, int w, int h) {
    // Moves the centre of the differences for a side of 16. The outermost pair is then top[15]
    // against the corner, where a side of 8 pairs top[7] with the corner.
    const int xCF = w == 16 ? 4 : 0, yCF = h == 16 ? 4 : 0;
    // The last pair of each sum reaches index -1, which must give the corner and not the memory
    // before the line.
    auto at = [corner](const T *line, int i) { return i < 0 ? corner : static_cast<int>(line[i]); };
    int hh = 0, vv = 0;
    for (int x = 0; x <= 3 + xCF; ++x) hh += (x + 1) * (at(top, 4 + xCF + x) - at(top, 2 + xCF - x));
    for (int y = 0; y <= 3 + yCF; ++y) vv += (y + 1) * (at(left, 4 + yCF + y) - at(left, 2 + yCF - y));
    // The factors 5 and 34 bring both lengths to the same scale. An edge rising by 2 per sample
    // gives hh = 120 for width 8 and 816 for width 16; both lead to (4080 + 32) >> 6 = 64, which
    // is 2 in units of 1/32.
    return {16 * (left[h - 1] + top[w - 1]), ((w == 16 ? 5 : 34) * hh + 32) >> 6, ((h == 16 ? 5 : 34) * vv + 32) >> 6};
}

// One chroma plane of w 8 and height h (8 or 16) at (px, py).
void predChromaPlane(const KavCMedia_H264IntraCtx_t *s, int plane, uint32_t px, uint32_t py, int h, int mode) {
    const int mid = midValue(s, plane);
    const int half = h / 2;
    int top[8], left[16], corner = mid;
    for (int &v : top) v = mid;
    for (int &v : left) v = mid;
    const bool haveTop = s->intraAvailB;
    // The two halves of the left column are available independently, so one may hold picture
    // samples while the other keeps the filler.
    const bool haveLeft[2] = {s->intraAvailLeft[0], s->intraAvailLeft[1]};
    if (haveTop) readLine(s, plane, px, py - 1, 8, true, top);
    if (haveLeft[0]) readLine(s, plane, px - 1, py, half, false, left);
    if (haveLeft[1]) readLine(s, plane, px - 1, py + static_cast<uint32_t>(half), half, false, left + half);
    if (s->intraAvailD) corner = readSample(s, plane, px - 1, py - 1);

    int pred[8 * 16];
    if (mode == 0) {   // DC per 4x4 block
        for (int yO = 0; yO < h; yO += 4) {
            for (int xO = 0; xO < 8; xO += 4) {
                const bool leftAvail = haveLeft[yO >= half ? 1 : 0];
                int sumTop = 0, sumLeft = 0;
                for (int i = 0; i < 4; ++i) {
                    sumTop += top[xO + i];
                    sumLeft += left[yO + i];
                }
                int v;
                // The top right block looks at the row above first and the left blocks below the
                // first row look at the left column first. The remaining blocks average both sides
                // when both exist.
                const bool preferTop = xO > 0 && yO == 0;
                const bool preferLeft = xO == 0 && yO > 0;
                // When the wanted side is missing the order is left, then above, then the middle
                // value. So a left block in the lower rows still takes the row above if its half
                // of the left column is unavailable.
                if (!preferTop && !preferLeft && haveTop && leftAvail) v = (sumTop + sumLeft + 4) >> 3;
                else if (preferTop && haveTop) v = (sumTop + 2) >> 2;
                else if (leftAvail) v = (sumLeft + 2) >> 2;
                else if (haveTop) v = (sumTop + 2) >> 2;
                else v = mid;
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x) pred[(yO + y) * 8 + xO + x] = v;
            }
        }
    } else if (mode == 1) {
        // Chroma numbers its modes differently from luma: 0 is DC, 1 horizontal, 2 vertical and
        // the rest plane, where luma has vertical at 0, horizontal at 1 and DC at 2.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < 8; ++x) pred[y * 8 + x] = left[y];
    } else if (mode == 2) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < 8; ++x) pred[y * 8 + x] = top[x];
    } else {
        // The vertical centre lies at row 3 of 8 rows but at row 7 of 16; the horizontal one stays
        // at column 3, as the width is 8 either way.
        const int yCF = h == 16 ? 4 : 0;
        const PlaneParams g = planeParams(top, left, corner, 8, h);
        const int max = s->maxSample[plane];
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < 8; ++x)
                pred[y * 8 + x] = clipSample((g.a + g.b * (x - 3) + g.c * (y - 3 - yCF) + 16) >> 5, max);
    }
    writeBlock(s, plane, px, py, 8, h, pred);
}

// ---- 8-bit pictures -----------------------------------------------------------
//
// The edge of an N x N block is kept as one line of bytes, E[-1 .. 3N+1]:
// p[-1, N-1] .. p[-1, 0] at E[0 .. N-1], the corner at E[N], p[0 .. 2N-1, -1]
// at E[N+1 .. 3N], and one repeat at each end (E[-1] = E[0], E[3N+1] = E[3N])
// so that the standard's special cases at the ends of the edge become the
// ordinary three-tap average. Every directional mode then reads its rows as
// windows of two derived lines, the three-tap filtered one (g) and the
// two-tap one (a), which are built once per block and copied row by row.

#if !defined(__SSE2__)
inline uint8_t avg2(int a, int b) { return static_cast<uint8_t>((a + b + 1) >> 1); }
#endif
// Needed in builds with SSE2 as well, because filterLine8 uses it to mend single samples.
inline uint8_t avg3(int a, int b, int c) { return static_cast<uint8_t>((a + 2 * b + c + 2) >> 2); }

// Room for E[-1 .. 3N+1] of an 8x8 block and for the 16-byte loads that
// read the line from E[-1] to E[32]; bytes past E[3N+1] are never used.
constexpr int kLineBytes = 48;

// For N = 4: the left column from bottom to top is E[0 .. 3], the corner E[4], the row above E[5
// .. 8] and the row above right E[9 .. 12], with the repeats at E[-1] and E[13].
template <int N>
struct Line8 {
    uint8_t buf[kLineBytes];   // buf[k + 1] is E[k]
    uint8_t *e() { return buf + 1; }
    const uint8_t *e() const { return buf + 1; }
};

// out[k] = avg3(in[k - 1], in[k], in[k + 1]) and avg2(in[k], in[k + 1]) for
// k = 0 .. n-1, n a multiple of 16. The byte averages round up; the floor of
// the outer pair's average is the rounded one less the odd bit, which keeps
// the three-tap result exact.
template <int n>
void avg3Line(const uint8_t *in, uint8_t *out) {
#if defined(__SSE2__)
    // Reads in[-1] through in[n], so both must be readable. The output must not overlap the input,
    // or the second group of 16 would start from a neighbour that is already filtered.
    for (int k = 0; k < n; k += 16) {
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + k - 1));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + k));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + k + 1));
        // The odd bit matters for l = 0, c = 0, r = 1: the exact result is (0 + 0 + 1 + 2) >> 2 =
        // 0, but averaging the rounded value 1 with c would give 1. Taking the bit off makes the
        // outer average 0 and the result 0.
        const __m128i lr = _mm_sub_epi8(_mm_avg_epu8(l, r), _mm_and_si128(_mm_xor_si128(l, r), _mm_set1_epi8(1)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k), _mm_avg_epu8(lr, c));
    }
#else
    for (int k = 0; k < n; ++k) out[k] = avg3(in[k - 1], in[k], in[k + 1]);
#endif
}

template <int n>
void avg2Line(const uint8_t *in, uint8_t *out) {
#if defined(__SSE2__)
    for (int k = 0; k < n; k += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + k));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + k + 1));
        // No correction is needed here, since the instruction computes (c + r + 1) >> 1 exactly.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k), _mm_avg_epu8(c, r));
    }
#else
    for (int k = 0; k < n; ++k) out[k] = avg2(in[k], in[k + 1]);
#endif
}

template <int N>
void gatherLine8(const uint8_t *p, size_t stride, bool haveTop, bool haveTopRight, bool haveLeft, bool haveCorner,
                 Line8<N> *line) {
    uint8_t *E = line->e();
    const uint8_t *above = p - stride;
    // 128 is the middle value for 8-bit samples, the same filler gatherEdge gets from midValue.
    if (haveTop) std::memcpy(E + N + 1, above, N);
    else std::memset(E + N + 1, 128, N);
    // Repeats the last sample above when the block above right is unavailable, the same rule as in
    // gatherEdge.
    if (haveTopRight) std::memcpy(E + 2 * N + 1, above + N, N);
    else std::memset(E + 2 * N + 1, haveTop ? above[N - 1] : 128, N);
    if (haveLeft) {
        const uint8_t *l = p - 1;
        // The column is stored upside down, so that rising indices go up the left side, over the
        // corner and then along the row above without a break.
        for (int y = 0; y < N; ++y, l += stride) E[N - 1 - y] = *l;
    } else {
        std::memset(E, 128, N);
    }
    E[N] = haveCorner ? above[-1] : 128;
    // The repeats have to come last, as they copy samples set above.
    E[-1] = E[0];
    E[3 * N + 1] = E[3 * N];
}

// The reference sample filtering of the 8x8 prediction on the line: every
// sample through the three-tap filter, then the few whose neighbour is
// missing put back as the standard has them.
void filterLine8(const Line8<8> &in, bool haveTop, bool haveLeft, bool haveCorner, Line8<8> *out) {
    const uint8_t *R = in.e();
    uint8_t *F = out->e();
    // The repeats at both ends make the end samples come out right without special handling: F[24]
    // becomes (R[23] + 3 * R[24] + 2) >> 2, as filter8x8 computes for top[15].
    avg3Line<32>(R, F);
    // A missing side goes back to its unfiltered values, because the filter has mixed the corner
    // into the sample next to it. If the side exists but the corner does not, that sample is
    // counted again in the corner's place.
    if (!haveTop) std::memcpy(F + 9, R + 9, 16);
    else if (!haveCorner) F[9] = avg3(R[9], R[9], R[10]);
    if (!haveLeft) std::memcpy(F, R, 8);
    else if (!haveCorner) F[7] = avg3(R[6], R[7], R[7]);
    // The corner keeps its own value if it is filler or has no real neighbour on either side. With
    // one neighbour it gets weight 3, as in filter8x8.
    if (!haveCorner) F[8] = R[8];
    else if (!haveTop && !haveLeft) F[8] = R[8];
    else if (!haveTop) F[8] = avg3(R[7], R[8], R[8]);
    else if (!haveLeft) F[8] = avg3(R[8], R[8], R[9]);
    // The ends have changed in filtering, so the repeats are made anew: predictLine8 filters this
    // line once more and relies on them.
    F[-1] = F[0];
    F[25] = F[24];
}

template <int N>
void fillRows(uint8_t *dst, size_t stride, const uint8_t *row) {
    for (int y = 0; y < N; ++y, dst += stride) std::memcpy(dst, row, N);
}

// Row y of the block is src + start + y * step (step may be negative).
template <int N>
void windowRows(uint8_t *dst, size_t stride, const uint8_t *src, int start, int step) {
    for (int y = 0; y < N; ++y, dst += stride) std::memcpy(dst, src + start + y * step, N);
}

// Writes straight into the picture. The line must have been gathered before, and for 8x8 blocks
// filtered too; haveTop and haveLeft matter to DC only, since the line already holds filler for
// what is missing.
template <int N>
void predictLine8(uint8_t *dst, size_t stride, const Line8<N> &line, int mode, bool haveTop, bool haveLeft) {
    constexpr int M = N / 2;
    // The highest index used is 3N, by diagonal down left: 12 for N = 4 and 24 for N = 8. The line
    // filters work in groups of 16, hence 16 and 32.
    constexpr int kSpan = N == 4 ? 16 : 32;   // enough of g and a for every mode
    const uint8_t *E = line.e();
    switch (mode) {
    case 0: fillRows<N>(dst, stride, E + N + 1); return;
    case 1:
        for (int y = 0; y < N; ++y, dst += stride) std::memset(dst, E[N - 1 - y], N);
        return;
    case 2: {
        // The base 2 logarithm of N: the shift for one side, with one more when both sides are
        // averaged.
        constexpr int lg = N == 4 ? 2 : 3;
        int sumTop = 0, sumLeft = 0;
        for (int i = 0; i < N; ++i) {
            sumLeft += E[i];
            sumTop += E[N + 1 + i];
        }
        int dc = 128;
        if (haveTop && haveLeft) dc = (sumTop + sumLeft + N) >> (lg + 1);
        else if (haveLeft) dc = (sumLeft + N / 2) >> lg;
        else if (haveTop) dc = (sumTop + N / 2) >> lg;
        for (int y = 0; y < N; ++y, dst += stride) std::memset(dst, dc, N);
        return;
    }
    default: break;
    }
    uint8_t g[static_cast<size_t>(kSpan)], a[static_cast<size_t>(kSpan)];
    avg3Line<kSpan>(E, g);
    switch (mode) {
    // Sample (x, y) is g[N + 2 + x + y], centred on top[x + y + 1]. The last one, g[3N], takes in
    // the repeat at E[3N + 1], which yields the weight 3 that predictNxN handles as a special
    // case.
    case 3: windowRows<N>(dst, stride, g, N + 2, 1); return;    // diagonal down left
    // Sample (x, y) is g[N + x - y]: row 0 starts at the corner and each further row one step down
    // the left column.
    case 4: windowRows<N>(dst, stride, g, N, -1); return;       // diagonal down right
    default: break;
    }
    avg2Line<kSpan>(E, a);
    switch (mode) {
    case 5: {   // vertical right: rows 2k and 2k + 1 are rows 0 and 1 moved right by k
        // The first M - 1 entries are the samples that enter from the left as the rows move right,
        // taken from every other position of the left column. For N = 4 these are g[3] for row 2
        // and g[2] for row 3, centred on left[0] and left[1].
        uint8_t even[static_cast<size_t>(M - 1 + N)], odd[static_cast<size_t>(M - 1 + N)];
        for (int j = 0; j < M - 1; ++j) {
            even[j] = g[N + 1 - 2 * (M - 1 - j)];
            odd[j] = g[N - 2 * (M - 1 - j)];
        }
        std::memcpy(even + M - 1, a + N, N);
        std::memcpy(odd + M - 1, g + N, N);
        // Starting k entries earlier moves the row right by k and brings k of the left column's
        // samples in at its start.
        for (int k = 0; k < M; ++k, dst += 2 * stride) {
            std::memcpy(dst, even + M - 1 - k, N);
            std::memcpy(dst + stride, odd + M - 1 - k, N);
        }
        return;
    }
    case 6: {   // horizontal down: row y is row y - 1 moved right by two
        // Interleaves two-tap and three-tap values up the left column, then continues along the
        // row above. For N = 4 row 0 starts at d[6] and reads a[3], g[4], g[5], g[6]; the bottom
        // row starts at d[0].
        uint8_t d[static_cast<size_t>(3 * N)];
        for (int j = 0; j < N; ++j) {
            d[2 * j] = a[j];
            d[2 * j + 1] = g[j + 1];
        }
        std::memcpy(d + 2 * N, g + N + 1, N);
        windowRows<N>(dst, stride, d, 2 * (N - 1), -2);
        return;
    }
    case 7:   // vertical left
        // Each pair of rows starts one sample further right along the row above: the even row from
        // the two-tap line, the odd row from the three-tap line.
        for (int k = 0; k < M; ++k, dst += 2 * stride) {
            std::memcpy(dst, a + N + 1 + k, N);
            std::memcpy(dst + stride, g + N + 2 + k, N);
        }
        return;
    default: {   // horizontal up: row y is row y - 1 moved left by two
        // Interleaved values going down the left column. The last pair uses g[0], where the repeat
        // at E[-1] gives left[N - 1] its weight of 3.
        uint8_t d[static_cast<size_t>(3 * N - 2)];
        for (int k = 0; k < N - 1; ++k) {
            d[2 * k] = a[N - 2 - k];
            d[2 * k + 1] = g[N - 2 - k];
        }
        // Past the end of the column the bottom left sample is repeated N times, so the last row,
        // which starts at 2N - 2, consists of it alone.
        std::memset(d + 2 * N - 2, E[0], N);
        windowRows<N>(dst, stride, d, 0, 2);
        return;
    }
    }
}

// Plane prediction of a W-wide block of 8-bit samples, in 16-bit lanes:
// every intermediate of the standard's sum stays within 16 bits at 8 bits.
template <int W>
void planeRows8(uint8_t *dst, size_t stride, int h, int a, int b, int c, int xC, int yC) {
#if defined(__SSE2__)
    // For 16 x 16 the sums reach at most 36 * 255 = 9180, so b and c lie within -717 .. 717. With
    // a at most 16 * 510 = 8160, the largest value is 8160 + 2 * 8 * 717 + 16 = 19648, which fits
    // a signed 16-bit lane.
    const __m128i step = _mm_set1_epi16(static_cast<int16_t>(c));
    const __m128i ramp = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    const __m128i bv = _mm_set1_epi16(static_cast<int16_t>(b));
    // Holds the unshifted values of row 0 with the rounding 16 included, so each later row takes
    // just one addition of c. An edge of all 100s gives a = 3200, b = c = 0 and (3200 + 16) >> 5 =
    // 100.
    __m128i row0 = _mm_add_epi16(_mm_set1_epi16(static_cast<int16_t>(a - b * xC - c * yC + 16)), _mm_mullo_epi16(ramp, bv));
    if (W == 8) {
        for (int y = 0; y < h; ++y, dst += stride) {
            // The pack saturates signed words to 0 .. 255, which does the work of clipSample. Only
            // the low eight bytes are stored, so the second operand does not matter.
            _mm_storel_epi64(reinterpret_cast<__m128i *>(dst), _mm_packus_epi16(_mm_srai_epi16(row0, 5), row0));
            row0 = _mm_add_epi16(row0, step);
        }
    } else {
        // Columns 8 to 15 are columns 0 to 7 plus eight times the horizontal slope.
        __m128i row1 = _mm_add_epi16(row0, _mm_slli_epi16(bv, 3));
        for (int y = 0; y < h; ++y, dst += stride) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_packus_epi16(_mm_srai_epi16(row0, 5), _mm_srai_epi16(row1, 5)));
            row0 = _mm_add_epi16(row0, step);
            row1 = _mm_add_epi16(row1, step);
        }
    }
#else
    int16_t row[static_cast<size_t>(W)];
    for (int x = 0; x < W; ++x) row[x] = static_cast<int16_t>(a + b * (x - xC) - c * yC + 16);
    for (int y = 0; y < h; ++y, dst += stride) {
        for (int x = 0; x < W; ++x) {
            const int v = row[x] >> 5;
            dst[x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
            row[x] = static_cast<int16_t>(row[x] + c);
        }
    }
#endif
}

// One chroma plane, h rows as a constant so that every loop unrolls.
template <int h>
void predChromaPlane8(const KavCMedia_H264IntraCtx_t *s, int plane, uint32_t px, uint32_t py, int mode) {
    const size_t stride = s->strides[plane];
    uint8_t *p = s->planes[plane] + static_cast<size_t>(py) * stride + px;
    const int half = h / 2;
    const bool haveTop = s->intraAvailB;
    const bool haveLeft[2] = {s->intraAvailLeft[0], s->intraAvailLeft[1]};
    uint8_t top[8], left[16];
    if (haveTop) std::memcpy(top, p - stride, 8);
    else std::memset(top, 128, 8);
    // Vertical prediction needs nothing of the left column, so it leaves before that is read.
    if (mode == 2) {
        fillRows<8>(p, stride, top);
        // fillRows<8> writes a square of 8 rows, so a plane of 16 rows takes a second call.
        if (h == 16) fillRows<8>(p + 8 * stride, stride, top);
        return;
    }
    for (int part = 0; part < 2; ++part) {
        uint8_t *l = left + part * half;
        if (!haveLeft[part]) {
            std::memset(l, 128, static_cast<size_t>(half));
            continue;
        }
        // Points at the column just left of the block, in the first row of this half.
        const uint8_t *q = p + static_cast<size_t>(part * half) * stride - 1;
        for (int y = 0; y < half; ++y, q += stride) l[y] = *q;
    }
    if (mode == 0) {   // DC per 4x4 block
        const int sumTop0 = top[0] + top[1] + top[2] + top[3], sumTop1 = top[4] + top[5] + top[6] + top[7];
        for (int yO = 0; yO < h; yO += 4) {
            const bool haveL = haveLeft[yO >= half ? 1 : 0];
            const int sumLeft = left[yO] + left[yO + 1] + left[yO + 2] + left[yO + 3];
            // The left block of each row but the first prefers the left
            // column, the right block of the first row the row above; the
            // others take both when they can.
            int v0, v1;
            // For 8 rows with 100s above and 60s left, the upper blocks get (400 + 240 + 4) >> 3 =
            // 80 and (400 + 2) >> 2 = 100, the lower ones (240 + 2) >> 2 = 60 and 80.
            if (haveTop && haveL) {
                v0 = yO == 0 ? (sumTop0 + sumLeft + 4) >> 3 : (sumLeft + 2) >> 2;
                v1 = yO == 0 ? (sumTop1 + 2) >> 2 : (sumTop1 + sumLeft + 4) >> 3;
            } else if (haveL) {
                v0 = v1 = (sumLeft + 2) >> 2;
            } else if (haveTop) {
                v0 = (sumTop0 + 2) >> 2;
                v1 = (sumTop1 + 2) >> 2;
            } else {
                v0 = v1 = 128;
            }
            uint8_t row[8];
            std::memset(row, v0, 4);
            std::memset(row + 4, v1, 4);
            uint8_t *d = p + static_cast<size_t>(yO) * stride;
            for (int y = 0; y < 4; ++y, d += stride) std::memcpy(d, row, 8);
        }
    } else if (mode == 1) {
        for (int y = 0; y < h; ++y) std::memset(p + static_cast<size_t>(y) * stride, left[y], 8);
    } else {
        // The stride is unsigned, so it is converted to a signed type before it is negated.
        const int corner = s->intraAvailD ? p[-static_cast<ptrdiff_t>(stride) - 1] : 128;
        const PlaneParams g = planeParams(top, left, corner, 8, h);
        planeRows8<8>(p, stride, h, g.a, g.b, g.c, 3, h == 16 ? 7 : 3);
    }
}

void pred16x16Plane8(const KavCMedia_H264IntraCtx_t *s, int plane, int mode) {
    const size_t stride = s->strides[plane];
    uint8_t *p = s->planes[plane] + static_cast<size_t>(16 * s->mbY) * stride + 16 * s->mbX;
    // 16x16 prediction takes the left column as a whole, with a single flag, unlike the 4x4, 8x8
    // and chroma predictions, which look at its halves separately.
    const bool haveTop = s->intraAvailB, haveLeft = s->intraAvailA;
    uint8_t top[16], left[16];
    if (haveTop) std::memcpy(top, p - stride, 16);
    else std::memset(top, 128, 16);
    if (haveLeft) {
        const uint8_t *q = p - 1;
        for (int y = 0; y < 16; ++y, q += stride) left[y] = *q;
    } else {
        std::memset(left, 128, 16);
    }
    if (mode == 0) {
        fillRows<16>(p, stride, top);
    } else if (mode == 1) {
        for (int y = 0; y < 16; ++y, p += stride) std::memset(p, left[y], 16);
    } else if (mode == 2) {
        int sumTop = 0, sumLeft = 0;
        for (int i = 0; i < 16; ++i) {
            sumTop += top[i];
            sumLeft += left[i];
        }
        int dc = 128;
        if (haveTop && haveLeft) dc = (sumTop + sumLeft + 16) >> 5;
        else if (haveLeft) dc = (sumLeft + 8) >> 4;
        else if (haveTop) dc = (sumTop + 8) >> 4;
        for (int y = 0; y < 16; ++y, p += stride) std::memset(p, dc, 16);
    } else {
        const int corner = s->intraAvailD ? p[-static_cast<ptrdiff_t>(stride) - 1] : 128;
        const PlaneParams g = planeParams(top, left, corner, 16, 16);
        planeRows8<16>(p, stride, 16, g.a, g.b, g.c, 7, 7);
    }
}

}  // namespace

// Predicts one block into the picture. Later blocks of the macroblock read this one's samples as
// neighbours, so the blocks must be predicted and reconstructed one after another in decoding
// order. Positions are scaled for luma, so a chroma plane fits only when it has luma's size.
void KavCMedia_H264Intra_pred4x4(const KavCMedia_H264IntraCtx_t *s, int plane, uint32_t x4, uint32_t y4, int mode) {
    const uint32_t bx = 16 * s->mbX + 4 * x4, by = 16 * s->mbY + 4 * y4;
    // Inside the macroblock the left block is already decoded. At its left edge, rows 0 and 1
    // depend on the upper half of the left column and rows 2 and 3 on the lower half.
    const bool haveLeft = x4 > 0 ? true : s->intraAvailLeft[y4 / 2];
    const bool haveTop = y4 > 0 ? true : s->intraAvailB;
    bool haveTopRight;
    // In the first row the block above right lies in the macroblock above, or for the last column
    // in the one above right. In lower rows it must come earlier in decoding order: block (0, 1)
    // has index 2 and finds index 1, but (1, 1) has index 3 and would need index 4. For the last
    // column it lies in the next macroblock, not decoded yet.
    if (y4 == 0) haveTopRight = x4 < 3 ? s->intraAvailB : s->intraAvailC;
    else haveTopRight = x4 != 3 && blkIdxOf(x4 + 1, y4 - 1) < blkIdxOf(x4, y4);
    bool haveCorner;
    // On the left edge the corner is sample 4 * y4 - 1 of the left column. For y4 = 2 that is
    // sample 7, still in the upper half, although the block's own left neighbours are in the lower
    // half.
    if (x4 > 0 && y4 > 0) haveCorner = true;
    else if (x4 > 0) haveCorner = s->intraAvailB;
    else if (y4 > 0) haveCorner = s->intraAvailLeft[(4 * y4 - 1) >> 3];
    else haveCorner = s->intraAvailD;
    if (!s->highBitDepth) {
        const size_t stride = s->strides[plane];
        uint8_t *p = s->planes[plane] + static_cast<size_t>(by) * stride + bx;
        Line8<4> line;
        gatherLine8(p, stride, haveTop, haveTopRight, haveLeft, haveCorner, &line);
        predictLine8(p, stride, line, mode, haveTop, haveLeft);
        return;
    }
    Edge<4> e;
    gatherEdge(s, plane, bx, by, haveTop, haveTopRight, haveLeft, haveCorner, &e);
    int pred[16];
    predictNxN(e, mode, midValue(s, plane), pred);
    writeBlock(s, plane, bx, by, 4, 4, pred);
}

void KavCMedia_H264Intra_pred8x8(const KavCMedia_H264IntraCtx_t *s, int plane, uint32_t x8, uint32_t y8, int mode) {
    const uint32_t bx = 16 * s->mbX + 8 * x8, by = 16 * s->mbY + 8 * y8;
    const bool haveLeft = x8 > 0 ? true : s->intraAvailLeft[y8];
    const bool haveTop = y8 > 0 ? true : s->intraAvailB;
    bool haveTopRight, haveCorner;
    // In the lower row the left block has the upper right block above right of it, already
    // decoded. The right block would need the next macroblock.
    if (y8 == 0) haveTopRight = x8 == 0 ? s->intraAvailB : s->intraAvailC;
    else haveTopRight = x8 == 0;
    // For the lower left block the corner is sample 7 of the left column, which belongs to the
    // upper half, hence index 0.
    if (x8 == 0 && y8 == 0) haveCorner = s->intraAvailD;
    else if (y8 == 0) haveCorner = s->intraAvailB;
    else if (x8 == 0) haveCorner = s->intraAvailLeft[0];
    else haveCorner = true;
    if (!s->highBitDepth) {
        const size_t stride = s->strides[plane];
        uint8_t *p = s->planes[plane] + static_cast<size_t>(by) * stride + bx;
        Line8<8> raw, line;
        gatherLine8(p, stride, haveTop, haveTopRight, haveLeft, haveCorner, &raw);
        // The 8x8 prediction uses filtered neighbours in each of its modes, DC included, so this
        // step comes before predictLine8 whatever the mode.
        filterLine8(raw, haveTop, haveLeft, haveCorner, &line);
        predictLine8(p, stride, line, mode, haveTop, haveLeft);
        return;
    }
    Edge<8> e;
    gatherEdge(s, plane, bx, by, haveTop, haveTopRight, haveLeft, haveCorner, &e);
    // Must run on the gathered edge before prediction; it is the counterpart of filterLine8 for
    // samples wider than 8 bits.
    filter8x8(&e);
    int pred[64];
    predictNxN(e, mode, midValue(s, plane), pred);
    writeBlock(s, plane, bx, by, 8, 8, pred);
}

void KavCMedia_H264Intra_pred16x16(const KavCMedia_H264IntraCtx_t *s, int plane, int mode) {
    if (!s->highBitDepth) {
        pred16x16Plane8(s, plane, mode);
        return;
    }
    // Like the 4x4 and 8x8 functions this scales positions by 16 for whichever plane is given, so
    // chroma planes must have luma's size here.
    const uint32_t bx = 16 * s->mbX, by = 16 * s->mbY;
    const int mid = midValue(s, plane);
    int top[16], left[16], corner = mid;
    for (int &v : top) v = mid;
    for (int &v : left) v = mid;
    const bool haveTop = s->intraAvailB, haveLeft = s->intraAvailA;
    if (haveTop) readLine(s, plane, bx, by - 1, 16, true, top);
    if (haveLeft) readLine(s, plane, bx - 1, by, 16, false, left);
    if (s->intraAvailD) corner = readSample(s, plane, bx - 1, by - 1);
    int dc = mid;
    if (mode == 2) {
        int sumTop = 0, sumLeft = 0;
        for (int i = 0; i < 16; ++i) {
            sumTop += top[i];
            sumLeft += left[i];
        }
        // Both sides make 32 samples, hence a shift of 5; one side alone makes 16 and a shift of
        // 4.
        if (haveTop && haveLeft) dc = (sumTop + sumLeft + 16) >> 5;
        else if (haveLeft) dc = (sumLeft + 8) >> 4;
        else if (haveTop) dc = (sumTop + 8) >> 4;
    }
    int pred[256];
    // One loop per mode, which the compiler vectorises.
    if (mode == 0) {
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) pred[y * 16 + x] = top[x];
    } else if (mode == 1) {
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) pred[y * 16 + x] = left[y];
    } else if (mode == 2) {
        for (int &v : pred) v = dc;
    } else {
        const PlaneParams g = planeParams(top, left, corner, 16, 16);
        const int max = s->maxSample[plane];
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                pred[y * 16 + x] = clipSample((g.a + g.b * (x - 7) + g.c * (y - 7) + 16) >> 5, max);
    }
    writeBlock(s, plane, bx, by, 16, 16, pred);
}

void KavCMedia_H264Intra_predChroma(const KavCMedia_H264IntraCtx_t *s, int mode) {
    // A vertical shift of 1 gives 8 rows and 0 gives 16. The width is fixed at 8, so this covers
    // chroma of half width (4:2:0 and 4:2:2).
    const int h = 16 >> s->chromaShiftY;
    const uint32_t px = 8 * s->mbX, py = static_cast<uint32_t>(h) * s->mbY;
    if (!s->highBitDepth) {
        // The height is a template argument of the 8-bit version, so it is chosen here once.
        // Planes 1 and 2 share the same mode.
        if (h == 16) {
            predChromaPlane8<16>(s, 1, px, py, mode);
            predChromaPlane8<16>(s, 2, px, py, mode);
        } else {
            predChromaPlane8<8>(s, 1, px, py, mode);
            predChromaPlane8<8>(s, 2, px, py, mode);
        }
        return;
    }
    predChromaPlane(s, 1, px, py, h, mode);
    predChromaPlane(s, 2, px, py, h, mode);
}
