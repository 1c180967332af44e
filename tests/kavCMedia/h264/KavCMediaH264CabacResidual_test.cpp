// CABAC residual blocks: the context bases against the standard's offsets,
// blocks of every category written by the test's encoder of the residual
// syntax (over the arithmetic encoder of the engine tests) and decoded back,
// whole macroblock residuals with their coded-block records, and the limits.
#include "kavCMedia/h264/KavCMediaH264CabacMb.h"
#include "kavCMedia/h264/KavCMediaH264CabacResidual.h"

#include "KavH264TestCabacEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

using kavh264test::CabacEncoder;

// The expected bases are put together here from two parts, so a wrong entry in the engine's tables
// can't hide behind a copy of itself. For category 7 the coded block flag starts at 460 + 4 = 464
// and the significance flags at 484 + 15 = 499.
TEST(KavCMediaH264CabacResidual, ContextBasesAreOffsetPlusCategoryOffset) {
    // Per category: the syntax element's first context for the category's
    // component, plus the category's offset within it.
    const int cbfOff[14] = {0, 4, 8, 12, 16, 0, 0, 4, 8, 4, 0, 4, 8, 8};
    // One offset row serves the significance and last flags, in frame and field coding alike. The
    // entries for 5, 9 and 13 are 0 because startsOf gives those categories their own starting
    // contexts.
    const int sigOff[14] = {0, 15, 29, 44, 47, 0, 0, 15, 29, 0, 0, 15, 29, 0};
    const int absOff[14] = {0, 10, 20, 30, 39, 0, 0, 10, 20, 0, 0, 10, 20, 0};
    struct Starts { int cbf, sig, sigField, last, lastField, abs; };
    // The tests for 9 and 13 must come before the ranges. Otherwise 13 would take the row of 10
    // and up, and 9 the row of 6 and up.
    auto startsOf = [](int cat) -> Starts {
        if (cat == 5) return {1012, 402, 436, 417, 451, 426};
        if (cat == 9) return {1012, 660, 675, 690, 699, 708};
        if (cat == 13) return {1012, 718, 733, 748, 757, 766};
        if (cat >= 10) return {472, 528, 820, 616, 908, 982};
        if (cat >= 6) return {460, 484, 776, 572, 864, 952};
        return {85, 105, 277, 166, 338, 227};
    };
    for (int cat = 0; cat < 14; ++cat) {
        SCOPED_TRACE(cat);
        const Starts s = startsOf(cat);
        EXPECT_EQ(kav_h264_cabacCbfBase[cat], s.cbf + cbfOff[cat]);
        EXPECT_EQ(kav_h264_cabacSigBase[cat], s.sig + sigOff[cat]);
        EXPECT_EQ(kav_h264_cabacSigBaseField[cat], s.sigField + sigOff[cat]);
        EXPECT_EQ(kav_h264_cabacLastBase[cat], s.last + sigOff[cat]);
        EXPECT_EQ(kav_h264_cabacLastBaseField[cat], s.lastField + sigOff[cat]);
        EXPECT_EQ(kav_h264_cabacAbsBase[cat], s.abs + absOff[cat]);
    }
}

TEST(KavCMediaH264CabacResidual, EightByEightContextMaps) {
    // 15 significance contexts (0..14) and 9 last contexts (0..8) each; the
    // last map rises with the position, from 0 at the start to 8 at the end.
    int seenSig[15] = {}, seenField[15] = {}, seenLast[9] = {};
    // The maps are read for 63 positions only. Position 63 of an 8x8 block has neither flag, since
    // reaching it without a last flag already means that it is nonzero.
    for (int i = 0; i < 63; ++i) {
        // These bounds are assertions, not expectations, because the same values index the
        // counting arrays just below.
        ASSERT_LT(kav_h264_cabacSigCtx8x8[i], 15);
        ASSERT_LT(kav_h264_cabacSigCtx8x8Field[i], 15);
        ASSERT_LT(kav_h264_cabacLastCtx8x8[i], 9);
        ++seenSig[kav_h264_cabacSigCtx8x8[i]];
        ++seenField[kav_h264_cabacSigCtx8x8Field[i]];
        ++seenLast[kav_h264_cabacLastCtx8x8[i]];
        if (i > 0) {
            EXPECT_GE(kav_h264_cabacLastCtx8x8[i], kav_h264_cabacLastCtx8x8[i - 1]);
        }
    }
    // Each context must be used by at least one position. Together with the bounds above, this
    // shows that the maps cover exactly 0..14 and 0..8.
    for (int k = 0; k < 15; ++k) EXPECT_GT(seenSig[k], 0) << k;
    for (int k = 0; k < 15; ++k) EXPECT_GT(seenField[k], 0) << k;
    for (int k = 0; k < 9; ++k) EXPECT_GT(seenLast[k], 0) << k;
    EXPECT_EQ(kav_h264_cabacLastCtx8x8[0], 0);
    EXPECT_EQ(kav_h264_cabacLastCtx8x8[62], 8);
    EXPECT_EQ(seenLast[0], 1);  // position 0 alone
    EXPECT_EQ(seenLast[1], 15); // positions 1..15
}

// ---- The test's encoder of one residual block ----

struct BlockSpec {
    // cbfInc is the coded block flag's context increment, 0..3: the left neighbour's flag plus
    // twice the upper one's. maxNumCoeff is 4 or 8 for chroma DC, 15 where the DC level is coded
    // apart, 16 for a full 4x4 block or a luma DC block, and 64 for an 8x8 block.
    int cat, cbfInc, maxNumCoeff;
    bool field;
    // Within a block this matters only for the 8x8 categories, which carry a coded block flag only
    // when it is 3.
    int chromaArrayType;
};

// Writes the order-0 Exp-Golomb escape in bypass bins. Each leading one takes 1 << k off the value
// and raises k, a zero ends the prefix, and the k bits that remain follow, highest first. For 5:
// subtract 1, then 2, leaving 2 with k = 2, so the bins are 1 1 0 1 0.
void putEg0(CabacEncoder &e, uint32_t u) {
    int k = 0;
    while (u >= (1u << k)) {
        e.bypass(1);
        u -= 1u << k;
        ++k;
    }
    e.bypass(0);
    while (k-- > 0) e.bypass(static_cast<int>((u >> k) & 1));
}

