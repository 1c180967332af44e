// Deblocking building blocks: the tables against their defining formulas and
// shapes, the boundary-strength rules case by case, and whole edges against a
// line filter written here from the standard's equations.
#include "kavCMedia/h264/KavCMediaH264Deblock.h"
#include "kavCMedia/h264/KavCMediaH264DeblockThread.h"
#include "kavCMedia/h264/KavCMediaH264Dpb.h"
#include "kavCMedia/h264/KavCMediaH264Engine.h"
#include "kavCMedia/h264/KavCMediaH264Mb.h"
#include "tools/h264dec/KavH264DecodeTool.h"

#include "KavH264TestDecode.h"
#include "KavTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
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

// ---- Whole-macroblock strengths against the per-segment rule ----

using MbRec = KavCMedia_H264MbInfo_t;

// A macroblock's record in the state the strength rules read, drawn so that
// every rule gets exercised: intra and SP, field macroblocks, coded blocks,
// one or two lists, pictures that match straight or crossed, vectors at the
// limits and at the ends of 16 bits, and uniform motion (skipped
// macroblocks) shared with the neighbours.
struct MbStates {
    std::mt19937 rng{0x5eed};
    int pick(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }
    int16_t component() {
        static const int16_t values[] = {0, 0, 1, 2, 3, 4, -3, -4, 8, 32767, -32768, -32767};
        return values[pick(static_cast<int>(sizeof(values) / sizeof(values[0])))];
    }
    void draw(MbRec *m, bool oneList, const MbRec *like) {
        std::memset(static_cast<void *>(m), 0, sizeof(*m));
        m->isIntra = pick(10) == 0;
        m->spSi = pick(20) == 0;
        m->fieldMb = pick(5) == 0;
        m->transform8x8 = pick(3) == 0;
        m->nzMask = static_cast<uint16_t>(pick(3) == 0 ? 0 : rng() & rng());
        if (like != nullptr) {
            // The motion of another record: a skipped neighbour, or one
            // close to it (the rule's limits either side, the lists swapped
            // so that the pictures pair crossed, a list dropped).
            std::memcpy(m->refPicId, like->refPicId, sizeof(m->refPicId));
            std::memcpy(m->mv, like->mv, sizeof(m->mv));
            if (pick(2) == 0) return;
            if (pick(4) == 0) {
                // The same vectors from another picture (or list unused).
                const int l = pick(2);
                const int32_t other = like->refPicId[l][0] == 3 ? (pick(2) == 0 ? -1 : 6) : 3;
                for (int b8 = 0; b8 < 4; ++b8) m->refPicId[l][b8] = other;
                return;
            }
            static const int16_t deltas[] = {-4, -3, -2, -1, 0, 0, 0, 0, 1, 2, 3, 4};
            if (pick(4) == 0) {
                // One motion still, moved as a whole by up to the limits
                // (a skipped or 16x16 neighbour of another motion), in one
                // list or both, or with the lists crossed.
                const int16_t d[2][2] = {{deltas[pick(12)], deltas[pick(12)]}, {deltas[pick(12)], deltas[pick(12)]}};
                for (int l = 0; l < 2; ++l)
                    for (int c = 0; c < 16; ++c)
                        for (int i = 0; i < 2; ++i) m->mv[l][c][i] = static_cast<int16_t>(m->mv[l][c][i] + d[l][i]);
                if (pick(3) == 0) {
                    for (int b8 = 0; b8 < 4; ++b8) std::swap(m->refPicId[0][b8], m->refPicId[1][b8]);
                    for (int c = 0; c < 16; ++c)
                        for (int i = 0; i < 2; ++i) std::swap(m->mv[0][c][i], m->mv[1][c][i]);
                }
                return;
            }
            for (int l = 0; l < 2; ++l)
                for (int c = 0; c < 16; ++c)
                    for (int i = 0; i < 2; ++i)
                        if (pick(4) == 0) m->mv[l][c][i] = static_cast<int16_t>(m->mv[l][c][i] + deltas[pick(12)]);
            if (pick(3) == 0) {
                for (int b8 = 0; b8 < 4; ++b8) std::swap(m->refPicId[0][b8], m->refPicId[1][b8]);
                for (int c = 0; c < 16; ++c)
                    for (int i = 0; i < 2; ++i) std::swap(m->mv[0][c][i], m->mv[1][c][i]);
            }
            if (pick(4) == 0) m->refPicId[pick(2)][pick(4)] = -1;
            return;
        }
        const bool flat = pick(2) == 0;
        for (int l = 0; l < 2; ++l) {
            for (int b8 = 0; b8 < 4; ++b8) {
                const int32_t ids[] = {-1, 3, 6, 7};
                m->refPicId[l][b8] = (l == 1 && oneList) ? -1 : ids[pick(4)];
                if (flat && b8 > 0) m->refPicId[l][b8] = m->refPicId[l][0];
            }
            for (int c = 0; c < 16; ++c) {
                m->mv[l][c][0] = flat && c > 0 ? m->mv[l][0][0] : component();
                m->mv[l][c][1] = flat && c > 0 ? m->mv[l][0][1] : component();
            }
        }
    }
};

// The type the decoder gives such a record: skipped or 16x16 only where its
// motion is one throughout (those types promise it), else intra or 8x8.
void giveType(MbStates &states, MbRec *m) {
    bool flat = m->isIntra == 0;
    for (int l = 0; l < 2; ++l) {
        for (int b8 = 1; b8 < 4; ++b8) flat = flat && m->refPicId[l][b8] == m->refPicId[l][0];
        for (int c = 1; c < 16; ++c) flat = flat && std::memcmp(m->mv[l][c], m->mv[l][0], sizeof(m->mv[l][0])) == 0;
    }
    static const uint8_t flatTypes[] = {KAV_H264_MB_PSKIP, KAV_H264_MB_P16X16, KAV_H264_MB_B16X16, KAV_H264_MB_P8X8};
    uint8_t type = KAV_H264_MB_P8X8;
    if (m->isIntra != 0) type = KAV_H264_MB_I4X4;
    else if (flat) type = flatTypes[states.pick(4)];
    m->type = type;
}

