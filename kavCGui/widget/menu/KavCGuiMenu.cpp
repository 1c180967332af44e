// kavCGui/widget/menu/KavCGuiMenu.cpp
#include "kavCGui/widget/menu/KavCGuiMenu.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/extra/layouts/flex/KavCGuiFlex.h"
#include "kavCGui/widget/button/KavCGuiButton.h"
#include "kavCGui/widget/img/KavCGuiImg.h"
#include "kavCGui/widget/label/KavCGuiLabel.h"

#include <algorithm>
#include <cstring>

namespace {

// Shows one page at a time in a main area, optionally beside a sidebar page, and keeps a history
// for going back. Pages that are not on show wait in a hidden storage child, so showing a page
// means changing its parent. The history head is the page on show, and its length gives the depth
// that decides whether the back button appears. Page changes, back clicks and most setting changes
// pass through showPage, which moves pages, updates buttons and sends the value-changed event that
// refreshes the titles. Links from clickable objects to pages are separate records tied to menu,
// page and object.
constexpr KavCGuiCoord_t kPct100 = 0x2000 | 100;
// As with kPct100, the percentage is combined with the 0x2000 bit, so it must not be added to or
// scaled like a plain coordinate.
constexpr KavCGuiCoord_t kPct30 = 0x2000 | 30;
// The symbol font's chevron left, U+F053.
const char kChevronLeft[] = "\xEF\x81\x93";

// One step of the history, owned by the history list. The page pointer is not owned, so a page's
// destructor takes its entries out.
struct HistoryEntry {
    KavCGuiObject_t *page;
};

// A load-page link, a node of its menu's link list while both the menu and
// the page live. The linked object's DELETE handler frees it; a link whose
// menu or page goes first is cut loose (menu null) and does nothing.
struct LinkRecord {
    KavCGuiObject_t *menu;
    KavCGuiObject_t *page;
};

KavCGuiMenu_t *asMenu(KavCGuiObject_t *obj) { return reinterpret_cast<KavCGuiMenu_t *>(obj); }
const KavCGuiMenu_t *asMenu(const KavCGuiObject_t *obj) { return reinterpret_cast<const KavCGuiMenu_t *>(obj); }
KavCGuiMenuPage_t *asPage(KavCGuiObject_t *obj) { return reinterpret_cast<KavCGuiMenuPage_t *>(obj); }

bool isMenu(const KavCGuiObject_t *obj) { return obj != nullptr && kav_gui_obj_check_type(obj, &kav_menu_class); }
bool isPage(const KavCGuiObject_t *obj) { return obj != nullptr && kav_gui_obj_check_type(obj, &kav_menu_page_class); }

// Only unlinks the record and leaves its memory alone, because the linked object's callbacks still
// hold it as user data. The null menu marks it as already cut, which makes a second call harmless
// and turns a later click into a no-op.
void cutLink(LinkRecord *rec) {
    if (rec->menu == nullptr) return;
    _KavCLinkList_remove(&asMenu(rec->menu)->link_ll, rec);
    rec->menu = nullptr;
    rec->page = nullptr;
}

void freeLink(LinkRecord *rec) {
    cutLink(rec);
    kav_mem_free(rec);
}

// Cuts the links of a menu that goes, or (page non-null) those to a page
// that goes.
void cutLinks(KavCGuiMenu_t *m, const KavCGuiObject_t *page) {
    void *n = _KavCLinkList_get_head(&m->link_ll);
    while (n != nullptr) {
        // The successor is read first, because cutting takes the current node out of the list.
        void *next = _KavCLinkList_get_next(&m->link_ll, n);
        auto *rec = static_cast<LinkRecord *>(n);
        if (page == nullptr || rec->page == page) cutLink(rec);
        n = next;
    }
}

KavCGuiObject_t *createOf(const KavCGuiObjClass_t *cls, KavCGuiObject_t *parent) {
    KavCGuiObject_t *obj = kav_gui_obj_class_create_obj(cls, parent);
    if (obj != nullptr) kav_gui_obj_class_init_obj(obj);
    return obj;
}

void syncDepth(KavCGuiMenu_t *m) {
    // The depth is an 8-bit field, so 300 entries read as 255 instead of wrapping to 44.
    m->cur_depth = static_cast<uint8_t>(std::min<uint32_t>(_KavCLinkList_get_len(&m->history_ll), 255));
}

KavCGuiObject_t *historyHead(const KavCGuiMenu_t *m) {
    const auto *e = static_cast<const HistoryEntry *>(_KavCLinkList_get_head(&m->history_ll));
    return e != nullptr ? e->page : nullptr;
}

// The list's remove call only unlinks the node, so it is freed separately. The depth follows at
// once, as the callers decide on buttons from it.
void dropHistoryHead(KavCGuiMenu_t *m) {
    void *head = _KavCLinkList_get_head(&m->history_ll);
    if (head == nullptr) return;
    _KavCLinkList_remove(&m->history_ll, head);
    kav_mem_free(head);
    syncDepth(m);
}

// Hidden and clickable are switched together, so a hidden back button does not stay clickable. A
// null object is accepted, which lets a header work without its button.
void showOrHide(KavCGuiObject_t *obj, bool show) {
    if (obj == nullptr) return;
    if (show) {
        kav_gui_obj_clear_flag(obj, KAV_GUI_OBJ_FLAG_HIDDEN);
        kav_gui_obj_add_flag(obj, KAV_GUI_OBJ_FLAG_CLICKABLE);
    } else {
        kav_gui_obj_add_flag(obj, KAV_GUI_OBJ_FLAG_HIDDEN);
        kav_gui_obj_clear_flag(obj, KAV_GUI_OBJ_FLAG_CLICKABLE);
    }
}

// Orders header and page within their column and sizes them. The page must already be a child of
// that column, since the index of the header counts its siblings.
void refreshHeader(KavCGuiMenu_t *m, KavCGuiObject_t *header, KavCGuiObject_t *page, bool updateLayout) {
    if (header == nullptr || page == nullptr) return;
    switch (m->mode_header) {
    case KAV_MENU_HEADER_TOP_UNFIXED:
        kav_gui_obj_move_to_index(header, 0);
        // Without growth the page keeps its own height and the column scrolls header and page
        // together. With growth 1 the page fills what the header leaves.
        kav_obj_set_flex_grow(page, 0);
        break;
    case KAV_MENU_HEADER_BOTTOM_FIXED:
        // Header and page are the two children, so index 1 puts the header below the page.
        kav_gui_obj_move_to_index(header, 1);
        kav_obj_set_flex_grow(page, 1);
        break;
    default:
        kav_gui_obj_move_to_index(header, 0);
        kav_obj_set_flex_grow(page, 1);
        break;
    }
    kav_gui_obj_refr_size(header);
    kav_gui_obj_refr_size(page);
    if (updateLayout) kav_gui_obj_update_layout(header);
    // A header whose button and title are both hidden has no content height and is hidden too. The
    // check comes after the optional layout update, so that it sees current heights.
    if (kav_gui_obj_get_content_height(header) == 0)
        kav_gui_obj_add_flag(header, KAV_GUI_OBJ_FLAG_HIDDEN);
    else
        kav_gui_obj_clear_flag(header, KAV_GUI_OBJ_FLAG_HIDDEN);
}

// Declared early because the button is built before showPage, which the handler needs, is defined.
void kav_menu_back_event_cb(KavCGuiEvent_t *e);

// A header's back button: a button with the chevron image.
KavCGuiObject_t *makeBackButton(KavCGuiObject_t *menu, KavCGuiObject_t *header) {
    KavCGuiObject_t *btn = kav_btn_create(header);
    if (btn == nullptr) return nullptr;
    // The menu travels as user data, so the handler need not search the parents. The bubble flag
    // below also passes the click up through the header and its container to handlers on the menu.
    kav_gui_obj_add_event_cb(btn, kav_menu_back_event_cb, KAV_EVENT_CLICKED, menu);
    kav_gui_obj_add_flag(btn, KAV_GUI_OBJ_FLAG_EVENT_BUBBLE);
    kav_obj_set_flex_flow(btn, KAV_FLEX_FLOW_ROW);
    KavCGuiObject_t *img = kav_img_create(btn);
    if (img != nullptr) kav_img_set_src(img, kChevronLeft);
    return btn;
}

// Shared by the main and sidebar headers. It takes no clicks itself but passes on the events of
// its children.
KavCGuiObject_t *makeHeader(const KavCGuiObjClass_t *cls, KavCGuiObject_t *parent) {
    KavCGuiObject_t *header = createOf(cls, parent);
    if (header == nullptr) return nullptr;
    kav_gui_obj_set_size(header, kPct100, KAV_SIZE_CONTENT);
    kav_obj_set_flex_flow(header, KAV_FLEX_FLOW_ROW);
    kav_obj_set_flex_align(header, KAV_FLEX_ALIGN_START, KAV_FLEX_ALIGN_CENTER, KAV_FLEX_ALIGN_CENTER);
    kav_gui_obj_clear_flag(header, KAV_GUI_OBJ_FLAG_CLICKABLE);
    kav_gui_obj_add_flag(header, KAV_GUI_OBJ_FLAG_EVENT_BUBBLE);
    return header;
}

KavCGuiObject_t *makeTitle(KavCGuiObject_t *header) {
    KavCGuiObject_t *title = kav_label_create(header);
    // Stays hidden until setTitle finds a page with a title, so an untitled page adds no height to
    // the header.
    if (title != nullptr) kav_gui_obj_add_flag(title, KAV_GUI_OBJ_FLAG_HIDDEN);
    return title;
}

void setTitle(KavCGuiObject_t *label, KavCGuiObject_t *page) {
    if (label == nullptr) return;
    const char *title = page != nullptr ? asPage(page)->title : nullptr;
    if (title != nullptr) {
        kav_label_set_text(label, title);
        kav_gui_obj_clear_flag(label, KAV_GUI_OBJ_FLAG_HIDDEN);
    } else {
        kav_gui_obj_add_flag(label, KAV_GUI_OBJ_FLAG_HIDDEN);
    }
}

void kav_menu_value_changed_event_cb(KavCGuiEvent_t *e) {
    auto *menu = static_cast<KavCGuiObject_t *>(kav_gui_event_get_user_data(e));
    if (kav_gui_event_get_target(e) != menu) return;  // a value change bubbling up from a page
    KavCGuiMenu_t *m = asMenu(menu);
    setTitle(m->main_header_title, m->main_page);
    setTitle(m->sidebar_header_title, m->sidebar_page);
}

// Shows a page in main; `push` records it in the history first.
void showPage(KavCGuiObject_t *menu, KavCGuiObject_t *page, bool push) {
    KavCGuiMenu_t *m = asMenu(menu);
    if (page != nullptr && push) {
        auto *entry = static_cast<HistoryEntry *>(_KavCLinkList_ins_head(&m->history_ll));
        if (entry == nullptr) return;
        entry->page = page;
    }
    // The old page leaves before the new one enters. When both are the same page, it ends up in
    // main again.
    if (m->main_page != nullptr) kav_gui_obj_set_parent(m->main_page, m->storage);
    if (page != nullptr) {
        syncDepth(m);
        kav_gui_obj_set_parent(page, m->main);
    } else {
        // Showing no page also empties the history, so the depth becomes 0 and there is nothing to
        // go back to.
        _KavCLinkList_clear(&m->history_ll);
        syncDepth(m);
    }
    m->main_page = page;

    // A tab counts as checked only while a sidebar page exists. Without one the mark is removed,
    // though the selection itself is kept.
    if (m->selected_tab != nullptr) {
        if (m->sidebar_page != nullptr)
            kav_gui_obj_add_state(m->selected_tab, KAV_STATE_CHECKED);
        else
            kav_gui_obj_clear_state(m->selected_tab, KAV_STATE_CHECKED);
    }
    // With a sidebar page, the root back button belongs to the sidebar header and the main one
    // needs a depth of 2. Without one, the main button serves both purposes.
    if (m->sidebar_page != nullptr) {
        if (m->sidebar_generated) showOrHide(m->sidebar_header_back_btn, m->mode_root_back_btn != 0);
        showOrHide(m->main_header_back_btn, m->cur_depth >= 2);
    } else {
        showOrHide(m->main_header_back_btn, m->cur_depth >= 2 || m->mode_root_back_btn != 0);
    }
    // The titles are set by the menu's own handler during this event, so the header is measured
    // afterwards. A handler may have deleted the menu, so on any result but OK the menu is not
    // touched again.
    if (kav_gui_event_send(menu, KAV_EVENT_VALUE_CHANGED, nullptr) != KAV_RES_OK) return;
    refreshHeader(m, m->main_header, m->main_page, true);
}

void kav_menu_back_event_cb(KavCGuiEvent_t *e) {
    if (kav_gui_event_get_code(e) != KAV_EVENT_CLICKED) return;
    KavCGuiObject_t *btn = kav_gui_event_get_current_target(e);
    auto *menu = static_cast<KavCGuiObject_t *>(kav_gui_event_get_user_data(e));
    if (!isMenu(menu)) return;
    KavCGuiMenu_t *m = asMenu(menu);
    if (btn == m->main_header_back_btn) {
        // Remembers the depth before the step back, so that kav_menu_back_btn_is_root can still
        // judge this click once the history is shorter. With A then B shown, the click records 2
        // and leaves a depth of 1.
        m->prev_depth = m->cur_depth;
        // At the root nothing changes here. The click still bubbles, and a handler on the menu can
        // react to it.
        if (m->prev_depth < 2) return;
        // The page on show leaves the history; the one before it shows again.
        dropHistoryHead(m);
        showPage(menu, historyHead(m), false);
    } else if (btn == m->sidebar_header_back_btn) {
        // The sidebar button changes no page. It records the depth and leaves the reaction to
        // handlers on the menu.
        m->prev_depth = m->cur_depth;
    }
}

// Runs when the linked object is deleted and ends the record's life. The selected tab is cleared
// first, because freeLink resets the menu pointer that this needs.
void kav_menu_obj_del_event_cb(KavCGuiEvent_t *e) {
    auto *rec = static_cast<LinkRecord *>(kav_gui_event_get_user_data(e));
    if (rec == nullptr) return;
    KavCGuiObject_t *obj = kav_gui_event_get_current_target(e);
    if (rec->menu != nullptr && asMenu(rec->menu)->selected_tab == obj) asMenu(rec->menu)->selected_tab = nullptr;
    freeLink(rec);
}

void kav_menu_load_page_event_cb(KavCGuiEvent_t *e) {
    auto *rec = static_cast<LinkRecord *>(kav_gui_event_get_user_data(e));
    KavCGuiObject_t *obj = kav_gui_event_get_current_target(e);
    if (rec == nullptr || rec->menu == nullptr) return;
    KavCGuiObject_t *menu = rec->menu;
    KavCGuiMenu_t *m = asMenu(menu);
    // Whether the clicked object is a sidebar tab is found by climbing from its parent until the
    // sidebar or the menu is reached.
    if (m->sidebar_page != nullptr) {
        bool inSidebar = false;
        for (KavCGuiObject_t *p = kav_gui_obj_get_parent(obj); p != nullptr && p != menu; p = kav_gui_obj_get_parent(p))
            if (p == m->sidebar) {
                inSidebar = true;
                break;
            }
        if (inSidebar) {
            if (m->selected_tab != nullptr && m->selected_tab != obj)
                kav_gui_obj_clear_state(m->selected_tab, KAV_STATE_CHECKED);
            // A tab starts a new path: the history is emptied, and the page set below becomes its
            // only entry at depth 1, so the main back button is hidden.
            kav_menu_clear_history(menu);
            // Must be set before the page is shown, since showPage puts the checked state on the
            // selected tab.
            m->selected_tab = obj;
        }
    }
    kav_menu_set_page(menu, rec->page);
}

// The menu a page belongs to (its storage, main or sidebar is the menu's child).
KavCGuiObject_t *menuOfPage(KavCGuiObject_t *page) {
    KavCGuiObject_t *holder = kav_gui_obj_get_parent(page);
    KavCGuiObject_t *menu = holder != nullptr ? kav_gui_obj_get_parent(holder) : nullptr;
    return isMenu(menu) ? menu : nullptr;
}

}  // namespace

