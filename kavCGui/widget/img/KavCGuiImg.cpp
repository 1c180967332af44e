// kavCGui/widget/img/KavCGuiImg.cpp
#include "kavCGui/widget/img/KavCGuiImg.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/core/KavCGuiObjDraw.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/draw/KavCDrawImg.h"
#include "kavCGui/draw/KavCDrawLabel.h"
#include "kavCGui/draw/KavCGuiDrawSw.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/font/KavCGuiTxt.h"
#include "kavCGui/image/KavCGuiImage_Buffer.h"

#include <algorithm>
#include <cstring>

namespace {
// A kept surface larger than this (about 16 MiB of pixels) costs more than
// drawing the transformed image afresh.
constexpr int64_t kMaxKeptPixels = 2048 * 2048;
// Zoom is fixed point with 8 fraction bits, so 256 draws at original size, 512 doubles and 128
// halves.
constexpr uint16_t kZoomNone = 256;

// The cast holds because obj is the first member of KavCGuiImg_t and the class's instance_size
// reserves the whole struct. Pass it only objects created from kav_img_class or a class derived
// from it.
KavCGuiImg_t *img(KavCGuiObject_t *obj) { return reinterpret_cast<KavCGuiImg_t *>(obj); }
const KavCGuiImg_t *img(const KavCGuiObject_t *obj) { return reinterpret_cast<const KavCGuiImg_t *>(obj); }

int32_t mainNum(const KavCGuiObject_t *obj, KavCGuiStyleProp_t prop) {
    return kav_obj_get_style_prop(obj, KAV_GUI_PART_MAIN, prop).num;
}

// Multiplies the style's zoom by the widget's and drops the extra 8 fraction bits: style 512 and
// widget 128 give 65536 >> 8 = 256, original size. The product is taken in 64 bits and clamped, so
// a large pair stops at 65535 instead of wrapping to a small zoom. Small pairs can round down to
// 0, which drawMainOrPost checks for.
uint16_t totalZoom(const KavCGuiImg_t *im) {
    const int64_t z = (static_cast<int64_t>(mainNum(&im->obj, KAV_STYLE_TRANSFORM_ZOOM)) * im->zoom) >> 8;
    return static_cast<uint16_t>(std::clamp<int64_t>(z, 0, UINT16_MAX));
}

int16_t styleAngle(const KavCGuiImg_t *im) {
    return static_cast<int16_t>(mainNum(&im->obj, KAV_STYLE_TRANSFORM_ANGLE));
}

// The widget's angle is stored unsigned, so it is cast back to signed before adding: a stored
// 65086 counts as -450, and with a style angle of 900 the total is 450.
int16_t totalAngle(const KavCGuiImg_t *im) {
    return static_cast<int16_t>(styleAngle(im) + static_cast<int16_t>(im->angle));
}

bool transformed(const KavCGuiImg_t *im) { return totalAngle(im) != 0 || totalZoom(im) != kZoomNone; }

// The transformed area of the object's size, relative to its top-left corner.
KavCGuiArea_t objTransformedArea(const KavCGuiImg_t *im, int16_t angle, uint16_t zoom, KavCGuiPoint_t pivot) {
    // Works from the object's size, padding included, unlike kav_img_get_transformed_size, which
    // works from the image's w and h. The two agree only while the object is exactly as large as
    // the image.
    KavCGuiArea_t a{};
    _kav_img_buf_get_transformed_area(&a, kav_gui_obj_get_width(&im->obj), kav_gui_obj_get_height(&im->obj), angle,
                                      zoom, &pivot);
    return a;
}

// Takes the area by value, so the caller's copy stays relative while the result is in the same
// coordinates as obj->coords.
KavCGuiArea_t shifted(KavCGuiArea_t a, const KavCGuiObject_t *obj) {
    kav_area_move(&a, obj->coords.x1, obj->coords.y1);
    return a;
}

// Decides by the src_type of the source being dropped, so it must run before src_type is given its
// new value. Otherwise a borrowed descriptor could be freed or a copied text leaked.
void freeOwnedText(KavCGuiImg_t *im) {
    if (im->src_type == KAV_IMG_SRC_PATH || im->src_type == KAV_IMG_SRC_SYMBOL)
        kav_mem_free(const_cast<void *>(im->src));
    im->src = nullptr;
}

// Sets the KEPT flag on a turned or zoomed picture whose surface stays within the pixel limit, and
// clears it otherwise. It reads the current extra draw size, so refresh that first when the
// transform has changed.
void keepIfTransformed(KavCGuiImg_t *im) {
    const int64_t ext = _kav_gui_obj_get_ext_draw_size(&im->obj);
    // The extra margin counts on both sides: a 100 x 100 object with a margin of 50 needs 200 x
    // 200 = 40000 pixels, well under the limit of 4194304. The 64-bit type keeps the product from
    // overflowing.
    const int64_t w = kav_gui_obj_get_width(&im->obj) + 2 * ext;
    const int64_t h = kav_gui_obj_get_height(&im->obj) + 2 * ext;
    const bool turned = totalZoom(im) != kZoomNone || im->angle != 0 || styleAngle(im) != 0;
    const bool keep = im->src != nullptr && im->src_type != KAV_IMG_SRC_SYMBOL && turned && w > 0 && h > 0 &&
                      w * h <= kMaxKeptPixels;
    // kept mirrors the object flag, so the flag is touched only on a real change. Code that
    // changes the flag directly would put the two out of step.
    if (keep == (im->kept != 0)) return;
    im->kept = keep ? 1 : 0;
    if (keep)
        kav_gui_obj_add_flag(&im->obj, KAV_GUI_OBJ_FLAG_KEPT);
    else
        kav_gui_obj_clear_flag(&im->obj, KAV_GUI_OBJ_FLAG_KEPT);
}

// The angle, pivot and zoom setters share their invalidation: the old
// transformed area, the change, the new one.
template <typename Store>
void changeTransform(KavCGuiImg_t *im, bool rekeep, Store store) {
    KavCGuiObject_t *obj = &im->obj;
    // A pending layout could still move or resize the object, and the old area below is computed
    // from its size and coordinates.
    kav_gui_obj_update_layout(obj);
    KavCGuiArea_t a = shifted(objTransformedArea(im, totalAngle(im), totalZoom(im), im->pivot), obj);
    // The old area has to be marked before store() runs, because it can't be worked out once the
    // old angle, zoom or pivot is overwritten. Without it, parts of the earlier picture could stay
    // on screen.
    kav_gui_obj_invalidate_area(obj, &a);
    store();
    // An object sized to its transformed image follows the transform.
    if (im->size_mode == KAV_IMG_SIZE_MODE_REAL) kav_gui_obj_refresh_self_size(obj);
    // Comes before keepIfTransformed, which counts this margin in the surface size.
    kav_gui_obj_refresh_ext_draw_size(obj);
    a = shifted(objTransformedArea(im, totalAngle(im), totalZoom(im), im->pivot), obj);
    kav_gui_obj_invalidate_area(obj, &a);
    if (rekeep) keepIfTransformed(im);
}

// Truncating remainder, so the sign survives: with a size of 100, 250 becomes 50 and -130 becomes
// -30. drawImage relies on the result being smaller than one image in either direction.
KavCGuiCoord_t wrapOffset(KavCGuiCoord_t v, KavCGuiCoord_t size) {
    if (size == 0) return 0;  // no image to repeat
    return static_cast<KavCGuiCoord_t>(v % size);
}

void drawImage(KavCGuiImg_t *im, KavCGuiDrawCtx_t *ctx, const KavCGuiArea_t &box, KavCGuiCoord_t padL,
               KavCGuiCoord_t padT, KavCGuiCoord_t padR, KavCGuiCoord_t padB);
void drawMainOrPost(const KavCGuiObjClass_t *class_p, KavCGuiEvent_t *e);
}  // namespace

