/*
 * Drives an on-screen keyboard with simulated pointer clicks and checks what reaches the text box
 * attached to it. The fixture builds a fresh text box and keyboard on the test screen, joins them
 * and lays them out, so that a tap can turn a key's text into a point on the screen. A tap sees
 * just the map on show, so a test must switch modes before it can press the keys of another map.
 * Results are read back from the text box, from the keyboard's mode, and from a counter raised by
 * the box's ready event.
 */
#include "kavCGui/widget/keyboard/KavCGuiKeyboard.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/widget/textbox/KavCGuiTextbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KavGuiTestFixture.h"
#include "KavGuiTestIndev.h"

namespace {

const std::string kCase = KAV_KEYBOARD_KEY_CASE;
const std::string kBksp = KAV_KEYBOARD_KEY_BACKSPACE;
const std::string kEnter = KAV_KEYBOARD_KEY_NEW_LINE;

class KeyboardTest : public kavtest::GuiTest {
protected:
    void SetUp() override {
        kavtest::GuiTest::SetUp();
        ptr_ = new kavtest::TestIndev(KAV_INDEV_TYPE_POINTER, runMs);
        ta_ = kav_textbox_create(screen());
        kav_gui_obj_set_size(ta_, 300, 60);
        // The lambda captures nothing, so it can serve as a plain callback. The counter reaches it
        // as user data, which is why ready_ has to live as long as the text box can send events.
        kav_gui_obj_add_event_cb(
            ta_, [](KavCGuiEvent_t *e) { ++*static_cast<int *>(kav_gui_event_get_user_data(e)); }, KAV_EVENT_READY,
            &ready_);
        kb_ = kav_keyboard_create(screen());
        kav_gui_obj_set_pos(kb_, 0, 200);
        kav_gui_obj_set_size(kb_, 600, 240);
        kav_keyboard_set_textarea(kb_, ta_);
        // The layout must run before the first tap, because tap reads the keyboard's screen
        // coordinates, and those follow the position and size set above.
        kav_gui_obj_update_layout(screen());
    }
    void TearDown() override {
        delete ptr_;
        kavtest::GuiTest::TearDown();
    }
    // Clicks the key with this text in the shown map.
    void tap(const std::string &text) {
        // Button areas are relative to the keyboard, so its top left corner is added to the middle
        // of the area. A key area from 10 to 50 on a keyboard starting at 100 is clicked at 130.
        for (uint16_t i = 0; i < kav_btnmatrix_get_btn_count(kb_); ++i) {
            if (text != kav_btnmatrix_get_btn_text(kb_, i)) continue;
            KavCGuiArea_t a;
            kav_btnmatrix_get_btn_area(kb_, i, &a);
            ptr_->click(static_cast<KavCGuiCoord_t>(kb_->coords.x1 + (a.x1 + a.x2) / 2),
                        static_cast<KavCGuiCoord_t>(kb_->coords.y1 + (a.y1 + a.y2) / 2));
            // The click may have swapped the map, so the search ends here instead of reading on
            // through the keys of another one.
            return;
        }
        ADD_FAILURE() << "no key " << text;
    }
    std::string text() const { return kav_textbox_get_text(ta_); }
    kavtest::TestIndev *ptr_ = nullptr;
    KavCGuiObject_t *ta_ = nullptr;
    KavCGuiObject_t *kb_ = nullptr;
    int ready_ = 0;
};

}  // namespace

