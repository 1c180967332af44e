// kavCGui/core/KavCGuiObjScroll.h
#pragma once
#include "kavCGui/core/KavCGuiObject.h"

#include <cstdint>

// Scrolling: a scrollable object moves all its children by an offset kept
// in its special attributes; the amounts still scrollable tell how far the
// content reaches beyond each side (negative: scrolled past the end).
// Scrolling is immediate or animated, bounded by the content or not.
// KAV_EVENT_SCROLL follows every change of the offset; SCROLL_BEGIN precedes
// an animated scroll, SCROLL_END ends one. GUI thread only.
// (The position and left/right/top amounts are declared with the position
// rules in KavCGuiObjPos.h.)

typedef uint8_t KavCGuiScrollSnap_t;
enum : uint8_t {
    KAV_SCROLL_SNAP_NONE = 0,
    KAV_SCROLL_SNAP_START = 1,
    KAV_SCROLL_SNAP_END = 2,
    KAV_SCROLL_SNAP_CENTER = 3,
};

KavCGuiCoord_t kav_obj_get_scroll_bottom(KavCGuiObject_t *obj);
void kav_obj_get_scroll_end(KavCGuiObject_t *obj, KavCGuiPoint_t *end);
KavCGuiScrollbarMode_t kav_obj_get_scrollbar_mode(const KavCGuiObject_t *obj);
KavCGuiDir_t kav_obj_get_scroll_dir(const KavCGuiObject_t *obj);
KavCGuiScrollSnap_t kav_obj_get_scroll_snap_x(const KavCGuiObject_t *obj);
KavCGuiScrollSnap_t kav_obj_get_scroll_snap_y(const KavCGuiObject_t *obj);
void kav_obj_set_scrollbar_mode(KavCGuiObject_t *obj, KavCGuiScrollbarMode_t mode);
void kav_obj_set_scroll_dir(KavCGuiObject_t *obj, KavCGuiDir_t dir);
void kav_obj_set_scroll_snap_x(KavCGuiObject_t *obj, KavCGuiScrollSnap_t align);
void kav_obj_set_scroll_snap_y(KavCGuiObject_t *obj, KavCGuiScrollSnap_t align);
bool kav_obj_is_scrolling(const KavCGuiObject_t *obj);

void kav_obj_scroll_by(KavCGuiObject_t *obj, KavCGuiCoord_t dx, KavCGuiCoord_t dy, bool anim_en);
void kav_obj_scroll_by_bounded(KavCGuiObject_t *obj, KavCGuiCoord_t dx, KavCGuiCoord_t dy, bool anim_en);
void kav_obj_scroll_to_x(KavCGuiObject_t *obj, KavCGuiCoord_t x, bool anim_en);
void kav_obj_scroll_to_y(KavCGuiObject_t *obj, KavCGuiCoord_t y, bool anim_en);
void kav_obj_scroll_to(KavCGuiObject_t *obj, KavCGuiCoord_t x, KavCGuiCoord_t y, bool anim_en);
void kav_obj_readjust_scroll(KavCGuiObject_t *obj, bool anim_en);
// Brings the object's area into its parent's view (and, recursively, every
// ancestor's).
void kav_obj_scroll_to_view(KavCGuiObject_t *obj, bool anim_en);
void kav_obj_scroll_to_view_recursive(KavCGuiObject_t *obj, bool anim_en);

// Where the scrollbars are: each area empty (0, 0, -1, -1) when not shown.
void kav_obj_get_scrollbar_area(KavCGuiObject_t *obj, KavCGuiArea_t *hor, KavCGuiArea_t *ver);
void kav_obj_scrollbar_invalidate(KavCGuiObject_t *obj);

// The scroll of (dx, dy) just applied to obj's children, done by moving the
// pixels on screen through the compositor: true when the pixels were moved
// and only the uncovered strips, the scrollbars (old places given, empty
// when none) and the pending redraws carried along were invalidated; false
// when the move was declined and nothing was done.
bool _kav_obj_scroll_move_pixels(KavCGuiObject_t *obj, int32_t dx, int32_t dy, const KavCGuiArea_t *old_hor,
                                 const KavCGuiArea_t *old_ver);
