// kavCGui/core/KavCGuiObjectRecord.h
#pragma once
#include "kavCCoreLib/foundation/KavCObject.h"
#include "kavCGui/util/KavCGuiArea.h"

#include <cstdint>

// The GUI object's record, its flags and states, its special attributes and
// its class record: what the event dispatch reads of an object, apart from
// what the object does, so that the object can send events while the
// dispatch knows only the record.

typedef struct _KavCGuiObject_t KavCGuiObject_t;
typedef struct _KavCGuiObjClass_t KavCGuiObjClass_t;
typedef struct _KavCGuiEvent_t KavCGuiEvent_t;
typedef struct _KavCGuiEventDsc_t _KavCGuiEventDsc_t;
typedef struct _KavCGuiGroup_t KavCGuiGroup_t;
typedef struct _kav_obj_style_t _kav_obj_style_t;

typedef uint32_t KavCGuiObjFlag_t;
enum : uint32_t {
    KAV_GUI_OBJ_FLAG_HIDDEN = 0x1,
    KAV_GUI_OBJ_FLAG_CLICKABLE = 0x2,
    KAV_GUI_OBJ_FLAG_CLICK_FOCUSABLE = 0x4,
    KAV_GUI_OBJ_FLAG_CHECKABLE = 0x8,
    KAV_GUI_OBJ_FLAG_SCROLLABLE = 0x10,
    KAV_GUI_OBJ_FLAG_SCROLL_ELASTIC = 0x20,
    KAV_GUI_OBJ_FLAG_SCROLL_MOMENTUM = 0x40,
    KAV_GUI_OBJ_FLAG_SCROLL_ONE = 0x80,
    KAV_GUI_OBJ_FLAG_SCROLL_CHAIN_HOR = 0x100,
    KAV_GUI_OBJ_FLAG_SCROLL_CHAIN_VER = 0x200,
    KAV_GUI_OBJ_FLAG_SCROLL_CHAIN = 0x300,
    KAV_GUI_OBJ_FLAG_SCROLL_ON_FOCUS = 0x400,
    KAV_GUI_OBJ_FLAG_SCROLL_WITH_ARROW = 0x800,
    KAV_GUI_OBJ_FLAG_SNAPPABLE = 0x1000,
    KAV_GUI_OBJ_FLAG_PRESS_LOCK = 0x2000,
    KAV_GUI_OBJ_FLAG_EVENT_BUBBLE = 0x4000,
    KAV_GUI_OBJ_FLAG_GESTURE_BUBBLE = 0x8000,
    KAV_GUI_OBJ_FLAG_ADV_HITTEST = 0x10000,
    KAV_GUI_OBJ_FLAG_IGNORE_LAYOUT = 0x20000,
    KAV_GUI_OBJ_FLAG_FLOATING = 0x40000,
    KAV_GUI_OBJ_FLAG_OVERFLOW_VISIBLE = 0x80000,
    KAV_GUI_OBJ_FLAG_KEPT = 0x100000,
    KAV_GUI_OBJ_FLAG_SCROLL_REDRAW = 0x200000,
    KAV_GUI_OBJ_FLAG_TAB_KEYS = 0x400000,
    KAV_GUI_OBJ_FLAG_LAYOUT_1 = 0x800000,
    KAV_GUI_OBJ_FLAG_LAYOUT_2 = 0x1000000,
    KAV_GUI_OBJ_FLAG_WIDGET_1 = 0x2000000,
    KAV_GUI_OBJ_FLAG_WIDGET_2 = 0x4000000,
    KAV_GUI_OBJ_FLAG_USER_1 = 0x8000000,
    KAV_GUI_OBJ_FLAG_USER_2 = 0x10000000,
    KAV_GUI_OBJ_FLAG_USER_3 = 0x20000000,
    KAV_GUI_OBJ_FLAG_USER_4 = 0x40000000,
};

// The low 16 bits of a style selector.
typedef uint16_t KavCGuiState_t;
enum : uint16_t {
    KAV_STATE_DEFAULT = 0,
    KAV_STATE_CHECKED = 0x1,
    KAV_STATE_FOCUSED = 0x2,
    KAV_STATE_FOCUS_KEY = 0x4,
    KAV_STATE_EDITED = 0x8,
    KAV_STATE_PRESSED = 0x20,
    KAV_STATE_SCROLLED = 0x40,
    KAV_STATE_DISABLED = 0x80,
    KAV_STATE_ANY = 0xFFFF,
};

