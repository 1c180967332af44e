/*
 * Exercises the button matrix: how a map of texts becomes rows of button areas, how control flags
 * and the selection react to changes, and which events pointers, keys and focus cause. The fixture
 * builds a matrix with known pads and gaps, and a callback collects the index carried by each
 * value-changed event in heard_. Pointer tests aim by asking the matrix for a button's area and
 * pressing its middle, so they depend on the layout tests holding. The drawing test listens to
 * draw-part events and compares the areas and border sides reported for each button.
 */
#include "kavCGui/widget/btnmatrix/KavCGuiBtnmatrix.h"
#include "kavCGui/core/KavCGuiObjDraw.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/font/KavCBiDi.h"
#include "kavCGui/indev/KavCGuiGroup.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "KavGuiTestFixture.h"
#include "KavGuiTestIndev.h"
#include "KavTestSupport.h"

namespace {

// A plain copy of a widget area that GoogleTest can compare and, with the operator below, print
// when a check fails. Both corners are inclusive: x 4..48 is 45 pixels wide.
struct Area {
    int x1, y1, x2, y2;
    bool operator==(const Area &o) const { return x1 == o.x1 && y1 == o.y1 && x2 == o.x2 && y2 == o.y2; }
};
std::ostream &operator<<(std::ostream &os, const Area &a) {
    return os << "{" << a.x1 << "," << a.y1 << "," << a.x2 << "," << a.y2 << "}";
}

// Areas are relative to the matrix's own top left corner and include the pads, so moving the
// matrix leaves them unchanged.
std::vector<Area> areasOf(const KavCGuiObject_t *bm) {
    std::vector<Area> out;
    for (uint16_t i = 0; i < kav_btnmatrix_get_btn_count(bm); ++i) {
        KavCGuiArea_t a;
        EXPECT_TRUE(kav_btnmatrix_get_btn_area(bm, i, &a));
        out.push_back({a.x1, a.y1, a.x2, a.y2});
    }
    return out;
}

// The value-changed events a matrix sent, by button index.
struct Heard {
    std::vector<uint32_t> values;
};
// The event's parameter points to the button index. A null one is recorded as 0xFFFFFFFF, which no
// 16-bit index can equal, so it shows up as a mismatch instead of passing for button 0.
void heardCb(KavCGuiEvent_t *e) {
    auto *h = static_cast<Heard *>(kav_gui_event_get_user_data(e));
    const auto *id = static_cast<const uint32_t *>(kav_gui_event_get_param(e));
    h->values.push_back(id != nullptr ? *id : 0xFFFFFFFFu);
}

class BtnmatrixTest : public kavtest::GuiTest {
protected:
    // A matrix whose content area is w x h at (10, 10), with the gaps given.
    KavCGuiObject_t *make(int w, int h, int padCol, int padRow) {
        KavCGuiObject_t *bm = kav_btnmatrix_create(screen());
        EXPECT_NE(bm, nullptr);
        kav_obj_set_style_pad_left(bm, 4, 0);
        kav_obj_set_style_pad_right(bm, 6, 0);
        kav_obj_set_style_pad_top(bm, 3, 0);
        kav_obj_set_style_pad_bottom(bm, 5, 0);
        kav_obj_set_style_pad_column(bm, static_cast<KavCGuiCoord_t>(padCol), 0);
        kav_obj_set_style_pad_row(bm, static_cast<KavCGuiCoord_t>(padRow), 0);
        kav_gui_obj_set_pos(bm, 10, 10);
        // The pads add 4 + 6 = 10 across and 3 + 5 = 8 down, so the content comes out at exactly w
        // x h.
        kav_gui_obj_set_size(bm, static_cast<KavCGuiCoord_t>(w + 10), static_cast<KavCGuiCoord_t>(h + 8));
        // All matrices made in one test report into the same heard_, so a test clears it between
        // phases it wants to tell apart.
        kav_gui_obj_add_event_cb(bm, heardCb, KAV_EVENT_VALUE_CHANGED, &heard_);
        kav_gui_obj_update_layout(screen());
        return bm;
    }
    // The middle of a button on the screen.
    static KavCGuiPoint_t centre(const KavCGuiObject_t *bm, uint16_t i) {
        KavCGuiArea_t a;
        kav_btnmatrix_get_btn_area(bm, i, &a);
        // Adds the matrix's screen position to the relative area. For button 0 of the default map
        // in a 200 x 100 content with gaps of 10, x is 10 + (4 + 63) / 2 = 43 and y is 10 + (3 +
        // 47) / 2 = 35.
        return {static_cast<KavCGuiCoord_t>(bm->coords.x1 + (a.x1 + a.x2) / 2),
                static_cast<KavCGuiCoord_t>(bm->coords.y1 + (a.y1 + a.y2) / 2)};
    }
    void clickOn(kavtest::TestIndev &p, const KavCGuiObject_t *bm, uint16_t i) {
        const KavCGuiPoint_t c = centre(bm, i);
        p.click(c.x, c.y);
    }
    Heard heard_;
};

}  // namespace

