#include "kavCMedia/h264/KavCMediaH264Deblock.h"
#include "kavCMedia/h264/KavCMediaH264Decoder.h"
#include "kavCMedia/h264/KavCMediaH264Mb.h"
#include "kavCMedia/h264/KavCMediaH264Mb_internal.h"
#include "tools/h264dec/KavH264DecodeTool.h"

#include "KavH264TestBits.h"
#include "KavH264TestCavlcWriter.h"

#include "KavH264TestDecode.h"
#include "KavTestSupport.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each coded_block_pattern table maps its code numbers onto every pattern
// exactly once, and the short ones onto luma-only patterns.
TEST(KavCMediaH264Mb, CodedBlockPatternTablesArePermutations) {
    struct Case {
        const char *name;
        const uint8_t *table;
        size_t n;
    };
    const Case cases[] = {{"intra", kav_h264_cbpIntra, 48},
                          {"inter", kav_h264_cbpInter, 48},
                          {"intra without chroma", kav_h264_cbpIntraNoChroma, 16},
                          {"inter without chroma", kav_h264_cbpInterNoChroma, 16}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::set<uint8_t> seen(c.table, c.table + c.n);
        EXPECT_EQ(seen.size(), c.n);
        EXPECT_EQ(*seen.rbegin(), c.n - 1);
    }
    // The cheapest codes: intra favours everything coded, inter nothing.
    EXPECT_EQ(kav_h264_cbpIntra[0], 47);
    EXPECT_EQ(kav_h264_cbpInter[0], 0);
    EXPECT_EQ(kav_h264_cbpIntraNoChroma[0], 15);
    EXPECT_EQ(kav_h264_cbpInterNoChroma[0], 0);
}

// Temporal direct scaling worked by hand: tb = clip(cur - poc0),
// td = clip(poc1 - poc0), tx = (16384 + |td / 2|) / td,
// DistScaleFactor = clip(-1024, 1023, (tb * tx + 32) >> 6),
// mvL0 = (DSF * mvCol + 128) >> 8, mvL1 = mvL0 - mvCol.
TEST(KavCMediaH264Mb, TemporalDirectScalingWorkedByHand) {
    struct Case {
        const char *name;
        int32_t cur, poc0, poc1;
        bool longTerm0;
        int32_t mvCol[2];
        int32_t dsf, mvL0[2], mvL1[2];
    };
    const Case cases[] = {
        // tx 2048, DSF 128: half the vector, -640 >> 8 rounds down to -3.
        {"midway", 4, 0, 8, false, {8, -6}, 128, {4, -3}, {-4, 3}},
        // tx 16387 / 6 = 2731, DSF 5494 >> 6 = 85.
        {"a third of the way", 2, 0, 6, false, {12, 7}, 85, {4, 2}, {-8, -5}},
        // Unclipped distances 300 and 200 would give 384; both clip to 127.
        {"distances clip to 127", 300, 0, 200, false, {16, 0}, 256, {16, 0}, {0, 0}},
        // 64 * 16384 >> 6 = 16384 clips to 1023.
        {"factor clips high", 64, 0, 1, false, {4, -4}, 1023, {16, -16}, {12, -12}},
        {"factor clips low", -64, 0, 1, false, {4, -4}, -1024, {-16, 16}, {-20, 20}},
        // td negative: tx = 16388 / -8 truncates to -2048.
        {"list-0 reference after the picture", 4, 8, 0, false, {-6, 10}, 128, {-3, 5}, {3, -5}},
        // td -6: tx = -2731, tb -3: DSF (8193 + 32) >> 6 = 128.
        {"negative distances truncate toward zero", 1, 4, -2, false, {3, -3}, 128, {2, -1}, {-1, 2}},
        {"long-term list-0 reference copies", 4, 0, 8, true, {5, -3}, 128, {5, -3}, {0, 0}},
        {"equal order counts copy", 4, 6, 6, false, {-7, 9}, 256, {-7, 9}, {0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KavCMedia_H264Mb_distScaleFactor(c.cur, c.poc0, c.poc1), c.dsf);
        int32_t l0[2] = {99, 99}, l1[2] = {99, 99};
        KavCMedia_H264Mb_temporalDirectMv(c.cur, c.poc0, c.poc1, c.longTerm0, c.mvCol, l0, l1);
        EXPECT_EQ(l0[0], c.mvL0[0]);
        EXPECT_EQ(l0[1], c.mvL0[1]);
        EXPECT_EQ(l1[0], c.mvL1[0]);
        EXPECT_EQ(l1[1], c.mvL1[1]);
    }
}

// The co-located block: list 0 when the co-located macroblock used it there,
// else list 1; intra has no motion; with direct_8x8_inference each 8x8 block
// reads its outer corner 4x4 block.
TEST(KavCMediaH264Mb, ColocatedMotionChoosesListAndCorner) {
    KavCMedia_H264MbInfo_t col{};
    for (uint32_t l = 0; l < 2; ++l)
        for (uint32_t c = 0; c < 16; ++c) {
            col.mv[l][c][0] = static_cast<int16_t>(100 * l + c);
            col.mv[l][c][1] = static_cast<int16_t>(-static_cast<int>(c));
        }
    const int8_t ref0[4] = {2, -1, 0, -1}, ref1[4] = {-1, 1, 3, 0};
    for (uint32_t b = 0; b < 4; ++b) {
        col.refIdx[0][b] = ref0[b];
        col.refIdx[1][b] = ref1[b];
        col.refPicId[0][b] = static_cast<int32_t>(10 + b);
        col.refPicId[1][b] = static_cast<int32_t>(20 + b);
    }
    struct Case {
        const char *name;
        uint32_t b8, k;
        bool inference;
        int ref;
        int32_t mv[2], picId;
    };
    const Case cases[] = {
        {"list 0 used", 0, 3, false, 2, {5, -5}, 10},
        {"list 0 unused takes list 1", 1, 2, false, 1, {100 + 6, -6}, 21},
        {"list 0 index 0 is used", 2, 1, false, 0, {9, -9}, 12},
        {"last block from list 1", 3, 3, false, 0, {100 + 15, -15}, 23},
        {"inference: top-left corner", 0, 3, true, 2, {0, 0}, 10},
        {"inference: top-right corner", 1, 0, true, 1, {100 + 3, -3}, 21},
        {"inference: bottom-left corner", 2, 1, true, 0, {12, -12}, 12},
        {"inference: bottom-right corner", 3, 0, true, 0, {100 + 15, -15}, 23},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int ref = 9;
        int32_t mv[2] = {99, 99}, picId = 99;
        KavCMedia_H264Mb_colocatedMotion(&col, c.b8, c.k, c.inference, &ref, mv, &picId);
        EXPECT_EQ(ref, c.ref);
        EXPECT_EQ(mv[0], c.mv[0]);
        EXPECT_EQ(mv[1], c.mv[1]);
        EXPECT_EQ(picId, c.picId);
    }
    col.isIntra = 1;
    int ref = 9;
    int32_t mv[2] = {99, 99}, picId = 99;
    KavCMedia_H264Mb_colocatedMotion(&col, 0, 0, false, &ref, mv, &picId);
    EXPECT_EQ(ref, -1);
    EXPECT_EQ(mv[0], 0);
    EXPECT_EQ(mv[1], 0);
    EXPECT_EQ(picId, -1);
}

// --- Switching pictures: one-macroblock Extended-profile streams ---------

struct Planes {
    std::vector<uint8_t> y, u, v;  // rows of the cropped picture, without padding
};

std::vector<Planes> decodeAll(const std::vector<uint8_t> &bytes) {
    std::vector<Planes> pics;
    KavCMedia_H264Decoder_t *dec = nullptr;
    EXPECT_EQ(KavCMedia_H264Decoder_create(&dec), KAV_OK);
    if (dec == nullptr) return pics;
    auto take = [&](KavCMedia_ImageFrame_t **out, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            Planes p;
            std::vector<uint8_t> *dst[3] = {&p.y, &p.u, &p.v};
            for (uint32_t c = 0; c < 3; ++c) {
                const uint32_t width = KavCMedia_ImageFrame_getWidth(out[i]) >> (c == 0 ? 0 : 1);
                const uint32_t height = KavCMedia_ImageFrame_getPlaneHeight(out[i], c);
                const uint8_t *src = KavCMedia_ImageFrame_getPlaneDataConst(out[i], c);
                const uint32_t stride = KavCMedia_ImageFrame_getPlaneStride(out[i], c);
                for (uint32_t r = 0; r < height; ++r)
                    dst[c]->insert(dst[c]->end(), src + r * stride, src + r * stride + width);
            }
            pics.push_back(p);
        }
        KavCMedia_H264Decoder_freeFrames(&out, n);
    };
    KavCMedia_Packet_t *pkt = nullptr;
    EXPECT_EQ(KavCMedia_Packet_wrap(KAV_MEDIA_IMAGE_FRAME_KIND_VIDEO, KAV_MEDIA_CODEC_TYPE_H264,
                                    const_cast<uint8_t *>(bytes.data()), bytes.size(), nullptr, nullptr, &pkt),
              KAV_OK);
    KavCMedia_ImageFrame_t **out = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(KavCMedia_H264Decoder_decodePacket(dec, pkt, &out, &n), KAV_OK);
    take(out, n);
    KavCMedia_Packet_release(&pkt);
    out = nullptr;
    n = 0;
    EXPECT_EQ(KavCMedia_H264Decoder_flush(dec, &out, &n), KAV_OK);
    take(out, n);
    KavCMedia_H264Decoder_destroy(&dec);
    return pics;
}

