// The CABAC engine and its tables: the tables against their defining
// properties, context initialisation edge cases, and random bins encoded by
// an encoder of the standard's encoding process and decoded back.
#include "kavCMedia/h264/KavCMediaH264Cabac.h"

#include "KavH264TestCabacEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

using kavh264test::CabacEncoder;

int rangeLps(int p, int q) { return kav_h264_cabacRangeLps[p * 4 + q]; }

TEST(KavCMediaH264Cabac, RangeTableFollowsTheProbabilityModel) {
    // p(sigma) = 0.5 * alpha^sigma with alpha = (0.01875 / 0.5)^(1/63); the
    // entries are p times the middle of each quarter of the range (288, 352,
    // 416, 480), in the lowest quarter never above 128 (half its smallest range).
    const double alpha = std::pow(0.01875 / 0.5, 1.0 / 63.0);
    auto modelOf = [&](int p, int q) {
        const double m = 0.5 * std::pow(alpha, p) * (288 + 64 * q);
        return q == 0 ? std::min(128.0, m) : m;
    };
    for (int q = 0; q < 4; ++q) EXPECT_EQ(rangeLps(0, q), static_cast<int>(modelOf(0, q))) << q;
    for (int p = 0; p < 63; ++p)
        for (int q = 0; q < 4; ++q) {
            SCOPED_TRACE(testing::Message() << "p " << p << " q " << q);
            if (p > 0) {
                EXPECT_LE(rangeLps(p, q), rangeLps(p - 1, q));
            }
            if (q > 0) {
                EXPECT_GT(rangeLps(p, q), rangeLps(p, q - 1));
            }
            const double model = modelOf(p, q);
            EXPECT_NEAR(rangeLps(p, q), model, model * 0.05 + 1.0);
            EXPECT_GE(rangeLps(p, q), 6);
        }
    for (int q = 0; q < 4; ++q) EXPECT_EQ(rangeLps(63, q), 2);
}

TEST(KavCMediaH264Cabac, NextStateTablesFollowTheTransitionRules) {
    const double alpha = std::pow(0.01875 / 0.5, 1.0 / 63.0);
    int prevLps = 0;
    for (int s = 0; s < 128; ++s) {
        SCOPED_TRACE(s);
        const int p = s >> 1, v = s & 1;
        const int mps = kav_h264_cabacNextStateMps[s], lps = kav_h264_cabacNextStateLps[s];
        EXPECT_EQ(mps & 1, v);
        EXPECT_EQ(mps >> 1, p < 62 ? p + 1 : p);
        EXPECT_EQ(lps & 1, p == 0 ? 1 - v : v);
        if (p == 63) {
            EXPECT_EQ(lps >> 1, 63);
            continue;
        }
        const int lp = lps >> 1;
        EXPECT_LE(lp, p);
        if (v == 0) {
            EXPECT_GE(lp, prevLps);  // non-decreasing in p
            prevLps = lp;
        }
        // After an LPS the LPS probability grows to alpha * p + (1 - alpha): the
        // nearest state, give or take one.
        const double pl = 0.5 * std::pow(alpha, p);
        const double want = alpha * pl + (1 - alpha);
        const double sigma = std::log(want / 0.5) / std::log(alpha);
        EXPECT_NEAR(lp, sigma < 0 ? 0 : sigma, 1.01);
    }
}