// ---- layout --------------------------------------------------------------

TEST_F(BtnmatrixTest, DefaultMapSharesRowsAndWidths) {
    KavCGuiObject_t *bm = make(200, 100, 10, 10);
    EXPECT_EQ(kav_btnmatrix_get_btn_count(bm), 5);
    EXPECT_EQ(kav_btnmatrix_get_row_count(bm), 2);
    EXPECT_STREQ(kav_btnmatrix_get_btn_text(bm, 0), "Btn1");
    EXPECT_STREQ(kav_btnmatrix_get_btn_text(bm, 3), "Btn4");
    EXPECT_EQ(kav_btnmatrix_get_btn_text(bm, 5), nullptr);
    EXPECT_EQ(kav_btnmatrix_get_btn_text(bm, KAV_BTNMATRIX_BTN_NONE), nullptr);
    // Button 1 counts double, so its row is shared in 1 + 2 + 1 = 4 parts, while row 1 keeps two
    // equal ones.
    kav_btnmatrix_set_btn_width(bm, 1, 2);
    // Rows: A = 100 - 10 = 90, row 0 at 0..44, row 1 at 55..99 (+ pad top 3).
    // Row 0: M = 180, S = 4: 0..44, 55..144, 155..199 (+ pad left 4): 45, 90, 45 wide.
    const std::vector<Area> ltr = {{4, 3, 48, 47},    {59, 3, 148, 47},  {159, 3, 203, 47},
                                   {4, 58, 98, 102},  {109, 58, 203, 102}};
    // Row 1 has a single gap: (200 - 10) / 2 = 95 pixels each, so 0..94 and 105..199, plus the
    // left pad of 4.
    EXPECT_EQ(areasOf(bm), ltr);
    // Right to left mirrors inside the content: column c lands on W - 1 - c.
    kav_obj_set_style_base_dir(bm, KAV_BASE_DIR_RTL, 0);
    kav_gui_obj_update_layout(screen());
    // Button 0 held content columns 0..44, which land on 199 - 44 = 155 to 199, or 159..203 with
    // the left pad. The order in the list stays that of the map; only the places are mirrored.
    const std::vector<Area> rtl = {{159, 3, 203, 47},   {59, 3, 148, 47}, {4, 3, 48, 47},
                                   {109, 58, 203, 102}, {4, 58, 98, 102}};
    EXPECT_EQ(areasOf(bm), rtl);
}

TEST_F(BtnmatrixTest, MapTextsRowBreaksAndEnds) {
    struct Case {
        const char *name;
        std::vector<const char *> map;
        uint16_t buttons, rows;
        std::vector<Area> areas;  // in a 100 x 90 content, no gaps
    };
    // Only a text that is exactly a line feed breaks a row. In the second case three rows share 90
    // pixels, 30 each: the empty middle one takes 30..59, so b starts at 60, or 63 with the top
    // pad.
    const Case cases[] = {
        {"line feed plus a letter is a button", {"\na", "b", ""}, 2, 1, {{4, 3, 53, 92}, {54, 3, 103, 92}}},
        {"two breaks leave an empty row its share", {"a", "\n", "\n", "b", ""}, 2, 3, {{4, 3, 103, 32}, {4, 63, 103, 92}}},
        {"a null pointer ends the map", {"a", nullptr, "b", ""}, 1, 1, {{4, 3, 103, 92}}},
        {"an empty text ends the map", {"a", "", "b", nullptr}, 1, 1, {{4, 3, 103, 92}}},
        {"a map of nothing has one empty row", {""}, 0, 1, {}},
    };
    KavCGuiObject_t *bm = make(100, 90, 0, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The same matrix takes each map in turn, so every map must fully replace the counts and
        // areas of the one before, down to zero buttons in the last case.
        kav_btnmatrix_set_map(bm, c.map.data());
        EXPECT_EQ(kav_btnmatrix_get_btn_count(bm), c.buttons);
        EXPECT_EQ(kav_btnmatrix_get_row_count(bm), c.rows);
        EXPECT_EQ(areasOf(bm), c.areas);
    }
}

