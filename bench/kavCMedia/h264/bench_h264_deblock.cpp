// Deblocking speed over a whole 1920x1088 4:2:0 picture: a mix of intra
// macroblocks, coded inter macroblocks and skipped ones with differing
// motion, on noisy samples with block steps so that most edges are filtered.
// Figures are per picture; the samples are restored outside the timing.
#include "kavCMedia/h264/KavCMediaH264Deblock.h"
#include "kavCMedia/h264/KavCMediaH264Dpb.h"
#include "kavCMedia/h264/KavCMediaH264Engine.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// Builds a synthetic 120 x 68 macroblock picture and times the deblocking filter over it, and the
// boundary strengths on their own. The constructor lays the three planes end to end in one sample
// array, then gives each macroblock a random kind with matching residual, references and motion.
// The picture structure holds raw pointers into the samples and macroblocks of the same object, so
// samples may be overwritten but not resized. The filter changes samples in place, which is why an
// untouched copy is kept; the strength benchmark only reads macroblock data.
struct BenchPicture {
    static constexpr uint32_t kW = 120, kH = 68;
    std::vector<uint8_t> original, samples;
    std::unique_ptr<KavCMedia_H264MbInfo_t[]> mbs{new KavCMedia_H264MbInfo_t[kW * kH]()};
    KavCMedia_H264Picture_t pic{};
    KavCMedia_H264SliceParams_t params{0, 0, 0, {0, 0}};

    BenchPicture() {
        // A macroblock has 256 luma samples, so luma is 2,088,960 samples, and the two
        // quarter-size chroma planes add half as much again.
        const size_t luma = 256ull * kW * kH;
        samples.resize(luma + luma / 2);
        std::mt19937 rng(7);
        // Each 4 x 4 block has its own level of 96 to 108 plus noise of 0 to 2. Neighbouring
        // blocks differ by 3, or by 12 where the pattern wraps, which gives the edges a step.
        for (uint32_t y = 0; y < 16 * kH; ++y)
            for (uint32_t x = 0; x < 16 * kW; ++x)
                samples[y * 16 * kW + x] = static_cast<uint8_t>(96 + 3 * ((x / 4 + y / 4) % 5) + rng() % 3);
        for (size_t i = luma; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(120 + rng() % 4);
        original = samples;
        pic.planes[0] = samples.data();
        pic.planes[1] = samples.data() + luma;
        pic.planes[2] = samples.data() + luma + luma / 4;
        pic.strides[0] = 16 * kW;
        pic.strides[1] = pic.strides[2] = 8 * kW;
        for (uint32_t c = 0; c < 3; ++c) {
            pic.bitDepth[c] = 8;
            pic.maxSample[c] = 255;
        }
        pic.widthMbs = kW;
        pic.heightMbs = kH;
        pic.chromaFormatIdc = 1;
        pic.chromaShiftX = pic.chromaShiftY = 1;
        pic.numMbPlanes = 1;
        pic.mbs = mbs.get();
        pic.mbPlaneStride = kW * kH;
        pic.structure = KAV_H264_PICT_FRAME;
        pic.coding = KAV_H264_CODED_FRAME;
        for (uint32_t i = 0; i < kW * kH; ++i) {
            KavCMedia_H264MbInfo_t &m = mbs[i];
            m.sliceNum.store(0);
            const uint32_t kind = rng() % 8;  // 1 in 8 intra, 3 in 8 skipped
            m.isIntra = kind == 0;
            m.qpY = static_cast<int8_t>(26 + rng() % 6);
            m.nzMask = kind >= 5 ? 0 : static_cast<uint16_t>(rng() & 0xffff);
            for (uint32_t l = 0; l < 2; ++l)
                for (uint32_t b = 0; b < 4; ++b) m.refPicId[l][b] = l == 0 && kind != 0 ? static_cast<int32_t>(rng() % 2) : -1;
            for (uint32_t b = 0; b < 16; ++b) {
                // Skipped macroblocks share the vector (8, -4), so they have no motion edges
                // inside. The others get a random vector for each 4 x 4 block.
                m.mv[0][b][0] = static_cast<int16_t>(kind >= 5 ? 8 : static_cast<int>(rng() % 16));
                m.mv[0][b][1] = static_cast<int16_t>(kind >= 5 ? -4 : static_cast<int>(rng() % 16));
            }
        }
    }
};

void BM_DeblockPicture1080p(benchmark::State &state) {
    // Static, because the library may call this function several times while it settles the
    // iteration count.
    static BenchPicture p;
    KavCMedia_H264Dsp_t dsp;
    KavCMedia_H264Dsp_init(&dsp);
    for (auto _ : state) {
        // Without the restore, later passes would filter samples that are already smoothed.
        state.PauseTiming();
        std::memcpy(p.samples.data(), p.original.data(), p.samples.size());
        state.ResumeTiming();
        KavCMedia_H264Deblock_picture(&dsp, &p.pic, &p.params);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DeblockPicture1080p)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The boundary strengths alone of every macroblock of the picture above:
// Arg 0 asks edge by edge, Arg 1 a whole macroblock at once.
void BM_StrengthsPicture1080p(benchmark::State &state) {
    static BenchPicture p;
    const bool whole = state.range(0) != 0;
    constexpr uint32_t W = BenchPicture::kW, H = BenchPicture::kH;
    uint8_t bsV[4][4], bsH[4][4];
    for (auto _ : state) {
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) {
                const KavCMedia_H264MbInfo_t *q = &p.mbs[y * W + x];
                // Neighbours outside the picture are null. At x = 0, y = 1 there is no left one,
                // and the top one is macroblock 0.
                const KavCMedia_H264MbInfo_t *left = x > 0 ? q - 1 : nullptr, *top = y > 0 ? q - W : nullptr;
                if (whole) KavCMedia_H264Deblock_mbStrengths(q, left, top, false, bsV, bsH);
                else KavCMedia_H264Deblock_mbStrengthsByEdge(q, left, top, false, bsV, bsH);
                benchmark::DoNotOptimize(bsV);
                benchmark::DoNotOptimize(bsH);
            }
    }
}

}  // namespace

BENCHMARK(BM_StrengthsPicture1080p)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
