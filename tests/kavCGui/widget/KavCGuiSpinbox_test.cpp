#include "kavCGui/widget/spinbox/KavCGuiSpinbox.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/indev/KavCGuiIndev.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "KavGuiTestFixture.h"
#include "KavTestSupport.h"

namespace {

struct Counts {
    int changed = 0;
};

class SpinboxTest : public kavtest::GuiTest {
protected:
    KavCGuiObject_t *make() {
        KavCGuiObject_t *sb = kav_spinbox_create(screen());
        EXPECT_NE(sb, nullptr);
        kav_obj_set_style_text_font(sb, &kav_font_brae_sans_14, 0);
        // The text box also sends one from inside kav_textbox_set_text.
        kav_gui_obj_add_event_cb(
            sb, [](KavCGuiEvent_t *e) { ++static_cast<Counts *>(kav_gui_event_get_user_data(e))->changed; },
            KAV_EVENT_VALUE_CHANGED, &counts_);
        return sb;
    }
    static void key(KavCGuiObject_t *o, uint32_t k) { kav_gui_event_send(o, KAV_EVENT_KEY, &k); }
    static std::string text(const KavCGuiObject_t *o) { return kav_textbox_get_text(o); }
    Counts counts_;
};

}  // namespace

TEST_F(SpinboxTest, NewBoxShowsZeroAndArrowsStepIt) {
    KavCGuiObject_t *sb = make();
    EXPECT_EQ(text(sb), "0");
    EXPECT_EQ(kav_textbox_get_max_length(sb), 7u);
    EXPECT_TRUE(kav_textbox_get_one_line(sb));
    EXPECT_STREQ(kav_textbox_get_accepted_chars(sb), "0123456789+-.");
    // What the text box itself sends for one rewrite of the text.
    int before = counts_.changed;
    kav_textbox_set_text(sb, "1");
    kav_textbox_set_text(sb, "0");
    const int perRewrite = (counts_.changed - before) / 2;
    before = counts_.changed;
    for (int i = 0; i < 4; ++i) key(sb, KAV_KEY_UP);
    EXPECT_EQ(text(sb), "4");
    EXPECT_EQ(kav_spinbox_get_value(sb), 4);
    // Four of the spin box's own besides the text box's.
    EXPECT_EQ(counts_.changed - before, 4 * (perRewrite + 1));
    key(sb, KAV_KEY_LEFT);
    key(sb, KAV_KEY_DOWN);
    EXPECT_EQ(kav_spinbox_get_value(sb), 2);
    key(sb, KAV_KEY_RIGHT);
    EXPECT_EQ(kav_spinbox_get_value(sb), 3);
    key(sb, 0x500);  // low byte 0: not a step
    EXPECT_EQ(kav_spinbox_get_value(sb), 3);
}

TEST_F(SpinboxTest, RangeEndsAndTypedText) {
    KavCGuiObject_t *sb = make();
    kav_spinbox_set_value(sb, 99999);
    const int before = counts_.changed;
    kav_spinbox_increment(sb);
    EXPECT_EQ(kav_spinbox_get_value(sb), 99999);
    EXPECT_EQ(counts_.changed, before);  // nothing changed, nothing sent
    kav_spinbox_set_value(sb, 0);
    kav_spinbox_set_range(sb, 10, 20);
    EXPECT_EQ(text(sb), "10");
    kav_textbox_set_text(sb, "15");
    kav_spinbox_set_range(sb, -5, 5);  // value 10 -> 5
    EXPECT_EQ(text(sb), "5");
    kav_textbox_set_text(sb, "3");
    kav_spinbox_set_range(sb, -5, 5);  // the value stays: the text is left alone
    EXPECT_EQ(text(sb), "3");
    EXPECT_EQ(kav_spinbox_get_value(sb), 5);
    // Typing edits the text, never the value.
    key(sb, '7');
    EXPECT_EQ(kav_spinbox_get_value(sb), 5);
    // Min above max: the minimum wins.
    kav_spinbox_set_range(sb, 9, 1);
    EXPECT_EQ(kav_spinbox_get_value(sb), 9);
    // Steps that pass the 32-bit range clamp instead of wrapping.
    kav_spinbox_set_range(sb, INT32_MIN, INT32_MAX);
    kav_spinbox_set_step(sb, INT32_MAX);
    EXPECT_EQ(kav_spinbox_get_step(sb), INT32_MAX);
    kav_spinbox_set_value(sb, INT32_MAX - 1);
    kav_spinbox_increment(sb);
    EXPECT_EQ(kav_spinbox_get_value(sb), INT32_MAX);
    kav_spinbox_set_step(sb, INT32_MIN);
    kav_spinbox_set_value(sb, -1);
    kav_spinbox_increment(sb);
    EXPECT_EQ(kav_spinbox_get_value(sb), INT32_MIN);
    kav_spinbox_decrement(sb);
    EXPECT_EQ(kav_spinbox_get_value(sb), 0);
    // Calls on another class do nothing.
    KavCGuiObject_t *plain = kav_gui_obj_create(screen());
    kav_spinbox_set_value(plain, 3);
    EXPECT_EQ(kav_spinbox_get_value(plain), 0);
    kav_spinbox_increment(nullptr);
}

TEST_F(SpinboxTest, TextOfEveryPointPositionAgreesWithPython) {
    KavCGuiObject_t *sb = make();
    kav_spinbox_set_range(sb, INT32_MIN, INT32_MAX);
    const auto cases = kavtest::oracleCases("gui_spinbox_text", 3, 400);
    for (const auto &c : cases) {
        SCOPED_TRACE(c[0] + " " + c[1]);
        kav_spinbox_set_digit_format(sb, 21, static_cast<uint8_t>(std::stoi(c[0])));
        kav_spinbox_set_value(sb, static_cast<int32_t>(std::stoll(c[1])));
        EXPECT_EQ(text(sb), c[2]);
    }
    // The format's digit count sets the length limit, as at creation.
    kav_spinbox_set_digit_format(sb, 3, 2);
    EXPECT_EQ(kav_textbox_get_max_length(sb), 5u);
    kav_spinbox_set_value(sb, -5);
    EXPECT_EQ(text(sb), "-0.05");
    kav_spinbox_set_value(sb, 345);
    EXPECT_EQ(text(sb), "3.45");
    kav_spinbox_set_digit_format(sb, 40, 30);
    EXPECT_EQ(kav_textbox_get_max_length(sb), 23u);
    EXPECT_EQ(text(sb), "0.000000345");
}
