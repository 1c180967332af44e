// kavCGui/core/KavCGuiRefr.cpp
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/screen/KavCGuiScreen.h"

namespace {
KavCGuiDisp_t *disp_refr = nullptr;
}

void _kav_inv_area(KavCGuiDisp_t *disp, const KavCGuiArea_t *area) {
    if (disp == nullptr) disp = kav_disp_get_default();
    if (disp == nullptr || disp->rendering_in_progress) return;
    if (area == nullptr) {
        disp->inv_p = 0;
        return;
    }
    const KavCGuiArea_t screen{0, 0, static_cast<KavCGuiCoord_t>(kav_disp_get_hor_res(disp) - 1),
                              static_cast<KavCGuiCoord_t>(kav_disp_get_ver_res(disp) - 1)};
    KavCGuiArea_t a;
    if (!_kav_area_intersect(&a, area, &screen)) return;
    if (disp->driver->full_refresh) {
        disp->inv_areas[0] = screen;
        disp->inv_p = 1;
    } else {
        if (disp->driver->rounder_cb != nullptr) disp->driver->rounder_cb(disp->driver, &a);
        for (uint32_t i = 0; i < disp->inv_p; ++i)
            if (_kav_area_is_in(&a, &disp->inv_areas[i], 0)) return;
        if (disp->inv_p >= KAV_INV_BUF_SIZE) {
            disp->inv_areas[0] = screen;
            disp->inv_p = 1;
        } else {
            disp->inv_areas[disp->inv_p++] = a;
        }
    }
    if (disp->refr_timer != nullptr) kav_timer_resume(disp->refr_timer);
}

void _kav_disp_refr_timer(KavCGuiTimer_t *timer) {
    KavCGuiDisp_t *d = timer != nullptr ? static_cast<KavCGuiDisp_t *>(timer->user_data) : kav_disp_get_default();
    if (d == nullptr) return;
    disp_refr = d;
    if (d->refr_timer != nullptr) kav_timer_pause(d->refr_timer);
    // Layout runs before every redraw and may invalidate more.
    if (d->act_scr != nullptr) kav_gui_obj_update_layout(d->act_scr);
    if (d->prev_scr != nullptr) kav_gui_obj_update_layout(d->prev_scr);
    if (d->top_layer != nullptr) kav_gui_obj_update_layout(d->top_layer);
    if (d->sys_layer != nullptr) kav_gui_obj_update_layout(d->sys_layer);
    if (d->act_scr == nullptr) d->inv_p = 0;
    // Joining, drawing and flushing the invalid areas come with the
    // renderer; the areas stay listed for it.
    disp_refr = nullptr;
}

void _kav_refr_init(void) { disp_refr = nullptr; }

KavCGuiDisp_t *_kav_refr_get_disp_refreshing(void) { return disp_refr; }
void _kav_refr_set_disp_refreshing(KavCGuiDisp_t *disp) { disp_refr = disp; }
