// kavCGui/widget/dropdown/KavCGuiDropdown.cpp
#include "kavCGui/widget/dropdown/KavCGuiDropdown.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/core/KavCGuiObjDraw.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjScroll.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/draw/KavCDrawImg.h"
#include "kavCGui/draw/KavCDrawRect.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/image/KavCImageDecoder.h"
#include "kavCGui/indev/KavCGuiGroup.h"
#include "kavCGui/indev/KavCGuiIndev.h"
#include "kavCGui/widget/label/KavCGuiLabel.h"
#include "kavCGui/widget/roller/KavCGuiChoice_internal.h"

#include <algorithm>
#include <cstring>

namespace {

// Implements a selection control as two linked objects: the drop-down button, and a pop-up list on
// the same screen whose label shows the options text by pointer. Two indexes carry the selection:
// sel_opt_id moves with the keys while the list is open, and sel_opt_id_orig is the committed one
// that the button draws. Events drive the flow: a release or key opens the list, list presses and
// releases are turned into a row, and closing hides the list again. Since the label borrows the
// options buffer, a change of options must be followed by refreshListText before the next draw.
constexpr uint16_t kNone = 0xFFFF;
// Width limit handed to text measuring, so an option is measured by its own lines and is not
// wrapped to the width of the drop-down.
constexpr KavCGuiCoord_t kNoWidthLimit = 8191;
// Upper bound for a copied options text, terminator included; longer input is treated by
// kav_dropdown_set_options like a failed allocation.
constexpr uint64_t kMaxTextBytes = 64ull * 1024 * 1024;
// The symbol font's chevron down, U+F078.
const char kChevronDown[] = "\xEF\x81\xB8";
const char kDefaultOptions[] = "Option 1\nOption 2\nOption 3";

// The cast relies on the base object being the first field of the struct, so both share one
// address. The same holds for asList.
KavCGuiDropdown_t *asDd(KavCGuiObject_t *obj) { return reinterpret_cast<KavCGuiDropdown_t *>(obj); }
const KavCGuiDropdown_t *asDd(const KavCGuiObject_t *obj) { return reinterpret_cast<const KavCGuiDropdown_t *>(obj); }
KavCGuiDropdownList_t *asList(KavCGuiObject_t *obj) { return reinterpret_cast<KavCGuiDropdownList_t *>(obj); }

// Sums are formed in wider integers and saturated here, so a position off the range sticks to its
// edge instead of wrapping to the other side: 40000 becomes 32767.
KavCGuiCoord_t clampCoord(int64_t v) {
    return static_cast<KavCGuiCoord_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
}

// The label is found by position: it must stay child 0 of the list, where
// kav_dropdownlist_constructor puts it. Callers must handle null, which comes back for a missing
// list.
KavCGuiObject_t *listLabel(const KavCGuiObject_t *list) {
    return list != nullptr ? kav_gui_obj_get_child(list, 0) : nullptr;
}

const char *optionsOrEmpty(const KavCGuiDropdown_t *d) { return d->options != nullptr ? d->options : ""; }

// The list's label shows the options by pointer: it follows every change.
void refreshListText(KavCGuiDropdown_t *d) {
    // After freeOptions the label still holds the old pointer until this line replaces it, so
    // callers must not draw or send events between the two. With no list yet, as in the
    // constructor, only the button is invalidated.
    KavCGuiObject_t *label = listLabel(d->list);
    if (label != nullptr) kav_label_set_text_static(label, optionsOrEmpty(d));
    if (d->list != nullptr) kav_gui_obj_invalidate(d->list);
    kav_gui_obj_invalidate(&d->obj);
}

void freeOptions(KavCGuiDropdown_t *d) {
    // static_txt tells who owns the buffer and must still describe the old text here; callers
    // therefore update the flag after this call.
    if (!d->static_txt) kav_mem_free(d->options);
    d->options = nullptr;
}

// Maps a display y to an option index, using rows of font height plus line space, with half the
// space counted above the text. With the label at y1 100, font 16 and space 4, y 117 gives 19 / 20
// = 0 and y 118 gives 20 / 20 = 1. The label's own coordinates are used, so the result follows the
// list's scrolling.
uint32_t idOnPoint(KavCGuiDropdown_t *d, int32_t y) {
    KavCGuiObject_t *label = listLabel(d->list);
    if (label == nullptr) return 0;
    const int32_t f = kavChoiceFontHeight(label, KAV_GUI_PART_MAIN);
    const int32_t s = kav_obj_get_style_coord(label, KAV_GUI_PART_MAIN, KAV_STYLE_TEXT_LINE_SPACE);
    // A negative line space can cancel the font height; this keeps the division below from a zero
    // or negative row height.
    if (f + s <= 0) return 0;
    const int64_t id = (static_cast<int64_t>(s / 2) + y - label->coords.y1) / (f + s);
    // Points above the first or below the last row are pulled to the nearest option; without
    // options the result is 0.
    const int64_t last = d->option_cnt > 0 ? d->option_cnt - 1 : 0;
    return static_cast<uint32_t>(std::clamp<int64_t>(id, 0, last));
}

// Scrolls the open list so that the row of sel_opt_id, the moving index, comes to the top. It
// needs an up-to-date layout, because it compares the label's height with the list's content
// height and does nothing when the text fits.
void positionToSelected(KavCGuiDropdown_t *d) {
    KavCGuiObject_t *label = listLabel(d->list);
    if (label == nullptr) return;
    if (kav_gui_obj_get_height(label) <= kav_gui_obj_get_content_height(d->list)) return;
    const int32_t f = kavChoiceFontHeight(label, KAV_GUI_PART_MAIN);
    const int32_t s = kav_obj_get_style_coord(label, KAV_GUI_PART_MAIN, KAV_STYLE_TEXT_LINE_SPACE);
    // Row height times index gives the offset: 20 pixels a row and option 5 scroll to 100. The
    // product is formed in 64 bits before it is clamped.
    kav_obj_scroll_to_y(d->list, clampCoord(static_cast<int64_t>(f + s) * d->sel_opt_id), false);
    kav_gui_obj_invalidate(d->list);
}

// Tells a release that ends a scroll from one that ends a click; both release handlers use it to
// avoid choosing an option by accident.
bool deviceScrolls() {
    KavCGuiIndev_t *indev = kav_indev_get_act();
    return indev != nullptr && kav_indev_get_scroll_obj(indev) != nullptr;
}

// An encoder edits one object at a time, so after a choice the group is returned to navigation;
// other input types leave the group as it is.
void leaveEditing(KavCGuiObject_t *obj) {
    if (kav_indev_get_type(kav_indev_get_act()) != KAV_INDEV_TYPE_ENCODER) return;
    KavCGuiGroup_t *g = kav_gui_obj_get_group(obj);
    if (kav_gui_group_get_editing(g)) kav_gui_group_set_editing(g, false);
}

// Release of the drop-down itself: opens, or closes and commits.
void releaseHandler(KavCGuiObject_t *obj) {
    KavCGuiDropdown_t *d = asDd(obj);
    if (deviceScrolls()) {
        // The gesture was a scroll, so a selection moved by keys but not committed is dropped, and
        // the list keeps its open or closed state.
        d->sel_opt_id = d->sel_opt_id_orig;
        kav_gui_obj_invalidate(obj);
        return;
    }
    if (!kav_dropdown_is_open(obj)) {
        kav_dropdown_open(obj);
        return;
    }
    kav_dropdown_close(obj);
    // The two indexes differ only if the selection moved since the last commit, so closing on the
    // same option reports no change.
    if (d->sel_opt_id != d->sel_opt_id_orig) {
        // Committed before the event goes out, so that a handler calling
        // kav_dropdown_get_selected_str reads the new option.
        d->sel_opt_id_orig = d->sel_opt_id;
        uint32_t id = d->sel_opt_id;
        // The event parameter is the address of a local copy, valid only during the send. A result
        // other than OK ends the work at once, because the handler may have deleted the object.
        if (kav_gui_event_send(obj, KAV_EVENT_VALUE_CHANGED, &id) != KAV_RES_OK) return;
        kav_gui_obj_invalidate(obj);
    }
    leaveEditing(obj);
}

// Draws the symbol at one end and the text at the other, both clipped to the object. The text is
// the fixed one if set, else the committed option cut out of the options text.
void drawMain(KavCGuiObject_t *obj, KavCGuiDrawCtx_t *ctx) {
    KavCGuiDropdown_t *d = asDd(obj);
    const int32_t bw = kav_obj_get_style_coord(obj, KAV_GUI_PART_MAIN, KAV_STYLE_BORDER_WIDTH);
    const int32_t left = kav_obj_get_style_coord(obj, KAV_GUI_PART_MAIN, KAV_STYLE_PAD_LEFT) + bw;
    const int32_t right = kav_obj_get_style_coord(obj, KAV_GUI_PART_MAIN, KAV_STYLE_PAD_RIGHT) + bw;
    const int32_t top = kav_obj_get_style_coord(obj, KAV_GUI_PART_MAIN, KAV_STYLE_PAD_TOP) + bw;

    // The shown option in a scratch buffer as large as the option itself.
    const char *text = d->text;
    char *scratch = nullptr;
    if (text == nullptr) {
        const char *opts = optionsOrEmpty(d);
        uint32_t line = 0;
        const char *p = opts;
        // Skips as many line breaks as the committed index. For the default options and index 1, p
        // stops at offset 9, and the option found there is 8 bytes long, needing a 9-byte buffer.
        // An index past the end leaves p on the terminator and yields an empty text.
        while (*p != '\0' && line < d->sel_opt_id_orig) {
            if (*p == '\n') ++line;
            ++p;
        }
        const size_t n = std::strcspn(p, "\n");
        if (n + 1 > UINT32_MAX) return;
        scratch = static_cast<char *>(kav_mem_buf_get(static_cast<uint32_t>(n + 1)));
        // Without a buffer the whole main drawing is skipped, symbol included.
        if (scratch == nullptr) return;
        std::memcpy(scratch, p, n);
        scratch[n] = '\0';
        text = scratch;
    }

    KavCGuiArea_t clip;
    if (!_kav_area_intersect(&clip, &obj->coords, ctx->clip_area)) {
        // The scratch buffer is borrowed from here on, so each way out of the function has to give
        // it back.
        kav_mem_buf_release(scratch);
        return;
    }
    const KavCGuiArea_t *clipOld = ctx->clip_area;
    // The context now points at a local area; the old pointer must be restored before returning or
    // it would dangle.
    ctx->clip_area = &clip;

    const auto baseDir = static_cast<KavCGuiBaseDir_t>(kav_obj_get_style_prop(obj, KAV_GUI_PART_MAIN, KAV_STYLE_BASE_DIR).num);
    // The symbol moves to the left end for a list opening to the left or for right-to-left text;
    // the text then takes the right end.
    const bool symbolLeft = d->dir == KAV_DIR_LEFT || baseDir == KAV_BASE_DIR_RTL;
    if (d->symbol != nullptr) {
        const kav_img_src_t type = kav_img_src_get_type(d->symbol);
        KavCGuiDrawLabelDsc_t sdsc;
        kav_draw_label_dsc_init(&sdsc);
        kav_gui_obj_init_draw_label_dsc(obj, KAV_GUI_PART_INDICATOR, &sdsc);
        // Stays at -1 when the image header cannot be read, which makes the size test further down
        // skip the image.
        int32_t w = -1;
        int32_t h = -1;
        if (type == KAV_IMG_SRC_SYMBOL) {
            KavCGuiPoint_t size = {0, 0};
            kav_txt_get_size(&size, static_cast<const char *>(d->symbol), sdsc.font, sdsc.letter_space,
                             sdsc.line_space, kNoWidthLimit, sdsc.flag);
            w = size.x;
            h = size.y;
        } else {
            KavCGuiImgHeader_t header{};
            if (kav_img_decoder_get_info(d->symbol, &header) == KAV_RES_OK) {
                w = header.w;
                h = header.h;
            }
        }
        KavCGuiArea_t area;
        if (symbolLeft) {
            area.x1 = clampCoord(static_cast<int64_t>(obj->coords.x1) + left);
            // Areas include both edges, hence the -1: a width of 16 starting at 10 ends at 25.
            area.x2 = clampCoord(static_cast<int64_t>(area.x1) + w - 1);
        } else {
            area.x1 = clampCoord(static_cast<int64_t>(obj->coords.x2) - right - w);
            area.x2 = clampCoord(static_cast<int64_t>(area.x1) + w - 1);
        }
        if (type == KAV_IMG_SRC_SYMBOL) {
            area.y1 = clampCoord(static_cast<int64_t>(obj->coords.y1) + top);
            area.y2 = clampCoord(static_cast<int64_t>(area.y1) + h - 1);
            kav_draw_label(ctx, &sdsc, &area, static_cast<const char *>(d->symbol), nullptr);
        } else if (w > 0 && h > 0) {
            // An image is centred in the object's height, while a font symbol sits on the top
            // padding like the text: height 40 and image height 16 leave 12 above it.
            area.y1 = clampCoord(obj->coords.y1 + (kav_gui_obj_get_height(obj) - h) / 2);
            area.y2 = clampCoord(static_cast<int64_t>(area.y1) + h - 1);
            KavCGuiDrawImgDsc_t idsc;
            kav_draw_img_dsc_init(&idsc);
            kav_gui_obj_init_draw_img_dsc(obj, KAV_GUI_PART_INDICATOR, &idsc);
            // The pivot is the middle of the image, so the indicator's transform angle turns it in
            // place.
            idsc.pivot.x = clampCoord(w / 2);
            idsc.pivot.y = clampCoord(h / 2);
            idsc.angle = static_cast<uint16_t>(
                kav_obj_get_style_prop(obj, KAV_GUI_PART_INDICATOR, KAV_STYLE_TRANSFORM_ANGLE).num);
            kav_draw_img(ctx, &idsc, &area, d->symbol);
        }
    }

    KavCGuiDrawLabelDsc_t dsc;
    kav_draw_label_dsc_init(&dsc);
    kav_gui_obj_init_draw_label_dsc(obj, KAV_GUI_PART_MAIN, &dsc);
    KavCGuiPoint_t size = {0, 0};
    kav_txt_get_size(&size, text, dsc.font, dsc.letter_space, dsc.line_space, kNoWidthLimit, dsc.flag);
    KavCGuiArea_t area;
    area.y1 = clampCoord(static_cast<int64_t>(obj->coords.y1) + top);
    area.y2 = clampCoord(static_cast<int64_t>(area.y1) + size.y - 1);
    // Without a symbol the text is centred over the full width: width 130 and text width 60 start
    // it 35 from the left edge. With one, it goes to the end opposite the symbol.
    if (d->symbol == nullptr)
        area.x1 = clampCoord(obj->coords.x1 + (kav_gui_obj_get_width(obj) - size.x) / 2);
    else if (!symbolLeft)
        area.x1 = clampCoord(static_cast<int64_t>(obj->coords.x1) + left);
    else
        area.x1 = clampCoord(static_cast<int64_t>(obj->coords.x2) - right - size.x + 1);
    area.x2 = clampCoord(static_cast<int64_t>(area.x1) + size.x - 1);
    if (dsc.font != nullptr) kav_draw_label(ctx, &dsc, &area, text, nullptr);
    ctx->clip_area = clipOld;
    kav_mem_buf_release(scratch);
}

// The band behind option `id` of the open list, in a state of the list's
// selected part; its text is drawn again over it in that state.
void drawBox(KavCGuiObject_t *list, KavCGuiDrawCtx_t *ctx, uint16_t id, KavCGuiState_t state) {
    // Covers the time when no row is pressed, so callers can pass pr_opt_id unchecked.
    if (id == kNone) return;
    KavCGuiObject_t *label = listLabel(list);
    if (label == nullptr) return;
    // Style lookups depend on the object's state, so the list briefly takes on the wanted state
    // while the styles are read. skip_trans keeps this switch from being handled as a real state
    // change with transitions. Both are put back at the end, so an early return must not be added
    // in between.
    const KavCGuiState_t stateOri = list->state;
    if (state != stateOri) {
        list->state = state;
        list->skip_trans = 1;
    }
    const int32_t f = kavChoiceFontHeight(list, KAV_GUI_PART_SELECTED);
    const int32_t s = kav_obj_get_style_coord(list, KAV_GUI_PART_SELECTED, KAV_STYLE_TEXT_LINE_SPACE);
    const int64_t L = f + s;
    KavCGuiArea_t band;
    band.x1 = list->coords.x1;
    band.x2 = list->coords.x2;
    // Same row geometry as idOnPoint: label y1 100, row height 20, space 4 and id 2 give a band
    // from 138 to 157. The font and line space come from the list's selected part here but from
    // the label's main part there, so the two must agree for the band to cover the row that was
    // hit.
    band.y1 = clampCoord(label->coords.y1 + L * id - s / 2);
    band.y2 = clampCoord(static_cast<int64_t>(band.y1) + L - 1);

    KavCGuiDrawRectDsc_t rdsc;
    kav_draw_rect_dsc_init(&rdsc);
    kav_gui_obj_init_draw_rect_dsc(list, KAV_GUI_PART_SELECTED, &rdsc);
    kav_draw_rect(ctx, &rdsc, &band);

    KavCGuiArea_t clip;
    const char *txt = kav_label_get_text(label);
    if (txt != nullptr && _kav_area_intersect(&clip, &band, ctx->clip_area)) {
        KavCGuiDrawLabelDsc_t ldsc;
        kav_draw_label_dsc_init(&ldsc);
        kav_gui_obj_init_draw_label_dsc(list, KAV_GUI_PART_SELECTED, &ldsc);
        ldsc.line_space = static_cast<KavCGuiCoord_t>(s);
        // Alignment is taken from the label, so that the redrawn text falls exactly over the text
        // already there.
        ldsc.align = kavChoiceTextAlign(label, KAV_GUI_PART_MAIN, txt);
        const KavCGuiArea_t *old = ctx->clip_area;
        ctx->clip_area = &clip;
        // The complete options text is drawn at the label's coordinates, but the clip lets only
        // this row through; no single option has to be cut out.
        if (ldsc.font != nullptr) kav_draw_label(ctx, &ldsc, &label->coords, txt, nullptr);
        ctx->clip_area = old;
    }
    list->state = stateOri;
    list->skip_trans = 0;
}

void drawListPost(KavCGuiObject_t *list, KavCGuiEvent_t *e) {
    KavCGuiObject_t *ddObj = asList(list)->dropdown;
    auto *ctx = static_cast<KavCGuiDrawCtx_t *>(kav_gui_event_get_draw_ctx(e));
    if (ddObj == nullptr || ctx == nullptr) return;
    KavCGuiDropdown_t *d = asDd(ddObj);
    KavCGuiArea_t clip;
    // Bands are placed from the label, which can reach past the list when scrolled, so drawing is
    // held to the list's own area.
    if (!_kav_area_intersect(&clip, ctx->clip_area, &list->coords)) return;
    const KavCGuiArea_t *old = ctx->clip_area;
    ctx->clip_area = &clip;
    if (d->selected_highlight) {
        // If the pressed row is also the selected one, a single band with both states is drawn;
        // otherwise the selected band would cover the pressed look.
        if (d->pr_opt_id == d->sel_opt_id) {
            drawBox(list, ctx, d->pr_opt_id, KAV_STATE_CHECKED | KAV_STATE_PRESSED);
        } else {
            drawBox(list, ctx, d->pr_opt_id, KAV_STATE_PRESSED);
            drawBox(list, ctx, d->sel_opt_id, KAV_STATE_CHECKED);
        }
    } else {
        drawBox(list, ctx, d->pr_opt_id, KAV_STATE_PRESSED);
    }
    ctx->clip_area = old;
}

// Commits a choice made in the list, closes it and reports. An encoder accepts the option the
// selection was turned to, while a pointer or button takes the row under the release point, which
// may differ from the row first pressed.
void listReleased(KavCGuiObject_t *list) {
    KavCGuiObject_t *ddObj = asList(list)->dropdown;
    if (ddObj == nullptr || deviceScrolls()) return;
    KavCGuiDropdown_t *d = asDd(ddObj);
    KavCGuiIndev_t *indev = kav_indev_get_act();
    const KavCGuiIndevType_t type = kav_indev_get_type(indev);
    if (type == KAV_INDEV_TYPE_ENCODER) {
        d->sel_opt_id_orig = d->sel_opt_id;
        KavCGuiGroup_t *g = kav_gui_obj_get_group(ddObj);
        if (kav_gui_group_get_editing(g)) kav_gui_group_set_editing(g, false);
    } else if (type == KAV_INDEV_TYPE_POINTER || type == KAV_INDEV_TYPE_BUTTON) {
        KavCGuiPoint_t p;
        kav_indev_get_point(indev, &p);
        d->sel_opt_id = static_cast<uint16_t>(idOnPoint(d, p.y));
        // Both indexes are set before the close, because closing sends an event whose handler may
        // already ask for the selection.
        d->sel_opt_id_orig = d->sel_opt_id;
    }
    kav_dropdown_close(ddObj);
    // With a fixed text the button does not show the option, so a new choice needs no redraw of
    // its own.
    if (d->text == nullptr) kav_gui_obj_invalidate(ddObj);
    uint32_t id = d->sel_opt_id;
    // Sent even if the same option was chosen again, unlike releaseHandler, which reports only a
    // changed index.
    kav_gui_event_send(ddObj, KAV_EVENT_VALUE_CHANGED, &id);
}

}  // namespace

