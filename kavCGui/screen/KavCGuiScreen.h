// kavCGui/screen/KavCGuiScreen.h
#pragma once
#include "kavCGui/core/KavCGuiTheme.h"
#include "kavCGui/hal/KavCGuiDisp.h"

#include <cstdint>

// Screens and layers of a display: the active screen, the top and system
// layers over it, loading a screen at once or with an animation, the
// display's theme and background, and the activity clock. A null display
// means the default one; without any display the calls do nothing or give
// null. GUI thread only.

typedef uint8_t KavCGuiScrLoadAnim_t;
enum : uint8_t {
    KAV_SCR_LOAD_ANIM_NONE = 0,
    KAV_SCR_LOAD_ANIM_OVER_LEFT = 1,
    KAV_SCR_LOAD_ANIM_OVER_RIGHT = 2,
    KAV_SCR_LOAD_ANIM_OVER_TOP = 3,
    KAV_SCR_LOAD_ANIM_OVER_BOTTOM = 4,
    KAV_SCR_LOAD_ANIM_MOVE_LEFT = 5,
    KAV_SCR_LOAD_ANIM_MOVE_RIGHT = 6,
    KAV_SCR_LOAD_ANIM_MOVE_TOP = 7,
    KAV_SCR_LOAD_ANIM_MOVE_BOTTOM = 8,
    KAV_SCR_LOAD_ANIM_FADE_ON = 9,
};

KavCGuiObject_t *kav_disp_get_scr_act(KavCGuiDisp_t *disp);
KavCGuiObject_t *kav_disp_get_scr_prev(KavCGuiDisp_t *disp);
KavCGuiObject_t *kav_disp_get_layer_top(KavCGuiDisp_t *disp);
KavCGuiObject_t *kav_disp_get_layer_sys(KavCGuiDisp_t *disp);
void kav_disp_load_scr(KavCGuiObject_t *scr);
void kav_scr_load_anim(KavCGuiObject_t *new_scr, KavCGuiScrLoadAnim_t anim_type, uint32_t time, uint32_t delay,
                       bool auto_del);
void kav_disp_set_theme(KavCGuiDisp_t *disp, KavCGuiTheme_t *theme);
KavCGuiTheme_t *kav_disp_get_theme(KavCGuiDisp_t *disp);
void kav_disp_set_bg_color(KavCGuiDisp_t *disp, KavCGuiColor_t color);
void kav_disp_set_bg_image(KavCGuiDisp_t *disp, const void *img_src);
void kav_disp_set_bg_opa(KavCGuiDisp_t *disp, KavCGuiOpa_t opa);
void kav_disp_trig_activity(KavCGuiDisp_t *disp);
uint32_t kav_disp_get_inactive_time(const KavCGuiDisp_t *disp);
void kav_disp_clean_dcache(KavCGuiDisp_t *disp);
KavCGuiTimer_t *_kav_disp_get_refr_timer(KavCGuiDisp_t *disp);
// Gives every display its screens, layers and theme and lets the refresh draw
// them (GUI start-up, before any display is registered).
void _kav_scr_core_init(void);
