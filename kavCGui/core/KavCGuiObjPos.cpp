// kavCGui/core/KavCGuiObjPos.cpp
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/core/KavCGuiDamage.h"
#include "kavCGui/core/KavCGuiObjScroll.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/hal/KavCGuiDisp.h"

#include <algorithm>

// Turns position, size and alignment styles into screen coordinates and works out what has to be
// redrawn. Position and size setters store local styles; a layout pass later takes the objects
// marked dirty and sets their size, then their position, then runs their layout callback. Resizing
// and moving send events that can mark more objects, so the pass repeats while the screen is
// marked. obj->coords holds absolute coordinates with both ends included, so moving an object
// moves its descendants too, and getters subtract the parent's origin. The layout list and the
// re-entry guard are shared by the whole program.
uint32_t KAV_LAYOUT_FLEX = 0;
uint32_t KAV_LAYOUT_GRID = 0;

namespace {

// Entry n - 1 belongs to layout id n, since id 0 in a style means no layout.
KavCGuiLayoutDsc_t *layout_list = nullptr;
uint32_t layout_cnt = 0;
// Set while a pass runs. Callbacks and event handlers may ask for a layout update from inside it;
// such a call returns at once, and the running pass picks up their marks in its next round.
bool reentry_guard = false;

constexpr uint8_t kBaseDirRtl = 1;

// The result can be a percentage or KAV_SIZE_CONTENT in coded form, so code that does arithmetic
// on sizes or positions has to resolve it first.
KavCGuiCoord_t posStyle(const KavCGuiObject_t *obj, KavCGuiStyleProp_t p) {
    return kav_obj_get_style_coord(obj, KAV_GUI_PART_MAIN, p);
}
int32_t posStyleNum(const KavCGuiObject_t *obj, KavCGuiStyleProp_t p) {
    return kav_obj_get_style_prop(obj, KAV_GUI_PART_MAIN, p).num;
}
bool posRtl(const KavCGuiObject_t *obj) { return posStyleNum(obj, KAV_STYLE_BASE_DIR) == kBaseDirRtl; }

// A percentage of `base` (truncated toward zero) or the plain value.
int32_t posResolve(KavCGuiCoord_t v, int32_t base) {
    // Multiplying before dividing keeps the fraction until the end: 50 percent of 201 is 10050 /
    // 100 = 100.
    if (kav_coord_is_pct(v)) return base * kav_coord_get_pct(v) / 100;
    return v;
}

KavCGuiCoord_t posC(int32_t v) { return static_cast<KavCGuiCoord_t>(v); }

void posSetLocalCoord(KavCGuiObject_t *obj, KavCGuiStyleProp_t prop, KavCGuiCoord_t v) {
    KavCGuiStyleValue_t cur;
    // An equal local value is not written again, so repeated calls cause no style change. Only the
    // local style is compared: a value that comes from elsewhere is still stored locally, even if
    // the number is the same.
    if (kav_obj_get_local_style_prop(obj, prop, &cur, 0) && cur.num == v) return;
    kav_obj_set_local_style_prop(obj, prop, kav_style_value_COORD(v), 0);
}

void layoutUpdateCore(KavCGuiObject_t *obj) {
    // Children come first, so that an object sized to its content measures finished children. They
    // are visited even when this object is not marked, because a marked one can lie deeper in the
    // tree.
    for (uint32_t i = 0; i < kav_gui_obj_get_child_cnt(obj); ++i)
        layoutUpdateCore(kav_gui_obj_get_child(obj, static_cast<int32_t>(i)));
    if (!obj->layout_inv) return;
    // Cleared before the work, so that a mark set by an event raised further down is kept for the
    // next round.
    obj->layout_inv = 0;
    kav_gui_obj_refr_size(obj);
    // Position follows size because alignment needs the final width and height. Objects placed by
    // their parent's layout are left to its callback.
    if (!kav_gui_obj_is_layout_positioned(obj)) kav_gui_obj_refr_pos(obj);
    if (kav_gui_obj_get_child_cnt(obj) == 0) return;
    const uint32_t id = static_cast<uint32_t>(posStyleNum(obj, KAV_STYLE_LAYOUT));
    // Id 3 uses entry 2. An id of 0, one beyond the list or an entry without a callback leaves the
    // children where their own styles put them.
    if (id >= 1 && id <= layout_cnt && layout_list[id - 1].cb != nullptr)
        layout_list[id - 1].cb(obj, layout_list[id - 1].user_data);
}

void posRunPendingLayouts(const KavCGuiObject_t *obj) {
    if (reentry_guard) return;
    reentry_guard = true;
    KavCGuiObject_t *scr = kav_gui_obj_get_screen(obj);
    // The flag is cleared before the walk, so a mark made during it brings another round. Sizing
    // and moving return early when nothing changes and then send no events, which is what lets the
    // loop come to an end.
    while (scr != nullptr && scr->scr_layout_inv) {
        scr->scr_layout_inv = 0;
        layoutUpdateCore(scr);
    }
    reentry_guard = false;
}

// Hidden and floating children neither stretch an object sized to its content nor add to its
// scroll range.
bool posChildCounts(const KavCGuiObject_t *child) {
    return (child->flags & (KAV_GUI_OBJ_FLAG_HIDDEN | KAV_GUI_OBJ_FLAG_FLOATING)) == 0;
}

// Takes the larger of the object's own content and the furthest child, each with padding and
// border. With x1 at 100, a border of 2, padding of 10 and a child ending at 161, the child
// reaches 62 pixels in, and 62 + 2 + 10 gives 74. In a right-to-left object the distance is
// measured from the right edge instead.
int32_t posContentWidth(KavCGuiObject_t *obj) {
    const int32_t border = posStyle(obj, KAV_STYLE_BORDER_WIDTH);
    const int32_t padL = posStyle(obj, KAV_STYLE_PAD_LEFT);
    const int32_t padR = posStyle(obj, KAV_STYLE_PAD_RIGHT);
    int32_t w = kav_gui_obj_get_self_width(obj) + padL + padR + 2 * border;
    const bool rtl = posRtl(obj);
    int32_t m = KAV_COORD_MIN;
    bool counted = false;
    for (uint32_t i = 0; i < kav_gui_obj_get_child_cnt(obj); ++i) {
        const KavCGuiObject_t *c = kav_gui_obj_get_child(obj, static_cast<int32_t>(i));
        if (!posChildCounts(c)) continue;
        const uint8_t align = static_cast<uint8_t>(posStyleNum(c, KAV_STYLE_ALIGN));
        // A child held at the start edge, or placed by the layout, is measured by its coordinates.
        // A centred or end-aligned one moves when this object grows, so using its coordinates
        // would feed the width back into itself.
        const bool edge = rtl ? (align == KAV_ALIGN_DEFAULT || align == KAV_ALIGN_TOP_RIGHT ||
                                 align == KAV_ALIGN_BOTTOM_RIGHT || align == KAV_ALIGN_RIGHT_MID)
                              : (align == KAV_ALIGN_DEFAULT || align == KAV_ALIGN_TOP_LEFT ||
                                 align == KAV_ALIGN_BOTTOM_LEFT || align == KAV_ALIGN_LEFT_MID);
        int32_t v;
        if (kav_gui_obj_is_layout_positioned(c) || edge) {
            // The 1 is added because both ends are inclusive.
            v = rtl ? obj->coords.x2 - c->coords.x1 + 1 : c->coords.x2 - obj->coords.x1 + 1;
        } else if (posStyle(c, KAV_STYLE_X) == 0) {
            v = kav_area_get_width(&c->coords) + border + (rtl ? padR : padL);
        } else {
            continue;
        }
        m = std::max(m, v);
        counted = true;
    }
    // When no child counted, m still holds KAV_COORD_MIN, so the size from the object's own
    // content stands.
    if (counted) w = std::max(w, m + border + (rtl ? padL : padR));
    return w;
}

int32_t posContentHeight(KavCGuiObject_t *obj) {
    const int32_t border = posStyle(obj, KAV_STYLE_BORDER_WIDTH);
    const int32_t padT = posStyle(obj, KAV_STYLE_PAD_TOP);
    const int32_t padB = posStyle(obj, KAV_STYLE_PAD_BOTTOM);
    int32_t h = kav_gui_obj_get_self_height(obj) + padT + padB + 2 * border;
    int32_t m = KAV_COORD_MIN;
    bool counted = false;
    for (uint32_t i = 0; i < kav_gui_obj_get_child_cnt(obj); ++i) {
        const KavCGuiObject_t *c = kav_gui_obj_get_child(obj, static_cast<int32_t>(i));
        if (!posChildCounts(c)) continue;
        const uint8_t align = static_cast<uint8_t>(posStyleNum(c, KAV_STYLE_ALIGN));
        // Children aligned to the middle or right of the top edge count here, since their vertical
        // place does not depend on the height. Text direction plays no part on this axis.
        const bool edge = align == KAV_ALIGN_DEFAULT || align == KAV_ALIGN_TOP_LEFT || align == KAV_ALIGN_TOP_MID ||
                          align == KAV_ALIGN_TOP_RIGHT;
        int32_t v;
        if (kav_gui_obj_is_layout_positioned(c) || edge) {
            v = c->coords.y2 - obj->coords.y1 + 1;
        } else if (posStyle(c, KAV_STYLE_Y) == 0) {
            v = kav_area_get_height(&c->coords) + border + padT;
        } else {
            continue;
        }
        m = std::max(m, v);
        counted = true;
    }
    if (counted) h = std::max(h, m + border + padB);
    return h;
}

// The size one dimension's style asks for (percentages, size to content).
struct PosAxis {
    // Start and end are left and right for the width, top and bottom for the height. This lets
    // posWanted serve both axes with one set of rules.
    KavCGuiStyleProp_t size, padStart, padEnd, minSize, maxSize;
    int32_t (*content)(KavCGuiObject_t *);
};

// `parentLaidOut`: the layout has set the parent's size on this axis.
int32_t posWanted(KavCGuiObject_t *obj, const KavCGuiObject_t *parent, bool parentLaidOut, int32_t parentSize,
                  const PosAxis &a) {
    const KavCGuiCoord_t style = posStyle(obj, a.size);
    int32_t v;
    if (kav_coord_is_pct(style)) {
        // A percentage of a parent that is itself sized to its content would be circular, so the
        // child falls back to its padding and border. Once a layout has fixed the parent's size
        // there is a real number to take the percentage of: 25 percent of 200 is 50.
        if (!parentLaidOut && posStyle(parent, a.size) == KAV_SIZE_CONTENT)
            v = posStyle(obj, a.padStart) + posStyle(obj, a.padEnd) + 2 * posStyle(obj, KAV_STYLE_BORDER_WIDTH);
        else
            v = parentSize * kav_coord_get_pct(style) / 100;
    } else if (style == KAV_SIZE_CONTENT) {
        v = a.content(obj);
    } else {
        v = style;
    }
    // Percentages in the limits refer to the parent's content size on the same axis. The width
    // function serves heights too, as its arithmetic knows no direction.
    return kav_gui_clamp_width(posC(v), posStyle(obj, a.minSize), posStyle(obj, a.maxSize), posC(parentSize));
}

int32_t posWantedWidth(KavCGuiObject_t *obj, const KavCGuiObject_t *parent, int32_t pw) {
    static const PosAxis axis{KAV_STYLE_WIDTH, KAV_STYLE_PAD_LEFT, KAV_STYLE_PAD_RIGHT, KAV_STYLE_MIN_WIDTH,
                              KAV_STYLE_MAX_WIDTH, posContentWidth};
    return posWanted(obj, parent, parent->w_layout, pw, axis);
}

int32_t posWantedHeight(KavCGuiObject_t *obj, const KavCGuiObject_t *parent, int32_t ph) {
    static const PosAxis axis{KAV_STYLE_HEIGHT, KAV_STYLE_PAD_TOP, KAV_STYLE_PAD_BOTTOM, KAV_STYLE_MIN_HEIGHT,
                              KAV_STYLE_MAX_HEIGHT, posContentHeight};
    return posWanted(obj, parent, parent->h_layout, ph, axis);
}

}  // namespace

