/*
 * Checks the checkbox's text handling, hashing, comparison, cloning, layout and toggling through
 * its public calls. Most of it turns on who owns the text: a box either keeps a pointer to a
 * caller's static string or holds a copy of its own, and the static_txt field tells which. Tests
 * switch a box between the two and compare text addresses as well as contents, because only the
 * address shows whether a copy was made. Two of them repeat a call while a later allocation fails
 * each time, until it succeeds undisturbed.
 */
#include "kavCGui/widget/checkbox/KavCGuiCheckbox.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/font/KavCGuiTxt.h"
#include "kavCGui/widget/theme/KavCGuiThemeDefault.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KavGuiWidgetKit.h"

namespace {

class CheckboxTest : public kavtest::WidgetTest {
protected:
    // Uses EXPECT_NE because the ASSERT forms return without a value and can't stand in a function
    // that returns a pointer. The fixed position (50, 60) is the origin for the pixel checks and
    // clicks further down.
    KavCGuiObject_t *make() {
        KavCGuiObject_t *c = kav_checkbox_create(screen());
        EXPECT_NE(c, nullptr);
        kav_gui_obj_set_pos(c, 50, 60);
        return c;
    }
    // The cast needs the generic object to be the first member of KavCGuiCheckbox_t.
    static bool owns(KavCGuiObject_t *c) { return reinterpret_cast<KavCGuiCheckbox_t *>(c)->static_txt == 0; }
};

TEST_F(CheckboxTest, StartsWithItsStaticTextAndCopiesNewOnes) {
    KavCGuiObject_t *c = make();
    EXPECT_STREQ(kav_checkbox_get_text(c), "Check box");
    EXPECT_FALSE(owns(c));
    EXPECT_TRUE(kav_gui_obj_has_flag(c, KAV_GUI_OBJ_FLAG_CHECKABLE | KAV_GUI_OBJ_FLAG_CLICKABLE |
                                            KAV_GUI_OBJ_FLAG_SCROLL_ON_FOCUS));
    EXPECT_STREQ(c->core.class_p->class_name, "KavCCheckBox");
    std::string mine = "Remember me";
    kav_checkbox_set_text(c, mine.c_str());
    EXPECT_TRUE(owns(c));
    EXPECT_NE(kav_checkbox_get_text(c), mine.c_str());
    // Changing the caller's string must not show in the box, which proves that the characters were
    // copied.
    mine[0] = 'X';
    EXPECT_STREQ(kav_checkbox_get_text(c), "Remember me");
    // Its own text, or a part of it, as the new text.
    kav_checkbox_set_text(c, kav_checkbox_get_text(c) + 9);
    // Index 9 of "Remember me" is where "me" begins. The new text lay inside the very buffer being
    // replaced, so the box must finish reading it before that buffer is freed or overwritten.
    EXPECT_STREQ(kav_checkbox_get_text(c), "me");
    kav_checkbox_set_text(c, kav_checkbox_get_text(c));
    EXPECT_STREQ(kav_checkbox_get_text(c), "me");
    kav_checkbox_set_text(c, "a much longer text than before");
    EXPECT_STREQ(kav_checkbox_get_text(c), "a much longer text than before");
    static const char kStatic[] = "static";
    kav_checkbox_set_text_static(c, kStatic);
    // Compares addresses: a static text is used in place, not copied. The caller's string must
    // therefore live as long as the box shows it, which is why kStatic has static storage.
    EXPECT_EQ(kav_checkbox_get_text(c), kStatic);
    kav_checkbox_set_text(c, nullptr);  // ignored
    EXPECT_EQ(kav_checkbox_get_text(c), kStatic);
}

// Every allocation of the text may fail: the box is then left without text
// and holds nothing (LeakSanitizer checks the old copy went).
TEST_F(CheckboxTest, FailedTextAllocationLeavesNoTextAndNoLeak) {
    KavCGuiObject_t *c = make();
    // Runs once from a static text, where there is nothing to free, and once from an owned one,
    // whose buffer must be released even when the new one can't be had.
    for (const bool ownedFirst : {false, true}) {
        for (int n = 0;; ++n) {
            kav_checkbox_set_text_static(c, "before");
            if (ownedFirst) kav_checkbox_set_text(c, "owned before");
            ASSERT_NE(kav_checkbox_get_text(c), nullptr);
            // Armed only after the starting text is set, so n counts allocations of the call under
            // test alone. Once n is beyond the last of them nothing fires, and the loop ends on a
            // complete success.
            kavtest::FailNthAllocation fail(n);
            kav_checkbox_set_text(c, "a new text, longer than the old one");
            const char *t = kav_checkbox_get_text(c);
            if (!fail.fired()) {
                EXPECT_STREQ(t, "a new text, longer than the old one");
                break;
            }
            // Which allocation failed isn't known here, so both no text and the complete new text
            // are accepted. The old text or a cut-off one is not.
            EXPECT_TRUE(t == nullptr || std::strcmp(t, "a new text, longer than the old one") == 0);
        }
    }
    kav_gui_obj_update_layout(screen());
    kav_checkbox_set_text_static(c, nullptr);
    redraw();  // no text draws and measures as empty
}

TEST_F(CheckboxTest, HashAndCompare) {
    KavCGuiObject_t *a = make();
    KavCGuiObject_t *b = make();
    struct Case {
        const char *ta;
        bool ca;
        const char *tb;
        bool cb;
        uint32_t hashA;
        KavCObjectComparison_t cmp;
    };
    // Without a tick the hash is built from the text alone, each character added after multiplying
    // by 31: "ab" gives 97 * 31 + 98 = 3105. With equal ticks the texts decide the order, and with
    // equal texts the ticked box is the greater. No text at all counts the same as an empty one,
    // in both hash and comparison.
    const Case cases[] = {
        {"", false, "", false, 0u, KAV_OBJECT_EQUAL_TO},
        {"", true, "", false, 0x9E3779B1u, KAV_OBJECT_GREATER_THAN},
        {"ab", true, "zz", true, 0xEE3FDD92u, KAV_OBJECT_LESS_THAN},
        {"ab", false, "a", false, 97u * 31u + 98u, KAV_OBJECT_GREATER_THAN},
        {"Check box", false, "Check box", true, 0x8F1C4A93u, KAV_OBJECT_LESS_THAN},
        {nullptr, false, "", false, 0u, KAV_OBJECT_EQUAL_TO},
        {nullptr, true, nullptr, true, 0x9E3779B1u, KAV_OBJECT_EQUAL_TO},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.ta != nullptr ? c.ta : "(null)") + " / " + (c.tb != nullptr ? c.tb : "(null)"));
        // Takes away the texts of the previous case, so that a null entry really leaves its box
        // without one.
        kav_checkbox_set_text_static(a, nullptr);
        kav_checkbox_set_text_static(b, nullptr);
        // Box a gets an owned copy and box b a static pointer, so the results also show that
        // ownership plays no part in comparing.
        if (c.ta != nullptr) kav_checkbox_set_text(a, c.ta);
        if (c.tb != nullptr) kav_checkbox_set_text_static(b, c.tb);
        kav_gui_obj_set_state(a, c.ca ? KAV_STATE_CHECKED : 0);
        kav_gui_obj_set_state(b, c.cb ? KAV_STATE_CHECKED : 0);
        EXPECT_EQ(kav_checkbox_core_hash(a), c.hashA);
        EXPECT_EQ(kav_checkbox_core_compare(a, b), c.cmp);
    }
}