// Both default sizes are content sizes, which the GET_SELF_SIZE case of kav_img_event answers from
// the image.
const KavCGuiObjClass_t kav_img_class = {
    &kav_gui_obj_class,         // base_class
    nullptr,                    // core_class_p: inherited
    kav_img_constructor,        // gui_constructor_cb
    kav_img_destructor,         // gui_destructor_cb
    kav_img_event,              // gui_event_cb
    KAV_SIZE_CONTENT,           // width_def
    KAV_SIZE_CONTENT,           // height_def
    KAV_GUI_OBJ_CLASS_INHERIT,  // editable
    KAV_GUI_OBJ_CLASS_INHERIT,  // group_def
    sizeof(KavCGuiImg_t),       // instance_size
};

KavCGuiObject_t *kav_img_create(KavCGuiObject_t *parent) {
    KavCGuiObject_t *obj = kav_gui_obj_class_create_obj(&kav_img_class, parent);
    if (obj != nullptr) kav_gui_obj_class_init_obj(obj);
    return obj;
}

// Leaves the widget without a source and with a neutral transform, so the first kav_img_set_src
// finds no old text to free.
void kav_img_constructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    KavCGuiImg_t *im = img(obj);
    im->src = nullptr;
    im->src_type = KAV_IMG_SRC_NONE;
    im->cf = 0;
    im->w = kav_gui_obj_get_width(obj);
    im->h = kav_gui_obj_get_height(obj);
    im->offset = {0, 0};
    im->angle = 0;
    im->pivot = {0, 0};
    im->zoom = kZoomNone;
    im->antialias = 1;
    im->size_mode = KAV_IMG_SIZE_MODE_VIRTUAL;
    im->kept = 0;
    kav_gui_obj_clear_flag(obj, KAV_GUI_OBJ_FLAG_CLICKABLE);
    kav_gui_obj_add_flag(obj, KAV_GUI_OBJ_FLAG_ADV_HITTEST);
}

