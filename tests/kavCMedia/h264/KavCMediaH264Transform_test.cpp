// tests/kavCMedia/h264/KavCMediaH264Transform_test.cpp
#include "kavCMedia/h264/KavCMediaH264Transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Zig-zag order from its definition: walk the anti-diagonals, upwards on even
// ones (row falling), downwards on odd ones.
std::vector<int> zigzagByWalk(int n) {
    // Collects raster indices (row * n + col) in scan order. For n = 4 it starts 0, 1, 4, 8, 5, 2.
    std::vector<int> out;
    // s is row + col, constant along an anti-diagonal, so it ends at the bottom-right corner: 6
    // for n = 4.
    for (int s = 0; s <= 2 * (n - 1); ++s) {
        for (int k = 0; k <= s; ++k) {
            // The parity of s sets the direction. s = 1 starts at row 0 and gives (0, 1), (1, 0);
            // s = 2 starts at row 2 and gives (2, 0), (1, 1), (0, 2).
            const int row = (s % 2 == 0) ? s - k : k;
            const int col = s - row;
            // From s = n on, the diagonal sticks out of the square and those positions are
            // dropped. With n = 4 and s = 4, k = 0 asks for row 4 and adds nothing.
            if (row < n && col < n) out.push_back(row * n + col);
        }
    }
    return out;
}

// n distinct values that are all below n must cover 0 to n - 1, so testing range and repeats is
// enough and no search for missing values is needed.
bool isPermutation(const uint8_t *t, int n) {
    std::vector<int> seen(static_cast<size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
        // The range test has to come first, because it keeps the index into seen in bounds. The
        // post-increment yields the old count: 0 at the first sight of a value, nonzero at a
        // repeat.
        if (t[i] >= n || seen[t[i]]++) return false;
    }
    return true;
}

TEST(KavCMediaH264Transform, ZigzagScansFollowTheDiagonalWalk) {
    const std::vector<int> z4 = zigzagByWalk(4), z8 = zigzagByWalk(8);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(kav_h264_zigzag4x4[i], z4[static_cast<size_t>(i)]) << i;
    for (int i = 0; i < 64; ++i) EXPECT_EQ(kav_h264_zigzag8x8[i], z8[static_cast<size_t>(i)]) << i;
}

TEST(KavCMediaH264Transform, FieldScansMatchTheTablesWrittenAsColumnRowPairs) {
    // The field scans as the standard lists them: (column, row) per index.
    static const int k4[16][2] = {{0, 0}, {0, 1}, {1, 0}, {0, 2}, {0, 3}, {1, 1}, {1, 2}, {1, 3},
                                  {2, 0}, {2, 1}, {2, 2}, {2, 3}, {3, 0}, {3, 1}, {3, 2}, {3, 3}};
    static const int k8[64][2] = {
        {0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {0, 3}, {0, 4}, {1, 2}, {2, 0}, {1, 3}, {0, 5}, {0, 6}, {0, 7},
        {1, 4}, {2, 1}, {3, 0}, {2, 2}, {1, 5}, {1, 6}, {1, 7}, {2, 3}, {3, 1}, {4, 0}, {3, 2}, {2, 4}, {2, 5},
        {2, 6}, {2, 7}, {3, 3}, {4, 1}, {5, 0}, {4, 2}, {3, 4}, {3, 5}, {3, 6}, {3, 7}, {4, 3}, {5, 1}, {6, 0},
        {5, 2}, {4, 4}, {4, 5}, {4, 6}, {4, 7}, {5, 3}, {6, 1}, {6, 2}, {5, 4}, {5, 5}, {5, 6}, {5, 7}, {6, 3},
        {7, 0}, {7, 1}, {6, 4}, {6, 5}, {6, 6}, {6, 7}, {7, 2}, {7, 3}, {7, 4}, {7, 5}, {7, 6}, {7, 7}};
    // The row is the second member of a pair, so entry 1, {0, 1}, becomes 1 * 4 + 0 = 4, the
    // position directly below the first.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(kav_h264_fieldScan4x4[i], k4[i][1] * 4 + k4[i][0]) << i;
    for (int i = 0; i < 64; ++i) EXPECT_EQ(kav_h264_fieldScan8x8[i], k8[i][1] * 8 + k8[i][0]) << i;
    // Catches a position repeated in both the table and the pairs above, which the comparison
    // alone would accept.
    EXPECT_TRUE(isPermutation(kav_h264_fieldScan4x4, 16));
    EXPECT_TRUE(isPermutation(kav_h264_fieldScan8x8, 64));
    EXPECT_TRUE(isPermutation(kav_h264_zigzag4x4, 16));
    EXPECT_TRUE(isPermutation(kav_h264_zigzag8x8, 64));
}

// normAdjust is a rounded table of the quantiser step 2^(m / 6) times a
// position norm: each column grows by about 2^(1/6) per row, and the 8x8
// classes stand in the ratios of the 8x8 basis norms.
TEST(KavCMediaH264Transform, NormAdjustTablesFollowTheQuantiserStep) {
    for (int col = 0; col < 3; ++col) {
        for (int m = 1; m < 6; ++m) {
            // Row 0 is itself rounded, so the prediction carries its error too and the tolerance
            // is relative. For column 0 of the 4x4 table, 10 * 2^(4/6) is about 15.87 and the
            // entry 16 lies well within 7 percent.
            const double expect = kav_h264_normAdjust4x4[0][col] * std::pow(2.0, m / 6.0);
            EXPECT_NEAR(kav_h264_normAdjust4x4[m][col], expect, expect * 0.07) << m << "," << col;
        }
    }
    for (int col = 0; col < 6; ++col) {
        for (int m = 1; m < 6; ++m) {
            const double expect = kav_h264_normAdjust8x8[0][col] * std::pow(2.0, m / 6.0);
            EXPECT_NEAR(kav_h264_normAdjust8x8[m][col], expect, expect * 0.07) << m << "," << col;
        }
    }
    // 4x4: even/even : odd/odd : other = 1 : 8/5 : sqrt(8/5) at qP % 6 = 4 (step 1).
    EXPECT_EQ(kav_h264_normAdjust4x4[4][0], 16);
    // 16 * 1.6 = 25.6, so the tolerance admits 25 as well as 26. The next line expects about
    // 20.24, for which 20 is the one integer that passes.
    EXPECT_NEAR(kav_h264_normAdjust4x4[4][1], 16 * 1.6, 0.65);
    EXPECT_NEAR(kav_h264_normAdjust4x4[4][2], 16 * std::sqrt(1.6), 0.65);
}

// The standard's definition of LevelScale, written from its position tests.
int32_t levelScaleRef4(const uint8_t list[16], int m, int row, int col) {
    // The list is stored in zig-zag order while the result is addressed by row and column, so the
    // scan is searched backwards: position (1, 0) is raster index 4, found at k = 2, and takes
    // list[2]. The loop has no bound and relies on the scan holding every position.
    int k = 0;
    while (kav_h264_zigzag4x4[k] != row * 4 + col) ++k;
    int v;
    if (row % 2 == 0 && col % 2 == 0) v = kav_h264_normAdjust4x4[m][0];
    else if (row % 2 == 1 && col % 2 == 1) v = kav_h264_normAdjust4x4[m][1];
    else v = kav_h264_normAdjust4x4[m][2];
    return list[k] * v;
}

// Same inverse search as levelScaleRef4, but with six position classes that repeat every four rows
// and columns. The weight depends on the list index k, the factor on the class alone.
int32_t levelScaleRef8(const uint8_t list[64], int m, int i, int j) {
    int k = 0;
    while (kav_h264_zigzag8x8[k] != i * 8 + j) ++k;
    // Once the first five tests fail, one coordinate is odd and the other is 2 modulo 4. So (1, 1)
    // is class 1, (0, 1) class 3, (0, 2) class 4 and (1, 2) falls through to class 5.
    int cls;
    if (i % 4 == 0 && j % 4 == 0) cls = 0;
    else if (i % 2 == 1 && j % 2 == 1) cls = 1;
    else if (i % 4 == 2 && j % 4 == 2) cls = 2;
    else if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0)) cls = 3;
    else if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0)) cls = 4;
    else cls = 5;
    return list[k] * kav_h264_normAdjust8x8[m][cls];
}

