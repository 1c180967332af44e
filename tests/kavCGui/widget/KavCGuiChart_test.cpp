/*
 * Drives the chart widget on a headless display and checks it from three sides: the values and
 * slots its calls return, the draw-part events it sends, and the pixels it leaves. Event callbacks
 * turn each line and dot into a short string in a vector passed as user data, so a test compares
 * whole drawings as lists of text. Tests that count or record drawing refresh once to clear
 * pending areas, then invalidate the screen and refresh again, so that one known redraw is
 * measured. Some tests also read counters kept by the chart module; these outlive a single chart,
 * so only their differences are used.
 */
#include "kavCGui/widget/chart/KavCGuiChart.h"
#include "kavCGui/core/KavCGuiObjDraw.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/widget/theme/KavCGuiThemeDefault.h"
#include "kavCGui/window/KavCGuiVideoHeadless.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "KavGuiTestFixture.h"
#include "KavGuiWidgetProbe.h"
#include "KavTestSupport.h"

namespace {

// Text after the last separator becomes an item only if it isn't empty: "a,b" and "a,b," both give
// two items, and an empty string gives none. Empty items in the middle are kept.
std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, sep)) out.push_back(item);
    return out;
}

// What the chart reported drawing, from its draw-part events.
struct Drawn {
    std::vector<std::string> dots;   // id:x:y of each dot's centre
    std::vector<std::string> lines;  // id:x1:y1:x2:y2
};

// Returns void because ASSERT_EQ leaves the function by a plain return. The user data must be a
// Drawn that outlives the registration, as the callback appends to it on every matching event.
void recordPart(KavCGuiEvent_t *e) {
    auto *d = static_cast<KavCGuiObjDrawPartDsc_t *>(kav_gui_event_get_draw_part_dsc(e));
    auto *out = static_cast<Drawn *>(kav_gui_event_get_user_data(e));
    // The event's own type is handed back as the wanted type, so the class is what decides here;
    // dots and lines are told apart further down.
    if (d == nullptr || !kav_gui_obj_draw_part_check_type(d, &kav_chart_class, d->type)) return;
    ASSERT_EQ(d->part, KAV_GUI_PART_ITEMS);
    if (d->type == KAV_CHART_DRAW_PART_DOT) {
        // Areas include both end coordinates, so half the difference is the distance to the
        // centre: 7..13 gives r = 3 and centre 10. The same r serves for y because a dot's area is
        // square.
        const int r = (d->draw_area->x2 - d->draw_area->x1) / 2;
        out->dots.push_back(std::to_string(d->id) + ":" + std::to_string(d->draw_area->x1 + r) + ":" +
                            std::to_string(d->draw_area->y1 + r));
    } else {
        // Every chart part that isn't a dot is taken for a line, so p1 and p2 are read without a
        // check. A new part type in the chart would need its own branch here.
        out->lines.push_back(std::to_string(d->id) + ":" + std::to_string(d->p1->x) + ":" + std::to_string(d->p1->y) +
                             ":" + std::to_string(d->p2->x) + ":" + std::to_string(d->p2->y));
    }
}

class ChartTest : public kavtest::GuiTest {
protected:
    // Places the chart at (10, 20) with equal padding on all four sides. Expected pixels elsewhere
    // build on this origin: with w = 301 and pad = 0 the plot covers columns 10 to 310, both
    // included, which makes 300 steps between its edges.
    KavCGuiObject_t *makeChart(int w, int h, int pad) {
        KavCGuiObject_t *c = kav_chart_create(screen());
        kav_gui_obj_set_pos(c, 10, 20);
        kav_gui_obj_set_size(c, static_cast<KavCGuiCoord_t>(w), static_cast<KavCGuiCoord_t>(h));
        const auto p = static_cast<KavCGuiCoord_t>(pad);
        kav_obj_set_style_pad_left(c, p, 0);
        kav_obj_set_style_pad_right(c, p, 0);
        kav_obj_set_style_pad_top(c, p, 0);
        kav_obj_set_style_pad_bottom(c, p, 0);
        kav_gui_obj_update_layout(screen());
        return c;
    }
    // Gives the tests the chart's inner fields. The cast holds only while the generic object is
    // the first member of KavCGuiChart_t.
    KavCGuiChart_t *fields(KavCGuiObject_t *o) { return reinterpret_cast<KavCGuiChart_t *>(o); }
};

