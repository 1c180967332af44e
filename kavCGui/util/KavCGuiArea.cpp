// kavCGui/util/KavCGuiArea.cpp
#include "kavCGui/util/KavCGuiArea.h"

#include <algorithm>

// Width and height are tested before the unsigned product, where a negative side would turn into a
// huge count.
uint32_t kav_area_get_size(const KavCGuiArea_t *a) {
    const int32_t w = kav_area_get_width(a);
    const int32_t h = kav_area_get_height(a);
    if (w <= 0 || h <= 0) return 0;
    return static_cast<uint32_t>(w) * static_cast<uint32_t>(h);
}

void _kav_area_set_pos(KavCGuiArea_t *a, KavCGuiCoord_t x, KavCGuiCoord_t y) {
    // The size is read before the corner moves, since it is derived from both corners.
    const KavCGuiCoord_t w = kav_area_get_width(a);
    const KavCGuiCoord_t h = kav_area_get_height(a);
    a->x1 = x;
    a->y1 = y;
    kav_area_set_width(a, w);
    kav_area_set_height(a, h);
}

// The extra goes on both sides: 10..19 with w_extra 2 becomes 8..21, so the width grows from 10 to
// 14. Negative extras shrink the area and can leave it empty.
void kav_area_increase(KavCGuiArea_t *a, KavCGuiCoord_t w_extra, KavCGuiCoord_t h_extra) {
    a->x1 = kav_coord_add(a->x1, -w_extra);
    a->x2 = kav_coord_add(a->x2, w_extra);
    a->y1 = kav_coord_add(a->y1, -h_extra);
    a->y2 = kav_coord_add(a->y2, h_extra);
}

void kav_area_move(KavCGuiArea_t *a, KavCGuiCoord_t dx, KavCGuiCoord_t dy) {
    a->x1 = kav_coord_add(a->x1, dx);
    a->x2 = kav_coord_add(a->x2, dx);
    a->y1 = kav_coord_add(a->y1, dy);
    a->y2 = kav_coord_add(a->y2, dy);
}

// The result is built in `r` first because `res` may be one of the inputs. Ends are inclusive, so
// areas that share one column still intersect in a strip one pixel wide.
bool _kav_area_intersect(KavCGuiArea_t *res, const KavCGuiArea_t *a, const KavCGuiArea_t *b) {
    const KavCGuiArea_t r{std::max(a->x1, b->x1), std::max(a->y1, b->y1), std::min(a->x2, b->x2),
                          std::min(a->y2, b->y2)};
    *res = r;
    return r.x1 <= r.x2 && r.y1 <= r.y2;
}

// An empty input is not skipped: its coordinates still take part in the minimum and maximum.
void _kav_area_join(KavCGuiArea_t *res, const KavCGuiArea_t *a, const KavCGuiArea_t *b) {
    const KavCGuiArea_t r{std::min(a->x1, b->x1), std::min(a->y1, b->y1), std::max(a->x2, b->x2),
                          std::max(a->y2, b->y2)};
    *res = r;
}

bool _kav_area_is_on(const KavCGuiArea_t *a, const KavCGuiArea_t *b) {
    // An empty area has no pixel to share, whatever its coordinates span.
    if (a->x2 < a->x1 || a->y2 < a->y1 || b->x2 < b->x1 || b->y2 < b->y1) return false;
    // Areas are apart only if one starts after the other ends: 0..9 and 9..20 share column 9,
    // while 0..9 and 10..20 share nothing.
    return !(a->x1 > b->x2 || b->x1 > a->x2 || a->y1 > b->y2 || b->y1 > a->y2);
}

// Compares coordinates, not pixels, so two empty areas with different corners are unequal.
bool _kav_area_is_equal(const KavCGuiArea_t *a, const KavCGuiArea_t *b) {
    return a->x1 == b->x1 && a->x2 == b->x2 && a->y1 == b->y1 && a->y2 == b->y2;
}

namespace {

// Inside the corner square [x1, x2] x [y1, y2]?
bool areaCornerHolds(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const KavCGuiPoint_t *p) {
    return p->x >= x1 && p->x <= x2 && p->y >= y1 && p->y <= y2;
}

// Compares squared distances, which needs no root; a point exactly on the circle is inside.
bool areaWithinCircle(int32_t cx, int32_t cy, int32_t r, const KavCGuiPoint_t *p) {
    const int32_t dx = p->x - cx;
    const int32_t dy = p->y - cy;
    return dx * dx + dy * dy <= r * r;
}

}  // namespace

bool _kav_area_is_point_on(const KavCGuiArea_t *a, const KavCGuiPoint_t *p, KavCGuiCoord_t radius) {
    if (p->x < a->x1 || p->x > a->x2 || p->y < a->y1 || p->y > a->y2) return false;
    // A radius of 0 or less means square corners, and the bounding box test above has already
    // settled it.
    if (radius < 1) return true;
    const KavCGuiCoord_t w = kav_area_get_width(a);
    const KavCGuiCoord_t h = kav_area_get_height(a);
    // Limited to half the shorter side, so that opposite corner circles do not cross.
    const int32_t r = std::min({static_cast<int32_t>(radius), w / 2, h / 2});
    // These four lines carry the centres of the corner circles. In 0..99 by 0..99 with radius 10
    // the first centre is (10, 10): point (3, 3) has 49 + 49 = 98 <= 100 and is inside, (2, 2) has
    // 128 and is outside.
    const int32_t left = kav_coord_add(a->x1, r);
    const int32_t right = kav_coord_add(a->x2, -r);
    const int32_t top = kav_coord_add(a->y1, r);
    const int32_t bottom = kav_coord_add(a->y2, -r);
    if (areaCornerHolds(a->x1, a->y1, left, top, p)) return areaWithinCircle(left, top, r, p);
    if (areaCornerHolds(a->x1, bottom, left, a->y2, p)) return areaWithinCircle(left, bottom, r, p);
    if (areaCornerHolds(right, bottom, a->x2, a->y2, p)) return areaWithinCircle(right, bottom, r, p);
    if (areaCornerHolds(right, a->y1, a->x2, top, p)) return areaWithinCircle(right, top, r, p);
    // Outside the corner squares the rounded area equals the plain one.
    return true;
}

