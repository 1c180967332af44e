// tests/kavCMedia/h264/KavCMediaH264CabacMb_test.cpp
#include "kavCMedia/h264/KavCMediaH264CabacMb.h"

#include "KavH264TestCabacEncoder.h"
#include "KavH264TestDecode.h"
#include "KavTestSupport.h"
#include "kavCMedia/frame/KavCMediaPacket.h"
#include "kavCMedia/h264/KavCMediaH264Decoder.h"
#include "kavCMedia/h264/KavCMediaH264Engine.h"
#include "tools/h264dec/KavH264DecodeTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kavh264test::CabacEncoder;
using MbInfo = KavCMedia_H264MbInfo_t;

// Negative markers share the ctx field with real context indexes, which start at 0, so a bin needs
// no separate kind field and the two cannot collide.
constexpr int kBypass = -1;
constexpr int kTerm = -2;

// One bin as the encoder has to write it. The context is an absolute index into the state table,
// so a decoder that picks another context reads with another state and tends to drift from the
// encoder.
struct Bin {
  int ctx; // a context, kBypass or kTerm
  int bin;
};

// A neighbour record with the fields the contexts read.
struct Nb {
  // Value-initialised, so a field the constructor does not set is zero.
  MbInfo m{};
  explicit Nb(uint8_t type, uint8_t cbp = 0, bool skip = false, bool t8 = false,
              uint8_t chromaPred = 0) {
    m.type = type;
    // Relies on the intra macroblock types being numbered up to I_PCM, with the P and B types
    // after it.
    m.isIntra = type <= KAV_H264_MB_IPCM ? 1 : 0;
    m.cbp = cbp;
    m.skip = skip ? 1 : 0;
    m.transform8x8 = t8 ? 1 : 0;
    m.chromaPredMode = chromaPred;
  }
};

// One row of the table: the bins to encode, a reader that runs one syntax element decoder on them,
// and the value it must return as an int.
struct Case {
  const char *what;
  std::vector<Bin> bins;
  std::function<int(KavCMedia_H264Cabac_t *)> read;
  int expected;
  bool endsInSync; // every bin consumed: the end-of-slice bin follows
};

