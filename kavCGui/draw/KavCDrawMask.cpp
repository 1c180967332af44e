// kavCGui/draw/KavCDrawMask.cpp
#include "kavCGui/draw/KavCDrawMask.h"

#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/util/KavCGui_Math.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Cuts rows of pixel opacities by a small table of masks: lines, angle sectors, rounded
// rectangles, fades, opacity maps and polygons. An init function fills a caller-owned param and
// its callback, kav_draw_mask_add stores the pointer, and the apply functions run stored callbacks
// over one row. A callback answers full cover, transparent or changed; a transparent answer may
// leave the buffer as it was, so callers must go by the answer. Slanted edges share one half-plane
// calculation in 1/256 pixel. Rounded corners share cached circle tables with a use count, so
// radius and polygon params need kav_draw_mask_free_param after removal.
KavCGuiDrawMaskSaved_t _kav_draw_mask_list[KAV_MASK_MAX_NUM];
// An entry holds the tables of one radius. used_cnt counts the masks pointing at it, and an entry
// in use is not replaced; among the unused ones the lowest life goes first.
KavCGuiDrawMaskCircleCache_t _kav_circle_cache[KAV_CIRCLE_CACHE_SIZE];

namespace {
// The filled slots of _kav_draw_mask_list, kept by every function here that
// fills or empties one: every rectangle asks, and a scan of the 16 slots a
// dot cost more than the dot's own set-up.
uint8_t gMaskCnt = 0;
}  // namespace

// ---------------------------------------------------------------- the table

int16_t kav_draw_mask_add(void *param, void *custom_id) {
    // Takes the lowest free slot and returns its index as the id, or -1 for a null param or a full
    // table. The table keeps the bare pointer, so the param must stay alive and in place until it
    // is removed.
    if (param == nullptr) return -1;
    for (int16_t i = 0; i < KAV_MASK_MAX_NUM; i++) {
        if (_kav_draw_mask_list[i].param == nullptr) {
            _kav_draw_mask_list[i].param = param;
            _kav_draw_mask_list[i].custom_id = custom_id;
            gMaskCnt++;
            return i;
        }
    }
    return -1;
}

namespace {
kav_draw_mask_res_t applyOne(void *param, KavCGuiOpa_t *buf, KavCGuiCoord_t x, KavCGuiCoord_t y, KavCGuiCoord_t len,
                             bool *changed) {
    // The cast relies on the common descriptor standing first in a param, whatever the mask type.
    // A mask without a callback keeps everything.
    auto *common = static_cast<KavCGuiDrawMaskCommonDsc_t *>(param);
    if (common->cb == nullptr) return KAV_DRAW_MASK_RES_FULL_COVER;
    const kav_draw_mask_res_t r = common->cb(buf, x, y, len, param);
    // The flag is set but not cleared here, so it gathers over several masks.
    if (r == KAV_DRAW_MASK_RES_CHANGED) *changed = true;
    return r;
}
}  // namespace

// One transparent mask ends the walk, since nothing of the run can survive it. The buffer may by
// then hold the work of earlier masks and has no meaning after that answer.
kav_draw_mask_res_t kav_draw_mask_apply(KavCGuiOpa_t *mask_buf, KavCGuiCoord_t abs_x, KavCGuiCoord_t abs_y,
                                        KavCGuiCoord_t len) {
    bool changed = false;
    for (const KavCGuiDrawMaskSaved_t &slot : _kav_draw_mask_list) {
        // Slots count here up to the first empty one, so a mask stored behind a gap is not
        // applied. kav_draw_mask_apply_ids can still reach it by its index.
        if (slot.param == nullptr) break;
        if (applyOne(slot.param, mask_buf, abs_x, abs_y, len, &changed) == KAV_DRAW_MASK_RES_TRANSPARENT)
            return KAV_DRAW_MASK_RES_TRANSPARENT;
    }
    return changed ? KAV_DRAW_MASK_RES_CHANGED : KAV_DRAW_MASK_RES_FULL_COVER;
}

// Runs the masks in the order of ids, and an id listed twice is applied twice. Ids out of range or
// naming an empty slot are skipped, and a null list gives full cover.
kav_draw_mask_res_t kav_draw_mask_apply_ids(KavCGuiOpa_t *mask_buf, KavCGuiCoord_t abs_x, KavCGuiCoord_t abs_y,
                                            KavCGuiCoord_t len, const int16_t *ids, int16_t ids_count) {
    bool changed = false;
    for (int16_t i = 0; ids != nullptr && i < ids_count; i++) {
        const int16_t id = ids[i];
        if (id < 0 || id >= KAV_MASK_MAX_NUM || _kav_draw_mask_list[id].param == nullptr) continue;
        if (applyOne(_kav_draw_mask_list[id].param, mask_buf, abs_x, abs_y, len, &changed) ==
            KAV_DRAW_MASK_RES_TRANSPARENT)
            return KAV_DRAW_MASK_RES_TRANSPARENT;
    }
    return changed ? KAV_DRAW_MASK_RES_CHANGED : KAV_DRAW_MASK_RES_FULL_COVER;
}

// Hands back the stored pointer so that the caller can pass it to kav_draw_mask_free_param;
// removal alone releases nothing. For an empty slot the result is null and the count stays as it
// is.
void *kav_draw_mask_remove_id(int16_t id) {
    if (id < 0 || id >= KAV_MASK_MAX_NUM) return nullptr;
    void *p = _kav_draw_mask_list[id].param;
    if (p != nullptr) gMaskCnt--;
    _kav_draw_mask_list[id].param = nullptr;
    _kav_draw_mask_list[id].custom_id = nullptr;
    return p;
}

// Empties every slot with this id but returns just the param from the highest one. A null
// custom_id matches the masks that were added with a null id.
void *kav_draw_mask_remove_custom(void *custom_id) {
    void *last = nullptr;
    for (KavCGuiDrawMaskSaved_t &slot : _kav_draw_mask_list) {
        if (slot.param != nullptr && slot.custom_id == custom_id) {
            last = slot.param;
            gMaskCnt--;
            slot.param = nullptr;
            slot.custom_id = nullptr;
        }
    }
    return last;
}

// Releases what an init function acquired, not the param itself, and does not touch the table.
// Remove the mask first, or its callback would go on working without its circle or points.
void kav_draw_mask_free_param(void *p) {
    if (p == nullptr) return;
    auto *common = static_cast<KavCGuiDrawMaskCommonDsc_t *>(p);
    if (common->type == KAV_DRAW_MASK_TYPE_RADIUS) {
        auto *rp = static_cast<KavCGuiDrawMaskRadiusParam_t *>(p);
        KavCGuiDrawMaskCircleCache_t *c = rp->circle;
        if (c != nullptr) {
            // A negative life marks an entry that kav_draw_mask_radius_init allocated outside the
            // cache for this one mask, so it goes together with its tables. A cached entry loses
            // one user and keeps its tables for later masks of that radius.
            if (c->life < 0) {
                kav_mem_free(c->buf);
                kav_mem_free(c);
            } else if (c->used_cnt > 0) {
                c->used_cnt--;
            }
        }
        // With the pointer cleared, a second call on the same param does nothing, so one mask
        // cannot lower the use count twice.
        rp->circle = nullptr;
    } else if (common->type == KAV_DRAW_MASK_TYPE_POLYGON) {
        auto *pp = static_cast<KavCGuiDrawMaskPolygonParam_t *>(p);
        kav_mem_free(pp->points);
        pp->points = nullptr;
        pp->point_cnt = 0;
    }
}

