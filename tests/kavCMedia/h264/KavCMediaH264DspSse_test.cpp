// tests/kavCMedia/h264/KavCMediaH264DspSse_test.cpp
// The vector kernel set against the portable one, slot by slot: both tables
// are filled here, fed the same random blocks (often at the extremes so that
// every clip and saturation fires) and must leave byte-identical buffers.
// Sources are cut to the exact footprint a kernel may read, so that an
// over-read past the block's last readable sample trips the address checker.
#include "kavCMath/cpu/KavCCpuFeatures.h"
#include "kavCMedia/h264/KavCMediaH264Dsp.h"
#include "kavCMedia/h264/KavCMediaH264Transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

class KavCMediaH264DspSse : public ::testing::Test {
protected:
    void SetUp() override {
        if (!KavCCpu_hasFeatures(KAV_CPU_FEATURE_SSSE3 | KAV_CPU_FEATURE_SSE4_1))
            GTEST_SKIP() << "processor lacks SSSE3 or SSE4.1";
        KavCMedia_H264Dsp_initScalar(&ref);
        KavCMedia_H264Dsp_initSse41(&vec);
        hasAvx2 = KavCCpu_hasFeatures(KAV_CPU_FEATURE_AVX2);
        if (hasAvx2) KavCMedia_H264Dsp_initAvx2(&avx2);
    }
    KavCMedia_H264Dsp_t ref{}, vec{}, avx2{};
    bool hasAvx2 = false;
    std::mt19937 rng{141};

    // The vector tables this processor runs, each held to the portable one.
    std::vector<const KavCMedia_H264Dsp_t *> vectorTables() const {
        if (hasAvx2) return {&vec, &avx2};
        return {&vec};
    }

    int below(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }
    // mode 0: uniform; 1: only 0 and max; 2: mostly dark with spikes at max.
    int sample(int max, int mode) {
        switch (mode) {
        case 0: return below(max + 1);
        case 1: return (rng() & 1) ? max : 0;
        default: return below(3) == 0 ? max : below(max / 8 + 1);
        }
    }
    template <typename T>
    std::vector<T> block(size_t n, int max, int mode) {
        std::vector<T> v(n);
        for (T &x : v) x = static_cast<T>(sample(max, mode));
        return v;
    }
};

// Every depth a picture can have.
const int kDepths[] = {8, 9, 10, 11, 12, 13, 14};

// ---- luma interpolation ------------------------------------------------------

TEST_F(KavCMediaH264DspSse, LumaQpelMatchesAtEveryPositionSizeAndDepth) {
    const int kSides[] = {4, 8, 16};
    for (int depth : kDepths) {
        const int max = (1 << depth) - 1;
        for (int w : kSides)
            for (int h : kSides)
                for (int f = 0; f < 16; ++f)
                    for (int mode = 0; mode < 3; ++mode) {
                        SCOPED_TRACE(::testing::Message() << "depth " << depth << " " << w << "x" << h << " f " << f
                                                          << " mode " << mode);
                        // Exactly the footprint: two before and three after, both ways.
                        const int sw = w + 5, sh = h + 5;
                        const size_t area = static_cast<size_t>(sw * sh);
                        const ptrdiff_t org = 2 * sw + 2;
                        const int ds = w + 3;
                        const size_t dsz = static_cast<size_t>(ds * h);
                        if (depth == 8) {
                            const std::vector<uint8_t> src = block<uint8_t>(area, 255, mode);
                            std::vector<uint8_t> a = block<uint8_t>(dsz, 255, 0);
                            const std::vector<uint8_t> before = a;
                            ref.lumaQpel(a.data(), ds, src.data() + org, sw, w, h, f & 3, f >> 2);
                            for (const KavCMedia_H264Dsp_t *vt : vectorTables()) {
                                std::vector<uint8_t> b = before;
                                vt->lumaQpel(b.data(), ds, src.data() + org, sw, w, h, f & 3, f >> 2);
                                ASSERT_EQ(a, b) << (vt == &avx2 ? "AVX2" : "SSE4.1");
                            }
                        }
                        const std::vector<uint16_t> src = block<uint16_t>(area, max, mode);
                        std::vector<uint16_t> a = block<uint16_t>(dsz, max, 0), b = a;
                        ref.lumaQpel16(a.data(), ds, src.data() + org, sw, w, h, f & 3, f >> 2, max);
                        vec.lumaQpel16(b.data(), ds, src.data() + org, sw, w, h, f & 3, f >> 2, max);
                        ASSERT_EQ(a, b);
                    }
    }
}

// A block whose vector is whole along a direction is read straight from the
// reference plane up to its edge, with no margin that way: every table reads
// only the footprint its fraction needs (the source is cut to it, so a read
// past its end trips the address checker, and a read of a margin column
// finds the next row's samples and changes the result).
TEST_F(KavCMediaH264DspSse, LumaQpelReadsMarginsOnlyAlongFractionalDirections) {
    const int kSides[] = {4, 8, 16};
    std::vector<const KavCMedia_H264Dsp_t *> tables = vectorTables();
    tables.push_back(&ref);
    for (int w : kSides)
        for (int h : kSides)
            for (int f = 0; f < 16; ++f) {
                const int xf = f & 3, yf = f >> 2;
                SCOPED_TRACE(::testing::Message() << w << "x" << h << " f " << f);
                const int fw = w + 5, fh = h + 5;
                const std::vector<uint8_t> full = block<uint8_t>(static_cast<size_t>(fw * fh), 255, 0);
                const std::vector<uint16_t> full16 = block<uint16_t>(static_cast<size_t>(fw * fh), 1023, 0);
                std::vector<uint8_t> want(static_cast<size_t>(16 * h));
                std::vector<uint16_t> want16(static_cast<size_t>(16 * h));
                ref.lumaQpel(want.data(), 16, full.data() + 2 * fw + 2, fw, w, h, xf, yf);
                ref.lumaQpel16(want16.data(), 16, full16.data() + 2 * fw + 2, fw, w, h, xf, yf, 1023);
                const int x0 = xf != 0 ? 0 : 2, x1 = xf != 0 ? fw : w + 2;
                const int y0 = yf != 0 ? 0 : 2, y1 = yf != 0 ? fh : h + 2;
                const int cw = x1 - x0;
                std::vector<uint8_t> cut;
                std::vector<uint16_t> cut16;
                for (int y = y0; y < y1; ++y) {
                    cut.insert(cut.end(), full.begin() + y * fw + x0, full.begin() + y * fw + x1);
                    cut16.insert(cut16.end(), full16.begin() + y * fw + x0, full16.begin() + y * fw + x1);
                }
                const ptrdiff_t org = (2 - y0) * cw + (2 - x0);
                for (const KavCMedia_H264Dsp_t *t : tables) {
                    const char *name = t == &ref ? "portable" : t == &avx2 ? "AVX2" : "SSE4.1";
                    std::vector<uint8_t> got(want.size());
                    t->lumaQpel(got.data(), 16, cut.data() + org, cw, w, h, xf, yf);
                    ASSERT_EQ(got, want) << name;
                    std::vector<uint16_t> got16(want16.size());
                    t->lumaQpel16(got16.data(), 16, cut16.data() + org, cw, w, h, xf, yf, 1023);
                    ASSERT_EQ(got16, want16) << name;
                }
            }
}

// Odd heights (the four-wide kernels pair rows, the sixteen-wide ones too,
// the eight-wide ones take four rows a step) and shapes the decoder never
// passes still give the portable result.
TEST_F(KavCMediaH264DspSse, LumaQpelOddHeightsAndOtherShapesMatch) {
    const int kShapes[][2] = {{1, 1},  {2, 4},  {3, 5},  {12, 16}, {16, 1}, {4, 1},  {4, 2},   {4, 3},
                              {4, 5},  {4, 15}, {8, 7},  {16, 15}, {16, 2}, {16, 6}, {16, 14}, {16, 12},
                              {8, 2},  {8, 6},  {8, 12}, {8, 10},  {8, 1},  {16, 4}};
    for (const auto &s : kShapes)
        for (int f = 0; f < 16; ++f) {
            const int w = s[0], h = s[1], sw = w + 5;
            const size_t area = static_cast<size_t>(sw * (h + 5));
            const std::vector<uint8_t> src = block<uint8_t>(area, 255, 0);
            std::vector<uint8_t> a = block<uint8_t>(static_cast<size_t>(16 * h), 255, 0);
            const std::vector<uint8_t> before = a;
            ref.lumaQpel(a.data(), 16, src.data() + 2 * sw + 2, sw, w, h, f & 3, f >> 2);
            for (const KavCMedia_H264Dsp_t *vt : vectorTables()) {
                std::vector<uint8_t> b = before;
                vt->lumaQpel(b.data(), 16, src.data() + 2 * sw + 2, sw, w, h, f & 3, f >> 2);
                ASSERT_EQ(a, b) << w << "x" << h << " f " << f << (vt == &avx2 ? " AVX2" : " SSE4.1");
            }
            for (int depth = 9; depth <= 14; ++depth) {
                const int max = (1 << depth) - 1;
                const std::vector<uint16_t> src16 = block<uint16_t>(area, max, 1);
                std::vector<uint16_t> a16 = block<uint16_t>(static_cast<size_t>(16 * h), max, 0), b16 = a16;
                ref.lumaQpel16(a16.data(), 16, src16.data() + 2 * sw + 2, sw, w, h, f & 3, f >> 2, max);
                vec.lumaQpel16(b16.data(), 16, src16.data() + 2 * sw + 2, sw, w, h, f & 3, f >> 2, max);
                ASSERT_EQ(a16, b16) << w << "x" << h << " f " << f << " (" << depth << " bits)";
            }
        }
}

