/*
 * Checks the button widget under the default theme: its size around a child, the timing of its
 * pressed look, how compare, hash and clone treat its states, and which theme styles it carries.
 * The tests put buttons on the fixture's screen and let time pass through runMs, since the look
 * changes by transitions. The expected numbers come from the theme, so a change to its paddings,
 * delays or style order shows up here.
 */
#include "kavCGui/widget/button/KavCGuiButton.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/widget/theme/KavCGuiThemeDefault.h"

#include <gtest/gtest.h>

#include <vector>

#include "KavGuiTestFixture.h"
#include "KavTestSupport.h"

namespace {

class ButtonTest : public kavtest::GuiTest {
protected:
    // Set in the constructor because gtest runs that before SetUp; the paddings, filter values and
    // style list expected below come from the theme.
    ButtonTest() { keepTheme_ = true; }
};

TEST_F(ButtonTest, SizesToItsContentAndDoesNotScroll) {
    KavCGuiObject_t *b = kav_btn_create(screen());
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(kav_gui_obj_has_flag(b, KAV_GUI_OBJ_FLAG_SCROLLABLE));
    EXPECT_TRUE(kav_gui_obj_has_flag(b, KAV_GUI_OBJ_FLAG_SCROLL_ON_FOCUS));
    EXPECT_STREQ(b->core.class_p->class_name, "KavCButton");
    KavCGuiObject_t *child = kav_gui_obj_create(b);
    // With its styles taken off, the child adds just its set 60 by 16 to the button's content.
    kav_obj_remove_style(child, nullptr, KAV_GUI_SELECTOR_ANY);
    kav_gui_obj_set_size(child, 60, 16);
    kav_gui_obj_update_layout(screen());
    // Button paddings at dpi 130 on a large display: 20 left and right, 11 top and bottom.
    EXPECT_EQ(kav_gui_obj_get_width(b), 60 + 2 * 20);
    EXPECT_EQ(kav_gui_obj_get_height(b), 16 + 2 * 11);
}

// Reads the resolved value of the main part, so during a transition it gives the value reached so
// far.
uint32_t filterOpa(KavCGuiObject_t *b) {
    return static_cast<uint32_t>(kav_obj_get_style_prop(b, KAV_GUI_PART_MAIN, KAV_STYLE_COLOR_FILTER_OPA).num);
}

TEST_F(ButtonTest, PressDarkensAtOnceAndReleaseFollowsAfter70Ms) {
    KavCGuiObject_t *b = kav_btn_create(screen());
    runMs(10);
    EXPECT_EQ(filterOpa(b), 0u);
    kav_gui_obj_add_state(b, KAV_STATE_PRESSED);
    // The press fades in over 80 ms with no wait, so after 40 ms the value lies strictly between 0
    // and 35.
    runMs(40);
    const uint32_t half = filterOpa(b);
    EXPECT_GT(half, 0u);
    EXPECT_LT(half, 35u);
    runMs(50);
    EXPECT_EQ(filterOpa(b), 35u);  // 80 ms after the press
    kav_gui_obj_clear_state(b, KAV_STATE_PRESSED);
    runMs(60);
    EXPECT_EQ(filterOpa(b), 35u);  // still waiting for its 70 ms
    // Now 110 ms after the release: 70 ms of waiting, then 40 ms of the 80 ms fade.
    runMs(50);
    const uint32_t leaving = filterOpa(b);
    EXPECT_GT(leaving, 0u);
    EXPECT_LT(leaving, 35u);
    runMs(60);
    EXPECT_EQ(filterOpa(b), 0u);  // 70 + 80 ms after the release
}

TEST_F(ButtonTest, CompareHashAndClone) {
    KavCGuiObject_t *a = kav_btn_create(screen());
    KavCGuiObject_t *b = kav_btn_create(screen());
    struct Row {
        KavCGuiState_t sa, sb;
        KavCObjectComparison_t cmp;
    };
    // Pressed and focused do not count, and disabled outranks checked: checked alone is greater
    // than no state, yet less than disabled.
    const std::vector<Row> rows = {
        {0, 0, KAV_OBJECT_EQUAL_TO},
        {KAV_STATE_PRESSED | KAV_STATE_FOCUSED, 0, KAV_OBJECT_EQUAL_TO},
        {KAV_STATE_CHECKED, 0, KAV_OBJECT_GREATER_THAN},
        {KAV_STATE_CHECKED, KAV_STATE_DISABLED, KAV_OBJECT_LESS_THAN},
        {KAV_STATE_CHECKED | KAV_STATE_DISABLED, KAV_STATE_DISABLED | KAV_STATE_CHECKED | KAV_STATE_PRESSED,
         KAV_OBJECT_EQUAL_TO},
    };
    for (const Row &r : rows) {
        kav_gui_obj_set_state(a, r.sa);
        kav_gui_obj_set_state(b, r.sb);
        EXPECT_EQ(kav_btn_core_compare(a, b), r.cmp);
        // Both hashes mix in the same class address, so here they differ exactly when the counted
        // state bits differ.
        EXPECT_EQ(r.cmp == KAV_OBJECT_EQUAL_TO, kav_btn_core_hash(a) == kav_btn_core_hash(b));
        EXPECT_EQ(kav_btn_core_hash(a), static_cast<uint32_t>(r.sa & 0x81u) ^
                                            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&kav_gui_btn_class)));
    }
    kav_gui_obj_set_state(a, KAV_STATE_CHECKED | KAV_STATE_DISABLED | KAV_STATE_PRESSED);
    auto *c = static_cast<KavCGuiObject_t *>(kav_btn_core_clone(a));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(kav_gui_obj_get_parent(c), screen());
    EXPECT_TRUE(kav_gui_obj_has_state(c, KAV_STATE_CHECKED));
    EXPECT_TRUE(kav_gui_obj_has_state(c, KAV_STATE_DISABLED));
    EXPECT_FALSE(kav_gui_obj_has_state(c, KAV_STATE_PRESSED));
    EXPECT_TRUE(kav_gui_obj_check_type(c, &kav_gui_btn_class));
}