// Gives the context increment of the significance or last flag at scan position i, for both the
// encoder and the bin-by-bin model. i must stay below maxNumCoeff - 1, as the last position has no
// flags and the chroma DC tables have no entry for it.
int sigInc(const BlockSpec &b, int i, bool last) {
    static const int kChromaDc420[3] = {0, 1, 2};
    // This is min(i / 2, 2): the eight DC levels of 4:2:2 share three contexts in pairs, and
    // position 6, which would give 3, is held at 2.
    static const int kChromaDc422[7] = {0, 0, 1, 1, 2, 2, 2};
    // In the 8x8 categories many positions share a context, so the increment comes from a map.
    // Field coding has its own significance map but uses the same last map as frame coding.
    if (b.cat == 5 || b.cat == 9 || b.cat == 13)
        return last ? kav_h264_cabacLastCtx8x8[i] : (b.field ? kav_h264_cabacSigCtx8x8Field[i] : kav_h264_cabacSigCtx8x8[i]);
    if (b.cat == 3) return b.maxNumCoeff == 4 ? kChromaDc420[i] : kChromaDc422[i];
    return i;
}

// Writes one block in the order the decoder reads it: the coded block flag, the significance and
// last flags going up the scan, then the levels going down from the last nonzero one. coeff is in
// scan order and must hold at least maxNumCoeff values.
void encodeBlock(CabacEncoder &e, const BlockSpec &b, const std::vector<int32_t> &coeff) {
    int lastNz = -1;
    for (int i = 0; i < b.maxNumCoeff; ++i)
        if (coeff[static_cast<size_t>(i)] != 0) lastNz = i;
    const bool is8x8 = b.cat == 5 || b.cat == 9 || b.cat == 13;
    // An 8x8 block outside 4:4:4 has no flag, so an empty one would write no bins at all while the
    // decoder still expects a coded block. Callers must therefore pass a nonempty block in that
    // case.
    if (!is8x8 || b.chromaArrayType == 3) e.decision(kav_h264_cabacCbfBase[b.cat] + b.cbfInc, lastNz >= 0);
    if (lastNz < 0) return;
    const int sig = b.field ? kav_h264_cabacSigBaseField[b.cat] : kav_h264_cabacSigBase[b.cat];
    const int last = b.field ? kav_h264_cabacLastBaseField[b.cat] : kav_h264_cabacLastBase[b.cat];
    // The loop stops before the final position. If no last flag has been set by then, that
    // position must be the last nonzero one, and the decoder infers it without a bin.
    for (int i = 0; i < b.maxNumCoeff - 1; ++i) {
        const bool nz = coeff[static_cast<size_t>(i)] != 0;
        e.decision(sig + sigInc(b, i, false), nz);
        if (!nz) continue;
        e.decision(last + sigInc(b, i, true), i == lastNz);
        if (i == lastNz) break;
    }
    const int abs = kav_h264_cabacAbsBase[b.cat];
    // Counts of the levels already written, with magnitude 1 and above 1. They select the contexts
    // of the next level, so both sides must count in the same downward order.
    int eq1 = 0, gt1 = 0;
    for (int i = lastNz; i >= 0; --i) {
        const int32_t v = coeff[static_cast<size_t>(i)];
        if (v == 0) continue;
        // The syntax codes the magnitude minus one, as zeros are already ruled out by the
        // significance flags. Negating in 64 bits keeps the smallest int32_t from overflowing.
        const uint32_t m = static_cast<uint32_t>(v < 0 ? -static_cast<int64_t>(v) : v) - 1;
        // The first bin's context moves from 1 up to 4 as ones accumulate and drops to 0 for good
        // after the first larger level. Magnitudes 1, 1, 3, 1 in coding order use increments 1, 2,
        // 3, 0.
        const int inc0 = gt1 > 0 ? 0 : std::min(4, 1 + eq1);
        e.decision(abs + inc0, m > 0);
        if (m > 0) {
            // The remaining prefix bins of a level share one context, chosen by how many larger
            // levels came before. Chroma DC has one context fewer, so its count is capped at 3
            // instead of 4.
            const int ctx = abs + 5 + std::min(b.cat == 3 ? 3 : 4, gt1);
            // The prefix is unary and cut off at 14, with the first one already written above. For
            // m = 3 two more ones and a zero follow. For m = 14 thirteen more ones follow with no
            // zero, and the escape then codes 0.
            const uint32_t ones = std::min(m, 14u);
            for (uint32_t j = 1; j < ones; ++j) e.decision(ctx, 1);
            if (ones < 14) e.decision(ctx, 0);
            else putEg0(e, m - 14);
        }
        // Updated only after the level's bins are written, so a level never affects its own
        // contexts.
        if (m == 0) ++eq1;
        else ++gt1;
        e.bypass(v < 0);
    }
}

// The decoding side of a test: engine, bit reader, macroblock record and coefficient store, wired
// into one residual context. The order of use is constructor, then an encoder built from
// cabac->state so that both sides start with equal contexts, then start() with the finished bits,
// then decoding.
struct Decoder {
    // A member rather than a local of start(), because the bit reader is set up on this buffer and
    // the blocks are decoded after start() has returned.
    std::vector<uint8_t> data;
    KavCMedia_H264Bits_t bits{};
    std::unique_ptr<KavCMedia_H264Cabac_t> cabac = std::make_unique<KavCMedia_H264Cabac_t>();
    std::unique_ptr<KavCMedia_H264Coeffs_t> coeffs = std::make_unique<KavCMedia_H264Coeffs_t>();
    KavCMedia_H264CabacMb_t mb{};
    KavCMedia_H264CabacResidualCtx_t ctx{};
    // Sets up a plain 4:2:0 frame macroblock with one component. Tests that need another chroma
    // format or field coding change ctx afterwards. The tests pass initType 0..3 and qp 0..51.
    Decoder(int initType, int qp) {
        KavCMedia_H264Cabac_initContexts(cabac.get(), initType, qp);
        ctx.cabac = cabac.get();
        ctx.numComponents = 1;
        ctx.chromaArrayType = 1;
        ctx.scan4x4 = kav_h264_zigzag4x4;
        ctx.scan8x8 = kav_h264_zigzag8x8;
        ctx.coeffs = coeffs.get();
        // ctx now points into this object, so a Decoder must stay where it was built; moving one
        // would leave this pointer on the old object.
        ctx.mb = &mb;
        // Clean, as the macroblock layer hands them over: the parse writes levels only.
        std::memset(coeffs.get(), 0, sizeof(*coeffs));
    }
    // Hands the written slice data to the engine. The contexts are left as the constructor set
    // them, which is what the encoder started from.
    void start(const kavh264test::BitWriter &w) {
        data = w.bytes();
        const size_t n = data.size();
        // The buffer gets eight zero bytes after the data, but the reader is told only the real
        // length n. The resize comes before data() is taken, as it may move the buffer.
        data.resize(n + 8, 0);
        KavCMedia_H264Bits_init(&bits, data.data(), n);
        KavCMedia_H264Cabac_initEngine(cabac.get(), &bits);
    }
};