TEST(KavCMediaH264Cabac, InitValuesHaveTheirShape) {
    for (int t = 0; t < 4; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(kav_h264_cabacInitMN[t][276][0], 0);
        EXPECT_EQ(kav_h264_cabacInitMN[t][276][1], 0);
        for (int i = 0; i < 1024; ++i) {
            // Contexts shared by every slice type.
            if (i <= 10 || (i >= 60 && i <= 69)) {
                EXPECT_EQ(kav_h264_cabacInitMN[t][i][0], kav_h264_cabacInitMN[0][i][0]) << i;
                EXPECT_EQ(kav_h264_cabacInitMN[t][i][1], kav_h264_cabacInitMN[0][i][1]) << i;
            }
        }
    }
    for (int i = 11; i <= 59; ++i) EXPECT_TRUE(kav_h264_cabacInitMN[0][i][0] == 0 && kav_h264_cabacInitMN[0][i][1] == 0) << i;
    // Every context that I slices use starts from an m, n pair other than 0, 0.
    for (int i = 0; i < 1024; ++i)
        if ((i < 11 || i > 59) && i != 276) {
            EXPECT_FALSE(kav_h264_cabacInitMN[0][i][0] == 0 && kav_h264_cabacInitMN[0][i][1] == 0) << i;
        }
    // The Cb and Cr contexts of 4:4:4 repeat their luma twins; the 8x8 coded_block_flag ones repeat the 4x4 ones.
    struct Twin { int dst, src, n; } twins[] = {
        {460, 85, 12},  {472, 85, 12},  {484, 105, 44}, {528, 105, 44}, {572, 166, 44}, {616, 166, 44},
        {660, 402, 15}, {675, 436, 15}, {690, 417, 9},  {699, 451, 9},  {708, 426, 10}, {718, 402, 15},
        {733, 436, 15}, {748, 417, 9},  {757, 451, 9},  {766, 426, 10}, {776, 277, 44}, {820, 277, 44},
        {864, 338, 44}, {908, 338, 44}, {952, 227, 30}, {982, 227, 30}, {1012, 93, 4},  {1016, 93, 4},
        {1020, 93, 4},
    };
    int covered = 0;
    for (const Twin &tw : twins) {
        covered += tw.n;
        for (int t = 0; t < 4; ++t)
            for (int k = 0; k < tw.n; ++k) {
                EXPECT_EQ(kav_h264_cabacInitMN[t][tw.dst + k][0], kav_h264_cabacInitMN[t][tw.src + k][0]) << tw.dst + k;
                EXPECT_EQ(kav_h264_cabacInitMN[t][tw.dst + k][1], kav_h264_cabacInitMN[t][tw.src + k][1]) << tw.dst + k;
            }
    }
    EXPECT_EQ(covered, 1024 - 460);
}

// The three P/B init types are tuned separately: none repeats another's
// values over a whole group of residual contexts, the fault of a row typed
// from the wrong column (the 8x8 field groups of cabac_init_idc 1 once held
// cabac_init_idc 0's values, and every field B slice using them lost sync).
TEST(KavCMediaH264Cabac, InitTypesDifferOverEveryResidualGroup) {
    struct Group { int first, last; } groups[] = {
        {85, 104},  {105, 165}, {166, 226}, {227, 275}, {277, 337},
        {338, 398}, {399, 401}, {402, 416}, {417, 425}, {426, 435}, {436, 450}, {451, 459},
    };
    for (const Group &g : groups)
        for (int t = 1; t < 4; ++t)
            for (int u = t + 1; u < 4; ++u) {
                int same = 0;
                for (int i = g.first; i <= g.last; ++i)
                    same += kav_h264_cabacInitMN[t][i][0] == kav_h264_cabacInitMN[u][i][0] &&
                                    kav_h264_cabacInitMN[t][i][1] == kav_h264_cabacInitMN[u][i][1]
                                ? 1
                                : 0;
                EXPECT_LT(same, (g.last - g.first + 1) / 2) << g.first << ".." << g.last << " types " << t << ", " << u;
            }
    // Every context of the P and B types has a pair other than 0, 0, except
    // terminate's 276 and two last-coefficient contexts that cabac_init_idc 1
    // really starts from 0, 0 (and their 4:4:4 twins).
    for (int t = 1; t < 4; ++t)
        for (int i = 0; i < 1024; ++i) {
            const bool zero = kav_h264_cabacInitMN[t][i][0] == 0 && kav_h264_cabacInitMN[t][i][1] == 0;
            const bool expectZero = i == 276 || (t == 2 && (i == 179 || i == 193 || i == 585 || i == 599 ||
                                                            i == 629 || i == 643));
            EXPECT_EQ(zero, expectZero) << "type " << t << " ctx " << i;
        }
}

