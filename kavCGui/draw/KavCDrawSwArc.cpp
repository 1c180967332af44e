// kavCGui/draw/KavCDrawSwArc.cpp
#include "kavCGui/draw/KavCDrawSwArc.h"

#include "kavCGui/draw/KavCDrawMask.h"
#include "kavCGui/draw/KavCDrawRect.h"
#include "kavCGui/util/KavCGui_Math.h"

#include <climits>
#include <cstring>
#include <initializer_list>

namespace {

#if defined(KAV_TEST_HOOKS)
bool gForceOneCall = false;
#else
constexpr bool gForceOneCall = false;
#endif

KavCGuiCoord_t c16(int32_t v) { return static_cast<KavCGuiCoord_t>(v); }
KavCGuiArea_t makeArea(int32_t x1, int32_t y1, int32_t x2, int32_t y2) { return {c16(x1), c16(y1), c16(x2), c16(y2)}; }

int32_t sinOf(int32_t a) { return kav_trigo_sin(static_cast<int16_t>(a % 360)); }
// (value * length) >> 15 with an arithmetic shift.
int32_t ofs(int32_t trig, int32_t len) { return (trig * len) >> 15; }

// Draws the fill over the square A with the clip narrowed to `box`: every
// piece paints exactly what one call over A paints there, an image source
// placed on A included.
void drawPiece(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawRectDsc_t &fill, const KavCGuiArea_t &a,
               const KavCGuiArea_t &box) {
    KavCGuiArea_t clip;
    if (!_kav_area_intersect(&clip, &box, ctx->clip_area)) return;
    const KavCGuiArea_t *saved = ctx->clip_area;
    ctx->clip_area = &clip;
    kav_draw_rect(ctx, &fill, &a);
    ctx->clip_area = saved;
}

// The box of the ring piece from angle a1 to a2 (both within quadrant q,
// a1 <= a2): the end points on the inner and outer radius, grown by two
// pixels for the anti-aliased edges, and kept inside the quadrant so that no
// pixel is painted twice.
KavCGuiArea_t quadrantBox(int32_t q, int32_t a1, int32_t a2, int32_t cx, int32_t cy, int32_t r, int32_t ri) {
    int32_t x1 = INT32_MAX, y1 = INT32_MAX, x2 = INT32_MIN, y2 = INT32_MIN;
    for (const int32_t ang : {a1, a2})
        for (const int32_t len : {ri, r}) {
            const int32_t x = cx + ofs(sinOf(ang + 90), len), y = cy + ofs(sinOf(ang), len);
            if (x < x1) x1 = x;
            if (x > x2) x2 = x;
            if (y < y1) y1 = y;
            if (y > y2) y2 = y;
        }
    x1 -= 2, y1 -= 2, x2 += 2, y2 += 2;
    const bool right = q == 0 || q == 3, below = q == 0 || q == 1;
    if (right && x1 < cx) x1 = cx;
    if (!right && x2 > cx - 1) x2 = cx - 1;
    if (below && y1 < cy) y1 = cy;
    if (!below && y2 > cy - 1) y2 = cy - 1;
    return makeArea(x1, y1, x2, y2);
}

// A quadrant the arc passes over entirely lies wholly inside the sector:
// its box is drawn with the angle mask (the last one registered, in slot
// angleId) set aside, which saves cutting every row by it.
void drawQuadrants(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawRectDsc_t &fill, const KavCGuiArea_t &a, int32_t cx,
                   int32_t cy, int32_t r, int32_t ri, int32_t s, int32_t e, KavCGuiDrawMaskAngleParam_t *angleMask,
                   int16_t angleId) {
    const int32_t qs = s / 90, qe = e / 90;
    auto piece = [&](int32_t q, int32_t a1, int32_t a2) { drawPiece(ctx, fill, a, quadrantBox(q, a1, a2, cx, cy, r, ri)); };
    auto whole = [&](int32_t q) {
        const bool lastSlot = angleId == static_cast<int16_t>(kav_draw_mask_get_cnt() - 1);
        if (!lastSlot) {
            piece(q, q * 90, q * 90 + 90);
            return;
        }
        kav_draw_mask_remove_id(angleId);
        piece(q, q * 90, q * 90 + 90);
        kav_draw_mask_add(angleMask, nullptr);  // back into the slot it left
    };
    if (qs == qe && s < e) {
        piece(qs, s, e);
        return;
    }
    // Start and end in one quadrant the other way round: the arc passes the
    // three others and both ends of this one, which is drawn whole.
    if (qs == qe) {
        for (int32_t q = 0; q < 4; q++) {
            if (q == qs) piece(q, q * 90, q * 90 + 90);
            else whole(q);
        }
        return;
    }
    piece(qs, s, qs * 90 + 90);
    for (int32_t q = (qs + 1) % 4; q != qe; q = (q + 1) % 4) whole(q);
    piece(qe, qe * 90, e);
}

void drawRoundEnd(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawRectDsc_t &fill, const KavCGuiArea_t &a, int32_t angle,
                  int32_t cx, int32_t cy, int32_t r, int32_t w) {
    KavCGuiArea_t cap;
    get_rounded_area(static_cast<int16_t>(angle), c16(r), static_cast<uint8_t>(w & 0xFF), &cap);
    cap = makeArea(cap.x1 + cx, cap.y1 + cy, cap.x2 + cx, cap.y2 + cy);
    KavCGuiArea_t clip;
    if (!_kav_area_intersect(&clip, &cap, ctx->clip_area)) return;
    KavCGuiDrawMaskRadiusParam_t disc;
    kav_draw_mask_radius_init(&disc, &cap, 0x7FFF, false);
    const int16_t id = kav_draw_mask_add(&disc, nullptr);
    if (id >= 0) {
        const KavCGuiArea_t *saved = ctx->clip_area;
        ctx->clip_area = &clip;
        kav_draw_rect(ctx, &fill, &a);
        ctx->clip_area = saved;
        kav_draw_mask_remove_id(id);
    }
    kav_draw_mask_free_param(&disc);
}

}  // namespace

