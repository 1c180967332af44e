// tests/kavCMedia/h264/KavCMediaH264Dsp_test.cpp
#include "kavCMedia/h264/KavCMediaH264Dsp.h"
#include "kavCMedia/h264/KavCMediaH264Transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// A picture area with a margin, as int samples, from which both halves of
// the table get their own typed copies.
struct Area {
    // The margin must cover the furthest sample a filter reads outside the block. The six-tap luma
    // filter reaches 2 back and 3 forward, and the chroma one 1 forward, so 4 is enough. A smaller
    // value would send lumaRef outside the vector.
    static constexpr int kMargin = 4;
    int w, h, stride;
    std::vector<int> s;
    // The initialisers run in declaration order, so stride is ready when the size of s is computed
    // from it. Moving s ahead of stride in the struct would break this.
    Area(int width, int height) : w(width), h(height), stride(width + 2 * kMargin), s(static_cast<size_t>(stride * (height + 2 * kMargin))) {}
    // Coordinates are relative to the block, so x may run from -4 to w + 3 and y from -4 to h + 3.
    // There is no bounds check. With w = 4 the stride is 12 and at(0, 0) is element 4 * 12 + 4 =
    // 52.
    int &at(int x, int y) { return s[static_cast<size_t>((y + kMargin) * stride + x + kMargin)]; }
    int at(int x, int y) const { return s[static_cast<size_t>((y + kMargin) * stride + x + kMargin)]; }
    // The cast keeps just the low bits when T is too narrow. A uint8_t copy of samples deeper than
    // 8 bits is therefore wrapped, and the tests use that copy at depth 8 alone.
    template <typename T>
    std::vector<T> as() const {
        std::vector<T> out(s.size());
        for (size_t i = 0; i < s.size(); ++i) out[i] = static_cast<T>(s[i]);
        return out;
    }
    // Offset of at(0, 0) from the start of the storage. Added to data() of an as() copy, it gives
    // the kernels a pointer with readable samples on all four sides.
    ptrdiff_t origin() const { return static_cast<ptrdiff_t>(kMargin * stride + kMargin); }
};

// Random content that often sits at the extremes, so that every clip fires.
void fill(Area &a, std::mt19937 &rng, int max, int mode) {
    // The margin is filled as well as the block, so filter taps that fall outside the block see
    // varied samples and not zeros.
    for (int &v : a.s) {
        switch (mode) {
        case 0: v = static_cast<int>(rng() % static_cast<uint32_t>(max + 1)); break;
        // Only 0 and max occur here, which drives the six-tap sums past both ends. For max 255 the
        // largest sum is 42 * 255 = 10710, giving 335 after rounding, and the smallest is -10 *
        // 255 = -2550, giving -80.
        case 1: v = (rng() & 1) ? max : 0; break;
        default: v = static_cast<int>(rng() % 3) == 0 ? max : static_cast<int>(rng() % static_cast<uint32_t>(max / 8 + 1)); break;
        }
    }
}

int clipR(int v, int max) { return std::min(std::max(v, 0), max); }

// ---- luma interpolation, sample by sample from the standard's equations ----

int lumaRef(const Area &a, int x, int y, int xFrac, int yFrac, int max) {
    auto P = [&](int xx, int yy) { return a.at(xx, yy); };
    // The sum is left unrounded and unclipped, because j needs it at full precision. The taps add
    // up to 32, so b and hh bring it back to sample scale with + 16 and >> 5.
    auto b1 = [&](int xx, int yy) {
        return P(xx - 2, yy) - 5 * P(xx - 1, yy) + 20 * P(xx, yy) + 20 * P(xx + 1, yy) - 5 * P(xx + 2, yy) + P(xx + 3, yy);
    };
    auto h1 = [&](int xx, int yy) {
        return P(xx, yy - 2) - 5 * P(xx, yy - 1) + 20 * P(xx, yy) + 20 * P(xx, yy + 1) - 5 * P(xx, yy + 2) + P(xx, yy + 3);
    };
    auto b = [&](int xx, int yy) { return clipR((b1(xx, yy) + 16) >> 5, max); };
    auto hh = [&](int xx, int yy) { return clipR((h1(xx, yy) + 16) >> 5, max); };
    // j from the vertical intermediates filtered across (the kernel goes the other way).
    const int j1 = h1(x - 2, y) - 5 * h1(x - 1, y) + 20 * h1(x, y) + 20 * h1(x + 1, y) - 5 * h1(x + 2, y) + h1(x + 3, y);
    // Two passes multiply the scale by 32 * 32 = 1024, hence + 512 and >> 10. Rounding and
    // clipping happen once, at the end; clipping the intermediates first would give different
    // results.
    const int j = clipR((j1 + 512) >> 10, max);
    const int G = P(x, y), H = P(x + 1, y), M = P(x, y + 1);
    // s is the horizontal half sample one row down and m the vertical one a column to the right.
    // They are computed for every position, even a whole-sample one, so the source always needs
    // the full margin.
    const int bb = b(x, y), h = hh(x, y), s = b(x, y + 1), m = hh(x + 1, y);
    // The average rounds halves up: av(3, 4) is 4.
    auto av = [](int p, int q) { return (p + q + 1) >> 1; };
    // Here xFrac is the high part of the index. For example xFrac 2 and yFrac 1 give case 9, the
    // average of bb and j.
    switch (xFrac * 4 + yFrac) {   // (xFrac, yFrac) as in the standard's table
    case 0: return G;
    case 1: return av(G, h);     // d
    case 2: return h;            // h
    case 3: return av(M, h);     // n
    case 4: return av(G, bb);    // a
    case 5: return av(bb, h);    // e
    case 6: return av(h, j);     // i
    case 7: return av(h, s);     // p
    case 8: return bb;           // b
    case 9: return av(bb, j);    // f
    case 10: return j;           // j
    case 11: return av(j, s);    // q
    case 12: return av(H, bb);   // c
    case 13: return av(bb, m);   // g
    case 14: return av(j, m);    // k
    default: return av(m, s);    // r
    }
}

