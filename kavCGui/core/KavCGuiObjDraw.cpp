// kavCGui/core/KavCGuiObjDraw.cpp
#include "kavCGui/core/KavCGuiObjDraw.h"

#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/image/KavCImageDecoder.h"

#include <cstdlib>
#include <cstring>

namespace {

// Turns the style properties of one object part into the descriptors that the drawing code takes.
// The small readers fetch a property and narrow it, colours also pass the colour filter, and each
// init function gates on width or opacity before it reads the rest. Fields behind a failed gate
// keep what the caller put there, so descriptors should be initialised first. The object is only
// read, except where another state is briefly swapped in to collect its styles.
int32_t num(const KavCGuiObject_t *obj, uint32_t part, KavCGuiStyleProp_t prop) {
    return kav_obj_get_style_prop(obj, part, prop).num;
}
// Narrows the 32-bit style number to the coordinate type; the extra draw size below does its sums
// on such values.
KavCGuiCoord_t coord(const KavCGuiObject_t *obj, uint32_t part, KavCGuiStyleProp_t prop) {
    return static_cast<KavCGuiCoord_t>(num(obj, part, prop));
}
KavCGuiOpa_t opa(const KavCGuiObject_t *obj, uint32_t part, KavCGuiStyleProp_t prop) {
    return static_cast<KavCGuiOpa_t>(num(obj, part, prop));
}
const void *ptr(const KavCGuiObject_t *obj, uint32_t part, KavCGuiStyleProp_t prop) {
    return kav_obj_get_style_prop(obj, part, prop).ptr;
}
// Every colour passes through the part's colour filter.
KavCGuiColor_t color(const KavCGuiObject_t *obj, uint32_t part, KavCGuiStyleProp_t prop) {
    return _kav_obj_style_apply_color_filter(obj, part, kav_obj_get_style_prop(obj, part, prop).color);
}

// x scaled by o: 8-bit operands, a 16-bit product.
KavCGuiOpa_t scale(KavCGuiOpa_t x, KavCGuiOpa_t o) { return static_cast<KavCGuiOpa_t>((x * o) >> 8); }

// An opacity scaled by the part's KAV_STYLE_OPA when that is below opaque.
KavCGuiOpa_t withObjOpa(const KavCGuiObject_t *obj, uint32_t part, KavCGuiOpa_t o) {
    // The product is shifted by 8 rather than divided by 255, so scaling by 255 would turn 255
    // into 254. Skipping near-opaque values keeps full opacity exact; an object opacity of 127
    // turns 255 into 126.
    const KavCGuiOpa_t objOpa = opa(obj, part, KAV_STYLE_OPA);
    return objOpa < KAV_OPA_MAX ? scale(o, objOpa) : o;
}

}  // namespace

