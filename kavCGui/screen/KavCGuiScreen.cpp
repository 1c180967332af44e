// kavCGui/screen/KavCGuiScreen.cpp
#include "kavCGui/screen/KavCGuiScreen.h"
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/hal/KavCGuiTick.h"
#include "kavCGui/util/KavCGuiAnim.h"

#include <cstring>

namespace {

// Gives each display its active screen and two layers through a hook table, switches screens at
// once or by animation, and keeps the display's theme, background and activity time.
// _kav_scr_core_init installs the hooks and has to run before the displays that rely on them are
// made. An animated load passes through three stages: kav_scr_load_anim records the target in
// scr_to_load, scrLoadAnimStart makes it active and remembers the old screen in prev_scr, and
// scrLoadAnimReady clears both and may delete the old one. In the functions that go through this
// helper a null display means the default one, which may itself be missing.
KavCGuiDisp_t *scrDisp(KavCGuiDisp_t *disp) { return disp != nullptr ? disp : kav_disp_get_default(); }

// Area ends are inclusive, hence the minus one: a 320 by 240 display gives 0, 0 to 319, 239.
void scrInvalidateAll(KavCGuiDisp_t *d) {
    const KavCGuiArea_t a{0, 0, static_cast<KavCGuiCoord_t>(kav_disp_get_hor_res(d) - 1),
                          static_cast<KavCGuiCoord_t>(kav_disp_get_ver_res(d) - 1)};
    _kav_inv_area(d, &a);
}

void scrSetX(void *obj, int32_t v) {
    kav_gui_obj_set_x(static_cast<KavCGuiObject_t *>(obj), static_cast<KavCGuiCoord_t>(v));
}
void scrSetY(void *obj, int32_t v) {
    kav_gui_obj_set_y(static_cast<KavCGuiObject_t *>(obj), static_cast<KavCGuiCoord_t>(v));
}
// Writes a local style property, which stays on the screen after the animation until scrSettle or
// scrLoadAnimReady removes it.
void scrSetOpa(void *obj, int32_t v) {
    kav_obj_set_local_style_prop(static_cast<KavCGuiObject_t *>(obj), KAV_STYLE_OPA,
                                 kav_style_value_OPA(static_cast<uint8_t>(v)), 0);
}

// Back at rest: no animation, at (0, 0), no local opacity.
void scrSettle(KavCGuiObject_t *scr) {
    if (scr == nullptr) return;
    // Animations go first, or a running one would move or fade the screen again after the reset.
    kav_anim_del(scr, nullptr);
    kav_gui_obj_set_pos(scr, 0, 0);
    kav_obj_remove_local_style_prop(scr, KAV_STYLE_OPA, 0);
}

// Runs when the delay is over. Until then the old screen stays active and scr_to_load alone tells
// of the coming change.
void scrLoadAnimStart(KavCGuiAnim_t *a) {
    KavCGuiObject_t *scr = static_cast<KavCGuiObject_t *>(a->var);
    KavCGuiDisp_t *d = kav_gui_obj_get_disp(scr);
    if (d == nullptr) return;
    KavCGuiDisp_t *def = kav_disp_get_default();
    d->prev_scr = def != nullptr ? def->act_scr : nullptr;
    d->act_scr = scr;
    kav_gui_event_send(scr, KAV_EVENT_SCREEN_LOAD_START, nullptr);
}

void scrLoadAnimReady(KavCGuiAnim_t *a) {
    KavCGuiObject_t *scr = static_cast<KavCGuiObject_t *>(a->var);
    KavCGuiDisp_t *d = kav_gui_obj_get_disp(scr);
    if (d == nullptr) return;
    kav_gui_event_send(d->act_scr, KAV_EVENT_SCREEN_LOADED, nullptr);
    kav_gui_event_send(d->prev_scr, KAV_EVENT_SCREEN_UNLOADED, nullptr);
    // Deleted after the unloaded event, so that its handlers still find the screen alive.
    if (d->prev_scr != nullptr && d->del_prev) kav_gui_obj_del(d->prev_scr);
    d->prev_scr = nullptr;
    // Marks the load as finished, so the next kav_scr_load_anim has no pending screen to complete.
    d->scr_to_load = nullptr;
    // A fade ends with a local opacity of 255; removing it lets the screen's other styles decide
    // again.
    kav_obj_remove_local_style_prop(scr, KAV_STYLE_OPA, 0);
}

// Screens and layers are made like any screen, then the layers lose their
// styles, their clickability and their scrollbars.
KavCGuiObject_t *scrMakeScreen(bool layer) {
    KavCGuiObject_t *scr = kav_gui_obj_create(nullptr);
    if (scr == nullptr || !layer) return scr;
    // scrollbar_mode lives in the separately allocated attributes, so they must exist before it is
    // set; without them the half-made layer is deleted and the caller gets null.
    kav_gui_obj_allocate_spec_attr(scr);
    if (scr->spec_attr == nullptr) {
        kav_gui_obj_del(scr);
        return nullptr;
    }
    kav_obj_remove_style(scr, nullptr, KAV_GUI_SELECTOR_ANY);
    kav_gui_obj_clear_flag(scr, KAV_GUI_OBJ_FLAG_CLICKABLE);
    scr->spec_attr->scrollbar_mode = KAV_SCROLLBAR_MODE_OFF;
    return scr;
}

// The theme is stored before any screen is made. A failure returns at once and leaves what was
// already made in the display's fields, without deleting it here.
bool scrAttach(KavCGuiDisp_t *d) {
    d->theme = _kav_theme_for_new_disp(d);
    // A missing theme is an error only when a provider exists to make one; otherwise the display
    // goes on without a theme.
    if (d->theme == nullptr && _kav_theme_has_disp_provider()) {
        KavCLog(1, "kav_disp_drv_register: the default theme could not be made\n");
        return false;
    }
    d->act_scr = scrMakeScreen(false);
    if (d->act_scr == nullptr) return false;
    d->top_layer = scrMakeScreen(true);
    if (d->top_layer == nullptr) return false;
    d->sys_layer = scrMakeScreen(true);
    if (d->sys_layer == nullptr) return false;
    kav_gui_obj_invalidate(d->act_scr);
    return true;
}

void scrDeleteAll(KavCGuiDisp_t *d) {
    if (d->sys_layer != nullptr) kav_gui_obj_del(d->sys_layer);
    if (d->top_layer != nullptr) kav_gui_obj_del(d->top_layer);
    // Deleting a screen takes it out of the array; a screen whose deletion is
    // already under way (a handler removed its display) is passed over.
    uint32_t i = 0;
    // The index moves only past skipped screens, because a deletion brings another screen into the
    // same slot. With A, B and C where B is already being deleted, A goes at index 0, B is passed
    // over, C goes at index 1, and the loop ends with B alone in the array.
    while (i < d->screen_cnt) {
        KavCGuiObject_t *scr = d->screens[i];
        if (scr->core.deleting) {
            ++i;
            continue;
        }
        kav_gui_obj_del(scr);
    }
}

kav_gui_obj_tree_walk_res_t scrMarkLayoutDirty(KavCGuiObject_t *obj, void *) {
    kav_gui_obj_mark_layout_as_dirty(obj);
    return KAV_OBJ_TREE_WALK_NEXT;
}

void scrResized(KavCGuiDisp_t *disp) {
    const KavCGuiCoord_t w = kav_disp_get_hor_res(disp);
    const KavCGuiCoord_t h = kav_disp_get_ver_res(disp);
    for (uint32_t i = 0; i < disp->screen_cnt; ++i) {
        KavCGuiObject_t *scr = disp->screens[i];
        // A copy of the old area, which the size handlers receive as their event parameter.
        KavCGuiArea_t prev = scr->coords;
        kav_area_set_width(&scr->coords, w);
        kav_area_set_height(&scr->coords, h);
        kav_gui_event_send(scr, KAV_EVENT_SIZE_CHANGED, &prev);
        // The slot now holds another screen or none, so it is visited again. At i = 0 the unsigned
        // decrement wraps to 0xFFFFFFFF and the loop's increment brings it back to 0.
        if (i >= disp->screen_cnt || disp->screens[i] != scr) --i;  // a handler deleted it
    }
    // The collected areas were measured against the old resolution; they are dropped, and the
    // active screen is invalidated as a whole instead.
    std::memset(disp->inv_areas, 0, sizeof disp->inv_areas);
    std::memset(disp->inv_area_joined, 0, sizeof disp->inv_area_joined);
    disp->inv_p = 0;
    if (disp->act_scr != nullptr) kav_gui_obj_invalidate(disp->act_scr);
    kav_gui_obj_tree_walk(nullptr, scrMarkLayoutDirty, nullptr);
}

// Filled by position, so the order must follow the members of KavCGuiDispScreenHooks_t.
const KavCGuiDispScreenHooks_t kScreenHooks = {
    scrAttach, scrDeleteAll, _kav_theme_forget_disp, scrResized, _kav_disp_refr_timer,
};

}  // namespace

