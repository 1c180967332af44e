// kavCGui/widget/meter/KavCGuiMeter.cpp
#include "kavCGui/widget/meter/KavCGuiMeter.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/draw/KavCDrawLine.h"
#include "kavCGui/draw/KavCDrawRect.h"
#include "kavCGui/util/KavCGui_Math.h"
#include "kavCGui/widget/common/KavCGuiWidgetParts.h"

#include <algorithm>

using kav_widget::num;

namespace {

// Draws a round gauge and keeps the numbers behind it. The setters store into the meter's fields
// and invalidate the object, and nothing is painted until a main draw event reaches
// kav_meter_event, which passes the draw context to draw(). There the ticks, the needle and the
// hub are painted in that order, so the hub covers the needle's inner end. Ticks and needle both
// get their points from kav_meter_polar, so they share one angle convention.
enum : uint32_t { kPartTicks = 0, kPartNeedle = 1, kPartHub = 2 };

// The cast holds only while obj stays the first member of KavCGuiMeter_t and the object was
// created with the class's instance_size.
KavCGuiMeter_t *meter(KavCGuiObject_t *obj) { return reinterpret_cast<KavCGuiMeter_t *>(obj); }
const KavCGuiMeter_t *meter(const KavCGuiObject_t *obj) { return reinterpret_cast<const KavCGuiMeter_t *>(obj); }

void draw(KavCGuiObject_t *obj, KavCGuiDrawCtx_t *ctx) {
    const KavCGuiMeter_t *m = meter(obj);
    const kav_widget::Pads p = kav_widget::pads(obj, KAV_GUI_PART_MAIN);
    // The dial takes the shorter padded side: 260 by 260 with pads of 10 gives r = 120. Its centre
    // lies r in from the left and top pads, so spare room in an oblong object stays at the right
    // or bottom.
    const int32_t r = std::min(kav_gui_obj_get_width(obj) - p.left - p.right,
                               kav_gui_obj_get_height(obj) - p.top - p.bottom) / 2;
    if (r <= 0) return;
    const KavCGuiArea_t c = kav_widget::area(static_cast<int64_t>(obj->coords.x1) + p.left + r,
                                             static_cast<int64_t>(obj->coords.y1) + p.top + r, 0, 0);
    const KavCGuiPoint_t centre{c.x1, c.y1};

    KavCGuiDrawLineDsc_t line;
    // Spacing divides by tick_cnt - 1, so a count of 0 or 1 draws no ticks.
    if (m->tick_cnt > 1) {
        kav_draw_line_dsc_init(&line);
        kav_gui_obj_init_draw_line_dsc(obj, KAV_GUI_PART_TICKS, &line);
        KavCGuiObjDrawPartDsc_t pd = kav_widget::partDsc(ctx, &kav_meter_class, kPartTicks, KAV_GUI_PART_TICKS);
        pd.p1 = &centre;
        pd.line_dsc = &line;
        if (!kav_widget::partBegin(obj, &pd)) return;
        for (uint32_t i = 0; i < m->tick_cnt; ++i) {
            // Multiplying before dividing spreads the rounding: with 21 ticks over 270 degrees,
            // tick 1 lands at 13 and tick 20 at exactly 270. The largest product, 65534 * 65535,
            // still fits in uint32_t.
            const int32_t a = m->rotation + static_cast<int32_t>(i * m->angle_range / (m->tick_cnt - 1u));
            const int32_t len = i % m->tick_major_nth != 0 ? m->tick_minor_len : m->tick_major_len;
            // A tick longer than the radius stops at the centre instead of crossing to the far
            // side.
            const int32_t inner = r < len ? 0 : r - len;
            const KavCGuiPoint_t outerP = kav_meter_polar(centre, r, a);
            const KavCGuiPoint_t innerP = kav_meter_polar(centre, inner, a);
            kav_draw_line(ctx, &line, &outerP, &innerP);
        }
        kav_widget::partEnd(obj, &pd);
        // m points into the object, so it must not be read again once the object has gone; the
        // same check follows the needle.
        if (!kav_gui_obj_is_valid(obj)) return;
    }

    kav_draw_line_dsc_init(&line);
    kav_gui_obj_init_draw_line_dsc(obj, KAV_GUI_PART_INDICATOR, &line);
    line.round_start = 1;
    line.round_end = 1;
    // An empty range has no span to map over, so the needle rests at the scale's start. Otherwise,
    // with the defaults, a value of 50 gives 135 + 135 = 270, straight up.
    const int32_t angle = m->max_value == m->min_value
                              ? m->rotation
                              : m->rotation + kav_map(m->value, m->min_value, m->max_value, 0, m->angle_range);
    const int32_t length = std::max(0, r - m->tick_major_len);
    const KavCGuiPoint_t tip = kav_meter_polar(centre, length, angle);
    KavCGuiObjDrawPartDsc_t needle = kav_widget::partDsc(ctx, &kav_meter_class, kPartNeedle, KAV_GUI_PART_INDICATOR);
    needle.p1 = &centre;
    needle.p2 = &tip;
    needle.line_dsc = &line;
    if (!kav_widget::partBegin(obj, &needle)) return;
    kav_draw_line(ctx, &line, &centre, &tip);
    kav_widget::partEnd(obj, &needle);
    if (!kav_gui_obj_is_valid(obj)) return;

    // The hub reaches one needle line width from the centre on each side, and at least 1 pixel
    // when that width is 0. The 64-bit h also widens the sums below.
    const int64_t h = std::max(1, num(obj, KAV_GUI_PART_INDICATOR, KAV_STYLE_LINE_WIDTH));
    KavCGuiArea_t hub = kav_widget::area(centre.x - h, centre.y - h, centre.x + h, centre.y + h);
    KavCGuiDrawRectDsc_t rect;
    kav_draw_rect_dsc_init(&rect);
    kav_gui_obj_init_draw_rect_dsc(obj, KAV_GUI_PART_INDICATOR, &rect);
    KavCGuiObjDrawPartDsc_t pd = kav_widget::partDsc(ctx, &kav_meter_class, kPartHub, KAV_GUI_PART_INDICATOR);
    pd.draw_area = &hub;
    pd.rect_dsc = &rect;
    if (!kav_widget::partBegin(obj, &pd)) return;
    kav_draw_rect(ctx, &rect, &hub);
    kav_widget::partEnd(obj, &pd);
}

}  // namespace