void kav_gui_obj_set_pos(KavCGuiObject_t *obj, KavCGuiCoord_t x, KavCGuiCoord_t y) {
    kav_gui_obj_set_x(obj, x);
    kav_gui_obj_set_y(obj, y);
}
void kav_gui_obj_set_x(KavCGuiObject_t *obj, KavCGuiCoord_t x) { posSetLocalCoord(obj, KAV_STYLE_X, x); }
void kav_gui_obj_set_y(KavCGuiObject_t *obj, KavCGuiCoord_t y) { posSetLocalCoord(obj, KAV_STYLE_Y, y); }
void kav_gui_obj_set_size(KavCGuiObject_t *obj, KavCGuiCoord_t w, KavCGuiCoord_t h) {
    kav_gui_obj_set_width(obj, w);
    kav_gui_obj_set_height(obj, h);
}
void kav_gui_obj_set_width(KavCGuiObject_t *obj, KavCGuiCoord_t w) { posSetLocalCoord(obj, KAV_STYLE_WIDTH, w); }
void kav_gui_obj_set_height(KavCGuiObject_t *obj, KavCGuiCoord_t h) { posSetLocalCoord(obj, KAV_STYLE_HEIGHT, h); }

// The padding and border are those in force now, and a later change of them is not followed: 100
// with padding of 10 on each side and a border of 2 stores a width of 124. The argument must be in
// plain pixels, because the sum would alter a coded percentage.
void kav_gui_obj_set_content_width(KavCGuiObject_t *obj, KavCGuiCoord_t w) {
    kav_gui_obj_set_width(obj, posC(w + posStyle(obj, KAV_STYLE_PAD_LEFT) + posStyle(obj, KAV_STYLE_PAD_RIGHT) +
                                    2 * posStyle(obj, KAV_STYLE_BORDER_WIDTH)));
}

