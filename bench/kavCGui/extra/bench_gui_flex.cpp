// The flex layout of 500 wrapping items: each run lays out a row-wrap
// container whose width alternates by 10 pixels, so that the items move and
// the tracks change every time (the layout's own cost with its invalidations).
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/extra/layouts/flex/KavCGuiFlex.h"
#include "kavCGui/hal/KavCGuiDisp.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void BM_FlexLayoutOf500WrappingItems(benchmark::State &state) {
    kav_gui_init();
    std::vector<KavCGuiColor_t> px(1600 * 900);
    KavCGuiDispDrawBuf_t buf{};
    KavCGuiDispDrv_t drv{};
    kav_disp_draw_buf_init(&buf, px.data(), nullptr, static_cast<uint32_t>(px.size()));
    kav_disp_drv_init(&drv);
    drv.hor_res = 1600;
    drv.ver_res = 900;
    drv.draw_buf = &buf;
    KavCGuiDisp_t *disp = kav_disp_drv_register(&drv);
    KavCGuiObject_t *cont = kav_gui_obj_create(disp->act_scr);
    kav_gui_obj_set_size(cont, 1500, 880);
    kav_obj_set_flex_flow(cont, KAV_FLEX_FLOW_ROW_WRAP);
    kav_obj_set_flex_align(cont, KAV_FLEX_ALIGN_SPACE_EVENLY, KAV_FLEX_ALIGN_CENTER, KAV_FLEX_ALIGN_START);
    kav_obj_set_style_pad_row(cont, 4, 0);
    kav_obj_set_style_pad_column(cont, 6, 0);
    for (int i = 0; i < 500; ++i) {
        KavCGuiObject_t *o = kav_gui_obj_create(cont);
        kav_gui_obj_set_size(o, static_cast<KavCGuiCoord_t>(40 + (i * 37) % 60), static_cast<KavCGuiCoord_t>(20 + i % 17));
        if (i % 7 == 0) kav_obj_set_flex_grow(o, 1);
    }
    kav_gui_obj_update_layout(disp->act_scr);
    bool narrow = false;
    for (auto _ : state) {
        narrow = !narrow;
        kav_gui_obj_set_width(cont, narrow ? 1490 : 1500);
        kav_gui_obj_update_layout(disp->act_scr);
        _kav_inv_area(disp, nullptr);
    }
    kav_disp_remove(disp);
    kav_deinit();
}
BENCHMARK(BM_FlexLayoutOf500WrappingItems)->Unit(benchmark::kMicrosecond);

}  // namespace
