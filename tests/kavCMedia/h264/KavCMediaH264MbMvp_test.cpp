// Motion-vector prediction of the macroblock layer: the selection from
// neighbours A, B and C, the partition predictions that read their
// neighbours straight from the records, held to the general look-up, and
// spatial direct of a whole macroblock held to the block by block path.
#include "kavCMedia/h264/KavCMediaH264Mb_internal.h"
#include "kavCMedia/h264/KavCMediaH264Records_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

using namespace kav::h264mb;

namespace {

// The selection written as the rules read, one case after another: the
// form the select-based one must agree with.
void predictByRules(const MvNb &a, const MvNb &b, const MvNb &c, int ref, Shape shape, int32_t out[2]) {
    const MvNb *pick = nullptr;
    if (shape == k16x8Top && b.ref == ref) pick = &b;
    else if (shape == k16x8Bottom && a.ref == ref) pick = &a;
    else if (shape == k8x16Left && a.ref == ref) pick = &a;
    else if (shape == k8x16Right && c.ref == ref) pick = &c;
    else if (!b.avail && !c.avail && a.avail) pick = &a;
    else if ((a.ref == ref) + (b.ref == ref) + (c.ref == ref) == 1) pick = a.ref == ref ? &a : (b.ref == ref ? &b : &c);
    if (pick != nullptr) {
        out[0] = pick->mv[0];
        out[1] = pick->mv[1];
        return;
    }
    for (int k = 0; k < 2; ++k) {
        int32_t v[3] = {a.mv[k], b.mv[k], c.mv[k]};
        std::sort(v, v + 3);
        out[k] = v[1];
    }
}

MvNb nb(bool avail, int ref, int32_t x, int32_t y) { return MvNb{avail, ref, {x, y}}; }

TEST(KavCMediaH264MbMvp, SelectionWorkedByHand) {
    const MvNb none = nb(false, -1, 0, 0);
    struct Case {
        MvNb a, b, c;
        int ref;
        Shape shape;
        int32_t want[2];
    } cases[] = {
        // Only A available: A, whatever its index.
        {nb(true, 3, 5, -7), none, none, 0, kMedian, {5, -7}},
        // One neighbour on the same index: that one.
        {nb(true, 1, 1, 1), nb(true, 0, 9, 9), nb(true, 2, -4, -4), 0, kMedian, {9, 9}},
        // Two or three on it, or none: the median per component.
        {nb(true, 0, 1, 30), nb(true, 0, 9, -2), nb(true, 2, -4, 8), 0, kMedian, {1, 8}},
        {nb(true, 1, 1, 30), nb(true, 2, 9, -2), nb(false, -1, 0, 0), 0, kMedian, {1, 0}},
        // The directional shapes prefer their neighbour on the same index.
        {nb(true, 0, 1, 1), nb(true, 0, 2, 2), nb(true, 0, 3, 3), 0, k16x8Top, {2, 2}},
        {nb(true, 0, 1, 1), nb(true, 0, 2, 2), nb(true, 0, 3, 3), 0, k16x8Bottom, {1, 1}},
        {nb(true, 0, 1, 1), nb(true, 0, 2, 2), nb(true, 0, 3, 3), 0, k8x16Left, {1, 1}},
        {nb(true, 0, 1, 1), nb(true, 0, 2, 2), nb(true, 0, 3, 3), 0, k8x16Right, {3, 3}},
        // ... and fall back to the general rule when it is on another.
        {nb(true, 0, 1, 1), nb(true, 1, 2, 2), nb(true, 1, 3, 3), 0, k16x8Top, {1, 1}},
        {nb(true, 1, 1, 1), nb(true, 1, 2, 2), nb(true, 1, 3, 3), 0, k8x16Right, {2, 2}},
    };
    for (const Case &c : cases) {
        int32_t got[2] = {-99, -99};
        predictFromNeighbours(c.a, c.b, c.c, c.ref, c.shape, got);
        EXPECT_EQ(got[0], c.want[0]);
        EXPECT_EQ(got[1], c.want[1]);
    }
}

TEST(KavCMediaH264MbMvp, SelectionAgreesWithTheRules) {
    std::mt19937 rng(2718);
    const auto mvNb = [&]() {
        const bool avail = rng() % 4 != 0;
        // Unavailable and intra neighbours have index -1 and a zero vector.
        const int ref = avail ? static_cast<int>(rng() % 4) - 1 : -1;
        MvNb n{avail, ref, {0, 0}};
        if (ref >= 0)
            for (int32_t &v : n.mv)
                v = rng() % 8 == 0 ? (rng() % 2 ? 32767 : -32768) : static_cast<int32_t>(rng() % 9) - 4;
        return n;
    };
    for (int i = 0; i < 200000; ++i) {
        const MvNb a = mvNb(), b = mvNb(), c = mvNb();
        const int ref = static_cast<int>(rng() % 3);
        const Shape shape = static_cast<Shape>(rng() % 5);
        int32_t want[2], got[2];
        predictByRules(a, b, c, ref, shape, want);
        predictFromNeighbours(a, b, c, ref, shape, got);
        ASSERT_EQ(got[0], want[0]) << "case " << i;
        ASSERT_EQ(got[1], want[1]) << "case " << i;
    }
}

// Random records around a macroblock outside MBAFF frames, some missing and
// some intra, and the first partition's motion inside it: every list,
// partition and index predicts the same from the records as through the
// general neighbour look-up.
// Random records A, B, C, D and the current macroblock's (recs, in that
// order) around a macroblock outside MBAFF frames, some missing and some
// intra, indices -1..2, vectors small (they tie often) or extreme (they hold
// the 16-bit median).
void randomNeighbours(std::mt19937 &rng, MbInfo recs[5], Walk *w) {
    for (int k = 0; k < 5; ++k) {
        MbInfo &m = recs[k];
        m.isIntra = k < 4 && rng() % 6 == 0 ? 1 : 0;
        for (auto &list : m.refIdx)
            for (int8_t &r : list) r = static_cast<int8_t>(static_cast<int>(rng() % 4) - 1);
        for (auto &list : m.mv)
            for (auto &cell : list)
                for (int16_t &v : cell)
                    v = rng() % 8 == 0 ? static_cast<int16_t>(rng() % 2 ? 32767 : -32768)
                                       : static_cast<int16_t>(static_cast<int>(rng() % 7) - 3);
    }
    w->mbaff = false;
    w->nA = rng() % 4 ? &recs[0] : nullptr;
    w->nB = rng() % 4 ? &recs[1] : nullptr;
    w->nC = rng() % 3 ? &recs[2] : nullptr;
    w->nD = rng() % 4 ? &recs[3] : nullptr;
    w->mb = &recs[4];
    w->mvDone = 0;
}

TEST(KavCMediaH264MbMvp, PartitionPredictionAgreesWithTheGeneralLookUp) {
    std::mt19937 rng(31415);
    auto w = std::make_unique<Walk>();
    MbInfo recs[5]{};
    // The cells the first partition covers: whole, upper half, left half.
    static constexpr uint16_t kFirst[3] = {0, 0x00FF, 0x3333};
    for (int i = 0; i < 20000; ++i) {
        randomNeighbours(rng, recs, w.get());
        const int kind = static_cast<int>(rng() % 3);
        const int p = kind == 0 ? 0 : static_cast<int>(rng() % 2);
        w->mvDone = p == 0 ? 0 : kFirst[kind];
        const uint32_t list = rng() % 2;
        const int ref = static_cast<int>(rng() % 3);
        const int x4 = kind == 2 ? 2 * p : 0, y4 = kind == 1 ? 2 * p : 0, w4 = kind == 2 ? 2 : 4;
        static constexpr Shape kShapes[3][2] = {{kMedian, kMedian}, {k16x8Top, k16x8Bottom}, {k8x16Left, k8x16Right}};
        int32_t want[2], got[2];
        predictMv(*w, list, x4, y4, w4, ref, kShapes[kind][p], want);
        predictMvPartFrame(*w, list, kind, p, ref, got);
        ASSERT_EQ(got[0], want[0]) << "case " << i << " kind " << kind << " p " << p;
        ASSERT_EQ(got[1], want[1]) << "case " << i << " kind " << kind << " p " << p;
    }
}

// The spatial direct indices and vectors of a whole macroblock outside MBAFF
// frames, read from the records, against the rule on the general look-up:
// per list the smallest index of A, B and C (or D) that is not negative,
// the median prediction on it; both lists without one take index 0 and
// zero vectors.
TEST(KavCMediaH264MbMvp, SpatialDirectPredictionAgreesWithTheGeneralLookUp) {
    std::mt19937 rng(27182);
    auto w = std::make_unique<Walk>();
    MbInfo recs[5]{};
    for (int i = 0; i < 20000; ++i) {
        randomNeighbours(rng, recs, w.get());
        int wantRef[2];
        int32_t wantMv[2][2] = {};
        for (uint32_t l = 0; l < 2; ++l) {
            const MvNb a = neighbourMv(*w, l, -1, 0), b = neighbourMv(*w, l, 0, -1);
            MvNb c = neighbourMv(*w, l, 4, -1);
            if (!c.avail) c = neighbourMv(*w, l, -1, -1);
            int best = -1;
            for (int r : {a.ref, b.ref, c.ref})
                if (r >= 0 && (best < 0 || r < best)) best = r;
            wantRef[l] = best;
        }
        if (wantRef[0] < 0 && wantRef[1] < 0) {
            wantRef[0] = wantRef[1] = 0;
        } else {
            for (uint32_t l = 0; l < 2; ++l)
                if (wantRef[l] >= 0) predictMv(*w, l, 0, 0, 4, wantRef[l], kMedian, wantMv[l]);
        }
        const SpatialDirect got = spatialDirectMb(*w);
        for (uint32_t l = 0; l < 2; ++l) {
            ASSERT_EQ(got.ref[l], wantRef[l]) << "case " << i << " list " << l;
            if (wantRef[l] < 0) continue;
            ASSERT_EQ(got.mv[l][0], wantMv[l][0]) << "case " << i << " list " << l;
            ASSERT_EQ(got.mv[l][1], wantMv[l][1]) << "case " << i << " list " << l;
        }
    }
}

// Random neighbours and a random co-located macroblock (intra, on either
// list, still or moving, its reference long-term or not, of one motion,
// skipped or 16x16, or of several; for temporal direct its reference any of
// the list or none): direct prediction of the whole
// macroblock gives every cell the motion the block by block path gives it,
// and predicts every cell once.
void directMacroblockAgreesWithItsBlocks(bool spatial) {
    std::mt19937 rng(spatial ? 16180 : 31415);
    auto slice = std::make_unique<KavCMedia_H264SliceCtx_t>();
    KavCMedia_H264SliceHeader_t sh{};
    sh.directSpatialMvPred = spatial;
    sh.numRefIdxActive[0] = 3;
    sh.numRefIdxActive[1] = 3;
    KavCMedia_H264Sps_t sps{};
    sps.direct8x8Inference = true;
    slice->sh = &sh;
    slice->sps = &sps;
    MbInfo colRec{}, recs[4]{};
    Picture refs[3]{}, col{}, cur{};
    for (int i = 0; i < 3; ++i) {
        refs[i].id = 10 + 3 * i;
        refs[i].poc = 2 * i - 4;
    }
    col.id = 40;
    col.poc = 8;
    cur.poc = 2;
    col.fieldsDecoded = 3;
    col.coding = KAV_H264_CODED_FRAME;
    col.structure = KAV_H264_PICT_FRAME;
    col.mbs = &colRec;
    col.mbPlaneStride = 1;
    col.widthMbs = 1;
    cur.structure = KAV_H264_PICT_FRAME;
    Picture *lists[2][32] = {{&refs[0], &refs[1], &refs[2]}, {&col, &refs[1], &refs[2]}};
    uint8_t longs[2][32] = {};
    const auto fill = [&](MbInfo &m, int spread) {
        m.isIntra = rng() % 6 == 0 ? 1 : 0;
        for (auto &list : m.refIdx)
            for (int8_t &r : list) r = static_cast<int8_t>(static_cast<int>(rng() % 4) - 1);
        for (auto &list : m.mv)
            for (auto &cell : list)
                for (int16_t &v : cell) v = static_cast<int16_t>(static_cast<int>(rng() % static_cast<uint32_t>(2 * spread + 1)) - spread);
    };
    auto whole = std::make_unique<Walk>(), blocks = std::make_unique<Walk>();
    for (int i = 0; i < 20000; ++i) {
        for (MbInfo &m : recs) fill(m, 3);
        fill(colRec, 2);
        {
            static constexpr uint8_t kTypes[] = {KAV_H264_MB_P16X16, KAV_H264_MB_PSKIP, KAV_H264_MB_B16X16,
                                                 KAV_H264_MB_P8X8, KAV_H264_MB_B8X8, KAV_H264_MB_P16X8};
            colRec.type = kTypes[rng() % std::size(kTypes)];
            for (auto &list : colRec.refPicId)
                for (int32_t &id : list) id = rng() % 5 == 0 ? 99 : 10 + 3 * static_cast<int32_t>(rng() % 3);
            const bool one = colRec.type == KAV_H264_MB_P16X16 || colRec.type == KAV_H264_MB_PSKIP ||
                             colRec.type == KAV_H264_MB_B16X16;
            // Their one partition is written over every cell.
            for (uint32_t l = 0; l < 2 && one; ++l) {
                for (int c = 1; c < 16; ++c) std::memcpy(colRec.mv[l][c], colRec.mv[l][0], sizeof(colRec.mv[l][0]));
                for (int b = 1; b < 4; ++b) {
                    colRec.refIdx[l][b] = colRec.refIdx[l][0];
                    colRec.refPicId[l][b] = colRec.refPicId[l][0];
                }
            }
        }
        // Co-located blocks on list 1 only, and references never used.
        if (rng() % 4 == 0) std::memset(colRec.refIdx[0], 0xFF, sizeof(colRec.refIdx[0]));
        if (rng() % 8 == 0)
            for (auto &list : recs)
                std::memset(list.refIdx, 0xFF, sizeof(list.refIdx));
        longs[1][0] = rng() % 8 == 0 ? 1 : 0;
        Walk &w = *whole;
        w.s = slice.get();
        w.pic = &cur;
        w.mbaff = false;
        w.mbAddr = 0;
        w.colourPlane = 0;
        w.refList = lists;
        w.refLong = longs;
        w.nA = rng() % 4 ? &recs[0] : nullptr;
        w.nB = rng() % 4 ? &recs[1] : nullptr;
        w.nC = rng() % 3 ? &recs[2] : nullptr;
        w.nD = rng() % 4 ? &recs[3] : nullptr;
        w.mvDone = 0;
        w.numMc = 0;
        w.numRefActive[0] = w.numRefActive[1] = 3;
        w.temporalMapFilled = 0;
        *blocks = w;
        MbInfo mbWhole{}, mbBlocks{};
        whole->mb = &mbWhole;
        blocks->mb = &mbBlocks;
        ASSERT_TRUE(decodeDirectMb(*whole));
        const SpatialDirect sd = spatial ? spatialDirectMb(*blocks) : SpatialDirect{};
        for (uint32_t b8 = 0; b8 < 4; ++b8) ASSERT_TRUE(directBlock(*blocks, b8, sd));
        ASSERT_EQ(0, std::memcmp(mbWhole.refIdx, mbBlocks.refIdx, sizeof(mbWhole.refIdx))) << "case " << i;
        ASSERT_EQ(0, std::memcmp(mbWhole.refPicId, mbBlocks.refPicId, sizeof(mbWhole.refPicId))) << "case " << i;
        ASSERT_EQ(0, std::memcmp(mbWhole.mv, mbBlocks.mv, sizeof(mbWhole.mv))) << "case " << i;
        ASSERT_EQ(mbWhole.directMask, mbBlocks.directMask);
        for (const Walk *q : {whole.get(), blocks.get()}) {
            uint32_t covered = 0;
            for (uint32_t k = 0; k < q->numMc; ++k)
                for (int y = 0; y < q->mc[k].h4; ++y)
                    for (int x = 0; x < q->mc[k].w4; ++x) {
                        const uint32_t bit = 1u << (4 * (q->mc[k].y4 + y) + q->mc[k].x4 + x);
                        ASSERT_EQ(covered & bit, 0u) << "case " << i;
                        covered |= bit;
                    }
            ASSERT_EQ(covered, 0xFFFFu) << "case " << i;
        }
    }
}

TEST(KavCMediaH264MbMvp, SpatialDirectMacroblockAgreesWithItsBlocks) { directMacroblockAgreesWithItsBlocks(true); }
TEST(KavCMediaH264MbMvp, TemporalDirectMacroblockAgreesWithItsBlocks) { directMacroblockAgreesWithItsBlocks(false); }

// Clearing a list over the whole macroblock leaves the record as clearing
// it cell by cell and block by block does, whatever was there before.
TEST(KavCMediaH264MbMvp, WholeListClearMatchesCellByCell) {
    std::mt19937 rng(1414);
    auto w = std::make_unique<Walk>();
    for (int i = 0; i < 200; ++i) {
        MbInfo cleared{}, byCells{};
        auto *bytes = reinterpret_cast<unsigned char *>(&cleared.refIdx);
        const size_t n = offsetof(MbInfo, mvdAbs) - offsetof(MbInfo, refIdx);
        for (size_t k = 0; k < n; ++k) bytes[k] = static_cast<unsigned char>(rng());
        std::memcpy(&byCells.refIdx, &cleared.refIdx, n);
        const uint32_t list = rng() % 2;
        w->mb = &cleared;
        clearList(*w, list, 0, 0, 4, 4);
        for (int y = 0; y < 4; y += 2)
            for (int x = 0; x < 4; x += 2) fillMotion(&byCells, list, x, y, 1, 2, MotionWords{0, -1, -1});
        for (int y = 0; y < 4; y += 2)
            for (int x = 1; x < 4; x += 2) fillMotion(&byCells, list, x, y, 1, 2, MotionWords{0, -1, -1});
        ASSERT_EQ(0, std::memcmp(&cleared.refIdx, &byCells.refIdx, n)) << "case " << i;
    }
}

// Setting the motion of every partition shape (whole, halves, 8x8 blocks,
// their sub-blocks) leaves the record and the set cells as a cell by cell
// model does, whatever was there before: each store of the shapes' own
// paths lands in its cells and blocks only.
TEST(KavCMediaH264MbMvp, PartitionMotionMatchesCellByCell) {
    struct Rect {
        int x4, y4, w4, h4;
    };
    std::vector<Rect> rects = {{0, 0, 4, 4}, {0, 0, 4, 2}, {0, 2, 4, 2}, {0, 0, 2, 4}, {2, 0, 2, 4}};
    for (int b8 = 0; b8 < 4; ++b8) {
        const int bx = 2 * (b8 & 1), by = 2 * (b8 >> 1);
        rects.push_back({bx, by, 2, 2});
        for (int k = 0; k < 2; ++k) {
            rects.push_back({bx, by + k, 2, 1});
            rects.push_back({bx + k, by, 1, 2});
        }
        for (int k = 0; k < 4; ++k) rects.push_back({bx + (k & 1), by + (k >> 1), 1, 1});
    }
    std::mt19937 rng(2718);
    auto w = std::make_unique<Walk>();
    Picture refs[2]{};
    refs[0].id = 7;
    refs[1].id = 11;
    Picture *lists[2][32] = {};
    lists[0][0] = &refs[0];
    lists[0][1] = &refs[1];
    lists[1][0] = &refs[1];
    w->refList = lists;
    const size_t n = offsetof(MbInfo, mvdAbs) - offsetof(MbInfo, refIdx);
    for (int i = 0; i < 400; ++i) {
        const Rect r = rects[static_cast<size_t>(i) % rects.size()];
        MbInfo got{}, want{};
        auto *bytes = reinterpret_cast<unsigned char *>(&got.refIdx);
        for (size_t k = 0; k < n; ++k) bytes[k] = static_cast<unsigned char>(rng());
        std::memcpy(&want.refIdx, &got.refIdx, n);
        const uint32_t list = rng() % 2;
        const int ref = list == 0 ? static_cast<int>(rng() % 2) : 0;
        const int32_t mv[2] = {static_cast<int32_t>(rng() % 4096) - 2048, static_cast<int32_t>(rng() % 4096) - 2048};
        const uint16_t before = static_cast<uint16_t>(rng());
        w->mb = &got;
        w->mvDone = before;
        setMotion(*w, list, r.x4, r.y4, r.w4, r.h4, ref, mv);
        uint16_t done = before;
        for (int y = r.y4; y < r.y4 + r.h4; ++y)
            for (int x = r.x4; x < r.x4 + r.w4; ++x) {
                want.mv[list][4 * y + x][0] = static_cast<int16_t>(mv[0]);
                want.mv[list][4 * y + x][1] = static_cast<int16_t>(mv[1]);
                want.refIdx[list][2 * (y >> 1) + (x >> 1)] = static_cast<int8_t>(ref);
                want.refPicId[list][2 * (y >> 1) + (x >> 1)] = lists[list][ref]->id;
                done = static_cast<uint16_t>(done | (1u << (4 * y + x)));
            }
        ASSERT_EQ(0, std::memcmp(&got.refIdx, &want.refIdx, n))
            << "case " << i << ": " << r.x4 << "," << r.y4 << " " << r.w4 << "x" << r.h4;
        ASSERT_EQ(w->mvDone, done) << "case " << i;
    }
}

}  // namespace
