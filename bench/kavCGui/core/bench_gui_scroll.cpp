// Scrolling a 1600 x 900 list in the default theme by wheel-sized steps of
// 10 pixels, each step followed by the refresh that puts it on the headless
// screen: through the compositor's pixel move, and redrawn without a mover
// for comparison. Counters: the share of the screen's pixels redrawn per
// step ("redrawn") and the share of steps the pixel move took ("moved").
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjScroll.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/extra/layouts/flex/KavCGuiFlex.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/window/KavCGuiCompositor.h"
#include "kavCGui/window/KavCGuiVideoHeadless.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int kW = 1600;
constexpr int kH = 900;

uint64_t g_px = 0;

struct ListScreen {
    std::vector<KavCGuiColor_t> buf = std::vector<KavCGuiColor_t>(static_cast<size_t>(kW) * kH);
    KavCGuiDispDrawBuf_t draw_buf{};
    KavCGuiDispDrv_t drv{};
    KavCGuiDisp_t *disp = nullptr;
    KavCGuiObject_t *list = nullptr;
    explicit ListScreen(bool mover) {
        kav_gui_init();
        kav_video_set_open_size(kW, kH);
        kav_video_init();
        if (!mover) KavCGuiCompositor_setMover(nullptr);
        kav_disp_draw_buf_init(&draw_buf, buf.data(), nullptr, static_cast<uint32_t>(buf.size()));
        kav_disp_drv_init(&drv);
        drv.hor_res = kW;
        drv.ver_res = kH;
        drv.dpi = 96;
        drv.draw_buf = &draw_buf;
        drv.flush_cb = kav_video_flush;
        drv.monitor_cb = [](KavCGuiDispDrv_t *, uint32_t, uint32_t px) { g_px += px; };
        disp = kav_disp_drv_register(&drv);
        // The whole screen is the list: 200 rows of 64 pixels, each a row
        // box with a shadowed button in it.
        list = kav_gui_obj_create(disp->act_scr);
        kav_gui_obj_set_size(list, kav_pct(100), kav_pct(100));
        kav_obj_set_flex_flow(list, KAV_FLEX_FLOW_COLUMN);
        for (int i = 0; i < 200; ++i) {
            KavCGuiObject_t *row = kav_gui_obj_create(list);
            kav_gui_obj_set_size(row, kav_pct(100), 64);
            KavCGuiObject_t *btn = kav_gui_obj_create(row);
            kav_gui_obj_set_size(btn, 180, 40);
            kav_obj_set_style_shadow_width(btn, 8, 0);
            kav_obj_set_style_shadow_opa(btn, 127, 0);
        }
        kav_refr_now(disp);
    }
    ~ListScreen() {
        kav_disp_remove(disp);
        kav_deinit();
        kav_video_exit();
    }
};

void wheelSteps(benchmark::State &state, bool mover) {
    ListScreen s(mover);
    uint64_t moves0 = 0;
    KavCGuiCompositor_getMoveStats(&moves0, nullptr);
    g_px = 0;
    int dir = -10;
    uint64_t steps = 0;
    for (auto _ : state) {
        // Down to the end of the content, then back up, a notch at a time.
        if (kav_obj_get_scroll_bottom(s.list) <= 0) dir = 10;
        if (kav_obj_get_scroll_top(s.list) <= 0) dir = -10;
        kav_obj_scroll_by_bounded(s.list, 0, static_cast<KavCGuiCoord_t>(dir), false);
        kav_refr_now(s.disp);
        ++steps;
    }
    uint64_t moves1 = 0;
    KavCGuiCompositor_getMoveStats(&moves1, nullptr);
    state.counters["redrawn"] = static_cast<double>(g_px) / static_cast<double>(steps) / (kW * kH);
    state.counters["moved"] = static_cast<double>(moves1 - moves0) / static_cast<double>(steps);
}

void BM_WheelStep10Moved(benchmark::State &state) { wheelSteps(state, true); }
void BM_WheelStep10Redrawn(benchmark::State &state) { wheelSteps(state, false); }
BENCHMARK(BM_WheelStep10Moved)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WheelStep10Redrawn)->Unit(benchmark::kMicrosecond);

}  // namespace