// The opacities already in the descriptor act as requests: a background, border, outline, image or
// shadow that comes in transparent is not looked up. A widget can thus switch off pieces it does
// not want before calling.
void kav_gui_obj_init_draw_rect_dsc(KavCGuiObject_t *obj, uint32_t part, KavCGuiDrawRectDsc_t *draw_dsc) {
    if (obj == nullptr || draw_dsc == nullptr) return;
    KavCGuiDrawRectDsc_t &d = *draw_dsc;
    d.radius = coord(obj, part, KAV_STYLE_RADIUS);

    // For the main part this stays 255, because its own opacity is already read into o and would
    // otherwise be applied twice. Other parts also fade with the main part.
    const KavCGuiOpa_t mainOpa = part != KAV_GUI_PART_MAIN ? opa(obj, KAV_GUI_PART_MAIN, KAV_STYLE_OPA) : KavCGuiOpa_t{255};
    KavCGuiOpa_t o = opa(obj, part, KAV_STYLE_OPA);
    if (o <= KAV_OPA_MIN || (part != KAV_GUI_PART_MAIN && mainOpa <= KAV_OPA_MIN)) {
        d.bg_opa = KAV_OPA_TRANSP;
        d.border_opa = KAV_OPA_TRANSP;
        d.shadow_opa = KAV_OPA_TRANSP;
        d.outline_opa = KAV_OPA_TRANSP;
        return;
    }
    d.blend_mode = static_cast<KavCGuiBlendMode_t>(num(obj, part, KAV_STYLE_BLEND_MODE));

    if (d.bg_opa != KAV_OPA_TRANSP) {
        d.bg_opa = opa(obj, part, KAV_STYLE_BG_OPA);
        if (d.bg_opa > KAV_OPA_MIN) {
            d.bg_color = color(obj, part, KAV_STYLE_BG_COLOR);
            const auto *grad = static_cast<const KavCGuiGradDsc_t *>(ptr(obj, part, KAV_STYLE_BG_GRAD));
            // A complete gradient descriptor in the style wins over the separate gradient
            // properties. Otherwise a two-stop gradient is built that starts from the filtered
            // background colour, which is why that colour is read first.
            if (grad != nullptr && grad->dir != KAV_GRAD_DIR_NONE) {
                d.bg_grad = *grad;
            } else {
                d.bg_grad.dir = static_cast<KavCGuiGradDir_t>(num(obj, part, KAV_STYLE_BG_GRAD_DIR) & 7);
                if (d.bg_grad.dir != KAV_GRAD_DIR_NONE) {
                    d.bg_grad.stops[0].color = d.bg_color;
                    d.bg_grad.stops[0].frac = static_cast<uint8_t>(num(obj, part, KAV_STYLE_BG_MAIN_STOP));
                    d.bg_grad.stops[1].color = color(obj, part, KAV_STYLE_BG_GRAD_COLOR);
                    d.bg_grad.stops[1].frac = static_cast<uint8_t>(num(obj, part, KAV_STYLE_BG_GRAD_STOP));
                }
                d.bg_grad.dither = static_cast<KavCGuiDitherMode_t>(num(obj, part, KAV_STYLE_BG_DITHER_MODE) & 7);
            }
        }
    }

    d.border_width = coord(obj, part, KAV_STYLE_BORDER_WIDTH);
    // With a zero width the opacity keeps its incoming value, so the width is what says there is
    // no border. The outline follows the same rule.
    if (d.border_width != 0 && d.border_opa != KAV_OPA_TRANSP) {
        d.border_opa = opa(obj, part, KAV_STYLE_BORDER_OPA);
        if (d.border_opa > KAV_OPA_MIN) {
            d.border_side = static_cast<KavCGuiBorderSide_t>(num(obj, part, KAV_STYLE_BORDER_SIDE) & 31);
            d.border_color = color(obj, part, KAV_STYLE_BORDER_COLOR);
        }
    }

    d.outline_width = coord(obj, part, KAV_STYLE_OUTLINE_WIDTH);
    if (d.outline_width != 0 && d.outline_opa != KAV_OPA_TRANSP) {
        d.outline_opa = opa(obj, part, KAV_STYLE_OUTLINE_OPA);
        if (d.outline_opa > KAV_OPA_MIN) {
            d.outline_pad = coord(obj, part, KAV_STYLE_OUTLINE_PAD);
            d.outline_color = color(obj, part, KAV_STYLE_OUTLINE_COLOR);
        }
    }

    if (d.bg_img_opa != KAV_OPA_TRANSP) {
        d.bg_img_src = ptr(obj, part, KAV_STYLE_BG_IMG_SRC);
        // Without a source the image opacity is left as it came in, and the null source marks that
        // there is no image.
        if (d.bg_img_src != nullptr) {
            d.bg_img_opa = opa(obj, part, KAV_STYLE_BG_IMG_OPA);
            if (d.bg_img_opa > KAV_OPA_MIN) {
                // A symbol is drawn as text, so it takes the part's font, and its text colour
                // travels in the recolour field. Recolour opacity and tiling are read just for
                // real images.
                if (kav_img_src_get_type(d.bg_img_src) == KAV_IMG_SRC_SYMBOL) {
                    d.bg_img_symbol_font = static_cast<const KavCGuiFont_t *>(ptr(obj, part, KAV_STYLE_TEXT_FONT));
                    d.bg_img_recolor = color(obj, part, KAV_STYLE_TEXT_COLOR);
                } else {
                    d.bg_img_recolor = color(obj, part, KAV_STYLE_BG_IMG_RECOLOR);
                    d.bg_img_recolor_opa = opa(obj, part, KAV_STYLE_BG_IMG_RECOLOR_OPA);
                    d.bg_img_tiled = num(obj, part, KAV_STYLE_BG_IMG_TILED) != 0 ? 1 : 0;
                }
            }
        }
    }

    if (d.shadow_opa != KAV_OPA_TRANSP) {
        d.shadow_width = coord(obj, part, KAV_STYLE_SHADOW_WIDTH);
        // This tests the opacity the caller passed in; the style's own shadow opacity replaces it
        // on the next line and is tested again.
        if (d.shadow_width != 0 && d.shadow_opa > KAV_OPA_MIN) {
            d.shadow_opa = opa(obj, part, KAV_STYLE_SHADOW_OPA);
            if (d.shadow_opa > KAV_OPA_MIN) {
                d.shadow_ofs_x = coord(obj, part, KAV_STYLE_SHADOW_OFS_X);
                d.shadow_ofs_y = coord(obj, part, KAV_STYLE_SHADOW_OFS_Y);
                d.shadow_spread = coord(obj, part, KAV_STYLE_SHADOW_SPREAD);
                d.shadow_color = color(obj, part, KAV_STYLE_SHADOW_COLOR);
            }
        }
    }

    // Part and main opacity are combined first, then applied to each piece. With part 255 and main
    // 127, o becomes 126 and an opaque background ends at 125. When both are nearly opaque the
    // function returns early, as scaling would lower each value by rounding.
    if (mainOpa < KAV_OPA_MAX) o = scale(o, mainOpa);
    else if (o >= KAV_OPA_MAX) return;
    d.bg_opa = scale(d.bg_opa, o);
    d.bg_img_opa = scale(d.bg_img_opa, o);
    d.border_opa = scale(d.border_opa, o);
    d.shadow_opa = scale(d.shadow_opa, o);
    d.outline_opa = scale(d.outline_opa, o);
}