// Draws one block in scan order. The density, 0..5, is fixed per block: 0 leaves it empty, 5 fills
// every position, and 2 fills about two in five.
std::vector<int32_t> randomBlock(std::mt19937 &rng, int maxNumCoeff, bool nonEmpty) {
    std::vector<int32_t> c(static_cast<size_t>(maxNumCoeff), 0);
    const uint32_t density = static_cast<uint32_t>(rng() % 6);
    for (int32_t &v : c) {
        if (static_cast<uint32_t>(rng() % 5) >= density) continue;
        // Half the levels are 1, three in ten are 2..15, and the rest are 15 or more and reach the
        // escape. The largest possible, 15 + 2^24 - 1, needs 24 leading ones, the longest escape
        // the decoder accepts.
        const uint32_t kind = static_cast<uint32_t>(rng() % 10);
        const int32_t mag = kind < 5 ? 1 : kind < 8 ? static_cast<int32_t>(2 + rng() % 14)
                            : kind < 9 ? static_cast<int32_t>(15 + rng() % 3000)
                                       : static_cast<int32_t>(15 + rng() % (1u << 24));
        v = (rng() & 1) ? -mag : mag;
    }
    // A density of 0 or unlucky draws can leave every level zero. Where the caller can't code an
    // empty block, a single 1 is put at a random position.
    if (nonEmpty && std::all_of(c.begin(), c.end(), [](int32_t v) { return v == 0; }))
        c[static_cast<size_t>(rng() % static_cast<uint32_t>(maxNumCoeff))] = 1;
    return c;
}

TEST(KavCMediaH264CabacResidual, RandomBlocksOfEveryCategoryDecodeBack) {
    std::mt19937 rng(123);
    // Chroma DC is listed with 4 and 8 levels, and category 5 with and without its coded block
    // flag, since these variants take different paths through the syntax.
    struct Kind { int cat, maxNumCoeff, chromaArrayType; } kinds[] = {
        {0, 16, 1},  {1, 15, 1},  {2, 16, 1},  {3, 4, 1},   {3, 8, 2},   {4, 15, 1},  {5, 64, 1},
        {5, 64, 3},  {6, 16, 3},  {7, 15, 3},  {8, 16, 3},  {9, 64, 3},  {10, 16, 3}, {11, 15, 3},
        {12, 16, 3}, {13, 64, 3},
    };
    for (int round = 0; round < 40; ++round) {
        const int initType = static_cast<int>(rng() % 4), qp = static_cast<int>(rng() % 52);
        Decoder d(initType, qp);
        // All 60 blocks of a round go into one slice and the contexts adapt throughout. A wrong
        // context choice or update in one block can therefore also show up in a later one.
        CabacEncoder e(d.cabac->state, kav_h264_cabacRangeLps);
        std::vector<std::pair<BlockSpec, std::vector<int32_t>>> blocks;
        for (int n = 0; n < 60; ++n) {
            const Kind &k = kinds[rng() % (sizeof(kinds) / sizeof(kinds[0]))];
            const BlockSpec b{k.cat, static_cast<int>(rng() % 4), k.maxNumCoeff, (rng() & 1) != 0, k.chromaArrayType};
            // Same condition as in encodeBlock: without a flag the block can't be marked empty, so
            // randomBlock has to return at least one level.
            const bool noFlag = (b.cat == 5 || b.cat == 9 || b.cat == 13) && b.chromaArrayType != 3;
            auto c = randomBlock(rng, b.maxNumCoeff, noFlag);
            encodeBlock(e, b, c);
            blocks.emplace_back(b, c);
        }
        e.terminate(1);
        d.start(e.out());
        for (size_t n = 0; n < blocks.size(); ++n) {
            const BlockSpec &b = blocks[n].first;
            SCOPED_TRACE(testing::Message() << "round " << round << " block " << n << " cat " << b.cat);
            d.ctx.mbField = b.field;
            d.ctx.chromaArrayType = b.chromaArrayType;
            // Filled with a value other than zero, because the block function must write the zeros
            // as well: the whole block is compared below, not just its nonzero levels.
            std::vector<int32_t> out(64, 777);
            int count = 0;
            for (int32_t v : blocks[n].second) count += v != 0;
            // The return value is the number of nonzero levels, 0 for an uncoded block. Blocks
            // must be read in the order they were written, with the same field and chroma
            // settings.
            ASSERT_EQ(KavCMedia_H264CabacResidual_block(&d.ctx, b.cat, b.cbfInc, out.data(), b.maxNumCoeff), count);
            out.resize(static_cast<size_t>(b.maxNumCoeff));
            ASSERT_EQ(out, blocks[n].second);
        }
        // The end bin decodes as 1 only if the engine is still in step after the last block, so
        // this also checks that the blocks took neither too few nor too many bins.
        EXPECT_EQ(KavCMedia_H264Cabac_terminate(d.cabac.get()), 1);
    }
}

