// Bilinear scaling of a 1080p RGBA picture to the sizes a view shrinks it to
// (and one enlargement). BM_ScaleFrom1080p runs the public scaler with the
// kernels this processor gets; the Kernel benchmarks run the same scaling
// with each row-kernel table, so scalar, SSE4.1 and AVX2 can be set side by
// side (compare_image_scale.py puts ffmpeg's bilinear scaler beside them).
#include "kavCMath/cpu/KavCCpuFeatures.h"
#include "kavCMedia/image/KavCMediaImageScale.h"
#include "kavCMedia/image/KavCMediaImageScale_internal.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

struct Pictures {
    std::vector<uint8_t> src, dst;
    uint32_t dw, dh;
    explicit Pictures(const benchmark::State &state)
        : dw(static_cast<uint32_t>(state.range(0))), dh(static_cast<uint32_t>(state.range(1))) {
        std::mt19937 rng(1);
        src.resize(1920u * 1080u * 4u);
        for (uint8_t &b : src) b = static_cast<uint8_t>(rng());
        dst.resize(static_cast<size_t>(dw) * dh * 4);
    }
};

void BM_ScaleFrom1080p(benchmark::State &state) {
    Pictures p(state);
    for (auto _ : state) {
        KavCMedia_ImageScale_rgba(p.src.data(), 1920, 1080, p.dst.data(), p.dw, p.dh);
        benchmark::DoNotOptimize(p.dst.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * p.dw * p.dh);
}

void kernelBench(benchmark::State &state, const KavCMediaScaleKernels_t *k, uint32_t features) {
    if (!KavCCpu_hasFeatures(features)) {
        state.SkipWithError("processor lacks the kernel's instructions");
        return;
    }
    Pictures p(state);
    for (auto _ : state) {
        kav_image_scale_rgba_with(k, p.src.data(), 1920, 1080, p.dst.data(), p.dw, p.dh);
        benchmark::DoNotOptimize(p.dst.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * p.dw * p.dh);
}

void BM_KernelScalar(benchmark::State &state) { kernelBench(state, &kav_image_scale_kernels_scalar, 0); }
void BM_KernelSse41(benchmark::State &state) {
    kernelBench(state, &kav_image_scale_kernels_sse41, KAV_CPU_FEATURE_SSE4_1);
}
void BM_KernelAvx2(benchmark::State &state) { kernelBench(state, &kav_image_scale_kernels_avx2, KAV_CPU_FEATURE_AVX2); }

}  // namespace

#define KAV_SCALE_SIZES ->Args({1280, 720})->Args({960, 540})->Args({1600, 900})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_ScaleFrom1080p) KAV_SCALE_SIZES;
BENCHMARK(BM_KernelScalar) KAV_SCALE_SIZES;
BENCHMARK(BM_KernelSse41) KAV_SCALE_SIZES;
BENCHMARK(BM_KernelAvx2) KAV_SCALE_SIZES;