// Text opacity is tested alone and again after scaling by the part's opacity, so invisible text
// costs at most two lookups. On either early return the opacity is already written, while font,
// colour and spacing keep their earlier values.
void kav_gui_obj_init_draw_label_dsc(KavCGuiObject_t *obj, uint32_t part, KavCGuiDrawLabelDsc_t *draw_dsc) {
    if (obj == nullptr || draw_dsc == nullptr) return;
    KavCGuiDrawLabelDsc_t &d = *draw_dsc;
    d.opa = opa(obj, part, KAV_STYLE_TEXT_OPA);
    if (d.opa <= KAV_OPA_MIN) return;
    d.opa = withObjOpa(obj, part, d.opa);
    if (d.opa <= KAV_OPA_MIN) return;
    d.color = color(obj, part, KAV_STYLE_TEXT_COLOR);
    d.letter_space = coord(obj, part, KAV_STYLE_TEXT_LETTER_SPACE);
    d.line_space = coord(obj, part, KAV_STYLE_TEXT_LINE_SPACE);
    d.decor = static_cast<KavCGuiTextDecor_t>(num(obj, part, KAV_STYLE_TEXT_DECOR) & 7);
    d.blend_mode = static_cast<KavCGuiBlendMode_t>(num(obj, part, KAV_STYLE_BLEND_MODE) & 7);
    d.font = static_cast<const KavCGuiFont_t *>(ptr(obj, part, KAV_STYLE_TEXT_FONT));
    // The base direction comes from the main part whichever part is drawn, so the texts of one
    // object share a direction.
    d.bidi_dir = static_cast<KavCGuiBaseDir_t>(num(obj, KAV_GUI_PART_MAIN, KAV_STYLE_BASE_DIR));
    d.align = static_cast<KavCGuiTextAlign_t>(num(obj, part, KAV_STYLE_TEXT_ALIGN));
}