KavCMedia_H264BsMb_t bsRecord(const MbRec &m) {
    return KavCMedia_H264BsMb_t{m.isIntra != 0, m.spSi != 0, m.fieldMb != 0, m.nzMask};
}

KavCMedia_H264BsMotion_t bsMotion(const MbRec &m, int blk) {
    KavCMedia_H264BsMotion_t r;
    const int b8 = (blk >> 3) * 2 + ((blk & 3) >> 1);
    for (int l = 0; l < 2; ++l) {
        r.refPicId[l] = m.refPicId[l][b8];
        r.mv[l][0] = m.mv[l][blk][0];
        r.mv[l][1] = m.mv[l][blk][1];
    }
    return r;
}

// bS segment by segment through the one-segment rule.
void strengthsBySegment(const MbRec &q, const MbRec *left, const MbRec *top, bool topMixed, uint8_t bsV[4][4],
                        uint8_t bsH[4][4]) {
    const int V = KAV_H264_BS_VERTICAL, MB = KAV_H264_BS_MB_EDGE;
    auto bs = [&](const MbRec &p, int pBlk, int qBlk, int flags) {
        const KavCMedia_H264BsMb_t pr = bsRecord(p), qr = bsRecord(q);
        const KavCMedia_H264BsMotion_t pm = bsMotion(p, pBlk), qm = bsMotion(q, qBlk);
        return static_cast<uint8_t>(KavCMedia_H264Deblock_boundaryStrength(&pr, pBlk, &pm, &qr, qBlk, &qm, flags));
    };
    for (int e = 0; e < 4; ++e)
        for (int k = 0; k < 4; ++k) {
            if (e == 0) {
                bsV[0][k] = left != nullptr ? bs(*left, 4 * k + 3, 4 * k, MB | V) : 0;
                bsH[0][k] = top != nullptr ? bs(*top, 12 + k, k, MB | (topMixed ? KAV_H264_BS_MIXED : 0)) : 0;
            } else {
                bsV[e][k] = bs(q, 4 * k + e - 1, 4 * k + e, V);
                bsH[e][k] = bs(q, 4 * (e - 1) + k, 4 * e + k, 0);
            }
        }
}

// The whole-macroblock computation gives every segment the value the
// one-segment rule gives it, over random macroblock states (field and mixed
// edges included), as does the per-edge walk it replaced.
TEST(KavCMediaH264Deblock, WholeMacroblockStrengthsMatchThePerSegmentRule) {
    MbStates states;
    MbRec q, left, top;
    uint32_t flat = 0, still = 0, twoMotions = 0;
    for (int iter = 0; iter < 40000; ++iter) {
        const bool oneList = states.pick(2) == 0;
        states.draw(&q, oneList, nullptr);
        states.draw(&left, oneList, states.pick(3) == 0 ? &q : nullptr);
        states.draw(&top, oneList, states.pick(3) == 0 ? &q : nullptr);
        const MbRec *l = states.pick(6) == 0 ? nullptr : &left;
        const MbRec *t = states.pick(6) == 0 ? nullptr : &top;
        const bool topMixed = t != nullptr && states.pick(6) == 0;
        giveType(states, &q);
        giveType(states, &left);
        giveType(states, &top);
        // A third of the draws uncoded along the edges, so that
        // whole macroblocks at 0 come often.
        if (states.pick(3) == 0) {
            q.nzMask = 0;
            left.nzMask &= 0x7777u;
            top.nzMask &= 0x0FFFu;
        }
        uint8_t want[2][4][4], got[2][4][4], byEdge[2][4][4];
        strengthsBySegment(q, l, t, topMixed, want[0], want[1]);
        const bool any = KavCMedia_H264Deblock_mbStrengths(&q, l, t, topMixed, got[0], got[1]);
        still += !any;
        KavCMedia_H264Deblock_mbStrengthsByEdge(&q, l, t, topMixed, byEdge[0], byEdge[1]);
        ASSERT_EQ(std::memcmp(got, want, sizeof(want)), 0) << "iteration " << iter;
        ASSERT_EQ(std::memcmp(byEdge, want, sizeof(want)), 0) << "iteration " << iter;
        flat += std::memcmp(q.mv[0][0], q.mv[0][15], 4) == 0 && !q.isIntra;
        // Both sides typed one motion, moving otherwise.
        auto oneMotion = [](const MbRec &m) {
            return m.type == KAV_H264_MB_PSKIP || m.type == KAV_H264_MB_P16X16 || m.type == KAV_H264_MB_B16X16;
        };
        const bool leftOther = l != nullptr && oneMotion(left) &&
                               (std::memcmp(left.mv, q.mv, sizeof q.mv) != 0 ||
                                std::memcmp(left.refPicId, q.refPicId, sizeof q.refPicId) != 0);
        twoMotions += oneMotion(q) && leftOther && !left.spSi;
    }
    EXPECT_GT(twoMotions, 1000u);  // edges between two macroblocks of one motion each
    EXPECT_GT(flat, 10000u);  // the uniform-motion shortcut was taken often
    EXPECT_GT(still, 200u);   // so was the one for whole macroblocks at 0
}

