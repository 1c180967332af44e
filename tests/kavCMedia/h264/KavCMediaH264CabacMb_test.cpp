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

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kavh264test::CabacEncoder;
using MbInfo = KavCMedia_H264MbInfo_t;

constexpr int kBypass = -1;
constexpr int kTerm = -2;

struct Bin {
  int ctx; // a context, kBypass or kTerm
  int bin;
};

// A neighbour record with the fields the contexts read.
struct Nb {
  MbInfo m{};
  explicit Nb(uint8_t type, uint8_t cbp = 0, bool skip = false, bool t8 = false,
              uint8_t chromaPred = 0) {
    m.type = type;
    m.isIntra = type <= KAV_H264_MB_IPCM ? 1 : 0;
    m.cbp = cbp;
    m.skip = skip ? 1 : 0;
    m.transform8x8 = t8 ? 1 : 0;
    m.chromaPredMode = chromaPred;
  }
};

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

void runCase(const Case &c, int initType, int qp) {
  SCOPED_TRACE(c.what);
  auto dec = std::make_unique<KavCMedia_H264Cabac_t>();
  KavCMedia_H264Cabac_initContexts(dec.get(), initType, qp);
  auto enc = std::make_unique<CabacEncoder>(dec->state, kav_h264_cabacRangeLps);
  for (const Bin &b : c.bins) {
    if (b.ctx == kBypass)
      enc->bypass(b.bin);
    else if (b.ctx == kTerm)
      enc->terminate(b.bin);
    else
      enc->decision(b.ctx, b.bin);
  }
  enc->terminate(1);
  std::vector<uint8_t> data = enc->out().bytes();
  const size_t n = data.size();
  data.resize(n + 8, 0);
  KavCMedia_H264Bits_t bits;
  KavCMedia_H264Bits_init(&bits, data.data(), n);
  KavCMedia_H264Cabac_initEngine(dec.get(), &bits);
  EXPECT_EQ(c.read(dec.get()), c.expected);
  if (c.endsInSync) {
    EXPECT_EQ(KavCMedia_H264MbCabac_endOfSlice(dec.get()), 1);
    KavCMedia_H264Cabac_syncBits(dec.get());
    EXPECT_FALSE(KavCMedia_H264Bits_overrun(&bits));
  }
}

// Bins written with the contexts the standard assigns, read back by the
// syntax element decoders: each binarisation tree and context choice.
TEST(KavCMediaH264CabacMb, BinarisationTable) {
  const Nb i16(KAV_H264_MB_I16X16), i4(KAV_H264_MB_I4X4),
      pcm(KAV_H264_MB_IPCM, 47);
  const Nb pskip(KAV_H264_MB_PSKIP, 0, true), p16(KAV_H264_MB_P16X16, 0x2f);
  const Nb chroma1(KAV_H264_MB_P16X16, 0x10);
  const Nb t8(KAV_H264_MB_P16X16, 1, false, true),
      bskip(KAV_H264_MB_BSKIP, 0, true);
  const Nb iPred(KAV_H264_MB_I4X4, 0, false, false, 2);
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
  auto mvd = [](int base, uint32_t sum) {
    return [base, sum](KavCMedia_H264Cabac_t *c) {
      return static_cast<int>(KavCMedia_H264MbCabac_mvd(c, base, sum));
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
    std::vector<Bin> v{{base + first, 1}};
    static constexpr int kInc[8] = {3, 4, 5, 6, 6, 6, 6, 6};
    for (int i = 1; i < ones; ++i)
      v.push_back({base + kInc[i - 1], 1});
    if (ones < 9)
      v.push_back({base + kInc[ones - 1], 0});
    return v;
  };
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
      {"mvd 0, small sum", {{40, 0}}, mvd(CTX_MVD_X, 2), 0, true},
      {"mvd -1, middle sum",
       {{41, 1}, {43, 0}, {kBypass, 1}},
       mvd(CTX_MVD_X, 3),
       -1,
       true},
      {"mvd +3 vertical, sum 32",
       cat(mvdPrefix(CTX_MVD_Y, 1, 3), {{kBypass, 0}}), mvd(CTX_MVD_Y, 32), 3,
       true},
      {"mvd 8: prefix stops before the limit",
       cat(mvdPrefix(CTX_MVD_X, 2, 8), {{kBypass, 0}}), mvd(CTX_MVD_X, 33), 8,
       true},
      {"mvd 9: full prefix, empty suffix",
       cat(mvdPrefix(CTX_MVD_X, 2, 9), {{kBypass, 0},
                                        {kBypass, 0},
                                        {kBypass, 0},
                                        {kBypass, 0},
                                        {kBypass, 0}}),
       mvd(CTX_MVD_X, 300), 9, true},
      {"mvd -29: suffix 20 in UEG3",
       cat(mvdPrefix(CTX_MVD_Y, 0, 9), {{kBypass, 1},
                                        {kBypass, 0},
                                        {kBypass, 1},
                                        {kBypass, 1},
                                        {kBypass, 0},
                                        {kBypass, 0},
                                        {kBypass, 1}}),
       mvd(CTX_MVD_Y, 0), -29, true},
      {"mvd with a runaway suffix reads as 0",
       cat(mvdPrefix(CTX_MVD_X, 0, 9), repeat(kBypass, 1, 30)),
       mvd(CTX_MVD_X, 0), 0, false},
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
  for (int initType = 0; initType < 4; ++initType)
    for (const Case &c : cases)
      runCase(c, initType, 26 + 3 * initType);
}

} // namespace