// Covers both kinds of text with one source box: first static and ticked, then owned and not
// ticked. Each clone must follow the source as it is at that moment.
TEST_F(CheckboxTest, CloneSharesAStaticTextAndCopiesAnOwnedOne) {
    KavCGuiObject_t *src = make();
    static const char kShared[] = "shared";
    kav_checkbox_set_text_static(src, kShared);
    kav_gui_obj_add_state(src, KAV_STATE_CHECKED);
    auto *c1 = static_cast<KavCGuiObject_t *>(kav_checkbox_core_clone(src));
    ASSERT_NE(c1, nullptr);
    EXPECT_EQ(kav_checkbox_get_text(c1), kShared);
    EXPECT_TRUE(kav_gui_obj_has_state(c1, KAV_STATE_CHECKED));
    EXPECT_EQ(kav_gui_obj_get_parent(c1), screen());
    kav_checkbox_set_text(src, "own");
    kav_gui_obj_clear_state(src, KAV_STATE_CHECKED);
    auto *c2 = static_cast<KavCGuiObject_t *>(kav_checkbox_core_clone(src));
    ASSERT_NE(c2, nullptr);
    // Two boxes sharing one owned buffer would both free it, so the clone needs its own.
    EXPECT_NE(kav_checkbox_get_text(c2), kav_checkbox_get_text(src));
    EXPECT_STREQ(kav_checkbox_get_text(c2), "own");
    EXPECT_TRUE(owns(c2));
    EXPECT_FALSE(kav_gui_obj_has_state(c2, KAV_STATE_CHECKED));
    // Without memory the clone is whole or not made at all.
    const uint32_t before = kav_gui_obj_get_child_cnt(screen());
    for (int n = 0;; ++n) {
        kavtest::FailNthAllocation fail(n);
        auto *c3 = static_cast<KavCGuiObject_t *>(kav_checkbox_core_clone(src));
        if (!fail.fired()) {
            ASSERT_NE(c3, nullptr);
            break;
        }
        // A failed allocation needn't prevent the clone, but one that is returned must have its
        // full text. It is deleted at once, so the child count below shows whether a failed
        // attempt left a half-made object on the screen.
        if (c3 != nullptr) {
            EXPECT_STREQ(kav_checkbox_get_text(c3), "own");
            kav_gui_obj_del(c3);
        }
        EXPECT_EQ(kav_gui_obj_get_child_cnt(screen()), before);
    }
}