void _kav_scr_core_init(void) { _kav_disp_set_screen_hooks(&kScreenHooks); }

KavCGuiObject_t *kav_disp_get_scr_act(KavCGuiDisp_t *disp) {
    KavCGuiDisp_t *d = scrDisp(disp);
    return d != nullptr ? d->act_scr : nullptr;
}
// Set only while an animated load is between its start and ready callbacks; kav_disp_load_scr does
// not touch it.
KavCGuiObject_t *kav_disp_get_scr_prev(KavCGuiDisp_t *disp) {
    KavCGuiDisp_t *d = scrDisp(disp);
    return d != nullptr ? d->prev_scr : nullptr;
}
KavCGuiObject_t *kav_disp_get_layer_top(KavCGuiDisp_t *disp) {
    KavCGuiDisp_t *d = scrDisp(disp);
    return d != nullptr ? d->top_layer : nullptr;
}
KavCGuiObject_t *kav_disp_get_layer_sys(KavCGuiDisp_t *disp) {
    KavCGuiDisp_t *d = scrDisp(disp);
    return d != nullptr ? d->sys_layer : nullptr;
}

// Switches without animation. The order of events is unload start on the old screen, load start on
// the new one, the switch, then loaded and unloaded. With no active screen beforehand, both start
// events are left out.
void kav_disp_load_scr(KavCGuiObject_t *scr) {
    KavCGuiDisp_t *d = kav_gui_obj_get_disp(scr);
    if (d == nullptr) return;
    KavCGuiObject_t *old = d->act_scr;
    if (old != nullptr) {
        kav_gui_event_send(old, KAV_EVENT_SCREEN_UNLOAD_START, nullptr);
        // act_scr is read again after an event because a handler may have cleared it, for example
        // by deleting the screen.
        if (d->act_scr != nullptr) kav_gui_event_send(scr, KAV_EVENT_SCREEN_LOAD_START, nullptr);
    }
    d->act_scr = scr;
    if (scr != nullptr) {
        kav_gui_event_send(scr, KAV_EVENT_SCREEN_LOADED, nullptr);
        if (d->act_scr != nullptr) kav_gui_event_send(old, KAV_EVENT_SCREEN_UNLOADED, nullptr);
    }
    if (d->act_scr != nullptr) kav_gui_obj_invalidate(d->act_scr);
}

