// kavCGui/indev/KavCGuiIndevScroll.cpp
// Drag scrolling while a pointer is pressed, the throw after its release,
// and snapping to children.
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjScroll.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/indev/KavCGuiIndev.h"
#include "kavCGui/indev/KavCGuiIndevScroll.h"

#include <algorithm>

namespace {

// Turns pointer movement into scrolling in two phases that share the device's pointer fields.
// While pressed, the scroll handler sums up movement until a scrollable object on the way up from
// the pressed one qualifies, then moves it with each sample. After the release, the throw handler
// is called once per sample and either slows the speed down step by step or makes one animated
// scroll to a snap position. It ends with any spring back to the edge, SCROLL_END and the clearing
// of scroll_obj. Until an object is chosen scroll_sum is the raw drag distance; from then on it is
// the distance scrolled, kept within scroll_area.
constexpr int32_t kNoLimitLo = -8191;
// With its negative counterpart this stands for no limit, both in snap searches and in
// scroll_area.
constexpr int32_t kNoLimitHi = 8191;

// Limits instead of wrapping around: 40000 becomes 32767 and keeps its sign, so a large distance
// cannot turn into a scroll the other way.
KavCGuiCoord_t c16(int32_t v) { return static_cast<KavCGuiCoord_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX)); }

int32_t padOf(const KavCGuiObject_t *obj, KavCGuiStyleProp_t p) {
    return kav_obj_get_style_prop(obj, KAV_GUI_PART_MAIN, p).num;
}

// The share of the speed kept from one read to the next, in percent. The
// driver's slow-down is taken as 1..100: 0 would never slow down (and a
// prediction would never end), above 100 the speed would grow.
int32_t keptPercent(const KavCGuiIndevDrv_t *drv) {
    const int32_t t = std::clamp<int32_t>(drv->scroll_throw, 1, 100);
    // A setting of 10 keeps 90 percent per read; 100 keeps nothing and stops the throw at its
    // first step.
    return 100 - t;
}

// Adds up the steps a throw would make until it stops. With v = 10 and k = 90 the steps are 10, 9,
// 8 and so on down to 1, in total 55. The loop ends because k is at most 99 and the division
// rounds towards zero.
int32_t predict(int32_t v, int32_t k) {
    int32_t sum = 0;
    while (v != 0) {
        sum += v;
        v = v * k / 100;
    }
    return sum;
}

// The snap line of P on an axis, and of a child.
int32_t parentLine(KavCGuiObject_t *p, KavCGuiScrollSnap_t snap, bool vertical) {
    const int32_t lo = vertical ? p->coords.y1 : p->coords.x1;
    const int32_t hi = vertical ? p->coords.y2 : p->coords.x2;
    const int32_t padLo = padOf(p, vertical ? KAV_STYLE_PAD_TOP : KAV_STYLE_PAD_LEFT);
    const int32_t padHi = padOf(p, vertical ? KAV_STYLE_PAD_BOTTOM : KAV_STYLE_PAD_RIGHT);
    const int32_t size = vertical ? kav_gui_obj_get_height(p) : kav_gui_obj_get_width(p);
    if (snap == KAV_SCROLL_SNAP_START) return lo + padLo;
    if (snap == KAV_SCROLL_SNAP_END) return hi - padHi;
    // The middle of the area inside the padding. For a top of 0, a height of 100 and padding of 10
    // and 20, the line is at 10 + 70 / 2 = 45.
    return lo + padLo + (size - padLo - padHi) / 2;
}

int32_t childLine(const KavCGuiObject_t *c, KavCGuiScrollSnap_t snap, bool vertical) {
    const int32_t lo = vertical ? c->coords.y1 : c->coords.x1;
    const int32_t hi = vertical ? c->coords.y2 : c->coords.x2;
    if (snap == KAV_SCROLL_SNAP_START) return lo;
    if (snap == KAV_SCROLL_SNAP_END) return hi;
    return lo + (hi - lo + 1) / 2;
}

