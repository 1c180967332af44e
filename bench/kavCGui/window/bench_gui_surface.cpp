// Kept surfaces and the compositor, one core. A 1600 x 900 kept panel whose
// plain drawing blends 400 semi-transparent rectangles: redrawing it plainly
// against composing its surface (the point of keeping it; items are pixels).
// The compositor: a frame's worth of damage and moves, its report and the
// 64-pixel tile map of a 1920 x 1080 screen.
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/draw/KavCGuiDrawSw.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/window/KavCGuiCompositor.h"
#include "kavCGui/window/KavCGuiSurface.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Draws the same panel content in two ways into a 1600 x 900 pixel buffer, and separately times
// the damage bookkeeping of the compositor. Both panel benchmarks build their own Gui, draw
// through its software context and count pixels as items, so their rates compare directly.
// paintPanel is the timed work of one and the paint callback of the other. The compositor
// benchmark needs no Gui: it resets the compositor's shared state, then feeds damage, takes the
// report and maps it to tiles in each pass.
constexpr int kW = 1600;
constexpr int kH = 900;

struct Gui {
    KavCGuiDispDrv_t drv{};
    KavCGuiDispDrawBuf_t buf{};
    std::vector<KavCGuiColor_t> px = std::vector<KavCGuiColor_t>(static_cast<size_t>(kW) * kH);
    KavCGuiDisp_t *disp = nullptr;
    KavCGuiArea_t area{0, 0, kW - 1, kH - 1};
    KavCGuiDrawSwCtx_t sw{};
    KavCGuiObject_t *panel = nullptr;
    Gui() {
        kav_gui_init();
        kav_disp_draw_buf_init(&buf, px.data(), nullptr, static_cast<uint32_t>(px.size()));
        kav_disp_drv_init(&drv);
        drv.hor_res = kW;
        drv.ver_res = kH;
        drv.draw_buf = &buf;
        disp = kav_disp_drv_register(&drv);
        kav_draw_sw_init_ctx(nullptr, &sw.base_draw);
        // The context points straight into px and at the area member, so px must not be resized
        // while the context is in use.
        sw.base_draw.buf = px.data();
        sw.base_draw.buf_area = &area;
        sw.base_draw.clip_area = &area;
        panel = kav_gui_obj_create(disp->act_scr);
        kav_gui_obj_set_size(panel, kW, kH);
        kav_gui_obj_update_layout(panel);
    }
    ~Gui() {
        kav_disp_remove(disp);
        kav_deinit();
    }
};

// The panel's plain drawing: 400 rectangles of 120 x 60 at opacity 128.
void paintPanel(KavCGuiDrawCtx_t *ctx, KavCGuiObject_t *) {
    for (int i = 0; i < 400; ++i) {
        // The position plus the size stays on the panel: x is at most 1479, so the right edge is
        // at most 1598. For example, i = 16 gives x = 1552 % 1480 = 72 and y = 848 % 840 = 8.
        const KavCGuiCoord_t x = static_cast<KavCGuiCoord_t>((i * 97) % (kW - 120));
        const KavCGuiCoord_t y = static_cast<KavCGuiCoord_t>((i * 53) % (kH - 60));
        const KavCGuiArea_t r{x, y, static_cast<KavCGuiCoord_t>(x + 119), static_cast<KavCGuiCoord_t>(y + 59)};
        KavCGuiArea_t a;
        if (!_kav_area_intersect(&a, &r, ctx->clip_area)) continue;
        KavCGuiDrawSwBlendDsc_t d{};
        d.blend_area = &a;
        // The product wraps at 32 bits and the shift leaves 24 bits below the fixed FF byte: i = 1
        // gives 0x9E3779B1, hence 0xFF9E3779.
        d.color.full = 0xFF000000u | (static_cast<uint32_t>(i) * 2654435761u >> 8);
        d.opa = 128;
        kav_draw_sw_blend(ctx, &d);
    }
}

void BM_RedrawPlainly(benchmark::State &state) {
    Gui g;
    for (auto _ : state) {
        paintPanel(&g.sw.base_draw, g.panel);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kW * kH);
}
BENCHMARK(BM_RedrawPlainly)->Unit(benchmark::kMicrosecond);

void BM_ComposeKeptSurface(benchmark::State &state) {
    Gui g;
    KavCGuiObject_setKept(g.panel, true);
    _KavCGuiSurface_draw(&g.sw.base_draw, g.panel, paintPanel);  // drawn once
    for (auto _ : state) {
        _KavCGuiSurface_draw(&g.sw.base_draw, g.panel, paintPanel);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kW * kH);
}
BENCHMARK(BM_ComposeKeptSurface)->Unit(benchmark::kMicrosecond);

void BM_CompositorFrame(benchmark::State &state) {
    KavCGuiCompositor_reset();
    KavCGuiCompositor_setScreenSize(1920, 1080);
    // 1920 / 64 is 30 columns; 1080 / 64 is 16.9, rounded up to 17 rows.
    std::vector<KavCGuiCompositorTile_t> tiles(30 * 17);
    KavCGuiCompositorReport_t r{};
    // Anything the setup left to report is taken here, outside the timing.
    KavCGuiCompositor_takeReport(&r);
    for (auto _ : state) {
        for (int i = 0; i < 40; ++i) {
            const KavCGuiCoord_t x = static_cast<KavCGuiCoord_t>((i * 131) % 1800);
            const KavCGuiCoord_t y = static_cast<KavCGuiCoord_t>((i * 71) % 1000);
            const KavCGuiArea_t a{x, y, static_cast<KavCGuiCoord_t>(x + 40), static_cast<KavCGuiCoord_t>(y + 20)};
            KavCGuiCompositor_damageSurface(0, &a);
            if (i % 4 == 0) KavCGuiCompositor_hintMove(&a, 0, -10);
        }
        // Taking the report in each pass keeps the damage of one frame from piling up into the
        // next.
        KavCGuiCompositor_takeReport(&r);
        benchmark::DoNotOptimize(KavCGuiCompositor_blocks(&r, 64, tiles.data(), static_cast<uint32_t>(tiles.size())));
    }
}
BENCHMARK(BM_CompositorFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
