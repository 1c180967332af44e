// kavCGui/widget/dropdown/KavCGuiDropdown.h
#pragma once
#include "kavCGui/core/KavCGuiObject.h"

#include <cstdint>

// The drop-down: shows the committed option (or a fixed text) with a
// symbol; a click opens a list of every option on its screen's top, placed
// below, above, left or right of it and kept inside the display. Options are
// one text, one option per line. While the list is open keys move the
// selection; only a release in the list or of the drop-down commits it.

#define KAV_DROPDOWN_POS_LAST 0xFFFFu

typedef struct KavCGuiDropdown_t {
    KavCGuiObject_t obj;
    KavCGuiObject_t *list;  // the pop-up list, owned
    const char *text;       // fixed text shown instead of the option; the caller's
    const void *symbol;     // image source of the symbol; null: none
    char *options;          // "\n"-separated; null: none
    uint16_t option_cnt;
    uint16_t sel_opt_id;       // selected (moves while the list is open)
    uint16_t sel_opt_id_orig;  // committed: reported and shown
    uint16_t pr_opt_id;        // option under a press in the list; 0xFFFF none
    uint8_t dir : 4;
    uint8_t static_txt : 1;
    uint8_t selected_highlight : 1;
} KavCGuiDropdown_t;

typedef struct KavCGuiDropdownList_t {
    KavCGuiObject_t obj;
    KavCGuiObject_t *dropdown;
} KavCGuiDropdownList_t;

extern const KavCGuiObjClass_t kav_gui_dropdown_class;
extern const KavCGuiObjClass_t kav_gui_dropdownlist_class;

KavCGuiObject_t *kav_dropdown_create(KavCGuiObject_t *parent);  // null without memory
void kav_dropdown_constructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_dropdown_destructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_dropdown_event(const KavCGuiObjClass_t *class_p, KavCGuiEvent_t *e);
void kav_dropdownlist_constructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_dropdownlist_destructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_dropdown_list_event(const KavCGuiObjClass_t *class_p, KavCGuiEvent_t *e);

void kav_dropdown_set_text(KavCGuiObject_t *obj, const char *text);  // not copied
// Copies the options; without memory the drop-down is left without options.
void kav_dropdown_set_options(KavCGuiObject_t *obj, const char *options);
void kav_dropdown_set_options_static(KavCGuiObject_t *obj, const char *options);  // the caller keeps them alive
// Inserts before option `pos`; KAV_DROPDOWN_POS_LAST or a pos at or past the
// count appends. Without memory nothing changes.
void kav_dropdown_add_option(KavCGuiObject_t *obj, const char *option, uint32_t pos);
void kav_dropdown_clear_options(KavCGuiObject_t *obj);
void kav_dropdown_set_selected(KavCGuiObject_t *obj, uint16_t sel_opt);
void kav_dropdown_set_dir(KavCGuiObject_t *obj, KavCGuiDir_t dir);
void kav_dropdown_set_symbol(KavCGuiObject_t *obj, const void *symbol);
void kav_dropdown_set_selected_highlight(KavCGuiObject_t *obj, bool en);

void kav_dropdown_open(KavCGuiObject_t *obj);
void kav_dropdown_close(KavCGuiObject_t *obj);
bool kav_dropdown_is_open(const KavCGuiObject_t *obj);

KavCGuiObject_t *kav_dropdown_get_list(const KavCGuiObject_t *obj);
const char *kav_dropdown_get_text(const KavCGuiObject_t *obj);
const char *kav_dropdown_get_options(const KavCGuiObject_t *obj);  // "" when there are none
uint16_t kav_dropdown_get_selected(const KavCGuiObject_t *obj);
uint16_t kav_dropdown_get_option_cnt(const KavCGuiObject_t *obj);
// The committed option, at most size - 1 bytes and terminated; empty
// without options; nothing is written for size 0.
void kav_dropdown_get_selected_str(const KavCGuiObject_t *obj, char *buf, uint32_t size);
const void *kav_dropdown_get_symbol(const KavCGuiObject_t *obj);
bool kav_dropdown_get_selected_highlight(const KavCGuiObject_t *obj);
KavCGuiDir_t kav_dropdown_get_dir(const KavCGuiObject_t *obj);