void kav_gui_obj_set_content_height(KavCGuiObject_t *obj, KavCGuiCoord_t h) {
    kav_gui_obj_set_height(obj, posC(h + posStyle(obj, KAV_STYLE_PAD_TOP) + posStyle(obj, KAV_STYLE_PAD_BOTTOM) +
                                     2 * posStyle(obj, KAV_STYLE_BORDER_WIDTH)));
}

// Takes an id from kav_gui_layout_register or 0 for none; it is kept in 16 bits.
void kav_gui_obj_set_layout(KavCGuiObject_t *obj, uint32_t layout) {
    kav_obj_set_local_style_prop(obj, KAV_STYLE_LAYOUT, kav_style_value_U16(static_cast<uint16_t>(layout)), 0);
    kav_gui_obj_mark_layout_as_dirty(obj);
}

void kav_gui_obj_set_align(KavCGuiObject_t *obj, KavCGuiAlign_t align) {
    kav_obj_set_local_style_prop(obj, KAV_STYLE_ALIGN, kav_style_value_U8(align), 0);
}

// The alignment and offsets are stored as styles, so they are applied again whenever the position
// is refreshed, unlike the one-time result of kav_gui_obj_align_to.
void kav_gui_obj_align(KavCGuiObject_t *obj, KavCGuiAlign_t align, KavCGuiCoord_t x_ofs, KavCGuiCoord_t y_ofs) {
    kav_gui_obj_set_align(obj, align);
    kav_gui_obj_set_pos(obj, x_ofs, y_ofs);
}

// Places the object once relative to the base, by default its parent, and stores the result as a
// plain position; later movements of the base are not followed. dx and dy are measured from the
// base's outer top left corner. The inner alignments work within its content area, the OUT kinds
// around its outer edge.
void kav_gui_obj_align_to(KavCGuiObject_t *obj, const KavCGuiObject_t *base, KavCGuiAlign_t align,
                          KavCGuiCoord_t x_ofs, KavCGuiCoord_t y_ofs) {
    // Sizes and coordinates are read below, so pending changes have to be applied first.
    posRunPendingLayouts(obj);
    KavCGuiObject_t *parent = kav_gui_obj_get_parent(obj);
    if (base == nullptr) base = parent;
    if (base == nullptr || parent == nullptr) return;
    const int32_t bb = posStyle(base, KAV_STYLE_BORDER_WIDTH);
    const int32_t w = kav_gui_obj_get_width(obj);
    const int32_t h = kav_gui_obj_get_height(obj);
    const int32_t bw = kav_gui_obj_get_width(base);
    const int32_t bh = kav_gui_obj_get_height(base);
    const int32_t cw = kav_gui_obj_get_content_width(base);
    const int32_t ch = kav_gui_obj_get_content_height(base);
    const int32_t left = bb + posStyle(base, KAV_STYLE_PAD_LEFT);
    const int32_t top = bb + posStyle(base, KAV_STYLE_PAD_TOP);
    if (align == KAV_ALIGN_DEFAULT) align = posRtl(base) ? KAV_ALIGN_TOP_RIGHT : KAV_ALIGN_TOP_LEFT;
    int32_t dx = 0;
    int32_t dy = 0;
    switch (align) {
        case KAV_ALIGN_TOP_LEFT: dx = left; dy = top; break;
        // The halves are rounded down separately: a content width of 101 and an object of 50 give
        // 50 - 25 = 25.
        case KAV_ALIGN_TOP_MID: dx = left + cw / 2 - w / 2; dy = top; break;
        case KAV_ALIGN_TOP_RIGHT: dx = left + cw - w; dy = top; break;
        case KAV_ALIGN_BOTTOM_LEFT: dx = left; dy = top + ch - h; break;
        case KAV_ALIGN_BOTTOM_MID: dx = left + cw / 2 - w / 2; dy = top + ch - h; break;
        case KAV_ALIGN_BOTTOM_RIGHT: dx = left + cw - w; dy = top + ch - h; break;
        case KAV_ALIGN_LEFT_MID: dx = left; dy = top + ch / 2 - h / 2; break;
        case KAV_ALIGN_RIGHT_MID: dx = left + cw - w; dy = top + ch / 2 - h / 2; break;
        case KAV_ALIGN_CENTER: dx = left + cw / 2 - w / 2; dy = top + ch / 2 - h / 2; break;
        case KAV_ALIGN_OUT_TOP_LEFT: dx = 0; dy = -h; break;
        case KAV_ALIGN_OUT_TOP_MID: dx = bw / 2 - w / 2; dy = -h; break;
        case KAV_ALIGN_OUT_TOP_RIGHT: dx = bw - w; dy = -h; break;
        case KAV_ALIGN_OUT_BOTTOM_LEFT: dx = 0; dy = bh; break;
        // A base 100 wide and 40 high with an object 40 wide gives dx 50 - 20 = 30 and dy 40, the
        // first row below the base.
        case KAV_ALIGN_OUT_BOTTOM_MID: dx = bw / 2 - w / 2; dy = bh; break;
        case KAV_ALIGN_OUT_BOTTOM_RIGHT: dx = bw - w; dy = bh; break;
        case KAV_ALIGN_OUT_LEFT_TOP: dx = -w; dy = 0; break;
        case KAV_ALIGN_OUT_LEFT_MID: dx = -w; dy = bh / 2 - h / 2; break;
        case KAV_ALIGN_OUT_LEFT_BOTTOM: dx = -w; dy = bh - h; break;
        case KAV_ALIGN_OUT_RIGHT_TOP: dx = bw; dy = 0; break;
        case KAV_ALIGN_OUT_RIGHT_MID: dx = bw; dy = bh / 2 - h / 2; break;
        case KAV_ALIGN_OUT_RIGHT_BOTTOM: dx = bw; dy = bh - h; break;
        default: break;
    }
    const int32_t pb = posStyle(parent, KAV_STYLE_BORDER_WIDTH);
    // Converts from the screen to the parent's content area. With the base at 150, the parent at
    // 100, padding of 10 and no border or offset, x is 40. A left-to-right parent scrolled by 20
    // makes it 60, because stored positions refer to unscrolled content.
    int32_t x = base->coords.x1 + x_ofs - parent->coords.x1 + dx - pb - posStyle(parent, KAV_STYLE_PAD_LEFT);
    x += posRtl(parent) ? kav_obj_get_scroll_right(parent) : kav_obj_get_scroll_left(parent);
    const int32_t y = base->coords.y1 + y_ofs - parent->coords.y1 + dy - pb - posStyle(parent, KAV_STYLE_PAD_TOP) +
                      kav_obj_get_scroll_top(parent);
    // The offset was computed from the top left corner, so the alignment has to be stored as that
    // one and not as the one asked for.
    kav_obj_set_local_style_prop(obj, KAV_STYLE_ALIGN, kav_style_value_U8(KAV_ALIGN_TOP_LEFT), 0);
    kav_gui_obj_set_x(obj, posC(x));
    kav_gui_obj_set_y(obj, posC(y));
}

