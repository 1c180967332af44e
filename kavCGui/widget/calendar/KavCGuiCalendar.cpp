// kavCGui/widget/calendar/KavCGuiCalendar.cpp
#include "kavCGui/widget/calendar/KavCGuiCalendar.h"
#include "kavCGui/core/KavCGuiObjDraw.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/draw/KavCDrawRect.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/extra/layouts/flex/KavCGuiFlex.h"
#include "kavCGui/widget/btnmatrix/KavCGuiBtnmatrix.h"
#include "kavCGui/widget/button/KavCGuiButton.h"
#include "kavCGui/widget/label/KavCGuiLabel.h"

#include <cstdio>

namespace {
// Builds a one-month calendar out of a header, a row of day names and a button matrix, and does
// the date arithmetic behind it. The shown, today and selected dates in the object are the source
// of truth; title, cell texts and control words are derived from them. A change of month goes
// through show, which stores the month and then rebuilds title and grid, while a click on a day is
// turned back into a date by the same first-cell offset that laid the grid out. The mark for today
// is not stored in the grid but added while its cell is drawn. Creation checks that every part
// exists and deletes the calendar otherwise.
const char *const kDayNames[] = {"Su", "Mo", "Tu", "We", "Th", "Fr", "Sa", ""};
const char *const kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
constexpr uint8_t kDaysPerMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Per-month terms of the weekday formula in kav_calendar_get_day_of_week, with January first; they
// are not day counts.
constexpr uint8_t kMonthOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
static_assert(sizeof(kMonthNames) / sizeof(kMonthNames[0]) == 12 && sizeof(kDaysPerMonth) == 12 &&
                  sizeof(kMonthOffsets) == 12,
              "one entry per month");
// The symbol font's chevrons, U+F053 and U+F054.
const char kLeft[] = "\xEF\x81\x93";
const char kRight[] = "\xEF\x81\x94";
const char kRowBreak[] = "\n";
const char kBlank[] = " ";

constexpr uint16_t kCtrlBlank = 0x130;     // click trigger, disabled, no repeat
constexpr uint16_t kCtrlDay = 0x150;       // click trigger, checkable, no repeat
constexpr uint16_t kCtrlSelected = 0x1D0;  // ... and checked
constexpr uint16_t kCtrlDayName = 0x30;    // disabled, no repeat

bool validMonth(int32_t m) { return m >= 1 && m <= 12; }

// C++ division truncates toward zero, so one is taken off when there is a remainder and the signs
// differ: -1 / 4 gives 0 with remainder -1, and the result is -1.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0); }

KavCGuiCalendar_t *calOf(KavCGuiObject_t *obj) {
    if (obj == nullptr || !kav_gui_obj_check_type(obj, &kav_calendar_class)) return nullptr;
    // The cast relies on obj being the first member of KavCGuiCalendar_t.
    return reinterpret_cast<KavCGuiCalendar_t *>(obj);
}
const KavCGuiCalendar_t *calOf(const KavCGuiObject_t *obj) { return calOf(const_cast<KavCGuiObject_t *>(obj)); }

void setTitle(KavCGuiCalendar_t *c) {
    if (c->title == nullptr || !validMonth(c->shown.month)) return;
    // The longest text is "September -2147483648", 21 characters and the terminator, so 32 bytes
    // hold every year.
    char text[32];
    std::snprintf(text, sizeof text, "%s %ld", kMonthNames[c->shown.month - 1], static_cast<long>(c->shown.year));
    kav_label_set_text(c->title, text);
}

// The first cell of the shown month: the weekday of its 1st.
uint32_t firstCell(const KavCGuiCalendar_t *c) {
    return kav_calendar_get_day_of_week(c->shown.year, c->shown.month, 1);
}

// Lays out the shown month from scratch. Two indexes run side by side: j counts cells and matches
// the matrix's button numbers, while m counts map entries and also moves on for each row break.
// January 1970 starts on a Thursday, so first is 4, cells is 35, and with 4 row breaks the closing
// entry lands at index 39.
void rebuildGrid(KavCGuiCalendar_t *c) {
    const uint32_t first = firstCell(c);
    const uint32_t cells = first + kav_calendar_get_days_in_month(c->shown.year, c->shown.month);
    // A selected day of 0 means no selection. The selection is kept while another month is shown
    // and is checked again when its month comes back.
    const bool selHere = c->selected.day != 0 && c->selected.year == c->shown.year && c->selected.month == c->shown.month;
    uint32_t m = 0;
    for (uint32_t j = 0; j < cells; ++j) {
        // The break goes in before the cell that opens a new row, so no break trails a last row
        // that is exactly full.
        if (j > 0 && j % 7 == 0) c->map[m++] = kRowBreak;
        if (j < first) {
            c->map[m++] = kBlank;
            c->ctrl[j] = kCtrlBlank;
            continue;
        }
        const uint32_t d = j - first + 1;
        std::snprintf(c->nums[j], sizeof c->nums[j], "%u", static_cast<unsigned>(d));
        // The map holds pointers into nums, so the texts live in the calendar and not in a local
        // buffer. Three bytes fit two digits and the terminator.
        c->map[m++] = c->nums[j];
        c->ctrl[j] = selHere && static_cast<int32_t>(d) == c->selected.day ? kCtrlSelected : kCtrlDay;
    }
    // The largest month needs 6 blanks and 31 days, 37 cells with 5 breaks, which puts this entry
    // at index 42 of 49.
    c->map[m] = "";
    if (c->grid == nullptr) return;
    // The map goes first because the control words are counted by the cells of that map, without
    // its row breaks.
    kav_btnmatrix_set_map(c->grid, c->map);
    kav_btnmatrix_set_ctrl_map(c->grid, c->ctrl);
    kav_gui_obj_invalidate(c->grid);
}

// The month must already be 1..12, as it is not checked here. The date is stored before the two
// calls below because both read it.
void show(KavCGuiCalendar_t *c, int32_t year, int32_t month) {
    c->shown.year = year;
    c->shown.month = static_cast<int8_t>(month);
    c->shown.day = 0;
    setTitle(c);
    rebuildGrid(c);
}

void headerPrevClickedCb(KavCGuiEvent_t *e) {
    kav_calendar_show_prev_month(static_cast<KavCGuiObject_t *>(kav_gui_event_get_user_data(e)));
}
void headerNextClickedCb(KavCGuiEvent_t *e) {
    kav_calendar_show_next_month(static_cast<KavCGuiObject_t *>(kav_gui_event_get_user_data(e)));
}

// Turns the clicked button number back into a day. The user data is the calendar, not the grid
// that raised the event.
void gridClickedCb(KavCGuiEvent_t *e) {
    auto *obj = static_cast<KavCGuiObject_t *>(kav_gui_event_get_user_data(e));
    KavCGuiCalendar_t *c = calOf(obj);
    if (c == nullptr || c->grid == nullptr) return;
    const uint16_t btn = kav_btnmatrix_get_selected_btn(c->grid);
    const uint32_t first = firstCell(c);
    // Leading blanks are ruled out before the unsigned subtraction below, which would wrap for
    // them. With first 4, button 13 is day 10.
    if (btn == KAV_BTNMATRIX_BTN_NONE || btn < first) return;
    const uint32_t day = btn - first + 1u;
    if (day > kav_calendar_get_days_in_month(c->shown.year, c->shown.month)) return;
    c->selected = KavCGuiCalendarDate_t{c->shown.year, c->shown.month, static_cast<int8_t>(day)};
    rebuildGrid(c);
    // Sent last, so a listener that asks for the selected date already gets the new one.
    kav_gui_event_send(obj, KAV_EVENT_VALUE_CHANGED, nullptr);
}

// Runs before each part of the grid is drawn and changes the descriptor only for the cell of
// today, so the mark needs no entry in map or ctrl.
void gridDrawPartBeginCb(KavCGuiEvent_t *e) {
    const KavCGuiCalendar_t *c = calOf(static_cast<KavCGuiObject_t *>(kav_gui_event_get_user_data(e)));
    if (c == nullptr || c->today.day == 0 || c->today.year != c->shown.year || c->today.month != c->shown.month) return;
    auto *pd = static_cast<KavCGuiObjDrawPartDsc_t *>(kav_gui_event_get_draw_part_dsc(e));
    if (pd == nullptr || pd->part != KAV_GUI_PART_ITEMS || pd->rect_dsc == nullptr) return;
    // The inverse of the click's sum: day 10 in a month with first cell 4 is cell 13. Signed
    // 64-bit arithmetic keeps a negative result from wrapping into a real cell number.
    const int64_t todayCell = static_cast<int64_t>(firstCell(c)) + c->today.day - 1;
    if (static_cast<int64_t>(pd->id) != todayCell) return;
    pd->rect_dsc->border_color.full = 0xFF000000u;
    pd->rect_dsc->border_width = 2;
    pd->rect_dsc->border_opa = KAV_OPA_COVER;
}

bool hasText(const KavCGuiObject_t *label) {
    const char *t = label != nullptr ? kav_label_get_text(label) : nullptr;
    return t != nullptr && t[0] != '\0';
}

// Tests results, not just pointers: the texts, button counts and event registrations are looked up
// because the constructor does not check whether those calls succeeded. A new part that can fail
// needs its own test here.
bool complete(const KavCGuiCalendar_t *c) {
    return c->btn_prev != nullptr && c->btn_next != nullptr && hasText(c->title) && c->day_names != nullptr &&
           kav_btnmatrix_get_btn_count(c->day_names) == 7 && c->grid != nullptr &&
           kav_btnmatrix_get_btn_count(c->grid) != 0 &&
           kav_gui_obj_get_event_user_data(c->grid, gridClickedCb) != nullptr &&
           kav_gui_obj_get_event_user_data(c->grid, gridDrawPartBeginCb) != nullptr;
}

// Returns a finished arrow or null. An arrow without its symbol or click callback is deleted
// again, so the constructor stores null and complete rejects the calendar.
KavCGuiObject_t *makeArrow(KavCGuiObject_t *header, const char *symbol, KavCGuiEventCb_t cb, KavCGuiObject_t *cal) {
    KavCGuiObject_t *btn = kav_gui_obj_class_create_obj(&kav_calendar_header_arrow_class, header);
    if (btn == nullptr) return nullptr;
    kav_gui_obj_class_init_obj(btn);
    KavCGuiObject_t *label = kav_label_create(btn);
    if (label != nullptr) kav_label_set_text(label, symbol);
    if (!hasText(label) || kav_gui_obj_add_event_cb(btn, cb, KAV_EVENT_CLICKED, cal) == nullptr) {
        kav_gui_obj_del(btn);
        return nullptr;
    }
    return btn;
}
}  // namespace

