/*
 * Checks the tab view through its two parts: a button matrix with one button per tab and a content
 * object that scrolls sideways from page to page. Control is followed both ways: a click or
 * kav_tabview_set_act has to move the content, and the end of a scroll has to choose the tab.
 * make() builds the view, adds the tabs and then records value-changed events in heard_, split by
 * where they came from. Positions are compared only after a layout update, because page distances
 * are taken from the content's laid-out width.
 */
#include "kavCGui/widget/tabview/KavCGuiTabview.h"
#include "kavCCoreLib/memory/KavCMemory_internal.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjScroll.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/font/KavCBiDi.h"
#include "kavCGui/widget/btnmatrix/KavCGuiBtnmatrix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KavGuiTestFixture.h"
#include "KavGuiTestIndev.h"
#include "KavTestSupport.h"

namespace {

// Value-changed events that reached the tab view: bubbled from the buttons
// (with their index) or its own (no parameter).
struct Heard {
    // Holds -1 for a bubbled event that came without an index.
    std::vector<int> bubbled;
    int own = 0;
};
// The callback sits on the tab view, so target and current target agree for the view's own events
// and differ for those that bubble up from a child.
void heardCb(KavCGuiEvent_t *e) {
    auto *h = static_cast<Heard *>(kav_gui_event_get_user_data(e));
    if (kav_gui_event_get_target(e) == kav_gui_event_get_current_target(e)) {
        ++h->own;
        return;
    }
    const auto *id = static_cast<const uint32_t *>(kav_gui_event_get_param(e));
    h->bubbled.push_back(id != nullptr ? static_cast<int>(*id) : -1);
}

// Stops at a null entry or an empty string, whichever comes first. Row breaks are kept as "\n"
// entries, so the result shows the layout as well as the names.
std::vector<std::string> mapOf(KavCGuiObject_t *btns) {
    std::vector<std::string> out;
    const char *const *m = kav_btnmatrix_get_map(btns);
    for (size_t i = 0; m[i] != nullptr && m[i][0] != '\0'; ++i) out.emplace_back(m[i]);
    return out;
}

class TabviewTest : public kavtest::GuiTest {
protected:
    // The callback is added after the tabs, so events sent while they are added don't reach
    // heard_. The 40 is the thickness of the button bar: its width on the left or right, its
    // height at the top or bottom.
    KavCGuiObject_t *make(uint8_t pos, const std::vector<std::string> &tabs) {
        KavCGuiObject_t *tv = kav_tabview_create(screen(), pos, 40);
        EXPECT_NE(tv, nullptr);
        kav_gui_obj_set_size(tv, 400, 300);
        for (const std::string &t : tabs) EXPECT_NE(kav_tabview_add_tab(tv, t.c_str()), nullptr);
        kav_gui_obj_add_event_cb(tv, heardCb, KAV_EVENT_VALUE_CHANGED, &heard_);
        kav_gui_obj_update_layout(screen());
        return tv;
    }
    static KavCGuiCoord_t scrollX(KavCGuiObject_t *tv) { return kav_obj_get_scroll_x(kav_tabview_get_content(tv)); }
    Heard heard_;
};

}  // namespace

TEST_F(TabviewTest, MapShapesFollowTheButtonSide) {
    struct Case {
        uint8_t pos;
        std::vector<std::string> map;
        uint16_t rows;
    };
    const std::vector<std::string> tabs = {"One", "Two", "Three"};
    const std::vector<Case> cases = {
        {KAV_DIR_TOP, {"One", "Two", "Three"}, 1},
        {KAV_DIR_BOTTOM, {"One", "Two", "Three"}, 1},
        {KAV_DIR_LEFT, {"One", "\n", "Two", "\n", "Three"}, 3},
        {KAV_DIR_RIGHT, {"One", "\n", "Two", "\n", "Three"}, 3},
        {3, {"One", "Two", "Three"}, 1},  // no known side: kept like the top
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.pos));
        KavCGuiObject_t *tv = make(c.pos, tabs);
        KavCGuiObject_t *btns = kav_tabview_get_tab_btns(tv);
        EXPECT_EQ(mapOf(btns), c.map);
        EXPECT_EQ(kav_btnmatrix_get_row_count(btns), c.rows);
        // No call has chosen a tab: the first one added became the active one, and its button
        // alone is checked below.
        EXPECT_EQ(kav_tabview_get_tab_act(tv), 0);
        for (uint16_t i = 0; i < 3; ++i) {
            EXPECT_TRUE(kav_btnmatrix_has_btn_ctrl(btns, i, KAV_BTNMATRIX_CTRL_NO_REPEAT | KAV_BTNMATRIX_CTRL_CHECKABLE |
                                                                 KAV_BTNMATRIX_CTRL_CLICK_TRIG));
            // The checked bit is tested apart from the other three because it marks the active tab
            // and so differs between buttons.
            EXPECT_EQ(kav_btnmatrix_has_btn_ctrl(btns, i, KAV_BTNMATRIX_CTRL_CHECKED), i == 0);
        }
        EXPECT_EQ(kav_gui_obj_get_child_cnt(kav_tabview_get_content(tv)), 3u);
        kav_gui_obj_del(tv);  // the names go with it (the leak check sees any left)
    }
    // The buttons sit on their side.
    KavCGuiObject_t *left = make(KAV_DIR_LEFT, tabs);
    EXPECT_EQ(kav_tabview_get_tab_btns(left)->coords.x1, left->coords.x1);
    EXPECT_EQ(kav_area_get_width(&kav_tabview_get_tab_btns(left)->coords), 40);
    KavCGuiObject_t *bottom = make(KAV_DIR_BOTTOM, tabs);
    EXPECT_EQ(kav_tabview_get_tab_btns(bottom)->coords.y2, bottom->coords.y2);
    EXPECT_EQ(kav_area_get_height(&kav_tabview_get_tab_btns(bottom)->coords), 40);
}