TEST_F(BtnmatrixTest, ControlFlagsLiveAsLongAsTheButtonCount) {
    KavCGuiObject_t *bm = make(200, 100, 0, 0);
    static const char *const same[] = {"a", "b", "c", "d", "e", ""};
    static const char *const fewer[] = {"a", "b", ""};
    kav_btnmatrix_set_btn_ctrl(bm, 4, KAV_BTNMATRIX_CTRL_DISABLED | KAV_BTNMATRIX_CTRL_CHECKABLE);
    kav_btnmatrix_set_selected_btn(bm, 4);
    // The new map also has five buttons, so the flags and the selection carry over although the
    // texts differ.
    kav_btnmatrix_set_map(bm, same);
    EXPECT_TRUE(kav_btnmatrix_has_btn_ctrl(bm, 4, KAV_BTNMATRIX_CTRL_DISABLED | KAV_BTNMATRIX_CTRL_CHECKABLE));
    EXPECT_EQ(kav_btnmatrix_get_selected_btn(bm), 4);
    // A different button count starts the flags afresh, and index 4 no longer exists.
    kav_btnmatrix_set_map(bm, fewer);
    EXPECT_FALSE(kav_btnmatrix_has_btn_ctrl(bm, 1, KAV_BTNMATRIX_CTRL_DISABLED));
    EXPECT_FALSE(kav_btnmatrix_has_btn_ctrl(bm, 4, 0));  // out of range
    // The selection no longer names a button.
    EXPECT_EQ(kav_btnmatrix_get_selected_btn(bm), KAV_BTNMATRIX_BTN_NONE);
    kav_btnmatrix_set_selected_btn(bm, 2);  // out of range: ignored
    EXPECT_EQ(kav_btnmatrix_get_selected_btn(bm), KAV_BTNMATRIX_BTN_NONE);
    // One entry per button of the two-button map. The second gives no width and still counts as 1,
    // so button 0 gets 200 x 3 / 4 = 150 pixels. A hidden button keeps its share of the row.
    const KavCGuiBtnmatrixCtrl_t ctrl[] = {3, KAV_BTNMATRIX_CTRL_HIDDEN};
    kav_btnmatrix_set_ctrl_map(bm, ctrl);
    // Widths 3 : 1 of 200.
    EXPECT_EQ(areasOf(bm), (std::vector<Area>{{4, 3, 153, 102}, {154, 3, 203, 102}}));
    EXPECT_TRUE(kav_btnmatrix_has_btn_ctrl(bm, 1, KAV_BTNMATRIX_CTRL_HIDDEN));
    kav_btnmatrix_clear_btn_ctrl_all(bm, KAV_BTNMATRIX_CTRL_HIDDEN);
    EXPECT_FALSE(kav_btnmatrix_has_btn_ctrl(bm, 1, KAV_BTNMATRIX_CTRL_HIDDEN));
}

TEST_F(BtnmatrixTest, AllocationFailureLeavesNoButtons) {
    KavCGuiObject_t *bm = make(200, 100, 0, 0);
    static const char *const three[] = {"a", "b", "c", ""};
    // Each round lets the map change fail one allocation later than the round before. The loop
    // ends once the change completes before reaching allocation n, so it covers each allocation
    // without knowing how many there are.
    for (int n = 0;; ++n) {
        // Restores five buttons and a selection before the failure is armed, so the restore itself
        // can't fail and the zero count checked below must come from the failed change.
        kav_btnmatrix_set_map(bm, kav_btnmatrix_def_map);
        kav_btnmatrix_set_selected_btn(bm, 4);
        kavtest::FailNthAllocation fail(n);
        kav_btnmatrix_set_map(bm, three);
        if (!fail.fired()) {
            EXPECT_EQ(kav_btnmatrix_get_btn_count(bm), 3);
            break;
        }
        // After a failure neither the old five buttons nor part of the new three may remain, and
        // the selection must not point at a button that is gone.
        EXPECT_EQ(kav_btnmatrix_get_btn_count(bm), 0);
        EXPECT_EQ(kav_btnmatrix_get_selected_btn(bm), KAV_BTNMATRIX_BTN_NONE);
        EXPECT_EQ(kav_btnmatrix_get_btn_text(bm, 0), nullptr);
        kav_refr_now(disp_);  // nothing to draw, nothing read
    }
}