// A macroblock of one motion (skipped, 16x16, or any type whose cells all
// move alike) beside neighbours whose cells along the shared edges vary
// cell by cell around that motion: every pairing of the lists, the other
// picture, one list dropped, the same picture in both lists, and vectors
// at and just inside the limits (4 across, 4 or 2 up in frame or field
// lines) and at the ends of 16 bits. Each kind of motion q can have is a
// case; every segment is held to the one-segment rule.
TEST(KavCMediaH264Deblock, FlatMacroblockEdgesMatchThePerSegmentRule) {
    struct Case {
        const char *name;
        int32_t r0, r1;
    } const cases[] = {
        {"two pictures", 3, 6},
        {"list 0 alone", 3, -1},
        {"list 1 alone", -1, 6},
        {"one picture in both lists", 3, 3},
    };
    std::mt19937 rng(0xf1a7);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t segments[2] = {0, 0};  // uncoded edge segments found still / moved
        for (int iter = 0; iter < 6000; ++iter) {
            MbRec q, nb[2];
            std::memset(static_cast<void *>(&q), 0, sizeof q);
            q.fieldMb = pick(4) == 0;
            q.nzMask = static_cast<uint16_t>(pick(2) == 0 ? 0 : rng() & rng() & rng());
            const int16_t ends[] = {0, 1, -5, 100, 32767, -32768};
            int16_t qMv[2][2];
            for (int l = 0; l < 2; ++l) {
                // An unused list's vector is whatever the record held.
                for (int i = 0; i < 2; ++i) qMv[l][i] = pick(3) == 0 ? ends[pick(6)] : static_cast<int16_t>(pick(64) - 32);
                for (int b8 = 0; b8 < 4; ++b8) q.refPicId[l][b8] = l == 0 ? c.r0 : c.r1;
                for (int cell = 0; cell < 16; ++cell) std::memcpy(q.mv[l][cell], qMv[l], sizeof qMv[l]);
            }
            // A type that promises one motion, or one that does not although
            // the cells all agree (a direct or 8x8 macroblock).
            static const uint8_t types[] = {KAV_H264_MB_PSKIP, KAV_H264_MB_P16X16, KAV_H264_MB_B16X16, KAV_H264_MB_P8X8};
            q.type = types[pick(4)];
            for (MbRec &p : nb) {
                std::memset(static_cast<void *>(&p), 0, sizeof p);
                p.type = KAV_H264_MB_P8X8;
                p.fieldMb = q.fieldMb;
                p.nzMask = static_cast<uint16_t>(pick(2) == 0 ? 0 : rng() & rng() & rng());
                // The pictures of each 8x8 block, around q's.
                for (int b8 = 0; b8 < 4; ++b8) {
                    const int32_t other = 9, qr[2] = {c.r0, c.r1};
                    const int32_t variants[][2] = {{qr[0], qr[1]}, {qr[1], qr[0]}, {qr[0], -1}, {-1, qr[0]}, {qr[1], -1},
                                                   {-1, qr[1]},     {other, qr[1]}, {qr[0], other}, {qr[0], qr[0]},
                                                   {qr[1], qr[1]}};
                    const int v = pick(3) == 0 ? pick(10) : 0;
                    p.refPicId[0][b8] = variants[v][0] < 0 ? -1 : variants[v][0];
                    p.refPicId[1][b8] = variants[v][1] < 0 ? -1 : variants[v][1];
                    // The same pictures under other reference indices.
                    p.refIdx[0][b8] = static_cast<int8_t>(pick(4));
                    p.refIdx[1][b8] = static_cast<int8_t>(pick(4));
                }
                // Each cell's vectors: q's (straight or crossed), moved to or
                // just inside a limit, or anywhere.
                const int yLimit = q.fieldMb ? 2 : 4;
                const int16_t deltas[] = {0, 0, 1, -1, 3, -3, 4, -4, static_cast<int16_t>(yLimit - 1),
                                          static_cast<int16_t>(yLimit), static_cast<int16_t>(-yLimit)};
                for (int cell = 0; cell < 16; ++cell) {
                    const bool crossed = pick(3) == 0;
                    for (int l = 0; l < 2; ++l) {
                        std::memcpy(p.mv[l][cell], qMv[crossed ? 1 - l : l], sizeof qMv[l]);
                        if (pick(3) == 0) {
                            const int i = pick(2);
                            p.mv[l][cell][i] = static_cast<int16_t>(p.mv[l][cell][i] + deltas[pick(11)]);
                        }
                        if (pick(16) == 0) p.mv[l][cell][pick(2)] = ends[pick(6)];
                    }
                }
                if (pick(5) == 0) {
                    // A neighbour of one motion too: its block 0 everywhere.
                    for (int l = 0; l < 2; ++l) {
                        for (int b8 = 1; b8 < 4; ++b8) p.refPicId[l][b8] = p.refPicId[l][0];
                        for (int cell = 1; cell < 16; ++cell) std::memcpy(p.mv[l][cell], p.mv[l][0], sizeof p.mv[l][0]);
                    }
                    p.type = types[pick(3)];
                }
            }
            uint8_t want[2][4][4], got[2][4][4];
            strengthsBySegment(q, &nb[0], &nb[1], false, want[0], want[1]);
            KavCMedia_H264Deblock_mbStrengths(&q, &nb[0], &nb[1], false, got[0], got[1]);
            ASSERT_EQ(std::memcmp(got, want, sizeof want), 0) << "iteration " << iter;
            for (int d = 0; d < 2; ++d)
                for (int k = 0; k < 4; ++k)
                    if (want[d][0][k] < 2) ++segments[want[d][0][k]];
        }
        // Both outcomes of the motion rule came often on the edges.
        EXPECT_GT(segments[0], 5000u);
        EXPECT_GT(segments[1], 5000u);
    }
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

// --- The walk over a picture ---------------------------------------------

namespace {

using Picture = KavCMedia_H264Picture_t;
using MbInfo = KavCMedia_H264MbInfo_t;
using Params = KavCMedia_H264SliceParams_t;

// A hand-built 8-bit picture: every macroblock intra, QP 30, in slice 0,
// with the frame's two field views for MBAFF.
struct TestPicture {
    std::vector<uint8_t> samples[3];
    std::unique_ptr<MbInfo[]> mbs;
    Picture frame{};
    Picture fieldViews[2]{};
    std::vector<Params> params;