TEST_F(ChartTest, CreationValues) {
    KavCGuiObject_t *c = kav_chart_create(screen());
    ASSERT_NE(c, nullptr);
    kav_gui_obj_update_layout(screen());
    EXPECT_EQ(kav_gui_obj_get_width(c), 390);
    EXPECT_EQ(kav_gui_obj_get_height(c), 260);
    EXPECT_EQ(kav_chart_get_point_count(c), 10);
    int32_t lo = -1, hi = -1;
    kav_chart_get_range(c, &lo, &hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 100);
    // Either output may be left out; the call has to cope with both pointers being null.
    kav_chart_get_range(c, nullptr, nullptr);
    EXPECT_EQ(fields(c)->hdiv_cnt, 3);
    EXPECT_EQ(fields(c)->vdiv_cnt, 5);
    EXPECT_FALSE(kav_gui_obj_has_flag_any(c, KAV_GUI_OBJ_FLAG_SCROLLABLE | KAV_GUI_OBJ_FLAG_SCROLL_CHAIN));
    for (const KavCGuiChartSeries_t &s : fields(c)->series) EXPECT_EQ(s.used, 0);
}

// Walks one chart through filling its slots, shifting values, shrinking to one point and misuse of
// handles. The steps build on each other: s[0] keeps its last value, 6, for the later check that
// calls through another chart didn't touch it.
TEST_F(ChartTest, SeriesSlotsValuesAndShifting) {
    KavCGuiObject_t *c = kav_chart_create(screen());
    KavCGuiChartSeries_t *s[4];
    for (int i = 0; i < 4; ++i) {
        s[i] = kav_chart_add_series(c, kav_color_hex(0x100000u * static_cast<uint32_t>(i + 1)));
        // A series handle is the address of a slot inside the chart itself, and slots are given
        // out in order. That is why a handle can still be passed after its series was removed, as
        // long as the chart lives.
        ASSERT_EQ(s[i], &fields(c)->series[i]);
        for (uint16_t id = 0; id < 10; ++id) EXPECT_EQ(kav_chart_get_value_by_id(c, s[i], id), KAV_CHART_POINT_NONE);
    }
    EXPECT_EQ(kav_chart_add_series(c, kav_color_hex(0)), nullptr);  // a fifth
    kav_chart_remove_series(c, s[1]);
    EXPECT_EQ(s[1]->points, nullptr);
    EXPECT_EQ(kav_chart_add_series(c, kav_color_hex(0xABCDEF)), s[1]);  // the freed slot is taken again

    // Stores 0, 10, ... 90. Adding 777 afterwards moves each value one place towards index 0: the
    // 0 drops out, index 0 holds 10, index 8 holds 90 and index 9 holds 777.
    for (uint16_t id = 0; id < 10; ++id) kav_chart_set_value_by_id(c, s[0], id, id * 10);
    kav_chart_set_value_by_id(c, s[0], 10, 999);  // past the end: nothing
    EXPECT_EQ(kav_chart_get_value_by_id(c, s[0], 10), KAV_CHART_POINT_NONE);
    kav_chart_set_next_value(c, s[0], 777);
    for (uint16_t id = 0; id < 9; ++id) EXPECT_EQ(kav_chart_get_value_by_id(c, s[0], id), (id + 1) * 10);
    EXPECT_EQ(kav_chart_get_value_by_id(c, s[0], 9), 777);

    // One point: the next value replaces it.
    ASSERT_EQ(kav_chart_set_point_count(c, 0), KAV_OK);
    // A count of 0 is raised to 1 and still reported as success, so a chart has at least one
    // point.
    EXPECT_EQ(kav_chart_get_point_count(c), 1);
    EXPECT_EQ(kav_chart_get_value_by_id(c, s[0], 0), KAV_CHART_POINT_NONE);  // earlier values dropped
    kav_chart_set_next_value(c, s[0], 5);
    kav_chart_set_next_value(c, s[0], 6);
    EXPECT_EQ(kav_chart_get_value_by_id(c, s[0], 0), 6);

    // A handle of another chart, or a removed one, reaches nothing.
    KavCGuiObject_t *other = kav_chart_create(screen());
    // s[0] is a live series, but of chart c. The calls on the other chart must compare the handle
    // with their own slots; otherwise they would write to, or free, the values of c, which the
    // check for 6 below would show.
    kav_chart_set_value_by_id(other, s[0], 0, 1);
    kav_chart_set_next_value(other, s[0], 1);
    kav_chart_remove_series(other, s[0]);
    EXPECT_EQ(kav_chart_get_value_by_id(other, s[0], 0), KAV_CHART_POINT_NONE);
    EXPECT_EQ(kav_chart_get_value_by_id(c, s[0], 0), 6);
    // The second removal finds the slot already unused and must do nothing, rather than free its
    // points again.
    kav_chart_remove_series(c, s[2]);
    kav_chart_remove_series(c, s[2]);
    kav_chart_set_next_value(c, s[2], 1);
    EXPECT_EQ(kav_chart_get_value_by_id(c, s[2], 0), KAV_CHART_POINT_NONE);
    // Calls on objects that are no charts answer like an empty chart.
    KavCGuiObject_t *plain = kav_gui_obj_create(screen());
    EXPECT_EQ(kav_chart_add_series(plain, kav_color_hex(0)), nullptr);
    EXPECT_EQ(kav_chart_set_point_count(plain, 3), KAV_PARAM_ERR);
    EXPECT_EQ(kav_chart_get_point_count(nullptr), 0);
}

