// kavCGui/widget/line/KavCGuiLine.cpp
#include "kavCGui/widget/line/KavCGuiLine.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/draw/KavCDrawLine.h"
#include "kavCGui/widget/common/KavCGuiWidgetParts.h"

#include <algorithm>

using kav_widget::num;

namespace {

// Draws a polyline from an array that belongs to the caller. Setting the points keeps the pointer,
// then asks for a new self size and a redraw. The event handler answers the size request from the
// largest coordinates and, on the main draw event, walks the same array segment by segment.
// Because the array is read again at each of these events, it has to stay alive and unchanged in
// length while it is set.
KavCGuiLine_t *line(KavCGuiObject_t *obj) { return reinterpret_cast<KavCGuiLine_t *>(obj); }

bool hasPoints(const KavCGuiLine_t *l) { return l->points != nullptr && l->point_num > 0; }

// One point is enough for a self size but not for a segment, so drawing needs at least two. The
// arithmetic is 64-bit, so that adding offsets to extreme points cannot overflow before the area
// helper takes the result.
void draw(KavCGuiObject_t *obj, KavCGuiDrawCtx_t *ctx) {
    const KavCGuiLine_t *l = line(obj);
    if (!hasPoints(l) || l->point_num < 2) return;
    const int64_t xOfs = static_cast<int64_t>(obj->coords.x1) - kav_obj_get_scroll_x(obj);
    const int64_t yOfs = static_cast<int64_t>(obj->coords.y1) - kav_obj_get_scroll_y(obj);
    // The bottom row of the widget is y = 0 of an inverted line.
    const int64_t bottom = static_cast<int64_t>(kav_gui_obj_get_height(obj)) - 1;
    KavCGuiDrawLineDsc_t dsc;
    kav_draw_line_dsc_init(&dsc);
    kav_gui_obj_init_draw_line_dsc(obj, KAV_GUI_PART_MAIN, &dsc);
    auto at = [&](const KavCGuiPoint_t &p) {
        // With a height of 50, an inverted y of 0 lands on row 49 and a y of 49 on row 0.
        const int64_t y = l->y_inv ? bottom - p.y + yOfs : p.y + yOfs;
        const KavCGuiArea_t a = kav_widget::area(p.x + xOfs, y, 0, 0);
        return KavCGuiPoint_t{a.x1, a.y1};
    };
    // Three points give two segments, i = 0 and 1. Writing the test as i + 1 < point_num also
    // avoids an unsigned subtraction.
    for (uint32_t i = 0; i + 1 < l->point_num; ++i) {
        const KavCGuiPoint_t a = at(l->points[i]), b = at(l->points[i + 1]);
        kav_draw_line(ctx, &dsc, &a, &b);
        dsc.round_start = 0;  // the joints take only the style's rounded end
    }
}

}  // namespace

const KavCGuiObjClass_t kav_line_class = {
    &kav_gui_obj_class,         // base_class
    nullptr,                    // core_class_p: inherited
    kav_line_constructor,       // gui_constructor_cb
    nullptr,                    // gui_destructor_cb
    kav_line_event,             // gui_event_cb
    KAV_SIZE_CONTENT,           // width_def
    KAV_SIZE_CONTENT,           // height_def
    KAV_GUI_OBJ_CLASS_INHERIT,  // editable
    KAV_GUI_OBJ_CLASS_INHERIT,  // group_def
    sizeof(KavCGuiLine_t),      // instance_size
};

KavCGuiObject_t *kav_line_create(KavCGuiObject_t *parent) {
    KavCGuiObject_t *obj = kav_gui_obj_class_create_obj(&kav_line_class, parent);
    if (obj != nullptr) kav_gui_obj_class_init_obj(obj);
    return obj;
}

void kav_line_constructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    KavCGuiLine_t *l = line(obj);
    l->points = nullptr;
    l->point_num = 0;
    l->y_inv = 0;
    kav_gui_obj_clear_flag(obj, KAV_GUI_OBJ_FLAG_CLICKABLE);
}

void kav_line_set_points(KavCGuiObject_t *obj, const KavCGuiPoint_t points[], uint16_t count) {
    if (obj == nullptr) return;
    line(obj)->points = points;
    line(obj)->point_num = count;
    // The default width and height follow the content, so new points can change the widget's size.
    // After editing the array in place, call this again to get both the new size and the redraw.
    kav_gui_obj_refresh_self_size(obj);
    kav_gui_obj_invalidate(obj);
}

void kav_line_set_y_invert(KavCGuiObject_t *obj, bool invert) {
    if (obj == nullptr || (line(obj)->y_inv != 0) == invert) return;
    line(obj)->y_inv = invert ? 1 : 0;
    // No size refresh is needed, since the self size does not depend on the direction of y.
    kav_gui_obj_invalidate(obj);
}

bool kav_line_get_y_invert(const KavCGuiObject_t *obj) {
    return obj != nullptr && reinterpret_cast<const KavCGuiLine_t *>(obj)->y_inv != 0;
}

void kav_line_event(const KavCGuiObjClass_t *, KavCGuiEvent_t *e) {
    // The base class goes first, and any result other than OK ends the handling before the object
    // is touched.
    if (kav_gui_obj_event_base(&kav_line_class, e) != KAV_RES_OK) return;
    KavCGuiObject_t *obj = kav_gui_event_get_current_target(e);
    const KavCGuiLine_t *l = line(obj);
    switch (kav_gui_event_get_code(e)) {
        case KAV_EVENT_REFR_EXT_DRAW_SIZE:
            // A stroke is centred on its points and can reach past the widget's edges, so extra
            // drawing room is requested.
            kav_widget::raiseExtDrawSize(e, num(obj, KAV_GUI_PART_MAIN, KAV_STYLE_LINE_WIDTH));
            break;
        case KAV_EVENT_GET_SELF_SIZE: {
            KavCGuiPoint_t *size = kav_gui_event_get_self_size_info(e);
            if (size == nullptr || !hasPoints(l)) break;
            // Both start at 0, so negative coordinates do not enlarge the size. Points (0, 0) and
            // (100, 40) with a line width of 4 give 104 by 44.
            int64_t w = 0, h = 0;
            for (uint32_t i = 0; i < l->point_num; ++i) {
                w = std::max<int64_t>(w, l->points[i].x);
                h = std::max<int64_t>(h, l->points[i].y);
            }
            const int64_t lw = num(obj, KAV_GUI_PART_MAIN, KAV_STYLE_LINE_WIDTH);
            const KavCGuiArea_t s = kav_widget::area(w + lw, h + lw, 0, 0);
            size->x = s.x1;
            size->y = s.y1;
            break;
        }
        case KAV_EVENT_DRAW_MAIN: {
            auto *ctx = static_cast<KavCGuiDrawCtx_t *>(kav_gui_event_get_draw_ctx(e));
            if (ctx != nullptr) draw(obj, ctx);
            break;
        }
        default:
            break;
    }
}