// Releases only a copied path or symbol text; a descriptor still belongs to the caller. Clearing
// src_type as well keeps the fields consistent with the null src.
void kav_img_destructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    KavCGuiImg_t *im = img(obj);
    freeOwnedText(im);
    im->src_type = KAV_IMG_SRC_NONE;
}

// Takes the new source in a fixed order: mark the old picture for redraw, read the header, replace
// src, then derive size, pivot and format, and last refresh what depends on them. The old src_type
// stays in place until the old source has been released.
void kav_img_set_src(KavCGuiObject_t *obj, const void *src) {
    if (obj == nullptr) return;
    KavCGuiImg_t *im = img(obj);
    kav_gui_obj_invalidate(obj);
    const kav_img_src_t type = kav_img_src_get_type(src);
    if (type == KAV_IMG_SRC_NONE) {
        freeOwnedText(im);
        im->src_type = KAV_IMG_SRC_NONE;
        return;
    }
    KavCGuiImgHeader_t header{};
    // A source whose header can't be read is still stored, but with size 0 x 0, so drawMainOrPost
    // leaves before drawing any image. A symbol gets its size from the text measurement below
    // instead.
    if (kav_img_decoder_get_info(src, &header) != KAV_RES_OK) header = KavCGuiImgHeader_t{};
    if (type == KAV_IMG_SRC_DSC) {
        freeOwnedText(im);
        // The descriptor is borrowed, so it must stay alive for as long as the widget shows it.
        im->src = src;
    } else if (src != im->src) {
        const size_t len = std::strlen(static_cast<const char *>(src));
        auto *copy = static_cast<char *>(kav_mem_alloc(len + 1));
        if (copy == nullptr) return;
        // The copy is complete before the old text is freed, so src may even point into the text
        // the widget already holds.
        std::memcpy(copy, src, len + 1);
        freeOwnedText(im);
        im->src = copy;
    }
    // A symbol has no image header, so its size is that of the text in the widget's font and
    // spacing. This is why a style change has to come through here again.
    if (type == KAV_IMG_SRC_SYMBOL) {
        KavCGuiPoint_t size{};
        kav_txt_get_size(&size, static_cast<const char *>(im->src),
                         static_cast<const KavCGuiFont_t *>(kav_obj_get_style_prop(obj, KAV_GUI_PART_MAIN,
                                                                                   KAV_STYLE_TEXT_FONT).ptr),
                         static_cast<KavCGuiCoord_t>(mainNum(obj, KAV_STYLE_TEXT_LETTER_SPACE)),
                         static_cast<KavCGuiCoord_t>(mainNum(obj, KAV_STYLE_TEXT_LINE_SPACE)), 8191,
                         KAV_TEXT_FLAG_NONE);
        // Only the low 11 bits are stored, so a symbol's width and height lie between 0 and 2047.
        header.w = static_cast<uint32_t>(size.x) & 0x7FFu;
        header.h = static_cast<uint32_t>(size.y) & 0x7FFu;
    }
    im->w = static_cast<KavCGuiCoord_t>(header.w);
    im->h = static_cast<KavCGuiCoord_t>(header.h);
    // Each new source puts the pivot back to the middle, rounded down: an image 101 wide gets x =
    // 50. A caller wanting another pivot must set it after the source.
    im->pivot = {static_cast<KavCGuiCoord_t>(im->w / 2), static_cast<KavCGuiCoord_t>(im->h / 2)};
    im->src_type = type & 3u;
    im->cf = header.cf;
    kav_gui_obj_refresh_self_size(obj);
    if (im->angle != 0 || im->zoom != kZoomNone) kav_gui_obj_refresh_ext_draw_size(obj);
    keepIfTransformed(im);
    kav_gui_obj_invalidate(obj);
}