// ---- pointer -------------------------------------------------------------

TEST_F(BtnmatrixTest, PressReleaseAndRepeatEvents) {
    kavtest::TestIndev ptr(KAV_INDEV_TYPE_POINTER, runMs);
    KavCGuiObject_t *bm = make(200, 100, 10, 10);
    // One button for each behaviour: 1 reports on release, 2 does not repeat, 3 is disabled, while
    // 0 and 4 stay plain and report on press.
    kav_btnmatrix_set_btn_ctrl(bm, 1, KAV_BTNMATRIX_CTRL_CLICK_TRIG);
    kav_btnmatrix_set_btn_ctrl(bm, 2, KAV_BTNMATRIX_CTRL_NO_REPEAT);
    kav_btnmatrix_set_btn_ctrl(bm, 3, KAV_BTNMATRIX_CTRL_DISABLED);
    const KavCGuiPoint_t c0 = centre(bm, 0);
    ptr.press(c0.x, c0.y);
    EXPECT_EQ(heard_.values, (std::vector<uint32_t>{0}));  // on press
    ptr.release(c0.x, c0.y);
    EXPECT_EQ(heard_.values, (std::vector<uint32_t>{0}));
    EXPECT_EQ(kav_btnmatrix_get_selected_btn(bm), 0);  // stays after the release
    heard_.values.clear();
    const KavCGuiPoint_t c1 = centre(bm, 1);
    ptr.press(c1.x, c1.y);
    EXPECT_TRUE(heard_.values.empty());
    ptr.release(c1.x, c1.y);
    EXPECT_EQ(heard_.values, (std::vector<uint32_t>{1}));  // on release
    heard_.values.clear();
    // A disabled button under the pointer presses nothing, not even the
    // click-triggered one selected before.
    clickOn(ptr, bm, 3);
    EXPECT_TRUE(heard_.values.empty());
    EXPECT_NE(kav_btnmatrix_get_selected_btn(bm), 1);
    // Long-press repeats.
    kav_btnmatrix_set_selected_btn(bm, 0);
    // The repeat event is sent directly, which avoids holding the pointer for a set time. Button 0
    // reports it and button 2, marked as not repeating, adds nothing, so a single 0 is heard.
    kav_gui_event_send(bm, KAV_EVENT_LONG_PRESSED_REPEAT, nullptr);
    kav_btnmatrix_set_selected_btn(bm, 2);
    kav_gui_event_send(bm, KAV_EVENT_LONG_PRESSED_REPEAT, nullptr);
    EXPECT_EQ(heard_.values, (std::vector<uint32_t>{0}));
    // Sliding from one button onto another presses the new one.
    heard_.values.clear();
    const KavCGuiPoint_t c4 = centre(bm, 4);
    ptr.press(c0.x, c0.y);
    // A second press without a release between is a move of the held pointer. Button 4 reports as
    // the pointer reaches it, and the release then adds nothing.
    ptr.press(c4.x, c4.y);
    ptr.release(c4.x, c4.y);
    EXPECT_EQ(heard_.values, (std::vector<uint32_t>{0, 4}));
    // Leaving clears the selection, unlike a release, which keeps it.
    kav_gui_event_send(bm, KAV_EVENT_LEAVE, nullptr);
    EXPECT_EQ(kav_btnmatrix_get_selected_btn(bm), KAV_BTNMATRIX_BTN_NONE);
}

TEST_F(BtnmatrixTest, GapsBelongToTheNearestButton) {
    KavCGuiObject_t *bm = make(200, 100, 10, 10);
    kavtest::TestIndev ptr(KAV_INDEV_TYPE_POINTER, runMs);
    // Button 0 spans x 14..73 on the screen, button 1 84..143; each grows by
    // hc = 6 into the gap of 10 (the first wins where they overlap), and by
    // the pads (4 and 6) at the edges.
    const KavCGuiCoord_t y = centre(bm, 0).y;
    struct Case {
        KavCGuiCoord_t x;
        uint32_t button;
    };
    // Button 0 reaches 73 + 6 = 79 and button 1 starts at 84 - 6 = 78, so 78 and 79 belong to both
    // and go to button 0; 80 is the first column of button 1. The outer cases are the edge columns
    // of the matrix: 14 - 4 = 10 and, for button 2 ending at 213, 213 + 6 = 219.
    for (const Case c : {Case{10, 0}, Case{79, 0}, Case{80, 1}, Case{84, 1}, Case{219, 2}}) {
        SCOPED_TRACE(c.x);
        heard_.values.clear();
        ptr.click(c.x, y);
        EXPECT_EQ(heard_.values, (std::vector<uint32_t>{c.button}));
    }
}