std::vector<Bin> repeat(int ctx, int bin, int n) {
  return std::vector<Bin>(static_cast<size_t>(n), Bin{ctx, bin});
}
std::vector<Bin> cat(std::vector<Bin> a, const std::vector<Bin> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Encodes the row's bins, decodes them with the function under test and compares the value. The
// value alone can be right by luck after a wrong context or a bin too many, so rows with
// endsInSync also check that the next bin read is the end-of-slice bin.
void runCase(const Case &c, int initType, int qp) {
  SCOPED_TRACE(c.what);
  auto dec = std::make_unique<KavCMedia_H264Cabac_t>();
  KavCMedia_H264Cabac_initContexts(dec.get(), initType, qp);
  // Built from the decoder's freshly initialised states, before anything is decoded, so both sides
  // start from the same probabilities.
  auto enc = std::make_unique<CabacEncoder>(dec->state, kav_h264_cabacRangeLps);
  for (const Bin &b : c.bins) {
    if (b.ctx == kBypass)
      enc->bypass(b.bin);
    else if (b.ctx == kTerm)
      enc->terminate(b.bin);
    else
      enc->decision(b.ctx, b.bin);
  }
  // A terminate bin of 1 closes the arithmetic code, so the bytes taken next are complete. It is
  // also the end-of-slice bin that the rows in sync read back.
  enc->terminate(1);
  std::vector<uint8_t> data = enc->out().bytes();
  const size_t n = data.size();
  // Eight zero bytes follow the data for reads that load ahead. The reader is still given n, so
  // the overrun check measures against the real end.
  data.resize(n + 8, 0);
  KavCMedia_H264Bits_t bits;
  KavCMedia_H264Bits_init(&bits, data.data(), n);
  KavCMedia_H264Cabac_initEngine(dec.get(), &bits);
  EXPECT_EQ(c.read(dec.get()), c.expected);
  // The I_PCM rows have already read a terminate bin of 1, and the runaway rows stop with bins
  // left over, so neither has an end-of-slice bin next.
  if (c.endsInSync) {
    EXPECT_EQ(KavCMedia_H264MbCabac_endOfSlice(dec.get()), 1);
    // The engine reads ahead of the bins it has returned; the reader's position has to be brought
    // in line before it is tested for an overrun.
    KavCMedia_H264Cabac_syncBits(dec.get());
    EXPECT_FALSE(KavCMedia_H264Bits_overrun(&bits));
  }
}

// Bins written with the contexts the standard assigns, read back by the
// syntax element decoders: each binarisation tree and context choice.
TEST(KavCMediaH264CabacMb, BinarisationTable) {
  // Neighbours for the context choices. A cbp holds four luma bits below the chroma pattern: 47
  // and 0x2f are the same value, all luma blocks coded and chroma 2, while 0x10 is no luma and
  // chroma 1.
  const Nb i16(KAV_H264_MB_I16X16), i4(KAV_H264_MB_I4X4),
      pcm(KAV_H264_MB_IPCM, 47);
  const Nb pskip(KAV_H264_MB_PSKIP, 0, true), p16(KAV_H264_MB_P16X16, 0x2f);
  const Nb chroma1(KAV_H264_MB_P16X16, 0x10);
  const Nb t8(KAV_H264_MB_P16X16, 1, false, true),
      bskip(KAV_H264_MB_BSKIP, 0, true);
  const Nb iPred(KAV_H264_MB_I4X4, 0, false, false, 2);
  // The lambdas from here on build readers for the table. They capture neighbour pointers by
  // value, so the records above must outlive the runs at the end of the test.
  auto mbI = [](const MbInfo *a, const MbInfo *b) {
    return [a, b](KavCMedia_H264Cabac_t *c) {
      return KavCMedia_H264MbCabac_mbTypeI(c, a, b);
    };
  };
  auto mbP = [](KavCMedia_H264Cabac_t *c) {
    return KavCMedia_H264MbCabac_mbTypeP(c);
  };
  auto mbB = [](const MbInfo *a, const MbInfo *b) {
    return [a, b](KavCMedia_H264Cabac_t *c) {
      return KavCMedia_H264MbCabac_mbTypeB(c, a, b);
    };
  };
  auto subP = [](KavCMedia_H264Cabac_t *c) {
    return KavCMedia_H264MbCabac_subMbTypeP(c);
  };
  auto subB = [](KavCMedia_H264Cabac_t *c) {
    return KavCMedia_H264MbCabac_subMbTypeB(c);
  };
  auto cbp = [](const MbInfo *a, const MbInfo *b, bool chroma) {
    return [a, b, chroma](KavCMedia_H264Cabac_t *c) {
      return int{KavCMedia_H264MbCabac_cbp(c, a, b, chroma)};
    };
  };
  auto qpd = [](bool prev) {
    return [prev](KavCMedia_H264Cabac_t *c) {
      return static_cast<int>(KavCMedia_H264MbCabac_qpDelta(c, prev));
    };
  };
  auto ref = [](int inc) {
    return [inc](KavCMedia_H264Cabac_t *c) {
      return KavCMedia_H264MbCabac_refIdx(c, inc);
    };
  };
  // One component of a pair whose other component is 0 from a sum of 0
  // (its one bin is added by xOnly / yOnly).
  auto mvd = [](int base, uint32_t sum, bool otherZero = true) {
    return [base, sum, otherZero](KavCMedia_H264Cabac_t *c) {
      // Starts at -1 so that a component the decoder fails to write is not mistaken for a decoded
      // 0.
      int32_t v[2] = {-1, -1};
      const bool x = base == CTX_MVD_X;
      KavCMedia_H264MbCabac_mvd(c, x ? sum : 0, x ? 0 : sum, v);
      // Not checked for the runaway suffix: the decoder gives up there in the middle of the bins,
      // and what the second component then reads has no defined value.
      if (otherZero) {
        EXPECT_EQ(v[x ? 1 : 0], 0);
      }
      return static_cast<int>(v[x ? 0 : 1]);
    };
  };
  // The x component is decoded before y, so the zero bin of the unused y goes last here, and the
  // one of the unused x goes first in yOnly.
  auto xOnly = [](std::vector<Bin> b) {
    b.push_back({CTX_MVD_Y, 0});
    return b;
  };
  auto yOnly = [](std::vector<Bin> b) {
    b.insert(b.begin(), Bin{CTX_MVD_X, 0});
    return b;
  };
  auto mvdPair = [](uint32_t sumX, uint32_t sumY) {
    return [sumX, sumY](KavCMedia_H264Cabac_t *c) {
      int32_t v[2] = {0, 0};
      KavCMedia_H264MbCabac_mvd(c, sumX, sumY, v);
      // Packs both components into the one int a row can expect: x -1 and y 3 give -1000 + 3 =
      // -997.
      return static_cast<int>(v[0] * 1000 + v[1]);
    };
  };
  auto mode = [](int pred) {
    return [pred](KavCMedia_H264Cabac_t *c) {
      return KavCMedia_H264MbCabac_intraMode(c, pred);
    };
  };
  auto chromaPred = [](const MbInfo *a, const MbInfo *b) {
    return [a, b](KavCMedia_H264Cabac_t *c) {
      return KavCMedia_H264MbCabac_chromaPredMode(c, a, b);
    };
  };
  auto skip = [](bool isB, const MbInfo *a, const MbInfo *b) {
    return [isB, a, b](KavCMedia_H264Cabac_t *c) {
      return KavCMedia_H264MbCabac_skipFlag(c, isB, a, b);
    };
  };
  auto tr8 = [](const MbInfo *a, const MbInfo *b) {
    return [a, b](KavCMedia_H264Cabac_t *c) {
      return KavCMedia_H264MbCabac_transform8x8(c, a, b);
    };
  };
  // The mvd prefix contexts after the first bin.
  auto mvdPrefix = [](int base, int first, int ones) {
    // Only the first bin depends on the neighbours' sum, through first; later ones have fixed
    // increments. With first 1 and ones 3 the bins are 1 at base+1, 1 at base+3, 1 at base+4 and 0
    // at base+5.
    std::vector<Bin> v{{base + first, 1}};
    static constexpr int kInc[8] = {3, 4, 5, 6, 6, 6, 6, 6};
    for (int i = 1; i < ones; ++i)
      v.push_back({base + kInc[i - 1], 1});
    // Nine ones are the longest prefix and have no closing zero; the suffix follows directly.
    if (ones < 9)
      v.push_back({base + kInc[ones - 1], 0});
    return v;
  };
  // Expected values follow from the bins. I_16x16 is 1 + 12 if luma is coded + 4 * chroma + mode,
  // so luma, chroma 2 and mode 2 give 23; P slices add 5 and B slices 23. In "mvd -29" the prefix
  // gives 9, the suffix bins 1 0 give 8 and a width of four bits, 1100 gives 12, and the last bin
  // is the sign. In "cbp, no neighbours" luma bits 1 0 1 1, lowest block first, make 13, and
  // chroma 2 adds 32 for 45.
  const std::vector<Case> cases = {
      {"I: left I_16x16, above missing: ctx 4, I_NxN",
       {{4, 0}},
       mbI(&i16.m, nullptr),
       0,
       true},
      {"I: both I_NxN: ctx 3", {{3, 0}}, mbI(&i4.m, &i4.m), 0, true},
      {"I: both I_16x16: ctx 5", {{5, 0}}, mbI(&i16.m, &i16.m), 0, true},
      {"I: I_PCM", {{3, 1}, {kTerm, 1}}, mbI(nullptr, nullptr), 25, false},
      {"I: I_16x16 luma, chroma 2, mode 2",
       {{3, 1}, {kTerm, 0}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 0}},
       mbI(nullptr, nullptr),
       23,
       true},
      {"I: I_16x16 chroma 0, mode 1",
       {{3, 1}, {kTerm, 0}, {6, 0}, {7, 0}, {9, 0}, {10, 1}},
       mbI(nullptr, nullptr),
       2,
       true},
      {"I: I_16x16 chroma 1, mode 3",
       {{3, 1}, {kTerm, 0}, {6, 0}, {7, 1}, {8, 0}, {9, 1}, {10, 1}},
       mbI(nullptr, nullptr),
       8,
       true},
      {"P: 0 0 0 P_L0_16x16", {{14, 0}, {15, 0}, {16, 0}}, mbP, 0, true},
      {"P: 0 0 1 P_8x8", {{14, 0}, {15, 0}, {16, 1}}, mbP, 3, true},
      {"P: 0 1 0 P_8x16", {{14, 0}, {15, 1}, {17, 0}}, mbP, 2, true},
      {"P: 0 1 1 P_16x8", {{14, 0}, {15, 1}, {17, 1}}, mbP, 1, true},
      {"P: intra I_NxN", {{14, 1}, {17, 0}}, mbP, 5, true},
      {"P: intra I_PCM", {{14, 1}, {17, 1}, {kTerm, 1}}, mbP, 30, false},
      {"P: intra I_16x16 luma, chroma 2, mode 3",
       {{14, 1},
        {17, 1},
        {kTerm, 0},
        {18, 1},
        {19, 1},
        {19, 1},
        {20, 1},
        {20, 1}},
       mbP,
       5 + 24,
       true},
      {"P: intra I_16x16 chroma 1, mode 0",
       {{14, 1},
        {17, 1},
        {kTerm, 0},
        {18, 0},
        {19, 1},
        {19, 0},
        {20, 0},
        {20, 0}},
       mbP,
       5 + 5,
       true},
      {"B: direct, neighbours skipped: ctx 27",
       {{27, 0}},
       mbB(&bskip.m, &bskip.m),
       0,
       true},
      {"B: direct, neighbours coded: ctx 29",
       {{29, 0}},
       mbB(&p16.m, &p16.m),
       0,
       true},
      {"B: L1_16x16",
       {{27, 1}, {30, 0}, {32, 1}},
       mbB(nullptr, nullptr),
       2,
       true},
      {"B: h 0 -> Bi_16x16",
       {{27, 1}, {30, 1}, {31, 0}, {32, 0}, {32, 0}, {32, 0}},
       mbB(nullptr, nullptr),
       3,
       true},
      {"B: h 7",
       {{27, 1}, {30, 1}, {31, 0}, {32, 1}, {32, 1}, {32, 1}},
       mbB(nullptr, nullptr),
       10,
       true},
      {"B: h 9 + 1",
       {{27, 1}, {30, 1}, {31, 1}, {32, 0}, {32, 0}, {32, 1}, {32, 1}},
       mbB(nullptr, nullptr),
       15,
       true},
      {"B: h 12 + 1",
       {{27, 1}, {30, 1}, {31, 1}, {32, 1}, {32, 0}, {32, 0}, {32, 1}},
       mbB(nullptr, nullptr),
       21,
       true},
      {"B: h 13 -> intra I_NxN at 32",
       {{27, 1}, {30, 1}, {31, 1}, {32, 1}, {32, 0}, {32, 1}, {32, 0}},
       mbB(nullptr, nullptr),
       23,
       true},
      {"B: h 13 -> intra I_16x16",
       {{27, 1},
        {30, 1},
        {31, 1},
        {32, 1},
        {32, 0},
        {32, 1},
        {32, 1},
        {kTerm, 0},
        {33, 1},
        {34, 0},
        {35, 1},
        {35, 0}},
       mbB(nullptr, nullptr),
       23 + 1 + 2 + 12,
       true},
      {"B: h 14 -> L1_L0_8x16",
       {{27, 1}, {30, 1}, {31, 1}, {32, 1}, {32, 1}, {32, 0}},
       mbB(nullptr, nullptr),
       11,
       true},
      {"B: h 15 -> B_8x8",
       {{27, 1}, {30, 1}, {31, 1}, {32, 1}, {32, 1}, {32, 1}},
       mbB(nullptr, nullptr),
       22,
       true},
      {"P sub 8x8", {{21, 1}}, subP, 0, true},
      {"P sub 8x4", {{21, 0}, {22, 0}}, subP, 1, true},
      {"P sub 4x8", {{21, 0}, {22, 1}, {23, 1}}, subP, 2, true},
      {"P sub 4x4", {{21, 0}, {22, 1}, {23, 0}}, subP, 3, true},
      {"B sub direct", {{36, 0}}, subB, 0, true},
      {"B sub L1_8x8", {{36, 1}, {37, 0}, {39, 1}}, subB, 2, true},
      {"B sub 5", {{36, 1}, {37, 1}, {38, 0}, {39, 1}, {39, 0}}, subB, 5, true},
      {"B sub 10",
       {{36, 1}, {37, 1}, {38, 1}, {39, 0}, {39, 1}, {39, 1}},
       subB,
       10,
       true},
      {"B sub 12",
       {{36, 1}, {37, 1}, {38, 1}, {39, 1}, {39, 1}},
       subB,
       12,
       true},
      {"cbp, no neighbours, chroma 2",
       {{73, 1}, {73, 0}, {73, 1}, {75, 1}, {77, 1}, {81, 1}},
       cbp(nullptr, nullptr, true),
       45,
       true},
      {"cbp without chroma",
       {{73, 1}, {73, 0}, {73, 1}, {75, 1}},
       cbp(nullptr, nullptr, false),
       13,
       true},
      {"cbp, skipped neighbours count as not coded",
       {{76, 0}, {76, 0}, {76, 0}, {76, 0}, {77, 0}},
       cbp(&pskip.m, &pskip.m, true),
       0,
       true},
      {"cbp, PCM neighbours",
       {{73, 0}, {74, 0}, {75, 0}, {76, 0}, {80, 1}, {84, 0}},
       cbp(&pcm.m, &pcm.m, true),
       16,
       true},
      {"cbp, uncoded luma and chroma 1 beside: the second chroma bin sees "
       "no neighbour",
       {{76, 0}, {76, 0}, {76, 0}, {76, 0}, {80, 1}, {81, 1}},
       cbp(&chroma1.m, &chroma1.m, true),
       32,
       true},
      {"cbp, coded neighbours with chroma 2",
       {{73, 1}, {73, 1}, {73, 1}, {73, 1}, {80, 1}, {84, 1}},
       cbp(&p16.m, &p16.m, true),
       47,
       true},
      {"qp delta 1 1 0 -> -1",
       {{60, 1}, {62, 1}, {63, 0}},
       qpd(false),
       -1,
       true},
      {"qp delta 1 0 -> +1", {{60, 1}, {62, 0}}, qpd(false), 1, true},
      {"qp delta after a non-zero one",
       {{61, 1}, {62, 1}, {63, 1}, {63, 0}},
       qpd(true),
       2,
       true},
      {"qp delta 0", {{60, 0}}, qpd(false), 0, true},
      {"qp delta run too long", cat({{60, 1}, {62, 1}}, repeat(63, 1, 200)),
       qpd(false), 100, false},
      {"ref_idx 2", {{54, 1}, {58, 1}, {59, 0}}, ref(0), 2, true},
      {"ref_idx 0 with inc 3", {{57, 0}}, ref(3), 0, true},
      {"ref_idx 1 with inc 1", {{55, 1}, {58, 0}}, ref(1), 1, true},
      {"ref_idx run capped", cat({{54, 1}, {58, 1}}, repeat(59, 1, 40)), ref(0),
       33, false},
      {"mvd 0, small sum", xOnly({{40, 0}}), mvd(CTX_MVD_X, 2), 0, true},
      {"mvd -1, middle sum",
       xOnly({{41, 1}, {43, 0}, {kBypass, 1}}),
       mvd(CTX_MVD_X, 3),
       -1,
       true},
      {"mvd +3 vertical, sum 32",
       yOnly(cat(mvdPrefix(CTX_MVD_Y, 1, 3), {{kBypass, 0}})),
       mvd(CTX_MVD_Y, 32), 3, true},
      {"mvd 8: prefix stops before the limit",
       xOnly(cat(mvdPrefix(CTX_MVD_X, 2, 8), {{kBypass, 0}})),
       mvd(CTX_MVD_X, 33), 8, true},
      {"mvd 9: full prefix, empty suffix",
       xOnly(cat(mvdPrefix(CTX_MVD_X, 2, 9), {{kBypass, 0},
                                              {kBypass, 0},
                                              {kBypass, 0},
                                              {kBypass, 0},
                                              {kBypass, 0}})),
       mvd(CTX_MVD_X, 300), 9, true},
      {"mvd -29: suffix 20 in UEG3",
       yOnly(cat(mvdPrefix(CTX_MVD_Y, 0, 9), {{kBypass, 1},
                                              {kBypass, 0},
                                              {kBypass, 1},
                                              {kBypass, 1},
                                              {kBypass, 0},
                                              {kBypass, 0},
                                              {kBypass, 1}})),
       mvd(CTX_MVD_Y, 0), -29, true},
      {"mvd with a runaway suffix reads as 0",
       cat(mvdPrefix(CTX_MVD_X, 0, 9), repeat(kBypass, 1, 30)),
       mvd(CTX_MVD_X, 0, false), 0, false},
      {"mvd pair: x -1 from a middle sum, y +3 from a large one, each with "
       "its own contexts",
       cat({{41, 1}, {43, 0}, {kBypass, 1}},
           cat(mvdPrefix(CTX_MVD_Y, 2, 3), {{kBypass, 0}})),
       mvdPair(3, 40), -1000 + 3, true},
      {"intra mode = predicted", {{68, 1}}, mode(2), 2, true},
      {"intra mode rem 5 above predicted 2",
       {{68, 0}, {69, 1}, {69, 0}, {69, 1}},
       mode(2),
       6,
       true},
      {"intra mode rem 1 below predicted 2",
       {{68, 0}, {69, 1}, {69, 0}, {69, 0}},
       mode(2),
       1,
       true},
      {"chroma pred 3",
       {{64, 1}, {67, 1}, {67, 1}},
       chromaPred(nullptr, nullptr),
       3,
       true},
      {"chroma pred 1, one neighbour with a mode",
       {{65, 1}, {67, 0}},
       chromaPred(&iPred.m, &p16.m),
       1,
       true},
      {"chroma pred 0, PCM neighbours do not count",
       {{64, 0}},
       chromaPred(&pcm.m, &pcm.m),
       0,
       true},
      {"P skip, left coded, above missing: ctx 12",
       {{12, 1}},
       skip(false, &p16.m, nullptr),
       1,
       true},
      {"P skip, both skipped: ctx 11",
       {{11, 0}},
       skip(false, &pskip.m, &pskip.m),
       0,
       true},
      {"B skip, both coded: ctx 26",
       {{26, 1}},
       skip(true, &p16.m, &p16.m),
       1,
       true},
      {"transform 8x8, left 8x8: ctx 400",
       {{400, 1}},
       tr8(&t8.m, &p16.m),
       1,
       true},
      {"transform 8x8, both: ctx 401", {{401, 0}}, tr8(&t8.m, &t8.m), 0, true},
  };
  // Each row runs with four sets of initial states, at qp 26, 29, 32 and 35. Two contexts that
  // happen to share a state in one set, which would hide a mix-up, can differ in another.
  for (int initType = 0; initType < 4; ++initType)
    for (const Case &c : cases)
      runCase(c, initType, 26 + 3 * initType);
}

} // namespace

