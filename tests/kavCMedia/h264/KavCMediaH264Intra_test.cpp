// tests/kavCMedia/h264/KavCMediaH264Intra_test.cpp
#include "kavCMedia/h264/KavCMediaH264Intra.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// A picture of 3 x 3 macroblocks; the macroblock under test is the middle
// one, so every neighbour exists in memory whether or not it counts as
// available.
struct Pic {
    int depth;
    int chromaShiftY;   // 1: 4:2:0, 0: 4:2:2
    int w[3], h[3];
    // Both buffers exist whatever the depth, and ctx.planes points at the one in use. The pointers
    // lead into these vectors, so a resized vector needs its pointer set again, and a copied Pic
    // would still refer to the first one's samples.
    std::vector<uint8_t> p8[3];
    std::vector<uint16_t> p16[3];
    KavCMedia_H264IntraCtx_t ctx{};

    Pic(int bitDepth, int shiftY, bool high) : depth(bitDepth), chromaShiftY(shiftY) {
        w[0] = h[0] = 48;
        w[1] = w[2] = 24;
        // A chroma macroblock is 8 wide and 8 or 16 high: three of them make 24 rows at 4:2:0 and
        // 48 at 4:2:2.
        h[1] = h[2] = 48 >> shiftY;
        for (int i = 0; i < 3; ++i) {
            p8[i].assign(static_cast<size_t>(w[i] * h[i]), 0);
            p16[i].assign(static_cast<size_t>(w[i] * h[i]), 0);
            ctx.planes[i] = high ? reinterpret_cast<uint8_t *>(p16[i].data()) : p8[i].data();
            // Strides count samples, not bytes, so the value is the same for both storage sizes.
            ctx.strides[i] = static_cast<uint32_t>(w[i]);
            ctx.bitDepth[i] = static_cast<uint8_t>(bitDepth);
            ctx.maxSample[i] = (1 << bitDepth) - 1;
        }
        ctx.highBitDepth = high;
        ctx.chromaShiftY = static_cast<uint8_t>(shiftY);
        ctx.mbX = ctx.mbY = 1;
        setAvail(true, true, true, true, true, true);
    }
    // A is the macroblock to the left, B above, C above right and D above left. The two halves of
    // the left column have flags of their own and need not agree with A.
    void setAvail(bool a, bool b, bool c, bool d, bool left0, bool left1) {
        ctx.intraAvailA = a;
        ctx.intraAvailB = b;
        ctx.intraAvailC = c;
        ctx.intraAvailD = d;
        ctx.intraAvailLeft[0] = left0;
        ctx.intraAvailLeft[1] = left1;
    }
    int get(int plane, int x, int y) const {
        const size_t at = static_cast<size_t>(y * w[plane] + x);
        return ctx.highBitDepth ? p16[plane][at] : p8[plane][at];
    }
    void set(int plane, int x, int y, int v) {
        const size_t at = static_cast<size_t>(y * w[plane] + x);
        if (ctx.highBitDepth) p16[plane][at] = static_cast<uint16_t>(v);
        else p8[plane][at] = static_cast<uint8_t>(v);
    }
    void randomise(std::mt19937 &rng, bool extremes) {
        const int max = (1 << depth) - 1;
        for (int pl = 0; pl < 3; ++pl)
            for (int y = 0; y < h[pl]; ++y)
                for (int x = 0; x < w[pl]; ++x)
                    set(pl, x, y, extremes ? ((rng() & 1) ? max : 0) : static_cast<int>(rng() % static_cast<uint32_t>(max + 1)));
    }
};

// Neighbours as the standard sees them: p[x, -1] for x = -1 .. 2N-1 and
// p[-1, y] for y = 0 .. N-1, mid-grey where not available, the above-right
// replaced by p[N-1, -1] when only it is missing.
struct Nb {
    int n;
    int top[17];   // index x + 1
    int left[16];
    bool haveTop, haveLeft, haveCorner;
    // Any negative y selects the above row, so P(-1, -1) is the corner in top[0]; for y from 0 up,
    // x is ignored and the left column is read.
    int P(int x, int y) const { return y < 0 ? top[x + 1] : left[y]; }
};

// Collects the neighbours of the n x n block at picture position (bx, by). Availability comes from
// the caller and not from the flags in ctx, so the reference does not repeat the rules of the code
// under test.
Nb gather(const Pic &pic, int plane, int bx, int by, int n, bool top, bool topRight, bool left, bool corner) {
    Nb nb{};
    nb.n = n;
    const int mid = 1 << (pic.depth - 1);
    for (int &v : nb.top) v = mid;
    for (int &v : nb.left) v = mid;
    for (int x = 0; x < n && top; ++x) nb.top[x + 1] = pic.get(plane, bx + x, by - 1);
    for (int x = n; x < 2 * n; ++x) {
        // top[n] holds p[n-1, -1], the last sample right above the block: for n = 4 it is p[3,
        // -1], copied to p[4..7, -1]. Above right can also be present without the row above, and
        // with neither the mid-grey fill stays.
        if (topRight) nb.top[x + 1] = pic.get(plane, bx + x, by - 1);
        else if (top) nb.top[x + 1] = nb.top[n];
    }
    for (int y = 0; y < n && left; ++y) nb.left[y] = pic.get(plane, bx - 1, by + y);
    if (corner) nb.top[0] = pic.get(plane, bx - 1, by - 1);
    nb.haveTop = top;
    nb.haveLeft = left;
    nb.haveCorner = corner;
    return nb;
}