const KavCMedia_H264Dsp_t &scalar() {
    // One table serves all the tests that call this. It is filled on the first call and handed out
    // as const, so no test can alter it for another through this reference.
    static KavCMedia_H264Dsp_t t;
    static bool done = false;
    if (!done) {
        KavCMedia_H264Dsp_initScalar(&t);
        done = true;
    }
    return t;
}

const int kSizes[] = {1, 2, 4, 8, 16};

TEST(KavCMediaH264Dsp, LumaQpelMatchesTheStandardAtEveryPositionSizeAndDepth) {
    // The seed is fixed, so each run draws the same blocks and a failure can be reproduced from
    // the printed depth, size and position. Adding or removing a draw changes all the data after
    // it.
    std::mt19937 rng(21);
    const KavCMedia_H264Dsp_t &d = scalar();
    for (int depth = 8; depth <= 14; ++depth) {
        // The largest sample value at this depth: 255 for 8 bits, 16383 for 14.
        const int max = (1 << depth) - 1;
        for (int half = 0; half < 2; ++half) {
            if (half == 0 && depth != 8) continue;   // the byte half serves 8 bits only
            for (int w : kSizes)
                for (int h : kSizes) {
                    // Blocks 1 or 2 wide and at least 4 high are dropped on an odd draw, about
                    // half the time, to shorten the run. The draw happens for those shapes alone,
                    // because && stops early.
                    if (w < 4 && h >= 4 && w != h && rng() % 2) continue;
                    Area src(w, h);
                    fill(src, rng, max, static_cast<int>(rng() % 3));
                    for (int f = 0; f < 16; ++f) {
                        // f packs the fractions the other way round from lumaRef's switch, with
                        // xFrac in the low bits. f = 9 means xFrac 1 and yFrac 2, which is case 6
                        // there. All 16 pairs are still visited.
                        const int xFrac = f & 3, yFrac = f >> 2;
                        std::vector<int> got(static_cast<size_t>(w * h));
                        if (half == 0) {
                            const std::vector<uint8_t> s8 = src.as<uint8_t>();
                            // The destination is packed, with a stride of w and no margin, while
                            // the source keeps the wider stride of the area. This makes a mix-up
                            // of the two strides show.
                            std::vector<uint8_t> dst(static_cast<size_t>(w * h));
                            d.lumaQpel(dst.data(), w, s8.data() + src.origin(), src.stride, w, h, xFrac, yFrac);
                            std::copy(dst.begin(), dst.end(), got.begin());
                        } else {
                            const std::vector<uint16_t> s16 = src.as<uint16_t>();
                            std::vector<uint16_t> dst(static_cast<size_t>(w * h));
                            // The 16-bit kernel is told the maximum because its sample type does
                            // not imply the depth. The byte kernel needs no such argument.
                            d.lumaQpel16(dst.data(), w, s16.data() + src.origin(), src.stride, w, h, xFrac, yFrac, max);
                            std::copy(dst.begin(), dst.end(), got.begin());
                        }
                        for (int y = 0; y < h; ++y)
                            for (int x = 0; x < w; ++x)
                                ASSERT_EQ(got[static_cast<size_t>(y * w + x)], lumaRef(src, x, y, xFrac, yFrac, max))
                                    << "depth " << depth << " half " << half << " " << w << "x" << h << " f " << f
                                    << " at " << x << "," << y;
                    }
                }
        }
    }
}