// Radius masks hold pointers into these entries, so none may still be in use when the tables go.
// Zeroing leaves the entries empty and unused, ready to be filled again.
void _kav_draw_mask_cleanup(void) {
    for (KavCGuiDrawMaskCircleCache_t &c : _kav_circle_cache) {
        kav_mem_free(c.buf);
        std::memset(&c, 0, sizeof c);
    }
}

uint8_t kav_draw_mask_get_cnt(void) { return gMaskCnt; }

// Moves the table aside and leaves an empty one, so drawing in between is not cut by the outer
// masks. Only pointers are copied; the params must live until the table is put back.
void _kav_draw_mask_stash(KavCGuiDrawMaskStash_t *out) {
    std::memcpy(out->list, _kav_draw_mask_list, sizeof out->list);
    out->cnt = gMaskCnt;
    std::memset(_kav_draw_mask_list, 0, sizeof _kav_draw_mask_list);
    gMaskCnt = 0;
}

// Table and count are overwritten together. Masks added since the stash drop out of the table
// without being freed.
void _kav_draw_mask_unstash(const KavCGuiDrawMaskStash_t *in) {
    std::memcpy(_kav_draw_mask_list, in->list, sizeof in->list);
    gMaskCnt = in->cnt;
}

// Without an area, slot 0 alone decides. With one, a radius mask counts unless the area lies where
// it changes nothing: outside the rounded rectangle for an outer mask, inside it otherwise. Other
// mask types count wherever they lie.
bool kav_draw_mask_is_any(const KavCGuiArea_t *a) {
    if (a == nullptr) return _kav_draw_mask_list[0].param != nullptr;
    for (const KavCGuiDrawMaskSaved_t &slot : _kav_draw_mask_list) {
        if (slot.param == nullptr) continue;
        const auto *common = static_cast<const KavCGuiDrawMaskCommonDsc_t *>(slot.param);
        if (common->type != KAV_DRAW_MASK_TYPE_RADIUS) return true;
        const auto *rp = static_cast<const KavCGuiDrawMaskRadiusParam_t *>(slot.param);
        if (rp->outer) {
            if (!_kav_area_is_out(a, &rp->rect, rp->radius)) return true;
        } else if (!_kav_area_is_in(a, &rp->rect, rp->radius)) {
            return true;
        }
    }
    return false;
}

// ------------------------------------------------------- edge coverage

namespace {

constexpr int64_t S = KAV_DRAW_MASK_EDGE_ONE;  // coverage scale: 256 is a whole pixel

// Rounds towards negative infinity, while the language's division rounds towards zero. For -7 / 2
// the quotient is -3 with a remainder and unlike signs, so the result is -4. Without this, columns
// left of zero would be off by one.
int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
    return q;
}

// A half-plane bounded by a line through (ox, oy) with direction (dx, dy),
// dy > 0, keeping the points left of the line (X < line x) or right of it;
// or, for a horizontal boundary, whole rows from `row` down or above it.
struct HalfPlane {
    // kEdge uses the line fields, the two row kinds use row, and kAll and kNone need neither.
    enum Kind { kEdge, kRowsFrom, kRowsAbove, kAll, kNone } kind = kAll;
    int64_t ox = 0, oy = 0, dx = 0, dy = 1;
    bool keepLeft = true;
    int64_t row = 0;
};

// The half-plane of one row: line positions at the row's top and bottom
// edges (1/S pixel) and the columns the line crosses.
struct RowCut {
    HalfPlane::Kind kind;
    bool keepLeft;
    int64_t a, b;
    int64_t lo, hi;  // columns below lo lie wholly left, above hi wholly right
    bool rowKept;
};

RowCut rowCut(const HalfPlane &h, int32_t y) {
    RowCut r{h.kind, h.keepLeft, 0, 0, 0, 0, false};
    switch (h.kind) {
    case HalfPlane::kAll: r.rowKept = true; return r;
    case HalfPlane::kNone: return r;
    case HalfPlane::kRowsFrom: r.rowKept = y >= h.row; return r;
    case HalfPlane::kRowsAbove: r.rowKept = y < h.row; return r;
    case HalfPlane::kEdge: break;
    }
    // For a line from (10, 0) with dx 1 and dy 2, row 1 gives a = 2560 + 128 = 2688 and b = 2560 +
    // 256 = 2816, which is x 10.5 at the top of the row and x 11 at its bottom.
    r.a = h.ox * S + floorDiv((y - h.oy) * h.dx * S, h.dy);
    r.b = h.ox * S + floorDiv((y + 1 - h.oy) * h.dx * S, h.dy);
    r.lo = floorDiv(std::min(r.a, r.b), S);
    // The right end is rounded up and then stepped back, so a line that just touches a column's
    // left edge does not count as crossing it. With a 2688 and b 2816, lo and hi are both 10. A
    // vertical line on a column edge gives hi = lo - 1, no crossed column.
    r.hi = floorDiv(std::max(r.a, r.b) + S - 1, S) - 1;
    return r;
}

// Coverage 0..S of column x by the half-plane in this row.
int64_t cover(const RowCut &r, int64_t x) {
    if (r.kind != HalfPlane::kEdge) return r.rowKept ? S : 0;
    int64_t left;
    if (x < r.lo) left = S;
    else if (x > r.hi) left = 0;
    else left = _kav_draw_mask_left_cover(r.a - x * S, r.b - x * S);
    // The right side is S minus the left, so opposite sides of the same line add up to exactly 256
    // in a column.
    return r.keepLeft ? left : S - left;
}

// Coverage runs to 256 but an opacity to 255, so both 255 and 256 become 255. A plain cast would
// turn full coverage into 0.
KavCGuiOpa_t toOpa(int64_t c) { return static_cast<KavCGuiOpa_t>(c >= 255 ? 255 : (c <= 0 ? 0 : c)); }

// Cuts the run by one half-plane.
kav_draw_mask_res_t cutRun(KavCGuiOpa_t *buf, int32_t x, int32_t len, const RowCut &r) {
    if (r.kind != HalfPlane::kEdge)
        return r.rowKept ? KAV_DRAW_MASK_RES_FULL_COVER : KAV_DRAW_MASK_RES_TRANSPARENT;
    const int64_t first = x, last = static_cast<int64_t>(x) + len - 1;
    // A run that misses columns lo to hi gets one answer for its whole length, with the buffer
    // untouched. With lo and hi both 10, a run over columns 0 to 9 is all left, while one over 8
    // to 12 is mixed column by column.
    const bool allLeft = last < r.lo, allRight = first > r.hi;
    if ((allLeft && r.keepLeft) || (allRight && !r.keepLeft)) return KAV_DRAW_MASK_RES_FULL_COVER;
    if (allLeft || allRight) return KAV_DRAW_MASK_RES_TRANSPARENT;
    for (int32_t i = 0; i < len; i++) buf[i] = kav_draw_mask_mix(buf[i], toOpa(cover(r, x + i)));
    return KAV_DRAW_MASK_RES_CHANGED;
}

// The half-plane of a slanted line record: left of the line unless inverted.
HalfPlane lineHalfPlane(const KavCGuiDrawMaskLineParam_t *p) {
    // rowCut divides by dy, so dy must be above 0. kav_draw_mask_line_points_init puts the upper
    // point first, and horizontal lines have slope 0 and are answered before they reach this
    // function.
    HalfPlane h;
    h.kind = HalfPlane::kEdge;
    h.ox = p->p1.x;
    h.oy = p->p1.y;
    h.dx = static_cast<int64_t>(p->p2.x) - p->p1.x;
    h.dy = static_cast<int64_t>(p->p2.y) - p->p1.y;
    h.keepLeft = !p->inverted;
    return h;
}

}  // namespace

