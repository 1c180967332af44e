// kavCGui/draw/KavCDrawMask.h
#pragma once
#include "kavCGui/color/KavCColor.h"
#include "kavCGui/util/KavCGuiArea.h"

#include <cstdint>

// Coverage masks: a renderer fills a row of coverage bytes (0 none .. 255
// full) for the run it is about to blend, and every registered mask cuts it.
// Up to 16 masks are active at once; the records belong to whoever added
// them and must outlive their registration. GUI thread only.

typedef uint8_t kav_draw_mask_res_t;
enum : uint8_t {
    KAV_DRAW_MASK_RES_TRANSPARENT = 0,  // nothing of the row remains
    KAV_DRAW_MASK_RES_FULL_COVER = 1,   // the row is unchanged, the buffer untouched
    KAV_DRAW_MASK_RES_CHANGED = 2,      // the buffer was modified
};

typedef uint8_t kav_draw_mask_type_t;
enum : uint8_t {
    KAV_DRAW_MASK_TYPE_LINE = 0,
    KAV_DRAW_MASK_TYPE_ANGLE = 1,
    KAV_DRAW_MASK_TYPE_RADIUS = 2,
    KAV_DRAW_MASK_TYPE_FADE = 3,
    KAV_DRAW_MASK_TYPE_MAP = 4,
    KAV_DRAW_MASK_TYPE_POLYGON = 5,
};

typedef uint8_t kav_draw_mask_line_side_t;
enum : uint8_t {
    KAV_DRAW_MASK_LINE_SIDE_LEFT = 0,
    KAV_DRAW_MASK_LINE_SIDE_RIGHT = 1,
    KAV_DRAW_MASK_LINE_SIDE_TOP = 2,
    KAV_DRAW_MASK_LINE_SIDE_BOTTOM = 3,
};

typedef kav_draw_mask_res_t (*kav_draw_mask_xcb_t)(KavCGuiOpa_t *mask_buf, KavCGuiCoord_t abs_x, KavCGuiCoord_t abs_y,
                                                    KavCGuiCoord_t len, void *p);

typedef struct KavCGuiDrawMaskCommonDsc_t {
    kav_draw_mask_xcb_t cb;
    kav_draw_mask_type_t type;
} KavCGuiDrawMaskCommonDsc_t;

typedef struct KavCGuiDrawMaskLineParam_t {
    KavCGuiDrawMaskCommonDsc_t dsc;
    KavCGuiPoint_t p1;  // the upper end
    KavCGuiPoint_t p2;
    kav_draw_mask_line_side_t side;
    KavCGuiPoint_t origin;  // p1
    int32_t slope_xy;  // x change per y, 1/1024 pixel
    int32_t slope_yx;  // y change per x, 1/1024 pixel
    int32_t slope;     // the one of the two the mask uses
    int32_t aa_step;   // coverage change per pixel along a flat edge
    uint8_t flat : 1;
    uint8_t inverted : 1;
} KavCGuiDrawMaskLineParam_t;

typedef struct KavCGuiDrawMaskAngleParam_t {
    KavCGuiDrawMaskCommonDsc_t dsc;
    KavCGuiPoint_t vertex;
    int16_t start_angle;
    int16_t end_angle;
    KavCGuiDrawMaskLineParam_t start_line;
    KavCGuiDrawMaskLineParam_t end_line;
    uint16_t delta_deg;
} KavCGuiDrawMaskAngleParam_t;

typedef struct KavCGuiDrawMaskCircleCache_t {
    uint8_t *buf;  // one allocation holding the three tables
    KavCGuiOpa_t *cir_opa;
    uint16_t *x_start_on_y;
    uint16_t *opa_start_on_y;
    int32_t life;  // -1: made outside the cache
    uint32_t used_cnt;
    KavCGuiCoord_t radius;
} KavCGuiDrawMaskCircleCache_t;