const KavCGuiObjClass_t kav_meter_class = {
    &kav_gui_obj_class,         // base_class
    nullptr,                    // core_class_p: inherited
    kav_meter_constructor,      // gui_constructor_cb
    nullptr,                    // gui_destructor_cb
    kav_meter_event,            // gui_event_cb
    260,                        // width_def
    260,                        // height_def
    KAV_GUI_OBJ_CLASS_INHERIT,  // editable
    KAV_GUI_OBJ_CLASS_INHERIT,  // group_def
    sizeof(KavCGuiMeter_t),     // instance_size
};

KavCGuiObject_t *kav_meter_create(KavCGuiObject_t *parent) {
    KavCGuiObject_t *obj = kav_gui_obj_class_create_obj(&kav_meter_class, parent);
    if (obj != nullptr) kav_gui_obj_class_init_obj(obj);
    return obj;
}

// These defaults run the scale from 135 to 405 degrees, which is 45 after wrapping, leaving a 90
// degree gap at the bottom. The 21 ticks make 20 steps of 5 units, with ticks 0, 5, 10, 15 and 20
// major.
void kav_meter_constructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    KavCGuiMeter_t *m = meter(obj);
    m->value = 0;
    m->min_value = 0;
    m->max_value = 100;
    m->rotation = 135;
    m->angle_range = 270;
    m->tick_cnt = 21;
    m->tick_major_nth = 5;
    m->tick_minor_len = 8;
    m->tick_major_len = 16;
    kav_gui_obj_clear_flag(obj, KAV_GUI_OBJ_FLAG_CLICKABLE);
    kav_gui_obj_clear_flag(obj, KAV_GUI_OBJ_FLAG_SCROLLABLE);
    kav_gui_obj_clear_flag(obj, KAV_GUI_OBJ_FLAG_SCROLL_CHAIN);
}

void kav_meter_set_value(KavCGuiObject_t *obj, int32_t value) {
    if (obj == nullptr) return;
    KavCGuiMeter_t *m = meter(obj);
    if (value < m->min_value) value = m->min_value;
    if (value > m->max_value) value = m->max_value;
    // Comparing after the clamp saves redraws: on a 0 to 100 meter, setting 150 and then 200
    // invalidates only once.
    if (value == m->value) return;
    m->value = value;
    kav_gui_obj_invalidate(obj);
}