TEST_F(BtnmatrixTest, CheckableButtonsAndOneChecked) {
    kavtest::TestIndev ptr(KAV_INDEV_TYPE_POINTER, runMs);
    KavCGuiObject_t *bm = make(200, 100, 10, 10);
    kav_btnmatrix_set_btn_ctrl_all(bm, KAV_BTNMATRIX_CTRL_CHECKABLE);
    clickOn(ptr, bm, 0);
    EXPECT_TRUE(kav_btnmatrix_has_btn_ctrl(bm, 0, KAV_BTNMATRIX_CTRL_CHECKED));
    // Without the one-checked rule, checking button 1 leaves button 0 as it was.
    clickOn(ptr, bm, 1);
    EXPECT_TRUE(kav_btnmatrix_has_btn_ctrl(bm, 0, KAV_BTNMATRIX_CTRL_CHECKED));
    clickOn(ptr, bm, 0);
    EXPECT_FALSE(kav_btnmatrix_has_btn_ctrl(bm, 0, KAV_BTNMATRIX_CTRL_CHECKED));
    // One checked: the first keeps its state, the others lose it.
    kav_btnmatrix_set_btn_ctrl(bm, 0, KAV_BTNMATRIX_CTRL_CHECKED);
    kav_btnmatrix_set_one_checked(bm, true);
    EXPECT_TRUE(kav_btnmatrix_get_one_checked(bm));
    EXPECT_TRUE(kav_btnmatrix_has_btn_ctrl(bm, 0, KAV_BTNMATRIX_CTRL_CHECKED));
    EXPECT_FALSE(kav_btnmatrix_has_btn_ctrl(bm, 1, KAV_BTNMATRIX_CTRL_CHECKED));
    clickOn(ptr, bm, 0);  // a checked one stays checked
    EXPECT_TRUE(kav_btnmatrix_has_btn_ctrl(bm, 0, KAV_BTNMATRIX_CTRL_CHECKED));
    clickOn(ptr, bm, 3);  // checking another unchecks it
    EXPECT_FALSE(kav_btnmatrix_has_btn_ctrl(bm, 0, KAV_BTNMATRIX_CTRL_CHECKED));
    EXPECT_TRUE(kav_btnmatrix_has_btn_ctrl(bm, 3, KAV_BTNMATRIX_CTRL_CHECKED));
    // The rule also holds when the flag is set on all buttons together.
    kav_btnmatrix_set_btn_ctrl_all(bm, KAV_BTNMATRIX_CTRL_CHECKED);  // only the last stays
    for (uint16_t i = 0; i < 4; ++i) EXPECT_FALSE(kav_btnmatrix_has_btn_ctrl(bm, i, KAV_BTNMATRIX_CTRL_CHECKED));
    EXPECT_TRUE(kav_btnmatrix_has_btn_ctrl(bm, 4, KAV_BTNMATRIX_CTRL_CHECKED));
}

// ---- keys and focus ------------------------------------------------------