// ------------------------------------------------------------- line

void kav_draw_mask_line_points_init(KavCGuiDrawMaskLineParam_t *param, KavCGuiCoord_t p1x, KavCGuiCoord_t p1y,
                                    KavCGuiCoord_t p2x, KavCGuiCoord_t p2y, kav_draw_mask_line_side_t side) {
    if (param == nullptr) return;
    std::memset(param, 0, sizeof *param);
    // The callback keeps rows with y above origin.y for the bottom side. Moving the line up by one
    // makes its own row part of the kept side: a line at y 10 gets origin.y 9, and row 10 is the
    // first one kept.
    if (p1y == p2y && side == KAV_DRAW_MASK_LINE_SIDE_BOTTOM) {
        p1y = kav_coord_add(p1y, -1);
        p2y = kav_coord_add(p2y, -1);
    }
    // The upper point must come first, so that dy is not negative and the slope's sign tells which
    // way the line leans. The kept side does not depend on the order of the points.
    if (p1y > p2y) {
        std::swap(p1x, p2x);
        std::swap(p1y, p2y);
    }
    param->p1 = {p1x, p1y};
    param->p2 = {p2x, p2y};
    param->side = side & 3u;
    param->origin = param->p1;
    const int64_t dx = static_cast<int64_t>(p2x) - p1x, dy = static_cast<int64_t>(p2y) - p1y;
    // A flat line stores its slope as y per x, a steep one as x per y, so the value stays within
    // about one, which is 1024. For dx 4 and dy 2, yx is 262144 * 2 = 524288 and slope is 524288
    // >> 10 = 512, a half.
    param->flat = std::llabs(dx) > std::llabs(dy) ? 1 : 0;
    // In 64 bits: (0x100000 / dx) * dy reaches 2^33 for dx 1, dy 8191.
    int64_t yx = 0, xy = 0;
    if (dx != 0) yx = (0x100000 / dx) * dy;
    if (dy != 0) xy = (0x100000 / dy) * dx;
    param->slope_yx = static_cast<int32_t>(yx >> 10);
    param->slope_xy = static_cast<int32_t>(xy >> 10);
    const int64_t used = param->flat ? yx : xy;
    if (dx == 0 || dy == 0) {
        param->slope = 0;
        param->aa_step = 0;
    } else {
        param->slope = static_cast<int32_t>(used >> 10);
        param->aa_step = static_cast<int32_t>(std::llabs(used >> 12));
    }
    switch (side) {
    case KAV_DRAW_MASK_LINE_SIDE_LEFT: param->inverted = 0; break;
    case KAV_DRAW_MASK_LINE_SIDE_RIGHT: param->inverted = 1; break;
    // inverted means that the right side is kept. Where x grows with y, the points above the line
    // lie to its right, so the top side is inverted for a positive slope and the bottom side for a
    // negative one.
    case KAV_DRAW_MASK_LINE_SIDE_TOP: param->inverted = param->slope > 0 ? 1 : 0; break;
    default: param->inverted = param->slope <= 0 ? 1 : 0; break;
    }
    param->dsc.cb = kav_draw_mask_line;
    param->dsc.type = KAV_DRAW_MASK_TYPE_LINE;
}

void kav_draw_mask_line_angle_init(KavCGuiDrawMaskLineParam_t *param, KavCGuiCoord_t px, KavCGuiCoord_t py,
                                   int16_t angle, kav_draw_mask_line_side_t side) {
    // Opposite directions lie on the same line, so 270 becomes 90 and the side argument alone
    // decides what is kept. The second point is the first one moved along the cosine, taken as the
    // sine of angle + 90, and the sine.
    if (angle > 180) angle = static_cast<int16_t>(angle - 180);
    const KavCGuiCoord_t p2x = kav_coord_add(px, kav_trigo_sin(static_cast<int16_t>(angle + 90)) >> 5);
    const KavCGuiCoord_t p2y = kav_coord_add(py, kav_trigo_sin(angle) >> 5);
    kav_draw_mask_line_points_init(param, px, py, p2x, p2y, side);
}

kav_draw_mask_res_t kav_draw_mask_line(KavCGuiOpa_t *buf, KavCGuiCoord_t abs_x, KavCGuiCoord_t abs_y,
                                       KavCGuiCoord_t len, void *p) {
    const auto *lp = static_cast<const KavCGuiDrawMaskLineParam_t *>(p);
    if (buf == nullptr || lp == nullptr || len <= 0) return KAV_DRAW_MASK_RES_FULL_COVER;
    const int32_t xr = abs_x - lp->origin.x, yr = abs_y - lp->origin.y;
    // Slope 0 also takes in nearly flat lines whose slope shifts down to 0: for dx 2000 and dy 1,
    // 524 >> 10 is 0. Left and right have no meaning on a horizontal line, so those sides keep
    // everything.
    if (lp->slope == 0 && lp->flat) {  // horizontal
        switch (lp->side) {
        case KAV_DRAW_MASK_LINE_SIDE_TOP: return yr < -1 ? KAV_DRAW_MASK_RES_FULL_COVER : KAV_DRAW_MASK_RES_TRANSPARENT;
        case KAV_DRAW_MASK_LINE_SIDE_BOTTOM: return yr > 0 ? KAV_DRAW_MASK_RES_FULL_COVER : KAV_DRAW_MASK_RES_TRANSPARENT;
        default: return KAV_DRAW_MASK_RES_FULL_COVER;
        }
    }
    if (lp->slope == 0) {  // vertical
        if (lp->side == KAV_DRAW_MASK_LINE_SIDE_TOP || lp->side == KAV_DRAW_MASK_LINE_SIDE_BOTTOM)
            return KAV_DRAW_MASK_RES_FULL_COVER;
        const bool keepLeft = lp->side == KAV_DRAW_MASK_LINE_SIDE_LEFT;
        // The line's own column belongs to the right side. For a line at x 10 and a run over
        // columns 8 to 11, xr is -2 and end is 2: the left side clears the last two bytes, the
        // right side the first two.
        const int32_t end = xr + len;  // columns xr .. end - 1 relative to the line
        if (keepLeft) {
            if (end <= 0) return KAV_DRAW_MASK_RES_FULL_COVER;
            if (xr >= 0) return KAV_DRAW_MASK_RES_TRANSPARENT;
            std::memset(buf - xr, 0, static_cast<size_t>(end));
        } else {
            if (xr >= 0) return KAV_DRAW_MASK_RES_FULL_COVER;
            if (end <= 0) return KAV_DRAW_MASK_RES_TRANSPARENT;
            std::memset(buf, 0, static_cast<size_t>(-xr));
        }
        return KAV_DRAW_MASK_RES_CHANGED;
    }
    return cutRun(buf, abs_x, len, rowCut(lineHalfPlane(lp), abs_y));
}

namespace {
// Whole rows, a vertical cut at one column, and a slanted edge that moves from row to row.
enum : uint8_t { kRowsKind, kColsKind, kEdgeKind };
static_assert(kEdgeKind == 2, "the header's crossing test names the slanted kind 2");
static_assert(S == 256, "row spans shift by 8 for the floor division by S");
}  // namespace

