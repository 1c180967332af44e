// kavCGui/widget/colorwheel/KavCGuiColorwheel.cpp
#include "kavCGui/widget/colorwheel/KavCGuiColorwheel.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/core/KavCGuiObjDraw.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/draw/KavCDrawImg.h"
#include "kavCGui/draw/KavCDrawRect.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/indev/KavCGuiIndev.h"
#include "kavCGui/util/KavCGui_Math.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr KavCGuiCoord_t kCircle = 0x7FFF;
constexpr int32_t kHueMax = 360, kPercentMax = 100;
constexpr int32_t kKnobBorder = 2;

KavCGuiColorwheel_t *wheelOf(KavCGuiObject_t *obj) { return reinterpret_cast<KavCGuiColorwheel_t *>(obj); }
const KavCGuiColorwheel_t *wheelOf(const KavCGuiObject_t *obj) {
    return reinterpret_cast<const KavCGuiColorwheel_t *>(obj);
}

// The public calls test this before casting, so a null pointer or another kind of object is turned
// away without its memory being read as a wheel.
bool isWheel(const KavCGuiObject_t *obj) { return obj != nullptr && kav_gui_obj_check_type(obj, &kav_colorwheel_class); }

int32_t mainNum(const KavCGuiObject_t *obj, KavCGuiStyleProp_t prop) {
    return kav_obj_get_style_prop(obj, KAV_GUI_PART_MAIN, prop).num;
}

// r is zero or negative when the paddings use up the content area; drawing, pressing and the extra
// draw size each test for that first.
struct Geometry {
    int32_t r;
    int32_t cx;
    int32_t cy;
};

// The disc's radius and centre from the content area (main paddings).
Geometry geometry(const KavCGuiObject_t *obj) {
    const int32_t pl = mainNum(obj, KAV_STYLE_PAD_LEFT), pr = mainNum(obj, KAV_STYLE_PAD_RIGHT);
    const int32_t pt = mainNum(obj, KAV_STYLE_PAD_TOP), pb = mainNum(obj, KAV_STYLE_PAD_BOTTOM);
    const int32_t w = kav_gui_obj_get_width(obj) - pl - pr, h = kav_gui_obj_get_height(obj) - pt - pb;
    // The halving rounds down: a content side of 110 or 111 gives r = 55. In an area that is not
    // square the disc keeps to the top left corner, since the centre is counted from there.
    const int32_t r = std::min(w, h) / 2;
    return {r, obj->coords.x1 + pl + r, obj->coords.y1 + pt + r};
}

// One more than the maximum, because 0 and 100 are both valid saturations.
constexpr uint32_t kSats = kPercentMax + 1;

// Every colour a disc can hold, opaque: hue 0..360 at every saturation and
// full value, converted once for the program instead of once per pixel.
const KavCGuiColor_t *discColors() {
    // One row per hue, kSats entries long: hue 120 at saturation 50 is entry 120 * 101 + 50 =
    // 12170. The static initializer fills the table on the first call only, and all wheels share
    // it.
    static KavCGuiColor_t table[(kHueMax + 1) * kSats];
    static const bool filled = [] {
        for (uint32_t h = 0; h <= kHueMax; ++h)
            for (uint32_t s = 0; s < kSats; ++s)
                table[h * kSats + s] = kav_color_hsv_to_rgb(static_cast<uint16_t>(h), static_cast<uint8_t>(s), 100);
        return true;
    }();
    (void)filled;
    return table;
}

// Half the knob's side without its centre pixel. The two cases meet at r = 48, where 48 / 12 is 4
// as well; r = 120 gives 10.
int32_t knobHalf(int32_t r) { return r >= 48 ? r / 12 : 4; }

// The one place where a selection is written after construction. The limits are applied to 32-bit
// values before narrowing, and hue is cut, not wrapped: 400 becomes 360. No event is sent from
// here, so the setters stay silent and only pressing() reports a change.
void store(KavCGuiObject_t *obj, uint32_t h, uint32_t s, uint32_t v) {
    KavCGuiColorwheel_t *w = wheelOf(obj);
    w->hsv.h = static_cast<uint16_t>(std::min<uint32_t>(h, kHueMax));
    w->hsv.s = static_cast<uint8_t>(std::min<uint32_t>(s, kPercentMax));
    w->hsv.v = static_cast<uint8_t>(std::min<uint32_t>(v, kPercentMax));
    kav_gui_obj_invalidate(obj);
}