void kav_scr_load_anim(KavCGuiObject_t *new_scr, KavCGuiScrLoadAnim_t anim_type, uint32_t time, uint32_t delay,
                       bool auto_del) {
    KavCGuiDisp_t *d = kav_gui_obj_get_disp(new_scr);
    if (d == nullptr) return;
    KavCGuiDisp_t *def = kav_disp_get_default();
    KavCGuiObject_t *act = def != nullptr ? def->act_scr : nullptr;
    // An earlier load that is still waiting for its delay is completed now. With A active and B
    // pending, a call for C loads B at once, puts it at rest, deletes A if the earlier call asked
    // for that, and goes on with B as the screen to replace. If B has already become active, this
    // step is skipped.
    if (d->scr_to_load != nullptr && d->scr_to_load != act) {
        KavCGuiObject_t *pending = d->scr_to_load;
        kav_disp_load_scr(pending);
        scrSettle(pending);
        if (d->del_prev && act != nullptr) kav_gui_obj_del(act);
        act = pending;
    }
    d->scr_to_load = new_scr;
    // Here an earlier animation was cut short before its ready callback could delete the old
    // screen. del_prev still holds the earlier call's choice, so this must come before it is
    // overwritten.
    if (d->prev_scr != nullptr && d->del_prev) {
        kav_gui_obj_del(d->prev_scr);
        d->prev_scr = nullptr;
    }
    d->del_prev = auto_del ? 1 : 0;
    // Both screens may have been left off position or half faded by an interrupted animation.
    scrSettle(new_scr);
    scrSettle(def != nullptr ? def->act_scr : nullptr);

    const int32_t hr = kav_disp_get_hor_res(d);
    const int32_t vr = kav_disp_get_ver_res(d);
    // Clamped so that the signed value cannot turn negative: 0xFFFFFFFF becomes 0x7FFFFFFF. The
    // same limit on the delay keeps its negation in range.
    const int32_t t = static_cast<int32_t>(time > 0x7FFFFFFFu ? 0x7FFFFFFFu : time);
    const int32_t dl = static_cast<int32_t>(delay > 0x7FFFFFFFu ? 0x7FFFFFFFu : delay);
    KavCGuiAnim_t a1;
    kav_anim_init(&a1);
    a1.var = new_scr;
    a1.start_cb = scrLoadAnimStart;
    a1.ready_cb = scrLoadAnimReady;
    a1.time = t;
    // A negative start time is the delay: with 200 the animation counts from -200 and begins at 0.
    a1.act_time = -dl;
    KavCGuiAnim_t a2;
    kav_anim_init(&a2);
    // Moves the outgoing screen and carries no callbacks of its own; the bookkeeping hangs on a1
    // alone.
    a2.var = d->act_scr;
    a2.time = t;
    a2.act_time = -dl;
    switch (anim_type) {
        // Nothing moves from 0 to 0, but the start and ready callbacks still make the switch, so
        // the delay and the deletion of the old screen work as in the other cases.
        case KAV_SCR_LOAD_ANIM_NONE: a1.exec_cb = scrSetX; a1.start_value = 0; a1.end_value = 0; break;
        case KAV_SCR_LOAD_ANIM_OVER_LEFT: a1.exec_cb = scrSetX; a1.start_value = hr; a1.end_value = 0; break;
        case KAV_SCR_LOAD_ANIM_OVER_RIGHT: a1.exec_cb = scrSetX; a1.start_value = -hr; a1.end_value = 0; break;
        case KAV_SCR_LOAD_ANIM_OVER_TOP: a1.exec_cb = scrSetY; a1.start_value = vr; a1.end_value = 0; break;
        case KAV_SCR_LOAD_ANIM_OVER_BOTTOM: a1.exec_cb = scrSetY; a1.start_value = -vr; a1.end_value = 0; break;
        // In the move cases both screens travel the same distance and stay edge to edge. At a
        // width of 320 the new one goes from 320 to 0 while the old one goes from 0 to -320; the
        // over cases leave the old one in place.
        case KAV_SCR_LOAD_ANIM_MOVE_LEFT:
            a1.exec_cb = scrSetX; a1.start_value = hr; a1.end_value = 0;
            a2.exec_cb = scrSetX; a2.start_value = 0; a2.end_value = -hr;
            break;
        case KAV_SCR_LOAD_ANIM_MOVE_RIGHT:
            a1.exec_cb = scrSetX; a1.start_value = -hr; a1.end_value = 0;
            a2.exec_cb = scrSetX; a2.start_value = 0; a2.end_value = hr;
            break;
        case KAV_SCR_LOAD_ANIM_MOVE_TOP:
            a1.exec_cb = scrSetY; a1.start_value = vr; a1.end_value = 0;
            a2.exec_cb = scrSetY; a2.start_value = 0; a2.end_value = -vr;
            break;
        case KAV_SCR_LOAD_ANIM_MOVE_BOTTOM:
            a1.exec_cb = scrSetY; a1.start_value = -vr; a1.end_value = 0;
            a2.exec_cb = scrSetY; a2.start_value = 0; a2.end_value = vr;
            break;
        case KAV_SCR_LOAD_ANIM_FADE_ON: a1.exec_cb = scrSetOpa; a1.start_value = 0; a1.end_value = 255; break;
        default: break;  // nothing animates; the load still happens when the time has passed
    }
    // Sent at once, even with a delay; the matching load start event waits for scrLoadAnimStart.
    kav_gui_event_send(act, KAV_EVENT_SCREEN_UNLOAD_START, nullptr);
    kav_anim_start(&a1);
    kav_anim_start(&a2);
}