uint64_t codeOf(const uint8_t *table, size_t n, uint8_t cbp) {
    return static_cast<uint64_t>(std::find(table, table + n, cbp) - table);
}

// A 16 x 16 Extended-profile stream: an IDR I_PCM picture whose samples are
// all 103, then non-reference SP and SI pictures predicted from it (QP 22 by
// slice_qp_delta -4, QS 28 + slice_qs_delta, deblocking off).
struct SwitchingStream {
    std::vector<uint8_t> bytes;
    uint32_t poc = 0;
    bool redundant = false;  // redundant_pic_cnt_present_flag
    explicit SwitchingStream(bool withRedundantCnt = false, uint32_t widthMbs = 1, bool constrainedIntra = false)
        : redundant(withRedundantCnt) {
        kavh264test::Sps sps;
        sps.profile = 88;
        sps.widthMbsMinus1 = widthMbs - 1;
        sps.heightMapUnitsMinus1 = 0;
        kavh264test::Pps pps;
        pps.qsMinus26 = 2;
        pps.redundantCnt = redundant;
        pps.constrainedIntra = constrainedIntra;
        bytes = kavh264test::nal(3, 7, sps.rbsp());
        kavh264test::append(bytes, kavh264test::nal(3, 8, pps.rbsp()));
        kavh264test::BitWriter w;
        w.ue(0); w.ue(7); w.ue(0); w.u(4, 0); w.ue(0); w.u(6, 0);
        if (redundant) w.ue(0);
        w.bit(0); w.bit(0);  // no_output_of_prior_pics, long_term_reference
        w.se(0); w.ue(1);
        for (uint32_t mb = 0; mb < widthMbs; ++mb) {
            w.ue(25);  // I_PCM
            while (w.bits() % 8) w.bit(0);
            for (int i = 0; i < 384; ++i) w.u(8, 103);
        }
        w.trailing();
        kavh264test::append(bytes, kavh264test::nal(3, 5, w.bytes()));
    }
    // Header of a non-reference SP (type 3) or SI (type 4) slice with frame_num 1.
    kavh264test::BitWriter header(uint32_t type, bool forSwitch, int64_t qsDelta) {
        kavh264test::BitWriter w;
        poc += 2;
        w.ue(0); w.ue(type + 5); w.ue(0); w.u(4, 1); w.u(6, poc);
        if (type == 3) {
            w.bit(0);  // no num_ref_idx override
            w.bit(0);  // no list modification
        }
        w.se(-4);  // QP 22
        if (type == 3) w.bit(forSwitch);
        w.se(qsDelta);
        w.ue(1);  // deblocking off
        return w;
    }
    void add(kavh264test::BitWriter &w) {
        w.trailing();
        kavh264test::append(bytes, kavh264test::nal(0, 1, w.bytes()));
    }
};

// Expected samples worked by hand from the transform-domain rules. A flat
// block of 103 has the single coefficient 16 * 103 = 1648; with QS 28
// (LevelScale2 8192, shift 19) it requantises to (1648 * 8192 + 2^18) >> 19
// = 26, which scales back to 26 * 256 = 6656 and (6656 + 32) >> 6 = 104. The
// chroma DC (four blocks: 64 * 103) gives (6592 * 8192 + 2^19) >> 20 = 52,
// coefficient 52 * 256 * 16 >> 5 = 6656: 104 too.
TEST(KavCMediaH264Mb, SwitchingPicturesWorkedByHand) {
    SwitchingStream st;
    // 1: SP P_Skip: only the requantisation changes the samples.
    {
        kavh264test::BitWriter w = st.header(3, false, 0);
        w.ue(1);  // mb_skip_run
        st.add(w);
    }
    // 2, 3: SP P_L0_16x16, zero motion, the DC level 2 in luma block 0:
    // SP adds (2 * 256 * 16 << 3) >> 10 = 64 before requantising: 1712 -> 27
    // -> 108; sp_for_switch adds the level after: 26 + 2 = 28 -> 112.
    for (bool forSwitch : {false, true}) {
        kavh264test::BitWriter w = st.header(3, forSwitch, 0);
        w.ue(0);  // mb_skip_run
        w.ue(0);  // P_L0_16x16, one reference: no ref_idx
        w.se(0);
        w.se(0);
        w.ue(codeOf(kav_h264_cbpInter, 48, 1));
        w.se(0);  // mb_qp_delta
        std::vector<int32_t> block(16, 0);
        block[0] = 2;
        EXPECT_TRUE(kavh264test::writeBlock(w, block, 0, 16));
        block[0] = 0;
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(kavh264test::writeBlock(w, block, 0, 16));
        st.add(w);
    }
    // 4: SI macroblock with QS 33 (delta 5), no levels: Intra 4x4 DC
    // predicts 128, whose coefficient 2048 quantises with LevelScale2 9362,
    // shift 20, to 18, scaled 18 * 224 << 1 = 8064: (8064 + 32) >> 6 = 126;
    // chroma (QS_C 32): DC 8192 -> (8192 * 10082 + 2^20) >> 21 = 39, back
    // 39 * 208 * 32 >> 5 = 8112, (8112 + 32) >> 6 = 127.
    {
        kavh264test::BitWriter w = st.header(4, false, 5);
        w.ue(0);  // SI
        for (int i = 0; i < 16; ++i) w.bit(1);  // predicted mode (DC)
        w.ue(0);  // chroma DC
        w.ue(codeOf(kav_h264_cbpIntra, 48, 0));
        st.add(w);
    }
    const std::vector<Planes> pics = decodeAll(st.bytes);
    ASSERT_EQ(pics.size(), 5u);
    auto flat = [](const std::vector<uint8_t> &v, uint8_t x) {
        return std::all_of(v.begin(), v.end(), [x](uint8_t s) { return s == x; });
    };
    EXPECT_TRUE(flat(pics[0].y, 103));
    EXPECT_TRUE(flat(pics[1].y, 104));
    EXPECT_TRUE(flat(pics[1].u, 104));
    EXPECT_TRUE(flat(pics[1].v, 104));
    for (uint32_t k = 2; k <= 3; ++k) {
        SCOPED_TRACE(k);
        const uint8_t first = k == 2 ? 108 : 112;
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x) EXPECT_EQ(pics[k].y[16 * y + x], (x < 4 && y < 4) ? first : 104) << x << "," << y;
        EXPECT_TRUE(flat(pics[k].u, 104));
        EXPECT_TRUE(flat(pics[k].v, 104));
    }
    EXPECT_TRUE(flat(pics[4].y, 126));
    EXPECT_TRUE(flat(pics[4].u, 127));
    EXPECT_TRUE(flat(pics[4].v, 127));
}

// Data partitioning: the macroblock headers in partition A, intra residual
// (here I_PCM samples) in B, inter residual in C; a lost B or C leaves its
// macroblocks without residual (I_PCM: mid-grey).
using Syntax = std::function<void(kavh264test::BitWriter &)>;

// Partition A of a non-reference slice with frame_num 1 (a new picture
// unless redundantCnt > 0), then partition B or C.
void partitionA(SwitchingStream &st, uint32_t sliceType, const Syntax &data, uint64_t redundantCnt = 0) {
    kavh264test::BitWriter w;
    if (redundantCnt == 0) st.poc += 2;
    w.ue(0); w.ue(sliceType); w.ue(0); w.u(4, 1); w.u(6, st.poc);
    if (st.redundant) w.ue(redundantCnt);
    if (sliceType % 5 == 0) {
        w.bit(0);
        w.bit(0);
    }
    w.se(0);
    w.ue(1);
    w.ue(0);  // slice_id
    data(w);
    w.trailing();
    kavh264test::append(st.bytes, kavh264test::nal(0, 2, w.bytes()));
}

void partitionBC(SwitchingStream &st, uint32_t type, const Syntax &data, uint64_t redundantCnt = 0) {
    kavh264test::BitWriter w;
    w.ue(0);  // slice_id
    if (st.redundant) w.ue(redundantCnt);
    data(w);
    w.trailing();
    kavh264test::append(st.bytes, kavh264test::nal(0, type, w.bytes()));
}

// mb_skip_run 0 and a P_L0_16x16 macroblock with zero motion and coded luma
// block 0 only; its residual, the DC level `dc` in block 0.
void interHeader(kavh264test::BitWriter &w) {
    w.ue(0);
    w.ue(0);
    w.se(0);
    w.se(0);
    w.ue(codeOf(kav_h264_cbpInter, 48, 1));
    w.se(0);
}

void dcResidual(kavh264test::BitWriter &w, int32_t dc) {
    std::vector<int32_t> block(16, 0);
    block[0] = dc;
    EXPECT_TRUE(kavh264test::writeBlock(w, block, 0, 16));
    block[0] = 0;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(kavh264test::writeBlock(w, block, 0, 16));
}