// The initializers are positional and must keep the order of the class struct's fields.
// instance_size has to be that of the full derived struct, since asDd reaches fields behind the
// base object.
const KavCGuiObjClass_t kav_gui_dropdown_class = {
    &kav_gui_obj_class,          // base_class
    nullptr,                     // core_class_p
    kav_dropdown_constructor,    // gui_constructor_cb
    kav_dropdown_destructor,     // gui_destructor_cb
    kav_dropdown_event,          // gui_event_cb
    130,                         // width_def
    KAV_SIZE_CONTENT,            // height_def
    KAV_GUI_OBJ_CLASS_TRUE,      // editable
    KAV_GUI_OBJ_CLASS_TRUE,      // group_def
    sizeof(KavCGuiDropdown_t),   // instance_size
};

// The list has its own class so that its presses, scrolling and highlight drawing reach
// kav_dropdown_list_event; unlike the drop-down, it inherits its default size.
const KavCGuiObjClass_t kav_gui_dropdownlist_class = {
    &kav_gui_obj_class,              // base_class
    nullptr,                         // core_class_p
    kav_dropdownlist_constructor,    // gui_constructor_cb
    kav_dropdownlist_destructor,     // gui_destructor_cb
    kav_dropdown_list_event,         // gui_event_cb
    0,                               // width_def: inherited
    0,                               // height_def: inherited
    KAV_GUI_OBJ_CLASS_INHERIT,       // editable
    KAV_GUI_OBJ_CLASS_INHERIT,       // group_def
    sizeof(KavCGuiDropdownList_t),   // instance_size
};