void kav_disp_set_theme(KavCGuiDisp_t *disp, KavCGuiTheme_t *theme) {
    KavCGuiDisp_t *d = scrDisp(disp);
    if (d == nullptr) return;
    d->theme = theme;
    // The theme is applied only while the display has just three screens and none of them has a
    // child, as scrAttach leaves it. After that the call changes the pointer and existing widgets
    // keep the styles they have.
    if (d->screen_cnt == 3 && kav_gui_obj_get_child_cnt(d->screens[0]) == 0 &&
        kav_gui_obj_get_child_cnt(d->screens[1]) == 0 && kav_gui_obj_get_child_cnt(d->screens[2]) == 0)
        kav_theme_apply(d->screens[0]);
}

KavCGuiTheme_t *kav_disp_get_theme(KavCGuiDisp_t *disp) {
    KavCGuiDisp_t *d = scrDisp(disp);
    return d != nullptr ? d->theme : nullptr;
}

void kav_disp_set_bg_color(KavCGuiDisp_t *disp, KavCGuiColor_t color) {
    KavCGuiDisp_t *d = scrDisp(disp);
    if (d == nullptr) return;
    d->bg_color = color;
    scrInvalidateAll(d);
}

void kav_disp_set_bg_image(KavCGuiDisp_t *disp, const void *img_src) {
    KavCGuiDisp_t *d = scrDisp(disp);
    if (d == nullptr) return;
    // Only the pointer is stored, so the image source must stay valid for as long as it is set.
    d->bg_img = img_src;
    scrInvalidateAll(d);
}

