// kavCGui/widget/btnmatrix/KavCGuiBtnmatrix.h
#pragma once
#include "kavCGui/core/KavCGuiObject.h"

#include <cstdint>

// The button matrix: many buttons drawn as one object from a map of texts.
// The map lists button texts row by row; a text that is exactly "\n" breaks
// the row, and a null pointer or an empty text ends the map. Buttons share
// their row's width by their relative widths (control bits 0..2) and rows
// share the height evenly. Each button carries 16 control bits. The pressed
// button is reported with KAV_EVENT_VALUE_CHANGED, whose parameter points to
// a uint32_t holding the button's index.
//
// The map is the caller's and is not copied: it must outlive the matrix or
// be replaced. A map is read up to 65534 buttons and 65535 rows; whatever
// follows is ignored. GUI thread only.

typedef uint16_t KavCGuiBtnmatrixCtrl_t;
enum : uint16_t {
    KAV_BTNMATRIX_CTRL_WIDTH_MASK = 0x0007,
    KAV_BTNMATRIX_CTRL_HIDDEN = 0x0008,
    KAV_BTNMATRIX_CTRL_NO_REPEAT = 0x0010,
    KAV_BTNMATRIX_CTRL_DISABLED = 0x0020,
    KAV_BTNMATRIX_CTRL_CHECKABLE = 0x0040,
    KAV_BTNMATRIX_CTRL_CHECKED = 0x0080,
    KAV_BTNMATRIX_CTRL_CLICK_TRIG = 0x0100,
    KAV_BTNMATRIX_CTRL_POPOVER = 0x0200,
    KAV_BTNMATRIX_CTRL_RECOLOR = 0x1000,
};

#define KAV_BTNMATRIX_BTN_NONE 0xFFFFu

typedef struct KavCGuiBtnmatrix_t {
    KavCGuiObject_t obj;
    const char *const *map;
    KavCGuiArea_t *button_areas;  // relative to the object's top-left corner
    KavCGuiBtnmatrixCtrl_t *ctrl_bits;
    uint16_t btn_cnt;
    uint16_t row_cnt;
    uint16_t btn_id_sel;  // KAV_BTNMATRIX_BTN_NONE for none
    uint8_t one_check : 1;
} KavCGuiBtnmatrix_t;

extern const KavCGuiObjClass_t kav_btnmatrix_class;
// "Btn1", "Btn2", "Btn3", row break, "Btn4", "Btn5".
extern const char *const kav_btnmatrix_def_map[];

KavCGuiObject_t *kav_btnmatrix_create(KavCGuiObject_t *parent);  // null without memory
void kav_btnmatrix_constructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_btnmatrix_destructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_btnmatrix_event(const KavCGuiObjClass_t *class_p, KavCGuiEvent_t *e);

// A null map is ignored. A map with another button count clears every
// control bit and a selection it no longer holds; one with as many buttons
// keeps them. Without memory for the buttons the matrix has none.
void kav_btnmatrix_set_map(KavCGuiObject_t *obj, const char *const map[]);
// Copies one value per button.
void kav_btnmatrix_set_ctrl_map(KavCGuiObject_t *obj, const KavCGuiBtnmatrixCtrl_t ctrl_map[]);
// An index below the count selects it, KAV_BTNMATRIX_BTN_NONE clears.
void kav_btnmatrix_set_selected_btn(KavCGuiObject_t *obj, uint16_t btn_id);
void kav_btnmatrix_set_btn_ctrl(KavCGuiObject_t *obj, uint16_t btn_id, KavCGuiBtnmatrixCtrl_t ctrl);
void kav_btnmatrix_clear_btn_ctrl(KavCGuiObject_t *obj, uint16_t btn_id, KavCGuiBtnmatrixCtrl_t ctrl);
void kav_btnmatrix_set_btn_ctrl_all(KavCGuiObject_t *obj, KavCGuiBtnmatrixCtrl_t ctrl);
void kav_btnmatrix_clear_btn_ctrl_all(KavCGuiObject_t *obj, KavCGuiBtnmatrixCtrl_t ctrl);
void kav_btnmatrix_set_btn_width(KavCGuiObject_t *obj, uint16_t btn_id, uint8_t width);  // 1..7 (0 counts as 1)
// At most one button checked; the first keeps its state, the others lose it.
void kav_btnmatrix_set_one_checked(KavCGuiObject_t *obj, bool en);

const char *const *kav_btnmatrix_get_map(const KavCGuiObject_t *obj);
uint16_t kav_btnmatrix_get_selected_btn(const KavCGuiObject_t *obj);
const char *kav_btnmatrix_get_btn_text(const KavCGuiObject_t *obj, uint16_t btn_id);  // null when out of range
bool kav_btnmatrix_has_btn_ctrl(const KavCGuiObject_t *obj, uint16_t btn_id, KavCGuiBtnmatrixCtrl_t ctrl);
bool kav_btnmatrix_get_one_checked(const KavCGuiObject_t *obj);
uint16_t kav_btnmatrix_get_btn_count(const KavCGuiObject_t *obj);
uint16_t kav_btnmatrix_get_row_count(const KavCGuiObject_t *obj);
// A button's area relative to the object's top-left corner; false when out of range.
bool kav_btnmatrix_get_btn_area(const KavCGuiObject_t *obj, uint16_t btn_id, KavCGuiArea_t *area);
