/*
 * Checks the roller's stored selection, the position of its label and the pixels of its selected
 * band. In infinite mode the label holds several copies of the options: the public getters answer
 * in terms of one copy, while R() exposes the raw line number across all copies. make() fixes the
 * row height and the widget height, which lets yFor() predict where the label must stand for a
 * given line. The pointer tests add an input device and call settle() after a release, since the
 * selection is checked once the label has come to rest.
 */
#include "kavCGui/widget/roller/KavCGuiRoller.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/indev/KavCGuiIndev.h"
#include "kavCGui/util/KavCGuiAnim.h"
#include "kavCGui/window/KavCGuiVideoHeadless.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "KavGuiTestFixture.h"
#include "KavGuiTestIndev.h"
#include "KavTestSupport.h"

namespace {

const KavCGuiFont_t *font() { return &kav_font_brae_sans_14; }  // 16 px lines

// The newline goes before each number except the first, so options(3) is "0\n1\n2" and there is no
// empty option at the end.
std::string options(uint32_t n) {
    std::string s;
    for (uint32_t i = 0; i < n; ++i) s += (i ? "\n" : "") + std::to_string(i);
    return s;
}

std::string selectedStr(KavCGuiObject_t *r) {
    char buf[64];
    kav_roller_get_selected_str(r, buf, sizeof buf);
    return buf;
}

// Gives access to internal fields such as sel_opt_id that the getters translate. The object must
// come from kav_roller_create(), as the cast checks nothing.
KavCGuiRoller_t *R(KavCGuiObject_t *o) { return reinterpret_cast<KavCGuiRoller_t *>(o); }

struct Changes {
    std::vector<uint32_t> values;
};
// The event parameter points to the new value, which is copied at once; the vector therefore keeps
// the reports in the order they arrived.
void changedCb(KavCGuiEvent_t *e) {
    auto *c = static_cast<Changes *>(kav_gui_event_get_user_data(e));
    c->values.push_back(*static_cast<uint32_t *>(kav_gui_event_get_param(e)));
}

class RollerTest : public kavtest::GuiTest {
protected:
    // A roller with a 16-pixel font, line space 4 (rows of 20), no padding
    // or border, 100 pixels high: line i sits in the middle at y = 50 - (20 i + 8).
    KavCGuiObject_t *make() {
        KavCGuiObject_t *r = kav_roller_create(screen());
        EXPECT_NE(r, nullptr);
        kav_obj_set_style_text_font(r, font(), 0);
        kav_obj_set_style_text_line_space(r, 4, 0);
        kav_gui_obj_set_height(r, 100);
        kav_gui_obj_set_pos(r, 100, 100);
        // The roller gets the address of changes_, so reports collect there for the whole test.
        kav_gui_obj_add_event_cb(r, changedCb, KAV_EVENT_VALUE_CHANGED, &changes_);
        kav_gui_obj_update_layout(screen());
        return r;
    }
    static KavCGuiObject_t *label(KavCGuiObject_t *r) { return kav_gui_obj_get_child(r, 0); }
    // This is the label's offset as aligned within the roller, not a screen position, so the
    // roller's own place at y = 100 does not enter into it.
    static KavCGuiCoord_t labelY(KavCGuiObject_t *r) { return kav_gui_obj_get_y_aligned(label(r)); }
    static KavCGuiCoord_t yFor(uint32_t line) { return static_cast<KavCGuiCoord_t>(50 - (20 * static_cast<int32_t>(line) + 8)); }
    Changes changes_;
};

TEST_F(RollerTest, NewRollerShowsFiveOptionsWithTheFirstInTheBand) {
    KavCGuiObject_t *r = make();
    EXPECT_EQ(kav_roller_get_option_cnt(r), 5);
    EXPECT_EQ(kav_roller_get_selected(r), 0);
    EXPECT_EQ(selectedStr(r), "Option 1");
    EXPECT_STREQ(kav_roller_get_options(r), "Option 1\nOption 2\nOption 3\nOption 4\nOption 5");
    EXPECT_EQ(kav_roller_get_mode(r), KAV_ROLLER_MODE_NORMAL);
    EXPECT_EQ(labelY(r), yFor(0));
    EXPECT_TRUE(kav_gui_obj_is_editable(r));
    EXPECT_TRUE(kav_gui_obj_is_group_def(r));
    EXPECT_FALSE(kav_gui_obj_has_flag(r, KAV_GUI_OBJ_FLAG_SCROLLABLE));
    // Its width is the widest option's.
    KavCGuiPoint_t size;
    kav_txt_get_size(&size, "Option 1\nOption 2\nOption 3\nOption 4\nOption 5", font(), 0, 0, 8191, 0);
    EXPECT_EQ(kav_gui_obj_get_width(r), size.x);
}

TEST_F(RollerTest, SelectedStringHonoursTheBufferSize) {
    KavCGuiObject_t *r = make();
    kav_roller_set_options(r, "alpha\nbeta\n\ngamma", KAV_ROLLER_MODE_NORMAL);
    struct Case {
        uint16_t sel;
        uint32_t size;
        const char *want;
    };
    const Case cases[] = {
        {0, 0, "#####"}, {0, 1, ""}, {0, 4, "alp"}, {1, 64, "beta"}, {2, 64, ""}, {3, 64, "gamma"}, {9, 64, "gamma"},
    };
    for (const Case &c : cases) {
        char buf[64];
        std::memset(buf, '#', sizeof buf);
        // Ends the filler after five characters. With size 0 the getter must not write, so "#####"
        // has to survive, whereas size 1 leaves room for the terminator only and gives "".
        buf[5] = '\0';
        // Index 9 is past the four options and is limited to the last one, "gamma"; index 2 is the
        // empty line between the two newlines.
        kav_roller_set_selected(r, c.sel, false);
        kav_roller_get_selected_str(r, buf, c.size);
        EXPECT_STREQ(buf, c.want) << c.sel << " " << c.size;
    }
    kav_roller_get_selected_str(r, nullptr, 8);  // no buffer: nothing happens
}

TEST_F(RollerTest, EmptyOptionsAreOneEmptyLine) {
    KavCGuiObject_t *r = make();
    kav_roller_set_options(r, "", KAV_ROLLER_MODE_NORMAL);
    // The count is the number of newlines plus one, so even an empty text is one option, and
    // infinite mode must still report a single one.
    EXPECT_EQ(kav_roller_get_option_cnt(r), 1);
    EXPECT_EQ(selectedStr(r), "");
    kav_roller_set_options(r, "", KAV_ROLLER_MODE_INFINITE);
    EXPECT_EQ(kav_roller_get_option_cnt(r), 1);
    EXPECT_EQ(selectedStr(r), "");
}

// The page count: 1000 / ((font height + letter space) x count), the product
// in 16 bits (0 counts as 15 pages), then 3..15 and odd, then lowered until
// the lines fit 16 bits; fewer than 3 pages leave the roller in normal mode.
TEST_F(RollerTest, InfinitePageCounts) {
    KavCGuiObject_t *r = make();
    struct Case {
        const char *name;
        int32_t unit;
        uint32_t count;
        uint32_t pages;  // 1: normal mode
    };
    // For example, 20 x 5 = 100 gives 10 pages, made odd as 11. 16 x 8192 wraps to 0 and starts at
    // 15, but 9 x 8192 = 73728 lines still exceed 16 bits, so it ends at 7. 20 x 30000 wraps to
    // 10176, whose quotient 0 is raised to 3, and 90000 lines do not fit either.
    const Case cases[] = {
        {"20-pixel rows, 5 options: 10 -> 11", 20, 5, 11},
        {"small product: capped at 15", 2, 5, 15},
        {"large product: raised to 3", 100, 5, 3},
        {"even quotient raised to odd", 25, 5, 9},
        {"product wraps to 0: 15", 16, 4096, 15},
        {"lowered until the lines fit", 16, 8192 / 2 * 2, 7},
        {"wrapped product above 1000", 20, 3277, 15},
        {"3 pages do not fit: normal", 20, 30000, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The unit is the 16-pixel font height plus the letter space, so a unit of 2 needs a
        // letter space of -14.
        kav_obj_set_style_text_letter_space(r, static_cast<KavCGuiCoord_t>(c.unit - 16), 0);
        const std::string opts = options(c.count);
        kav_roller_set_options(r, opts.c_str(), KAV_ROLLER_MODE_INFINITE);
        EXPECT_EQ(kav_roller_get_page_cnt(r), c.pages);
        EXPECT_EQ(kav_roller_get_mode(r), c.pages > 1 ? KAV_ROLLER_MODE_INFINITE : KAV_ROLLER_MODE_NORMAL);
        EXPECT_EQ(kav_roller_get_option_cnt(r), c.count);
        EXPECT_EQ(R(r)->option_cnt, c.count * c.pages);
        EXPECT_EQ(kav_roller_get_selected(r), 0);
        EXPECT_EQ(R(r)->sel_opt_id, c.pages / 2 * c.count);
        // Copies are joined by newlines with none after the last: five one-digit options take 9
        // characters, so 11 pages take 10 x 11 - 1 = 109.
        EXPECT_EQ(std::strlen(kav_roller_get_options(r)), (opts.size() + 1) * c.pages - 1);
    }
}

TEST_F(RollerTest, InfiniteModeTakesTheNearestCopyAndNormalises) {
    KavCGuiObject_t *r = make();
    kav_obj_set_style_text_letter_space(r, 4, 0);  // 20-pixel unit: 11 pages
    kav_roller_set_options(r, "a\nb\nc\nd\ne", KAV_ROLLER_MODE_INFINITE);
    const uint32_t mid = 5 * 5;
    EXPECT_EQ(R(r)->sel_opt_id, mid);
    EXPECT_EQ(labelY(r), yFor(mid));
    struct Step {
        uint16_t id;
        uint32_t line;  // the line the label heads for
        const char *str;
    };
    // From the last option to the first rolls one line forward, and back.
    const Step steps[] = {
        {4, mid + 4, "e"}, {0, mid + 5, "a"}, {4, mid + 4, "e"}, {2, mid + 2, "c"}, {3, mid + 3, "d"},
    };
    for (const Step &s : steps) {
        kav_roller_set_selected(r, s.id, false);
        EXPECT_EQ(kav_roller_get_selected(r), s.id);
        EXPECT_EQ(selectedStr(r), s.str);
        // Without an animation the label jumps to the middle copy at once.
        EXPECT_EQ(R(r)->sel_opt_id, mid + s.id);
        EXPECT_EQ(labelY(r), yFor(mid + s.id));
    }
    kav_obj_set_style_anim_time(r, 200, 0);
    kav_roller_set_selected(r, 4, false);
    kav_gui_obj_update_layout(screen());  // a size change would stop the animation
    kav_roller_set_selected(r, 0, true);  // animated: rolls forward
    EXPECT_EQ(kav_anim_count_running(), 1);
    runMs(60);  // on its way, in the fake clock
    // The selected line changes as soon as the animation starts, while the label is still between
    // the two rows, at a y from -558 up to but not including -538.
    EXPECT_EQ(R(r)->sel_opt_id, mid + 5);
    EXPECT_LT(labelY(r), yFor(mid + 4));
    EXPECT_GE(labelY(r), yFor(mid + 5));
    // The limit of 40 rounds makes an animation that never ends fail the checks below instead of
    // hanging the test.
    for (int i = 0; i < 40 && kav_anim_count_running() != 0; ++i) runMs(30);
    EXPECT_EQ(R(r)->sel_opt_id, mid);  // normalised at the end
    EXPECT_EQ(labelY(r), yFor(mid));
    // An id past the lines is limited to the last line.
    kav_roller_set_selected(r, 0xFFFF, false);
    EXPECT_EQ(kav_roller_get_selected(r), 4);
}

TEST_F(RollerTest, VisibleRowCountSetsTheHeight) {
    KavCGuiObject_t *r = make();
    kav_obj_set_style_border_width(r, 3, 0);
    kav_roller_set_visible_row_count(r, 3);
    kav_gui_obj_update_layout(screen());
    // Each row counts its line space, the last one too, and the border is added at top and bottom:
    // 60 + 6 = 66.
    EXPECT_EQ(kav_gui_obj_get_height(r), 3 * 20 + 2 * 3);
    kav_roller_set_visible_row_count(r, 255);
    kav_gui_obj_update_layout(screen());
    EXPECT_EQ(kav_gui_obj_get_height(r), 255 * 20 + 6);
}

TEST_F(RollerTest, KeysStepWithoutReporting) {
    KavCGuiObject_t *r = make();
    // A key event carries a pointer to the key code; k lives until the send returns.
    auto key = [&](uint32_t k) { kav_gui_event_send(r, KAV_EVENT_KEY, &k); };
    const struct {
        uint32_t key;
        uint16_t want;
    } steps[] = {
        {KAV_KEY_DOWN, 1}, {KAV_KEY_RIGHT, 2}, {KAV_KEY_UP, 1}, {KAV_KEY_LEFT, 0}, {KAV_KEY_UP, 0},
        {KAV_KEY_DOWN, 1}, {KAV_KEY_DOWN, 2}, {KAV_KEY_DOWN, 3}, {KAV_KEY_DOWN, 4}, {KAV_KEY_DOWN, 4},
        {'x', 4},
    };
    for (const auto &s : steps) {
        key(s.key);
        EXPECT_EQ(kav_roller_get_selected(r), s.want);
    }
    EXPECT_TRUE(changes_.values.empty());
    EXPECT_EQ(R(r)->sel_opt_id_ori, 0);  // the steps leave the focus line alone
    // Stepping with keys is provisional: losing the focus without a confirmation brings back the
    // line stored in sel_opt_id_ori, here 0 after the keys had reached 4.
    kav_gui_event_send(r, KAV_EVENT_DEFOCUSED, nullptr);
    EXPECT_EQ(kav_roller_get_selected(r), 0);
}

// Every allocation of infinite mode can fail: the roller then shows the
// options in normal mode, or (its label's copy failing) no text, and leaks
// nothing.
TEST_F(RollerTest, AllocationFailuresLeaveAClearState) {
    KavCGuiObject_t *r = make();
    kav_obj_set_style_text_letter_space(r, 4, 0);
    int64_t failures = kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        kav_roller_set_options(r, "a\nb\nc", KAV_ROLLER_MODE_INFINITE);
        // Disarming comes before the string copy below, so that an allocation made by the test
        // itself cannot be the one that fails.
        const bool fired = fail.disarm();
        const std::string text = kav_roller_get_options(r);
        if (!fired) {
            EXPECT_EQ(kav_roller_get_mode(r), KAV_ROLLER_MODE_INFINITE);
            // Each copy of "a\nb\nc" takes 6 characters with its joining newline, and the last
            // copy has none.
            EXPECT_EQ(text.size(), 6u * kav_roller_get_page_cnt(r) - 1);
            return;
        }
        // An allocation may fail and still leave infinite mode in place; the repeated text must
        // then be complete.
        if (kav_roller_get_mode(r) == KAV_ROLLER_MODE_INFINITE) {
            EXPECT_EQ(text.size(), 6u * kav_roller_get_page_cnt(r) - 1);
            EXPECT_EQ(kav_roller_get_option_cnt(r), 3);
        } else if (text.empty()) {
            EXPECT_EQ(kav_roller_get_option_cnt(r), 0);  // the label could not take a copy
        } else {
            EXPECT_EQ(text, "a\nb\nc");
            EXPECT_EQ(kav_roller_get_option_cnt(r), 3);
        }
        kav_roller_get_selected_str(r, nullptr, 0);
        // Repaints with whatever state the failure left, so drawing is exercised too and not only
        // the getters.
        kav_refr_now(disp_);
        // Puts the roller back into a known normal state, so each round starts its switch to
        // infinite mode from the same point.
        kav_roller_set_options(r, "x", KAV_ROLLER_MODE_NORMAL);
    });
    // Guards against a run in which no allocation failed, which would leave the fallback branches
    // untested.
    EXPECT_GT(failures, 0);
}

