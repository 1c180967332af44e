// kavCGui/core/KavCGuiObjScroll.cpp
#include "kavCGui/core/KavCGuiObjScroll.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/indev/KavCGuiIndev.h"
#include "kavCGui/util/KavCGuiAnim.h"

#include <algorithm>

namespace {

KavCGuiCoord_t scC(int32_t v) {
    return static_cast<KavCGuiCoord_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
}

int32_t scStyle(const KavCGuiObject_t *obj, KavCGuiStyleProp_t p) {
    return kav_obj_get_style_prop(obj, KAV_GUI_PART_MAIN, p).num;
}

bool scRtl(const KavCGuiObject_t *obj) { return scStyle(obj, KAV_STYLE_BASE_DIR) == 1; }

void scrollXAnim(void *var, int32_t v);
void scrollYAnim(void *var, int32_t v);

void scrollAnimReady(KavCGuiAnim_t *a) {
    kav_gui_event_send(static_cast<KavCGuiObject_t *>(a->var), KAV_EVENT_SCROLL_END, nullptr);
}

// Moves the children by (dx, dy) and records it; false when a SCROLL
// handler deleted the object.
bool scrollRaw(KavCGuiObject_t *obj, int32_t dx, int32_t dy) {
    if (dx == 0 && dy == 0) return true;
    kav_gui_obj_allocate_spec_attr(obj);
    if (obj->spec_attr == nullptr) return true;  // no memory: nothing moves
    obj->spec_attr->scroll.x = scC(obj->spec_attr->scroll.x + dx);
    obj->spec_attr->scroll.y = scC(obj->spec_attr->scroll.y + dy);
    kav_gui_obj_move_children_by(obj, scC(dx), scC(dy), true);
    if (kav_gui_event_send(obj, KAV_EVENT_SCROLL, nullptr) == KAV_RES_INV) return false;
    // The pixels-moving fast path needs the compositor; until it is there
    // the object is redrawn.
    kav_gui_obj_invalidate(obj);
    return true;
}

// Each animation step scrolls by what separates its value from the offset.
void scrollXAnim(void *var, int32_t v) {
    KavCGuiObject_t *obj = static_cast<KavCGuiObject_t *>(var);
    scrollRaw(obj, v - (obj->spec_attr ? obj->spec_attr->scroll.x : 0), 0);
}

void scrollYAnim(void *var, int32_t v) {
    KavCGuiObject_t *obj = static_cast<KavCGuiObject_t *>(var);
    scrollRaw(obj, 0, v - (obj->spec_attr ? obj->spec_attr->scroll.y : 0));
}

uint32_t scrollAnimTime(KavCGuiObject_t *obj, int32_t amount, bool horizontal) {
    KavCGuiDisp_t *d = kav_gui_obj_get_disp(obj);
    const int32_t res = d == nullptr ? 0 : (horizontal ? kav_disp_get_hor_res(d) : kav_disp_get_ver_res(d));
    const uint32_t t = kav_anim_speed_to_time(static_cast<uint32_t>(res / 2), 0, amount);
    return std::clamp<uint32_t>(t, 200, 400);
}

}  // namespace

KavCGuiCoord_t kav_obj_get_scroll_bottom(KavCGuiObject_t *obj) {
    const int32_t sy = obj->spec_attr != nullptr ? obj->spec_attr->scroll.y : 0;
    const int32_t border = scStyle(obj, KAV_STYLE_BORDER_WIDTH);
    const int32_t padT = scStyle(obj, KAV_STYLE_PAD_TOP);
    const int32_t padB = scStyle(obj, KAV_STYLE_PAD_BOTTOM);
    int32_t maxY2 = 0;
    bool any = false;
    for (uint32_t i = 0; i < kav_gui_obj_get_child_cnt(obj); ++i) {
        const KavCGuiObject_t *c = kav_gui_obj_get_child(obj, static_cast<int32_t>(i));
        if (c->flags & (KAV_GUI_OBJ_FLAG_HIDDEN | KAV_GUI_OBJ_FLAG_FLOATING)) continue;
        maxY2 = any ? std::max<int32_t>(maxY2, c->coords.y2) : c->coords.y2;
        any = true;
    }
    const int32_t c = any ? maxY2 + padB + border - obj->coords.y2 : KAV_COORD_MIN;
    const int32_t s = padT + padB + 2 * border + kav_gui_obj_get_self_height(obj) - kav_gui_obj_get_height(obj) + sy;
    return scC(std::max(c, s));
}

