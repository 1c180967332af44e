// kavCGui/widget/calendar/KavCGuiCalendar.h
#pragma once
#include "kavCGui/core/KavCGuiObject.h"

#include <cstdint>

// The calendar shows one month: a header with previous and next arrows and
// the month's name and year, a row of day names and a grid of day numbers
// (a button matrix) that begins on the weekday of the 1st. Today is marked
// with a border, the selected day is checked, and a click on a day selects
// it and reports KAV_EVENT_VALUE_CHANGED on the calendar. Months are 1..12:
// every setter ignores a call with a month outside that range. GUI thread
// only.

typedef struct KavCGuiCalendarDate_t {
    int32_t year;
    int8_t month;  // 1..12
    int8_t day;    // 0: no day
} KavCGuiCalendarDate_t;

#define KAV_CALENDAR_CELLS 42

typedef struct KavCGuiCalendar_t {
    KavCGuiObject_t obj;
    KavCGuiObject_t *btn_prev;
    KavCGuiObject_t *btn_next;
    KavCGuiObject_t *title;
    KavCGuiObject_t *day_names;
    KavCGuiObject_t *grid;
    KavCGuiCalendarDate_t shown;  // its day is kept at 0
    KavCGuiCalendarDate_t today;
    KavCGuiCalendarDate_t selected;
    char nums[KAV_CALENDAR_CELLS][3];
    // Up to 42 cells, a row break after every 7th, and the empty terminator.
    const char *map[KAV_CALENDAR_CELLS + KAV_CALENDAR_CELLS / 7 + 1];
    uint16_t ctrl[KAV_CALENDAR_CELLS];
} KavCGuiCalendar_t;

extern const KavCGuiObjClass_t kav_calendar_class;
extern const KavCGuiObjClass_t kav_calendar_header_arrow_class;

// Null without memory for the calendar and every one of its parts.
KavCGuiObject_t *kav_calendar_create(KavCGuiObject_t *parent);
void kav_calendar_constructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);

void kav_calendar_set_today(KavCGuiObject_t *cal, int32_t year, int8_t month, int8_t day);
void kav_calendar_set_shown_date(KavCGuiObject_t *cal, int32_t year, int8_t month);
// Shows the selected month when it is not the one shown.
void kav_calendar_set_selected_date(KavCGuiObject_t *cal, int32_t year, int8_t month, int8_t day);
// Null for an object that is not a calendar.
const KavCGuiCalendarDate_t *kav_calendar_get_shown_date(const KavCGuiObject_t *cal);
const KavCGuiCalendarDate_t *kav_calendar_get_selected_date(const KavCGuiObject_t *cal);
void kav_calendar_show_next_month(KavCGuiObject_t *cal);
void kav_calendar_show_prev_month(KavCGuiObject_t *cal);

// 0 = Sunday .. 6 = Saturday, in the proleptic Gregorian calendar (year 0
// is 1 BC); 0 for a month outside 1..12.
uint8_t kav_calendar_get_day_of_week(int32_t year, int32_t month, int32_t day);
// 28..31; 30 for a month outside 1..12.
uint8_t kav_calendar_get_days_in_month(int32_t year, int32_t month);