// A value outside the new range is moved for good: 80 becomes 50 under 0 to 50, and widening the
// range later does not restore it. The redraw is unconditional because the needle's angle depends
// on the limits too.
void kav_meter_set_range(KavCGuiObject_t *obj, int32_t min, int32_t max) {
    if (obj == nullptr) return;
    KavCGuiMeter_t *m = meter(obj);
    m->min_value = min;
    m->max_value = max;
    if (m->value < min) m->value = min;
    if (m->value > max) m->value = max;
    kav_gui_obj_invalidate(obj);
}

// The span comes before the start in the argument list. Sums past 360 are fine, since
// kav_meter_polar wraps them.
void kav_meter_set_scale_angle(KavCGuiObject_t *obj, uint16_t angle_range, uint16_t rotation) {
    if (obj == nullptr) return;
    meter(obj)->angle_range = angle_range;
    meter(obj)->rotation = rotation;
    kav_gui_obj_invalidate(obj);
}

void kav_meter_set_scale_ticks(KavCGuiObject_t *obj, uint16_t cnt, uint16_t major_nth, int16_t minor_len,
                               int16_t major_len) {
    if (obj == nullptr) return;
    KavCGuiMeter_t *m = meter(obj);
    m->tick_cnt = cnt;
    // The draw loop takes the tick index modulo this value, so a stored 0 would divide by zero.
    m->tick_major_nth = major_nth == 0 ? uint16_t{1} : major_nth;
    m->tick_minor_len = minor_len;
    m->tick_major_len = major_len;
    kav_gui_obj_invalidate(obj);
}

// Like the getters below, this answers 0 for a null object, which a caller cannot tell from a
// stored 0.
int32_t kav_meter_get_value(const KavCGuiObject_t *obj) { return obj ? meter(obj)->value : 0; }
int32_t kav_meter_get_min_value(const KavCGuiObject_t *obj) { return obj ? meter(obj)->min_value : 0; }
int32_t kav_meter_get_max_value(const KavCGuiObject_t *obj) { return obj ? meter(obj)->max_value : 0; }
uint16_t kav_meter_get_angle_range(const KavCGuiObject_t *obj) { return obj ? meter(obj)->angle_range : 0; }
uint16_t kav_meter_get_rotation(const KavCGuiObject_t *obj) { return obj ? meter(obj)->rotation : 0; }
uint16_t kav_meter_get_tick_count(const KavCGuiObject_t *obj) { return obj ? meter(obj)->tick_cnt : 0; }
uint16_t kav_meter_get_tick_major_nth(const KavCGuiObject_t *obj) { return obj ? meter(obj)->tick_major_nth : 0; }

KavCGuiPoint_t kav_meter_polar(KavCGuiPoint_t centre, int32_t rho, int32_t angle) {
    // C++ keeps the sign of a remainder, hence the second step: -30 becomes 330, and 405 becomes
    // 45.
    const auto a = static_cast<int16_t>(((angle % 360) + 360) % 360);
    // The cosine is taken as the sine 90 degrees ahead. The shift removes the Q15 scale: rho 100
    // with a sine of 16384 gives 1638400 >> 15 = 50. The product is 64-bit because a large rho
    // would overflow 32 bits.
    const int64_t x = (static_cast<int64_t>(rho) * kav_trigo_sin(static_cast<int16_t>(a + 90))) >> 15;
    const int64_t y = (static_cast<int64_t>(rho) * kav_trigo_sin(a)) >> 15;
    const KavCGuiArea_t p = kav_widget::area(centre.x + x, centre.y + y, 0, 0);
    return {p.x1, p.y1};
}

void kav_meter_event(const KavCGuiObjClass_t *, KavCGuiEvent_t *e) {
    // The base class handles each event first, and any result other than OK ends the handling
    // before the object is touched again.
    if (kav_gui_obj_event_base(&kav_meter_class, e) != KAV_RES_OK) return;
    if (kav_gui_event_get_code(e) != KAV_EVENT_DRAW_MAIN) return;
    auto *ctx = static_cast<KavCGuiDrawCtx_t *>(kav_gui_event_get_draw_ctx(e));
    if (ctx != nullptr) draw(kav_gui_event_get_current_target(e), ctx);
}
