// Lines and arcs on an 800 x 480 buffer, one core: a 300-pixel skewed line
// of width 3 (square ends), a 270-degree arc of radius 50 and width 10 (the
// quadrant path), and the same arc with round ends.
#include "kavCGui/core/KavCGuiObject.h"
#include "kavCGui/draw/KavCDrawSwArc.h"
#include "kavCGui/draw/KavCDrawSwLine.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

struct Target {
    std::vector<KavCGuiColor_t> px = std::vector<KavCGuiColor_t>(800 * 480);
    KavCGuiArea_t area{0, 0, 799, 479};
    KavCGuiDrawSwCtx_t sw{};
    Target() {
        kav_gui_init();
        kav_draw_sw_init_ctx(nullptr, &sw.base_draw);
        sw.base_draw.buf = px.data();
        sw.base_draw.buf_area = &area;
        sw.base_draw.clip_area = &area;
    }
};

void BM_SkewedLine300Width3(benchmark::State &state) {
    Target t;
    KavCGuiDrawLineDsc_t d;
    kav_draw_line_dsc_init(&d);
    d.width = 3;
    // 300 pixels long: (100, 100) to (385, 194).
    const KavCGuiPoint_t a{100, 100}, b{385, 194};
    for (auto _ : state) {
        kav_draw_sw_line(&t.sw.base_draw, &d, &a, &b);
        benchmark::ClobberMemory();
    }
}

void arc(benchmark::State &state, bool rounded) {
    Target t;
    KavCGuiDrawArcDsc_t d;
    kav_draw_arc_dsc_init(&d);
    d.width = 10;
    d.rounded = rounded;
    const KavCGuiPoint_t c{200, 200};
    for (auto _ : state) {
        kav_draw_sw_arc(&t.sw.base_draw, &d, &c, 50, 135, 45);
        benchmark::ClobberMemory();
    }
}

void BM_Arc270Radius50Width10(benchmark::State &state) { arc(state, false); }
void BM_Arc270Radius50Width10Rounded(benchmark::State &state) { arc(state, true); }

BENCHMARK(BM_SkewedLine300Width3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Arc270Radius50Width10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Arc270Radius50Width10Rounded)->Unit(benchmark::kMicrosecond);

}  // namespace