KavCGuiObject_t *kav_dropdown_create(KavCGuiObject_t *parent) {
    // Creation has two steps: the object is allocated first and then initialised, and
    // initialisation is skipped if there is no memory.
    KavCGuiObject_t *obj = kav_gui_obj_class_create_obj(&kav_gui_dropdown_class, parent);
    if (obj != nullptr) kav_gui_obj_class_init_obj(obj);
    return obj;
}

void kav_dropdown_constructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    KavCGuiDropdown_t *d = asDd(obj);
    // The fields are set before the options call below, which reads options and static_txt to free
    // the old text and list to refresh the label.
    d->list = nullptr;
    d->text = nullptr;
    d->option_cnt = 0;
    d->sel_opt_id = 0;
    d->sel_opt_id_orig = 0;
    d->pr_opt_id = kNone;
    d->symbol = kChevronDown;
    d->dir = KAV_DIR_BOTTOM;
    d->static_txt = 1;
    d->selected_highlight = 1;
    d->options = nullptr;
    kav_gui_obj_add_flag(obj, KAV_GUI_OBJ_FLAG_SCROLL_ON_FOCUS);
    kav_dropdown_set_options_static(obj, kDefaultOptions);

    // The list is a child of the screen, not of the drop-down, so it can extend beyond the button.
    // It is therefore not removed with the drop-down's children, and the destructor deletes it
    // explicitly.
    KavCGuiObject_t *list = kav_gui_obj_class_create_obj(&kav_gui_dropdownlist_class, kav_gui_obj_get_screen(obj));
    // The drop-down stays usable without a list: its options are set, and kav_dropdown_open simply
    // returns.
    if (list == nullptr) return;
    // The back link is set before initialisation, so that list events arriving during it already
    // find the drop-down.
    asList(list)->dropdown = obj;
    d->list = list;
    kav_gui_obj_class_init_obj(list);
    // The default options were set before the list existed, so its label receives them here.
    refreshListText(d);
}

