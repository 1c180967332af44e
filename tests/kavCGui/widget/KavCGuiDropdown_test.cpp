/*
 * Pins the drop-down's option text, selection, list placement, keys and clicks, and what remains
 * after a failed allocation. The list is a separate object, a child of the screen beside the
 * drop-down, so it needs its own styles, its own coordinates and a layout update after opening.
 * Events go to a recorder in the fixture, which lets the tests tell a selection that merely moved
 * from one that was reported. The pointer fixture adds a simulated input device on top of the same
 * set-up; the keys are sent straight to the widget as events.
 */
#include "kavCGui/widget/dropdown/KavCGuiDropdown.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/indev/KavCGuiIndev.h"
#include "kavCGui/widget/label/KavCGuiLabel.h"
#include "kavCGui/window/KavCGuiVideoHeadless.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "KavGuiTestFixture.h"
#include "KavGuiTestIndev.h"
#include "KavTestSupport.h"

namespace {

const KavCGuiFont_t *font() { return &kav_font_brae_sans_14; }  // 16 px lines

// What a test's drop-downs have reported: the index carried by each value change, and how often a
// list opened (ready) or closed (cancel).
struct Heard {
    std::vector<uint32_t> values;
    int ready = 0;
    int cancel = 0;
};
void heardCb(KavCGuiEvent_t *e) {
    auto *h = static_cast<Heard *>(kav_gui_event_get_user_data(e));
    switch (kav_gui_event_get_code(e)) {
    case KAV_EVENT_VALUE_CHANGED:
        // Copied out at once, because the parameter belongs to the sender. For this event it
        // points to the selected index as a uint32_t.
        h->values.push_back(*static_cast<uint32_t *>(kav_gui_event_get_param(e)));
        break;
    case KAV_EVENT_READY:
        ++h->ready;
        break;
    case KAV_EVENT_CANCEL:
        ++h->cancel;
        break;
    // The callback is registered for all events, so drawing, layout and key events arrive here too
    // and are dropped without touching their parameters.
    default:
        break;
    }
}

// Fills the buffer with '#' first, so that a call which writes nothing shows up as 63 of them. The
// last byte is a terminator set by hand, which keeps the result a valid string even then. The size
// must not exceed the 64 bytes of the buffer.
std::string selectedStr(KavCGuiObject_t *d, uint32_t size = 64) {
    char buf[64];
    std::memset(buf, '#', sizeof buf);
    buf[63] = '\0';
    kav_dropdown_get_selected_str(d, buf, size);
    return buf;
}

class DropdownTest : public kavtest::GuiTest {
protected:
    // A drop-down with a 16-pixel font, no paddings; its list with line
    // space 4 (rows of 20) and no paddings or border.
    KavCGuiObject_t *make(KavCGuiCoord_t x = 100, KavCGuiCoord_t y = 100) {
        KavCGuiObject_t *d = kav_dropdown_create(screen());
        // EXPECT and not ASSERT, because googletest's ASSERT macros return without a value and so
        // do not compile in a function that returns one.
        EXPECT_NE(d, nullptr);
        kav_obj_set_style_text_font(d, font(), 0);
        kav_gui_obj_set_pos(d, x, y);
        // Styles set on the drop-down do not describe the list, which is not its child, so the
        // font and line space are set here again. One row is then 16 + 4 = 20 pixels.
        KavCGuiObject_t *list = kav_dropdown_get_list(d);
        kav_obj_set_style_text_font(list, font(), 0);
        kav_obj_set_style_text_line_space(list, 4, 0);
        // Drop-downs made in the same test share this one recorder, so counts add up across them.
        kav_gui_obj_add_event_cb(d, heardCb, KAV_EVENT_ALL, &heard_);
        kav_gui_obj_update_layout(screen());
        return d;
    }
    // Sends the key directly to the widget, without a keypad device or focus. The parameter is the
    // address of k, which lives only until this call returns.
    static void key(KavCGuiObject_t *d, uint32_t k) { kav_gui_event_send(d, KAV_EVENT_KEY, &k); }
    Heard heard_;
};

TEST_F(DropdownTest, NewDropdownHasThreeOptionsAndOpensDownwards) {
    KavCGuiObject_t *d = make();
    EXPECT_EQ(kav_dropdown_get_option_cnt(d), 3);
    EXPECT_STREQ(kav_dropdown_get_options(d), "Option 1\nOption 2\nOption 3");
    EXPECT_EQ(selectedStr(d), "Option 1");
    EXPECT_EQ(kav_dropdown_get_dir(d), KAV_DIR_BOTTOM);
    EXPECT_STREQ(static_cast<const char *>(kav_dropdown_get_symbol(d)), "\xEF\x81\xB8");
    EXPECT_TRUE(kav_dropdown_get_selected_highlight(d));
    EXPECT_EQ(kav_gui_obj_get_width(d), 130);
    // One text line of the 16-pixel font, as there are no vertical paddings.
    EXPECT_EQ(kav_gui_obj_get_height(d), 16);
    EXPECT_FALSE(kav_dropdown_is_open(d));
    KavCGuiObject_t *list = kav_dropdown_get_list(d);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(kav_gui_obj_get_parent(list), screen());

    kav_dropdown_open(d);
    EXPECT_TRUE(kav_dropdown_is_open(d));
    // The checked state follows the list: set while it is open, cleared when it closes.
    EXPECT_TRUE(kav_gui_obj_has_state(d, KAV_STATE_CHECKED));
    EXPECT_EQ(heard_.ready, 1);
    // Opening makes the list the screen's last child, so it is drawn over its siblings.
    EXPECT_EQ(kav_gui_obj_get_index(list), kav_gui_obj_get_child_cnt(screen()) - 1);
    // Coordinates are inclusive, so + 1 means that the list touches the drop-down with neither gap
    // nor overlap.
    EXPECT_EQ(list->coords.y1, d->coords.y2 + 1);
    EXPECT_EQ(list->coords.x1, d->coords.x1);
    EXPECT_EQ(kav_gui_obj_get_width(list), 130);  // narrower options take the drop-down's width
    EXPECT_EQ(kav_gui_obj_get_height(list), 3 * 16 + 2 * 4);
    kav_dropdown_close(d);
    EXPECT_FALSE(kav_dropdown_is_open(d));
    EXPECT_FALSE(kav_gui_obj_has_state(d, KAV_STATE_CHECKED));
    EXPECT_EQ(heard_.cancel, 1);
    // The list goes with the drop-down.
    const uint32_t children = kav_gui_obj_get_child_cnt(screen());
    kav_gui_obj_del(d);
    // Two fewer: the drop-down and its list, which are siblings on the screen.
    EXPECT_EQ(kav_gui_obj_get_child_cnt(screen()), children - 2);
}

TEST_F(DropdownTest, OptionStrings) {
    KavCGuiObject_t *d = make();
    // Static storage keeps the text alive for the whole run, however long the drop-down goes on
    // using it after set_options_static.
    static const char kStatic[] = "A\nB";
    struct Case {
        const char *name;
        std::function<void()> call;
        const char *options;
        uint16_t count;
    };
    // The cases run in this order on one drop-down, each starting from the text the last one left.
    // Empty text and no options are different states: "" set as text counts as one empty option,
    // so adding "X" at 0 gives "X\n", while after a clear the count is 0 and adding "only" gives
    // no line break. An added text with a line break counts as two options, so 1 becomes 3. Adding
    // the drop-down's own text hands in the very buffer that is being extended.
    const Case cases[] = {
        {"empty text is one option", [&] { kav_dropdown_set_options(d, ""); }, "", 1},
        {"add at 0 to one empty option", [&] { kav_dropdown_add_option(d, "X", 0); }, "X\n", 2},
        {"static options", [&] { kav_dropdown_set_options_static(d, kStatic); }, "A\nB", 2},
        {"add at 0", [&] { kav_dropdown_add_option(d, "X", 0); }, "X\nA\nB", 3},
        {"add in the middle", [&] { kav_dropdown_add_option(d, "Y", 2); }, "X\nA\nY\nB", 4},
        {"add at 0xFFFF", [&] { kav_dropdown_add_option(d, "Z", 0xFFFF); }, "X\nA\nY\nB\nZ", 5},
        {"add past the end", [&] { kav_dropdown_add_option(d, "W", 99); }, "X\nA\nY\nB\nZ\nW", 6},
        {"clear", [&] { kav_dropdown_clear_options(d); }, "", 0},
        {"add to none", [&] { kav_dropdown_add_option(d, "only", 0); }, "only", 1},
        {"add a two-line option", [&] { kav_dropdown_add_option(d, "p\nq", 0xFFFF); }, "only\np\nq", 3},
        {"add its own text", [&] { kav_dropdown_add_option(d, kav_dropdown_get_options(d), 0); },
         "only\np\nq\nonly\np\nq", 6},
        {"null option ignored", [&] { kav_dropdown_add_option(d, nullptr, 0); }, "only\np\nq\nonly\np\nq", 6},
        {"set copies", [&] { kav_dropdown_set_options(d, kStatic); }, "A\nB", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.call();
        EXPECT_STREQ(kav_dropdown_get_options(d), c.options);
        EXPECT_EQ(kav_dropdown_get_option_cnt(d), c.count);
    }
    // The last case set kStatic with the copying setter, so the text is equal but must live at
    // another address.
    EXPECT_NE(kav_dropdown_get_options(d), kStatic);
    EXPECT_STREQ(kStatic, "A\nB");  // a caller's text is never written
}

TEST_F(DropdownTest, SelectedStringAndSelection) {
    KavCGuiObject_t *d = make();
    kav_dropdown_set_options(d, "alpha\nbeta\ngamma");
    struct Case {
        uint16_t sel;
        uint32_t size;
        const char *want;
        uint16_t selected;
    };
    // The size includes the terminator, so 4 bytes hold "alp" and 3 hold "ga". An index past the
    // end becomes the last one: 200 selects 2.
    const Case cases[] = {
        {0, 0, nullptr, 0},  // size 0 writes nothing
        {0, 1, "", 0},
        {0, 4, "alp", 0},
        {1, 64, "beta", 1},
        {2, 3, "ga", 2},
        {200, 64, "gamma", 2},
    };
    for (const Case &c : cases) {
        kav_dropdown_set_selected(d, c.sel);
        EXPECT_EQ(kav_dropdown_get_selected(d), c.selected);
        // A null want stands for an untouched buffer, which selectedStr returns as 63 '#' signs.
        EXPECT_EQ(selectedStr(d, c.size), (c.want == nullptr ? std::string(63, '#') : std::string(c.want))) << c.size;
    }
    kav_dropdown_clear_options(d);
    // Without options the function still writes an empty string; an untouched buffer would read as
    // '#' signs.
    EXPECT_EQ(selectedStr(d), "");
    kav_dropdown_get_selected_str(d, nullptr, 10);
}

// Where the list opens near the edges of the 800 x 480 display (list of
// three rows: 56 pixels high).
TEST_F(DropdownTest, ListPlacementNearTheDisplayEdges) {
    struct Case {
        const char *name;
        KavCGuiDir_t dir;
        KavCGuiCoord_t x, y;
        const char *options;
        int32_t listY1, listH;  // listY1 relative to the drop-down's y1
        bool right;             // the list starts right of the drop-down
    };
    const std::string many = "0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15\n16\n17\n18\n19\n20\n21\n22";
    // At y 440 the drop-down covers 440 to 455, which leaves 24 pixels below for a list of 56, so
    // it goes up by 56. At y 100 the long list starts at 116 and gets 480 - 116 = 364 pixels. At y
    // 300 there is more room above: a list turned upwards is 299 high and starts at row 1, while
    // one that wanted the top is 300 high and starts at row 0. On the right at y 460 it moves up
    // by 36, to cover 424 to 479.
    const Case cases[] = {
        {"room below", KAV_DIR_BOTTOM, 10, 100, "a\nb\nc", 16, 56, false},
        {"bottom edge: opens upwards", KAV_DIR_BOTTOM, 10, 440, "a\nb\nc", -56, 56, false},
        {"top wanted, room above", KAV_DIR_TOP, 10, 200, "a\nb\nc", -56, 56, false},
        {"top edge: opens downwards", KAV_DIR_TOP, 10, 20, "a\nb\nc", 16, 56, false},
        // 23 rows = 456 pixels: no room either way, shortened on the larger side.
        {"too long below, more room below", KAV_DIR_BOTTOM, 10, 100, many.c_str(), 16, 480 - 115 - 1, false},
        {"too long below, more room above", KAV_DIR_BOTTOM, 10, 300, many.c_str(), -(300 - 1), 300 - 1, false},
        {"too long above, more room above", KAV_DIR_TOP, 10, 300, many.c_str(), -300, 300, false},
        {"right", KAV_DIR_RIGHT, 10, 100, "a\nb\nc", 0, 56, true},
        {"right at the bottom: moved up", KAV_DIR_RIGHT, 10, 460, "a\nb\nc", 479 - 460 - 55, 56, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KavCGuiObject_t *d = make(c.x, c.y);
        kav_dropdown_set_dir(d, c.dir);
        kav_dropdown_set_options(d, c.options);
        // Direction and options are set before opening, so the list is placed with both already
        // known.
        kav_dropdown_open(d);
        kav_gui_obj_update_layout(screen());
        KavCGuiObject_t *list = kav_dropdown_get_list(d);
        EXPECT_EQ(list->coords.y1 - d->coords.y1, c.listY1);
        EXPECT_EQ(kav_gui_obj_get_height(list), c.listH);
        EXPECT_LE(list->coords.y2, 479);
        EXPECT_GE(list->coords.y1, 0);
        if (c.right)
            EXPECT_EQ(list->coords.x1, d->coords.x2 + 1);
        else
            EXPECT_EQ(list->coords.x1, d->coords.x1);
        // Removes the open list as well, so that the next case starts with a clear screen.
        kav_gui_obj_del(d);
    }
}

TEST_F(DropdownTest, KeysMoveTheSelectionAndEscapeRestoresIt) {
    KavCGuiObject_t *d = make();
    struct Step {
        uint32_t key;
        bool open;
        uint16_t selected;
        const char *shown;
    };
    // A key that opens the list does not move the selection, which is why the first DOWN leaves it
    // at 0. While the list is open, RIGHT acts as DOWN and LEFT as UP, both stopping at the ends,
    // and the shown text stays at the confirmed option. ESC goes back to the confirmed index,
    // ENTER makes the new one count, and 'q' does nothing.
    const Step steps[] = {
        {KAV_KEY_DOWN, true, 0, "Option 1"},  {KAV_KEY_DOWN, true, 1, "Option 1"},
        {KAV_KEY_RIGHT, true, 2, "Option 1"}, {KAV_KEY_DOWN, true, 2, "Option 1"},
        {KAV_KEY_ESC, false, 0, "Option 1"},  {KAV_KEY_UP, true, 0, "Option 1"},
        {KAV_KEY_DOWN, true, 1, "Option 1"},  {KAV_KEY_ENTER, false, 1, "Option 2"},
        {KAV_KEY_LEFT, true, 1, "Option 2"},  {KAV_KEY_LEFT, true, 0, "Option 2"},
        {KAV_KEY_UP, true, 0, "Option 2"},    {'q', true, 0, "Option 2"},
        {KAV_KEY_ENTER, false, 0, "Option 1"},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step &s = steps[i];
        key(d, s.key);
        EXPECT_EQ(kav_dropdown_is_open(d), s.open) << i;
        EXPECT_EQ(kav_dropdown_get_selected(d), s.selected) << i;
        EXPECT_EQ(selectedStr(d), s.shown) << i;
    }
    // Only the two ENTER presses report, with 1 and then 0. Moving, and leaving with ESC, stay
    // silent.
    EXPECT_EQ(heard_.values, (std::vector<uint32_t>{1, 0}));
}

// Every allocation of the options can fail: nothing changes (adding) or the
// drop-down is left without options (setting), and nothing leaks.
TEST_F(DropdownTest, AllocationFailures) {
    KavCGuiObject_t *d = make();
    int64_t n = kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        kav_dropdown_set_options(d, "one\ntwo");
        // Disarmed before the checks, so that the failure can hit only the call under test.
        const bool fired = fail.disarm();
        if (!fired) {
            EXPECT_STREQ(kav_dropdown_get_options(d), "one\ntwo");
            return;
        }
        EXPECT_STREQ(kav_dropdown_get_options(d), "");
        EXPECT_EQ(kav_dropdown_get_option_cnt(d), 0);
        // A drop-down left without options must still open, draw and close.
        kav_dropdown_open(d);
        kav_refr_now(disp_);
        kav_dropdown_close(d);
    });
    EXPECT_GT(n, 0);
    n = kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        // Each round starts again from the static text, so a failed add must leave exactly "a\nb"
        // and its two options.
        kav_dropdown_set_options_static(d, "a\nb");
        kav_dropdown_add_option(d, "c", 1);
        const bool fired = fail.disarm();
        if (!fired) {
            EXPECT_STREQ(kav_dropdown_get_options(d), "a\nc\nb");
            return;
        }
        EXPECT_STREQ(kav_dropdown_get_options(d), "a\nb");
        EXPECT_EQ(kav_dropdown_get_option_cnt(d), 2);
    });
    EXPECT_GT(n, 0);
    n = kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        KavCGuiObject_t *o = kav_dropdown_create(screen());
        fail.disarm();
        // A failed creation may answer null. If it does return an object, that object must open,
        // draw and be deleted like a complete one.
        if (o == nullptr) return;
        kav_dropdown_open(o);
        kav_refr_now(disp_);
        kav_gui_obj_del(o);
    });
    EXPECT_GT(n, 0);
}

