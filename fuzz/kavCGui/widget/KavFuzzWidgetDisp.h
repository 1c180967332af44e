// fuzz/kavCGui/widget/KavFuzzWidgetDisp.h
#pragma once
// One small headless display for a whole fuzzing run (registering one per
// input would cost more than the widget's own work), its screen not
// scrollable so that refreshes draw only the widget.
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/screen/KavCGuiScreen.h"

#include <cstdlib>

inline KavCGuiDisp_t *kavFuzzWidgetDisp() {
    static KavCGuiDisp_t *d = [] {
        kav_gui_init();
        static KavCGuiColor_t px[96 * 64];
        static KavCGuiDispDrawBuf_t buf;
        kav_disp_draw_buf_init(&buf, px, nullptr, 96 * 64);
        static KavCGuiDispDrv_t drv;
        kav_disp_drv_init(&drv);
        drv.hor_res = 96;
        drv.ver_res = 64;
        drv.draw_buf = &buf;
        KavCGuiDisp_t *disp = kav_disp_drv_register(&drv);
        if (disp != nullptr) kav_gui_obj_clear_flag(kav_disp_get_scr_act(disp), KAV_GUI_OBJ_FLAG_SCROLLABLE);
        return disp;
    }();
    if (d == nullptr) abort();
    return d;
}