// Indexed by scaling list, then qP % 6, then raster position inside the block. The tests keep it
// on the heap through make_unique, which also zeroes it.
struct LevelScale {
    int32_t ls4[6][6][16];
    int32_t ls8[6][6][64];
};

TEST(KavCMediaH264Transform, LevelScaleFollowsItsDefinition) {
    // The seed is fixed and the output of mt19937 is defined by the C++ standard, so a failing
    // case comes back on the next run.
    std::mt19937 rng(7);
    uint8_t l4[6][16], l8[6][64];
    // Weights run from 1 to 255. Leaving out 0 means an entry that was not filled in stays at 0
    // and differs from the nonzero reference.
    for (auto &row : l4) for (auto &v : row) v = static_cast<uint8_t>(1 + rng() % 255);
    for (auto &row : l8) for (auto &v : row) v = static_cast<uint8_t>(1 + rng() % 255);
    auto t = std::make_unique<LevelScale>();
    KavCMedia_H264Transform_initLevelScale(t->ls4, t->ls8, l4, l8);
    for (int mat = 0; mat < 6; ++mat) {
        for (int m = 0; m < 6; ++m) {
            for (int p = 0; p < 16; ++p) ASSERT_EQ(t->ls4[mat][m][p], levelScaleRef4(l4[mat], m, p / 4, p % 4));
            for (int p = 0; p < 64; ++p) ASSERT_EQ(t->ls8[mat][m][p], levelScaleRef8(l8[mat], m, p / 8, p % 8));
        }
    }
}

TEST(KavCMediaH264Transform, FlatListsGiveTheKnownLevelScale) {
    uint8_t l4[6][16], l8[6][64];
    // Weight 16 throughout makes the result depend on the position class alone, so the expected
    // numbers can be written down directly.
    std::memset(l4, 16, sizeof l4);
    std::memset(l8, 16, sizeof l8);
    auto t = std::make_unique<LevelScale>();
    KavCMedia_H264Transform_initLevelScale(t->ls4, t->ls8, l4, l8);
    for (int mat = 0; mat < 6; ++mat) {
        for (int p = 0; p < 16; ++p) {
            const int r = p / 4, c = p % 4;
            // These are 16 times the first row of the 4x4 table: 16 * 10, 16 * 16 and 16 * 13.
            // Position p = 5 is (1, 1), both odd, and expects 256.
            const int expect = (r % 2 == 0 && c % 2 == 0) ? 160 : (r % 2 == 1 && c % 2 == 1) ? 256 : 208;
            EXPECT_EQ(t->ls4[mat][0][p], expect);
        }
        EXPECT_EQ(t->ls8[mat][0][0], 320);
        EXPECT_EQ(t->ls8[mat][5][9], 16 * 32);   // (1, 1): odd/odd class at qP % 6 = 5
    }
}