TEST_F(KeyboardTest, MapsHoldTheirKeys) {
    struct Case {
        KavCGuiKeyboardMode_t mode;
        uint16_t keys;
        const char *first;
        const char *last;
    };
    for (const Case c : {Case{KAV_KEYBOARD_MODE_LOWER, 33, "q", KAV_KEYBOARD_KEY_NEW_LINE},
                         Case{KAV_KEYBOARD_MODE_UPPER, 33, "Q", KAV_KEYBOARD_KEY_NEW_LINE},
                         Case{KAV_KEYBOARD_MODE_SPECIAL, 23, "\\", KAV_KEYBOARD_KEY_NEW_LINE},
                         Case{KAV_KEYBOARD_MODE_NUMBER, 29, "1", KAV_KEYBOARD_KEY_NEW_LINE}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        kav_keyboard_set_mode(kb_, c.mode);
        EXPECT_EQ(kav_keyboard_get_mode(kb_), c.mode);
        EXPECT_EQ(kav_btnmatrix_get_btn_count(kb_), c.keys);
        EXPECT_EQ(kav_btnmatrix_get_row_count(kb_), 4);
        EXPECT_STREQ(kav_btnmatrix_get_btn_text(kb_, 0), c.first);
        // Indexes start at 0, so the last of 33 keys has index 32. Checking both ends together
        // with the count catches a map that is shifted or cut short.
        EXPECT_STREQ(kav_btnmatrix_get_btn_text(kb_, static_cast<uint16_t>(c.keys - 1)), c.last);
    }
    // Any other mode shows the lower map and is kept as given.
    kav_keyboard_set_mode(kb_, 7);
    EXPECT_EQ(kav_keyboard_get_mode(kb_), 7);
    EXPECT_STREQ(kav_btnmatrix_get_btn_text(kb_, 0), "q");
    // The case key compares with the lower mode, not with the map on show: from 7 it goes to
    // lower, although the lower map was already visible.
    tap(kCase);
    EXPECT_EQ(kav_keyboard_get_mode(kb_), KAV_KEYBOARD_MODE_LOWER);
    EXPECT_EQ(kav_keyboard_get_textarea(kb_), ta_);
}

TEST_F(KeyboardTest, KeySequencesTypeIntoTheTextBox) {
    struct Case {
        const char *name;
        std::vector<std::string> keys;
        std::string text;
        KavCGuiKeyboardMode_t mode;
    };
    // Each sequence starts in the lower map with an empty box, and a key must exist in the map its
    // predecessors left on show. In the digits row, "1#" opens the numbers, "4" and "2" are typed,
    // "#" opens the special map, "@" is typed and "ABC" leads back to lower for "z", which gives
    // "42@z".
    const std::vector<Case> cases = {
        {"case key switches both ways", {"q", kCase, "Q", "W"}, "qQW", KAV_KEYBOARD_MODE_UPPER},
        {"case key back to lower", {kCase, "A", kCase, "a"}, "Aa", KAV_KEYBOARD_MODE_LOWER},
        {"space, comma and full stop", {"h", "i", ",", " ", "x", "."}, "hi, x.", KAV_KEYBOARD_MODE_LOWER},
        {"backspace deletes", {"a", "b", kBksp, "c"}, "ac", KAV_KEYBOARD_MODE_LOWER},
        {"digits and the number sign switch", {"1#", "4", "2", "#", "@", "ABC", "z"}, "42@z", KAV_KEYBOARD_MODE_LOWER},
        {"special keys", {"1#", "#", "\\", "\"", "`", "|"}, "\\\"`|", KAV_KEYBOARD_MODE_SPECIAL},
        {"number row", {"1#", "+", "-", "*", "(", ")", "<", "?"}, "+-*()<?", KAV_KEYBOARD_MODE_NUMBER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kav_textbox_set_text(ta_, "");
        kav_keyboard_set_mode(kb_, KAV_KEYBOARD_MODE_LOWER);
        for (const std::string &k : c.keys) tap(k);
        EXPECT_EQ(text(), c.text);
        EXPECT_EQ(kav_keyboard_get_mode(kb_), c.mode);
    }
    // None of the sequences contains the enter key, so the count is still 0 here and the single
    // tap below accounts for the 1.
    EXPECT_EQ(ready_, 0);
    tap(kEnter);
    EXPECT_EQ(ready_, 1);
    // A mode key held down switches once and presses nothing of the new map.
    kav_textbox_set_text(ta_, "");
    kav_keyboard_set_mode(kb_, KAV_KEYBOARD_MODE_LOWER);
    KavCGuiArea_t a;
    // The point is worked out once, while the lower map is shown. After the switch it lies on
    // whatever key the number map has there, so a repeat of the held press would show up as typed
    // text.
    kav_btnmatrix_get_btn_area(kb_, 28, &a);  // "1#"
    const auto x = static_cast<KavCGuiCoord_t>(kb_->coords.x1 + (a.x1 + a.x2) / 2);
    const auto y = static_cast<KavCGuiCoord_t>(kb_->coords.y1 + (a.y1 + a.y2) / 2);
    for (int i = 0; i < 40; ++i) ptr_->press(x, y);
    ptr_->release(x, y);
    EXPECT_EQ(kav_keyboard_get_mode(kb_), KAV_KEYBOARD_MODE_NUMBER);
    EXPECT_EQ(text(), "");
}

TEST_F(KeyboardTest, WithoutATextBoxOnlyTheModeKeysWork) {
    kav_textbox_set_text(ta_, "keep");
    kav_keyboard_set_textarea(kb_, nullptr);
    // Without a box there is nothing to write to and nothing to send the ready event to, so even
    // enter must leave the count alone.
    for (const std::string &k : {std::string("q"), kBksp, kEnter}) tap(k);
    EXPECT_EQ(text(), "keep");
    EXPECT_EQ(ready_, 0);
    tap("1#");
    EXPECT_EQ(kav_keyboard_get_mode(kb_), KAV_KEYBOARD_MODE_NUMBER);
    // A text box deleted while attached is forgotten, not written.
    kav_keyboard_set_textarea(kb_, ta_);
    kav_gui_obj_del(ta_);
    // The number map is still on show, so "5" exists. From here on ta_ points at a deleted object,
    // and only the keyboard may be asked about it.
    tap("5");
    EXPECT_EQ(kav_keyboard_get_textarea(kb_), nullptr);
}

TEST_F(KeyboardTest, SwitchingToASmallerMapDropsAFarSelection) {
    // The selection of the 33-key map lies beyond the 23 keys of the special map.
    kav_btnmatrix_set_selected_btn(kb_, 30);
    kav_keyboard_set_mode(kb_, KAV_KEYBOARD_MODE_SPECIAL);
    EXPECT_EQ(kav_btnmatrix_get_selected_btn(kb_), KAV_BTNMATRIX_BTN_NONE);
    kav_gui_obj_invalidate(kb_);
    uint32_t right = KAV_KEY_RIGHT;
    // The event carries a pointer to the key code, hence the named variable. With nothing
    // selected, a step to the right starts at key 0.
    kav_gui_event_send(kb_, KAV_EVENT_KEY, &right);
    EXPECT_EQ(kav_btnmatrix_get_selected_btn(kb_), 0);
    // A selection inside both maps stays across a switch.
    kav_btnmatrix_set_selected_btn(kb_, 5);
    kav_keyboard_set_mode(kb_, KAV_KEYBOARD_MODE_LOWER);
    EXPECT_EQ(kav_btnmatrix_get_selected_btn(kb_), 5);
}
