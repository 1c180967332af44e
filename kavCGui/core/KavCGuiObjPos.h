// kavCGui/core/KavCGuiObjPos.h
#pragma once
#include "kavCGui/core/KavCGuiObject.h"

#include <cstdint>

// Position, size, layout and invalidation. Objects are placed through style
// properties; layouts recompute the absolute coordinates screen by screen
// when marked dirty (at the next refresh, or at once with
// kav_gui_obj_update_layout). GUI thread only.

typedef void (*KavCGuiLayoutCb_t)(KavCGuiObject_t *obj, void *user_data);
typedef struct KavCGuiLayoutDsc_t {
    KavCGuiLayoutCb_t cb;
    void *user_data;
} KavCGuiLayoutDsc_t;

// The ids the flex and grid layouts received at start-up (0 until then).
extern uint32_t KAV_LAYOUT_FLEX;
extern uint32_t KAV_LAYOUT_GRID;

void kav_gui_obj_set_pos(KavCGuiObject_t *obj, KavCGuiCoord_t x, KavCGuiCoord_t y);
void kav_gui_obj_set_x(KavCGuiObject_t *obj, KavCGuiCoord_t x);
void kav_gui_obj_set_y(KavCGuiObject_t *obj, KavCGuiCoord_t y);
void kav_gui_obj_set_size(KavCGuiObject_t *obj, KavCGuiCoord_t w, KavCGuiCoord_t h);
void kav_gui_obj_set_width(KavCGuiObject_t *obj, KavCGuiCoord_t w);
void kav_gui_obj_set_height(KavCGuiObject_t *obj, KavCGuiCoord_t h);
void kav_gui_obj_set_content_width(KavCGuiObject_t *obj, KavCGuiCoord_t w);
void kav_gui_obj_set_content_height(KavCGuiObject_t *obj, KavCGuiCoord_t h);
void kav_gui_obj_set_layout(KavCGuiObject_t *obj, uint32_t layout);
void kav_gui_obj_set_align(KavCGuiObject_t *obj, KavCGuiAlign_t align);
void kav_gui_obj_align(KavCGuiObject_t *obj, KavCGuiAlign_t align, KavCGuiCoord_t x_ofs, KavCGuiCoord_t y_ofs);
void kav_gui_obj_align_to(KavCGuiObject_t *obj, const KavCGuiObject_t *base, KavCGuiAlign_t align,
                          KavCGuiCoord_t x_ofs, KavCGuiCoord_t y_ofs);

// The new id (1, 2, ...), or 0 when the registry cannot grow.
uint32_t kav_gui_layout_register(KavCGuiLayoutCb_t cb, void *user_data);
void _kav_gui_layout_reset(void);  // forgets every layout (GUI shut-down)
void kav_gui_obj_mark_layout_as_dirty(KavCGuiObject_t *obj);
bool kav_gui_obj_refresh_self_size(KavCGuiObject_t *obj);
bool kav_gui_obj_is_layout_positioned(const KavCGuiObject_t *obj);
void kav_gui_obj_update_layout(const KavCGuiObject_t *obj);
bool kav_gui_obj_refr_size(KavCGuiObject_t *obj);
void kav_gui_obj_refr_pos(KavCGuiObject_t *obj);
void kav_gui_obj_move_to(KavCGuiObject_t *obj, KavCGuiCoord_t x, KavCGuiCoord_t y);
void kav_gui_obj_move_children_by(KavCGuiObject_t *obj, KavCGuiCoord_t x_diff, KavCGuiCoord_t y_diff,
                                  bool ignore_floating);
KavCGuiCoord_t kav_gui_clamp_width(KavCGuiCoord_t width, KavCGuiCoord_t min_width, KavCGuiCoord_t max_width,
                                   KavCGuiCoord_t ref_width);
KavCGuiCoord_t kav_gui_clamp_height(KavCGuiCoord_t height, KavCGuiCoord_t min_height, KavCGuiCoord_t max_height,
                                    KavCGuiCoord_t ref_height);

void kav_gui_obj_get_coords(const KavCGuiObject_t *obj, KavCGuiArea_t *coords);
KavCGuiCoord_t kav_gui_obj_get_x(const KavCGuiObject_t *obj);
KavCGuiCoord_t kav_gui_obj_get_x2(const KavCGuiObject_t *obj);
KavCGuiCoord_t kav_gui_obj_get_y(const KavCGuiObject_t *obj);
KavCGuiCoord_t kav_gui_obj_get_y2(const KavCGuiObject_t *obj);
KavCGuiCoord_t kav_gui_obj_get_x_aligned(const KavCGuiObject_t *obj);
KavCGuiCoord_t kav_gui_obj_get_y_aligned(const KavCGuiObject_t *obj);
KavCGuiCoord_t kav_gui_obj_get_width(const KavCGuiObject_t *obj);
KavCGuiCoord_t kav_gui_obj_get_height(const KavCGuiObject_t *obj);
KavCGuiCoord_t kav_gui_obj_get_content_width(const KavCGuiObject_t *obj);
KavCGuiCoord_t kav_gui_obj_get_content_height(const KavCGuiObject_t *obj);
void kav_gui_obj_get_content_coords(const KavCGuiObject_t *obj, KavCGuiArea_t *area);
KavCGuiCoord_t kav_gui_obj_get_self_width(KavCGuiObject_t *obj);
KavCGuiCoord_t kav_gui_obj_get_self_height(KavCGuiObject_t *obj);
void kav_gui_obj_set_ext_click_area(KavCGuiObject_t *obj, KavCGuiCoord_t size);
void kav_gui_obj_get_click_area(const KavCGuiObject_t *obj, KavCGuiArea_t *area);
bool kav_gui_obj_hit_test(KavCGuiObject_t *obj, const KavCGuiPoint_t *point);

void kav_gui_obj_invalidate_area(const KavCGuiObject_t *obj, const KavCGuiArea_t *area);
void kav_gui_obj_invalidate(const KavCGuiObject_t *obj);
bool kav_gui_obj_area_is_visible(const KavCGuiObject_t *obj, KavCGuiArea_t *area);
bool kav_gui_obj_is_visible(const KavCGuiObject_t *obj);

// Extended draw size (how far the object draws outside its coordinates).
void kav_gui_obj_refresh_ext_draw_size(KavCGuiObject_t *obj);
KavCGuiCoord_t _kav_gui_obj_get_ext_draw_size(const KavCGuiObject_t *obj);

// Scroll offsets as the position rules read them. Scrolling itself comes
// later; until it does, no offset ever changes from 0.
KavCGuiCoord_t kav_obj_get_scroll_x(const KavCGuiObject_t *obj);
KavCGuiCoord_t kav_obj_get_scroll_y(const KavCGuiObject_t *obj);
KavCGuiCoord_t kav_obj_get_scroll_top(const KavCGuiObject_t *obj);
KavCGuiCoord_t kav_obj_get_scroll_left(KavCGuiObject_t *obj);
KavCGuiCoord_t kav_obj_get_scroll_right(KavCGuiObject_t *obj);
