// Deblocking building blocks: the tables against their defining formulas and
// shapes, the boundary-strength rules case by case, and whole edges against a
// line filter written here from the standard's equations.
#include "kavCMedia/h264/KavCMediaH264Deblock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

TEST(KavCMediaH264Deblock, TablesFollowTheirFormulas) {
    for (int i = 0; i < 52; ++i) {
        SCOPED_TRACE(i);
        if (i < 16) {
            EXPECT_EQ(kav_h264_alpha[i], 0);
            EXPECT_EQ(kav_h264_beta[i], 0);
        } else {
            // alpha' = 0.8 (2^(x/6) - 1), beta' = 0.5 x - 7, rounded with a little freedom.
            const double a = 0.8 * (std::pow(2.0, i / 6.0) - 1);
            EXPECT_NEAR(kav_h264_alpha[i], std::min(a, 255.0), std::max(1.0, a * 0.04));
            EXPECT_NEAR(kav_h264_beta[i], 0.5 * i - 7, 1.6);  // the low end rises in uneven steps
        }
        if (i > 0) {
            EXPECT_GE(kav_h264_alpha[i], kav_h264_alpha[i - 1]);
            EXPECT_GE(kav_h264_beta[i], kav_h264_beta[i - 1]);
            for (int b = 0; b < 3; ++b) EXPECT_GE(kav_h264_tc0[i][b], kav_h264_tc0[i - 1][b]);
            EXPECT_LE(kav_h264_chromaQp[i] - kav_h264_chromaQp[i - 1], 1);
            EXPECT_GE(kav_h264_chromaQp[i] - kav_h264_chromaQp[i - 1], 0);
        }
        for (int b = 1; b < 3; ++b) EXPECT_GE(kav_h264_tc0[i][b], kav_h264_tc0[i][b - 1]);
        if (i <= 16) {
            EXPECT_EQ(kav_h264_tc0[i][2], 0);
        }
        if (i < 30) {
            EXPECT_EQ(kav_h264_chromaQp[i], i);
        }
    }
    EXPECT_EQ(kav_h264_chromaQp[51], 39);
    EXPECT_EQ(kav_h264_tc0[51][2], 25);
}

TEST(KavCMediaH264Deblock, BoundaryStrengthRules) {
    using Mb = KavCMedia_H264BsMb_t;
    using Mv = KavCMedia_H264BsMotion_t;
    const Mb inter{}, intra{true, false, false, 0}, sp{false, true, false, 0};
    const Mb field{false, false, true, 0}, fieldIntra{true, false, true, 0}, coded{false, false, false, 0x0001};
    const Mv none{{-1, -1}, {}};
    const Mv a{{7, -1}, {{0, 0}, {}}}, aFar{{7, -1}, {{4, 0}, {}}}, aUp3{{7, -1}, {{0, 3}, {}}}, b{{8, -1}, {{0, 0}, {}}};
    const Mv aL1{{-1, 7}, {{}, {0, 0}}};
    const Mv ab{{7, 8}, {{0, 0}, {8, 8}}}, ba{{8, 7}, {{8, 8}, {0, 0}}}, abFar{{7, 8}, {{0, 0}, {8, 12}}};
    const Mv aa{{7, 7}, {{0, 0}, {8, 8}}}, aaSwapped{{7, 7}, {{8, 8}, {0, 0}}}, aaOff{{7, 7}, {{0, 4}, {8, 8}}};
    const int MB = KAV_H264_BS_MB_EDGE, V = KAV_H264_BS_VERTICAL, X = KAV_H264_BS_MIXED;
    struct Case { const char *name; const Mb *p; const Mv *pm; const Mb *q; const Mv *qm; int flags, bs; } cases[] = {
        {"intra, vertical macroblock edge", &intra, &none, &inter, &a, MB | V, 4},
        {"intra, horizontal frame macroblock edge", &inter, &a, &intra, &none, MB, 4},
        {"intra, horizontal edge of field macroblocks", &fieldIntra, &none, &field, &a, MB, 3},
        {"intra, internal edge", &intra, &none, &intra, &none, V, 3},
        {"SP slice counts as intra", &sp, &a, &inter, &a, MB | V, 4},
        {"coefficients", &coded, &a, &inter, &a, V, 2},
        {"coefficients in the other block only", &inter, &a, &coded, &a, V, 0},  // q's block 0 is checked below
        {"mixed edge", &inter, &a, &field, &a, MB | X, 1},
        {"same picture and vector", &inter, &a, &inter, &a, V, 0},
        {"same picture through the other list", &inter, &a, &inter, &aL1, V, 0},
        {"different pictures", &inter, &a, &inter, &b, V, 1},
        {"horizontal vector 4 apart", &inter, &a, &inter, &aFar, V, 1},
        {"vertical 3 apart in frame lines", &inter, &a, &inter, &aUp3, V, 0},
        {"vertical 3 apart in field lines", &field, &a, &field, &aUp3, V, 1},
        {"one against two references", &inter, &a, &inter, &ab, V, 1},
        {"two pictures, same lists", &inter, &ab, &inter, &ab, V, 0},
        {"two pictures crossed", &inter, &ab, &inter, &ba, V, 0},
        {"two pictures, list 1 vector apart", &inter, &ab, &inter, &abFar, V, 1},
        {"one picture twice, swapped vectors", &inter, &aa, &inter, &aaSwapped, V, 0},
        {"one picture twice, both pairings apart", &inter, &aa, &inter, &aaOff, V, 1},
        {"no references on either side", &inter, &none, &inter, &none, V, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KavCMedia_H264Deblock_boundaryStrength(c.p, 0, c.pm, c.q, 1, c.qm, c.flags), c.bs);
    }
    EXPECT_EQ(KavCMedia_H264Deblock_boundaryStrength(&inter, 0, &a, &coded, 0, &a, V), 2);
}