typedef struct KavCGuiDrawMaskRadiusParam_t {
    KavCGuiDrawMaskCommonDsc_t dsc;
    KavCGuiArea_t rect;
    KavCGuiCoord_t radius;
    uint8_t outer;  // keep the outside instead of the inside
    KavCGuiDrawMaskCircleCache_t *circle;  // null for radius 0
} KavCGuiDrawMaskRadiusParam_t;

typedef struct KavCGuiDrawMaskFadeParam_t {
    KavCGuiDrawMaskCommonDsc_t dsc;
    KavCGuiArea_t coords;
    KavCGuiCoord_t y_top;
    KavCGuiCoord_t y_bottom;
    KavCGuiOpa_t opa_top;
    KavCGuiOpa_t opa_bottom;
} KavCGuiDrawMaskFadeParam_t;

typedef struct KavCGuiDrawMaskMapParam_t {
    KavCGuiDrawMaskCommonDsc_t dsc;
    KavCGuiArea_t coords;
    const KavCGuiOpa_t *map;
} KavCGuiDrawMaskMapParam_t;

typedef struct KavCGuiDrawMaskPolygonParam_t {
    KavCGuiDrawMaskCommonDsc_t dsc;
    KavCGuiPoint_t *points;  // owned; freed by kav_draw_mask_free_param
    uint16_t point_cnt;
} KavCGuiDrawMaskPolygonParam_t;

#define KAV_MASK_MAX_NUM 16
#define KAV_CIRCLE_CACHE_SIZE 4

typedef struct KavCGuiDrawMaskSaved_t {
    void *param;
    void *custom_id;
} KavCGuiDrawMaskSaved_t;

// Filled and emptied only through the functions below (they keep its count).
extern KavCGuiDrawMaskSaved_t _kav_draw_mask_list[KAV_MASK_MAX_NUM];
extern KavCGuiDrawMaskCircleCache_t _kav_circle_cache[KAV_CIRCLE_CACHE_SIZE];

int16_t kav_draw_mask_add(void *param, void *custom_id);  // slot 0..15, -1 when full
kav_draw_mask_res_t kav_draw_mask_apply(KavCGuiOpa_t *mask_buf, KavCGuiCoord_t abs_x, KavCGuiCoord_t abs_y,
                                        KavCGuiCoord_t len);
kav_draw_mask_res_t kav_draw_mask_apply_ids(KavCGuiOpa_t *mask_buf, KavCGuiCoord_t abs_x, KavCGuiCoord_t abs_y,
                                            KavCGuiCoord_t len, const int16_t *ids, int16_t ids_count);
void *kav_draw_mask_remove_id(int16_t id);
void *kav_draw_mask_remove_custom(void *custom_id);
void kav_draw_mask_free_param(void *p);
void _kav_draw_mask_cleanup(void);
uint8_t kav_draw_mask_get_cnt(void);  // constant time

// The whole table with its count, taken out and emptied (a surface draws its
// objects with none of its caller's masks) and put back.
typedef struct KavCGuiDrawMaskStash_t {
    KavCGuiDrawMaskSaved_t list[KAV_MASK_MAX_NUM];
    uint8_t cnt;
} KavCGuiDrawMaskStash_t;
void _kav_draw_mask_stash(KavCGuiDrawMaskStash_t *out);
void _kav_draw_mask_unstash(const KavCGuiDrawMaskStash_t *in);
bool kav_draw_mask_is_any(const KavCGuiArea_t *a);

void kav_draw_mask_line_points_init(KavCGuiDrawMaskLineParam_t *param, KavCGuiCoord_t p1x, KavCGuiCoord_t p1y,
                                    KavCGuiCoord_t p2x, KavCGuiCoord_t p2y, kav_draw_mask_line_side_t side);
void kav_draw_mask_line_angle_init(KavCGuiDrawMaskLineParam_t *param, KavCGuiCoord_t px, KavCGuiCoord_t py,
                                   int16_t angle, kav_draw_mask_line_side_t side);
void kav_draw_mask_angle_init(KavCGuiDrawMaskAngleParam_t *param, KavCGuiCoord_t vertex_x, KavCGuiCoord_t vertex_y,
                              KavCGuiCoord_t start_angle, KavCGuiCoord_t end_angle);