// The footprint of each position: with the source in an allocation of
// exactly the rows it may read, ASan reports a read beyond them.
TEST(KavCMediaH264Dsp, LumaQpelReadsOnlyItsFootprintRows) {
    struct Case { int xFrac, yFrac, rowsAbove, rowsBelow; };
    // A vertical fraction needs 2 rows above and 3 below, the reach of the six taps. With yFrac 0
    // no extra row is allowed, so a kernel that ran the vertical filter regardless would leave the
    // buffer.
    const Case kCases[] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0},
                           {0, 1, 2, 3}, {0, 2, 2, 3}, {0, 3, 2, 3}, {2, 2, 2, 3}};
    const KavCMedia_H264Dsp_t &d = scalar();
    for (const Case &c : kCases) {
        // The columns follow the same 2 and 3 rule as the rows. For (2, 2) the buffer is 21 by 21
        // samples, 441 in all, and for (0, 2) it is 16 by 21, or 336.
        const int w = 16, h = 16, colsLeft = (c.xFrac != 0) ? 2 : 0, colsRight = (c.xFrac != 0) ? 3 : 0;
        const int stride = w + colsLeft + colsRight, rows = h + c.rowsAbove + c.rowsBelow;
        // Exactly from the first to the last sample read.
        const size_t len = static_cast<size_t>(rows - 1) * static_cast<size_t>(stride) + static_cast<size_t>(stride);
        std::unique_ptr<uint8_t[]> buf(new uint8_t[len]);
        // The values are just filler. This test compares no output; what matters is which
        // addresses the two calls read.
        for (size_t i = 0; i < len; ++i) buf[i] = static_cast<uint8_t>(i * 7);
        uint8_t dst[256];
        d.lumaQpel(dst, 16, buf.get() + c.rowsAbove * stride + colsLeft, stride, w, h, c.xFrac, c.yFrac);
        std::unique_ptr<uint16_t[]> buf16(new uint16_t[len]);
        // The product is taken before the mask, so samples stay within 0..1023, matching the
        // maximum passed to the call below.
        for (size_t i = 0; i < len; ++i) buf16[i] = static_cast<uint16_t>(i * 7 & 1023);
        uint16_t dst16[256];
        d.lumaQpel16(dst16, 16, buf16.get() + c.rowsAbove * stride + colsLeft, stride, w, h, c.xFrac, c.yFrac, 1023);
    }
}

TEST(KavCMediaH264Dsp, ChromaEpelMatchesTheWeightedSum) {
    std::mt19937 rng(22);
    const KavCMedia_H264Dsp_t &d = scalar();
    for (int depth = 8; depth <= 14; ++depth) {
        const int max = (1 << depth) - 1;
        for (int w : {1, 2, 4, 8, 16})
            for (int h : {1, 2, 4, 8, 16}) {
                Area src(w, h);
                fill(src, rng, max, static_cast<int>(rng() % 3));
                const std::vector<uint8_t> s8 = src.as<uint8_t>();
                const std::vector<uint16_t> s16 = src.as<uint16_t>();
                for (int xf = 0; xf < 8; ++xf)
                    for (int yf = 0; yf < 8; ++yf) {
                        std::vector<uint8_t> o8(static_cast<size_t>(w * h));
                        std::vector<uint16_t> o16(static_cast<size_t>(w * h));
                        if (depth == 8) d.chromaEpel(o8.data(), w, s8.data() + src.origin(), src.stride, w, h, xf, yf);
                        // No maximum is passed here. The four weights are never negative and add
                        // up to 64, so the result cannot exceed the largest input sample and needs
                        // no clip.
                        d.chromaEpel16(o16.data(), w, s16.data() + src.origin(), src.stride, w, h, xf, yf);
                        for (int y = 0; y < h; ++y)
                            for (int x = 0; x < w; ++x) {
                                // The weights add up to 8 * 8 = 64, hence + 32 and >> 6. With xf
                                // 4, yf 0 and neighbours 10 and 13 the sum is 320 + 416 + 32 =
                                // 768, giving 12. On the last column and row the x + 1 and y + 1
                                // samples come from the margin.
                                const int e = ((8 - xf) * (8 - yf) * src.at(x, y) + xf * (8 - yf) * src.at(x + 1, y) +
                                               (8 - xf) * yf * src.at(x, y + 1) + xf * yf * src.at(x + 1, y + 1) + 32) >> 6;
                                if (depth == 8) {
                                    ASSERT_EQ(o8[static_cast<size_t>(y * w + x)], e);
                                }
                                ASSERT_EQ(o16[static_cast<size_t>(y * w + x)], e) << depth;
                            }
                    }
            }
    }
}