// Options longer than any fixed buffer are drawn whole, and options changed
// while the list is open are never read after they were freed.
TEST_F(DropdownTest, LongOptionsAndChangesWhileOpen) {
    KavCGuiObject_t *d = make();
    kav_gui_obj_set_width(d, 700);
    const std::string longOpt(300, 'm');
    kav_dropdown_set_options(d, ("short\n" + longOpt).c_str());
    kav_dropdown_set_selected(d, 1);
    kav_refr_now(disp_);
    // The 64-byte buffer cuts the 300 characters to 63, although the widget itself keeps the whole
    // text.
    EXPECT_EQ(selectedStr(d), longOpt.substr(0, 63));
    kav_dropdown_open(d);
    kav_refr_now(disp_);
    kav_dropdown_set_options(d, "x\ny");  // the old text is freed
    kav_refr_now(disp_);
    kav_dropdown_add_option(d, "z", 0);
    kav_refr_now(disp_);
    kav_dropdown_clear_options(d);
    kav_refr_now(disp_);
    // The list's first child is the label showing the options. After a clear it must hold an empty
    // string and not the former text.
    EXPECT_STREQ(kav_label_get_text(kav_gui_obj_get_child(kav_dropdown_get_list(d), 0)), "");
    kav_gui_obj_del(screen());  // the screen takes both the drop-down and its list
}