TEST(KavCMediaH264Cabac, ContextInitialisation) {
    auto c = std::make_unique<KavCMedia_H264Cabac_t>();
    auto d = std::make_unique<KavCMedia_H264Cabac_t>();
    struct Same { int t, qpA, qpB; } same[] = {{0, -12, 0}, {1, -1, 0}, {2, 60, 51}, {3, 52, 51}};
    for (const Same &s : same) {
        KavCMedia_H264Cabac_initContexts(c.get(), s.t, s.qpA);
        KavCMedia_H264Cabac_initContexts(d.get(), s.t, s.qpB);
        EXPECT_EQ(0, std::memcmp(c->state, d->state, 1024)) << s.t << " " << s.qpA;
    }
    struct Case { const char *name; int t, qp, ctx; uint8_t state; } cases[] = {
        {"(20,-15) at 26: pre 17", 0, 26, 0, (63 - 17) << 1},
        {"(-17,127) at 0: pre 127 clips to 126", 0, 0, 73, ((126 - 64) << 1) | 1},
        {"(-17,127) at 1: floor(-17/16) = -2, pre 125", 0, 1, 73, ((125 - 64) << 1) | 1},
        {"(102,-94) at 0: pre below 1", 2, 0, 178, 124},
        {"(0,41) at 30: pre 41", 3, 30, 60, (63 - 41) << 1},
        {"(31,21) at 51: pre 119", 0, 51, 399, ((119 - 64) << 1) | 1},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.name);
        KavCMedia_H264Cabac_initContexts(c.get(), cs.t, cs.qp);
        EXPECT_EQ(c->state[cs.ctx], cs.state);
    }
    // Every state byte lies within 0..125 (pStateIdx 63 is never an initial state).
    for (int t = 0; t < 4; ++t)
        for (int qp = 0; qp <= 51; ++qp) {
            KavCMedia_H264Cabac_initContexts(c.get(), t, qp);
            for (int i = 0; i < 1024; ++i) ASSERT_LE(c->state[i], 125);
        }
}

struct Slice {
    std::vector<uint8_t> data;
    KavCMedia_H264Bits_t bits;
    void set(const std::vector<uint8_t> &bytes) {
        data = bytes;
        const size_t n = data.size();
        data.resize(n + 8, 0);
        KavCMedia_H264Bits_init(&bits, data.data(), n);
    }
};

// Pictures other than 4:4:4 start only the contexts they read: those come
// out as in a full start, the others are left alone.
TEST(KavCMediaH264Cabac, InitialisesOnlyTheContextsAsked) {
    auto full = std::make_unique<KavCMedia_H264Cabac_t>();
    auto part = std::make_unique<KavCMedia_H264Cabac_t>();
    for (int t = 0; t < 4; ++t) {
        SCOPED_TRACE(t);
        KavCMedia_H264Cabac_initContexts(full.get(), t, 30);
        std::memset(part->state, 0xEE, sizeof(part->state));
        KavCMedia_H264Cabac_initContexts(part.get(), t, 30, KAV_H264_CABAC_CONTEXTS_NOT_444);
        EXPECT_EQ(0, std::memcmp(part->state, full->state, KAV_H264_CABAC_CONTEXTS_NOT_444));
        for (int i = KAV_H264_CABAC_CONTEXTS_NOT_444; i < 1024; ++i) ASSERT_EQ(part->state[i], 0xEE) << i;
    }
}