uint32_t kav_gui_layout_register(KavCGuiLayoutCb_t cb, void *user_data) {
    void *p = kav_mem_realloc(layout_list, (static_cast<size_t>(layout_cnt) + 1) * sizeof(KavCGuiLayoutDsc_t));
    // The old list is replaced only after success, so a failed allocation leaves the registered
    // layouts usable. The 0 returned then is the same value a style uses for no layout.
    if (p == nullptr) return 0;
    layout_list = static_cast<KavCGuiLayoutDsc_t *>(p);
    layout_list[layout_cnt].cb = cb;
    layout_list[layout_cnt].user_data = user_data;
    return ++layout_cnt;
}

// Ids handed out before become invalid. Styles that still hold one are skipped by the pass while
// the id lies beyond the new count.
void _kav_gui_layout_reset(void) {
    kav_mem_free(layout_list);
    layout_list = nullptr;
    layout_cnt = 0;
    KAV_LAYOUT_FLEX = 0;
    KAV_LAYOUT_GRID = 0;
    reentry_guard = false;
}

void kav_gui_obj_mark_layout_as_dirty(KavCGuiObject_t *obj) {
    // Two marks are needed: the object's says what to recompute, and the screen's makes the pass
    // start at all. Nothing is computed here; the resumed refresh timer gives the display a chance
    // to do it.
    obj->layout_inv = 1;
    KavCGuiObject_t *scr = kav_gui_obj_get_screen(obj);
    scr->scr_layout_inv = 1;
    KavCGuiDisp_t *d = kav_gui_obj_get_disp(scr);
    if (d != nullptr && d->refr_timer != nullptr) kav_timer_resume(d->refr_timer);
}

bool kav_gui_obj_refresh_self_size(KavCGuiObject_t *obj) {
    // The object's own content affects its size only if at least one dimension follows the
    // content. The result tells whether a layout was requested.
    if (posStyle(obj, KAV_STYLE_WIDTH) != KAV_SIZE_CONTENT && posStyle(obj, KAV_STYLE_HEIGHT) != KAV_SIZE_CONTENT)
        return false;
    kav_gui_obj_mark_layout_as_dirty(obj);
    return true;
}

bool kav_gui_obj_is_layout_positioned(const KavCGuiObject_t *obj) {
    if (obj->flags & (KAV_GUI_OBJ_FLAG_HIDDEN | KAV_GUI_OBJ_FLAG_IGNORE_LAYOUT | KAV_GUI_OBJ_FLAG_FLOATING))
        return false;
    const KavCGuiObject_t *parent = kav_gui_obj_get_parent(obj);
    // A nonzero layout id in the parent is enough, whether or not it is registered. For such an
    // object kav_gui_obj_refr_pos does nothing.
    return parent != nullptr && posStyleNum(parent, KAV_STYLE_LAYOUT) != 0;
}

void kav_gui_obj_update_layout(const KavCGuiObject_t *obj) { posRunPendingLayouts(obj); }