// ---- Reference line filter, from the standard's equations ----

int clip3(int lo, int hi, int v) { return v < lo ? lo : (v > hi ? hi : v); }

template <typename T>
void refLine(T *q, ptrdiff_t s, int bS, int indexA, int indexB, bool chromaStyle, int bitDepth) {
    const int alpha = kav_h264_alpha[indexA] * (1 << (bitDepth - 8));
    const int beta = kav_h264_beta[indexB] * (1 << (bitDepth - 8));
    int p[4], qq[4];
    for (int i = 0; i < 4; ++i) {
        p[i] = q[-(i + 1) * s];
        qq[i] = q[i * s];
    }
    const bool filterSamplesFlag = bS != 0 && std::abs(p[0] - qq[0]) < alpha && std::abs(p[1] - p[0]) < beta &&
                                   std::abs(qq[1] - qq[0]) < beta;
    if (!filterSamplesFlag) return;
    const int ap = std::abs(p[2] - p[0]), aq = std::abs(qq[2] - qq[0]);
    int np[3] = {p[0], p[1], p[2]}, nq[3] = {qq[0], qq[1], qq[2]};
    const int maxV = (1 << bitDepth) - 1;
    if (bS < 4) {
        const int tc0 = kav_h264_tc0[indexA][bS - 1] * (1 << (bitDepth - 8));
        const int tc = chromaStyle ? tc0 + 1 : tc0 + (ap < beta) + (aq < beta);
        const int delta = clip3(-tc, tc, (((qq[0] - p[0]) << 2) + (p[1] - qq[1]) + 4) >> 3);
        np[0] = clip3(0, maxV, p[0] + delta);
        nq[0] = clip3(0, maxV, qq[0] - delta);
        if (!chromaStyle && ap < beta) np[1] = p[1] + clip3(-tc0, tc0, (p[2] + ((p[0] + qq[0] + 1) >> 1) - (p[1] << 1)) >> 1);
        if (!chromaStyle && aq < beta) nq[1] = qq[1] + clip3(-tc0, tc0, (qq[2] + ((p[0] + qq[0] + 1) >> 1) - (qq[1] << 1)) >> 1);
    } else {
        const bool strongP = !chromaStyle && ap < beta && std::abs(p[0] - qq[0]) < ((alpha >> 2) + 2);
        const bool strongQ = !chromaStyle && aq < beta && std::abs(p[0] - qq[0]) < ((alpha >> 2) + 2);
        if (strongP) {
            np[0] = (p[2] + 2 * p[1] + 2 * p[0] + 2 * qq[0] + qq[1] + 4) >> 3;
            np[1] = (p[2] + p[1] + p[0] + qq[0] + 2) >> 2;
            np[2] = (2 * p[3] + 3 * p[2] + p[1] + p[0] + qq[0] + 4) >> 3;
        } else {
            np[0] = (2 * p[1] + p[0] + qq[1] + 2) >> 2;
        }
        if (strongQ) {
            nq[0] = (p[1] + 2 * p[0] + 2 * qq[0] + 2 * qq[1] + qq[2] + 4) >> 3;
            nq[1] = (p[0] + qq[0] + qq[1] + qq[2] + 2) >> 2;
            nq[2] = (2 * qq[3] + 3 * qq[2] + qq[1] + qq[0] + p[0] + 4) >> 3;
        } else {
            nq[0] = (2 * qq[1] + qq[0] + p[1] + 2) >> 2;
        }
    }
    for (int i = 0; i < 3; ++i) {
        q[-(i + 1) * s] = static_cast<T>(np[i]);
        q[i * s] = static_cast<T>(nq[i]);
    }
}

