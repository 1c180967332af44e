// kavCGui/widget/led/KavCLed.cpp
#include "kavCGui/widget/led/KavCLed.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiTheme.h"
#include "kavCGui/draw/KavCDrawRect.h"
#include "kavCGui/widget/common/KavCGuiWidgetParts.h"

#include <algorithm>

namespace {

// Keeps one colour and one brightness per object and paints a single rectangle from them. The
// setters store a value and invalidate the object, and the new look appears when the draw event
// reaches the event handler, which calls the local draw function. Turning on, turning off and
// setting a brightness share one store function that raises values below 80 to 80, so drawing
// works with 80 to 255.
KavCLed_t *led(KavCGuiObject_t *obj) { return reinterpret_cast<KavCLed_t *>(obj); }

// The LED's colour at the styled colour's brightness and its own.
KavCGuiColor_t lit(KavCGuiColor_t styled, KavCGuiColor_t own, uint32_t bright) {
    // A weighted mean of the styled colour, 3 parts red, 4 green and 1 blue, so white gives (765 +
    // 1020 + 255) / 8 = 255 and black gives 0. With white and bright 80, an own channel of 200
    // becomes 200 * 80 / 255 = 62.
    const uint32_t y = (styled.ch.red * 3u + styled.ch.green * 4u + styled.ch.blue) / 8u;
    auto ch = [&](uint8_t c) { return static_cast<uint8_t>((c * y / 255u) * bright / 255u); };
    KavCGuiColor_t r;
    r.ch.red = ch(own.ch.red);
    r.ch.green = ch(own.ch.green);
    r.ch.blue = ch(own.ch.blue);
    r.ch.alpha = 255;
    return r;
}

void draw(KavCGuiObject_t *obj, KavCGuiDrawCtx_t *ctx) {
    const KavCLed_t *l = led(obj);
    KavCGuiDrawRectDsc_t dsc;
    kav_draw_rect_dsc_init(&dsc);
    kav_gui_obj_init_draw_rect_dsc(obj, KAV_GUI_PART_MAIN, &dsc);
    for (KavCGuiColor_t *c : {&dsc.bg_color, &dsc.bg_grad.stops[0].color, &dsc.bg_grad.stops[1].color,
                              &dsc.border_color, &dsc.outline_color, &dsc.shadow_color})
        *c = lit(*c, l->color, l->bright);
    // Runs from 0 when off to 175 when fully on, so an off LED has no shadow width or spread. A
    // styled width of 10 at brightness 168 gives 10 * 88 / 175 = 5.
    const int32_t glow = l->bright - KAV_LED_BRIGHT_MIN;
    dsc.shadow_width = static_cast<KavCGuiCoord_t>(dsc.shadow_width * glow / 175);
    dsc.shadow_spread = static_cast<KavCGuiCoord_t>(dsc.shadow_spread * glow / 175);
    KavCGuiArea_t area = obj->coords;
    KavCGuiObjDrawPartDsc_t pd = kav_widget::partDsc(ctx, &kavCLed_class, 0, KAV_GUI_PART_MAIN);
    pd.draw_area = &area;
    pd.rect_dsc = &dsc;
    // A false result ends the drawing here, without the matching partEnd call.
    if (!kav_widget::partBegin(obj, &pd)) return;
    kav_draw_rect(ctx, &dsc, &area);
    kav_widget::partEnd(obj, &pd);
}

// The early return compares the value as passed, before it is raised: 10 on an LED at 80 stores 80
// again and still invalidates.
void store(KavCGuiObject_t *obj, uint8_t bright) {
    if (obj == nullptr || led(obj)->bright == bright) return;
    led(obj)->bright = std::max<uint8_t>(bright, KAV_LED_BRIGHT_MIN);
    kav_gui_obj_invalidate(obj);
}

}  // namespace

const KavCGuiObjClass_t kavCLed_class = {
    &kav_gui_obj_class,         // base_class
    nullptr,                    // core_class_p: inherited
    kavCLed_constructor,        // gui_constructor_cb
    nullptr,                    // gui_destructor_cb
    kavCLed_event,              // gui_event_cb
    26,                         // width_def
    26,                         // height_def
    KAV_GUI_OBJ_CLASS_INHERIT,  // editable
    KAV_GUI_OBJ_CLASS_INHERIT,  // group_def
    sizeof(KavCLed_t),          // instance_size
};

KavCGuiObject_t *kavCLed_create(KavCGuiObject_t *parent) {
    KavCGuiObject_t *obj = kav_gui_obj_class_create_obj(&kavCLed_class, parent);
    if (obj != nullptr) kav_gui_obj_class_init_obj(obj);
    return obj;
}

void kavCLed_constructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    led(obj)->color = kav_theme_get_color_primary(obj);
    led(obj)->bright = KAV_LED_BRIGHT_MAX;
}

void kavCLed_setColor(KavCGuiObject_t *obj, KavCGuiColor_t color) {
    if (obj == nullptr) return;
    led(obj)->color = color;
    kav_gui_obj_invalidate(obj);
}

void kavCLed_setBrightness(KavCGuiObject_t *obj, uint8_t bright) { store(obj, bright); }
void kavCLed_on(KavCGuiObject_t *obj) { store(obj, KAV_LED_BRIGHT_MAX); }
void kavCLed_off(KavCGuiObject_t *obj) { store(obj, KAV_LED_BRIGHT_MIN); }

void kavCLed_toggle(KavCGuiObject_t *obj) {
    if (obj == nullptr) return;
    // 168 is the first value above the middle of 80 and 255, so a dimmed LED goes to the farther
    // end: 167 turns on, 168 turns off.
    led(obj)->bright = led(obj)->bright < 168 ? KAV_LED_BRIGHT_MAX : KAV_LED_BRIGHT_MIN;
    kav_gui_obj_invalidate(obj);
}

uint8_t kavCLed_getBrightness(const KavCGuiObject_t *obj) {
    // Null gives 0, a value that store cannot produce.
    return obj == nullptr ? uint8_t{0} : reinterpret_cast<const KavCLed_t *>(obj)->bright;
}

void kavCLed_event(const KavCGuiObjClass_t *, KavCGuiEvent_t *e) {
    const KavCGuiEventCode_t code = kav_gui_event_get_code(e);
    // The LED draws its whole body itself: the base class draws neither the
    // background nor the end-of-main decorations.
    if (code == KAV_EVENT_DRAW_MAIN) {
        auto *ctx = static_cast<KavCGuiDrawCtx_t *>(kav_gui_event_get_draw_ctx(e));
        if (ctx != nullptr) draw(kav_gui_event_get_current_target(e), ctx);
        return;
    }
    if (code == KAV_EVENT_DRAW_MAIN_END) return;
    kav_gui_obj_event_base(&kavCLed_class, e);
}
