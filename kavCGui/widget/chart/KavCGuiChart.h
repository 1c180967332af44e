// kavCGui/widget/chart/KavCGuiChart.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCGui/color/KavCColor.h"
#include "kavCGui/core/KavCGuiObject.h"

#include <cstdint>

// The line chart: up to four series of integer values over a fixed number of
// points, drawn as lines between consecutive points with a round dot on each
// point, over a grid of division lines. Values are set by index or pushed in
// from the right. INT32_MIN marks a point without a value: it is not drawn
// and breaks the line. Parts: main (background, paddings), ticks (division
// lines), items (series lines and dots; the dot radius is the items part's
// line width). GUI thread only.

#define KAV_CHART_POINT_NONE INT32_MIN
#define KAV_CHART_SERIES_MAX 4

typedef struct KavCGuiChartSeries_t {
    int32_t *points;  // point-count values, owned by the chart
    KavCGuiColor_t color;
    uint8_t used;
} KavCGuiChartSeries_t;

typedef struct KavCGuiChart_t {
    KavCGuiObject_t obj;
    KavCGuiChartSeries_t series[KAV_CHART_SERIES_MAX];
    uint16_t point_cnt;  // at least 1
    int32_t min;
    int32_t max;
    uint8_t hdiv_cnt;
    uint8_t vdiv_cnt;
} KavCGuiChart_t;

// The draw-part types the chart sends with KAV_EVENT_DRAW_PART_BEGIN/END.
enum : uint32_t { KAV_CHART_DRAW_PART_LINE = 0, KAV_CHART_DRAW_PART_DOT = 1 };

extern const KavCGuiObjClass_t kav_chart_class;

KavCGuiObject_t *kav_chart_create(KavCGuiObject_t *parent);  // null without memory
void kav_chart_constructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_chart_destructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_chart_event(const KavCGuiObjClass_t *class_p, KavCGuiEvent_t *e);

// The first free slot with every point without a value; null when all four
// slots are used or memory runs out.
KavCGuiChartSeries_t *kav_chart_add_series(KavCGuiObject_t *chart, KavCGuiColor_t color);
// Series handles that are not this chart's are ignored by every call.
void kav_chart_remove_series(KavCGuiObject_t *chart, KavCGuiChartSeries_t *series);
// 0 counts as 1. Every series gets fresh points without values; without
// memory for all of them nothing changes and KAV_MEM_ERR is returned.
kav_c_status_t kav_chart_set_point_count(KavCGuiObject_t *chart, uint16_t count);
void kav_chart_set_range(KavCGuiObject_t *chart, int32_t min, int32_t max);  // no ordering asked
void kav_chart_set_div_line_count(KavCGuiObject_t *chart, uint8_t hdiv, uint8_t vdiv);
void kav_chart_set_value_by_id(KavCGuiObject_t *chart, KavCGuiChartSeries_t *series, uint16_t id, int32_t value);
// Shifts the values one place towards index 0 and puts the value last.
void kav_chart_set_next_value(KavCGuiObject_t *chart, KavCGuiChartSeries_t *series, int32_t value);
uint16_t kav_chart_get_point_count(const KavCGuiObject_t *chart);
int32_t kav_chart_get_value_by_id(const KavCGuiObject_t *chart, const KavCGuiChartSeries_t *series, uint16_t id);
void kav_chart_get_range(const KavCGuiObject_t *chart, int32_t *min, int32_t *max);
#if defined(KAV_TEST_HOOKS)
// Test builds: draw the series lines' round ends even where the dots hide
// them, the picture the chart must equal; and how many series were drawn
// without them so far.
void _kav_chart_keep_round_ends(bool keep);
uint64_t _kav_chart_hidden_end_series(void);
// How many series were drawn without their part events, nobody hearing them.
uint64_t _kav_chart_unheard_series(void);
#endif