// ---- the pointer --------------------------------------------------------

class DropdownPointerTest : public DropdownTest {
protected:
    // The base goes first, since an input device needs the toolkit and display it sets up.
    void SetUp() override {
        DropdownTest::SetUp();
        ptr_.emplace(KAV_INDEV_TYPE_POINTER, runMs);
        ASSERT_NE(ptr_->indev(), nullptr);
    }
    void TearDown() override {
        // The reverse order of SetUp: the device goes while the toolkit is still there.
        ptr_.reset();
        DropdownTest::TearDown();
    }
    void click(int32_t x, int32_t y) {
        ptr_->click(static_cast<KavCGuiCoord_t>(x), static_cast<KavCGuiCoord_t>(y));
    }
    // Optional, because fixture members are built before SetUp has run, and the device can only be
    // made after it.
    std::optional<kavtest::TestIndev> ptr_;
};

TEST_F(DropdownPointerTest, ClicksOpenChooseAndReport) {
    KavCGuiObject_t *d = make();
    KavCGuiObject_t *list = kav_dropdown_get_list(d);
    const int32_t x = d->coords.x1 + 10;
    click(x, d->coords.y1 + 5);
    ASSERT_TRUE(kav_dropdown_is_open(d));
    // The list gets its place when it opens, so its coordinates are settled here before they are
    // used to aim the click.
    kav_gui_obj_update_layout(screen());
    // Row i of the list spans 20 pixels from its top, less half the line space.
    click(x, list->coords.y1 + 2 * 20 + 5);
    // The click was 45 pixels below the list's top. Rows are 20 high, so that is row 2, the third
    // option.
    EXPECT_FALSE(kav_dropdown_is_open(d));
    EXPECT_EQ(kav_dropdown_get_selected(d), 2);
    EXPECT_EQ(selectedStr(d), "Option 3");
    click(x, d->coords.y1 + 5);
    kav_gui_obj_update_layout(screen());
    click(x, list->coords.y1 + 2 * 20 + 5);  // the same option again: reported again
    click(x, d->coords.y1 + 5);
    click(x, d->coords.y1 + 5);  // opened and closed by the drop-down: no change, no report
    // Two choices, two reports, both of index 2. The report follows the act of choosing, not a
    // change of index.
    EXPECT_EQ(heard_.values, (std::vector<uint32_t>{2, 2}));
}

}  // namespace