void kav_obj_get_scroll_end(KavCGuiObject_t *obj, KavCGuiPoint_t *end) {
    if (end == nullptr) return;
    const KavCGuiAnim_t *ax = kav_anim_get(obj, scrollXAnim);
    const KavCGuiAnim_t *ay = kav_anim_get(obj, scrollYAnim);
    end->x = ax != nullptr ? scC(-ax->end_value) : kav_obj_get_scroll_x(obj);
    end->y = ay != nullptr ? scC(-ay->end_value) : kav_obj_get_scroll_y(obj);
}

KavCGuiScrollbarMode_t kav_obj_get_scrollbar_mode(const KavCGuiObject_t *obj) {
    return obj->spec_attr != nullptr ? static_cast<KavCGuiScrollbarMode_t>(obj->spec_attr->scrollbar_mode)
                                     : static_cast<KavCGuiScrollbarMode_t>(KAV_SCROLLBAR_MODE_AUTO);
}

KavCGuiDir_t kav_obj_get_scroll_dir(const KavCGuiObject_t *obj) {
    return obj->spec_attr != nullptr ? static_cast<KavCGuiDir_t>(obj->spec_attr->scroll_dir)
                                     : static_cast<KavCGuiDir_t>(KAV_DIR_ALL);
}

KavCGuiScrollSnap_t kav_obj_get_scroll_snap_x(const KavCGuiObject_t *obj) {
    return obj->spec_attr != nullptr ? static_cast<KavCGuiScrollSnap_t>(obj->spec_attr->scroll_snap_x)
                                     : static_cast<KavCGuiScrollSnap_t>(KAV_SCROLL_SNAP_NONE);
}

KavCGuiScrollSnap_t kav_obj_get_scroll_snap_y(const KavCGuiObject_t *obj) {
    return obj->spec_attr != nullptr ? static_cast<KavCGuiScrollSnap_t>(obj->spec_attr->scroll_snap_y)
                                     : static_cast<KavCGuiScrollSnap_t>(KAV_SCROLL_SNAP_NONE);
}

void kav_obj_set_scrollbar_mode(KavCGuiObject_t *obj, KavCGuiScrollbarMode_t mode) {
    kav_gui_obj_allocate_spec_attr(obj);
    if (obj->spec_attr == nullptr || obj->spec_attr->scrollbar_mode == (mode & 3u)) return;
    obj->spec_attr->scrollbar_mode = mode & 3u;
    kav_gui_obj_invalidate(obj);
}

void kav_obj_set_scroll_dir(KavCGuiObject_t *obj, KavCGuiDir_t dir) {
    kav_gui_obj_allocate_spec_attr(obj);
    if (obj->spec_attr != nullptr) obj->spec_attr->scroll_dir = dir & 15u;
}

void kav_obj_set_scroll_snap_x(KavCGuiObject_t *obj, KavCGuiScrollSnap_t align) {
    kav_gui_obj_allocate_spec_attr(obj);
    if (obj->spec_attr != nullptr) obj->spec_attr->scroll_snap_x = align & 3u;
}

void kav_obj_set_scroll_snap_y(KavCGuiObject_t *obj, KavCGuiScrollSnap_t align) {
    kav_gui_obj_allocate_spec_attr(obj);
    if (obj->spec_attr != nullptr) obj->spec_attr->scroll_snap_y = align & 3u;
}

bool kav_obj_is_scrolling(const KavCGuiObject_t *obj) {
    for (KavCGuiIndev_t *i = kav_indev_get_next(nullptr); i != nullptr; i = kav_indev_get_next(i))
        if (kav_indev_get_scroll_obj(i) == obj) return true;
    return false;
}