TEST(KavCMediaH264Mb, DataPartitionsCarryTheResidual) {
    SwitchingStream st;  // IDR of 103s, QP 26
    // The DC level 3 in luma block 0 adds (3 * 208 + 32) >> 6 = 10.
    const Syntax residual = [](kavh264test::BitWriter &w) { dcResidual(w, 3); };
    const Syntax pcm = [](kavh264test::BitWriter &w) { w.ue(25); };
    const Syntax samples = [](kavh264test::BitWriter &w) {
        while (w.bits() % 8) w.bit(0);
        for (int i = 0; i < 384; ++i) w.u(8, 50);
    };
    partitionA(st, 5, interHeader);
    partitionBC(st, 4, residual);
    partitionA(st, 5, interHeader);  // C lost
    partitionA(st, 7, pcm);
    partitionBC(st, 3, samples);
    partitionA(st, 7, pcm);  // B lost
    const std::vector<Planes> pics = decodeAll(st.bytes);
    ASSERT_EQ(pics.size(), 5u);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) EXPECT_EQ(pics[1].y[16 * y + x], (x < 4 && y < 4) ? 113 : 103) << x << "," << y;
    auto flat = [](const std::vector<uint8_t> &v, uint8_t x) {
        return std::all_of(v.begin(), v.end(), [x](uint8_t s) { return s == x; });
    };
    EXPECT_TRUE(flat(pics[2].y, 103));
    EXPECT_TRUE(flat(pics[3].y, 50));
    EXPECT_TRUE(flat(pics[3].v, 50));
    EXPECT_TRUE(flat(pics[4].y, 128));
    EXPECT_TRUE(flat(pics[4].u, 128));
}

// An SI slice of two macroblocks, an SI macroblock (QS 33: flat 126, chroma
// 127) and then an I_NxN one whose modes are all predicted (DC). Under
// constrained intra prediction the I macroblock may not use its SI
// neighbour: it predicts 128 as if alone; otherwise it takes the SI
// macroblock's right column and chroma.
TEST(KavCMediaH264Mb, ConstrainedIntraHidesSiMacroblocksFromOthers) {
    for (bool constrained : {false, true}) {
        SCOPED_TRACE(constrained);
        SwitchingStream st(false, 2, constrained);
        kavh264test::BitWriter w = st.header(4, false, 5);
        w.ue(0);  // SI
        for (int i = 0; i < 16; ++i) w.bit(1);
        w.ue(0);
        w.ue(codeOf(kav_h264_cbpIntra, 48, 0));
        w.ue(1);  // I_NxN
        for (int i = 0; i < 16; ++i) w.bit(1);
        w.ue(0);
        w.ue(codeOf(kav_h264_cbpIntra, 48, 0));
        st.add(w);
        const std::vector<Planes> pics = decodeAll(st.bytes);
        ASSERT_EQ(pics.size(), 2u);
        ASSERT_EQ(pics[1].y.size(), 32u * 16u);
        ASSERT_EQ(pics[1].u.size(), 16u * 8u);
        const uint8_t luma = constrained ? 128 : 126, chroma = constrained ? 128 : 127;
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 32; ++x) EXPECT_EQ(pics[1].y[32 * y + x], x < 16 ? 126 : luma) << x << "," << y;
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 16; ++x) {
                EXPECT_EQ(pics[1].u[16 * y + x], x < 8 ? 127 : chroma) << x << "," << y;
                EXPECT_EQ(pics[1].v[16 * y + x], x < 8 ? 127 : chroma) << x << "," << y;
            }
    }
}

// With redundant_pic_cnt present, partitions B and C carry it after
// slice_id; a redundant copy of a decoded slice is passed over.
TEST(KavCMediaH264Mb, DataPartitionsWithRedundantCopies) {
    SwitchingStream st(true);
    partitionA(st, 5, interHeader);
    partitionBC(st, 4, [](kavh264test::BitWriter &w) { dcResidual(w, 3); });
    partitionA(st, 5, interHeader, 1);
    partitionBC(st, 4, [](kavh264test::BitWriter &w) { dcResidual(w, 9); }, 1);
    const std::vector<Planes> pics = decodeAll(st.bytes);
    ASSERT_EQ(pics.size(), 2u);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) EXPECT_EQ(pics[1].y[16 * y + x], (x < 4 && y < 4) ? 113 : 103) << x << "," << y;
}

// The switching and partitioned streams above with bytes overwritten: the
// new syntax paths end without a crash, whatever the damage.
TEST(KavCMediaH264Mb, DamagedSwitchingAndPartitionedStreamsDecode) {
    SwitchingStream st(false, 2, true);
    for (int k = 0; k < 2; ++k) {
        kavh264test::BitWriter w = st.header(3, k == 1, 0);
        interHeader(w);
        dcResidual(w, 5);
        interHeader(w);
        dcResidual(w, -2);
        st.add(w);
    }
    {
        kavh264test::BitWriter w = st.header(4, false, 3);
        for (int mb = 0; mb < 2; ++mb) {
            w.ue(0);
            for (int i = 0; i < 16; ++i) {
                w.bit(i & 1);  // every other mode coded: rem_intra4x4_pred_mode 5
                if ((i & 1) == 0) w.u(3, 5);
            }
            w.ue(0);
            w.ue(codeOf(kav_h264_cbpIntra, 48, 1));
            w.se(0);
            dcResidual(w, 4);
        }
        st.add(w);
    }
    partitionA(st, 5, [](kavh264test::BitWriter &w) {
        interHeader(w);
        interHeader(w);
    });
    partitionBC(st, 4, [](kavh264test::BitWriter &w) {
        dcResidual(w, 3);
        dcResidual(w, 7);
    });
    ASSERT_EQ(decodeAll(st.bytes).size(), 5u);  // the undamaged stream decodes whole
    uint32_t x = 12345;
    kavtest::CaptureFd quiet(2);
    for (int round = 0; round < 1500; ++round) {
        std::vector<uint8_t> hurt = st.bytes;
        for (int k = 0; k < 1 + round % 3; ++k) {
            x = x * 1103515245u + 12345u;
            // Past the parameter sets, whose damage would only stop it all.
            hurt[40 + (x >> 8) % (hurt.size() - 40)] = static_cast<uint8_t>(x >> 24);
        }
        KavCMedia_H264Decoder_t *dec = nullptr;
        ASSERT_EQ(KavCMedia_H264Decoder_create(&dec), KAV_OK);
        // One thread: the damage, not the workers, is under test, and 1500
        // decoders each starting workers cost minutes under wine.
        ASSERT_EQ(KavCMedia_H264Decoder_setThreadCount(dec, 1), KAV_OK);
        KavCMedia_Packet_t *pkt = nullptr;
        ASSERT_EQ(KavCMedia_Packet_wrap(KAV_MEDIA_IMAGE_FRAME_KIND_VIDEO, KAV_MEDIA_CODEC_TYPE_H264, hurt.data(),
                                        hurt.size(), nullptr, nullptr, &pkt),
                  KAV_OK);
        KavCMedia_ImageFrame_t **out = nullptr;
        uint32_t n = 0;
        (void)KavCMedia_H264Decoder_decodePacket(dec, pkt, &out, &n);
        KavCMedia_H264Decoder_freeFrames(&out, n);
        out = nullptr;
        n = 0;
        (void)KavCMedia_H264Decoder_flush(dec, &out, &n);
        KavCMedia_H264Decoder_freeFrames(&out, n);
        KavCMedia_Packet_release(&pkt);
        KavCMedia_H264Decoder_destroy(&dec);
    }
}

struct OracleRow {
    std::string file, md5, state;
};

std::vector<OracleRow> readOracle() {
    std::vector<OracleRow> rows;
    std::string text;
    if (!kavtest::readFile(kavtest::sourcePath("tests/data/h264/unfiltered_md5.tsv"), &text)) return rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line.rfind("file\t", 0) == 0) continue;
        std::istringstream l(line);
        OracleRow r;
        std::getline(l, r.file, '\t');
        std::getline(l, r.md5, '\t');
        std::getline(l, r.state, '\t');
        rows.push_back(r);
    }
    return rows;
}

// The CAVLC conformance streams against the unfiltered pictures of a stock
// decoder (the deblocking filter is not applied yet): the streams marked
// "pass" must match; the others are reported until their tools land.
TEST(KavCMediaH264Mb, CavlcStreamsMatchTheUnfilteredOracle) {
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "shared test data absent";
    const std::vector<OracleRow> rows = readOracle();
    ASSERT_FALSE(rows.empty());
    // The oracle is unfiltered: compare reconstruction alone.
    _kav_h264_deblock_skip_for_test(true);
    auto restore = kav::scope_exit([] { _kav_h264_deblock_skip_for_test(false); });
    uint32_t pass = 0;
    for (const OracleRow &r : rows) {
        SCOPED_TRACE(r.file);
        kavtool::Md5Sink sink;
        const kavtool::DecodeResult res =
            kavh264test::decodeQuietly(kavtest::sharedDataPath("h264/" + r.file), {}, &sink);
        const bool ok = res.ok && sink.hex() == r.md5;
        std::printf("%s %s\n", ok ? "pass" : "FAIL", r.file.c_str());
        pass += ok ? 1 : 0;
        if (r.state == "pass") {
            EXPECT_TRUE(ok);
        }
    }
    std::printf("unfiltered CAVLC streams: %u of %zu match\n", pass, rows.size());
}