bool kav_gui_obj_refr_size(KavCGuiObject_t *obj) {
    // A dimension set by the layout is not computed from styles. An object without a parent has no
    // reference size and keeps its coordinates.
    if (obj->w_layout && obj->h_layout) return false;
    KavCGuiObject_t *parent = kav_gui_obj_get_parent(obj);
    if (parent == nullptr) return false;
    // Size to content is measured with the content scrolled to its start,
    // and the scroll is given back afterwards.
    const bool contentW = !obj->w_layout && posStyle(obj, KAV_STYLE_WIDTH) == KAV_SIZE_CONTENT;
    const bool contentH = !obj->h_layout && posStyle(obj, KAV_STYLE_HEIGHT) == KAV_SIZE_CONTENT;
    const bool scrolled = obj->spec_attr != nullptr && (obj->spec_attr->scroll.x != 0 || obj->spec_attr->scroll.y != 0);
    const bool unscroll = scrolled && (contentW || contentH);
    const KavCGuiCoord_t scrollX = unscroll ? kav_obj_get_scroll_x(obj) : 0;
    const KavCGuiCoord_t scrollY = unscroll ? kav_obj_get_scroll_y(obj) : 0;
    if (unscroll && contentW) kav_obj_scroll_to_x(obj, 0, false);
    if (unscroll && contentH) kav_obj_scroll_to_y(obj, 0, false);
    const int32_t pw = kav_gui_obj_get_content_width(parent);
    const int32_t ph = kav_gui_obj_get_content_height(parent);
    const int32_t w = obj->w_layout ? kav_gui_obj_get_width(obj) : posWantedWidth(obj, parent, pw);
    const int32_t h = obj->h_layout ? kav_gui_obj_get_height(obj) : posWantedHeight(obj, parent, ph);
    if (unscroll) kav_obj_scroll_to(obj, scrollX, scrollY, false);
    if (w == kav_gui_obj_get_width(obj) && h == kav_gui_obj_get_height(obj)) return false;
    // Must run while coords still hold the old area. The call after the events covers the new one.
    kav_gui_obj_invalidate(obj);
    // The parent's scrollbars show the extent of its children: where they
    // were and where they come to be are both redrawn.
    kav_obj_scrollbar_invalidate(parent);
    KavCGuiArea_t old = obj->coords;
    // The end is inclusive, so y1 at 100 and a height of 40 give y2 at 139.
    obj->coords.y2 = kav_coord_add(obj->coords.y1 + h, -1);
    // A right-to-left object keeps its right edge and grows to the left.
    if (posRtl(obj))
        obj->coords.x1 = kav_coord_add(obj->coords.x2 - w, 1);
    else
        obj->coords.x2 = kav_coord_add(obj->coords.x1 + w, -1);
    // A handler can delete the object, so after KAV_RES_INV neither it nor the parent is touched
    // again. The size had already changed, hence true.
    if (kav_gui_event_send(obj, KAV_EVENT_SIZE_CHANGED, &old) == KAV_RES_INV) return true;
    if (kav_gui_event_send(parent, KAV_EVENT_CHILD_CHANGED, obj) == KAV_RES_INV) return true;
    kav_gui_obj_invalidate(obj);
    kav_obj_scrollbar_invalidate(parent);
    // A larger object may now show past the end of its scrolled content.
    kav_obj_readjust_scroll(obj, false);
    return true;
}

void kav_gui_obj_refr_pos(KavCGuiObject_t *obj) {
    if (kav_gui_obj_is_layout_positioned(obj)) return;
    KavCGuiObject_t *parent = kav_gui_obj_get_parent(obj);
    const KavCGuiCoord_t xs = posStyle(obj, KAV_STYLE_X);
    const KavCGuiCoord_t ys = posStyle(obj, KAV_STYLE_Y);
    if (parent == nullptr) {
        kav_gui_obj_move_to(obj, xs, ys);
        return;
    }
    const int32_t cw = kav_gui_obj_get_content_width(parent);
    const int32_t ch = kav_gui_obj_get_content_height(parent);
    const int32_t w = kav_gui_obj_get_width(obj);
    const int32_t h = kav_gui_obj_get_height(obj);
    // The position is a percentage of the parent's content, the translation one of the object
    // itself: 50 percent of 200 plus 50 percent of a width of 40 gives 120.
    const int32_t u = posResolve(xs, cw) + posResolve(posStyle(obj, KAV_STYLE_TRANSLATE_X), w);
    const int32_t v = posResolve(ys, ch) + posResolve(posStyle(obj, KAV_STYLE_TRANSLATE_Y), h);
    uint8_t align = static_cast<uint8_t>(posStyleNum(obj, KAV_STYLE_ALIGN));
    // From the right edge the offset still counts to the right: with a content width of 200, an
    // object of 50 and an offset of -10, x becomes 140.
    if (align == KAV_ALIGN_DEFAULT) align = posRtl(parent) ? KAV_ALIGN_TOP_RIGHT : KAV_ALIGN_TOP_LEFT;
    int32_t x = u;
    int32_t y = v;
    switch (align) {
        case KAV_ALIGN_TOP_MID: x = u + cw / 2 - w / 2; break;
        case KAV_ALIGN_TOP_RIGHT: x = u + cw - w; break;
        case KAV_ALIGN_BOTTOM_LEFT: y = v + ch - h; break;
        case KAV_ALIGN_BOTTOM_MID: x = u + cw / 2 - w / 2; y = v + ch - h; break;
        case KAV_ALIGN_BOTTOM_RIGHT: x = u + cw - w; y = v + ch - h; break;
        case KAV_ALIGN_LEFT_MID: y = v + ch / 2 - h / 2; break;
        case KAV_ALIGN_RIGHT_MID: x = u + cw - w; y = v + ch / 2 - h / 2; break;
        case KAV_ALIGN_CENTER: x = u + cw / 2 - w / 2; y = v + ch / 2 - h / 2; break;
        default: break;  // TOP_LEFT and the OUT_ kinds
    }
    kav_gui_obj_move_to(obj, posC(x), posC(y));
}

