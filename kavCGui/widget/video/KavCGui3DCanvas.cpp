// kavCGui/widget/video/KavCGui3DCanvas.cpp
#include "kavCGui/widget/video/KavCGui3DCanvas.h"

#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/window/KavCGuiCompositor.h"
#include "kavCGui/window/KavCGuiVideo.h"

namespace {

// Keeps one video layer per canvas object aligned with the widget tree. The picture setters hand
// pixels to the layer, record the picture's size and call canvasPlace, which size and style
// events, drawing, refresh, clear and the fit switch also reach. That function derives the
// picture's rectangle and sends it to the layer and to the compositor surface. Canvases with a
// layer share one table, from which each placement recomputes the stacking. The draw event punches
// the GUI open over the same rectangle. Without a layer the index stays -1 and the setters refuse
// pictures.
void canvasConstructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void canvasDestructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void canvasEvent(const KavCGuiObjClass_t *class_p, KavCGuiEvent_t *e);

constexpr uint32_t kMaxLive = 32;
// A canvas registers only once it has a layer, so canvasRestack uses the layer index of an entry
// unchecked. The entries are in no stacking order, as a removal moves the last one into the gap.
KavCGui3DCanvas_t *live[kMaxLive];
uint32_t live_count = 0;

// The cast relies on obj being the first member, so that both pointers hold the same address.
KavCGui3DCanvas_t *canvasOf(KavCGuiObject_t *obj) { return reinterpret_cast<KavCGui3DCanvas_t *>(obj); }
const KavCGui3DCanvas_t *canvasOf(const KavCGuiObject_t *obj) {
    return reinterpret_cast<const KavCGui3DCanvas_t *>(obj);
}

bool canvasIs(const KavCGuiObject_t *obj) {
    return obj != nullptr && kav_gui_obj_check_type(obj, &KavCGui3DCanvas_class);
}

// Counts the ancestors: a root gives 0, its child 1.
uint32_t canvasDepth(const KavCGuiObject_t *o) {
    uint32_t d = 0;
    for (const KavCGuiObject_t *p = kav_gui_obj_get_parent(o); p != nullptr; p = kav_gui_obj_get_parent(p)) ++d;
    return d;
}

// 3 the system layer, 2 the top layer, 1 the active screen, 0 any other.
int canvasRootLevel(const KavCGuiObject_t *root) {
    const KavCGuiDisp_t *d = kav_gui_obj_get_disp(root);
    if (d == nullptr) return 0;
    if (root == d->sys_layer) return 3;
    if (root == d->top_layer) return 2;
    if (root == d->act_scr) return 1;
    return 0;
}

// True when canvas j is drawn below canvas i.
bool canvasBelow(const KavCGuiObject_t *j, const KavCGuiObject_t *i) {
    const KavCGuiObject_t *a = i, *b = j;
    // The deeper side is lifted until both depths match, so the walk after it can climb in step.
    // With i at depth 4 and j at depth 2, a climbs two levels and b stays.
    uint32_t da = canvasDepth(a), db = canvasDepth(b);
    // Must be taken here, because the loops below change both depths until they are equal.
    const bool jShallower = db < da;
    while (da > db) {
        a = kav_gui_obj_get_parent(a);
        --da;
    }
    while (db > da) {
        b = kav_gui_obj_get_parent(b);
        --db;
    }
    if (a == b) return jShallower;  // j contains i
    // Stops at two siblings, or at two different roots, whose parents are both null.
    while (kav_gui_obj_get_parent(a) != kav_gui_obj_get_parent(b)) {
        a = kav_gui_obj_get_parent(a);
        b = kav_gui_obj_get_parent(b);
    }
    // Under a common parent the lower index is drawn first and so lies below.
    if (kav_gui_obj_get_parent(a) != nullptr) return kav_gui_obj_get_index(b) < kav_gui_obj_get_index(a);
    // Two roots of the same level, such as two screens that are not active, count as neither below
    // the other.
    return canvasRootLevel(b) < canvasRootLevel(a);
}

void canvasRestack() {
    // A layer's order is the number of registered canvases below it: A under B under C get 0, 1
    // and 2. The tree can change without notice to this table, so the orders are worked out afresh
    // instead of being kept up to date.
    for (uint32_t i = 0; i < live_count; ++i) {
        int32_t order = 0;
        for (uint32_t j = 0; j < live_count; ++j)
            if (j != i && canvasBelow(&live[j]->obj, &live[i]->obj)) ++order;
        kav_video_layer_set_order(live[i]->layer, order);
    }
}

// Callers make sure that the layer exists. With fromDraw set, drawing is already under way and no
// redraw is requested.
void canvasPlace(KavCGui3DCanvas_t *c, bool fromDraw) {
    KavCGuiArea_t area;
    bool visible = _KavCGui3DCanvas_pictureArea(&c->obj, &area);
    // Both ends of an area are inclusive, hence the + 1: x1 = 10 and x2 = 19 give a width of 10.
    const int32_t w = static_cast<int32_t>(area.x2) - area.x1 + 1, h = static_cast<int32_t>(area.y2) - area.y1 + 1;
    if (visible) {
        // The visibility check trims the area it is given, so it gets a copy. The layer needs the
        // full rectangle to keep the picture's scale, and only the clip gets the trimmed part.
        KavCGuiArea_t seen = area;
        visible = kav_gui_obj_area_is_visible(&c->obj, &seen);
        kav_video_layer_set_rect(c->layer, area.x1, area.y1, w, h, visible);
        if (visible) {
            kav_video_layer_set_clip(c->layer, seen.x1, seen.y1, static_cast<int32_t>(seen.x2) - seen.x1 + 1,
                                     static_cast<int32_t>(seen.y2) - seen.y1 + 1);
        }
    } else {
        kav_video_layer_set_rect(c->layer, area.x1, area.y1, w, h, false);
    }
    canvasRestack();
    KavCGuiCompositor_placeSurface(c->surface, area.x1, area.y1, w, h, visible);
    // A hidden picture never counts as moved; appearing and vanishing are caught by the shown
    // flag. A refresh that finds nothing changed therefore requests no redraw.
    const bool moved = visible && !_kav_area_is_equal(&area, &c->last_area);
    if ((c->shown != 0) != visible || moved) {
        c->shown = visible ? 1 : 0;
        c->last_area = area;
        // The hole must follow the picture; drawing punches it anyway.
        if (c->punched && !fromDraw) kav_gui_obj_invalidate(&c->obj);
    }
}

void canvasConstructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    KavCGui3DCanvas_t *c = canvasOf(obj);
    // Both ids start as none before anything is created, so the destructor releases only what was
    // really made.
    c->layer = -1;
    c->surface = -1;
    c->pic_w = c->pic_h = 0;
    c->stretch = 0;
    c->punched = 0;
    c->shown = 0;
    // An empty area, which no real picture rectangle equals.
    c->last_area = KavCGuiArea_t{0, 0, -1, -1};
    if (kav_video_layers_available()) {
        c->layer = kav_video_layer_create();
        if (c->layer >= 0) {
            c->surface = KavCGuiCompositor_addSurface();
            c->punched = 1;
            kav_video_layer_set_under(c->layer, true);
            if (live_count < kMaxLive) live[live_count++] = c;
        }
    }
    // Comes after the fields are set, since the handler of style changes reads the layer index.
    _KavCGui3DCanvas_styleAsScreen(obj);
}

void canvasDestructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    KavCGui3DCanvas_t *c = canvasOf(obj);
    // The canvas leaves the table before its layer is destroyed, so that no later restack uses a
    // dead layer index.
    for (uint32_t i = 0; i < live_count; ++i) {
        if (live[i] != c) continue;
        // The last entry fills the gap: removing A from A, B, C leaves C, B. If c is itself the
        // last entry, it is copied onto itself and then cleared.
        live[i] = live[--live_count];
        live[live_count] = nullptr;
        break;
    }
    if (c->layer >= 0) kav_video_layer_destroy(c->layer);
    if (c->surface >= 0) KavCGuiCompositor_removeSurface(c->surface);
    c->layer = -1;
    c->surface = -1;
}

void canvasEvent(const KavCGuiObjClass_t *, KavCGuiEvent_t *e) {
    // The base class goes first, and any result but KAV_RES_OK ends the handling before the object
    // is touched.
    if (kav_gui_obj_event_base(&KavCGui3DCanvas_class, e) != KAV_RES_OK) return;
    KavCGuiObject_t *obj = kav_gui_event_get_current_target(e);
    KavCGui3DCanvas_t *c = canvasOf(obj);
    switch (kav_gui_event_get_code(e)) {
        case KAV_EVENT_DRAW_MAIN: {
            KavCGuiArea_t area;
            // Punching belongs to the main drawing step, so whatever is drawn after it can still
            // cover the picture.
            if (c->punched && _KavCGui3DCanvas_pictureArea(obj, &area)) {
                KavCGuiCompositor_punch(static_cast<KavCGuiDrawCtx_t *>(kav_gui_event_get_draw_ctx(e)), &area);
            }
            break;
        }
        case KAV_EVENT_DRAW_POST:
            // Each redraw places the layer again, which catches moves that brought this canvas no
            // size or style event of its own.
            if (c->layer >= 0) canvasPlace(c, true);
            break;
        case KAV_EVENT_SIZE_CHANGED:
        case KAV_EVENT_STYLE_CHANGED:
            if (c->layer >= 0) canvasPlace(c, false);
            break;
        default: break;
    }
}