// The centre positions (and the quarters beside them) at the ends of their
// arithmetic: every row of the six-row window is one whose six-tap sums
// reach the largest (10710) or smallest (-2550) value at every third
// column, or is flat black or white. All 4^6 windows for the first output
// row, both averaging forms, the sixteen- and the eight-wide kernels.
TEST_F(KavCMediaH264DspSse, LumaQpelCentreMatchesAtTheEndsOfItsSums) {
    // Row kinds: 0 sums 10710 where the column is a multiple of three, 1
    // sums -2550 there, 2 all 0, 3 all 255.
    auto sampleOf = [](int kind, int col) {
        const bool odd = (col + 3) % 3 == 2;  // columns x - 1 and x + 2 of such an x
        switch (kind) {
        case 0: return odd ? 0 : 255;
        case 1: return odd ? 255 : 0;
        case 2: return 0;
        default: return 255;
        }
    };
    const int kShapes[][2] = {{16, 2}, {8, 4}};
    const int kPositions[] = {6, 9, 10, 11, 14};
    std::vector<const KavCMedia_H264Dsp_t *> tables = vectorTables();
    for (const auto &shape : kShapes) {
        const int w = shape[0], h = shape[1], sw = w + 5, sh = h + 5;
        for (int window = 0; window < 4096; ++window) {
            std::vector<uint8_t> src(static_cast<size_t>(sw * sh));
            for (int y = 0; y < sh; ++y) {
                const int kind = y < 6 ? (window >> (2 * y)) & 3 : below(4);
                for (int x = 0; x < sw; ++x) src[static_cast<size_t>(y * sw + x)] = static_cast<uint8_t>(sampleOf(kind, x - 2));
            }
            const uint8_t *org = src.data() + 2 * sw + 2;
            for (int f : kPositions) {
                SCOPED_TRACE(::testing::Message() << w << "x" << h << " window " << window << " f " << f);
                std::vector<uint8_t> want(static_cast<size_t>(16 * h)), first = block<uint8_t>(want.size(), 255, 0);
                ref.lumaQpel(want.data(), 16, org, sw, w, h, f & 3, f >> 2);
                std::vector<uint8_t> wantAvg = first;
                ref.lumaQpelAvg(wantAvg.data(), 16, org, sw, w, h, f & 3, f >> 2);
                for (const KavCMedia_H264Dsp_t *t : tables) {
                    std::vector<uint8_t> got(want.size()), gotAvg = first;
                    t->lumaQpel(got.data(), 16, org, sw, w, h, f & 3, f >> 2);
                    t->lumaQpelAvg(gotAvg.data(), 16, org, sw, w, h, f & 3, f >> 2);
                    ASSERT_EQ(got, want) << (t == &avx2 ? "AVX2" : "SSE4.1");
                    ASSERT_EQ(gotAvg, wantAvg) << (t == &avx2 ? "AVX2" : "SSE4.1");
                }
            }
        }
    }
}

// ---- chroma interpolation ----------------------------------------------------

TEST_F(KavCMediaH264DspSse, ChromaEpelMatchesAtEveryEighthSizeAndDepth) {
    const int kSides[] = {2, 4, 8};
    for (int depth : kDepths) {
        const int max = (1 << depth) - 1;
        for (int w : kSides)
            for (int h : kSides)
                for (int xf = 0; xf < 8; ++xf)
                    for (int yf = 0; yf < 8; ++yf)
                        for (int mode = 0; mode < 3; ++mode) {
                            SCOPED_TRACE(::testing::Message() << "depth " << depth << " " << w << "x" << h << " ("
                                                              << xf << "," << yf << ") mode " << mode);
                            const int sw = w + 1;
                            const size_t area = static_cast<size_t>(sw * (h + 1));
                            const int ds = w + 2;
                            const size_t dsz = static_cast<size_t>(ds * h);
                            if (depth == 8) {
                                const std::vector<uint8_t> src = block<uint8_t>(area, 255, mode);
                                std::vector<uint8_t> a = block<uint8_t>(dsz, 255, 0), b = a;
                                ref.chromaEpel(a.data(), ds, src.data(), sw, w, h, xf, yf);
                                vec.chromaEpel(b.data(), ds, src.data(), sw, w, h, xf, yf);
                                ASSERT_EQ(a, b);
                            }
                            const std::vector<uint16_t> src = block<uint16_t>(area, max, mode);
                            std::vector<uint16_t> a = block<uint16_t>(dsz, max, 0), b = a;
                            ref.chromaEpel16(a.data(), ds, src.data(), sw, w, h, xf, yf);
                            vec.chromaEpel16(b.data(), ds, src.data(), sw, w, h, xf, yf);
                            ASSERT_EQ(a, b);
                        }
    }
}

// Both planes at once, each held to the portable kernel on that plane alone.
// The planes get different content and their own exact footprints, so a
// swapped or mixed half and an over-read both show.
TEST_F(KavCMediaH264DspSse, ChromaEpelPairMatchesEachPlaneAlone) {
    std::vector<const KavCMedia_H264Dsp_t *> tables = vectorTables();
    tables.push_back(&ref);
    for (const KavCMedia_H264Dsp_t *vt : tables)
        for (int w : {2, 4, 8})
            for (int h : {1, 2, 4, 8, 16})
                for (int f = 0; f < 64; ++f)
                    for (int mode = 0; mode < 3; ++mode) {
                        const int xf = f & 7, yf = f >> 3;
                        SCOPED_TRACE(::testing::Message() << (vt == &ref ? "portable " : vt == &avx2 ? "AVX2 " : "SSE4.1 ")
                                                          << w << "x" << h << " (" << xf << "," << yf << ") mode " << mode);
                        const int sw = w + 1 + (f & 2);
                        const size_t area = static_cast<size_t>(sw * h + w + 1);
                        const std::vector<uint8_t> cb = block<uint8_t>(area, 255, mode);
                        const std::vector<uint8_t> cr = block<uint8_t>(area, 255, (mode + 1) % 3);
                        const int ds = w + 2;
                        const size_t dsz = static_cast<size_t>(ds * h);
                        std::vector<uint8_t> aCb = block<uint8_t>(dsz, 255, 0), aCr = block<uint8_t>(dsz, 255, 0);
                        std::vector<uint8_t> bCb = aCb, bCr = aCr;
                        ref.chromaEpel(aCb.data(), ds, cb.data(), sw, w, h, xf, yf);
                        ref.chromaEpel(aCr.data(), ds, cr.data(), sw, w, h, xf, yf);
                        vt->chromaEpelPair(bCb.data(), bCr.data(), ds, cb.data(), cr.data(), sw, w, h, xf, yf);
                        ASSERT_EQ(aCb, bCb);
                        ASSERT_EQ(aCr, bCr);
                    }
}