TEST_F(TabviewTest, ClickingATabScrollsToItsPage) {
    kavtest::TestIndev ptr(KAV_INDEV_TYPE_POINTER, runMs);
    KavCGuiObject_t *tv = make(KAV_DIR_TOP, {"A", "B", "C"});
    KavCGuiObject_t *btns = kav_tabview_get_tab_btns(tv);
    KavCGuiObject_t *cont = kav_tabview_get_content(tv);
    // Pages lie one content width plus the column gap apart.
    const int32_t page = kav_gui_obj_get_content_width(cont) + kav_obj_get_style_coord(cont, KAV_GUI_PART_MAIN, KAV_STYLE_PAD_COLUMN);
    KavCGuiArea_t a;
    ASSERT_TRUE(kav_btnmatrix_get_btn_area(btns, 1, &a));
    // The button's area is relative to the matrix, so the matrix's own corner is added to get a
    // screen point.
    ptr.click(static_cast<KavCGuiCoord_t>(btns->coords.x1 + (a.x1 + a.x2) / 2),
              static_cast<KavCGuiCoord_t>(btns->coords.y1 + (a.y1 + a.y2) / 2));
    EXPECT_EQ(kav_tabview_get_tab_act(tv), 1);
    // One click is heard once, as the button's bubbled event; the view adds none of its own, which
    // would make listeners react twice.
    EXPECT_EQ(heard_.bubbled, (std::vector<int>{1}));
    EXPECT_EQ(heard_.own, 0);
    EXPECT_FALSE(kav_btnmatrix_has_btn_ctrl(btns, 0, KAV_BTNMATRIX_CTRL_CHECKED));
    EXPECT_TRUE(kav_btnmatrix_has_btn_ctrl(btns, 1, KAV_BTNMATRIX_CTRL_CHECKED));
    // Animated: on its way, then there.
    EXPECT_LT(scrollX(tv), page);
    // Leaves as soon as the page is reached; the limit of 100 rounds keeps a stuck animation from
    // hanging the test.
    for (int i = 0; i < 100 && scrollX(tv) != page; ++i) runMs(30);
    EXPECT_EQ(scrollX(tv), page);
    // An id past the last tab shows the last one, at once.
    kav_tabview_set_act(tv, 99, false);
    // With three tabs, 99 is cut to index 2, so the content stands two page distances along.
    EXPECT_EQ(kav_tabview_get_tab_act(tv), 2);
    EXPECT_EQ(scrollX(tv), 2 * page);
}