TEST(KavCMediaH264Dsp, AverageAndWeightingMatchTheirEquations) {
    std::mt19937 rng(23);
    const KavCMedia_H264Dsp_t &d = scalar();
    for (int depth = 8; depth <= 14; ++depth) {
        const int max = (1 << depth) - 1;
        for (int w : kSizes)
            for (int h : kSizes) {
                Area a(w, h), b(w, h);
                fill(a, rng, max, static_cast<int>(rng() % 3));
                fill(b, rng, max, static_cast<int>(rng() % 3));
                // logWD covers 0..7 and the weights below cover -128..127, so the zero shift and
                // negative products both come up.
                const int logWD = static_cast<int>(rng() % 8);
                const int wt = static_cast<int>(rng() % 256) - 128, w0 = static_cast<int>(rng() % 256) - 128;
                const int w1 = static_cast<int>(rng() % 256) - 128;
                // The offset is drawn on the 8-bit scale and grows with the depth: a draw of 127
                // becomes 508 at depth 10.
                const int offset = (static_cast<int>(rng() % 256) - 128) << (depth - 8);
                const std::vector<uint8_t> a8 = a.as<uint8_t>(), b8 = b.as<uint8_t>();
                const std::vector<uint16_t> a16 = a.as<uint16_t>(), b16 = b.as<uint16_t>();
                // The outputs have the layout of the source areas, margin included, so one origin
                // and one stride serve every pointer in the calls below.
                std::vector<uint8_t> o8(a8.size());
                std::vector<uint16_t> o16(a16.size());
                const ptrdiff_t o = a.origin(), st = a.stride;
                // op selects plain average, single weighting or two-source weighting. All three
                // run on the same pair of areas, and each overwrites the block the previous one
                // left in the outputs.
                for (int op = 0; op < 3; ++op) {
                    if (depth == 8) {
                        if (op == 0) d.avg(o8.data() + o, st, a8.data() + o, st, b8.data() + o, st, w, h);
                        if (op == 1) d.weight(o8.data() + o, st, a8.data() + o, st, w, h, logWD, wt, offset);
                        if (op == 2) d.biweight(o8.data() + o, st, a8.data() + o, b8.data() + o, st, w, h, logWD, w0, w1, offset);
                    }
                    if (op == 0) d.avg16(o16.data() + o, st, a16.data() + o, st, b16.data() + o, st, w, h);
                    if (op == 1) d.weight16(o16.data() + o, st, a16.data() + o, st, w, h, logWD, wt, offset, max);
                    if (op == 2) d.biweight16(o16.data() + o, st, a16.data() + o, b16.data() + o, st, w, h, logWD, w0, w1, offset, max);
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x) {
                            const int p = a.at(x, y), q = b.at(x, y);
                            int e;
                            // The offset is added after the shift and before the clip. Single
                            // weighting treats logWD 0 apart, since its rounding term would need a
                            // shift by -1. The two-source form shifts by logWD + 1: with logWD 5,
                            // both weights 32 and samples 10 and 13, (320 + 416 + 32) >> 6 = 12,
                            // the same as the plain average.
                            if (op == 0) e = (p + q + 1) >> 1;
                            else if (op == 1) e = clipR((logWD >= 1 ? ((p * wt + (1 << (logWD - 1))) >> logWD) : p * wt) + offset, max);
                            else e = clipR(((p * w0 + q * w1 + (1 << logWD)) >> (logWD + 1)) + offset, max);
                            const size_t i = static_cast<size_t>(o + y * st + x);
                            if (depth == 8) {
                                ASSERT_EQ(o8[i], e) << "op " << op;
                            }
                            ASSERT_EQ(o16[i], e) << "op " << op << " depth " << depth;
                        }
                }
            }
    }
}

