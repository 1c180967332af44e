/*
 * Creates message boxes with different arguments and checks which parts exist, how they are laid
 * out, how the box is closed and what the default theme gives it and several option widgets. A box
 * without a parent is modal: it lies on a backdrop in the display's top layer, and both are
 * removed together. A box with a parent is added to it directly and is removed alone. Child counts
 * of the top layer and the screen show whether closing, or a failed creation, left anything
 * behind.
 */
#include "kavCGui/widget/msgbox/KavCMessageBox.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/screen/KavCGuiScreen.h"
#include "kavCGui/widget/btnmatrix/KavCGuiBtnmatrix.h"
#include "kavCGui/core/KavCGuiTheme.h"
#include "kavCGui/widget/dropdown/KavCGuiDropdown.h"
#include "kavCGui/widget/label/KavCGuiLabel.h"
#include "kavCGui/widget/list/KavCGuiList.h"
#include "kavCGui/widget/menu/KavCGuiMenu.h"
#include "kavCGui/widget/roller/KavCGuiRoller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "KavGuiTestFixture.h"
#include "KavTestSupport.h"

namespace {

class MessageBoxTest : public kavtest::GuiTest {
protected:
    MessageBoxTest() { keepTheme_ = true; }
    // The layer where a box created with a null parent ends up, by way of its backdrop.
    KavCGuiObject_t *top() const { return kav_disp_get_layer_top(disp_); }
};

// The empty string ends the list and is not a button, so this makes three.
const char *const kThree[] = {"Yes", "No", "Maybe", ""};

TEST_F(MessageBoxTest, PartsFollowTheArguments) {
    struct Case {
        const char *name;
        const char *title;
        const char *text;
        bool close;
        bool hasTitle, hasText, hasClose;
        const char *titleText;
    };
    // Null and empty strings are treated alike: neither makes a text part, nor a title part on its
    // own. A close button changes this for the title, which is then created even without words, as
    // an empty label that fills the row beside the button.
    const Case cases[] = {
        {"neither title nor close button", nullptr, "Body", false, false, true, false, nullptr},
        {"empty title, no close button", "", nullptr, false, false, false, false, nullptr},
        {"close button without title", nullptr, "", true, true, false, true, ""},
        {"title and close button", "Hello", "Body", true, true, true, true, "Hello"},
        {"title alone", "Hello", nullptr, false, true, false, false, "Hello"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KavCGuiObject_t *m = kavCMessageBox(screen(), c.title, c.text, nullptr, c.close);
        ASSERT_NE(m, nullptr);
        kav_gui_obj_update_layout(screen());
        EXPECT_EQ(kavCMessageBox_getTitle(m) != nullptr, c.hasTitle);
        EXPECT_EQ(kavCMessageBox_getText(m) != nullptr, c.hasText);
        EXPECT_EQ(kavCMessageBox_getCloseButton(m) != nullptr, c.hasClose);
        EXPECT_NE(kavCMessageBox_getContent(m), nullptr);
        // A null button list makes no button matrix at all, and the active-button calls must cope
        // with that: they answer 0xFFFF and null.
        EXPECT_EQ(kavCMessageBox_getButtons(m), nullptr);
        EXPECT_EQ(kavCMessageBox_getActiveButton(m), 0xFFFF);
        EXPECT_EQ(kavCMessageBox_getActiveButtonText(m), nullptr);
        EXPECT_EQ(kav_gui_obj_get_width(m), 260);
        // The expected text is null exactly in the cases without a title part, so no label is read
        // where none exists.
        if (c.titleText != nullptr) {
            EXPECT_STREQ(kav_label_get_text(kavCMessageBox_getTitle(m)), c.titleText);
            EXPECT_EQ(kav_label_get_long_mode(kavCMessageBox_getTitle(m)), KAV_LABEL_LONG_SCROLL_CIRCULAR);
        }
        if (c.hasClose) {
            // The title fills the row beside the square close button.
            KavCGuiObject_t *t = kavCMessageBox_getTitle(m);
            KavCGuiObject_t *x = kavCMessageBox_getCloseButton(m);
            EXPECT_EQ(kav_gui_obj_get_width(x), kav_gui_obj_get_height(x));
            // The two vertical ranges overlap, which means the title and the close button stand in
            // one row and did not wrap onto separate ones.
            EXPECT_EQ(t->coords.y1 < x->coords.y2 && x->coords.y1 < t->coords.y2, true);
            EXPECT_GT(kav_gui_obj_get_width(t), kav_gui_obj_get_content_width(m) / 2);
        }
        kavCMessageBox_close(m);
    }
    // Each box was closed within its own round, and the immediate close leaves nothing waiting on
    // the screen.
    EXPECT_EQ(kav_gui_obj_get_child_cnt(screen()), 0u);
}

TEST_F(MessageBoxTest, ButtonRowAndItsOwnCopyOfTheTexts) {
    KavCGuiObject_t *m = nullptr;
    {
        // The caller's texts and array are gone before the box is drawn.
        std::vector<std::string> texts = {"Apply", "Cancel", "Help"};
        auto map = std::make_unique<const char *[]>(4);
        for (size_t i = 0; i < 3; ++i) map[i] = texts[i].c_str();
        map[3] = "";
        m = kavCMessageBox(nullptr, "Title", "Text", map.get(), true);
        ASSERT_NE(m, nullptr);
        // The letters are overwritten while the strings are still alive, and strings and array are
        // then freed at the end of the block. A box that had kept the caller's pointers could not
        // show "Cancel" further down.
        for (std::string &t : texts) t.assign(t.size(), 'X');
    }
    kav_gui_obj_update_layout(top());
    KavCGuiObject_t *btns = kavCMessageBox_getButtons(m);
    ASSERT_NE(btns, nullptr);
    // 3 x 86 wide, held inside the box by its maximal width.
    EXPECT_EQ(kav_obj_get_style_coord(btns, KAV_GUI_PART_MAIN, KAV_STYLE_WIDTH), 258);
    // The style asks for 258, but the box is 260 wide including its padding, so the row is cut to
    // the content width if that is smaller.
    EXPECT_EQ(kav_gui_obj_get_width(btns), std::min<int32_t>(258, kav_gui_obj_get_content_width(m)));
    EXPECT_EQ(kav_btnmatrix_get_btn_count(btns), 3);
    EXPECT_TRUE(kav_btnmatrix_has_btn_ctrl(btns, 1, KAV_BTNMATRIX_CTRL_CLICK_TRIG | KAV_BTNMATRIX_CTRL_NO_REPEAT));
    EXPECT_TRUE(kav_gui_obj_has_flag(btns, KAV_GUI_OBJ_FLAG_EVENT_BUBBLE));
    // Drawn after the caller's texts are gone, so the button row has to work from its own copy.
    kav_refr_now(disp_);
    // With a button row but nothing selected yet the text is still null. Selecting button 1 then
    // gives its index and its text through the box.
    EXPECT_EQ(kavCMessageBox_getActiveButtonText(m), nullptr);
    kav_btnmatrix_set_selected_btn(btns, 1);
    EXPECT_EQ(kavCMessageBox_getActiveButton(m), 1);
    EXPECT_STREQ(kavCMessageBox_getActiveButtonText(m), "Cancel");
    kavCMessageBox_close(m);

    m = kavCMessageBox(screen(), nullptr, nullptr, kThree, false);
    // A width of 400 leaves more than 258 for the content, so the button row gets its full styled
    // width this time.
    kav_gui_obj_set_width(m, 400);
    kav_gui_obj_update_layout(screen());
    EXPECT_EQ(kav_gui_obj_get_width(kavCMessageBox_getButtons(m)), 258);
    // A list whose first entry is null still makes a button matrix, with 0 buttons, unlike passing
    // no list at all.
    const char *const none[] = {nullptr};
    KavCGuiObject_t *n = kavCMessageBox(screen(), nullptr, nullptr, none, false);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(kav_btnmatrix_get_btn_count(kavCMessageBox_getButtons(n)), 0);
}

TEST_F(MessageBoxTest, ModalBoxSitsOnABackdropThatGoesWithIt) {
    // The count the top layer must return to after each modal box, whatever it held at the start.
    const uint32_t before = kav_gui_obj_get_child_cnt(top());
    KavCGuiObject_t *m = kavCMessageBox(nullptr, "Modal", "Text", kThree, true);
    ASSERT_NE(m, nullptr);
    // The box hangs below the backdrop and the backdrop below the top layer, so removing the
    // backdrop takes the box with it.
    KavCGuiObject_t *backdrop = kav_gui_obj_get_parent(m);
    EXPECT_EQ(kav_gui_obj_get_parent(backdrop), top());
    EXPECT_TRUE(kav_gui_obj_check_type(backdrop, &kavCMessageBox_backdrop_class));
    EXPECT_TRUE(kav_gui_obj_has_flag(m, KAV_GUI_OBJ_FLAG_WIDGET_1));
    EXPECT_TRUE(kav_gui_obj_has_flag(backdrop, KAV_GUI_OBJ_FLAG_CLICKABLE));
    kav_gui_obj_update_layout(top());
    // The backdrop covers the whole display, and being clickable it receives the clicks that land
    // beside the box.
    EXPECT_EQ(kav_gui_obj_get_width(backdrop), width_);
    EXPECT_EQ(kav_gui_obj_get_height(backdrop), height_);
    // Its close button closes it, backdrop and all.
    kav_gui_event_send(kavCMessageBox_getCloseButton(m), KAV_EVENT_CLICKED, nullptr);
    // The click is handled within the send call: box and backdrop are gone without any time
    // passing.
    EXPECT_EQ(kav_gui_obj_get_child_cnt(top()), before);

    // Closing a box with a parent removes only the box; later, when asked so.
    KavCGuiObject_t *holder = kav_gui_obj_create(screen());
    KavCGuiObject_t *a = kavCMessageBox(holder, "A", nullptr, nullptr, false);
    KavCGuiObject_t *b = kavCMessageBox(holder, "B", nullptr, nullptr, false);
    kavCMessageBox_close(a);
    // Only box A is gone. The holder is an ordinary parent, not a backdrop, so it stays along with
    // box B.
    EXPECT_EQ(kav_gui_obj_get_child_cnt(holder), 1u);
    kavCMessageBox_closeAsync(b);
    // The asynchronous close only schedules the removal, so the box is still counted here and
    // disappears once time has run.
    EXPECT_EQ(kav_gui_obj_get_child_cnt(holder), 1u);
    runMs(30);
    EXPECT_EQ(kav_gui_obj_get_child_cnt(holder), 0u);
    // The same delayed close for a modal box must take the backdrop along as well, which the top
    // layer's count shows.
    m = kavCMessageBox(nullptr, nullptr, nullptr, nullptr, false);
    kavCMessageBox_closeAsync(m);
    runMs(30);
    EXPECT_EQ(kav_gui_obj_get_child_cnt(top()), before);
    kavCMessageBox_close(holder);  // not a message box: nothing happens
    EXPECT_EQ(kav_gui_obj_get_parent(holder), screen());
}

TEST_F(MessageBoxTest, AllocationFailuresLeaveNothing) {
    const uint32_t before = kav_gui_obj_get_child_cnt(top());
    // Runs both ways of creating a box, since the modal one also allocates a backdrop. The cast
    // gives both list entries the same type; a bare nullptr beside a pointer would not compile
    // here.
    for (KavCGuiObject_t *parent : {static_cast<KavCGuiObject_t *>(nullptr), screen()}) {
        const int64_t n = kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
            KavCGuiObject_t *m = kavCMessageBox(parent, "Title", "Text", kThree, true);
            // Disarmed straight after the creation, so that the checks, the drawing and the
            // closing below cannot be hit by the planned failure. The result tells whether it
            // struck.
            const bool fired = fail.disarm();
            // A null box is accepted only if an allocation really failed, and then neither the top
            // layer nor the screen may hold a leftover, such as a backdrop without its box.
            if (m == nullptr) {
                EXPECT_TRUE(fired);
                EXPECT_EQ(kav_gui_obj_get_child_cnt(top()), before);
                EXPECT_EQ(kav_gui_obj_get_child_cnt(screen()), 0u);
                return;
            }
            // A box that was returned must be complete, whether or not a failure struck on the
            // way: three buttons, able to be drawn and closed.
            EXPECT_EQ(kav_btnmatrix_get_btn_count(kavCMessageBox_getButtons(m)), 3);
            kav_refr_now(disp_);
            kavCMessageBox_close(m);
        });
        // Guards against a run in which no allocation was ever made to fail and the checks above
        // proved nothing.
        EXPECT_GT(n, 0);
    }
}

