// kavCGui/core/KavCGuiObjScroll.cpp
#include "kavCGui/core/KavCGuiObjScroll.h"
#include "kavCGui/core/KavCGuiDamage.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/util/KavCGuiAnim.h"

#include <algorithm>

namespace {

// Saturates instead of letting the narrowing wrap: a 32-bit sum of 40000 becomes 32767, not a
// negative coordinate. The arithmetic in these functions is done in int32_t and comes through here
// before it is stored or passed on.
KavCGuiCoord_t scC(int32_t v) {
    return static_cast<KavCGuiCoord_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
}

int32_t scStyle(const KavCGuiObject_t *obj, KavCGuiStyleProp_t p) {
    return kav_obj_get_style_prop(obj, KAV_GUI_PART_MAIN, p).num;
}

bool scRtl(const KavCGuiObject_t *obj) { return scStyle(obj, KAV_STYLE_BASE_DIR) == 1; }

void scrollXAnim(void *var, int32_t v);
void scrollYAnim(void *var, int32_t v);

// An animated scroll runs one animation per axis, so a diagonal one reports SCROLL_END twice, once
// as each axis finishes.
void scrollAnimReady(KavCGuiAnim_t *a) {
    kav_gui_event_send(static_cast<KavCGuiObject_t *>(a->var), KAV_EVENT_SCROLL_END, nullptr);
}

// Moves the children by (dx, dy) and records it; false when a SCROLL
// handler deleted the object.
bool scrollRaw(KavCGuiObject_t *obj, int32_t dx, int32_t dy) {
    // True here means only that the object still exists, not that something moved; callers use the
    // result to decide whether they may touch obj again.
    if (dx == 0 && dy == 0) return true;
    kav_gui_obj_allocate_spec_attr(obj);
    if (obj->spec_attr == nullptr) return true;  // no memory: nothing moves
    // The scrollbars move with the content: where they were must be redrawn.
    const bool canMove = _kav_gui_damage_can_move();
    // Both areas must be read before the offset changes below, because the bar positions are
    // computed from the current scroll amounts. They start out empty (x2 < x1).
    KavCGuiArea_t oldHor{0, 0, -1, -1}, oldVer{0, 0, -1, -1};
    if (canMove) kav_obj_get_scrollbar_area(obj, &oldHor, &oldVer);
    obj->spec_attr->scroll.x = scC(obj->spec_attr->scroll.x + dx);
    obj->spec_attr->scroll.y = scC(obj->spec_attr->scroll.y + dy);
    // The last argument leaves floating children where they are, which matches their being skipped
    // when the content is measured.
    kav_gui_obj_move_children_by(obj, scC(dx), scC(dy), true);
    // The handlers run after the offset and the children have moved, so they see the new position.
    // On KAV_RES_INV obj is gone and nothing below may use it.
    if (kav_gui_event_send(obj, KAV_EVENT_SCROLL, nullptr) == KAV_RES_INV) return false;
    // When the pixels already on screen could be moved, the full redraw below is not needed;
    // otherwise the whole object is invalidated.
    if (canMove && _kav_obj_scroll_move_pixels(obj, dx, dy, &oldHor, &oldVer)) return true;
    kav_gui_obj_invalidate(obj);
    // The compositor accounts for the default display's picture, whose
    // flushes it sees shifted by the driver's offsets.
    const KavCGuiDisp_t *d = kav_gui_obj_get_disp(obj);
    if (d != nullptr && d == kav_disp_get_default() && d->driver != nullptr) {
        // A copy is shifted by the driver's offsets, so the object's own coordinates stay as they
        // are.
        KavCGuiArea_t area = obj->coords;
        kav_area_move(&area, d->driver->offset_x, d->driver->offset_y);
        _kav_gui_damage_hint_move(&area, dx, dy);
    }
    return true;
}

// Each animation step scrolls by what separates its value from the offset.
void scrollXAnim(void *var, int32_t v) {
    KavCGuiObject_t *obj = static_cast<KavCGuiObject_t *>(var);
    // v is an absolute offset, not a step: with the offset at -30 and v = -50 the children move by
    // -20. Without spec_attr the offset counts as 0. The result can be ignored because obj is not
    // used afterwards.
    scrollRaw(obj, v - (obj->spec_attr ? obj->spec_attr->scroll.x : 0), 0);
}

void scrollYAnim(void *var, int32_t v) {
    KavCGuiObject_t *obj = static_cast<KavCGuiObject_t *>(var);
    scrollRaw(obj, 0, v - (obj->spec_attr ? obj->spec_attr->scroll.y : 0));
}

// The speed is half the display's resolution along the scrolled axis, so the time grows with the
// distance, but it is held between 200 and 400 so that tiny scrolls stay visible and long ones do
// not drag.
uint32_t scrollAnimTime(KavCGuiObject_t *obj, int32_t amount, bool horizontal) {
    KavCGuiDisp_t *d = kav_gui_obj_get_disp(obj);
    const int32_t res = d == nullptr ? 0 : (horizontal ? kav_disp_get_hor_res(d) : kav_disp_get_ver_res(d));
    const uint32_t t = kav_anim_speed_to_time(static_cast<uint32_t>(res / 2), 0, amount);
    return std::clamp<uint32_t>(t, 200, 400);
}

}  // namespace