// --- Truncated arithmetic-coded B slices -----------------------------------

namespace {

// slice_type of the first slice NAL (type 1) at or after `from`, or -1.
int firstSliceType(const uint8_t *d, size_t n, size_t *nalStart) {
  for (size_t i = 0; i + 4 < n; ++i) {
    if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1 || (d[i + 3] & 31) != 1)
      continue;
    // first_mb_in_slice and slice_type, Exp-Golomb; both short here.
    size_t bit = (i + 4) * 8;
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
    readUe();
    *nalStart = i + 3;
    return readUe() % 5;
  }
  return -1;
}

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
    KavCMedia_H264Engine_setThreadCount(d->engine, 1);
    uint32_t frames = 0;
    kavtest::CaptureFd quiet(2);
    for (uint32_t i = 0; i < pk.n; ++i) {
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
        const KavCMedia_H264Picture_t *cur = d->engine->cur;
        if (keep < KavCMedia_Packet_getSize(pk.p[i])) {
          EXPECT_NE(cur, nullptr);
          if (cur != nullptr) {
            const uint32_t total = cur->widthMbs * cur->heightMbs;
            EXPECT_LT(cur->mbsDecoded, total);
            uint32_t marked = 0;
            for (uint32_t m = 0; m < total; ++m)
              marked += cur->mbs[m].sliceNum.load() != -1 ? 1u : 0u;
            EXPECT_EQ(marked, cur->mbsDecoded);
          }
        }
      }
    }
    KavCMedia_ImageFrame_t **out = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(KavCMedia_H264Decoder_flush(d, &out, &n), KAV_OK);
    frames += n;
    KavCMedia_H264Decoder_freeFrames(&out, n);
    KavCMedia_H264Decoder_destroy(&d);
    return frames;
  };
  const size_t size = KavCMedia_Packet_getSize(pk.p[damaged]);
  kav_c_status_t st = KAV_OK;
  const uint32_t whole = run(size, &st);
  EXPECT_EQ(st, KAV_OK);
  EXPECT_EQ(whole, 20u);
  // Cuts from just after the slice header's first bytes to just before the end.
  const size_t sliceBytes = size - nalStart;
  for (size_t keep : {nalStart + 8, nalStart + sliceBytes / 8,
                      nalStart + sliceBytes / 2, nalStart + sliceBytes * 7 / 8,
                      size - 2}) {
    SCOPED_TRACE(keep);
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
    ASSERT_GE(r.size(), 3u);
    SCOPED_TRACE(r[0]);
    kavtool::Md5Sink sink;
    const kavtool::DecodeResult res = kavh264test::decodeQuietly(
        kavtest::sourcePath("tests/data/h264/" + r[0]), {}, &sink);
    EXPECT_EQ(res.worst, KAV_OK);
    EXPECT_EQ(std::to_string(res.frames), r[1]);
    EXPECT_EQ(sink.hex(), r[2]);
  }
  EXPECT_EQ(rows.size(), 6u);
}