// Interlaced (MBAFF) streams made with x264 (tools/make_mbaff_fixtures.sh)
// against the MD5 of ffmpeg's decoded pictures: CAVLC and CABAC, P only
// and with B pictures (spatial and temporal direct).
TEST(KavCMediaH264Mb, MbaffFixturesMatchAStockDecoder) {
    struct Case {
        const char *file;
        const char *md5;
    };
    const Case cases[] = {
        {"mbaff_cavlc_p.264", "9bf9d1cfcc30b05a93c127db106f0a35"},
        {"mbaff_cavlc_b.264", "ff844aea9e00b154d2b27fc66c6baf06"},
        {"mbaff_cavlc_temporal.264", "17cd50c0cd0827a35691f4fdd1972074"},
        {"mbaff_cabac_p.264", "835b2d1d3afff7e06c0062de867dd2f1"},
        {"mbaff_cabac_b.264", "f8110578a5ae0ba93c41a46c7f856ddf"},
    };
    // One thread and slice threads: every macroblock of every picture is
    // counted as decoded, so no picture goes through concealment.
    for (const uint32_t threads : {1u, 4u}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << c.file << ", " << threads << " threads");
            kavtool::Md5Sink sink;
            kavtool::DecodeResult res;
            kavtool::DecodeOptions opt;
            opt.threads = threads;
            std::string log;
            {
                kavtest::CaptureFd cap(2);
                res = kavtool::decodeFile(kavtest::sourcePath(std::string("tests/data/h264/") + c.file), opt, &sink);
                log = cap.text();
            }
            const bool ok = res.ok && res.frames == 12 && sink.hex() == c.md5;
            std::printf("%s %s\n", ok ? "pass" : "FAIL", c.file);
            EXPECT_TRUE(ok) << sink.hex() << " / " << res.frames << " frames";
            EXPECT_EQ(log.find("concealed"), std::string::npos) << log;
        }
    }
}

// The neighbour table of macroblock pairs: where a sample beside the current
// macroblock lies when frame and field pairs meet.
TEST(KavCMediaH264Mb, MbaffNeighbourTableFollowsThePairs) {
    enum : int8_t { NA = -1, FRM = 0, FLD = 1 };
    struct Case {
        const char *what;
        bool curField, curBottom;
        int8_t a, b, c, d;  // pair kinds
        int xN, yN, maxW, maxH;
        uint8_t pair, bottom;
        int yW;
    };
    const Case cases[] = {
        {"frame bottom, above: own top macroblock", false, true, FRM, FRM, FRM, FRM, 0, -1, 16, 16,
         KAV_H264_PAIR_CUR, 0, 15},
        {"field bottom, above frame pair: its bottom", true, true, FRM, FRM, FRM, FRM, 0, -1, 16, 16,
         KAV_H264_PAIR_B, 1, 15},
        {"field top, above frame pair: its bottom, row 14", true, false, FRM, FRM, FRM, FRM, 5, -1, 16, 16,
         KAV_H264_PAIR_B, 1, 14},
        {"field top, above field pair: its top", true, false, FRM, FLD, FRM, FRM, 0, -1, 16, 16, KAV_H264_PAIR_B,
         0, 15},
        {"frame top, above field pair: its bottom", false, false, FRM, FLD, FRM, FRM, 0, -1, 16, 16,
         KAV_H264_PAIR_B, 1, 15},
        {"frame top, left field pair, odd row", false, false, FLD, FRM, FRM, FRM, -1, 3, 16, 16, KAV_H264_PAIR_A,
         1, 1},
        {"frame bottom, left field pair, odd row", false, true, FLD, FRM, FRM, FRM, -1, 3, 16, 16,
         KAV_H264_PAIR_A, 1, 9},
        {"frame bottom, left field pair, even row", false, true, FLD, FRM, FRM, FRM, -1, 2, 16, 16,
         KAV_H264_PAIR_A, 0, 9},
        {"field top, left frame pair, lower half", true, false, FRM, FRM, FRM, FRM, -1, 9, 16, 16,
         KAV_H264_PAIR_A, 1, 2},
        {"field bottom, left frame pair, upper half", true, true, FRM, FRM, FRM, FRM, -1, 3, 16, 16,
         KAV_H264_PAIR_A, 0, 7},
        {"field bottom, left frame pair, lower half", true, true, FRM, FRM, FRM, FRM, -1, 12, 16, 16,
         KAV_H264_PAIR_A, 1, 9},
        {"field bottom, left field pair", true, true, FLD, FRM, FRM, FRM, -1, 12, 16, 16, KAV_H264_PAIR_A, 1, 12},
        {"chroma: field top, left frame pair", true, false, FRM, FRM, FRM, FRM, -1, 5, 8, 8, KAV_H264_PAIR_A, 1,
         2},
        {"frame bottom has no above right", false, true, FRM, FRM, FRM, FRM, 16, -1, 16, 16, KAV_H264_PAIR_NONE, 0,
         0},
        {"field top, above right frame pair", true, false, FRM, FRM, FRM, FRM, 16, -1, 16, 16, KAV_H264_PAIR_C, 1,
         14},
        {"field bottom, above right field pair", true, true, FRM, FRM, FLD, FRM, 16, -1, 16, 16, KAV_H264_PAIR_C,
         1, 15},
        {"frame top, above left", false, false, FRM, FRM, FRM, FLD, -1, -1, 16, 16, KAV_H264_PAIR_D, 1, 15},
        {"frame bottom, above left from a frame pair A", false, true, FRM, FRM, FRM, FRM, -1, -1, 16, 16,
         KAV_H264_PAIR_A, 0, 15},
        {"frame bottom, above left from a field pair A", false, true, FLD, FRM, FRM, FRM, -1, -1, 16, 16,
         KAV_H264_PAIR_A, 1, 7},
        {"field top, above left frame pair", true, false, FRM, FRM, FRM, FRM, -1, -1, 16, 16, KAV_H264_PAIR_D, 1,
         14},
        {"field top, above left field pair", true, false, FRM, FRM, FRM, FLD, -1, -1, 16, 16, KAV_H264_PAIR_D, 0,
         15},
        {"left pair missing", false, false, NA, FRM, FRM, FRM, -1, 4, 16, 16, KAV_H264_PAIR_NONE, 0, 0},
        {"inside", true, true, NA, NA, NA, NA, 5, 4, 16, 16, KAV_H264_PAIR_CUR, 1, 4},
        {"below the block is never a neighbour", false, false, FRM, FRM, FRM, FRM, -1, 16, 16, 16,
         KAV_H264_PAIR_NONE, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int8_t kinds[4] = {c.a, c.b, c.c, c.d};
        const KavCMedia_H264MbaffNeighbour_t n =
            KavCMedia_H264Mb_mbaffNeighbour(c.curField, c.curBottom, kinds, c.xN, c.yN, c.maxW, c.maxH);
        EXPECT_EQ(n.pair, c.pair);
        if (c.pair != KAV_H264_PAIR_NONE) {
            EXPECT_EQ(n.bottom, c.bottom);
            EXPECT_EQ(n.yW, c.yW);
        }
    }
}

// A stream that declares no reordering hands out each picture in the call
// that completes it, stamped with that call's packet.
TEST(KavCMediaH264Mb, LowDelayStreamOutputsEachPictureAtOnce) {
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "shared test data absent";
    std::vector<uint8_t> file;
    ASSERT_TRUE(kavtest::readFile(kavtest::sharedDataPath("h264/x264_cavlc_baseline.264"), &file));
    KavCMedia_H264Decoder_t *dec = nullptr;
    KavCMedia_H264StreamAssembler_t *asmb = nullptr;
    ASSERT_EQ(KavCMedia_H264Decoder_create(&dec), KAV_OK);
    ASSERT_EQ(KavCMedia_H264StreamAssembler_create(&asmb), KAV_OK);
    std::vector<KavCMedia_Packet_t *> all;
    KavCMedia_Packet_t **packets = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(KavCMedia_H264StreamAssembler_feed(asmb, file.data(), file.size(), &packets, &n), KAV_OK);
    all.insert(all.end(), packets, packets + n);
    kav_mem_free(packets);
    ASSERT_EQ(KavCMedia_H264StreamAssembler_flush(asmb, &packets, &n), KAV_OK);
    all.insert(all.end(), packets, packets + n);
    kav_mem_free(packets);
    uint32_t frames = 0, late = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        KavCMedia_Packet_setSequenceNumber(all[i], i + 1);
        KavCMedia_ImageFrame_t **out = nullptr;
        uint32_t count = 0;
        EXPECT_EQ(KavCMedia_H264Decoder_decodePacket(dec, all[i], &out, &count), KAV_OK);
        EXPECT_LE(count, 1u);
        for (uint32_t k = 0; k < count; ++k)
            if (KavCMedia_ImageFrame_getSequenceNumber(out[k]) != i + 1) ++late;
        frames += count;
        KavCMedia_H264Decoder_freeFrames(&out, count);
        KavCMedia_Packet_release(&all[i]);
    }
    KavCMedia_ImageFrame_t **out = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(KavCMedia_H264Decoder_flush(dec, &out, &count), KAV_OK);
    KavCMedia_H264Decoder_freeFrames(&out, count);
    EXPECT_EQ(count, 0u);  // nothing was held back
    EXPECT_EQ(frames, 24u);
    EXPECT_EQ(late, 0u);
    KavCMedia_H264StreamAssembler_destroy(&asmb);
    KavCMedia_H264Decoder_destroy(&dec);
}