TEST(KavCMediaH264Cabac, RandomBinsRoundTripThroughTheEncoder) {
    std::mt19937 gen(19);
    auto rng = [&gen] { return static_cast<uint32_t>(gen()); };
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        auto dec = std::make_unique<KavCMedia_H264Cabac_t>();
        const int initType = static_cast<int>(rng() % 4), qp = static_cast<int>(rng() % 52);
        KavCMedia_H264Cabac_initContexts(dec.get(), initType, qp);
        auto enc = std::make_unique<CabacEncoder>(dec->state, kav_h264_cabacRangeLps);
        struct Op { int kind, ctx, bin; };
        std::vector<Op> ops;
        const int n = 1 + static_cast<int>(rng() % 3000);
        const double skew = static_cast<double>(rng() % 100) / 100.0;  // from even to strongly biased bins
        for (int i = 0; i < n; ++i) {
            const uint32_t r = rng() % 100;
            Op op{};
            if (r < 75) {
                op = {0, static_cast<int>(rng() % 1024), static_cast<double>(rng() % 1000) / 1000.0 < skew ? 1 : 0};
                if (op.ctx == 276) op.ctx = 275;
            } else if (r < 97) {
                op = {1, 0, static_cast<int>(rng() & 1)};
            } else {
                op = {2, 0, 0};
            }
            ops.push_back(op);
        }
        for (const Op &op : ops) {
            if (op.kind == 0) enc->decision(op.ctx, op.bin);
            else if (op.kind == 1) enc->bypass(op.bin);
            else enc->terminate(0);
        }
        enc->terminate(1);
        const size_t written = enc->out().bits();
        Slice s;
        s.set(enc->out().bytes());
        KavCMedia_H264Cabac_initEngine(dec.get(), &s.bits);
        for (size_t i = 0; i < ops.size(); ++i) {
            const Op &op = ops[i];
            int bin;
            if (op.kind == 0) bin = KavCMedia_H264Cabac_decision(dec.get(), op.ctx);
            else if (op.kind == 1) bin = KavCMedia_H264Cabac_bypass(dec.get());
            else bin = KavCMedia_H264Cabac_terminate(dec.get());
            ASSERT_EQ(bin, op.bin) << "op " << i << " kind " << op.kind;
            ASSERT_GE(dec->regs.range, 256u);
            ASSERT_LE(dec->regs.range, 510u);
        }
        ASSERT_EQ(KavCMedia_H264Cabac_terminate(dec.get()), 1);
        // The flush's last bit is the stop bit: the decoder stands just past it,
        // where an I_PCM macroblock's alignment would begin.
        EXPECT_EQ(s.bits.pos, written);
        EXPECT_FALSE(KavCMedia_H264Bits_overrun(&s.bits));
    }
}

TEST(KavCMediaH264Cabac, ShortSliceReadsZerosWithinThePadding) {
    for (size_t len : {size_t{0}, size_t{1}, size_t{2}}) {
        SCOPED_TRACE(len);
        // Exactly the data plus the 8 padding bytes, so a read beyond them is an ASan error.
        std::unique_ptr<uint8_t[]> buf(new uint8_t[len + 8]);
        // Ones after a leading 0x7F: the first 9 bits stay a possible offset.
        for (size_t i = 0; i < len + 8; ++i) buf[i] = i < len ? (i == 0 ? 0x7F : 0xFF) : 0;
        KavCMedia_H264Bits_t b;
        KavCMedia_H264Bits_init(&b, buf.get(), len);
        auto c = std::make_unique<KavCMedia_H264Cabac_t>();
        KavCMedia_H264Cabac_initContexts(c.get(), 0, 26);
        KavCMedia_H264Cabac_initEngine(c.get(), &b);
        EXPECT_EQ(b.pos, 9u);
        for (int i = 0; i < 5000; ++i) {
            (void)KavCMedia_H264Cabac_decision(c.get(), i % 460);
            (void)KavCMedia_H264Cabac_bypass(c.get());
        }
        EXPECT_TRUE(KavCMedia_H264Bits_overrun(&b));
    }
}

