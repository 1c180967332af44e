// A decoded 1080p picture to RGBA, as the video view converts it (BT.709,
// limited range): the time per iteration is the time of one frame. The
// public converter runs with the kernels this processor gets; the
// Kernel benchmarks convert the same picture with each row-kernel table, so scalar, SSE4.1 and AVX2 can be set side by side
// (compare_pixel_convert.py puts ffmpeg's swscale beside them).
#include "kavCMath/cpu/KavCCpuFeatures.h"
#include "kavCMedia/colorspaces/KavCMediaPixelConvert.h"
#include "kavCMedia/colorspaces/KavCMediaPixelConvert_internal.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;

struct Picture {
    std::vector<uint8_t> y, u, v, out;
    const uint8_t *planes[3];
    uint32_t strides[3];
    // Random samples, or with flatY >= 0 one grey (chroma 128) over the whole picture.
    explicit Picture(bool full, int flatY = -1) {
        std::mt19937 rng(1);
        const uint32_t cw = full ? kWidth : kWidth / 2, ch = full ? kHeight : kHeight / 2;
        y.resize(size_t{kWidth} * kHeight);
        u.resize(size_t{cw} * ch);
        v.resize(size_t{cw} * ch);
        for (auto *p : {&y, &u, &v})
            for (uint8_t &b : *p) b = static_cast<uint8_t>(rng());
        if (flatY >= 0) {
            std::fill(y.begin(), y.end(), static_cast<uint8_t>(flatY));
            std::fill(u.begin(), u.end(), uint8_t{128});
            std::fill(v.begin(), v.end(), uint8_t{128});
        }
        out.resize(size_t{kWidth} * kHeight * 4);
        planes[0] = y.data();
        planes[1] = u.data();
        planes[2] = v.data();
        strides[0] = kWidth;
        strides[1] = strides[2] = cw;
    }
};

void BM_Yuv420pToRgba1080p(benchmark::State &state) {
    const auto format = static_cast<KavCMedia_PixelFormat_t>(state.range(0));
    Picture p(format == KAV_MEDIA_PIXEL_FORMAT_YUV444P);
    for (auto _ : state) {
        KavCMedia_PixelConvert_toRgbaWithColorSpace(format, kWidth, kHeight, p.planes, p.strides,
                                                    KAV_MEDIA_YUV_COLOR_SPACE_BT709, KAV_MEDIA_YUV_RANGE_LIMITED,
                                                    p.out.data(), kWidth * 4);
        benchmark::DoNotOptimize(p.out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}

// A 4:2:0 picture of one grey: Y 141 lands every channel on an exact half
// of the BT.709 limited-range coefficients, the worst case of the AVX2
// kernel, which converts such pixels with the scalar double arithmetic; Y
// 140 is its neighbour away from the halves.
void BM_Yuv420pToRgba1080pFlatGrey(benchmark::State &state) {
    Picture p(false, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        KavCMedia_PixelConvert_toRgbaWithColorSpace(KAV_MEDIA_PIXEL_FORMAT_YUV420P, kWidth, kHeight, p.planes,
                                                    p.strides, KAV_MEDIA_YUV_COLOR_SPACE_BT709,
                                                    KAV_MEDIA_YUV_RANGE_LIMITED, p.out.data(), kWidth * 4);
        benchmark::DoNotOptimize(p.out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}

void kernelBench(benchmark::State &state, const KavCMediaYuvRowKernels_t *k, uint32_t features) {
    if (!KavCCpu_hasFeatures(features)) {
        state.SkipWithError("processor lacks the kernel's instructions");
        return;
    }
    const auto format = static_cast<KavCMedia_PixelFormat_t>(state.range(0));
    Picture p(format == KAV_MEDIA_PIXEL_FORMAT_YUV444P);
    for (auto _ : state) {
        kav_yuv_picture_to_rgba(k, format, kWidth, kHeight, p.planes, p.strides, KAV_MEDIA_YUV_COLOR_SPACE_BT709,
                                KAV_MEDIA_YUV_RANGE_LIMITED, p.out.data(), kWidth * 4);
        benchmark::DoNotOptimize(p.out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}

void BM_KernelScalar(benchmark::State &state) { kernelBench(state, &kav_yuv_row_kernels_scalar, 0); }
void BM_KernelSse41(benchmark::State &state) {
    kernelBench(state, &kav_yuv_row_kernels_sse41, KAV_CPU_FEATURE_SSE4_1);
}
void BM_KernelAvx2(benchmark::State &state) { kernelBench(state, &kav_yuv_row_kernels_avx2, KAV_CPU_FEATURE_AVX2); }

}  // namespace

BENCHMARK(BM_Yuv420pToRgba1080p)->Arg(KAV_MEDIA_PIXEL_FORMAT_YUV420P)->Arg(KAV_MEDIA_PIXEL_FORMAT_YUV444P)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Yuv420pToRgba1080pFlatGrey)->Arg(140)->Arg(141)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KernelScalar)->Arg(KAV_MEDIA_PIXEL_FORMAT_YUV420P)->Arg(KAV_MEDIA_PIXEL_FORMAT_YUV444P)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KernelSse41)->Arg(KAV_MEDIA_PIXEL_FORMAT_YUV420P)->Arg(KAV_MEDIA_PIXEL_FORMAT_YUV444P)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KernelAvx2)->Arg(KAV_MEDIA_PIXEL_FORMAT_YUV420P)->Arg(KAV_MEDIA_PIXEL_FORMAT_YUV444P)->Unit(benchmark::kMillisecond);
