// kavCGui/util/KavCGuiArea.h
#pragma once
#include <cstdint>

// Coordinates, points and inclusive areas in absolute display pixels, and the
// small area operations that layout, hit testing, invalidation and drawing
// run in their inner loops. Coordinate arithmetic wraps at 16 bits, as the
// stored type does; halves truncate toward zero.

// Plain coordinates and sizes stay within -8191..8191. Values whose bits 13
// and 14 read 0 and 1 are special: percentages (-1000..1000) and
// KAV_SIZE_CONTENT, which only styles carry and layout resolves.
typedef int16_t KavCGuiCoord_t;

enum : int16_t {
    KAV_COORD_MAX = 8191,
    KAV_COORD_MIN = -8191,
    KAV_SIZE_CONTENT = 0x27D1,
};

// Percentage p in -1000..1000 as a special coordinate (-p is 0x2000 | (1000 + p)).
constexpr KavCGuiCoord_t kav_pct(int32_t p) {
    return static_cast<KavCGuiCoord_t>(p < 0 ? (0x2000 | (1000 - p)) : (0x2000 | p));
}
constexpr bool kav_coord_is_spec(KavCGuiCoord_t c) { return (static_cast<uint16_t>(c) & 0x6000u) == 0x2000u; }
// True for the percentage encodings only (not for KAV_SIZE_CONTENT).
constexpr bool kav_coord_is_pct(KavCGuiCoord_t c) {
    return kav_coord_is_spec(c) && (static_cast<uint16_t>(c) & 0x9FFFu) <= 2000u;
}
// The percentage of a percentage coordinate.
constexpr int32_t kav_coord_get_pct(KavCGuiCoord_t c) {
    const int32_t v = static_cast<int32_t>(static_cast<uint16_t>(c) & 0x9FFFu);
    return v > 1000 ? 1000 - v : v;
}

typedef struct KavCGuiPoint_t {
    KavCGuiCoord_t x;
    KavCGuiCoord_t y;
} KavCGuiPoint_t;

// Inclusive: width = x2 - x1 + 1. x2 < x1 or y2 < y1 is empty.
typedef struct KavCGuiArea_t {
    KavCGuiCoord_t x1;
    KavCGuiCoord_t y1;
    KavCGuiCoord_t x2;
    KavCGuiCoord_t y2;
} KavCGuiArea_t;

typedef uint8_t KavCGuiAlign_t;
enum : uint8_t {
    KAV_ALIGN_DEFAULT = 0,
    KAV_ALIGN_TOP_LEFT = 1,
    KAV_ALIGN_TOP_MID = 2,
    KAV_ALIGN_TOP_RIGHT = 3,
    KAV_ALIGN_BOTTOM_LEFT = 4,
    KAV_ALIGN_BOTTOM_MID = 5,
    KAV_ALIGN_BOTTOM_RIGHT = 6,
    KAV_ALIGN_LEFT_MID = 7,
    KAV_ALIGN_RIGHT_MID = 8,
    KAV_ALIGN_CENTER = 9,
    KAV_ALIGN_OUT_TOP_LEFT = 10,
    KAV_ALIGN_OUT_TOP_MID = 11,
    KAV_ALIGN_OUT_TOP_RIGHT = 12,
    KAV_ALIGN_OUT_BOTTOM_LEFT = 13,
    KAV_ALIGN_OUT_BOTTOM_MID = 14,
    KAV_ALIGN_OUT_BOTTOM_RIGHT = 15,
    KAV_ALIGN_OUT_LEFT_TOP = 16,
    KAV_ALIGN_OUT_LEFT_MID = 17,
    KAV_ALIGN_OUT_LEFT_BOTTOM = 18,
    KAV_ALIGN_OUT_RIGHT_TOP = 19,
    KAV_ALIGN_OUT_RIGHT_MID = 20,
    KAV_ALIGN_OUT_RIGHT_BOTTOM = 21,
};

// 16-bit wrapping sum, the coordinate arithmetic everything here uses.
constexpr KavCGuiCoord_t kav_coord_add(int32_t a, int32_t b) {
    return static_cast<KavCGuiCoord_t>(static_cast<uint16_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)));
}

inline void kav_area_set(KavCGuiArea_t *a, KavCGuiCoord_t x1, KavCGuiCoord_t y1, KavCGuiCoord_t x2,
                         KavCGuiCoord_t y2) {
    a->x1 = x1;
    a->y1 = y1;
    a->x2 = x2;
    a->y2 = y2;
}
inline KavCGuiCoord_t kav_area_get_width(const KavCGuiArea_t *a) { return kav_coord_add(a->x2 - a->x1, 1); }
inline KavCGuiCoord_t kav_area_get_height(const KavCGuiArea_t *a) { return kav_coord_add(a->y2 - a->y1, 1); }
inline void kav_area_set_width(KavCGuiArea_t *a, KavCGuiCoord_t w) { a->x2 = kav_coord_add(a->x1 + w, -1); }
inline void kav_area_set_height(KavCGuiArea_t *a, KavCGuiCoord_t h) { a->y2 = kav_coord_add(a->y1 + h, -1); }

// Pixel count; 0 for an empty area (a negative width or height counts no pixels).
uint32_t kav_area_get_size(const KavCGuiArea_t *a);
void _kav_area_set_pos(KavCGuiArea_t *a, KavCGuiCoord_t x, KavCGuiCoord_t y);
void kav_area_increase(KavCGuiArea_t *a, KavCGuiCoord_t w_extra, KavCGuiCoord_t h_extra);
void kav_area_move(KavCGuiArea_t *a, KavCGuiCoord_t dx, KavCGuiCoord_t dy);

// res may be a or b. res is written even when the result is empty.
bool _kav_area_intersect(KavCGuiArea_t *res, const KavCGuiArea_t *a, const KavCGuiArea_t *b);
void _kav_area_join(KavCGuiArea_t *res, const KavCGuiArea_t *a, const KavCGuiArea_t *b);
bool _kav_area_is_on(const KavCGuiArea_t *a, const KavCGuiArea_t *b);  // false when either is empty
bool _kav_area_is_equal(const KavCGuiArea_t *a, const KavCGuiArea_t *b);

// Tests against an area whose corners are rounded with `radius` (limited to
// half the shorter side); integer arithmetic only.
bool _kav_area_is_point_on(const KavCGuiArea_t *a, const KavCGuiPoint_t *p, KavCGuiCoord_t radius);
bool _kav_area_is_in(const KavCGuiArea_t *inner, const KavCGuiArea_t *holder, KavCGuiCoord_t radius);
bool _kav_area_is_out(const KavCGuiArea_t *area, const KavCGuiArea_t *holder, KavCGuiCoord_t radius);

// Moves to_align next to or inside base, keeping its size; alignments above
// 21 act as TOP_LEFT.
void kav_area_align(const KavCGuiArea_t *base, KavCGuiArea_t *to_align, KavCGuiAlign_t align, KavCGuiCoord_t ofs_x,
                    KavCGuiCoord_t ofs_y);