#if defined(KAV_TEST_HOOKS)
void _kav_draw_sw_arc_force_one_call(bool force) { gForceOneCall = force; }
#endif

void get_rounded_area(int16_t angle, KavCGuiCoord_t radius, uint8_t width, KavCGuiArea_t *res) {
    if (res == nullptr) return;
    const int32_t g = (width >> 1) & 127, d = (width & 1) == 0 ? 1 : 0, m = radius - g;
    auto axis = [&](int32_t trig, KavCGuiCoord_t *lo, KavCGuiCoord_t *hi) {
        const int32_t p = m * trig;
        if (p < 128) {
            const int32_t c = ((p >> 7) + 127) >> 8;
            *lo = c16(c - g);
            *hi = c16(c + g - d);
        } else {
            const int32_t c = ((p >> 7) - 127) >> 8;
            *lo = c16(c - g + d);
            *hi = c16(c + g);
        }
    };
    axis(kav_trigo_sin(static_cast<int16_t>(90 - angle)), &res->x1, &res->x2);
    axis(kav_trigo_sin(angle), &res->y1, &res->y2);
}

void kav_draw_sw_arc(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawArcDsc_t *dsc, const KavCGuiPoint_t *center,
                     uint16_t radius, uint16_t start_angle, uint16_t end_angle) {
    if (ctx == nullptr || dsc == nullptr || center == nullptr || ctx->clip_area == nullptr) return;
    if (dsc->opa <= KAV_OPA_MIN || dsc->width <= 0 || start_angle == end_angle) return;
    const int32_t r = radius;
    const int32_t w = dsc->width > r ? r : dsc->width;
    const int32_t cx = center->x, cy = center->y;
    // The anti-aliased corners of the sector may reach a pixel past the area
    // an arc invalidates; drawing there would leave a trace the next refresh
    // does not clean, so the arc stays inside its area.
    const bool full = end_angle == start_angle + 360 || start_angle == end_angle + 360;
    KavCGuiArea_t reach, clip;
    if (full) reach = makeArea(cx - r, cy - r, cx + r, cy + r);
    else kav_draw_arc_get_area(c16(cx), c16(cy), radius, start_angle, end_angle, c16(w), dsc->rounded, &reach);
    if (!_kav_area_intersect(&clip, &reach, ctx->clip_area)) return;
    const KavCGuiArea_t *savedClip = ctx->clip_area;
    ctx->clip_area = &clip;

    KavCGuiDrawRectDsc_t fill;
    kav_draw_rect_dsc_init(&fill);
    fill.blend_mode = dsc->blend_mode;
    if (dsc->img_src != nullptr) {
        fill.bg_opa = 0;
        fill.bg_img_src = dsc->img_src;
        fill.bg_img_opa = dsc->opa;
    } else {
        fill.bg_color = dsc->color;
        fill.bg_opa = dsc->opa;
    }

    const KavCGuiArea_t a = makeArea(cx - r, cy - r, cx + r - 1, cy + r - 1);
    const KavCGuiArea_t inner = makeArea(a.x1 + w, a.y1 + w, a.x2 - w, a.y2 - w);
    KavCGuiDrawMaskRadiusParam_t outerMask, innerMask;
    KavCGuiDrawMaskAngleParam_t angleMask;
    int16_t ids[3] = {-1, -1, -1};
    int n = 0;
    kav_draw_mask_radius_init(&outerMask, &a, 0x7FFF, false);
    ids[n++] = kav_draw_mask_add(&outerMask, nullptr);
    const bool hole = inner.x1 <= inner.x2 && inner.y1 <= inner.y2;
    if (hole) {
        kav_draw_mask_radius_init(&innerMask, &inner, 0x7FFF, true);
        ids[n++] = kav_draw_mask_add(&innerMask, nullptr);
    }
    int32_t s = start_angle, e = end_angle;
    while (s >= 360) s -= 360;
    while (e >= 360) e -= 360;
    if (!full) {
        kav_draw_mask_angle_init(&angleMask, c16(cx), c16(cy), c16(s), c16(e));
        ids[n++] = kav_draw_mask_add(&angleMask, nullptr);
    }
    // A mask the table had no room for would let the square be filled whole.
    bool allMasks = true;
    for (int k = 0; k < n; k++) allMasks = allMasks && ids[k] >= 0;

    if (allMasks) {
        if (full) {
            KavCGuiDrawRectDsc_t round = fill;
            round.radius = 0x7FFF;
            kav_draw_rect(ctx, &round, &a);
        } else {
            const int32_t gap = s < e ? s - e + 360 : s - e;
            if (gap < 61 || r < 11 || gForceOneCall) kav_draw_rect(ctx, &fill, &a);
            else drawQuadrants(ctx, fill, a, cx, cy, r, r - w, s, e, &angleMask, ids[n - 1]);
        }
    }
    for (int k = n - 1; k >= 0; k--)
        if (ids[k] >= 0) kav_draw_mask_remove_id(ids[k]);
    kav_draw_mask_free_param(&outerMask);
    if (hole) kav_draw_mask_free_param(&innerMask);
    if (!full) kav_draw_mask_free_param(&angleMask);
    if (!full && allMasks && dsc->rounded) {
        drawRoundEnd(ctx, fill, a, s, cx, cy, r, w);
        drawRoundEnd(ctx, fill, a, e, cx, cy, r, w);
    }
    ctx->clip_area = savedClip;
}