// Prepares a line for walking down consecutive rows from y, so that a slanted edge is advanced by
// addition instead of a division in each row. p is kept by pointer and must outlive the walk.
void _kav_draw_mask_line_rows_init(KavCGuiDrawMaskLineRows_t *rows, const KavCGuiDrawMaskLineParam_t *p, int32_t y) {
    std::memset(rows, 0, sizeof *rows);
    rows->param = p;
    rows->row_kept = true;
    if (p->slope == 0 && p->flat) {
        rows->kind = kRowsKind;
    } else if (p->slope == 0) {
        rows->kind = kColsKind;
        if (p->side == KAV_DRAW_MASK_LINE_SIDE_TOP || p->side == KAV_DRAW_MASK_LINE_SIDE_BOTTOM) {
            rows->kind = kRowsKind;  // keeps everything
        } else {
            rows->keep_left = p->side == KAV_DRAW_MASK_LINE_SIDE_LEFT;
            rows->col = p->origin.x;
        }
    } else {
        const HalfPlane h = lineHalfPlane(p);
        const KavCGuiDrawMaskLineEdge_t e{h.ox, h.oy, h.dx, h.dy, h.keepLeft};
        _kav_draw_mask_line_rows_init_edge(rows, &e, y);
        // The edge set-up zeroes the whole record, so the pointer has to be stored again.
        rows->param = p;
    }
}

void _kav_draw_mask_line_rows_init_edge(KavCGuiDrawMaskLineRows_t *rows, const KavCGuiDrawMaskLineEdge_t *e,
                                        int32_t y) {
    std::memset(rows, 0, sizeof *rows);
    rows->row_kept = true;
    rows->kind = kEdgeKind;
    rows->keep_left = e->keep_left;
    rows->base = e->ox * S;
    rows->dy = e->dy;
    // The position is split into a floored quotient q and a remainder r with 0 <= r < dy, and so
    // is the step of one row. Keeping the remainder avoids drift: for dx -1 and dy 3 the step is
    // -86 with remainder 2, and three steps make -258 + 2 = -256, exactly one pixel.
    const int64_t num = (y - e->oy) * e->dx * S;
    rows->q = floorDiv(num, e->dy);
    rows->r = num - rows->q * e->dy;
    rows->step_q = floorDiv(e->dx * S, e->dy);
    rows->step_r = e->dx * S - rows->step_q * e->dy;
}

namespace {
inline void rowsNext(KavCGuiDrawMaskLineRows_t *rows, int32_t y, int32_t *x1, int32_t *x2) {
    const KavCGuiDrawMaskLineParam_t *p = rows->param;
    switch (rows->kind) {
    case kRowsKind: {
        const int32_t yr = y - p->origin.y;
        if (p->slope == 0 && p->flat && p->side == KAV_DRAW_MASK_LINE_SIDE_TOP) rows->row_kept = yr < -1;
        else if (p->slope == 0 && p->flat && p->side == KAV_DRAW_MASK_LINE_SIDE_BOTTOM) rows->row_kept = yr > 0;
        // Puts x1 just past x2, which is how an empty span is passed on.
        if (!rows->row_kept) *x1 = *x2 + 1;
        return;
    }
    case kColsKind:
        // As in kav_draw_mask_line, the column of a vertical line goes to the right side: for col
        // 10 the left span ends at 9 and the right one starts at 10.
        if (rows->keep_left) *x2 = std::min(*x2, rows->col - 1);
        else *x1 = std::max(*x1, rows->col);
        return;
    default: break;
    }
    // The step takes no y, so a slanted record must be advanced once per row, in order, beginning
    // with the row given to its init. The crossed columns stay inside the span, because
    // _kav_draw_mask_line_rows_cut still has to weight them.
    _kav_draw_mask_line_rows_step(rows);
    if (rows->keep_left) *x2 = static_cast<int32_t>(std::min<int64_t>(*x2, rows->hi));
    else *x1 = static_cast<int32_t>(std::max<int64_t>(*x1, rows->lo));
}
}  // namespace

void _kav_draw_mask_line_rows_next(KavCGuiDrawMaskLineRows_t *rows, int count, int32_t y, int32_t *x1, int32_t *x2) {
    // The records narrow the same span in turn, which leaves their intersection. The loop goes on
    // even when the span is already empty, since a slanted record that missed a row would be out
    // of place from then on.
    for (int k = 0; k < count; k++) rowsNext(rows + k, y, x1, x2);
}

void _kav_draw_mask_line_rows_cut(const KavCGuiDrawMaskLineRows_t *rows, KavCGuiOpa_t *buf, int32_t x, int32_t len) {
    if (!_kav_draw_mask_line_rows_crosses(rows, x, len)) return;
    // Works on the row last stepped to, and buf[0] is column x. Columns outside lo to hi are left
    // alone, so the run should already be trimmed to the span from _kav_draw_mask_line_rows_next.
    const int64_t from = std::max<int64_t>(x, rows->lo), to = std::min<int64_t>(int64_t{x} + len - 1, rows->hi);
    for (int64_t c = from; c <= to; c++) buf[c - x] = kav_draw_mask_mix(buf[c - x], _kav_draw_mask_line_rows_value(rows, c));
}

// ------------------------------------------------------------- angle

namespace {

// The half-plane clockwise of the ray from the vertex at `deg` (screen
// angles grow clockwise), or its complement.
HalfPlane rayHalfPlane(KavCGuiPoint_t v, int32_t deg, bool clockwise) {
    const int64_t dx = kav_trigo_sin(static_cast<int16_t>(deg + 90)), dy = kav_trigo_sin(static_cast<int16_t>(deg));
    HalfPlane h;
    // A horizontal ray has no dy to divide by, so it is answered by whole rows instead of a line
    // position.
    if (dy == 0) {
        // Clockwise of a ray to the right are the rows below the vertex.
        const bool below = (dx > 0) == clockwise;
        h.kind = below ? HalfPlane::kRowsFrom : HalfPlane::kRowsAbove;
        h.row = v.y;
        return h;
    }
    h.kind = HalfPlane::kEdge;
    h.ox = v.x;
    h.oy = v.y;
    // cross(d, P - V) > 0 is X < line x when dy > 0.
    h.dx = dy > 0 ? dx : -dx;
    h.dy = dy > 0 ? dy : -dy;
    // Turning the direction round to get dy above 0 also swaps the sides, which this comparison
    // makes up for. Clockwise of 90, which points down, is the left; clockwise of 270, which
    // points up, is the right.
    h.keepLeft = (dy > 0) == clockwise;
    return h;
}

}  // namespace

void kav_draw_mask_angle_init(KavCGuiDrawMaskAngleParam_t *param, KavCGuiCoord_t vertex_x, KavCGuiCoord_t vertex_y,
                              KavCGuiCoord_t start_angle, KavCGuiCoord_t end_angle) {
    if (param == nullptr) return;
    std::memset(param, 0, sizeof *param);
    // Angles are clamped, not wrapped: 360 becomes 359 and -10 becomes 0.
    auto clampDeg = [](KavCGuiCoord_t a) { return static_cast<int16_t>(a < 0 ? 0 : (a > 359 ? 359 : a)); };
    start_angle = clampDeg(start_angle);
    end_angle = clampDeg(end_angle);
    param->vertex = {vertex_x, vertex_y};
    param->start_angle = start_angle;
    param->end_angle = end_angle;
    // A sector may pass through 0: from 350 to 10 gives 10 - 350 + 360 = 20 degrees. Equal angles
    // give 0, which keeps nothing rather than a full circle.
    param->delta_deg = static_cast<uint16_t>(end_angle >= start_angle ? end_angle - start_angle : end_angle - start_angle + 360);
    kav_draw_mask_line_angle_init(&param->start_line, vertex_x, vertex_y, start_angle,
                                  start_angle < 180 ? KAV_DRAW_MASK_LINE_SIDE_LEFT : KAV_DRAW_MASK_LINE_SIDE_RIGHT);
    kav_draw_mask_line_angle_init(&param->end_line, vertex_x, vertex_y, end_angle,
                                  end_angle < 180 ? KAV_DRAW_MASK_LINE_SIDE_RIGHT : KAV_DRAW_MASK_LINE_SIDE_LEFT);
    param->dsc.cb = kav_draw_mask_angle;
    param->dsc.type = KAV_DRAW_MASK_TYPE_ANGLE;
}