// Both links are cut before the list is deleted, so the list's destructor does not write back into
// this object. The text is freed last, because the list's label points into it until the list is
// gone.
void kav_dropdown_destructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    KavCGuiDropdown_t *d = asDd(obj);
    if (d->list != nullptr) {
        KavCGuiObject_t *list = d->list;
        asList(list)->dropdown = nullptr;
        d->list = nullptr;
        kav_gui_obj_del(list);
    }
    freeOptions(d);
}

void kav_dropdownlist_constructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    kav_gui_obj_clear_flag(obj, KAV_GUI_OBJ_FLAG_SCROLL_ON_FOCUS);
    // A press in the list must not take the focus from the drop-down, since losing focus closes
    // the list before the release could choose an option.
    kav_gui_obj_clear_flag(obj, KAV_GUI_OBJ_FLAG_CLICK_FOCUSABLE);
    kav_gui_obj_add_flag(obj, KAV_GUI_OBJ_FLAG_IGNORE_LAYOUT);
    kav_gui_obj_add_flag(obj, KAV_GUI_OBJ_FLAG_HIDDEN);
    // Becomes child 0, the place where listLabel looks for it.
    kav_label_create(obj);
}

void kav_dropdownlist_destructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    KavCGuiDropdownList_t *l = asList(obj);
    // The list can also be deleted on its own, for instance along with its screen. Clearing the
    // drop-down's pointer makes it count as closed and turns later opens into no-ops.
    if (l->dropdown != nullptr) asDd(l->dropdown)->list = nullptr;
    l->dropdown = nullptr;
}