// A chroma block against the plane's edge: every table, each chroma slot,
// reads the column right of the block only for a horizontal fraction and the
// row below only for a vertical one. The source is cut to that footprint and
// ends with it, so reading either one more trips the address checker.
TEST_F(KavCMediaH264DspSse, ChromaEpelReadsMarginsOnlyAlongFractionalDirections) {
    std::vector<const KavCMedia_H264Dsp_t *> tables = vectorTables();
    tables.push_back(&ref);
    for (int w : {2, 4, 8})
        for (int h : {1, 2, 4, 8, 16})
            for (int f = 0; f < 64; ++f) {
                const int xf = f & 7, yf = f >> 3;
                SCOPED_TRACE(::testing::Message() << w << "x" << h << " (" << xf << "," << yf << ")");
                const int fw = w + 1, fh = h + 1;
                const std::vector<uint8_t> full = block<uint8_t>(static_cast<size_t>(fw * fh), 255, 0);
                const std::vector<uint8_t> fullCr = block<uint8_t>(static_cast<size_t>(fw * fh), 255, 2);
                const std::vector<uint16_t> full16 = block<uint16_t>(static_cast<size_t>(fw * fh), 1023, 0);
                const int ds = 8;
                std::vector<uint8_t> want(static_cast<size_t>(ds * h)), wantCr(want.size());
                std::vector<uint16_t> want16(want.size());
                ref.chromaEpel(want.data(), ds, full.data(), fw, w, h, xf, yf);
                ref.chromaEpel(wantCr.data(), ds, fullCr.data(), fw, w, h, xf, yf);
                ref.chromaEpel16(want16.data(), ds, full16.data(), fw, w, h, xf, yf);
                const int cw = w + (xf != 0 ? 1 : 0), ch = h + (yf != 0 ? 1 : 0);
                std::vector<uint8_t> cut, cutCr;
                std::vector<uint16_t> cut16;
                for (int y = 0; y < ch; ++y) {
                    cut.insert(cut.end(), full.begin() + y * fw, full.begin() + y * fw + cw);
                    cutCr.insert(cutCr.end(), fullCr.begin() + y * fw, fullCr.begin() + y * fw + cw);
                    cut16.insert(cut16.end(), full16.begin() + y * fw, full16.begin() + y * fw + cw);
                }
                for (const KavCMedia_H264Dsp_t *t : tables) {
                    const char *name = t == &ref ? "portable" : t == &avx2 ? "AVX2" : "SSE4.1";
                    std::vector<uint8_t> got(want.size()), gotCb(want.size()), gotCr(want.size());
                    t->chromaEpel(got.data(), ds, cut.data(), cw, w, h, xf, yf);
                    ASSERT_EQ(got, want) << name;
                    t->chromaEpelPair(gotCb.data(), gotCr.data(), ds, cut.data(), cutCr.data(), cw, w, h, xf, yf);
                    ASSERT_EQ(gotCb, want) << name << " pair";
                    ASSERT_EQ(gotCr, wantCr) << name << " pair";
                    std::vector<uint16_t> got16(want16.size());
                    t->chromaEpel16(got16.data(), ds, cut16.data(), cw, w, h, xf, yf);
                    ASSERT_EQ(got16, want16) << name;
                }
            }
}

// ---- predictions averaged into the block --------------------------------------

// The second list's prediction averaged into the first's in the block: every
// table, every shape the decoder passes and some it never does, every
// fraction, each held to (first + prediction + 1) >> 1 with the prediction
// from the portable kernel. The sources are cut to the footprint the
// fraction reads, so an over-read trips the address checker; the block's
// rows are apart (a picture's stride) and its samples at the extremes, so
// that a row or plane averaged with the wrong one, or not at all, shows.
TEST_F(KavCMediaH264DspSse, PredictionsAveragedIntoTheBlockMatch) {
    std::vector<const KavCMedia_H264Dsp_t *> tables = vectorTables();
    tables.push_back(&ref);
    auto name = [&](const KavCMedia_H264Dsp_t *t) { return t == &ref ? "portable" : t == &avx2 ? "AVX2" : "SSE4.1"; };
    auto at = [](int y, int stride, int x) { return static_cast<size_t>(y * stride + x); };
    const int kLuma[][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}, {16, 2},
                            {16, 6},  {8, 12}, {16, 15}, {8, 7}, {4, 1}, {12, 4}};
    for (const auto &shape : kLuma)
        for (int f = 0; f < 16; ++f)
            for (int mode = 0; mode < 3; ++mode) {
                const int w = shape[0], h = shape[1], xf = f & 3, yf = f >> 2;
                SCOPED_TRACE(::testing::Message() << "luma " << w << "x" << h << " f " << f << " mode " << mode);
                const int fw = w + 5, fh = h + 5;
                const std::vector<uint8_t> full = block<uint8_t>(static_cast<size_t>(fw * fh), 255, mode);
                const int x0 = xf != 0 ? 0 : 2, x1 = xf != 0 ? fw : w + 2;
                const int y0 = yf != 0 ? 0 : 2, y1 = yf != 0 ? fh : h + 2;
                const int cw = x1 - x0;
                std::vector<uint8_t> cut;
                for (int y = y0; y < y1; ++y)
                    cut.insert(cut.end(), full.begin() + y * fw + x0, full.begin() + y * fw + x1);
                const uint8_t *src = cut.data() + (2 - y0) * cw + (2 - x0);
                std::vector<uint8_t> pred(static_cast<size_t>(w * h));
                ref.lumaQpel(pred.data(), w, src, cw, w, h, xf, yf);
                const int ds = w + 7;
                const std::vector<uint8_t> first = block<uint8_t>(static_cast<size_t>(ds * h), 255, (mode + 1) % 3);
                std::vector<uint8_t> want = first;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        want[at(y, ds, x)] =
                            static_cast<uint8_t>((first[at(y, ds, x)] + pred[at(y, w, x)] + 1) >> 1);
                for (const KavCMedia_H264Dsp_t *t : tables) {
                    std::vector<uint8_t> got = first;
                    t->lumaQpelAvg(got.data(), ds, src, cw, w, h, xf, yf);
                    ASSERT_EQ(got, want) << name(t);
                }
            }
    const int kChroma[][2] = {{8, 8}, {8, 4}, {4, 8}, {4, 4}, {2, 2}, {8, 2}, {8, 16}, {8, 6}, {8, 3}, {4, 2}, {2, 4}};
    for (const auto &shape : kChroma)
        for (int f = 0; f < 64; ++f) {
            const int w = shape[0], h = shape[1], xf = f & 7, yf = f >> 3;
            SCOPED_TRACE(::testing::Message() << "chroma " << w << "x" << h << " (" << xf << "," << yf << ")");
            const int cw = w + (xf != 0 ? 1 : 0), ch = h + (yf != 0 ? 1 : 0);
            const size_t area = static_cast<size_t>(cw * ch);
            const std::vector<uint8_t> cb = block<uint8_t>(area, 255, f % 3), cr = block<uint8_t>(area, 255, 2);
            const int ds = 9;
            const std::vector<uint8_t> firstCb = block<uint8_t>(static_cast<size_t>(ds * h), 255, 1);
            const std::vector<uint8_t> firstCr = block<uint8_t>(static_cast<size_t>(ds * h), 255, 0);
            std::vector<uint8_t> wantCb = firstCb, wantCr = firstCr;
            for (int c = 0; c < 2; ++c) {
                std::vector<uint8_t> pred(static_cast<size_t>(w * h));
                ref.chromaEpel(pred.data(), w, (c == 0 ? cb : cr).data(), cw, w, h, xf, yf);
                std::vector<uint8_t> &want = c == 0 ? wantCb : wantCr;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        want[at(y, ds, x)] = static_cast<uint8_t>((want[at(y, ds, x)] + pred[at(y, w, x)] + 1) >> 1);
            }
            for (const KavCMedia_H264Dsp_t *t : tables) {
                std::vector<uint8_t> gotCb = firstCb, gotCr = firstCr;
                t->chromaEpelPairAvg(gotCb.data(), gotCr.data(), ds, cb.data(), cr.data(), cw, w, h, xf, yf);
                ASSERT_EQ(gotCb, wantCb) << name(t);
                ASSERT_EQ(gotCr, wantCr) << name(t);
            }
        }
}

// ---- scaling of levels --------------------------------------------------------

