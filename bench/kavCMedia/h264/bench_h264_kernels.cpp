// Per-block cost of the H.264 scaling, inverse transforms and pixel kernels
// (the active table, so the figures follow whichever set the processor gets).
#include "kavCMedia/h264/KavCMediaH264Dsp.h"
#include "kavCMedia/h264/KavCMediaH264Transform.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

const KavCMedia_H264Dsp_t &dsp() {
    static KavCMedia_H264Dsp_t t = [] {
        KavCMedia_H264Dsp_t d;
        KavCMedia_H264Dsp_init(&d);
        return d;
    }();
    return t;
}

std::vector<uint8_t> picture8(int w, int h) {
    std::mt19937 rng(1);
    std::vector<uint8_t> p(static_cast<size_t>(w * h));
    for (uint8_t &v : p) v = static_cast<uint8_t>(rng());
    return p;
}

std::vector<uint16_t> picture16(int w, int h, int max) {
    std::mt19937 rng(1);
    std::vector<uint16_t> p(static_cast<size_t>(w * h));
    for (uint16_t &v : p) v = static_cast<uint16_t>(rng() % static_cast<uint32_t>(max + 1));
    return p;
}

void BM_Dequant4x4(benchmark::State &state) {
    int32_t ls[16], c[16];
    for (int i = 0; i < 16; ++i) ls[i] = 208;
    for (auto _ : state) {
        for (int i = 0; i < 16; ++i) c[i] = (i % 3) ? 0 : i - 7;
        KavCMedia_H264Transform_dequant4x4(c, ls, 28, false, 8);
        benchmark::DoNotOptimize(c);
    }
}

void BM_Idct8x8(benchmark::State &state) {
    int32_t c[64], r[64];
    for (int i = 0; i < 64; ++i) c[i] = (i * 37) % 201 - 100;
    for (auto _ : state) {
        KavCMedia_H264Transform_idct8x8(c, r);
        benchmark::DoNotOptimize(r);
    }
}

void BM_IdctAdd(benchmark::State &state) {
    const int size = static_cast<int>(state.range(0));
    std::vector<uint8_t> pic = picture8(64, 16);
    int32_t c[64];
    for (int i = 0; i < 64; ++i) c[i] = (i * 37) % 201 - 100;
    for (auto _ : state) {
        if (size == 4) dsp().idctAdd4(pic.data() + 8, 64, c);
        else dsp().idctAdd8(pic.data() + 8, 64, c);
        benchmark::ClobberMemory();
    }
}

void BM_LumaQpel16x16(benchmark::State &state) {
    const int f = static_cast<int>(state.range(0));
    std::vector<uint8_t> pic = picture8(64, 64);
    uint8_t dst[256];
    for (auto _ : state) {
        dsp().lumaQpel(dst, 16, pic.data() + 8 * 64 + 8, 64, 16, 16, f & 3, f >> 2);
        benchmark::DoNotOptimize(dst);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 256);
}

void BM_LumaQpel16x16_10bit(benchmark::State &state) {
    const int f = static_cast<int>(state.range(0));
    std::vector<uint16_t> pic = picture16(64, 64, 1023);
    uint16_t dst[256];
    for (auto _ : state) {
        dsp().lumaQpel16(dst, 16, pic.data() + 8 * 64 + 8, 64, 16, 16, f & 3, f >> 2, 1023);
        benchmark::DoNotOptimize(dst);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 256);
}

void BM_ChromaEpel8x8(benchmark::State &state) {
    std::vector<uint8_t> pic = picture8(32, 32);
    uint8_t dst[64];
    for (auto _ : state) {
        dsp().chromaEpel(dst, 8, pic.data() + 4 * 32 + 4, 32, 8, 8, 3, 5);
        benchmark::DoNotOptimize(dst);
    }
}

void BM_DeblockEdge16(benchmark::State &state) {
    const bool vertical = state.range(0) != 0;
    std::vector<uint8_t> pic(32 * 32);
    for (size_t i = 0; i < pic.size(); ++i) pic[i] = static_cast<uint8_t>(100 + (i % 7));
    int8_t tc[16];
    std::memset(tc, 2, sizeof tc);
    const ptrdiff_t across = vertical ? 1 : 32, along = vertical ? 32 : 1;
    for (auto _ : state) {
        dsp().deblockEdge(pic.data() + 8 * 32 + 8, across, along, 16, 40, 10, tc, KAV_H264_DEBLOCK_LUMA);
        benchmark::ClobberMemory();
    }
}

void BM_Biweight16x16(benchmark::State &state) {
    std::vector<uint8_t> a = picture8(16, 16), b = picture8(16, 16);
    uint8_t dst[256];
    for (auto _ : state) {
        dsp().biweight(dst, 16, a.data(), b.data(), 16, 16, 16, 5, 40, 24, 2);
        benchmark::DoNotOptimize(dst);
    }
}

}  // namespace

BENCHMARK(BM_Dequant4x4);
BENCHMARK(BM_Idct8x8);
BENCHMARK(BM_IdctAdd)->Arg(4)->Arg(8);
BENCHMARK(BM_LumaQpel16x16)->Arg(0)->Arg(2)->Arg(5)->Arg(10);
BENCHMARK(BM_LumaQpel16x16_10bit)->Arg(0)->Arg(10);
BENCHMARK(BM_ChromaEpel8x8);
BENCHMARK(BM_DeblockEdge16)->Arg(0)->Arg(1);
BENCHMARK(BM_Biweight16x16);