// ---- the pointer --------------------------------------------------------

class RollerPointerTest : public RollerTest {
protected:
    void SetUp() override {
        RollerTest::SetUp();
        // The device is created only after the base fixture is set up, which is why it sits in an
        // optional and is not a plain member.
        ptr_.emplace(KAV_INDEV_TYPE_POINTER, runMs);
        ASSERT_NE(ptr_->indev(), nullptr);
    }
    void TearDown() override {
        // Teardown runs in the reverse order: the device goes before the base fixture it was
        // created on.
        ptr_.reset();
        RollerTest::TearDown();
    }
    void at(KavCGuiIndevState_t state, int32_t x, int32_t y) {
        ptr_->at(state, static_cast<KavCGuiCoord_t>(x), static_cast<KavCGuiCoord_t>(y));
    }
    // Advances the clock until no animation runs, for at most 60 x 30 = 1800 ms, then updates the
    // layout so that label positions are current.
    void settle() {
        for (int i = 0; i < 60 && kav_anim_count_running() != 0; ++i) runMs(30);
        kav_gui_obj_update_layout(screen());
    }
    std::optional<kavtest::TestIndev> ptr_;
};

TEST_F(RollerPointerTest, ClickSelectsTheClickedLine) {
    KavCGuiObject_t *r = make();
    kav_gui_obj_update_layout(screen());
    // The selected line is in the middle of the band; a click 20 pixels
    // below it lands on the next line.
    const int32_t x = r->coords.x1 + 5;
    // Offsets count from the middle of the roller, where the selected line sits, so each click
    // depends on the one before: from 0, +40 selects 2, -20 gives 1, +20 gives 2 and -40 gives 0.
    const struct {
        int32_t dy;
        uint16_t want;
    } clicks[] = {{40, 2}, {-20, 1}, {20, 2}, {-40, 0}};
    for (const auto &c : clicks) {
        at(KAV_INDEV_STATE_PRESSED, x, r->coords.y1 + 50 + c.dy);
        at(KAV_INDEV_STATE_RELEASED, x, r->coords.y1 + 50 + c.dy);
        settle();
        EXPECT_EQ(kav_roller_get_selected(r), c.want) << c.dy;
        EXPECT_EQ(labelY(r), yFor(c.want));
    }
    // One report per click is expected, in click order, with none from the rolling that follows.
    EXPECT_EQ(changes_.values, (std::vector<uint32_t>{2, 1, 2, 0}));
}