// Stores the picture's size after the layer took it, and shows it.
bool canvasPictureSet(KavCGui3DCanvas_t *c, int32_t width, int32_t height) {
    // The size has to be stored first, as canvasPlace derives the rectangle from it. The damage is
    // reported even if the rectangle stays the same, because the pixels in it are new.
    c->pic_w = width;
    c->pic_h = height;
    canvasPlace(c, false);
    KavCGuiCompositor_damageSurface(c->surface, nullptr);
    return true;
}

}  // namespace

const KavCGuiObjClass_t KavCGui3DCanvas_class = {
    &kav_gui_obj_class,          // base_class
    nullptr,                     // core_class_p
    canvasConstructor,           // gui_constructor_cb
    canvasDestructor,            // gui_destructor_cb
    canvasEvent,                 // gui_event_cb
    0,                           // width_def
    0,                           // height_def
    KAV_GUI_OBJ_CLASS_INHERIT,   // editable
    KAV_GUI_OBJ_CLASS_INHERIT,   // group_def
    sizeof(KavCGui3DCanvas_t),   // instance_size
};

KavCGuiObject_t *KavCGui3DCanvas_create(KavCGuiObject_t *parent) {
    KavCGuiObject_t *obj = kav_gui_obj_class_create_obj(&KavCGui3DCanvas_class, parent);
    if (obj == nullptr) return nullptr;
    kav_gui_obj_class_init_obj(obj);
    return obj;
}

bool KavCGui3DCanvas_isAccelerated(const KavCGuiObject_t *canvas) {
    return canvasIs(canvas) && canvasOf(canvas)->layer >= 0;
}

bool KavCGui3DCanvas_setYuv420(KavCGuiObject_t *canvas, const uint8_t *y, int32_t y_stride, const uint8_t *u,
                               int32_t u_stride, const uint8_t *v, int32_t v_stride, int32_t width, int32_t height,
                               bool bt709) {
    // This also turns away null and objects of another class.
    if (!KavCGui3DCanvas_isAccelerated(canvas)) return false;
    KavCGui3DCanvas_t *c = canvasOf(canvas);
    // A picture the layer refuses leaves the previous size and placement untouched.
    if (!kav_video_layer_set_yuv420(c->layer, y, y_stride, u, u_stride, v, v_stride, width, height, bt709)) return false;
    return canvasPictureSet(c, width, height);
}

bool KavCGui3DCanvas_setBgra(KavCGuiObject_t *canvas, const void *pixels, int32_t width, int32_t height,
                             int32_t stride) {
    if (!KavCGui3DCanvas_isAccelerated(canvas)) return false;
    KavCGui3DCanvas_t *c = canvasOf(canvas);
    if (!kav_video_layer_set_bgra(c->layer, pixels, width, height, stride)) return false;
    return canvasPictureSet(c, width, height);
}