void kav_obj_scroll_by(KavCGuiObject_t *obj, KavCGuiCoord_t dx, KavCGuiCoord_t dy, bool anim_en) {
    if (obj == nullptr || (dx == 0 && dy == 0)) return;
    if (!anim_en) {
        const bool x = kav_anim_del(obj, scrollXAnim);
        const bool y = kav_anim_del(obj, scrollYAnim);
        if (!scrollRaw(obj, dx, dy)) return;
        if (x || y) kav_gui_event_send(obj, KAV_EVENT_SCROLL_END, nullptr);
        return;
    }
    for (int axis = 0; axis < 2; ++axis) {
        const bool hor = axis == 0;
        const int32_t amount = hor ? dx : dy;
        if (amount == 0) continue;
        KavCGuiAnim_t a;
        kav_anim_init(&a);
        a.var = obj;
        a.ready_cb = scrollAnimReady;
        a.path_cb = kav_anim_path_ease_out;
        const int32_t cur = obj->spec_attr != nullptr ? (hor ? obj->spec_attr->scroll.x : obj->spec_attr->scroll.y) : 0;
        a.start_value = cur;
        a.end_value = cur + amount;
        a.exec_cb = hor ? scrollXAnim : scrollYAnim;
        a.time = static_cast<int32_t>(scrollAnimTime(obj, amount, hor));
        if (kav_gui_event_send(obj, KAV_EVENT_SCROLL_BEGIN, &a) == KAV_RES_INV) return;
        kav_anim_del(obj, a.exec_cb);
        kav_anim_start(&a);
    }
}

void kav_obj_scroll_by_bounded(KavCGuiObject_t *obj, KavCGuiCoord_t dx, KavCGuiCoord_t dy, bool anim_en) {
    if (obj == nullptr || (dx == 0 && dy == 0)) return;
    kav_gui_obj_update_layout(obj);
    const int32_t sx = obj->spec_attr != nullptr ? obj->spec_attr->scroll.x : 0;
    const int32_t sy = obj->spec_attr != nullptr ? obj->spec_attr->scroll.y : 0;
    const int32_t mx = std::max(0, kav_obj_get_scroll_left(obj) + kav_obj_get_scroll_right(obj));
    const int32_t my = std::max(0, kav_obj_get_scroll_top(obj) + kav_obj_get_scroll_bottom(obj));
    const int32_t nx = scRtl(obj) ? std::clamp(sx + dx, 0, mx) : std::clamp(sx + dx, -mx, 0);
    const int32_t ny = std::clamp(sy + dy, -my, 0);
    const int32_t bx = nx - sx, by = ny - sy;
    if (bx == 0 && by == 0) return;
    kav_obj_scroll_by(obj, scC(bx), scC(by), anim_en);
}

void kav_obj_scroll_to_x(KavCGuiObject_t *obj, KavCGuiCoord_t x, bool anim_en) {
    if (obj == nullptr) return;
    kav_anim_del(obj, scrollXAnim);
    const KavCGuiCoord_t cur = kav_obj_get_scroll_x(obj);
    if (x != cur) kav_obj_scroll_by_bounded(obj, scC(cur - x), 0, anim_en);
}

void kav_obj_scroll_to_y(KavCGuiObject_t *obj, KavCGuiCoord_t y, bool anim_en) {
    if (obj == nullptr) return;
    kav_anim_del(obj, scrollYAnim);
    const KavCGuiCoord_t cur = kav_obj_get_scroll_y(obj);
    if (y != cur) kav_obj_scroll_by_bounded(obj, 0, scC(cur - y), anim_en);
}

void kav_obj_scroll_to(KavCGuiObject_t *obj, KavCGuiCoord_t x, KavCGuiCoord_t y, bool anim_en) {
    kav_obj_scroll_to_x(obj, x, anim_en);
    kav_obj_scroll_to_y(obj, y, anim_en);
}

void kav_obj_readjust_scroll(KavCGuiObject_t *obj, bool anim_en) {
    if (obj == nullptr) return;
    if (kav_obj_get_scroll_snap_y(obj) == KAV_SCROLL_SNAP_NONE) {
        const int32_t st = kav_obj_get_scroll_top(obj), sb = kav_obj_get_scroll_bottom(obj);
        if (sb < 0 && st > 0) {
            kav_obj_scroll_by(obj, 0, scC(std::min(st, -sb)), anim_en);
            return;
        }
    }
    if (kav_obj_get_scroll_snap_x(obj) == KAV_SCROLL_SNAP_NONE) {
        const int32_t sl = kav_obj_get_scroll_left(obj), sr = kav_obj_get_scroll_right(obj);
        if (!scRtl(obj)) {
            if (sr < 0 && sl > 0) kav_obj_scroll_by(obj, scC(std::min(sl, -sr)), 0, anim_en);
        } else if (sl < 0 && sr > 0) {
            kav_obj_scroll_by(obj, scC(sl), 0, anim_en);
        }
    }
}