TEST_F(BtnmatrixTest, KeysWalkTheButtons) {
    // Line feeds take no index: the rows are 0 1 2, then 3 4, then 5.
    static const char *const map[] = {"a", "b", "c", "\n", "d", "e", "\n", "f", ""};
    KavCGuiObject_t *bm = make(200, 90, 10, 10);
    kav_btnmatrix_set_map(bm, map);
    // With 1 hidden and 4 disabled, the keys may stop only at 0, 2, 3 and 5.
    kav_btnmatrix_set_btn_ctrl(bm, 1, KAV_BTNMATRIX_CTRL_HIDDEN);
    kav_btnmatrix_set_btn_ctrl(bm, 4, KAV_BTNMATRIX_CTRL_DISABLED);
    struct Step {
        uint32_t key;
        uint16_t sel;
    };
    const uint16_t none = KAV_BTNMATRIX_BTN_NONE;
    // The steps form one walk, each starting from the selection before. Right goes 0, 2, 3, 5,
    // passing over 1 and 4, and wraps to 0, and left wraps back to 5. Up and down do not wrap: up
    // from 0 and down from 5 stay put. A key that is no arrow changes nothing.
    const Step steps[] = {
        {KAV_KEY_RIGHT, 0}, {KAV_KEY_RIGHT, 2}, {KAV_KEY_RIGHT, 3}, {KAV_KEY_RIGHT, 5}, {KAV_KEY_RIGHT, 0},
        {KAV_KEY_LEFT, 5},  {KAV_KEY_UP, 5},    {KAV_KEY_LEFT, 3},  {KAV_KEY_UP, 0},    {KAV_KEY_UP, 0},
        {KAV_KEY_DOWN, 3},  {KAV_KEY_DOWN, 5},  {KAV_KEY_DOWN, 5},  {'x', 5},
    };
    EXPECT_EQ(kav_btnmatrix_get_selected_btn(bm), none);
    for (const Step &s : steps) {
        SCOPED_TRACE(s.key);
        // The key is passed by address and sent straight to the matrix, so no group, focus or
        // device takes part in this test.
        kav_gui_event_send(bm, KAV_EVENT_KEY, const_cast<uint32_t *>(&s.key));
        EXPECT_EQ(kav_btnmatrix_get_selected_btn(bm), s.sel);
    }
    // From none, left starts at the last button.
    kav_btnmatrix_set_selected_btn(bm, none);
    uint32_t left = KAV_KEY_LEFT;
    kav_gui_event_send(bm, KAV_EVENT_KEY, &left);
    EXPECT_EQ(kav_btnmatrix_get_selected_btn(bm), 5);
    // Nothing usable: every key clears the selection and the searches end.
    kav_btnmatrix_set_btn_ctrl_all(bm, KAV_BTNMATRIX_CTRL_DISABLED);
    for (uint32_t k : {KAV_KEY_RIGHT, KAV_KEY_LEFT, KAV_KEY_UP, KAV_KEY_DOWN}) {
        // Selected anew for each key, because the key before left no selection and clearing an
        // empty one would prove nothing.
        kav_btnmatrix_set_selected_btn(bm, 2);
        kav_gui_event_send(bm, KAV_EVENT_KEY, &k);
        EXPECT_EQ(kav_btnmatrix_get_selected_btn(bm), none);
    }
}

TEST_F(BtnmatrixTest, KeypadFocusSelectsAButton) {
    kavtest::TestIndev kp(KAV_INDEV_TYPE_KEYPAD, runMs);
    KavCGuiGroup_t *g = kav_gui_group_create();
    // Keys reach the matrix through the group's focused object, so the device is tied to the group
    // before any key is sent.
    kav_indev_set_group(kp.indev(), g);
    KavCGuiObject_t *other = kav_gui_obj_create(screen());
    KavCGuiObject_t *bm = make(200, 100, 10, 10);
    kav_btnmatrix_set_btn_ctrl(bm, 0, KAV_BTNMATRIX_CTRL_HIDDEN);
    kav_gui_group_add_obj(g, other);
    kav_gui_group_add_obj(g, bm);
    kav_gui_group_focus_obj(bm);
    // Focus takes the first usable button; 0 is hidden, so that is 1.
    EXPECT_EQ(kav_btnmatrix_get_selected_btn(bm), 1);
    kp.key(KAV_KEY_RIGHT);
    EXPECT_EQ(kav_btnmatrix_get_selected_btn(bm), 2);
    kp.key(KAV_KEY_ENTER);
    EXPECT_EQ(heard_.values, (std::vector<uint32_t>{2}));
    // Losing the focus clears the selection, so the next focus has to choose again instead of
    // resuming at 2.
    kav_gui_group_focus_obj(other);
    EXPECT_EQ(kav_btnmatrix_get_selected_btn(bm), KAV_BTNMATRIX_BTN_NONE);
    // One checked: focus goes to the checked button.
    kav_btnmatrix_set_one_checked(bm, true);
    kav_btnmatrix_set_btn_ctrl(bm, 3, KAV_BTNMATRIX_CTRL_CHECKED);
    kav_gui_group_focus_obj(bm);
    EXPECT_EQ(kav_btnmatrix_get_selected_btn(bm), 3);
    kav_gui_group_focus_obj(other);
    // Hides the checked button 3 as well, so being checked is not enough to be chosen and focus
    // finds nothing.
    kav_btnmatrix_set_btn_ctrl_all(bm, KAV_BTNMATRIX_CTRL_HIDDEN);
    kav_gui_group_focus_obj(bm);
    EXPECT_EQ(kav_btnmatrix_get_selected_btn(bm), KAV_BTNMATRIX_BTN_NONE);
    kav_gui_group_del(g);
}