// Returns how far to scroll so that the nearest snappable child meets the parent's snap line,
// assuming the content has already moved by ofs. With the line at 45, children at 20 and 60 and
// ofs 10, the distances are 15 and 25, so the result is 15. A result of 0 means either already
// aligned or nothing found.
int32_t findSnapPoint(KavCGuiObject_t *p, int32_t min, int32_t max, int32_t ofs, bool vertical) {
    const KavCGuiScrollSnap_t snap = vertical ? kav_obj_get_scroll_snap_y(p) : kav_obj_get_scroll_snap_x(p);
    if (snap == KAV_SCROLL_SNAP_NONE || kav_gui_obj_get_child_cnt(p) == 0) return 0;
    const int32_t line = parentLine(p, snap, vertical);
    int32_t best = 0;
    int32_t bestDist = INT32_MAX;
    bool found = false;
    for (uint32_t i = 0; i < kav_gui_obj_get_child_cnt(p); ++i) {
        const KavCGuiObject_t *c = kav_gui_obj_get_child(p, static_cast<int32_t>(i));
        // Hidden and floating children take no part in snapping.
        if (kav_gui_obj_has_flag_any(c, KAV_GUI_OBJ_FLAG_HIDDEN | KAV_GUI_OBJ_FLAG_FLOATING)) continue;
        if (!kav_gui_obj_has_flag(c, KAV_GUI_OBJ_FLAG_SNAPPABLE)) continue;
        const int32_t cl = childLine(c, snap, vertical) + ofs;
        if (cl < min || cl > max) continue;
        const int32_t dist = std::abs(line - cl);
        // Strictly smaller, so of two children equally far away the earlier one wins.
        if (dist < bestDist) {
            bestDist = dist;
            best = line - cl;
            found = true;
        }
    }
    return found ? best : 0;
}

// Gives the quarter speed felt when dragging past an edge, rounded to the nearest: 10 becomes 3
// and -10 becomes -3, while a single pixel becomes 0.
int32_t resist(int32_t d) { return d < 0 ? (d - 2) / 4 : (d + 2) / 4; }

// Decides whether a movement goes through in full or is damped. The arguments a and e are the room
// left at the start and at the end; a negative value means the content is already pulled past that
// edge.
int32_t elasticDiff(KavCGuiObject_t *p, int32_t d, int32_t a, int32_t e, bool vertical) {
    const KavCGuiScrollSnap_t snap = vertical ? kav_obj_get_scroll_snap_y(p) : kav_obj_get_scroll_snap_x(p);
    if (snap == KAV_SCROLL_SNAP_NONE) return (a < 0 || e < 0) ? resist(d) : d;
    const int32_t c = parentLine(p, snap, vertical);
    // With snapping, the pressed child matters: it moves freely until it reaches the snap line and
    // is damped beyond. With no object in work the line itself is used, which gives damping past
    // an edge.
    const KavCGuiObject_t *act = kav_indev_get_obj_act();
    const int32_t k = act != nullptr ? childLine(act, snap, vertical) : c;
    if (e < 0) return c < k ? d : resist(d);
    return (a >= 0 || k < c) ? d : resist(d);
}

// Works out how far one drag may scroll. Without SCROLL_ONE that is unlimited; with it, the drag
// stops at the neighbouring snap child on either side.
void oneStepArea(KavCGuiIndev_t *indev, KavCGuiObject_t *p) {
    auto &pt = indev->proc.types.pointer;
    int32_t x1 = kNoLimitLo, y1 = kNoLimitLo, x2 = kNoLimitHi, y2 = kNoLimitHi;
    if (kav_gui_obj_has_flag(p, KAV_GUI_OBJ_FLAG_SCROLL_ONE)) {
        // The child aligned now lies on the snap line itself (padding
        // included): each search starts one pixel past it, or it would win
        // with a distance of 0, which reads as "none" and lifts the limit of
        // one step.
        const KavCGuiScrollSnap_t sy = kav_obj_get_scroll_snap_y(p);
        if (sy != KAV_SCROLL_SNAP_NONE) {
            const int32_t line = parentLine(p, sy, true);
            // A child after the line needs a negative scroll, so it sets the lower bound, and one
            // before the line sets the upper. With the line at 45 and children at -15, 45 and 105,
            // the range is -60 to 60.
            y1 = findSnapPoint(p, line + 1, kNoLimitHi, 0, true);
            y2 = findSnapPoint(p, kNoLimitLo, line - 1, 0, true);
        }
        const KavCGuiScrollSnap_t sx = kav_obj_get_scroll_snap_x(p);
        if (sx != KAV_SCROLL_SNAP_NONE) {
            const int32_t line = parentLine(p, sx, false);
            x1 = findSnapPoint(p, line + 1, kNoLimitHi, 0, false);
            x2 = findSnapPoint(p, kNoLimitLo, line - 1, 0, false);
        }
        // A search that found no neighbour returns 0; taken literally, it would block scrolling in
        // that direction.
        if (x1 == 0) x1 = kNoLimitLo;
        if (y1 == 0) y1 = kNoLimitLo;
        if (x2 == 0) x2 = kNoLimitHi;
        if (y2 == 0) y2 = kNoLimitHi;
    }
    pt.scroll_area = KavCGuiArea_t{c16(x1), c16(y1), c16(x2), c16(y2)};
}