const KavCGuiObjClass_t kav_calendar_class = {
    &kav_gui_obj_class,         // base_class
    nullptr,                    // core_class_p: inherited
    kav_calendar_constructor,   // gui_constructor_cb
    nullptr,                    // gui_destructor_cb
    nullptr,                    // gui_event_cb
    0,                          // width_def: inherited
    0,                          // height_def: inherited
    KAV_GUI_OBJ_CLASS_INHERIT,  // editable
    KAV_GUI_OBJ_CLASS_INHERIT,  // group_def
    sizeof(KavCGuiCalendar_t),  // instance_size
};

// Overrides nothing of the button class; it gives the two header arrows a class of their own.
const KavCGuiObjClass_t kav_calendar_header_arrow_class = {
    &kav_gui_btn_class,         // base_class
    nullptr,                    // core_class_p: inherited
    nullptr,                    // gui_constructor_cb
    nullptr,                    // gui_destructor_cb
    nullptr,                    // gui_event_cb
    0,                          // width_def: inherited
    0,                          // height_def: inherited
    KAV_GUI_OBJ_CLASS_INHERIT,  // editable
    KAV_GUI_OBJ_CLASS_INHERIT,  // group_def
    0,                          // instance_size: inherited
};

KavCGuiObject_t *kav_calendar_create(KavCGuiObject_t *parent) {
    KavCGuiObject_t *obj = kav_gui_obj_class_create_obj(&kav_calendar_class, parent);
    if (obj == nullptr) return nullptr;
    kav_gui_obj_class_init_obj(obj);
    // A calendar that lost a part to a failed allocation is not handed out.
    if (!complete(reinterpret_cast<const KavCGuiCalendar_t *>(obj))) {
        kav_gui_obj_del(obj);
        return nullptr;
    }
    return obj;
}