// The 8x8 reference filtering (clause 8.3.2.2.1), sample by sample.
Nb filtered(const Nb &p) {
    // Writes to a copy because each output needs unfiltered neighbours; done in place, p[x - 1]
    // would already be smoothed. The indices below assume an 8x8 block.
    Nb q = p;
    if (p.haveTop) {
        // Without a corner the first sample takes that weight as well: samples 10 and 20 give (30
        // + 20 + 2) >> 2 = 13.
        q.top[1] = p.haveCorner ? (p.P(-1, -1) + 2 * p.P(0, -1) + p.P(1, -1) + 2) >> 2 : (3 * p.P(0, -1) + p.P(1, -1) + 2) >> 2;
        for (int x = 1; x <= 14; ++x) q.top[x + 1] = (p.P(x - 1, -1) + 2 * p.P(x, -1) + p.P(x + 1, -1) + 2) >> 2;
        q.top[16] = (p.P(14, -1) + 3 * p.P(15, -1) + 2) >> 2;
    }
    // The corner is smoothed with whichever of its two neighbours exist, and with neither it
    // passes unchanged.
    if (p.haveCorner) {
        if (!p.haveTop || !p.haveLeft) {
            if (p.haveTop) q.top[0] = (3 * p.P(-1, -1) + p.P(0, -1) + 2) >> 2;
            else if (p.haveLeft) q.top[0] = (3 * p.P(-1, -1) + p.P(-1, 0) + 2) >> 2;
        } else {
            q.top[0] = (p.P(0, -1) + 2 * p.P(-1, -1) + p.P(-1, 0) + 2) >> 2;
        }
    }
    if (p.haveLeft) {
        q.left[0] = p.haveCorner ? (p.P(-1, -1) + 2 * p.P(-1, 0) + p.P(-1, 1) + 2) >> 2 : (3 * p.P(-1, 0) + p.P(-1, 1) + 2) >> 2;
        for (int y = 1; y <= 6; ++y) q.left[y] = (p.P(-1, y - 1) + 2 * p.P(-1, y) + p.P(-1, y + 1) + 2) >> 2;
        q.left[7] = (p.P(-1, 6) + 3 * p.P(-1, 7) + 2) >> 2;
    }
    return q;
}

