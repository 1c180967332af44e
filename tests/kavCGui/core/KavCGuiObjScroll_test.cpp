/*
 * Checks how a scrollable object moves and reports its offset, whether it jumps, is animated or
 * brings a child into view. The tests put a 200 x 200 list on the fixture's screen, lay it out,
 * scroll it, and read the result back through the scroll amounts, the coordinates or the events
 * sent. A negative delta moves the content up or left and makes the top or left amount grow. The
 * animated cases need the fixture's runMs to move time on.
 */
#include "KavGuiTestFixture.h"

#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjScroll.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/hal/KavCGuiTick.h"
#include "kavCGui/util/KavCGuiAnim.h"

#include <vector>

namespace {

class KavCGuiObjScrollTest : public kavtest::GuiTest {
protected:
    // A 200 x 200 scrollable box whose one child is `contentH` high.
    KavCGuiObject_t *makeList(int16_t contentW, int16_t contentH) {
        KavCGuiObject_t *list = kav_gui_obj_create(screen());
        kav_gui_obj_set_size(list, 200, 200);
        KavCGuiObject_t *c = kav_gui_obj_create(list);
        kav_gui_obj_set_size(c, contentW, contentH);
        // Scroll amounts depend on laid-out sizes, so the layout has to be done before a test
        // reads or moves the offset.
        kav_gui_obj_update_layout(list);
        return list;
    }
};

TEST_F(KavCGuiObjScrollTest, AmountsFollowTheOffset) {
    KavCGuiObject_t *list = makeList(200, 200);
    EXPECT_EQ(kav_obj_get_scroll_top(list), 0);
    EXPECT_EQ(kav_obj_get_scroll_bottom(list), 0);
    EXPECT_EQ(kav_obj_get_scroll_left(list), 0);
    EXPECT_EQ(kav_obj_get_scroll_right(list), 0);
    // This call has no limit: the content is just as high as the box, yet it moves up by 30. The
    // bottom amount is what remains below the view, 200 - 200 - 30 = -30.
    kav_obj_scroll_by(list, 0, -30, false);
    EXPECT_EQ(kav_obj_get_scroll_top(list), 30);
    EXPECT_EQ(kav_obj_get_scroll_bottom(list), -30);
    EXPECT_EQ(kav_obj_get_scroll_y(list), 30);
    kav_obj_readjust_scroll(list, false);  // scrolled past the end: pulled back
    EXPECT_EQ(kav_obj_get_scroll_top(list), 0);
    EXPECT_EQ(kav_obj_get_scroll_dir(list), KAV_DIR_ALL);
    EXPECT_EQ(kav_obj_get_scrollbar_mode(list), KAV_SCROLLBAR_MODE_AUTO);
    kav_obj_set_scroll_dir(list, KAV_DIR_VER);
    kav_obj_set_scroll_snap_y(list, KAV_SCROLL_SNAP_CENTER);
    EXPECT_EQ(kav_obj_get_scroll_dir(list), KAV_DIR_VER);
    EXPECT_EQ(kav_obj_get_scroll_snap_y(list), KAV_SCROLL_SNAP_CENTER);
}

TEST_F(KavCGuiObjScrollTest, BoundedScrollStopsAtTheContent) {
    KavCGuiObject_t *list = makeList(200, 400);
    std::vector<KavCGuiEventCode_t> codes;
    kav_gui_obj_add_event_cb(
        list,
        [](KavCGuiEvent_t *e) {
            static_cast<std::vector<KavCGuiEventCode_t> *>(kav_gui_event_get_user_data(e))
                ->push_back(kav_gui_event_get_code(e));
        },
        KAV_EVENT_SCROLL, &codes);
    // A positive delta goes back towards the start, and at offset 0 nothing is left to go back to.
    // The move is cut to zero, and a zero move must send no scroll event.
    kav_obj_scroll_by_bounded(list, 0, 50, false);  // at the top already
    EXPECT_EQ(kav_obj_get_scroll_top(list), 0);
    EXPECT_TRUE(codes.empty());
    // The range is 400 - 200 = 200, so the 500 asked for is cut to 200 and reported by one event.
    kav_obj_scroll_by_bounded(list, 0, -500, false);
    EXPECT_EQ(kav_obj_get_scroll_top(list), 200);
    EXPECT_EQ(kav_obj_get_scroll_bottom(list), 0);
    EXPECT_EQ(codes.size(), 1u);
    KavCGuiObject_t *child = kav_gui_obj_get_child(list, 0);
    EXPECT_EQ(child->coords.y1, list->coords.y1 - 200);
    kav_obj_scroll_to_y(list, 20, false);
    EXPECT_EQ(kav_obj_get_scroll_top(list), 20);
    kav_obj_scroll_to(list, 0, 0, false);
    EXPECT_EQ(kav_obj_get_scroll_top(list), 0);
}

TEST_F(KavCGuiObjScrollTest, AnimatedScrollTimesAndEvents) {
    // Half the 800-pixel width a second, within 200..400 ms.
    struct Case { int16_t dx; uint32_t ms; };
    // At 400 pixels a second, 40 pixels would take 100 ms and are raised to 200, 100 pixels take
    // 250 ms as they are, and 1000 pixels would take 2500 ms and are cut to 400.
    const Case kCases[] = {{40, 200}, {100, 250}, {1000, 400}};
    struct Seen { KavCGuiEventCode_t code; uint32_t tick; };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.dx);
        KavCGuiObject_t *list = makeList(2000, 200);
        std::vector<Seen> seen;
        kav_gui_obj_add_event_cb(
            list,
            [](KavCGuiEvent_t *e) {
                const KavCGuiEventCode_t code = kav_gui_event_get_code(e);
                if (code == KAV_EVENT_SCROLL_BEGIN) {
                    EXPECT_NE(kav_gui_event_get_scroll_anim(e), nullptr);
                }
                if (code == KAV_EVENT_SCROLL_BEGIN || code == KAV_EVENT_SCROLL_END)
                    static_cast<std::vector<Seen> *>(kav_gui_event_get_user_data(e))->push_back({code, kav_tick_get()});
            },
            KAV_EVENT_ALL, &seen);
        kav_obj_scroll_by(list, static_cast<KavCGuiCoord_t>(-c.dx), 0, true);
        KavCGuiPoint_t end{};
        // Read right after the start, this gives the target and not the place the animation has
        // reached.
        kav_obj_get_scroll_end(list, &end);
        EXPECT_EQ(end.x, c.dx);
        for (int t = 0; t < 600; t += 5) runMs(5);
        EXPECT_EQ(kav_obj_get_scroll_x(list), c.dx);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].code, KAV_EVENT_SCROLL_BEGIN);
        EXPECT_EQ(seen[1].code, KAV_EVENT_SCROLL_END);
        const uint32_t took = seen[1].tick - seen[0].tick;
        EXPECT_GE(took, c.ms);
        EXPECT_LE(took, c.ms + 40);  // the animation timer's granularity
        // The callback holds a pointer to `seen`, so the list is deleted before that vector leaves
        // its scope.
        kav_gui_obj_del(list);
    }
}