void kav_dropdown_set_text(KavCGuiObject_t *obj, const char *text) {
    if (obj == nullptr) return;
    KavCGuiDropdown_t *d = asDd(obj);
    // Pointers are compared, not contents: changing the same buffer in place and passing it again
    // causes no redraw. Null brings back the committed option.
    if (d->text == text) return;
    d->text = text;
    kav_gui_obj_invalidate(obj);
}

void kav_dropdown_set_options(KavCGuiObject_t *obj, const char *options) {
    if (obj == nullptr || options == nullptr) return;
    KavCGuiDropdown_t *d = asDd(obj);
    // Copied before the old text goes: the new one may lie inside it.
    const size_t n = std::strlen(options) + 1;
    char *copy = n <= kMaxTextBytes ? static_cast<char *>(kav_mem_alloc(n)) : nullptr;
    if (copy != nullptr) std::memcpy(copy, options, n);
    freeOptions(d);
    d->options = copy;
    d->static_txt = 0;
    d->option_cnt = copy != nullptr ? kavChoiceCountOptions(copy) : 0;
    // Old indexes have no meaning in a new text, so the selection goes back to the first option,
    // and no change event is sent.
    d->sel_opt_id = 0;
    d->sel_opt_id_orig = 0;
    refreshListText(d);
}

void kav_dropdown_set_options_static(KavCGuiObject_t *obj, const char *options) {
    if (obj == nullptr || options == nullptr) return;
    KavCGuiDropdown_t *d = asDd(obj);
    freeOptions(d);
    d->options = const_cast<char *>(options);
    d->static_txt = 1;
    d->option_cnt = kavChoiceCountOptions(options);
    d->sel_opt_id = 0;
    d->sel_opt_id_orig = 0;
    refreshListText(d);
}