// Matrices from lists at the entries' extremes (1 and 255, and flat and
// random ones), every QP' of every depth, levels around each clip and
// product bound, and blocks with and without their DC.
TEST_F(KavCMediaH264DspSse, DequantMatchesOverMatricesQpsAndLevelExtremes) {
    uint8_t lists4[6][16], lists8[6][64];
    const int kFill[] = {1, 255, 16, -1, -1, -1};  // -1: random entries
    for (int m = 0; m < 6; ++m) {
        for (uint8_t &v : lists4[m]) v = static_cast<uint8_t>(kFill[m] > 0 ? kFill[m] : 1 + below(255));
        for (uint8_t &v : lists8[m]) v = static_cast<uint8_t>(kFill[m] > 0 ? kFill[m] : 1 + below(255));
    }
    static int32_t ls4[6][6][16], ls8[6][6][64];
    KavCMedia_H264Transform_initLevelScale(ls4, ls8, lists4, lists8);
    const int32_t kEdges[] = {0, 1, -1, 2047, -2048, 32767, -32768, 131071, -131071, 131072, -131072,
                              INT32_MAX, INT32_MIN, 1 << 20, -(1 << 20), 1 << 24};
    auto level = [&] {
        switch (below(4)) {
        case 0: return 0;
        case 1: return kEdges[below(static_cast<int>(sizeof kEdges / sizeof kEdges[0]))];
        case 2: return below(65) - 32;
        default: return static_cast<int32_t>(rng());
        }
    };
    for (const KavCMedia_H264Dsp_t *vt : vectorTables())
        for (int depth : kDepths)
            for (int qP = 0; qP <= 51 + 6 * (depth - 8); ++qP)
                for (int rep = 0; rep < 12; ++rep) {
                    SCOPED_TRACE(::testing::Message() << (vt == &avx2 ? "AVX2" : "SSE4.1") << " depth " << depth
                                                      << " qP " << qP << " rep " << rep);
                    const int m = rep % 6;
                    int32_t a[64], b[64];
                    for (int32_t &v : a) v = level();
                    std::memcpy(b, a, sizeof a);
                    const bool skipDc = (rep & 1) != 0;
                    ref.dequant4x4(a, ls4[m][qP % 6], qP, skipDc, depth);
                    vt->dequant4x4(b, ls4[m][qP % 6], qP, skipDc, depth);
                    ASSERT_EQ(0, std::memcmp(a, b, 16 * sizeof(int32_t)));
                    for (int32_t &v : a) v = level();
                    std::memcpy(b, a, sizeof a);
                    ref.dequant8x8(a, ls8[m][qP % 6], qP, depth);
                    vt->dequant8x8(b, ls8[m][qP % 6], qP, depth);
                    ASSERT_EQ(0, std::memcmp(a, b, sizeof a));
                }
}

// ---- averages and weighting ------------------------------------------------

TEST_F(KavCMediaH264DspSse, AverageMatchesApartAndInPlace) {
    const int kWidths[] = {1, 2, 3, 4, 8, 16};
    for (int depth : kDepths) {
        const int max = (1 << depth) - 1;
        for (int w : kWidths)
            for (int h : {1, 2, 4, 8, 16})
                for (int mode = 0; mode < 3; ++mode) {
                    SCOPED_TRACE(::testing::Message() << "depth " << depth << " " << w << "x" << h);
                    const int st = w + 5;
                    const size_t n = static_cast<size_t>(st * h);
                    if (depth == 8) {
                        // Inputs apart from the output, and packed (rows w
                        // apart, as in the decoder's scratch blocks).
                        for (int ps : {st, w})
                            for (const KavCMedia_H264Dsp_t *vt : vectorTables()) {
                                const size_t pn = static_cast<size_t>(ps * h);
                                const std::vector<uint8_t> p = block<uint8_t>(pn, 255, mode);
                                const std::vector<uint8_t> q = block<uint8_t>(pn, 255, mode);
                                std::vector<uint8_t> a = block<uint8_t>(n, 255, 0), b = a;
                                ref.avg(a.data(), st, p.data(), ps, q.data(), ps, w, h);
                                vt->avg(b.data(), st, p.data(), ps, q.data(), ps, w, h);
                                ASSERT_EQ(a, b) << "input rows " << ps << (vt == &avx2 ? " AVX2" : " SSE4.1");
                                std::vector<uint8_t> ia = p, ib = p;  // destination is the first input
                                ref.avg(ia.data(), ps, ia.data(), ps, q.data(), ps, w, h);
                                vt->avg(ib.data(), ps, ib.data(), ps, q.data(), ps, w, h);
                                ASSERT_EQ(ia, ib) << "in place, rows " << ps << (vt == &avx2 ? " AVX2" : " SSE4.1");
                            }
                    }
                    const std::vector<uint16_t> p = block<uint16_t>(n, max, mode), q = block<uint16_t>(n, max, mode);
                    std::vector<uint16_t> a = block<uint16_t>(n, max, 0), b = a;
                    ref.avg16(a.data(), st, p.data(), st, q.data(), st, w, h);
                    vec.avg16(b.data(), st, p.data(), st, q.data(), st, w, h);
                    ASSERT_EQ(a, b);
                    std::vector<uint16_t> ia = p, ib = p;
                    ref.avg16(ia.data(), st, ia.data(), st, q.data(), st, w, h);
                    vec.avg16(ib.data(), st, ib.data(), st, q.data(), st, w, h);
                    ASSERT_EQ(ia, ib);
                }
    }
}

TEST_F(KavCMediaH264DspSse, WeightMatchesOverWeightsOffsetsAndDenominators) {
    // Explicit weights span -128..127, offsets -128..127 scaled to the depth.
    const int kWeights[] = {-128, -77, -1, 0, 1, 32, 64, 100, 127};
    const int kOffsets[] = {-128, -50, -1, 0, 3, 127};
    const int kWidths[] = {2, 4, 8, 16};
    for (int depth : kDepths) {
        const int max = (1 << depth) - 1;
        for (int w : kWidths)
            for (int logWD = 0; logWD <= 7; ++logWD)
                for (int wt : kWeights)
                    for (int off : kOffsets) {
                        SCOPED_TRACE(::testing::Message() << "depth " << depth << " w " << w << " logWD " << logWD
                                                          << " weight " << wt << " offset " << off);
                        const int h = 1 + below(16), st = w + 3, mode = below(3);
                        const int offset = off * (1 << (depth - 8));
                        const size_t n = static_cast<size_t>(st * h);
                        if (depth == 8) {
                            const std::vector<uint8_t> src = block<uint8_t>(n, 255, mode);
                            std::vector<uint8_t> a = block<uint8_t>(n, 255, 0), b = a;
                            const std::vector<uint8_t> before = a;
                            ref.weight(a.data(), st, src.data(), st, w, h, logWD, wt, offset);
                            for (const KavCMedia_H264Dsp_t *vt : vectorTables()) {
                                b = before;
                                vt->weight(b.data(), st, src.data(), st, w, h, logWD, wt, offset);
                                ASSERT_EQ(a, b) << (vt == &avx2 ? "AVX2" : "SSE4.1");
                            }
                        }
                        const std::vector<uint16_t> src = block<uint16_t>(n, max, mode);
                        std::vector<uint16_t> a = block<uint16_t>(n, max, 0), b = a;
                        ref.weight16(a.data(), st, src.data(), st, w, h, logWD, wt, offset, max);
                        vec.weight16(b.data(), st, src.data(), st, w, h, logWD, wt, offset, max);
                        ASSERT_EQ(a, b);
                    }
    }
}

TEST_F(KavCMediaH264DspSse, BiweightMatchesForExplicitAndImplicitWeights) {
    // Pairs of explicit weights at the limits and implicit ones (summing to
    // 64, each within -64..128, logWD 5), and one past both whose sums leave
    // 16 bits (the kernels take any weight of 16 bits and must saturate).
    const int kPairs[][2] = {{-128, -128}, {127, 127}, {-128, 127}, {127, -128}, {0, 0},   {1, 1},
                             {32, 32},     {-64, 128}, {128, -64}, {16, 48},    {-5, 77}, {64, 0}, {300, 300}};
    const int kWidths[] = {2, 4, 8, 16};
    for (int depth : kDepths) {
        const int max = (1 << depth) - 1;
        for (int w : kWidths)
            for (int logWD = 0; logWD <= 7; ++logWD)
                for (const auto &pr : kPairs)
                    for (int rep = 0; rep < 4; ++rep) {
                        const int offset = (below(256) - 128) * (1 << (depth - 8));
                        SCOPED_TRACE(::testing::Message() << "depth " << depth << " w " << w << " logWD " << logWD
                                                          << " w0 " << pr[0] << " w1 " << pr[1] << " offset " << offset);
                        const int h = 1 + below(16), st = w + 2, mode = rep % 3;
                        const size_t n = static_cast<size_t>(st * h);
                        if (depth == 8) {
                            const std::vector<uint8_t> p0 = block<uint8_t>(n, 255, mode), p1 = block<uint8_t>(n, 255, mode);
                            std::vector<uint8_t> a = block<uint8_t>(n, 255, 0), b = a;
                            const std::vector<uint8_t> before = a;
                            ref.biweight(a.data(), st, p0.data(), p1.data(), st, w, h, logWD, pr[0], pr[1], offset);
                            for (const KavCMedia_H264Dsp_t *vt : vectorTables()) {
                                b = before;
                                vt->biweight(b.data(), st, p0.data(), p1.data(), st, w, h, logWD, pr[0], pr[1], offset);
                                ASSERT_EQ(a, b) << (vt == &avx2 ? "AVX2" : "SSE4.1");
                            }
                        }
                        const std::vector<uint16_t> p0 = block<uint16_t>(n, max, mode), p1 = block<uint16_t>(n, max, mode);
                        std::vector<uint16_t> a = block<uint16_t>(n, max, 0), b = a;
                        ref.biweight16(a.data(), st, p0.data(), p1.data(), st, w, h, logWD, pr[0], pr[1], offset, max);
                        vec.biweight16(b.data(), st, p0.data(), p1.data(), st, w, h, logWD, pr[0], pr[1], offset, max);
                        ASSERT_EQ(a, b);
                    }
    }
}

