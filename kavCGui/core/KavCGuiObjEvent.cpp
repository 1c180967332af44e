// kavCGui/core/KavCGuiObjEvent.cpp
#include "kavCGui/core/KavCGuiObjEvent.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/core/KavCGuiObjDraw.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjScroll.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/event/KavCGuiEvent.h"

namespace {

// Gives an object its default behaviour: kav_gui_obj_event switches on the event code and sets
// state flags, scrolls, marks layouts dirty or passes drawing codes on to kav_gui_obj_draw.
// Drawing is split around the children. drawMain paints the rectangle and, for a clipping object,
// leaves a radius mask registered; drawPost later draws the scrollbars, takes that mask away and
// paints a postponed border. The halves find the mask through the same key, so a main draw that
// added one needs a post draw of the same object. Part events carry pointers to stack data, which
// listeners may change but must not keep.
enum : uint32_t { kPartMainRect = 0, kPartBorderPost = 1, kPartScrollbar = 2 };

// Reads the number member of the style value. Colours sit in another member, so a colour has to be
// read through kav_obj_get_style_prop directly, as drawScrollbars does.
int32_t mainNum(const KavCGuiObject_t *obj, KavCGuiStyleProp_t p) {
    return kav_obj_get_style_prop(obj, KAV_GUI_PART_MAIN, p).num;
}
int32_t partNum(const KavCGuiObject_t *obj, uint32_t part, KavCGuiStyleProp_t p) {
    return kav_obj_get_style_prop(obj, part, p).num;
}

// The object's area grown by its transform width and height.
KavCGuiArea_t drawArea(const KavCGuiObject_t *obj) {
    // The value is applied on both sides: x from 10 to 19 with a transform width of 5 becomes 5 to
    // 24, so 10 pixels grow to 20. A negative value shrinks the area.
    KavCGuiArea_t a = obj->coords;
    const int32_t tw = mainNum(obj, KAV_STYLE_TRANSFORM_WIDTH);
    const int32_t th = mainNum(obj, KAV_STYLE_TRANSFORM_HEIGHT);
    a.x1 = kav_coord_add(a.x1, -tw);
    a.x2 = kav_coord_add(a.x2, tw);
    a.y1 = kav_coord_add(a.y1, -th);
    a.y2 = kav_coord_add(a.y2, th);
    return a;
}

// The radius mask of a clipping object is registered under this address.
void *clipMaskId(KavCGuiObject_t *obj) { return reinterpret_cast<uint8_t *>(obj) + 8; }

void sendPart(KavCGuiObject_t *obj, KavCGuiEventCode_t code, KavCGuiObjDrawPartDsc_t *part) {
    kav_gui_event_send(obj, code, part);
}

// The record points at the caller's descriptor and area, so what a handler of the begin event
// changes there is what kav_draw_rect then paints. A descriptor used for two calls, like the one
// for the two scrollbars, carries such a change into the second.
void drawRectPart(KavCGuiObject_t *obj, KavCGuiDrawCtx_t *ctx, uint32_t type, uint32_t part, KavCGuiArea_t *area,
                  KavCGuiDrawRectDsc_t *dsc) {
    KavCGuiObjDrawPartDsc_t pd;
    kav_gui_obj_draw_dsc_init(&pd, ctx);
    pd.class_p = &kav_gui_obj_class;
    pd.type = type;
    pd.draw_area = area;
    pd.rect_dsc = dsc;
    pd.part = part;
    sendPart(obj, KAV_EVENT_DRAW_PART_BEGIN, &pd);
    kav_draw_rect(ctx, dsc, area);
    sendPart(obj, KAV_EVENT_DRAW_PART_END, &pd);
}

void coverCheck(KavCGuiEvent_t *e, KavCGuiObject_t *obj) {
    auto *info = static_cast<KavCGuiCoverCheckInfo_t *>(kav_gui_event_get_param(e));
    // MASKED is the final answer: once a handler has given it, it must not be replaced by COVER or
    // NOT_COVER.
    if (info == nullptr || info->res == KAV_COVER_RES_MASKED) return;
    // The style alone decides here and the radius is not looked at, so a clipping object with
    // square corners answers MASKED too.
    if (mainNum(obj, KAV_STYLE_CLIP_CORNER) != 0) {
        kav_gui_event_set_cover_res(e, KAV_COVER_RES_MASKED);
        return;
    }
    const KavCGuiArea_t a = drawArea(obj);
    const auto radius = static_cast<KavCGuiCoord_t>(mainNum(obj, KAV_STYLE_RADIUS));
    // COVER promises that nothing behind the object shows through in the asked area, so one
    // translucent factor is enough to refuse it. The radius takes part in the test because an area
    // reaching into a rounded-off corner is not filled, even when it lies inside the plain
    // rectangle.
    const bool covers = info->area != nullptr && _kav_area_is_in(info->area, &a, radius) &&
                        mainNum(obj, KAV_STYLE_BG_OPA) >= 253 && mainNum(obj, KAV_STYLE_BLEND_MODE) == 0 &&
                        mainNum(obj, KAV_STYLE_OPA) >= 253;
    kav_gui_event_set_cover_res(e, covers ? KAV_COVER_RES_COVER : KAV_COVER_RES_NOT_COVER);
}

void drawMain(KavCGuiObject_t *obj, KavCGuiDrawCtx_t *ctx) {
    KavCGuiDrawRectDsc_t dsc;
    kav_draw_rect_dsc_init(&dsc);
    // Marks the border as postponed, so that drawPost can paint it over the children instead of
    // under them.
    if (mainNum(obj, KAV_STYLE_BORDER_POST) != 0) dsc.border_post = 1;
    kav_gui_obj_init_draw_rect_dsc(obj, KAV_GUI_PART_MAIN, &dsc);
    KavCGuiArea_t area = drawArea(obj);
    KavCGuiObjDrawPartDsc_t pd;
    kav_gui_obj_draw_dsc_init(&pd, ctx);
    pd.class_p = &kav_gui_obj_class;
    pd.type = kPartMainRect;
    pd.draw_area = &area;
    pd.rect_dsc = &dsc;
    pd.part = KAV_GUI_PART_MAIN;
    sendPart(obj, KAV_EVENT_DRAW_PART_BEGIN, &pd);
    const auto radius = static_cast<KavCGuiCoord_t>(mainNum(obj, KAV_STYLE_RADIUS));
    // The rectangle is painted before the mask exists, because the mask follows obj->coords while
    // outline and shadow reach beyond them and would be cut off. The background image is held back
    // and painted afterwards, so that the mask rounds its corners as well.
    if (mainNum(obj, KAV_STYLE_CLIP_CORNER) != 0 && radius != 0) {
        const void *img = dsc.bg_img_src;
        dsc.bg_img_src = nullptr;
        kav_draw_rect(ctx, &dsc, &area);
        // Without memory for the mask the children are drawn unclipped
        // rather than not at all.
        auto *mask = static_cast<KavCGuiDrawMaskRadiusParam_t *>(kav_mem_alloc(sizeof(KavCGuiDrawMaskRadiusParam_t)));
        if (mask != nullptr) {
            // On success the mask stays allocated and registered after this function returns;
            // drawPost finds it by its key and releases it. A failed init or a negative result
            // from the add is undone at once, parameters first, because they are reached through
            // the block that is freed next.
            if (kav_draw_mask_radius_init(mask, &obj->coords, radius, false) &&
                kav_draw_mask_add(mask, clipMaskId(obj)) >= 0) {
            } else {
                kav_draw_mask_free_param(mask);
                kav_mem_free(mask);
            }
        }
        // The second pass is for the image alone. The other features are switched off because
        // painting them again would make translucent ones denser: a background at half opacity
        // drawn twice hides about three quarters of what is behind it.
        if (img != nullptr) {
            dsc.bg_img_src = img;
            dsc.bg_opa = 0;
            dsc.border_opa = 0;
            dsc.outline_opa = 0;
            dsc.shadow_opa = 0;
            kav_draw_rect(ctx, &dsc, &area);
        }
    } else {
        kav_draw_rect(ctx, &dsc, &area);
    }
    sendPart(obj, KAV_EVENT_DRAW_PART_END, &pd);
}

// Both ends belong to the area, so x1 equal to x2 is one pixel wide and not empty. drawScrollbars
// takes an empty area to mean that there is no bar in that direction.
bool areaEmpty(const KavCGuiArea_t &a) { return a.x2 < a.x1 || a.y2 < a.y1; }

void drawScrollbars(KavCGuiObject_t *obj, KavCGuiDrawCtx_t *ctx) {
    KavCGuiArea_t hor, ver;
    kav_obj_get_scrollbar_area(obj, &hor, &ver);
    if (areaEmpty(hor) && areaEmpty(ver)) return;
    const uint32_t sb = KAV_GUI_PART_SCROLLBAR;
    KavCGuiDrawRectDsc_t dsc;
    kav_draw_rect_dsc_init(&dsc);
    dsc.bg_opa = static_cast<KavCGuiOpa_t>(partNum(obj, sb, KAV_STYLE_BG_OPA));
    if (dsc.bg_opa > KAV_OPA_MIN) dsc.bg_color = kav_obj_get_style_prop(obj, sb, KAV_STYLE_BG_COLOR).color;
    dsc.border_opa = static_cast<KavCGuiOpa_t>(partNum(obj, sb, KAV_STYLE_BORDER_OPA));
    // A border without width gets opacity 0, as does a shadow without width further down, so that
    // the test for nothing visible can look at the opacities alone.
    if (dsc.border_opa > KAV_OPA_MIN) {
        dsc.border_width = static_cast<KavCGuiCoord_t>(partNum(obj, sb, KAV_STYLE_BORDER_WIDTH));
        if (dsc.border_width > 0) dsc.border_color = kav_obj_get_style_prop(obj, sb, KAV_STYLE_BORDER_COLOR).color;
        else dsc.border_opa = 0;
    }
    dsc.shadow_opa = static_cast<KavCGuiOpa_t>(partNum(obj, sb, KAV_STYLE_SHADOW_OPA));
    if (dsc.shadow_opa > KAV_OPA_MIN) {
        dsc.shadow_width = static_cast<KavCGuiCoord_t>(partNum(obj, sb, KAV_STYLE_SHADOW_WIDTH));
        if (dsc.shadow_width > 0) {
            dsc.shadow_spread = static_cast<KavCGuiCoord_t>(partNum(obj, sb, KAV_STYLE_SHADOW_SPREAD));
            dsc.shadow_color = kav_obj_get_style_prop(obj, sb, KAV_STYLE_SHADOW_COLOR).color;
        } else {
            dsc.shadow_opa = 0;
        }
    }
    const uint32_t opa = static_cast<uint32_t>(partNum(obj, sb, KAV_STYLE_OPA));
    // Scaling shifts by 8 bits, so 200 at an opacity of 128 becomes 200 * 128 >> 8 = 100.
    // Opacities from KAV_OPA_MAX up skip it, since even 255 * 255 >> 8 would give 254 and lose a
    // step.
    if (opa < KAV_OPA_MAX) {
        dsc.bg_opa = static_cast<KavCGuiOpa_t>(dsc.bg_opa * opa >> 8);
        dsc.border_opa = static_cast<KavCGuiOpa_t>(dsc.border_opa * opa >> 8);
        dsc.shadow_opa = static_cast<KavCGuiOpa_t>(dsc.shadow_opa * opa >> 8);
    }
    // With nothing visible left, the part events are not sent either.
    if (dsc.bg_opa == 0 && dsc.border_opa == 0 && dsc.shadow_opa == 0) return;
    dsc.radius = static_cast<KavCGuiCoord_t>(partNum(obj, sb, KAV_STYLE_RADIUS));
    if (!areaEmpty(hor)) drawRectPart(obj, ctx, kPartScrollbar, sb, &hor, &dsc);
    if (!areaEmpty(ver)) drawRectPart(obj, ctx, kPartScrollbar, sb, &ver, &dsc);
}

void drawPost(KavCGuiObject_t *obj, KavCGuiDrawCtx_t *ctx) {
    // The scrollbars come first, while the mask is still registered, so they are clipped to the
    // rounded corners like the children.
    drawScrollbars(obj, ctx);
    if (mainNum(obj, KAV_STYLE_CLIP_CORNER) != 0) {
        // Null means that drawMain left no mask, for instance with a radius of 0 or after a failed
        // allocation. A mask left registered would go on clipping what is drawn after this object.
        void *mask = kav_draw_mask_remove_custom(clipMaskId(obj));
        if (mask != nullptr) {
            kav_draw_mask_free_param(mask);
            kav_mem_free(mask);
        }
    }
    if (mainNum(obj, KAV_STYLE_BORDER_POST) != 0) {
        KavCGuiDrawRectDsc_t dsc;
        kav_draw_rect_dsc_init(&dsc);
        // Zeros set before the styles are read keep these features off, which leaves the border as
        // the one thing to paint. border_post is not set this time, so the border is no longer
        // held back.
        dsc.bg_opa = 0;
        dsc.bg_img_opa = 0;
        dsc.outline_opa = 0;
        dsc.shadow_opa = 0;
        kav_gui_obj_init_draw_rect_dsc(obj, KAV_GUI_PART_MAIN, &dsc);
        KavCGuiArea_t area = drawArea(obj);
        drawRectPart(obj, ctx, kPartBorderPost, KAV_GUI_PART_MAIN, &area, &dsc);
    }
}

// Percentages and alignments of children are resolved against this object's content area, so its
// new size or style can move or resize them. Marking the direct children is enough: a child whose
// size then changes gets its own size event and marks the next level.
void markChildrenDirty(KavCGuiObject_t *obj) {
    for (uint32_t i = 0; i < kav_gui_obj_get_child_cnt(obj); ++i)
        kav_gui_obj_mark_layout_as_dirty(kav_gui_obj_get_child(obj, static_cast<int32_t>(i)));
}

void onKey(KavCGuiEvent_t *e, KavCGuiObject_t *obj) {
    const uint32_t key = kav_gui_event_get_key(e);
    if (kav_gui_obj_has_flag(obj, KAV_GUI_OBJ_FLAG_CHECKABLE)) {
        if (key == KAV_KEY_UP || key == KAV_KEY_RIGHT) kav_gui_obj_add_state(obj, KAV_STATE_CHECKED);
        else if (key == KAV_KEY_DOWN || key == KAV_KEY_LEFT) kav_gui_obj_clear_state(obj, KAV_STATE_CHECKED);
        // The event reports the key and not a change: Up on an object that is already checked
        // sends it again. Enter is left out here; toggling by press and release is done in the
        // RELEASED case.
        if (key != KAV_KEY_ENTER) kav_gui_event_send(obj, KAV_EVENT_VALUE_CHANGED, nullptr);
        return;
    }
    // Editable objects are left alone, so the arrow keys stay free for their own handling.
    if (!kav_gui_obj_has_flag(obj, KAV_GUI_OBJ_FLAG_SCROLLABLE | KAV_GUI_OBJ_FLAG_SCROLL_WITH_ARROW) ||
        kav_gui_obj_is_editable(obj))
        return;
    const int32_t sx = kav_obj_get_scroll_x(obj);
    const int32_t sy = kav_obj_get_scroll_y(obj);
    // One key press scrolls by a quarter of the object: 50 pixels for a height of 200.
    const int32_t qw = kav_gui_obj_get_width(obj) / 4;
    const int32_t qh = kav_gui_obj_get_height(obj) / 4;
    // When there is nothing to scroll sideways, Left and Right act as Up and Down.
    const bool hor = (kav_obj_get_scroll_dir(obj) & KAV_DIR_HOR) != 0 &&
                     (kav_obj_get_scroll_left(obj) > 0 || kav_obj_get_scroll_right(obj) > 0);
    const auto c = [](int32_t v) { return static_cast<KavCGuiCoord_t>(v); };
    if (key == KAV_KEY_DOWN || (key == KAV_KEY_RIGHT && !hor)) kav_obj_scroll_to_y(obj, c(sy + qh), false);
    else if (key == KAV_KEY_UP || (key == KAV_KEY_LEFT && !hor)) kav_obj_scroll_to_y(obj, c(sy - qh), false);
    else if (key == KAV_KEY_RIGHT) kav_obj_scroll_to_x(obj, c(sx + qw), false);
    else if (key == KAV_KEY_LEFT) kav_obj_scroll_to_x(obj, c(sx - qw), false);
}

void onFocused(KavCGuiEvent_t *e, KavCGuiObject_t *obj) {
    if (kav_gui_obj_has_flag(obj, KAV_GUI_OBJ_FLAG_SCROLL_ON_FOCUS)) kav_obj_scroll_to_view_recursive(obj, true);
    KavCGuiState_t state = static_cast<KavCGuiState_t>(kav_gui_obj_get_state(obj) | KAV_STATE_FOCUSED);
    const KavCGuiObjHooks_t *hooks = _kav_gui_obj_hooks();
    // The device being processed is preferred, and the one stored in the event is used when there
    // is none. A hook may be null, so each is tested before its call.
    const KavCGuiIndev_t *indev = hooks->indev_act != nullptr ? hooks->indev_act() : nullptr;
    if (indev == nullptr) indev = static_cast<const KavCGuiIndev_t *>(kav_gui_event_get_indev(e));
    if (indev != nullptr && hooks->indev_is_key != nullptr && hooks->indev_is_key(indev))
        state = static_cast<KavCGuiState_t>(state | KAV_STATE_FOCUS_KEY);
    KavCGuiGroup_t *g = kav_gui_obj_get_group(obj);
    if (g != nullptr && hooks->group_editing != nullptr && hooks->group_editing(g)) {
        kav_gui_obj_set_state(obj, static_cast<KavCGuiState_t>(state | KAV_STATE_EDITED));
    } else {
        kav_gui_obj_set_state(obj, state);
        // The state set above was built from the old one, so an EDITED bit can have come along and
        // has to be cleared separately.
        if (kav_gui_obj_has_state(obj, KAV_STATE_EDITED)) kav_gui_obj_clear_state(obj, KAV_STATE_EDITED);
    }
}

}  // namespace