// The nine modes (clauses 8.3.1.2.x and 8.3.2.2.x) for one sample.
int predRef(const Nb &p, int mode, int x, int y, int mid) {
    const int n = p.n, last = n - 1;
    switch (mode) {
    case 0: return p.P(x, -1);
    case 1: return p.P(-1, y);
    case 2: {
        int st = 0, sl = 0;
        for (int i = 0; i < n; ++i) {
            st += p.P(i, -1);
            sl += p.P(-1, i);
        }
        // A 4x4 block averages 8 samples when both sides are present (add 4, shift 3) or 4 with
        // one side (add 2, shift 2); an 8x8 block needs one shift more.
        const int lg = n == 4 ? 2 : 3;
        if (p.haveTop && p.haveLeft) return (st + sl + n) >> (lg + 1);
        if (p.haveLeft) return (sl + n / 2) >> lg;
        if (p.haveTop) return (st + n / 2) >> lg;
        return mid;
    }
    case 3:
        // The last sample would need p[2n, -1], past the end of the row, so p[2n - 1, -1] counts
        // three times: with 70 and 80 the result is (70 + 240 + 2) >> 2 = 78.
        if (x == last && y == last) return (p.P(2 * n - 2, -1) + 3 * p.P(2 * n - 1, -1) + 2) >> 2;
        return (p.P(x + y, -1) + 2 * p.P(x + y + 1, -1) + p.P(x + y + 2, -1) + 2) >> 2;
    case 4:
        if (x > y) return (p.P(x - y - 2, -1) + 2 * p.P(x - y - 1, -1) + p.P(x - y, -1) + 2) >> 2;
        // At y - x = 1 the first term is P(-1, -1), so the corner joins the left column without a
        // case of its own; the line for x > y works the same way.
        if (x < y) return (p.P(-1, y - x - 2) + 2 * p.P(-1, y - x - 1) + p.P(-1, y - x) + 2) >> 2;
        return (p.P(0, -1) + 2 * p.P(-1, -1) + p.P(-1, 0) + 2) >> 2;
    case 5: {
        // z tells which edge the prediction line meets. From 0 up the above row is used, with two
        // taps for even and three for odd values; -1 is centred on the corner, and lower values
        // use the left column. In a 4x4 block those occur just at x = 0, so one formula serves
        // both sizes.
        const int z = 2 * x - y;
        if (z >= 0 && z % 2 == 0) return (p.P(x - (y >> 1) - 1, -1) + p.P(x - (y >> 1), -1) + 1) >> 1;
        if (z >= 0) return (p.P(x - (y >> 1) - 2, -1) + 2 * p.P(x - (y >> 1) - 1, -1) + p.P(x - (y >> 1), -1) + 2) >> 2;
        if (z == -1) return (p.P(-1, 0) + 2 * p.P(-1, -1) + p.P(0, -1) + 2) >> 2;
        return (p.P(-1, y - 2 * x - 1) + 2 * p.P(-1, y - 2 * x - 2) + p.P(-1, y - 2 * x - 3) + 2) >> 2;
    }
    case 6: {
        // The same as mode 5 with the above row and the left column exchanged.
        const int z = 2 * y - x;
        if (z >= 0 && z % 2 == 0) return (p.P(-1, y - (x >> 1) - 1) + p.P(-1, y - (x >> 1)) + 1) >> 1;
        if (z >= 0) return (p.P(-1, y - (x >> 1) - 2) + 2 * p.P(-1, y - (x >> 1) - 1) + p.P(-1, y - (x >> 1)) + 2) >> 2;
        if (z == -1) return (p.P(-1, 0) + 2 * p.P(-1, -1) + p.P(0, -1) + 2) >> 2;
        return (p.P(x - 2 * y - 1, -1) + 2 * p.P(x - 2 * y - 2, -1) + p.P(x - 2 * y - 3, -1) + 2) >> 2;
    }
    case 7:
        if (y % 2 == 0) return (p.P(x + (y >> 1), -1) + p.P(x + (y >> 1) + 1, -1) + 1) >> 1;
        return (p.P(x + (y >> 1), -1) + 2 * p.P(x + (y >> 1) + 1, -1) + p.P(x + (y >> 1) + 2, -1) + 2) >> 2;
    default: {
        const int z = x + 2 * y;
        // The limit is 2n - 3. There the left column runs out and its last sample counts three
        // times; beyond it that sample is repeated. In a 4x4 block with left samples 35 and 45 at
        // the end, (1, 2) has z = 5 and gives (35 + 135 + 2) >> 2 = 43.
        const int special = n == 4 ? 5 : 13;
        if (z > special) return p.P(-1, last);
        if (z == special) return (p.P(-1, last - 1) + 3 * p.P(-1, last) + 2) >> 2;
        if (z % 2 == 0) return (p.P(-1, y + (x >> 1)) + p.P(-1, y + (x >> 1) + 1) + 1) >> 1;
        return (p.P(-1, y + (x >> 1)) + 2 * p.P(-1, y + (x >> 1) + 1) + p.P(-1, y + (x >> 1) + 2) + 2) >> 2;
    }
    }
}

// Which neighbour groups of a block count as available, by position and flags.
struct AvailCase {
    // The flags a to l1 go into setAvail; top, topRight, left and corner are what the block must
    // then use. The position counts in blocks of the given size, so bx = 1 is 4 samples across for
    // 4x4 and 8 for 8x8.
    const char *name;
    int size;            // 4 or 8
    int bx, by;          // block column and row in the macroblock
    bool a, b, c, d, l0, l1;
    bool top, topRight, left, corner;
};