// Changing the point count needs new storage for three series, so a failure can strike after some
// of it was obtained. The chart must then keep its old count and every old value: all or nothing.
// Values sit in the first and last series, so a change applied to only one of them would show.
TEST_F(ChartTest, NoMemoryLeavesTheCountAndTheValues) {
    KavCGuiObject_t *c = kav_chart_create(screen());
    KavCGuiChartSeries_t *a = kav_chart_add_series(c, kav_color_hex(0xFF0000));
    KavCGuiChartSeries_t *b = kav_chart_add_series(c, kav_color_hex(0x00FF00));
    KavCGuiChartSeries_t *d = kav_chart_add_series(c, kav_color_hex(0x0000FF));
    kav_chart_set_value_by_id(c, a, 3, 33);
    kav_chart_set_value_by_id(c, d, 9, 99);
    kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        const kav_c_status_t st = kav_chart_set_point_count(c, 500);
        // disarm() returning false marks the run in which no allocation was made to fail. Only
        // that run may change the chart; the failing runs before it leave it at 10 points, so each
        // attempt starts from the same state.
        if (!fail.disarm()) {
            ASSERT_EQ(st, KAV_OK);
            EXPECT_EQ(kav_chart_get_point_count(c), 500);
            // Success drops the old values even though the new count is larger, so index 3 no
            // longer holds 33.
            EXPECT_EQ(kav_chart_get_value_by_id(c, a, 3), KAV_CHART_POINT_NONE);
            EXPECT_EQ(kav_chart_get_value_by_id(c, b, 499), KAV_CHART_POINT_NONE);
            return;
        }
        EXPECT_EQ(st, KAV_MEM_ERR);
        EXPECT_EQ(kav_chart_get_point_count(c), 10);
        EXPECT_EQ(kav_chart_get_value_by_id(c, a, 3), 33);
        EXPECT_EQ(kav_chart_get_value_by_id(c, d, 9), 99);
    });
    // Frees the middle slot, so the next series that is added must land at the address b still
    // holds. The chart has 500 points by now, which is why index 499 is the last one read below.
    kav_chart_remove_series(c, b);
    kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        KavCGuiChartSeries_t *s = kav_chart_add_series(c, kav_color_hex(0x123456));
        if (!fail.disarm()) {
            ASSERT_EQ(s, b);
            EXPECT_EQ(kav_chart_get_value_by_id(c, s, 499), KAV_CHART_POINT_NONE);
            return;
        }
        EXPECT_EQ(s, nullptr);
        // A failed add must not leave the slot marked as taken, or the next attempt would get a
        // different slot, or none.
        EXPECT_EQ(b->used, 0);
    });
}