namespace {

// Where both boundaries cross one pixel (next to the vertex) the sum of
// the two coverages is no measure of their meet: the pixel is cut into 16
// strips and the kept length of each strip's middle line is measured.
int64_t sectorCover(const HalfPlane &a, const HalfPlane &b, int32_t x, int32_t y, bool intersect) {
    auto span = [](const HalfPlane &h, int64_t ySub, int64_t x0, int64_t *lo, int64_t *hi) {
        // Kept part of [x0, x0 + S) on the line y + ySub / (16 S) * ..., in 1/S pixel.
        *lo = x0;
        *hi = x0 + S;
        if (h.kind == HalfPlane::kAll) return;
        if (h.kind == HalfPlane::kNone) { *hi = *lo; return; }
        if (h.kind == HalfPlane::kRowsFrom || h.kind == HalfPlane::kRowsAbove) {
            // row is in pixels and ySub in 1/(32 S) pixel, so row is scaled by 32 * S before the
            // two are compared.
            const bool below = ySub >= h.row * 32 * S;
            if (below != (h.kind == HalfPlane::kRowsFrom)) *hi = *lo;
            return;
        }
        // Line x at this height, in 1/S pixel: ox + (Y - oy) dx / dy with Y = ySub / (32 S).
        const int64_t lx = h.ox * S + floorDiv((ySub - h.oy * 32 * S) * h.dx, 32 * h.dy);
        if (h.keepLeft) *hi = std::min(*hi, lx);
        else *lo = std::max(*lo, lx);
        // A line outside the pixel would leave the ends crossed, and a negative length would spoil
        // the sums. Such a span becomes empty.
        if (*hi < *lo) *hi = *lo;
    };
    int64_t total = 0;
    for (int32_t k = 0; k < 16; k++) {
        // Strip k has its middle at (2k + 1) / 32 of the pixel's height, from 1/32 for the first
        // to 31/32 for the last.
        const int64_t ySub = (static_cast<int64_t>(y) * 32 + 2 * k + 1) * S;  // strip middles in 1/(32 S) pixel
        int64_t alo, ahi, blo, bhi;
        span(a, ySub, static_cast<int64_t>(x) * S, &alo, &ahi);
        span(b, ySub, static_cast<int64_t>(x) * S, &blo, &bhi);
        const int64_t la = ahi - alo, lb = bhi - blo;
        const int64_t both = std::max<int64_t>(0, std::min(ahi, bhi) - std::max(alo, blo));
        // For the union the shared length is in both la and lb, so it is taken off once. The sum
        // over 16 strips, divided by 16, lies again between 0 and S.
        total += intersect ? both : la + lb - both;
    }
    return total / 16;
}

bool partial(const RowCut &r, int64_t x) { return r.kind == HalfPlane::kEdge && x >= r.lo && x <= r.hi; }

}  // namespace

kav_draw_mask_res_t kav_draw_mask_angle(KavCGuiOpa_t *buf, KavCGuiCoord_t abs_x, KavCGuiCoord_t abs_y,
                                        KavCGuiCoord_t len, void *p) {
    const auto *ap = static_cast<const KavCGuiDrawMaskAngleParam_t *>(p);
    if (buf == nullptr || ap == nullptr || len <= 0) return KAV_DRAW_MASK_RES_FULL_COVER;
    // The sector from start clockwise to end: the two half-planes meet in it
    // (180 degrees or less) or it is their union (more).
    const HalfPlane ha = rayHalfPlane(ap->vertex, ap->start_angle, true);
    const HalfPlane hb = rayHalfPlane(ap->vertex, ap->end_angle, false);
    const RowCut a = rowCut(ha, abs_y), b = rowCut(hb, abs_y);
    const bool intersect = ap->delta_deg <= 180;
    auto coverAt = [&](int32_t x) {
        // When just one boundary crosses the pixel, the other coverage is 0 or 256 and the short
        // formulas are exact: 256 and 100 meet in 256 + 100 - 256 = 100, and 0 and 100 unite to
        // 100.
        if (partial(a, x) && partial(b, x)) return sectorCover(ha, hb, x, abs_y, intersect);
        const int64_t ca = cover(a, x), cb = cover(b, x);
        return intersect ? std::max<int64_t>(0, ca + cb - S) : std::min<int64_t>(S, ca + cb);
    };
    bool allFull = true, allZero = true;
    // The first pass looks for a uniform run and stops as soon as it has seen both a column short
    // of full and one above zero. The buffer is written in a second pass, so a uniform answer
    // leaves it untouched.
    for (int32_t i = 0; i < len && (allFull || allZero); i++) {
        const int64_t c = coverAt(abs_x + i);
        if (c < S) allFull = false;
        if (c > 0) allZero = false;
    }
    if (allFull) return KAV_DRAW_MASK_RES_FULL_COVER;
    if (allZero) return KAV_DRAW_MASK_RES_TRANSPARENT;
    for (int32_t i = 0; i < len; i++) buf[i] = kav_draw_mask_mix(buf[i], toOpa(coverAt(abs_x + i)));
    return KAV_DRAW_MASK_RES_CHANGED;
}

// ------------------------------------------------------------- radius

