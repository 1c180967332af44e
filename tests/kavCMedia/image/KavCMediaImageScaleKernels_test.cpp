// tests/kavCMedia/image/KavCMediaImageScaleKernels_test.cpp
// The vector row kernels of the bilinear scaler against the scalar one: rows
// of every length around the vector steps with taps and weights drawn at
// random (exact 0, one ulp below 1, dyadic, decimal and arbitrary doubles), sources
// and destinations at every byte offset, and whole pictures of odd sizes and
// extreme scale factors must come out byte for byte the same. Source rows
// and pictures are cut to the exact bytes they own, so an over-read trips
// the address checker; the output keeps guard bands that must stay intact.
#include "kavCMath/cpu/KavCCpuFeatures.h"
#include "kavCMedia/image/KavCMediaImageScale.h"
#include "kavCMedia/image/KavCMediaImageScale_internal.h"

#include "KavTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

struct Kernel {
    const char *id;  // test-name suffix
    const char *name;
    const KavCMediaScaleKernels_t *table;
    uint32_t features;
};
void PrintTo(const Kernel &k, std::ostream *os) { *os << k.name; }

const Kernel kVectorKernels[] = {
    {"Sse41", "SSE4.1", &kav_image_scale_kernels_sse41, KAV_CPU_FEATURE_SSE4_1},
    {"Avx2", "AVX2", &kav_image_scale_kernels_avx2, KAV_CPU_FEATURE_AVX2},
};

class KavCMediaImageScaleKernels : public ::testing::TestWithParam<Kernel> {
protected:
    void SetUp() override {
        if (!KavCCpu_hasFeatures(GetParam().features))
            GTEST_SKIP() << "processor lacks " << GetParam().name << "; its kernel is not compared";
    }
};

// Bytes: 0 uniform, 1 only 0 and 255, 2 mostly 0 and 255 with some in between.
void fillBytes(kavtest::Rng &rng, uint8_t *p, size_t n, int mix) {
    for (size_t i = 0; i < n; ++i) {
        const uint64_t r = rng.below(4);
        if (mix == 0 || (mix == 2 && r >= 2)) p[i] = static_cast<uint8_t>(rng.below(256));
        else p[i] = (mix == 1 ? rng.below(2) : r) != 0 ? 255 : 0;
    }
}

// A weight in [0, 1): exact 0, one ulp below 1, a multiple of 1/64 (exact
// arithmetic throughout), a tenth or the weight of a tap of a decimal factor
// such as 1.2 (sums land on or within an ulp of a half, where only the same
// operations in the same order round the same way), or any double.
double weightOf(kavtest::Rng &rng) {
    switch (rng.below(6)) {
    case 0: return 0.0;
    case 1: return std::nextafter(1.0, 0.0);
    case 2: return static_cast<double>(rng.below(64)) / 64.0;
    case 3: return static_cast<double>(rng.below(10)) / 10.0;
    case 4: {
        const double s = static_cast<double>(1 + rng.below(40)) / 10.0;
        const double f = (static_cast<double>(rng.below(2000)) + 0.5) * s - 0.5;
        return f < 0 ? 0.0 : f - std::floor(f);
    }
    default: return static_cast<double>(rng.next() >> 11) * 0x1.0p-53;
    }
}

constexpr uint8_t kGuard = 0xA5;
constexpr uint32_t kGuardBytes = 19;

std::string firstDifference(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want) {
    for (size_t i = 0; i < got.size() && i < want.size(); ++i)
        if (got[i] != want[i])
            return "byte " + std::to_string(i) + " (pixel " + std::to_string(i / 4) + "): " + std::to_string(got[i]) +
                   " against scalar " + std::to_string(want[i]);
    return "sizes differ";
}

// One row: lengths 1..65 and a few long ones, source rows of 1..80 pixels at
// byte offsets 0..3, destinations at byte offsets 0..15, random taps.
TEST_P(KavCMediaImageScaleKernels, RowsMatchScalarForRandomTapsWeightsAndOffsets) {
    kavtest::Rng rng(5153);
    std::vector<uint32_t> lengths;
    for (uint32_t n = 1; n <= 65; ++n) lengths.push_back(n);
    for (uint32_t n : {127u, 128u, 129u, 255u, 256u}) lengths.push_back(n);
    for (uint32_t n : lengths)
        for (int round = 0; round < 6; ++round) {
            const uint32_t srcW = 1 + static_cast<uint32_t>(rng.below(80));
            const uint32_t srcOff = static_cast<uint32_t>(rng.below(4)), dstOff = static_cast<uint32_t>(rng.below(16));
            const int mix = round % 3;
            SCOPED_TRACE(::testing::Message() << "n " << n << " source " << srcW << " offsets " << srcOff << "/"
                                              << dstOff << " mix " << mix);
            // Each source row its own block ending with its last pixel.
            std::vector<uint8_t> top(srcOff + size_t{srcW} * 4), bottom(srcOff + size_t{srcW} * 4);
            fillBytes(rng, top.data(), top.size(), mix);
            fillBytes(rng, bottom.data(), bottom.size(), mix);
            std::vector<KavCMediaScaleTap_t> taps(n);
            for (KavCMediaScaleTap_t &t : taps) {
                t.i0 = static_cast<uint32_t>(rng.below(srcW));
                const uint64_t pick = rng.below(3);
                t.i1 = pick == 0 ? t.i0 : pick == 1 && t.i0 + 1 < srcW ? t.i0 + 1 : static_cast<uint32_t>(rng.below(srcW));
                t.w = weightOf(rng);
                t.rest = 1 - t.w;
            }
            const double wy = weightOf(rng), resty = 1 - wy;
            std::vector<uint8_t> out[2];
            const KavCMediaScaleKernels_t *tables[2] = {&kav_image_scale_kernels_scalar, GetParam().table};
            for (int k = 0; k < 2; ++k) {
                out[k].assign(dstOff + size_t{n} * 4 + kGuardBytes, kGuard);
                tables[k]->row(top.data() + srcOff, bottom.data() + srcOff, taps.data(), n, wy, resty,
                               out[k].data() + dstOff);
                for (uint32_t i = 0; i < dstOff; ++i) ASSERT_EQ(out[k][i], kGuard) << "guard before, byte " << i;
                for (uint32_t i = 0; i < kGuardBytes; ++i)
                    ASSERT_EQ(out[k][dstOff + size_t{n} * 4 + i], kGuard) << "guard after, byte " << i;
            }
            ASSERT_TRUE(out[1] == out[0]) << firstDifference(out[1], out[0]);
        }
}