// Finds the object a drag scrolls, or null.
KavCGuiObject_t *findScrollObj(KavCGuiIndev_t *indev, KavCGuiDir_t *dirOut) {
    auto &pt = indev->proc.types.pointer;
    const int32_t limit = indev->driver->scroll_limit;
    // The longer axis of the drag decides, and a tie counts as vertical.
    const bool horDrag = std::abs(pt.scroll_sum.x) > std::abs(pt.scroll_sum.y);
    KavCGuiObject_t *cand = nullptr;
    KavCGuiDir_t candDir = KAV_DIR_NONE;
    // Walks from the pressed object to its ancestors. A later match replaces an earlier one, so an
    // inner list already at its edge hands the drag to an outer one that can still move. If no
    // outer one qualifies, the inner list stays the candidate and can stretch elastically.
    for (KavCGuiObject_t *o = pt.act_obj; o != nullptr; o = kav_gui_obj_get_parent(o)) {
        if (kav_gui_obj_has_flag(o, KAV_GUI_OBJ_FLAG_SCROLLABLE)) {
            const KavCGuiDir_t d = kav_obj_get_scroll_dir(o);
            const int32_t st = kav_obj_get_scroll_top(o), sb = kav_obj_get_scroll_bottom(o);
            const int32_t sl = kav_obj_get_scroll_left(o), sr = kav_obj_get_scroll_right(o);
            const bool up = !horDrag && (d & KAV_DIR_TOP), down = !horDrag && (d & KAV_DIR_BOTTOM);
            const bool left = horDrag && (d & KAV_DIR_LEFT), right = horDrag && (d & KAV_DIR_RIGHT);
            const int32_t sy = pt.scroll_sum.y, sx = pt.scroll_sum.x;
            // A positive sum pulls the content down and uses the room at the top. Room at either
            // end is enough for a candidate, while the break below needs room in the direction of
            // the drag.
            if ((st > 0 || sb > 0) && ((up && sy >= limit) || (down && sy <= -limit))) {
                cand = o;
                candDir = KAV_DIR_VER;
            }
            if ((sl > 0 || sr > 0) && ((left && sx >= limit) || (right && sx <= -limit))) {
                cand = o;
                candDir = KAV_DIR_HOR;
            }
            if ((up && st > 0 && sy >= limit) || (down && sb > 0 && sy <= -limit) ||
                (left && sl > 0 && sx >= limit) || (right && sr > 0 && sx <= -limit))
                break;
        }
        const KavCGuiObjFlag_t chain = horDrag ? KAV_GUI_OBJ_FLAG_SCROLL_CHAIN_HOR : KAV_GUI_OBJ_FLAG_SCROLL_CHAIN_VER;
        // An object without the chain flag for this axis keeps the drag to itself, and its
        // ancestors are not asked.
        if (!kav_gui_obj_has_flag(o, chain)) break;
    }
    *dirOut = candDir;
    return cand;
}

}  // namespace

