// kavCMedia/h264/KavCMediaH264Intra.cpp
#include "kavCMedia/h264/KavCMediaH264Intra.h"

#include <cstddef>
#include <cstring>

namespace {

inline int midValue(const KavCMedia_H264IntraCtx_t *s, int plane) { return 1 << (s->bitDepth[plane] - 1); }
inline int clipSample(int v, int max) { return v < 0 ? 0 : (v > max ? max : v); }

// Decoding order index of the 4x4 block at column x4, row y4.
inline uint32_t blkIdxOf(uint32_t x4, uint32_t y4) {
    return 8 * (y4 >> 1) + 4 * (x4 >> 1) + 2 * (y4 & 1) + (x4 & 1);
}

inline int readSample(const KavCMedia_H264IntraCtx_t *s, int plane, uint32_t x, uint32_t y) {
    const size_t at = static_cast<size_t>(y) * s->strides[plane] + x;
    if (s->highBitDepth) return reinterpret_cast<const uint16_t *>(s->planes[plane])[at];
    return s->planes[plane][at];
}

// Reads n samples of a row (dx = 1) or a column (dx = 0) starting at (x, y).
void readLine(const KavCMedia_H264IntraCtx_t *s, int plane, uint32_t x, uint32_t y, int n, bool row, int *out) {
    const size_t stride = s->strides[plane];
    size_t at = static_cast<size_t>(y) * stride + x;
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
    for (int r = 0; r < h; ++r, p += stride, src += W)
        for (int c = 0; c < W; ++c) p[c] = static_cast<Sample>(src[c]);
}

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
    int top[static_cast<size_t>(2 * N)];
    int left[static_cast<size_t>(N)];
    int corner;
    bool haveTop, haveLeft, haveCorner;
};

template <int N>
void gatherEdge(const KavCMedia_H264IntraCtx_t *s, int plane, uint32_t bx, uint32_t by, bool haveTop,
                bool haveTopRight, bool haveLeft, bool haveCorner, Edge<N> *e) {
    const int mid = midValue(s, plane);
    for (int &v : e->top) v = mid;
    for (int &v : e->left) v = mid;
    e->corner = mid;
    e->haveTop = haveTop;
    e->haveLeft = haveLeft;
    e->haveCorner = haveCorner;
    if (haveTop) readLine(s, plane, bx, by - 1, N, true, e->top);
    if (haveTopRight) readLine(s, plane, bx + N, by - 1, N, true, e->top + N);
    else if (haveTop)
        for (int i = N; i < 2 * N; ++i) e->top[i] = e->top[N - 1];
    if (haveLeft) readLine(s, plane, bx - 1, by, N, false, e->left);
    if (haveCorner) e->corner = readSample(s, plane, bx - 1, by - 1);
}

