// kavCGui/extra/layouts/grid/KavCGuiGrid.h
#pragma once
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/util/KavCGuiStyle.h"

#include <cstdint>

// The grid layout: a container's children in the cells of a table whose
// column widths and row heights come from two track arrays (fixed sizes,
// sizes that follow the content of the cells, and fractions of the free
// space). The tracks as a whole are placed by a track alignment, each child
// inside its cell (or span of cells) by a cell alignment, possibly stretched.
// Driven by ten custom style properties registered at start-up. The track
// arrays belong to the application and must outlive their use. A child that
// reaches past the last track is cut to it. GUI thread only.

#define KAV_GRID_CONTENT 8090
#define KAV_GRID_FR(n) (8091 + (n))
#define KAV_GRID_TEMPLATE_LAST 8191

typedef uint16_t KavCGuiGridAlign_t;
enum : uint16_t {
    KAV_GRID_ALIGN_START = 0,
    KAV_GRID_ALIGN_CENTER = 1,
    KAV_GRID_ALIGN_END = 2,
    KAV_GRID_ALIGN_STRETCH = 3,  // cells: fill the cell; tracks: as START
    KAV_GRID_ALIGN_SPACE_EVENLY = 4,
    KAV_GRID_ALIGN_SPACE_AROUND = 5,
    KAV_GRID_ALIGN_SPACE_BETWEEN = 6,
};

// The property identifiers (0 until kav_grid_init registered them).
extern KavCGuiStyleProp_t KAV_STYLE_GRID_COLUMN_DSC_ARRAY;
extern KavCGuiStyleProp_t KAV_STYLE_GRID_ROW_DSC_ARRAY;
extern KavCGuiStyleProp_t KAV_STYLE_GRID_COLUMN_ALIGN;
extern KavCGuiStyleProp_t KAV_STYLE_GRID_ROW_ALIGN;
extern KavCGuiStyleProp_t KAV_STYLE_GRID_CELL_ROW_SPAN;
extern KavCGuiStyleProp_t KAV_STYLE_GRID_CELL_ROW_POS;
extern KavCGuiStyleProp_t KAV_STYLE_GRID_CELL_COLUMN_SPAN;
extern KavCGuiStyleProp_t KAV_STYLE_GRID_CELL_COLUMN_POS;
extern KavCGuiStyleProp_t KAV_STYLE_GRID_CELL_X_ALIGN;
extern KavCGuiStyleProp_t KAV_STYLE_GRID_CELL_Y_ALIGN;

void kav_grid_init(void);

void kav_obj_set_grid_dsc_array(KavCGuiObject_t *obj, const KavCGuiCoord_t column_dsc[], const KavCGuiCoord_t row_dsc[]);
void kav_obj_set_grid_align(KavCGuiObject_t *obj, KavCGuiGridAlign_t column_align, KavCGuiGridAlign_t row_align);
void kav_obj_set_grid_cell(KavCGuiObject_t *obj, KavCGuiGridAlign_t x_align, uint8_t column_pos, uint8_t column_span,
                           KavCGuiGridAlign_t y_align, uint8_t row_pos, uint8_t row_span);

void kav_style_set_grid_row_dsc_array(KavCGuiStyle_t *style, const KavCGuiCoord_t value[]);
void kav_style_set_grid_column_dsc_array(KavCGuiStyle_t *style, const KavCGuiCoord_t value[]);
void kav_style_set_grid_row_align(KavCGuiStyle_t *style, KavCGuiGridAlign_t value);
void kav_style_set_grid_column_align(KavCGuiStyle_t *style, KavCGuiGridAlign_t value);
void kav_style_set_grid_cell_column_pos(KavCGuiStyle_t *style, uint8_t value);
void kav_style_set_grid_cell_column_span(KavCGuiStyle_t *style, uint8_t value);
void kav_style_set_grid_cell_row_pos(KavCGuiStyle_t *style, uint8_t value);
void kav_style_set_grid_cell_row_span(KavCGuiStyle_t *style, uint8_t value);
void kav_style_set_grid_cell_x_align(KavCGuiStyle_t *style, KavCGuiGridAlign_t value);
void kav_style_set_grid_cell_y_align(KavCGuiStyle_t *style, KavCGuiGridAlign_t value);

void kav_obj_set_style_grid_row_dsc_array(KavCGuiObject_t *obj, const KavCGuiCoord_t value[],
                                          KavCGuiStyleSelector_t selector);
void kav_obj_set_style_grid_column_dsc_array(KavCGuiObject_t *obj, const KavCGuiCoord_t value[],
                                             KavCGuiStyleSelector_t selector);
void kav_obj_set_style_grid_row_align(KavCGuiObject_t *obj, KavCGuiGridAlign_t value, KavCGuiStyleSelector_t selector);
void kav_obj_set_style_grid_column_align(KavCGuiObject_t *obj, KavCGuiGridAlign_t value, KavCGuiStyleSelector_t selector);
void kav_obj_set_style_grid_cell_column_pos(KavCGuiObject_t *obj, uint8_t value, KavCGuiStyleSelector_t selector);
void kav_obj_set_style_grid_cell_column_span(KavCGuiObject_t *obj, uint8_t value, KavCGuiStyleSelector_t selector);
void kav_obj_set_style_grid_cell_row_pos(KavCGuiObject_t *obj, uint8_t value, KavCGuiStyleSelector_t selector);
void kav_obj_set_style_grid_cell_row_span(KavCGuiObject_t *obj, uint8_t value, KavCGuiStyleSelector_t selector);
void kav_obj_set_style_grid_cell_x_align(KavCGuiObject_t *obj, KavCGuiGridAlign_t value, KavCGuiStyleSelector_t selector);
void kav_obj_set_style_grid_cell_y_align(KavCGuiObject_t *obj, KavCGuiGridAlign_t value, KavCGuiStyleSelector_t selector);

// The layout callback.
void grid_update(KavCGuiObject_t *cont, void *user_data);

// The track placement, exposed for tests: places `count` tracks of `sizes`
// into `available` and writes their `positions`; returns the total size
// (0 and no positions for no tracks).
int32_t kav_grid_align(int32_t available, bool auto_size, KavCGuiGridAlign_t align, int32_t gap, uint32_t count,
                       const int16_t sizes[], int16_t positions[], bool reverse);