    TestPicture(uint32_t wMbs, uint32_t hMbs, uint8_t chromaFormat, uint8_t structure, uint8_t coding)
        : mbs(new MbInfo[wMbs * hMbs]()), params(2, Params{0, 0, 0, {0, 0}}) {
        Picture &f = frame;
        f.widthMbs = wMbs;
        f.heightMbs = hMbs;
        f.chromaFormatIdc = chromaFormat;
        f.chromaShiftX = chromaFormat == 1 || chromaFormat == 2 ? 1 : 0;
        f.chromaShiftY = chromaFormat == 1 ? 1 : 0;
        f.numMbPlanes = 1;
        f.mbs = mbs.get();
        f.mbPlaneStride = wMbs * hMbs;
        f.structure = structure;
        f.coding = coding;
        for (uint32_t c = 0; c < 3; ++c) {
            f.bitDepth[c] = 8;
            f.maxSample[c] = 255;
            if (c > 0 && chromaFormat == 0) continue;
            f.strides[c] = c == 0 ? 16 * wMbs : (16 * wMbs) >> f.chromaShiftX;
            const uint32_t rows = c == 0 ? 16 * hMbs : (16 * hMbs) >> f.chromaShiftY;
            samples[c].assign(static_cast<size_t>(f.strides[c]) * rows, 100);
            f.planes[c] = samples[c].data();
        }
        f.frame = &f;
        for (uint32_t p = 0; p < 2; ++p) {
            Picture &v = fieldViews[p];
            v = f;
            v.structure = p == 0 ? KAV_H264_PICT_TOP : KAV_H264_PICT_BOTTOM;
            v.heightMbs = hMbs / 2;
            for (uint32_t c = 0; c < 3; ++c) {
                if (f.planes[c] == nullptr) continue;
                v.planes[c] = f.planes[c] + p * f.strides[c];
                v.strides[c] = 2 * f.strides[c];
            }
            f.fields[p] = &v;
        }
        for (uint32_t i = 0; i < wMbs * hMbs; ++i) {
            MbInfo &m = mbs[i];
            m.sliceNum.store(0);
            m.isIntra = 1;
            m.qpY = 30;
            m.fieldMb = structure != KAV_H264_PICT_FRAME ? 1 : 0;
            for (auto &l : m.refPicId)
                for (auto &r : l) r = -1;
        }
    }
    MbInfo &mb(uint32_t x, uint32_t y) { return mbs[y * frame.widthMbs + x]; }
    uint8_t &at(uint32_t c, uint32_t x, uint32_t y) { return samples[c][y * frame.strides[c] + x]; }
    // Columns x >= edge get `step` added: a vertical edge at every 4 columns
    // (or rows, for horizontal edges) when `every4` is set.
    void ramp(uint32_t c, bool vertical, int step, bool every4) {
        const uint32_t w = frame.strides[c], h = static_cast<uint32_t>(samples[c].size() / w);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t pos = vertical ? x : y;
                at(c, x, y) = static_cast<uint8_t>(100 + step * static_cast<int>(every4 ? pos / 4 : pos / 16));
            }
    }
    void run() { KavCMedia_H264Deblock_picture(&dsp(), &frame, params.data()); }
    static const KavCMedia_H264Dsp_t &dsp() {
        static const KavCMedia_H264Dsp_t d = [] {
            KavCMedia_H264Dsp_t t;
            KavCMedia_H264Dsp_init(&t);
            return t;
        }();
        return d;
    }
};

// Whether the samples next to the vertical edge at column x (rows y0..y0+n-1)
// differ from the ramp they were set to.
bool columnChanged(TestPicture &t, const TestPicture &orig, uint32_t c, uint32_t x, uint32_t y0, uint32_t n) {
    for (uint32_t y = y0; y < y0 + n; ++y)
        for (uint32_t xx : {x - 1, x})
            if (t.samples[c][y * t.frame.strides[c] + xx] != orig.samples[c][y * t.frame.strides[c] + xx]) return true;
    return false;
}
bool rowChanged(TestPicture &t, const TestPicture &orig, uint32_t c, uint32_t y, uint32_t x0, uint32_t n) {
    for (uint32_t x = x0; x < x0 + n; ++x)
        if (t.samples[c][y * t.frame.strides[c] + x] != orig.samples[c][y * t.frame.strides[c] + x]) return true;
    return false;
}

}  // namespace

TEST(KavCMediaH264Deblock, RowCountsOfFramesFieldsAndPairs) {
    TestPicture frame(2, 4, 1, KAV_H264_PICT_FRAME, KAV_H264_CODED_FRAME);
    EXPECT_EQ(KavCMedia_H264Deblock_rowCount(&frame.frame), 4u);
    EXPECT_EQ(KavCMedia_H264Deblock_rowCount(frame.frame.fields[1]), 2u);
    TestPicture mbaff(2, 4, 1, KAV_H264_PICT_FRAME, KAV_H264_CODED_MBAFF);
    EXPECT_EQ(KavCMedia_H264Deblock_rowCount(&mbaff.frame), 2u);
}