// --- Truncated arithmetic-coded B slices -----------------------------------

namespace {

// slice_type of the first slice NAL (type 1) at or after `from`, or -1.
int firstSliceType(const uint8_t *d, size_t n, size_t *nalStart) {
  // Stopping at i + 4 < n leaves at least one byte after the NAL header. A four-byte start code
  // matches on its last three bytes: in 0 0 0 1 0x41 the match is at i = 1 and nalStart becomes 4,
  // the header byte. Type 5 slices, those of IDR pictures, are passed over.
  for (size_t i = 0; i + 4 < n; ++i) {
    if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1 || (d[i + 3] & 31) != 1)
      continue;
    // first_mb_in_slice and slice_type, Exp-Golomb; both short here.
    size_t bit = (i + 4) * 8;
    // Counts leading zeros, skips the 1 and adds the bits after it: 00101 has two zeros and then
    // 01, so it gives 3 + 1 = 4. The limit of 16 zeros keeps the shift in range on any data.
    auto readUe = [&]() -> int {
      int zeros = 0;
      while (bit < n * 8 && ((d[bit >> 3] >> (7 - (bit & 7))) & 1) == 0 &&
             zeros < 16) {
        ++zeros;
        ++bit;
      }
      ++bit;
      int v = 0;
      for (int k = 0; k < zeros && bit < n * 8; ++k, ++bit)
        v = (v << 1) | ((d[bit >> 3] >> (7 - (bit & 7))) & 1);
      return (1 << zeros) - 1 + v;
    };
    // The value of first_mb_in_slice is not needed, but reading it moves bit on to slice_type.
    readUe();
    *nalStart = i + 3;
    // Slice types 5 to 9 mean the same as 0 to 4, with the added promise that the whole picture
    // uses that type, so 6 also counts as B, which is 1.
    return readUe() % 5;
  }
  return -1;
}