// x and y count from the top left corner of the parent's content area, or from the screen's origin
// for an object without a parent.
void kav_gui_obj_move_to(KavCGuiObject_t *obj, KavCGuiCoord_t x, KavCGuiCoord_t y) {
    KavCGuiObject_t *parent = kav_gui_obj_get_parent(obj);
    int32_t ax = x;
    int32_t ay = y;
    if (parent != nullptr) {
        const int32_t pb = posStyle(parent, KAV_STYLE_BORDER_WIDTH);
        ax += parent->coords.x1 + posStyle(parent, KAV_STYLE_PAD_LEFT) + pb;
        ay += parent->coords.y1 + posStyle(parent, KAV_STYLE_PAD_TOP) + pb;
        // A floating object stays put while its parent's content scrolls, so the scroll is not
        // subtracted.
        if (!(obj->flags & KAV_GUI_OBJ_FLAG_FLOATING)) {
            ax -= kav_obj_get_scroll_x(parent);
            ay -= kav_obj_get_scroll_y(parent);
        }
    }
    const KavCGuiCoord_t nx = posC(ax);
    const KavCGuiCoord_t ny = posC(ay);
    // Without this exit each refresh would send events and mark the parent again.
    if (nx == obj->coords.x1 && ny == obj->coords.y1) return;
    // Moving a kept object leaves its own surface as it is: only the screen
    // (and kept ancestors) see the change.
    const KavCGuiObject_t *wasMoving = _kav_gui_damage_moving(obj);
    kav_gui_obj_invalidate(obj);
    // The earlier value is put back right after the call, so a move running further out keeps its
    // own setting.
    _kav_gui_damage_moving(wasMoving);
    if (parent != nullptr) kav_obj_scrollbar_invalidate(parent);
    // Both differences are taken before coords change. Descendants store absolute coordinates and
    // have to be shifted by the same amounts, floating ones included.
    const KavCGuiCoord_t dx = posC(nx - obj->coords.x1);
    const KavCGuiCoord_t dy = posC(ny - obj->coords.y1);
    kav_area_move(&obj->coords, dx, dy);
    kav_gui_obj_move_children_by(obj, dx, dy, false);
    // Sent after the move, so that the parent measures the new place.
    if (parent != nullptr && kav_gui_event_send(parent, KAV_EVENT_CHILD_CHANGED, obj) == KAV_RES_INV) return;
    wasMoving = _kav_gui_damage_moving(obj);
    kav_gui_obj_invalidate(obj);
    _kav_gui_damage_moving(wasMoving);
    if (parent != nullptr) kav_obj_scrollbar_invalidate(parent);
}

void kav_gui_obj_move_children_by(KavCGuiObject_t *obj, KavCGuiCoord_t x_diff, KavCGuiCoord_t y_diff,
                                  bool ignore_floating) {
    for (uint32_t i = 0; i < kav_gui_obj_get_child_cnt(obj); ++i) {
        KavCGuiObject_t *c = kav_gui_obj_get_child(obj, static_cast<int32_t>(i));
        // Applies to direct children only. A floating object further down belongs to a parent that
        // does move, so it moves along.
        if (ignore_floating && (c->flags & KAV_GUI_OBJ_FLAG_FLOATING)) continue;
        kav_area_move(&c->coords, x_diff, y_diff);
        kav_gui_obj_move_children_by(c, x_diff, y_diff, false);
    }
}

KavCGuiCoord_t kav_gui_clamp_width(KavCGuiCoord_t width, KavCGuiCoord_t min_width, KavCGuiCoord_t max_width,
                                   KavCGuiCoord_t ref_width) {
    const int32_t lo = posResolve(min_width, ref_width);
    const int32_t hi = posResolve(max_width, ref_width);
    // The minimum wins over the maximum: width 50 with limits 80 and 60 gives 80.
    return posC(std::max(lo, std::min(static_cast<int32_t>(width), hi)));
}

KavCGuiCoord_t kav_gui_clamp_height(KavCGuiCoord_t height, KavCGuiCoord_t min_height, KavCGuiCoord_t max_height,
                                    KavCGuiCoord_t ref_height) {
    return kav_gui_clamp_width(height, min_height, max_height, ref_height);
}

void kav_gui_obj_get_coords(const KavCGuiObject_t *obj, KavCGuiArea_t *coords) { *coords = obj->coords; }

// Gives the position in the parent's unscrolled content. A child that scrolls along, at 130 in a
// parent at 100 with padding 10, border 2 and a scroll of 20, is at 130 - 100 - 10 - 2 + 20 = 38.
KavCGuiCoord_t kav_gui_obj_get_x(const KavCGuiObject_t *obj) {
    const KavCGuiObject_t *parent = kav_gui_obj_get_parent(obj);
    if (parent == nullptr) return obj->coords.x1;
    return posC(obj->coords.x1 - parent->coords.x1 - posStyle(parent, KAV_STYLE_PAD_LEFT) -
                posStyle(parent, KAV_STYLE_BORDER_WIDTH) + kav_obj_get_scroll_x(parent));
}

KavCGuiCoord_t kav_gui_obj_get_y(const KavCGuiObject_t *obj) {
    const KavCGuiObject_t *parent = kav_gui_obj_get_parent(obj);
    if (parent == nullptr) return obj->coords.y1;
    return posC(obj->coords.y1 - parent->coords.y1 - posStyle(parent, KAV_STYLE_PAD_TOP) -
                posStyle(parent, KAV_STYLE_BORDER_WIDTH) + kav_obj_get_scroll_y(parent));
}

// Unlike coords.x2 this is the first column after the object: x 10 and width 20 give 30.
KavCGuiCoord_t kav_gui_obj_get_x2(const KavCGuiObject_t *obj) {
    return posC(kav_gui_obj_get_x(obj) + kav_gui_obj_get_width(obj));
}
KavCGuiCoord_t kav_gui_obj_get_y2(const KavCGuiObject_t *obj) {
    return posC(kav_gui_obj_get_y(obj) + kav_gui_obj_get_height(obj));
}
// Returns the style value as stored, which can be a coded percentage and says nothing about the
// place the alignment led to.
KavCGuiCoord_t kav_gui_obj_get_x_aligned(const KavCGuiObject_t *obj) { return posStyle(obj, KAV_STYLE_X); }
KavCGuiCoord_t kav_gui_obj_get_y_aligned(const KavCGuiObject_t *obj) { return posStyle(obj, KAV_STYLE_Y); }
KavCGuiCoord_t kav_gui_obj_get_width(const KavCGuiObject_t *obj) { return kav_area_get_width(&obj->coords); }
KavCGuiCoord_t kav_gui_obj_get_height(const KavCGuiObject_t *obj) { return kav_area_get_height(&obj->coords); }