// ---- block scaling -------------------------------------------------------

int64_t clampRef(int64_t v, int bitDepth) {
    // The range is that of a signed number of bitDepth + 8 bits: -32768 to 32767 at 8 bits, -2^21
    // to 2^21 - 1 at 14. The upper end is one short of the limit.
    const int64_t lim = int64_t{1} << (bitDepth + 7);
    return std::min(std::max(v, -lim), lim - 1);
}

// base is the number of fraction bits to remove, 4 for 4x4 blocks and 6 for 8x8. Six steps of qP
// cancel one of them, so the shift changes direction at qP 24 or 36.
int64_t dequantRef(int64_t c, int64_t ls, int qP, int base) {
    // Scaling up is written as a multiplication because left-shifting a negative value is
    // undefined in older C++ standards. The branch also keeps the rounding shift below from going
    // negative, which would happen from 6 * base on.
    if (qP >= 6 * base) return (c * ls) * (int64_t{1} << (qP / 6 - base));
    // Adds half of the divisor before shifting. With base 4 and qP 0, 23 becomes (23 + 8) >> 4 =
    // 1; at qP 23 the shift is down to one bit and the rounding term to 1.
    return (c * ls + (int64_t{1} << (base - 1 - qP / 6))) >> (base - qP / 6);
}

TEST(KavCMediaH264Transform, DequantMatchesTheFormulaAtEveryQpAndDepth) {
    std::mt19937 rng(11);
    for (int bitDepth = 8; bitDepth <= 14; ++bitDepth) {
        // The top of the qP range rises by 6 for each extra bit of depth: 51 at 8 bits, 87 at 14.
        const int maxQp = 51 + 6 * (bitDepth - 8);
        for (int qP = 0; qP <= maxQp; ++qP) {
            int32_t c4[16], ls4[16], c8[64], ls8[64];
            for (int i = 0; i < 16; ++i) {
                // About a third of the levels are forced to zero so that the zero case is met in
                // among nonzero ones; the others span -2000 to 2000.
                c4[i] = (rng() % 3 == 0) ? 0 : static_cast<int32_t>(rng() % 4001) - 2000;
                ls4[i] = static_cast<int32_t>(rng() % 7396);
            }
            for (int i = 0; i < 64; ++i) {
                c8[i] = (rng() % 3 == 0) ? 0 : static_cast<int32_t>(rng() % 4001) - 2000;
                ls8[i] = static_cast<int32_t>(rng() % 14791);
            }
            for (int skip = 0; skip < 2; ++skip) {
                int32_t got[16];
                // The scaling works in place, so it gets a copy. The original levels are needed
                // again for the expected values and for the second pass of the skip loop.
                std::memcpy(got, c4, sizeof got);
                KavCMedia_H264Transform_dequant4x4(got, ls4, qP, skip != 0, bitDepth);
                for (int i = 0; i < 16; ++i) {
                    // With skip set, position 0 must come back exactly as it went in, neither
                    // scaled nor clamped. The other fifteen positions follow the formula in both
                    // passes.
                    const int64_t e = (i == 0 && skip) ? c4[0] : clampRef(dequantRef(c4[i], ls4[i], qP, 4), bitDepth);
                    ASSERT_EQ(got[i], c4[i] == 0 ? 0 : e) << bitDepth << " qP " << qP << " i " << i;
                }
            }
            int32_t got8[64];
            std::memcpy(got8, c8, sizeof got8);
            KavCMedia_H264Transform_dequant8x8(got8, ls8, qP, bitDepth);
            for (int i = 0; i < 64; ++i) {
                const int64_t e = c8[i] == 0 ? 0 : clampRef(dequantRef(c8[i], ls8[i], qP, 6), bitDepth);
                ASSERT_EQ(got8[i], e) << bitDepth << " qP " << qP << " i " << i;
            }
        }
    }
}

TEST(KavCMediaH264Transform, DequantRoundsBelowTheMultiplyOnlyThreshold) {
    struct Case { const char *name; bool eight; int qP; int32_t c; int32_t ls; int32_t expect; };
    const Case kCases[] = {
        {"4x4 qP 23 rounds by one bit", false, 23, 3, 17, (3 * 17 + 1) >> 1},
        {"4x4 qP 24 multiplies only", false, 24, 3, 17, 51},
        {"4x4 qP 0 shifts by four", false, 0, 1, 23, (23 + 8) >> 4},
        {"8x8 qP 35 rounds by one bit", true, 35, 3, 17, (3 * 17 + 1) >> 1},
        {"8x8 qP 36 multiplies only", true, 36, 3, 17, 51},
        {"negative level rounds toward minus infinity", false, 0, -1, 7, (-7 + 8) >> 4},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        // The array has room for an 8x8 block and the 4x4 call gets the same pointer. The scale is
        // uniform, so the result depends on the level and qP alone.
        int32_t blk[64] = {}, ls[64];
        for (int32_t &v : ls) v = c.ls;
        // Any position but 0 would do; position 0 is avoided because the 4x4 function can treat it
        // separately.
        blk[5] = c.c;
        if (c.eight) KavCMedia_H264Transform_dequant8x8(blk, ls, c.qP, 8);
        else KavCMedia_H264Transform_dequant4x4(blk, ls, c.qP, false, 8);
        EXPECT_EQ(blk[5], c.expect);
    }
}