void kav_calendar_constructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    auto *c = reinterpret_cast<KavCGuiCalendar_t *>(obj);
    // Cleared first, because without a header the arrows and the title are never assigned, and
    // later code tests these pointers.
    c->btn_prev = c->btn_next = c->title = c->day_names = c->grid = nullptr;
    // The grid starts at January 1970. Day 0 in today and selected means that nothing is marked or
    // checked until a setter or a click supplies a day.
    c->shown = KavCGuiCalendarDate_t{1970, 1, 0};
    c->today = KavCGuiCalendarDate_t{1970, 1, 0};
    c->selected = KavCGuiCalendarDate_t{1970, 1, 0};
    kav_obj_set_flex_flow(obj, KAV_FLEX_FLOW_COLUMN);

    // Without memory for a part the calendar still stands, without that part.
    KavCGuiObject_t *header = kav_gui_obj_create(obj);
    if (header != nullptr) {
        kav_gui_obj_set_size(header, kav_pct(100), KAV_SIZE_CONTENT);
        kav_obj_set_flex_flow(header, KAV_FLEX_FLOW_ROW);
        kav_gui_obj_clear_flag(header, KAV_GUI_OBJ_FLAG_SCROLLABLE);
        // The arrow, title, arrow order of creation is their order in the row; the growing title
        // takes the width left between them.
        c->btn_prev = makeArrow(header, kLeft, headerPrevClickedCb, obj);
        c->title = kav_label_create(header);
        if (c->title != nullptr) {
            kav_obj_set_flex_grow(c->title, 1);
            kav_obj_set_style_text_align(c->title, 2, 0);  // centred
        }
        c->btn_next = makeArrow(header, kRight, headerNextClickedCb, obj);
    }

    c->day_names = kav_btnmatrix_create(obj);
    if (c->day_names != nullptr) {
        kav_gui_obj_set_size(c->day_names, kav_pct(100), KAV_SIZE_CONTENT);
        kav_btnmatrix_set_map(c->day_names, kDayNames);
        kav_btnmatrix_set_btn_ctrl_all(c->day_names, kCtrlDayName);
        kav_gui_obj_clear_flag(c->day_names, KAV_GUI_OBJ_FLAG_CLICKABLE);
    }

    c->grid = kav_btnmatrix_create(obj);
    if (c->grid != nullptr) {
        // The grid takes the height the header and the day names leave: at
        // the calendar's full height it would reach past its bottom and hide
        // the last week of a long month.
        kav_gui_obj_set_width(c->grid, kav_pct(100));
        kav_obj_set_flex_grow(c->grid, 1);
        kav_btnmatrix_set_one_checked(c->grid, true);
        // Both callbacks get the calendar as user data. complete looks them up by function, so
        // replacing one here means changing it there as well.
        kav_gui_obj_add_event_cb(c->grid, gridClickedCb, KAV_EVENT_VALUE_CHANGED, obj);
        kav_gui_obj_add_event_cb(c->grid, gridDrawPartBeginCb, KAV_EVENT_DRAW_PART_BEGIN, obj);
    }
    // Done after the parts exist, since setTitle returns without a title label and rebuildGrid
    // hands nothing over without a grid.
    setTitle(c);
    rebuildGrid(c);
}

