// kavCGui/core/KavCGuiObjScrollMove.cpp
// Scrolling by moving the pixels already on screen. A scroll moves every
// child by the same offset; where nothing but those children and a plain,
// opaque background reaches the object's inner area, the picture of that
// area is the old picture moved by the offset, and only the uncovered strips
// need drawing. Every condition below is there so that the moved pixels are
// exactly what a redraw would give; when one cannot be shown the scroll is
// declined and the object redrawn.
#include "kavCGui/core/KavCGuiObjScroll.h"
#include "kavCGui/core/KavCGuiDamage.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/draw/KavCDrawRect.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/hal/KavCGuiDisp.h"

#include <algorithm>

namespace {

int32_t smStyle(const KavCGuiObject_t *obj, KavCGuiStyleProp_t p) {
    return kav_obj_get_style_prop(obj, KAV_GUI_PART_MAIN, p).num;
}

bool smEmpty(const KavCGuiArea_t &a) { return a.x2 < a.x1 || a.y2 < a.y1; }

// An area shrunk by `by` on every side (it may come out empty).
KavCGuiArea_t smShrink(const KavCGuiArea_t &a, int32_t by) {
    return KavCGuiArea_t{kav_coord_add(a.x1, by), kav_coord_add(a.y1, by), kav_coord_add(a.x2, -by),
                         kav_coord_add(a.y2, -by)};
}

// The corner radius as drawn: never more than half the shorter side.
int32_t smRadius(const KavCGuiObject_t *obj) {
    const int32_t w = kav_area_get_width(&obj->coords), h = kav_area_get_height(&obj->coords);
    return std::max(0, std::min(smStyle(obj, KAV_STYLE_RADIUS), std::min(w, h) / 2));
}

// A class below the base object's may draw anything anywhere.
bool smHasClassHandler(const KavCGuiObject_t *obj) {
    for (const KavCGuiObjClass_t *c = obj->class_p; c != nullptr && c != &kav_gui_obj_class; c = c->base_class)
        if (c->gui_event_cb != nullptr) return true;
    return false;
}

bool smShown(const KavCGuiObject_t *obj) { return (obj->flags & KAV_GUI_OBJ_FLAG_HIDDEN) == 0; }

// Whether drawing `obj` may change a pixel of `area`.
bool smDrawsInto(const KavCGuiObject_t *obj, const KavCGuiArea_t &area) {
    KavCGuiArea_t ext = obj->coords;
    const KavCGuiCoord_t e = _kav_gui_obj_get_ext_draw_size(obj);
    kav_area_increase(&ext, e, e);
    if (_kav_area_is_on(&ext, &area)) return true;
    if ((obj->flags & KAV_GUI_OBJ_FLAG_OVERFLOW_VISIBLE) == 0) return false;
    for (uint32_t i = 0; i < kav_gui_obj_get_child_cnt(obj); ++i) {
        const KavCGuiObject_t *c = kav_gui_obj_get_child(obj, static_cast<int32_t>(i));
        if (smShown(c) && smDrawsInto(c, area)) return true;
    }
    return false;
}

// Whether a shown child of `parent` from index `from` to `to` (exclusive)
// draws into `area`.
bool smChildrenDrawInto(const KavCGuiObject_t *parent, uint32_t from, uint32_t to, const KavCGuiArea_t &area) {
    for (uint32_t i = from; i < to; ++i) {
        const KavCGuiObject_t *c = kav_gui_obj_get_child(parent, static_cast<int32_t>(i));
        if (smShown(c) && smDrawsInto(c, area)) return true;
    }
    return false;
}

// The display state that lets pixels move, and the object's own part.
bool smObjectAllows(const KavCGuiObject_t *obj, const KavCGuiDisp_t *d) {
    if (d == nullptr || d != kav_disp_get_default() || d->driver == nullptr || d->rendering_in_progress ||
        d->prev_scr != nullptr)
        return false;
    const KavCGuiDispDrv_t *drv = d->driver;
    if (drv->direct_mode || drv->full_refresh || drv->rotated != 0) return false;
    // Only what is on screen may move: a screen not shown has no pixels there.
    const KavCGuiObject_t *root = kav_gui_obj_get_screen(obj);
    if (root != d->act_scr && root != d->top_layer && root != d->sys_layer) return false;
    const KavCGuiObjFlag_t never =
        KAV_GUI_OBJ_FLAG_HIDDEN | KAV_GUI_OBJ_FLAG_OVERFLOW_VISIBLE | KAV_GUI_OBJ_FLAG_KEPT | KAV_GUI_OBJ_FLAG_SCROLL_REDRAW;
    if ((obj->flags & never) != 0 || smHasClassHandler(obj)) return false;
    if (kav_gui_obj_has_event_cb_for(obj, KAV_EVENT_COVER_CHECK, KAV_EVENT_DRAW_PART_END)) return false;
    for (uint32_t i = 0; i < kav_gui_obj_get_child_cnt(obj); ++i) {
        const KavCGuiObject_t *c = kav_gui_obj_get_child(obj, static_cast<int32_t>(i));
        if ((c->flags & KAV_GUI_OBJ_FLAG_FLOATING) != 0 && smShown(c)) return false;
    }
    return true;
}

// The ancestors draw nothing over the area and clip it to what they show;
// false when nothing is left.
bool smAncestorsAllow(KavCGuiObject_t *obj, KavCGuiArea_t *a) {
    const KavCGuiObjFlag_t never = KAV_GUI_OBJ_FLAG_HIDDEN | KAV_GUI_OBJ_FLAG_KEPT | KAV_GUI_OBJ_FLAG_SCROLL_REDRAW;
    for (KavCGuiObject_t *p = kav_gui_obj_get_parent(obj); p != nullptr; p = kav_gui_obj_get_parent(p)) {
        if ((p->flags & never) != 0) return false;
        if (kav_gui_obj_has_event_cb_for(p, KAV_EVENT_DRAW_POST_BEGIN, KAV_EVENT_DRAW_PART_END)) return false;
        KavCGuiArea_t hor, ver;
        kav_obj_get_scrollbar_area(p, &hor, &ver);
        if (_kav_area_is_on(&hor, a) || _kav_area_is_on(&ver, a)) return false;
        if ((p->flags & KAV_GUI_OBJ_FLAG_OVERFLOW_VISIBLE) != 0) continue;
        int32_t b = smStyle(p, KAV_STYLE_BORDER_POST) != 0 ? smStyle(p, KAV_STYLE_BORDER_WIDTH) : 0;
        if (smStyle(p, KAV_STYLE_CLIP_CORNER) != 0) b = std::max(b, smRadius(p));
        const KavCGuiArea_t inner = smShrink(p->coords, b);
        if (!_kav_area_intersect(a, a, &inner)) return false;
    }
    return true;
}

// A background that looks the same wherever its pixels are: one colour,
// no gradient, no image.
bool smPlainBackground(const KavCGuiObject_t *t) {
    if (kav_obj_get_style_prop(t, KAV_GUI_PART_MAIN, KAV_STYLE_BG_IMG_SRC).ptr != nullptr) return false;
    if (smStyle(t, KAV_STYLE_BG_OPA) <= KAV_OPA_MIN) return true;  // draws no colour at all
    const auto *grad = static_cast<const KavCGuiGradDsc_t *>(
        kav_obj_get_style_prop(t, KAV_GUI_PART_MAIN, KAV_STYLE_BG_GRAD).ptr);
    if (grad != nullptr && grad->dir != KAV_GRAD_DIR_NONE) return false;
    return (smStyle(t, KAV_STYLE_BG_GRAD_DIR) & 7) == KAV_GRAD_DIR_NONE;
}

// What lies under the area, from the object up to the first opaque
// background (or the display's), is one plain colour over all of it.
bool smUnderIsPlain(KavCGuiObject_t *obj, const KavCGuiArea_t &a, const KavCGuiDisp_t *d) {
    for (KavCGuiObject_t *t = obj;;) {
        if (smStyle(t, KAV_STYLE_OPA) != KAV_OPA_COVER || smStyle(t, KAV_STYLE_BLEND_MODE) != 0) return false;
        if (!smPlainBackground(t) || smHasClassHandler(t)) return false;
        if (kav_gui_obj_has_event_cb_for(t, KAV_EVENT_COVER_CHECK, KAV_EVENT_DRAW_MAIN_END)) return false;
        const KavCGuiArea_t inner = smShrink(t->coords, smStyle(t, KAV_STYLE_BORDER_WIDTH));
        if (!_kav_area_is_in(&a, &inner, 0)) return false;
        const int32_t bgOpa = smStyle(t, KAV_STYLE_BG_OPA);
        if (bgOpa == KAV_OPA_COVER) {
            if (smStyle(t, KAV_STYLE_CLIP_CORNER) != 0) return false;
            return _kav_area_is_in(&a, &t->coords, static_cast<KavCGuiCoord_t>(smRadius(t)));
        }
        if (bgOpa > KAV_OPA_MIN) return false;
        KavCGuiObject_t *parent = kav_gui_obj_get_parent(t);
        if (parent == nullptr) {
            return t == d->act_scr && d->bg_opa >= KAV_OPA_COVER && d->bg_img == nullptr;
        }
        if (smChildrenDrawInto(parent, 0, kav_gui_obj_get_index(t), a)) return false;
        t = parent;
    }
}

// Nothing drawn after the object reaches the area.
bool smNothingAbove(KavCGuiObject_t *obj, const KavCGuiArea_t &a, const KavCGuiDisp_t *d) {
    for (KavCGuiObject_t *o = obj; kav_gui_obj_get_parent(o) != nullptr; o = kav_gui_obj_get_parent(o)) {
        const KavCGuiObject_t *parent = kav_gui_obj_get_parent(o);
        if (smChildrenDrawInto(parent, kav_gui_obj_get_index(o) + 1, kav_gui_obj_get_child_cnt(parent), a))
            return false;
    }
    const KavCGuiObject_t *root = kav_gui_obj_get_screen(obj);
    if (d->top_layer != nullptr && root != d->top_layer && root != d->sys_layer &&
        smChildrenDrawInto(d->top_layer, 0, kav_gui_obj_get_child_cnt(d->top_layer), a))
        return false;
    if (d->sys_layer != nullptr && root != d->sys_layer &&
        smChildrenDrawInto(d->sys_layer, 0, kav_gui_obj_get_child_cnt(d->sys_layer), a))
        return false;
    return true;
}

}  // namespace