// The result is not limited at 0, so padding and border larger than the object give a negative
// width.
KavCGuiCoord_t kav_gui_obj_get_content_width(const KavCGuiObject_t *obj) {
    return posC(kav_gui_obj_get_width(obj) - posStyle(obj, KAV_STYLE_PAD_LEFT) - posStyle(obj, KAV_STYLE_PAD_RIGHT) -
                2 * posStyle(obj, KAV_STYLE_BORDER_WIDTH));
}

KavCGuiCoord_t kav_gui_obj_get_content_height(const KavCGuiObject_t *obj) {
    return posC(kav_gui_obj_get_height(obj) - posStyle(obj, KAV_STYLE_PAD_TOP) - posStyle(obj, KAV_STYLE_PAD_BOTTOM) -
                2 * posStyle(obj, KAV_STYLE_BORDER_WIDTH));
}

void kav_gui_obj_get_content_coords(const KavCGuiObject_t *obj, KavCGuiArea_t *area) {
    const KavCGuiCoord_t b = posStyle(obj, KAV_STYLE_BORDER_WIDTH);
    *area = obj->coords;
    // Negative growth takes the border off each side before the padding. Coordinates 0 to 99 with
    // border 2 and padding 10 become 12 to 87, which is 76 pixels.
    kav_area_increase(area, posC(-b), posC(-b));
    area->x1 = kav_coord_add(area->x1, posStyle(obj, KAV_STYLE_PAD_LEFT));
    area->x2 = kav_coord_add(area->x2, -posStyle(obj, KAV_STYLE_PAD_RIGHT));
    area->y1 = kav_coord_add(area->y1, posStyle(obj, KAV_STYLE_PAD_TOP));
    area->y2 = kav_coord_add(area->y2, -posStyle(obj, KAV_STYLE_PAD_BOTTOM));
}

KavCGuiCoord_t kav_gui_obj_get_self_width(KavCGuiObject_t *obj) {
    // The axis asked for starts at 0, which is the answer if no handler writes to it.
    // KAV_COORD_MIN marks the other axis as not asked for.
    KavCGuiPoint_t p{0, KAV_COORD_MIN};
    kav_gui_event_send(obj, KAV_EVENT_GET_SELF_SIZE, &p);
    return p.x;
}

KavCGuiCoord_t kav_gui_obj_get_self_height(KavCGuiObject_t *obj) {
    KavCGuiPoint_t p{KAV_COORD_MIN, 0};
    kav_gui_event_send(obj, KAV_EVENT_GET_SELF_SIZE, &p);
    return p.y;
}

void kav_gui_obj_set_ext_click_area(KavCGuiObject_t *obj, KavCGuiCoord_t size) {
    kav_gui_obj_allocate_spec_attr(obj);
    // If the allocation fails the click area stays as it was, and the caller is not told.
    if (obj->spec_attr != nullptr) obj->spec_attr->ext_click_pad = size;
}

void kav_gui_obj_get_click_area(const KavCGuiObject_t *obj, KavCGuiArea_t *area) {
    *area = obj->coords;
    if (obj->spec_attr != nullptr)
        kav_area_increase(area, obj->spec_attr->ext_click_pad, obj->spec_attr->ext_click_pad);
}

bool kav_gui_obj_hit_test(KavCGuiObject_t *obj, const KavCGuiPoint_t *point) {
    if (!(obj->flags & KAV_GUI_OBJ_FLAG_CLICKABLE)) return false;
    if (obj->state & KAV_STATE_DISABLED) return false;
    KavCGuiArea_t a;
    kav_gui_obj_get_click_area(obj, &a);
    if (!_kav_area_is_point_on(&a, point, 0)) return false;
    if (obj->flags & KAV_GUI_OBJ_FLAG_ADV_HITTEST) {
        // The result starts as true, so a handler only has to act to refuse a point. It is asked
        // only about points already inside the click area.
        KavCGuiHitTestInfo_t info{point, true};
        kav_gui_event_send(obj, KAV_EVENT_HIT_TEST, &info);
        return info.res;
    }
    return true;
}

// Clips the area in place to what can be seen, in absolute coordinates. After false it may be
// partly clipped and should not be used.
bool kav_gui_obj_area_is_visible(const KavCGuiObject_t *obj, KavCGuiArea_t *area) {
    if (obj->flags & KAV_GUI_OBJ_FLAG_HIDDEN) return false;
    const KavCGuiObject_t *scr = kav_gui_obj_get_screen(obj);
    KavCGuiDisp_t *d = kav_gui_obj_get_disp(scr);
    if (d == nullptr) return false;
    if (scr != d->act_scr && scr != d->prev_scr && scr != d->top_layer && scr != d->sys_layer) return false;
    // Content of an object with visible overflow may lie outside its own bounds, so these do not
    // limit the area.
    if (!(obj->flags & KAV_GUI_OBJ_FLAG_OVERFLOW_VISIBLE)) {
        KavCGuiArea_t ext = obj->coords;
        const KavCGuiCoord_t e = _kav_gui_obj_get_ext_draw_size(obj);
        kav_area_increase(&ext, e, e);
        if (!_kav_area_intersect(area, area, &ext)) return false;
    }
    for (const KavCGuiObject_t *p = kav_gui_obj_get_parent(obj); p != nullptr; p = kav_gui_obj_get_parent(p)) {
        if (p->flags & KAV_GUI_OBJ_FLAG_HIDDEN) return false;
        if (p->flags & KAV_GUI_OBJ_FLAG_OVERFLOW_VISIBLE) continue;
        // Ancestors clip to their plain coordinates, without the extra draw size, because children
        // are not shown within a parent's shadow or outline.
        if (!_kav_area_intersect(area, area, &p->coords)) return false;
    }
    return true;
}

bool kav_gui_obj_is_visible(const KavCGuiObject_t *obj) {
    KavCGuiArea_t a = obj->coords;
    const KavCGuiCoord_t e = _kav_gui_obj_get_ext_draw_size(obj);
    kav_area_increase(&a, e, e);
    return kav_gui_obj_area_is_visible(obj, &a);
}

void kav_gui_obj_invalidate_area(const KavCGuiObject_t *obj, const KavCGuiArea_t *area) {
    // Told first and with the unclipped area, so it learns of changes in hidden or covered-up
    // places as well.
    _kav_gui_damage_changed(obj, area);
    if (obj->flags & KAV_GUI_OBJ_FLAG_HIDDEN) return;
    KavCGuiArea_t clipped = *area;
    if (!kav_gui_obj_area_is_visible(obj, &clipped)) return;
    _kav_inv_area(kav_gui_obj_get_disp(obj), &clipped);
}