// A rounded area is convex, so once the plain box test passes, checking the four corners of
// `inner` is enough.
bool _kav_area_is_in(const KavCGuiArea_t *inner, const KavCGuiArea_t *holder, KavCGuiCoord_t radius) {
    if (inner->x1 < holder->x1 || inner->y1 < holder->y1 || inner->x2 > holder->x2 || inner->y2 > holder->y2)
        return false;
    if (radius == 0) return true;
    const KavCGuiPoint_t corners[4] = {
        {inner->x1, inner->y1}, {inner->x2, inner->y1}, {inner->x1, inner->y2}, {inner->x2, inner->y2}};
    for (const KavCGuiPoint_t &c : corners)
        if (!_kav_area_is_point_on(holder, &c, radius)) return false;
    return true;
}

bool _kav_area_is_out(const KavCGuiArea_t *area, const KavCGuiArea_t *holder, KavCGuiCoord_t radius) {
    // Apart from the bounding box, rounding does not matter, as it only removes pixels from
    // `holder`.
    if (area->x2 < holder->x1 || area->y2 < holder->y1 || area->x1 > holder->x2 || area->y1 > holder->y2)
        return true;
    if (radius == 0) return false;
    const KavCGuiPoint_t corners[4] = {
        {area->x1, area->y1}, {area->x2, area->y1}, {area->x1, area->y2}, {area->x2, area->y2}};
    for (const KavCGuiPoint_t &c : corners)
        if (_kav_area_is_point_on(holder, &c, radius)) return false;
    return true;
}

void kav_area_align(const KavCGuiArea_t *base, KavCGuiArea_t *to_align, KavCGuiAlign_t align, KavCGuiCoord_t ofs_x,
                    KavCGuiCoord_t ofs_y) {
    const int32_t bw = kav_area_get_width(base);
    const int32_t bh = kav_area_get_height(base);
    // Read before to_align is moved, then used at the end to restore its size.
    const KavCGuiCoord_t w = kav_area_get_width(to_align);
    const KavCGuiCoord_t h = kav_area_get_height(to_align);
    // Each half is truncated on its own: widths 100 and 51 give 50 - 25 = 25, where halving the
    // difference of 49 would give 24.
    const int32_t midX = bw / 2 - w / 2;
    const int32_t midY = bh / 2 - h / 2;
    // Zero offsets mean base's top left corner, so each case sets only the axis that differs.
    int32_t dx = 0;
    int32_t dy = 0;
    switch (align) {
        case KAV_ALIGN_TOP_MID: dx = midX; break;
        case KAV_ALIGN_TOP_RIGHT: dx = bw - w; break;
        case KAV_ALIGN_BOTTOM_LEFT: dy = bh - h; break;
        case KAV_ALIGN_BOTTOM_MID: dx = midX; dy = bh - h; break;
        case KAV_ALIGN_BOTTOM_RIGHT: dx = bw - w; dy = bh - h; break;
        case KAV_ALIGN_LEFT_MID: dy = midY; break;
        case KAV_ALIGN_RIGHT_MID: dx = bw - w; dy = midY; break;
        case KAV_ALIGN_CENTER: dx = midX; dy = midY; break;
        // The outside cases leave no gap and no overlap: -h puts the last row just above base, and
        // bh puts the first row just below it.
        case KAV_ALIGN_OUT_TOP_LEFT: dy = -h; break;
        case KAV_ALIGN_OUT_TOP_MID: dx = midX; dy = -h; break;
        case KAV_ALIGN_OUT_TOP_RIGHT: dx = bw - w; dy = -h; break;
        case KAV_ALIGN_OUT_BOTTOM_LEFT: dy = bh; break;
        case KAV_ALIGN_OUT_BOTTOM_MID: dx = midX; dy = bh; break;
        case KAV_ALIGN_OUT_BOTTOM_RIGHT: dx = bw - w; dy = bh; break;
        case KAV_ALIGN_OUT_LEFT_TOP: dx = -w; break;
        case KAV_ALIGN_OUT_LEFT_MID: dx = -w; dy = midY; break;
        case KAV_ALIGN_OUT_LEFT_BOTTOM: dx = -w; dy = bh - h; break;
        case KAV_ALIGN_OUT_RIGHT_TOP: dx = bw; break;
        case KAV_ALIGN_OUT_RIGHT_MID: dx = bw; dy = midY; break;
        case KAV_ALIGN_OUT_RIGHT_BOTTOM: dx = bw; dy = bh - h; break;
        default: break;  // DEFAULT, TOP_LEFT and unknown values
    }
    // The offsets are added after alignment, with the same 16-bit wrap. For BOTTOM_RIGHT with base
    // 0..99 and width 20, x1 is 80 and x2 then becomes 99.
    to_align->x1 = kav_coord_add(kav_coord_add(base->x1, dx), ofs_x);
    to_align->y1 = kav_coord_add(kav_coord_add(base->y1, dy), ofs_y);
    kav_area_set_width(to_align, w);
    kav_area_set_height(to_align, h);
}