// Owns the depacketizer's array. A failed ASSERT returns from the test at once, and the destructor
// still frees the packets.
struct PacketList {
  KavCMedia_Packet_t **p = nullptr;
  uint32_t n = 0;
  ~PacketList() { KavCMedia_H264Depacketizer_freePackets(&p, n); }
};

} // namespace

// A B slice cut short decodes its whole macroblocks up to the cut and leaves
// the rest, including the macroblock it was reading, unmarked for
// concealment; the stream goes on with every picture output.
TEST(KavCMediaH264CabacMb, TruncatedBSlicesAreConcealed) {
  if (!kavtest::sharedDataAvailable())
    GTEST_SKIP() << "shared test data absent";
  std::vector<uint8_t> stream;
  ASSERT_TRUE(kavtest::readFile(
      kavtest::sharedDataPath("h264/x264_cabac_main_bpyramid.264"), &stream));
  PacketList pk;
  ASSERT_EQ(KavCMedia_H264Depacketizer_depacketize(stream.data(), stream.size(),
                                                   &pk.p, &pk.n),
            KAV_OK);
  // pk.n stands for "none found". It also ends the search below, since the loop runs only while
  // damaged still has that value, so the first matching packet is kept.
  uint32_t damaged = pk.n;
  size_t nalStart = 0;
  for (uint32_t i = 0; i < pk.n && damaged == pk.n; ++i)
    if (firstSliceType(KavCMedia_Packet_getDataConst(pk.p[i]),
                       KavCMedia_Packet_getSize(pk.p[i]), &nalStart) == 1)
      damaged = i;
  ASSERT_LT(damaged, pk.n) << "no B slice";

  // Decodes the stream with packet `damaged` cut to `keep` bytes; returns
  // the frames output and checks the damaged picture right after its packet.
  auto run = [&](size_t keep, kav_c_status_t *damagedSt) {
    KavCMedia_H264Decoder_t *d = nullptr;
    EXPECT_EQ(KavCMedia_H264Decoder_create(&d), KAV_OK);
    // One thread, so that no other decoding thread is at work on the picture whose macroblock
    // records are inspected right after the packet.
    KavCMedia_H264Engine_setThreadCount(d->engine, 1);
    uint32_t frames = 0;
    // Takes over descriptor 2, standard error, until the lambda returns, so messages about the cut
    // slice stay out of the test's output.
    kavtest::CaptureFd quiet(2);
    for (uint32_t i = 0; i < pk.n; ++i) {
      // A copy per packet: the cut must not change the list, which later runs decode again. The
      // vector is declared before the wrapped packet and outlives its release below.
      std::vector<uint8_t> bytes(
          KavCMedia_Packet_getDataConst(pk.p[i]),
          KavCMedia_Packet_getDataConst(pk.p[i]) +
              KavCMedia_Packet_getSize(pk.p[i]));
      if (i == damaged)
        bytes.resize(keep);
      KavCMedia_Packet_t *p = nullptr;
      EXPECT_EQ(KavCMedia_Packet_wrap(KAV_MEDIA_IMAGE_FRAME_KIND_VIDEO,
                                      KAV_MEDIA_CODEC_TYPE_H264, bytes.data(),
                                      bytes.size(), nullptr, nullptr, &p),
                KAV_OK);
      KavCMedia_ImageFrame_t **out = nullptr;
      uint32_t n = 0;
      const kav_c_status_t st = KavCMedia_H264Decoder_decodePacket(d, p, &out, &n);
      frames += n;
      KavCMedia_H264Decoder_freeFrames(&out, n);
      KavCMedia_Packet_release(&p);
      if (i == damaged) {
        *damagedSt = st;
        // This has to be looked at before the next packet is decoded, as the engine's current
        // picture can change with it.
        const KavCMedia_H264Picture_t *cur = d->engine->cur;
        // The run with the whole packet is the baseline and has nothing missing, so these checks
        // are only for real cuts.
        if (keep < KavCMedia_Packet_getSize(pk.p[i])) {
          EXPECT_NE(cur, nullptr);
          // ASSERT cannot be used in a lambda that returns a value, so the null case is recorded
          // by EXPECT and then guarded by hand.
          if (cur != nullptr) {
            const uint32_t total = cur->widthMbs * cur->heightMbs;
            EXPECT_LT(cur->mbsDecoded, total);
            uint32_t marked = 0;
            // A sliceNum of -1 marks a macroblock that no slice has decoded. Counting the others
            // and comparing with mbsDecoded shows that the two records agree, and that the
            // macroblock being read at the cut was not marked too early.
            for (uint32_t m = 0; m < total; ++m)
              marked += cur->mbs[m].sliceNum.load() != -1 ? 1u : 0u;
            EXPECT_EQ(marked, cur->mbsDecoded);
          }
        }
      }
    }
    KavCMedia_ImageFrame_t **out = nullptr;
    uint32_t n = 0;
    // Pictures held back for output order come out only here, so the frame count is complete after
    // the flush.
    EXPECT_EQ(KavCMedia_H264Decoder_flush(d, &out, &n), KAV_OK);
    frames += n;
    KavCMedia_H264Decoder_freeFrames(&out, n);
    KavCMedia_H264Decoder_destroy(&d);
    return frames;
  };
  const size_t size = KavCMedia_Packet_getSize(pk.p[damaged]);
  kav_c_status_t st = KAV_OK;
  // The undamaged run comes first: its frame count is what each cut run must reach as well.
  const uint32_t whole = run(size, &st);
  EXPECT_EQ(st, KAV_OK);
  EXPECT_EQ(whole, 20u);
  // Cuts from just after the slice header's first bytes to just before the end.
  const size_t sliceBytes = size - nalStart;
  for (size_t keep : {nalStart + 8, nalStart + sliceBytes / 8,
                      nalStart + sliceBytes / 2, nalStart + sliceBytes * 7 / 8,
                      size - 2}) {
    SCOPED_TRACE(keep);
    // The error belongs to the damaged packet alone: that call reports KAV_ERR, yet the number of
    // frames output over the whole stream stays the same.
    EXPECT_EQ(run(keep, &st), whole);
    EXPECT_EQ(st, KAV_ERR);
  }
}