// Each case has eight fields: width, height, padding, point count, range start, range end, the
// values and the expected dots. In the values "n" stands for a point without a value, and a lone
// "-" as the last field means that no dot is drawn. The model lists dots only; the expected lines
// are worked out from them here.
TEST_F(ChartTest, PointsAndGapsMatchThePythonModel) {
    // Declared outside the loop because every chart's callback keeps its address.
    Drawn drawn;
    size_t cases = 0;
    for (const auto &c : kavtest::oracleCases("gui_chart_points", 8, 200)) {
        const int w = std::atoi(c[0].c_str()), h = std::atoi(c[1].c_str()), pad = std::atoi(c[2].c_str());
        const auto n = static_cast<uint16_t>(std::atoi(c[3].c_str()));
        SCOPED_TRACE(c[0] + " " + c[1] + " " + c[2] + " " + c[3] + " " + c[4] + " " + c[5] + " " + c[6]);
        KavCGuiObject_t *chart = makeChart(w, h, pad);
        kav_gui_obj_add_event_cb(chart, recordPart, KAV_EVENT_DRAW_PART_BEGIN, &drawn);
        ASSERT_EQ(kav_chart_set_point_count(chart, n), KAV_OK);
        kav_chart_set_range(chart, static_cast<int32_t>(std::stoll(c[4])), static_cast<int32_t>(std::stoll(c[5])));
        KavCGuiChartSeries_t *s = kav_chart_add_series(chart, kav_color_hex(0x3366CC));
        const std::vector<std::string> vals = split(c[6], ',');
        // Must stop the test on a mismatch, since the loop below reads vals[i] for every i below
        // n.
        ASSERT_EQ(vals.size(), n);
        for (uint16_t i = 0; i < n; ++i)
            if (vals[i] != "n") kav_chart_set_value_by_id(chart, s, i, static_cast<int32_t>(std::stoll(vals[i])));
        // Setting up the chart leaves areas waiting to be drawn. Drawing them first and then
        // emptying the record keeps that output out of the comparison.
        kav_refr_now(disp_);
        drawn = Drawn{};
        kav_gui_obj_invalidate(screen());  // one area: the chart is drawn once
        kav_refr_now(disp_);
        const std::vector<std::string> want = c[7] == "-" ? std::vector<std::string>{} : split(c[7], ',');
        EXPECT_EQ(drawn.dots, want);
        // A line joins each dot to the one before when that point had a value.
        std::vector<std::string> wantLines;
        for (size_t k = 1; k < want.size(); ++k) {
            const std::vector<std::string> p = split(want[k - 1], ':'), q = split(want[k], ':');
            if (std::stoi(q[0]) != std::stoi(p[0]) + 1) continue;
            wantLines.push_back(q[0] + ":" + p[1] + ":" + p[2] + ":" + q[1] + ":" + q[2]);
        }
        EXPECT_EQ(drawn.lines, wantLines);
        // The next case starts on an empty screen; a chart left behind would go on adding its
        // parts to the same record.
        kav_gui_obj_del(chart);
        ++cases;
    }
    EXPECT_GE(cases, 200u);
}

// Checks real pixels instead of events. The first half draws a grid over an empty value range, the
// second draws two points with the grid gone, using the same chart, so each setting must take
// effect on the following refresh.
TEST_F(ChartTest, DivisionLinesLieOnThePlotEdgesAndDotsShowTheSeriesColour) {
    KavCGuiObject_t *chart = makeChart(301, 201, 0);  // plot 10..310 x 20..220: w 300, h 200
    kav_obj_set_style_line_width(chart, 1, KAV_GUI_PART_TICKS);
    kav_obj_set_style_line_color(chart, kav_color_hex(0x00FF00), KAV_GUI_PART_TICKS);
    kav_obj_set_style_line_width(chart, 3, KAV_GUI_PART_ITEMS);
    // Lines lie on both edges of the plot and split the rest evenly: three horizontal ones leave
    // two gaps of 200 / 2 = 100 rows, four vertical ones leave three gaps of 300 / 3 = 100
    // columns.
    kav_chart_set_div_line_count(chart, 3, 4);
    kav_chart_set_range(chart, 5, 5);  // an empty range: grid only
    KavCGuiChartSeries_t *s = kav_chart_add_series(chart, kav_color_hex(0xFF0000));
    ASSERT_NE(s, nullptr);
    kav_chart_set_value_by_id(chart, s, 0, 5);
    kav_refr_now(disp_);
    // Horizontal lines at 20, 120, 220; vertical ones at 10, 110, 210, 310.
    for (const int y : {20, 120, 220}) EXPECT_EQ(kavtest::shownRgb(60, y), 0x00FF00u) << y;
    for (const int x : {10, 110, 210, 310}) EXPECT_EQ(kavtest::shownRgb(x, 70), 0x00FF00u) << x;
    EXPECT_NE(kavtest::shownRgb(60, 70), 0x00FF00u);
    // One row below the top line: the line is a single pixel high, as its width of 1 asks.
    EXPECT_NE(kavtest::shownRgb(60, 21), 0x00FF00u);
    EXPECT_NE(kavtest::shownRgb(10 + 3, 220 - 3), 0xFF0000u);

    // One line count of 1 draws nothing on that axis.
    kav_chart_set_div_line_count(chart, 1, 0);
    // With a real range the value 5, stored earlier at index 0, can now be placed, so two points
    // of the default ten are drawn.
    kav_chart_set_range(chart, 0, 100);
    kav_chart_set_value_by_id(chart, s, 9, 200);  // above the top: on the top edge
    kav_refr_now(disp_);
    EXPECT_NE(kavtest::shownRgb(60, 120), 0x00FF00u);
    EXPECT_NE(kavtest::shownRgb(110, 70), 0x00FF00u);
    EXPECT_EQ(kavtest::shownRgb(10, 210), 0xFF0000u);  // index 0, value 5: 220 - 200 * 5 / 100
    EXPECT_EQ(kavtest::shownRgb(310, 20), 0xFF0000u);  // index 9, clamped to the top
    // (160, 115) is the middle of a straight line from (10, 210) to (310, 20), so such a line
    // would cover it. The pixel it is compared with lies outside the chart and shows the bare
    // screen.
    EXPECT_EQ(kavtest::shownRgb(160, 115), kavtest::shownRgb(700, 400));  // nothing joins the two: the points between have no value
}