// A picture completed by a packet is handed out even when a later unit of
// the same packet fails.
TEST(KavCMediaH264Mb, FramesSurviveALaterFailureInTheCall) {
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "shared test data absent";
    std::vector<uint8_t> file;
    ASSERT_TRUE(kavtest::readFile(kavtest::sharedDataPath("h264/x264_cavlc_baseline.264"), &file));
    KavCMedia_H264StreamAssembler_t *asmb = nullptr;
    ASSERT_EQ(KavCMedia_H264StreamAssembler_create(&asmb), KAV_OK);
    KavCMedia_Packet_t **packets = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(KavCMedia_H264StreamAssembler_feed(asmb, file.data(), file.size(), &packets, &n), KAV_OK);
    ASSERT_GT(n, 0u);
    // The first access unit (parameter sets and the intra picture), then a
    // slice naming a picture parameter set that never came.
    std::vector<uint8_t> bytes(packets[0]->data, packets[0]->data + packets[0]->size);
    const uint8_t bad[] = {0, 0, 0, 1, 0x65, 0x88, 0x34};
    bytes.insert(bytes.end(), bad, bad + sizeof bad);
    KavCMedia_H264Depacketizer_freePackets(&packets, n);
    KavCMedia_H264StreamAssembler_destroy(&asmb);
    KavCMedia_H264Decoder_t *dec = nullptr;
    ASSERT_EQ(KavCMedia_H264Decoder_create(&dec), KAV_OK);
    KavCMedia_Packet_t *p = nullptr;
    ASSERT_EQ(KavCMedia_Packet_wrap(KAV_MEDIA_IMAGE_FRAME_KIND_VIDEO, KAV_MEDIA_CODEC_TYPE_H264, bytes.data(),
                                    bytes.size(), nullptr, nullptr, &p),
              KAV_OK);
    KavCMedia_ImageFrame_t **out = nullptr;
    uint32_t count = 0;
    kav_c_status_t st;
    {
        kavtest::CaptureFd quiet(2);
        st = KavCMedia_H264Decoder_decodePacket(dec, p, &out, &count);
    }
    EXPECT_EQ(st, KAV_ERR);
    EXPECT_EQ(count, 1u);
    KavCMedia_H264Decoder_freeFrames(&out, count);
    KavCMedia_Packet_release(&p);
    KavCMedia_H264Decoder_destroy(&dec);
}

