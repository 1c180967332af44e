// kavCGui/widget/spinbox/KavCGuiSpinbox.cpp
#include "kavCGui/widget/spinbox/KavCGuiSpinbox.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/indev/KavCGuiIndev.h"

#include <cinttypes>
#include <cstdio>

namespace {

constexpr uint8_t kMaxDigits = 21;

KavCGuiSpinbox_t *asSb(KavCGuiObject_t *obj) { return reinterpret_cast<KavCGuiSpinbox_t *>(obj); }

// The order decides when the bounds are crossed: with min 10 and max 5, a 7 first becomes 5 and
// then 10. The result always fits 32 bits because both bounds do.
int32_t clamp(const KavCGuiSpinbox_t *sb, int64_t v) {
    if (v > sb->range_max) v = sb->range_max;
    if (v < sb->range_min) v = sb->range_min;
    return static_cast<int32_t>(v);
}

// Rewrites the box from the value, dropping whatever was typed. The longest text, such as
// "-2.147483648", has 12 characters and fits the buffer.
void refreshText(KavCGuiSpinbox_t *sb) {
    char buf[24];
    if (sb->dec_point_pos == 0) {
        std::snprintf(buf, sizeof buf, "%" PRId32, sb->value);
    } else {
        // At most 9 decimals are shown, enough for all but the first digit of any 32-bit value.
        const int d = sb->dec_point_pos < 9 ? sb->dec_point_pos : 9;
        int64_t p = 1;
        for (int i = 0; i < d; ++i) p *= 10;
        // The magnitude in 64 bits: that of INT32_MIN does not fit 32.
        const int64_t m = sb->value < 0 ? -static_cast<int64_t>(sb->value) : sb->value;
        // The sign is printed apart because the integer part may be 0: -5 with two decimals has m
        // / p = 0 and m % p = 5, which gives "-0.05". The zero padding keeps that 5 in the second
        // place.
        std::snprintf(buf, sizeof buf, "%s%" PRId64 ".%0*" PRId64, sb->value < 0 ? "-" : "", m / p, d, m % p);
    }
    kav_textbox_set_text(&sb->tb.obj, buf);
}

// Moves the value by `dir` steps; sends the change when there was one.
void stepBy(KavCGuiObject_t *obj, int64_t dir) {
    KavCGuiSpinbox_t *sb = asSb(obj);
    const int32_t v = clamp(sb, static_cast<int64_t>(sb->value) + dir * sb->step);
    // At a bound, or with step 0, nothing changes: no event is sent and typed text stays in the
    // box.
    if (v == sb->value) return;
    sb->value = v;
    refreshText(sb);
    // Sent last, so a handler reads the new value and text, and nothing here touches the object
    // afterwards should the handler delete it.
    kav_gui_event_send(obj, KAV_EVENT_VALUE_CHANGED, nullptr);
}

// Matches this exact class, not classes derived from it. The public calls use it to ignore null
// and other widgets before casting.
bool isSpinbox(const KavCGuiObject_t *obj) { return obj != nullptr && obj->class_p == &kav_spinbox_class; }

}  // namespace

const KavCGuiObjClass_t kav_spinbox_class = {
    &kav_textbox_class,         // base_class
    nullptr,                    // core_class_p
    kav_spinbox_constructor,    // gui_constructor_cb
    nullptr,                    // gui_destructor_cb
    kav_spinbox_event,          // gui_event_cb
    0,                          // width_def: the text box's applies
    0,                          // height_def
    KAV_GUI_OBJ_CLASS_INHERIT,  // editable
    KAV_GUI_OBJ_CLASS_INHERIT,  // group_def
    sizeof(KavCGuiSpinbox_t),   // instance_size
};

KavCGuiObject_t *kav_spinbox_create(KavCGuiObject_t *parent) {
    KavCGuiObject_t *obj = kav_gui_obj_class_create_obj(&kav_spinbox_class, parent);
    if (obj != nullptr) kav_gui_obj_class_init_obj(obj);
    return obj;
}