void kav_gui_obj_init_draw_img_dsc(KavCGuiObject_t *obj, uint32_t part, KavCGuiDrawImgDsc_t *draw_dsc) {
    if (obj == nullptr || draw_dsc == nullptr) return;
    KavCGuiDrawImgDsc_t &d = *draw_dsc;
    d.opa = opa(obj, part, KAV_STYLE_IMG_OPA);
    if (d.opa <= KAV_OPA_MIN) return;
    d.opa = withObjOpa(obj, part, d.opa);
    if (d.opa <= KAV_OPA_MIN) return;
    // Rotation and zoom are reset here rather than read from styles; a caller that wants others
    // must set them after this call.
    d.angle = 0;
    d.zoom = 256;
    // The pivot is the middle of the object, not of the image, rounded down: a width of 101 gives
    // 50.
    d.pivot.x = static_cast<KavCGuiCoord_t>(kav_gui_obj_get_width(obj) / 2);
    d.pivot.y = static_cast<KavCGuiCoord_t>(kav_gui_obj_get_height(obj) / 2);
    d.recolor_opa = opa(obj, part, KAV_STYLE_IMG_RECOLOR_OPA);
    if (d.recolor_opa != 0) d.recolor = color(obj, part, KAV_STYLE_IMG_RECOLOR);
    d.blend_mode = static_cast<KavCGuiBlendMode_t>(num(obj, part, KAV_STYLE_BLEND_MODE) & 15);
}

// Width is the first gate, so a zero width returns before the opacity is written and the caller's
// value remains. The dash gap is read just for a non-zero dash width, and one rounded property
// sets both ends.
void kav_gui_obj_init_draw_line_dsc(KavCGuiObject_t *obj, uint32_t part, KavCGuiDrawLineDsc_t *draw_dsc) {
    if (obj == nullptr || draw_dsc == nullptr) return;
    KavCGuiDrawLineDsc_t &d = *draw_dsc;
    d.width = coord(obj, part, KAV_STYLE_LINE_WIDTH);
    if (d.width == 0) return;
    d.opa = opa(obj, part, KAV_STYLE_LINE_OPA);
    if (d.opa <= KAV_OPA_MIN) return;
    d.opa = withObjOpa(obj, part, d.opa);
    if (d.opa <= KAV_OPA_MIN) return;
    d.color = color(obj, part, KAV_STYLE_LINE_COLOR);
    d.dash_width = coord(obj, part, KAV_STYLE_LINE_DASH_WIDTH);
    if (d.dash_width != 0) d.dash_gap = coord(obj, part, KAV_STYLE_LINE_DASH_GAP);
    const bool rounded = num(obj, part, KAV_STYLE_LINE_ROUNDED) != 0;
    d.round_start = rounded;
    d.round_end = rounded;
    d.blend_mode = static_cast<KavCGuiBlendMode_t>(num(obj, part, KAV_STYLE_BLEND_MODE) & 3);
}

// Gates in the same order as the line version: zero width first, then the arc opacity alone, then
// scaled by the part's opacity.
void kav_gui_obj_init_draw_arc_dsc(KavCGuiObject_t *obj, uint32_t part, KavCGuiDrawArcDsc_t *draw_dsc) {
    if (obj == nullptr || draw_dsc == nullptr) return;
    KavCGuiDrawArcDsc_t &d = *draw_dsc;
    d.width = coord(obj, part, KAV_STYLE_ARC_WIDTH);
    if (d.width == 0) return;
    d.opa = opa(obj, part, KAV_STYLE_ARC_OPA);
    if (d.opa <= KAV_OPA_MIN) return;
    d.opa = withObjOpa(obj, part, d.opa);
    if (d.opa <= KAV_OPA_MIN) return;
    d.color = color(obj, part, KAV_STYLE_ARC_COLOR);
    d.img_src = ptr(obj, part, KAV_STYLE_ARC_IMG_SRC);
    d.rounded = num(obj, part, KAV_STYLE_ARC_ROUNDED) != 0 ? 1 : 0;
    d.blend_mode = static_cast<KavCGuiBlendMode_t>(num(obj, part, KAV_STYLE_BLEND_MODE) & 3);
}