// ---- deblocking ------------------------------------------------------------

struct EdgeCase {
    bool vertical;
    int n;
};

TEST_F(KavCMediaH264DspSse, DeblockEdgeMatchesOnBothOrientationsKindsAndDepths) {
    std::vector<EdgeCase> cases;
    for (int n = 1; n <= 16; ++n) cases.push_back({true, n});
    for (int n : {4, 8, 16}) cases.push_back({false, n});
    // Depths above 12 bits are filtered by the portable kernel inside the vector one.
    for (int depth : kDepths) {
        const int max = (1 << depth) - 1, sh = depth - 8;
        for (const EdgeCase &c : cases)
            for (int kind = 0; kind < 4; ++kind)
                for (int rep = 0; rep < 40; ++rep) {
                    SCOPED_TRACE(::testing::Message() << "depth " << depth << (c.vertical ? " vertical" : " horizontal")
                                                      << " n " << c.n << " kind " << kind << " rep " << rep);
                    // Thresholds up to the table's ends; a few edges at the extremes.
                    const int alpha = (1 + below(255)) << sh, beta = (1 + below(18)) << sh;
                    // Lines of eight samples, smooth enough that most pass the tests.
                    const int spread = rep % 5 == 0 ? max : beta + alpha / 2 + 1;
                    const int stride = 21;
                    std::vector<int> img(static_cast<size_t>(stride * 20));
                    for (int &v : img) v = below(max + 1);
                    int8_t tc8[16];
                    int16_t tc16[16];
                    for (int i = 0; i < 16; ++i) {
                        const int base = rep % 7 == 0 ? (below(2) ? max : 0) : below(max + 1);
                        for (int k = 0; k < 8; ++k) {
                            const int x = c.vertical ? k : i, y = c.vertical ? i : k;
                            img[static_cast<size_t>(y * stride + x)] =
                                std::clamp(base + below(spread + 1) - spread / 2, 0, max);
                        }
                        int t = (kind & 1) ? 0 : below(26);
                        if (below(5) == 0 || i >= c.n) t = -1;
                        tc8[i] = static_cast<int8_t>(t);
                        tc16[i] = static_cast<int16_t>(t < 0 ? -1 : t << sh);
                    }
                    const ptrdiff_t across = c.vertical ? 1 : stride, along = c.vertical ? stride : 1;
                    const ptrdiff_t at = 4 * across + 1 * (c.vertical ? stride : 1);
                    if (depth == 8) {
                        std::vector<uint8_t> a(img.begin(), img.end()), b = a;
                        ref.deblockEdge(a.data() + at, across, along, c.n, alpha, beta, tc8, kind);
                        vec.deblockEdge(b.data() + at, across, along, c.n, alpha, beta, tc8, kind);
                        ASSERT_EQ(a, b);
                    }
                    std::vector<uint16_t> a(img.size()), b;
                    std::transform(img.begin(), img.end(), a.begin(), [](int v) { return static_cast<uint16_t>(v); });
                    b = a;
                    ref.deblockEdge16(a.data() + at, across, along, c.n, alpha, beta, tc16, kind, max);
                    vec.deblockEdge16(b.data() + at, across, along, c.n, alpha, beta, tc16, kind, max);
                    ASSERT_EQ(a, b);
                }
    }
}

// A whole block's edges at once, the luma block's eight and the 4:2:0
// chroma blocks' four of each plane: every mix of absent, normal and strong
// segments per edge (edge 0 of either direction absent, as at a picture's or
// slice's border), smooth and sharp content, thresholds up to the tables'
// ends. The two chroma planes share their strengths as the walk gives them,
// or not (one plane without any edge, too), with thresholds of their own,
// or both planes are given the one description (Cr filtered with Cb's QPs),
// or the left edge is the only vertical one, or the left and / or top edge
// the only ones of the block.
// Bytes outside the block and its four columns left / rows above, and those
// when edge 0 is absent, must stay as they were.
TEST_F(KavCMediaH264DspSse, DeblockBlockKernelsMatchOverStrengthMixes) {
    const int stride = 28, rows = 24;  // block at (6, 6): room for the reads left and above
    auto picture = [&](int base, int spread) {
        std::vector<uint8_t> img(static_cast<size_t>(stride * rows));
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < stride; ++x) {
                // Block steps every four samples, so that the edges see them.
                const int step = ((x / 4 + y / 4) & 1) * below(spread + 1) / 2;
                img[static_cast<size_t>(y * stride + x)] =
                    static_cast<uint8_t>(std::clamp(base + step + below(spread / 4 + 1) - spread / 8, 0, 255));
            }
        return img;
    };
    auto describe = [&](KavCMedia_H264DeblockMb_t &mb, int rep) {
        std::memset(&mb, 0xA5, sizeof mb);  // unused fields must not matter
        for (int e = 0; e < 8; ++e) {
            const int mode = below(6);  // 0: edge absent; 1: intra-like; else random
            for (int k = 0; k < 4; ++k) {
                int bs = mode == 0 ? 0 : (mode == 1 ? ((e & 3) == 0 ? 4 : 3) : below(6));
                if (rep % 11 == 0) bs = 4;
                mb.bS[e][k] = static_cast<uint8_t>(bs);
            }
            const int indexA = rep % 13 == 0 ? 51 : below(52), indexB = below(52);
            static const uint8_t kTc0Top[3] = {13, 17, 25};
            for (int k = 0; k < 3; ++k) mb.tc0[e][k] = static_cast<uint8_t>(below(kTc0Top[k] + 1));
            mb.alpha[e] = static_cast<int16_t>(indexA < 16 ? below(3) : 4 + below(252));
            mb.beta[e] = static_cast<int16_t>(indexB < 16 ? below(3) : 2 + below(17));
        }
    };
    for (const KavCMedia_H264Dsp_t *vt : vectorTables())
        for (int rep = 0; rep < 9000; ++rep) {
            const bool chroma = rep % 2 != 0;
            const int size = chroma ? 8 : 16;
            SCOPED_TRACE(::testing::Message() << "table " << (vt == &vec ? "sse4.1" : "avx2") << " rep " << rep
                                              << (chroma ? " chroma" : " luma"));
            const int spread = rep % 4 < 2 ? 255 : 1 + below(24);
            const std::vector<uint8_t> img[2] = {picture(below(256), spread), picture(below(256), spread)};
            KavCMedia_H264DeblockMb_t mb[2];
            describe(mb[0], rep);
            describe(mb[1], rep);
            if (rep % 8 == 1) std::memcpy(mb[1].bS, mb[0].bS, sizeof mb[0].bS);  // as the walk gives them
            if (rep % 10 == 3) std::memset(mb[rep % 20 == 3 ? 0 : 1].bS, 0, sizeof mb[0].bS);
            // One inside edge beside the macroblock edges (reps 2000 to 4000, one in three): each of the six
            // keeps a block off the macroblock edges' own path.
            if (rep >= 2000 && rep < 4000 && rep % 3 == 0) {
                static const int kInside[6] = {1, 2, 3, 5, 6, 7};
                const int keep = kInside[(rep / 3) % 6];
                for (KavCMedia_H264DeblockMb_t &m : mb) {
                    for (int e : kInside)
                        if (e != keep) std::memset(m.bS[e], 0, sizeof m.bS[e]);
                    if ((m.bS[keep][0] | m.bS[keep][1] | m.bS[keep][2] | m.bS[keep][3]) == 0)
                        m.bS[keep][rep % 4] = static_cast<uint8_t>(1 + below(4));
                }
            }
            // Paths of their own in the kernels: the left edge the only vertical one (from rep 4000), and the
            // macroblock's left and / or top edges its only ones (from rep 6000: left, top or both by turns).
            if (rep >= 4000)
                for (KavCMedia_H264DeblockMb_t &m : mb) std::memset(m.bS[1], 0, 3 * sizeof m.bS[1]);
            if (rep >= 6000)
                for (KavCMedia_H264DeblockMb_t &m : mb) {
                    std::memset(m.bS[5], 0, 3 * sizeof m.bS[5]);
                    if (rep % 3 == 1) std::memset(m.bS[0], 0, sizeof m.bS[0]);
                    if (rep % 3 == 2) std::memset(m.bS[4], 0, sizeof m.bS[4]);
                }
            // One description for both planes, passed as the same pointer.
            const KavCMedia_H264DeblockMb_t *const desc[2] = {&mb[0], rep % 6 == 5 ? &mb[0] : &mb[1]};
            std::vector<uint8_t> a[2] = {img[0], img[1]}, b[2] = {img[0], img[1]};
            const auto run = [&](const KavCMedia_H264Dsp_t &t, std::vector<uint8_t> *buf) {
                if (chroma)
                    t.deblockChromaMb(buf[0].data() + 6 * stride + 6, buf[1].data() + 6 * stride + 6, stride, desc[0],
                                      desc[1]);
                else
                    t.deblockLumaMb(buf[0].data() + 6 * stride + 6, stride, &mb[0]);
            };
            run(ref, a);
            run(*vt, b);
            for (int p = 0; p < (chroma ? 2 : 1); ++p) {
                SCOPED_TRACE(::testing::Message() << "plane " << p);
                ASSERT_EQ(a[p], b[p]);
                const KavCMedia_H264DeblockMb_t &d = *desc[p];
                const bool left = (d.bS[0][0] | d.bS[0][1] | d.bS[0][2] | d.bS[0][3]) != 0;
                const bool top = (d.bS[4][0] | d.bS[4][1] | d.bS[4][2] | d.bS[4][3]) != 0;
                for (int y = 0; y < rows; ++y)
                    for (int x = 0; x < stride; ++x) {
                        const bool inBlock = x >= 6 && x < 6 + size && y >= 6 && y < 6 + size;
                        const bool inLeft = left && x >= 3 && x < 6 && y >= 6 && y < 6 + size;
                        const bool inTop = top && y >= 3 && y < 6 && x >= 6 && x < 6 + size;
                        if (inBlock || inLeft || inTop) continue;
                        ASSERT_EQ(img[p][static_cast<size_t>(y * stride + x)], b[p][static_cast<size_t>(y * stride + x)])
                            << "x " << x << " y " << y;
                    }
            }
        }
}