// A slice's data is often followed by more of the stream in the same
// buffer: whatever comes after the end reads as zero, also when a refill
// takes in the end and the bytes after it at once.
TEST(KavCMediaH264Cabac, BytesAfterTheDataReadAsZero) {
    std::mt19937 rng(31);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const size_t size = 2 + rng() % 14;
        std::vector<uint8_t> zeros(size + 8, 0), other(size + 8);
        for (size_t i = 0; i < size + 8; ++i) other[i] = static_cast<uint8_t>(rng() | 1u);
        for (size_t i = 0; i < size; ++i) zeros[i] = other[i];
        KavCMedia_H264Bits_t bz, bo;
        KavCMedia_H264Bits_init(&bz, zeros.data(), size);
        KavCMedia_H264Bits_init(&bo, other.data(), size);
        auto cz = std::make_unique<KavCMedia_H264Cabac_t>();
        auto co = std::make_unique<KavCMedia_H264Cabac_t>();
        KavCMedia_H264Cabac_initContexts(cz.get(), static_cast<int>(rng() % 4), static_cast<int>(rng() % 52));
        std::memcpy(co->state, cz->state, sizeof(cz->state));
        KavCMedia_H264Cabac_initEngine(cz.get(), &bz);
        KavCMedia_H264Cabac_initEngine(co.get(), &bo);
        for (int i = 0; i < 400; ++i) {
            const int ctx = static_cast<int>(rng() % 460);
            const bool bypass = rng() % 4 == 0;
            const int want = bypass ? KavCMedia_H264Cabac_bypass(cz.get()) : KavCMedia_H264Cabac_decision(cz.get(), ctx);
            const int got = bypass ? KavCMedia_H264Cabac_bypass(co.get()) : KavCMedia_H264Cabac_decision(co.get(), ctx);
            ASSERT_EQ(got, want) << "bin " << i;
            ASSERT_EQ(co->regs.range, cz->regs.range) << "bin " << i;
            ASSERT_EQ(KavCMedia_H264Cabac_offset(co.get()), KavCMedia_H264Cabac_offset(cz.get())) << "bin " << i;
            ASSERT_EQ(bo.pos, bz.pos) << "bin " << i;
        }
        EXPECT_TRUE(KavCMedia_H264Bits_overrun(&bo));
    }
}

TEST(KavCMediaH264Cabac, ForbiddenStartOffsetReadsAsCutShort) {
    // 510 and 511 would leave offset >= range for good, the gap doubling at
    // every bit until it wraps the register.
    for (uint8_t second : {uint8_t{0x00}, uint8_t{0x80}}) {
        SCOPED_TRACE(second);
        std::vector<uint8_t> data(64 + 8, 0xFF);
        data[1] = second;
        KavCMedia_H264Bits_t b;
        KavCMedia_H264Bits_init(&b, data.data(), 64);
        auto c = std::make_unique<KavCMedia_H264Cabac_t>();
        KavCMedia_H264Cabac_initContexts(c.get(), 0, 26);
        KavCMedia_H264Cabac_initEngine(c.get(), &b);
        EXPECT_TRUE(KavCMedia_H264Bits_overrun(&b));
        for (int i = 0; i < 2000; ++i) {
            (void)KavCMedia_H264Cabac_decision(c.get(), i % 460);
            (void)KavCMedia_H264Cabac_bypass(c.get());
            ASSERT_LT(KavCMedia_H264Cabac_offset(c.get()), c->regs.range) << i;
        }
    }
    std::vector<uint8_t> data(8 + 8, 0xFF);
    data[0] = 0xFE;  // 508: the largest offset a slice may start with
    data[1] = 0x7F;
    KavCMedia_H264Bits_t b;
    KavCMedia_H264Bits_init(&b, data.data(), 8);
    auto c = std::make_unique<KavCMedia_H264Cabac_t>();
    KavCMedia_H264Cabac_initEngine(c.get(), &b);
    EXPECT_EQ(KavCMedia_H264Cabac_offset(c.get()), 508u);
    EXPECT_EQ(b.pos, 9u);
}

