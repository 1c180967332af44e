// kavCGui/widget/tabview/KavCGuiTabview.cpp
#include "kavCGui/widget/tabview/KavCGuiTabview.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjScroll.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/extra/layouts/flex/KavCGuiFlex.h"
#include "kavCGui/indev/KavCGuiGroup.h"
#include "kavCGui/widget/btnmatrix/KavCGuiBtnmatrix.h"

#include <algorithm>
#include <cstring>

namespace {

// Creation parameters, set by kav_tabview_create right before the constructor reads them.
uint8_t tabpos_create = KAV_DIR_TOP;
// The bar's width for left and right, its height for every other position.
KavCGuiCoord_t tabsize_create = 0;

constexpr uint16_t kNoTab = 0xFFFF;
// Both marks are static strings that sit in the map among heap copies of the names, so freeing a
// map must touch the name entries only.
const char kEnd[] = "";
const char kBreak[] = "\n";

KavCGuiTabview_t *asTv(KavCGuiObject_t *obj) { return reinterpret_cast<KavCGuiTabview_t *>(obj); }
const KavCGuiTabview_t *asTv(const KavCGuiObject_t *obj) { return reinterpret_cast<const KavCGuiTabview_t *>(obj); }

// Left and right put each tab in a row of its own; every other position
// keeps the tabs in one row.
bool oneTabPerRow(uint8_t pos) { return pos == KAV_DIR_LEFT || pos == KAV_DIR_RIGHT; }

// Index of tab i's name in the map.
uint32_t nameIndex(uint8_t pos, uint32_t i) { return oneTabPerRow(pos) ? 2 * i : i; }

// Right-to-left content scrolls towards negative x, so the page arithmetic in both directions asks
// this for the sign.
bool rtl(const KavCGuiObject_t *obj) { return kav_obj_get_style_prop(obj, KAV_GUI_PART_MAIN, KAV_STYLE_BASE_DIR).num == 1; }

// A chosen button only scrolls to its page. Nothing is sent from here, because the button matrix's
// own value-changed event bubbles up to the tab view.
void btns_value_changed_event_cb(KavCGuiEvent_t *e) {
    KavCGuiObject_t *btns = kav_gui_event_get_target(e);
    KavCGuiObject_t *tv = kav_gui_obj_get_parent(btns);
    if (tv == nullptr) return;
    kav_tabview_set_act(tv, kav_btnmatrix_get_selected_btn(btns), true);
}

void cont_scroll_end_event_cb(KavCGuiEvent_t *e) {
    KavCGuiObject_t *cont = kav_gui_event_get_current_target(e);
    KavCGuiObject_t *tv = kav_gui_obj_get_parent(cont);
    if (tv == nullptr) return;
    KavCGuiTabview_t *t = asTv(tv);
    const KavCGuiEventCode_t code = kav_gui_event_get_code(e);
    // A new layout can change the page width and leave the old offset between two pages, so the
    // current page is shown again without animation.
    if (code == KAV_EVENT_LAYOUT_CHANGED) {
        kav_tabview_set_act(tv, t->tab_cur, false);
    } else if (code == KAV_EVENT_SCROLL_END) {
        KavCGuiPoint_t end = {0, 0};
        kav_obj_get_scroll_end(cont, &end);
        const int32_t x = end.x;
        const int32_t w = kav_gui_obj_get_content_width(cont);
        // A content without width has no pages to tell apart: it stays.
        int32_t page = t->tab_cur;
        // Half a width is added to round to the nearest page: with w = 200, x = 290 gives 390 /
        // 200 = 1 and x = 310 gives 2. Right to left, x = -310 gives (100 + 310) / 200 = 2. An
        // overscroll past the first page ends at 0.
        if (w > 0) page = std::max(0, rtl(tv) ? (w / 2 - x) / w : (x + w / 2) / w);
        const uint16_t before = t->tab_cur;
        kav_tabview_set_act(tv, static_cast<uint32_t>(page), true);
        // The scroll may run handlers that delete the tab view, hence the validity test before its
        // field is read. A scroll started by a button reports nothing here, since
        // kav_tabview_set_act had already moved tab_cur to that page.
        if (kav_gui_obj_is_valid(tv) && asTv(tv)->tab_cur != before) kav_gui_event_send(tv, KAV_EVENT_VALUE_CHANGED, nullptr);
    }
}

}  // namespace

