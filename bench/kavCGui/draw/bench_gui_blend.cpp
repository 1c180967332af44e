// The blender on a 1600 x 900 draw buffer, one core: opaque fill against
// memset, opaque source copy against memcpy, tint at opacity 128 (vector and
// scalar tables), and colour fills through coverage masks. One iteration is
// one whole buffer, so items per second are pixels per second.
#include "kavCGui/draw/KavCGuiDrawSw.h"
#include "kavCGui/draw/KavCGuiPixelRun.h"

#include "BenchDrawTarget.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int kW = kavbench::kDrawW;
constexpr int kH = kavbench::kDrawH;
constexpr size_t kPixels = kavbench::kDrawPixels;
using Target = kavbench::DrawTarget;

void finish(benchmark::State &state) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPixels));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPixels) * 4);
}

void BM_Memset(benchmark::State &state) {
    Target t;
    for (auto _ : state) {
        std::memset(t.px.data(), 0x7F, kPixels * 4);
        benchmark::ClobberMemory();
    }
    finish(state);
}

void BM_FillOpaque(benchmark::State &state) {
    Target t;
    KavCGuiDrawSwBlendDsc_t d{};
    d.blend_area = &t.area;
    d.color.full = 0xFF336699u;
    d.opa = 255;
    for (auto _ : state) {
        kav_draw_sw_blend(&t.sw.base_draw, &d);
        benchmark::ClobberMemory();
    }
    finish(state);
}

void BM_Memcpy(benchmark::State &state) {
    Target t;
    std::vector<KavCGuiColor_t> src(kPixels);
    for (auto _ : state) {
        std::memcpy(t.px.data(), src.data(), kPixels * 4);
        benchmark::ClobberMemory();
    }
    finish(state);
}

void BM_CopyOpaqueSource(benchmark::State &state) {
    Target t;
    std::vector<KavCGuiColor_t> src(kPixels);
    KavCGuiDrawSwBlendDsc_t d{};
    d.blend_area = &t.area;
    d.src_buf = src.data();
    d.opa = 255;
    for (auto _ : state) {
        kav_draw_sw_blend(&t.sw.base_draw, &d);
        benchmark::ClobberMemory();
    }
    finish(state);
}

void BM_Tint128(benchmark::State &state) {
    Target t;
    KavCGuiDrawSwBlendDsc_t d{};
    d.blend_area = &t.area;
    d.color.full = 0xFF336699u;
    d.opa = 128;
    for (auto _ : state) {
        kav_draw_sw_blend(&t.sw.base_draw, &d);
        benchmark::ClobberMemory();
    }
    finish(state);
}

void tintWith(benchmark::State &state, bool vector) {
    Target t;
    KavCGuiPixelRunOps_t ops;
    kav_pixel_run_ops_fill_scalar(&ops);
    if (vector) kav_pixel_run_ops_fill_sse2(&ops);
    KavCGuiColor_t c;
    c.full = 0xFF336699u;
    for (auto _ : state) {
        for (int y = 0; y < kH; y++) ops.tint(t.px.data() + static_cast<size_t>(y) * kW, c, 128, kW);
        benchmark::ClobberMemory();
    }
    finish(state);
}
void BM_TintRunsSse2(benchmark::State &state) { tintWith(state, true); }
void BM_TintRunsScalar(benchmark::State &state) { tintWith(state, false); }

// Coverage of a rounded rectangle inset by 20 pixels with radius 60 and an
// anti-aliased edge: what a rectangle renderer hands over (mostly 255,
// zeros outside, a ring of partial values). arg 1: random coverage instead.
void BM_MaskedFill(benchmark::State &state) {
    Target t;
    std::vector<KavCGuiOpa_t> mask(kPixels);
    std::mt19937 rng(3);
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) {
            uint8_t v;
            if (state.range(0) == 1) {
                v = static_cast<uint8_t>(rng());
            } else {
                const int r = 60, x1 = 20 + r, x2 = kW - 21 - r, y1 = 20 + r, y2 = kH - 21 - r;
                const int dx = x < x1 ? x1 - x : (x > x2 ? x - x2 : 0), dy = y < y1 ? y1 - y : (y > y2 ? y - y2 : 0);
                const double d = std::sqrt(double(dx) * dx + double(dy) * dy) - r;  // signed distance to the edge
                v = d <= -1 ? 255 : d >= 0 ? 0 : static_cast<uint8_t>(-d * 255);
            }
            mask[static_cast<size_t>(y) * kW + static_cast<size_t>(x)] = v;
        }
    KavCGuiDrawSwBlendDsc_t d{};
    d.blend_area = &t.area;
    d.mask_area = &t.area;
    d.mask_buf = mask.data();
    d.mask_res = KAV_DRAW_MASK_RES_CHANGED;
    d.color.full = 0xFF336699u;
    d.opa = static_cast<KavCGuiOpa_t>(state.range(1));
    for (auto _ : state) {
        kav_draw_sw_blend(&t.sw.base_draw, &d);
        benchmark::ClobberMemory();
    }
    finish(state);
}

}  // namespace

BENCHMARK(BM_Memset);
BENCHMARK(BM_FillOpaque);
BENCHMARK(BM_Memcpy);
BENCHMARK(BM_CopyOpaqueSource);
BENCHMARK(BM_Tint128);
BENCHMARK(BM_TintRunsSse2);
BENCHMARK(BM_TintRunsScalar);
BENCHMARK(BM_MaskedFill)->ArgNames({"random", "opa"})->Args({0, 255})->Args({0, 128})->Args({1, 255});
