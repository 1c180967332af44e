// The colour wheel's disc at a diameter of 1000 (its first draw renders it,
// later draws reuse it), and a redraw of a 1200 x 700 chart holding 4 series
// of 1000 points each (and 10 series over three charts), through the whole
// refresh into a memory picture of 1600 x 900 at dpi 130 in the default theme.
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/image/KavCGuiImage_Buffer.h"
#include "kavCGui/widget/chart/KavCGuiChart.h"
#include "kavCGui/widget/colorwheel/KavCGuiColorwheel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

constexpr int kW = 1600;
constexpr int kH = 900;

struct Screen {
    std::vector<KavCGuiColor_t> buf;
    KavCGuiDispDrawBuf_t draw_buf{};
    KavCGuiDispDrv_t drv{};
    KavCGuiDisp_t *disp = nullptr;
    Screen() {
        kav_gui_init();
        buf.resize(static_cast<size_t>(kW) * kH);
        kav_disp_draw_buf_init(&draw_buf, buf.data(), nullptr, static_cast<uint32_t>(buf.size()));
        kav_disp_drv_init(&drv);
        drv.hor_res = kW;
        drv.ver_res = kH;
        drv.draw_buf = &draw_buf;
        drv.flush_cb = [](KavCGuiDispDrv_t *d, const KavCGuiArea_t *, KavCGuiColor_t *) { kav_disp_flush_ready(d); };
        disp = kav_disp_drv_register(&drv);
    }
    ~Screen() {
        kav_disp_remove(disp);
        kav_deinit();
    }
};

void BM_ColorwheelDisc1000(benchmark::State &state) {
    for (auto _ : state) {
        KavCGuiImgDsc_t *disc = _kav_colorwheel_render_disc(1000);
        benchmark::DoNotOptimize(disc);
        kav_img_buf_free(disc);
    }
    state.SetItemsProcessed(state.iterations() * 1000 * 1000);
}
BENCHMARK(BM_ColorwheelDisc1000)->Unit(benchmark::kMillisecond);

// A wheel whose disc is already rendered: the draw of the disc image and the knob.
void BM_ColorwheelRedraw1000(benchmark::State &state) {
    Screen s;
    KavCGuiObject_t *w = kav_colorwheel_create(s.disp->act_scr);
    kav_gui_obj_set_size(w, 1040, 1040);  // 1000 inside the default pads of 20
    kav_gui_obj_set_pos(w, 0, -70);
    kav_refr_now(s.disp);
    for (auto _ : state) {
        kav_gui_obj_invalidate(w);
        kav_refr_now(s.disp);
    }
}
BENCHMARK(BM_ColorwheelRedraw1000)->Unit(benchmark::kMillisecond);

// Series of 1000 points over a 1200 x 700 chart: a random walk (steps of at
// most 1/64 of the range, as a recorder's signal moves) or, the worst case,
// values spread at random over the whole range, every line crossing much of
// the plot. A chart holds at most four series: ten are three charts on the
// same place, the upper two without a background, so that one plot shows
// all ten and the redraw draws them all.
void chartRedraw(benchmark::State &state, int seriesCount, bool walk) {
    Screen s;
    std::vector<KavCGuiObject_t *> charts;
    uint32_t seed = 12345;
    for (int k = 0; k < seriesCount; ++k) {
        if (k % KAV_CHART_SERIES_MAX == 0) {
            KavCGuiObject_t *c = kav_chart_create(s.disp->act_scr);
            kav_gui_obj_set_size(c, 1200, 700);
            kav_gui_obj_set_pos(c, 100, 100);
            kav_chart_set_point_count(c, 1000);
            kav_chart_set_range(c, -1000000000, 1000000000);
            if (!charts.empty()) kav_obj_set_style_bg_opa(c, 0, KAV_GUI_PART_MAIN);
            charts.push_back(c);
        }
        KavCGuiObject_t *c = charts.back();
        KavCGuiChartSeries_t *ser = kav_chart_add_series(c, kav_color_hex(0x3F51B5u + 0x304010u * static_cast<uint32_t>(k)));
        int64_t v = 0;
        for (uint16_t i = 0; i < 1000; ++i) {
            seed = seed * 1103515245u + 12345u;
            const int64_t r = static_cast<int32_t>(seed >> 1) - 0x3FFFFFFF;
            v = walk ? std::clamp<int64_t>(v + r / 64, -1000000000, 1000000000) : r;
            kav_chart_set_value_by_id(c, ser, i, static_cast<int32_t>(v));
        }
    }
    kav_refr_now(s.disp);
    for (auto _ : state) {
        for (KavCGuiObject_t *c : charts) kav_gui_obj_invalidate(c);
        kav_refr_now(s.disp);
    }
}

void BM_ChartRedraw4x1000Walk(benchmark::State &state) { chartRedraw(state, 4, true); }
BENCHMARK(BM_ChartRedraw4x1000Walk)->Unit(benchmark::kMillisecond);

void BM_ChartRedraw4x1000Spread(benchmark::State &state) { chartRedraw(state, 4, false); }
BENCHMARK(BM_ChartRedraw4x1000Spread)->Unit(benchmark::kMillisecond);

void BM_ChartRedraw10x1000Spread(benchmark::State &state) { chartRedraw(state, 10, false); }
BENCHMARK(BM_ChartRedraw10x1000Spread)->Unit(benchmark::kMillisecond);

}  // namespace