TEST_F(KavCGuiObjScrollTest, AnImmediateScrollEndsARunningAnimation) {
    KavCGuiObject_t *list = makeList(200, 1000);
    int ends = 0;
    kav_gui_obj_add_event_cb(
        list, [](KavCGuiEvent_t *e) { ++*static_cast<int *>(kav_gui_event_get_user_data(e)); }, KAV_EVENT_SCROLL_END,
        &ends);
    kav_obj_scroll_by(list, 0, -300, true);
    runMs(50);
    // After 50 ms, less than the 200 ms minimum, the animation is still running. The immediate
    // move has to stop it and send its end event within this call.
    kav_obj_scroll_by(list, 0, -10, false);
    EXPECT_EQ(ends, 1);
    const KavCGuiCoord_t y = kav_obj_get_scroll_y(list);
    // Half a second is longer than the 400 ms limit, so an animation that had survived would have
    // changed the offset by now.
    for (int t = 0; t < 500; t += 10) runMs(10);
    EXPECT_EQ(kav_obj_get_scroll_y(list), y);
}

TEST_F(KavCGuiObjScrollTest, ScrollbarGeometry) {
    // At 130 DPI the shortest bar is DPX(10) = 8 pixels.
    struct Case { const char *name; int16_t contentH; int16_t scrollTo; int16_t y1; int16_t y2; };
    // The bar's length is the view squared over the content: 200 * 200 / 800 = 50. Its travel of
    // 150 is spread over the scroll range of 600, so offset 300 puts it at 75. For 20000 pixels
    // the formula gives 2, which is raised to 8. An end before its start stands for an empty area.
    const Case kCases[] = {
        {"a quarter of the content, at the top", 800, 0, 0, 49},
        {"a quarter, at the bottom", 800, 600, 150, 199},
        {"a quarter, half way", 800, 300, 75, 124},
        {"very long content: the shortest bar", 20000, 0, 0, 7},
        {"content that fits: no bar", 200, 0, 0, -1},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        KavCGuiObject_t *list = makeList(200, c.contentH);
        kav_obj_set_style_width(list, 6, KAV_GUI_PART_SCROLLBAR);
        kav_obj_set_style_bg_opa(list, 255, KAV_GUI_PART_SCROLLBAR);
        kav_obj_scroll_to_y(list, c.scrollTo, false);
        KavCGuiArea_t h, v;
        kav_obj_get_scrollbar_area(list, &h, &v);
        EXPECT_GT(h.x1, h.x2);  // no horizontal content
        if (c.y2 < c.y1) {
            EXPECT_GT(v.y1, v.y2);
        } else {
            // Areas include both ends, so a bar 6 pixels wide runs from x2 - 5 to x2.
            EXPECT_EQ(v.x1, list->coords.x2 - 5);
            EXPECT_EQ(v.x2, list->coords.x2);
            EXPECT_EQ(v.y1, list->coords.y1 + c.y1);
            EXPECT_EQ(v.y2, list->coords.y1 + c.y2);
        }
        kav_obj_set_scrollbar_mode(list, KAV_SCROLLBAR_MODE_OFF);
        kav_obj_get_scrollbar_area(list, &h, &v);
        EXPECT_GT(v.y1, v.y2);
        kav_gui_obj_del(list);
    }
}