TEST_F(ButtonTest, ThemeRuleOfTheButton) {
    KavCGuiObject_t *b = kav_btn_create(screen());
    std::vector<std::pair<uint32_t, KavCGuiStyleSelector_t>> got;
    for (uint32_t i = 0; i < b->style_cnt; ++i) {
        const auto &e = b->styles[i];
        if (e.is_local || e.is_trans) continue;
        // The pointer difference is the style's index in the theme's array, so it has meaning only
        // for styles stored there.
        got.emplace_back(static_cast<uint32_t>(e.style - _kav_theme_default_styles), e.selector);
    }
    std::reverse(got.begin(), got.end());
    const std::vector<std::pair<uint32_t, KavCGuiStyleSelector_t>> want = {
        {4, 0}, {5, 0}, {26, 0}, {11, KAV_STATE_PRESSED}, {27, KAV_STATE_PRESSED}, {20, KAV_STATE_FOCUS_KEY},
        {25, KAV_STATE_PRESSED}, {7, KAV_STATE_CHECKED}, {12, KAV_STATE_DISABLED}};
    EXPECT_EQ(got, want);
    // A disabled button is mixed half-way with grey lightened level 2 (after
    // the resting transition).
    kav_gui_obj_add_state(b, KAV_STATE_DISABLED);
    // 200 ms outlasts the 70 ms wait plus the 80 ms fade; 127 is 255 / 2 rounded down.
    runMs(200);
    EXPECT_EQ(kav_obj_get_style_prop(b, KAV_GUI_PART_MAIN, KAV_STYLE_COLOR_FILTER_OPA).num, 127);
}

}  // namespace