// Fills a class table in field order with the plain object as base, no core class and no event
// callback, leaving the constructors, sizes and instance size to vary.
#define KAV_MENU_CLASS(NAME, CTOR, DTOR, W, H, SIZE)                                                          \
    const KavCGuiObjClass_t NAME = {&kav_gui_obj_class, nullptr, CTOR, DTOR, nullptr, W, H,                   \
                                    KAV_GUI_OBJ_CLASS_INHERIT, KAV_GUI_OBJ_CLASS_INHERIT, SIZE};

void kav_menu_constructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_menu_destructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_menu_page_constructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_menu_page_destructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_menu_cont_constructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_menu_section_constructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);

// Only the menu and the page need instances larger than a plain object. The containers and headers
// differ from each other by class address, and get their sizes when they are created.
KAV_MENU_CLASS(kav_menu_class, kav_menu_constructor, kav_menu_destructor, 195, 260, sizeof(KavCGuiMenu_t))
KAV_MENU_CLASS(kav_menu_page_class, kav_menu_page_constructor, kav_menu_page_destructor, kPct100, KAV_SIZE_CONTENT,
               sizeof(KavCGuiMenuPage_t))
KAV_MENU_CLASS(kav_menu_cont_class, kav_menu_cont_constructor, nullptr, kPct100, KAV_SIZE_CONTENT, 0)
KAV_MENU_CLASS(kav_menu_section_class, kav_menu_section_constructor, nullptr, kPct100, KAV_SIZE_CONTENT, 0)
KAV_MENU_CLASS(kav_menu_separator_class, nullptr, nullptr, KAV_SIZE_CONTENT, KAV_SIZE_CONTENT, 0)
KAV_MENU_CLASS(kav_menu_main_cont_class, nullptr, nullptr, 0, 0, 0)
KAV_MENU_CLASS(kav_menu_main_header_cont_class, nullptr, nullptr, 0, 0, 0)
KAV_MENU_CLASS(kav_menu_sidebar_cont_class, nullptr, nullptr, 0, 0, 0)
KAV_MENU_CLASS(kav_menu_sidebar_header_cont_class, nullptr, nullptr, 0, 0, 0)
#undef KAV_MENU_CLASS

