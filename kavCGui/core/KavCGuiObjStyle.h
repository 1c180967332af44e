// kavCGui/core/KavCGuiObjStyle.h
#pragma once
#include "kavCGui/core/KavCGuiObject.h"
#include "kavCGui/util/KavCGuiAnim.h"
#include "kavCGui/util/KavCGuiStyle.h"

#include <cstdint>

// Styles of objects: each object keeps an ordered list of entries (transition
// styles newest first, then local styles in order of creation, then shared
// styles newest first), each entry a style for a part and a set of states.
// Lookup resolves a property for an object, part and the object's state with
// inheritance and defaults; changes refresh the object; state changes run
// transitions. GUI thread only.

typedef uint32_t KavCGuiStyleSelector_t;  // part in bits 16..23, state in bits 0..15

typedef uint32_t KavCGuiPart_t;
enum : uint32_t {
    KAV_GUI_PART_MAIN = 0,
    KAV_GUI_PART_SCROLLBAR = 0x10000,
    KAV_GUI_PART_INDICATOR = 0x20000,
    KAV_GUI_PART_KNOB = 0x30000,
    KAV_GUI_PART_SELECTED = 0x40000,
    KAV_GUI_PART_ITEMS = 0x50000,
    KAV_GUI_PART_TICKS = 0x60000,
    KAV_GUI_PART_CURSOR = 0x70000,
    KAV_GUI_PART_CUSTOM_FIRST = 0x80000,
    KAV_GUI_PART_ANY = 0xF0000,
};

// Every part and every state, in removal and refresh calls.
enum : uint32_t { KAV_GUI_SELECTOR_ANY = 0xFFFFF };

// An object holds at most this many style entries (the count has six bits);
// adding one more is refused.
enum : uint32_t { KAV_OBJ_STYLE_MAX_ENTRIES = 63 };

struct _kav_obj_style_t {
    KavCGuiStyle_t *style;
    uint32_t selector : 24;
    uint32_t is_local : 1;
    uint32_t is_trans : 1;
};

typedef struct KavCGuiStyleTransitionDsc_t {
    const uint32_t *props;  // closed by 0
    KavCGuiAnimPathCb_t path_cb;
    uint32_t time;   // only the low 16 bits take effect
    uint32_t delay;  // only the low 16 bits take effect
} KavCGuiStyleTransitionDsc_t;

typedef struct _KavCGuiColorFilterDsc_t KavCGuiColorFilterDsc_t;
typedef KavCGuiColor_t (*KavCGuiColorFilterCb_t)(const KavCGuiColorFilterDsc_t *dsc, KavCGuiColor_t color,
                                                 KavCGuiOpa_t opa);
struct _KavCGuiColorFilterDsc_t {
    KavCGuiColorFilterCb_t filter_cb;
    void *user_data;
};

// A transition that runs, one per animating property.
typedef struct _kav_obj_style_trans_t {
    KavCGuiObject_t *obj;
    uint32_t prop;
    KavCGuiStyleSelector_t selector;  // the part alone
    KavCGuiStyleValue_t start_value;
    KavCGuiStyleValue_t end_value;
} _kav_obj_style_trans_t;

// A transition candidate collected by a state change.
typedef struct _kav_obj_style_trans_dsc_t {
    uint32_t time;
    uint32_t delay;
    KavCGuiStyleSelector_t selector;
    uint32_t prop;
    KavCGuiAnimPathCb_t path_cb;
} _kav_obj_style_trans_dsc_t;

inline KavCGuiPart_t kav_obj_style_get_selector_part(KavCGuiStyleSelector_t selector) { return selector & 0xFF0000u; }
inline KavCGuiState_t kav_obj_style_get_selector_state(KavCGuiStyleSelector_t selector) {
    return static_cast<KavCGuiState_t>(selector & 0xFFFFu);
}

void _kav_obj_style_init(void);
void _kav_obj_style_deinit(void);  // frees every running transition record (GUI shut-down)

void kavCGuiObject_addStyle(KavCGuiObject_t *obj, KavCGuiStyle_t *style, KavCGuiStyleSelector_t selector);
void kav_obj_remove_style(KavCGuiObject_t *obj, KavCGuiStyle_t *style, KavCGuiStyleSelector_t selector);
KavCGuiStyleValue_t kav_obj_get_style_prop(const KavCGuiObject_t *obj, KavCGuiPart_t part, KavCGuiStyleProp_t prop);
void kav_obj_set_local_style_prop(KavCGuiObject_t *obj, KavCGuiStyleProp_t prop, KavCGuiStyleValue_t value,
                                  KavCGuiStyleSelector_t selector);
bool kav_obj_get_local_style_prop(const KavCGuiObject_t *obj, KavCGuiStyleProp_t prop, KavCGuiStyleValue_t *value,
                                  KavCGuiStyleSelector_t selector);
bool kav_obj_remove_local_style_prop(KavCGuiObject_t *obj, KavCGuiStyleProp_t prop, KavCGuiStyleSelector_t selector);
void kav_obj_refresh_style(KavCGuiObject_t *obj, KavCGuiStyleSelector_t selector, KavCGuiStyleProp_t prop);
void kav_obj_enable_style_refresh(bool en);
bool _kav_obj_style_refresh_enabled(void);
void kav_obj_report_style_change(KavCGuiStyle_t *style);
uint8_t _kav_obj_style_state_compare(KavCGuiObject_t *obj, KavCGuiState_t state1, KavCGuiState_t state2);
void _kav_obj_style_create_transition(KavCGuiObject_t *obj, KavCGuiPart_t part, KavCGuiState_t prev_state,
                                      KavCGuiState_t new_state, const _kav_obj_style_trans_dsc_t *tr);
KavCGuiColor_t _kav_obj_style_apply_color_filter(const KavCGuiObject_t *obj, KavCGuiPart_t part, KavCGuiColor_t color);
void kav_obj_fade_in(KavCGuiObject_t *obj, uint32_t time, uint32_t delay);
void kav_obj_fade_out(KavCGuiObject_t *obj, uint32_t time, uint32_t delay);
void kav_style_transition_dsc_init(KavCGuiStyleTransitionDsc_t *tr, const uint32_t props[],
                                   KavCGuiAnimPathCb_t path_cb, uint32_t time, uint32_t delay);
// Running transition records (for tests and the shut-down).
uint32_t _kav_obj_style_trans_count(void);

// Typed readers of resolved values.
inline KavCGuiCoord_t kav_obj_get_style_coord(const KavCGuiObject_t *obj, KavCGuiPart_t part, KavCGuiStyleProp_t p) {
    return static_cast<KavCGuiCoord_t>(kav_obj_get_style_prop(obj, part, p).num);
}

// Local-style setters: kav_obj_set_style_<name>(obj, value, selector) for
// every built-in property.
#define KAV_STYLE_PROP(id, NAME, name, kind, flags, def) \
    void kav_obj_set_style_##name(KavCGuiObject_t *obj, KAV_STYLE_ARG_##kind value, KavCGuiStyleSelector_t selector);
#define KAV_STYLE_DEFAULT_FONT 0
#include "kavCGui/util/KavCGuiStyleProps.inc"
#undef KAV_STYLE_DEFAULT_FONT
#undef KAV_STYLE_PROP
