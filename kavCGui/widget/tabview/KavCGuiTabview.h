// kavCGui/widget/tabview/KavCGuiTabview.h
#pragma once
#include "kavCGui/core/KavCGuiObject.h"

#include <cstdint>

// The tab view: one page at a time out of several, with a bar of tab
// buttons on one side. Child 0 is a button matrix with one checkable button
// per tab, child 1 a horizontally scrolling content container that holds
// one full-size page per tab, snapped so that one page is in view. Choosing
// a tab scrolls to its page; swiping the content to another page selects
// its tab and sends KAV_EVENT_VALUE_CHANGED (no parameter) to the tab view,
// which also sees the tab buttons' own value-changed event bubble up.
// GUI thread only.

typedef struct KavCGuiTabview_t {
    KavCGuiObject_t obj;
    const char **map;  // the tab buttons' map; the names are owned copies
    uint16_t tab_cnt;
    uint16_t tab_cur;  // 0xFFFF before the first tab
    uint8_t tab_pos;   // side of the buttons: 1 left, 2 right, 4 top, 8 bottom
} KavCGuiTabview_t;

extern const KavCGuiObjClass_t kav_tabview_class;

// A position other than 1, 2, 4 and 8 lays no flow and keeps its map as
// the top does. Null without memory.
KavCGuiObject_t *kav_tabview_create(KavCGuiObject_t *parent, uint8_t tab_pos, KavCGuiCoord_t tab_size);
void kav_tabview_constructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_tabview_destructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_tabview_event(const KavCGuiObjClass_t *class_p, KavCGuiEvent_t *e);

// The new page, null when memory runs out (then nothing was added).
KavCGuiObject_t *kav_tabview_add_tab(KavCGuiObject_t *obj, const char *name);
// Shows tab id (the last one for an id beyond it).
void kav_tabview_set_act(KavCGuiObject_t *obj, uint32_t id, bool anim_en);
uint16_t kav_tabview_get_tab_act(const KavCGuiObject_t *obj);
KavCGuiObject_t *kav_tabview_get_content(const KavCGuiObject_t *obj);
KavCGuiObject_t *kav_tabview_get_tab_btns(const KavCGuiObject_t *obj);