void kav_gui_obj_invalidate(const KavCGuiObject_t *obj) {
    const KavCGuiObject_t *o = obj;
    // With visible overflow, children may draw outside the object by an unknown amount, so the
    // nearest ancestor that clips is redrawn instead, at most the screen.
    while ((o->flags & KAV_GUI_OBJ_FLAG_OVERFLOW_VISIBLE) && kav_gui_obj_get_parent(o) != nullptr)
        o = kav_gui_obj_get_parent(o);
    KavCGuiArea_t a = o->coords;
    const KavCGuiCoord_t e = _kav_gui_obj_get_ext_draw_size(o);
    kav_area_increase(&a, e, e);
    kav_gui_obj_invalidate_area(o, &a);
}

void kav_gui_obj_refresh_ext_draw_size(KavCGuiObject_t *obj) {
    const KavCGuiCoord_t old = _kav_gui_obj_get_ext_draw_size(obj);
    KavCGuiCoord_t s = 0;
    // Handlers raise s through the event, and 0 stays if none answers.
    if (kav_gui_event_send(obj, KAV_EVENT_REFR_EXT_DRAW_SIZE, &s) == KAV_RES_INV) return;
    if (s == old) {
        if (obj->spec_attr != nullptr) obj->spec_attr->ext_draw_size = s;
        return;
    }
    // Redrawn with the old size and again with the new one, so that a shrinking shadow is erased
    // and a growing one painted. The extra attributes are allocated only for a nonzero size.
    kav_gui_obj_invalidate(obj);
    if (obj->spec_attr == nullptr && s != 0) kav_gui_obj_allocate_spec_attr(obj);
    if (obj->spec_attr != nullptr) obj->spec_attr->ext_draw_size = s;
    kav_gui_obj_invalidate(obj);
}

KavCGuiCoord_t _kav_gui_obj_get_ext_draw_size(const KavCGuiObject_t *obj) {
    return obj->spec_attr != nullptr ? obj->spec_attr->ext_draw_size : 0;
}

// The stored scroll is the shift of the content and so has the opposite sign: -30 means scrolled
// by 30.
KavCGuiCoord_t kav_obj_get_scroll_x(const KavCGuiObject_t *obj) {
    return obj->spec_attr != nullptr ? posC(-obj->spec_attr->scroll.x) : 0;
}
KavCGuiCoord_t kav_obj_get_scroll_y(const KavCGuiObject_t *obj) {
    return obj->spec_attr != nullptr ? posC(-obj->spec_attr->scroll.y) : 0;
}
KavCGuiCoord_t kav_obj_get_scroll_top(const KavCGuiObject_t *obj) { return kav_obj_get_scroll_y(obj); }

// Tells how far the content can still move towards its left end. For left to right that is simply
// the distance already scrolled. For right to left the overflow is measured: an object at 100 with
// padding 10, border 2 and its leftmost child at 60 has 12 + 100 - 60 = 52 left.
KavCGuiCoord_t kav_obj_get_scroll_left(KavCGuiObject_t *obj) {
    const int32_t sx = obj->spec_attr != nullptr ? obj->spec_attr->scroll.x : 0;
    if (!posRtl(obj)) return posC(-sx);
    const int32_t border = posStyle(obj, KAV_STYLE_BORDER_WIDTH);
    const int32_t padL = posStyle(obj, KAV_STYLE_PAD_LEFT);
    const int32_t padR = posStyle(obj, KAV_STYLE_PAD_RIGHT);
    int32_t minX1 = 0;
    bool any = false;
    for (uint32_t i = 0; i < kav_gui_obj_get_child_cnt(obj); ++i) {
        const KavCGuiObject_t *c = kav_gui_obj_get_child(obj, static_cast<int32_t>(i));
        if (!posChildCounts(c)) continue;
        minX1 = any ? std::min<int32_t>(minX1, c->coords.x1) : c->coords.x1;
        any = true;
    }
    // Without counted children KAV_COORD_MIN loses the comparison below, and the object's own
    // content decides.
    const int32_t c = any ? padL + border + obj->coords.x1 - minX1 : KAV_COORD_MIN;
    const int32_t s =
        padL + padR + 2 * border + kav_gui_obj_get_self_width(obj) - kav_gui_obj_get_width(obj) - sx;
    return posC(std::max(c, s));
}

KavCGuiCoord_t kav_obj_get_scroll_right(KavCGuiObject_t *obj) {
    const int32_t sx = obj->spec_attr != nullptr ? obj->spec_attr->scroll.x : 0;
    if (posRtl(obj)) return posC(sx);
    const int32_t border = posStyle(obj, KAV_STYLE_BORDER_WIDTH);
    const int32_t padL = posStyle(obj, KAV_STYLE_PAD_LEFT);
    const int32_t padR = posStyle(obj, KAV_STYLE_PAD_RIGHT);
    int32_t maxX2 = 0;
    bool any = false;
    for (uint32_t i = 0; i < kav_gui_obj_get_child_cnt(obj); ++i) {
        const KavCGuiObject_t *c = kav_gui_obj_get_child(obj, static_cast<int32_t>(i));
        if (!posChildCounts(c)) continue;
        maxX2 = any ? std::max<int32_t>(maxX2, c->coords.x2) : c->coords.x2;
        any = true;
    }
    // A child ending at 349 in an object ending at 299, with padding 10 and border 2, leaves 62 to
    // scroll. Child coordinates already include the scroll, so it is not added here.
    const int32_t c = any ? maxX2 + padR + border - obj->coords.x2 : KAV_COORD_MIN;
    // The object's own content is a bare size and needs the scroll added: content of 300 in a
    // width of 200 without padding or border, scrolled by 30, leaves 300 - 200 - 30 = 70.
    const int32_t s =
        padL + padR + 2 * border + kav_gui_obj_get_self_width(obj) - kav_gui_obj_get_width(obj) + sx;
    return posC(std::max(c, s));
}