// Whole pictures through the scaler with each table: shrinking, enlarging,
// single rows and columns, sizes around the vector steps, the tap chunk
// (2048 columns) and the row block (32 rows),
// and the factors the video view uses (1080p to 720p, 540p and 900 rows).
TEST_P(KavCMediaImageScaleKernels, PicturesMatchScalarAtOddSizesAndExtremeFactors) {
    struct Case { uint32_t sw, sh, dw, dh; };
    std::vector<Case> cases = {
        {1, 1, 1, 1},        {1, 1, 65, 3},      {2, 2, 1000, 3},    {65535, 1, 1, 1},  {1, 1, 65535, 1},
        {65535, 1, 3, 2},    {1, 700, 5, 1},     {1, 3, 1, 700},     {3, 5, 257, 2},    {300, 2, 257, 3},
        {513, 3, 255, 2},    {320, 180, 640, 360}, {960, 540, 640, 360}, {480, 270, 400, 225},
        {1920, 1080, 1366, 768}, {1000, 7, 999, 7}, {17, 11, 17, 11}, {5, 40, 2049, 35}, {4100, 70, 4099, 33},
    };
    for (uint32_t w = 1; w <= 65; ++w) cases.push_back({w * 3 + 1, 4, w, 3});
    kavtest::Rng rng(1080);
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
        std::vector<uint8_t> src(size_t{c.sw} * c.sh * 4);
        fillBytes(rng, src.data(), src.size(), static_cast<int>((c.dw + c.dh) % 3));
        std::vector<uint8_t> out[2];
        const KavCMediaScaleKernels_t *tables[2] = {&kav_image_scale_kernels_scalar, GetParam().table};
        for (int k = 0; k < 2; ++k) {
            out[k].assign(size_t{c.dw} * c.dh * 4, kGuard);
            kav_image_scale_rgba_with(tables[k], src.data(), c.sw, c.sh, out[k].data(), c.dw, c.dh);
        }
        ASSERT_TRUE(out[1] == out[0]) << firstDifference(out[1], out[0]);
    }
}

// The public scaler with the kernel put in place gives the scalar picture.
TEST_P(KavCMediaImageScaleKernels, ThePublicScalerUsesTheTablePutInPlace) {
    kavtest::Rng rng(7);
    std::vector<uint8_t> src(37u * 23u * 4u);
    fillBytes(rng, src.data(), src.size(), 0);
    std::vector<uint8_t> out[2];
    const KavCMediaScaleKernels_t *tables[2] = {&kav_image_scale_kernels_scalar, GetParam().table};
    for (int k = 0; k < 2; ++k) {
        out[k].assign(29u * 31u * 4u, 0);
        _kav_image_scale_kernels_force(tables[k]);
        const kav_c_status_t st = KavCMedia_ImageScale_rgba(src.data(), 37, 23, out[k].data(), 29, 31);
        _kav_image_scale_kernels_force(nullptr);
        ASSERT_EQ(st, KAV_OK);
    }
    EXPECT_TRUE(out[1] == out[0]) << firstDifference(out[1], out[0]);
}

INSTANTIATE_TEST_SUITE_P(Vector, KavCMediaImageScaleKernels, ::testing::ValuesIn(kVectorKernels),
                         [](const ::testing::TestParamInfo<Kernel> &param) { return std::string(param.param.id); });

TEST(KavCMediaImageScaleKernelChoice, PicksTheWidestKernelThisProcessorRuns) {
    const KavCMediaScaleKernels_t *want = KavCCpu_hasFeatures(KAV_CPU_FEATURE_AVX2)     ? &kav_image_scale_kernels_avx2
                                          : KavCCpu_hasFeatures(KAV_CPU_FEATURE_SSE4_1) ? &kav_image_scale_kernels_sse41
                                                                                        : &kav_image_scale_kernels_scalar;
    EXPECT_EQ(kav_image_scale_kernels(), want);
}

}  // namespace
