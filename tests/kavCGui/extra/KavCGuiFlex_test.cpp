/*
 * Checks where the flex layout places children and how far it grows them, by building small object
 * trees on the test screen and comparing absolute coordinates. A test creates a container, adds
 * children, sets alignment or growth, and must then run the layout, directly or through xs(),
 * before it reads coords. Where several containers share a test, one is deleted before the next is
 * built, so cases do not pile up on the screen. Most tests use tables or numbers worked out by
 * hand; the last one replays precomputed rows.
 */
#include "kavCGui/extra/layouts/flex/KavCGuiFlex.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/event/KavCGuiEvent.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "KavGuiTestFixture.h"
#include "KavTestSupport.h"

namespace {

using kavtest::GuiTest;

// std::stoi throws on a field that does not start with a number, so a malformed row fails the test
// instead of turning into a 0. The cast narrows without a check, so the value has to fit the
// coordinate type.
KavCGuiCoord_t c16(const std::string &s) { return static_cast<KavCGuiCoord_t>(std::stoi(s)); }

TEST_F(GuiTest, FlexRegistersItsLayoutAndProperties) {
    EXPECT_NE(KAV_LAYOUT_FLEX, 0u);
    // The five ids are pinned as consecutive numbers. The grid tests expect their own properties
    // to start at 117, right after these, so an added flex property would shift both sets.
    EXPECT_EQ(KAV_STYLE_FLEX_FLOW, 112u);
    EXPECT_EQ(KAV_STYLE_FLEX_MAIN_PLACE, 113u);
    EXPECT_EQ(KAV_STYLE_FLEX_CROSS_PLACE, 114u);
    EXPECT_EQ(KAV_STYLE_FLEX_TRACK_PLACE, 115u);
    EXPECT_EQ(KAV_STYLE_FLEX_GROW, 116u);
    EXPECT_EQ(_kav_style_prop_lookup_flags(KAV_STYLE_FLEX_FLOW), 0u);
    EXPECT_EQ(_kav_style_prop_lookup_flags(KAV_STYLE_FLEX_GROW), KAV_STYLE_PROP_FLAG_LAYOUT);
}

class FlexTest : public GuiTest {
protected:
    // A container at (0, 0) without padding, of the given content size.
    KavCGuiObject_t *container(int w, int h, KavCGuiFlexFlow_t flow) {
        KavCGuiObject_t *c = kav_gui_obj_create(screen());
        kav_gui_obj_set_size(c, static_cast<KavCGuiCoord_t>(w), static_cast<KavCGuiCoord_t>(h));
        // No other call here selects a layout, so setting the flow is what turns the plain object
        // into a flex container.
        kav_obj_set_flex_flow(c, flow);
        return c;
    }
    // The size is the starting size along both axes. A growing item gets a different main size
    // from the layout, while the others keep the one given here.
    KavCGuiObject_t *item(KavCGuiObject_t *c, int w, int h) {
        KavCGuiObject_t *o = kav_gui_obj_create(c);
        kav_gui_obj_set_size(o, static_cast<KavCGuiCoord_t>(w), static_cast<KavCGuiCoord_t>(h));
        return o;
    }
    std::vector<int> xs(KavCGuiObject_t *c) {
        // The layout has to run before the coordinates are read. The result is in child order, not
        // in order of position, which is why a reversed row yields falling numbers.
        kav_gui_obj_update_layout(screen());
        std::vector<int> r;
        for (uint32_t i = 0; i < kav_gui_obj_get_child_cnt(c); ++i)
            r.push_back(kav_gui_obj_get_child(c, static_cast<int32_t>(i))->coords.x1);
        return r;
    }
};

TEST_F(FlexTest, MainPlacementTable) {
    struct Row {
        KavCGuiFlexAlign_t place;
        std::vector<int> x;
    };
    // Three items of 50 with two gaps of 10 leave 300 - 170 = 130 free. END shifts by 130 and
    // CENTER by 65. SPACE_BETWEEN adds 130 / 2 = 65 to the gap, so the step is 50 + 10 + 65 = 125.
    // SPACE_EVENLY uses 130 / 4 = 32 before, between and after, a step of 92. SPACE_AROUND uses
    // 130 / 3 = 43 between and half of it, 21, in front. Divisions round down.
    const std::vector<Row> rows = {
        {KAV_FLEX_ALIGN_START, {0, 60, 120}},        {KAV_FLEX_ALIGN_END, {130, 190, 250}},
        {KAV_FLEX_ALIGN_CENTER, {65, 125, 185}},     {KAV_FLEX_ALIGN_SPACE_BETWEEN, {0, 125, 250}},
        {KAV_FLEX_ALIGN_SPACE_EVENLY, {32, 124, 216}}, {KAV_FLEX_ALIGN_SPACE_AROUND, {21, 124, 227}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(static_cast<int>(r.place));
        KavCGuiObject_t *c = container(300, 100, KAV_FLEX_FLOW_ROW);
        kav_obj_set_style_pad_column(c, 10, 0);
        kav_obj_set_flex_align(c, r.place, KAV_FLEX_ALIGN_START, KAV_FLEX_ALIGN_START);
        for (int i = 0; i < 3; ++i) item(c, 50, 20);
        EXPECT_EQ(xs(c), r.x);
        kav_gui_obj_del(c);
    }
    // A single item with SPACE_BETWEEN is centred.
    KavCGuiObject_t *c = container(300, 100, KAV_FLEX_FLOW_ROW);
    // With one item there is no space between items to divide by, so this case needs its own rule:
    // (300 - 50) / 2 = 125.
    kav_obj_set_flex_align(c, KAV_FLEX_ALIGN_SPACE_BETWEEN, KAV_FLEX_ALIGN_START, KAV_FLEX_ALIGN_START);
    item(c, 50, 20);
    EXPECT_EQ(xs(c), std::vector<int>{125});
}

TEST_F(FlexTest, GrowSharesTheFreeSpaceWithinMinimumsAndMaximums) {
    // max1 caps the first item, which grows by 1, and min2 is the floor of the second, which grows
    // by 2. KAV_COORD_MAX and 0 leave the item unlimited.
    struct Row {
        const char *name;
        KavCGuiCoord_t max1, min2;
        std::vector<int> widths;
    };
    // The starting width of 10 plays no part: the full 300 is split 1 to 2. A cap of 50 stops the
    // first item and hands 250 to the other. A cap of 50 % is 150, above the share of 100, so it
    // changes nothing, while 10 % is 30 and leaves 270. A floor of 80 % is 240 and leaves 60.
    const std::vector<Row> rows = {
        {"1 and 2", KAV_COORD_MAX, 0, {100, 200}},
        {"maximum 50 on the first", 50, 0, {50, 250}},
        // Percentages are of the container's content width (300).
        {"maximum 50 %", static_cast<KavCGuiCoord_t>(0x2000 | 50), 0, {100, 200}},
        {"maximum 10 %", static_cast<KavCGuiCoord_t>(0x2000 | 10), 0, {30, 270}},
        {"minimum 80 % on the second", KAV_COORD_MAX, static_cast<KavCGuiCoord_t>(0x2000 | 80), {60, 240}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        KavCGuiObject_t *c = container(300, 100, KAV_FLEX_FLOW_ROW);
        KavCGuiObject_t *a = item(c, 10, 20);
        KavCGuiObject_t *b = item(c, 10, 20);
        kav_obj_set_flex_grow(a, 1);
        kav_obj_set_flex_grow(b, 2);
        kav_obj_set_style_max_width(a, r.max1, 0);
        kav_obj_set_style_min_width(b, r.min2, 0);
        kav_gui_obj_update_layout(screen());
        EXPECT_EQ(kav_gui_obj_get_width(a), r.widths[0]);
        EXPECT_EQ(kav_gui_obj_get_width(b), r.widths[1]);
        // No gap is set, so the second item must start exactly where the first ends, which shows
        // that positions are computed from the final widths.
        EXPECT_EQ(b->coords.x1, r.widths[0]);
        // The flag marks the width as set by the layout rather than by the item's own style.
        EXPECT_TRUE(a->w_layout);
        kav_gui_obj_del(c);
    }
}

TEST_F(FlexTest, TracksWrapReverseAndNewTrack) {
    // A wrapping row whose container sizes to its content does not wrap.
    KavCGuiObject_t *c = container(100, 100, KAV_FLEX_FLOW_ROW_WRAP);
    // The width follows the content, so there is no fixed edge to wrap at: four items of 60 stay
    // in one row at 0, 60, 120 and 180.
    kav_gui_obj_set_width(c, KAV_SIZE_CONTENT);
    for (int i = 0; i < 4; ++i) item(c, 60, 20);
    EXPECT_EQ(xs(c), (std::vector<int>{0, 60, 120, 180}));
    kav_gui_obj_del(c);

    // An item wider than the container forms a track of its own.
    c = container(100, 200, KAV_FLEX_FLOW_ROW_WRAP);
    KavCGuiObject_t *a = item(c, 40, 20);
    // 40 + 150 does not fit in 100, and the wide item does not fit alone either. It must still be
    // placed, or the layout would make no progress. The tracks are 20, 30 and 20 high, so they
    // start at 0, 20 and 50.
    KavCGuiObject_t *wide = item(c, 150, 30);
    KavCGuiObject_t *b = item(c, 40, 20);
    kav_gui_obj_update_layout(screen());
    EXPECT_EQ(a->coords.y1, 0);
    EXPECT_EQ(wide->coords.y1, 20);
    EXPECT_EQ(b->coords.y1, 50);
    kav_gui_obj_del(c);

    // LAYOUT_1 starts a new track even without wrap.
    c = container(300, 200, KAV_FLEX_FLOW_ROW);
    a = item(c, 40, 20);
    b = item(c, 40, 25);
    // Both items would fit side by side in 300, so the move to x 0 and y 20, below the first
    // item's height, comes from the flag alone.
    kav_gui_obj_add_flag(b, KAV_GUI_OBJ_FLAG_LAYOUT_1);
    kav_gui_obj_update_layout(screen());
    EXPECT_EQ(b->coords.x1, 0);
    EXPECT_EQ(b->coords.y1, 20);
    kav_gui_obj_del(c);

    // Children that are not laid out before it do not make it a second track:
    // it starts the first one, and everything is still laid out.
    c = container(300, 200, KAV_FLEX_FLOW_ROW);
    KavCGuiObject_t *hidden = item(c, 40, 20);
    kav_gui_obj_add_flag(hidden, KAV_GUI_OBJ_FLAG_HIDDEN);
    a = item(c, 40, 20);
    kav_gui_obj_add_flag(a, KAV_GUI_OBJ_FLAG_LAYOUT_1);
    b = item(c, 40, 20);
    // The offset enters the expected values: the first visible item is at 10, the next at 10 + 40
    // = 50, and both are on the first track at y 10.
    kav_gui_obj_set_pos(c, 10, 10);
    kav_gui_obj_update_layout(screen());
    EXPECT_EQ(a->coords.x1, 10);
    EXPECT_EQ(b->coords.x1, 50);
    EXPECT_EQ(b->coords.y1, 10);
    kav_gui_obj_del(c);

    // Reverse places the last child first.
    c = container(300, 100, KAV_FLEX_FLOW_ROW_REVERSE);
    item(c, 10, 10);
    item(c, 20, 10);
    item(c, 30, 10);
    // The last child, 30 wide, is at 0, the middle one at 30 and the first at 30 + 20 = 50.
    EXPECT_EQ(xs(c), (std::vector<int>{50, 30, 0}));
    kav_gui_obj_del(c);

    // A row container sized to its content places its tracks from the top.
    c = container(300, 100, KAV_FLEX_FLOW_ROW);
    kav_gui_obj_set_height(c, KAV_SIZE_CONTENT);
    // Centring the tracks needs free height, and a container that takes its height from the
    // content has none: the track stays at 0 and the height becomes 10.
    kav_obj_set_flex_align(c, KAV_FLEX_ALIGN_START, KAV_FLEX_ALIGN_START, KAV_FLEX_ALIGN_CENTER);
    a = item(c, 10, 10);
    kav_gui_obj_update_layout(screen());
    EXPECT_EQ(a->coords.y1, 0);
    EXPECT_EQ(kav_gui_obj_get_height(c), 10);
}

TEST_F(FlexTest, LayoutChangedOncePerRun) {
    KavCGuiObject_t *c = container(300, 100, KAV_FLEX_FLOW_ROW);
    item(c, 10, 10);
    int changed = 0;
    kav_gui_obj_add_event_cb(c, [](KavCGuiEvent_t *e) { ++*static_cast<int *>(kav_gui_event_get_user_data(e)); },
                             KAV_EVENT_LAYOUT_CHANGED, &changed);
    kav_gui_obj_update_layout(screen());
    // The first update may send the event as well, so the count restarts here and covers just the
    // direct call below.
    changed = 0;
    flex_update(c, nullptr);
    EXPECT_EQ(changed, 1);
}

TEST_F(GuiTest, FlexMatchesTheModel) {
    const auto rows = kavtest::oracleCases("gui_flex", 28, 1000);
    // The map holds pointers into rows, so rows must stay alive and unchanged while cases is in
    // use. Rows with the same id form one container, one row per child, in file order.
    std::map<int, std::vector<const std::vector<std::string> *>> cases;
    for (const auto &r : rows) cases[std::stoi(r[0])].push_back(&r);
    for (const auto &[id, kids] : cases) {
        SCOPED_TRACE("case " + std::to_string(id));
        // The container's fields, 1 to 16, are taken from the first row of the group; fields 18 to
        // 27 describe the child and its expected area.
        const auto &h = *kids.front();
        KavCGuiObject_t *c = kav_gui_obj_create(screen());
        kav_gui_obj_set_pos(c, c16(h[1]), c16(h[2]));
        kav_gui_obj_set_size(c, c16(h[3]), c16(h[4]));
        kav_obj_set_style_pad_left(c, c16(h[5]), 0);
        kav_obj_set_style_pad_right(c, c16(h[6]), 0);
        kav_obj_set_style_pad_top(c, c16(h[7]), 0);
        kav_obj_set_style_pad_bottom(c, c16(h[8]), 0);
        kav_obj_set_style_border_width(c, c16(h[9]), 0);
        kav_obj_set_style_pad_row(c, c16(h[10]), 0);
        kav_obj_set_style_pad_column(c, c16(h[11]), 0);
        const auto flow = static_cast<KavCGuiFlexFlow_t>(std::stoi(h[12]));
        kav_obj_set_flex_flow(c, flow);
        kav_obj_set_flex_align(c, static_cast<KavCGuiFlexAlign_t>(std::stoi(h[13])),
                               static_cast<KavCGuiFlexAlign_t>(std::stoi(h[14])),
                               static_cast<KavCGuiFlexAlign_t>(std::stoi(h[15])));
        kav_obj_set_style_base_dir(c, static_cast<uint8_t>(std::stoi(h[16])), 0);
        // The lowest bit of the flow separates columns from rows. It decides whether the limits in
        // fields 21 and 22 apply to width or to height, since they are limits along the main axis.
        const bool row = (flow & 1u) == 0;
        std::vector<KavCGuiObject_t *> made;
        for (const auto *rp : kids) {
            const auto &r = *rp;
            KavCGuiObject_t *o = kav_gui_obj_create(c);
            kav_gui_obj_set_size(o, c16(r[18]), c16(r[19]));
            if (std::stoi(r[20]) != 0) kav_obj_set_flex_grow(o, static_cast<uint8_t>(std::stoi(r[20])));
            if (row) {
                kav_obj_set_style_min_width(o, c16(r[21]), 0);
                kav_obj_set_style_max_width(o, c16(r[22]), 0);
            } else {
                kav_obj_set_style_min_height(o, c16(r[21]), 0);
                kav_obj_set_style_max_height(o, c16(r[22]), 0);
            }
            const int flags = std::stoi(r[23]);
            if (flags & 1) kav_gui_obj_add_flag(o, KAV_GUI_OBJ_FLAG_HIDDEN);
            if (flags & 2) kav_gui_obj_add_flag(o, KAV_GUI_OBJ_FLAG_FLOATING);
            if (flags & 4) kav_gui_obj_add_flag(o, KAV_GUI_OBJ_FLAG_LAYOUT_1);
            // Hidden and floating children are recorded too, so that made[i] keeps matching
            // kids[i] in the comparison.
            made.push_back(o);
        }
        kav_gui_obj_update_layout(screen());
        for (size_t i = 0; i < kids.size(); ++i) {
            const auto &r = *kids[i];
            // Bits 1 and 2 mean hidden and floating. The layout does not place such children, so
            // their area is not compared; a child that starts a new track, bit 4, still is.
            if (std::stoi(r[23]) & 3) continue;
            const KavCGuiArea_t &a = made[i]->coords;
            EXPECT_EQ((std::vector<int>{a.x1, a.y1, a.x2, a.y2}),
                      (std::vector<int>{std::stoi(r[24]), std::stoi(r[25]), std::stoi(r[26]), std::stoi(r[27])}))
                << "child " << i;
        }
        kav_gui_obj_del(c);
    }
}

}  // namespace
