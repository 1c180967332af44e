// kavCGui/core/KavCGuiInit.cpp
// Start-up and shut-down. This is the one place that knows every module the
// toolkit starts (layouts, codecs, the default theme, notifications), so that
// none of them has to know the others; nothing else in the library includes
// what this file includes for that reason.
#include "kavCGui/core/KavCGuiObject.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/core/KavCGuiDamage.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/core/KavCGuiTheme.h"
#include "kavCGui/draw/KavCDraw.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/extra/layouts/flex/KavCGuiFlex.h"
#include "kavCGui/extra/layouts/grid/KavCGuiGrid.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/hal/KavCGuiTick.h"
#include "kavCGui/image/KavCGuiPng.h"
#include "kavCGui/image/KavCImageDecoder.h"
#include "kavCGui/indev/KavCGuiGroup.h"
#include "kavCGui/indev/KavCGuiIndev.h"
#include "kavCGui/notification/KavCGuiNotification.h"
#include "kavCGui/screen/KavCGuiScreen.h"
#include "kavCGui/time/KavCGuiTimer.h"
#include "kavCGui/util/KavCFile.h"
#include "kavCGui/util/KavCGuiAnim.h"
#include "kavCGui/util/KavCGuiStyle.h"
#include "kavCGui/widget/theme/KavCGuiThemeDefault.h"
#include "kavCGui/window/KavCGuiApplication.h"
#include "kavCGui/window/KavCGuiCompositor.h"
#include "kavCGui/window/KavCGuiSurface.h"

namespace {

bool kav_gui_initialized = false;

// The compositor composes kept surfaces over the screen's own picture: it
// must know every part of it that changed.
void screenFlushed(int32_t hor_res, int32_t ver_res, const KavCGuiArea_t *area) {
    KavCGuiCompositor_setScreenSize(hor_res, ver_res);
    KavCGuiCompositor_damageSurface(0, area);
}

const KavCGuiDamageHooks_t kWindowHooks = {
    _KavCGuiSurface_changed,    _KavCGuiSurface_moving,     _KavCGuiSurface_forget,
    _KavCGuiSurface_draw,       _KavCGuiSurface_stands,     KavCGuiCompositor_canMove,
    KavCGuiCompositor_hintMove, KavCGuiCompositor_moveRoot, screenFlushed,
};

bool indevIsKey(const KavCGuiIndev_t *indev) {
    const KavCGuiIndevType_t type = kav_indev_get_type(indev);
    return type == KAV_INDEV_TYPE_KEYPAD || type == KAV_INDEV_TYPE_ENCODER;
}

const KavCGuiObjHooks_t kObjHooks = {
    kav_theme_apply,          kav_indev_get_act,       kav_indev_get_next,       indevIsKey,
    kav_indev_get_scroll_obj, kav_indev_get_scroll_dir, _kav_indev_obj_deleted,  kav_gui_group_get_default,
    kav_gui_group_add_obj,    kav_gui_group_remove_obj, kav_gui_group_swap_obj,  kav_gui_group_get_editing,
};

const KavCGuiGroupIndevHooks_t kGroupHooks = {_kav_indev_of_group, _kav_indev_group_deleted};

// The event hooks stay still for a code while no device with a feedback
// callback is being read and no notification carries that code.
bool eventHooksIgnore(KavCGuiEventCode_t code) {
    return _kav_indev_feedback_idle() && !KavCGuiNotification_bridgesEvent(code);
}

const KavCGuiEventHooks_t kEventHooks = {_kav_indev_feedback, KavCGuiNotification_bridgeEvent, eventHooksIgnore};

}  // namespace

void kav_gui_init(void) {
    if (kav_gui_initialized) return;
    kav_mem_init();
    _kav_timer_core_init();
    _kav_fs_init();
    _kav_anim_core_init();
    _kav_gui_group_init();
    _kav_obj_style_init();
    kav_draw_init();
    _kav_scr_core_init();
    _kav_disp_core_init();
    _kav_gui_damage_set_hooks(&kWindowHooks);
    _kav_gui_obj_set_hooks(&kObjHooks);
    _kav_gui_event_set_hooks(&kEventHooks);
    _kav_gui_group_set_indev_hooks(&kGroupHooks);
    _KavCGuiNotification_setPoster(KavCGuiApplication_post);
    _kav_theme_set_disp_provider(_kav_theme_default_for_disp, _kav_theme_default_forget_disp);
    _kav_indev_core_init();
    _kav_refr_init();
    _kav_img_decoder_init();
    kav_gui_png_init();
    kav_extra_init();
    kav_gui_initialized = true;
}

bool kav_gui_is_initialized(void) { return kav_gui_initialized; }

void kav_deinit(void) {
    // Everything the roots hold is freed, not only forgotten, so that the
    // toolkit can start again and nothing is left behind.
    _kav_indev_core_deinit();
    _kav_gui_group_deinit();
    _kav_disp_core_deinit();
    _kav_theme_default_deinit();
    _KavCGuiNotification_deinit();
    _kav_obj_style_deinit();
    _kav_anim_core_deinit();
    _kav_timer_core_deinit();
    _kav_fs_deinit();
    _kav_img_decoder_deinit();
    _kav_gui_layout_reset();
    _kav_style_custom_props_reset();
    kav_mem_buf_free_all();
    _kav_tick_reset();
    kav_gui_initialized = false;
}

void kav_extra_init(void) {
    kav_fs_stdio_init();
    kav_gui_png_init();
    kav_flex_init();
    kav_grid_init();
}
