// Label drawing through the software renderer, one core: a 100-letter
// label in the 14-pixel font (two lines) at opacity 255 and 128, and the
// same text measured only. One iteration is one label.
#include "kavCGui/draw/KavCDraw.h"

#include <benchmark/benchmark.h>

#include "BenchDrawTarget.h"

#include <vector>

namespace {

constexpr const char *kText =
    "The quick brown fox jumps over the lazy dog; pack my box with five dozen liquor jugs, 0123456789!?!.";

void label(benchmark::State &state, KavCGuiOpa_t opa) {
    kavbench::DrawTarget t(0xFFF0F0F0u);
    KavCGuiDrawLabelDsc_t d;
    kav_draw_label_dsc_init(&d);
    d.opa = opa;
    d.color = kav_color_hex(0x202020);
    const KavCGuiArea_t a{100, 100, 499, 199};
    for (auto _ : state) {
        kav_draw_label(&t.sw.base_draw, &d, &a, kText, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_Label100Opa255(benchmark::State &state) { label(state, 255); }
void BM_Label100Opa128(benchmark::State &state) { label(state, 128); }

void BM_Label100MeasureOnly(benchmark::State &state) {
    for (auto _ : state) {
        KavCGuiPoint_t size;
        kav_txt_get_size(&size, kText, &kav_font_brae_sans_14, 0, 0, 400, KAV_TEXT_FLAG_NONE);
        benchmark::DoNotOptimize(size);
    }
}

}  // namespace

BENCHMARK(BM_Label100Opa255);
BENCHMARK(BM_Label100Opa128);
BENCHMARK(BM_Label100MeasureOnly);