TEST_F(KavCGuiObjScrollTest, ScrollingAChildIntoView) {
    KavCGuiObject_t *list = kav_gui_obj_create(screen());
    kav_gui_obj_set_size(list, 200, 200);
    KavCGuiObject_t *rows[8];
    for (int r = 0; r < 8; ++r) {
        rows[r] = kav_gui_obj_create(list);
        kav_gui_obj_set_pos(rows[r], 0, static_cast<KavCGuiCoord_t>(50 * r));
        kav_gui_obj_set_size(rows[r], 200, 50);
    }
    kav_gui_obj_update_layout(list);
    kav_obj_scroll_to_view(rows[5], false);  // 250..299: 100 below the view
    EXPECT_EQ(kav_obj_get_scroll_top(list), 100);
    kav_obj_scroll_to_view(rows[4], false);  // already in view
    EXPECT_EQ(kav_obj_get_scroll_top(list), 100);
    kav_obj_scroll_to_view(rows[0], false);
    EXPECT_EQ(kav_obj_get_scroll_top(list), 0);
    kav_obj_set_scroll_snap_y(list, KAV_SCROLL_SNAP_CENTER);
    kav_obj_scroll_to_view(rows[3], false);  // 150..199 centred: 75 + 100 - 25
    EXPECT_EQ(rows[3]->coords.y1 - list->coords.y1, 75);
    kav_obj_set_scroll_snap_y(list, KAV_SCROLL_SNAP_NONE);

    // Deleting rows leaves the list scrolled past its end: it is pulled back.
    kav_obj_scroll_to_y(list, 200, false);
    // Rows 0 to 4 remain and are 250 high together, so the offset can be at most 250 - 200 = 50.
    for (int r = 7; r >= 5; --r) kav_gui_obj_del(rows[r]);
    EXPECT_EQ(kav_obj_get_scroll_bottom(list), 0);
    EXPECT_EQ(kav_obj_get_scroll_top(list), 50);
}

}  // namespace