TEST(KavCMediaH264CabacResidual, BlockEdges) {
    {
        SCOPED_TRACE("4:2:0 chroma DC with three clear significance flags: position 3 without a last flag");
        Decoder d(0, 30);
        CabacEncoder e(d.cabac->state, kav_h264_cabacRangeLps);
        encodeBlock(e, {3, 2, 4, false, 1}, {0, 0, 0, -7});
        e.terminate(1);
        d.start(e.out());
        int32_t out[4];
        EXPECT_EQ(KavCMedia_H264CabacResidual_block(&d.ctx, 3, 2, out, 4), 1);
        EXPECT_EQ(out[3], -7);
    }
    {
        SCOPED_TRACE("level 15 and 24 leading escape ones are accepted");
        Decoder d(1, 20);
        CabacEncoder e(d.cabac->state, kav_h264_cabacRangeLps);
        const int32_t big = 15 + (1 << 24) - 1;  // suffix 2^24 - 1: 24 ones, a zero, 24 bits
        // Level 15 is the smallest that uses the escape, with an empty suffix. The -big at
        // position 15 is inferred as the last level and is coded first, so big and 15 follow with
        // the contexts for one and two earlier larger levels.
        encodeBlock(e, {2, 0, 16, false, 1}, {15, 0, big, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -big});
        e.terminate(1);
        d.start(e.out());
        int32_t out[16];
        EXPECT_EQ(KavCMedia_H264CabacResidual_block(&d.ctx, 2, 0, out, 16), 3);
        EXPECT_EQ(out[0], 15);
        EXPECT_EQ(out[2], big);
        EXPECT_EQ(out[15], -big);
    }
    {
        SCOPED_TRACE("25 leading escape ones give -1");
        Decoder d(0, 26);
        CabacEncoder e(d.cabac->state, kav_h264_cabacRangeLps);
        const int base = kav_h264_cabacAbsBase[2];
        // The bins are written by hand here: a coded block whose only nonzero position is 0,
        // marked significant and last.
        e.decision(kav_h264_cabacCbfBase[2], 1);
        e.decision(kav_h264_cabacSigBase[2], 1);
        e.decision(kav_h264_cabacLastBase[2], 1);
        // For the first level of a block both counts are zero, so its first bin uses increment 1.
        e.decision(base + 1, 1);
        // Thirteen more ones bring the prefix to 14, which opens the escape.
        for (int j = 1; j < 14; ++j) e.decision(base + 5, 1);
        for (int j = 0; j < 25; ++j) e.bypass(1);
        // After 25 ones an escape would need a closing zero and 25 suffix bits, 26 bins in all.
        // These 30 provide them, so the -1 comes from the length of the prefix and not from
        // missing data.
        for (int j = 0; j < 30; ++j) e.bypass(0);
        e.terminate(1);
        d.start(e.out());
        int32_t out[16];
        EXPECT_EQ(KavCMedia_H264CabacResidual_block(&d.ctx, 2, 0, out, 16), -1);
    }
}

// A block-by-block model of one macroblock, written in parsing order with the
// context increments worked out here from the coded flags.
struct MbCase {
    const char *name;
    // With chromaArrayType 3 the three components are all coded like luma. With 1 or 2 only luma
    // is, and the chroma blocks follow in their own syntax.
    int chromaArrayType, numComponents;
    bool intra, intra16x16, transform8x8;
    // Bits 0..3 mark the coded 8x8 luma blocks, and the bits above give the chroma pattern: 0
    // none, 1 DC only, 2 DC and AC. 0x2B is pattern 2 with 8x8 blocks 0, 1 and 3 coded.
    uint8_t cbp;
};