// Returns a copy, so a picture can be kept while the next refresh draws over the display's buffer.
// Comparing the full 32-bit values takes in every colour channel.
std::vector<uint32_t> shownPicture() {
    int32_t w = 0, h = 0;
    const KavCGuiColor_t *px = kav_video_headless_pixels(&w, &h);
    std::vector<uint32_t> out(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (size_t i = 0; i < out.size(); i++) out[i] = px[i].full;
    return out;
}

// Does nothing when called. Its registration is what counts: a chart with a listener has to send
// its events and so is drawn in another way than one that nobody hears.
void noteDraw(KavCGuiEvent_t *) {}

// Lines drawn without the round ends that their dots hide give the picture
// drawn with them, byte for byte: random charts (line widths, opacities,
// gaps, colours with and without alpha, dot borders, the display's edges and
// partial redraws cutting them), and charts whose events have callbacks.
TEST_F(ChartTest, RoundEndsUnderTheDotsLeaveThePictureAsItIs) {
    // A fixed seed gives the same sequence on each run, so the case number in a failure message
    // leads back to the same chart. The generator wraps in 32 bits, and the shift drops its low
    // bits because these repeat after short periods. rnd(n) yields 0 to n - 1.
    uint32_t seed = 4242;
    auto rnd = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    // Taken before the first chart, so the final check sees only what this test added. Without
    // that check the picture comparison could pass for the wrong reason: if the round ends were
    // never left out, both pictures would come from the same drawing.
    const uint64_t hiddenBefore = _kav_chart_hidden_end_series();
    int cases = 0;
    for (int k = 0; k < 120; k++) {
        KavCGuiObject_t *chart = makeChart(60 + static_cast<int>(rnd(500)), 40 + static_cast<int>(rnd(300)),
                                           static_cast<int>(rnd(12)));
        // x runs from -150 to 549 and y from -100 to 299, while charts reach 559 by 339 pixels, so
        // any of the display's four edges may cut one.
        kav_gui_obj_set_pos(chart, static_cast<KavCGuiCoord_t>(static_cast<int>(rnd(700)) - 150),
                            static_cast<KavCGuiCoord_t>(static_cast<int>(rnd(400)) - 100));
        kav_obj_set_style_line_width(chart, static_cast<KavCGuiCoord_t>(1 + rnd(9)), KAV_GUI_PART_ITEMS);
        if (rnd(3) == 0) kav_obj_set_style_line_opa(chart, static_cast<KavCGuiOpa_t>(60 + rnd(190)), KAV_GUI_PART_ITEMS);
        if (rnd(6) == 0) kav_obj_set_style_border_width(chart, static_cast<KavCGuiCoord_t>(1 + rnd(2)), KAV_GUI_PART_ITEMS);
        if (rnd(6) == 0) kav_gui_obj_add_event_cb(chart, noteDraw, KAV_EVENT_DRAW_PART_BEGIN, nullptr);
        const uint16_t n = static_cast<uint16_t>(2 + rnd(80));
        kav_chart_set_point_count(chart, n);
        // Values below run from -1200 to 1199, so some fall outside this range on either side and
        // are drawn at the plot's edges.
        kav_chart_set_range(chart, -1000, 1000);
        // One to four series, as a chart has four slots; a fifth would return null and end the
        // test.
        for (int sIdx = 0, sc = 1 + static_cast<int>(rnd(4)); sIdx < sc; sIdx++) {
            KavCGuiColor_t col = kav_color_hex(0x102030u + 0x3F5A17u * rnd(200));
            if (rnd(8) == 0) col.ch.alpha = static_cast<uint8_t>(rnd(255));
            KavCGuiChartSeries_t *ser = kav_chart_add_series(chart, col);
            ASSERT_NE(ser, nullptr);
            for (uint16_t i = 0; i < n; i++)
                kav_chart_set_value_by_id(chart, ser, i,
                                          rnd(12) == 0 ? KAV_CHART_POINT_NONE : static_cast<int32_t>(rnd(2400)) - 1200);
        }
        kav_gui_obj_update_layout(screen());
        // A part of the display or all of it.
        KavCGuiArea_t part{0, 0, 799, 479};
        // Half of the cases redraw only a rectangle. It starts inside the display but may reach
        // past the right or bottom edge, for example x1 = 699 with x2 = 999.
        if (rnd(2) == 0) {
            part.x1 = static_cast<KavCGuiCoord_t>(rnd(700));
            part.y1 = static_cast<KavCGuiCoord_t>(rnd(400));
            part.x2 = static_cast<KavCGuiCoord_t>(part.x1 + 1 + static_cast<int>(rnd(300)));
            part.y2 = static_cast<KavCGuiCoord_t>(part.y1 + 1 + static_cast<int>(rnd(200)));
        }
        std::vector<uint32_t> want, got;
        // The reference with round ends is drawn first, then the same chart without them. Both
        // passes repaint the whole screen and then the part on top, so they differ in nothing but
        // the switch.
        for (const bool keep : {true, false}) {
            // The switch belongs to no single chart. The last pass turns it off, so a failed
            // comparison below can't leave it on for later tests.
            _kav_chart_keep_round_ends(keep);
            kav_gui_obj_invalidate(screen());
            kav_refr_now(disp_);
            kav_gui_obj_invalidate_area(screen(), &part);
            kav_refr_now(disp_);
            (keep ? want : got) = shownPicture();
        }
        _kav_chart_keep_round_ends(false);
        ASSERT_EQ(want, got) << "case " << k;
        kav_gui_obj_del(chart);
        cases++;
    }
    EXPECT_EQ(cases, 120);
    // Most charts were drawn without the hidden ends.
    EXPECT_GT(_kav_chart_hidden_end_series() - hiddenBefore, 100u);
}

// One draw-part event as an application's callback sees it: the code, the
// part, its place and the descriptor it is drawn by.
void recordEvent(KavCGuiEvent_t *e) {
    auto *out = static_cast<std::vector<std::string> *>(kav_gui_event_get_user_data(e));
    const auto *d = static_cast<const KavCGuiObjDrawPartDsc_t *>(kav_gui_event_get_draw_part_dsc(e));
    // A listener for all codes can be called for more than chart parts. A null descriptor or one
    // of another class ends the call before anything is recorded.
    if (d == nullptr || d->class_p != &kav_chart_class) return;
    // Any code other than begin is written as "E".
    std::string s = kav_gui_event_get_code(e) == KAV_EVENT_DRAW_PART_BEGIN ? "B " : "E ";
    s += std::to_string(d->id) + (d->draw_ctx != nullptr ? " ctx" : " noctx") + " part" + std::to_string(d->part);
    // The type alone isn't enough: the pointers that belong to it must be set as well. A part that
    // lacks one becomes "unknown", which matches no expected string, so the test fails with a
    // readable difference instead of a crash.
    if (d->type == KAV_CHART_DRAW_PART_DOT && d->rect_dsc != nullptr && d->draw_area != nullptr) {
        const KavCGuiArea_t &a = *d->draw_area;
        s += " dot " + std::to_string(a.x1) + "," + std::to_string(a.y1) + "," + std::to_string(a.x2) + "," +
             std::to_string(a.y2) + " r" + std::to_string(d->rect_dsc->radius) + " c" +
             std::to_string(d->rect_dsc->bg_color.full) + " o" + std::to_string(d->rect_dsc->bg_opa);
    } else if (d->type == KAV_CHART_DRAW_PART_LINE && d->line_dsc != nullptr && d->p1 != nullptr && d->p2 != nullptr) {
        const KavCGuiDrawLineDsc_t &l = *d->line_dsc;
        s += " line " + std::to_string(d->p1->x) + "," + std::to_string(d->p1->y) + "," + std::to_string(d->p2->x) +
             "," + std::to_string(d->p2->y) + " w" + std::to_string(l.width) + " c" + std::to_string(l.color.full) +
             " o" + std::to_string(l.opa) + " ends" + std::to_string(l.round_start) + std::to_string(l.round_end);
    } else {
        s += " unknown";
    }
    out->push_back(s);
}

// However an application listens to the draw-part events (before or after
// the class, one code or all), its callback sees every line and dot with the
// descriptor it is drawn by, in order; only a chart nobody hears is drawn
// without them, and the events never reach a parent.
TEST_F(ChartTest, PartListenersSeeEveryLineAndDot) {
    KavCGuiObject_t *chart = makeChart(301, 201, 0);  // plot 10..310 x 20..220: w 300, h 200
    kav_obj_set_style_line_width(chart, 3, KAV_GUI_PART_ITEMS);
    kav_chart_set_point_count(chart, 5);  // x 10, 85, 160, 235, 310
    kav_chart_set_range(chart, 0, 100);   // y = 220 - 2 v
    const KavCGuiColor_t colour = kav_color_hex(0xC03050);
    KavCGuiChartSeries_t *s = kav_chart_add_series(chart, colour);
    ASSERT_NE(s, nullptr);
    // On screen these are y = 220, 120, none, 20 and 170. The gap at index 2 removes its own dot
    // and the lines on both sides of it, leaving only the lines that end at points 1 and 4.
    const int32_t values[5] = {0, 50, KAV_CHART_POINT_NONE, 100, 25};
    for (uint16_t i = 0; i < 5; i++) kav_chart_set_value_by_id(chart, s, i, values[i]);
    const std::string c = std::to_string(colour.full);
    // A dot reaches as far from its centre as the items' line is wide, here 3: the point (85, 120)
    // gives the area 82,117,88,123.
    const auto dot = [&](const char *code, int id, int x, int y) {
        return std::string(code) + " " + std::to_string(id) + " ctx part" + std::to_string(KAV_GUI_PART_ITEMS) +
               " dot " + std::to_string(x - 3) + "," + std::to_string(y - 3) + "," + std::to_string(x + 3) + "," +
               std::to_string(y + 3) + " r32767 c" + c + " o255";
    };
    // "ends11" demands both round ends in the descriptor. A chart may leave hidden ends out when
    // nobody listens, but a listener must still be shown the full line.
    const auto line = [&](const char *code, int id, int x1, int y1, int x2, int y2) {
        return std::string(code) + " " + std::to_string(id) + " ctx part" + std::to_string(KAV_GUI_PART_ITEMS) +
               " line " + std::to_string(x1) + "," + std::to_string(y1) + "," + std::to_string(x2) + "," +
               std::to_string(y2) + " w3 c" + c + " o255 ends11";
    };
    // The expected order is part of the check: points go by rising index, a point's line comes
    // before its dot, and each begin is followed at once by its end.
    const std::vector<std::string> every = {
        dot("B", 0, 10, 220),           dot("E", 0, 10, 220),           line("B", 1, 10, 220, 85, 120),
        line("E", 1, 10, 220, 85, 120), dot("B", 1, 85, 120),           dot("E", 1, 85, 120),
        dot("B", 3, 235, 20),           dot("E", 3, 235, 20),           line("B", 4, 235, 20, 310, 170),
        line("E", 4, 235, 20, 310, 170), dot("B", 4, 310, 170),         dot("E", 4, 310, 170),
    };
    const auto only = [&](char code) {
        std::vector<std::string> out;
        for (const std::string &e : every)
            if (e[0] == code) out.push_back(e);
        return out;
    };
    struct Listener {
        const char *name;
        KavCGuiEventCode_t filter;
        std::vector<std::string> want;
    };
    // The preprocess flag is combined with a code by OR; on its own it carries no code and so
    // listens to everything, like the "all" entry. Where a listener stands in the order must not
    // change what it sees.
    const std::vector<Listener> listeners = {
        {"begin", KAV_EVENT_DRAW_PART_BEGIN, only('B')},
        {"end", KAV_EVENT_DRAW_PART_END, only('E')},
        {"all", KAV_EVENT_ALL, every},
        {"preprocess begin", KAV_EVENT_PREPROCESS | KAV_EVENT_DRAW_PART_BEGIN, only('B')},
        {"preprocess end", KAV_EVENT_PREPROCESS | KAV_EVENT_DRAW_PART_END, only('E')},
        {"preprocess all", KAV_EVENT_PREPROCESS, every},
    };
    const auto redraw = [&]() {
        kav_gui_obj_invalidate(screen());  // one area: the chart is drawn once
        kav_refr_now(disp_);
    };
    // Clears the areas left from the set-up. Without it the next refresh might draw the chart more
    // than once, and the counter would not rise by exactly one for the one series.
    redraw();
    uint64_t unheard = _kav_chart_unheard_series();
    redraw();
    EXPECT_EQ(_kav_chart_unheard_series(), unheard + 1) << "nobody listens: drawn without the events";
    for (const Listener &l : listeners) {
        SCOPED_TRACE(l.name);
        std::vector<std::string> seen;
        kav_gui_obj_add_event_cb(chart, recordEvent, l.filter, &seen);
        unheard = _kav_chart_unheard_series();
        redraw();
        EXPECT_EQ(seen, l.want);
        // The counter must stand still while a listener is registered, which proves that the chart
        // noticed it whichever way it was added.
        EXPECT_EQ(_kav_chart_unheard_series(), unheard);
        // Must go before seen does: the vector ends with this pass, and the chart would otherwise
        // write to it in the next one.
        kav_gui_obj_remove_event_cb(chart, recordEvent);
    }
    // The parent, with the chart's bubbling flag: nothing, as the codes stay
    // with their target.
    std::vector<std::string> parentSaw;
    kav_gui_obj_add_flag(chart, KAV_GUI_OBJ_FLAG_EVENT_BUBBLE);
    kav_gui_obj_add_event_cb(screen(), recordEvent, KAV_EVENT_ALL, &parentSaw);
    unheard = _kav_chart_unheard_series();
    redraw();
    EXPECT_TRUE(parentSaw.empty());
    // A listener on the parent doesn't count as hearing the chart, bubbling flag or not, so the
    // chart still takes the way without events.
    EXPECT_EQ(_kav_chart_unheard_series(), unheard + 1);
    kav_gui_obj_del(chart);
}

class ChartThemeTest : public kavtest::GuiTest {
protected:
    // Set in the constructor because googletest runs it before SetUp(), so the flag already stands
    // when the fixture is prepared.
    ChartThemeTest() { keepTheme_ = true; }
};

TEST_F(ChartThemeTest, ThemeRuleOfTheChart) {
    KavCGuiObject_t *c = kav_chart_create(screen());
    const KavCGuiStyleSelector_t bar = KAV_GUI_PART_SCROLLBAR;
    // Each pair is a style number and the selector it is added under, which joins a part with a
    // state; 0 is the main part in its default state. The comparison also covers the order, so
    // moving a style within the list fails the test.
    const kavtest::ThemeStyleList want = {{3, 0},  {15, 0},
                                          {37, 0}, {1, bar},
                                          {2, bar | KAV_STATE_SCROLLED}, {34, KAV_GUI_PART_ITEMS},
                                          {35, KAV_GUI_PART_INDICATOR}, {36, KAV_GUI_PART_TICKS},
                                          {34, KAV_GUI_PART_CURSOR}};
    EXPECT_EQ(kavtest::themeStyles(c), want);
    // The dots take their radius from the items' line width: DPX(3) = 2 at dpi 130.
    EXPECT_EQ(kav_obj_get_style_prop(c, KAV_GUI_PART_ITEMS, KAV_STYLE_LINE_WIDTH).num, 2);
}

}  // namespace