// Feeds levels far outside what a valid stream holds through the scaling functions at the highest
// qP. Even the smallest, 2^27 * 7395, is far beyond 32 bits, so the product has to be formed in a
// wider type before it is clamped.
TEST(KavCMediaH264Transform, HostileLevelsClampToTheDepthsRange) {
    struct Case { int bitDepth; int32_t level; int32_t expect; };
    const Case kCases[] = {{8, 1 << 27, 32767}, {10, 1 << 27, 131071}, {8, -(1 << 27), -32768},
                           {14, INT32_MAX, (1 << 21) - 1}, {14, INT32_MIN, -(1 << 21)}};
    for (const Case &c : kCases) {
        const int qP = 51 + 6 * (c.bitDepth - 8);
        // The initialiser sets element 0 and leaves the rest zero, so the checked output comes
        // from a single level.
        int32_t b4[16] = {c.level}, ls4[16];
        for (int32_t &v : ls4) v = 7395;
        KavCMedia_H264Transform_dequant4x4(b4, ls4, qP, false, c.bitDepth);
        EXPECT_EQ(b4[0], c.expect) << c.bitDepth;
        int32_t b8[64] = {c.level}, ls8[64];
        for (int32_t &v : ls8) v = 14790;
        KavCMedia_H264Transform_dequant8x8(b8, ls8, qP, c.bitDepth);
        EXPECT_EQ(b8[0], c.expect) << c.bitDepth;
        int32_t dc[16], out[16];
        // Equal levels add up in output 0 and cancel in the others, since the remaining Hadamard
        // rows sum to zero. Here the sum is 16 times the level, and 16 * 2^27 = 2^31 already
        // exceeds int32_t before any scaling.
        for (int32_t &v : dc) v = c.level;
        KavCMedia_H264Transform_lumaDc(dc, kav_h264_zigzag4x4, 7395, qP, c.bitDepth, out);
        EXPECT_EQ(out[0], c.expect) << c.bitDepth;
        int32_t cdc[4] = {c.level, c.level, c.level, c.level};
        KavCMedia_H264Transform_chromaDc(cdc, 7395, qP, c.bitDepth);
        EXPECT_EQ(cdc[0], c.expect) << c.bitDepth;
        int32_t c8[8], o8[8];
        for (int32_t &v : c8) v = c.level;
        // The qP passed in already includes the extra 3 for the 4:2:2 DC, as in the chroma DC test
        // further down, so the scaling shift is pushed beyond that of the other calls.
        KavCMedia_H264Transform_chromaDc422(c8, 7395, qP + 3, c.bitDepth, o8);
        EXPECT_EQ(o8[0], c.expect) << c.bitDepth;
        // The clamped block transforms without overflow (UBSan watches).
        int32_t big[64], r[64];
        // Full-size values of mixed sign, a third with one sign and the rest with the other. For
        // the negative cases the negated value is one above the clamp range, 32768 at 8 bits, and
        // still fits. The outputs are not compared.
        for (int i = 0; i < 64; ++i) big[i] = (i % 3 == 0) ? c.expect : -c.expect;
        KavCMedia_H264Transform_idct8x8(big, r);
        KavCMedia_H264Transform_idct4x4(big, r);
    }
}

// ---- inverse transforms ----------------------------------------------------

// Straight from the standard's equations, one sample at a time.
void idct4Ref(const int32_t c[16], int32_t r[16]) {
    // Intermediates are 64 bits wide so that the reference cannot overflow on inputs where a
    // 32-bit version might.
    int64_t f[16], g[16];
    // Rows come before columns, and the order matters: >> 1 drops the low bit of odd values, so
    // the two orders can differ in the last digit of the result.
    for (int i = 0; i < 4; ++i) {
        const int64_t *d = nullptr;
        int64_t row[4];
        for (int j = 0; j < 4; ++j) row[j] = c[i * 4 + j];
        d = row;
        const int64_t e0 = d[0] + d[2], e1 = d[0] - d[2], e2 = (d[1] >> 1) - d[3], e3 = d[1] + (d[3] >> 1);
        f[i * 4 + 0] = e0 + e3; f[i * 4 + 1] = e1 + e2; f[i * 4 + 2] = e1 - e2; f[i * 4 + 3] = e0 - e3;
    }
    // The same butterfly down the columns, with f[j], f[4 + j], f[8 + j] and f[12 + j] in the
    // roles of d[0] to d[3].
    for (int j = 0; j < 4; ++j) {
        const int64_t g0 = f[j] + f[8 + j], g1 = f[j] - f[8 + j];
        const int64_t g2 = (f[4 + j] >> 1) - f[12 + j], g3 = f[4 + j] + (f[12 + j] >> 1);
        g[j] = g0 + g3; g[4 + j] = g1 + g2; g[8 + j] = g1 - g2; g[12 + j] = g0 - g3;
    }
    // Rounding happens once, after both passes. Rounding between them would lose precision and
    // break the bit-exact match.
    for (int i = 0; i < 16; ++i) r[i] = static_cast<int32_t>((g[i] + 32) >> 6);
}