void kav_calendar_set_today(KavCGuiObject_t *cal, int32_t year, int8_t month, int8_t day) {
    KavCGuiCalendar_t *c = calOf(cal);
    if (c == nullptr || !validMonth(month)) return;
    c->today = KavCGuiCalendarDate_t{year, month, day};
    // A redraw is enough, as the mark is added during drawing. Day 0 removes it.
    if (c->grid != nullptr) kav_gui_obj_invalidate(c->grid);
}

void kav_calendar_set_shown_date(KavCGuiObject_t *cal, int32_t year, int8_t month) {
    KavCGuiCalendar_t *c = calOf(cal);
    if (c == nullptr || !validMonth(month)) return;
    show(c, year, month);
}

// Unlike a click, this sends no event. The day is stored unchecked: 0 clears the selection, and a
// day that the month lacks matches no cell.
void kav_calendar_set_selected_date(KavCGuiObject_t *cal, int32_t year, int8_t month, int8_t day) {
    KavCGuiCalendar_t *c = calOf(cal);
    if (c == nullptr || !validMonth(month)) return;
    c->selected = KavCGuiCalendarDate_t{year, month, day};
    if (year != c->shown.year || month != c->shown.month) {
        show(c, year, month);
        return;
    }
    rebuildGrid(c);
}