// Builds a new owned text from the part before the insertion point, the option and the rest. A
// text that was the caller's is thus replaced by a copy, and the caller's buffer is left
// untouched.
void kav_dropdown_add_option(KavCGuiObject_t *obj, const char *option, uint32_t pos) {
    if (obj == nullptr || option == nullptr) return;
    KavCGuiDropdown_t *d = asDd(obj);
    const char *old = optionsOrEmpty(d);
    const size_t oldLen = std::strlen(old);
    const size_t optLen = std::strlen(option);
    // The 2 leaves room for one separator and the terminator.
    if (static_cast<uint64_t>(oldLen) + optLen + 2 > kMaxTextBytes) return;
    const bool append = pos == KAV_DROPDOWN_POS_LAST || pos >= d->option_cnt;

    // Where the option goes, and what goes with it.
    size_t at = oldLen;
    // Walks to just behind the line break number pos. For "A\nB" and pos 1 it stops at offset 2,
    // so adding X gives "A\nX\nB".
    if (!append) {
        at = 0;
        for (uint32_t line = 0; line < pos && old[at] != '\0'; ++at)
            if (old[at] == '\n') ++line;
    }
    // An appended option needs a separator in front, unless it is the first one; an inserted
    // option gets it behind, before the option it pushes down.
    const bool newlineBefore = append && d->option_cnt > 0 && d->options != nullptr;
    const bool newlineAfter = !append;
    const size_t newLen = oldLen + optLen + (newlineBefore ? 1 : 0) + (newlineAfter ? 1 : 0);

    // The option may lie inside the old text: build the new one aside.
    auto *text = static_cast<char *>(kav_mem_alloc(newLen + 1));
    if (text == nullptr) return;
    size_t o = 0;
    std::memcpy(text, old, at);
    o = at;
    if (newlineBefore) text[o++] = '\n';
    std::memcpy(text + o, option, optLen);
    o += optLen;
    if (newlineAfter) text[o++] = '\n';
    std::memcpy(text + o, old + at, oldLen - at);
    o += oldLen - at;
    text[o] = '\0';

    // The old text is released only now, after the last read from old and option; the failure
    // returns above leave it unchanged.
    freeOptions(d);
    d->options = text;
    d->static_txt = 0;
    d->option_cnt = kavChoiceCountOptions(text);
    refreshListText(d);
}

void kav_dropdown_clear_options(KavCGuiObject_t *obj) {
    if (obj == nullptr) return;
    KavCGuiDropdown_t *d = asDd(obj);
    if (d->options == nullptr) return;
    freeOptions(d);
    d->static_txt = 0;
    d->option_cnt = 0;
    d->sel_opt_id = 0;
    d->sel_opt_id_orig = 0;
    refreshListText(d);
}

void kav_dropdown_set_selected(KavCGuiObject_t *obj, uint16_t sel_opt) {
    if (obj == nullptr) return;
    KavCGuiDropdown_t *d = asDd(obj);
    if (d->sel_opt_id == sel_opt) return;
    const uint16_t last = d->option_cnt > 0 ? static_cast<uint16_t>(d->option_cnt - 1) : 0;
    // An index past the end selects the last option: 9 with three options becomes 2. Both indexes
    // are set, so this counts as committed, and no change event is sent.
    d->sel_opt_id = std::min(sel_opt, last);
    d->sel_opt_id_orig = d->sel_opt_id;
    kav_gui_obj_invalidate(obj);
}

void kav_dropdown_set_dir(KavCGuiObject_t *obj, KavCGuiDir_t dir) {
    if (obj == nullptr) return;
    KavCGuiDropdown_t *d = asDd(obj);
    if (d->dir == (dir & 0xFu)) return;
    // The field is four bits wide, so the value is masked alike for the comparison and the store.
    // An open list is not moved; the next open uses the new direction.
    d->dir = dir & 0xFu;
    kav_gui_obj_invalidate(obj);
}

void kav_dropdown_set_symbol(KavCGuiObject_t *obj, const void *symbol) {
    if (obj == nullptr) return;
    // Only the pointer is kept, so the source must outlive its use here.
    asDd(obj)->symbol = symbol;
    kav_gui_obj_invalidate(obj);
}

void kav_dropdown_set_selected_highlight(KavCGuiObject_t *obj, bool en) {
    if (obj == nullptr) return;
    KavCGuiDropdown_t *d = asDd(obj);
    d->selected_highlight = en ? 1 : 0;
    if (d->list != nullptr) kav_gui_obj_invalidate(d->list);
}