// The entries are positional and must keep the order of KavCGuiObjClass_t. The instance size
// covers the whole tab view, whose first member is the object; the asTv casts rest on that.
const KavCGuiObjClass_t kav_tabview_class = {
    &kav_gui_obj_class,          // base_class
    nullptr,                     // core_class_p
    kav_tabview_constructor,     // gui_constructor_cb
    kav_tabview_destructor,      // gui_destructor_cb
    kav_tabview_event,           // gui_event_cb
    kav_pct(100),                // width_def
    kav_pct(100),                // height_def
    KAV_GUI_OBJ_CLASS_INHERIT,   // editable
    KAV_GUI_OBJ_CLASS_INHERIT,   // group_def
    sizeof(KavCGuiTabview_t),    // instance_size
};

KavCGuiObject_t *kav_tabview_create(KavCGuiObject_t *parent, uint8_t tab_pos, KavCGuiCoord_t tab_size) {
    tabpos_create = tab_pos;
    tabsize_create = tab_size;
    KavCGuiObject_t *obj = kav_gui_obj_class_create_obj(&kav_tabview_class, parent);
    if (obj != nullptr) kav_gui_obj_class_init_obj(obj);
    return obj;
}

void kav_tabview_constructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    KavCGuiTabview_t *tv = asTv(obj);
    tv->tab_pos = tabpos_create;
    tv->tab_cur = kNoTab;
    // The flow puts child 0, the bar, on the asked side: a plain row starts with it at the left, a
    // reversed row has it at the right, and the columns do the same for top and bottom.
    switch (tv->tab_pos) {
    case KAV_DIR_LEFT: kav_obj_set_flex_flow(obj, KAV_FLEX_FLOW_ROW); break;
    case KAV_DIR_RIGHT: kav_obj_set_flex_flow(obj, KAV_FLEX_FLOW_ROW_REVERSE); break;
    case KAV_DIR_TOP: kav_obj_set_flex_flow(obj, KAV_FLEX_FLOW_COLUMN); break;
    case KAV_DIR_BOTTOM: kav_obj_set_flex_flow(obj, KAV_FLEX_FLOW_COLUMN_REVERSE); break;
    default: break;
    }
    kav_gui_obj_set_size(obj, kav_pct(100), kav_pct(100));

    // The order of these two calls is fixed: the getters find the bar as child 0 and the content
    // as child 1.
    KavCGuiObject_t *btns = kav_btnmatrix_create(obj);
    KavCGuiObject_t *cont = kav_gui_obj_create(obj);
    // With one of the two missing there are fewer than two children, so kav_tabview_get_content
    // gives null and kav_tabview_add_tab refuses.
    if (btns == nullptr || cont == nullptr) return;

    // Without its own map the tab view takes no tabs, and shows no buttons.
    static const char *const kNoButtons[] = {kEnd};
    auto **map = static_cast<const char **>(kav_mem_alloc(sizeof(const char *)));
    if (map != nullptr) map[0] = kEnd;
    tv->map = map;
    kav_btnmatrix_set_map(btns, map != nullptr ? map : kNoButtons);
    // Checking one button unchecks the others, which is why kav_tabview_set_act sets a check
    // without clearing the old one.
    kav_btnmatrix_set_one_checked(btns, true);
    kav_gui_obj_add_event_cb(btns, btns_value_changed_event_cb, KAV_EVENT_VALUE_CHANGED, nullptr);
    kav_gui_obj_add_flag(btns, KAV_GUI_OBJ_FLAG_EVENT_BUBBLE);
    kav_gui_obj_add_event_cb(cont, cont_scroll_end_event_cb, KAV_EVENT_ALL, nullptr);
    kav_obj_set_scrollbar_mode(cont, KAV_SCROLLBAR_MODE_OFF);

    // The bar has a fixed size along the flow and fills the other axis; the content fills that
    // axis too and grows into what the bar leaves.
    if (oneTabPerRow(tv->tab_pos)) {
        kav_gui_obj_set_size(btns, tabsize_create, kav_pct(100));
        kav_gui_obj_set_height(cont, kav_pct(100));
    } else {
        kav_gui_obj_set_size(btns, kav_pct(100), tabsize_create);
        kav_gui_obj_set_width(cont, kav_pct(100));
    }
    kav_obj_set_flex_grow(cont, 1);

    KavCGuiGroup_t *g = kav_gui_group_get_default();
    if (g != nullptr) kav_gui_group_add_obj(g, btns);

    kav_obj_set_flex_flow(cont, KAV_FLEX_FLOW_ROW);
    kav_obj_set_scroll_snap_x(cont, KAV_SCROLL_SNAP_CENTER);
    kav_gui_obj_add_flag(cont, KAV_GUI_OBJ_FLAG_SCROLL_ONE);
    kav_gui_obj_clear_flag(cont, KAV_GUI_OBJ_FLAG_SCROLL_ON_FOCUS);
}