// The filters at the ends of their arithmetic: lines of every mix of p1,
// p0, q0 and q1 from the values where an average, a halved difference or a
// saturating step turns (around 0, 128 and 255), p2 and q2 beside p0 and q0
// or far from them, for each bS, tc0 from -1 to the largest a byte holds and
// the thresholds at 0, 1, the tables' ends and beyond, through the edge
// kernel and through the top edge of both block kernels, Cb and Cr there
// with thresholds and tc0 of their own.
TEST_F(KavCMediaH264DspSse, DeblockFiltersMatchAtTheEndsOfTheirArithmetic) {
    static const uint8_t kValues[] = {0, 1, 2, 126, 127, 128, 129, 253, 254, 255};
    constexpr int kCount = 10;
    // Line i: p3..q3.
    std::vector<std::array<uint8_t, 8>> lines;
    for (int i = 0; i < kCount * kCount * kCount * kCount; ++i) {
        const uint8_t p1 = kValues[i % kCount], p0 = kValues[i / kCount % kCount];
        const uint8_t q0 = kValues[i / 100 % kCount], q1 = kValues[i / 1000];
        auto outer = [&](uint8_t r0, uint8_t r1, int k) {  // beside r0, at r1, or far
            switch (k % 3) {
            case 0: return static_cast<uint8_t>(std::clamp(r0 + below(5) - 2, 0, 255));
            case 1: return r1;
            default: return static_cast<uint8_t>(255 - r0);
            }
        };
        lines.push_back({static_cast<uint8_t>(below(256)), outer(p0, p1, i), p1, p0, q0, q1, outer(q0, q1, i / 3),
                         static_cast<uint8_t>(below(256))});
    }
    struct Limits {
        int alpha, beta;
    };
    const Limits limits[] = {{0, 0}, {1, 1}, {256, 0}, {256, 1}, {255, 18}, {256, 256}, {300, 300}, {40, 256}};
    static const int8_t kTc0[] = {-1, 0, 1, 2, 25, 26, 126, 127};
    const size_t groups = lines.size() / 16;
    for (const Limits &lim : limits)
        for (size_t g = 0; g < groups; ++g) {
            SCOPED_TRACE(::testing::Message() << "alpha " << lim.alpha << " beta " << lim.beta << " group " << g);
            // The edge kernel, horizontal: column i is line 16g + i.
            for (int kind = 0; kind < 4; ++kind) {
                std::vector<uint8_t> a(16 * 8);
                for (size_t i = 0; i < 16; ++i)
                    for (size_t k = 0; k < 8; ++k) a[16 * k + i] = lines[16 * g + i][k];
                std::vector<uint8_t> b = a;
                int8_t tc[16];
                for (size_t i = 0; i < 16; ++i) tc[i] = (kind & 1) ? int8_t{0} : kTc0[(g + i) % 8];
                if (kind & 1) tc[g % 16] = -1;
                ref.deblockEdge(a.data() + 4 * 16, 16, 1, 16, lim.alpha, lim.beta, tc, kind);
                vec.deblockEdge(b.data() + 4 * 16, 16, 1, 16, lim.alpha, lim.beta, tc, kind);
                ASSERT_EQ(a, b) << "edge kernel, kind " << kind;
            }
            // The block kernels, their top edge alone: four rows above, the block's rows below.
            KavCMedia_H264DeblockMb_t mb[2];
            std::memset(mb, 0, sizeof mb);
            for (size_t p = 0; p < 2; ++p) {
                for (size_t k = 0; k < 4; ++k) mb[p].bS[4][k] = static_cast<uint8_t>((g + 2 * p + k) % 5);
                for (size_t k = 0; k < 3; ++k) mb[p].tc0[4][k] = static_cast<uint8_t>(kTc0[(g + 3 * p + k) % 7 + 1]);
                // Cr one step up the list of limits from Cb.
                const Limits &l = p == 0 ? lim : limits[(&lim - limits + 1) % 8];
                mb[p].alpha[4] = static_cast<int16_t>(l.alpha);
                mb[p].beta[4] = static_cast<int16_t>(l.beta);
            }
            const size_t stride = 16;
            for (const KavCMedia_H264Dsp_t *vt : vectorTables())
                for (bool chroma : {false, true}) {
                    SCOPED_TRACE(::testing::Message()
                                 << (vt == &avx2 ? "avx2" : "sse4.1") << (chroma ? " chroma" : " luma"));
                    // Luma: column i of 16 is line 16g + i; chroma: Cb's columns lines 16g + 0..7, Cr's 8..15.
                    std::vector<uint8_t> img[2];
                    for (size_t p = 0; p < 2; ++p) {
                        img[p].assign(static_cast<size_t>(stride * 20), 0);
                        for (size_t i = 0; i < 16; ++i)
                            for (size_t k = 0; k < 8; ++k) {
                                const size_t line = chroma ? 8 * p + (i & 7) : i;
                                img[p][stride * k + i] = lines[16 * g + line][k];
                            }
                        for (size_t at = static_cast<size_t>(stride * 8); at < img[p].size(); ++at)
                            img[p][at] = static_cast<uint8_t>(below(256));
                    }
                    std::vector<uint8_t> a[2] = {img[0], img[1]}, b[2] = {img[0], img[1]};
                    const auto run = [&](const KavCMedia_H264Dsp_t &t, std::vector<uint8_t> *buf) {
                        uint8_t *const at[2] = {buf[0].data() + 4 * stride, buf[1].data() + 4 * stride};
                        if (chroma) t.deblockChromaMb(at[0], at[1], stride, &mb[0], &mb[1]);
                        else t.deblockLumaMb(at[0], stride, &mb[0]);
                    };
                    run(ref, a);
                    run(*vt, b);
                    ASSERT_EQ(a[0], b[0]);
                    ASSERT_EQ(a[1], b[1]);
                }
        }
    // The strong luma filter (bS 4) forms its sums of four and eight samples
    // from byte averages corrected by the low bits of wrapped sums, exact
    // when it is exact on every residue modulo 8 of p3..q1 (the averages are
    // at most three deep): all of them through the edge kernel, at the
    // bottom, middle and top of the byte, q2 and q3 near, with thresholds
    // that pass every line and ones that split the lines at
    // |p0 - q0| < (alpha >> 2) + 2 and at beta; every eleventh group also
    // across the lines and through the block kernels' left and top edges.
    struct StrongCase {
        int base;
        Limits lim;
    };
    const StrongCase strongCases[] = {{0, {255, 18}}, {124, {255, 18}}, {248, {255, 18}}, {124, {20, 5}},
                                      {248, {2000, 300}}};
    const size_t stride = 20;  // block kernels: a 20x20 picture, the block at (4, 4)
    std::vector<uint8_t> a(16 * 8), b(16 * 8), img(stride * 20), x(img.size()), y(img.size());
    const int8_t tcStrong[16] = {};
    for (const StrongCase &sc : strongCases) {
        const int base = sc.base;
        const Limits &lim = sc.lim;
        SCOPED_TRACE(::testing::Message() << "strong, base " << base << " alpha " << lim.alpha << " beta " << lim.beta);
        KavCMedia_H264DeblockMb_t mb;
        std::memset(&mb, 0, sizeof mb);
        for (int e : {0, 4}) {
            std::memset(mb.bS[e], 4, 4);
            mb.alpha[e] = static_cast<int16_t>(lim.alpha);
            mb.beta[e] = static_cast<int16_t>(lim.beta);
        }
        for (int first = 0; first < 1 << 18; first += 16) {
            // Line first + i: p3..q1 its six octal digits, q2 and q3 near.
            uint8_t line[16][8];
            for (int i = 0; i < 16; ++i) {
                for (int k = 0; k < 6; ++k) line[i][k] = static_cast<uint8_t>(base + ((first + i) >> (3 * k) & 7));
                line[i][6] = static_cast<uint8_t>(base + below(8));
                line[i][7] = static_cast<uint8_t>(base + below(8));
            }
            for (bool down : {true, false}) {
                if (!down && first / 16 % 11 != 0) break;
                // The edge kernel down the columns (line i in column i) or across the lines (one per row).
                for (int i = 0; i < 16; ++i)
                    for (int k = 0; k < 8; ++k) a[static_cast<size_t>(down ? 16 * k + i : 8 * i + k)] = line[i][k];
                b = a;
                const ptrdiff_t across = down ? 16 : 1, along = down ? 1 : 8;
                ref.deblockEdge(a.data() + 4 * across, across, along, 16, lim.alpha, lim.beta, tcStrong,
                                KAV_H264_DEBLOCK_LUMA_STRONG);
                vec.deblockEdge(b.data() + 4 * across, across, along, 16, lim.alpha, lim.beta, tcStrong,
                                KAV_H264_DEBLOCK_LUMA_STRONG);
                ASSERT_EQ(a, b) << "edge kernel, first line " << first << (down ? " down" : " across");
                if (first / 16 % 11 != 0) continue;
                // The block kernels' top edge (lines as columns 4..19 of rows 0..7) or left edge (lines as
                // rows 4..19), the other edges absent.
                for (uint8_t &v : img) v = static_cast<uint8_t>(base + below(8));
                for (size_t i = 0; i < 16; ++i)
                    for (size_t k = 0; k < 8; ++k) img[down ? stride * k + 4 + i : stride * (4 + i) + k] = line[i][k];
                KavCMedia_H264DeblockMb_t one = mb;
                std::memset(one.bS[down ? 0 : 4], 0, 4);
                x = img;
                ref.deblockLumaMb(x.data() + 4 * stride + 4, static_cast<ptrdiff_t>(stride), &one);
                for (const KavCMedia_H264Dsp_t *vt : vectorTables()) {
                    y = img;
                    vt->deblockLumaMb(y.data() + 4 * stride + 4, static_cast<ptrdiff_t>(stride), &one);
                    ASSERT_EQ(x, y) << (vt == &avx2 ? "avx2" : "sse4.1") << " block kernel, first line " << first
                                    << (down ? " top edge" : " left edge");
                }
            }
        }
    }
}