// One 8-point pass. Even inputs feed e0, e2, e4, e6 and odd inputs the others; the last step adds
// and subtracts the two halves, so outputs x and 7 - x share their terms. For d[1] = 8 alone, e3 =
// 8, e5 = -8, e7 = 12, then f7 = 12, f5 = 10, f3 = 6, f1 = 3, and the output is 12, 10, 6, 3, -3,
// -6, -10, -12.
void idct8Ref1d(const int64_t d[8], int64_t o[8]) {
    const int64_t e0 = d[0] + d[4], e1 = -d[3] + d[5] - d[7] - (d[7] >> 1), e2 = d[0] - d[4];
    const int64_t e3 = d[1] + d[7] - d[3] - (d[3] >> 1), e4 = (d[2] >> 1) - d[6];
    const int64_t e5 = -d[1] + d[7] + d[5] + (d[5] >> 1), e6 = d[2] + (d[6] >> 1);
    const int64_t e7 = d[3] + d[5] + d[1] + (d[1] >> 1);
    const int64_t f0 = e0 + e6, f1 = e1 + (e7 >> 2), f2 = e2 + e4, f3 = e3 + (e5 >> 2);
    const int64_t f4 = e2 - e4, f5 = (e3 >> 2) - e5, f6 = e0 - e6, f7 = e7 - (e1 >> 2);
    o[0] = f0 + f7; o[1] = f2 + f5; o[2] = f4 + f3; o[3] = f6 + f1;
    o[4] = f6 - f1; o[5] = f4 - f3; o[6] = f2 - f5; o[7] = f0 - f7;
}

// Rows first into g, then columns, with the single rounding shift in the column pass. g is kept at
// 64 bits between the passes.
void idct8Ref(const int32_t c[64], int32_t r[64]) {
    int64_t g[64];
    for (int i = 0; i < 8; ++i) {
        int64_t d[8], o[8];
        for (int j = 0; j < 8; ++j) d[j] = c[i * 8 + j];
        idct8Ref1d(d, o);
        for (int j = 0; j < 8; ++j) g[i * 8 + j] = o[j];
    }
    for (int j = 0; j < 8; ++j) {
        int64_t d[8], o[8];
        for (int i = 0; i < 8; ++i) d[i] = g[i * 8 + j];
        idct8Ref1d(d, o);
        for (int i = 0; i < 8; ++i) r[i * 8 + j] = static_cast<int32_t>((o[i] + 32) >> 6);
    }
}

// The transforms are exact matrix products when no shift drops a bit: the
// basis matrices of the standard (rows scaled by 1 and 1/8) as an oracle.
void matrixIdct(const double *basis, int n, const int32_t *c, double *out) {
    // out = B^T C B / 64, with B[k][x] the k-th basis function at x.
    std::vector<double> t(static_cast<size_t>(n * n), 0.0);
    // First product: t = C * B, which turns the coefficients of row k into samples along x.
    for (int k = 0; k < n; ++k)
        for (int x = 0; x < n; ++x) {
            double s = 0;
            for (int l = 0; l < n; ++l) s += c[k * n + l] * basis[l * n + x];
            t[static_cast<size_t>(k * n + x)] = s;
        }
    // Second product: B^T * t combines the rows, with basis[k * n + y] read as the transpose.
    // Dividing by 64 takes the place of the final shift, without rounding.
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            double s = 0;
            for (int k = 0; k < n; ++k) s += basis[k * n + y] * t[static_cast<size_t>(k * n + x)];
            out[y * n + x] = s / 64.0;
        }
}

TEST(KavCMediaH264Transform, InverseTransformsMatchTheBasisMatricesWhenExact) {
    // Row k is what the one-dimensional transform returns for a unit coefficient k. The halves in
    // rows 1 and 3 are the >> 1 terms of the integer version.
    static const double b4[16] = {1, 1, 1, 1, 1, 0.5, -0.5, -1, 1, -1, -1, 1, 0.5, -1, 1, -0.5};
    static const double k8[64] = {8, 8,  8,  8,  8,  8,  8,   8,   12, 10, 6,  3,  -3, -6, -10, -12,
                                  8, 4,  -4, -8, -8, -4, 4,   8,   10, -3, -12, -6, 6,  12, 3,   -10,
                                  8, -8, -8, 8,  8,  -8, -8,  8,   6,  -12, 3,  10, -10, -3, 12, -6,
                                  4, -8, 8,  -4, -4, 8,  -8,  4,   3,  -6, 10, -12, 12, -10, 6,  -3};
    double b8[64];
    // k8 holds the basis in eighths to stay in integers; dividing by 8 is exact in binary floating
    // point, so the oracle picks up no error here.
    for (int i = 0; i < 64; ++i) b8[i] = k8[i] / 8.0;
    std::mt19937 rng(3);
    for (int iter = 0; iter < 200; ++iter) {
        // Multiples of 2^12 keep every >> 1 and >> 2 exact, and the sums stay
        // multiples of 64 so the final rounding is exact too.
        int32_t c4[16], c8[64], r4[16], r8[64];
        // Levels are -16 to 16 times 4096. A pass divides by 8 at most, so after two passes 4096 /
        // 64 = 64 is still a whole factor.
        for (int32_t &v : c4) v = (static_cast<int32_t>(rng() % 33) - 16) * 4096;
        for (int32_t &v : c8) v = (static_cast<int32_t>(rng() % 33) - 16) * 4096;
        double m4[16], m8[64];
        matrixIdct(b4, 4, c4, m4);
        matrixIdct(b8, 8, c8, m8);
        KavCMedia_H264Transform_idct4x4(c4, r4);
        KavCMedia_H264Transform_idct8x8(c8, r8);
        // Comparing an integer with a double for equality is sound here because both sides are
        // exact whole numbers.
        for (int i = 0; i < 16; ++i) ASSERT_EQ(r4[i], m4[i]) << i;
        for (int i = 0; i < 64; ++i) ASSERT_EQ(r8[i], m8[i]) << i;
    }
}