// Two macroblocks side by side in slices 0 and 1; every 4 columns the
// samples step by 2, so every edge the filter visits changes.
TEST(KavCMediaH264Deblock, SliceFilterControls) {
    struct Case {
        const char *name;
        uint8_t idcLeft, idcRight;
        bool leftInside, shared, rightInside;
    } const cases[] = {
        {"both filter", 0, 0, true, true, true},
        {"left off, right filters the shared edge", 1, 0, false, true, true},
        {"right off", 0, 1, true, false, false},
        {"right stays inside its slice", 0, 2, true, false, true},
        {"left's idc 2 does not stop the right's edge", 2, 0, true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestPicture t(2, 1, 1, KAV_H264_PICT_FRAME, KAV_H264_CODED_FRAME);
        t.ramp(0, true, 2, true);
        t.mb(1, 0).sliceNum.store(1);
        t.params[0].disableDeblockingFilterIdc = c.idcLeft;
        t.params[1].disableDeblockingFilterIdc = c.idcRight;
        TestPicture orig(2, 1, 1, KAV_H264_PICT_FRAME, KAV_H264_CODED_FRAME);
        orig.ramp(0, true, 2, true);
        t.run();
        EXPECT_EQ(columnChanged(t, orig, 0, 8, 0, 16), c.leftInside);
        EXPECT_EQ(columnChanged(t, orig, 0, 16, 0, 16), c.shared);
        EXPECT_EQ(columnChanged(t, orig, 0, 24, 0, 16), c.rightInside);
        // The picture's left border is never an edge.
        EXPECT_FALSE(columnChanged(t, orig, 0, 1, 0, 16));
    }
}

// The edge QP is the average of both sides: I_PCM (QP 0) beside QP 30 gives
// 15, below the first non-zero alpha, unless the slice's offset lifts it.
TEST(KavCMediaH264Deblock, EdgeQpIsTheAverageOfBothSides) {
    struct Case {
        const char *name;
        int8_t leftQp;
        int8_t alphaOffset;
        bool filtered;
    } const cases[] = {
        {"QP 30 both sides", 30, 0, true},
        {"PCM beside QP 30", 0, 0, false},
        {"PCM beside QP 30, offset +2", 0, 2, true},
        {"QP 30, offsets -16 (index 14)", 30, -16, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestPicture t(2, 1, 1, KAV_H264_PICT_FRAME, KAV_H264_CODED_FRAME);
        TestPicture orig(2, 1, 1, KAV_H264_PICT_FRAME, KAV_H264_CODED_FRAME);
        t.ramp(0, true, 2, false);
        orig.ramp(0, true, 2, false);
        t.mb(0, 0).qpY = c.leftQp;
        if (c.leftQp == 0) t.mb(0, 0).type = KAV_H264_MB_IPCM;
        t.params[0].alphaOffset = c.alphaOffset;
        t.params[0].betaOffset = c.alphaOffset;  // beta is 0 below index 16 too
        t.run();
        EXPECT_EQ(columnChanged(t, orig, 0, 16, 0, 16), c.filtered);
    }
}

// A step of 6 across a horizontal macroblock edge between intra macroblocks:
// bS 4 (frame) reaches p2, bS 3 (field picture) stops at p1.
TEST(KavCMediaH264Deblock, IntraHorizontalEdgeStrengthFrameAndField) {
    for (const bool field : {false, true}) {
        SCOPED_TRACE(field ? "field picture" : "frame");
        TestPicture t(1, 4, 1, KAV_H264_PICT_FRAME, KAV_H264_CODED_FIELDS);
        t.ramp(0, false, 6, false);
        TestPicture orig(1, 4, 1, KAV_H264_PICT_FRAME, KAV_H264_CODED_FIELDS);
        orig.ramp(0, false, 6, false);
        if (!field) {
            t.run();
            EXPECT_TRUE(rowChanged(t, orig, 0, 16 - 3, 0, 16));  // p2
            EXPECT_TRUE(rowChanged(t, orig, 0, 16, 0, 16));
        } else {
            // The top field: 2 macroblock rows of 16 field lines; its first
            // edge at field row 16 = frame row 32. The bottom field's
            // records stay undecoded.
            for (uint32_t y = 0; y < 4; ++y) {
                t.mb(0, y).fieldMb = 1;
                if (y >= 2) t.mb(0, y).sliceNum.store(-1);
            }
            t.ramp(0, false, 0, false);
            orig.ramp(0, false, 0, false);
            for (uint32_t y = 32; y < 64; y += 2)
                for (uint32_t x = 0; x < 16; ++x) t.at(0, x, y) = orig.at(0, x, y) = 106;
            KavCMedia_H264Deblock_picture(&TestPicture::dsp(), t.frame.fields[0], t.params.data());
            EXPECT_TRUE(rowChanged(t, orig, 0, 30, 0, 16));    // p0
            EXPECT_FALSE(rowChanged(t, orig, 0, 26, 0, 16));   // p2 (field row 13)
            EXPECT_FALSE(rowChanged(t, orig, 0, 31, 0, 16));   // the other field
        }
    }
}

// The 8x8 transform drops luma edges 4 and 12, while the 4:2:2 chroma rows
// 4 and 12 (luma edges 1 and 3) are still filtered.
TEST(KavCMediaH264Deblock, Transform8x8AndChroma422Edges) {
    TestPicture t(1, 1, 2, KAV_H264_PICT_FRAME, KAV_H264_CODED_FRAME);
    TestPicture orig(1, 1, 2, KAV_H264_PICT_FRAME, KAV_H264_CODED_FRAME);
    for (TestPicture *p : {&t, &orig}) {
        p->ramp(0, true, 2, true);
        p->ramp(1, false, 2, true);
        p->ramp(2, false, 2, true);
    }
    t.mb(0, 0).transform8x8 = 1;
    t.run();
    EXPECT_FALSE(columnChanged(t, orig, 0, 4, 0, 16));
    EXPECT_TRUE(columnChanged(t, orig, 0, 8, 0, 16));
    EXPECT_FALSE(columnChanged(t, orig, 0, 12, 0, 16));
    for (uint32_t c = 1; c < 3; ++c)
        for (uint32_t y : {4u, 8u, 12u}) {
            SCOPED_TRACE(y);
            EXPECT_TRUE(rowChanged(t, orig, c, y, 0, 8));
        }
}

// MBAFF: a frame pair below a field pair filters its top edge once in each
// field view, each with the QP of that field's macroblock; a QP of 0 on the
// top field's side keeps that field's lines untouched.
TEST(KavCMediaH264Deblock, FramePairBelowFieldPairFiltersPerField) {
    TestPicture t(1, 4, 1, KAV_H264_PICT_FRAME, KAV_H264_CODED_MBAFF);
    TestPicture orig(1, 4, 1, KAV_H264_PICT_FRAME, KAV_H264_CODED_MBAFF);
    for (TestPicture *p : {&t, &orig}) p->ramp(0, false, 4, false);
    t.mb(0, 0).fieldMb = t.mb(0, 1).fieldMb = 1;
    t.mb(0, 0).qpY = 0;  // the top field macroblock of the pair above
    t.run();
    EXPECT_FALSE(rowChanged(t, orig, 0, 32, 0, 16));  // top field, q0
    EXPECT_FALSE(rowChanged(t, orig, 0, 30, 0, 16));  // top field, p0
    EXPECT_TRUE(rowChanged(t, orig, 0, 33, 0, 16));   // bottom field, q0
    EXPECT_TRUE(rowChanged(t, orig, 0, 31, 0, 16));   // bottom field, p0
}

// The walk keeps the block kernels' thresholds from one macroblock to the
// next where their QPs and the slice's offsets agree. A span of one
// macroblock starts afresh, so filtering every macroblock in a span of its
// own must give the picture the whole rows give it, over pictures whose
// QPs, slices (with their offsets, and edges kept or not) and strengths
// vary from macroblock to macroblock. The second picture's Cr rows are
// longer than its Cb rows, which sends its chroma edge by edge through
// filterEdge rather than to the kernel that takes both planes' blocks.
TEST(KavCMediaH264Deblock, KeptDescriptionsFilterAsAFreshSpanPerMacroblock) {
    std::mt19937 rng(0x7e5d);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const uint32_t W = 9, H = 5;
        TestPicture whole(W, H, 1, KAV_H264_PICT_FRAME, KAV_H264_CODED_FRAME);
        // Slices 1 and 2 differ from slice 0 in one offset each, so that a
        // key that leaves one out meets the change.
        static const int8_t offsets[] = {0, -2, 2, 6, -6, 4};
        whole.params.assign(3, Params{0, 0, 0, {0, 0}});
        Params &first = whole.params[0];
        first.alphaOffset = offsets[pick(6)];
        first.betaOffset = offsets[pick(6)];
        first.chromaQpIndexOffset[0] = offsets[pick(6)];
        first.chromaQpIndexOffset[1] = pick(2) == 0 ? first.chromaQpIndexOffset[0] : offsets[pick(6)];
        for (int k = 1; k < 3; ++k) {
            Params &sp = whole.params[static_cast<size_t>(k)];
            sp = first;
            int8_t *fields[] = {&sp.alphaOffset, &sp.betaOffset, &sp.chromaQpIndexOffset[0], &sp.chromaQpIndexOffset[1]};
            int8_t *f = fields[pick(4)];
            *f = *f == 6 ? -6 : 6;
        }
        for (Params &sp : whole.params) sp.disableDeblockingFilterIdc = pick(4) == 0 ? 2 : 0;
        static const int8_t qps[] = {22, 28, 28, 28, 31, 36, 45};
        int16_t slice = 0;
        for (uint32_t i = 0; i < W * H; ++i) {
            MbInfo &m = whole.mbs[i];
            if (pick(4) == 0) slice = static_cast<int16_t>(pick(3));
            m.sliceNum.store(slice);
            m.qpY = pick(3) == 0 ? qps[pick(7)] : (i > 0 ? whole.mbs[i - 1].qpY : int8_t{28});
            m.isIntra = pick(5) == 0;
            m.type = m.isIntra ? KAV_H264_MB_I4X4 : KAV_H264_MB_P16X16;
            m.transform8x8 = pick(4) == 0;
            m.nzMask = static_cast<uint16_t>(pick(2) == 0 ? 0 : rng() & rng());
            for (int b8 = 0; b8 < 4; ++b8) m.refPicId[0][b8] = m.isIntra ? -1 : 3;
            const int16_t mvx = static_cast<int16_t>(pick(3) * 4), mvy = static_cast<int16_t>(pick(2) * 4);
            for (int c = 0; c < 16; ++c) {
                m.mv[0][c][0] = mvx;
                m.mv[0][c][1] = mvy;
            }
        }
        for (uint32_t c = 0; c < 3; ++c)
            for (uint8_t &v : whole.samples[c]) v = static_cast<uint8_t>(96 + pick(9));
        TestPicture apart(W, H, 1, KAV_H264_PICT_FRAME, KAV_H264_CODED_FRAME);
        apart.params = whole.params;
        for (uint32_t i = 0; i < W * H; ++i) {
            MbInfo &m = apart.mbs[i];
            const MbInfo &from = whole.mbs[i];
            m.sliceNum.store(from.sliceNum.load());
            m.qpY = from.qpY;
            m.isIntra = from.isIntra;
            m.type = from.type;
            m.transform8x8 = from.transform8x8;
            m.nzMask = from.nzMask;
            std::memcpy(m.refPicId, from.refPicId, sizeof m.refPicId);
            std::memcpy(m.mv, from.mv, sizeof m.mv);
        }
        for (uint32_t c = 0; c < 2; ++c) apart.samples[c] = whole.samples[c];
        const uint32_t crStride = whole.frame.strides[2], crRows = static_cast<uint32_t>(whole.samples[2].size()) / crStride;
        const uint32_t wideStride = crStride + 8;
        apart.samples[2].assign(static_cast<size_t>(wideStride) * crRows, 0);
        for (uint32_t y = 0; y < crRows; ++y)
            std::memcpy(&apart.samples[2][y * wideStride], &whole.samples[2][y * crStride], crStride);
        apart.frame.planes[2] = apart.samples[2].data();
        apart.frame.strides[2] = wideStride;
        const std::vector<uint8_t> before[3] = {whole.samples[0], whole.samples[1], whole.samples[2]};
        whole.run();
        for (uint32_t row = 0; row < H; ++row)
            for (uint32_t x = 0; x < W; ++x)
                KavCMedia_H264Deblock_span(&TestPicture::dsp(), &apart.frame, apart.params.data(), row, x, x + 1);
        for (uint32_t c = 0; c < 3; ++c) ASSERT_NE(whole.samples[c], before[c]) << "plane " << c << " was filtered";
        for (uint32_t c = 0; c < 2; ++c) ASSERT_EQ(whole.samples[c], apart.samples[c]) << "plane " << c;
        for (uint32_t y = 0; y < crRows; ++y)
            ASSERT_EQ(std::memcmp(&whole.samples[2][y * crStride], &apart.samples[2][y * wideStride], crStride), 0)
                << "Cr row " << y;
    }
}

// Rows are filtered behind decoding only once the row below is complete;
// the last report of a picture filters the rest, and the rows come out
// exactly as a whole-picture pass makes them.
TEST(KavCMediaH264Deblock, RowsFollowDecodingOnlyBehindTheRowBelow) {
    KavCMedia_H264DeblockThread_t *p = nullptr;
    ASSERT_EQ(KavCMedia_H264DeblockThread_create(&TestPicture::dsp(), 0, nullptr, nullptr, &p), KAV_OK);
    EXPECT_EQ(KavCMedia_H264DeblockThread_finish(p), 0u);  // no picture
    std::vector<uint32_t> reported;
    p->user = &reported;
    p->onRows = [](void *user, KavCMedia_H264Picture *, uint32_t rows) {
        static_cast<std::vector<uint32_t> *>(user)->push_back(rows);
    };
    TestPicture t(2, 3, 1, KAV_H264_PICT_FRAME, KAV_H264_CODED_FRAME);
    TestPicture whole(2, 3, 1, KAV_H264_PICT_FRAME, KAV_H264_CODED_FRAME);
    for (TestPicture *tp : {&t, &whole}) {
        tp->ramp(0, true, 2, true);
        tp->ramp(1, false, 2, true);
    }
    whole.run();
    ASSERT_EQ(KavCMedia_H264DeblockThread_start(p, &t.frame, t.params.data()), KAV_OK);
    const uint32_t order[][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}};
    const std::vector<std::vector<uint32_t>> expect = {{}, {}, {}, {1}, {1}, {1, 3}};
    for (size_t i = 0; i < 6; ++i) {
        KavCMedia_H264DeblockThread_macroblockDone(p, order[i][0]);
        EXPECT_EQ(reported, expect[i]) << "after report " << i;
    }
    EXPECT_FALSE(KavCMedia_H264DeblockThread_redecode(p, 1));
    EXPECT_EQ(KavCMedia_H264DeblockThread_finish(p), 3u);
    EXPECT_EQ(t.samples[0], whole.samples[0]);
    EXPECT_EQ(t.samples[1], whole.samples[1]);
    // One row: filtered by its last report.
    TestPicture one(1, 1, 1, KAV_H264_PICT_FRAME, KAV_H264_CODED_FRAME);
    one.ramp(0, true, 2, true);
    const std::vector<uint8_t> before = one.samples[0];
    reported.clear();
    ASSERT_EQ(KavCMedia_H264DeblockThread_start(p, &one.frame, one.params.data()), KAV_OK);
    KavCMedia_H264DeblockThread_macroblockDone(p, 0);
    EXPECT_EQ(reported, std::vector<uint32_t>{1});
    EXPECT_NE(one.samples[0], before);
    KavCMedia_H264DeblockThread_finishAll(p);
    KavCMedia_H264DeblockThread_destroy(&p);
    EXPECT_EQ(p, nullptr);
}

