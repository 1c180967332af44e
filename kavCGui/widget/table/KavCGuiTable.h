// kavCGui/widget/table/KavCGuiTable.h
#pragma once
#include "kavCGui/core/KavCGuiObject.h"

#include <cstdarg>
#include <cstdint>

// The table: a grid of text cells drawn as one object. Columns have set
// widths (130 for a new one), rows are as tall as their tallest cell's
// text; a cell can reach over the next columns (MERGE_RIGHT) or count as one
// line with the rest clipped (TEXT_CROP). It scrolls like any object,
// selects a cell with the pointer or the arrow keys and reports the choice
// with KAV_EVENT_VALUE_CHANGED. Writing a cell grows the table to hold it;
// row and column 0xFFFF are refused (their count would not fit). A count
// change that cannot get its memory changes nothing. GUI thread only.

typedef uint8_t KavCGuiTableCellCtrl_t;
enum : uint8_t {
    KAV_TABLE_CELL_CTRL_MERGE_RIGHT = 0x01,
    KAV_TABLE_CELL_CTRL_TEXT_CROP = 0x02,
};

#define KAV_TABLE_CELL_NONE 0xFFFFu

typedef struct KavCGuiTable_t {
    KavCGuiObject_t obj;
    uint16_t col_cnt;
    uint16_t row_cnt;
    char **cell_data;  // row by row; each a control byte and the text, or null
    KavCGuiCoord_t *row_h;
    KavCGuiCoord_t *col_w;
    uint16_t col_act;  // KAV_TABLE_CELL_NONE for none
    uint16_t row_act;
} KavCGuiTable_t;

extern const KavCGuiObjClass_t kav_table_class;

KavCGuiObject_t *kav_table_create(KavCGuiObject_t *parent);  // null without memory
void kav_table_constructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_table_destructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_table_event(const KavCGuiObjClass_t *class_p, KavCGuiEvent_t *e);

void kav_table_set_row_cnt(KavCGuiObject_t *obj, uint16_t row_cnt);
void kav_table_set_col_cnt(KavCGuiObject_t *obj, uint16_t col_cnt);
void kav_table_set_cell_value(KavCGuiObject_t *obj, uint16_t row, uint16_t col, const char *txt);
void kav_table_set_cell_value_fmt(KavCGuiObject_t *obj, uint16_t row, uint16_t col, const char *fmt, ...);
// The empty text outside the table or for a cell never written.
const char *kav_table_get_cell_value(const KavCGuiObject_t *obj, uint16_t row, uint16_t col);
void kav_table_set_col_width(KavCGuiObject_t *obj, uint16_t col, KavCGuiCoord_t w);
void kav_table_add_cell_ctrl(KavCGuiObject_t *obj, uint16_t row, uint16_t col, KavCGuiTableCellCtrl_t ctrl);
void kav_table_clear_cell_ctrl(KavCGuiObject_t *obj, uint16_t row, uint16_t col, KavCGuiTableCellCtrl_t ctrl);
bool kav_table_has_cell_ctrl(const KavCGuiObject_t *obj, uint16_t row, uint16_t col, KavCGuiTableCellCtrl_t ctrl);
uint16_t kav_table_get_row_cnt(const KavCGuiObject_t *obj);
uint16_t kav_table_get_col_cnt(const KavCGuiObject_t *obj);
KavCGuiCoord_t kav_table_get_col_width(const KavCGuiObject_t *obj, uint16_t col);  // 0 outside the table
// KAV_TABLE_CELL_NONE in both when nothing is selected.
void kav_table_get_selected_cell(const KavCGuiObject_t *obj, uint16_t *row, uint16_t *col);