// False only when the circle tables could not be allocated (the record then
// has radius 0: a plain rectangle).
bool kav_draw_mask_radius_init(KavCGuiDrawMaskRadiusParam_t *param, const KavCGuiArea_t *rect,
                               KavCGuiCoord_t radius, bool inv);
void kav_draw_mask_fade_init(KavCGuiDrawMaskFadeParam_t *param, const KavCGuiArea_t *coords, KavCGuiOpa_t opa_top,
                             KavCGuiCoord_t y_top, KavCGuiOpa_t opa_bottom, KavCGuiCoord_t y_bottom);
void kav_draw_mask_map_init(KavCGuiDrawMaskMapParam_t *param, const KavCGuiArea_t *coords, const KavCGuiOpa_t *map);
void kav_draw_mask_polygon_init(KavCGuiDrawMaskPolygonParam_t *param, const KavCGuiPoint_t *points,
                                uint16_t point_cnt);

kav_draw_mask_res_t kav_draw_mask_line(KavCGuiOpa_t *mask_buf, KavCGuiCoord_t abs_x, KavCGuiCoord_t abs_y,
                                       KavCGuiCoord_t len, void *p);
kav_draw_mask_res_t kav_draw_mask_angle(KavCGuiOpa_t *mask_buf, KavCGuiCoord_t abs_x, KavCGuiCoord_t abs_y,
                                        KavCGuiCoord_t len, void *p);
kav_draw_mask_res_t kav_draw_mask_radius(KavCGuiOpa_t *mask_buf, KavCGuiCoord_t abs_x, KavCGuiCoord_t abs_y,
                                         KavCGuiCoord_t len, void *p);
kav_draw_mask_res_t kav_draw_mask_fade(KavCGuiOpa_t *mask_buf, KavCGuiCoord_t abs_x, KavCGuiCoord_t abs_y,
                                       KavCGuiCoord_t len, void *p);
kav_draw_mask_res_t kav_draw_mask_map(KavCGuiOpa_t *mask_buf, KavCGuiCoord_t abs_x, KavCGuiCoord_t abs_y,
                                      KavCGuiCoord_t len, void *p);
kav_draw_mask_res_t kav_draw_mask_polygon(KavCGuiOpa_t *mask_buf, KavCGuiCoord_t abs_x, KavCGuiCoord_t abs_y,
                                          KavCGuiCoord_t len, void *p);

// A line mask followed down a band row after row, for renderers that cut
// many consecutive rows by the same line: the cut is exactly the one
// kav_draw_mask_line makes, but the line's position is stepped from row to
// row instead of divided out anew, and a row's span can be narrowed to the
// columns the mask does not clear before any pixel is touched.
typedef struct {
    const KavCGuiDrawMaskLineParam_t *param;
    uint8_t kind;  // 0 whole rows, 1 a column boundary, 2 a slanted edge
    bool keep_left;
    bool row_kept;
    int32_t col;                     // column boundary: first column of the right part
    int64_t base, q, r, step_q, step_r, dy;  // slanted: row-top position, stepped
    int64_t a, b, lo, hi;            // slanted: this row's positions and crossed columns
} KavCGuiDrawMaskLineRows_t;

// Starts at row y.
void _kav_draw_mask_line_rows_init(KavCGuiDrawMaskLineRows_t *rows, const KavCGuiDrawMaskLineParam_t *param,
                                   int32_t y);