TEST_F(TabviewTest, SwipesSelectThePageTheyEndOn) {
    KavCGuiObject_t *tv = make(KAV_DIR_TOP, {"A", "B", "C"});
    KavCGuiObject_t *cont = kav_tabview_get_content(tv);
    const int32_t w = kav_gui_obj_get_content_width(cont);
    struct Case {
        const char *name;
        int32_t endX;
        uint16_t tab;
        int events;
    };
    // The cases run in order, each from the tab the last one left. With w = 400 the positions are
    // 205, 595, 800 and -30, nearest to pages 1, 1, 2 and 0. The second ends on the tab already
    // active, so it sends no event.
    const Case cases[] = {
        {"past the middle of the next page", w / 2 + 5, 1, 1},
        {"springs back", w + w / 2 - 5, 1, 0},
        {"further on", 2 * w, 2, 1},
        {"before the first page", -30, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        heard_.own = 0;
        kav_obj_scroll_to_x(cont, static_cast<KavCGuiCoord_t>(c.endX), false);
        // The tab is chosen on this event and not while the content moves, so the test sends it
        // once the position is set.
        kav_gui_event_send(cont, KAV_EVENT_SCROLL_END, nullptr);
        EXPECT_EQ(kav_tabview_get_tab_act(tv), c.tab);
        EXPECT_EQ(heard_.own, c.events);
    }
    // A content without width has no pages: it stays where it is.
    kav_tabview_set_act(tv, 2, false);
    // Tab 2 is made active first, so a fall back to tab 0 would show.
    kav_gui_obj_set_width(tv, 0);
    kav_gui_obj_update_layout(screen());
    heard_.own = 0;
    kav_gui_event_send(cont, KAV_EVENT_SCROLL_END, nullptr);
    EXPECT_EQ(kav_tabview_get_tab_act(tv), 2);
    EXPECT_EQ(heard_.own, 0);
}

TEST_F(TabviewTest, RightToLeftScrollsToNegativePositions) {
    KavCGuiObject_t *tv = make(KAV_DIR_TOP, {"A", "B", "C"});
    kav_obj_set_style_base_dir(tv, KAV_BASE_DIR_RTL, 0);
    KavCGuiObject_t *cont = kav_tabview_get_content(tv);
    // A gap that isn't zero shows whether it is counted in the page distance.
    kav_obj_set_style_pad_column(cont, 12, 0);
    kav_gui_obj_update_layout(screen());
    const int32_t w = kav_gui_obj_get_content_width(cont);
    for (uint16_t i = 0; i < 3; ++i) {
        kav_tabview_set_act(tv, i, false);
        // With w = 400 the three pages stand at 0, -412 and -824.
        EXPECT_EQ(scrollX(tv), -i * (w + 12));
    }
    // A swipe reads its page from the right.
    kav_obj_scroll_to_x(cont, static_cast<KavCGuiCoord_t>(-(w / 2 + 3)), false);
    // With w = 400 the position is -203, short of half the 412 page distance, yet tab 1 is
    // expected: the mark is half the content width, without the gap. The loop left tab 2 active,
    // so tab 1 can't be a leftover.
    kav_gui_event_send(cont, KAV_EVENT_SCROLL_END, nullptr);
    EXPECT_EQ(kav_tabview_get_tab_act(tv), 1);
}

TEST_F(TabviewTest, WithoutTabsNothingScrolls) {
    KavCGuiObject_t *tv = make(KAV_DIR_TOP, {});
    EXPECT_EQ(kav_btnmatrix_get_btn_count(kav_tabview_get_tab_btns(tv)), 0);
    kav_gui_obj_set_size(tv, 300, 200);  // a size change before the first tab
    kav_gui_obj_update_layout(screen());
    kav_tabview_set_act(tv, 3, true);
    // 0xFFFF means that no tab is active. There is no last tab to cut index 3 down to, so the
    // request changes nothing and the content stays at 0.
    EXPECT_EQ(kav_tabview_get_tab_act(tv), 0xFFFF);
    EXPECT_EQ(scrollX(tv), 0);
    kav_tabview_add_tab(tv, "first");
    EXPECT_EQ(kav_tabview_get_tab_act(tv), 0);
}

TEST_F(TabviewTest, AddingATabIsWholeOrNothing) {
    // With the buttons on the left, a second tab needs two new map entries, the row break and the
    // name, so a half-done change would show in the map.
    KavCGuiObject_t *tv = make(KAV_DIR_LEFT, {"A"});
    KavCGuiObject_t *btns = kav_tabview_get_tab_btns(tv);
    // The failing allocation moves one further each round; the loop ends with the first call that
    // completes without meeting it.
    for (int n = 0;; ++n) {
        kavtest::FailNthAllocation fail(n);
        KavCGuiObject_t *page = kav_tabview_add_tab(tv, "B");
        if (!fail.fired()) {
            ASSERT_NE(page, nullptr);
            break;
        }
        // Without a page, the names and the content have to be as they were, so the same view
        // serves the next round.
        if (page == nullptr) {
            EXPECT_EQ(mapOf(btns), (std::vector<std::string>{"A"}));
            EXPECT_EQ(kav_gui_obj_get_child_cnt(kav_tabview_get_content(tv)), 1u);
        } else {
            kav_gui_obj_del(tv);  // a late failure inside the page: start again
            // Here tab B was added in spite of the failure, so a new view with A alone is needed,
            // or the next round would start with two tabs. The button pointer died with the old
            // view and is fetched again.
            tv = make(KAV_DIR_LEFT, {"A"});
            btns = kav_tabview_get_tab_btns(tv);
        }
    }
    EXPECT_EQ(mapOf(btns), (std::vector<std::string>{"A", "\n", "B"}));
}
