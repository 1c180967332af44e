// kavCGui/widget/chart/KavCGuiChart.cpp
#include "kavCGui/widget/chart/KavCGuiChart.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/core/KavCGuiObjDraw.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/draw/KavCDrawLine.h"
#include "kavCGui/draw/KavCDrawRect.h"
#include "kavCGui/draw/KavCDrawSwLine.h"
#include "kavCGui/draw/KavCDrawSwRect.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/util/KavCGui_Math.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr KavCGuiCoord_t kCircle = 0x7FFF;

#if defined(KAV_TEST_HOOKS)
bool gKeepRoundEnds = false;
uint64_t gHiddenEndSeries = 0;
uint64_t gUnheardSeries = 0;
#else
constexpr bool gKeepRoundEnds = false;
#endif

KavCGuiChart_t *chartOf(KavCGuiObject_t *obj) {
    if (obj == nullptr || !kav_gui_obj_check_type(obj, &kav_chart_class)) return nullptr;
    return reinterpret_cast<KavCGuiChart_t *>(obj);
}
const KavCGuiChart_t *chartOf(const KavCGuiObject_t *obj) { return chartOf(const_cast<KavCGuiObject_t *>(obj)); }

// The series only when it is a used slot of this chart: a handle of another
// chart, or of a removed series, must not reach freed points.
bool owns(const KavCGuiChart_t *c, const KavCGuiChartSeries_t *s) {
    for (const KavCGuiChartSeries_t &slot : c->series)
        if (&slot == s) return slot.used != 0 && slot.points != nullptr;
    return false;
}

int32_t *freshPoints(uint16_t count) {
    auto *p = static_cast<int32_t *>(kav_mem_alloc(sizeof(int32_t) * count));
    if (p != nullptr) std::fill(p, p + count, KAV_CHART_POINT_NONE);
    return p;
}

void drawChart(KavCGuiObject_t *obj, KavCGuiDrawCtx_t *ctx);
}  // namespace

const KavCGuiObjClass_t kav_chart_class = {
    &kav_gui_obj_class,         // base_class
    nullptr,                    // core_class_p: inherited
    kav_chart_constructor,      // gui_constructor_cb
    kav_chart_destructor,       // gui_destructor_cb
    kav_chart_event,            // gui_event_cb
    390,                        // width_def
    260,                        // height_def
    KAV_GUI_OBJ_CLASS_INHERIT,  // editable
    KAV_GUI_OBJ_CLASS_INHERIT,  // group_def
    sizeof(KavCGuiChart_t),     // instance_size
};

KavCGuiObject_t *kav_chart_create(KavCGuiObject_t *parent) {
    KavCGuiObject_t *obj = kav_gui_obj_class_create_obj(&kav_chart_class, parent);
    if (obj != nullptr) kav_gui_obj_class_init_obj(obj);
    return obj;
}

void kav_chart_constructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    auto *c = reinterpret_cast<KavCGuiChart_t *>(obj);
    for (KavCGuiChartSeries_t &s : c->series) s = KavCGuiChartSeries_t{nullptr, KavCGuiColor_t{}, 0};
    c->point_cnt = 10;
    c->min = 0;
    c->max = 100;
    c->hdiv_cnt = 3;
    c->vdiv_cnt = 5;
    kav_gui_obj_clear_flag(obj, KAV_GUI_OBJ_FLAG_SCROLLABLE | KAV_GUI_OBJ_FLAG_SCROLL_CHAIN);
}

void kav_chart_destructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    auto *c = reinterpret_cast<KavCGuiChart_t *>(obj);
    for (KavCGuiChartSeries_t &s : c->series) {
        kav_mem_free(s.points);
        s = KavCGuiChartSeries_t{nullptr, KavCGuiColor_t{}, 0};
    }
}

KavCGuiChartSeries_t *kav_chart_add_series(KavCGuiObject_t *chart, KavCGuiColor_t color) {
    KavCGuiChart_t *c = chartOf(chart);
    if (c == nullptr) return nullptr;
    for (KavCGuiChartSeries_t &s : c->series) {
        if (s.used != 0) continue;
        int32_t *points = freshPoints(c->point_cnt);
        if (points == nullptr) return nullptr;
        s.points = points;
        s.color = color;
        s.used = 1;
        kav_gui_obj_invalidate(chart);
        return &s;
    }
    return nullptr;
}

void kav_chart_remove_series(KavCGuiObject_t *chart, KavCGuiChartSeries_t *series) {
    KavCGuiChart_t *c = chartOf(chart);
    if (c == nullptr || !owns(c, series)) return;
    kav_mem_free(series->points);
    series->points = nullptr;
    series->used = 0;
    kav_gui_obj_invalidate(chart);
}