TEST(KavCMediaH264CabacResidual, WholeMacroblocksWithoutNeighbours) {
    const MbCase cases[] = {
        {"4:2:0 inter, 4x4 blocks, chroma AC", 1, 1, false, false, false, 0x2B},
        {"4:2:0 intra, 8x8 blocks without flags, chroma DC only", 1, 1, true, false, true, 0x1D},
        {"4:2:2 intra 16x16 with AC and chroma AC", 2, 1, true, true, false, 0x2F},
        {"4:2:0 intra 16x16 without AC", 1, 1, true, true, false, 0x00},
        {"4:4:4 inter, 8x8 blocks with flags", 3, 3, false, false, true, 0x0F},
        {"4:4:4 intra 16x16, three planes", 3, 3, true, true, false, 0x0F},
    };
    std::mt19937 rng(5);
    // Maps a 4x4 block's coding order to its raster position in the macroblock. Block 2 sits at
    // raster 4, the start of the second row. The coding index shifted right by 2 is its 8x8 block.
    static const uint8_t kRasterOfBlk[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
    for (const MbCase &mc : cases) {
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(testing::Message() << mc.name << " round " << round);
            Decoder d(mc.intra ? 0 : 2, 28);
            d.ctx.chromaArrayType = mc.chromaArrayType;
            d.ctx.numComponents = mc.numComponents;
            KavCMedia_H264CabacResidual_setNeighbours(&d.ctx, nullptr, nullptr);
            d.mb.isIntra = mc.intra;
            d.mb.transform8x8 = mc.transform8x8;
            d.mb.cbp = mc.cbp;
            CabacEncoder e(d.cabac->state, kav_h264_cabacRangeLps);
            // The coded flag assumed for a neighbour that doesn't exist is 1 in an intra
            // macroblock and 0 in an inter one.
            const int unavail = mc.intra ? 1 : 0;
            auto maybeEmpty = [&](int n, bool canBeEmpty) {
                return (canBeEmpty && rng() % 3 == 0) ? std::vector<int32_t>(static_cast<size_t>(n), 0)
                                                      : randomBlock(rng, n, true);
            };
            // Expected results.
            int32_t wantDc[3][16] = {};
            // Blocks are indexed by raster position for luma and by block number for chroma, with
            // the levels moved from scan order to their place in the block. The DC levels in
            // wantDc stay in scan order.
            int32_t want4x4[3][16][16] = {};
            int32_t want8x8[3][4][64] = {};
            uint16_t wantCbf[3] = {};
            uint8_t wantTotal[3][16] = {};
            // One bit per component for a nonzero DC block: bit 0 for the first component, bits 1
            // and 2 for the other two, whether they are coded as planes or as chroma.
            uint8_t wantCbfDc = 0;
            auto nz = [](const std::vector<int32_t> &v) {
                return static_cast<int>(std::count_if(v.begin(), v.end(), [](int32_t x) { return x != 0; }));
            };
            for (int pl = 0; pl < mc.numComponents; ++pl) {
                const int catDc = pl == 0 ? 0 : pl == 1 ? 6 : 10;
                if (mc.intra16x16) {
                    // The DC block of an intra 16x16 macroblock is written whatever cbp says, so
                    // it comes before any cbp test.
                    auto c = maybeEmpty(16, true);
                    // Neighbours unavailable, intra: both conditions 1.
                    encodeBlock(e, {catDc, unavail * 3, 16, false, mc.chromaArrayType}, c);
                    std::copy(c.begin(), c.end(), wantDc[pl]);
                    if (nz(c) > 0) wantCbfDc = static_cast<uint8_t>(wantCbfDc | (1 << pl));
                }
                if (mc.transform8x8) {
                    bool coded[4] = {};
                    for (int b8 = 0; b8 < 4; ++b8) {
                        if (((mc.cbp >> b8) & 1) == 0) continue;
                        const bool flag = mc.chromaArrayType == 3;
                        int inc = 0;
                        if (flag) {
                            // Odd 8x8 blocks have their left neighbour inside the macroblock, and
                            // blocks 2 and 3 their upper one. An 8x8 block skipped by cbp keeps
                            // its false entry and counts as 0.
                            const int a = (b8 & 1) ? coded[b8 - 1] : unavail;
                            const int b = (b8 >> 1) ? coded[b8 - 2] : unavail;
                            inc = a + 2 * b;
                        }
                        // Empty blocks are allowed only where a coded block flag can say so.
                        auto c = maybeEmpty(64, flag);
                        encodeBlock(e, {pl == 0 ? 5 : pl == 1 ? 9 : 13, inc, 64, false, mc.chromaArrayType}, c);
                        const int n = nz(c);
                        coded[b8] = n > 0;
                        for (int k = 0; k < 64; ++k) want8x8[pl][b8][kav_h264_zigzag8x8[k]] = c[static_cast<size_t>(k)];
                        if (n == 0) continue;
                        // Raster index of the top-left 4x4 block inside this 8x8 block. For b8 = 3
                        // it is 8 + 2 = 10, and the four blocks are 10, 11, 14 and 15.
                        const int base = (b8 >> 1) * 8 + (b8 & 1) * 2;
                        for (int r : {base, base + 1, base + 4, base + 5}) {
                            wantCbf[pl] = static_cast<uint16_t>(wantCbf[pl] | (1 << r));
                            // Each of the four 4x4 blocks records the count of the whole 8x8
                            // block, not a quarter of it. With at most 64 levels it fits in a
                            // byte.
                            wantTotal[pl][r] = static_cast<uint8_t>(n);
                        }
                    }
                    continue;
                }
                bool coded[16] = {};
                for (int i = 0; i < 16; ++i) {
                    const int r = kRasterOfBlk[i];
                    if (((mc.cbp >> (i >> 2)) & 1) == 0) continue;
                    const int col = r & 3, row = r >> 2;
                    // Inside the macroblock: the neighbour block's flag, or 0 when its 8x8 is not coded.
                    auto inside = [&](int rr) { return ((mc.cbp >> ((rr >> 3) * 2 + ((rr & 3) >> 1))) & 1) ? coded[rr] : false; };
                    // In this coding order the left and upper blocks inside the macroblock come
                    // earlier, so their flags are already known. Block 12 in coding order is
                    // raster 10 and looks at rasters 9 and 6, which lie in 8x8 blocks 2 and 1.
                    const int a = col > 0 ? inside(r - 1) : unavail;
                    const int b = row > 0 ? inside(r - 4) : unavail;
                    // In intra 16x16 the DC level of each block is coded in the separate DC block,
                    // which leaves 15 levels here.
                    const int n16 = mc.intra16x16 ? 15 : 16;
                    auto c = maybeEmpty(n16, true);
                    const int cat = mc.intra16x16 ? (pl == 0 ? 1 : pl == 1 ? 7 : 11) : (pl == 0 ? 2 : pl == 1 ? 8 : 12);
                    encodeBlock(e, {cat, a + 2 * b, n16, false, mc.chromaArrayType}, c);
                    const int n = nz(c);
                    coded[r] = n > 0;
                    // With 15 levels, level k belongs to scan position k + 1. Position 0 stays
                    // zero in the expected block, so a decoder that put the DC level or the first
                    // AC level there would fail the comparison.
                    const int skip = mc.intra16x16 ? 1 : 0;
                    for (int k = 0; k < n16; ++k) want4x4[pl][r][kav_h264_zigzag4x4[k + skip]] = c[static_cast<size_t>(k)];
                    if (n > 0) {
                        wantCbf[pl] = static_cast<uint16_t>(wantCbf[pl] | (1 << r));
                        wantTotal[pl][r] = static_cast<uint8_t>(n);
                    }
                }
            }
            // For 4:4:4 the other two components were already written by the loop above, so this
            // part is skipped.
            if (mc.chromaArrayType == 1 || mc.chromaArrayType == 2) {
                const int numBlk = mc.chromaArrayType == 2 ? 8 : 4;
                // Both DC blocks come before the first AC block, which is why there are two
                // separate loops over the components.
                const int pattern = mc.cbp >> 4;
                if (pattern != 0)
                    for (int c = 0; c < 2; ++c) {
                        auto v = maybeEmpty(numBlk, true);
                        encodeBlock(e, {3, unavail * 3, numBlk, false, mc.chromaArrayType}, v);
                        std::copy(v.begin(), v.end(), wantDc[1 + c]);
                        if (nz(v) > 0) wantCbfDc = static_cast<uint8_t>(wantCbfDc | (2 << c));
                    }
                if (pattern == 2)
                    for (int c = 0; c < 2; ++c) {
                        bool coded[8] = {};
                        for (int blk = 0; blk < numBlk; ++blk) {
                            // Chroma blocks lie in rows of two, so the left neighbour is blk - 1
                            // and the upper one blk - 2. In 4:2:2 block 5 looks at blocks 4 and 3.
                            const int a = (blk & 1) ? coded[blk - 1] : unavail;
                            const int b = (blk >> 1) ? coded[blk - 2] : unavail;
                            auto v = maybeEmpty(15, true);
                            encodeBlock(e, {4, a + 2 * b, 15, false, mc.chromaArrayType}, v);
                            const int n = nz(v);
                            coded[blk] = n > 0;
                            for (int k = 0; k < 15; ++k) want4x4[1 + c][blk][kav_h264_zigzag4x4[k + 1]] = v[static_cast<size_t>(k)];
                            if (n > 0) {
                                wantCbf[1 + c] = static_cast<uint16_t>(wantCbf[1 + c] | (1 << blk));
                                wantTotal[1 + c][blk] = static_cast<uint8_t>(n);
                            }
                        }
                    }
            }
            e.terminate(1);
            d.start(e.out());
            ASSERT_EQ(KavCMedia_H264CabacResidual_parse(&d.ctx, mc.intra16x16), KAV_OK);
            EXPECT_EQ(KavCMedia_H264Cabac_terminate(d.cabac.get()), 1);
            EXPECT_EQ(d.mb.cbfDc, wantCbfDc);
            for (int pl = 0; pl < 3; ++pl) {
                SCOPED_TRACE(pl);
                EXPECT_EQ(d.mb.cbf[pl], wantCbf[pl]);
                EXPECT_EQ(0, std::memcmp(d.mb.totalCoeff[pl], wantTotal[pl], 16));
                const bool chroma = pl > 0 && (mc.chromaArrayType == 1 || mc.chromaArrayType == 2);
                const bool luma = pl < mc.numComponents;
                if (!chroma && !luma) continue;
                // The chroma DC count, one level per 4x4 block, also serves below as the number of
                // chroma blocks to compare.
                const size_t dcCount = chroma ? (mc.chromaArrayType == 2 ? 8 : 4) : 16;
                if (chroma || mc.intra16x16) {
                    EXPECT_EQ(0, std::memcmp(d.coeffs->dc[pl], wantDc[pl], sizeof(int32_t) * dcCount));
                }
                if (luma && mc.transform8x8) {
                    EXPECT_EQ(0, std::memcmp(d.coeffs->coeff8x8[pl], want8x8[pl], sizeof(want8x8[pl])));
                } else {
                    // Chroma: the blocks of the format, all the reconstruction reads.
                    const size_t blocks = chroma ? dcCount : 16;
                    EXPECT_EQ(0, std::memcmp(d.coeffs->coeff4x4[pl], want4x4[pl], sizeof(want4x4[pl][0]) * blocks));
                }
            }
            // The mask follows the 4x4 flags of the first component only. A macroblock with just a
            // DC block has a mask of 0, even when its DC levels are nonzero.
            EXPECT_EQ(d.mb.nzMask, wantCbf[0]);
        }
    }
}