// The edge a slanted line mask cuts along: through (ox, oy) in the direction
// (dx, dy), dy > 0, keeping what lies left of it (smaller x) or right.
typedef struct {
    int64_t ox, oy, dx, dy;
    bool keep_left;
} KavCGuiDrawMaskLineEdge_t;
// The edge of the mask kav_draw_mask_line_points_init would set up from the
// same arguments, without setting it up; false when that mask would not be
// slanted (it would keep whole rows or cut at a column).
inline bool _kav_draw_mask_line_points_edge(KavCGuiCoord_t p1x, KavCGuiCoord_t p1y, KavCGuiCoord_t p2x,
                                            KavCGuiCoord_t p2y, kav_draw_mask_line_side_t side,
                                            KavCGuiDrawMaskLineEdge_t *edge) {
    // A horizontal mask keeps whole rows, whatever the bottom side's shift.
    if (p1y == p2y) return false;
    if (p1y > p2y) {
        const KavCGuiCoord_t x = p1x, y = p1y;
        p1x = p2x;
        p1y = p2y;
        p2x = x;
        p2y = y;
    }
    const int64_t dx = static_cast<int64_t>(p2x) - p1x, dy = static_cast<int64_t>(p2y) - p1y;
    if (dx == 0) return false;
    // The slope the mask keeps, as kav_draw_mask_line_points_init works it
    // out: zero also for a slope under 1/1024, and then the mask is taken
    // as vertical. A divisor of at most 1024 leaves a quotient of at least
    // 1024, so that the slope is its sign and needs no division.
    const bool flat = (dx < 0 ? -dx : dx) > dy;
    const int64_t den = flat ? dx : dy, num = flat ? dy : dx;
    int32_t slope;
    if ((den < 0 ? -den : den) <= 1024) slope = (den < 0) != (num < 0) ? -1 : 1;
    else slope = static_cast<int32_t>(((0x100000 / den) * num) >> 10);
    if (slope == 0) return false;
    bool inverted;
    switch (side) {
    case KAV_DRAW_MASK_LINE_SIDE_LEFT: inverted = false; break;
    case KAV_DRAW_MASK_LINE_SIDE_RIGHT: inverted = true; break;
    case KAV_DRAW_MASK_LINE_SIDE_TOP: inverted = slope > 0; break;
    default: inverted = slope <= 0; break;
    }
    *edge = {p1x, p1y, dx, dy, !inverted};
    return true;
}

// Starts a slanted record of the edge at row y: the record
// _kav_draw_mask_line_rows_init starts for that mask (its param left null).
void _kav_draw_mask_line_rows_init_edge(KavCGuiDrawMaskLineRows_t *rows, const KavCGuiDrawMaskLineEdge_t *edge,
                                        int32_t y);
// Takes row y (the start row, then each following one in turn) for `count`
// masks and narrows [*x1, *x2] to the columns they leave non-zero in it
// (empty: *x1 > *x2).
void _kav_draw_mask_line_rows_next(KavCGuiDrawMaskLineRows_t *rows, int count, int32_t y, int32_t *x1, int32_t *x2);
// Whether the mask crosses any pixel of the run in the current row: only
// then has _kav_draw_mask_line_rows_cut anything to do.
inline bool _kav_draw_mask_line_rows_crosses(const KavCGuiDrawMaskLineRows_t *rows, int32_t x, int32_t len) {
    return rows->kind == 2 && rows->lo < int64_t{x} + len && rows->hi >= x;
}
// Cuts the run buf of columns x .. x + len - 1 of the current row, which
// must lie inside the narrowed span: only the crossed pixels change.
void _kav_draw_mask_line_rows_cut(const KavCGuiDrawMaskLineRows_t *rows, KavCGuiOpa_t *buf, int32_t x, int32_t len);

// The edge arithmetic behind the slanted records, for renderers that follow
// a slanted record (kind 2) row by row themselves; the rows functions above
// are built on it.

// Positions are in 1/256 pixel: 256 is a whole pixel.
constexpr int64_t KAV_DRAW_MASK_EDGE_ONE = 256;