TEST(KavCMediaH264Dsp, WeightingEdges) {
    const KavCMedia_H264Dsp_t &d = scalar();
    struct Case { const char *name; int p, logWD, wt, offset, max, expect; };
    // Traced through the equation: (3 * 1 + 1) >> 1 = 2 for the half; 200 * -128 is far below 0;
    // 200 * 127 + 10 = 25410 is far above 255. In the 14-bit row (16000 * 64 + 16) >> 5 = 32000,
    // and adding 600 gives 32600, which clips to 16383.
    const Case kCases[] = {
        {"logWD 0 adds no rounding", 3, 0, 3, 0, 255, 9},
        {"logWD 1 rounds half up", 3, 1, 1, 0, 255, 2},
        {"negative result clips to 0", 200, 2, -128, 0, 255, 0},
        {"above the maximum clips", 200, 0, 127, 10, 255, 255},
        {"14-bit maximum", 16000, 5, 64, 600, 16383, 16383},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        uint16_t s16 = static_cast<uint16_t>(c.p), o16 = 0;
        d.weight16(&o16, 1, &s16, 1, 1, 1, c.logWD, c.wt, c.offset, c.max);
        EXPECT_EQ(o16, c.expect);
        // Rows with an 8-bit maximum also go through the byte kernel and must give the same
        // result. The 14-bit row has a sample that does not fit a byte.
        if (c.max == 255) {
            uint8_t s8 = static_cast<uint8_t>(c.p), o8 = 0;
            d.weight(&o8, 1, &s8, 1, 1, 1, c.logWD, c.wt, c.offset);
            EXPECT_EQ(o8, c.expect);
        }
    }
}

// ---- deblocking ------------------------------------------------------------

// One line after the standard's edge filter for a given bS (0..4) and style.
void deblockRef(int *l, int alpha, int beta, int bS, int tc0, bool chromaStyle, int max) {
    // The edge lies between l[3] and l[4], with p samples counted leftwards and q samples
    // rightwards. The references write straight into the caller's line; p3 and q3 are plain copies
    // because the filter reads them but does not change them.
    int &p0 = l[3], &p1 = l[2], &p2 = l[1], p3 = l[0], &q0 = l[4], &q1 = l[5], &q2 = l[6], q3 = l[7];
    // All three comparisons are strict, so a step equal to alpha already leaves the line alone.
    const bool filter = bS != 0 && std::abs(p0 - q0) < alpha && std::abs(p1 - p0) < beta && std::abs(q1 - q0) < beta;
    if (!filter) return;
    // Kept as int, not bool, because they are also added to tc0 below: each side that is smooth
    // enough widens the limit by one.
    const int ap = std::abs(p2 - p0) < beta, aq = std::abs(q2 - q0) < beta;
    // Every formula below must use the unfiltered samples. Without these copies p1 would be
    // computed from a p0 that has already been rewritten.
    const int P0 = p0, P1 = p1, P2 = p2, Q0 = q0, Q1 = q1, Q2 = q2;
    if (bS < 4) {
        const int tc = chromaStyle ? tc0 + 1 : tc0 + ap + aq;
        // For 10, 10, 10, 10 | 14, 14, 14, 14 with tc0 2 in luma style, tc is 4 and delta is (16 -
        // 4 + 4) >> 3 = 2, so p0 and q0 both become 12.
        const int delta = std::clamp((((Q0 - P0) << 2) + (P1 - Q1) + 4) >> 3, -tc, tc);
        p0 = clipR(P0 + delta, max);
        q0 = clipR(Q0 - delta, max);
        // The second samples are limited by tc0, not by the wider tc, so tc0 0 leaves them
        // unchanged. They need no clip to the sample range, since the step moves P1 towards a mean
        // of samples already in range.
        if (!chromaStyle && ap) p1 = P1 + std::clamp((P2 + ((P0 + Q0 + 1) >> 1) - (P1 << 1)) >> 1, -tc0, tc0);
        if (!chromaStyle && aq) q1 = Q1 + std::clamp((Q2 + ((P0 + Q0 + 1) >> 1) - (Q1 << 1)) >> 1, -tc0, tc0);
    } else {
        // The long filter is allowed when the step is small against alpha: with alpha 40 the limit
        // is 10 + 2, so a step of 11 passes and 12 does not.
        const bool small = std::abs(P0 - Q0) < ((alpha >> 2) + 2);
        if (!chromaStyle && ap && small) {
            p0 = (P2 + 2 * P1 + 2 * P0 + 2 * Q0 + Q1 + 4) >> 3;
            p1 = (P2 + P1 + P0 + Q0 + 2) >> 2;
            p2 = (2 * p3 + 3 * P2 + P1 + P0 + Q0 + 4) >> 3;
        } else {
            p0 = (2 * P1 + P0 + Q1 + 2) >> 2;
        }
        // Each side chooses its filter on its own, so p may get the long form while q gets the
        // short one.
        if (!chromaStyle && aq && small) {
            q0 = (P1 + 2 * P0 + 2 * Q0 + 2 * Q1 + Q2 + 4) >> 3;
            q1 = (P0 + Q0 + Q1 + Q2 + 2) >> 2;
            q2 = (2 * q3 + 3 * Q2 + Q1 + Q0 + P0 + 4) >> 3;
        } else {
            q0 = (2 * Q1 + Q0 + P1 + 2) >> 2;
        }
    }
}