const void *kav_img_get_src(const KavCGuiObject_t *obj) { return obj == nullptr ? nullptr : img(obj)->src; }

void kav_img_set_offset_x(KavCGuiObject_t *obj, KavCGuiCoord_t x) {
    if (obj == nullptr) return;
    img(obj)->offset.x = wrapOffset(x, img(obj)->w);
    kav_gui_obj_invalidate(obj);
}

void kav_img_set_offset_y(KavCGuiObject_t *obj, KavCGuiCoord_t y) {
    if (obj == nullptr) return;
    img(obj)->offset.y = wrapOffset(y, img(obj)->h);
    kav_gui_obj_invalidate(obj);
}

KavCGuiCoord_t kav_img_get_offset_x(const KavCGuiObject_t *obj) { return obj == nullptr ? 0 : img(obj)->offset.x; }
KavCGuiCoord_t kav_img_get_offset_y(const KavCGuiObject_t *obj) { return obj == nullptr ? 0 : img(obj)->offset.y; }

// The unsigned compare sends negative angles through the remainder too: 3700 becomes 100, -4000
// becomes -400, and -450 stays as it is.
void kav_img_set_angle(KavCGuiObject_t *obj, int16_t angle) {
    if (obj == nullptr) return;
    KavCGuiImg_t *im = img(obj);
    // Truncating remainder: a negative angle stays negative (stored as its
    // unsigned pattern), as callers that count backwards expect.
    if (static_cast<uint16_t>(angle) >= 3600) angle = static_cast<int16_t>(angle % 3600);
    // Both sides are compared as unsigned. Compared as signed, -450 would never equal its stored
    // form 65086, and each repeated call would redraw.
    if (static_cast<uint16_t>(angle) == im->angle) return;
    changeTransform(im, true, [&] { im->angle = static_cast<uint16_t>(angle); });
}