// ---- drawing -------------------------------------------------------------

namespace {
// Keyed by button index, so a repeated draw overwrites the older entry and the number of entries
// is the number of different buttons drawn.
struct Drawn {
    std::map<uint32_t, Area> areas;
    std::map<uint32_t, uint8_t> sides;
};
void drawnCb(KavCGuiEvent_t *e) {
    auto *d = static_cast<Drawn *>(kav_gui_event_get_user_data(e));
    auto *pd = static_cast<KavCGuiObjDrawPartDsc_t *>(kav_gui_event_get_draw_part_dsc(e));
    // Lets through the matrix's own button parts; its other draw events would otherwise be stored
    // under a button's index.
    if (pd == nullptr || !kav_gui_obj_draw_part_check_type(pd, &kav_btnmatrix_class, 0)) return;
    const KavCGuiArea_t &a = *pd->draw_area;
    // The values are copied out here because the descriptor belongs to the event being handled.
    d->areas[pd->id] = {a.x1, a.y1, a.x2, a.y2};
    d->sides[pd->id] = pd->rect_dsc->border_side;
    EXPECT_NE(pd->label_dsc, nullptr);
}
}  // namespace

TEST_F(BtnmatrixTest, DrawsEachVisibleButtonAndPopsOverWhenPressed) {
    KavCGuiObject_t *bm = make(200, 100, 10, 10);
    Drawn drawn;
    kav_gui_obj_add_event_cb(bm, drawnCb, KAV_EVENT_DRAW_PART_END, &drawn);
    kav_btnmatrix_set_btn_ctrl(bm, 2, KAV_BTNMATRIX_CTRL_HIDDEN);
    kav_btnmatrix_set_btn_ctrl(bm, 3, KAV_BTNMATRIX_CTRL_POPOVER);
    // Internal borders only: the sides on the content edge are dropped.
    kav_obj_set_style_border_side(bm, static_cast<KavCGuiBorderSide_t>(0x10 | KAV_BORDER_SIDE_FULL), KAV_GUI_PART_ITEMS);
    kav_obj_set_style_border_width(bm, 2, KAV_GUI_PART_ITEMS);
    kav_refr_now(disp_);
    EXPECT_EQ(drawn.areas.size(), 4u);
    EXPECT_EQ(drawn.areas.count(2), 0u);
    // These are screen coordinates: the relative area 4, 58, 98, 102 moved by the matrix's
    // position of (10, 10).
    EXPECT_EQ(drawn.areas[3], (Area{14, 68, 108, 112}));
    // Button 0 is in the top left corner, so its top and left sides lie on the content edge;
    // button 4, bottom right, is the opposite case.
    EXPECT_EQ(drawn.sides[0], KAV_BORDER_SIDE_BOTTOM | KAV_BORDER_SIDE_RIGHT);
    EXPECT_EQ(drawn.sides[4], KAV_BORDER_SIDE_TOP | KAV_BORDER_SIDE_LEFT);
    // A pressed popover button is twice as tall, growing upwards.
    kavtest::TestIndev ptr(KAV_INDEV_TYPE_POINTER, runMs);
    const KavCGuiPoint_t c3 = centre(bm, 3);
    ptr.press(c3.x, c3.y);
    // Nothing may be heard yet: unlike a plain button, a popover does not report on the press.
    EXPECT_TRUE(heard_.values.empty());
    // Emptied so that the check below can't be met by the area stored from the earlier draw.
    drawn.areas.clear();
    kav_gui_obj_invalidate(bm);
    kav_refr_now(disp_);
    // The button is 45 pixels tall, so twice that is 90: the bottom stays at 112 and the top rises
    // to 112 - 89 = 23.
    EXPECT_EQ(drawn.areas[3], (Area{14, 23, 108, 112}));
    ptr.release(c3.x, c3.y);
    EXPECT_EQ(heard_.values, (std::vector<uint32_t>{3}));  // a popover's event comes on release
}