// Shows the list, lets a READY handler adjust it, then sizes, scrolls and places it. The order
// matters: each placement step reads sizes produced by the layout update before it.
void kav_dropdown_open(KavCGuiObject_t *obj) {
    if (obj == nullptr) return;
    KavCGuiDropdown_t *d = asDd(obj);
    KavCGuiObject_t *list = d->list;
    KavCGuiObject_t *label = listLabel(list);
    if (list == nullptr || label == nullptr) return;

    kav_gui_obj_add_state(obj, KAV_STATE_CHECKED);
    KavCGuiObject_t *scr = kav_gui_obj_get_screen(obj);
    // The drop-down may have been moved to another screen since the list was made, so the list
    // follows it; being the last child then puts it above its siblings.
    if (kav_gui_obj_get_parent(list) != scr) kav_gui_obj_set_parent(list, scr);
    kav_gui_obj_move_to_index(list, -1);
    kav_gui_obj_clear_flag(list, KAV_GUI_OBJ_FLAG_HIDDEN);
    if (kav_gui_event_send(obj, KAV_EVENT_READY, nullptr) != KAV_RES_OK) return;
    if (d->list == nullptr || listLabel(d->list) != label) return;  // a handler took the list away

    // Read again after the event, as its handler may have changed the options.
    kav_label_set_text_static(label, optionsOrEmpty(d));
    kav_gui_obj_set_width(list, KAV_SIZE_CONTENT);
    kav_gui_obj_update_layout(label);
    const bool vertical = d->dir == KAV_DIR_TOP || d->dir == KAV_DIR_BOTTOM;
    // Above or below the button the list is at least as wide as the button; to its sides it keeps
    // the width of its content.
    if (vertical && kav_gui_obj_get_width(list) <= kav_gui_obj_get_width(obj))
        kav_gui_obj_set_width(list, kav_gui_obj_get_width(obj));

    const int32_t bw = kav_obj_get_style_coord(list, KAV_GUI_PART_MAIN, KAV_STYLE_BORDER_WIDTH);
    // The height needed to show the complete text without scrolling; the cases below may reduce it
    // to the room available.
    int32_t h = kav_gui_obj_get_height(label) + kav_obj_get_style_coord(list, KAV_GUI_PART_MAIN, KAV_STYLE_PAD_TOP) +
                kav_obj_get_style_coord(list, KAV_GUI_PART_MAIN, KAV_STYLE_PAD_BOTTOM) + 2 * bw;
    const int32_t V = kav_disp_get_ver_res(kav_gui_obj_get_disp(obj));
    const int32_t y1 = obj->coords.y1;
    const int32_t y2 = obj->coords.y2;
    KavCGuiAlign_t align = KAV_ALIGN_DEFAULT;
    switch (d->dir) {
    case KAV_DIR_BOTTOM: align = KAV_ALIGN_OUT_BOTTOM_LEFT; break;
    case KAV_DIR_TOP: align = KAV_ALIGN_OUT_TOP_LEFT; break;
    case KAV_DIR_LEFT: align = KAV_ALIGN_OUT_LEFT_TOP; break;
    case KAV_DIR_RIGHT: align = KAV_ALIGN_OUT_RIGHT_TOP; break;
    default: break;
    }
    // A list that does not fit goes to the side with more room and is cut to it. With display
    // height 240, button from 150 to 189 and h 100, 289 exceeds 240 and 150 is more than 51, so it
    // opens above. With the button from 40 to 79 and h 300 it stays below with h 160.
    if (d->dir == KAV_DIR_BOTTOM && y2 + h > V) {
        if (y1 > V - y2) {
            h = std::min(h, y1 - 1);
            align = KAV_ALIGN_OUT_TOP_LEFT;
        } else {
            h = std::min(h, V - y2 - 1);
        }
    } else if (d->dir == KAV_DIR_TOP && y1 < h) {
        if (y1 < V - y2) {
            h = std::min(h, V - y2);
            align = KAV_ALIGN_OUT_BOTTOM_LEFT;
        } else {
            h = std::min(h, y1);
        }
    }
    // A button reaching the display's lower edge can leave negative room, which becomes a height
    // of 0.
    kav_gui_obj_set_height(list, clampCoord(std::max(h, 0)));
    kav_gui_obj_update_layout(list);
    positionToSelected(d);
    // Aligned after the height is final, because a list above the button is placed from its bottom
    // edge.
    if (align != KAV_ALIGN_DEFAULT) kav_gui_obj_align_to(list, obj, align, 0, 0);
    kav_gui_obj_update_layout(list);

    if (d->dir == KAV_DIR_LEFT || d->dir == KAV_DIR_RIGHT) {
        const int32_t ly2 = list->coords.y2;
        // A list at the side is pushed up until its last row of pixels is on the display: with
        // height 240 and a bottom at 260, y falls by 21 and the bottom lands on 239.
        if (ly2 >= V) kav_gui_obj_set_y(list, clampCoord(static_cast<int64_t>(kav_gui_obj_get_y(list)) - (ly2 - V) - 1));
    }

    // The label as a whole is moved to match its text alignment, which shows when the list was
    // widened to the button.
    const KavCGuiTextAlign_t ta = kavChoiceTextAlign(label, KAV_GUI_PART_MAIN, kav_label_get_text(label));
    if (ta == KAV_TEXT_ALIGN_CENTER)
        kav_gui_obj_align(label, KAV_ALIGN_CENTER, 0, 0);
    else if (ta == KAV_TEXT_ALIGN_RIGHT)
        kav_gui_obj_align(label, KAV_ALIGN_TOP_RIGHT, 0, 0);
    else
        kav_gui_obj_align(label, KAV_ALIGN_TOP_LEFT, 0, 0);
}

// Hides the list and forgets the pressed row, but leaves both selection indexes alone; to undo key
// moves, a caller restores sel_opt_id first, as the ESC case does. CANCEL is sent even if the list
// was already hidden.
void kav_dropdown_close(KavCGuiObject_t *obj) {
    if (obj == nullptr) return;
    KavCGuiDropdown_t *d = asDd(obj);
    kav_gui_obj_clear_state(obj, KAV_STATE_CHECKED);
    d->pr_opt_id = kNone;
    if (d->list != nullptr) kav_gui_obj_add_flag(d->list, KAV_GUI_OBJ_FLAG_HIDDEN);
    kav_gui_event_send(obj, KAV_EVENT_CANCEL, nullptr);
}

bool kav_dropdown_is_open(const KavCGuiObject_t *obj) {
    if (obj == nullptr) return false;
    const KavCGuiObject_t *list = asDd(obj)->list;
    // The list's hidden flag is the one record of being open; the checked state set on the button
    // is separate from it.
    return list != nullptr && !kav_gui_obj_has_flag(list, KAV_GUI_OBJ_FLAG_HIDDEN);
}

KavCGuiObject_t *kav_dropdown_get_list(const KavCGuiObject_t *obj) { return obj != nullptr ? asDd(obj)->list : nullptr; }
const char *kav_dropdown_get_text(const KavCGuiObject_t *obj) { return obj != nullptr ? asDd(obj)->text : nullptr; }
const char *kav_dropdown_get_options(const KavCGuiObject_t *obj) { return obj != nullptr ? optionsOrEmpty(asDd(obj)) : ""; }
// Returns the moving index, so while the list is open it can differ from the option copied by
// kav_dropdown_get_selected_str.
uint16_t kav_dropdown_get_selected(const KavCGuiObject_t *obj) { return obj != nullptr ? asDd(obj)->sel_opt_id : 0; }
uint16_t kav_dropdown_get_option_cnt(const KavCGuiObject_t *obj) { return obj != nullptr ? asDd(obj)->option_cnt : 0; }
const void *kav_dropdown_get_symbol(const KavCGuiObject_t *obj) { return obj != nullptr ? asDd(obj)->symbol : nullptr; }
bool kav_dropdown_get_selected_highlight(const KavCGuiObject_t *obj) {
    return obj != nullptr && asDd(obj)->selected_highlight != 0;
}
KavCGuiDir_t kav_dropdown_get_dir(const KavCGuiObject_t *obj) {
    return obj != nullptr ? static_cast<KavCGuiDir_t>(asDd(obj)->dir) : static_cast<KavCGuiDir_t>(KAV_DIR_NONE);
}

