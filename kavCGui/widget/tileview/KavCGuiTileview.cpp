// kavCGui/widget/tileview/KavCGuiTileview.cpp
#include "kavCGui/widget/tileview/KavCGuiTileview.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjScroll.h"
#include "kavCGui/core/KavCGuiObjTree.h"

#include <algorithm>

namespace {
constexpr KavCGuiCoord_t kFull = kav_pct(100);

const KavCGuiTile_t *asTile(const KavCGuiObject_t *obj) {
    if (obj == nullptr || !kav_gui_obj_check_type(obj, &kav_tileview_tile_class)) return nullptr;
    return reinterpret_cast<const KavCGuiTile_t *>(obj);
}

// A tile's place along one axis in 32 bits: a large index times a wide view
// must not wrap into a small, negative or percentage coordinate.
KavCGuiCoord_t place(uint16_t index, KavCGuiCoord_t size) {
    const int64_t v = static_cast<int64_t>(index) * std::max<KavCGuiCoord_t>(size, 0);
    return static_cast<KavCGuiCoord_t>(std::min<int64_t>(v, KAV_COORD_MAX));
}
}  // namespace

const KavCGuiObjClass_t kav_tileview_class = {
    &kav_gui_obj_class,         // base_class
    nullptr,                    // core_class_p: inherited
    kav_tileview_constructor,   // gui_constructor_cb
    nullptr,                    // gui_destructor_cb
    nullptr,                    // gui_event_cb: the base object's scrolling serves
    0,                          // width_def: inherited
    0,                          // height_def: inherited
    KAV_GUI_OBJ_CLASS_INHERIT,  // editable
    KAV_GUI_OBJ_CLASS_INHERIT,  // group_def
    sizeof(KavCGuiObject_t),    // instance_size
};

const KavCGuiObjClass_t kav_tileview_tile_class = {
    &kav_gui_obj_class,         // base_class
    nullptr,                    // core_class_p: inherited
    kav_tile_constructor,       // gui_constructor_cb
    nullptr,                    // gui_destructor_cb
    nullptr,                    // gui_event_cb
    0,                          // width_def: inherited
    0,                          // height_def: inherited
    KAV_GUI_OBJ_CLASS_INHERIT,  // editable
    KAV_GUI_OBJ_CLASS_INHERIT,  // group_def
    sizeof(KavCGuiTile_t),      // instance_size
};

KavCGuiObject_t *kav_tileview_create(KavCGuiObject_t *parent) {
    KavCGuiObject_t *obj = kav_gui_obj_class_create_obj(&kav_tileview_class, parent);
    if (obj != nullptr) kav_gui_obj_class_init_obj(obj);
    return obj;
}

void kav_tileview_constructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    kav_gui_obj_add_flag(obj, KAV_GUI_OBJ_FLAG_SCROLLABLE | KAV_GUI_OBJ_FLAG_SCROLL_MOMENTUM |
                                  KAV_GUI_OBJ_FLAG_SCROLL_ONE);
    kav_gui_obj_clear_flag(obj, KAV_GUI_OBJ_FLAG_SCROLL_ELASTIC);
    kav_obj_set_scroll_dir(obj, KAV_DIR_ALL);
    kav_obj_set_scroll_snap_x(obj, KAV_SCROLL_SNAP_START);
    kav_obj_set_scroll_snap_y(obj, KAV_SCROLL_SNAP_START);
}

void kav_tile_constructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    auto *tile = reinterpret_cast<KavCGuiTile_t *>(obj);
    tile->col = 0;
    tile->row = 0;
    // The tiles keep chaining: they cover the whole view, so a tile that
    // stopped the search would leave nothing to swipe the view with. Content
    // a tile can scroll still scrolls first; the drag search stops at it.
}

KavCGuiObject_t *kav_tileview_add_tile(KavCGuiObject_t *view, uint16_t col, uint16_t row) {
    if (view == nullptr) return nullptr;
    KavCGuiObject_t *obj = kav_gui_obj_class_create_obj(&kav_tileview_tile_class, view);
    if (obj == nullptr) return nullptr;
    kav_gui_obj_class_init_obj(obj);
    auto *tile = reinterpret_cast<KavCGuiTile_t *>(obj);
    tile->col = col;
    tile->row = row;
    kav_gui_obj_set_size(obj, kFull, kFull);
    // A view made just before has no size until its layout runs.
    kav_gui_obj_update_layout(view);
    kav_gui_obj_set_pos(obj, place(col, kav_gui_obj_get_width(view)), place(row, kav_gui_obj_get_height(view)));
    return obj;
}

void kav_tileview_set_tile(KavCGuiObject_t *tile, bool anim) {
    const KavCGuiTile_t *t = asTile(tile);
    if (t == nullptr) return;
    KavCGuiObject_t *view = kav_gui_obj_get_parent(tile);
    if (view == nullptr) return;
    kav_gui_obj_update_layout(view);
    kav_obj_scroll_to(view, place(t->col, kav_gui_obj_get_width(view)), place(t->row, kav_gui_obj_get_height(view)),
                      anim);
}

uint16_t kav_tileview_get_tile_col(const KavCGuiObject_t *tile) {
    const KavCGuiTile_t *t = asTile(tile);
    return t != nullptr ? t->col : 0;
}

uint16_t kav_tileview_get_tile_row(const KavCGuiObject_t *tile) {
    const KavCGuiTile_t *t = asTile(tile);
    return t != nullptr ? t->row : 0;
}
