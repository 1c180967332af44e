#include "KavGuiTestFixture.h"

#include "kavCGui/core/KavCGuiObjPos.h"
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
    kav_obj_scroll_by_bounded(list, 0, 50, false);  // at the top already
    EXPECT_EQ(kav_obj_get_scroll_top(list), 0);
    EXPECT_TRUE(codes.empty());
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
    kav_obj_scroll_by(list, 0, -10, false);
    EXPECT_EQ(ends, 1);
    const KavCGuiCoord_t y = kav_obj_get_scroll_y(list);
    for (int t = 0; t < 500; t += 10) runMs(10);
    EXPECT_EQ(kav_obj_get_scroll_y(list), y);
}

}  // namespace