void kav_menu_constructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    // All fields get a value before the first child is made, so a failed child leaves a null
    // pointer that later calls can test.
    KavCGuiMenu_t *m = asMenu(obj);
    kav_obj_set_flex_flow(obj, KAV_FLEX_FLOW_ROW);
    m->mode_header = KAV_MENU_HEADER_TOP_FIXED;
    m->mode_root_back_btn = 0;
    m->sidebar_generated = 0;
    m->cur_depth = 0;
    m->prev_depth = 0;
    _kavCLinkList_init(&m->history_ll, sizeof(HistoryEntry));
    _kavCLinkList_init(&m->link_ll, sizeof(LinkRecord));
    m->sidebar = m->sidebar_page = m->sidebar_header = nullptr;
    m->sidebar_header_back_btn = m->sidebar_header_title = nullptr;
    m->main_page = m->selected_tab = nullptr;
    m->main = m->main_header = m->main_header_back_btn = m->main_header_title = nullptr;

    // Storage becomes child 0 and main child 1. The sidebar is later moved to index 1, which
    // places it ahead of main in the row.
    m->storage = kav_gui_obj_create(obj);
    if (m->storage != nullptr) kav_gui_obj_add_flag(m->storage, KAV_GUI_OBJ_FLAG_HIDDEN);

    m->main = createOf(&kav_menu_main_cont_class, obj);
    if (m->main != nullptr) {
        kav_gui_obj_set_height(m->main, kPct100);
        kav_obj_set_flex_grow(m->main, 1);
        kav_obj_set_flex_flow(m->main, KAV_FLEX_FLOW_COLUMN);
        kav_gui_obj_add_flag(m->main, KAV_GUI_OBJ_FLAG_EVENT_BUBBLE);
        kav_gui_obj_clear_flag(m->main, KAV_GUI_OBJ_FLAG_CLICKABLE);
        m->main_header = makeHeader(&kav_menu_main_header_cont_class, m->main);
    }
    if (m->main_header != nullptr) {
        m->main_header_back_btn = makeBackButton(obj, m->main_header);
        m->main_header_title = makeTitle(m->main_header);
    }
    kav_gui_obj_add_event_cb(obj, kav_menu_value_changed_event_cb, KAV_EVENT_VALUE_CHANGED, obj);
}

