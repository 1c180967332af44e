/*
 * Builds small object trees, runs the layout and checks the resulting coordinates, hit tests and
 * invalid areas. One test replays a table of cases with expected coordinates, while the others use
 * examples small enough to work out by hand. Positions and sizes set on an object show in its
 * coords after a layout update, so an update comes between setting and reading. The coords are
 * inclusive: a width of 100 starting at 10 ends at 109. Invalidation tests empty the display's
 * list of areas first, so that what they find there comes from the call under test.
 */
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/screen/KavCGuiScreen.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "KavGuiTestFixture.h"
#include "KavTestSupport.h"

namespace {

using kavtest::GuiTest;

// Returning NEXT lets the walk go on into the children, so one call marks the whole subtree. The
// second parameter is there for the walker's signature.
kav_gui_obj_tree_walk_res_t markDirty(KavCGuiObject_t *o, void *) {
    kav_gui_obj_mark_layout_as_dirty(o);
    return KAV_OBJ_TREE_WALK_NEXT;
}

// Children are laid out before their parent, and until the base class's
// handler marks them again when the parent's size changes, a second pass
// gives them the parent's new size.
void relayout(KavCGuiObject_t *o) {
    for (int pass = 0; pass < 2; ++pass) {
        kav_gui_obj_tree_walk(o, markDirty, nullptr);
        kav_gui_obj_update_layout(o);
    }
}

// std::stoi throws on a field that does not start with a number, so a damaged table fails the test
// instead of passing as zero. The cast checks no range.
KavCGuiCoord_t c16(const std::string &s) { return static_cast<KavCGuiCoord_t>(std::stoi(s)); }

TEST_F(GuiTest, LayoutMatchesTheModelOfThePositionAndSizeRules) {
    // 25 is the number of columns read below, r[0] to r[24]: r[0] to r[20] describe an object and
    // r[21] to r[24] hold its expected coordinates.
    const auto rows = kavtest::oracleCases("gui_layout", 25, 500);
    // Groups the rows by case name. The lists hold pointers into rows, which must therefore stay
    // unchanged while cases is in use. Table order is kept within a case, and the parent indexes
    // rely on it.
    std::map<std::string, std::vector<const std::vector<std::string> *>> cases;
    for (const auto &r : rows) cases[r[0]].push_back(&r);
    // Without this, an empty or cut-off table would let the loop below pass while checking little
    // or nothing.
    ASSERT_GE(cases.size(), 100u);
    for (const auto &[name, objs] : cases) {
        SCOPED_TRACE("case " + name);
        KavCGuiObject_t *root = screen();
        // Slot 0 is the screen, so a parent index of 0 means a child of the screen and 2 means the
        // second object of the case. A parent has to come before its children in the table; at()
        // throws on an index not yet made.
        std::vector<KavCGuiObject_t *> made{root};
        for (const std::vector<std::string> *rp : objs) {
            const auto &r = *rp;
            KavCGuiObject_t *o = kav_gui_obj_create(made.at(static_cast<size_t>(std::stoi(r[2]))));
            ASSERT_NE(o, nullptr);
            kav_obj_set_style_width(o, c16(r[3]), 0);
            kav_obj_set_style_height(o, c16(r[4]), 0);
            kav_obj_set_style_min_width(o, c16(r[5]), 0);
            kav_obj_set_style_max_width(o, c16(r[6]), 0);
            kav_obj_set_style_min_height(o, c16(r[7]), 0);
            kav_obj_set_style_max_height(o, c16(r[8]), 0);
            kav_obj_set_style_x(o, c16(r[9]), 0);
            kav_obj_set_style_y(o, c16(r[10]), 0);
            kav_obj_set_style_align(o, static_cast<uint8_t>(std::stoi(r[11])), 0);
            kav_obj_set_style_translate_x(o, c16(r[12]), 0);
            kav_obj_set_style_translate_y(o, c16(r[13]), 0);
            kav_obj_set_style_pad_left(o, c16(r[14]), 0);
            kav_obj_set_style_pad_right(o, c16(r[15]), 0);
            kav_obj_set_style_pad_top(o, c16(r[16]), 0);
            kav_obj_set_style_pad_bottom(o, c16(r[17]), 0);
            kav_obj_set_style_border_width(o, c16(r[18]), 0);
            // A negative value leaves the property unset, which is a different case from setting a
            // direction on the object itself.
            if (std::stoi(r[19]) >= 0) kav_obj_set_style_base_dir(o, static_cast<uint8_t>(std::stoi(r[19])), 0);
            // Two independent bits: 3 makes the object both hidden and floating.
            const int flags = std::stoi(r[20]);
            if (flags & 1) kav_gui_obj_add_flag(o, KAV_GUI_OBJ_FLAG_HIDDEN);
            if (flags & 2) kav_gui_obj_add_flag(o, KAV_GUI_OBJ_FLAG_FLOATING);
            made.push_back(o);
        }
        // Parents can depend on their children and children on their parents, and one pass lays
        // out the children first. Repeating it lets sizes settle through nested objects before the
        // comparison.
        for (int pass = 0; pass < 3; ++pass) {
            kav_gui_obj_tree_walk(root, markDirty, nullptr);
            kav_gui_obj_update_layout(root);
        }
        for (size_t i = 0; i < objs.size(); ++i) {
            const auto &r = *objs[i];
            // Shifted by one because made[0] is the screen, while objs starts with the first
            // created object.
            const KavCGuiArea_t &a = made[i + 1]->coords;
            EXPECT_EQ(a.x1, std::stoi(r[21])) << "object " << r[1];
            EXPECT_EQ(a.y1, std::stoi(r[22])) << "object " << r[1];
            EXPECT_EQ(a.x2, std::stoi(r[23])) << "object " << r[1];
            EXPECT_EQ(a.y2, std::stoi(r[24])) << "object " << r[1];
        }
        // The cases share one screen, so the objects of this one must go before the next is built.
        kav_gui_obj_clean(root);
    }
}

// A parent whose content width is 201 with an object at 50 %.
TEST_F(GuiTest, SizeRuleEdgeCases) {
    KavCGuiObject_t *p = kav_gui_obj_create(screen());
    kav_gui_obj_set_size(p, 201, 100);
    KavCGuiObject_t *c = kav_gui_obj_create(p);
    // 50 % of 201 is 100.5, which is cut to 100 rather than rounded up.
    kav_gui_obj_set_width(c, kav_pct(50));
    relayout(p);
    EXPECT_EQ(kav_gui_obj_get_width(c), 100);

    // The parent now takes its width from the child, so the percentage has nothing to refer to.
    // The child shrinks to its own padding and two borders: 3 + 4 + 2 * 2 = 11.
    kav_gui_obj_set_width(p, KAV_SIZE_CONTENT);
    kav_obj_set_style_pad_left(c, 3, 0);
    kav_obj_set_style_pad_right(c, 4, 0);
    kav_obj_set_style_border_width(c, 2, 0);
    relayout(p);
    EXPECT_EQ(kav_gui_obj_get_width(c), 3 + 4 + 4);  // a percentage of a content-sized parent

    // The limits contradict each other on purpose. The maximum would bring 70 down to 50, but the
    // result is the minimum of 100.
    kav_obj_set_style_min_width(c, 100, 0);
    kav_obj_set_style_max_width(c, 50, 0);
    kav_gui_obj_set_width(c, 70);
    relayout(p);
    EXPECT_EQ(kav_gui_obj_get_width(c), 100);  // the minimum wins
    // The limits are percentages of the last argument: 10 % and 50 % of 200 are 20 and 100. 70
    // lies between them and stays, while 170 is cut to 100.
    EXPECT_EQ(kav_gui_clamp_width(70, kav_pct(10), kav_pct(50), 200), 70);
    EXPECT_EQ(kav_gui_clamp_width(170, kav_pct(10), kav_pct(50), 200), 100);
}

TEST_F(GuiTest, ContentSizeCountsLeftAlignedChildrenAndIgnoresCentredOffsetOnes) {
    KavCGuiObject_t *o = kav_gui_obj_create(screen());
    kav_gui_obj_set_size(o, KAV_SIZE_CONTENT, 50);
    kav_obj_set_style_border_width(o, 2, 0);
    kav_obj_set_style_pad_right(o, 10, 0);
    KavCGuiObject_t *a = kav_gui_obj_create(o);
    kav_gui_obj_set_size(a, 78, 10);  // x2 = x1 + border + 77 + ... placed at the content origin
    KavCGuiObject_t *b = kav_gui_obj_create(o);
    kav_gui_obj_set_size(b, 118, 10);
    KavCGuiObject_t *centred = kav_gui_obj_create(o);
    // Far wider than the others, so if it counted towards the content, the expected width of 132
    // could not come out.
    kav_gui_obj_set_size(centred, 500, 10);
    kav_gui_obj_align(centred, KAV_ALIGN_CENTER, 5, 0);
    for (int i = 0; i < 3; ++i) {
        kav_gui_obj_tree_walk(o, markDirty, nullptr);
        kav_gui_obj_update_layout(o);
    }
    // b ends at obj.x1 + 2 (border) + 118 - 1: 120 from the left edge; + border + right padding.
    EXPECT_EQ(kav_gui_obj_get_width(o), 120 + 2 + 10);
    // get_x2 is one past the last pixel, so the difference is the width itself. coords.x2 is
    // inclusive and would need + 1.
    EXPECT_EQ(kav_gui_obj_get_x2(b) - kav_gui_obj_get_x(b), 118);
}

TEST_F(GuiTest, RightToLeftParentAndGrowth) {
    KavCGuiObject_t *p = kav_gui_obj_create(screen());
    kav_gui_obj_set_size(p, 200, 100);
    kav_obj_set_style_base_dir(p, 1, 0);
    KavCGuiObject_t *c = kav_gui_obj_create(p);
    kav_gui_obj_set_size(c, 50, 10);
    kav_gui_obj_update_layout(p);
    EXPECT_EQ(c->coords.x2, p->coords.x2);  // DEFAULT acts as TOP_RIGHT
    // Taken before the width changes, as the fixed edge to compare with. Going from 50 to 80 must
    // move x1 left by 30 and leave x2 alone.
    const KavCGuiCoord_t right = c->coords.x2;
    kav_gui_obj_set_width(c, 80);
    kav_gui_obj_update_layout(p);
    EXPECT_EQ(c->coords.x2, right);  // grew to the left
    EXPECT_EQ(kav_gui_obj_get_width(c), 80);
}

TEST_F(GuiTest, MovingMovesEveryDescendant) {
    KavCGuiObject_t *a = kav_gui_obj_create(screen());
    KavCGuiObject_t *b = kav_gui_obj_create(a);
    KavCGuiObject_t *f = kav_gui_obj_create(b);
    kav_gui_obj_add_flag(f, KAV_GUI_OBJ_FLAG_FLOATING);
    kav_gui_obj_set_size(a, 100, 100);
    kav_gui_obj_set_size(b, 50, 50);
    kav_gui_obj_set_size(f, 10, 10);
    kav_gui_obj_update_layout(a);
    // Taken while a is still at its default position, so the expected shift equals the new
    // position, 30 and 40. Being floating does not exempt f when an ancestor moves.
    const KavCGuiArea_t before = f->coords;
    kav_gui_obj_set_pos(a, 30, 40);
    kav_gui_obj_update_layout(a);
    EXPECT_EQ(f->coords.x1, before.x1 + 30);
    EXPECT_EQ(f->coords.y1, before.y1 + 40);
    // f is the sole child of b, so with floating children skipped this call moves nothing.
    kav_gui_obj_move_children_by(b, 5, 5, true);  // floating children stay when asked
    EXPECT_EQ(f->coords.x1, before.x1 + 30);
    EXPECT_EQ(kav_gui_obj_get_x(a), 30);
    EXPECT_EQ(kav_gui_obj_get_x2(a), 130);
    EXPECT_EQ(kav_gui_obj_get_y2(a), 140);
}

TEST_F(GuiTest, AlignToAnotherObject) {
    KavCGuiObject_t *p = kav_gui_obj_create(screen());
    kav_gui_obj_set_size(p, 400, 300);
    KavCGuiObject_t *base = kav_gui_obj_create(p);
    kav_gui_obj_set_size(base, 100, 50);
    kav_gui_obj_set_pos(base, 60, 70);
    KavCGuiObject_t *o = kav_gui_obj_create(p);
    kav_gui_obj_set_size(o, 20, 10);
    // align_to works from the coordinates base has now, so base must be laid out before the call.
    kav_gui_obj_update_layout(p);
    kav_gui_obj_align_to(o, base, KAV_ALIGN_OUT_RIGHT_MID, 3, 0);
    kav_gui_obj_update_layout(p);
    // x2 is the last pixel of base, so + 1 is the first free column and + 3 the requested gap.
    // Vertically the middles meet: half of 50 less half of 10 puts o 20 below the top of base.
    EXPECT_EQ(o->coords.x1, base->coords.x2 + 1 + 3);
    EXPECT_EQ(o->coords.y1, base->coords.y1 + 25 - 5);
    kav_gui_obj_align_to(o, base, KAV_ALIGN_CENTER, 0, 0);
    kav_gui_obj_update_layout(p);
    // Centred inside base: (100 - 20) / 2 = 40 across and (50 - 10) / 2 = 20 down.
    EXPECT_EQ(o->coords.x1, base->coords.x1 + 40);
    EXPECT_EQ(o->coords.y1, base->coords.y1 + 20);
}

TEST_F(GuiTest, HitTest) {
    KavCGuiObject_t *o = kav_gui_obj_create(screen());
    kav_gui_obj_set_size(o, 40, 40);
    kav_gui_obj_set_pos(o, 100, 100);
    kav_gui_obj_update_layout(o);
    // Five pixels left of the object's edge at 100, so an extra click area of 5 reaches exactly
    // this column.
    const KavCGuiPoint_t outside5{95, 120};
    EXPECT_FALSE(kav_gui_obj_hit_test(o, &outside5));
    kav_gui_obj_set_ext_click_area(o, 5);
    EXPECT_TRUE(kav_gui_obj_hit_test(o, &outside5));
    kav_gui_obj_add_state(o, KAV_STATE_DISABLED);
    EXPECT_FALSE(kav_gui_obj_hit_test(o, &outside5));
    // Enabled again, so that the next miss can be blamed on the callback and not on the state.
    kav_gui_obj_clear_state(o, KAV_STATE_DISABLED);
    kav_gui_obj_add_flag(o, KAV_GUI_OBJ_FLAG_ADV_HITTEST);
    kav_gui_obj_add_event_cb(o, [](KavCGuiEvent_t *e) { kav_gui_event_get_hit_test_info(e)->res = false; },
                             KAV_EVENT_HIT_TEST, nullptr);
    EXPECT_FALSE(kav_gui_obj_hit_test(o, &outside5));
    // Dropping ADV_HITTEST takes the callback out of play. The point is inside the object, so the
    // miss comes from the missing CLICKABLE flag.
    kav_gui_obj_clear_flag(o, KAV_GUI_OBJ_FLAG_CLICKABLE | KAV_GUI_OBJ_FLAG_ADV_HITTEST);
    const KavCGuiPoint_t inside{110, 110};
    EXPECT_FALSE(kav_gui_obj_hit_test(o, &inside));
}

// Invalidation: the display's invalid areas show what was marked.
TEST_F(GuiTest, InvalidationClipsToAncestorsAndSkipsHiddenScreens) {
    KavCGuiObject_t *p = kav_gui_obj_create(screen());
    kav_gui_obj_set_size(p, 100, 100);
    kav_gui_obj_set_pos(p, 10, 10);
    KavCGuiObject_t *c = kav_gui_obj_create(p);
    kav_gui_obj_set_size(c, 300, 20);
    kav_gui_obj_set_pos(c, 50, 0);
    kav_gui_obj_update_layout(p);
    // A null area empties the list, which removes what the setup and the layout have marked.
    _kav_inv_area(disp_, nullptr);
    kav_gui_obj_invalidate(c);
    ASSERT_EQ(disp_->inv_p, 1u);
    // The child starts at 10 + 50 = 60 and would end at 60 + 299 = 359, but the parent's last
    // column is 10 + 99 = 109. Its rows, 10 to 29, fit.
    EXPECT_TRUE(_kav_area_is_equal(&disp_->inv_areas[0], &(const KavCGuiArea_t &)KavCGuiArea_t{60, 10, 109, 29}));
    // An overflowing parent lets the child out, and invalidating it invalidates its parent.
    kav_gui_obj_add_flag(p, KAV_GUI_OBJ_FLAG_OVERFLOW_VISIBLE);
    _kav_inv_area(disp_, nullptr);
    kav_gui_obj_invalidate(c);
    ASSERT_EQ(disp_->inv_p, 1u);
    EXPECT_EQ(disp_->inv_areas[0].x2, 359);
    _kav_inv_area(disp_, nullptr);
    kav_gui_obj_invalidate(p);
    ASSERT_EQ(disp_->inv_p, 1u);
    EXPECT_EQ(disp_->inv_areas[0].x1, 0);  // the screen's area
    // A screen that is not shown marks nothing.
    KavCGuiObject_t *other = kav_gui_obj_create(nullptr);
    KavCGuiObject_t *oc = kav_gui_obj_create(other);
    _kav_inv_area(disp_, nullptr);
    kav_gui_obj_invalidate(oc);
    EXPECT_EQ(disp_->inv_p, 0u);
    EXPECT_FALSE(kav_gui_obj_is_visible(oc));
    // Created without a parent, so cleaning the test's screen would not reach it; it has to be
    // deleted here.
    kav_gui_obj_del(other);
}

TEST_F(GuiTest, ExtendedDrawSizeRefresh) {
    KavCGuiObject_t *o = kav_gui_obj_create(screen());
    kav_gui_obj_refresh_ext_draw_size(o);
    EXPECT_EQ(o->spec_attr, nullptr);  // 0 needs no special attributes
    kav_gui_obj_add_event_cb(o, [](KavCGuiEvent_t *e) { kav_gui_event_set_ext_draw_size(e, 6); },
                             KAV_EVENT_REFR_EXT_DRAW_SIZE, nullptr);
    kav_gui_obj_refresh_ext_draw_size(o);
    EXPECT_EQ(_kav_gui_obj_get_ext_draw_size(o), 6);
}

TEST_F(GuiTest, LayoutRegistryAndLayoutCallback) {
    // Static because the registry keeps the address handed over as user data, and a local on the
    // stack could be gone when the layout runs. The count is not reset, so the checks below
    // compare against a snapshot.
    static int calls = 0;
    const uint32_t id = kav_gui_layout_register([](KavCGuiObject_t *, void *ud) { ++*static_cast<int *>(ud); }, &calls);
    EXPECT_EQ(KAV_LAYOUT_GRID, KAV_LAYOUT_FLEX + 1);
    EXPECT_EQ(id, KAV_LAYOUT_GRID + 1);  // after the flex and grid layouts of start-up
    KavCGuiObject_t *p = kav_gui_obj_create(screen());
    KavCGuiObject_t *c = kav_gui_obj_create(p);
    EXPECT_FALSE(kav_gui_obj_is_layout_positioned(c));
    kav_gui_obj_set_layout(p, id);
    EXPECT_TRUE(kav_gui_obj_is_layout_positioned(c));
    kav_gui_obj_update_layout(p);
    // Again when the run's own size change marked it dirty.
    const int ran = calls;
    EXPECT_GE(ran, 1);
    // The number has to stay above the ids in use. If enough layouts were registered for 9 to
    // exist, this check would lose its meaning.
    kav_gui_obj_set_layout(p, 9);  // unknown: ignored
    kav_gui_obj_update_layout(p);
    EXPECT_EQ(calls, ran);
    // Makes the allocation inside the registration fail. 0 is then the answer, which a caller can
    // tell apart from the id of a registered layout.
    kavtest::FailNthAllocation fail(0);
    EXPECT_EQ(kav_gui_layout_register(nullptr, nullptr), 0u);
}

}  // namespace