kav_c_status_t kav_chart_set_point_count(KavCGuiObject_t *chart, uint16_t count) {
    KavCGuiChart_t *c = chartOf(chart);
    if (c == nullptr) return KAV_PARAM_ERR;
    if (count == 0) count = 1;
    // Every new array first: when one cannot be had, the chart keeps its
    // count and every series its old values.
    int32_t *fresh[KAV_CHART_SERIES_MAX] = {};
    for (size_t i = 0; i < KAV_CHART_SERIES_MAX; ++i) {
        if (c->series[i].used == 0) continue;
        fresh[i] = freshPoints(count);
        if (fresh[i] == nullptr) {
            for (int32_t *p : fresh) kav_mem_free(p);
            return KAV_MEM_ERR;
        }
    }
    for (size_t i = 0; i < KAV_CHART_SERIES_MAX; ++i) {
        if (c->series[i].used == 0) continue;
        kav_mem_free(c->series[i].points);
        c->series[i].points = fresh[i];
    }
    c->point_cnt = count;
    kav_gui_obj_invalidate(chart);
    return KAV_OK;
}

void kav_chart_set_range(KavCGuiObject_t *chart, int32_t min, int32_t max) {
    KavCGuiChart_t *c = chartOf(chart);
    if (c == nullptr) return;
    c->min = min;
    c->max = max;
    kav_gui_obj_invalidate(chart);
}

void kav_chart_set_div_line_count(KavCGuiObject_t *chart, uint8_t hdiv, uint8_t vdiv) {
    KavCGuiChart_t *c = chartOf(chart);
    if (c == nullptr) return;
    c->hdiv_cnt = hdiv;
    c->vdiv_cnt = vdiv;
    kav_gui_obj_invalidate(chart);
}

void kav_chart_set_value_by_id(KavCGuiObject_t *chart, KavCGuiChartSeries_t *series, uint16_t id, int32_t value) {
    KavCGuiChart_t *c = chartOf(chart);
    if (c == nullptr || !owns(c, series) || id >= c->point_cnt) return;
    series->points[id] = value;
    kav_gui_obj_invalidate(chart);
}

void kav_chart_set_next_value(KavCGuiObject_t *chart, KavCGuiChartSeries_t *series, int32_t value) {
    KavCGuiChart_t *c = chartOf(chart);
    if (c == nullptr || !owns(c, series)) return;
    const size_t n = c->point_cnt;
    if (n > 1) std::memmove(series->points, series->points + 1, (n - 1) * sizeof(int32_t));
    series->points[n - 1] = value;
    kav_gui_obj_invalidate(chart);
}

uint16_t kav_chart_get_point_count(const KavCGuiObject_t *chart) {
    const KavCGuiChart_t *c = chartOf(chart);
    return c != nullptr ? c->point_cnt : 0;
}

int32_t kav_chart_get_value_by_id(const KavCGuiObject_t *chart, const KavCGuiChartSeries_t *series, uint16_t id) {
    const KavCGuiChart_t *c = chartOf(chart);
    if (c == nullptr || !owns(c, series) || id >= c->point_cnt) return KAV_CHART_POINT_NONE;
    return series->points[id];
}

void kav_chart_get_range(const KavCGuiObject_t *chart, int32_t *min, int32_t *max) {
    const KavCGuiChart_t *c = chartOf(chart);
    if (c == nullptr) return;
    if (min != nullptr) *min = c->min;
    if (max != nullptr) *max = c->max;
}

#if defined(KAV_TEST_HOOKS)
void _kav_chart_keep_round_ends(bool keep) { gKeepRoundEnds = keep; }
uint64_t _kav_chart_hidden_end_series(void) { return gHiddenEndSeries; }
uint64_t _kav_chart_unheard_series(void) { return gUnheardSeries; }
#endif

void kav_chart_event(const KavCGuiObjClass_t *, KavCGuiEvent_t *e) {
    if (kav_gui_obj_event_base(&kav_chart_class, e) != KAV_RES_OK) return;
    if (kav_gui_event_get_code(e) != KAV_EVENT_DRAW_MAIN) return;
    auto *ctx = static_cast<KavCGuiDrawCtx_t *>(kav_gui_event_get_draw_ctx(e));
    if (ctx != nullptr) drawChart(kav_gui_event_get_current_target(e), ctx);
}