namespace {

struct CircleEntry {
    int32_t x, y, opa;
};

// The quarter-circle opacity tables of radius r into a cache entry's buffer.
bool buildCircle(KavCGuiDrawMaskCircleCache_t *c, int32_t r) {
    const size_t n1 = static_cast<size_t>(r) + 1;
    // The entries are collected in a scratch list first: at most 2(r + 1).
    auto *entries = static_cast<CircleEntry *>(kav_mem_buf_get(static_cast<uint32_t>(sizeof(CircleEntry) * (2 * n1 + 4))));
    if (entries == nullptr) return false;
    // The tables outlive the scratch list (until the end of the refresh): a heap block.
    auto *owned = static_cast<uint8_t *>(kav_mem_alloc(6 * n1));
    // The scratch list must be given back on this way out too. The entry has not been written yet,
    // so the caller still sees it without a buffer.
    if (owned == nullptr) {
        kav_mem_buf_release(entries);
        return false;
    }
    std::memset(owned, 0, 6 * n1);
    size_t n = 0;
    const size_t cap = 2 * n1 + 4;
    auto push = [&](int32_t x, int32_t y, int32_t opa) {
        if (n < cap) entries[n++] = {x, y, opa};
    };
    if (r == 1) {
        push(0, 0, 180);
    } else {
        // Walks the arc in quarter pixels, with radius 4r, up to the diagonal. Four sub-rows make
        // one pixel row, and rows left incomplete at the end are dropped.
        int32_t x = 4 * r, y = 0, err = 1 - 4 * r;
        int32_t sub[4];
        int32_t k = 0, row = 0;
        while (x >= y + 1) {
            sub[k++] = x;
            if (err < 1) {
                err += 2 * y + 3;
            } else {
                err += 5 + 2 * (y - x);
                x--;
            }
            y++;
            if (k == 4) {
                const int32_t p0 = sub[0] >> 2, p1 = sub[1] >> 2, p2 = sub[2] >> 2, p3 = sub[3] >> 2;
                const int32_t f0 = sub[0] & 3, f1 = sub[1] & 3, f2 = sub[2] & 3, f3 = sub[3] & 3;
                // x >> 2 is the pixel column and x & 3 the quarters filled in it, so a pixel has
                // 16 cells worth 16 each. For radius 10, row 1 has sub 40, 40, 40, 39: column 10
                // gets 0, and column 9 gets 16 * (3 + 12) = 240, the 12 being three sub-rows that
                // fill it entirely.
                if (p0 == p1 && p1 == p2 && p2 == p3) {
                    push(p0, row, 16 * (f0 + f1 + f2 + f3));
                } else if (p0 == p1 && p1 == p2) {
                    push(p0, row, 16 * (f0 + f1 + f2));
                    push(p0 - 1, row, 16 * (f3 + 12));
                } else if (p0 == p1) {
                    push(p0, row, 16 * (f0 + f1));
                    push(p0 - 1, row, 16 * (f2 + f3 + 8));
                } else {
                    push(p0, row, 16 * f0);
                    push(p0 - 1, row, 16 * (f1 + f2 + f3 + 4));
                }
                k = 0;
                row++;
            }
        }
        // Supplies the pixel on the diagonal if the walk did not end on it; 723 / 1024 is close to
        // the cosine of 45 degrees. For radius 16 the product is 11568, so c45 is 11 and f is 304;
        // 304 * 304 >> 15 is 2, and pixel (11, 11) gets 32.
        const int32_t c45 = (r * 723) >> 10, f = (r * 723) & 1023;
        if (n == 0 || entries[n - 1].x != c45 || entries[n - 1].y != c45) {
            const int32_t o = f <= 512 ? (f * f) >> 15 : 15 - (((1024 - f) * (1024 - f)) >> 15);
            push(c45, c45, 16 * o);
        }
        // The other half of the quarter is the first with x and y exchanged, taken backwards. The
        // last entry is left out, because the diagonal pixel is its own mirror image and would be
        // listed twice.
        const size_t half = n;
        for (size_t i = half - 1; i-- > 0;) push(entries[i].y, entries[i].x, entries[i].opa);
    }
    // One block holds three tables: 2 * n1 opacities, then n1 row starts in x and n1 indexes, two
    // bytes apiece. For radius 10, n1 is 11 and the parts begin at bytes 0, 22 and 44 of 66.
    c->buf = owned;
    c->cir_opa = owned;
    c->x_start_on_y = reinterpret_cast<uint16_t *>(owned + 2 * n1);
    c->opa_start_on_y = reinterpret_cast<uint16_t *>(owned + 4 * n1);
    // Entries beyond the tables' room are dropped (never for a well-formed walk).
    const size_t kept = std::min(n, 2 * n1);
    // From radius 820 the mirrored half no longer follows the first in y:
    // put the entries in row order, x falling within a row (the order the
    // apply reads them in; already so for smaller radii).
    std::stable_sort(entries, entries + kept, [](const CircleEntry &a, const CircleEntry &b) {
        return a.y != b.y ? a.y < b.y : a.x > b.x;
    });
    size_t e = 0;
    for (int32_t yy = 0; yy <= r; yy++) {
        while (e < kept && entries[e].y < yy) e++;
        // The index of the row's first entry, which is also the end of the row before it. There
        // are r + 1 rows, so kav_draw_mask_radius can read k + 1 for its last row, r - 1.
        c->opa_start_on_y[yy] = static_cast<uint16_t>(e);
        int32_t minX = INT32_MAX;
        for (size_t j = e; j < kept && entries[j].y == yy; j++) minX = std::min(minX, entries[j].x);
        // From radius 313 a row beside the 45-degree pixel can get no entry;
        // it takes the start of the row below (a hard edge) instead of 0 (a
        // notch cut into the corner).
        if (minX == INT32_MAX) minX = yy > 0 ? c->x_start_on_y[yy - 1] : 0;
        c->x_start_on_y[yy] = static_cast<uint16_t>(minX);
    }
    for (size_t i = 0; i < kept; i++) c->cir_opa[i] = static_cast<KavCGuiOpa_t>(entries[i].opa);
    kav_mem_buf_release(entries);
    c->radius = static_cast<KavCGuiCoord_t>(r);
    return true;
}

// One sixteenth of the radius, held between 1 and 1000: radius 8 gives 1 and radius 160 gives 10.
// Larger circles thus stay cached longer than small ones used equally often.
int32_t lifeOf(int32_t r) { return std::min(1000, std::max(1, r / 16)); }

}  // namespace

bool kav_draw_mask_radius_init(KavCGuiDrawMaskRadiusParam_t *param, const KavCGuiArea_t *rect,
                               KavCGuiCoord_t radius, bool inv) {
    if (param == nullptr || rect == nullptr) return false;
    std::memset(param, 0, sizeof *param);
    const int32_t w = static_cast<int32_t>(rect->x2) - rect->x1 + 1, h = static_cast<int32_t>(rect->y2) - rect->y1 + 1;
    // At most half the shorter side, so opposite corners cannot overlap. A 20 by 10 rectangle with
    // radius 50 gets radius 5.
    int32_t r = std::min<int32_t>(radius, std::min(w, h) / 2);
    if (r < 0) r = 0;
    param->rect = *rect;
    param->radius = static_cast<KavCGuiCoord_t>(r);
    param->outer = inv ? 1 : 0;
    param->dsc.cb = kav_draw_mask_radius;
    param->dsc.type = KAV_DRAW_MASK_TYPE_RADIUS;
    if (r == 0) return true;
    for (KavCGuiDrawMaskCircleCache_t &c : _kav_circle_cache) {
        if (c.buf != nullptr && c.radius == r) {
            // A hit adds a user, which kav_draw_mask_free_param must take off again, and raises
            // the life so that a radius in frequent use is replaced later.
            c.used_cnt++;
            c.life = std::min(1000, c.life + lifeOf(r));
            param->circle = &c;
            return true;
        }
    }
    // Picks the unused entry with the lowest life. An empty entry has life 0 and a filled one at
    // least 1, so empty ones go first.
    KavCGuiDrawMaskCircleCache_t *slot = nullptr;
    for (KavCGuiDrawMaskCircleCache_t &c : _kav_circle_cache)
        if (c.used_cnt == 0 && (slot == nullptr || c.life < slot->life)) slot = &c;
    KavCGuiDrawMaskCircleCache_t *entry = slot;
    // With all entries in use, the tables go into a separate entry for this mask alone, marked
    // below by life -1.
    if (entry == nullptr) {
        entry = static_cast<KavCGuiDrawMaskCircleCache_t *>(kav_mem_alloc(sizeof(KavCGuiDrawMaskCircleCache_t)));
    } else {
        kav_mem_free(entry->buf);
    }
    if (entry != nullptr) {
        // The old buffer is gone, so the entry is cleared before the build. If that fails, its
        // buffer stays null and a later search does not match it.
        std::memset(entry, 0, sizeof *entry);
        if (buildCircle(entry, r)) {
            entry->used_cnt = 1;
            entry->life = slot != nullptr ? lifeOf(r) : -1;
            param->circle = entry;
            return true;
        }
        if (slot == nullptr) kav_mem_free(entry);
    }
    // Without its tables the mask is the plain rectangle.
    param->radius = 0;
    return false;
}