void kav_tabview_destructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    KavCGuiTabview_t *tv = asTv(obj);
    if (tv->map == nullptr) return;
    // With the bar at the left and three tabs the map is name, break, name, break, name, end, so
    // the copies to free are entries 0, 2 and 4.
    for (uint32_t i = 0; i < tv->tab_cnt; ++i) kav_mem_free(const_cast<char *>(tv->map[nameIndex(tv->tab_pos, i)]));
    kav_mem_free(tv->map);
    tv->map = nullptr;
    tv->tab_cnt = 0;
}

// Pages are sized in percent, so a resized tab view needs a new scroll offset to keep the same
// page in view.
void kav_tabview_event(const KavCGuiObjClass_t *, KavCGuiEvent_t *e) {
    if (kav_gui_obj_event_base(&kav_tabview_class, e) != KAV_RES_OK) return;
    if (kav_gui_event_get_code(e) != KAV_EVENT_SIZE_CHANGED) return;
    KavCGuiObject_t *obj = kav_gui_event_get_current_target(e);
    kav_tabview_set_act(obj, asTv(obj)->tab_cur, false);
}

KavCGuiObject_t *kav_tabview_add_tab(KavCGuiObject_t *obj, const char *name) {
    if (obj == nullptr || name == nullptr) return nullptr;
    KavCGuiTabview_t *tv = asTv(obj);
    KavCGuiObject_t *btns = kav_tabview_get_tab_btns(obj);
    KavCGuiObject_t *cont = kav_tabview_get_content(obj);
    // The count stops at 0xFFFE, which keeps the highest index at 0xFFFD, apart from the 0xFFFF
    // that means no tab.
    if (btns == nullptr || cont == nullptr || tv->map == nullptr || tv->tab_cnt == 0xFFFE) return nullptr;

    // Everything that can fail comes first: a failure adds nothing.
    const size_t nameLen = std::strlen(name);
    auto *copy = static_cast<char *>(kav_mem_alloc(nameLen + 1));
    const uint32_t old = tv->tab_cnt;
    const bool rows = oneTabPerRow(tv->tab_pos);
    // Old entries without their end, then (a break,) the name and the end.
    const uint32_t oldEntries = rows ? (old > 0 ? 2 * old - 1 : 0) : old;
    // Two old tabs at the left take 3 entries without the end; a break, the name and the end make
    // 6. At the top it is 2 + 0 + 2 = 4.
    const uint32_t newEntries = oldEntries + (rows && old > 0 ? 1 : 0) + 2;
    auto **map = static_cast<const char **>(kav_mem_alloc(sizeof(const char *) * newEntries));
    // The page is made last, once both buffers exist, so a failure has no page to take back.
    KavCGuiObject_t *page = (copy != nullptr && map != nullptr) ? kav_gui_obj_create(cont) : nullptr;
    if (page == nullptr) {
        kav_mem_free(copy);
        kav_mem_free(map);
        return nullptr;
    }
    std::memcpy(copy, name, nameLen + 1);
    kav_gui_obj_set_size(page, kav_pct(100), kav_pct(100));
    kav_gui_obj_clear_flag(page, KAV_GUI_OBJ_FLAG_CLICK_FOCUSABLE);

    uint32_t k = 0;
    for (; k < oldEntries; ++k) map[k] = tv->map[k];
    if (rows && old > 0) map[k++] = kBreak;
    map[k++] = copy;
    map[k] = kEnd;
    // The bar gets the new array before the old one is freed, so it is not left with a freed map.
    // The old names move over by pointer; only the array that held them goes.
    kav_btnmatrix_set_map(btns, map);
    kav_mem_free(tv->map);
    tv->map = map;

    kav_btnmatrix_set_btn_ctrl_all(btns, KAV_BTNMATRIX_CTRL_NO_REPEAT | KAV_BTNMATRIX_CTRL_CHECKABLE |
                                             KAV_BTNMATRIX_CTRL_CLICK_TRIG);
    // The count must be raised before the first tab is shown, because kav_tabview_set_act shows
    // nothing while it is 0.
    tv->tab_cnt = static_cast<uint16_t>(old + 1);
    if (tv->tab_cnt == 1) kav_tabview_set_act(obj, 0, false);
    kav_btnmatrix_set_btn_ctrl(btns, tv->tab_cur, KAV_BTNMATRIX_CTRL_CHECKED);
    return page;
}

