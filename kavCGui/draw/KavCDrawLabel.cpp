// kavCGui/draw/KavCDrawLabel.cpp
#include "kavCGui/draw/KavCDrawLabel.h"

#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/draw/KavCDrawLine.h"
#include "kavCGui/draw/KavCDrawRect.h"

#include <cstring>

// Draws text line by line and letter by letter through the context's letter operation, with
// selection backgrounds and decoration lines going through the rectangle and line front-ends. A
// label first settles its alignment and width, then skips the lines above the clip area,
// optionally starting from a hint kept by the caller. Each remaining line is put into visual order
// in a scratch buffer, and its letters are drawn while the pen moves right. The state of recolour
// commands is carried from one line to the next, and drawing stops at the text's end or below the
// clip area.
void kav_draw_label_dsc_init(KavCGuiDrawLabelDsc_t *dsc) {
    if (dsc == nullptr) return;
    std::memset(dsc, 0, sizeof *dsc);
    dsc->font = &kav_font_brae_sans_14;
    dsc->sel_start = KAV_DRAW_LABEL_NO_TXT_SEL;
    dsc->sel_end = KAV_DRAW_LABEL_NO_TXT_SEL;
    dsc->color.full = 0xFF000000u;
    dsc->sel_color.full = 0xFF000000u;
    dsc->sel_bg_color = kav_palette_main(KAV_PALETTE_BLUE);
    dsc->opa = KAV_OPA_COVER;
}

void kav_draw_letter(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawLabelDsc_t *dsc, const KavCGuiPoint_t *pos_p,
                     uint32_t letter) {
    if (ctx == nullptr || ctx->draw_letter == nullptr || dsc == nullptr || pos_p == nullptr) return;
    ctx->draw_letter(ctx, dsc, pos_p, letter);
}

namespace {

uint32_t hexDigit(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
    return 0;  // anything else counts as 0
}

// The colour of a recolour command whose six digits start at `p`.
KavCGuiColor_t recolorOf(const char *p) {
    // Two digits make one channel: "4a" gives 4 * 16 + 10 = 74.
    const uint32_t r = hexDigit(p[0]) << 4 | hexDigit(p[1]);
    const uint32_t g = hexDigit(p[2]) << 4 | hexDigit(p[3]);
    const uint32_t b = hexDigit(p[4]) << 4 | hexDigit(p[5]);
    return kav_color_make(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b));
}

// Where a line starts for its alignment.
int32_t alignedX(const KavCGuiDrawLabelDsc_t *dsc, KavCGuiTextAlign_t align, const KavCGuiArea_t *coords,
                 const char *line, uint32_t len) {
    int32_t x = coords->x1;
    if (align == KAV_TEXT_ALIGN_CENTER || align == KAV_TEXT_ALIGN_RIGHT) {
        const int32_t areaW = kav_area_get_width(coords);
        const int32_t lineW = kav_txt_get_width(line, len, dsc->font, dsc->letter_space, dsc->flag);
        // In an area 100 wide, a line of 60 moves 20 to the right when centred and 40 when
        // right-aligned.
        x += align == KAV_TEXT_ALIGN_CENTER ? (areaW - lineW) / 2 : areaW - lineW;
    }
    return x;
}

// A scratch buffer from the pool for the length of a line.
struct Scratch {
    void *p;
    // A size of 0 or one beyond 32 bits gives a null buffer, so users must check p.
    explicit Scratch(uint64_t size) : p(size > 0 && size <= UINT32_MAX ? kav_mem_buf_get(static_cast<uint32_t>(size)) : nullptr) {}
    ~Scratch() { kav_mem_buf_release(p); }
    // A copy would release the same buffer twice.
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
};

}  // namespace