void kav_menu_destructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    // Frees the history nodes, not the pages they point to.
    _KavCLinkList_clear(&asMenu(obj)->history_ll);
    // Links on objects outside the menu outlive it.
    cutLinks(asMenu(obj), nullptr);
}

void kav_menu_page_constructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    // Set here because the title is handed over only after creation, and the destructor frees
    // whatever the field holds.
    asPage(obj)->title = nullptr;
    KavCGuiObject_t *parent = kav_gui_obj_get_parent(obj);
    // A page created directly under a menu goes into its storage at once and stays out of sight
    // until it is set. Under any other parent it remains where it was made.
    if (isMenu(parent) && asMenu(parent)->storage != nullptr) kav_gui_obj_set_parent(obj, asMenu(parent)->storage);
    kav_obj_set_flex_flow(obj, KAV_FLEX_FLOW_COLUMN);
    kav_obj_set_flex_align(obj, KAV_FLEX_ALIGN_START, KAV_FLEX_ALIGN_CENTER, KAV_FLEX_ALIGN_CENTER);
    kav_gui_obj_add_flag(obj, KAV_GUI_OBJ_FLAG_EVENT_BUBBLE);
}

void kav_menu_page_destructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    // A page deleted on its own leaves no trace in its menu.
    KavCGuiObject_t *menu = menuOfPage(obj);
    if (menu != nullptr) {
        KavCGuiMenu_t *m = asMenu(menu);
        void *n = _KavCLinkList_get_head(&m->history_ll);
        // The whole list is walked, as a page can be in it more than once. With C, B, A in the
        // history, deleting B leaves C, A at depth 2, and going back from C leads to A.
        while (n != nullptr) {
            void *next = _KavCLinkList_get_next(&m->history_ll, n);
            if (static_cast<HistoryEntry *>(n)->page == obj) {
                _KavCLinkList_remove(&m->history_ll, n);
                kav_mem_free(n);
            }
            n = next;
        }
        syncDepth(m);
        // Objects linked to this page keep their handlers, but their clicks no longer do anything.
        cutLinks(m, obj);
        if (m->main_page == obj) m->main_page = nullptr;
        if (m->sidebar_page == obj) m->sidebar_page = nullptr;
    }
    kav_mem_free(asPage(obj)->title);
    asPage(obj)->title = nullptr;
}

