// kavCGui/widget/menu/KavCGuiMenu.h
#pragma once
#include "kavCCoreLib/collection/KavCLinkList.h"
#include "kavCGui/core/KavCGuiObject.h"

#include <cstdint>

// The menu: a page navigator. A main area with a header (back button and
// title) shows one page at a time, an optional sidebar shows another, and a
// history of visited main pages lets the back button walk back. Any object
// can be made a link to a page. Pages not on show wait in a hidden storage.

typedef uint8_t KavCGuiMenuModeHeader_t;
enum : uint8_t {
    KAV_MENU_HEADER_TOP_FIXED = 0,    // header on top, the page grows to fill
    KAV_MENU_HEADER_TOP_UNFIXED = 1,  // header on top, the page keeps its height
    KAV_MENU_HEADER_BOTTOM_FIXED = 2, // header at the bottom, the page grows
};

typedef struct KavCGuiMenu_t {
    KavCGuiObject_t obj;
    KavCGuiObject_t *storage;
    KavCGuiObject_t *main;
    KavCGuiObject_t *main_page;
    KavCGuiObject_t *main_header;
    KavCGuiObject_t *main_header_back_btn;
    KavCGuiObject_t *main_header_title;
    KavCGuiObject_t *sidebar;
    KavCGuiObject_t *sidebar_page;
    KavCGuiObject_t *sidebar_header;
    KavCGuiObject_t *sidebar_header_back_btn;
    KavCGuiObject_t *sidebar_header_title;
    KavCGuiObject_t *selected_tab;
    KavCLinkList_t history_ll;  // page pointers, newest at the head
    KavCLinkList_t link_ll;     // the load-page links made through this menu
    uint8_t cur_depth;          // history entries, saturating at 255
    uint8_t prev_depth;         // cur_depth at the last back-button click
    uint8_t sidebar_generated : 1;
    uint8_t mode_header : 2;
    uint8_t mode_root_back_btn : 1;
} KavCGuiMenu_t;

typedef struct KavCGuiMenuPage_t {
    KavCGuiObject_t obj;
    char *title;  // owned copy, or null
} KavCGuiMenuPage_t;

extern const KavCGuiObjClass_t kav_menu_class;
extern const KavCGuiObjClass_t kav_menu_page_class;
extern const KavCGuiObjClass_t kav_menu_cont_class;
extern const KavCGuiObjClass_t kav_menu_section_class;
extern const KavCGuiObjClass_t kav_menu_separator_class;
extern const KavCGuiObjClass_t kav_menu_main_cont_class;
extern const KavCGuiObjClass_t kav_menu_main_header_cont_class;
extern const KavCGuiObjClass_t kav_menu_sidebar_cont_class;
extern const KavCGuiObjClass_t kav_menu_sidebar_header_cont_class;

KavCGuiObject_t *kav_menu_create(KavCGuiObject_t *parent);  // null without memory
// A page parked in the menu's storage; null when it or its title's copy
// cannot be made.
KavCGuiObject_t *kav_menu_page_create(KavCGuiObject_t *menu, const char *title);
KavCGuiObject_t *kav_menu_cont_create(KavCGuiObject_t *parent);
KavCGuiObject_t *kav_menu_section_create(KavCGuiObject_t *parent);
KavCGuiObject_t *kav_menu_separator_create(KavCGuiObject_t *parent);

// Shows a page in main and records it in the history; null empties the
// history. Without memory for the history entry nothing changes.
void kav_menu_set_page(KavCGuiObject_t *menu, KavCGuiObject_t *page);
void kav_menu_set_sidebar_page(KavCGuiObject_t *menu, KavCGuiObject_t *page);
void kav_menu_set_mode_header(KavCGuiObject_t *menu, KavCGuiMenuModeHeader_t mode);
void kav_menu_set_mode_root_back_btn(KavCGuiObject_t *menu, bool on);
// Makes obj a link to page, replacing an earlier link of obj; without memory
// the earlier link stays.
void kav_menu_set_load_page_event(KavCGuiObject_t *menu, KavCGuiObject_t *obj, KavCGuiObject_t *page);
void kav_menu_clear_history(KavCGuiObject_t *menu);
bool kav_menu_back_btn_is_root(const KavCGuiObject_t *menu, const KavCGuiObject_t *obj);

KavCGuiObject_t *kav_menu_get_cur_main_page(const KavCGuiObject_t *menu);
KavCGuiObject_t *kav_menu_get_cur_sidebar_page(const KavCGuiObject_t *menu);
KavCGuiObject_t *kav_menu_get_main_header(const KavCGuiObject_t *menu);
KavCGuiObject_t *kav_menu_get_main_header_back_btn(const KavCGuiObject_t *menu);
KavCGuiObject_t *kav_menu_get_sidebar_header(const KavCGuiObject_t *menu);
KavCGuiObject_t *kav_menu_get_sidebar_header_back_btn(const KavCGuiObject_t *menu);
uint8_t kav_menu_get_cur_depth(const KavCGuiObject_t *menu);
