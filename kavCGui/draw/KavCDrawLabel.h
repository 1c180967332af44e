// kavCGui/draw/KavCDrawLabel.h
#pragma once
#include "kavCGui/color/KavCColor.h"
#include "kavCGui/draw/KavCGuiDrawSw.h"
#include "kavCGui/font/KavCFont.h"
#include "kavCGui/font/KavCGuiTxt.h"

#include <cstdint>

// The label draw descriptor and the letter front-end. Drawing a whole text
// (kav_draw_label) needs the rectangle and line front-ends and the
// bidirectional reordering, and comes with them.

// Base direction of bidirectional text.
typedef uint8_t KavCGuiBaseDir_t;

#define KAV_DRAW_LABEL_NO_TXT_SEL 0xFFFFu

struct KavCGuiDrawLabelDsc_t {
    const KavCGuiFont_t *font;
    uint32_t sel_start;
    uint32_t sel_end;
    KavCGuiColor_t color;
    KavCGuiColor_t sel_color;
    KavCGuiColor_t sel_bg_color;
    KavCGuiCoord_t line_space;
    KavCGuiCoord_t letter_space;
    KavCGuiCoord_t ofs_x;
    KavCGuiCoord_t ofs_y;
    KavCGuiOpa_t opa;
    KavCGuiBaseDir_t bidi_dir;
    KavCGuiTextAlign_t align;
    KavCGuiTextFlag_t flag;
    KavCGuiTextDecor_t decor : 3;
    KavCGuiBlendMode_t blend_mode : 3;
};

// A caller's memory of where a long text's visible lines start.
typedef struct KavCGuiDrawLabelHint_t {
    int32_t line_start;  // byte index, negative when unknown
    int32_t y;
    int32_t coord_y;
} KavCGuiDrawLabelHint_t;

void kav_draw_label_dsc_init(KavCGuiDrawLabelDsc_t *dsc);
// Draws the text into the area line by line.
void kav_draw_label(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawLabelDsc_t *dsc, const KavCGuiArea_t *coords,
                    const char *txt, KavCGuiDrawLabelHint_t *hint);
void kav_draw_letter(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawLabelDsc_t *dsc, const KavCGuiPoint_t *pos_p,
                     uint32_t letter);