void drawWheel(KavCGuiObject_t *obj, KavCGuiDrawCtx_t *ctx);
void pressing(KavCGuiObject_t *obj, KavCGuiEvent_t *e);
}  // namespace

const KavCGuiObjClass_t kav_colorwheel_class = {
    &kav_gui_obj_class,           // base_class
    nullptr,                      // core_class_p: inherited
    kav_colorwheel_constructor,   // gui_constructor_cb
    kav_colorwheel_destructor,    // gui_destructor_cb
    kav_colorwheel_event,         // gui_event_cb
    130,                          // width_def
    130,                          // height_def
    KAV_GUI_OBJ_CLASS_INHERIT,    // editable
    KAV_GUI_OBJ_CLASS_INHERIT,    // group_def
    sizeof(KavCGuiColorwheel_t),  // instance_size
};

KavCGuiObject_t *kav_colorwheel_create(KavCGuiObject_t *parent) {
    KavCGuiObject_t *obj = kav_gui_obj_class_create_obj(&kav_colorwheel_class, parent);
    if (obj != nullptr) kav_gui_obj_class_init_obj(obj);
    return obj;
}

// The disc pointer must be null before the first draw, which takes any other value for a rendered
// image. With both scroll flags cleared, a drag on the disc moves the knob rather than scrolling.
void kav_colorwheel_constructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    KavCGuiColorwheel_t *w = wheelOf(obj);
    w->disc = nullptr;
    w->disc_d = 0;
    w->hsv = KavCGuiColorHsv_t{0, 100, 100};
    kav_gui_obj_add_flag(obj, KAV_GUI_OBJ_FLAG_CLICKABLE);
    kav_gui_obj_clear_flag(obj, KAV_GUI_OBJ_FLAG_SCROLLABLE | KAV_GUI_OBJ_FLAG_SCROLL_CHAIN);
}

void kav_colorwheel_destructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    KavCGuiColorwheel_t *w = wheelOf(obj);
    kav_img_buf_free(w->disc);
    w->disc = nullptr;
    w->disc_d = 0;
}

void kav_colorwheel_set_hsv(KavCGuiObject_t *wheel, uint16_t h, uint8_t s, uint8_t v) {
    if (!isWheel(wheel)) return;
    store(wheel, h, s, v);
}

void kav_colorwheel_set_rgb(KavCGuiObject_t *wheel, KavCGuiColor_t color) {
    if (!isWheel(wheel)) return;
    // The colour's own value replaces the stored one too, unlike a press, which keeps it.
    const KavCGuiColorHsv_t hsv = kav_color_to_hsv(color);
    store(wheel, hsv.h, hsv.s, hsv.v);
}

KavCGuiColorHsv_t kav_colorwheel_get_hsv(const KavCGuiObject_t *wheel) {
    // Anything that is not a wheel gives value 0, which kav_colorwheel_get_rgb turns into black.
    return isWheel(wheel) ? wheelOf(wheel)->hsv : KavCGuiColorHsv_t{0, 0, 0};
}

KavCGuiColor_t kav_colorwheel_get_rgb(const KavCGuiObject_t *wheel) {
    const KavCGuiColorHsv_t hsv = kav_colorwheel_get_hsv(wheel);
    return kav_color_hsv_to_rgb(hsv.h, hsv.s, hsv.v);
}