// Blocks in the left column take their left samples by l0 for rows 0 to 7 and by l1 for rows 8 to
// 15. The corner of a block starting at row 8 is the sample in row 7, so it follows l0 even though
// the left samples follow l1. Above right is absent where those samples are decoded later or lie
// in the macroblock to the right.
const AvailCase kAvail[] = {
    {"4x4 block 0, all flags", 4, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {"4x4 block 0, nothing", 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"4x4 block 5 without C copies p[3,-1]", 4, 3, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1},
    {"4x4 block 5 with C", 4, 3, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {"4x4 block 1 takes above right from B", 4, 1, 0, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1},
    {"4x4 block 2 sees its above right", 4, 0, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1},
    {"4x4 block 3 never", 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1},
    {"4x4 block 7 never", 4, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1},
    {"4x4 block 11 never", 4, 3, 2, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1},
    {"4x4 block 13 never", 4, 1, 3, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1},
    {"4x4 block 15 never", 4, 3, 3, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1},
    {"4x4 block 8 sees above right", 4, 0, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {"4x4 row 2 left from the lower half", 4, 0, 2, 0, 1, 1, 1, 1, 0, 1, 1, 0, 1},
    {"4x4 row 2 corner from the upper half", 4, 0, 2, 0, 1, 1, 1, 0, 1, 1, 1, 1, 0},
    {"4x4 row 1 left upper half only", 4, 0, 1, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1},
    {"4x4 top row corner from B", 4, 2, 0, 1, 0, 1, 1, 1, 1, 0, 0, 1, 0},
    {"4x4 top right missing above but C set", 4, 3, 0, 1, 0, 1, 1, 1, 1, 0, 1, 1, 0},
    {"8x8 block 0 above only", 8, 0, 0, 0, 1, 1, 0, 0, 0, 1, 1, 0, 0},
    {"8x8 block 1 above right from C", 8, 1, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1},
    {"8x8 block 1 corner from B", 8, 1, 0, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1},
    {"8x8 block 2 above right available", 8, 0, 1, 0, 0, 0, 0, 1, 0, 1, 1, 0, 1},
    {"8x8 block 2 left from the lower half", 8, 0, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0},
    {"8x8 block 3 never above right", 8, 1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1},
    {"8x8 block 0 everything", 8, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {"8x8 block 0 left and corner, no above", 8, 0, 0, 1, 0, 0, 1, 1, 1, 0, 0, 1, 1},
};

TEST(KavCMediaH264Intra, NxNModesUseExactlyTheAvailableNeighbours) {
    std::mt19937 rng(31);
    for (const AvailCase &c : kAvail) {
        SCOPED_TRACE(c.name);
        for (int depth = 8; depth <= 14; ++depth) {
            for (int high = 0; high < 2; ++high) {
                // Byte storage is used at depth 8, which runs in both forms; the deeper ones run
                // in 16-bit words, which makes eight pictures for each case.
                if (!high && depth != 8) continue;
                Pic pic(depth, 1, high != 0);
                pic.randomise(rng, depth == 14);
                pic.setAvail(c.a, c.b, c.c, c.d, c.l0, c.l1);
                // All nine modes run even where a stream could not choose them; absent edges must
                // then read as mid-grey. The modes can share a picture because a prediction writes
                // inside its block and the neighbours lie outside.
                for (int mode = 0; mode < 9; ++mode) {
                    const int bx = 16 + c.size * c.bx, by = 16 + c.size * c.by;
                    Nb nb = gather(pic, 0, bx, by, c.size, c.top, c.topRight, c.left, c.corner);
                    if (c.size == 8) nb = filtered(nb);
                    if (c.size == 4)
                        KavCMedia_H264Intra_pred4x4(&pic.ctx, 0, static_cast<uint32_t>(c.bx), static_cast<uint32_t>(c.by), mode);
                    else
                        KavCMedia_H264Intra_pred8x8(&pic.ctx, 0, static_cast<uint32_t>(c.bx), static_cast<uint32_t>(c.by), mode);
                    for (int y = 0; y < c.size; ++y)
                        for (int x = 0; x < c.size; ++x)
                            ASSERT_EQ(pic.get(0, bx + x, by + y), predRef(nb, mode, x, y, 1 << (depth - 1)))
                                << "mode " << mode << " depth " << depth << " at " << x << "," << y;
                }
            }
        }
    }
}

// Worked by hand from the standard's equations, with above 10, 20 .. 80,
// left 15, 25, 35, 45 and the corner 5.
TEST(KavCMediaH264Intra, Intra4x4DirectionalModesKnownAnswers) {
    struct Case { int mode, x, y, expect; };
    // Two entries traced: mode 4 at (0, 0) is (10 + 2 * 5 + 15 + 2) >> 2 = 9, and mode 8 at (1, 0)
    // is (15 + 2 * 25 + 35 + 2) >> 2 = 25.
    const Case kCases[] = {
        {3, 0, 0, 20}, {3, 3, 3, 78},                  // diagonal down left
        {4, 0, 0, 9},  {4, 1, 0, 11}, {4, 0, 1, 15},   // diagonal down right
        {5, 0, 0, 8},  {5, 0, 1, 9},  {5, 0, 2, 15},   // vertical right
        {6, 0, 0, 10}, {6, 2, 0, 11},                  // horizontal down
        {7, 0, 0, 15}, {7, 0, 1, 20},                  // vertical left
        {8, 0, 0, 20}, {8, 1, 0, 25}, {8, 1, 2, 43}, {8, 3, 3, 45},   // horizontal up
    };
    for (const Case &c : kCases) {
        Pic pic(8, 1, false);
        for (int x = 0; x < 8; ++x) pic.set(0, 16 + x, 15, 10 * (x + 1));
        for (int y = 0; y < 4; ++y) pic.set(0, 15, 16 + y, 15 + 10 * y);
        pic.set(0, 15, 15, 5);
        KavCMedia_H264Intra_pred4x4(&pic.ctx, 0, 0, 0, c.mode);
        EXPECT_EQ(pic.get(0, 16 + c.x, 16 + c.y), c.expect) << "mode " << c.mode << " at " << c.x << "," << c.y;
    }
}

TEST(KavCMediaH264Intra, Block5WithoutAboveRightRepeatsTheLastAboveSample) {
    Pic pic(8, 1, false);
    // A ramp, so that the samples really above right differ from the repeated one: 170 and 175
    // there would give 174 instead of 155. The last value, 47 * 5 = 235, still fits a byte.
    for (int x = 0; x < 48; ++x) pic.set(0, x, 15, x * 5);
    pic.setAvail(true, true, false, true, true, true);
    KavCMedia_H264Intra_pred4x4(&pic.ctx, 0, 3, 0, 3);   // diagonal down left reads p[4..7, -1]
    // All of p[3..7, -1] equal p[3, -1] = sample 31 of row 15; the bottom-right sample is pure above right.
    EXPECT_EQ(pic.get(0, 31, 19), 31 * 5);
}

TEST(KavCMediaH264Intra, Intra8x8DcFromTheFilteredAboveRowOnly) {
    Pic pic(8, 1, false);
    std::mt19937 rng(3);
    pic.randomise(rng, false);
    pic.setAvail(false, true, true, false, false, false);
    int p[16];
    for (int x = 0; x < 16; ++x) p[x] = pic.get(0, 16 + x, 15);
    int f[8];
    // No corner is available, so the first sample is weighted three times. The eighth filtered
    // sample uses p[8], which is why the above-right flag affects a DC prediction.
    f[0] = (3 * p[0] + p[1] + 2) >> 2;
    for (int x = 1; x < 8; ++x) f[x] = (p[x - 1] + 2 * p[x] + p[x + 1] + 2) >> 2;
    int sum = 0;
    for (int v : f) sum += v;
    KavCMedia_H264Intra_pred8x8(&pic.ctx, 0, 0, 0, 2);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(pic.get(0, 16 + x, 16 + y), (sum + 4) >> 3);
}

// ---- 16x16 ------------------------------------------------------------------

int pred16Ref(const Pic &pic, int plane, int mode, int x, int y, bool top, bool left, bool corner) {
    const int mid = 1 << (pic.depth - 1), max = (1 << pic.depth) - 1;
    // Reads the picture on demand. This works after the prediction too, because the neighbours in
    // row 15 and column 15 are outside the macroblock at (16, 16).
    auto P = [&](int xx, int yy) {
        if (yy < 0 && xx < 0) return corner ? pic.get(plane, 15, 15) : mid;
        if (yy < 0) return top ? pic.get(plane, 16 + xx, 15) : mid;
        return left ? pic.get(plane, 15, 16 + yy) : mid;
    };
    switch (mode) {
    case 0: return P(x, -1);
    case 1: return P(-1, y);
    case 2: {
        int st = 0, sl = 0;
        for (int i = 0; i < 16; ++i) {
            st += P(i, -1);
            sl += P(-1, i);
        }
        if (top && left) return (st + sl + 16) >> 5;
        if (left) return (sl + 8) >> 4;
        if (top) return (st + 8) >> 4;
        return mid;
    }
    default: {
        int H = 0, V = 0;
        for (int i = 0; i <= 7; ++i) {
            // At i = 7 the subtracted term is P(-1, -1), so both slopes include the corner. With
            // flat neighbours of value v both are 0 and the result is (32 * v + 16) >> 5 = v.
            H += (i + 1) * (P(8 + i, -1) - P(6 - i, -1));
            V += (i + 1) * (P(-1, 8 + i) - P(-1, 6 - i));
        }
        const int a = 16 * (P(-1, 15) + P(15, -1)), b = (5 * H + 32) >> 6, c = (5 * V + 32) >> 6;
        return std::clamp((a + b * (x - 7) + c * (y - 7) + 16) >> 5, 0, max);
    }
    }
}

TEST(KavCMediaH264Intra, Intra16x16AllModesDepthsAndAvailability) {
    std::mt19937 rng(32);
    for (int depth = 8; depth <= 14; ++depth)
        for (int high = 0; high < 2; ++high) {
            if (!high && depth != 8) continue;
            for (int avail = 0; avail < 8; ++avail) {
                const bool top = avail & 1, left = (avail & 2) != 0, corner = (avail & 4) != 0;
                for (int mode = 0; mode < 4; ++mode) {
                    for (int plane = 0; plane < 3; plane += 2) {
                        Pic pic(depth, 1, high != 0);
                        // 4:4:4 planes: make the chroma planes as large as luma.
                        pic.w[2] = pic.h[2] = 48;
                        pic.p8[2].assign(48 * 48, 0);
                        pic.p16[2].assign(48 * 48, 0);
                        // assign may have moved the samples to new memory, so the pointer set by
                        // the constructor has to be replaced.
                        pic.ctx.planes[2] = high ? reinterpret_cast<uint8_t *>(pic.p16[2].data()) : pic.p8[2].data();
                        pic.ctx.strides[2] = 48;
                        pic.randomise(rng, (avail + mode) % 3 == 0);
                        // Left halves set independently must not matter: 16x16 follows A.
                        pic.setAvail(left, top, false, corner, !left, !left);
                        KavCMedia_H264Intra_pred16x16(&pic.ctx, plane, mode);
                        for (int y = 0; y < 16; ++y)
                            for (int x = 0; x < 16; ++x)
                                ASSERT_EQ(pic.get(plane, 16 + x, 16 + y), pred16Ref(pic, plane, mode, x, y, top, left, corner))
                                    << depth << " avail " << avail << " mode " << mode;
                    }
                }
            }
        }
}

TEST(KavCMediaH264Intra, Intra16x16DcOfTheFirstMacroblockIsMidGrey) {
    Pic pic(10, 1, true);
    std::mt19937 rng(1);
    pic.randomise(rng, false);
    pic.setAvail(false, false, false, false, false, false);
    KavCMedia_H264Intra_pred16x16(&pic.ctx, 0, 2);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) EXPECT_EQ(pic.get(0, 16 + x, 16 + y), 512);
}

TEST(KavCMediaH264Intra, PlanePredictionClipsAtBothEnds) {
    for (int depth : {8, 14}) {
        const int max = (1 << depth) - 1;
        Pic pic(depth, 1, depth > 8);
        // A steep ramp: dark top-left, bright bottom-right neighbours.
        for (int i = 0; i < 48; ++i) {
            pic.set(0, i, 15, i < 24 ? 0 : max);
            pic.set(0, 15, i, i < 24 ? 0 : max);
        }
        KavCMedia_H264Intra_pred16x16(&pic.ctx, 0, 3);
        // At depth 8 each slope sum is 36 * 255 = 9180, which gives b = c = 717, with a = 8160.
        // The top-left sample comes to (8160 - 2 * 7 * 717 + 16) >> 5, below 0, and the
        // bottom-right one to (8160 + 2 * 8 * 717 + 16) >> 5 = 614, above 255.
        EXPECT_EQ(pic.get(0, 16, 16), 0) << depth;
        EXPECT_EQ(pic.get(0, 31, 31), max) << depth;
    }
}

// ---- chroma -----------------------------------------------------------------

int chromaRef(const Pic &pic, int plane, int mode, int x, int y, int h) {
    const int mid = 1 << (pic.depth - 1), max = (1 << pic.depth) - 1;
    const KavCMedia_H264IntraCtx_t &c = pic.ctx;
    const int px = 8, py = h;
    // The left column is available in halves: rows 0 to 3 and 4 to 7 at 4:2:0, rows 0 to 7 and 8
    // to 15 at 4:2:2.
    auto leftAvail = [&](int yy) { return c.intraAvailLeft[yy < h / 2 ? 0 : 1]; };
    auto P = [&](int xx, int yy) {
        if (yy < 0 && xx < 0) return c.intraAvailD ? pic.get(plane, px - 1, py - 1) : mid;
        if (yy < 0) return c.intraAvailB ? pic.get(plane, px + xx, py - 1) : mid;
        return leftAvail(yy) ? pic.get(plane, px - 1, py + yy) : mid;
    };
    if (mode == 1) return P(-1, y);
    if (mode == 2) return P(x, -1);
    if (mode == 0) {
        const int xO = x & ~3, yO = y & ~3;
        int st = 0, sl = 0;
        for (int i = 0; i < 4; ++i) {
            st += P(xO + i, -1);
            sl += P(-1, yO + i);
        }
        const bool t = c.intraAvailB, l = leftAvail(yO);
        // The first block and the right-hand blocks below the top row average both edges. The top
        // right block prefers the row above, and the lower left ones prefer their own left rows,
        // each falling back to the other edge.
        if ((xO == 0 && yO == 0) || (xO > 0 && yO > 0)) {
            if (t && l) return (st + sl + 4) >> 3;
            if (l) return (sl + 2) >> 2;
            if (t) return (st + 2) >> 2;
            return mid;
        }
        if (xO > 0 && yO == 0) {
            if (t) return (st + 2) >> 2;
            if (l) return (sl + 2) >> 2;
            return mid;
        }
        if (l) return (sl + 2) >> 2;
        if (t) return (st + 2) >> 2;
        return mid;
    }
    // yCF stretches the vertical slope to 16 rows: eight terms instead of four, the factor 5
    // instead of 34, and a centre at row 7 instead of 3. In both cases the last term reaches the
    // corner.
    const int yCF = h == 16 ? 4 : 0;
    int H = 0, V = 0;
    for (int i = 0; i <= 3; ++i) H += (i + 1) * (P(4 + i, -1) - P(2 - i, -1));
    for (int i = 0; i <= 3 + yCF; ++i) V += (i + 1) * (P(-1, 4 + yCF + i) - P(-1, 2 + yCF - i));
    const int a = 16 * (P(-1, h - 1) + P(7, -1));
    const int b = (34 * H + 32) >> 6, cc = ((h == 16 ? 5 : 34) * V + 32) >> 6;
    return std::clamp((a + b * (x - 3) + cc * (y - 3 - yCF) + 16) >> 5, 0, max);
}

TEST(KavCMediaH264Intra, ChromaModesFor420And422) {
    std::mt19937 rng(33);
    for (int shiftY = 0; shiftY < 2; ++shiftY)
        for (int depth = 8; depth <= 14; ++depth)
            for (int flags = 0; flags < 16; ++flags)
                for (int mode = 0; mode < 4; ++mode) {
                    Pic pic(depth, shiftY, depth > 8 || flags % 2);
                    pic.randomise(rng, flags % 5 == 0);
                    // Bit 0 of flags is above, bit 1 the corner, bits 2 and 3 the left halves. A
                    // stays false throughout, so chroma has to go by the halves and not by A.
                    pic.setAvail(false, flags & 1, false, (flags & 2) != 0, (flags & 4) != 0, (flags & 8) != 0);
                    KavCMedia_H264Intra_predChroma(&pic.ctx, mode);
                    const int h = 16 >> shiftY;
                    for (int plane = 1; plane < 3; ++plane)
                        for (int y = 0; y < h; ++y)
                            for (int x = 0; x < 8; ++x)
                                ASSERT_EQ(pic.get(plane, 8 + x, h + y), chromaRef(pic, plane, mode, x, y, h))
                                    << "shift " << shiftY << " depth " << depth << " flags " << flags << " mode " << mode;
                }
}

TEST(KavCMediaH264Intra, Chroma422DcWithOnlyTheLeftTakesEachBlocksOwnRows) {
    Pic pic(8, 0, false);
    for (int y = 0; y < 32; ++y) pic.set(1, 7, y, y * 7);
    pic.setAvail(true, false, false, false, true, true);
    KavCMedia_H264Intra_predChroma(&pic.ctx, 0);
    for (int blk = 0; blk < 4; ++blk) {
        int sum = 0;
        // Block 0 covers rows 16 to 19: 112 + 119 + 126 + 133 = 490, and (490 + 2) >> 2 = 123.
        // With nothing above, the right-hand block uses the same rows.
        for (int i = 0; i < 4; ++i) sum += (16 + 4 * blk + i) * 7;
        EXPECT_EQ(pic.get(1, 8, 16 + 4 * blk), (sum + 2) >> 2) << blk;
        EXPECT_EQ(pic.get(1, 12, 16 + 4 * blk), (sum + 2) >> 2) << blk;
    }
}

// ---- 8-bit pictures against the sample-generic path -------------------------

// The same samples twice: as bytes (the 8-bit path) and as 16-bit words at
// depth 8 (the path every deeper picture takes), in a frame of 3 x 3
// macroblocks per view or in one field of a frame twice as tall. Every plane
// is 48 samples wide so that any plane can be predicted like luma.
struct Twin {
    static constexpr int kW = 48, kViewH = 48;
    int field;   // 0 frame, 1 top field, 2 bottom field
    std::vector<uint8_t> b8[3];
    std::vector<uint16_t> b16[3];
    KavCMedia_H264IntraCtx_t fast{}, ref{};

    Twin(int shiftY, int fieldView, uint32_t mbX, uint32_t mbY) : field(fieldView) {
        const size_t frameH = static_cast<size_t>(field ? 2 * kViewH : kViewH);
        // A field takes every second row of the frame: the stride doubles, and the bottom field
        // starts one row down, at sample 48.
        const size_t stride = static_cast<size_t>(field ? 2 * kW : kW);
        const size_t first = field == 2 ? static_cast<size_t>(kW) : 0;
        for (int i = 0; i < 3; ++i) {
            b8[i].assign(kW * frameH, 0);
            b16[i].assign(kW * frameH, 0);
            fast.planes[i] = b8[i].data() + first;
            // The offset is added before the cast, while the pointer still counts 16-bit samples.
            ref.planes[i] = reinterpret_cast<uint8_t *>(b16[i].data() + first);
            fast.strides[i] = ref.strides[i] = static_cast<uint32_t>(stride);
            fast.bitDepth[i] = ref.bitDepth[i] = 8;
            fast.maxSample[i] = ref.maxSample[i] = 255;
        }
        fast.highBitDepth = false;
        ref.highBitDepth = true;
        fast.chromaShiftY = ref.chromaShiftY = static_cast<uint8_t>(shiftY);
        fast.mbX = ref.mbX = mbX;
        fast.mbY = ref.mbY = mbY;
    }
    // Flags bit 0 A, 1 B, 2 C, 3 D, 4 left rows 0..7, 5 left rows 8..15.
    void setAvail(int f) {
        for (KavCMedia_H264IntraCtx_t *c : {&fast, &ref}) {
            c->intraAvailA = f & 1;
            c->intraAvailB = (f & 2) != 0;
            c->intraAvailC = (f & 4) != 0;
            c->intraAvailD = (f & 8) != 0;
            c->intraAvailLeft[0] = (f & 16) != 0;
            c->intraAvailLeft[1] = (f & 32) != 0;
        }
    }
    // kind 0: any value, 1: only 0 and 255, 2: values near both ends.
    void randomise(std::mt19937 &rng, int kind) {
        for (int pl = 0; pl < 3; ++pl)
            for (size_t i = 0; i < b8[pl].size(); ++i) {
                uint32_t v = rng() & 255;
                if (kind == 1) v = (v & 1) ? 255 : 0;
                // Bits 5 to 7 give a distance of 0 to 7, so the values fall in 0 to 7 or 248 to
                // 255.
                if (kind == 2) v = (v & 1) ? 255 - (v >> 5) : (v >> 5);
                b8[pl][i] = static_cast<uint8_t>(v);
                b16[pl][i] = static_cast<uint16_t>(v);
            }
    }
    // The first differing sample of the whole frame, or "" when both are equal.
    std::string firstDifference() const {
        // Comparing the whole buffers also finds samples written outside the block or into the
        // other field. The reported row counts frame rows, both fields together.
        for (int pl = 0; pl < 3; ++pl)
            for (size_t i = 0; i < b8[pl].size(); ++i)
                if (b8[pl][i] != b16[pl][i])
                    return "plane " + std::to_string(pl) + " x " + std::to_string(i % kW) + " row " +
                           std::to_string(i / kW) + ": " + std::to_string(b8[pl][i]) + " against " +
                           std::to_string(b16[pl][i]);
        return "";
    }
};

// Flags that cannot be set at this macroblock position: nothing exists to
// the left of column 0, above row 0, or above right of the last column.
bool flagsFitPosition(int f, uint32_t mbX, uint32_t mbY) {
    // Of the 64 flag sets the inside position keeps all, the right edge 32, the top right corner
    // 8, the left edge 4 and the top left corner 1.
    if (mbX == 0 && (f & (1 | 8 | 16 | 32))) return false;
    if (mbY == 0 && (f & (2 | 4 | 8))) return false;
    if (mbX == 2 && (f & 4)) return false;
    return true;
}

struct TwinPlace {
    const char *name;
    uint32_t mbX, mbY;
};
const TwinPlace kPlaces[] = {
    {"inside", 1, 1}, {"top left corner", 0, 0}, {"top right corner", 2, 0}, {"left edge", 0, 2}, {"right edge", 2, 1},
};

// Runs `predict` on both twins for every place, frame or field, and every
// availability the place allows, with fresh samples for each combination.
template <typename Predict>
void forEveryTwin(int shiftY, uint32_t seed, Predict predict) {
    std::mt19937 rng(seed);
    for (const TwinPlace &place : kPlaces)
        for (int field = 0; field < 3; ++field)
            for (int f = 0; f < 64; ++f) {
                if (!flagsFitPosition(f, place.mbX, place.mbY)) continue;
                Twin t(shiftY, field, place.mbX, place.mbY);
                t.randomise(rng, f % 3);
                t.setAvail(f);
                // A failed ASSERT inside predict returns from the lambda alone, so the sweep goes
                // on; the string says which combination failed.
                predict(t, std::string(place.name) + " field " + std::to_string(field) + " flags " + std::to_string(f));
            }
}

TEST(KavCMediaH264Intra, EightBitNxNMatchesTheGenericPath) {
    // Each block of the macroblock in decoding order, every mode, so that
    // later blocks also read the predictions of earlier ones.
    forEveryTwin(1, 41, [](Twin &t, const std::string &where) {
        for (int mode = 0; mode < 9; ++mode) {
            for (uint32_t b = 0; b < 16; ++b) {
                // Turns the decoding index into a block column and row: 6 gives column 2, row 1.
                const uint32_t x4 = 2 * ((b >> 2) & 1) + (b & 1), y4 = 2 * (b >> 3) + ((b >> 1) & 1);
                KavCMedia_H264Intra_pred4x4(&t.fast, 0, x4, y4, mode);
                KavCMedia_H264Intra_pred4x4(&t.ref, 0, x4, y4, mode);
            }
            for (uint32_t b8 = 0; b8 < 4; ++b8) {
                // The 8x8 blocks go to plane 1, so they do not overwrite the 4x4 results in plane
                // 0 before both are compared.
                KavCMedia_H264Intra_pred8x8(&t.fast, 1, b8 & 1, b8 >> 1, mode);
                KavCMedia_H264Intra_pred8x8(&t.ref, 1, b8 & 1, b8 >> 1, mode);
            }
            const std::string diff = t.firstDifference();
            ASSERT_EQ(diff, "") << where << " mode " << mode;
        }
    });
}

TEST(KavCMediaH264Intra, EightBit16x16AndChromaMatchTheGenericPath) {
    for (int shiftY = 0; shiftY < 2; ++shiftY)
        forEveryTwin(shiftY, 42 + static_cast<uint32_t>(shiftY), [shiftY](Twin &t, const std::string &where) {
            for (int mode = 0; mode < 4; ++mode) {
                for (int plane = 0; plane < 3; ++plane) {
                    KavCMedia_H264Intra_pred16x16(&t.fast, plane, mode);
                    KavCMedia_H264Intra_pred16x16(&t.ref, plane, mode);
                }
                // Compared before chroma prediction writes into planes 1 and 2, so that a
                // difference is put down to the right call.
                ASSERT_EQ(t.firstDifference(), "") << where << " 16x16 mode " << mode;
                KavCMedia_H264Intra_predChroma(&t.fast, mode);
                KavCMedia_H264Intra_predChroma(&t.ref, mode);
                ASSERT_EQ(t.firstDifference(), "") << where << " chroma shift " << shiftY << " mode " << mode;
            }
        });
}

}  // namespace