// A row for menu content, with its children centred vertically. It takes no clicks of its own
// unless the caller makes it clickable, as kav_menu_set_load_page_event does.
void kav_menu_cont_constructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    kav_obj_set_flex_flow(obj, KAV_FLEX_FLOW_ROW);
    kav_obj_set_flex_align(obj, KAV_FLEX_ALIGN_START, KAV_FLEX_ALIGN_CENTER, KAV_FLEX_ALIGN_CENTER);
    kav_gui_obj_clear_flag(obj, KAV_GUI_OBJ_FLAG_CLICKABLE);
}

void kav_menu_section_constructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    kav_obj_set_flex_flow(obj, KAV_FLEX_FLOW_COLUMN);
    kav_gui_obj_clear_flag(obj, KAV_GUI_OBJ_FLAG_CLICKABLE);
}

KavCGuiObject_t *kav_menu_create(KavCGuiObject_t *parent) { return createOf(&kav_menu_class, parent); }

KavCGuiObject_t *kav_menu_page_create(KavCGuiObject_t *menu, const char *title) {
    if (!isMenu(menu) || asMenu(menu)->storage == nullptr) return nullptr;
    char *copy = nullptr;
    if (title != nullptr) {
        // The copy includes the terminating zero, so a title of 5 bytes takes 6. It is made before
        // the page, so that a failed allocation leaves no untitled page behind.
        const size_t n = std::strlen(title) + 1;
        copy = static_cast<char *>(kav_mem_alloc(n));
        if (copy == nullptr) return nullptr;
        std::memcpy(copy, title, n);
    }
    KavCGuiObject_t *page = createOf(&kav_menu_page_class, menu);
    if (page == nullptr) {
        kav_mem_free(copy);
        return nullptr;
    }
    // From here the page owns the copy and its destructor frees it.
    asPage(page)->title = copy;
    return page;
}