TEST(KavCMediaH264Transform, InverseTransformsMatchTheEquationsOnRandomBlocks) {
    std::mt19937 rng(5);
    for (int iter = 0; iter < 4000; ++iter) {
        // Depths 8 to 14 take turns, and the coefficient range grows with them, matching the
        // limits in clampRef.
        const int bitDepth = 8 + iter % 7;
        const int32_t lim = 1 << (bitDepth + 7);
        int32_t c4[16], c8[64], r4[16], r8[64], e4[16], e8[64];
        // Every tenth block has its coefficients drawn from the two ends of the range, which
        // drives the intermediate sums much higher than uniform values tend to.
        const bool extreme = iter % 10 == 0;
        for (int32_t &v : c4) v = extreme ? ((rng() & 1) ? lim - 1 : -lim) : static_cast<int32_t>(rng() % (2u * static_cast<uint32_t>(lim))) - lim;
        for (int32_t &v : c8) v = extreme ? ((rng() & 1) ? lim - 1 : -lim) : static_cast<int32_t>(rng() % (2u * static_cast<uint32_t>(lim))) - lim;
        if (iter % 3 == 1)
            for (int i = 4; i < 64; ++i) c8[i] = c4[i % 16] = 0;   // sparse blocks, as in real streams
        // Snapshots of the inputs, taken before the calls. The transforms must leave their input
        // untouched, and the references below read the same arrays afterwards.
        int32_t keep4[16], keep8[64];
        std::memcpy(keep4, c4, sizeof keep4);
        std::memcpy(keep8, c8, sizeof keep8);
        KavCMedia_H264Transform_idct4x4(c4, r4);
        KavCMedia_H264Transform_idct8x8(c8, r8);
        idct4Ref(c4, e4);
        idct8Ref(c8, e8);
        ASSERT_EQ(0, std::memcmp(r4, e4, sizeof r4)) << iter;
        ASSERT_EQ(0, std::memcmp(r8, e8, sizeof r8)) << iter;
        ASSERT_EQ(0, std::memcmp(keep4, c4, sizeof c4));
        ASSERT_EQ(0, std::memcmp(keep8, c8, sizeof c8));
    }
}

TEST(KavCMediaH264Transform, DcOnlyBlockGivesAFlatResidual) {
    // A lone 64 passes through both passes unchanged to all positions, and (64 + 32) >> 6 = 1.
    int32_t c[64] = {64}, r[64];
    KavCMedia_H264Transform_idct4x4(c, r);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(r[i], 1);
    // The 8x8 call below reuses c, so the 4x4 call must not have consumed the coefficient.
    EXPECT_EQ(c[0], 64);
    KavCMedia_H264Transform_idct8x8(c, r);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(r[i], 1);
}

TEST(KavCMediaH264Transform, FirstHorizontalBasisWorkedByHand) {
    // Coefficient (0, 1) = 64: rows become 64, 32, -32, -64; columns repeat
    // them; (x + 32) >> 6 gives 1, 1, 0, -1 on every row.
    int32_t c[16] = {0, 64}, r[16];
    KavCMedia_H264Transform_idct4x4(c, r);
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(r[4 * y + 0], 1);
        EXPECT_EQ(r[4 * y + 1], 1);
        // Halves round upwards: +32 gives (32 + 32) >> 6 = 1, while -32 gives (-32 + 32) >> 6 = 0.
        EXPECT_EQ(r[4 * y + 2], 0);
        EXPECT_EQ(r[4 * y + 3], -1);
    }
}

// ---- DC transforms ------------------------------------------------------

const int kH4[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};

// The same rule as dequantRef with base 6: rounding shift below qP 36, multiplication from there
// on. It serves the luma DC and the 4:2:2 chroma DC, but not the 2x2 chroma DC, which has its own
// formula.
int64_t scaleRef(int64_t f, int64_t ls, int qP) {
    if (qP >= 36) return (f * ls) * (int64_t{1} << (qP / 6 - 6));
    return (f * ls + (int64_t{1} << (5 - qP / 6))) >> (6 - qP / 6);
}

TEST(KavCMediaH264Transform, LumaDcIsTheHadamardProductThenScaled) {
    std::mt19937 rng(9);
    for (int iter = 0; iter < 600; ++iter) {
        const int bitDepth = 8 + iter % 7;
        // Draws qP from 0 to the top value for the depth, 51 at 8 bits and 87 at 14, so both
        // branches of scaleRef are reached.
        const int qP = static_cast<int>(rng() % static_cast<uint32_t>(52 + 6 * (bitDepth - 8)));
        const uint8_t *scan = (iter & 1) ? kav_h264_fieldScan4x4 : kav_h264_zigzag4x4;
        int32_t lv[16], out[16];
        for (int32_t &v : lv) v = static_cast<int32_t>(rng() % 2001) - 1000;
        const int32_t ls = static_cast<int32_t>(rng() % 7396);
        KavCMedia_H264Transform_lumaDc(lv, scan, ls, qP, bitDepth, out);
        int64_t c[4][4] = {};
        // Levels arrive in scan order and must be placed before the transform. Level 1 goes to (0,
        // 1) under the zig-zag scan and to (1, 0) under the field scan.
        for (int k = 0; k < 16; ++k) c[scan[k] / 4][scan[k] % 4] = lv[k];
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                // f is the element (i, j) of H * C * H. kH4 is symmetric, so it needs no
                // transposing on the right-hand side.
                int64_t f = 0;
                for (int a = 0; a < 4; ++a)
                    for (int b = 0; b < 4; ++b) f += kH4[i][a] * c[a][b] * kH4[b][j];
                ASSERT_EQ(out[4 * i + j], clampRef(scaleRef(f, ls, qP), bitDepth)) << iter;
            }
    }
}