void kav_draw_label(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawLabelDsc_t *dsc, const KavCGuiArea_t *coords,
                    const char *txt, KavCGuiDrawLabelHint_t *hint) {
    if (ctx == nullptr || dsc == nullptr || coords == nullptr || ctx->clip_area == nullptr) return;
    if (dsc->opa <= KAV_OPA_MIN || dsc->font == nullptr || ctx->draw_letter == nullptr) return;
    if (txt == nullptr || txt[0] == '\0') return;
    KavCGuiArea_t clipped;
    // Only the test matters: lines are later compared with the context's whole clip area.
    if (!_kav_area_intersect(&clipped, coords, ctx->clip_area)) return;
    const KavCGuiArea_t &clip = *ctx->clip_area;
    const KavCGuiFont_t *font = dsc->font;

    KavCGuiTextAlign_t align = dsc->align;
    KavCGuiBaseDir_t baseDir = dsc->bidi_dir;
    kav_bidi_calculate_align(&align, &baseDir, txt);

    int32_t w = kav_area_get_width(coords);
    // Here the width is that of the measured text, not of the area, so lines are not wrapped at
    // the area's edge.
    if (dsc->flag & KAV_TEXT_FLAG_UNLIMITED) {
        KavCGuiPoint_t size;
        kav_txt_get_size(&size, txt, font, dsc->letter_space, dsc->line_space, KAV_COORD_MAX, dsc->flag);
        w = size.x;
    }
    const int32_t fontH = font->line_height;
    const int32_t pitch = dsc->line_space + fontH;
    int32_t penY = coords->y1 + dsc->ofs_y;
    const size_t txtLen = std::strlen(txt);

    uint32_t lineStart = 0;
    if (hint != nullptr && dsc->ofs_y == 0 && coords->y1 < 0) {
        const int32_t drift = hint->coord_y - coords->y1;
        // With a pitch of 20, a hint is dropped once the label has moved by more than 984. A line
        // recorded just past -1024 thus still starts above 0 after any accepted move.
        if ((drift < 0 ? -drift : drift) > 1024 - 2 * pitch) {
            hint->line_start = -1;
        } else if (hint->line_start >= 0 && static_cast<size_t>(hint->line_start) < txtLen) {
            // A hint left from a longer text is not followed past this one's end.
            lineStart = static_cast<uint32_t>(hint->line_start);
            // The stored y is relative to the label's top, so it stays right when the label has
            // scrolled.
            penY += hint->y;
        }
    }
    auto nextLine = [&](uint32_t at) {
        return _kav_txt_get_next_line(&txt[at], font, dsc->letter_space, static_cast<KavCGuiCoord_t>(w), nullptr,
                                      dsc->flag);
    };
    uint32_t lineEnd = lineStart + nextLine(lineStart);
    while (penY + fontH < clip.y1) {
        lineStart = lineEnd;
        lineEnd += nextLine(lineStart);
        penY += pitch;
        if (hint != nullptr && penY >= -1024 && hint->line_start < 0) {
            hint->line_start = static_cast<int32_t>(lineStart);
            hint->y = penY - coords->y1;
            hint->coord_y = coords->y1;
        }
        if (txt[lineStart] == '\0') return;
    }

    const bool selection = dsc->sel_start != KAV_DRAW_LABEL_NO_TXT_SEL && dsc->sel_end != KAV_DRAW_LABEL_NO_TXT_SEL;
    // The selection's ends may come in either order.
    const uint32_t selLow = dsc->sel_start < dsc->sel_end ? dsc->sel_start : dsc->sel_end;
    const uint32_t selHigh = dsc->sel_start < dsc->sel_end ? dsc->sel_end : dsc->sel_start;
    const bool recolorOn = (dsc->flag & KAV_TEXT_FLAG_RECOLOR) != 0;

    KavCGuiDrawRectDsc_t selRect;
    kav_draw_rect_dsc_init(&selRect);
    selRect.bg_color = dsc->sel_bg_color;
    KavCGuiDrawLabelDsc_t letterDsc = *dsc;
    KavCGuiDrawLineDsc_t decor;
    kav_draw_line_dsc_init(&decor);
    decor.width = font->underline_thickness > 0 ? font->underline_thickness : 1;
    decor.opa = dsc->opa;
    decor.blend_mode = static_cast<KavCGuiBlendMode_t>(dsc->blend_mode & 3);

    // Declared outside the line loop, so a coloured stretch that wraps keeps its colour on the
    // next line.
    KavCGuiTxtCmdState_t cmd = KAV_TXT_CMD_NONE;
    KavCGuiColor_t recolor = dsc->color;
    int32_t penX = alignedX(dsc, align, coords, &txt[lineStart], lineEnd - lineStart);
    while (txt[lineStart] != '\0') {
        const uint32_t lineLen = lineEnd - lineStart;
        const int32_t lineX = penX;
        penX += dsc->ofs_x;
        // The line in visual order; without the pool's memory it is drawn as stored.
        Scratch visual(static_cast<uint64_t>(lineLen) + 1);
        // One 16-bit entry per byte is enough, since a letter takes at least one byte.
        Scratch map(selection ? static_cast<uint64_t>(lineLen) * sizeof(uint16_t) : 0);
        const char *line = &txt[lineStart];
        const uint32_t letterCnt = selection ? _kav_txt_utf8_count(line, lineLen) : 0;
        auto *posMap = static_cast<uint16_t *>(map.p);
        if (visual.p != nullptr) {
            _kav_bidi_process_paragraph(line, static_cast<char *>(visual.p), lineLen, baseDir, posMap,
                                        static_cast<uint16_t>(letterCnt > 0xFFFFu ? 0xFFFFu : letterCnt));
            line = static_cast<const char *>(visual.p);
        } else {
            // Nothing has filled the map in this case, so positions in the line are used as they
            // are.
            posMap = nullptr;
        }
        // Selection limits count letters from the start of the whole text, so the line's first
        // letter is the base for its positions.
        const uint32_t lineFirstLetter = selection ? kav_txt_utf8_get_char_id(txt, lineStart) : 0;

        KavCGuiColor_t lastColor;
        lastColor.full = 0xFF000000u;
        uint32_t i = 0, visualIdx = 0;
        uint32_t parStart = 0;
        while (i < lineLen) {
            uint32_t logical = 0;
            // The entry's top bit is masked off: with first letter 10, an entry of 0x8003 gives
            // letter 13.
            if (selection) logical = lineFirstLetter + (posMap != nullptr && visualIdx < letterCnt ? (posMap[visualIdx] & 0x7FFFu) : visualIdx);
            visualIdx++;
            uint32_t letter, next;
            const uint32_t before = i;
            _kav_txt_encoded_letter_next_2(line, &letter, &next, &i);
            // Guarantees progress when the decoder does not advance; otherwise the loop would
            // never end.
            if (i == before) i++;
            if (i > lineLen) next = 0;

            if (recolorOn) {
                const KavCGuiTxtCmdState_t was = cmd;
                if (_kav_txt_is_cmd(&cmd, letter)) {
                    if (was == KAV_TXT_CMD_NONE && cmd == KAV_TXT_CMD_PARAM) parStart = i;
                    // The parameter must be exactly six bytes. If it starts at 1 and the byte that
                    // ends it is at 7, 7 - 1 = 6 and the digits are read; any other length falls
                    // back to the label's colour.
                    if (was == KAV_TXT_CMD_PARAM && cmd == KAV_TXT_CMD_TEXT)
                        recolor = before - parStart == 6 ? recolorOf(line + parStart) : dsc->color;
                    // Command characters are neither drawn nor given width, but visualIdx has
                    // already counted them.
                    continue;
                }
            }
            KavCGuiColor_t color = cmd == KAV_TXT_CMD_TEXT ? recolor : dsc->color;
            const int32_t letterW = kav_font_get_glyph_width(font, letter, next);
            // The upper limit is exclusive: 2 to 5 selects letters 2, 3 and 4.
            if (selection && logical >= selLow && logical < selHigh) {
                const KavCGuiArea_t selArea{static_cast<KavCGuiCoord_t>(penX), static_cast<KavCGuiCoord_t>(penY),
                                            static_cast<KavCGuiCoord_t>(penX + letterW + dsc->letter_space - 1),
                                            static_cast<KavCGuiCoord_t>(penY + pitch - 1)};
                // Drawn before the letter so that it lies behind it. It is a full pitch high, so
                // the backgrounds of successive lines meet.
                kav_draw_rect(ctx, &selRect, &selArea);
                color = dsc->sel_color;
            }
            letterDsc.color = color;
            lastColor = color;
            const KavCGuiPoint_t pos{static_cast<KavCGuiCoord_t>(penX), static_cast<KavCGuiCoord_t>(penY)};
            ctx->draw_letter(ctx, &letterDsc, &pos, letter);
            // A letter without width adds no letter space either.
            if (letterW > 0) penX += letterW + dsc->letter_space;
        }

        if (dsc->decor & (KAV_TEXT_DECOR_UNDERLINE | KAV_TEXT_DECOR_STRIKETHROUGH)) {
            // The whole decoration takes the colour of the line's last drawn letter, which may be
            // the selection colour.
            decor.color = lastColor;
            if (dsc->decor & KAV_TEXT_DECOR_STRIKETHROUGH) {
                const int32_t y = decor.width / 2 + penY + fontH / 2;
                const KavCGuiPoint_t p1{static_cast<KavCGuiCoord_t>(lineX), static_cast<KavCGuiCoord_t>(y)};
                const KavCGuiPoint_t p2{static_cast<KavCGuiCoord_t>(penX), static_cast<KavCGuiCoord_t>(y)};
                kav_draw_line(ctx, &decor, &p1, &p2);
            }
            if (dsc->decor & KAV_TEXT_DECOR_UNDERLINE) {
                // With the line at 100, height 20 and base_line 4, the baseline is at 116; a
                // position of -2 puts the underline at 118.
                const int32_t y = penY + fontH - font->base_line - font->underline_position;
                const KavCGuiPoint_t p1{static_cast<KavCGuiCoord_t>(lineX), static_cast<KavCGuiCoord_t>(y)};
                const KavCGuiPoint_t p2{static_cast<KavCGuiCoord_t>(penX), static_cast<KavCGuiCoord_t>(y)};
                kav_draw_line(ctx, &decor, &p1, &p2);
            }
        }

        lineStart = lineEnd;
        lineEnd += nextLine(lineStart);
        penX = alignedX(dsc, align, coords, &txt[lineStart], lineEnd - lineStart);
        penY += pitch;
        // Later lines lie lower still, so nothing more can be visible.
        if (penY > clip.y2) return;
    }
}
