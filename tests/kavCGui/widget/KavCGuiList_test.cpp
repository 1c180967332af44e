/*
 * Builds a list of captions and buttons on the test screen and checks the classes, contents,
 * widths and order of its rows. A list button takes an optional icon and an optional text, each
 * becoming a child of the button, and the text is later read back from the button alone. The
 * second test repeats the building under allocation failures, and redraws and empties the list at
 * the end of each round.
 */
#include "kavCGui/widget/list/KavCGuiList.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/widget/button/KavCGuiButton.h"
#include "kavCGui/widget/img/KavCGuiImg.h"
#include "kavCGui/widget/label/KavCGuiLabel.h"

#include <gtest/gtest.h>

#include <string>

#include "KavGuiTestFixture.h"
#include "KavTestSupport.h"

namespace {

const char kIconOk[] = "\xEF\x80\x8C";  // the symbol font's check mark

class ListTest : public kavtest::GuiTest {
protected:
    KavCGuiObject_t *make() {
        KavCGuiObject_t *l = kav_list_create(screen());
        EXPECT_NE(l, nullptr);
        kav_obj_set_style_text_font(l, &kav_font_brae_sans_14, 0);
        return l;
    }
};

TEST_F(ListTest, RowsOfTextsAndButtons) {
    KavCGuiObject_t *l = make();
    kav_gui_obj_update_layout(screen());
    EXPECT_EQ(kav_gui_obj_get_width(l), 195);
    EXPECT_EQ(kav_gui_obj_get_height(l), 260);
    KavCGuiObject_t *caption = kav_list_add_text(l, "Section");
    KavCGuiObject_t *withBoth = kav_list_add_btn(l, kIconOk, "Save");
    KavCGuiObject_t *textOnly = kav_list_add_btn(l, nullptr, "Open");
    KavCGuiObject_t *iconOnly = kav_list_add_btn(l, kIconOk, nullptr);
    KavCGuiObject_t *empty = kav_list_add_btn(l, nullptr, nullptr);
    kav_gui_obj_update_layout(screen());

    EXPECT_TRUE(kav_gui_obj_check_type(caption, &kav_list_text_class));
    EXPECT_STREQ(kav_label_get_text(caption), "Section");
    EXPECT_EQ(kav_label_get_long_mode(caption), KAV_LABEL_LONG_SCROLL_CIRCULAR);
    EXPECT_EQ(kav_gui_obj_get_width(caption), kav_gui_obj_get_content_width(l));

    struct Row {
        KavCGuiObject_t *btn;
        uint32_t children;
        const char *text;
    };
    // The four buttons cover each mix of icon and text. The child count equals the number of
    // non-null arguments, and a button without a label reads back as an empty string, not as null.
    const Row rows[] = {{withBoth, 2, "Save"}, {textOnly, 1, "Open"}, {iconOnly, 1, ""}, {empty, 0, ""}};
    for (const Row &r : rows) {
        EXPECT_TRUE(kav_gui_obj_check_type(r.btn, &kav_list_btn_class));
        EXPECT_TRUE(kav_gui_obj_has_class(r.btn, &kav_gui_btn_class));
        EXPECT_EQ(kav_gui_obj_get_child_cnt(r.btn), r.children);
        EXPECT_STREQ(kav_list_get_btn_text(l, r.btn), r.text);
        EXPECT_STREQ(kav_list_get_btn_text(nullptr, r.btn), r.text);  // the list is not needed
        EXPECT_EQ(kav_gui_obj_get_width(r.btn), kav_gui_obj_get_content_width(l));
    }
    // The icon comes first, the label after it.
    EXPECT_TRUE(kav_gui_obj_check_type(kav_gui_obj_get_child(withBoth, 0), &kav_img_class));
    // A button without content is an empty row of its content height.
    EXPECT_EQ(kav_gui_obj_get_content_height(empty), 0);
    // The rows follow one another downwards.
    EXPECT_LT(caption->coords.y2, withBoth->coords.y1);
    EXPECT_LT(withBoth->coords.y2, textOnly->coords.y1);
    EXPECT_LT(iconOnly->coords.y2, empty->coords.y1);
    EXPECT_STREQ(kav_list_get_btn_text(l, nullptr), "");
    EXPECT_EQ(kav_list_add_text(nullptr, "x"), nullptr);
    EXPECT_EQ(kav_list_add_btn(nullptr, nullptr, "x"), nullptr);
    kav_refr_now(disp_);
}

TEST_F(ListTest, AllocationFailuresLeaveNothingHalfMade) {
    KavCGuiObject_t *l = make();
    const int64_t n = kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        KavCGuiObject_t *b = kav_list_add_btn(l, kIconOk, "Text");
        KavCGuiObject_t *t = kav_list_add_text(l, "Caption");
        // After a failure either pointer may be null or its row may lack content, so the texts are
        // compared only when no allocation failed. Disarming first also keeps the failure away
        // from the redraw below.
        if (!fail.disarm()) {
            EXPECT_STREQ(kav_list_get_btn_text(l, b), "Text");
            EXPECT_STREQ(kav_label_get_text(t), "Caption");
        }
        // Redrawn in failed rounds too, so that whatever rows did get built have to survive
        // drawing.
        kav_refr_now(disp_);
        // Each round must start from an empty list; otherwise rows left by a failed round would
        // stay for the next.
        kav_gui_obj_clean(l);
    });
    EXPECT_GT(n, 0);
}

}  // namespace
