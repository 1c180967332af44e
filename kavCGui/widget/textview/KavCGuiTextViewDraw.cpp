// kavCGui/widget/textview/KavCGuiTextViewDraw.cpp
#include "kavCGui/widget/textview/KavCGuiTextView_internal.h"

#include "kavCGui/core/KavCGuiObjDraw.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjScroll.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/draw/KavCDrawLabel.h"
#include "kavCGui/draw/KavCDrawRect.h"
#include "kavCGui/event/KavCGuiEvent.h"

#include <algorithm>
#include <cstdio>

namespace kav::textview {

namespace {

void fillRect(KavCGuiDrawCtx_t *ctx, const KavCGuiArea_t &a, KavCGuiColor_t c, KavCGuiOpa_t opa) {
    KavCGuiDrawRectDsc_t d;
    kav_draw_rect_dsc_init(&d);
    d.bg_color = c;
    d.bg_opa = opa;
    kav_draw_rect(ctx, &d, &a);
}

// Takes 64-bit edges so that a row index times the row height can't overflow before clampCoord
// narrows the result. Both ends are inclusive, which is why callers pass top + height - 1.
KavCGuiArea_t rowArea(int64_t x1, int64_t x2, int64_t y1, int64_t y2) {
    KavCGuiArea_t a;
    a.x1 = clampCoord(x1);
    a.x2 = clampCoord(x2);
    a.y1 = clampCoord(y1);
    a.y2 = clampCoord(y2);
    return a;
}

// A style lookup as if the view had exactly `state`.
KavCGuiStyleValue_t propInState(KavCGuiObject_t *obj, KavCGuiPart_t part, KavCGuiState_t state, KavCGuiStyleProp_t p) {
    // The lookup takes the state from the object itself, so the field is swapped directly for one
    // call and must be put back before anything else reads it.
    const KavCGuiState_t was = obj->state;
    obj->state = state;
    const KavCGuiStyleValue_t v = kav_obj_get_style_prop(obj, part, p);
    obj->state = was;
    return v;
}

// Paints one row character by character. `x` is the offset from the row's start and `ox` the
// screen position of that start, which may lie left of the view when the text is scrolled
// sideways. Selection backgrounds are not painted here; drawMain has already done so.
void drawRowGlyphs(KavCGuiTextView_t *tv, KavCGuiDrawCtx_t *ctx, const Metrics &m, uint32_t r, int64_t ox, int64_t top,
                   const KavCGuiArea_t &textClip, const KavCGuiDrawLabelDsc_t &base, KavCGuiColor_t selColor) {
    const KavCGuiTextBuffer_t *b = tv->buffer;
    const uint32_t rs = tv->rows[r].start, re = rowEnd(tv, r);
    KavCGuiTextStyleRange_t ranges[32];
    // An empty row has rs == re, so max() keeps the queried range at least one byte long. The
    // array size is passed as the limit, so at most 32 ranges style a row.
    const uint32_t nr = kav_textbuffer_get_style_ranges(b, rs, std::max(re, rs + 1), ranges, 32);
    const uint32_t s0 = selMin(tv), s1 = selMax(tv);
    int32_t x = 0;
    for (uint32_t p = rs; p < re;) {
        uint32_t n = 0;
        const int32_t adv = advance(b, m, p, x, &n);
        const int64_t left = ox + x;
        // Characters run left to right, so the first one past the inclusive right edge ends the
        // row.
        if (left > textClip.x2) break;
        const uint32_t cp = kav_textbuffer_get_char(b, p);
        // Blanks have nothing to draw, and characters left of the clip are skipped too, but both
        // still reach `x += adv` below, which places everything after them.
        if (cp != ' ' && cp != '\t' && left + adv - 1 >= textClip.x1) {
            KavCGuiDrawLabelDsc_t d = base;
            uint16_t idColor = 0, idFont = 0, idDecor = 0, idBg = 0;
            const KavCGuiTextStyle_t *bgStyle = nullptr;
            uint8_t decor = 0;
            // Colour, font, decoration and background are settled separately, each by the highest
            // style id that sets it. With id 3 setting a colour and id 5 only a font, the letter
            // gets the colour of 3 and the font of 5. The >= lets id 0 count as well.
            for (uint32_t i = 0; i < nr; ++i) {
                if (ranges[i].start > p || ranges[i].end <= p) continue;
                const KavCGuiTextStyle_t *st = kav_textbuffer_get_style(b, ranges[i].id);
                if (st == nullptr) continue;
                const uint16_t id = ranges[i].id;
                if (st->use_color && id >= idColor) {
                    idColor = id;
                    d.color = st->color;
                }
                if (st->font != nullptr && id >= idFont) {
                    idFont = id;
                    d.font = st->font;
                }
                if (st->decor != 0 && id >= idDecor) {
                    idDecor = id;
                    decor = st->decor;
                }
                if (st->use_bg && id >= idBg) {
                    idBg = id;
                    bgStyle = st;
                }
            }
            const bool selected = p >= s0 && p < s1;
            // Selected text ignores its style's colour and background, since a style background
            // painted now would cover the selection fill already lying under it.
            if (selected)
                d.color = selColor;
            else if (bgStyle != nullptr && adv > 0)
                fillRect(ctx, rowArea(left, left + adv - 1, top, top + m.row_height - 1), bgStyle->bg_color, 255);
            KavCGuiPoint_t pos{clampCoord(left), clampCoord(top)};
            kav_draw_letter(ctx, &d, &pos, cp);
            if (decor != 0 && adv > 0) {
                // A font may give a thickness of 0, so at least one pixel is kept. The same
                // thickness serves both decoration lines.
                const int32_t th = std::max<int32_t>(1, m.font->underline_thickness);
                if (decor & 1u) {
                    // line_height - base_line is the baseline measured from the row's top. With a
                    // line height of 20, a base line of 4 and an underline position of -2, the
                    // line starts 18 pixels below the top.
                    const int64_t y = top + m.line_height - m.font->base_line - m.font->underline_position;
                    fillRect(ctx, rowArea(left, left + adv - 1, y, y + th - 1), d.color, 255);
                }
                if (decor & 2u) {
                    const int64_t y = top + m.line_height / 2;
                    fillRect(ctx, rowArea(left, left + adv - 1, y, y + th - 1), d.color, 255);
                }
            }
        }
        x += adv;
        p = n;
    }
}

}  // namespace

// Paints back to front: the current line's highlight, then for each visible row its selection fill
// and letters, and last the gutter with its line numbers. The text and the gutter use different
// clips, which are installed in the draw context in turn.
void drawMain(KavCGuiTextView_t *tv, KavCGuiEvent_t *e) {
    auto *ctx = static_cast<KavCGuiDrawCtx_t *>(kav_gui_event_get_draw_ctx(e));
    if (ctx == nullptr || tv->row_count == 0) return;
    KavCGuiObject_t *obj = &tv->obj;
    const KavCGuiArea_t ca = contentArea(tv);
    KavCGuiArea_t clip;
    if (!_kav_area_intersect(&clip, ctx->clip_area, &ca)) return;
    const Metrics m = metricsGet(tv);
    // drawRowGlyphs reads the underline metrics through this pointer, so nothing can be drawn
    // without a font.
    if (m.font == nullptr) return;
    // Screen position of row 0. Both scroll offsets apply to the text, while the gutter below is
    // placed from `ca.x1` and so stays put when scrolling sideways.
    const int64_t ox = static_cast<int64_t>(ca.x1) + tv->gutter_width - kav_obj_get_scroll_x(obj);
    const int64_t oy = static_cast<int64_t>(ca.y1) - kav_obj_get_scroll_y(obj);
    // Only rows touching the clip are visited. With a row height of 20, oy = -50 and a clip from 0
    // to 99, the rows are 50 / 20 = 2 to 149 / 20 = 7. The bounds keep both indexes inside `rows`.
    const int64_t firstRow = std::max<int64_t>(0, (clip.y1 - oy) / m.row_height);
    const int64_t lastRow =
        std::min<int64_t>(static_cast<int64_t>(tv->row_count) - 1, std::max<int64_t>(0, (clip.y2 - oy) / m.row_height));
    KavCGuiArea_t textClip = clip;
    // Text starts right of the gutter, so letters scrolled to the left are cut off there instead
    // of running under the numbers.
    textClip.x1 = clampCoord(std::max<int64_t>(clip.x1, static_cast<int64_t>(ca.x1) + tv->gutter_width));
    // The context is about to point at clip areas on this stack frame, so the caller's pointer has
    // to be back in place before returning.
    const KavCGuiArea_t *savedClip = ctx->clip_area;
    if (textClip.x1 <= textClip.x2) {
        ctx->clip_area = &textClip;
        if ((tv->flags & KAV_TEXTVIEW_F_HIGHLIGHT) && kav_gui_obj_has_state(obj, KAV_STATE_FOCUSED)) {
            const auto opa = static_cast<KavCGuiOpa_t>(
                propInState(obj, KAV_GUI_PART_CUSTOM_FIRST, KAV_STATE_CHECKED, KAV_STYLE_BG_OPA).num);
            // Opacities of 0 to 2 are treated as invisible, here and for the gutter.
            if (opa > 2) {
                const KavCGuiTextBuffer_t *b = tv->buffer;
                const uint32_t line = kav_textbuffer_get_line_of(b, tv->cursor);
                // A wrapped line covers several rows, so the highlight runs from the row of the
                // line's start to the row of its end.
                const uint32_t r0 = rowOf(tv, kav_textbuffer_get_line_start(b, line));
                const uint32_t r1 = rowOf(tv, kav_textbuffer_get_line_end(b, line));
                const KavCGuiColor_t c =
                    propInState(obj, KAV_GUI_PART_CUSTOM_FIRST, KAV_STATE_CHECKED, KAV_STYLE_BG_COLOR).color;
                fillRect(ctx,
                         rowArea(textClip.x1, clip.x2, oy + static_cast<int64_t>(r0) * m.row_height,
                                 oy + (static_cast<int64_t>(r1) + 1) * m.row_height - 1),
                         c, opa);
            }
        }
        KavCGuiDrawLabelDsc_t base;
        kav_draw_label_dsc_init(&base);
        kav_gui_obj_init_draw_label_dsc(obj, KAV_GUI_PART_MAIN, &base);
        base.font = m.font;
        const KavCGuiColor_t selBg = kav_obj_get_style_prop(obj, KAV_GUI_PART_SELECTED, KAV_STYLE_BG_COLOR).color;
        const KavCGuiColor_t selText = kav_obj_get_style_prop(obj, KAV_GUI_PART_SELECTED, KAV_STYLE_TEXT_COLOR).color;
        const uint32_t s0 = selMin(tv), s1 = selMax(tv);
        for (int64_t r = firstRow; r <= lastRow; ++r) {
            const auto ri = static_cast<uint32_t>(r);
            const int64_t top = oy + r * m.row_height;
            const uint32_t rs = tv->rows[ri].start, re = rowEnd(tv, ri);
            // `s0 <= re` also admits a row where only the line break is selected. For a row from
            // 10 to 15 and a selection from 15 to 16, `a` and `z` start out equal, and the added
            // space width makes the selected break visible.
            if (s0 != s1 && s0 <= re && s1 > rs) {
                const int64_t a = xInRow(tv, m, ri, std::max(rs, s0));
                int64_t z = xInRow(tv, m, ri, std::min(re, s1));
                const bool lineBreakAfter = ri + 1 < tv->row_count;
                // A selection running past the row's end is drawn one space wider, except on the
                // last row, which has no break after it.
                if (s1 > re && lineBreakAfter) z += m.space_adv;
                if (z > a) fillRect(ctx, rowArea(ox + a, ox + z - 1, top, top + m.row_height - 1), selBg, 255);
            }
            drawRowGlyphs(tv, ctx, m, ri, ox, top, textClip, base, selText);
        }
    }
    // The gutter lies outside textClip, so the full visible area is installed again.
    ctx->clip_area = &clip;
    if (tv->gutter_width > 0) {
        const auto opa =
            static_cast<KavCGuiOpa_t>(kav_obj_get_style_prop(obj, KAV_GUI_PART_CUSTOM_FIRST, KAV_STYLE_BG_OPA).num);
        // The gutter's fill spans the whole visible height, even below the last row.
        if (opa > 2)
            fillRect(ctx, rowArea(ca.x1, static_cast<int64_t>(ca.x1) + tv->gutter_width - 1, clip.y1, clip.y2),
                     kav_obj_get_style_prop(obj, KAV_GUI_PART_CUSTOM_FIRST, KAV_STYLE_BG_COLOR).color, opa);
        KavCGuiDrawLabelDsc_t g;
        kav_draw_label_dsc_init(&g);
        kav_gui_obj_init_draw_label_dsc(obj, KAV_GUI_PART_CUSTOM_FIRST, &g);
        g.font = m.font;
        const int32_t dadv = digitAdvance(m);
        const int64_t right = static_cast<int64_t>(ca.x1) + tv->gutter_width - gutterPad(obj, KAV_STYLE_PAD_RIGHT, m);
        const KavCGuiTextBuffer_t *b = tv->buffer;
        for (int64_t r = firstRow; r <= lastRow; ++r) {
            const uint32_t rs = tv->rows[r].start;
            const uint32_t line = kav_textbuffer_get_line_of(b, rs);
            // Only the row that begins a line gets a number; the continuation rows of a wrapped
            // line stay blank.
            if (kav_textbuffer_get_line_start(b, line) != rs) continue;
            // The largest 32-bit number has ten digits, so it fits with its terminator.
            char num[12];
            const int len = std::snprintf(num, sizeof num, "%u", static_cast<unsigned>(line + 1));
            // Right-aligned by giving all digits one advance: with right = 40 and an advance of 8,
            // "12" starts at 24.
            int64_t x = right - static_cast<int64_t>(len) * dadv;
            for (int i = 0; i < len; ++i, x += dadv) {
                KavCGuiPoint_t pos{clampCoord(x), clampCoord(oy + r * m.row_height)};
                kav_draw_letter(ctx, &g, &pos, static_cast<uint32_t>(num[i]));
            }
        }
    }
    ctx->clip_area = savedClip;
}

void drawCursor(KavCGuiTextView_t *tv, KavCGuiEvent_t *e) {
    KavCGuiObject_t *obj = &tv->obj;
    // blinkCb toggles the shown flag, so the dark half of a blink simply draws nothing.
    if (!(tv->flags & KAV_TEXTVIEW_F_CURSOR_SHOWN) || !kav_gui_obj_has_state(obj, KAV_STATE_FOCUSED)) return;
    auto *ctx = static_cast<KavCGuiDrawCtx_t *>(kav_gui_event_get_draw_ctx(e));
    if (ctx == nullptr || tv->row_count == 0) return;
    KavCGuiArea_t ca = contentArea(tv);
    // Leaving the gutter out of the clip hides a cursor that is scrolled beneath it.
    ca.x1 = clampCoord(static_cast<int64_t>(ca.x1) + tv->gutter_width);
    KavCGuiArea_t clip;
    if (!_kav_area_intersect(&clip, ctx->clip_area, &ca)) return;
    const Metrics m = metricsGet(tv);
    KavCGuiArea_t a = cursorArea(tv, m);
    a.x1 = clampCoord(static_cast<int64_t>(a.x1) + 2);
    KavCGuiDrawRectDsc_t d;
    kav_draw_rect_dsc_init(&d);
    kav_gui_obj_init_draw_rect_dsc(obj, KAV_GUI_PART_CURSOR, &d);
    // With neither a border nor a visible background, the cursor style would draw nothing. A
    // two-pixel bar in the text colour is used instead; x2 = x1 + 1 is two pixels because the
    // edges are inclusive.
    if (d.border_width == 0 && d.bg_opa <= 2) {
        a.x2 = clampCoord(static_cast<int64_t>(a.x1) + 1);
        kav_draw_rect_dsc_init(&d);
        d.bg_color = kav_obj_get_style_prop(obj, KAV_GUI_PART_MAIN, KAV_STYLE_TEXT_COLOR).color;
        d.bg_opa = 255;
    }
    const int32_t pad = kav_obj_get_style_coord(obj, KAV_GUI_PART_CURSOR, KAV_STYLE_PAD_LEFT);
    a.x1 = clampCoord(static_cast<int64_t>(a.x1) + pad);
    const KavCGuiArea_t *saved = ctx->clip_area;
    ctx->clip_area = &clip;
    kav_draw_rect(ctx, &d, &a);
    ctx->clip_area = saved;
}

}  // namespace kav::textview