void kav_dropdown_get_selected_str(const KavCGuiObject_t *obj, char *buf, uint32_t size) {
    if (obj == nullptr) return;
    const KavCGuiDropdown_t *d = asDd(obj);
    kavChoiceCopyOption(d->options, d->sel_opt_id_orig, buf, size);
}

void kav_dropdown_event(const KavCGuiObjClass_t *, KavCGuiEvent_t *e) {
    // The base class handles the event first; if it reports failure, the object may be gone and
    // must not be touched.
    if (kav_gui_obj_event_base(&kav_gui_dropdown_class, e) != KAV_RES_OK) return;
    KavCGuiObject_t *obj = kav_gui_event_get_current_target(e);
    KavCGuiDropdown_t *d = asDd(obj);
    switch (kav_gui_event_get_code(e)) {
    case KAV_EVENT_FOCUSED:
        // For an encoder, focus in editing mode means the user entered the control, so it opens;
        // focus in navigation mode drops uncommitted moves and closes.
        if (kav_indev_get_type(kav_indev_get_act()) == KAV_INDEV_TYPE_ENCODER) {
            if (kav_gui_group_get_editing(kav_gui_obj_get_group(obj))) {
                kav_dropdown_open(obj);
            } else {
                d->sel_opt_id = d->sel_opt_id_orig;
                kav_dropdown_close(obj);
            }
        }
        break;
    case KAV_EVENT_DEFOCUSED:
    case KAV_EVENT_LEAVE:
        kav_dropdown_close(obj);
        break;
    case KAV_EVENT_RELEASED:
        releaseHandler(obj);
        break;
    case KAV_EVENT_SIZE_CHANGED:
    case KAV_EVENT_STYLE_CHANGED:
        // The height follows the font, so a style change can alter the self size that is answered
        // below.
        kav_gui_obj_refresh_self_size(obj);
        break;
    case KAV_EVENT_GET_SELF_SIZE: {
        KavCGuiPoint_t *p = kav_gui_event_get_self_size_info(e);
        // Only the height of one text line is supplied; the width in the answer is left as it
        // came.
        if (p != nullptr) p->y = clampCoord(kavChoiceFontHeight(obj, KAV_GUI_PART_MAIN));
        break;
    }
    case KAV_EVENT_KEY: {
        const uint32_t c = kav_gui_event_get_key(e);
        if (c == KAV_KEY_DOWN || c == KAV_KEY_RIGHT) {
            // On a closed drop-down the first arrow key just opens the list; the selection moves
            // from the next key on.
            if (!kav_dropdown_is_open(obj)) {
                kav_dropdown_open(obj);
            } else if (d->sel_opt_id + 1 < d->option_cnt) {
                ++d->sel_opt_id;
                positionToSelected(d);
            }
        } else if (c == KAV_KEY_UP || c == KAV_KEY_LEFT) {
            if (!kav_dropdown_is_open(obj)) {
                kav_dropdown_open(obj);
            } else if (d->sel_opt_id > 0) {
                --d->sel_opt_id;
                positionToSelected(d);
            }
        } else if (c == KAV_KEY_ESC) {
            // Restored before closing, so the handler of the close event sees the committed option
            // as selected.
            d->sel_opt_id = d->sel_opt_id_orig;
            kav_dropdown_close(obj);
        } else if (c == KAV_KEY_ENTER) {
            // A keypad's enter from elsewhere; the device's own release follows.
            if (kav_indev_get_obj_act() != obj) releaseHandler(obj);
        }
        break;
    }
    case KAV_EVENT_DRAW_MAIN: {
        auto *ctx = static_cast<KavCGuiDrawCtx_t *>(kav_gui_event_get_draw_ctx(e));
        if (ctx != nullptr) drawMain(obj, ctx);
        break;
    }
    default:
        break;
    }
}

void kav_dropdown_list_event(const KavCGuiObjClass_t *, KavCGuiEvent_t *e) {
    KavCGuiObject_t *list = kav_gui_event_get_current_target(e);
    const KavCGuiEventCode_t code = kav_gui_event_get_code(e);
    if (code == KAV_EVENT_DRAW_POST) {
        // The bands are drawn before the base class handles the event, so whatever it draws at
        // this stage lies over them.
        drawListPost(list, e);
        kav_gui_obj_event_base(&kav_gui_dropdownlist_class, e);
        return;
    }
    if (kav_gui_obj_event_base(&kav_gui_dropdownlist_class, e) != KAV_RES_OK) return;
    KavCGuiObject_t *ddObj = asList(list)->dropdown;
    // The link is null once the drop-down's destructor has cut it, while the list itself is still
    // being deleted.
    if (ddObj == nullptr) return;
    KavCGuiDropdown_t *d = asDd(ddObj);
    switch (code) {
    case KAV_EVENT_PRESSED: {
        KavCGuiIndev_t *indev = kav_indev_get_act();
        const KavCGuiIndevType_t type = kav_indev_get_type(indev);
        if (type == KAV_INDEV_TYPE_POINTER || type == KAV_INDEV_TYPE_BUTTON) {
            KavCGuiPoint_t p;
            kav_indev_get_point(indev, &p);
            // Marks the pressed row for drawing only; the selection is not changed until the
            // release.
            d->pr_opt_id = static_cast<uint16_t>(idOnPoint(d, p.y));
            kav_gui_obj_invalidate(list);
        }
        break;
    }
    case KAV_EVENT_SCROLL_BEGIN:
        // Once the list scrolls, the press is no longer a choice, so the pressed band is removed;
        // listReleased then ignores the release as well.
        d->pr_opt_id = kNone;
        kav_gui_obj_invalidate(list);
        break;
    case KAV_EVENT_RELEASED:
        listReleased(list);
        break;
    default:
        break;
    }
}