KavCGuiImgDsc_t *_kav_colorwheel_render_disc(int32_t d) {
    // An even diameter makes d / 2 the exact radius, and the minimum of 2 keeps that radius at 1
    // or more, so the saturation division below never divides by zero.
    if (d < 2 || d > static_cast<int32_t>(KAV_IMG_SIDE_MAX) || (d & 1) != 0) return nullptr;
    KavCGuiImgDsc_t *disc = kav_img_buf_alloc(static_cast<KavCGuiCoord_t>(d), static_cast<KavCGuiCoord_t>(d),
                                              KAV_IMG_CF_COLOR_ALPHA);
    if (disc == nullptr) return nullptr;
    const KavCGuiColor_t *colors = discColors();
    // The buffer was zeroed: pixels outside the disc stay transparent.
    auto *px = reinterpret_cast<KavCGuiColor_t *>(const_cast<uint8_t *>(disc->data));
    const int32_t c = d / 2;
    const int64_t c2 = static_cast<int64_t>(c) * c;
    // Offsets run from -c to c - 1, so d = 4 covers -2 to 1 and c + i stays within 0 to 3. The
    // centre is therefore the pixel at c, as in geometry().
    for (int32_t i = -c; i < d - c; ++i) {
        KavCGuiColor_t *row = px + static_cast<size_t>(c + i) * static_cast<size_t>(d);
        for (int32_t j = -c; j < d - c; ++j) {
            const int64_t dist2 = static_cast<int64_t>(i) * i + static_cast<int64_t>(j) * j;
            // Comparing squares leaves out the root for the corners; 64 bits keep the sums from
            // overflowing.
            if (dist2 > c2) continue;
            // The row offset goes in first, as dy does in pressing(). Both must use the same
            // order, or a press would pick another hue than the one shown under the pointer.
            const uint16_t hue = kav_atan2(i, j);
            const auto root = static_cast<int32_t>(std::sqrt(static_cast<float>(dist2)));
            // With c = 50, the pixel at i = 3, j = 4 has root 5 and saturation 10; on the rim the
            // result is 100.
            const uint32_t sat = static_cast<uint32_t>(std::min(kPercentMax, root * kPercentMax / c));
            row[c + j] = colors[hue * kSats + sat];
        }
    }
    return disc;
}

void kav_colorwheel_event(const KavCGuiObjClass_t *, KavCGuiEvent_t *e) {
    if (kav_gui_obj_event_base(&kav_colorwheel_class, e) != KAV_RES_OK) return;
    KavCGuiObject_t *obj = kav_gui_event_get_current_target(e);
    switch (kav_gui_event_get_code(e)) {
        case KAV_EVENT_DRAW_MAIN:
            drawWheel(obj, static_cast<KavCGuiDrawCtx_t *>(kav_gui_event_get_draw_ctx(e)));
            break;
        case KAV_EVENT_PRESSING:
            pressing(obj, e);
            break;
        case KAV_EVENT_REFR_EXT_DRAW_SIZE: {
            // A knob on the rim reaches half its size past the disc; without
            // paddings that is outside the wheel's own area.
            auto *size = static_cast<KavCGuiCoord_t *>(kav_gui_event_get_param(e));
            const Geometry g = geometry(obj);
            // Adds one to the knob's half size: r = 60 gives 5 + 1 = 6. Taking the larger value
            // keeps what the base class asked for.
            if (size != nullptr && g.r > 0) *size = std::max<KavCGuiCoord_t>(*size, static_cast<KavCGuiCoord_t>(knobHalf(g.r) + 1));
            break;
        }
        case KAV_EVENT_SIZE_CHANGED:
        case KAV_EVENT_STYLE_CHANGED:
            // The knob's size follows the radius, which changes with the size and the paddings, so
            // the extra draw size has to be asked for again.
            kav_gui_obj_refresh_ext_draw_size(obj);
            break;
        default:
            break;
    }
}

