// kavCGui/widget/common/KavCGuiWidgetParts.h
#pragma once
#include "kavCGui/core/KavCGuiObjDraw.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/indev/KavCGuiIndev.h"

#include <algorithm>
#include <cstdint>

// Small helpers the value widgets share: resolved style numbers of a part,
// the paddings of a part, and the draw-part event pair around one primitive.

namespace kav_widget {

inline int32_t num(const KavCGuiObject_t *obj, KavCGuiPart_t part, KavCGuiStyleProp_t prop) {
    return kav_obj_get_style_prop(obj, part, prop).num;
}

struct Pads {
    int32_t left, right, top, bottom;
    int32_t largest() const { return std::max({left, right, top, bottom}); }
    int32_t smallest() const { return std::min({left, right, top, bottom}); }
};

inline Pads pads(const KavCGuiObject_t *obj, KavCGuiPart_t part) {
    return {num(obj, part, KAV_STYLE_PAD_LEFT), num(obj, part, KAV_STYLE_PAD_RIGHT), num(obj, part, KAV_STYLE_PAD_TOP),
            num(obj, part, KAV_STYLE_PAD_BOTTOM)};
}

inline bool rtl(const KavCGuiObject_t *obj) { return num(obj, KAV_GUI_PART_MAIN, KAV_STYLE_BASE_DIR) == 1; }

// An area of 32-bit corners, clamped into the coordinate type.
inline KavCGuiArea_t area(int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    auto c = [](int64_t v) { return static_cast<KavCGuiCoord_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); };
    return {c(x1), c(y1), c(x2), c(y2)};
}

// A draw-part descriptor filled for one part; the caller sets the rest.
inline KavCGuiObjDrawPartDsc_t partDsc(KavCGuiDrawCtx_t *ctx, const KavCGuiObjClass_t *cls, uint32_t type,
                                       uint32_t part) {
    KavCGuiObjDrawPartDsc_t pd;
    kav_gui_obj_draw_dsc_init(&pd, ctx);
    pd.class_p = cls;
    pd.type = type;
    pd.part = part;
    return pd;
}

// False when the object did not survive the begin event's handlers.
inline bool partBegin(KavCGuiObject_t *obj, KavCGuiObjDrawPartDsc_t *pd) {
    return kav_gui_event_send(obj, KAV_EVENT_DRAW_PART_BEGIN, pd) == KAV_RES_OK;
}
inline void partEnd(KavCGuiObject_t *obj, KavCGuiObjDrawPartDsc_t *pd) {
    kav_gui_event_send(obj, KAV_EVENT_DRAW_PART_END, pd);
}

// The type of the device that sent an input event (none when not an input event).
inline KavCGuiIndevType_t indevType(const KavCGuiEvent_t *e) {
    const auto *indev = static_cast<const KavCGuiIndev_t *>(kav_gui_event_get_indev(e));
    return indev != nullptr ? kav_indev_get_type(indev) : KavCGuiIndevType_t{KAV_INDEV_TYPE_NONE};
}

// The extra draw size parameter of KAV_EVENT_REFR_EXT_DRAW_SIZE raised to v.
inline void raiseExtDrawSize(KavCGuiEvent_t *e, int32_t v) {
    auto *size = static_cast<KavCGuiCoord_t *>(kav_gui_event_get_param(e));
    if (size != nullptr && v > *size) *size = static_cast<KavCGuiCoord_t>(std::min<int32_t>(v, INT16_MAX));
}

}  // namespace kav_widget