TEST(KavCMediaH264CabacResidual, ResidualPastTheSliceDataFails) {
    // Two bytes of slice data cannot hold a macroblock with every block coded.
    Decoder d(0, 26);
    kavh264test::BitWriter w;
    // The leading zero makes the engine's nine-bit start offset 255. Sixteen ones would give 511,
    // a value the standard does not allow at the start of slice data.
    w.u(16, 0x7FFF);  // ones after a possible start offset
    d.start(w);
    KavCMedia_H264CabacResidual_setNeighbours(&d.ctx, nullptr, nullptr);
    d.mb.isIntra = true;
    d.mb.cbp = 0x2F;
    // The reader was given a length of two bytes, so running into the zero padding must be
    // reported as a format error and not be returned as a parsed macroblock.
    EXPECT_EQ(KavCMedia_H264CabacResidual_parse(&d.ctx, true), KAV_FORMAT_ERR);
}

TEST(KavCMediaH264CabacResidual, NeighbourConditionsOfTheFirstBlocks) {
    // Only the first 8x8 block is coded; its blocks 0, 1, 4, 5 take their left
    // and upper flags from the neighbours (A: blocks 3 and 7, B: blocks 12 and 13).
    struct Nbr { bool present, iPcm; uint8_t cbp; uint16_t cbf; };
    // a3 to b13 are the flags expected from the neighbours' blocks. In the last case A's cbp 0x02
    // marks 8x8 block 1, which holds blocks 3 and 7, so both count as 1. B's 0x08 marks 8x8 block
    // 3, while blocks 12 and 13 lie in 8x8 block 2, so both count as 0.
    struct Case { const char *name; bool intra; Nbr a, b; int a3, a7, b12, b13; } cases[] = {
        {"unavailable, intra macroblock", true, {}, {}, 1, 1, 1, 1},
        {"unavailable, inter macroblock", false, {}, {}, 0, 0, 0, 0},
        {"I_PCM neighbours count as coded", false, {true, true, 0, 0}, {true, true, 0, 0}, 1, 1, 1, 1},
        {"a clear cbp bit gives 0 whatever the flags", true, {true, false, 0, 0xFFFF}, {true, false, 0, 0xFFFF}, 0, 0, 0, 0},
        {"the flags of the touching blocks", false, {true, false, 0x0F, 0x0008}, {true, false, 0x0F, 0x2000}, 1, 0, 0, 1},
        {"cbp bits of the touching 8x8 blocks", true, {true, false, 0x02, 0xFFFF}, {true, false, 0x08, 0xFFFF}, 1, 1, 0, 0},
    };
    std::mt19937 rng(77);
    // The residual's own records, and the macroblock layer's, which the
    // decoder hands over as they are (I_PCM there is the macroblock type).
    for (const bool layerRecords : {false, true})
    for (const Case &c : cases) {
        for (int round = 0; round < 30; ++round) {
            SCOPED_TRACE(testing::Message() << c.name << " round " << round << (layerRecords ? " layer records" : ""));
            Decoder d(c.intra ? 0 : 1, 33);
            KavCMedia_H264CabacMb_t a{}, b{};
            a.iPcm = c.a.iPcm;
            a.cbp = c.a.cbp;
            a.cbf[0] = c.a.cbf;
            b.iPcm = c.b.iPcm;
            b.cbp = c.b.cbp;
            b.cbf[0] = c.b.cbf;
            // An absent neighbour is passed as a null pointer, which is different from a record
            // full of zeros: in an intra macroblock the first gives flag 1 and the second 0.
            KavCMedia_H264CabacResidual_setNeighbours(&d.ctx, c.a.present ? &a : nullptr, c.b.present ? &b : nullptr);
            d.mb.isIntra = c.intra;
            d.mb.cbp = 0x01;
            // The same neighbours and macroblock as the layer's records: an
            // I_PCM neighbour an intra one, the others inter.
            auto layerRecord = [](const Nbr &n, KavCMedia_H264MbInfo_t *m) {
                m->type = n.iPcm ? KAV_H264_MB_IPCM : KAV_H264_MB_P16X16;
                m->isIntra = n.iPcm ? 1 : 0;
                m->cbp = n.cbp;
                m->cbf[0] = n.cbf;
            };
            KavCMedia_H264MbInfo_t la{}, lb{}, cur{};
            layerRecord(c.a, &la);
            layerRecord(c.b, &lb);
            cur.type = c.intra ? KAV_H264_MB_I4X4 : KAV_H264_MB_P16X16;
            cur.isIntra = c.intra ? 1 : 0;
            cur.cbp = 0x01;
            CabacEncoder e(d.cabac->state, kav_h264_cabacRangeLps);
            std::vector<int32_t> blk[4];
            bool coded[4];
            for (int i = 0; i < 4; ++i) {
                // About half the blocks are empty, so the flags inside the macroblock also take
                // both values. A wrong increment can still decode to the right flag by chance, and
                // the thirty rounds make that unlikely to go unnoticed.
                blk[i] = rng() % 2 ? randomBlock(rng, 16, true) : std::vector<int32_t>(16, 0);
                coded[i] = std::any_of(blk[i].begin(), blk[i].end(), [](int32_t v) { return v != 0; });
            }
            // In coding order: block 0 looks at A3 and B12, block 1 at block 0 and B13, block 2 at
            // A7 and block 0, block 3 at blocks 2 and 1. With a3 = 1 and b12 = 0 the first
            // increment is 1 + 2 * 0 = 1.
            const int incs[4] = {c.a3 + 2 * c.b12, coded[0] + 2 * c.b13, c.a7 + 2 * coded[0], coded[2] + 2 * coded[1]};
            for (int i = 0; i < 4; ++i) encodeBlock(e, {2, incs[i], 16, false, 1}, blk[i]);
            e.terminate(1);
            d.start(e.out());
            if (layerRecords) {
                // This path uses only the engine and the coefficient store of d; neighbours and
                // macroblock come from the layer's records. The expected coefficients are the same
                // on both paths.
                ASSERT_EQ(KavCMedia_H264MbCabac_residual(d.cabac.get(), &cur, c.a.present ? &la : nullptr,
                                                         c.b.present ? &lb : nullptr, 1, false, d.coeffs.get()),
                          KAV_OK);
            } else {
                ASSERT_EQ(KavCMedia_H264CabacResidual_parse(&d.ctx, false), KAV_OK);
            }
            EXPECT_EQ(KavCMedia_H264Cabac_terminate(d.cabac.get()), 1);
            const int raster[4] = {0, 1, 4, 5};
            for (int i = 0; i < 4; ++i) {
                int32_t want[16] = {};
                for (int k = 0; k < 16; ++k) want[kav_h264_zigzag4x4[k]] = blk[i][static_cast<size_t>(k)];
                EXPECT_EQ(0, std::memcmp(d.coeffs->coeff4x4[0][raster[i]], want, sizeof(want))) << i;
            }
        }
    }
}