// Lines whose step across the edge or beside it sits exactly at a threshold
// or one below it: the vector kernel decides per line whether anything is
// filtered before it widens the samples, and must draw the line where the
// portable kernel does, for the smallest and the largest thresholds too.
TEST_F(KavCMediaH264DspSse, DeblockEdgeThresholdsAreExclusiveInBothKernels) {
    const int alphas[] = {1, 2, 17, 255, 300};
    const int betas[] = {1, 2, 18, 255, 300};
    for (int alpha : alphas)
        for (int beta : betas)
            for (int which = 0; which < 3; ++which)  // the step at alpha (p0|q0), at beta (p1|p0, q1|q0)
                for (int at = -1; at <= 0; ++at)
                    for (bool vertical : {true, false})
                        for (int kind = 0; kind < 4; ++kind) {
                            SCOPED_TRACE(::testing::Message() << "alpha " << alpha << " beta " << beta << " step "
                                                              << which << (at == 0 ? " at" : " below")
                                                              << (vertical ? " vertical" : " horizontal") << " kind "
                                                              << kind);
                            // p3..q3 of every line: flat at 100 but for the one step under test.
                            const int step = std::min((which == 0 ? alpha : beta) + at, 155);
                            int line[8] = {100, 100, 100, 100, 100, 100, 100, 100};
                            if (which == 0) {
                                for (int k = 4; k < 8; ++k) line[k] = 100 + step;  // q side raised
                            } else if (which == 1) {
                                for (int k = 0; k < 3; ++k) line[k] = 100 - step;  // p1 and beyond lowered
                            } else {
                                for (int k = 5; k < 8; ++k) line[k] = 100 + step;  // q1 and beyond raised
                            }
                            const int stride = 20;
                            std::vector<uint8_t> a(static_cast<size_t>(stride * 20), 7);
                            for (int i = 0; i < 16; ++i)
                                for (int k = 0; k < 8; ++k) {
                                    const int x = vertical ? k : i, y = vertical ? i : k;
                                    a[static_cast<size_t>(y * stride + x)] = static_cast<uint8_t>(line[k]);
                                }
                            std::vector<uint8_t> b = a;
                            int8_t tc[16];
                            for (int i = 0; i < 16; ++i) tc[i] = static_cast<int8_t>((kind & 1) ? 0 : 3);
                            const ptrdiff_t across = vertical ? 1 : stride, along = vertical ? stride : 1;
                            ref.deblockEdge(a.data() + 4 * across, across, along, 16, alpha, beta, tc, kind);
                            vec.deblockEdge(b.data() + 4 * across, across, along, 16, alpha, beta, tc, kind);
                            ASSERT_EQ(a, b);
                        }
}

// A vertical edge of fewer than 16 lines writes only its lines even where the
// lines below would pass every test and their tc0 says filter.
TEST_F(KavCMediaH264DspSse, DeblockVerticalEdgeWritesOnlyItsLines) {
    for (int n = 1; n <= 16; ++n) {
        uint8_t img[16][8];
        uint16_t img16[16][8];
        for (int i = 0; i < 16; ++i)
            for (int k = 0; k < 8; ++k) {
                img[i][k] = static_cast<uint8_t>(k < 4 ? 10 : 14);
                img16[i][k] = static_cast<uint16_t>(k < 4 ? 40 : 56);
            }
        int8_t tc[16];
        int16_t tc16[16];
        std::fill(std::begin(tc), std::end(tc), int8_t{2});
        std::fill(std::begin(tc16), std::end(tc16), int16_t{8});
        vec.deblockEdge(&img[0][4], 1, 8, n, 40, 20, tc, KAV_H264_DEBLOCK_LUMA);
        vec.deblockEdge16(&img16[0][4], 1, 8, n, 160, 80, tc16, KAV_H264_DEBLOCK_LUMA, 1023);
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(img[i][3] != 10, i < n) << n << " line " << i;
            EXPECT_EQ(img16[i][3] != 40, i < n) << n << " line " << i;
            EXPECT_EQ(img[i][0], 10);   // p3 and q3 never change
            EXPECT_EQ(img[i][7], 14);
        }
    }
}

// A vertical edge of n lines reads n lines only: the buffer ends right after
// the last one, and every line passes the filter.
TEST_F(KavCMediaH264DspSse, DeblockVerticalEdgeReadsOnlyItsLines) {
    for (int n = 1; n <= 16; ++n)
        for (int kind = 0; kind < 4; ++kind) {
            std::vector<uint8_t> a(static_cast<size_t>(8 * n)), b;
            std::vector<uint16_t> a16(a.size()), b16;
            for (size_t i = 0; i < a.size(); ++i) {
                a[i] = static_cast<uint8_t>(i % 8 < 4 ? 100 + below(3) : 106 + below(3));
                a16[i] = static_cast<uint16_t>(4 * a[i]);
            }
            b = a;
            b16 = a16;
            int8_t tc[16];
            int16_t tc16[16];
            for (int i = 0; i < 16; ++i) {
                tc[i] = static_cast<int8_t>(i < n ? 3 : -1);
                tc16[i] = static_cast<int16_t>(i < n ? 12 : -1);
            }
            ref.deblockEdge(a.data() + 4, 1, 8, n, 40, 10, tc, kind);
            vec.deblockEdge(b.data() + 4, 1, 8, n, 40, 10, tc, kind);
            EXPECT_EQ(a, b) << n << " kind " << kind;
            ref.deblockEdge16(a16.data() + 4, 1, 8, n, 160, 40, tc16, kind, 1023);
            vec.deblockEdge16(b16.data() + 4, 1, 8, n, 160, 40, tc16, kind, 1023);
            EXPECT_EQ(a16, b16) << n << " kind " << kind;
        }
}

