/*
 * Creates window widgets and checks how the header, content, title and buttons share the space,
 * and which default theme styles each part receives. Every position is read after a layout update,
 * because sizes are settled only then. Areas include both end pixels, so a width is x2 - x1 + 1
 * throughout.
 */
#include "kavCGui/widget/win/KavCGuiWinWidget.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/widget/label/KavCGuiLabel.h"
#include "kavCGui/widget/theme/KavCGuiThemeDefault.h"

#include <gtest/gtest.h>

#include <string>

#include "KavGuiTestFixture.h"

namespace {

class WinTest : public kavtest::GuiTest {
protected:
    // The size is set before GoogleTest calls SetUp. The expected numbers below depend on it: 800
    // wide, and 600 - 40 = 560 high for the content.
    WinTest() {
        keepTheme_ = true;
        width_ = 800;
        height_ = 600;
    }
    static KavCGuiArea_t coords(const KavCGuiObject_t *o) {
        KavCGuiArea_t a{};
        kav_gui_obj_get_coords(o, &a);
        return a;
    }
};

// Compares addresses, not contents: the object must refer to this very entry of the theme's style
// array, under the same selector. An equal copy of the style would not count.
bool hasStyle(const KavCGuiObject_t *obj, uint32_t slot, KavCGuiStyleSelector_t sel = 0) {
    for (uint32_t i = 0; i < obj->style_cnt; ++i)
        if (obj->styles[i].style == &_kav_theme_default_styles[slot] && obj->styles[i].selector == sel) return true;
    return false;
}

}  // namespace

TEST_F(WinTest, HeaderAndContentFillTheScreen) {
    KavCGuiObject_t *win = kav_widget_window_create(screen(), 40);
    ASSERT_NE(win, nullptr);
    KavCGuiObject_t *header = kav_win_get_header(win);
    KavCGuiObject_t *content = kav_win_get_content(win);
    ASSERT_NE(header, nullptr);
    ASSERT_NE(content, nullptr);
    kav_gui_obj_update_layout(screen());
    const KavCGuiArea_t h = coords(header);
    const KavCGuiArea_t c = coords(content);
    EXPECT_EQ(h.x2 - h.x1 + 1, 800);
    EXPECT_EQ(h.y2 - h.y1 + 1, 40);
    EXPECT_EQ(c.x2 - c.x1 + 1, 800);
    EXPECT_EQ(c.y2 - c.y1 + 1, 560);
    // The content starts on the row directly after the header's last one, so there is neither a
    // gap nor an overlap.
    EXPECT_EQ(c.y1, h.y2 + 1);
    // The theme knows the parts by their index.
    EXPECT_TRUE(hasStyle(win, 24));  // corner_clip
    EXPECT_TRUE(hasStyle(header, 9));  // fill_grey
    EXPECT_TRUE(hasStyle(header, 14));  // pad_xs
    EXPECT_TRUE(hasStyle(content, 0));  // screen_look
    EXPECT_TRUE(hasStyle(content, 16));  // pad_m
    EXPECT_FALSE(hasStyle(content, 3));  // not the panel look of other base objects
    EXPECT_EQ(kav_win_get_header(nullptr), nullptr);
}

TEST_F(WinTest, TitleTakesTheRowBetweenEdgeAndButtons) {
    KavCGuiObject_t *win = kav_widget_window_create(screen(), 40);
    ASSERT_NE(win, nullptr);
    // 300 wide letters cannot fit in an 800-pixel row. The string is a temporary that ends with
    // this statement, while the label's text is read much later.
    KavCGuiObject_t *title = kav_win_add_title(win, std::string(300, 'W').c_str());
    KavCGuiObject_t *b1 = kav_win_add_btn(win, nullptr, 50);
    KavCGuiObject_t *b2 = kav_win_add_btn(win, nullptr, 60);
    ASSERT_NE(title, nullptr);
    ASSERT_NE(b1, nullptr);
    ASSERT_NE(b2, nullptr);
    kav_gui_obj_update_layout(screen());
    KavCGuiObject_t *header = kav_win_get_header(win);
    KavCGuiArea_t hc{};
    // The content area leaves out the header's padding, so the title and the last button are
    // measured against the inner edges.
    kav_gui_obj_get_content_coords(header, &hc);
    const KavCGuiArea_t t = coords(title), a = coords(b1), b = coords(b2);
    EXPECT_EQ(t.x1, hc.x1);
    EXPECT_LT(t.x2, a.x1);
    EXPECT_LT(a.x2, b.x1);
    EXPECT_EQ(b.x2 - b.x1 + 1, 60);
    EXPECT_EQ(a.x2 - a.x1 + 1, 50);
    // Buttons stand in the order they were added, and the last one ends at the right inner edge.
    // The title gets what remains to their left.
    EXPECT_EQ(b.x2, hc.x2);
    EXPECT_EQ(a.y2 - a.y1 + 1, hc.y2 - hc.y1 + 1);
    // The long title is cut with dots at its width.
    const std::string shown = kav_label_get_text(title);
    EXPECT_LT(shown.size(), 300u);
    EXPECT_EQ(shown.substr(shown.size() - 3), "...");
    // The button holds one child even though nullptr was passed for it.
    EXPECT_EQ(kav_gui_obj_get_child_cnt(b1), 1u);
}
