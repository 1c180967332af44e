/*
 * Checks the calendar widget from its date arithmetic up to its drawing. The tests set a date and
 * read the result back from the title label and the cells of the grid, click at computed screen
 * points, or watch the grid's draw events. A day sits in the cell numbered leading blanks plus day
 * minus one, with Sunday as weekday 0 in the first column, and many expected values rest on this.
 * Screen coordinates are valid only after a layout pass, and draw events arrive only when the
 * screen is refreshed.
 */
#include "kavCGui/widget/calendar/KavCGuiCalendar.h"
#include "kavCGui/core/KavCGuiObjDraw.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjScroll.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/widget/btnmatrix/KavCGuiBtnmatrix.h"
#include "kavCGui/widget/label/KavCGuiLabel.h"
#include "kavCGui/widget/theme/KavCGuiThemeDefault.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "KavGuiTestFixture.h"
#include "KavGuiWidgetProbe.h"
#include "KavTestSupport.h"
#include "KavGuiTestIndev.h"

namespace {

// Text that is not a number gives 0, as atoi does, so a malformed oracle field is not reported
// here.
int num(const std::string &s) { return std::atoi(s.c_str()); }

class CalendarTest : public kavtest::GuiTest {
protected:
    CalendarTest() { keepTheme_ = true; }
    // An unchecked cast: it holds only for objects made by kav_calendar_create, whose struct
    // begins with the base object.
    KavCGuiCalendar_t *fields(KavCGuiObject_t *o) { return reinterpret_cast<KavCGuiCalendar_t *>(o); }
    // Position and size are fixed and the layout is run, so the coords of the parts can be used at
    // once for clicks and size checks.
    KavCGuiObject_t *makeCalendar() {
        KavCGuiObject_t *c = kav_calendar_create(screen());
        kav_gui_obj_set_pos(c, 20, 10);
        kav_gui_obj_set_size(c, 420, 440);
        kav_gui_obj_update_layout(screen());
        return c;
    }
    std::string title(KavCGuiObject_t *c) { return kav_label_get_text(fields(c)->title); }
    // The cells of the grid as texts; checked ones carry a '*'.
    std::vector<std::string> cells(KavCGuiObject_t *c) {
        // Blank leading cells come out as a single space, not as an empty string, and keep their
        // place, so an index here equals the button id in the grid.
        KavCGuiObject_t *g = fields(c)->grid;
        std::vector<std::string> out;
        for (uint16_t i = 0; i < kav_btnmatrix_get_btn_count(g); ++i)
            out.push_back(std::string(kav_btnmatrix_get_btn_text(g, i)) +
                          (kav_btnmatrix_has_btn_ctrl(g, i, KAV_BTNMATRIX_CTRL_CHECKED) ? "*" : ""));
        return out;
    }
    // Labels are day numbers or a space, so a trailing star can only come from the checked flag.
    std::vector<std::string> checked(KavCGuiObject_t *c) {
        std::vector<std::string> out;
        for (const std::string &s : cells(c))
            if (!s.empty() && s.back() == '*') out.push_back(s);
        return out;
    }
    // The button area is relative to the grid, so the grid's top left corner is added: with the
    // grid at x 30 and a cell from 10 to 50, the centre is 30 + 30 = 60. An ASSERT cannot be used
    // in a function that returns a value; if the lookup fails, the test is marked failed and goes
    // on.
    KavCGuiPoint_t cellCentre(KavCGuiObject_t *c, uint16_t id) {
        KavCGuiObject_t *g = fields(c)->grid;
        KavCGuiArea_t a{};
        EXPECT_TRUE(kav_btnmatrix_get_btn_area(g, id, &a));
        return {static_cast<KavCGuiCoord_t>(g->coords.x1 + (a.x1 + a.x2) / 2),
                static_cast<KavCGuiCoord_t>(g->coords.y1 + (a.y1 + a.y2) / 2)};
    }
    void click(kavtest::TestIndev &p, KavCGuiPoint_t at) {
        p.click(at.x, at.y);
        // Lets the GUI work through the click before the caller looks at the result.
        runMs(30);
    }
};

TEST_F(CalendarTest, DateMathAndGridsMatchPythonFrom1600To2400) {
    KavCGuiObject_t *cal = kav_calendar_create(screen());
    size_t months = 0;
    // Each case holds year, month, weekday of the 1st, days in the month, leading blanks, grid
    // rows, then one more day with its weekday. 801 years of 12 months make 9612 cases.
    for (const auto &c : kavtest::oracleCases("gui_calendar_months", 8, 9612)) {
        const int32_t y = num(c[0]);
        const int m = num(c[1]), first = num(c[2]), days = num(c[3]), blanks = num(c[4]), rows = num(c[5]);
        ASSERT_EQ(kav_calendar_get_day_of_week(y, m, 1), first) << y << "-" << m;
        ASSERT_EQ(kav_calendar_get_days_in_month(y, m), days) << y << "-" << m;
        ASSERT_EQ(kav_calendar_get_day_of_week(y, m, num(c[6])), num(c[7])) << y << "-" << m << "-" << c[6];
        // The same calendar is reused for every month, so cells left over from a longer month
        // would show in the count below.
        kav_calendar_set_shown_date(cal, y, static_cast<int8_t>(m));
        KavCGuiObject_t *g = fields(cal)->grid;
        // Blanks are counted before the 1st only; the last row is not padded after the last day.
        ASSERT_EQ(kav_btnmatrix_get_btn_count(g), blanks + days) << y << "-" << m;
        ASSERT_EQ(kav_btnmatrix_get_row_count(g), rows) << y << "-" << m;
        for (int i = 0; i < blanks; ++i) ASSERT_STREQ(kav_btnmatrix_get_btn_text(g, static_cast<uint16_t>(i)), " ");
        ASSERT_STREQ(kav_btnmatrix_get_btn_text(g, static_cast<uint16_t>(blanks)), "1");
        ASSERT_EQ(std::to_string(days), kav_btnmatrix_get_btn_text(g, static_cast<uint16_t>(blanks + days - 1)));
        ++months;
    }
    // Guards against a short oracle list, with which the loop would pass having tested too little.
    EXPECT_EQ(months, 9612u);
}

TEST_F(CalendarTest, ThePartsOwnCases) {
    KavCGuiObject_t *cal = makeCalendar();
    // January 1970 begins on a Thursday: four blank cells.
    EXPECT_EQ(title(cal), "January 1970");
    std::vector<std::string> c = cells(cal);
    // 4 blanks and 31 days.
    ASSERT_EQ(c.size(), 35u);
    EXPECT_EQ((std::vector<std::string>(c.begin(), c.begin() + 5)), (std::vector<std::string>{" ", " ", " ", " ", "1"}));
    // A century year is a leap year only if 400 divides it: 2000 is one, 1900 is not.
    EXPECT_EQ(kav_calendar_get_days_in_month(2000, 2), 29);
    EXPECT_EQ(kav_calendar_get_days_in_month(1900, 2), 28);
    EXPECT_EQ(kav_calendar_get_day_of_week(2024, 3, 1), 5);
    // Selecting 15 March 2024, then April shows nothing checked; back in
    // March the 15th is checked again.
    kav_calendar_set_selected_date(cal, 2024, 3, 15);
    EXPECT_EQ(title(cal), "March 2024");
    EXPECT_EQ(checked(cal), (std::vector<std::string>{"15*"}));
    kav_calendar_show_next_month(cal);
    EXPECT_EQ(title(cal), "April 2024");
    // The check follows the date, not the cell. 15 March is cell 5 + 14 = 19, which in April, with
    // one blank, holds the 19th.
    EXPECT_TRUE(checked(cal).empty());
    kav_calendar_show_prev_month(cal);
    EXPECT_EQ(checked(cal), (std::vector<std::string>{"15*"}));
    const KavCGuiCalendarDate_t *sel = kav_calendar_get_selected_date(cal);
    EXPECT_EQ(sel->year, 2024);
    EXPECT_EQ(sel->month, 3);
    EXPECT_EQ(sel->day, 15);
    // Year boundaries both ways.
    kav_calendar_set_shown_date(cal, 2023, 12);
    kav_calendar_show_next_month(cal);
    EXPECT_EQ(title(cal), "January 2024");
    kav_calendar_show_prev_month(cal);
    EXPECT_EQ(title(cal), "December 2023");
    // The shown date names a month, so its day stays 0.
    EXPECT_EQ(kav_calendar_get_shown_date(cal)->day, 0);
}

TEST_F(CalendarTest, MonthsOutsideTheYearAreIgnoredEverywhere) {
    KavCGuiObject_t *cal = makeCalendar();
    kav_calendar_set_selected_date(cal, 2024, 3, 15);
    kav_calendar_set_today(cal, 2024, 3, 20);
    // The nearest values on both sides of 1 to 12, and the ends of int8_t.
    for (const int8_t bad : {int8_t{0}, int8_t{13}, int8_t{-1}, int8_t{127}, int8_t{-128}}) {
        SCOPED_TRACE(static_cast<int>(bad));
        // The year 2030 goes with each bad month, so a setter that stored the year before
        // rejecting the month would change the title.
        kav_calendar_set_shown_date(cal, 2030, bad);
        kav_calendar_set_selected_date(cal, 2030, bad, 1);
        kav_calendar_set_today(cal, 2030, bad, 1);
        EXPECT_EQ(title(cal), "March 2024");
        EXPECT_EQ(kav_calendar_get_selected_date(cal)->month, 3);
        EXPECT_EQ(fields(cal)->today.day, 20);
        // The fallbacks look like real answers, since 0 is also Sunday and 30 a real length; a
        // caller cannot tell a bad month from the result alone.
        EXPECT_EQ(kav_calendar_get_day_of_week(2024, bad, 1), 0);
        EXPECT_EQ(kav_calendar_get_days_in_month(2024, bad), 30);
    }
    EXPECT_EQ(kav_calendar_get_day_of_week(2024, INT32_MIN, 1), 0);
    EXPECT_EQ(kav_calendar_get_days_in_month(2024, INT32_MAX), 30);
    // Calls on other objects do nothing.
    KavCGuiObject_t *plain = kav_gui_obj_create(screen());
    kav_calendar_set_shown_date(plain, 2000, 1);
    kav_calendar_show_next_month(nullptr);
    // Both getters return null for an object that is not a calendar and for null, so callers must
    // check before reading the date.
    EXPECT_EQ(kav_calendar_get_shown_date(plain), nullptr);
    EXPECT_EQ(kav_calendar_get_selected_date(nullptr), nullptr);
}

TEST_F(CalendarTest, WeekdaysRunOnAcrossYearZeroAndTheEndsOfTheYearRange) {
    // Day by day from 3 BC into AD 2 (years -2 .. 2): each day is the next weekday.
    int prev = -1;
    // Year 0 exists here and is a leap year, so the run crosses 29 February 0 as well as the
    // change from negative to positive years.
    for (int32_t y = -2; y <= 2; ++y) {
        for (int m = 1; m <= 12; ++m) {
            for (int d = 1; d <= kav_calendar_get_days_in_month(y, m); ++d) {
                const int w = kav_calendar_get_day_of_week(y, m, d);
                // -1 marks the first day of the run, which has no day before it to compare with.
                if (prev >= 0) {
                    ASSERT_EQ(w, (prev + 1) % 7) << y << "-" << m << "-" << d;
                }
                prev = w;
            }
        }
    }
    EXPECT_EQ(kav_calendar_get_day_of_week(0, 2, 29), 2);  // the 400-year cycle: like 29 Feb 2000, a Tuesday
    // The leap rule holds for negative years too: 4 divides -4, while 100 but not 400 divides
    // -100.
    EXPECT_EQ(kav_calendar_get_days_in_month(-4, 2), 29);
    EXPECT_EQ(kav_calendar_get_days_in_month(-100, 2), 28);
    KavCGuiObject_t *cal = makeCalendar();
    kav_calendar_set_shown_date(cal, INT32_MAX, 12);
    kav_calendar_show_next_month(cal);
    // The next month would need a year beyond int32_t, so the calendar stays where it is; the same
    // holds below for the month before the lowest year.
    EXPECT_EQ(title(cal), "December 2147483647");
    kav_calendar_set_shown_date(cal, INT32_MIN, 1);
    kav_calendar_show_prev_month(cal);
    EXPECT_EQ(title(cal), "January -2147483648");
    EXPECT_LT(kav_calendar_get_day_of_week(INT32_MIN, 1, 1), 7);
}

TEST_F(CalendarTest, ClicksOnDaysAndArrows) {
    KavCGuiObject_t *cal = makeCalendar();
    kav_calendar_set_shown_date(cal, 2024, 3);  // the 1st is a Friday: 5 blanks
    int changes = 0;
    // The lambda captures nothing so that it can serve as a plain function pointer; the counter
    // reaches it as user data.
    kav_gui_obj_add_event_cb(
        cal, [](KavCGuiEvent_t *e) { ++*static_cast<int *>(kav_gui_event_get_user_data(e)); }, KAV_EVENT_VALUE_CHANGED,
        &changes);
    kavtest::TestIndev p(KAV_INDEV_TYPE_POINTER, runMs);
    runMs(30);
    // The change count is a running total, so a step that must do nothing repeats the numbers of
    // the step before it.
    struct Step {
        const char *what;
        uint16_t cell;
        int changes;
        int day;
    };
    // With 5 blanks the 10th is cell 5 + 9 = 14. The blank cell must neither send an event nor
    // move the selection.
    const Step steps[] = {
        {"the 10th", 5 + 9, 1, 10},
        {"a blank leading cell", 2, 1, 10},
        {"the 31st", 5 + 30, 2, 31},
        {"the 1st", 5, 3, 1},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        click(p, cellCentre(cal, s.cell));
        EXPECT_EQ(changes, s.changes);
        const KavCGuiCalendarDate_t *sel = kav_calendar_get_selected_date(cal);
        EXPECT_EQ(sel->year, 2024);
        EXPECT_EQ(sel->month, 3);
        EXPECT_EQ(sel->day, s.day);
        // Exactly one cell is checked, so selecting a day also unchecks the one before.
        EXPECT_EQ(checked(cal), (std::vector<std::string>{std::to_string(s.day) + "*"}));
    }
    // The arrows show the next and the previous month.
    auto centre = [](KavCGuiObject_t *o) {
        // Object coords are already absolute, so unlike in cellCentre no offset is added.
        return KavCGuiPoint_t{static_cast<KavCGuiCoord_t>((o->coords.x1 + o->coords.x2) / 2),
                              static_cast<KavCGuiCoord_t>((o->coords.y1 + o->coords.y2) / 2)};
    };
    click(p, centre(fields(cal)->btn_next));
    EXPECT_EQ(title(cal), "April 2024");
    click(p, centre(fields(cal)->btn_prev));
    click(p, centre(fields(cal)->btn_prev));
    EXPECT_EQ(title(cal), "February 2024");
    // Paging by the arrows changes the shown month but not the value, so no further event was
    // counted.
    EXPECT_EQ(changes, 3);
}

TEST_F(CalendarTest, TheGridFillsTheRoomUnderTheDayNames) {
    KavCGuiObject_t *cal = makeCalendar();
    kav_calendar_set_shown_date(cal, 2024, 3);  // six weeks
    kav_gui_obj_update_layout(screen());
    const KavCGuiCalendar_t *f = fields(cal);
    // 5 blanks and 31 days are 36 cells, one more than five rows of 7 can hold.
    EXPECT_EQ(kav_btnmatrix_get_row_count(f->grid), 6);
    EXPECT_GT(f->grid->coords.y1, f->day_names->coords.y2);
    EXPECT_LE(f->grid->coords.y2, cal->coords.y2);
    // Rules out a grid that lies in the right place but has collapsed to a small height.
    EXPECT_GT(kav_gui_obj_get_height(f->grid), kav_gui_obj_get_height(cal) / 2);
    // Nothing reaches below the visible area, so header, day names and grid fit together.
    EXPECT_EQ(kav_obj_get_scroll_bottom(cal), 0);
}

TEST_F(CalendarTest, TodayGetsABlackBorderOnlyInItsMonth) {
    KavCGuiObject_t *cal = makeCalendar();
    struct Seen {
        std::vector<uint32_t> ids;  // cells whose border was made black
    } seen;
    kav_gui_obj_add_event_cb(
        fields(cal)->grid,
        [](KavCGuiEvent_t *e) {
            auto *pd = static_cast<KavCGuiObjDrawPartDsc_t *>(kav_gui_event_get_draw_part_dsc(e));
            // Draw events also come for other parts and for draws without a rectangle; the null
            // tests must stand before the reads.
            if (pd == nullptr || pd->part != KAV_GUI_PART_ITEMS || pd->rect_dsc == nullptr) return;
            // The handler sees the descriptor as it is when the event arrives, so the border must
            // be set by then. Colour, width and opacity are tested together to tell it from an
            // ordinary cell border.
            if (pd->rect_dsc->border_color.full == 0xFF000000u && pd->rect_dsc->border_width == 2 &&
                pd->rect_dsc->border_opa == 255)
                static_cast<Seen *>(kav_gui_event_get_user_data(e))->ids.push_back(pd->id);
        },
        KAV_EVENT_DRAW_PART_BEGIN, &seen);
    kav_calendar_set_shown_date(cal, 2024, 3);
    kav_calendar_set_today(cal, 2024, 3, 20);
    kav_refr_now(disp_);
    // The 20th is cell 24, seen once in this refresh.
    EXPECT_EQ(seen.ids, (std::vector<uint32_t>{5 + 19}));
    seen.ids.clear();
    kav_calendar_show_next_month(cal);
    kav_refr_now(disp_);
    // April has a 20th as well, so an empty list shows that the month is compared and not just the
    // day.
    EXPECT_TRUE(seen.ids.empty());
    // Year and month now match the shown April, so only the day can keep the border away.
    kav_calendar_set_today(cal, 2024, 4, 0);  // day 0: no today
    kav_refr_now(disp_);
    EXPECT_TRUE(seen.ids.empty());
}

TEST_F(CalendarTest, ThemeRules) {
    KavCGuiObject_t *cal = makeCalendar();
    KavCGuiCalendar_t *f = fields(cal);
    EXPECT_EQ(kavtest::themeStyles(cal), (kavtest::ThemeStyleList{{3, 0}, {13, 0}}));
    EXPECT_EQ(kavtest::themeStyles(f->btn_prev), (kavtest::ThemeStyleList{{53, 0}}));
    EXPECT_EQ(kavtest::themeStyles(f->btn_next), (kavtest::ThemeStyleList{{53, 0}}));
    EXPECT_TRUE(kavtest::themeStyles(kav_gui_obj_get_parent(f->title)).empty());  // the header
    EXPECT_TRUE(kavtest::themeStyles(f->title).empty());
    const KavCGuiStyleSelector_t items = KAV_GUI_PART_ITEMS;
    // Each entry pairs a style index with a selector, in which part and state are joined by OR.
    // Order counts in the comparison, and the grid and the day names share the list.
    const kavtest::ThemeStyleList matrix = {{51, 0},
                              {20, KAV_STATE_FOCUS_KEY},
                              {21, KAV_STATE_EDITED},
                              {52, items},
                              {11, items | KAV_STATE_PRESSED},
                              {12, items | KAV_STATE_DISABLED},
                              {20, items | KAV_STATE_FOCUS_KEY},
                              {21, items | KAV_STATE_EDITED}};
    EXPECT_EQ(kavtest::themeStyles(f->grid), matrix);
    EXPECT_EQ(kavtest::themeStyles(f->day_names), matrix);
}

TEST_F(CalendarTest, NoMemoryWhileMakingOneLeavesNothingBehind) {
    // The body runs repeatedly with a different allocation failing, so each step from creation to
    // drawing meets a failure.
    kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        KavCGuiObject_t *cal = kav_calendar_create(screen());
        if (cal != nullptr) {
            kav_calendar_set_selected_date(cal, 2024, 2, 29);
            kav_calendar_show_next_month(cal);
            kav_refr_now(disp_);
        }
        // Disarmed before the checks so that the failure cannot strike in them. The result tells
        // whether an allocation failed in this round; if none did, the calendar must exist.
        const bool failed = fail.disarm();
        if (!failed) {
            ASSERT_NE(cal, nullptr);
        }
        if (cal != nullptr) {
            // Whole or not at all: every part is there.
            KavCGuiCalendar_t *f = fields(cal);
            EXPECT_NE(f->btn_prev, nullptr);
            EXPECT_NE(f->btn_next, nullptr);
            EXPECT_EQ(kav_btnmatrix_get_btn_count(f->day_names), 7);
            // After a failure the month shown may be the old or the new one, so title and day
            // count are checked only in a round without one. 29 February 2024 plus one month shows
            // March, with 5 blanks.
            if (!failed) {
                EXPECT_EQ(title(cal), "March 2024");
                EXPECT_EQ(kav_btnmatrix_get_btn_count(f->grid), 5 + 31);
            }
        }
        // Also reached with null when creation failed; deleting here keeps one round's calendar
        // out of the next.
        kav_gui_obj_del(cal);
    });
}

}  // namespace