void kav_disp_set_bg_opa(KavCGuiDisp_t *disp, KavCGuiOpa_t opa) {
    KavCGuiDisp_t *d = scrDisp(disp);
    if (d == nullptr) return;
    d->bg_opa = opa;
    scrInvalidateAll(d);
}

void kav_disp_trig_activity(KavCGuiDisp_t *disp) {
    KavCGuiDisp_t *d = scrDisp(disp);
    if (d != nullptr) d->last_activity_time = kav_tick_get();
}

// Null does not mean the default display here but the most recently used one: idle times of 500
// and 120 give 120. With no display at all the result is 0xFFFFFFFF.
uint32_t kav_disp_get_inactive_time(const KavCGuiDisp_t *disp) {
    if (disp != nullptr) return kav_tick_elaps(disp->last_activity_time);
    uint32_t t = 0xFFFFFFFFu;
    for (KavCGuiDisp_t *d = kav_disp_get_next(nullptr); d != nullptr; d = kav_disp_get_next(d)) {
        const uint32_t e = kav_tick_elaps(d->last_activity_time);
        if (e < t) t = e;
    }
    return t;
}

void kav_disp_clean_dcache(KavCGuiDisp_t *) {}

KavCGuiTimer_t *_kav_disp_get_refr_timer(KavCGuiDisp_t *disp) {
    KavCGuiDisp_t *d = scrDisp(disp);
    return d != nullptr ? d->refr_timer : nullptr;
}