// ---- inverse transforms ------------------------------------------------------

// A lone DC level (with the others 0, or one more level anywhere in the
// block, so that a test for "DC only" that misses a place shows) goes
// through the kernels' DC forms.
TEST_F(KavCMediaH264DspSse, IdctAddMatchesAtEveryDepthIncludingSaturation) {
    for (int depth : kDepths) {
        const int max = (1 << depth) - 1;
        const int32_t lim = 1 << (depth + 7);  // the dequantiser's clamp
        for (int size : {4, 8})
            for (int rep = 0; rep < 400; ++rep) {
                SCOPED_TRACE(::testing::Message() << "depth " << depth << " size " << size << " rep " << rep);
                int32_t c[64];
                const int32_t sign = (rng() & 1) ? 1 : -1;
                const int32_t mid = 300 + below(200);
                for (int32_t &v : c) {
                    switch (rep % 8) {
                    case 0: v = (rng() & 1) ? lim - 1 : -lim; break;             // extremes
                    case 1: v = below(2 * lim) - lim; break;                       // anywhere
                    case 2: v = below(4) == 0 ? below(2001) - 1000 : 0; break;     // sparse
                    case 3: v = below(9) - 4; break;                               // odd small values
                    // Whole blocks of mid-sized values, where 16-bit sums
                    // would first overflow: magnitudes adding up to about
                    // 14,500, with one sign throughout or any signs.
                    case 4: v = sign * below(mid + 1); break;
                    case 5: v = ((rng() & 1) ? 1 : -1) * below(mid + 1); break;
                    default: v = 0; break;
                    }
                }
                if (rep % 8 >= 6) {
                    // DC alone: at the extremes, around the rounding steps, anywhere.
                    const int32_t dcs[] = {lim - 1, -lim, 31, 32, -32, -33, 96, -97};
                    c[0] = rep % 3 == 0 ? below(2 * lim) - lim : dcs[(rep / 8) % 8];
                    if (rep % 8 == 7) c[1 + below(size * size - 1)] = (rng() & 1) ? 1 : -1;
                }
                int32_t copy[64];
                std::memcpy(copy, c, sizeof copy);
                const int st = size + 3;
                const size_t n = static_cast<size_t>(st * size);
                if (depth == 8) {
                    std::vector<uint8_t> a = block<uint8_t>(n, 255, rep % 3);
                    const std::vector<uint8_t> before = a;
                    if (size == 4) ref.idctAdd4(a.data(), st, c);
                    else ref.idctAdd8(a.data(), st, c);
                    for (const KavCMedia_H264Dsp_t *vt : vectorTables()) {
                        std::vector<uint8_t> b = before;
                        if (size == 4) vt->idctAdd4(b.data(), st, c);
                        else vt->idctAdd8(b.data(), st, c);
                        ASSERT_EQ(a, b) << (vt == &avx2 ? "AVX2" : "SSE4.1");
                    }
                }
                std::vector<uint16_t> a = block<uint16_t>(n, max, rep % 3), b = a;
                if (size == 4) {
                    ref.idctAdd4_16(a.data(), st, c, max);
                    vec.idctAdd4_16(b.data(), st, c, max);
                } else {
                    ref.idctAdd8_16(a.data(), st, c, max);
                    vec.idctAdd8_16(b.data(), st, c, max);
                }
                ASSERT_EQ(a, b);
                ASSERT_EQ(0, std::memcmp(copy, c, sizeof copy)) << "coefficients modified";
            }
    }
}

// One large coefficient anywhere, alone or beside small ones: at about
// 32767 / (9/4) the most heavily weighted places first take a 16-bit sum
// past its range, so a kernel that works in 16 bits must not take these.
TEST_F(KavCMediaH264DspSse, IdctAdd8SingleLargeCoefficientsMatch) {
    for (int32_t mag : {14400, 14543, 14544, 14563, 14564, 14600, 16384, 32767})
        for (int32_t sign : {1, -1})
            for (int pos = 1; pos < 64; ++pos)
                for (bool company : {false, true}) {
                    SCOPED_TRACE(::testing::Message() << "magnitude " << sign * mag << " at " << pos << (company ? " with others" : ""));
                    int32_t c[64] = {};
                    if (company)
                        for (int32_t &v : c) v = below(5) - 2;
                    c[pos] = sign * mag;
                    std::vector<uint8_t> a = block<uint8_t>(8 * 11, 255, pos % 3);
                    std::vector<uint8_t> b = a;
                    ref.idctAdd8(a.data(), 11, c);
                    for (const KavCMedia_H264Dsp_t *vt : vectorTables()) {
                        std::vector<uint8_t> v = b;
                        vt->idctAdd8(v.data(), 11, c);
                        ASSERT_EQ(a, v) << (vt == &avx2 ? "AVX2" : "SSE4.1");
                    }
                }
}

// ---- the choice ----------------------------------------------------------------

TEST_F(KavCMediaH264DspSse, ProcessorWithSse41GetsTheWholeVectorSet) {
    KavCMedia_H264Dsp_t chosen;
    KavCMedia_H264Dsp_init(&chosen);
    EXPECT_EQ(0, std::memcmp(&chosen, hasAvx2 ? &avx2 : &vec, sizeof chosen));
    // Every slot differs from its portable twin: no slot was left behind.
    using Slot = void (*)();
    Slot s[23], v[23];
    static_assert(sizeof(KavCMedia_H264Dsp_t) == sizeof s);
    std::memcpy(s, &ref, sizeof s);
    std::memcpy(v, &vec, sizeof v);
    for (int i = 0; i < 23; ++i) {
        EXPECT_NE(v[i], nullptr) << "slot " << i;
        EXPECT_NE(s[i], v[i]) << "slot " << i;
    }
}

// The AVX2 set is the SSE4.1 set but for its own deblocking block kernels,
// 8-bit interpolation and averaging (with the averaging forms of the
// interpolation), 8-bit inverse transforms and scaling.
TEST_F(KavCMediaH264DspSse, Avx2SetReplacesOnlyItsOwnKernels) {
    if (!hasAvx2) GTEST_SKIP() << "processor lacks AVX2";
    KavCMedia_H264Dsp_t expect = vec;
    expect.deblockLumaMb = avx2.deblockLumaMb;
    expect.deblockChromaMb = avx2.deblockChromaMb;
    expect.lumaQpel = avx2.lumaQpel;
    expect.chromaEpelPair = avx2.chromaEpelPair;
    expect.avg = avx2.avg;
    expect.weight = avx2.weight;
    expect.biweight = avx2.biweight;
    expect.lumaQpelAvg = avx2.lumaQpelAvg;
    expect.chromaEpelPairAvg = avx2.chromaEpelPairAvg;
    expect.idctAdd4 = avx2.idctAdd4;
    expect.idctAdd8 = avx2.idctAdd8;
    expect.dequant4x4 = avx2.dequant4x4;
    expect.dequant8x8 = avx2.dequant8x8;
    EXPECT_EQ(0, std::memcmp(&expect, &avx2, sizeof expect));
    EXPECT_NE(avx2.dequant4x4, vec.dequant4x4);
    EXPECT_NE(avx2.dequant8x8, vec.dequant8x8);
    EXPECT_NE(avx2.idctAdd4, vec.idctAdd4);
    EXPECT_NE(avx2.idctAdd8, vec.idctAdd8);
    EXPECT_NE(avx2.deblockLumaMb, vec.deblockLumaMb);
    EXPECT_NE(avx2.deblockChromaMb, vec.deblockChromaMb);
    EXPECT_NE(avx2.lumaQpel, vec.lumaQpel);
    EXPECT_NE(avx2.chromaEpelPair, vec.chromaEpelPair);
    EXPECT_NE(avx2.avg, vec.avg);
    EXPECT_NE(avx2.weight, vec.weight);
    EXPECT_NE(avx2.biweight, vec.biweight);
    EXPECT_NE(avx2.lumaQpelAvg, vec.lumaQpelAvg);
    EXPECT_NE(avx2.chromaEpelPairAvg, vec.chromaEpelPairAvg);
}

}  // namespace