TEST_F(RollerPointerTest, DragSnapsToTheNearestLine) {
    KavCGuiObject_t *r = make();
    kav_gui_obj_update_layout(screen());
    const int32_t x = r->coords.x1 + 5;
    int32_t y = r->coords.y1 + 50;
    at(KAV_INDEV_STATE_PRESSED, x, y);
    // Up by 45 pixels in small, slow steps: two lines and a bit, no throw.
    for (int i = 0; i < 9; ++i) {
        y -= 5;
        at(KAV_INDEV_STATE_PRESSED, x, y);
    }
    for (int i = 0; i < 5; ++i) at(KAV_INDEV_STATE_PRESSED, x, y);  // rest: the speed dies down
    kav_gui_obj_update_layout(screen());
    EXPECT_LT(labelY(r), yFor(1));
    at(KAV_INDEV_STATE_RELEASED, x, y);
    settle();
    // 45 pixels are 2.25 rows of 20, so the nearest line is 2.
    EXPECT_EQ(kav_roller_get_selected(r), 2);
    EXPECT_EQ(labelY(r), yFor(2));
    // Calling back() on an empty vector is undefined, so the test stops here if nothing was
    // reported.
    ASSERT_FALSE(changes_.values.empty());
    EXPECT_EQ(changes_.values.back(), 2u);
}

