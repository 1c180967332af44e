// The value widgets in the default theme on a 1600 x 900 screen at dpi 96:
// one of each (bar, slider, switch, check box, LED, arc, spinner, meter and
// line widget) at their default sizes, mid-range values and checked states.
//  - a full redraw of the screen through the whole refresh;
//  - the redraw of one widget at a time, the screen behind it included.
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/widget/arc/KavCGuiArc.h"
#include "kavCGui/widget/checkbox/KavCGuiCheckbox.h"
#include "kavCGui/widget/led/KavCLed.h"
#include "kavCGui/widget/line/KavCGuiLine.h"
#include "kavCGui/widget/meter/KavCGuiMeter.h"
#include "kavCGui/widget/slider/KavCGuiSlider.h"
#include "kavCGui/widget/switch/KavCGuiSwitch.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int kW = 1600;
constexpr int kH = 900;

uint32_t g_px = 0;

const KavCGuiPoint_t kZigzag[] = {{0, 0}, {60, 80}, {120, 10}, {180, 90}, {240, 30}};

struct Scene {
    std::vector<KavCGuiColor_t> buf;
    KavCGuiDispDrawBuf_t draw_buf{};
    KavCGuiDispDrv_t drv{};
    KavCGuiDisp_t *disp = nullptr;
    std::vector<KavCGuiObject_t *> widgets;
    Scene() {
        kav_gui_init();
        buf.resize(static_cast<size_t>(kW) * kH);
        kav_disp_draw_buf_init(&draw_buf, buf.data(), nullptr, static_cast<uint32_t>(buf.size()));
        kav_disp_drv_init(&drv);
        drv.hor_res = kW;
        drv.ver_res = kH;
        drv.dpi = 96;
        drv.draw_buf = &draw_buf;
        drv.monitor_cb = [](KavCGuiDispDrv_t *, uint32_t, uint32_t px) { g_px = px; };
        disp = kav_disp_drv_register(&drv);
        KavCGuiObject_t *scr = disp->act_scr;
        KavCGuiObject_t *bar = kav_bar_create(scr);
        kav_bar_set_value(bar, 60, false);
        KavCGuiObject_t *slider = kav_slider_create(scr);
        kav_bar_set_mode(slider, KAV_BAR_MODE_RANGE);
        kav_bar_set_value(slider, 70, false);
        kav_bar_set_start_value(slider, 20, false);
        KavCGuiObject_t *sw = kav_switch_create(scr);
        kav_gui_obj_add_state(sw, KAV_STATE_CHECKED);
        KavCGuiObject_t *cb = kav_checkbox_create(scr);
        kav_gui_obj_add_state(cb, KAV_STATE_CHECKED);
        KavCGuiObject_t *led = kavCLed_create(scr);
        KavCGuiObject_t *arc = kav_arc_create(scr);
        kav_arc_set_value(arc, 40);
        KavCGuiObject_t *spinner = kav_spinner_create(scr, 1000, 60);
        KavCGuiObject_t *meter = kav_meter_create(scr);
        kav_meter_set_value(meter, 65);
        KavCGuiObject_t *line = kav_line_create(scr);
        kav_line_set_points(line, kZigzag, 5);
        widgets = {bar, slider, sw, cb, led, arc, spinner, meter, line};
        const KavCGuiPoint_t at[] = {{40, 40},  {40, 100},  {40, 160}, {40, 220}, {40, 300},
                                     {400, 40}, {600, 40},  {400, 300}, {800, 40}};
        for (size_t i = 0; i < widgets.size(); ++i) kav_gui_obj_set_pos(widgets[i], at[i].x, at[i].y);
        kav_gui_obj_update_layout(scr);
        kav_refr_now(disp);
    }
    ~Scene() {
        kav_disp_remove(disp);
        kav_deinit();
    }
};

void BM_ValueWidgetsFullRedraw(benchmark::State &state) {
    Scene s;
    for (auto _ : state) {
        kav_gui_obj_invalidate(s.disp->act_scr);
        kav_refr_now(s.disp);
    }
    state.counters["px"] = g_px;
}
BENCHMARK(BM_ValueWidgetsFullRedraw)->Unit(benchmark::kMicrosecond);

void BM_ValueWidgetRedraw(benchmark::State &state) {
    Scene s;
    KavCGuiObject_t *w = s.widgets[static_cast<size_t>(state.range(0))];
    for (auto _ : state) {
        kav_gui_obj_invalidate(w);
        kav_refr_now(s.disp);
    }
    state.counters["px"] = g_px;
}
// 0 bar, 1 slider, 2 switch, 3 check box, 4 LED, 5 arc, 6 spinner, 7 meter, 8 line.
BENCHMARK(BM_ValueWidgetRedraw)->DenseRange(0, 8)->Unit(benchmark::kMicrosecond);

}  // namespace