// The fields are set first because refreshText() reads the value and the point position. The
// default range of +/-99999 matches the 5 digits, and the length limit becomes 7.
void kav_spinbox_constructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    KavCGuiSpinbox_t *sb = asSb(obj);
    sb->digit_count = 5;
    sb->dec_point_pos = 0;
    sb->value = 0;
    sb->range_min = -99999;
    sb->range_max = 99999;
    sb->step = 1;
    kav_textbox_set_one_line(obj, true);
    kav_textbox_set_accepted_chars(obj, "0123456789+-.");
    kav_textbox_set_max_length(obj, static_cast<uint32_t>(sb->digit_count) + 2);
    refreshText(sb);
}

void kav_spinbox_event(const KavCGuiObjClass_t *, KavCGuiEvent_t *e) {
    // The text box handles the event first; only if it returns KAV_RES_OK does an arrow key step
    // the value.
    if (kav_gui_obj_event_base(&kav_spinbox_class, e) != KAV_RES_OK) return;
    if (kav_gui_event_get_code(e) != KAV_EVENT_KEY) return;
    KavCGuiObject_t *obj = kav_gui_event_get_current_target(e);
    const auto *k = static_cast<const uint32_t *>(kav_gui_event_get_param(e));
    if (obj == nullptr || k == nullptr) return;
    // Only the low byte is compared, so higher bits in the key code do not prevent a match.
    switch (*k & 0xFFu) {
    case KAV_KEY_UP:
    case KAV_KEY_RIGHT:
        stepBy(obj, 1);
        break;
    case KAV_KEY_DOWN:
    case KAV_KEY_LEFT:
        stepBy(obj, -1);
        break;
    default:
        break;
    }
}

void kav_spinbox_set_value(KavCGuiObject_t *obj, int32_t value) {
    if (!isSpinbox(obj)) return;
    KavCGuiSpinbox_t *sb = asSb(obj);
    // The text is rewritten even when the value stays the same, so this call also discards typed
    // characters.
    sb->value = clamp(sb, value);
    refreshText(sb);
}

int32_t kav_spinbox_get_value(const KavCGuiObject_t *obj) {
    // An object that is not a spinbox reads as 0, the same as a spinbox at 0.
    return isSpinbox(obj) ? reinterpret_cast<const KavCGuiSpinbox_t *>(obj)->value : 0;
}

void kav_spinbox_set_range(KavCGuiObject_t *obj, int32_t range_min, int32_t range_max) {
    if (!isSpinbox(obj)) return;
    KavCGuiSpinbox_t *sb = asSb(obj);
    sb->range_min = range_min;
    sb->range_max = range_max;
    // Brings the current value into the new range, so 50 becomes 20 under 0..20. The text is
    // refreshed only if the value moved, and no event is sent.
    const int32_t v = clamp(sb, sb->value);
    if (v == sb->value) return;
    sb->value = v;
    refreshText(sb);
}

void kav_spinbox_set_step(KavCGuiObject_t *obj, int32_t step) {
    // Stored as given: 0 stops stepping, and a negative step swaps the directions of increment and
    // decrement.
    if (isSpinbox(obj)) asSb(obj)->step = step;
}

int32_t kav_spinbox_get_step(const KavCGuiObject_t *obj) {
    return isSpinbox(obj) ? reinterpret_cast<const KavCGuiSpinbox_t *>(obj)->step : 0;
}

void kav_spinbox_set_digit_format(KavCGuiObject_t *obj, uint8_t digit_count, uint8_t dec_point_pos) {
    if (!isSpinbox(obj)) return;
    KavCGuiSpinbox_t *sb = asSb(obj);
    sb->digit_count = digit_count < kMaxDigits ? digit_count : kMaxDigits;
    // Compared with the digit count already capped above, so 30 and 25 end up as 21 and 21.
    // Neither the value nor its range is changed by the format.
    sb->dec_point_pos = dec_point_pos < sb->digit_count ? dec_point_pos : sb->digit_count;
    kav_textbox_set_max_length(obj, static_cast<uint32_t>(sb->digit_count) + 2);
    refreshText(sb);
}

void kav_spinbox_increment(KavCGuiObject_t *obj) {
    // Takes the same path as the arrow keys, so the change event is sent for calls from code too.
    if (isSpinbox(obj)) stepBy(obj, 1);
}

void kav_spinbox_decrement(KavCGuiObject_t *obj) {
    if (isSpinbox(obj)) stepBy(obj, -1);
}