// Small streams of every cabac_init_idc with B pyramids, 8x8 transforms,
// weighted prediction and several references (tools/make-cabac-idc-fixtures.sh)
// decode to ffmpeg's pictures: a wrong initial context of any idc that these
// syntax elements use desynchronises the slice.
TEST(KavCMediaH264CabacMb, EveryInitIdcMatchesTheReferenceDecoder) {
  std::vector<std::vector<std::string>> rows;
  ASSERT_TRUE(kavtest::readTable(
      kavtest::sourcePath("tests/data/h264/cabac_idc.tsv"), &rows));
  for (const auto &r : rows) {
    // Columns are file name, frame count and MD5 of the output; a short row would make the
    // indexing below invalid.
    ASSERT_GE(r.size(), 3u);
    SCOPED_TRACE(r[0]);
    kavtool::Md5Sink sink;
    const kavtool::DecodeResult res = kavh264test::decodeQuietly(
        kavtest::sourcePath("tests/data/h264/" + r[0]), {}, &sink);
    EXPECT_EQ(res.worst, KAV_OK);
    // The table holds text, so the count is turned into text rather than the column parsed.
    EXPECT_EQ(std::to_string(res.frames), r[1]);
    EXPECT_EQ(sink.hex(), r[2]);
  }
  // Without this, an empty or shortened table would pass with little or nothing decoded.
  EXPECT_EQ(rows.size(), 6u);
}