namespace {
struct Plot {
    int32_t x1, y1, x2, y2, w, h;
};

int32_t partNum(const KavCGuiObject_t *obj, uint32_t part, KavCGuiStyleProp_t prop) {
    return kav_obj_get_style_prop(obj, part, prop).num;
}

KavCGuiCoord_t coord(int64_t v) { return static_cast<KavCGuiCoord_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

void drawDivLines(KavCGuiObject_t *obj, KavCGuiDrawCtx_t *ctx, const KavCGuiChart_t *c, const Plot &p) {
    if (c->hdiv_cnt == 0 && c->vdiv_cnt == 0) return;
    KavCGuiDrawLineDsc_t line;
    kav_draw_line_dsc_init(&line);
    kav_gui_obj_init_draw_line_dsc(obj, KAV_GUI_PART_TICKS, &line);
    if (c->hdiv_cnt > 1) {
        for (int32_t i = 0; i < c->hdiv_cnt; ++i) {
            const KavCGuiCoord_t y = coord(p.y1 + static_cast<int64_t>(i) * p.h / (c->hdiv_cnt - 1));
            const KavCGuiPoint_t a{coord(p.x1), y}, b{coord(p.x2), y};
            kav_draw_line(ctx, &line, &a, &b);
        }
    }
    if (c->vdiv_cnt > 1) {
        for (int32_t i = 0; i < c->vdiv_cnt; ++i) {
            const KavCGuiCoord_t x = coord(p.x1 + static_cast<int64_t>(i) * p.w / (c->vdiv_cnt - 1));
            const KavCGuiPoint_t a{x, coord(p.y1)}, b{x, coord(p.y2)};
            kav_draw_line(ctx, &line, &a, &b);
        }
    }
}

// A line's round ends are discs around its end points, and each end point
// gets its dot: the end disc is drawn just before the dot that paints over
// it, and the start disc over the previous point's dot in the line's own
// colour, which leaves those pixels as they are (a colour mixed with itself
// at any coverage gives itself). Both change no pixel when the dot is an
// opaque fill of the line's colour whose whole pixels hold the disc, and
// nothing else can draw or change a descriptor in between: the chart's own
// class, no event callbacks, the software renderers, no masks, and points
// whose dots and discs are not cut by the coordinate range.
bool dotsHideRoundEnds(const KavCGuiObject_t *obj, const KavCGuiDrawCtx_t *ctx, const KavCGuiDrawLineDsc_t &line,
                       const KavCGuiDrawRectDsc_t &dot, int32_t r, const Plot &p) {
    if (gKeepRoundEnds || (line.round_start == 0 && line.round_end == 0)) return false;
    if (obj->class_p != &kav_chart_class || (obj->spec_attr != nullptr && obj->spec_attr->event_dsc_cnt != 0))
        return false;
    if (ctx->draw_line != kav_draw_sw_line || line.width <= 0 || line.color.ch.alpha != 255 ||
        line.color.full != dot.bg_color.full)
        return false;
    const int32_t reach = r + line.width;
    if (p.x1 - reach < INT16_MIN || p.y1 - reach < INT16_MIN || p.x2 + reach > INT16_MAX || p.y2 + reach > INT16_MAX)
        return false;
    // Dots and discs all have one shape: one point's tells for every point.
    const int32_t g = line.width >> 1, a = (line.width & 1) == 0 ? 1 : 0;
    const KavCGuiArea_t dotArea{coord(p.x1 - r), coord(p.y1 - r), coord(p.x1 + r), coord(p.y1 + r)};
    const KavCGuiArea_t disc{coord(p.x1 - g), coord(p.y1 - g), coord(p.x1 + g - a), coord(p.y1 + g - a)};
    if (!kav_draw_sw_rect_paints_over(ctx, &dot, &dotArea, &disc)) return false;
#if defined(KAV_TEST_HOOKS)
    gHiddenEndSeries++;
#endif
    return true;
}

// A series' part events can run nothing but the chart's own class handlers,
// which do nothing with them: no callback takes them, they never bubble, the
// hooks ignore them, and what runs between the sends, the software renderers,
// touches no object and no input device. Sending them would change nothing.
bool partsUnheard(const KavCGuiObject_t *obj, const KavCGuiDrawCtx_t *ctx) {
    if (obj->class_p != &kav_chart_class || ctx->draw_line != kav_draw_sw_line || ctx->draw_rect != kav_draw_sw_rect)
        return false;
    if (!kav_gui_event_reaches_only_class(obj, KAV_EVENT_DRAW_PART_BEGIN, KAV_EVENT_DRAW_PART_END)) return false;
#if defined(KAV_TEST_HOOKS)
    gUnheardSeries++;
#endif
    return true;
}

// A fresh descriptor of a series' line or dot, as its events carry it.
void initPart(KavCGuiObjDrawPartDsc_t &pd, KavCGuiDrawCtx_t *ctx, uint32_t type, uint32_t id) {
    kav_gui_obj_draw_dsc_init(&pd, ctx);
    pd.class_p = &kav_chart_class;
    pd.type = type;
    pd.part = KAV_GUI_PART_ITEMS;
    pd.id = id;
}

void drawSeries(KavCGuiObject_t *obj, KavCGuiDrawCtx_t *ctx, const KavCGuiChart_t *c, const KavCGuiChartSeries_t &s,
                const Plot &p) {
    KavCGuiDrawLineDsc_t line;
    kav_draw_line_dsc_init(&line);
    kav_gui_obj_init_draw_line_dsc(obj, KAV_GUI_PART_ITEMS, &line);
    line.color = s.color;
    line.round_start = 1;
    line.round_end = 1;
    KavCGuiDrawRectDsc_t dot;
    kav_draw_rect_dsc_init(&dot);
    kav_gui_obj_init_draw_rect_dsc(obj, KAV_GUI_PART_ITEMS, &dot);
    dot.radius = kCircle;
    dot.bg_color = s.color;
    dot.bg_opa = KAV_OPA_COVER;
    const int32_t r = std::max(1, partNum(obj, KAV_GUI_PART_ITEMS, KAV_STYLE_LINE_WIDTH));
    if (dotsHideRoundEnds(obj, ctx, line, dot, r, p)) {
        line.round_start = 0;
        line.round_end = 0;
    }

    const bool heard = !partsUnheard(obj, ctx);

    KavCGuiObjDrawPartDsc_t pd;
    const uint32_t n = c->point_cnt;
    KavCGuiPoint_t prev{};
    bool prevValid = false;
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t v = s.points[i];
        if (v == KAV_CHART_POINT_NONE) {
            prevValid = false;
            continue;
        }
        const int64_t x = n == 1 ? p.x1 + p.w / 2 : p.x1 + static_cast<int64_t>(i) * p.w / (n - 1);
        // kav_map clamps to the range's ends, in either order of min and max.
        const int64_t y = p.y2 - static_cast<int64_t>(kav_map(v, c->min, c->max, 0, p.h));
        const KavCGuiPoint_t cur{coord(x), coord(y)};
        if (prevValid) {
            if (heard) {
                initPart(pd, ctx, KAV_CHART_DRAW_PART_LINE, i);
                pd.p1 = &prev;
                pd.p2 = &cur;
                pd.line_dsc = &line;
                kav_gui_event_send(obj, KAV_EVENT_DRAW_PART_BEGIN, &pd);
            }
            kav_draw_line(ctx, &line, &prev, &cur);
            if (heard) kav_gui_event_send(obj, KAV_EVENT_DRAW_PART_END, &pd);
        }
        KavCGuiArea_t area{coord(x - r), coord(y - r), coord(x + r), coord(y + r)};
        if (heard) {
            initPart(pd, ctx, KAV_CHART_DRAW_PART_DOT, i);
            pd.draw_area = &area;
            pd.rect_dsc = &dot;
            kav_gui_event_send(obj, KAV_EVENT_DRAW_PART_BEGIN, &pd);
        }
        kav_draw_rect(ctx, &dot, &area);
        if (heard) kav_gui_event_send(obj, KAV_EVENT_DRAW_PART_END, &pd);
        prev = cur;
        prevValid = true;
    }
}

void drawChart(KavCGuiObject_t *obj, KavCGuiDrawCtx_t *ctx) {
    const KavCGuiChart_t *c = chartOf(obj);
    if (c == nullptr) return;
    Plot p{};
    p.x1 = obj->coords.x1 + partNum(obj, KAV_GUI_PART_MAIN, KAV_STYLE_PAD_LEFT);
    p.x2 = obj->coords.x2 - partNum(obj, KAV_GUI_PART_MAIN, KAV_STYLE_PAD_RIGHT);
    p.y1 = obj->coords.y1 + partNum(obj, KAV_GUI_PART_MAIN, KAV_STYLE_PAD_TOP);
    p.y2 = obj->coords.y2 - partNum(obj, KAV_GUI_PART_MAIN, KAV_STYLE_PAD_BOTTOM);
    p.w = p.x2 - p.x1;
    p.h = p.y2 - p.y1;
    if (p.w < 1 || p.h < 1) return;
    drawDivLines(obj, ctx, c, p);
    if (c->point_cnt == 0 || c->min == c->max) return;
    for (const KavCGuiChartSeries_t &s : c->series)
        if (s.used != 0 && s.points != nullptr) drawSeries(obj, ctx, c, s, p);
}
}  // namespace