// Called for each pressed sample after pressProc has computed vect. Movement below the driver's
// scroll limit is only summed, so a slightly shaky tap stays a tap.
void _kav_indev_scroll_handler(KavCGuiIndev_t *indev) {
    auto &pt = indev->proc.types.pointer;
    if (pt.scroll_obj == nullptr) {
        pt.scroll_sum.x = c16(pt.scroll_sum.x + pt.vect.x);
        pt.scroll_sum.y = c16(pt.scroll_sum.y + pt.vect.y);
        if (pt.act_obj == nullptr) return;
        KavCGuiDir_t dir = KAV_DIR_NONE;
        KavCGuiObject_t *obj = findScrollObj(indev, &dir);
        if (obj == nullptr) return;
        pt.scroll_obj = obj;
        // Starts over as the distance scrolled, so the drag used to reach the limit does not count
        // against scroll_area.
        pt.scroll_sum = KavCGuiPoint_t{0, 0};
        pt.scroll_dir = dir & 15u;
        // The limits are measured before SCROLL_BEGIN and before anything moves, while the current
        // child is still at its starting place.
        oneStepArea(indev, obj);
        kav_gui_event_send(obj, KAV_EVENT_SCROLL_BEGIN, nullptr);
        if (indev->proc.reset_query) return;
    }
    // Read again, as the SCROLL_BEGIN handler may have changed the scroll.
    KavCGuiObject_t *p = pt.scroll_obj;
    if (p == nullptr || (pt.vect.x == 0 && pt.vect.y == 0)) return;
    const KavCGuiDir_t d = kav_obj_get_scroll_dir(p);
    int32_t dx = 0, dy = 0;
    if (pt.scroll_dir == KAV_DIR_HOR) {
        // Without elastic scrolling the move is cut to the room left: with 5 to the left, a move
        // of 12 becomes 5. The inner max keeps the upper bound from falling below the lower one,
        // which std::clamp does not allow.
        const int32_t sl = kav_obj_get_scroll_left(p), sr = kav_obj_get_scroll_right(p);
        dx = kav_gui_obj_has_flag(p, KAV_GUI_OBJ_FLAG_SCROLL_ELASTIC) ? elasticDiff(p, pt.vect.x, sl, sr, false)
                                                                    : std::clamp<int32_t>(pt.vect.x, -sr, std::max(sl, -sr));
        if ((dx > 0 && !(d & KAV_DIR_LEFT)) || (dx < 0 && !(d & KAV_DIR_RIGHT))) dx = 0;
    } else {
        const int32_t st = kav_obj_get_scroll_top(p), sb = kav_obj_get_scroll_bottom(p);
        dy = kav_gui_obj_has_flag(p, KAV_GUI_OBJ_FLAG_SCROLL_ELASTIC) ? elasticDiff(p, pt.vect.y, st, sb, true)
                                                                    : std::clamp<int32_t>(pt.vect.y, -sb, std::max(st, -sb));
        if ((dy > 0 && !(d & KAV_DIR_TOP)) || (dy < 0 && !(d & KAV_DIR_BOTTOM))) dy = 0;
    }
    const KavCGuiArea_t &a = pt.scroll_area;
    // Limits the total, not the single step. With -50 already scrolled and a lower bound of -60, a
    // step of -20 shrinks to -10.
    dx = std::clamp<int32_t>(pt.scroll_sum.x + dx, a.x1, std::max<int32_t>(a.x1, a.x2)) - pt.scroll_sum.x;
    dy = std::clamp<int32_t>(pt.scroll_sum.y + dy, a.y1, std::max<int32_t>(a.y1, a.y2)) - pt.scroll_sum.y;
    if (dx == 0 && dy == 0) return;
    kav_obj_scroll_by(p, c16(dx), c16(dy), false);
    pt.scroll_sum.x = c16(pt.scroll_sum.x + dx);
    pt.scroll_sum.y = c16(pt.scroll_sum.y + dy);
}