// The chroma-format and lossless fixtures (tools/make-h264-chroma-fixtures.sh:
// I and P slices of 4:0:0, 4:2:2 and 4:4:4 pictures and of transform-bypass
// macroblocks, each in both entropy coders, CAVLC B slices of each, and
// separate colour planes spliced from three monochrome streams) against the stock decoder's MD5 of all output
// frames, 4:0:0 as 4:2:0 with grey chroma.
TEST(KavCMediaH264Mb, ChromaFormatAndLosslessFixturesMatchTheirMd5) {
    struct Case {
        const char *file;
        uint32_t frames;
        const char *md5;
    };
    const Case cases[] = {
        {"chroma_gray_cavlc.264", 6, "47c76a68415aa0ea9ae6a6f97c2bf9db"},
        {"chroma_422_cavlc.264", 6, "8936b7ab9e4bda849a20803f4e3dae73"},
        {"chroma_422_8x8_cavlc.264", 6, "c7b9954aa865a9b9e19489d6336838bc"},
        {"chroma_444_cavlc.264", 6, "fefed833d71228da31492682439a355c"},
        {"chroma_444_8x8_cavlc.264", 6, "a5a7047ee409e6d33b6d10173b922472"},
        {"lossless_420_cavlc.264", 3, "70b55035f8f17e751428a073c9931392"},
        {"lossless_422_cavlc.264", 3, "e82da96a4ccbb56dc069b998686bb42d"},
        {"lossless_444_cavlc.264", 3, "3ffa168819517eb1b3f29e2154aa6285"},
        {"chroma_gray_cabac.264", 6, "7142b6cb34e045b2b201a76185f5ddbf"},
        {"chroma_422_cabac.264", 6, "a43804862a0613c02ca714439420b8f2"},
        {"chroma_422_8x8_cabac.264", 6, "9746fb46a53313ab2f7397d098b8452a"},
        {"chroma_444_cabac.264", 6, "42333d426d8feaad6bc6dc4239ac0fea"},
        {"chroma_444_8x8_cabac.264", 6, "78030d154acb19d356b7292f20e81e11"},
        {"lossless_420_cabac.264", 3, "70b55035f8f17e751428a073c9931392"},
        {"lossless_422_cabac.264", 3, "e82da96a4ccbb56dc069b998686bb42d"},
        {"lossless_444_cabac.264", 3, "3ffa168819517eb1b3f29e2154aa6285"},
        {"chroma_gray_b_cavlc.264", 8, "a23bb053ad4ab5311b5c65ce7aa60587"},
        {"chroma_422_b_cavlc.264", 8, "abd009ed5434fcae1878591d8204041c"},
        {"chroma_444_b_cavlc.264", 8, "1b30dc4ec97eb78f097f655d8920114f"},
        {"lossless_444_b_cavlc.264", 4, "48a035bdfb3ef11f746f2fd9a5c243f0"},
        {"separate_planes_cavlc.264", 4, "603f40884e0ccb0f39f1b69b2f4af4aa"},
        {"separate_planes_cabac.264", 4, "acbce429b477a2b8cb3b485ea6054594"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        kavtool::Md5Sink sink;
        const kavtool::DecodeResult res =
            kavh264test::decodeQuietly(kavtest::sourcePath(std::string("tests/data/h264/") + c.file), {}, &sink);
        EXPECT_EQ(res.frames, c.frames);
        EXPECT_EQ(sink.hex(), c.md5);
    }
}

// A lossless picture of two Intra 16x16 macroblocks, one above the other: the
// top one flat grey, the bottom one predicted vertically with every level of
// its sixteen blocks (DC included) at sign * 2^27, the size a CAVLC escape
// reaches. Its DPCM column sums pass 32 bits; the samples must saturate at
// the ends of the range, never wrap.
TEST(KavCMediaH264Mb, LosslessDpcmOfHugeLevelsSaturates) {
    using kavh264test::BitWriter;
    for (const int sign : {1, -1}) {
        SCOPED_TRACE(sign);
        BitWriter sps;
        sps.u(8, 244);  // High 4:4:4 Predictive
        sps.u(8, 0);
        sps.u(8, 30);
        sps.ue(0);
        sps.ue(1);    // 4:2:0
        sps.ue(0);
        sps.ue(0);
        sps.bit(1);   // qpprime_y_zero_transform_bypass_flag
        sps.bit(0);
        sps.ue(0);    // log2_max_frame_num - 4
        sps.ue(0);    // POC type 0
        sps.ue(2);
        sps.ue(1);
        sps.bit(0);
        sps.ue(0);    // 16 x 32
        sps.ue(1);
        sps.bit(1);
        sps.bit(1);
        sps.bit(0);
        sps.bit(0);
        sps.trailing();
        kavh264test::Pps pps;
        pps.qpMinus26 = -26;
        BitWriter sl;
        sl.ue(0);
        sl.ue(7);  // I
        sl.ue(0);
        sl.u(4, 0);
        sl.ue(0);  // idr_pic_id
        sl.u(6, 0);
        sl.bit(0);
        sl.bit(0);
        sl.se(0);  // QP 0
        sl.ue(1);  // no deblocking
        // Top: Intra 16x16, DC prediction, nothing coded.
        sl.ue(3);
        sl.ue(0);
        sl.se(0);
        ASSERT_TRUE(kavh264test::writeBlock(sl, std::vector<int32_t>(16, 0), 0, 16));
        // Bottom: Intra 16x16, vertical prediction, luma AC coded.
        sl.ue(13);
        sl.ue(0);
        sl.se(0);
        const int32_t level = sign * (int32_t{1} << 27);
        ASSERT_TRUE(kavh264test::writeBlock(sl, std::vector<int32_t>(16, level), 0, 16));
        for (int i = 0; i < 16; ++i) {
            static constexpr int kRaster[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
            const int bx = kRaster[i] & 3, by = kRaster[i] >> 2;
            // Neighbouring counts: 15 inside the macroblock, 0 in the one above.
            const int nC = by > 0 ? 15 : (bx > 0 ? 8 : 0);
            ASSERT_TRUE(kavh264test::writeBlock(sl, std::vector<int32_t>(15, level), nC, 15));
        }
        sl.trailing();
        std::vector<uint8_t> stream;
        kavh264test::append(stream, kavh264test::nal(3, 7, sps.bytes()));
        kavh264test::append(stream, kavh264test::nal(3, 8, pps.rbsp()));
        kavh264test::append(stream, kavh264test::nal(3, 5, sl.bytes()));
        const std::string path = ::testing::TempDir() + "kav_h264_lossless_huge.264";
        ASSERT_TRUE(kavtest::writeFile(path, stream.data(), stream.size()));
        kavh264test::ByteSink sink;
        const kavtool::DecodeResult res = kavh264test::decodeQuietly(path, {}, &sink);
        std::remove(path.c_str());
        ASSERT_EQ(res.frames, 1u);
        ASSERT_EQ(sink.bytes.size(), 16u * 32u * 3u / 2u);
        for (size_t i = 0; i < 16 * 16; ++i) ASSERT_EQ(sink.bytes[i], 128) << i;
        for (size_t i = 16 * 16; i < 16 * 32; ++i) ASSERT_EQ(sink.bytes[i], sign > 0 ? 255 : 0) << i;
    }
}

// One I_PCM macroblock per chroma format: the samples come out as they were
// sent, chroma as 8x8, 8x16 or 16x16 blocks (4:0:0 as 4:2:0 with grey chroma).
TEST(KavCMediaH264Mb, PcmSamplesOfEveryChromaFormat) {
    using kavh264test::BitWriter;
    struct Case {
        uint32_t chromaFormat;
        uint32_t chromaW, chromaH;  // sent per plane
    };
    const Case cases[] = {{0, 0, 0}, {1, 8, 8}, {2, 8, 16}, {3, 16, 16}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chromaFormat);
        BitWriter sps;
        sps.u(8, 244);
        sps.u(8, 0);
        sps.u(8, 30);
        sps.ue(0);
        sps.ue(c.chromaFormat);
        if (c.chromaFormat == 3) sps.bit(0);
        sps.ue(0);
        sps.ue(0);
        sps.bit(0);
        sps.bit(0);
        sps.ue(0);
        sps.ue(0);
        sps.ue(2);
        sps.ue(1);
        sps.bit(0);
        sps.ue(0);  // 16 x 16
        sps.ue(0);
        sps.bit(1);
        sps.bit(1);
        sps.bit(0);
        sps.bit(0);
        sps.trailing();
        BitWriter sl;
        sl.ue(0);
        sl.ue(7);
        sl.ue(0);
        sl.u(4, 0);
        sl.ue(0);
        sl.u(6, 0);
        sl.bit(0);
        sl.bit(0);
        sl.se(0);
        sl.ue(1);
        sl.ue(25);  // I_PCM
        while (sl.bits() % 8) sl.bit(0);
        std::vector<uint8_t> want;
        for (uint32_t i = 0; i < 256; ++i) want.push_back(static_cast<uint8_t>(i * 7 + 3));
        for (uint32_t pl = 1; pl <= 2; ++pl)
            for (uint32_t i = 0; i < c.chromaW * c.chromaH; ++i) want.push_back(static_cast<uint8_t>(i * 5 + 40 * pl));
        for (uint8_t v : want) sl.u(8, v);
        sl.trailing();
        if (c.chromaFormat == 0) want.insert(want.end(), 2 * 64, 128);
        const kavh264test::Pps pps;
        std::vector<uint8_t> stream;
        kavh264test::append(stream, kavh264test::nal(3, 7, sps.bytes()));
        kavh264test::append(stream, kavh264test::nal(3, 8, pps.rbsp()));
        kavh264test::append(stream, kavh264test::nal(3, 5, sl.bytes()));
        const std::string path = ::testing::TempDir() + "kav_h264_pcm.264";
        ASSERT_TRUE(kavtest::writeFile(path, stream.data(), stream.size()));
        kavh264test::ByteSink sink;
        const kavtool::DecodeResult res = kavh264test::decodeQuietly(path, {}, &sink);
        std::remove(path.c_str());
        ASSERT_EQ(res.frames, 1u);
        EXPECT_EQ(sink.bytes, want);
    }
}

// A 4:2:2 field pair: the top field one I_PCM macroblock, the bottom field a
// skipped macroblock predicting from the top field with a zero vector. Chroma
// vectors of 4:2:2 fields get no parity correction, so every bottom row is a
// copy of the top row above it, in every plane.
TEST(KavCMediaH264Mb, Chroma422FieldsPredictWithoutParityCorrection) {
    using kavh264test::BitWriter;
    BitWriter sps;
    sps.u(8, 122);
    sps.u(8, 0);
    sps.u(8, 30);
    sps.ue(0);
    sps.ue(2);  // 4:2:2
    sps.ue(0);
    sps.ue(0);
    sps.bit(0);
    sps.bit(0);
    sps.ue(0);
    sps.ue(0);
    sps.ue(2);
    sps.ue(1);
    sps.bit(0);
    sps.ue(0);  // 16 x 32: one field macroblock per field
    sps.ue(0);
    sps.bit(0);  // frame_mbs_only_flag
    sps.bit(0);  // no MBAFF
    sps.bit(1);
    sps.bit(0);
    sps.bit(0);
    sps.trailing();
    auto header = [](BitWriter &w, bool bottom) {
        w.ue(0);
        w.ue(bottom ? 5 : 7);
        w.ue(0);
        w.u(4, 0);
        w.bit(1);  // field_pic_flag
        w.bit(bottom);
        if (!bottom) w.ue(0);  // idr_pic_id
        w.u(6, bottom ? 1 : 0);
        w.bit(0);  // P: no override; I: no_output_of_prior_pics_flag
        w.bit(0);  // P: no list modification; I: long_term_reference_flag
        if (bottom) w.bit(0);  // adaptive_ref_pic_marking_mode_flag
        w.se(0);
        w.ue(1);
    };
    BitWriter top;
    header(top, false);
    top.ue(25);
    while (top.bits() % 8) top.bit(0);
    for (uint32_t i = 0; i < 256; ++i) top.u(8, (i * 29 + (i >> 4) * 53) & 255);
    for (uint32_t pl = 1; pl <= 2; ++pl)
        for (uint32_t i = 0; i < 128; ++i) top.u(8, ((i >> 3) * 37 * pl + (i & 7) * 11) & 255);
    top.trailing();
    BitWriter bottom;
    header(bottom, true);
    bottom.ue(1);  // mb_skip_run
    bottom.trailing();
    const kavh264test::Pps pps;
    std::vector<uint8_t> stream;
    kavh264test::append(stream, kavh264test::nal(3, 7, sps.bytes()));
    kavh264test::append(stream, kavh264test::nal(3, 8, pps.rbsp()));
    kavh264test::append(stream, kavh264test::nal(3, 5, top.bytes()));
    kavh264test::append(stream, kavh264test::nal(3, 1, bottom.bytes()));
    const std::string path = ::testing::TempDir() + "kav_h264_fields422.264";
    ASSERT_TRUE(kavtest::writeFile(path, stream.data(), stream.size()));
    kavh264test::ByteSink sink;
    const kavtool::DecodeResult res = kavh264test::decodeQuietly(path, {}, &sink);
    std::remove(path.c_str());
    EXPECT_EQ(res.worst, KAV_OK);
    ASSERT_EQ(res.frames, 1u);
    ASSERT_EQ(sink.bytes.size(), 16u * 32u * 2u);
    const uint8_t *y = sink.bytes.data(), *cb = y + 16 * 32, *cr = cb + 8 * 32;
    for (uint32_t r = 0; r < 32; r += 2) {
        SCOPED_TRACE(r);
        EXPECT_EQ(std::memcmp(y + 16 * r, y + 16 * (r + 1), 16), 0);
        EXPECT_EQ(std::memcmp(cb + 8 * r, cb + 8 * (r + 1), 8), 0);
        EXPECT_EQ(std::memcmp(cr + 8 * r, cr + 8 * (r + 1), 8), 0);
    }
}

// Pictures of 9 to 14 bits (intra and inter, CAVLC and CABAC, weighted and
// bi-predicted) against a stock decoder's MD5s of the fixtures that
// tools/make-h264-deep-fixtures.py made, with the processor's kernels, the
// portable ones and frame threading alike.
TEST(KavCMediaH264Mb, DeepSampleFixturesMatchTheStockDecoder) {
    std::vector<std::vector<std::string>> rows;
    ASSERT_TRUE(kavtest::readTable(kavtest::sourcePath("tests/data/h264/deep_md5.tsv"), &rows));
    struct Mode {
        const char *name;
        kavtool::DecodeOptions options;
    };
    Mode modes[3] = {{"default kernels", {}}, {"portable kernels", {}}, {"frame threads", {}}};
    modes[1].options.scalarKernels = true;
    modes[2].options.threads = 4;
    modes[2].options.frameThreading = true;
    std::set<std::string> depths;
    for (const auto &r : rows) {
        ASSERT_GE(r.size(), 4u);
        const std::string &file = r[0], &md5 = r[2], &frames = r[3];
        depths.insert(r[1]);
        for (const Mode &m : modes) {
            SCOPED_TRACE(file + ", " + m.name);
            kavtool::Md5Sink sink;
            const kavtool::DecodeResult res =
                kavh264test::decodeQuietly(kavtest::sourcePath("tests/data/h264/" + file), m.options, &sink);
            EXPECT_TRUE(res.ok);
            EXPECT_EQ(res.worst, KAV_OK);
            EXPECT_EQ(std::to_string(res.frames), frames);
            EXPECT_EQ(sink.hex(), md5);
        }
    }
    EXPECT_EQ(depths, (std::set<std::string>{"9", "10", "12", "14"}));
}

// I_PCM samples of deep pictures are kept as coded, each component at its own
// depth, and the Intra 16x16 and chroma DC predictions of the macroblock
// beside them average them (output frames carry every plane at the deepest
// component's depth).
TEST(KavCMediaH264Mb, DeepPcmSamplesAreKeptAndPredictTheirNeighbour) {
    struct Case {
        uint32_t luma, chroma;
    };
    const Case kCases[] = {{9, 9}, {10, 10}, {11, 11}, {12, 12}, {13, 13}, {14, 14}, {14, 9}, {8, 10}};
    std::mt19937 rng(2);
    kavtest::TempDir dir;
    for (const Case &c : kCases) {
        SCOPED_TRACE(::testing::Message() << "luma " << c.luma << " bits, chroma " << c.chroma);
        kavh264test::Sps sps;
        sps.profile = 244;
        sps.bitDepthLumaMinus8 = c.luma - 8;
        sps.bitDepthChromaMinus8 = c.chroma - 8;
        sps.widthMbsMinus1 = 1;  // 32 x 16
        sps.heightMapUnitsMinus1 = 0;
        std::vector<uint8_t> stream = kavh264test::nal(3, 7, sps.rbsp());
        kavh264test::append(stream, kavh264test::nal(3, 8, kavh264test::Pps{}.rbsp()));
        kavh264test::BitWriter w;
        w.ue(0);     // first_mb_in_slice
        w.ue(7);     // I
        w.ue(0);     // pps
        w.u(4, 0);   // frame_num
        w.ue(0);     // idr_pic_id
        w.u(6, 0);   // pic_order_cnt_lsb
        w.u(2, 0);   // dec_ref_pic_marking
        w.se(0);     // slice_qp_delta
        w.ue(1);     // deblocking off: the output is the reconstruction
        w.ue(25);    // I_PCM
        while (w.bits() % 8 != 0) w.bit(0);
        uint32_t y[16][16], cb[8][8], cr[8][8];
        for (auto &row : y)
            for (uint32_t &v : row) w.u(c.luma, v = static_cast<uint32_t>(rng()) & ((1u << c.luma) - 1));
        for (auto *plane : {cb, cr})
            for (int r = 0; r < 8; ++r)
                for (uint32_t &v : plane[r]) w.u(c.chroma, v = static_cast<uint32_t>(rng()) & ((1u << c.chroma) - 1));
        w.ue(3);         // I_16x16, DC prediction, no coded blocks
        w.ue(0);         // chroma DC prediction
        w.se(0);         // mb_qp_delta
        w.u(6, 3);       // luma DC coeff_token, nC 16 from the I_PCM neighbour: no coefficients
        w.trailing();
        kavh264test::append(stream, kavh264test::nal(3, 5, w.bytes()));
        const std::string path = dir.file("pcm.264");
        ASSERT_TRUE(kavtest::writeFile(path, stream.data(), stream.size()));
        kavh264test::ByteSink sink;
        const kavtool::DecodeResult res = kavh264test::decodeQuietly(path, {}, &sink);
        ASSERT_EQ(res.frames, 1u);
        EXPECT_EQ(res.worst, KAV_OK);
        ASSERT_EQ(sink.bytes.size(), 2u * (32 * 16 + 2 * 16 * 8));
        const uint32_t depth = std::max(c.luma, c.chroma);
        auto at = [&](size_t i) { return static_cast<uint32_t>(sink.bytes[2 * i] | (sink.bytes[2 * i + 1] << 8)); };
        uint32_t left = 0;
        for (int r = 0; r < 16; ++r) left += y[r][15];
        const uint32_t dcY = (left + 8) >> 4;
        for (uint32_t r = 0; r < 16; ++r)
            for (uint32_t x = 0; x < 32; ++x)
                ASSERT_EQ(at(r * 32 + x), (x < 16 ? y[r][x] : dcY) << (depth - c.luma)) << "luma " << x << "," << r;
        for (uint32_t k = 0; k < 2; ++k) {
            const uint32_t(*plane)[8] = k == 0 ? cb : cr;
            const size_t base = 32 * 16 + k * 16 * 8;
            for (uint32_t r = 0; r < 8; ++r) {
                const uint32_t half = r & 4;
                const uint32_t dc =
                    (plane[half][7] + plane[half + 1][7] + plane[half + 2][7] + plane[half + 3][7] + 2) >> 2;
                for (uint32_t x = 0; x < 16; ++x)
                    ASSERT_EQ(at(base + r * 16 + x), (x < 8 ? plane[r][x] : dc) << (depth - c.chroma))
                        << "chroma " << k << " " << x << "," << r;
            }
        }
    }
}

}  // namespace