KavCGuiObject_t *kav_menu_cont_create(KavCGuiObject_t *parent) { return createOf(&kav_menu_cont_class, parent); }
KavCGuiObject_t *kav_menu_section_create(KavCGuiObject_t *parent) { return createOf(&kav_menu_section_class, parent); }
KavCGuiObject_t *kav_menu_separator_create(KavCGuiObject_t *parent) {
    return createOf(&kav_menu_separator_class, parent);
}

// Null is a valid page and empties the main area along with the history. An object of another type
// is ignored.
void kav_menu_set_page(KavCGuiObject_t *menu, KavCGuiObject_t *page) {
    if (!isMenu(menu) || (page != nullptr && !isPage(page)) || asMenu(menu)->main == nullptr) return;
    showPage(menu, page, true);
}

void kav_menu_set_sidebar_page(KavCGuiObject_t *menu, KavCGuiObject_t *page) {
    if (!isMenu(menu) || (page != nullptr && !isPage(page))) return;
    KavCGuiMenu_t *m = asMenu(menu);
    if (page != nullptr) {
        // The sidebar is built on first use and kept for later pages. The menu's fields are filled
        // in only after the parts exist, so an early return leaves the menu as it was.
        if (!m->sidebar_generated) {
            KavCGuiObject_t *sidebar = createOf(&kav_menu_sidebar_cont_class, menu);
            if (sidebar == nullptr) return;
            kav_gui_obj_move_to_index(sidebar, 1);
            kav_gui_obj_set_size(sidebar, kPct30, kPct100);
            kav_obj_set_flex_flow(sidebar, KAV_FLEX_FLOW_COLUMN);
            kav_gui_obj_add_flag(sidebar, KAV_GUI_OBJ_FLAG_EVENT_BUBBLE);
            kav_gui_obj_clear_flag(sidebar, KAV_GUI_OBJ_FLAG_CLICKABLE);
            KavCGuiObject_t *header = makeHeader(&kav_menu_sidebar_header_cont_class, sidebar);
            KavCGuiObject_t *back = header != nullptr ? makeBackButton(menu, header) : nullptr;
            KavCGuiObject_t *title = header != nullptr ? makeTitle(header) : nullptr;
            // The title is also null when the header could not be made, so one test covers both.
            if (title == nullptr) {
                kav_gui_obj_del(sidebar);  // nothing half-made
                return;
            }
            m->sidebar = sidebar;
            m->sidebar_header = header;
            m->sidebar_header_back_btn = back;
            m->sidebar_header_title = title;
            m->sidebar_generated = 1;
        }
        // The former page goes back to storage, unless it is the same page being set again.
        if (m->sidebar_page != nullptr && m->sidebar_page != page && m->storage != nullptr)
            kav_gui_obj_set_parent(m->sidebar_page, m->storage);
        kav_gui_obj_set_parent(page, m->sidebar);
        refreshHeader(m, m->sidebar_header, page, false);
    } else if (m->sidebar_generated) {
        // Moved out before the sidebar is deleted, because deleting an object takes its children
        // with it.
        if (m->sidebar_page != nullptr && m->storage != nullptr) kav_gui_obj_set_parent(m->sidebar_page, m->storage);
        KavCGuiObject_t *sidebar = m->sidebar;
        m->sidebar = m->sidebar_header = m->sidebar_header_back_btn = m->sidebar_header_title = nullptr;
        m->sidebar_generated = 0;
        if (m->selected_tab != nullptr && kav_gui_obj_get_parent(m->selected_tab) != nullptr) {
            // A tab inside the sidebar goes with it.
            for (KavCGuiObject_t *p = m->selected_tab; p != nullptr; p = kav_gui_obj_get_parent(p))
                if (p == sidebar) {
                    m->selected_tab = nullptr;
                    break;
                }
        }
        kav_gui_obj_del(sidebar);
    }
    // Must be stored before showPage runs, which reads it to choose the back buttons, the tab
    // state and the sidebar title.
    m->sidebar_page = page;
    // The page on show shows again: the back buttons and titles follow.
    showPage(menu, historyHead(m), false);
}