namespace {
void drawWheel(KavCGuiObject_t *obj, KavCGuiDrawCtx_t *ctx) {
    KavCGuiColorwheel_t *w = wheelOf(obj);
    const Geometry g = geometry(obj);
    if (ctx == nullptr || g.r <= 0) return;
    const int32_t d = 2 * g.r;
    // Only a new diameter makes the image stale. Moving the wheel or choosing another colour
    // reuses it, as the disc does not depend on either.
    if (w->disc != nullptr && w->disc_d != d) {
        kav_img_buf_free(w->disc);
        w->disc = nullptr;
        w->disc_d = 0;
    }
    if (w->disc == nullptr) {
        w->disc = _kav_colorwheel_render_disc(d);
        // Without a disc the knob is left out too. The pointer stays null, so the next draw tries
        // again.
        if (w->disc == nullptr) return;
        w->disc_d = static_cast<int16_t>(d);
    }
    KavCGuiDrawImgDsc_t img;
    kav_draw_img_dsc_init(&img);
    img.opa = KAV_OPA_COVER;
    img.antialias = 0;
    const KavCGuiArea_t area{static_cast<KavCGuiCoord_t>(g.cx - g.r), static_cast<KavCGuiCoord_t>(g.cy - g.r),
                             static_cast<KavCGuiCoord_t>(g.cx + g.r - 1), static_cast<KavCGuiCoord_t>(g.cy + g.r - 1)};
    kav_draw_img_decoded(ctx, &img, &area, w->disc->data, KAV_IMG_CF_COLOR_ALPHA);

    // The reverse of the saturation step in pressing(): r = 55 at saturation 50 puts the knob 27
    // from the centre, rounded down.
    const int32_t m = g.r * w->hsv.s / kPercentMax;
    const auto hue = static_cast<int16_t>(w->hsv.h);
    // The cosine is taken as the sine of hue + 90, so the angle passed can reach 450. The shift
    // removes the scale of the sine table's fixed-point values. Since y grows downwards, hue 90
    // lies below the centre and hues run clockwise.
    const int32_t kx = g.cx + ((kav_trigo_sin(static_cast<int16_t>(hue + 90)) * m) >> KAV_TRIGO_SHIFT);
    const int32_t ky = g.cy + ((m * kav_trigo_sin(hue)) >> KAV_TRIGO_SHIFT);
    const int32_t t = knobHalf(g.r);
    KavCGuiDrawRectDsc_t knob;
    kav_draw_rect_dsc_init(&knob);
    knob.radius = kCircle;
    // The knob is the only part that shows the stored value; the disc is always painted at full
    // value.
    knob.bg_color = kav_color_hsv_to_rgb(w->hsv.h, w->hsv.s, w->hsv.v);
    knob.bg_opa = KAV_OPA_COVER;
    knob.border_width = kKnobBorder;
    knob.border_color = kav_color_hex(0xFFFFFF);
    knob.border_opa = KAV_OPA_COVER;
    const KavCGuiArea_t ka{static_cast<KavCGuiCoord_t>(kx - t), static_cast<KavCGuiCoord_t>(ky - t),
                           static_cast<KavCGuiCoord_t>(kx + t), static_cast<KavCGuiCoord_t>(ky + t)};
    kav_draw_rect(ctx, &knob, &ka);
}

void pressing(KavCGuiObject_t *obj, KavCGuiEvent_t *e) {
    auto *indev = static_cast<KavCGuiIndev_t *>(kav_gui_event_get_indev(e));
    // Only a pointer has a position that can be turned into an angle and a distance; other input
    // devices leave the selection alone.
    if (indev == nullptr || kav_indev_get_type(indev) != KAV_INDEV_TYPE_POINTER) return;
    const Geometry g = geometry(obj);
    if (g.r <= 0) return;
    KavCGuiPoint_t p{};
    kav_indev_get_point(indev, &p);
    const int32_t dx = p.x - g.cx, dy = p.y - g.cy;
    const auto dist = static_cast<int32_t>(std::sqrt(static_cast<float>(dx * dx + dy * dy)));
    const KavCGuiColorwheel_t *w = wheelOf(obj);
    // The centre has no angle, so the stored hue is kept there instead of jumping to an arbitrary
    // one.
    const uint32_t hue = dx == 0 && dy == 0 ? w->hsv.h : kav_atan2(dy, dx);
    // A pointer dragged past the rim counts as on it. With r = 55, a distance of 22 gives 40 and a
    // distance of 80 gives 100.
    const auto sat = static_cast<uint32_t>(std::min(dist, g.r) * kPercentMax / g.r);
    store(obj, hue, sat, w->hsv.v);
    // Sent last, after the new selection is stored, so handlers read the new colour, and nothing
    // touches the wheel afterwards should one of them delete it. It goes out on each press event,
    // even when the colour is unchanged.
    kav_gui_event_send(obj, KAV_EVENT_VALUE_CHANGED, nullptr);
}
}  // namespace