// Worker threads filter the handed rows in a wavefront; the result is the
// whole-picture pass, whatever the timing, also when the slice parameters
// move while rows are being filtered.
TEST(KavCMediaH264Deblock, WorkersFilterAsTheWholePicturePass) {
    std::mt19937 rng(7);
    for (uint32_t workers : {1u, 3u, 8u}) {
        TestPicture t(9, 7, 1, KAV_H264_PICT_FRAME, KAV_H264_CODED_FRAME);
        for (uint32_t c = 0; c < 3; ++c)
            for (uint8_t &v : t.samples[c]) v = static_cast<uint8_t>(90 + rng() % 40);
        for (uint32_t i = 0; i < 9 * 7; ++i) {
            t.mbs[i].qpY = static_cast<int8_t>(20 + rng() % 25);
            t.mbs[i].isIntra = static_cast<uint8_t>(rng() % 2);
            t.mbs[i].nzMask = static_cast<uint16_t>(rng());
        }
        TestPicture whole(9, 7, 1, KAV_H264_PICT_FRAME, KAV_H264_CODED_FRAME);
        for (uint32_t c = 0; c < 3; ++c) whole.samples[c] = t.samples[c];
        for (uint32_t i = 0; i < 9 * 7; ++i) {
            whole.mbs[i].qpY = t.mbs[i].qpY;
            whole.mbs[i].isIntra = t.mbs[i].isIntra;
            whole.mbs[i].nzMask = t.mbs[i].nzMask;
        }
        whole.run();
        KavCMedia_H264DeblockThread_t *p = nullptr;
        ASSERT_EQ(KavCMedia_H264DeblockThread_create(&TestPicture::dsp(), workers, nullptr, nullptr, &p), KAV_OK);
        EXPECT_EQ(p->numThreads, workers);
        std::vector<Params> moved = t.params;
        ASSERT_EQ(KavCMedia_H264DeblockThread_start(p, &t.frame, t.params.data()), KAV_OK);
        for (uint32_t y = 0; y < 7; ++y) {
            for (uint32_t x = 0; x < 9; ++x) KavCMedia_H264DeblockThread_macroblockDone(p, y);
            if (y == 3) {
                KavCMedia_H264DeblockThread_pauseForParams(p);
                t.params.assign(2, Params{9, 9, 9, {9, 9}});  // nobody may read the old array now
                KavCMedia_H264DeblockThread_resumeWithParams(p, moved.data());
            }
            if (y >= 1) {
                EXPECT_FALSE(KavCMedia_H264DeblockThread_redecode(p, y));
            }
        }
        KavCMedia_H264DeblockThread_finishAll(p);
        KavCMedia_H264DeblockThread_destroy(&p);
        for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(t.samples[c], whole.samples[c]) << workers << " workers, plane " << c;
    }
}