// The marker is a square of the font's height plus its paddings; the text
// follows after the column gap; a click toggles and reports.
TEST_F(CheckboxTest, SizesMarkerAndTextAndToggles) {
    KavCGuiObject_t *c = make();
    kav_obj_set_style_pad_left(c, 3, KAV_GUI_PART_INDICATOR);
    kav_obj_set_style_pad_right(c, 3, KAV_GUI_PART_INDICATOR);
    kav_obj_set_style_pad_top(c, 2, KAV_GUI_PART_INDICATOR);
    kav_obj_set_style_pad_bottom(c, 2, KAV_GUI_PART_INDICATOR);
    kav_obj_set_style_pad_column(c, 10, 0);
    kav_obj_set_style_bg_opa(c, 255, KAV_GUI_PART_INDICATOR);
    kav_obj_set_style_bg_color(c, kav_color_hex(0xFF0000), KAV_GUI_PART_INDICATOR);
    kav_checkbox_set_text(c, "Wi\nline two");
    kav_gui_obj_update_layout(screen());
    const auto *font =
        static_cast<const KavCGuiFont_t *>(kav_obj_get_style_prop(c, KAV_GUI_PART_MAIN, KAV_STYLE_TEXT_FONT).ptr);
    ASSERT_NE(font, nullptr);
    const int fh = font->line_height;
    KavCGuiPoint_t t{};
    kav_txt_get_size(&t, "Wi\nline two", font, 0, 0, 8191, KAV_TEXT_FLAG_NONE);
    // Width is the marker, fh plus 3 + 3 of padding, then the gap of 10 and the widest text line.
    // Height is the larger of the marker, fh plus 2 + 2, and the text, here two lines.
    EXPECT_EQ(kav_gui_obj_get_width(c), fh + 6 + t.x + 10);
    EXPECT_EQ(kav_gui_obj_get_height(c), std::max(fh + 4, static_cast<int>(t.y)));
    redraw();
    EXPECT_EQ(at(50, 60), 0xFF0000u);
    // The marker's last pixel: it is fh + 6 wide and fh + 4 high, and counting starts at 0, so the
    // far corner lies at fh + 5 and fh + 3. One column further, the gap begins and the red must
    // end.
    EXPECT_EQ(at(50 + fh + 5, 60 + fh + 3), 0xFF0000u);
    EXPECT_NE(at(50 + fh + 6, 60), 0xFF0000u);
    // The function turns the box's state into a number for each event heard, so heard_ keeps the
    // order: 1 after the first click ticks the box, 0 after the second clears it.
    listen(c, [](KavCGuiObject_t *o) { return kav_gui_obj_has_state(o, KAV_STATE_CHECKED) ? 1 : 0; });
    click(55, 65);
    click(55, 65);
    EXPECT_EQ(heard_, (std::vector<int32_t>{1, 0}));
}

class CheckboxThemeTest : public kavtest::WidgetTest {
protected:
    CheckboxThemeTest() { keepTheme_ = true; }
};

// Reads the same style property before and after the state changes, so the symbol must come from a
// style bound to the checked state and not from the marker's default look.
TEST_F(CheckboxThemeTest, CheckedMarkerShowsTheTick) {
    KavCGuiObject_t *c = kav_checkbox_create(screen());
    EXPECT_EQ(kav_obj_get_style_prop(c, KAV_GUI_PART_INDICATOR, KAV_STYLE_BG_IMG_SRC).ptr, nullptr);
    kav_gui_obj_add_state(c, KAV_STATE_CHECKED);
    // The image source is a piece of text here, not image data, so it is compared by content as a
    // C string.
    EXPECT_STREQ(static_cast<const char *>(kav_obj_get_style_prop(c, KAV_GUI_PART_INDICATOR, KAV_STYLE_BG_IMG_SRC).ptr),
                 "\xEF\x80\x8C");
    EXPECT_EQ(kav_obj_get_style_prop(c, KAV_GUI_PART_INDICATOR, KAV_STYLE_BORDER_WIDTH).num, 2);
    redraw();
}

}  // namespace