// ---- A bin-by-bin model of one block, on the engine's single operations ----

// The syntax as written: every significance and last flag, then the levels
// in reverse with their context counts, each bin through the record. It
// stops where the decoder stops on a too-long escape, so that both leave the
// engine at the same bin.
int modelBlock(KavCMedia_H264Cabac_t *c, const BlockSpec &b, int32_t *coeff) {
    // Cleared before the flag is read, so an uncoded block gives all zeros. After a too-long
    // escape only the levels read before it, at higher positions, are set.
    for (int i = 0; i < b.maxNumCoeff; ++i) coeff[i] = 0;
    const bool is8x8 = b.cat == 5 || b.cat == 9 || b.cat == 13;
    if ((!is8x8 || b.chromaArrayType == 3) &&
        !KavCMedia_H264Cabac_decision(c, kav_h264_cabacCbfBase[b.cat] + b.cbfInc))
        return 0;
    const int sig = b.field ? kav_h264_cabacSigBaseField[b.cat] : kav_h264_cabacSigBase[b.cat];
    const int last = b.field ? kav_h264_cabacLastBaseField[b.cat] : kav_h264_cabacLastBase[b.cat];
    std::vector<bool> significant(static_cast<size_t>(b.maxNumCoeff), false);
    // Holds if the loop ends without a last flag: the final position is then significant by
    // inference, even when no earlier flag was set.
    int lastPos = b.maxNumCoeff - 1;
    for (int i = 0; i < b.maxNumCoeff - 1; ++i) {
        if (!KavCMedia_H264Cabac_decision(c, sig + sigInc(b, i, false))) continue;
        significant[static_cast<size_t>(i)] = true;
        if (KavCMedia_H264Cabac_decision(c, last + sigInc(b, i, true))) {
            lastPos = i;
            break;
        }
    }
    significant[static_cast<size_t>(lastPos)] = true;
    const int abs = kav_h264_cabacAbsBase[b.cat];
    int eq1 = 0, gt1 = 0, count = 0;
    for (int i = lastPos; i >= 0; --i) {
        if (!significant[static_cast<size_t>(i)]) continue;
        ++count;
        int32_t level = 1;
        if (KavCMedia_H264Cabac_decision(c, abs + (gt1 > 0 ? 0 : std::min(4, 1 + eq1)))) {
            const int ctx = abs + 5 + std::min(b.cat == 3 ? 3 : 4, gt1);
            // Counts the ones including the first bin, up to 14. Bins 1 1 0 give prefix 2 and
            // level 3. A prefix of 14 gives 15, to which the escape adds.
            int prefix = 1;
            while (prefix < 14 && KavCMedia_H264Cabac_decision(c, ctx)) ++prefix;
            level += prefix;
            if (prefix == 14) {
                int k = 0;
                while (KavCMedia_H264Cabac_bypass(c)) {
                    level += int32_t{1} << k;
                    // The 25th one ends the block before any suffix bit is read. With at most 24
                    // ones the level stays at or below 15 + 2 * (2^24 - 1), well inside int32_t.
                    if (++k == 25) return -1;
                }
                // The suffix is read highest bit first. After the escape bins 1 1 0 the level is
                // 15 + 1 + 2 = 18, and the suffix 1 0 makes it 20, undoing putEg0 of 5.
                int32_t rest = 0;
                while (k-- > 0) rest = rest * 2 + KavCMedia_H264Cabac_bypass(c);
                level += rest;
            }
        }
        if (level == 1) ++eq1;
        else ++gt1;
        coeff[i] = KavCMedia_H264Cabac_bypass(c) ? -level : level;
    }
    return count;
}