// Puts the range and offset registers at chosen values, keeping the bits the
// engine has cached.
void setRegisters(KavCMedia_H264Cabac_t *c, uint32_t range, uint32_t offset) {
    c->regs.range = range;
    c->regs.value = (c->regs.value & ((uint64_t{1} << KAV_H264_CABAC_SHIFT) - 1u)) |
                    (static_cast<uint64_t>(offset) << KAV_H264_CABAC_SHIFT);
}

TEST(KavCMediaH264Cabac, EngineEdges) {
    std::vector<uint8_t> zeros(16, 0);
    KavCMedia_H264Bits_t b;
    KavCMedia_H264Bits_init(&b, zeros.data(), 8);
    auto c = std::make_unique<KavCMedia_H264Cabac_t>();
    KavCMedia_H264Cabac_initEngine(c.get(), &b);
    {
        SCOPED_TRACE("an LPS in pStateIdx 0 flips valMPS");
        for (uint8_t s : {uint8_t{0}, uint8_t{1}}) {
            c->state[5] = s;
            setRegisters(c.get(), 510, 509);  // above range - rLPS: the LPS path
            EXPECT_EQ(KavCMedia_H264Cabac_decision(c.get(), 5), 1 - (s & 1));
            EXPECT_EQ(c->state[5], s ^ 1);
        }
    }
    {
        SCOPED_TRACE("an MPS with the range still at 256 or more reads nothing");
        c->state[7] = 124;
        setRegisters(c.get(), 510, 0);
        const size_t pos = b.pos;
        EXPECT_EQ(KavCMedia_H264Cabac_decision(c.get(), 7), 0);
        EXPECT_EQ(b.pos, pos);
        EXPECT_EQ(c->state[7], 124);
    }
    {
        SCOPED_TRACE("terminate 1 leaves pos and range alone");
        setRegisters(c.get(), 300, 299);
        const size_t pos = b.pos;
        EXPECT_EQ(KavCMedia_H264Cabac_terminate(c.get()), 1);
        EXPECT_EQ(b.pos, pos);
    }
    {
        SCOPED_TRACE("terminate 0 renormalises below 256");
        setRegisters(c.get(), 257, 0);
        const size_t pos = b.pos;
        EXPECT_EQ(KavCMedia_H264Cabac_terminate(c.get()), 0);
        EXPECT_EQ(c->regs.range, 255u * 2);
        EXPECT_EQ(b.pos, pos + 1);
    }
}