TEST_F(RollerTest, DrawsTheBandInTheSelectedStyle) {
    KavCGuiObject_t *r = make();
    kav_obj_set_style_bg_color(r, kav_color_hex(0x0000FF), 0);
    // Both backgrounds are fully opaque, so the pixels can be compared with exact colours and no
    // blending has to be allowed for.
    kav_obj_set_style_bg_opa(r, 255, 0);
    kav_obj_set_style_bg_color(r, kav_color_hex(0xFF0000), KAV_GUI_PART_SELECTED);
    kav_obj_set_style_bg_opa(r, 255, KAV_GUI_PART_SELECTED);
    kav_gui_obj_update_layout(screen());
    kav_refr_now(disp_);
    int32_t w = 0;
    int32_t h = 0;
    const KavCGuiColor_t *pic = kav_video_headless_pixels(&w, &h);
    ASSERT_NE(pic, nullptr);
    // The picture is stored row by row, w pixels to a row; the mask drops the top byte so that
    // only the colour is compared.
    auto px = [&](int32_t x, int32_t y) { return pic[static_cast<size_t>(y * w + x)].full & 0xFFFFFFu; };
    // The band: d = (16 + 16) / 2 + 4 = 20 rows from 100 + 50 - 10.
    const int32_t x = r->coords.x2 - 1;  // right of every letter
    // Rows 40 and 60 both belong to the band, while 39 and 61 just outside it must show the main
    // background.
    EXPECT_EQ(px(x, r->coords.y1 + 40), 0xFF0000u);
    EXPECT_EQ(px(x, r->coords.y1 + 60), 0xFF0000u);
    EXPECT_EQ(px(x, r->coords.y1 + 39), 0x0000FFu);
    EXPECT_EQ(px(x, r->coords.y1 + 61), 0x0000FFu);
}

}  // namespace