TEST(KavCMediaH264Dsp, DeblockEdgeMatchesTheStandardOnBothOrientations) {
    std::mt19937 rng(24);
    const KavCMedia_H264Dsp_t &d = scalar();
    for (int iter = 0; iter < 3000; ++iter) {
        // Depth changes on every iteration, and strength, style and orientation flip every 7, 14
        // and 28. All 56 combinations therefore recur in a fixed cycle, at least 53 times each in
        // 3000 iterations.
        const int depth = 8 + iter % 7;
        const int max = (1 << depth) - 1, sh = depth - 8;
        const bool strong = (iter / 7) % 2 == 1;
        const bool chroma = (iter / 14) % 2 == 1;
        const bool vertical = (iter / 28) % 2 == 1;
        // Bit 0 selects the strong filter and bit 1 the chroma style, giving the values 0 to 3.
        const int kind = (chroma ? 2 : 0) | (strong ? 1 : 0);
        const int n = 1 + static_cast<int>(rng() % 16);
        // The thresholds scale with the depth as the samples do, so the filter decisions stay
        // comparable across depths.
        const int alpha = (1 + static_cast<int>(rng() % 255)) << sh, beta = (1 + static_cast<int>(rng() % 18)) << sh;
        // 16 lines of 8 samples: smooth-ish so that the filter fires often, sometimes at the extremes.
        int lines[16][8], bS[16], tcs[16];
        for (int i = 0; i < 16; ++i) {
            const int base = static_cast<int>(rng() % static_cast<uint32_t>(max + 1));
            // One line in four may spread over the whole range. The others stay in a band tied to
            // alpha and beta, otherwise at high depths the threshold tests would nearly always
            // reject the line.
            const int spread = (rng() % 4 == 0) ? max : (beta + alpha / 2 + 1);
            for (int k = 0; k < 8; ++k)
                lines[i][k] = clipR(base + static_cast<int>(rng() % static_cast<uint32_t>(spread + 1)) - spread / 2, max);
            // Strength 4 applies to the whole call, because it is passed through kind. The weaker
            // strengths vary by line, and 0 among them switches a line off.
            bS[i] = strong ? 4 : static_cast<int>(rng() % 4);
            tcs[i] = strong ? 0 : (static_cast<int>(rng() % 26) << sh);
            // Lines from n on must stay as they are. Giving them strength 0 makes the reference
            // leave them alone, so the comparison below also catches writes beyond the line count.
            if (i >= n) bS[i] = 0;
        }
        int8_t tc8[16];
        int16_t tc16[16];
        for (int i = 0; i < 16; ++i) {
            // The kernel receives no strength per line. A line that must not be filtered is marked
            // by a negative tc0, which differs from 0, since 0 still allows p0 and q0 to change.
            const int t = bS[i] == 0 ? -1 : tcs[i];
            // At greater depths tc0 can reach 25 << 6 = 1600, too much for int8_t, so the byte
            // table is capped. It is passed to a kernel at depth 8 only, where the largest value
            // is 25.
            tc8[i] = static_cast<int8_t>(std::min(t, 127));
            tc16[i] = static_cast<int16_t>(t);
            if (depth == 8 && t > 127) tcs[i] = 127;
        }
        // Lay the lines out as a vertical edge (across = 1) or a horizontal one.
        const int stride = 20;
        // 20 by 20 samples hold either layout, 8 columns by 16 rows or the reverse.
        std::vector<int> img(static_cast<size_t>(stride * 20), 0);
        for (int i = 0; i < 16; ++i)
            for (int k = 0; k < 8; ++k) {
                const int x = vertical ? k : i, y = vertical ? i : k;
                img[static_cast<size_t>(y * stride + x)] = lines[i][k];
            }
        // across steps from one sample to the next over the edge, and along steps to the next
        // line. The pointer passed below is q0 of the first line, so the p samples lie at negative
        // multiples of across.
        const ptrdiff_t across = vertical ? 1 : stride, along = vertical ? stride : 1;
        std::vector<uint8_t> i8(img.size());
        std::vector<uint16_t> i16(img.size());
        for (size_t i = 0; i < img.size(); ++i) {
            i8[i] = static_cast<uint8_t>(img[i]);
            i16[i] = static_cast<uint16_t>(img[i]);
        }
        if (depth == 8) d.deblockEdge(i8.data() + 4 * across, across, along, n, alpha, beta, tc8, kind);
        d.deblockEdge16(i16.data() + 4 * across, across, along, n, alpha, beta, tc16, kind, max);
        // All 16 lines are compared, not just the first n.
        for (int i = 0; i < 16; ++i) {
            int expect[8];
            std::memcpy(expect, lines[i], sizeof expect);
            deblockRef(expect, alpha, beta, bS[i], tcs[i], chroma, max);
            for (int k = 0; k < 8; ++k) {
                const int x = vertical ? k : i, y = vertical ? i : k;
                const size_t at = static_cast<size_t>(y * stride + x);
                if (depth == 8) {
                    ASSERT_EQ(i8[at], expect[k]) << iter << " line " << i << " sample " << k;
                }
                ASSERT_EQ(i16[at], expect[k]) << iter << " line " << i << " sample " << k;
            }
        }
    }
}