void kav_gui_obj_event(const KavCGuiObjClass_t *, KavCGuiEvent_t *e) {
    KavCGuiObject_t *obj = kav_gui_event_get_current_target(e);
    if (obj == nullptr) return;
    switch (kav_gui_event_get_code(e)) {
        case KAV_EVENT_PRESSED: kav_gui_obj_add_state(obj, KAV_STATE_PRESSED); break;
        case KAV_EVENT_PRESS_LOST: kav_gui_obj_clear_state(obj, KAV_STATE_PRESSED); break;
        case KAV_EVENT_RELEASED: {
            kav_gui_obj_clear_state(obj, KAV_STATE_PRESSED);
            const auto *indev = static_cast<const KavCGuiIndev_t *>(kav_gui_event_get_indev(e));
            const KavCGuiObjHooks_t *hooks = _kav_gui_obj_hooks();
            // A release that ends a scroll must not toggle a checkable object the finger happened
            // to start on.
            const bool scrolling = indev != nullptr && hooks->indev_scroll_obj != nullptr &&
                                   hooks->indev_scroll_obj(indev) != nullptr;
            if (!scrolling && kav_gui_obj_has_flag(obj, KAV_GUI_OBJ_FLAG_CHECKABLE)) {
                if (kav_gui_obj_has_state(obj, KAV_STATE_CHECKED)) kav_gui_obj_clear_state(obj, KAV_STATE_CHECKED);
                else kav_gui_obj_add_state(obj, KAV_STATE_CHECKED);
                kav_gui_event_send(obj, KAV_EVENT_VALUE_CHANGED, nullptr);
            }
            break;
        }
        case KAV_EVENT_SCROLL_BEGIN: kav_gui_obj_add_state(obj, KAV_STATE_SCROLLED); break;
        case KAV_EVENT_SCROLL_END:
            kav_gui_obj_clear_state(obj, KAV_STATE_SCROLLED);
            // In the active mode the look of the bars depends on scrolling, so the places of both
            // are redrawn when it ends.
            if (kav_obj_get_scrollbar_mode(obj) == KAV_SCROLLBAR_MODE_ACTIVE) {
                KavCGuiArea_t hor, ver;
                kav_obj_get_scrollbar_area(obj, &hor, &ver);
                kav_gui_obj_invalidate_area(obj, &hor);
                kav_gui_obj_invalidate_area(obj, &ver);
            }
            break;
        case KAV_EVENT_KEY: onKey(e, obj); break;
        case KAV_EVENT_FOCUSED: onFocused(e, obj); break;
        case KAV_EVENT_DEFOCUSED:
            kav_gui_obj_clear_state(obj, KAV_STATE_FOCUSED | KAV_STATE_FOCUS_KEY | KAV_STATE_EDITED);
            break;
        case KAV_EVENT_COVER_CHECK:
        case KAV_EVENT_DRAW_MAIN:
        case KAV_EVENT_DRAW_POST: kav_gui_obj_draw(e); break;
        case KAV_EVENT_REFR_EXT_DRAW_SIZE:
            kav_gui_event_set_ext_draw_size(e, kav_gui_obj_calculate_ext_draw_size(obj, KAV_GUI_PART_MAIN));
            break;
        case KAV_EVENT_CHILD_CHANGED:
            // A child matters only if this object's own size or place can depend on it: through
            // size to content, a layout that arranges children, or an alignment that shifts with
            // the size. During a layout pass the mark leads to another round over the screen.
            if (mainNum(obj, KAV_STYLE_WIDTH) == KAV_SIZE_CONTENT || mainNum(obj, KAV_STYLE_HEIGHT) == KAV_SIZE_CONTENT ||
                mainNum(obj, KAV_STYLE_LAYOUT) != 0 || mainNum(obj, KAV_STYLE_ALIGN) != 0)
                kav_gui_obj_mark_layout_as_dirty(obj);
            break;
        case KAV_EVENT_SIZE_CHANGED:
            if (mainNum(obj, KAV_STYLE_LAYOUT) != 0 || mainNum(obj, KAV_STYLE_ALIGN) != 0)
                kav_gui_obj_mark_layout_as_dirty(obj);
            markChildrenDirty(obj);
            break;
        case KAV_EVENT_STYLE_CHANGED: markChildrenDirty(obj); break;
        default: break;
    }
}

void kav_gui_obj_draw(KavCGuiEvent_t *e) {
    KavCGuiObject_t *obj = kav_gui_event_get_current_target(e);
    if (obj == nullptr) return;
    switch (kav_gui_event_get_code(e)) {
        case KAV_EVENT_COVER_CHECK: coverCheck(e, obj); break;
        case KAV_EVENT_DRAW_MAIN: {
            // Without a draw context there is nothing to draw on, and the event is ignored.
            auto *ctx = static_cast<KavCGuiDrawCtx_t *>(kav_gui_event_get_draw_ctx(e));
            if (ctx != nullptr) drawMain(obj, ctx);
            break;
        }
        case KAV_EVENT_DRAW_POST: {
            auto *ctx = static_cast<KavCGuiDrawCtx_t *>(kav_gui_event_get_draw_ctx(e));
            if (ctx != nullptr) drawPost(obj, ctx);
            break;
        }
        default: break;
    }
}