template <typename T>
void runEdges(int bitDepth) {
    KavCMedia_H264Dsp_t dsp;
    KavCMedia_H264Dsp_init(&dsp);
    std::mt19937 gen(static_cast<uint32_t>(bitDepth));
    auto rng = [&gen] { return static_cast<uint32_t>(gen()); };
    const int maxV = (1 << bitDepth) - 1;
    const ptrdiff_t stride = 24;
    for (int iter = 0; iter < 4000; ++iter) {
        std::vector<T> pic(static_cast<size_t>(stride * 24)), want;
        // Smooth areas with a step, so that every branch of the filter is taken.
        const int base = static_cast<int>(rng() % static_cast<uint32_t>(maxV + 1));
        const int step = static_cast<int>(rng() % 64) - 32;
        const int noise = 1 + static_cast<int>(rng() % 6);
        const bool vertical = rng() & 1;
        for (ptrdiff_t y = 0; y < 24; ++y)
            for (ptrdiff_t x = 0; x < stride; ++x) {
                const bool qSide = vertical ? x >= 8 : y >= 8;
                const int v = base + (qSide ? step * (1 << (bitDepth - 8)) : 0) + static_cast<int>(rng() % static_cast<uint32_t>(noise)) * (1 << (bitDepth - 8));
                pic[static_cast<size_t>(y * stride + x)] = static_cast<T>(clip3(0, maxV, v));
            }
        want = pic;
        KavCMedia_H264EdgeParams_t e{};
        e.vertical = vertical;
        e.chroma = rng() % 3 == 0;
        e.log2LinesPerBs = e.chroma ? static_cast<int>(rng() % 2) + 1 : 2;
        e.lines = 4 << e.log2LinesPerBs;
        for (int k = 0; k < 4; ++k) e.bS[k] = static_cast<uint8_t>(rng() % 5);
        e.qPav = static_cast<int>(rng() % 52);
        e.offsetA = static_cast<int>(rng() % 25) - 12;
        e.offsetB = static_cast<int>(rng() % 25) - 12;
        e.bitDepth = bitDepth;
        const ptrdiff_t q0 = vertical ? 8 * 1 + 2 * stride : 8 * stride + 2;
        const int indexA = clip3(0, 51, e.qPav + e.offsetA), indexB = clip3(0, 51, e.qPav + e.offsetB);
        for (int i = 0; i < e.lines; ++i)
            refLine(want.data() + q0 + i * (vertical ? stride : 1), vertical ? 1 : stride, e.bS[(i >> e.log2LinesPerBs) & 3],
                    indexA, indexB, e.chroma, bitDepth);
        KavCMedia_H264Deblock_filterEdge(&dsp, pic.data() + q0, stride, &e);
        ASSERT_EQ(pic, want) << "iter " << iter;
    }
}

TEST(KavCMediaH264Deblock, EdgesMatchTheLineEquations) {
    runEdges<uint8_t>(8);
    runEdges<uint16_t>(10);
    runEdges<uint16_t>(12);
    runEdges<uint16_t>(14);
}

TEST(KavCMediaH264Deblock, LowIndexLeavesTheEdgeAlone) {
    KavCMedia_H264Dsp_t dsp;
    KavCMedia_H264Dsp_init(&dsp);
    std::vector<uint8_t> pic(16 * 16);
    for (size_t i = 0; i < pic.size(); ++i) pic[i] = (i % 16) < 8 ? 100 : 104;
    const auto before = pic;
    KavCMedia_H264EdgeParams_t e{true, false, 16, {4, 4, 4, 4}, 2, 15, 0, 0, 8};
    KavCMedia_H264Deblock_filterEdge(&dsp, pic.data() + 8, 16, &e);
    EXPECT_EQ(pic, before);
    e.qPav = 30;
    KavCMedia_H264Deblock_filterEdge(&dsp, pic.data() + 8, 16, &e);
    EXPECT_NE(pic, before);
}

}  // namespace