// Gives how far the content reaches below the visible bottom, padding and border included. With
// the object ending at y2 = 99, the lowest child at 149, a bottom padding of 10 and a border of 2,
// the result is 149 + 10 + 2 - 99 = 62. A negative result means the content ends above the bottom
// edge, which kav_obj_readjust_scroll relies on.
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
        // The first counted child sets the value outright, so children lying wholly at negative
        // coordinates are not hidden by the initial 0.
        maxY2 = any ? std::max<int32_t>(maxY2, c->coords.y2) : c->coords.y2;
        any = true;
    }
    // Child coordinates already include the scrolling, so no offset is added here. With no child
    // to count, the minimum value lets the object's own content decide below.
    const int32_t c = any ? maxY2 + padB + border - obj->coords.y2 : KAV_COORD_MIN;
    // The self height knows nothing of scrolling, so sy is added; it is negative once scrolled
    // down and reduces what is left below.
    const int32_t s = padT + padB + 2 * border + kav_gui_obj_get_self_height(obj) - kav_gui_obj_get_height(obj) + sy;
    return scC(std::max(c, s));
}

// Reports where the scroll will come to rest: the target of a running animation if there is one,
// else the present position, separately for each axis.
void kav_obj_get_scroll_end(KavCGuiObject_t *obj, KavCGuiPoint_t *end) {
    if (end == nullptr) return;
    const KavCGuiAnim_t *ax = kav_anim_get(obj, scrollXAnim);
    const KavCGuiAnim_t *ay = kav_anim_get(obj, scrollYAnim);
    // Stored offsets turn negative as the content moves left or up, while the reported position
    // grows, hence the minus sign.
    end->x = ax != nullptr ? scC(-ax->end_value) : kav_obj_get_scroll_x(obj);
    end->y = ay != nullptr ? scC(-ay->end_value) : kav_obj_get_scroll_y(obj);
}

// Without spec_attr the default is reported, so reading a setting never allocates. The three
// getters below follow the same rule.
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
    // A failed allocation leaves the mode unchanged without any report. Setting the current mode
    // again returns early and causes no redraw.
    if (obj->spec_attr == nullptr || obj->spec_attr->scrollbar_mode == (mode & 3u)) return;
    obj->spec_attr->scrollbar_mode = mode & 3u;
    kav_gui_obj_invalidate(obj);
}