bool _kav_obj_scroll_move_pixels(KavCGuiObject_t *obj, int32_t dx, int32_t dy, const KavCGuiArea_t *old_hor,
                                 const KavCGuiArea_t *old_ver) {
    if (obj == nullptr || (dx == 0 && dy == 0)) return false;
    KavCGuiDisp_t *d = kav_gui_obj_get_disp(obj);
    if (!smObjectAllows(obj, d)) return false;

    // The inner area: inside the border and clear of the rounded corners.
    const int32_t inset = std::max(smStyle(obj, KAV_STYLE_BORDER_WIDTH), smRadius(obj));
    KavCGuiArea_t a = smShrink(obj->coords, inset);
    if (smEmpty(a) || !smAncestorsAllow(obj, &a)) return false;

    // What stays visible must be worth moving: at least a quarter of the object.
    KavCGuiArea_t moved = a;
    kav_area_move(&moved, static_cast<KavCGuiCoord_t>(dx), static_cast<KavCGuiCoord_t>(dy));
    KavCGuiArea_t r;
    if (!_kav_area_intersect(&r, &a, &moved)) return false;
    const uint64_t objPixels = static_cast<uint64_t>(kav_area_get_width(&obj->coords)) *
                               static_cast<uint64_t>(kav_area_get_height(&obj->coords));
    if (4u * static_cast<uint64_t>(kav_area_get_size(&r)) < objPixels) return false;

    if (!smUnderIsPlain(obj, a, d) || !smNothingAbove(obj, a, d)) return false;

    // Pending redraws inside the source would be moved stale: redraw them
    // where they land as well.
    KavCGuiArea_t src = r;
    kav_area_move(&src, static_cast<KavCGuiCoord_t>(-dx), static_cast<KavCGuiCoord_t>(-dy));
    KavCGuiArea_t carried[KAV_INV_BUF_SIZE];
    uint32_t carriedCount = 0;
    for (uint32_t i = 0; i < d->inv_p && i < KAV_INV_BUF_SIZE; ++i) {
        if (d->inv_area_joined[i]) continue;
        if (_kav_area_is_in(&a, &d->inv_areas[i], 0)) return false;  // all of it is redrawn anyway
        KavCGuiArea_t part;
        if (_kav_area_intersect(&part, &d->inv_areas[i], &src)) {
            kav_area_move(&part, static_cast<KavCGuiCoord_t>(dx), static_cast<KavCGuiCoord_t>(dy));
            carried[carriedCount++] = part;
        }
    }

    // The presenter's picture is the flushed one, shifted by the driver's offsets.
    KavCGuiArea_t onScreen = r;
    kav_area_move(&onScreen, d->driver->offset_x, d->driver->offset_y);
    if (!_kav_gui_damage_move_root(&onScreen, dx, dy)) return false;

    const KavCGuiArea_t &c = obj->coords;
    const KavCGuiArea_t strips[4] = {
        {c.x1, c.y1, c.x2, kav_coord_add(r.y1, -1)},
        {c.x1, kav_coord_add(r.y2, 1), c.x2, c.y2},
        {c.x1, r.y1, kav_coord_add(r.x1, -1), r.y2},
        {kav_coord_add(r.x2, 1), r.y1, c.x2, r.y2},
    };
    for (const KavCGuiArea_t &s : strips)
        if (!smEmpty(s)) kav_gui_obj_invalidate_area(obj, &s);
    for (const KavCGuiArea_t *old : {old_hor, old_ver}) {
        if (old == nullptr || smEmpty(*old)) continue;
        kav_gui_obj_invalidate_area(obj, old);
        KavCGuiArea_t there = *old;
        kav_area_move(&there, static_cast<KavCGuiCoord_t>(dx), static_cast<KavCGuiCoord_t>(dy));
        kav_gui_obj_invalidate_area(obj, &there);
    }
    kav_obj_scrollbar_invalidate(obj);
    for (uint32_t i = 0; i < carriedCount; ++i) _kav_inv_area(d, &carried[i]);
    return true;
}