// The default theme's looks of the option widgets, one telling property each.
TEST_F(MessageBoxTest, DefaultThemeStylesTheOptionWidgets) {
    // Asked from the theme instead of written as a number, so the roller's check follows the
    // primary colour in use.
    const uint32_t primary = kav_theme_get_color_primary(screen()).full;
    KavCGuiObject_t *roller = kav_roller_create(screen());
    KavCGuiObject_t *dd = kav_dropdown_create(screen());
    KavCGuiObject_t *list = kav_list_create(screen());
    KavCGuiObject_t *btn = kav_list_add_btn(list, nullptr, "b");
    KavCGuiObject_t *caption = kav_list_add_text(list, "t");
    KavCGuiObject_t *menu = kav_menu_create(screen());
    KavCGuiObject_t *page = kav_menu_page_create(menu, "p");
    KavCGuiObject_t *section = kav_menu_section_create(page);
    // Created without a parent so that a backdrop exists, which the table below reaches as the
    // box's parent.
    KavCGuiObject_t *m = kavCMessageBox(nullptr, "t", "x", kThree, false);
    struct Case {
        const char *name;
        KavCGuiObject_t *obj;
        KavCGuiPart_t part;
        KavCGuiStyleProp_t prop;
        int32_t want;
    };
    const Case cases[] = {
        {"roller: selected band in primary", roller, KAV_GUI_PART_SELECTED, KAV_STYLE_BG_COLOR,
         static_cast<int32_t>(primary)},
        {"roller: centred text", roller, KAV_GUI_PART_MAIN, KAV_STYLE_TEXT_ALIGN, 2},
        {"roller: 200 ms", roller, KAV_GUI_PART_MAIN, KAV_STYLE_ANIM_TIME, 200},
        {"drop-down list: 260 high at most", kav_dropdown_get_list(dd), KAV_GUI_PART_MAIN, KAV_STYLE_MAX_HEIGHT, 260},
        {"drop-down list: selected opaque", kav_dropdown_get_list(dd), KAV_GUI_PART_SELECTED, KAV_STYLE_BG_OPA, 255},
        {"list: clipped corners", list, KAV_GUI_PART_MAIN, KAV_STYLE_CLIP_CORNER, 1},
        {"list button: bottom border", btn, KAV_GUI_PART_MAIN, KAV_STYLE_BORDER_SIDE, 1},
        {"list text: grey fill", caption, KAV_GUI_PART_MAIN, KAV_STYLE_BG_OPA, 255},
        {"menu: square", menu, KAV_GUI_PART_MAIN, KAV_STYLE_RADIUS, 0},
        {"menu header button: flat", kav_menu_get_main_header_back_btn(menu), KAV_GUI_PART_MAIN, KAV_STYLE_BG_OPA, 0},
        {"menu section: card", section, KAV_GUI_PART_MAIN, KAV_STYLE_CLIP_CORNER, 1},
        {"message box: at most as wide as its parent", m, KAV_GUI_PART_MAIN, KAV_STYLE_MAX_WIDTH, 0x2000 | 100},
        {"backdrop: grey shade", kav_gui_obj_get_parent(m), KAV_GUI_PART_MAIN, KAV_STYLE_BG_OPA, 127},
        {"message box buttons: button look", kavCMessageBox_getButtons(m), KAV_GUI_PART_ITEMS, KAV_STYLE_BG_OPA, 255},
    };
    for (const Case &c : cases) {
        // Several entries come from lookup calls, so a null object ends the test here, with the
        // entry's name, before its style is read.
        ASSERT_NE(c.obj, nullptr) << c.name;
        const KavCGuiStyleValue_t v = kav_obj_get_style_prop(c.obj, c.part, c.prop);
        // Colours are compared through the colour member as unsigned values. The cast to int32_t
        // in the table and the cast back here return the same 32 bits, while all other properties
        // are compared as signed numbers.
        if (c.prop == KAV_STYLE_BG_COLOR)
            EXPECT_EQ(v.color.full, static_cast<uint32_t>(c.want)) << c.name;
        else
            EXPECT_EQ(v.num, c.want) << c.name;
    }
}

}  // namespace