kav_draw_mask_res_t kav_draw_mask_radius(KavCGuiOpa_t *buf, KavCGuiCoord_t abs_x, KavCGuiCoord_t abs_y,
                                         KavCGuiCoord_t len, void *p) {
    const auto *rp = static_cast<const KavCGuiDrawMaskRadiusParam_t *>(p);
    if (buf == nullptr || rp == nullptr || len <= 0) return KAV_DRAW_MASK_RES_FULL_COVER;
    const bool outer = rp->outer != 0;
    const int32_t x1 = rp->rect.x1, x2 = rp->rect.x2, y1 = rp->rect.y1, y2 = rp->rect.y2;
    // A mask without tables, whether from radius 0 or after its circle was released, is handled as
    // a plain rectangle.
    const int32_t r = rp->circle != nullptr ? rp->radius : 0;
    const int32_t y = abs_y, first = abs_x, last = abs_x + len - 1;
    if (y < y1 || y > y2) return outer ? KAV_DRAW_MASK_RES_FULL_COVER : KAV_DRAW_MASK_RES_TRANSPARENT;

    auto clearCols = [&](int32_t from, int32_t to) {  // inclusive, clipped to the run
        from = std::max(from, first);
        to = std::min(to, last);
        if (from <= to) std::memset(buf + (from - first), 0, static_cast<size_t>(to - from + 1));
    };
    // The tables matter just for the top and bottom r rows, and there for runs that touch the
    // outer r columns. Other runs see straight edges and need nothing but clearing.
    const bool cornerRow = r > 0 && (y < y1 + r || y > y2 - r);
    const bool reachesCorner = r > 0 && (first <= x1 + r - 1 || last >= x2 - r + 1);
    if (!cornerRow || !reachesCorner) {
        if (!outer) {
            if (last < x1 || first > x2) return KAV_DRAW_MASK_RES_TRANSPARENT;
            if (first == x1 && last == x2) return KAV_DRAW_MASK_RES_FULL_COVER;
            clearCols(first, x1 - 1);
            clearCols(x2 + 1, last);
            return KAV_DRAW_MASK_RES_CHANGED;
        }
        clearCols(x1, x2);
        return KAV_DRAW_MASK_RES_CHANGED;
    }
    // k counts rows from the straight middle outwards: with y1 0 and r 10, row 9 gives k 0 and row
    // 0 gives k 9. The bottom corners count the same way downwards.
    const int32_t k = y < y1 + r ? r - 1 - (y - y1) : y - (y2 - r) - 1;
    const KavCGuiDrawMaskCircleCache_t *c = rp->circle;
    const int32_t s = c->x_start_on_y[k];
    const int32_t start = c->opa_start_on_y[k];
    const int32_t m = c->opa_start_on_y[k + 1] - start;
    // Table column 0 is the innermost corner column, so the right side counts from x2 - r + 1 and
    // the left is its mirror. In a rectangle of columns 0 to 19 with r 10, row k 1 starts at s 9,
    // and columns 19 and 0 get the opacity 240.
    const int32_t rightBase = x2 - r + 1 + s, leftBase = x1 + r - 1 - s;
    for (int32_t j = 0; j < m; j++) {
        // The row's entries are stored with x falling, so reading from the end moves outwards from
        // s.
        KavCGuiOpa_t v = c->cir_opa[start + m - 1 - j];
        if (outer) v = static_cast<KavCGuiOpa_t>(255 - v);
        const int32_t xr = rightBase + j, xl = leftBase - j;
        if (xr >= first && xr <= last) buf[xr - first] = kav_draw_mask_mix(buf[xr - first], v);
        if (xl >= first && xl <= last && xl != xr) buf[xl - first] = kav_draw_mask_mix(buf[xl - first], v);
    }
    if (!outer) {
        // Beyond the last entry lies the outside of the circle. The far limits mean an open end,
        // and clearCols clips them to the run.
        clearCols(INT32_MIN / 2, leftBase - m);
        clearCols(rightBase + m, INT32_MAX / 2);
    } else {
        // An outer mask hides the inside, so the columns between the two arcs are cleared and
        // those beyond them stay as they are.
        clearCols(leftBase + 1, rightBase - 1);
    }
    return KAV_DRAW_MASK_RES_CHANGED;
}

// ------------------------------------------------------------- fade and map

void kav_draw_mask_fade_init(KavCGuiDrawMaskFadeParam_t *param, const KavCGuiArea_t *coords, KavCGuiOpa_t opa_top,
                             KavCGuiCoord_t y_top, KavCGuiOpa_t opa_bottom, KavCGuiCoord_t y_bottom) {
    if (param == nullptr || coords == nullptr) return;
    std::memset(param, 0, sizeof *param);
    param->coords = *coords;
    param->opa_top = opa_top;
    param->opa_bottom = opa_bottom;
    param->y_top = y_top;
    param->y_bottom = y_bottom;
    param->dsc.cb = kav_draw_mask_fade;
    param->dsc.type = KAV_DRAW_MASK_TYPE_FADE;
}

namespace {
// The run's overlap with [x1, x2]: false when none.
bool overlap(int32_t first, int32_t len, int32_t x1, int32_t x2, int32_t *from, int32_t *to) {
    *from = std::max(first, x1);
    *to = std::min(first + len - 1, x2);
    return *from <= *to;
}
}  // namespace

kav_draw_mask_res_t kav_draw_mask_fade(KavCGuiOpa_t *buf, KavCGuiCoord_t abs_x, KavCGuiCoord_t abs_y,
                                       KavCGuiCoord_t len, void *p) {
    const auto *fp = static_cast<const KavCGuiDrawMaskFadeParam_t *>(p);
    if (buf == nullptr || fp == nullptr || len <= 0) return KAV_DRAW_MASK_RES_FULL_COVER;
    // The fade acts within its own area alone: pixels outside it keep their opacity, unlike those
    // outside a radius mask.
    if (abs_y < fp->coords.y1 || abs_y > fp->coords.y2) return KAV_DRAW_MASK_RES_FULL_COVER;
    int32_t from, to;
    if (!overlap(abs_x, len, fp->coords.x1, fp->coords.x2, &from, &to)) return KAV_DRAW_MASK_RES_FULL_COVER;
    int32_t v;
    // With opacities 0 at y 0 and 255 at y 9, row 5 gives 255 * 5 / 10 = 127. Rows at or beyond
    // either limit take that limit's value, so the division is reached with y_bottom above y_top.
    if (abs_y <= fp->y_top) v = fp->opa_top;
    else if (abs_y >= fp->y_bottom) v = fp->opa_bottom;
    else v = fp->opa_top + (fp->opa_bottom - fp->opa_top) * (abs_y - fp->y_top) / (fp->y_bottom - fp->y_top + 1);
    const KavCGuiOpa_t opa = static_cast<KavCGuiOpa_t>(v);
    for (int32_t x = from; x <= to; x++) buf[x - abs_x] = kav_draw_mask_mix(buf[x - abs_x], opa);
    return KAV_DRAW_MASK_RES_CHANGED;
}

void kav_draw_mask_map_init(KavCGuiDrawMaskMapParam_t *param, const KavCGuiArea_t *coords, const KavCGuiOpa_t *map) {
    if (param == nullptr || coords == nullptr) return;
    std::memset(param, 0, sizeof *param);
    param->coords = *coords;
    // The map is borrowed, not copied, so it must outlive the mask. It holds one opacity per pixel
    // of coords, row after row without padding.
    param->map = map;
    param->dsc.cb = kav_draw_mask_map;
    param->dsc.type = KAV_DRAW_MASK_TYPE_MAP;
}

