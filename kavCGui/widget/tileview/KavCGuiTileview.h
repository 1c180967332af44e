// kavCGui/widget/tileview/KavCGuiTileview.h
#pragma once
#include "kavCGui/core/KavCGuiObject.h"

#include <cstdint>

// The tile view: a scrollable container of full-size tiles on a grid of
// columns and rows. A drag or throw moves one tile at a time and snaps to
// the tile's start. A drag on a tile scrolls what the tile holds while that
// can move, else the view. GUI thread only.

typedef struct KavCGuiTile_t {
    KavCGuiObject_t obj;
    uint16_t col;
    uint16_t row;
} KavCGuiTile_t;

extern const KavCGuiObjClass_t kav_tileview_class;
extern const KavCGuiObjClass_t kav_tileview_tile_class;

KavCGuiObject_t *kav_tileview_create(KavCGuiObject_t *parent);  // null without memory
void kav_tileview_constructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_tile_constructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);

// A tile as large as the view, placed at (col x view width, row x view
// height); places beyond the coordinate range stop at its end. Null without
// memory.
KavCGuiObject_t *kav_tileview_add_tile(KavCGuiObject_t *view, uint16_t col, uint16_t row);
// Scrolls the tile's view to the tile's place in the view's content, so the
// view's own scroll and padding do not shift the target. Nothing for an
// object that is not a tile or has no parent.
void kav_tileview_set_tile(KavCGuiObject_t *tile, bool anim);
uint16_t kav_tileview_get_tile_col(const KavCGuiObject_t *tile);  // 0 for a non-tile
uint16_t kav_tileview_get_tile_row(const KavCGuiObject_t *tile);
