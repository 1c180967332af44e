// Bilinear scaling of a 1080p RGBA picture to the sizes a view shrinks it to.
#include "kavCMedia/image/KavCMediaImageScale.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

void BM_ScaleFrom1080p(benchmark::State &state) {
    const uint32_t dw = static_cast<uint32_t>(state.range(0)), dh = static_cast<uint32_t>(state.range(1));
    std::mt19937 rng(1);
    std::vector<uint8_t> src(1920u * 1080u * 4u);
    for (uint8_t &b : src) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> dst(static_cast<size_t>(dw) * dh * 4);
    for (auto _ : state) {
        KavCMedia_ImageScale_rgba(src.data(), 1920, 1080, dst.data(), dw, dh);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * dw * dh);
}

}  // namespace

BENCHMARK(BM_ScaleFrom1080p)->Args({1280, 720})->Args({960, 540})->Unit(benchmark::kMillisecond);