// The pointer leads into the calendar itself, so its contents change with later navigation and it
// must not outlive the object.
const KavCGuiCalendarDate_t *kav_calendar_get_shown_date(const KavCGuiObject_t *cal) {
    const KavCGuiCalendar_t *c = calOf(cal);
    return c != nullptr ? &c->shown : nullptr;
}

const KavCGuiCalendarDate_t *kav_calendar_get_selected_date(const KavCGuiObject_t *cal) {
    const KavCGuiCalendar_t *c = calOf(cal);
    return c != nullptr ? &c->selected : nullptr;
}

void kav_calendar_show_next_month(KavCGuiObject_t *cal) {
    KavCGuiCalendar_t *c = calOf(cal);
    if (c == nullptr) return;
    // The year stops at its end rather than wrapping round to the first.
    if (c->shown.month >= 12) {
        if (c->shown.year == INT32_MAX) return;
        // December 2024 is followed by January 2025. The selection stays as it was.
        show(c, c->shown.year + 1, 1);
    } else {
        show(c, c->shown.year, c->shown.month + 1);
    }
}

void kav_calendar_show_prev_month(KavCGuiObject_t *cal) {
    KavCGuiCalendar_t *c = calOf(cal);
    if (c == nullptr) return;
    if (c->shown.month <= 1) {
        if (c->shown.year == INT32_MIN) return;
        show(c, c->shown.year - 1, 12);
    } else {
        show(c, c->shown.year, c->shown.month - 1);
    }
}

uint8_t kav_calendar_get_day_of_week(int32_t year, int32_t month, int32_t day) {
    if (!validMonth(month)) return 0;
    // Sakamoto's method, in 64 bits for years near the ends of the 32-bit
    // range. The divisions round down, not toward zero: truncation would
    // count leap days wrongly before year 1 and break the run of weekdays
    // there.
    const int64_t y = month < 3 ? static_cast<int64_t>(year) - 1 : year;
    const int64_t w = (day + y + floorDiv(y, 4) - floorDiv(y, 100) + floorDiv(y, 400) + kMonthOffsets[month - 1]) % 7;
    // The remainder takes the sign of the sum: 1 January of year 0 gives -1, which becomes 6, a
    // Saturday.
    return static_cast<uint8_t>(w < 0 ? w + 7 : w);
}

uint8_t kav_calendar_get_days_in_month(int32_t year, int32_t month) {
    if (!validMonth(month)) return 30;
    // 2000 has 29 days and 1900 has 28. The remainders are only compared with 0, so negative years
    // need no floorDiv.
    if (month == 2) return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 29 : 28;
    return kDaysPerMonth[month - 1];
}