namespace {

// One macroblock's motion as the parser leaves it, from a few vectors and
// indices so that neighbouring blocks often agree, and the calls it queues:
// a whole-macroblock, half or quadrant partition, or 4x4 pieces per quadrant.
struct QueuedMotion {
    KavCMedia_H264MbInfo_t mb;
    std::vector<KavCMedia_H264McCall_t> calls;
};

void randomQueuedMotion(std::mt19937 &rng, QueuedMotion &q) {
    q.calls.clear();
    std::memset(static_cast<void *>(&q.mb), 0, sizeof(q.mb));
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    auto fill = [&](int x4, int y4, int w4, int h4) {
        const int16_t mv0[2] = {static_cast<int16_t>(pick(3) - 1), static_cast<int16_t>(pick(2))};
        const int16_t mv1[2] = {static_cast<int16_t>(pick(2)), static_cast<int16_t>(pick(3) - 1)};
        const int8_t r0 = static_cast<int8_t>(pick(3) - 1), r1 = static_cast<int8_t>(pick(3) - 1);
        for (int y = y4; y < y4 + h4; ++y)
            for (int x = x4; x < x4 + w4; ++x) {
                const int cell = 4 * y + x, b8 = (y >> 1) * 2 + (x >> 1);
                std::memcpy(q.mb.mv[0][cell], mv0, sizeof(mv0));
                std::memcpy(q.mb.mv[1][cell], mv1, sizeof(mv1));
                q.mb.refIdx[0][b8] = r0;
                q.mb.refIdx[1][b8] = r1;
            }
        q.calls.push_back(KavCMedia_H264McCall_t{static_cast<uint8_t>(x4), static_cast<uint8_t>(y4),
                                                 static_cast<uint8_t>(w4), static_cast<uint8_t>(h4)});
    };
    switch (pick(4)) {
        case 0: fill(0, 0, 4, 4); break;
        case 1: fill(0, 0, 4, 2), fill(0, 2, 4, 2); break;
        case 2: fill(0, 0, 2, 4), fill(2, 0, 2, 4); break;
        default:
            for (int b8 = 0; b8 < 4; ++b8) {
                const int x4 = 2 * (b8 & 1), y4 = 2 * (b8 >> 1);
                // Sub-blocks share their quadrant's indices, as in a stream.
                const int kind = pick(4);
                if (kind == 0) {
                    fill(x4, y4, 2, 2);
                    continue;
                }
                const int8_t r[2] = {static_cast<int8_t>(pick(3) - 1), static_cast<int8_t>(pick(3) - 1)};
                for (int k = 0; k < 4; ++k) {
                    if (kind != 3 && k >= 2) break;
                    if (kind == 1) fill(x4, y4 + k, 2, 1);
                    else if (kind == 2) fill(x4 + k, y4, 1, 2);
                    else fill(x4 + (k & 1), y4 + (k >> 1), 1, 1);
                    q.mb.refIdx[0][b8] = r[0];
                    q.mb.refIdx[1][b8] = r[1];
                }
            }
    }
}

uint32_t cellsOf(const KavCMedia_H264McCall_t &c) {
    uint32_t cells = 0;
    for (int y = c.y4; y < c.y4 + c.h4; ++y)
        for (int x = c.x4; x < c.x4 + c.w4; ++x) cells |= 1u << (4 * y + x);
    return cells;
}

}  // namespace

// A slice's macroblocks placed one after another step their neighbours
// along the row; each must see what placing it afresh finds, over pictures
// of random sizes whose records belong to this slice, to others or to none,
// and slices that start anywhere.
TEST(KavCMediaH264Mb, SteppedNeighboursMatchAFreshPlacement) {
    std::mt19937 rng(5150);
    const auto below = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    auto w = std::make_unique<kav::h264mb::Walk>(), fresh = std::make_unique<kav::h264mb::Walk>();
    constexpr int16_t kSlice = 3;
    for (int round = 0; round < 2000; ++round) {
        const uint32_t cols = 1 + below(6), rows = 1 + below(5), total = cols * rows;
        std::vector<kav::h264mb::MbInfo> recs(total);
        for (kav::h264mb::MbInfo &m : recs) m.sliceNum.store(static_cast<int16_t>(static_cast<int>(rng() % 4) - 1));
        const uint32_t first = below(total);
        w->mbaff = false;
        w->w = cols;
        w->h = rows;
        w->mbs = recs.data();
        w->sliceNum = kSlice;
        w->placedAddr = UINT32_MAX - 1;
        for (uint32_t addr = first; addr < total; ++addr) {
            // A later slice (or thread) may hold the macroblocks ahead.
            recs[addr].sliceNum.store(static_cast<int16_t>(rng() % 2 ? -1 : 1));
            w->mbAddr = addr;
            kav::h264mb::placeMb(*w);
            *fresh = *w;
            fresh->placedAddr = UINT32_MAX - 1;
            kav::h264mb::placeMb(*fresh);
            ASSERT_EQ(w->mb, fresh->mb) << "round " << round << " address " << addr;
            ASSERT_EQ(w->mbX, fresh->mbX) << "round " << round << " address " << addr;
            ASSERT_EQ(w->mbY, fresh->mbY) << "round " << round << " address " << addr;
            ASSERT_EQ(w->nA, fresh->nA) << "round " << round << " address " << addr;
            ASSERT_EQ(w->nB, fresh->nB) << "round " << round << " address " << addr;
            ASSERT_EQ(w->nC, fresh->nC) << "round " << round << " address " << addr;
            ASSERT_EQ(w->nD, fresh->nD) << "round " << round << " address " << addr;
            // Decoded: the record is the slice's.
            recs[addr].sliceNum.store(kSlice);
        }
    }
}