void KavCGui3DCanvas_clear(KavCGuiObject_t *canvas) {
    if (!canvasIs(canvas)) return;
    KavCGui3DCanvas_t *c = canvasOf(canvas);
    // With a size of zero the picture area reports itself invisible, so the placement hides the
    // layer. The layer and the surface stay for the next picture.
    c->pic_w = c->pic_h = 0;
    if (c->layer >= 0) canvasPlace(c, false);
}

void KavCGui3DCanvas_refresh(KavCGuiObject_t *canvas) {
    if (KavCGui3DCanvas_isAccelerated(canvas)) canvasPlace(canvasOf(canvas), false);
}

void KavCGui3DCanvas_setFit(KavCGuiObject_t *canvas, bool stretch) {
    if (!canvasIs(canvas)) return;
    KavCGui3DCanvas_t *c = canvasOf(canvas);
    c->stretch = stretch ? 1 : 0;
    if (c->layer >= 0) canvasPlace(c, false);
}

void _KavCGui3DCanvas_styleAsScreen(KavCGuiObject_t *obj) {
    KavCGuiColor_t black;
    black.full = 0xFF000000u;
    kav_obj_set_style_bg_color(obj, black, KAV_GUI_PART_MAIN);
    kav_obj_set_style_bg_opa(obj, 255, KAV_GUI_PART_MAIN);
    kav_obj_set_style_border_width(obj, 0, KAV_GUI_PART_MAIN);
    kav_obj_set_style_pad_top(obj, 0, KAV_GUI_PART_MAIN);
    kav_obj_set_style_pad_bottom(obj, 0, KAV_GUI_PART_MAIN);
    kav_obj_set_style_pad_left(obj, 0, KAV_GUI_PART_MAIN);
    kav_obj_set_style_pad_right(obj, 0, KAV_GUI_PART_MAIN);
    kav_obj_set_style_radius(obj, 0, KAV_GUI_PART_MAIN);
    kav_gui_obj_clear_flag(obj, KAV_GUI_OBJ_FLAG_SCROLLABLE);
}

// The area is filled in even when the result is false; without a picture it is the whole content
// area. No type check is made, so the object must be a canvas.
bool _KavCGui3DCanvas_pictureArea(const KavCGuiObject_t *canvas, KavCGuiArea_t *area) {
    const KavCGui3DCanvas_t *c = canvasOf(canvas);
    kav_gui_obj_get_content_coords(canvas, area);
    const int64_t cw = static_cast<int64_t>(area->x2) - area->x1 + 1;
    const int64_t ch = static_cast<int64_t>(area->y2) - area->y1 + 1;
    if (c->pic_w <= 0 || c->pic_h <= 0 || cw <= 0 || ch <= 0) return false;
    if (!kav_gui_obj_is_visible(canvas)) return false;
    if (c->stretch) return true;
    const int64_t pw = c->pic_w, ph = c->pic_h;
    // Compares the two aspect ratios by cross-multiplying in 64 bits, which avoids rounding and
    // overflow. For 1920x1080 in a content area of 800x600, 600 x 1920 = 1152000 is not below 800
    // x 1080 = 864000, so the height becomes 800 x 1080 / 1920 = 450, with 75 rows free above and
    // below.
    if (ch * pw < cw * ph) {
        const int64_t w = ch * pw / ph;
        area->x1 = static_cast<KavCGuiCoord_t>(area->x1 + (cw - w) / 2);
        // Uses the x1 already moved by the line before, so these two must stay in this order.
        area->x2 = static_cast<KavCGuiCoord_t>(area->x1 + w - 1);
    } else {
        const int64_t h = cw * ph / pw;
        area->y1 = static_cast<KavCGuiCoord_t>(area->y1 + (ch - h) / 2);
        area->y2 = static_cast<KavCGuiCoord_t>(area->y1 + h - 1);
    }
    return area->x1 <= area->x2 && area->y1 <= area->y2;  // a picture too thin to show a pixel is not shown
}