// --- Macroblock syntax from random bins against a bin-by-bin model ---------

namespace {

// Each element as the syntax writes it, every bin through the engine
// record's single operations, with its contexts worked out from the
// neighbour records by the conditions as written. The readers keep the
// engine in registers, step context pointers and keep runs of one context
// in registers: they must leave the engine exactly where the model does.
struct Model {
  KavCMedia_H264Cabac_t *c;
  // Reads one bin and also adapts the state of that context, so a call made too often or in
  // another order changes what follows.
  int d(int ctx) { return KavCMedia_H264Cabac_decision(c, ctx); }
  int b() { return KavCMedia_H264Cabac_bypass(c); }

  // The increment of the first bin comes from the sum: 0 below 3, 1 from 3 to 32, 2 above. The
  // first entry of kInc is therefore unused. Bins 1 1 1 0 give 3, and then one bypass bin gives
  // the sign.
  int32_t mvdComponent(int base, uint32_t sum) {
    static constexpr int kInc[9] = {0, 3, 4, 5, 6, 6, 6, 6, 6};
    int32_t v = 0;
    for (int bin = 0; bin < 9; ++bin) {
      const int inc = bin > 0 ? kInc[bin] : (sum < 3 ? 0 : sum > 32 ? 2 : 1);
      if (!d(base + inc))
        break;
      ++v;
    }
    // Zero has no sign bin; reading one here would shift everything after it.
    if (v == 0)
      return 0;
    if (v == 9) {
      // UEG3 suffix: a unary part of k-steps, then k bits.
      int k = 3, ones = 0;
      // Each 1 adds the current step and doubles the next, starting at 8. After 1 0 the value is 9
      // + 8 = 17 and k is 4, so four more bits follow, highest first; 1100 makes it 29.
      while (b()) {
        v += int32_t{1} << k;
        ++k;
        // Gives up at the 22nd one, which also keeps the sum well inside 32 bits. The low bits and
        // the sign stay unread, and the decoder under test must stop at this very bin to remain
        // level with the model.
        if (++ones == 22)
          return 0;
      }
      for (int i = k - 1; i >= 0; --i)
        v += b() << i;
    }
    return b() ? -v : v;
  }

  int32_t qpDelta(bool prev) {
    int32_t k = 0;
    for (int bin = 0;; ++bin) {
      // The first bin's context depends on whether the previous delta was non-zero, the second has
      // its own, and the rest share one.
      if (!d(CTX_QP_DELTA + (bin == 0 ? (prev ? 1 : 0) : bin == 1 ? 2 : 3)))
        break;
      // 105 ones in a row end the run. The longest accepted run, 104, maps to -52 and 103 maps to
      // 52, so 100 cannot be confused with a decoded delta.
      if (++k > 104)
        return 100;
    }
    // Unary counts alternate in sign: 1, 2, 3, 4 become +1, -1, +2, -2.
    return (k & 1) ? (k + 1) / 2 : -(k / 2);
  }