// Makes one step of the throw after a release. A new press also calls it with the speed set to
// zero, which finishes the scroll at once.
void _kav_indev_scroll_throw_handler(KavCGuiIndev_t *indev) {
    auto &pt = indev->proc.types.pointer;
    KavCGuiObject_t *p = pt.scroll_obj;
    if (p == nullptr || pt.scroll_dir == KAV_DIR_NONE) return;
    // Without momentum the speed is dropped, so this call goes straight on to snapping or
    // springing back.
    if (!kav_gui_obj_has_flag(p, KAV_GUI_OBJ_FLAG_SCROLL_MOMENTUM)) pt.scroll_throw_vect = KavCGuiPoint_t{0, 0};
    const int32_t k = keptPercent(indev->driver);
    const bool snapY = kav_obj_get_scroll_snap_y(p) != KAV_SCROLL_SNAP_NONE;
    const bool snapX = kav_obj_get_scroll_snap_x(p) != KAV_SCROLL_SNAP_NONE;
    const bool elastic = kav_gui_obj_has_flag(p, KAV_GUI_OBJ_FLAG_SCROLL_ELASTIC);
    const KavCGuiArea_t &a = pt.scroll_area;

    if (pt.scroll_dir == KAV_DIR_VER) {
        pt.scroll_throw_vect.x = 0;
        if (snapY) {
            // When snapping, the whole remaining throw is predicted and done as one animated
            // scroll that ends on a child. The speed is set to zero so that the end handling below
            // runs in this same call.
            int32_t t = predict(pt.scroll_throw_vect.y, k);
            pt.scroll_throw_vect.y = 0;
            t = std::clamp<int32_t>(pt.scroll_sum.y + t, a.y1, std::max<int32_t>(a.y1, a.y2)) - pt.scroll_sum.y;
            const int32_t snap = findSnapPoint(p, kNoLimitLo, kNoLimitHi, t, true);
            kav_obj_scroll_by(p, 0, c16(t + snap), true);
        } else {
            const int32_t st = kav_obj_get_scroll_top(p), sb = kav_obj_get_scroll_bottom(p);
            // The speed falls by a fixed percentage per read: with 90 percent kept, 10 becomes 9,
            // then 8.
            int32_t v = pt.scroll_throw_vect.y * k / 100;
            v = elastic ? elasticDiff(p, v, st, sb, true) : std::clamp<int32_t>(v, -sb, std::max(st, -sb));
            pt.scroll_throw_vect.y = c16(v);
            kav_obj_scroll_by(p, 0, c16(v), false);
            // Scrolling can run handlers that delete the object, so it is checked before being
            // used again.
            if (!kav_gui_obj_is_valid(p)) return;
        }
    } else {
        pt.scroll_throw_vect.y = 0;
        if (snapX) {
            int32_t t = predict(pt.scroll_throw_vect.x, k);
            pt.scroll_throw_vect.x = 0;
            t = std::clamp<int32_t>(pt.scroll_sum.x + t, a.x1, std::max<int32_t>(a.x1, a.x2)) - pt.scroll_sum.x;
            const int32_t snap = findSnapPoint(p, kNoLimitLo, kNoLimitHi, t, false);
            kav_obj_scroll_by(p, c16(t + snap), 0, true);
        } else {
            const int32_t sl = kav_obj_get_scroll_left(p), sr = kav_obj_get_scroll_right(p);
            int32_t v = pt.scroll_throw_vect.x * k / 100;
            v = elastic ? elasticDiff(p, v, sl, sr, false) : std::clamp<int32_t>(v, -sr, std::max(sl, -sr));
            pt.scroll_throw_vect.x = c16(v);
            kav_obj_scroll_by(p, c16(v), 0, false);
            if (!kav_gui_obj_is_valid(p)) return;
        }
    }
    if (pt.scroll_throw_vect.x != 0 || pt.scroll_throw_vect.y != 0) return;  // the throw goes on

    // Brings content pulled past an edge back to it: a top room of -12 scrolls by -12, a bottom
    // room of -12 by 12. A snapping axis was already placed above.
    if (!snapY) {
        const int32_t st = kav_obj_get_scroll_top(p), sb = kav_obj_get_scroll_bottom(p);
        // When neither end has room left, there is nothing to align with and the content stays
        // where it is.
        if (st > 0 || sb > 0) {
            if (st < 0)
                kav_obj_scroll_by(p, 0, c16(st), true);
            else if (sb < 0)
                kav_obj_scroll_by(p, 0, c16(-sb), true);
        }
    }
    if (!snapX) {
        const int32_t sl = kav_obj_get_scroll_left(p), sr = kav_obj_get_scroll_right(p);
        if (sl > 0 || sr > 0) {
            if (sl < 0)
                kav_obj_scroll_by(p, c16(sl), 0, true);
            else if (sr < 0)
                kav_obj_scroll_by(p, c16(-sr), 0, true);
        }
    }
    // Sent while scroll_obj and scroll_dir are still set, so handlers can query them. If a handler
    // resets the device, the pending reset clears both fields.
    kav_gui_event_send(p, KAV_EVENT_SCROLL_END, indev);
    if (indev->proc.reset_query) return;
    pt.scroll_dir = KAV_DIR_NONE;
    pt.scroll_obj = nullptr;
}

// Tells how far the throw would carry the content on one axis, based on the speed at the last
// pressed sample, so the answer does not shrink as the throw slows. Any direction other than
// purely horizontal or vertical gives 0.
int32_t kav_indev_scroll_throw_predict(KavCGuiIndev_t *indev, KavCGuiDir_t dir) {
    if (indev == nullptr || (dir != KAV_DIR_HOR && dir != KAV_DIR_VER)) return 0;
    const auto &pt = indev->proc.types.pointer;
    const int32_t v = dir == KAV_DIR_HOR ? pt.scroll_throw_vect_ori.x : pt.scroll_throw_vect_ori.y;
    if (v == 0) return 0;
    return predict(v, keptPercent(indev->driver));
}

// Reports how far obj is from its nearest snap position on each axis. Only children whose snap
// line lies within the bounds of obj are considered; an axis without such a child, or without
// snapping, gives 0.
void kav_indev_scroll_get_snap_dist(KavCGuiObject_t *obj, KavCGuiPoint_t *p) {
    if (obj == nullptr || p == nullptr) return;
    p->x = c16(findSnapPoint(obj, obj->coords.x1, obj->coords.x2, 0, false));
    p->y = c16(findSnapPoint(obj, obj->coords.y1, obj->coords.y2, 0, true));
}