typedef uint8_t KavCGuiScrollbarMode_t;
enum : uint8_t {
    KAV_SCROLLBAR_MODE_OFF = 0,
    KAV_SCROLLBAR_MODE_ON = 1,
    KAV_SCROLLBAR_MODE_ACTIVE = 2,
    KAV_SCROLLBAR_MODE_AUTO = 3,
};

typedef uint8_t KavCGuiDir_t;
enum : uint8_t {
    KAV_DIR_NONE = 0,
    KAV_DIR_LEFT = 1,
    KAV_DIR_RIGHT = 2,
    KAV_DIR_TOP = 4,
    KAV_DIR_BOTTOM = 8,
    KAV_DIR_HOR = 3,
    KAV_DIR_VER = 12,
    KAV_DIR_ALL = 15,
};

// Made on first need; all zero except scrollbar_mode (auto) and scroll_dir (all).
typedef struct _kav_gui_obj_spec_attr_t {
    KavCGuiGroup_t *group_p;
    _KavCGuiEventDsc_t *event_dsc;  // event_dsc_cnt entries, in order of addition
    KavCGuiPoint_t scroll;
    KavCGuiCoord_t ext_click_pad;
    KavCGuiCoord_t ext_draw_size;
    uint8_t scrollbar_mode : 2;
    uint8_t scroll_snap_x : 2;
    uint8_t scroll_snap_y : 2;
    uint8_t scroll_dir : 4;
    uint8_t event_dsc_cnt;
    uint8_t event_sending_cnt;  // nesting depth of dispatches on the object
} _kav_gui_obj_spec_attr_t;

struct _KavCGuiObject_t {
    KavCObject_t core;
    // While a base class's constructor or destructor runs it names that class.
    const KavCGuiObjClass_t *class_p;
    _kav_gui_obj_spec_attr_t *spec_attr;
    _kav_obj_style_t *styles;
    KavCGuiArea_t coords;  // absolute display coordinates, inclusive
    KavCGuiObjFlag_t flags;
    KavCGuiState_t state;
    uint16_t layout_inv : 1;
    uint16_t scr_layout_inv : 1;
    uint16_t skip_trans : 1;
    uint16_t style_cnt : 6;  // so at most 63 style entries
    uint16_t h_layout : 1;
    uint16_t w_layout : 1;
};

typedef void (*KavCGuiObjClassCtorCb_t)(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
typedef void (*KavCGuiObjClassEventCb_t)(const KavCGuiObjClass_t *class_p, KavCGuiEvent_t *e);

// editable and group_def: 0 inherits from the base class, 1 yes, 2 no.
enum : uint8_t { KAV_GUI_OBJ_CLASS_INHERIT = 0, KAV_GUI_OBJ_CLASS_TRUE = 1, KAV_GUI_OBJ_CLASS_FALSE = 2 };

struct _KavCGuiObjClass_t {
    const KavCGuiObjClass_t *base_class;
    const KavCObject_class_t *core_class_p;  // null inherits
    KavCGuiObjClassCtorCb_t gui_constructor_cb;
    KavCGuiObjClassCtorCb_t gui_destructor_cb;
    KavCGuiObjClassEventCb_t gui_event_cb;
    KavCGuiCoord_t width_def;
    KavCGuiCoord_t height_def;
    uint32_t editable : 2;
    uint32_t group_def : 2;
    uint32_t instance_size : 16;  // bytes; 0 inherits
};

void kav_gui_obj_allocate_spec_attr(KavCGuiObject_t *obj);  // leaves it null when memory runs out

// The core object behind a GUI object and back (the core header is the
// object's first member).
inline KavCObject_t *kav_gui_obj_core(KavCGuiObject_t *obj) { return obj != nullptr ? &obj->core : nullptr; }
inline KavCGuiObject_t *kav_gui_obj_from_core(KavCObject_t *core) {
    return reinterpret_cast<KavCGuiObject_t *>(core);
}