  // condTermFlagN of the luma prefix for 8x8 block b8 of neighbour n.
  static int lumaCond(const MbInfo *n, int b8) {
    // The condition is 1 for "not coded". A missing neighbour and I_PCM both count as coded,
    // whatever their cbp says, and a skipped macroblock counts as not coded even if its cbp has
    // bits set.
    if (n == nullptr || n->type == KAV_H264_MB_IPCM)
      return 0;
    if (!n->skip && ((n->cbp >> b8) & 1) != 0)
      return 0;
    return 1;
  }
  // condTermFlagN of chroma bin binIdx.
  static int chromaCond(const MbInfo *n, int binIdx) {
    // The sense is the reverse of luma: 1 means that chroma is coded. A missing or skipped
    // neighbour gives 0, and I_PCM gives 1 for both bins.
    if (n == nullptr || n->skip)
      return 0;
    if (n->type == KAV_H264_MB_IPCM)
      return 1;
    const int pattern = n->cbp >> 4;
    // The first bin asks whether the neighbour has any chroma coefficients, the second whether it
    // has pattern 2, which includes AC.
    return (binIdx == 0 ? pattern != 0 : pattern == 2) ? 1 : 0;
  }
  // The left neighbour is given per 8x8 row, as the two rows can border different macroblocks and
  // blocks. The chroma bins use mbA instead, one left neighbour for the whole macroblock.
  int cbp(const MbInfo *const left[2], const uint8_t leftB8[2],
          const MbInfo *mbA, const MbInfo *mbB, bool withChroma) {
    int luma = 0;
    for (int b8 = 0; b8 < 4; ++b8) {
      const int col = b8 & 1, row = b8 >> 1;
      // Blocks run 0 1 over 2 3. Those in the right column have their left neighbour inside this
      // macroblock, so the bit just decoded is used: block 3 looks at bit 2. The lower row does
      // the same upwards, and the upper row looks at blocks 2 and 3 of the macroblock above.
      const int a = col == 1 ? ((luma >> (b8 - 1)) & 1) == 0
                             : lumaCond(left[row], leftB8[row]);
      const int bb = row == 1 ? ((luma >> (b8 - 2)) & 1) == 0
                              : lumaCond(mbB, 2 + col);
      luma |= d(CTX_CBP_LUMA + a + 2 * bb) << b8;
    }
    if (!withChroma)
      return luma;
    int pattern = 0;
    // A first bin of 0 means no chroma and no second bin. Otherwise the second chooses between 1
    // and 2, with its own contexts four further on.
    if (d(CTX_CBP_CHROMA + chromaCond(mbA, 0) + 2 * chromaCond(mbB, 0)))
      pattern = 1 + d(CTX_CBP_CHROMA + 4 + chromaCond(mbA, 1) +
                      2 * chromaCond(mbB, 1));
    return luma | pattern << 4;
  }
  int skip(bool isB, const MbInfo *a, const MbInfo *bb) {
    // Counts the neighbours that exist and are not skipped, so the increment is 0, 1 or 2.
    const int inc = (a != nullptr && !a->skip) + (bb != nullptr && !bb->skip);
    return d((isB ? CTX_MB_SKIP_B : CTX_MB_SKIP_P) + inc);
  }
};

// Fills the buffer in runs of 1 to 16 bytes: two kinds in five are 0xFF, one is zero and two are
// noise. Plain noise would seldom hold the long equal stretches that drive unary runs to their
// limits.
std::vector<uint8_t> randomBins(std::mt19937 &rng, size_t size) {
  std::vector<uint8_t> d(size);
  // The inner loop advances i; a run is cut to what is left, so the last one ends exactly at size.
  for (size_t i = 0; i < size;) {
    const uint32_t kind = static_cast<uint32_t>(rng() % 5);
    const size_t run =
        std::min(size - i, static_cast<size_t>(1 + rng() % 16));
    for (size_t j = 0; j < run; ++j, ++i)
      d[i] = kind < 2 ? 0xFF : kind == 2 ? 0x00 : static_cast<uint8_t>(rng());
  }
  return d;
}

} // namespace