void kav_menu_set_mode_header(KavCGuiObject_t *menu, KavCGuiMenuModeHeader_t mode) {
    if (!isMenu(menu) || mode > KAV_MENU_HEADER_BOTTOM_FIXED) return;
    KavCGuiMenu_t *m = asMenu(menu);
    if (m->mode_header == mode) return;
    m->mode_header = mode & 0x3u;
    refreshHeader(m, m->main_header, m->main_page, true);
    if (m->sidebar_generated) refreshHeader(m, m->sidebar_header, m->sidebar_page, false);
}

void kav_menu_set_mode_root_back_btn(KavCGuiObject_t *menu, bool on) {
    if (!isMenu(menu)) return;
    KavCGuiMenu_t *m = asMenu(menu);
    if ((m->mode_root_back_btn != 0) == on) return;
    m->mode_root_back_btn = on ? 1 : 0;
    // Shows the current page again without pushing it, so the buttons change while the depth stays
    // the same.
    showPage(menu, historyHead(m), false);
}

void kav_menu_set_load_page_event(KavCGuiObject_t *menu, KavCGuiObject_t *obj, KavCGuiObject_t *page) {
    if (!isMenu(menu) || obj == nullptr) return;
    KavCGuiMenu_t *m = asMenu(menu);
    // The new record comes first: without memory the function returns with the earlier link still
    // working.
    auto *rec = static_cast<LinkRecord *>(_KavCLinkList_ins_head(&m->link_ll));
    if (rec == nullptr) return;
    rec->menu = menu;
    rec->page = page;
    // The earlier link goes directly: a DELETE event would run the user's own
    // delete handlers on a live object.
    auto *old = static_cast<LinkRecord *>(kav_gui_obj_get_event_user_data(obj, kav_menu_load_page_event_cb));
    if (old != nullptr) {
        kav_gui_obj_remove_event_cb(obj, kav_menu_load_page_event_cb);
        kav_gui_obj_remove_event_cb(obj, kav_menu_obj_del_event_cb);
        freeLink(old);
    }
    kav_gui_obj_add_flag(obj, KAV_GUI_OBJ_FLAG_CLICKABLE);
    if (kav_gui_obj_add_event_cb(obj, kav_menu_load_page_event_cb, KAV_EVENT_CLICKED, rec) == nullptr) {
        freeLink(rec);
        return;
    }
    // Without the delete handler nobody would free the record, so the click handler is taken off
    // again and the link is dropped as a whole.
    if (kav_gui_obj_add_event_cb(obj, kav_menu_obj_del_event_cb, KAV_EVENT_DELETE, rec) == nullptr) {
        kav_gui_obj_remove_event_cb(obj, kav_menu_load_page_event_cb);
        freeLink(rec);
    }
}

