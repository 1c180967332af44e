// The refresh of a 1600 x 900 connect-screen-like scene in the default
// theme: a full redraw and a cursor-sized (32 x 32) redraw, each through the
// whole refresh (layout, join, cover search, drawing, flush into memory).
// The pixels redrawn are counted through the driver's monitor callback.
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/extra/layouts/flex/KavCGuiFlex.h"
#include "kavCGui/hal/KavCGuiDisp.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// A Scene sets up the display, builds the widgets and runs one refresh; a benchmark loop then
// marks an area invalid and calls kav_refr_now. Redrawn pixels pass from the Scene's draw buffer
// through memoryFlush into g_picture, while the monitor callback leaves the pixel count in g_px,
// which is reported after the loop. Both globals are shared by the two benchmarks.
constexpr int kW = 1600;
constexpr int kH = 900;

// Overwritten rather than summed by monitor_cb, so the reported counter belongs to the last
// refresh.
uint32_t g_px = 0;
std::vector<KavCGuiColor_t> g_picture;

// Rows in px are packed at the area's width, rows in g_picture at kW. For an area 32 wide from
// (500, 100), row 101 is read from px[32] and written from index 101 * 1600 + 500 = 162100. There
// is no bounds check, so the area must lie on the screen.
void memoryFlush(KavCGuiDispDrv_t *drv, const KavCGuiArea_t *area, KavCGuiColor_t *px) {
    const int32_t w = kav_area_get_width(area);
    for (int32_t y = area->y1; y <= area->y2; ++y)
        std::copy(px + static_cast<size_t>((y - area->y1) * w), px + static_cast<size_t>((y - area->y1 + 1) * w),
                  g_picture.begin() + static_cast<std::ptrdiff_t>(y * kW + area->x1));
    kav_disp_flush_ready(drv);
}

struct Scene {
    std::vector<KavCGuiColor_t> buf;
    KavCGuiDispDrawBuf_t draw_buf{};
    KavCGuiDispDrv_t drv{};
    KavCGuiDisp_t *disp = nullptr;
    Scene() {
        kav_gui_init();
        buf.resize(static_cast<size_t>(kW) * kH);
        // Must have its full size before the first refresh, because memoryFlush writes by index
        // and does not grow it.
        g_picture.assign(buf.size(), KavCGuiColor_t{});
        kav_disp_draw_buf_init(&draw_buf, buf.data(), nullptr, static_cast<uint32_t>(buf.size()));
        kav_disp_drv_init(&drv);
        drv.hor_res = kW;
        drv.ver_res = kH;
        drv.dpi = 96;
        drv.draw_buf = &draw_buf;
        drv.flush_cb = memoryFlush;
        drv.monitor_cb = [](KavCGuiDispDrv_t *, uint32_t, uint32_t px) { g_px = px; };
        disp = kav_disp_drv_register(&drv);
        KavCGuiObject_t *scr = disp->act_scr;
        kav_obj_set_flex_flow(scr, KAV_FLEX_FLOW_ROW);
        // A list of remembered boxes on the left, the connect pane on the right.
        KavCGuiObject_t *list = kav_gui_obj_create(scr);
        kav_gui_obj_set_size(list, 420, kav_pct(100));
        kav_obj_set_flex_flow(list, KAV_FLEX_FLOW_COLUMN);
        for (int i = 0; i < 8; ++i) {
            KavCGuiObject_t *row = kav_gui_obj_create(list);
            kav_gui_obj_set_size(row, kav_pct(100), 64);
        }
        KavCGuiObject_t *pane = kav_gui_obj_create(scr);
        kav_obj_set_flex_grow(pane, 1);
        kav_gui_obj_set_height(pane, kav_pct(100));
        kav_obj_set_flex_flow(pane, KAV_FLEX_FLOW_ROW_WRAP);
        for (int i = 0; i < 4; ++i) {
            KavCGuiObject_t *field = kav_gui_obj_create(pane);
            kav_gui_obj_set_size(field, kav_pct(100), 56);
        }
        for (int i = 0; i < 3; ++i) {
            KavCGuiObject_t *btn = kav_gui_obj_create(pane);
            kav_gui_obj_set_size(btn, 180, 52);
            kav_obj_set_style_radius(btn, 12, 0);
            kav_obj_set_style_shadow_width(btn, 8, 0);
            kav_obj_set_style_shadow_opa(btn, 127, 0);
            kav_obj_set_style_shadow_ofs_y(btn, 3, 0);
        }
        // Draws the whole scene outside the timed loop, so that the cursor benchmark does not pay
        // for it in its first pass.
        kav_refr_now(disp);
    }
    // The display is removed before the library shuts down. The members are destroyed after this
    // body, so the buffers outlive the display.
    ~Scene() {
        kav_disp_remove(disp);
        kav_deinit();
    }
};

void BM_FullRedraw1600x900(benchmark::State &state) {
    Scene s;
    for (auto _ : state) {
        kav_gui_obj_invalidate(s.disp->act_scr);
        kav_refr_now(s.disp);
    }
    state.counters["px"] = g_px;
}
BENCHMARK(BM_FullRedraw1600x900)->Unit(benchmark::kMillisecond);

void BM_CursorSizedRedraw(benchmark::State &state) {
    Scene s;
    int step = 0;
    for (auto _ : state) {
        // Over a panel edge and a button shadow, moving like a pointer.
        const int x = 500 + (step * 7) % 600;
        // x stays in 500..1099 and y in 100..697, so the square never leaves the screen. Step 86
        // gives x = 500 + 602 % 600 = 502 and y = 358.
        const int y = 100 + (step * 3) % 600;
        ++step;
        // Corners are inclusive, hence 31 for a side of 32.
        const KavCGuiArea_t a{static_cast<KavCGuiCoord_t>(x), static_cast<KavCGuiCoord_t>(y),
                              static_cast<KavCGuiCoord_t>(x + 31), static_cast<KavCGuiCoord_t>(y + 31)};
        _kav_inv_area(s.disp, &a);
        kav_refr_now(s.disp);
    }
    state.counters["px"] = g_px;
}
BENCHMARK(BM_CursorSizedRedraw)->Unit(benchmark::kMicrosecond);

}  // namespace
