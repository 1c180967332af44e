// kavCGui/extra/layouts/flex/KavCGuiFlex.h
#pragma once
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/util/KavCGuiStyle.h"

#include <cstdint>

// The flex layout: a container's children in rows or columns (tracks),
// optionally wrapped, reversed, spread along and across the tracks, and
// grown into the free space in proportion to their grow values. Driven by
// five custom style properties registered at start-up. GUI thread only.

typedef uint8_t KavCGuiFlexFlow_t;
enum : uint8_t {
    KAV_FLEX_FLOW_ROW = 0,
    KAV_FLEX_FLOW_COLUMN = 1,
    KAV_FLEX_FLOW_ROW_WRAP = 4,
    KAV_FLEX_FLOW_ROW_REVERSE = 8,
    KAV_FLEX_FLOW_ROW_WRAP_REVERSE = 12,
    KAV_FLEX_FLOW_COLUMN_WRAP = 5,
    KAV_FLEX_FLOW_COLUMN_REVERSE = 9,
    KAV_FLEX_FLOW_COLUMN_WRAP_REVERSE = 13,
};

typedef uint8_t KavCGuiFlexAlign_t;
enum : uint8_t {
    KAV_FLEX_ALIGN_START = 0,
    KAV_FLEX_ALIGN_END = 1,
    KAV_FLEX_ALIGN_CENTER = 2,
    KAV_FLEX_ALIGN_SPACE_EVENLY = 3,
    KAV_FLEX_ALIGN_SPACE_AROUND = 4,
    KAV_FLEX_ALIGN_SPACE_BETWEEN = 5,
};

// The property identifiers (0 until kav_flex_init registered them).
extern KavCGuiStyleProp_t KAV_STYLE_FLEX_FLOW;
extern KavCGuiStyleProp_t KAV_STYLE_FLEX_MAIN_PLACE;
extern KavCGuiStyleProp_t KAV_STYLE_FLEX_CROSS_PLACE;
extern KavCGuiStyleProp_t KAV_STYLE_FLEX_TRACK_PLACE;
extern KavCGuiStyleProp_t KAV_STYLE_FLEX_GROW;

void kav_flex_init(void);

void kav_obj_set_flex_flow(KavCGuiObject_t *obj, KavCGuiFlexFlow_t flow);
void kav_obj_set_flex_align(KavCGuiObject_t *obj, KavCGuiFlexAlign_t main_place, KavCGuiFlexAlign_t cross_place,
                            KavCGuiFlexAlign_t track_place);
void kav_obj_set_flex_grow(KavCGuiObject_t *obj, uint8_t grow);

void kav_style_set_flex_flow(KavCGuiStyle_t *style, KavCGuiFlexFlow_t value);
void kav_style_set_flex_main_place(KavCGuiStyle_t *style, KavCGuiFlexAlign_t value);
void kav_style_set_flex_cross_place(KavCGuiStyle_t *style, KavCGuiFlexAlign_t value);
void kav_style_set_flex_track_place(KavCGuiStyle_t *style, KavCGuiFlexAlign_t value);
void kav_style_set_flex_grow(KavCGuiStyle_t *style, uint8_t value);

void kav_obj_set_style_flex_flow(KavCGuiObject_t *obj, KavCGuiFlexFlow_t value, KavCGuiStyleSelector_t selector);
void kav_obj_set_style_flex_main_place(KavCGuiObject_t *obj, KavCGuiFlexAlign_t value, KavCGuiStyleSelector_t selector);
void kav_obj_set_style_flex_cross_place(KavCGuiObject_t *obj, KavCGuiFlexAlign_t value, KavCGuiStyleSelector_t selector);
void kav_obj_set_style_flex_track_place(KavCGuiObject_t *obj, KavCGuiFlexAlign_t value, KavCGuiStyleSelector_t selector);
void kav_obj_set_style_flex_grow(KavCGuiObject_t *obj, uint8_t value, KavCGuiStyleSelector_t selector);

// The layout callback.
void flex_update(KavCGuiObject_t *cont, void *user_data);