void kav_tabview_set_act(KavCGuiObject_t *obj, uint32_t id, bool anim_en) {
    if (obj == nullptr) return;
    kav_gui_obj_update_layout(obj);
    KavCGuiTabview_t *tv = asTv(obj);
    KavCGuiObject_t *cont = kav_tabview_get_content(obj);
    if (cont == nullptr) return;
    if (tv->tab_cnt == 0) {
        // No page to show: nothing scrolls.
        tv->tab_cur = kNoTab;
        return;
    }
    const auto i = static_cast<uint16_t>(std::min<uint32_t>(id, tv->tab_cnt - 1u));
    // Neighbouring pages are one content width plus the column gap apart: 200 wide with a gap of
    // 10 puts page 2 at 420, or at -420 right to left. The layout update above makes sure the
    // width read here is current.
    const int32_t step = kav_gui_obj_get_content_width(cont) + kav_obj_get_style_coord(cont, KAV_GUI_PART_MAIN, KAV_STYLE_PAD_COLUMN);
    const int64_t x = static_cast<int64_t>(i) * step * (rtl(obj) ? -1 : 1);
    // The product is taken in 64 bits and held to the 16-bit range: page 200 at a step of 200
    // would be 40000 and becomes 32767 instead of wrapping.
    kav_obj_scroll_to_x(cont, static_cast<KavCGuiCoord_t>(std::clamp<int64_t>(x, INT16_MIN, INT16_MAX)), anim_en);
    KavCGuiObject_t *btns = kav_tabview_get_tab_btns(obj);
    if (btns != nullptr) kav_btnmatrix_set_btn_ctrl(btns, i, KAV_BTNMATRIX_CTRL_CHECKED);
    tv->tab_cur = i;
}

uint16_t kav_tabview_get_tab_act(const KavCGuiObject_t *obj) { return obj != nullptr ? asTv(obj)->tab_cur : kNoTab; }

KavCGuiObject_t *kav_tabview_get_content(const KavCGuiObject_t *obj) {
    return obj != nullptr && kav_gui_obj_get_child_cnt(obj) > 1 ? kav_gui_obj_get_child(obj, 1) : nullptr;
}

KavCGuiObject_t *kav_tabview_get_tab_btns(const KavCGuiObject_t *obj) {
    return obj != nullptr && kav_gui_obj_get_child_cnt(obj) > 0 ? kav_gui_obj_get_child(obj, 0) : nullptr;
}