// Slice data the blocks are read from: random bytes, and runs of ones and
// zeros, which drive the level bins to long prefixes and escapes of every
// length, up to the too-long one.
std::vector<uint8_t> randomBinSource(std::mt19937 &rng, size_t size) {
    std::vector<uint8_t> d(size);
    for (size_t i = 0; i < size;) {
        const uint32_t kind = static_cast<uint32_t>(rng() % 5);
        // Runs are 1 to 16 bytes long and are cut at the end of the buffer. Two kinds in five give
        // ones, one gives zeros and two give random bytes.
        const size_t run = std::min(size - i, static_cast<size_t>(1 + rng() % 16));
        for (size_t j = 0; j < run; ++j, ++i)
            d[i] = kind < 2 ? 0xFF : kind == 2 ? 0x00 : static_cast<uint8_t>(rng());
    }
    return d;
}

TEST(KavCMediaH264CabacResidual, BlocksFromRandomBinsMatchTheBinByBinModel) {
    struct Kind { int cat, maxNumCoeff, chromaArrayType; } kinds[] = {
        {0, 16, 1},  {1, 15, 1},  {2, 16, 1},  {3, 4, 1},   {3, 8, 2},   {4, 15, 1},  {5, 64, 1},
        {5, 64, 3},  {6, 16, 3},  {7, 15, 3},  {8, 16, 3},  {9, 64, 3},  {10, 16, 3}, {11, 15, 3},
        {12, 16, 3}, {13, 64, 3},
    };
    // The C++ standard fixes the sequence of mt19937, and the draws use plain remainders instead
    // of library distributions. The test thus sees the same data on every platform, and the counts
    // checked at the end are repeatable.
    std::mt19937 rng(2024);
    int seen[3] = {0, 0, 0};  // uncoded, coded, too-long escape
    int ended = 0;            // slices run past their end
    for (int round = 0; round < 600; ++round) {
        const int initType = static_cast<int>(rng() % 4), qp = static_cast<int>(rng() % 52);
        // Short slices end inside a block: both readers then take zeros.
        const size_t size = round % 5 == 0 ? 1 + rng() % 8 : 16 + rng() % 200;
        std::vector<uint8_t> data = randomBinSource(rng, size);
        // Both readers get the length without this zero padding, so they can tell that a slice has
        // run past its end.
        data.resize(size + 8, 0);
        // The model's engine and the decoder's start from the same data,
        // contexts and position.
        Decoder d(initType, qp);
        KavCMedia_H264Bits_t modelBits{};
        auto model = std::make_unique<KavCMedia_H264Cabac_t>();
        KavCMedia_H264Bits_init(&d.bits, data.data(), size);
        KavCMedia_H264Bits_init(&modelBits, data.data(), size);
        KavCMedia_H264Cabac_initEngine(d.cabac.get(), &d.bits);
        KavCMedia_H264Cabac_initEngine(model.get(), &modelBits);
        // Context states of any value, in some rounds all with one MPS: over
        // runs of ones these read long strings of equal bins.
        const uint32_t mps = static_cast<uint32_t>(round % 3);
        // A state byte holds the MPS in its low bit. The draw gives 0..125, so both MPS values
        // occur; when mps is 0 or 1 the low bit is replaced by it.
        for (int i = 0; i < 1024; ++i) {
            const uint32_t st = static_cast<uint32_t>(rng() % 126);
            d.cabac->state[i] = static_cast<uint8_t>(mps == 2 ? st : (st & ~1u) | mps);
        }
        // The model's contexts were never initialised on their own. This copy is what makes the
        // two engines start equal, so it must come after the states are drawn.
        std::memcpy(model->state, d.cabac->state, sizeof(model->state));
        for (int n = 0; n < 12; ++n) {
            const Kind &k = kinds[rng() % (sizeof(kinds) / sizeof(kinds[0]))];
            const BlockSpec b{k.cat, static_cast<int>(rng() % 4), k.maxNumCoeff, (rng() & 1) != 0, k.chromaArrayType};
            SCOPED_TRACE(testing::Message() << "round " << round << " block " << n << " cat " << b.cat << " max "
                                            << b.maxNumCoeff << " field " << b.field);
            d.ctx.mbField = b.field;
            d.ctx.chromaArrayType = b.chromaArrayType;
            int32_t got[64], want[64];
            const int nWant = modelBlock(model.get(), b, want);
            const int nGot = KavCMedia_H264CabacResidual_block(&d.ctx, b.cat, b.cbfInc, got, b.maxNumCoeff);
            ASSERT_EQ(nGot, nWant);
            // Compared even when both returned -1, so the decoder must also leave the same partly
            // filled block as the model.
            ASSERT_TRUE(std::equal(got, got + b.maxNumCoeff, want));
            // Range, offset, read position and all contexts must agree after each block. Equal
            // levels alone wouldn't prove it, as an engine left in a different state might only go
            // wrong some blocks later.
            ASSERT_EQ(d.cabac->regs.range, model->regs.range);
            ASSERT_EQ(KavCMedia_H264Cabac_offset(d.cabac.get()), KavCMedia_H264Cabac_offset(model.get()));
            ASSERT_EQ(d.bits.pos, modelBits.pos);
            ASSERT_EQ(std::memcmp(d.cabac->state, model->state, sizeof(model->state)), 0);
            ++seen[nWant < 0 ? 2 : nWant > 0 ? 1 : 0];
            if (nWant < 0) break;  // the decoder's caller abandons the macroblock here
        }
        ended += KavCMedia_H264Bits_overrun(&d.bits) ? 1 : 0;
    }
    // The draw reaches every outcome and the end of the data.
    EXPECT_GT(seen[0], 1000);
    EXPECT_GT(seen[1], 1000);
    // A too-long escape needs a prefix of 14 ones and then 25 ones in bypass bins, so it stays
    // rare even with the long runs of ones in the data.
    EXPECT_GE(seen[2], 3);
    EXPECT_GT(ended, 100);
}

}  // namespace