// Gives how far drawing may reach beyond the object's edges, as one margin for all four sides.
// Shadow width 10, offsets 3 and -5 and spread 2 need 5 + 5 + 1 + 2 = 13. An outline of 2 with pad
// 4 needs 6, so 13 stands, and a transform growth of 4 makes it 17.
KavCGuiCoord_t kav_gui_obj_calculate_ext_draw_size(KavCGuiObject_t *obj, uint32_t part) {
    if (obj == nullptr) return 0;
    int16_t s = 0;
    const KavCGuiCoord_t sw = coord(obj, part, KAV_STYLE_SHADOW_WIDTH);
    if (sw != 0 && opa(obj, part, KAV_STYLE_SHADOW_OPA) > KAV_OPA_MIN) {
        const int16_t ox = static_cast<int16_t>(std::abs(coord(obj, part, KAV_STYLE_SHADOW_OFS_X)));
        const int16_t oy = static_cast<int16_t>(std::abs(coord(obj, part, KAV_STYLE_SHADOW_OFS_Y)));
        s = static_cast<int16_t>((ox > oy ? ox : oy) + sw / 2 + 1 + coord(obj, part, KAV_STYLE_SHADOW_SPREAD));
        // A strongly negative spread can pull the shadow inside the object, which must not shrink
        // the margin.
        if (s < 0) s = 0;
    }
    const KavCGuiCoord_t ow = coord(obj, part, KAV_STYLE_OUTLINE_WIDTH);
    if (ow != 0 && opa(obj, part, KAV_STYLE_OUTLINE_OPA) > KAV_OPA_MIN) {
        const int16_t o = static_cast<int16_t>(ow + coord(obj, part, KAV_STYLE_OUTLINE_PAD));
        // Shadow and outline both start from the same edge, so the larger reach covers both and
        // they are not added.
        if (o > s) s = o;
    }
    const KavCGuiCoord_t tw = coord(obj, part, KAV_STYLE_TRANSFORM_WIDTH);
    const KavCGuiCoord_t th = coord(obj, part, KAV_STYLE_TRANSFORM_HEIGHT);
    const int16_t t = tw > th ? tw : th;
    // Growth moves the edge itself, so it adds to the margin; a shrinking transform is ignored.
    if (t > 0) s = static_cast<int16_t>(s + t);
    return s;
}

void kav_gui_obj_draw_dsc_init(KavCGuiObjDrawPartDsc_t *dsc, KavCGuiDrawCtx_t *draw_ctx) {
    if (dsc == nullptr) return;
    // Clearing has to come before the context is stored, or it would wipe it.
    std::memset(dsc, 0, sizeof *dsc);
    dsc->draw_ctx = draw_ctx;
}

// The class is compared by address, with no walk up to base classes. Type numbers are judged
// together with the class, so equal numbers of two classes are not confused.
bool kav_gui_obj_draw_part_check_type(const KavCGuiObjDrawPartDsc_t *dsc, const KavCGuiObjClass_t *class_p,
                                      uint32_t type) {
    return dsc != nullptr && dsc->class_p == class_p && dsc->type == type;
}

// Collects the styles the object would have in another state. The state field is written directly
// and put back at the end, so no state-change function runs. The object must not be null, since it
// is used before the inner null checks.
void kav_gui_obj_init_draw_dscs_in_state(KavCGuiObject_t *obj, uint32_t part, KavCGuiState_t state,
                                         KavCGuiDrawRectDsc_t *rect, KavCGuiDrawLabelDsc_t *label) {
    const KavCGuiState_t saved = obj->state;
    obj->state = state;
    obj->skip_trans = 1;
    // Both descriptors get their defaults first, because the rectangle init reads the incoming
    // opacities to decide which pieces to look up.
    kav_draw_rect_dsc_init(rect);
    kav_draw_label_dsc_init(label);
    kav_gui_obj_init_draw_rect_dsc(obj, part, rect);
    kav_gui_obj_init_draw_label_dsc(obj, part, label);
    obj->skip_trans = 0;
    obj->state = saved;
}