// A negative angle comes back as its unsigned pattern, so -450 reads as 65086; cast to int16_t to
// recover the sign.
uint16_t kav_img_get_angle(const KavCGuiObject_t *obj) { return obj == nullptr ? 0 : img(obj)->angle; }

void kav_img_set_pivot(KavCGuiObject_t *obj, KavCGuiCoord_t x, KavCGuiCoord_t y) {
    if (obj == nullptr) return;
    KavCGuiImg_t *im = img(obj);
    if (im->pivot.x == x && im->pivot.y == y) return;
    // The pivot is relative to the image without padding; drawMainOrPost adds the padding when it
    // places the background box.
    changeTransform(im, false, [&] { im->pivot = {x, y}; });
}

void kav_img_get_pivot(const KavCGuiObject_t *obj, KavCGuiPoint_t *pivot) {
    if (obj == nullptr || pivot == nullptr) return;
    *pivot = img(obj)->pivot;
}

void kav_img_set_zoom(KavCGuiObject_t *obj, uint16_t zoom) {
    if (obj == nullptr) return;
    KavCGuiImg_t *im = img(obj);
    if (zoom == 0) zoom = 1;  // a zoom of 0 would draw nothing and divide by 0 in the sampler
    if (zoom == im->zoom) return;
    changeTransform(im, true, [&] { im->zoom = zoom; });
}

uint16_t kav_img_get_zoom(const KavCGuiObject_t *obj) { return obj == nullptr ? 0 : img(obj)->zoom; }

void kav_img_set_antialias(KavCGuiObject_t *obj, bool antialias) {
    if (obj == nullptr || (img(obj)->antialias != 0) == antialias) return;
    img(obj)->antialias = antialias ? 1 : 0;
    kav_gui_obj_invalidate(obj);
}

bool kav_img_get_antialias(const KavCGuiObject_t *obj) { return obj != nullptr && img(obj)->antialias != 0; }

void kav_img_set_size_mode(KavCGuiObject_t *obj, KavCGuiImgSizeMode_t mode) {
    // The mode is cut to the two bits of its field before the compare, so the test matches what
    // would be stored.
    if (obj == nullptr || img(obj)->size_mode == (mode & 3u)) return;
    img(obj)->size_mode = mode & 3u;
    kav_gui_obj_invalidate(obj);
    kav_gui_obj_refresh_self_size(obj);  // a content-sized widget takes its new size
}

KavCGuiImgSizeMode_t kav_img_get_size_mode(const KavCGuiObject_t *obj) {
    return obj == nullptr ? KavCGuiImgSizeMode_t{KAV_IMG_SIZE_MODE_VIRTUAL} : KavCGuiImgSizeMode_t{img(obj)->size_mode};
}

// Uses the image's own w and h, so the result doesn't depend on the object's current size. That
// matters because GET_SELF_SIZE uses it to decide that size.
KavCGuiPoint_t kav_img_get_transformed_size(const KavCGuiObject_t *obj) {
    if (obj == nullptr) return {0, 0};
    const KavCGuiImg_t *im = img(obj);
    KavCGuiArea_t a{};
    _kav_img_buf_get_transformed_area(&a, im->w, im->h, totalAngle(im), totalZoom(im), &im->pivot);
    return {kav_area_get_width(&a), kav_area_get_height(&a)};
}

