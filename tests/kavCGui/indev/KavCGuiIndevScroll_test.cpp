/*
 * Feeds scripted pointer readings to a registered input device and checks when a drag turns into a
 * scroll, which object takes it, and how the motion slows, springs back or snaps. A test puts a
 * state and a point into the driver with at(), which then runs the clock for 30 ms so that the
 * read callback delivers them. Results come back through scroll offsets, the device's own
 * processing data and one click counter shared by the rows. Motion continues over later reads once
 * the pointer is released, so a resting position is checked only after further reads have run.
 */
#include "KavGuiTestFixture.h"

#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjScroll.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/indev/KavCGuiIndev.h"
#include "kavCGui/indev/KavCGuiIndevScroll.h"

#include <vector>

namespace {

struct Pointer {
    // Must stay the first member: read() receives only the driver pointer and casts it back to
    // Pointer, which works because both share one address.
    KavCGuiIndevDrv_t drv{};
    KavCGuiIndevData_t next{};
    KavCGuiIndev_t *indev = nullptr;
    static void read(KavCGuiIndevDrv_t *d, KavCGuiIndevData_t *data) { *data = reinterpret_cast<Pointer *>(d)->next; }
    Pointer() {
        // The init call writes the defaults, so the type and the callback have to be set after it.
        // Registration comes last because the driver must be complete before the device starts
        // reading through it.
        kav_indev_drv_init(&drv);
        drv.type = KAV_INDEV_TYPE_POINTER;
        drv.read_cb = read;
        indev = kav_indev_drv_register(&drv);
    }
    // The device works through drv, so it is deleted before the storage of drv goes away with this
    // struct.
    ~Pointer() { kav_indev_delete(indev); }
    // A copy would hold the same indev and delete it a second time, while the device would still
    // point at the first object's drv.
    Pointer(const Pointer &) = delete;
    Pointer &operator=(const Pointer &) = delete;
};

// Global because the click callback is a lambda without captures. It counts clicks on any row, so
// it cannot tell which row was hit.
int g_clicks = 0;

class KavCGuiIndevScrollTest : public kavtest::GuiTest {
protected:
    void SetUp() override {
        kavtest::GuiTest::SetUp();
        g_clicks = 0;
    }
    // A 200 x 200 list at (100, 100) whose content is `rows` children of 50.
    KavCGuiObject_t *makeList(int rows, KavCGuiObject_t *parent = nullptr) {
        KavCGuiObject_t *list = kav_gui_obj_create(parent != nullptr ? parent : screen());
        kav_gui_obj_set_pos(list, 100, 100);
        kav_gui_obj_set_size(list, 200, 200);
        for (int r = 0; r < rows; ++r) {
            KavCGuiObject_t *c = kav_gui_obj_create(list);
            kav_gui_obj_set_pos(c, 0, static_cast<KavCGuiCoord_t>(50 * r));
            kav_gui_obj_set_size(c, 200, 50);
            // Rows give up their own scrolling, so a drag that begins on a row is left for the
            // list to take.
            kav_gui_obj_clear_flag(c, KAV_GUI_OBJ_FLAG_SCROLLABLE);
            kav_gui_obj_add_event_cb(c, [](KavCGuiEvent_t *) { ++g_clicks; }, KAV_EVENT_CLICKED, nullptr);
        }
        // Applies the positions and sizes now, so that the first press already finds the rows in
        // place.
        kav_gui_obj_update_layout(screen());
        return list;
    }
    // One call is one read. The distance between the points of two consecutive calls is therefore
    // the pointer's speed in pixels per read.
    void at(Pointer &p, KavCGuiIndevState_t s, int x, int y) {
        p.next.state = s;
        p.next.point = KavCGuiPoint_t{static_cast<KavCGuiCoord_t>(x), static_cast<KavCGuiCoord_t>(y)};
        runMs(30);
    }
};

TEST_F(KavCGuiIndevScrollTest, TheScrollLimitDecidesBetweenClickAndScroll) {
    KavCGuiObject_t *list = makeList(8);
    Pointer p;
    runMs(30);
    // Row 3 begins at y = 100 + 3 * 50 = 250, so the press lands on its top edge. At 241 the
    // pointer is already over row 2, but 9 pixels stay below the default scroll limit of 10 and
    // the release still counts as one click.
    at(p, KAV_INDEV_STATE_PRESSED, 150, 250);
    at(p, KAV_INDEV_STATE_PRESSED, 150, 241);  // 9 pixels up
    at(p, KAV_INDEV_STATE_RELEASED, 150, 241);
    EXPECT_EQ(kav_obj_get_scroll_top(list), 0);
    EXPECT_EQ(g_clicks, 1);

    at(p, KAV_INDEV_STATE_PRESSED, 150, 250);
    at(p, KAV_INDEV_STATE_PRESSED, 150, 240);  // 10: scrolling starts with this read's movement
    EXPECT_EQ(kav_indev_get_scroll_obj(p.indev), list);
    EXPECT_EQ(kav_indev_get_scroll_dir(p.indev), KAV_DIR_VER);
    EXPECT_EQ(kav_obj_get_scroll_top(list), 10);
    // Once scrolling, the list follows the pointer one to one: 10 from the previous read plus 240
    // - 220 = 20 gives 30.
    at(p, KAV_INDEV_STATE_PRESSED, 150, 220);
    EXPECT_EQ(kav_obj_get_scroll_top(list), 30);
    at(p, KAV_INDEV_STATE_RELEASED, 150, 220);
    EXPECT_EQ(g_clicks, 1);
    // The release leaves a throw running, and the device keeps its scroll object until that has
    // died out. 40 reads, or 1200 ms, are enough for it.
    for (int k = 0; k < 40; ++k) runMs(30);
    EXPECT_EQ(kav_indev_get_scroll_obj(p.indev), nullptr);
}

TEST_F(KavCGuiIndevScrollTest, VerticalDragsChainToTheParent) {
    for (const bool chain : {true, false}) {
        SCOPED_TRACE(chain ? "chained" : "not chained");
        KavCGuiObject_t *outer = kav_gui_obj_create(screen());
        kav_gui_obj_set_size(outer, 400, 400);
        // Gives outer 1000 pixels of content in a frame of 400, so that it has somewhere to scroll
        // vertically.
        KavCGuiObject_t *tall = kav_gui_obj_create(outer);
        kav_gui_obj_set_size(tall, 10, 1000);
        KavCGuiObject_t *row = kav_gui_obj_create(outer);
        kav_gui_obj_set_size(row, 300, 100);
        // The row may scroll only sideways, so a vertical drag either passes on to outer or moves
        // nothing.
        kav_obj_set_scroll_dir(row, KAV_DIR_HOR);
        KavCGuiObject_t *wide = kav_gui_obj_create(row);
        kav_gui_obj_set_size(wide, 900, 50);
        // The flag is cleared on both objects, so the drag finds no way up to outer whichever of
        // the two it starts from.
        if (!chain) {
            kav_gui_obj_clear_flag(row, KAV_GUI_OBJ_FLAG_SCROLL_CHAIN_VER);
            kav_gui_obj_clear_flag(wide, KAV_GUI_OBJ_FLAG_SCROLL_CHAIN_VER);
        }
        kav_gui_obj_update_layout(screen());
        Pointer p;
        runMs(30);
        // Seven reads move the pointer 60 pixels up in steps of 10, well past the limit at which
        // scrolling starts.
        for (int y = 80; y >= 20; y -= 10) at(p, KAV_INDEV_STATE_PRESSED, 20, y);
        at(p, KAV_INDEV_STATE_RELEASED, 20, 20);
        EXPECT_EQ(kav_obj_get_scroll_left(row), 0);
        if (chain) {
            EXPECT_GT(kav_obj_get_scroll_top(outer), 0);
        } else {
            EXPECT_EQ(kav_obj_get_scroll_top(outer), 0);
        }
        for (int k = 0; k < 40; ++k) runMs(30);
        kav_gui_obj_del(outer);
    }
}

TEST_F(KavCGuiIndevScrollTest, ElasticResistanceBeyondTheTopAndPullBack) {
    KavCGuiObject_t *list = makeList(8);
    ASSERT_TRUE(kav_gui_obj_has_flag(list, KAV_GUI_OBJ_FLAG_SCROLL_ELASTIC));
    Pointer p;
    runMs(30);
    at(p, KAV_INDEV_STATE_PRESSED, 150, 150);
    at(p, KAV_INDEV_STATE_PRESSED, 150, 162);  // starts scrolling, but it is at its top
    // Later offsets are compared with this one, so the test does not fix how far the first 12
    // pixels moved the list.
    const int16_t before = kav_obj_get_scroll_top(list);
    at(p, KAV_INDEV_STATE_PRESSED, 150, 166);  // 4 pixels: 1
    EXPECT_EQ(kav_obj_get_scroll_top(list), before - 1);
    // Resistance lets through about a quarter of each movement, rounded to whole pixels: 4 gives
    // 1, and 10 gives 2.5, taken as 3. The two add up to 4 below the starting offset.
    at(p, KAV_INDEV_STATE_PRESSED, 150, 176);  // 10 pixels: 3
    EXPECT_EQ(kav_obj_get_scroll_top(list), before - 4);
    at(p, KAV_INDEV_STATE_RELEASED, 150, 176);
    for (int k = 0; k < 40; ++k) runMs(30);
    EXPECT_EQ(kav_obj_get_scroll_top(list), 0);
}

TEST_F(KavCGuiIndevScrollTest, ThrowTableAndPrediction) {
    // 40 rows make 2000 pixels of content, leaving 1800 to scroll. The drag of 40 and the throw of
    // 115 stay far from the end, so no edge disturbs the steps.
    KavCGuiObject_t *list = makeList(40);
    Pointer p;
    runMs(30);
    at(p, KAV_INDEV_STATE_PRESSED, 150, 280);
    at(p, KAV_INDEV_STATE_PRESSED, 150, 260);
    at(p, KAV_INDEV_STATE_PRESSED, 150, 240);
    ASSERT_EQ(kav_indev_get_scroll_obj(p.indev), list);
    // Released at a speed of 20 pixels per read upwards.
    p.indev->proc.types.pointer.scroll_throw_vect = KavCGuiPoint_t{0, -20};
    // Both vectors are set by hand to give the throw a known speed. The prediction follows the
    // _ori one, as the end of this test shows by changing only that.
    p.indev->proc.types.pointer.scroll_throw_vect_ori = KavCGuiPoint_t{0, -20};
    // Each read keeps 90 percent of the speed, cut to whole pixels: 20, 18, 16, 14, 12, 10, 9 and
    // so on down to 1. The prediction adds them all up, the initial 20 included, which makes 135.
    EXPECT_EQ(kav_indev_scroll_throw_predict(p.indev, KAV_DIR_VER), -135);
    EXPECT_EQ(kav_indev_scroll_throw_predict(p.indev, KAV_DIR_HOR), 0);
    EXPECT_EQ(kav_indev_scroll_throw_predict(p.indev, KAV_DIR_ALL), 0);
    EXPECT_EQ(kav_indev_scroll_throw_predict(nullptr, KAV_DIR_VER), 0);
    p.next.state = KAV_INDEV_STATE_RELEASED;
    std::vector<int> steps;
    int16_t last = kav_obj_get_scroll_top(list);
    for (int k = 0; k < 20; ++k) {
        runMs(30);
        const int16_t now = kav_obj_get_scroll_top(list);
        // Reads after the throw has ended change nothing and are left out, so only the 14 moving
        // steps remain. The first is 18 because the speed is reduced before it is applied; their
        // sum is 135 - 20 = 115.
        if (now != last) steps.push_back(now - last);
        last = now;
    }
    EXPECT_EQ(steps, (std::vector<int>{18, 16, 14, 12, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(kav_indev_get_scroll_obj(p.indev), nullptr);

    // The slow-down is taken as 1..100: 0 still ends, above 100 does not grow.
    p.indev->proc.types.pointer.scroll_throw_vect_ori = KavCGuiPoint_t{0, 20};
    p.drv.scroll_throw = 0;
    // Taken as 1 percent, the slow-down costs one whole pixel per read: 20 + 19 + ... + 1 = 210,
    // which lies between the two bounds.
    const int32_t slowest = kav_indev_scroll_throw_predict(p.indev, KAV_DIR_VER);
    EXPECT_GT(slowest, 135);
    EXPECT_LT(slowest, 20 * 100);
    // Taken as 100 percent, nothing is left after the first term, so the sum is the initial 20
    // alone.
    p.drv.scroll_throw = 255;
    EXPECT_EQ(kav_indev_scroll_throw_predict(p.indev, KAV_DIR_VER), 20);
    p.drv.scroll_throw = 100;
    EXPECT_EQ(kav_indev_scroll_throw_predict(p.indev, KAV_DIR_VER), 20);
}

TEST_F(KavCGuiIndevScrollTest, AThrowEndsAlignedToTheNearestSnappableChild) {
    KavCGuiObject_t *list = makeList(20);
    kav_obj_set_scroll_snap_y(list, KAV_SCROLL_SNAP_START);
    for (uint32_t i = 0; i < kav_gui_obj_get_child_cnt(list); ++i)
        kav_gui_obj_add_flag(kav_gui_obj_get_child(list, static_cast<int32_t>(i)), KAV_GUI_OBJ_FLAG_SNAPPABLE);
    Pointer p;
    runMs(30);
    at(p, KAV_INDEV_STATE_PRESSED, 150, 280);
    at(p, KAV_INDEV_STATE_PRESSED, 150, 263);
    at(p, KAV_INDEV_STATE_PRESSED, 150, 246);
    at(p, KAV_INDEV_STATE_RELEASED, 150, 246);
    // Lets the throw and the alignment that follows it finish before the offset is judged.
    for (int k = 0; k < 40; ++k) runMs(30);
    KavCGuiPoint_t d{};
    kav_indev_scroll_get_snap_dist(list, &d);
    EXPECT_EQ(d.y, 0);
    // Offset 0 is also a multiple of 50, so this rules out a list that merely fell back to its
    // start.
    EXPECT_GT(kav_obj_get_scroll_top(list), 0);
    EXPECT_EQ(kav_obj_get_scroll_top(list) % 50, 0);
}

// With one-step scrolling a drag may reach only the neighbours of the child
// aligned on the snap line, which lies inside the padding. Each case puts one
// child (of 50) on the padded line; a search from the bare edge met that
// child at a distance of 0 and lifted the limit on one side.
TEST_F(KavCGuiIndevScrollTest, OneStepLimitsToTheNeighboursOfThePaddedSnapLine) {
    struct Case {
        const char *name;
        KavCGuiScrollSnap_t snap;
        int padTop, padBottom, firstRow;  // firstRow: content offset of child 0
        int aligned;                       // the child on the line
        int up, down;                      // the expected scroll_area.y1 / y2
    };
    // Rows are 50 high in a list of 200. For "end" the line is 200 - 10 = 190, and child 2 ends at
    // 40 + 100 + 50 = 190. For "center" it is (20 + 200) / 2 = 110, and child 1 has its middle at
    // 20 + 15 + 50 + 25 = 110. A limit of 8191 means there is no neighbour on that side, as when
    // child 0 is aligned.
    const Case cases[] = {
        {"start", KAV_SCROLL_SNAP_START, 10, 0, 0, 0, -50, 8191},
        {"start, second child", KAV_SCROLL_SNAP_START, 7, 0, -50, 1, -50, 50},
        {"end", KAV_SCROLL_SNAP_END, 0, 10, 40, 2, -50, 50},
        {"center", KAV_SCROLL_SNAP_CENTER, 20, 0, 15, 1, -50, 50},
        {"start, no padding", KAV_SCROLL_SNAP_START, 0, 0, 0, 0, -50, 8191},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KavCGuiObject_t *list = makeList(8);
        kav_obj_set_style_pad_top(list, static_cast<KavCGuiCoord_t>(c.padTop), 0);
        kav_obj_set_style_pad_bottom(list, static_cast<KavCGuiCoord_t>(c.padBottom), 0);
        kav_gui_obj_add_flag(list, KAV_GUI_OBJ_FLAG_SCROLL_ONE);
        kav_obj_set_scroll_snap_y(list, c.snap);
        for (int32_t i = 0; i < 8; ++i) {
            KavCGuiObject_t *child = kav_gui_obj_get_child(list, i);
            // The offset counts from inside the top padding: with a padding of 7 and firstRow -50,
            // child 1 gets y 0 and sits exactly on the start line at 7.
            kav_gui_obj_set_y(child, static_cast<KavCGuiCoord_t>(c.firstRow + 50 * i));
            kav_gui_obj_add_flag(child, KAV_GUI_OBJ_FLAG_SNAPPABLE);
        }
        kav_gui_obj_update_layout(screen());
        KavCGuiPoint_t d{};
        kav_indev_scroll_get_snap_dist(list, &d);
        // Proves the geometry of the case before the drag. With no child on the line, the limits
        // below would say nothing about its neighbours.
        ASSERT_EQ(d.y, 0) << "child " << c.aligned << " is not on the line";
        Pointer p;
        runMs(30);
        at(p, KAV_INDEV_STATE_PRESSED, 150, 250);
        // Exactly 10 pixels start the scroll, and the scroll area is already limited after this
        // read.
        at(p, KAV_INDEV_STATE_PRESSED, 150, 240);
        ASSERT_EQ(kav_indev_get_scroll_obj(p.indev), list);
        const KavCGuiArea_t &area = p.indev->proc.types.pointer.scroll_area;
        EXPECT_EQ(area.y1, c.up);
        EXPECT_EQ(area.y2, c.down);
        // No horizontal snapping is set, so the x limits stay wide open.
        EXPECT_EQ(area.x1, -8191);
        EXPECT_EQ(area.x2, 8191);
        at(p, KAV_INDEV_STATE_RELEASED, 150, 240);
        for (int k = 0; k < 40; ++k) runMs(30);
        kav_gui_obj_del(list);
    }
}

}  // namespace