namespace {

// The MD5 of every byte handed out, and how many bytes that was.
class Md5SizeSink : public kavtool::Md5Sink {
public:
    bool write(const uint8_t *data, size_t size) override {
        bytes += size;
        return kavtool::Md5Sink::write(data, size);
    }
    uint64_t bytes = 0;
};

// Bytes of one picture of the table's size and format in the tool's layout.
uint64_t pictureBytes(const std::string &size, const std::string &format) {
    const uint64_t w = std::stoull(size.substr(0, size.find('x')));
    const uint64_t h = std::stoull(size.substr(size.find('x') + 1));
    const uint64_t samples = format.rfind("yuv444", 0) == 0   ? 3 * w * h
                             : format.rfind("yuv422", 0) == 0 ? w * h + 2 * ((w + 1) / 2) * h
                                                              : w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
    return samples * (format.find("10") != std::string::npos ? 2 : 1);
}

}  // namespace

// The conformance streams against their listed MD5s: one line per stream,
// and every stream must be exact (the full-range ones are listed in the
// range they are coded in, as this decoder hands them out). Every stream
// must also hand out as many pictures as the stock
// decoder listed, of the listed size (pairing of fields, frame_num gaps,
// marking and bumping all decide that number), read and written whole.
TEST(KavCMediaH264Deblock, ConformanceStreamsMatchTheirMd5) {
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "shared test data absent";
    // The streams the table must hold.
    const std::set<std::string> listed = {
        "Adobe_PDF_sample_a_1024x768_50Frms.264", "BA1_FT_C.264", "BA1_Sony_D.jsv", "BA_MW_D.264",
        "BAMQ1_JVC_C.264", "BAMQ2_JVC_C.264", "BANM_MW_D.264", "BASQP1_Sony_C.jsv", "CI1_FT_B.264", "CI_MW_D.264",
        "Cisco_Adobe_PDF_sample_a_1024x768_CAVLC_Bframe_9.264", "Cisco_Men_whisper_640x320_CAVLC_Bframe_9.264",
        "CVPCMNL1_SVA_C.264", "freh10.264", "freh11.264", "Freh1_B.264", "Freh2_B.264", "freh3.264", "freh4.264",
        "freh5.264", "Freh7_B.264", "freh8.264", "freh9.264", "FREXT01_JVC_D.264", "FREXT02_JVC_C.264",
        "FRExt1_Panasonic.avc", "FRExt3_Panasonic.avc", "FRExt4_Panasonic.avc", "FRExt_MMCO4_Sony_B.264",
        "HCAFF1_HHI.264", "HCAFR1_HHI.264", "HCAFR2_HHI.264", "HCAFR3_HHI.264", "HPCA_BRCM_C.264", "HPCADQ_BRCM_B.264",
        "HPCAFLNL_BRCM_C.264", "HPCALQ_BRCM_B.264", "HPCAMAPALQ_BRCM_B.264", "HPCAMOLQ_BRCM_B.264",
        "HPCANL_BRCM_C.264", "HPCAQ2LQ_BRCM_B.264", "HPCV_BRCM_A.264", "HPCVFL_BRCM_A.264", "HPCVFLNL_BRCM_A.264",
        "HPCVNL_BRCM_A.264", "LS_SVA_D.264", "MIDR_MW_D.264", "MPS_MW_A.264", "MR1_BT_A.h264", "MR1_MW_A.264",
        "MR2_MW_A.264", "NL1_Sony_D.jsv", "NLMQ1_JVC_C.264", "NLMQ2_JVC_C.264", "NRF_MW_E.264",
        "PPH10I1_Panasonic_A.264", "PPH10I2_Panasonic_A.264", "PPH10I3_Panasonic_A.264", "PPH10I4_Panasonic_A.264",
        "PPH10I6_Panasonic_A.264", "PPH10I7_Panasonic_A.264", "QCIF_2P_I_allIPCM.264", "SarVui.264", "Static.264",
        "SVA_BA1_B.264", "SVA_Base_B.264", "SVA_NL1_B.264", "SVA_NL2_E.264", "test8b43.264",
        "test_cif_I_CABAC_slice.264", "test_cif_P_CABAC_slice.264", "test_qcif_cabac.264", "test_vd_1d.264",
        "test_vd_rc.264", "VID_1280x720_cavlc_temporal_direct.264", "VID_1920x1080_cabac_temporal_direct.264",
        "VID_1920x1080_cavlc_temporal_direct.264", "x264_gray.264", "x264_420_lossless.264", "x264_422_8bit.264",
        "x264_444_8bit_cabac.264", "x264_444_lossless.264", "x264_cabac_main_bpyramid.264",
        "x264_cavlc_baseline.264", "x264_direct_spatial_refs.264", "x264_high10_420.264", "x264_high_8x8_cqm.264",
        "x264_lowdelay_desktop.264", "x264_mbaff_cabac.264",
    };
    std::vector<std::vector<std::string>> rows;
    ASSERT_TRUE(kavtest::readTable(kavtest::sharedDataPath("h264/streams.tsv"), &rows));
    uint32_t total = 0, pass = 0;
    std::set<std::string> seen;
    for (const auto &r : rows) {
        ASSERT_GE(r.size(), 6u);
        const std::string &file = r[0], &frames = r[4], &md5 = r[5];
        Md5SizeSink sink;
        const kavtool::DecodeResult res =
            kavh264test::decodeQuietly(kavtest::sharedDataPath("h264/" + file), {}, &sink);
        const std::string got = sink.hex();
        const uint64_t wantFrames = std::stoull(frames);
        EXPECT_TRUE(res.ok && res.frames == wantFrames && sink.bytes == wantFrames * pictureBytes(r[2], r[3]))
            << file << ": " << res.frames << " frames of " << sink.bytes << " bytes";
        const bool ok = got == md5 && std::to_string(res.frames) == frames;
        std::printf("%s %s (%u frames, %s)\n", ok ? "pass" : "FAIL", file.c_str(), res.frames, got.c_str());
        ++total;
        pass += ok ? 1 : 0;
        seen.insert(file);
        EXPECT_TRUE(ok) << file << ": " << got << " / " << res.frames << " frames, want " << md5 << " / " << frames;
    }
    std::printf("conformance MD5s: %u of %u streams match\n", pass, total);
    for (const std::string &f : listed) EXPECT_EQ(seen.count(f), 1u) << f << " is missing from streams.tsv";
}