// Two engines start on the same bytes with the same states. The model reads an element bin by bin,
// the production reader reads it its own way, and value, engine and states must then agree. No
// encoder is involved, so bin strings that no valid stream holds are covered too.
TEST(KavCMediaH264CabacMb, ElementsFromRandomBinsMatchTheBinByBinModel) {
  std::mt19937 rng(4711);
  // Neighbours of every kind the contexts tell apart.
  std::deque<Nb> pool;
  // Steps of 5 give ten values from 0 to 45 with mixed luma bits and all three chroma patterns: up
  // to 15 is pattern 0, 20 to 30 is 1, and 35 to 45 is 2.
  for (uint8_t cbp = 0; cbp < 48; cbp = static_cast<uint8_t>(cbp + 5))
    pool.emplace_back(KAV_H264_MB_P16X16, cbp);
  pool.emplace_back(KAV_H264_MB_PSKIP, 0, true);
  pool.emplace_back(KAV_H264_MB_BSKIP, 0, true);
  // The cbp is 0 on purpose of the check: a reader that looked at it, and not at the type, would
  // take I_PCM for uncoded.
  pool.emplace_back(KAV_H264_MB_IPCM, 0);
  pool.emplace_back(KAV_H264_MB_I16X16, 0x2F);
  pool.emplace_back(KAV_H264_MB_I4X4, 0x1A);
  auto pick = [&]() -> const MbInfo * {
    // Two of the 17 outcomes fall past the pool and stand for a missing neighbour.
    const size_t i = rng() % (pool.size() + 2);
    return i < pool.size() ? &pool[i].m : nullptr;
  };
  int kinds[5] = {};
  int ended = 0;
  for (int round = 0; round < 1500; ++round) {
    // Every fifth round has only 1 to 6 bytes, so its elements run past the end into the padding;
    // the others have 8 to 127.
    const size_t size = round % 5 == 0 ? 1 + rng() % 6 : 8 + rng() % 120;
    std::vector<uint8_t> data = randomBins(rng, size);
    data.resize(size + 8, 0);
    // Each engine moves its own reader, so the final positions can be compared.
    KavCMedia_H264Bits_t bits{}, modelBits{};
    auto dec = std::make_unique<KavCMedia_H264Cabac_t>();
    auto model = std::make_unique<KavCMedia_H264Cabac_t>();
    KavCMedia_H264Bits_init(&bits, data.data(), size);
    KavCMedia_H264Bits_init(&modelBits, data.data(), size);
    KavCMedia_H264Cabac_initEngine(dec.get(), &bits);
    KavCMedia_H264Cabac_initEngine(model.get(), &modelBits);
    // States of any value, in some rounds all with one MPS: over runs of
    // ones these read long unary runs and escapes.
    const uint32_t mps = static_cast<uint32_t>(round % 3);
    for (int i = 0; i < 1024; ++i) {
      // Values stop at 125, which is state index 62 with the most probable symbol in the lowest
      // bit. Forcing that bit in two rounds of three keeps the random index and fixes only the
      // symbol.
      const uint32_t st = static_cast<uint32_t>(rng() % 126);
      dec->state[i] =
          static_cast<uint8_t>(mps == 2 ? st : (st & ~1u) | mps);
    }
    std::memcpy(model->state, dec->state, sizeof(model->state));
    Model m{model.get()};
    // Sixteen elements run on the same pair of engines, so a reader must also leave a state from
    // which the next one can go on.
    for (int n = 0; n < 16; ++n) {
      const int kind = static_cast<int>(rng() % 5);
      SCOPED_TRACE(testing::Message()
                   << "round " << round << " element " << n << " kind " << kind);
      // Both stay 0 for motion vectors, which compare their two components themselves, so the
      // shared check after the branches still holds.
      int want = 0, got = 0;
      if (kind == 0) {
        // The sums lie on both sides of each threshold, 2 and 3, 32 and 33, with a zero and a
        // large value added.
        const uint32_t sums[6] = {0, 2, 3, 32, 33, 510};
        const uint32_t sx = sums[rng() % 6], sy = sums[rng() % 6];
        // The model must finish all of x, suffix and sign included, before y, as both draw on one
        // engine.
        const int32_t wx = m.mvdComponent(CTX_MVD_X, sx);
        const int32_t wy = m.mvdComponent(CTX_MVD_Y, sy);
        int32_t v[2] = {0, 0};
        KavCMedia_H264MbCabac_mvd(dec.get(), sx, sy, v);
        ASSERT_EQ(v[0], wx);
        ASSERT_EQ(v[1], wy);
      } else if (kind == 1) {
        const bool prev = (rng() & 1) != 0;
        want = m.qpDelta(prev);
        got = KavCMedia_H264MbCabac_qpDelta(dec.get(), prev);
      } else if (kind == 2) {
        const MbInfo *a = pick(), *b = pick();
        const bool chroma = (rng() & 1) != 0;
        // The plain reader takes a single left macroblock. For the model that is the same record
        // in both rows, with blocks 1 and 3, its right column.
        const MbInfo *const left[2] = {a, a};
        const uint8_t leftB8[2] = {1, 3};
        want = m.cbp(left, leftB8, a, b, chroma);
        got = KavCMedia_H264MbCabac_cbp(dec.get(), a, b, chroma);
      } else if (kind == 3) {
        // A pair's left edge: each 8x8 row its own neighbour and block.
        // A missing neighbour's block index is whatever its lookup left.
        const MbInfo *const left[2] = {pick(), pick()};
        uint8_t leftB8[2];
        // Existing neighbours get block 1 or 3. For a missing one the index may be up to 255, and
        // the model returns before shifting by it, so a reader that uses it first would show up
        // here.
        for (int r = 0; r < 2; ++r)
          leftB8[r] = left[r] != nullptr
                          ? static_cast<uint8_t>(1 + 2 * (rng() & 1))
                          : static_cast<uint8_t>(rng());
        const MbInfo *a = pick(), *b = pick();
        const bool chroma = (rng() & 1) != 0;
        want = m.cbp(left, leftB8, a, b, chroma);
        got = KavCMedia_H264MbCabac_cbpPairs(dec.get(), left, leftB8, a, b,
                                             chroma);
      } else {
        const MbInfo *a = pick(), *b = pick();
        const bool isB = (rng() & 1) != 0;
        want = m.skip(isB, a, b);
        got = KavCMedia_H264MbCabac_skipFlag(dec.get(), isB, a, b);
      }
      ASSERT_EQ(got, want);
      // Brings bits.pos up to date for the comparison below. It happens between elements, so it
      // also checks that decoding can go on after a sync.
      KavCMedia_H264Cabac_syncBits(dec.get());
      ASSERT_EQ(dec->regs.range, model->regs.range);
      ASSERT_EQ(KavCMedia_H264Cabac_offset(dec.get()),
                KavCMedia_H264Cabac_offset(model.get()));
      ASSERT_EQ(bits.pos, modelBits.pos);
      // Compares the whole state table, so adapting a context that the element should not touch is
      // found as well as missing one.
      ASSERT_EQ(std::memcmp(dec->state, model->state, sizeof(model->state)),
                0);
      ++kinds[kind];
    }
    ended += KavCMedia_H264Bits_overrun(&bits) ? 1 : 0;
  }
  // 24000 elements over five kinds average 4800 each; the bound catches a change that would leave
  // a kind almost untested.
  for (int k = 0; k < 5; ++k)
    EXPECT_GT(kinds[k], 3000) << k;
  // The 300 short rounds should give most of these; the bound makes sure that reading past the end
  // is really exercised.
  EXPECT_GT(ended, 100);
}