// Leaves the page on show where it is and does not update the back buttons. That happens the next
// time a page is shown, as when a sidebar tab is clicked.
void kav_menu_clear_history(KavCGuiObject_t *menu) {
    if (!isMenu(menu)) return;
    KavCGuiMenu_t *m = asMenu(menu);
    _KavCLinkList_clear(&m->history_ll);
    m->cur_depth = 0;
}

// For the main button the answer concerns the latest back click, as prev_depth holds the depth
// from before it: 2 or more means the click went back a page, less means it was at the root. The
// sidebar button counts as root at any depth.
bool kav_menu_back_btn_is_root(const KavCGuiObject_t *menu, const KavCGuiObject_t *obj) {
    if (!isMenu(menu) || obj == nullptr) return false;
    const KavCGuiMenu_t *m = asMenu(menu);
    if (obj == m->sidebar_header_back_btn) return true;
    if (obj == m->main_header_back_btn) return m->prev_depth < 2;
    return false;
}

// This getter and those below answer null for null or for an object that is not a menu, the same
// as for a part that does not exist.
KavCGuiObject_t *kav_menu_get_cur_main_page(const KavCGuiObject_t *menu) {
    return isMenu(menu) ? asMenu(menu)->main_page : nullptr;
}
KavCGuiObject_t *kav_menu_get_cur_sidebar_page(const KavCGuiObject_t *menu) {
    return isMenu(menu) ? asMenu(menu)->sidebar_page : nullptr;
}
KavCGuiObject_t *kav_menu_get_main_header(const KavCGuiObject_t *menu) {
    return isMenu(menu) ? asMenu(menu)->main_header : nullptr;
}
KavCGuiObject_t *kav_menu_get_main_header_back_btn(const KavCGuiObject_t *menu) {
    return isMenu(menu) ? asMenu(menu)->main_header_back_btn : nullptr;
}
KavCGuiObject_t *kav_menu_get_sidebar_header(const KavCGuiObject_t *menu) {
    return isMenu(menu) ? asMenu(menu)->sidebar_header : nullptr;
}
KavCGuiObject_t *kav_menu_get_sidebar_header_back_btn(const KavCGuiObject_t *menu) {
    return isMenu(menu) ? asMenu(menu)->sidebar_header_back_btn : nullptr;
}
// 0 means an empty history or no menu, 1 the first page, and 255 stands for 255 or more.
uint8_t kav_menu_get_cur_depth(const KavCGuiObject_t *menu) { return isMenu(menu) ? asMenu(menu)->cur_depth : 0; }