TEST(KavCMediaH264Dsp, DeblockEdgeLeavesLinesItMustNotTouch) {
    const KavCMedia_H264Dsp_t &d = scalar();
    struct Case { const char *name; int line[8]; int alpha, beta, tc0, kind; int expect[8]; };
    // In the second row the step of 50 is not below alpha 40; in the third |p1 - p0| is 30 against
    // beta 10. The chroma row gives p0 = (20 + 10 + 20 + 2) >> 2 = 13 and q0 = (40 + 20 + 10 + 2)
    // >> 2 = 18. In the last, p0 = (10 + 20 + 20 + 28 + 14 + 4) >> 3 = 12.
    const Case kCases[] = {
        {"negative tc0 leaves the line", {10, 10, 10, 10, 20, 20, 20, 20}, 40, 10, -1, 0, {10, 10, 10, 10, 20, 20, 20, 20}},
        {"alpha test fails even when strong", {10, 10, 10, 10, 60, 60, 60, 60}, 40, 10, 0, 1, {10, 10, 10, 10, 60, 60, 60, 60}},
        {"beta test fails on the p side", {10, 10, 0, 30, 32, 32, 32, 32}, 40, 10, 0, 1, {10, 10, 0, 30, 32, 32, 32, 32}},
        {"strong chroma changes p0 and q0 only", {10, 10, 10, 10, 20, 20, 20, 20}, 40, 20, 0, 3, {10, 10, 10, 13, 18, 20, 20, 20}},
        {"strong luma rewrites three a side", {10, 10, 10, 10, 14, 14, 14, 14}, 40, 20, 0, 1, {10, 11, 11, 12, 13, 13, 14, 14}},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        uint8_t l8[8];
        uint16_t l16[8];
        for (int k = 0; k < 8; ++k) {
            l8[k] = static_cast<uint8_t>(c.line[k]);
            l16[k] = static_cast<uint16_t>(c.line[k]);
        }
        int8_t tc8[16];
        int16_t tc16[16];
        for (int i = 0; i < 16; ++i) {
            tc8[i] = static_cast<int8_t>(c.tc0);
            tc16[i] = static_cast<int16_t>(c.tc0);
        }
        // Each buffer holds a single line of 8 samples, so n is 1 and the pointer is to q0 in the
        // middle.
        d.deblockEdge(l8 + 4, 1, 8, 1, c.alpha, c.beta, tc8, c.kind);
        d.deblockEdge16(l16 + 4, 1, 8, 1, c.alpha, c.beta, tc16, c.kind, 255);
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(l8[k], c.expect[k]) << k;
            EXPECT_EQ(l16[k], c.expect[k]) << k;
        }
    }
}

TEST(KavCMediaH264Dsp, DeblockEdgeWritesOnlyItsLineCount) {
    const KavCMedia_H264Dsp_t &d = scalar();
    for (int n = 1; n <= 16; ++n) {
        uint8_t img[16][8];
        for (auto &row : img) {
            // With 10 against 14, thresholds 40 and 20 and tc0 2, a filtered row has its p0 moved
            // from 10 to 12, so a look at column 3 tells whether the row was touched.
            for (int k = 0; k < 4; ++k) row[k] = 10;
            for (int k = 4; k < 8; ++k) row[k] = 14;
        }
        int8_t tc[16];
        // All 16 entries permit filtering, so n is the one thing that can stop the kernel.
        for (int8_t &t : tc) t = 2;
        d.deblockEdge(&img[0][4], 1, 8, n, 40, 20, tc, KAV_H264_DEBLOCK_LUMA);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(img[i][3] != 10, i < n) << n << " line " << i;
    }
}

// ---- transform and add -----------------------------------------------------