// Reference sample filtering of the 8x8 prediction.
void filter8x8(Edge<8> *e) {
    int top[16], left[8], corner = e->corner;
    if (e->haveTop) {
        top[0] = e->haveCorner ? (e->corner + 2 * e->top[0] + e->top[1] + 2) >> 2 : (3 * e->top[0] + e->top[1] + 2) >> 2;
        for (int x = 1; x < 15; ++x) top[x] = (e->top[x - 1] + 2 * e->top[x] + e->top[x + 1] + 2) >> 2;
        top[15] = (e->top[14] + 3 * e->top[15] + 2) >> 2;
    }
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
                dc = (sum + N) >> (N == 4 ? 3 : 4);
            } else if (e.haveLeft) {
                for (int i = 0; i < N; ++i) sum += e.left[i];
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
                if (x == N - 1 && y == N - 1) v = (T(2 * N - 2) + 3 * T(2 * N - 1) + 2) >> 2;
                else v = (T(x + y) + 2 * T(x + y + 1) + T(x + y + 2) + 2) >> 2;
                break;
            case 4:   // diagonal down right
                if (x > y) v = (T(x - y - 2) + 2 * T(x - y - 1) + T(x - y) + 2) >> 2;
                else if (x < y) v = (L(y - x - 2) + 2 * L(y - x - 1) + L(y - x) + 2) >> 2;
                else v = (T(0) + 2 * e.corner + L(0) + 2) >> 2;
                break;
            case 5: {  // vertical right
                const int z = 2 * x - y;
                if (z >= 0 && (z & 1) == 0) v = (T(x - (y >> 1) - 1) + T(x - (y >> 1)) + 1) >> 1;
                else if (z >= 0) v = (T(x - (y >> 1) - 2) + 2 * T(x - (y >> 1) - 1) + T(x - (y >> 1)) + 2) >> 2;
                else if (z == -1) v = (L(0) + 2 * e.corner + T(0) + 2) >> 2;
                else v = (L(y - 2 * x - 1) + 2 * L(y - 2 * x - 2) + L(y - 2 * x - 3) + 2) >> 2;
                break;
            }
            case 6: {  // horizontal down
                const int z = 2 * y - x;
                if (z >= 0 && (z & 1) == 0) v = (L(y - (x >> 1) - 1) + L(y - (x >> 1)) + 1) >> 1;
                else if (z >= 0) v = (L(y - (x >> 1) - 2) + 2 * L(y - (x >> 1) - 1) + L(y - (x >> 1)) + 2) >> 2;
                else if (z == -1) v = (L(0) + 2 * e.corner + T(0) + 2) >> 2;
                else v = (T(x - 2 * y - 1) + 2 * T(x - 2 * y - 2) + T(x - 2 * y - 3) + 2) >> 2;
                break;
            }
            case 7:   // vertical left
                if ((y & 1) == 0) v = (T(x + (y >> 1)) + T(x + (y >> 1) + 1) + 1) >> 1;
                else v = (T(x + (y >> 1)) + 2 * T(x + (y >> 1) + 1) + T(x + (y >> 1) + 2) + 2) >> 2;
                break;
            default: {  // 8, horizontal up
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

// One chroma plane of w 8 and height h (8 or 16) at (px, py).
void predChromaPlane(const KavCMedia_H264IntraCtx_t *s, int plane, uint32_t px, uint32_t py, int h, int mode) {
    const int mid = midValue(s, plane);
    const int half = h / 2;
    int top[8], left[16], corner = mid;
    for (int &v : top) v = mid;
    for (int &v : left) v = mid;
    const bool haveTop = s->intraAvailB;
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
                const bool preferTop = xO > 0 && yO == 0;
                const bool preferLeft = xO == 0 && yO > 0;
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
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < 8; ++x) pred[y * 8 + x] = left[y];
    } else if (mode == 2) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < 8; ++x) pred[y * 8 + x] = top[x];
    } else {
        const int yCF = h == 16 ? 4 : 0;
        auto T = [&](int x) { return x < 0 ? corner : top[x]; };
        auto L = [&](int y) { return y < 0 ? corner : left[y]; };
        int hh = 0, vv = 0;
        for (int x = 0; x <= 3; ++x) hh += (x + 1) * (T(4 + x) - T(2 - x));
        for (int y = 0; y <= 3 + yCF; ++y) vv += (y + 1) * (L(4 + yCF + y) - L(2 + yCF - y));
        const int a = 16 * (left[h - 1] + top[7]);
        const int b = (34 * hh + 32) >> 6;
        const int c = ((h == 16 ? 5 : 34) * vv + 32) >> 6;
        const int max = s->maxSample[plane];
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < 8; ++x) pred[y * 8 + x] = clipSample((a + b * (x - 3) + c * (y - 3 - yCF) + 16) >> 5, max);
    }
    writeBlock(s, plane, px, py, 8, h, pred);
}

}  // namespace