kav_draw_mask_res_t kav_draw_mask_map(KavCGuiOpa_t *buf, KavCGuiCoord_t abs_x, KavCGuiCoord_t abs_y,
                                      KavCGuiCoord_t len, void *p) {
    const auto *mp = static_cast<const KavCGuiDrawMaskMapParam_t *>(p);
    if (buf == nullptr || mp == nullptr || mp->map == nullptr || len <= 0) return KAV_DRAW_MASK_RES_FULL_COVER;
    if (abs_y < mp->coords.y1 || abs_y > mp->coords.y2) return KAV_DRAW_MASK_RES_FULL_COVER;
    int32_t from, to;
    if (!overlap(abs_x, len, mp->coords.x1, mp->coords.x2, &from, &to)) return KAV_DRAW_MASK_RES_FULL_COVER;
    const int64_t w = static_cast<int64_t>(mp->coords.x2) - mp->coords.x1 + 1;
    // Taking off x1 lets the loop index the row by absolute column. For x1 10, x2 13 and y1 5,
    // pixel (12, 6) reads map[1 * 4 - 10 + 12], which is map[6].
    const KavCGuiOpa_t *row = mp->map + (abs_y - mp->coords.y1) * w - mp->coords.x1;
    for (int32_t x = from; x <= to; x++) buf[x - abs_x] = kav_draw_mask_mix(buf[x - abs_x], row[x]);
    return KAV_DRAW_MASK_RES_CHANGED;
}

// ------------------------------------------------------------- polygon

void kav_draw_mask_polygon_init(KavCGuiDrawMaskPolygonParam_t *param, const KavCGuiPoint_t *points,
                                uint16_t point_cnt) {
    if (param == nullptr) return;
    std::memset(param, 0, sizeof *param);
    // Safe to add whatever happens below: without points every row is transparent.
    param->dsc.cb = kav_draw_mask_polygon;
    param->dsc.type = KAV_DRAW_MASK_TYPE_POLYGON;
    if (points == nullptr || point_cnt == 0) return;
    auto *copy = static_cast<KavCGuiPoint_t *>(kav_mem_alloc(sizeof(KavCGuiPoint_t) * point_cnt));
    if (copy == nullptr) return;
    uint16_t n = 0;
    // Drops a point equal to the next one, and below a last point equal to the first, since the
    // callback closes the outline itself. (0,0), (10,0), (10,0), (5,8), (0,0) is stored as three
    // points.
    for (uint16_t i = 0; i < point_cnt; i++) {
        const KavCGuiPoint_t &pt = points[i];
        if (i + 1 < point_cnt && pt.x == points[i + 1].x && pt.y == points[i + 1].y) continue;
        copy[n++] = pt;
    }
    if (n > 1 && copy[n - 1].x == copy[0].x && copy[n - 1].y == copy[0].y) n--;
    // The copy belongs to the param, so the caller's array may go at once;
    // kav_draw_mask_free_param releases the copy.
    param->points = copy;
    param->point_cnt = n;
}

kav_draw_mask_res_t kav_draw_mask_polygon(KavCGuiOpa_t *buf, KavCGuiCoord_t abs_x, KavCGuiCoord_t abs_y,
                                          KavCGuiCoord_t len, void *p) {
    const auto *pp = static_cast<const KavCGuiDrawMaskPolygonParam_t *>(p);
    if (buf == nullptr || pp == nullptr || len <= 0) return KAV_DRAW_MASK_RES_FULL_COVER;
    const int32_t n = pp->point_cnt;
    if (pp->points == nullptr || n < 2) return KAV_DRAW_MASK_RES_TRANSPARENT;
    const int32_t y = abs_y;
    int32_t down = -1, up = -1, flat = -1;
    // Takes the first edge running down and the first running up through this row, so a row is
    // kept as one span between two edges, as in a convex outline.
    for (int32_t i = 0; i < n; i++) {
        const KavCGuiPoint_t &a = pp->points[i], &b = pp->points[(i + 1) % n];
        if (a.y == b.y) {
            if (a.y == y && flat < 0) flat = i;
            continue;
        }
        // An edge covers its upper row but not its lower one, so a vertex shared by two edges is
        // not counted in both.
        if (y < std::min(a.y, b.y) || y >= std::max(a.y, b.y)) continue;
        if (b.y > a.y && down < 0) down = i;
        if (b.y < a.y && up < 0) up = i;
    }
    if (down < 0 || up < 0) {
        // The lowest row of a flat-bottomed shape has no edge through it. In the square (0,0),
        // (9,0), (9,9), (0,9), row 9 is kept by its flat edge, columns 0 to 9.
        if (flat < 0) return KAV_DRAW_MASK_RES_TRANSPARENT;
        const KavCGuiPoint_t &a = pp->points[flat], &b = pp->points[(flat + 1) % n];
        const int32_t lo = std::min(a.x, b.x), hi = std::max(a.x, b.x);
        const int32_t first = abs_x, last = abs_x + len - 1;
        if (last < lo || first > hi) return KAV_DRAW_MASK_RES_TRANSPARENT;
        if (first >= lo && last <= hi) return KAV_DRAW_MASK_RES_FULL_COVER;
        for (int32_t x = first; x <= last; x++)
            if (x < lo || x > hi) buf[x - first] = 0;
        return KAV_DRAW_MASK_RES_CHANGED;
    }
    // The edge further left at this row keeps its right side, the other its left.
    auto xAt = [&](int32_t i) {
        // The numerator of the edge's x at the middle of the row, with den as the denominator.
        // From (0,0) to (10,10), row 2 gives 10 * 5 = 50 over 20, which is 2.5.
        const KavCGuiPoint_t &a = pp->points[i], &b = pp->points[(i + 1) % n];
        return static_cast<int64_t>(a.x) * 2 * (b.y - a.y) + static_cast<int64_t>(b.x - a.x) * (2 * (y - a.y) + 1);
    };
    auto den = [&](int32_t i) { return 2 * static_cast<int64_t>(pp->points[(i + 1) % n].y - pp->points[i].y); };
    // Compare a/da with b/db without dividing (denominators of either sign).
    const int64_t ln = xAt(down) * den(up), rn = xAt(up) * den(down);
    // den is positive for the downward edge and negative for the upward one, so multiplying across
    // turns the comparison round.
    const bool downIsLeft = (den(down) * den(up) > 0) ? ln < rn : ln > rn;
    const int32_t left = downIsLeft ? down : up, right = downIsLeft ? up : down;
    KavCGuiDrawMaskLineParam_t lm, rm;
    const KavCGuiPoint_t &la = pp->points[left], &lb = pp->points[(left + 1) % n];
    const KavCGuiPoint_t &ra = pp->points[right], &rb = pp->points[(right + 1) % n];
    // The two line masks live on the stack and skip the table; they acquire nothing, so there is
    // nothing to free. Their init sorts the end points, so the direction of an edge has no effect
    // on the side kept.
    kav_draw_mask_line_points_init(&lm, la.x, la.y, lb.x, lb.y, KAV_DRAW_MASK_LINE_SIDE_RIGHT);
    kav_draw_mask_line_points_init(&rm, ra.x, ra.y, rb.x, rb.y, KAV_DRAW_MASK_LINE_SIDE_LEFT);
    const kav_draw_mask_res_t r1 = kav_draw_mask_line(buf, abs_x, abs_y, len, &lm);
    if (r1 == KAV_DRAW_MASK_RES_TRANSPARENT) return r1;
    // The second line works on the buffer the first has already cut, which leaves the part between
    // both.
    const kav_draw_mask_res_t r2 = kav_draw_mask_line(buf, abs_x, abs_y, len, &rm);
    if (r2 == KAV_DRAW_MASK_RES_TRANSPARENT) return r2;
    return (r1 == KAV_DRAW_MASK_RES_CHANGED || r2 == KAV_DRAW_MASK_RES_CHANGED) ? KAV_DRAW_MASK_RES_CHANGED
                                                                                : KAV_DRAW_MASK_RES_FULL_COVER;
}