// Joined prediction calls cover the cells the queued ones covered, each once,
// and each joined call spans one motion (vectors of both lists, indices), so
// every sample is predicted as before; agreeing macroblocks take one call.
TEST(KavCMediaH264Mb, JoinedPredictionCallsKeepEveryBlocksMotion) {
    std::mt19937 rng(38);
    uint32_t single = 0;
    QueuedMotion q;
    for (int iter = 0; iter < 20000; ++iter) {
        randomQueuedMotion(rng, q);
        // Now and then a call is missing (a macroblock cut short): its
        // cells must stay unpredicted.
        if (iter % 7 == 3 && q.calls.size() > 1) q.calls.erase(q.calls.begin() + static_cast<std::ptrdiff_t>(rng() % q.calls.size()));
        uint32_t want = 0;
        for (const auto &c : q.calls) want |= cellsOf(c);
        KavCMedia_H264McCall_t out[16];
        const uint32_t n = KavCMedia_H264Mb_mergeMcCalls(&q.mb, q.calls.data(), static_cast<uint32_t>(q.calls.size()), out);
        ASSERT_LE(n, q.calls.size());
        uint32_t got = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t cells = cellsOf(out[i]);
            ASSERT_EQ(got & cells, 0u) << "iteration " << iter;
            got |= cells;
            const int first = 4 * out[i].y4 + out[i].x4, firstB8 = (out[i].y4 >> 1) * 2 + (out[i].x4 >> 1);
            for (int cell = 0; cell < 16; ++cell) {
                if (((cells >> cell) & 1u) == 0) continue;
                const int b8 = (cell >> 3) * 2 + ((cell & 3) >> 1);
                for (int l = 0; l < 2; ++l) {
                    ASSERT_EQ(std::memcmp(q.mb.mv[l][cell], q.mb.mv[l][first], 4), 0) << "iteration " << iter;
                    ASSERT_EQ(q.mb.refIdx[l][b8], q.mb.refIdx[l][firstB8]) << "iteration " << iter;
                }
            }
        }
        ASSERT_EQ(got, want) << "iteration " << iter;
        single += n == 1 && want == 0xFFFFu;
    }
    EXPECT_GT(single, 5000u);

    // A direct macroblock of one motion queues sixteen 4x4 calls: one call.
    KavCMedia_H264MbInfo_t mb;
    std::memset(static_cast<void *>(&mb), 0, sizeof(mb));
    std::vector<KavCMedia_H264McCall_t> pieces;
    for (uint8_t c = 0; c < 16; ++c) {
        mb.mv[0][c][0] = 5;
        mb.mv[1][c][1] = -3;
        pieces.push_back(KavCMedia_H264McCall_t{static_cast<uint8_t>(c & 3), static_cast<uint8_t>(c >> 2), 1, 1});
    }
    KavCMedia_H264McCall_t out[16];
    ASSERT_EQ(KavCMedia_H264Mb_mergeMcCalls(&mb, pieces.data(), 16, out), 1u);
    EXPECT_EQ(cellsOf(out[0]), 0xFFFFu);
    // One differing vector in the last quadrant: the top half, the third
    // quadrant and the last one's four pieces.
    mb.mv[1][15][0] = 1;
    ASSERT_EQ(KavCMedia_H264Mb_mergeMcCalls(&mb, pieces.data(), 16, out), 6u);
    EXPECT_EQ(cellsOf(out[0]), 0x00FFu);
    EXPECT_EQ(cellsOf(out[1]), 0x3300u);
}

// The window that blocks reaching outside their reference are predicted from
// holds, sample by sample, the plane's sample at its position with both
// coordinates held inside the plane: windows of every width the prediction
// asks for (luma blocks with their six-tap margin, chroma blocks with and
// without their extra column) and others, past each edge and corner, far
// outside, and wider than the plane.
TEST(KavCMediaH264Mb, EdgeWindowsRepeatThePlanesEdgeSamples) {
    std::mt19937 rng(77);
    auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    const int widths[] = {21, 13, 9, 8, 5, 4, 3, 2, 17, 11};
    std::vector<uint8_t> plane, out;
    for (int iter = 0; iter < 4000; ++iter) {
        const uint32_t planeW = 8 + below(40), planeH = 4 + below(40);
        const size_t stride = planeW + below(9);
        plane.resize(stride * planeH);
        for (auto &v : plane) v = static_cast<uint8_t>(rng());
        const int bw = widths[below(std::size(widths))], bh = 2 + static_cast<int>(below(20));
        const int dstStride = bw + static_cast<int>(below(3));
        // Mostly near the edges; now and then far away.
        const uint32_t reach = iter % 10 == 0 ? 200 : 24;
        const int64_t x0 = int64_t{below(planeW + 2 * reach)} - reach;
        const int64_t y0 = int64_t{below(planeH + 2 * reach)} - reach;
        const size_t pitch = static_cast<size_t>(dstStride);
        out.assign(pitch * static_cast<size_t>(bh), 0xA5);
        const uint8_t *got = _kav_h264_fetch_padded_for_test(plane.data(), stride, x0, y0, bw, bh, planeW, planeH,
                                                             out.data(), dstStride);
        ASSERT_EQ(got, out.data());
        for (int y = 0; y < bh; ++y)
            for (int x = 0; x < dstStride; ++x) {
                const uint8_t sample = out[static_cast<size_t>(y) * pitch + static_cast<size_t>(x)];
                if (x >= bw) {
                    // Nothing is written past a row's width.
                    ASSERT_EQ(sample, 0xA5) << "iteration " << iter;
                    continue;
                }
                const int64_t sx = std::clamp<int64_t>(x0 + x, 0, int64_t{planeW} - 1);
                const int64_t sy = std::clamp<int64_t>(y0 + y, 0, int64_t{planeH} - 1);
                ASSERT_EQ(sample, plane[static_cast<size_t>(sy) * stride + static_cast<size_t>(sx)])
                    << "iteration " << iter << " window " << bw << "x" << bh << " at " << x0 << "," << y0
                    << " of " << planeW << "x" << planeH << ", sample " << x << "," << y;
            }
    }
}

namespace {

// Each stream decoded with a fast path and with the general path it stands
// in for (general(true) forces the latter), under every option set: the
// pictures must agree byte for byte.
void expectFastPathMatchesGeneral(std::initializer_list<const char *> streams,
                                  std::initializer_list<const kavtool::DecodeOptions *> options,
                                  void (*general)(bool)) {
    auto scope = kav::scope_exit([general] { general(false); });
    for (const char *file : streams) {
        const std::string path = kavtest::sharedDataPath(std::string("h264/") + file);
        for (const kavtool::DecodeOptions *o : options) {
            kavh264test::ByteSink fast, slow;
            general(false);
            const kavtool::DecodeResult a = kavh264test::decodeQuietly(path, *o, &fast);
            general(true);
            const kavtool::DecodeResult b = kavh264test::decodeQuietly(path, *o, &slow);
            ASSERT_TRUE(a.ok && b.ok && a.frames > 0) << file;
            ASSERT_EQ(a.frames, b.frames) << file;
            ASSERT_EQ(fast.bytes.size(), slow.bytes.size()) << file;
            const auto diff = std::mismatch(fast.bytes.begin(), fast.bytes.end(), slow.bytes.begin());
            EXPECT_TRUE(diff.first == fast.bytes.end())
                << file << " (" << o->threads << " threads" << (o->frameThreading ? ", frame threads" : "")
                << "): first difference at byte " << (diff.first - fast.bytes.begin());
        }
    }
}

}  // namespace

// The 8-bit 4:2:0 chroma residual path (DC transform and scaling in one
// step, DC-only blocks added without a transform) gives every picture byte
// for byte as the general one: CAVLC and CABAC, intra and inter, chroma QP
// offsets, scaling matrices, field pictures, one thread and the
// reconstruction thread (whose level buffers must come back clean), and
// 4:2:2 and deep streams that the path leaves alone.
TEST(KavCMediaH264Mb, PlainChromaResidualMatchesTheGeneralPath) {
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "shared test data absent";
    kavtool::DecodeOptions one, threads;
    one.threads = 1;
    threads.threads = 4;
    expectFastPathMatchesGeneral(
        {"x264_cabac_main_bpyramid.264", "x264_cavlc_baseline.264", "x264_high_8x8_cqm.264", "HPCAQ2LQ_BRCM_B.264",
         "CI_MW_D.264", "FRExt1_Panasonic.avc", "HCAFF1_HHI.264", "BA1_FT_C.264", "x264_lowdelay_desktop.264",
         "x264_422_8bit.264", "x264_high10_420.264"},
        {&one, &threads}, _kav_h264_chroma_general_for_test);
}

// The 8-bit 4:2:0 frame prediction path gives every picture byte for byte as
// the general one, on streams of vectors reaching past every edge of their
// pictures, whole and fractional, one list and two, several references,
// field pictures and field macroblocks (which it leaves to the general path;
// the MBAFF stream of Brcm moves between frame and field macroblocks within
// its slices), one thread and frame threads (which wait for the rows it
// reads).
TEST(KavCMediaH264Mb, PlainPredictionPathMatchesTheGeneralOne) {
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "shared test data absent";
    kavtool::DecodeOptions one, frames;
    one.threads = 1;
    frames.threads = 4;
    frames.frameThreading = true;
    expectFastPathMatchesGeneral(
        {"x264_cabac_main_bpyramid.264", "x264_direct_spatial_refs.264", "x264_cavlc_baseline.264",
         "Cisco_Men_whisper_640x320_CAVLC_Bframe_9.264", "MR1_BT_A.h264", "HCAFF1_HHI.264", "x264_mbaff_cabac.264",
         "test_vd_1d.264", "Static.264", "HPCAMAPALQ_BRCM_B.264"},
        {&one, &frames}, _kav_h264_mc_general_for_test);
}