TEST(KavCMediaH264Dsp, IdctAddSaturatesAtEveryDepth) {
    std::mt19937 rng(25);
    const KavCMedia_H264Dsp_t &d = scalar();
    for (int iter = 0; iter < 1400; ++iter) {
        // Depth, size and the extreme-coefficient case repeat together every 70 iterations, so
        // each depth and size meets the extremes 20 times.
        const int depth = 8 + iter % 7, max = (1 << depth) - 1;
        // The extremes widen with the depth: at depth 8 the coefficients run from -32768 to 32767.
        const int32_t lim = 1 << (depth + 7);
        const int size = (iter / 7) % 2 ? 8 : 4;
        int32_t c[64], r[64];
        for (int32_t &v : c)
            v = (iter % 5 == 0) ? ((rng() & 1) ? lim - 1 : -lim)
                                : static_cast<int32_t>(rng() % 2001) - 1000;
        // The expected residual comes from the transform functions themselves. This test therefore
        // checks the addition, the clipping and the area written, not the transform arithmetic.
        if (size == 4) KavCMedia_H264Transform_idct4x4(c, r);
        else KavCMedia_H264Transform_idct8x8(c, r);
        // The stride is wider than either block size, leaving 7 or 3 columns on the right that the
        // kernels must not change.
        const int stride = 11;
        std::vector<int> base(static_cast<size_t>(stride * size));
        for (int &v : base) v = (rng() % 3 == 0) ? ((rng() & 1) ? max : 0) : static_cast<int>(rng() % static_cast<uint32_t>(max + 1));
        std::vector<uint8_t> b8(base.size());
        std::vector<uint16_t> b16(base.size());
        for (size_t i = 0; i < base.size(); ++i) {
            // The byte kernels run at every depth, on the low 8 bits of the base. The expected
            // value e8 below applies the same mask and clips at 255 whatever max is.
            b8[i] = static_cast<uint8_t>(base[i] & 255);
            b16[i] = static_cast<uint16_t>(base[i]);
        }
        int32_t keep[64];
        // The coefficients are saved just before the kernels run, because both must leave their
        // input as it was. The 16-bit call also relies on this, as it reuses c after the byte
        // call.
        std::memcpy(keep, c, sizeof keep);
        if (size == 4) {
            d.idctAdd4(b8.data(), stride, c);
            d.idctAdd4_16(b16.data(), stride, c, max);
        } else {
            d.idctAdd8(b8.data(), stride, c);
            d.idctAdd8_16(b16.data(), stride, c, max);
        }
        ASSERT_EQ(0, std::memcmp(keep, c, sizeof keep));
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < stride; ++x) {
                const size_t i = static_cast<size_t>(y * stride + x);
                const bool inside = x < size;
                // Columns beyond the block expect the base value unchanged; inside, the residual
                // is added before the clip.
                const int e16 = inside ? clipR(base[i] + r[y * size + x], max) : base[i];
                const int e8 = inside ? clipR((base[i] & 255) + r[y * size + x], 255) : (base[i] & 255);
                ASSERT_EQ(b16[i], e16) << iter;
                ASSERT_EQ(b8[i], e8) << iter;
            }
    }
}

// ---- the table -------------------------------------------------------------

void fakeIdct4(uint8_t *dst, ptrdiff_t, const int32_t *) { dst[0] = 42; }

TEST(KavCMediaH264Dsp, TableIsCompleteAndCanBeForcedInTests) {
    KavCMedia_H264Dsp_t t, s;
    // Zeroing first means a slot that init did not set shows up as null in the loop below.
    std::memset(&t, 0, sizeof t);
    KavCMedia_H264Dsp_init(&t);
    KavCMedia_H264Dsp_initScalar(&s);
    // The table is walked as an array of function pointers, which works while it holds nothing
    // else. The size check below must be updated whenever a slot is added or removed.
    void (*const *slots)() = reinterpret_cast<void (*const *)()>(&t);
    for (size_t i = 0; i < sizeof t / sizeof(void (*)()); ++i) EXPECT_NE(slots[i], nullptr) << i;
    static_assert(sizeof(KavCMedia_H264Dsp_t) == 23 * sizeof(void (*)()), "twenty-three slots");

    // One replaced slot is enough to tell the forced table from the usual one.
    KavCMedia_H264Dsp_t fake = s;
    fake.idctAdd4 = fakeIdct4;
    KavCMedia_H264Dsp_forceTableForTest(&fake);
    KavCMedia_H264Dsp_t got;
    KavCMedia_H264Dsp_init(&got);
    // The override is shared state that outlives this test and refers to a local table, so it is
    // cleared as soon as got has been filled and before anything is checked.
    KavCMedia_H264Dsp_forceTableForTest(nullptr);
    EXPECT_EQ(got.idctAdd4, fakeIdct4);
    KavCMedia_H264Dsp_init(&got);
    // After clearing, init must give the same table as the first call did, byte for byte.
    EXPECT_EQ(0, std::memcmp(&got, &t, sizeof got));
}

}  // namespace