void kav_img_event(const KavCGuiObjClass_t *class_p, KavCGuiEvent_t *e) {
    const KavCGuiEventCode_t code = kav_gui_event_get_code(e);
    // Drawing is split off before the base call because drawMainOrPost has to swap the coordinates
    // around its own base call. Going through both paths would draw the base parts twice.
    if (code == KAV_EVENT_DRAW_MAIN || code == KAV_EVENT_DRAW_POST) {
        drawMainOrPost(class_p, e);
        return;
    }
    // The base handles the event first, and the cases below build on its result. Any result other
    // than OK ends the handling before the object is touched again.
    if (kav_gui_obj_event_base(&kav_img_class, e) != KAV_RES_OK) return;
    KavCGuiObject_t *obj = kav_gui_event_get_current_target(e);
    KavCGuiImg_t *im = img(obj);
    switch (code) {
        case KAV_EVENT_STYLE_CHANGED:
            if (im->src_type == KAV_IMG_SRC_SYMBOL) {
                // Re-measured with the new font: the same pointer copies nothing.
                kav_img_set_src(obj, im->src);
                return;
            }
            kav_gui_obj_refresh_ext_draw_size(obj);
            keepIfTransformed(im);
            break;
        case KAV_EVENT_SIZE_CHANGED:
            keepIfTransformed(im);
            break;
        case KAV_EVENT_REFR_EXT_DRAW_SIZE: {
            auto *size = static_cast<KavCGuiCoord_t *>(kav_gui_event_get_param(e));
            if (size == nullptr || !transformed(im)) break;
            const KavCGuiArea_t a = objTransformedArea(im, totalAngle(im), totalZoom(im), im->pivot);
            const int32_t w = kav_gui_obj_get_width(obj), h = kav_gui_obj_get_height(obj);
            // The margin is the farthest overhang on any side. For an object 100 wide whose
            // transformed area runs from -50 to 149, the left gives 50 and the right 149 - 100 =
            // 49, so it grows by 50. The 0 keeps a shrunken image from reducing the margin.
            const int32_t grow = std::max({0, -a.x1, -a.y1, a.x2 - w, a.y2 - h});
            *size = kav_coord_add(*size, grow);
            break;
        }
        case KAV_EVENT_HIT_TEST: {
            KavCGuiHitTestInfo_t *info = kav_gui_event_get_hit_test_info(e);
            if (info == nullptr || info->point == nullptr) break;
            KavCGuiArea_t a{};
            const bool pivotMoved = im->pivot.x != im->w / 2 || im->pivot.y != im->h / 2;
            // The transformed area is built from the object's size, so it matches the picture only
            // when object and image are equally large. With padding or a fixed size, the ordinary
            // click area is used.
            if (im->w == kav_gui_obj_get_width(obj) && im->h == kav_gui_obj_get_height(obj) &&
                (transformed(im) || pivotMoved)) {
                a = shifted(objTransformedArea(im, totalAngle(im), totalZoom(im), im->pivot), obj);
            } else {
                kav_gui_obj_get_click_area(obj, &a);
            }
            info->res = _kav_area_is_point_on(&a, info->point, 0);
            break;
        }
        case KAV_EVENT_COVER_CHECK: {
            auto *info = static_cast<KavCGuiCoverCheckInfo_t *>(kav_gui_event_get_param(e));
            // A MASKED result from the base is final, so it isn't overwritten here.
            if (info == nullptr || info->res == KAV_COVER_RES_MASKED) break;
            // The claim to cover is limited to two formats, at full opacity and without rotation,
            // since a rotated picture leaves the corners of its bounding area empty. A wrong claim
            // would let whatever lies behind go undrawn.
            const bool opaqueSrc = (im->src_type == KAV_IMG_SRC_DSC || im->src_type == KAV_IMG_SRC_PATH) &&
                                   (im->cf == KAV_IMG_CF_COLOR || im->cf == KAV_IMG_CF_RAW);
            bool covers = opaqueSrc && mainNum(obj, KAV_STYLE_IMG_OPA) == KAV_OPA_COVER && totalAngle(im) == 0 &&
                          info->area != nullptr;
            if (covers) {
                const uint16_t zoom = totalZoom(im);
                // With a zoom, the area asked about must lie inside the zoomed rectangle, which
                // may be smaller than the object itself.
                const KavCGuiArea_t holder =
                    zoom == kZoomNone ? obj->coords : shifted(objTransformedArea(im, 0, zoom, im->pivot), obj);
                covers = _kav_area_is_in(info->area, &holder, 0);
            }
            if (!covers) kav_gui_event_set_cover_res(e, KAV_COVER_RES_NOT_COVER);
            break;
        }
        case KAV_EVENT_GET_SELF_SIZE: {
            KavCGuiPoint_t *p = kav_gui_event_get_self_size_info(e);
            if (p == nullptr) break;
            *p = im->size_mode == KAV_IMG_SIZE_MODE_REAL ? kav_img_get_transformed_size(obj)
                                                         : KavCGuiPoint_t{im->w, im->h};
            break;
        }
        default:
            break;
    }
}