// Area (0..256) of a pixel left of an edge whose offset from the pixel's left
// border runs linearly from a (row top) to b (row bottom), in 1/256 pixel.
inline int64_t _kav_draw_mask_left_cover(int64_t a, int64_t b) {
    constexpr int64_t S = KAV_DRAW_MASK_EDGE_ONE;
    // Twice the integral of clamp(v, 0, S) dv from 0 to u.
    auto g2 = [](int64_t u) { return u <= 0 ? 0 : u <= S ? u * u : S * S + 2 * S * (u - S); };
    if (a > b) {
        const int64_t t = a;
        a = b;
        b = t;
    }
    if (b <= 0) return 0;
    if (a >= S) return S;
    if (a == b) return a;
    // Both ends inside the pixel: (b^2 - a^2) / 2(b - a) is exactly (a + b) / 2.
    if (a >= 0 && b <= S) return (a + b) / 2;
    return (g2(b) - g2(a)) / (2 * (b - a));
}

// The columns an edge at offsets a (row top) and b (row bottom) crosses, in
// 1/256 pixel: floor division by 256 is the arithmetic shift.
inline void _kav_draw_mask_line_rows_columns(int64_t a, int64_t b, int64_t *lo, int64_t *hi) {
    const int64_t l = a < b ? a : b, h = a < b ? b : a;
    *lo = l >> 8;
    *hi = ((h + KAV_DRAW_MASK_EDGE_ONE - 1) >> 8) - 1;
}

// Moves a slanted record to its next row: a, b, lo and hi of that row. The
// row's bottom edge is the next row's top: one exact step of the floor
// division a row, the carry taken without a branch (it is as good as random).
inline void _kav_draw_mask_line_rows_step(KavCGuiDrawMaskLineRows_t *rows) {
    rows->a = rows->base + rows->q;
    rows->q += rows->step_q;
    rows->r += rows->step_r;
    const int64_t carry = -static_cast<int64_t>(rows->r >= rows->dy);
    rows->q -= carry;
    rows->r -= rows->dy & carry;
    rows->b = rows->base + rows->q;
    _kav_draw_mask_line_rows_columns(rows->a, rows->b, &rows->lo, &rows->hi);
}

// The columns lo .. hi a slanted record crosses in the row it is started at
// (not yet stepped), the record left as it is: what a step would find.
inline void _kav_draw_mask_line_rows_peek(const KavCGuiDrawMaskLineRows_t *rows, int64_t *lo, int64_t *hi) {
    const int64_t next = rows->q + rows->step_q + static_cast<int64_t>(rows->r + rows->step_r >= rows->dy);
    _kav_draw_mask_line_rows_columns(rows->base + rows->q, rows->base + next, lo, hi);
}

// Moves a slanted record that was started at a row and not yet stepped to
// the row above, as _kav_draw_mask_line_rows_init one row higher starts it:
// the floor division of that row taken back by one step, without dividing.
inline void _kav_draw_mask_line_rows_back(KavCGuiDrawMaskLineRows_t *rows) {
    rows->q -= rows->step_q;
    rows->r -= rows->step_r;
    const int64_t borrow = -static_cast<int64_t>(rows->r < 0);
    rows->q += borrow;
    rows->r += rows->dy & borrow;
}

// The mask value of a crossed column c (lo <= c <= hi) of a slanted record's current row.
inline KavCGuiOpa_t _kav_draw_mask_line_rows_value(const KavCGuiDrawMaskLineRows_t *rows, int64_t c) {
    const int64_t left = _kav_draw_mask_left_cover(rows->a - c * KAV_DRAW_MASK_EDGE_ONE,
                                                   rows->b - c * KAV_DRAW_MASK_EDGE_ONE);
    const int64_t v = rows->keep_left ? left : KAV_DRAW_MASK_EDGE_ONE - left;
    return static_cast<KavCGuiOpa_t>(v >= 255 ? 255 : (v <= 0 ? 0 : v));
}

// Coverage byte b mixed with mask value v: v >= 253 keeps b, v <= 2 gives 0,
// otherwise b * v / 255.
inline KavCGuiOpa_t kav_draw_mask_mix(KavCGuiOpa_t b, KavCGuiOpa_t v) {
    if (v >= KAV_OPA_MAX) return b;
    if (v <= KAV_OPA_MIN) return 0;
    return static_cast<KavCGuiOpa_t>(kav_color_div255(static_cast<uint32_t>(b) * v));
}