void kav_obj_set_scroll_dir(KavCGuiObject_t *obj, KavCGuiDir_t dir) {
    kav_gui_obj_allocate_spec_attr(obj);
    // Only the low four bits are kept, one for each direction.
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

// Asks whether an input device is scrolling this very object. A running scroll animation alone
// does not count, and without the input device hooks the answer is false.
bool kav_obj_is_scrolling(const KavCGuiObject_t *obj) {
    const KavCGuiObjHooks_t *hooks = _kav_gui_obj_hooks();
    if (hooks->indev_next == nullptr || hooks->indev_scroll_obj == nullptr) return false;
    for (KavCGuiIndev_t *i = hooks->indev_next(nullptr); i != nullptr; i = hooks->indev_next(i))
        if (hooks->indev_scroll_obj(i) == obj) return true;
    return false;
}

// Applies the amounts without checking them against the content, so it can scroll past the ends;
// kav_obj_scroll_by_bounded limits them first. Positive dx and dy move the content right and down.
void kav_obj_scroll_by(KavCGuiObject_t *obj, KavCGuiCoord_t dx, KavCGuiCoord_t dy, bool anim_en) {
    if (obj == nullptr || (dx == 0 && dy == 0)) return;
    if (!anim_en) {
        // Animations on both axes are stopped even if only one is scrolled now, or their next step
        // would pull the content back towards their own target.
        const bool x = kav_anim_del(obj, scrollXAnim);
        const bool y = kav_anim_del(obj, scrollYAnim);
        if (!scrollRaw(obj, dx, dy)) return;
        // A stopped animation does not get to its ready callback, so the end of its scroll is
        // reported here, once for both axes. A plain jump with no animation running sends neither
        // SCROLL_BEGIN nor SCROLL_END.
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
        // Starting from the present offset lets a new scroll take over in the middle of an older
        // one without a jump.
        const int32_t cur = obj->spec_attr != nullptr ? (hor ? obj->spec_attr->scroll.x : obj->spec_attr->scroll.y) : 0;
        a.start_value = cur;
        a.end_value = cur + amount;
        a.exec_cb = hor ? scrollXAnim : scrollYAnim;
        a.time = static_cast<int32_t>(scrollAnimTime(obj, amount, hor));
        // The handler receives the animation before it is started, so changes it makes to it still
        // take effect. If it deletes the object, the second axis is dropped too.
        if (kav_gui_event_send(obj, KAV_EVENT_SCROLL_BEGIN, &a) == KAV_RES_INV) return;
        // Only this axis is replaced; an animation on the other one keeps running.
        kav_anim_del(obj, a.exec_cb);
        kav_anim_start(&a);
    }
}

void kav_obj_scroll_by_bounded(KavCGuiObject_t *obj, KavCGuiCoord_t dx, KavCGuiCoord_t dy, bool anim_en) {
    if (obj == nullptr || (dx == 0 && dy == 0)) return;
    // The amounts below are measured from child coordinates, which are stale while a layout is
    // pending.
    kav_gui_obj_update_layout(obj);
    const int32_t sx = obj->spec_attr != nullptr ? obj->spec_attr->scroll.x : 0;
    const int32_t sy = obj->spec_attr != nullptr ? obj->spec_attr->scroll.y : 0;
    // The amounts hidden on both sides add up to the whole scroll range. The sum is negative when
    // the content is smaller than the object, and is then taken as 0.
    const int32_t mx = std::max(0, kav_obj_get_scroll_left(obj) + kav_obj_get_scroll_right(obj));
    const int32_t my = std::max(0, kav_obj_get_scroll_top(obj) + kav_obj_get_scroll_bottom(obj));
    // Right-to-left content starts at its right edge and is scrolled towards positive offsets, so
    // its range is 0 to mx instead of -mx to 0.
    const int32_t nx = scRtl(obj) ? std::clamp(sx + dx, 0, mx) : std::clamp(sx + dx, -mx, 0);
    // With 30 hidden above and 50 below, my is 80; from sy = -30 a dy of -100 is cut at -80, so
    // only -50 is passed on.
    const int32_t ny = std::clamp(sy + dy, -my, 0);
    const int32_t bx = nx - sx, by = ny - sy;
    if (bx == 0 && by == 0) return;
    kav_obj_scroll_by(obj, scC(bx), scC(by), anim_en);
}

void kav_obj_scroll_to_x(KavCGuiObject_t *obj, KavCGuiCoord_t x, bool anim_en) {
    if (obj == nullptr) return;
    // Stopped even if x is already the current position, since the animation would otherwise carry
    // the content away from it.
    kav_anim_del(obj, scrollXAnim);
    const KavCGuiCoord_t cur = kav_obj_get_scroll_x(obj);
    // The difference is reversed because offsets run against positions: going from 30 to 100
    // scrolls by -70.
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

// Closes the gap that appears when the content has become too short for its scroll offset, for
// example after children were removed. An axis with snapping is left alone.
void kav_obj_readjust_scroll(KavCGuiObject_t *obj, bool anim_en) {
    if (obj == nullptr) return;
    // The cheap amount first: the content is measured only for an object
    // that is scrolled at all.
    if (kav_obj_get_scroll_snap_y(obj) == KAV_SCROLL_SNAP_NONE) {
        const int32_t st = kav_obj_get_scroll_top(obj);
        const int32_t sb = st > 0 ? kav_obj_get_scroll_bottom(obj) : 0;
        if (sb < 0 && st > 0) {
            // The content moves down by the gap, but no further than it was scrolled: 40 above and
            // a gap of 15 gives 15, 10 above and the same gap gives 10. The horizontal axis is not
            // looked at in this call.
            kav_obj_scroll_by(obj, 0, scC(std::min(st, -sb)), anim_en);
            return;
        }
    }
    if (kav_obj_get_scroll_snap_x(obj) == KAV_SCROLL_SNAP_NONE) {
        if (!scRtl(obj)) {
            const int32_t sl = kav_obj_get_scroll_left(obj);
            const int32_t sr = sl > 0 ? kav_obj_get_scroll_right(obj) : 0;
            if (sr < 0 && sl > 0) kav_obj_scroll_by(obj, scC(std::min(sl, -sr)), 0, anim_en);
        } else {
            // Right-to-left content is scrolled away from its right edge, so the two sides swap
            // roles and the right amount is tested first.
            const int32_t sr = kav_obj_get_scroll_right(obj);
            const int32_t sl = sr > 0 ? kav_obj_get_scroll_left(obj) : 0;
            if (sl < 0 && sr > 0) kav_obj_scroll_by(obj, scC(sl), 0, anim_en);
        }
    }
}

namespace {

bool areaEmpty(const KavCGuiArea_t &a) { return a.x2 < a.x1 || a.y2 < a.y1; }

// Scales 10 units at 160 dpi to the default display, rounded and at least 1. The fallback of 130
// dpi gives (1300 + 80) / 160 = 8. It serves as the minimum bar length.
int32_t dpx10() {
    const KavCGuiDisp_t *d = kav_disp_get_default();
    const int32_t dpi = d != nullptr ? static_cast<int32_t>(kav_disp_get_dpi(d)) : 130;
    return dpi * 10 < 240 ? 1 : (dpi * 10 + 80) / 160;
}

int32_t barStyle(const KavCGuiObject_t *obj, KavCGuiStyleProp_t p) {
    return kav_obj_get_style_prop(obj, KAV_GUI_PART_SCROLLBAR, p).num;
}

// Places a bar of `len` on a track [lo, hi] by the amounts before and after.
void placeBar(int32_t lo, int32_t hi, int32_t len, int32_t before, int32_t after, int32_t *start, int32_t *end) {
    const int32_t minLen = dpx10();
    if (before + after <= 0) {
        *start = lo;
        *end = hi - 1;
        return;
    }
    // t is the distance the bar can travel. On a track 0 to 99 with len 50, 25 before and 75
    // after, t is 50 and the bar starts at 50 - 37 = 13. With nothing after, it ends exactly at
    // hi.
    const int32_t t = hi - lo + 1 - len;
    int32_t s = lo + t - static_cast<int32_t>(static_cast<int64_t>(t) * after / (before + after));
    int32_t e = s + len - 1;
    // Scrolled past the start, `before` is negative and the bar would leave the track. It is cut
    // at the edge and so shrinks, down to about the minimum length: with -20 before and 120 after
    // in the example above, 50 pixels become 40. The other end is treated alike.
    if (s < lo) {
        s = lo;
        if (e < s + minLen) e = s + minLen;
    }
    if (e > hi) {
        e = hi;
        if (s > e - minLen) s = e - minLen;
    }
    *start = s;
    *end = e;
}

// The step of bringing `area` into P's view, v accumulating what earlier
// steps will move.
void scrollAreaIntoView(const KavCGuiArea_t *area, KavCGuiObject_t *child, KavCGuiPoint_t *v, bool anim_en) {
    KavCGuiObject_t *p = kav_gui_obj_get_parent(child);
    // A parent that cannot scroll adds nothing to v, and the recursive caller simply goes on to
    // the next one.
    if (p == nullptr || !kav_gui_obj_has_flag(p, KAV_GUI_OBJ_FLAG_SCROLLABLE)) return;
    const KavCGuiScrollSnap_t snapY = kav_obj_get_scroll_snap_y(p);
    const KavCGuiScrollSnap_t snapX = kav_obj_get_scroll_snap_x(p);
    // A snapping parent aligns its direct child, not the area deeper inside that is to be shown.
    const KavCGuiArea_t ya = snapY != KAV_SCROLL_SNAP_NONE ? child->coords : *area;
    const KavCGuiArea_t xa = snapX != KAV_SCROLL_SNAP_NONE ? child->coords : *area;
    const int32_t border = scStyle(p, KAV_STYLE_BORDER_WIDTH);

    const int32_t top = border + scStyle(p, KAV_STYLE_PAD_TOP);
    const int32_t bottom = border + scStyle(p, KAV_STYLE_PAD_BOTTOM);
    // dt is positive when the area starts above the visible part, db when it ends below it. Both
    // include what v says is still to be moved.
    const int32_t dt = (p->coords.y1 + top) - (ya.y1 + v->y);
    const int32_t db = (ya.y2 + v->y + bottom) - p->coords.y2;
    int32_t dy = 0;
    // An area that reaches both edges or beyond is left in place, as scrolling would only trade
    // one hidden part for another.
    if (dt >= 0 && db >= 0) {
        dy = 0;
    } else if (dt > 0) {
        // The step is taken only if that much content is hidden on this side; otherwise the axis
        // does not move at all.
        dy = kav_obj_get_scroll_top(p) < dt ? 0 : dt;
    } else if (db > 0) {
        dy = kav_obj_get_scroll_bottom(p) - db < 0 ? 0 : -db;
    }
    const int32_t ph = kav_gui_obj_get_height(p);
    // Snapping replaces the amount found above, even if the area was already visible. For CENTER,
    // a parent 100 high at y1 = 0 with 10 inside each edge and a child at 20 to 39 gives 10 - 20 +
    // 40 - 10 = 20, which puts the child at 40 to 59.
    if (snapY == KAV_SCROLL_SNAP_START) dy = (p->coords.y1 + top) - ya.y1;
    else if (snapY == KAV_SCROLL_SNAP_END) dy = (p->coords.y2 - bottom) - ya.y2;
    else if (snapY == KAV_SCROLL_SNAP_CENTER)
        dy = (p->coords.y1 + top) - ya.y1 + (ph - top - bottom) / 2 - (ya.y2 - ya.y1 + 1) / 2;

    const int32_t left = border + scStyle(p, KAV_STYLE_PAD_LEFT);
    const int32_t right = border + scStyle(p, KAV_STYLE_PAD_RIGHT);
    const int32_t dl = (p->coords.x1 + left) - (xa.x1 + v->x);
    const int32_t dr = (xa.x2 + v->x + right) - p->coords.x2;
    int32_t dx = 0;
    if (dl >= 0 && dr >= 0) {
        dx = 0;
    } else if (dl > 0) {
        dx = kav_obj_get_scroll_left(p) < dl ? 0 : dl;
    } else if (dr > 0) {
        dx = kav_obj_get_scroll_right(p) - dr < 0 ? 0 : -dr;
    }
    const int32_t pw = kav_gui_obj_get_width(p);
    if (snapX == KAV_SCROLL_SNAP_START) dx = (p->coords.x1 + left) - xa.x1;
    else if (snapX == KAV_SCROLL_SNAP_END) dx = (p->coords.x2 - right) - xa.x2;
    else if (snapX == KAV_SCROLL_SNAP_CENTER)
        dx = (p->coords.x1 + left) - xa.x1 + (pw - left - right) / 2 - (xa.x2 - xa.x1 + 1) / 2;

    // Older animations on the parent are stopped before the new scroll and their end is reported;
    // if a handler then deletes the parent, nothing more is done.
    const bool hadX = kav_anim_del(p, scrollXAnim);
    const bool hadY = kav_anim_del(p, scrollYAnim);
    if ((hadX || hadY) && kav_gui_event_send(p, KAV_EVENT_SCROLL_END, nullptr) == KAV_RES_INV) return;

    const KavCGuiDir_t dir = kav_obj_get_scroll_dir(p);
    // A movement in a direction the parent does not allow is dropped before it is added to v, so
    // the outer parents do not count on it.
    if ((dx < 0 && !(dir & KAV_DIR_LEFT)) || (dx > 0 && !(dir & KAV_DIR_RIGHT))) dx = 0;
    if ((dy < 0 && !(dir & KAV_DIR_TOP)) || (dy > 0 && !(dir & KAV_DIR_BOTTOM))) dy = 0;
    // An animated scroll has not moved any coordinates yet when the next parent is handled, so v
    // carries the shift to come.
    if (anim_en) {
        v->x = scC(v->x + dx);
        v->y = scC(v->y + dy);
    }
    if (dx != 0 || dy != 0) kav_obj_scroll_by(p, scC(dx), scC(dy), anim_en);
}

}  // namespace

void kav_obj_scroll_to_view(KavCGuiObject_t *obj, bool anim_en) {
    if (obj == nullptr) return;
    kav_gui_obj_update_layout(obj);
    KavCGuiPoint_t v{0, 0};
    const KavCGuiArea_t area = obj->coords;
    scrollAreaIntoView(&area, obj, &v, anim_en);
}

void kav_obj_scroll_to_view_recursive(KavCGuiObject_t *obj, bool anim_en) {
    if (obj == nullptr) return;
    kav_gui_obj_update_layout(obj);
    KavCGuiPoint_t v{0, 0};
    const KavCGuiArea_t area = obj->coords;
    // Goes from the innermost parent outwards, because each outer step needs the shifts of the
    // inner ones. The same area, that of obj itself, is aimed at on every level.
    for (KavCGuiObject_t *c = obj; kav_gui_obj_get_parent(c) != nullptr; c = kav_gui_obj_get_parent(c))
        scrollAreaIntoView(&area, c, &v, anim_en);
}

// Both results are set to empty areas first, so every early return means that no bar is shown;
// callers test for x2 < x1 or y2 < y1.
void kav_obj_get_scrollbar_area(KavCGuiObject_t *obj, KavCGuiArea_t *hor, KavCGuiArea_t *ver) {
    const KavCGuiArea_t none{0, 0, -1, -1};
    *hor = none;
    *ver = none;
    if (!kav_gui_obj_has_flag(obj, KAV_GUI_OBJ_FLAG_SCROLLABLE)) return;
    const KavCGuiScrollbarMode_t mode = kav_obj_get_scrollbar_mode(obj);
    if (mode == KAV_SCROLLBAR_MODE_OFF) return;
    const KavCGuiObjHooks_t *hooks = _kav_gui_obj_hooks();
    KavCGuiIndev_t *indev = nullptr;
    // In ACTIVE mode a bar exists only while some input device is scrolling this object.
    if (mode == KAV_SCROLLBAR_MODE_ACTIVE) {
        if (hooks->indev_next != nullptr && hooks->indev_scroll_obj != nullptr)
            for (KavCGuiIndev_t *i = hooks->indev_next(nullptr); i != nullptr && indev == nullptr;
                 i = hooks->indev_next(i))
                if (hooks->indev_scroll_obj(i) == obj) indev = i;
        if (indev == nullptr) return;
    } else if (hooks->indev_next != nullptr) {
        indev = hooks->indev_next(nullptr);
    }
    // Without a visible bar style nothing is shown whatever the content: it
    // is not measured.
    if (barStyle(obj, KAV_STYLE_BG_OPA) < 2 && barStyle(obj, KAV_STYLE_BORDER_OPA) < 2) return;
    const int32_t st = kav_obj_get_scroll_top(obj), sb = kav_obj_get_scroll_bottom(obj);
    const int32_t sl = kav_obj_get_scroll_left(obj), sr = kav_obj_get_scroll_right(obj);
    const KavCGuiDir_t dir = kav_obj_get_scroll_dir(obj);
    const bool h = (dir & KAV_DIR_HOR) != 0;
    const KavCGuiDir_t devDir = indev != nullptr && hooks->indev_scroll_dir != nullptr
                                    ? hooks->indev_scroll_dir(indev)
                                    : KavCGuiDir_t{KAV_DIR_NONE};
    bool showV = false, showH = false;
    // Without spec_attr the direction is the default that allows both axes. The other branch
    // handles objects that scroll only horizontally.
    if ((dir & KAV_DIR_VER) != 0 || obj->spec_attr == nullptr) {
        if (mode == KAV_SCROLLBAR_MODE_ON) {
            showV = true;
            showH = h;
        } else if (mode == KAV_SCROLLBAR_MODE_AUTO) {
            showV = st > 0 || sb > 0;
            showH = h && (sl > 0 || sr > 0);
        } else {
            // In ACTIVE mode only the bar of the axis the device is scrolling appears, so the two
            // are never shown together.
            showV = devDir == KAV_DIR_VER;
            showH = !showV && devDir == KAV_DIR_HOR && h;
        }
    } else if (dir != KAV_DIR_NONE) {
        if (mode == KAV_SCROLLBAR_MODE_ON) showH = true;
        else if (mode == KAV_SCROLLBAR_MODE_AUTO) showH = sl > 0 || sr > 0;
        else showH = devDir == KAV_DIR_HOR;
    }
    if (!showV && !showH) return;
    const bool rtl = barStyle(obj, KAV_STYLE_BASE_DIR) == 1;
    const int32_t pt = barStyle(obj, KAV_STYLE_PAD_TOP), pb = barStyle(obj, KAV_STYLE_PAD_BOTTOM);
    const int32_t pl = barStyle(obj, KAV_STYLE_PAD_LEFT), pr = barStyle(obj, KAV_STYLE_PAD_RIGHT);
    const int32_t thick = barStyle(obj, KAV_STYLE_WIDTH);
    // When both bars are shown, each track is shortened by the other's thickness, so they do not
    // overlap in the corner.
    const int32_t hs = showH ? thick : 0, vs = showV ? thick : 0;
    const int32_t minLen = dpx10();
    const KavCGuiArea_t &c = obj->coords;
    const int32_t height = kav_gui_obj_get_height(obj), width = kav_gui_obj_get_width(obj);

    // What is visible plus what is hidden above and below gives the full content height. The test
    // for 0 below protects the division.
    const int32_t contentH = height + st + sb;
    if (showV && contentH != 0) {
        KavCGuiArea_t a{};
        if (rtl) {
            a.x1 = scC(c.x1 + pl);
            a.x2 = scC(c.x1 + pl + thick - 1);
        } else {
            a.x1 = scC(c.x2 - pr - thick + 1);
            a.x2 = scC(c.x2 - pr);
        }
        // The bar takes the same share of its track as the visible part takes of the content: a
        // height of 100 with 20 above and 80 below and no padding gives 100 * 100 / 200 = 50. The
        // product is formed in 64 bits so that it cannot overflow.
        int32_t len = static_cast<int32_t>(static_cast<int64_t>(height - pt - pb - hs) * height / contentH);
        if (len <= minLen) len = minLen;
        int32_t s = 0, e = 0;
        // With nothing hidden, which happens in ON mode, the bar fills its track.
        if (st + sb <= 0) {
            s = c.y1 + pt;
            e = c.y2 - pb - hs - 1;
        } else {
            placeBar(c.y1 + pt, c.y2 - pb - hs, len, st, sb, &s, &e);
        }
        a.y1 = scC(s);
        a.y2 = scC(e);
        *ver = a;
    }
    const int32_t contentW = width + sl + sr;
    if (showH && contentW != 0) {
        KavCGuiArea_t a{};
        a.y1 = scC(c.y2 - pb - thick + 1);
        a.y2 = scC(c.y2 - pb);
        int32_t len = static_cast<int32_t>(static_cast<int64_t>(width - pl - pr - vs) * width / contentW);
        if (len <= minLen) len = minLen;
        int32_t s = 0, e = 0;
        // In right-to-left layout the vertical bar sits on the left, so the space for it is taken
        // from the left end of this track instead of the right.
        const int32_t lo = rtl ? c.x1 + pl + vs : c.x1 + pl;
        const int32_t hi = rtl ? c.x2 - pr : c.x2 - pr - vs;
        if (sl + sr <= 0) {
            s = rtl ? c.x1 + pl + vs - 1 : c.x1 + pl;
            e = rtl ? c.x2 - pr : c.x2 - pr - vs - 1;
        } else {
            placeBar(lo, hi, len, sl, sr, &s, &e);
        }
        a.x1 = scC(s);
        a.x2 = scC(e);
        *hor = a;
    }
}

// Redraws just the bars and not the content. A bar that is not shown has an empty area and is
// skipped.
void kav_obj_scrollbar_invalidate(KavCGuiObject_t *obj) {
    if (obj == nullptr) return;
    KavCGuiArea_t h, v;
    kav_obj_get_scrollbar_area(obj, &h, &v);
    if (!areaEmpty(h)) kav_gui_obj_invalidate_area(obj, &h);
    if (!areaEmpty(v)) kav_gui_obj_invalidate_area(obj, &v);
}