TEST(KavCMediaH264Transform, LumaDcFieldScanPlacesTheSecondLevelBelowTheFirst) {
    // With scale 16 and qP 36 the shift is zero, so the single level 5 shows up as plus or minus 5
    // * 16 = 80.
    int32_t lv[16] = {0, 5}, zig[16], fld[16];
    KavCMedia_H264Transform_lumaDc(lv, kav_h264_zigzag4x4, 16, 36, 8, zig);
    KavCMedia_H264Transform_lumaDc(lv, kav_h264_fieldScan4x4, 16, 36, 8, fld);
    // Zig-zag: level at (0, 1) -> columns alternate in sign; field: at (1, 0) -> rows do.
    EXPECT_EQ(zig[0], 80);
    EXPECT_EQ(zig[2], -80);
    // Index 2 is row 0, column 2, and index 8 is row 2, column 0. The sign flips along the row for
    // one scan and down the column for the other.
    EXPECT_EQ(fld[2], 80);
    EXPECT_EQ(fld[8], -80);
    EXPECT_NE(0, std::memcmp(zig, fld, sizeof zig));
}

// The requantisation factors of switching pictures invert the scaling: each
// is the integer nearest to 2^21 / (v * A), with v the dequantisation factor
// of the same qP % 6 and position class and A = 16, 25, 20 the class's norm.
TEST(KavCMediaH264Transform, LevelScale2InvertsTheScaling) {
    // Listed in the column order of the 4x4 table: both coordinates even, both odd, mixed.
    static const int32_t kA[3] = {16, 25, 20};
    for (int m = 0; m < 6; ++m)
        for (int c = 0; c < 3; ++c) {
            SCOPED_TRACE(std::to_string(m) + "," + std::to_string(c));
            // For m = 4 the even class gives 2^21 / (16 * 16) = 8192 exactly, while the mixed
            // class gives 2^21 / (20 * 20) = 5242.88, which rounds to 5243.
            const double exact = static_cast<double>(1 << 21) / (kav_h264_normAdjust4x4[m][c] * kA[c]);
            EXPECT_EQ(kav_h264_levelScale2[m][c], static_cast<int32_t>(std::lround(exact)));
        }
}

// The forward core transform is T * X * T' with the integer matrix T.
TEST(KavCMediaH264Transform, ForwardTransformIsTheMatrixProduct) {
    static const int T[4][4] = {{1, 1, 1, 1}, {2, 1, -1, -2}, {1, -1, -1, 1}, {1, -2, 2, -1}};
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> sample(0, 255);
    for (int round = 0; round < 50; ++round) {
        int32_t x[16], got[16];
        for (int32_t &v : x) v = sample(rng);
        KavCMedia_H264Transform_forward4x4(x, got);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                // The right-hand factor is T[j][b] and not T[b][j], because T is not symmetric and
                // the product needs its transpose. Samples up to 255 keep the sum within 36 * 255
                // = 9180.
                int32_t want = 0;
                for (int a = 0; a < 4; ++a)
                    for (int b = 0; b < 4; ++b) want += T[i][a] * x[4 * a + b] * T[j][b];
                ASSERT_EQ(got[4 * i + j], want) << i << "," << j;
            }
    }
}