namespace {
void drawMainOrPost(const KavCGuiObjClass_t *, KavCGuiEvent_t *e) {
    const KavCGuiEventCode_t code = kav_gui_event_get_code(e);
    KavCGuiObject_t *obj = kav_gui_event_get_current_target(e);
    KavCGuiImg_t *im = img(obj);
    auto *ctx = static_cast<KavCGuiDrawCtx_t *>(kav_gui_event_get_draw_ctx(e));
    const auto b = static_cast<KavCGuiCoord_t>(mainNum(obj, KAV_STYLE_BORDER_WIDTH));
    const auto padL = static_cast<KavCGuiCoord_t>(mainNum(obj, KAV_STYLE_PAD_LEFT) + b);
    const auto padT = static_cast<KavCGuiCoord_t>(mainNum(obj, KAV_STYLE_PAD_TOP) + b);
    const auto padR = static_cast<KavCGuiCoord_t>(mainNum(obj, KAV_STYLE_PAD_RIGHT) + b);
    const auto padB = static_cast<KavCGuiCoord_t>(mainNum(obj, KAV_STYLE_PAD_BOTTOM) + b);

    KavCGuiArea_t box = obj->coords;
    if (im->size_mode != KAV_IMG_SIZE_MODE_REAL) {
        // The box is computed from the padded object, so the pivot moves by the left and top
        // padding plus border to stay on the same image point.
        const KavCGuiPoint_t pivot{kav_coord_add(im->pivot.x, padL), kav_coord_add(im->pivot.y, padT)};
        box = shifted(objTransformedArea(im, totalAngle(im), totalZoom(im), pivot), obj);
    }
    // The base object draws background, border, outline and shadow around
    // the image itself, so they turn and grow with it.
    const KavCGuiArea_t saved = obj->coords;
    obj->coords = box;
    const kav_res_t res = kav_gui_obj_event_base(&kav_img_class, e);
    // The real coordinates return before any exit, since layout, hit testing and the image drawing
    // below all read them.
    obj->coords = saved;
    if (res != KAV_RES_OK || code != KAV_EVENT_DRAW_MAIN || ctx == nullptr) return;
    // An empty image has nothing to show, and a total zoom of 0 can still arise from the rounding
    // in totalZoom.
    if (im->w == 0 || im->h == 0 || totalZoom(im) == 0) return;
    drawImage(im, ctx, box, padL, padT, padR, padB);
}

void drawImage(KavCGuiImg_t *im, KavCGuiDrawCtx_t *ctx, const KavCGuiArea_t &box, KavCGuiCoord_t padL,
               KavCGuiCoord_t padT, KavCGuiCoord_t padR, KavCGuiCoord_t padB) {
    KavCGuiObject_t *obj = &im->obj;
    const KavCGuiPoint_t ts = kav_img_get_transformed_size(obj);
    KavCGuiArea_t d{};
    if (im->size_mode == KAV_IMG_SIZE_MODE_REAL) {
        d = obj->coords;
        // In real size mode the object is as large as the transformed image, while a tile is
        // placed by its original size, so the start moves to centre it. For w = 100 and ts.x =
        // 200, -((100 - 200 + 1) / 2) = 49, and the tile covers 49 to 148 of the 200 columns.
        kav_area_move(&d, static_cast<KavCGuiCoord_t>(-((im->w - ts.x + 1) / 2)),
                      static_cast<KavCGuiCoord_t>(-((im->h - ts.y + 1) / 2)));
    } else {
        d.x1 = obj->coords.x1;
        d.y1 = obj->coords.y1;
        // The origin stays at the object while the extent is that of the transformed box, which
        // matches the tile step. At double zoom without padding or offset, a 100 wide image has
        // step 200 and last column 199, so a single tile is drawn.
        kav_area_set_width(&d, kav_area_get_width(&box));
        kav_area_set_height(&d, kav_area_get_height(&box));
    }
    if (im->src_type == KAV_IMG_SRC_SYMBOL) {
        KavCGuiDrawLabelDsc_t label;
        kav_draw_label_dsc_init(&label);
        kav_gui_obj_init_draw_label_dsc(obj, KAV_GUI_PART_MAIN, &label);
        kav_draw_label(ctx, &label, &obj->coords, static_cast<const char *>(im->src), nullptr);
        return;
    }
    KavCGuiDrawImgDsc_t dsc;
    kav_draw_img_dsc_init(&dsc);
    if (im->src_type == KAV_IMG_SRC_NONE || im->src == nullptr) {
        kav_draw_img(ctx, &dsc, &obj->coords, nullptr);  // the "No data" box
        return;
    }
    kav_gui_obj_init_draw_img_dsc(obj, KAV_GUI_PART_MAIN, &dsc);
    // The totals already include the style's zoom and angle, so they replace these fields instead
    // of being combined with them.
    dsc.zoom = totalZoom(im);
    dsc.angle = static_cast<uint16_t>(totalAngle(im));
    dsc.pivot = im->pivot;
    dsc.antialias = im->antialias;

    KavCGuiArea_t clip = box;
    // The image is clipped to the content, inside padding and border, so repeated tiles don't
    // paint over the border.
    clip.x1 = kav_coord_add(clip.x1, padL);
    clip.y1 = kav_coord_add(clip.y1, padT);
    clip.x2 = kav_coord_add(clip.x2, -padR);
    clip.y2 = kav_coord_add(clip.y2, -padB);
    const KavCGuiArea_t *prevClip = ctx->clip_area;
    if (!_kav_area_intersect(&clip, &clip, prevClip)) return;
    // The context now points at a local variable, so the previous clip must be put back before
    // this function returns. The early return above happens before the switch and needs no
    // restore.
    ctx->clip_area = &clip;
    // Tiles step by the transformed size; 32-bit positions so that a step
    // near the coordinate limit cannot wrap and loop forever.
    const int32_t stepX = std::max<int32_t>(ts.x, 1), stepY = std::max<int32_t>(ts.y, 1);
    // The right and bottom edges are inclusive: a tile starting on the last
    // column or row of the content still shows its first pixels.
    const int32_t right = d.x2 - padR, bottom = d.y2 - padB;
    // A positive offset starts one image earlier to fill the gap before it: height 100 and offset
    // 30 start at -70, then 30, then 130. A negative offset such as -30 already starts outside the
    // content.
    int32_t y = d.y1 + padT + im->offset.y - (im->offset.y > 0 ? im->h : 0);
    for (; y <= bottom; y += stepY) {
        int32_t x = d.x1 + padL + im->offset.x - (im->offset.x > 0 ? im->w : 0);
        for (; x <= right; x += stepX) {
            // The tile keeps the image's original size; zoom, angle and pivot reach the drawing
            // through dsc.
            const KavCGuiArea_t tile{static_cast<KavCGuiCoord_t>(x), static_cast<KavCGuiCoord_t>(y),
                                     static_cast<KavCGuiCoord_t>(x + im->w - 1),
                                     static_cast<KavCGuiCoord_t>(y + im->h - 1)};
            kav_draw_img(ctx, &dsc, &tile, im->src);
        }
    }
    ctx->clip_area = prevClip;
}
}  // namespace