void KavCMedia_H264Intra_pred4x4(const KavCMedia_H264IntraCtx_t *s, int plane, uint32_t x4, uint32_t y4, int mode) {
    const uint32_t bx = 16 * s->mbX + 4 * x4, by = 16 * s->mbY + 4 * y4;
    const bool haveLeft = x4 > 0 ? true : s->intraAvailLeft[y4 / 2];
    const bool haveTop = y4 > 0 ? true : s->intraAvailB;
    bool haveTopRight;
    if (y4 == 0) haveTopRight = x4 < 3 ? s->intraAvailB : s->intraAvailC;
    else haveTopRight = x4 != 3 && blkIdxOf(x4 + 1, y4 - 1) < blkIdxOf(x4, y4);
    bool haveCorner;
    if (x4 > 0 && y4 > 0) haveCorner = true;
    else if (x4 > 0) haveCorner = s->intraAvailB;
    else if (y4 > 0) haveCorner = s->intraAvailLeft[(4 * y4 - 1) >> 3];
    else haveCorner = s->intraAvailD;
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
    if (y8 == 0) haveTopRight = x8 == 0 ? s->intraAvailB : s->intraAvailC;
    else haveTopRight = x8 == 0;
    if (x8 == 0 && y8 == 0) haveCorner = s->intraAvailD;
    else if (y8 == 0) haveCorner = s->intraAvailB;
    else if (x8 == 0) haveCorner = s->intraAvailLeft[0];
    else haveCorner = true;
    Edge<8> e;
    gatherEdge(s, plane, bx, by, haveTop, haveTopRight, haveLeft, haveCorner, &e);
    filter8x8(&e);
    int pred[64];
    predictNxN(e, mode, midValue(s, plane), pred);
    writeBlock(s, plane, bx, by, 8, 8, pred);
}

void KavCMedia_H264Intra_pred16x16(const KavCMedia_H264IntraCtx_t *s, int plane, int mode) {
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
        if (haveTop && haveLeft) dc = (sumTop + sumLeft + 16) >> 5;
        else if (haveLeft) dc = (sumLeft + 8) >> 4;
        else if (haveTop) dc = (sumTop + 8) >> 4;
    }
    if (mode <= 2 && !s->highBitDepth) {
        // The fills of 8-bit pictures go straight into the picture's rows.
        const size_t stride = s->strides[plane];
        uint8_t *p = s->planes[plane] + static_cast<size_t>(by) * stride + bx;
        if (mode == 0) {
            uint8_t row[16];
            for (int x = 0; x < 16; ++x) row[x] = static_cast<uint8_t>(top[x]);
            for (size_t y = 0; y < 16; ++y) std::memcpy(p + y * stride, row, sizeof(row));
        } else {
            for (size_t y = 0; y < 16; ++y) std::memset(p + y * stride, mode == 1 ? left[y] : dc, 16);
        }
        return;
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
        auto T = [&](int x) { return x < 0 ? corner : top[x]; };
        auto L = [&](int y) { return y < 0 ? corner : left[y]; };
        int hh = 0, vv = 0;
        for (int i = 0; i <= 7; ++i) {
            hh += (i + 1) * (T(8 + i) - T(6 - i));
            vv += (i + 1) * (L(8 + i) - L(6 - i));
        }
        const int a = 16 * (left[15] + top[15]);
        const int b = (5 * hh + 32) >> 6, c = (5 * vv + 32) >> 6;
        const int max = s->maxSample[plane];
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) pred[y * 16 + x] = clipSample((a + b * (x - 7) + c * (y - 7) + 16) >> 5, max);
    }
    writeBlock(s, plane, bx, by, 16, 16, pred);
}

void KavCMedia_H264Intra_predChroma(const KavCMedia_H264IntraCtx_t *s, int mode) {
    const int h = 16 >> s->chromaShiftY;
    const uint32_t px = 8 * s->mbX, py = static_cast<uint32_t>(h) * s->mbY;
    predChromaPlane(s, 1, px, py, h, mode);
    predChromaPlane(s, 2, px, py, h, mode);
}