// Requantisation of single positions worked by hand (QS 28: LevelScale2 row
// 4 = 8192, 3355, 5243, shift 19, rounding 2^18).
TEST(KavCMediaH264Transform, SwitchingRequantisationWorkedByHand) {
    // Builds the scale of a flat list of 16s from table row 4, which is the row for QP 22 since 22
    // % 6 = 4. Position 1 gets 16 * 20 = 320.
    int32_t ls[16];
    for (int k = 0; k < 16; ++k) {
        const int i = k >> 2, j = k & 3;
        ls[k] = 16 * kav_h264_normAdjust4x4[4][(i % 2 == 0 && j % 2 == 0) ? 0 : (i % 2 == 1 && j % 2 == 1) ? 1 : 2];
    }
    int32_t pred[16] = {}, levels[16] = {}, out[16];
    // Switching, odd/odd position 5: -((1000 * 3355 + 2^18) >> 19) + 3 = -6 + 3.
    pred[5] = -1000;
    levels[5] = 3;
    // SP, position 1 (A = 20, LevelScale4x4 320 at QP 22): the level -1
    // dequantises to (-1 * 320 * 20 << 3) >> 10 = -50; 300 - 50 = 250
    // requantises to (250 * 5243 + 2^18) >> 19 = 3.
    pred[1] = 300;
    levels[1] = -1;
    pred[0] = 5000;  // left out with skipDc
    KavCMedia_H264Transform_spRequant4x4(pred, levels, ls, 22, 28, true, true, out);
    EXPECT_EQ(out[5], -3);
    // out starts uninitialised, so the zero has to be written by the call: skipDc clears position
    // 0 and does not merely pass over it.
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 2);  // switching: -1 + the quantised 300, (300 * 5243 + 2^18) >> 19 = 3
    // Same data with both flags off: the level now joins the prediction before quantising, and
    // position 0 is processed like the others.
    KavCMedia_H264Transform_spRequant4x4(pred, levels, ls, 22, 28, false, false, out);
    EXPECT_EQ(out[1], 3);
    // Works out as 41222144 >> 19 = 78; the level at position 0 is zero, so the prediction alone
    // decides it.
    EXPECT_EQ(out[0], (5000 * 8192 + (1 << 18)) >> 19);
    // Chroma DC: only block 0 predicted, 400: every Hadamard term is 400;
    // QS 28 shift 20: (400 * 8192 + 2^19) >> 20 = 3; the level 1 on term 3
    // is added after (switching) or, dequantised as (1 * 256 * 16 << 3) >> 9
    // = 64, before (SP, QP 22): (464 * 8192 + 2^19) >> 20 = 4.
    const int32_t dcPred[4] = {400, 0, 0, 0}, dcLevels[4] = {0, 0, 0, 1};
    int32_t dc[4];
    KavCMedia_H264Transform_spRequantChromaDc(dcPred, dcLevels, 256, 22, 28, true, dc);
    EXPECT_EQ(dc[0], 3);
    EXPECT_EQ(dc[3], 4);
    KavCMedia_H264Transform_spRequantChromaDc(dcPred, dcLevels, 256, 22, 28, false, dc);
    // The level sits on term 3 alone, so term 1 keeps the plain quantised prediction in either
    // mode.
    EXPECT_EQ(dc[1], 3);
    EXPECT_EQ(dc[3], 4);
    // Damaged levels stay bounded, without overflow.
    levels[7] = INT32_MAX;
    levels[8] = INT32_MIN;
    // Both modes are run because they add the level at different points, after or before
    // quantising. The prediction at these positions is zero, so the sign must follow the level; a
    // wrapped sum could flip it.
    for (bool switching : {false, true}) {
        KavCMedia_H264Transform_spRequant4x4(pred, levels, ls, 51, 51, switching, false, out);
        EXPECT_GT(out[7], 0);
        EXPECT_LT(out[8], 0);
    }
}

TEST(KavCMediaH264Transform, ChromaDcTransformsTwoByTwoAndFourByTwo) {
    // A single 1 spreads to all four terms, and (1 * 160) >> 5 = 5. The function overwrites its
    // input.
    int32_t dc[4] = {1, 0, 0, 0};
    KavCMedia_H264Transform_chromaDc(dc, 160, 0, 8);
    for (int v : dc) EXPECT_EQ(v, 5);

    std::mt19937 rng(13);
    for (int iter = 0; iter < 600; ++iter) {
        const int bitDepth = 8 + iter % 7;
        const int qP = static_cast<int>(rng() % static_cast<uint32_t>(52 + 6 * (bitDepth - 8)));
        const int32_t ls = static_cast<int32_t>(rng() % 7396);
        int32_t c4[4], got[4];
        for (int32_t &v : c4) v = static_cast<int32_t>(rng() % 2001) - 1000;
        std::memcpy(got, c4, sizeof got);
        KavCMedia_H264Transform_chromaDc(got, ls, qP, bitDepth);
        const int64_t m[2][2] = {{c4[0], c4[1]}, {c4[2], c4[3]}};
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
                const int s1[2][2] = {{1, 1}, {1, -1}};
                int64_t f = 0;
                for (int a = 0; a < 2; ++a)
                    for (int b = 0; b < 2; ++b) f += s1[i][a] * m[a][b] * s1[b][j];
                // The 2x2 case scales up by qP / 6 first and then shifts down by 5 with no
                // rounding term, so it floors. Using scaleRef here would give different values.
                ASSERT_EQ(got[2 * i + j], clampRef((f * ls * (int64_t{1} << (qP / 6))) >> 5, bitDepth));
            }

        const int qPDc = qP + 3;
        int32_t c8[8], o8[8];
        for (int32_t &v : c8) v = static_cast<int32_t>(rng() % 2001) - 1000;
        KavCMedia_H264Transform_chromaDc422(c8, ls, qPDc, bitDepth, o8);
        // Undoes the 4:2:2 DC scan, which is neither row by row nor column by column: levels 0, 1,
        // 3, 4 fill the left column from the top and 2, 5, 6, 7 the right one. chromaDc422
        // receives the flat list and has to apply the same order itself.
        const int64_t cm[4][2] = {{c8[0], c8[2]}, {c8[1], c8[5]}, {c8[3], c8[6]}, {c8[4], c8[7]}};
        const int s1[2][2] = {{1, 1}, {1, -1}};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 2; ++j) {
                // The block is four rows by two columns, so the 4-point Hadamard acts on the
                // columns and the 2-point one on the rows. Output is row by row, two values per
                // row.
                int64_t f = 0;
                for (int a = 0; a < 4; ++a)
                    for (int b = 0; b < 2; ++b) f += kH4[i][a] * cm[a][b] * s1[b][j];
                ASSERT_EQ(o8[2 * i + j], clampRef(scaleRef(f, ls, qPDc), bitDepth)) << iter;
            }
    }
}

}  // namespace