// The choice of subinterval, in the form the engine runs (conditional moves
// on x86-64) and the portable one, against the arithmetic it stands for: every
// range, every LPS range the tables give for it, and every offset, with the
// bits cached below the offset random. The bypass choice likewise, on a
// doubled value whose new low bit is 0 or 1.
TEST(KavCMediaH264Cabac, SubintervalChoiceFollowsTheArithmetic) {
    struct Form {
        const char *name;
        uint64_t (*choose)(uint64_t &, uint64_t &, uint64_t);
        uint64_t (*chooseBypass)(uint64_t &, uint64_t);
    };
    const Form kForms[] = {
        {"engine", KavCMedia_H264CabacEngine_choose, KavCMedia_H264CabacEngine_chooseBypass},
        {"portable", KavCMedia_H264CabacEngine_choosePortable, KavCMedia_H264CabacEngine_chooseBypassPortable},
    };
    constexpr uint64_t kLow = (uint64_t{1} << KAV_H264_CABAC_SHIFT) - 1u;
    for (const Form &f : kForms) {
        SCOPED_TRACE(f.name);
        std::mt19937_64 rng(7);
        int failures = 0;
        for (uint64_t range = 256; range <= 510; ++range) {
            for (int p = 0; p < 64; ++p) {
                const uint64_t lps = static_cast<uint64_t>(rangeLps(p, static_cast<int>((range >> 6) & 3)));
                const uint64_t rMps = range - lps;
                // With no cached bits below it, an offset equal to the MPS
                // range meets its scaled form exactly.
                for (uint64_t k = 0; k < 2 * range; ++k) {
                    const uint64_t offset = k >> 1;
                    const uint64_t low = (k & 1) != 0 ? rng() & kLow : 0;
                    uint64_t value = (offset << KAV_H264_CABAC_SHIFT) | low, r = range;
                    const uint64_t mask = f.choose(value, r, lps);
                    const bool lpsPath = offset >= rMps;
                    const uint64_t wantValue = ((lpsPath ? offset - rMps : offset) << KAV_H264_CABAC_SHIFT) | low;
                    if (mask != (lpsPath ? 0u : ~uint64_t{0}) || r != (lpsPath ? lps : rMps) || value != wantValue) {
                        if (++failures <= 5) ADD_FAILURE() << "range " << range << " pStateIdx " << p << " offset " << offset;
                    }
                }
            }
            for (uint64_t k = 0; k < 2 * range; ++k) {
                const uint64_t offset = k >> 1;
                for (uint64_t bit = 0; bit < 2; ++bit) {
                    const uint64_t low = (k & 1) != 0 ? rng() & (kLow >> 1) : 0;
                    // The doubled value: offset * 2 + the next bit, above the cached bits.
                    uint64_t value = (offset << (KAV_H264_CABAC_SHIFT + 1)) | (bit << KAV_H264_CABAC_SHIFT) | low;
                    const uint64_t twice = 2 * offset + bit;
                    const uint64_t mask = f.chooseBypass(value, range);
                    const bool one = twice >= range;
                    const uint64_t wantValue = ((one ? twice - range : twice) << KAV_H264_CABAC_SHIFT) | low;
                    if (mask != (one ? 0u : ~uint64_t{0}) || value != wantValue) {
                        if (++failures <= 5) ADD_FAILURE() << "bypass: range " << range << " offset " << offset << " bit " << bit;
                    }
                }
            }
        }
        EXPECT_EQ(failures, 0);
    }
}

// The contexts of Cb and Cr coded like luma (4:4:4, 460..1023) start as the
// luma contexts of the same kind do, in every initialisation table: each run
// of Cb and Cr contexts against the luma run it mirrors.
TEST(KavCMediaH264Cabac, CbCrContextsStartAsTheirLumaTwins) {
    struct Run {
        const char *name;
        int luma, n, cb, cr;
    };
    const Run runs[] = {
        {"coded_block_flag 4x4 kinds", 85, 12, 460, 472},
        {"significance, frame", 105, 44, 484, 528},
        {"last significant, frame", 166, 44, 572, 616},
        {"level", 227, 30, 952, 982},
        {"significance, field", 277, 44, 776, 820},
        {"last significant, field", 338, 44, 864, 908},
        {"8x8 significance, frame", 402, 15, 660, 718},
        {"8x8 last significant, frame", 417, 9, 690, 748},
        {"8x8 level", 426, 10, 708, 766},
        {"8x8 significance, field", 436, 15, 675, 733},
        {"8x8 last significant, field", 451, 9, 699, 757},
        // The 8x8 coded_block_flag of all three planes starts as the 4x4 one.
        {"coded_block_flag 8x8", 93, 4, 1016, 1020},
        {"luma coded_block_flag 8x8", 93, 4, 1012, 1012},
    };
    int covered = 0;
    for (const Run &r : runs) {
        SCOPED_TRACE(r.name);
        covered += r.cb == r.cr ? r.n : 2 * r.n;
        for (int t = 0; t < 4; ++t)
            for (int k = 0; k < r.n; ++k)
                for (int v = 0; v < 2; ++v) {
                    EXPECT_EQ(kav_h264_cabacInitMN[t][r.cb + k][v], kav_h264_cabacInitMN[t][r.luma + k][v])
                        << "table " << t << " context " << r.cb + k;
                    EXPECT_EQ(kav_h264_cabacInitMN[t][r.cr + k][v], kav_h264_cabacInitMN[t][r.luma + k][v])
                        << "table " << t << " context " << r.cr + k;
                }
    }
    EXPECT_EQ(covered, 1024 - 460);
}

}  // namespace
