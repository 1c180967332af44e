// kavCGui/draw/KavCDrawArc.cpp
#include "kavCGui/draw/KavCDrawArc.h"

#include "kavCGui/util/KavCGui_Math.h"

#include <cstring>

// Fills arc descriptors with defaults, forwards arcs to the draw context and works out the box an
// arc can touch. The box needs no context: it is built from integer sines, as offsets from the
// centre on the outer and inner radius. The angles come from the arguments, not from the
// descriptor's own angle fields.
void kav_draw_arc_dsc_init(KavCGuiDrawArcDsc_t *dsc) {
    if (dsc == nullptr) return;
    std::memset(dsc, 0, sizeof *dsc);
    dsc->color.full = 0xFF000000u;
    dsc->width = 1;
    dsc->opa = KAV_OPA_COVER;
}

void kav_draw_arc(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawArcDsc_t *dsc, const KavCGuiPoint_t *center,
                  uint16_t radius, uint16_t start_angle, uint16_t end_angle) {
    if (ctx == nullptr || dsc == nullptr || center == nullptr) return;
    // Equal angles mean no arc, so a full circle has to come as two different angles, such as 0
    // and 360.
    if (dsc->opa <= KAV_OPA_MIN || dsc->width == 0 || start_angle == end_angle) return;
    if (ctx->draw_arc != nullptr) ctx->draw_arc(ctx, dsc, center, radius, start_angle, end_angle);
}

namespace {

// R * sin(a) with the table's 15-bit scale, shifted arithmetically.
int32_t rsin(int32_t r, int32_t a) { return (r * kav_trigo_sin(static_cast<int16_t>(a))) >> KAV_TRIGO_SHIFT; }
int32_t rcos(int32_t r, int32_t a) { return rsin(r, a + 90); }

}  // namespace

void kav_draw_arc_get_area(KavCGuiCoord_t x, KavCGuiCoord_t y, uint16_t radius, uint16_t start_angle,
                           uint16_t end_angle, KavCGuiCoord_t w, bool rounded, KavCGuiArea_t *area) {
    if (area == nullptr) return;
    const int32_t r = radius, ri = r - w, e = rounded ? w / 2 + 1 : 0;
    int32_t x1 = x - r, y1 = y - r, x2 = x + r, y2 = y + r;  // the full box
    // Takes left, top, right and bottom as offsets from the centre and widens them by e for round
    // ends; width 10 gives e = 6.
    const auto set = [&](int32_t a, int32_t b, int32_t c, int32_t d) {
        x1 = x - e + a;
        y1 = y - e + b;
        x2 = x + e + c;
        y2 = y + e + d;
    };
    if (static_cast<int32_t>(end_angle) != static_cast<int32_t>(start_angle) + 360) {
        // Exactly 360 is kept, so a quadrant number can be 4 as well as 0 to 3.
        const int32_t s = start_angle > 360 ? start_angle - 360 : start_angle;
        const int32_t t = end_angle > 360 ? end_angle - 360 : end_angle;
        const int32_t qs = s / 90, qt = t / 90;
        // For 30 to 60 degrees, radius 100 and width 10, the offsets are about 45, 45, 86 and 86:
        // the inner edge bounds left and top, the outer one right and bottom.
        if (qs == 0 && qt == 0 && t >= s) {
            set(rcos(ri, t), rsin(ri, s), rcos(r, s), rsin(r, t));
        } else if (qs == 1 && qt == 1 && t >= s) {
            set(rcos(r, t), rsin(ri, t), rcos(ri, s), rsin(r, s));
        } else if (qs == 2 && qt == 2 && t >= s) {
            set(rcos(r, s), rsin(r, t), rcos(ri, t), rsin(ri, s));
        } else if ((qs == 3 && (qt == 3 || qt == 4) && t >= s) || (s == 360 && t == 360)) {
            set(rcos(ri, s), rsin(r, s), rcos(r, t), rsin(ri, t));
        } else if (qs == 0 && qt == 1) {
            // The arc passes 90 degrees, so its bottom is the full radius; the end with the
            // smaller sine sets the top.
            const int32_t a = kav_trigo_sin(static_cast<int16_t>(s)) < kav_trigo_sin(static_cast<int16_t>(t)) ? s : t;
            set(rcos(r, t), rsin(ri, a), rcos(r, s), r);
        } else if (qs == 1 && qt == 2) {
            const int32_t a = kav_trigo_cos(static_cast<int16_t>(s)) > kav_trigo_cos(static_cast<int16_t>(t)) ? s : t;
            set(-r, rsin(r, t), rcos(ri, a), rsin(r, s));
        } else if (qs == 2 && (qt == 3 || qt == 4)) {
            const int32_t rs = rsin(ri, s), rt = rsin(ri, t);
            set(rcos(r, s), -r, rcos(r, t), rs > rt ? rs : rt);
        } else if ((qs == 3 || qs == 4) && qt == 0) {
            const int32_t a = kav_trigo_cos(static_cast<int16_t>(s)) < kav_trigo_cos(static_cast<int16_t>(t)) ? s : t;
            set(rcos(ri, a), rsin(r, s), r, rsin(r, t));
        }
    }
    // Spans that matched no case, such as 80 to 190, still hold the full box.
    area->x1 = static_cast<KavCGuiCoord_t>(x1);
    area->y1 = static_cast<KavCGuiCoord_t>(y1);
    area->x2 = static_cast<KavCGuiCoord_t>(x2);
    area->y2 = static_cast<KavCGuiCoord_t>(y2);
}
