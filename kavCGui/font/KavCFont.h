// kavCGui/font/KavCFont.h
#pragma once
#include "kavCGui/util/KavCGuiArea.h"

#include <cstdint>

// Bitmap fonts: a font answers glyph metrics and bitmaps for a letter; a
// chain of fallback fonts is asked in turn, and a placeholder box stands in
// when none has the letter.

typedef struct _KavCGuiFont_t KavCGuiFont_t;

typedef struct KavCGuiFontGlyphDsc_t {
    const KavCGuiFont_t *resolved_font;  // the font that had the glyph; null for the placeholder
    uint16_t adv_w;                      // whole pixels, kerning included
    uint16_t box_w;
    uint16_t box_h;
    int16_t ofs_x;
    int16_t ofs_y;  // bitmap bottom above the base line
    uint8_t bpp : 4;
    uint8_t is_placeholder : 1;
    uint8_t sdf_spread_px;
} KavCGuiFontGlyphDsc_t;

struct _KavCGuiFont_t {
    bool (*get_glyph_dsc)(const KavCGuiFont_t *font, KavCGuiFontGlyphDsc_t *dsc, uint32_t letter, uint32_t letter_next);
    const uint8_t *(*get_glyph_bitmap)(const KavCGuiFont_t *font, uint32_t letter);
    KavCGuiCoord_t line_height;
    KavCGuiCoord_t base_line;
    uint8_t subpx : 2;
    int8_t underline_position;
    int8_t underline_thickness;
    const void *dsc;
    const KavCGuiFont_t *fallback;
};

bool kav_font_get_glyph_dsc(const KavCGuiFont_t *font, KavCGuiFontGlyphDsc_t *dsc, uint32_t letter, uint32_t letter_next);
const uint8_t *kav_font_get_glyph_bitmap(const KavCGuiFont_t *font, uint32_t letter);
uint16_t kav_font_get_glyph_width(const KavCGuiFont_t *font, uint32_t letter, uint32_t letter_next);
inline KavCGuiCoord_t kav_font_get_line_height(const KavCGuiFont_t *font) { return font->line_height; }

// ---------------------------------------------------------------- built-in format

typedef struct KavCGuiFontFmtTxtGlyphDsc_t {
    uint32_t bitmap_index : 20;  // byte offset in glyph_bitmap
    uint32_t adv_w : 12;         // 1/16 pixel
    uint8_t box_w;
    uint8_t box_h;
    int8_t ofs_x;
    int8_t ofs_y;
} KavCGuiFontFmtTxtGlyphDsc_t;
static_assert(sizeof(KavCGuiFontFmtTxtGlyphDsc_t) == 8, "a glyph record is 8 bytes");

typedef uint8_t kav_font_fmt_txt_cmap_type_t;
enum : uint8_t {
    KAV_FONT_CMAP_RANGE_LIST = 0,
    KAV_FONT_CMAP_SPARSE_LIST = 1,
    KAV_FONT_CMAP_RANGE = 2,
    KAV_FONT_CMAP_SPARSE = 3,
};

typedef struct KavCGuiFontFmtTxtCmap_t {
    uint32_t range_start;
    uint16_t range_length;
    uint16_t glyph_id_start;
    const uint16_t *unicode_list;  // sorted, relative to range_start
    const void *id_offsets;        // u8 (range list) or u16 (sparse list)
    uint16_t list_length;
    kav_font_fmt_txt_cmap_type_t type;
} KavCGuiFontFmtTxtCmap_t;

typedef struct KavCGuiFontFmtTxtKernPairs_t {
    const void *glyph_ids;  // pairs of u8 or u16 ids, sorted by left then right
    const int8_t *values;
    uint32_t pair_cnt : 30;
    uint32_t glyph_ids_size : 2;  // 0: u8 ids, 1: u16 ids
} KavCGuiFontFmtTxtKernPairs_t;

typedef struct KavCGuiFontFmtTxtKernClasses_t {
    const int8_t *pair_values;  // left_class_cnt x right_class_cnt, a row per left class
    const uint8_t *left_classes;  // class of each glyph id on the left, 0 none
    const uint8_t *right_classes;
    uint8_t left_class_cnt;
    uint8_t right_class_cnt;
} KavCGuiFontFmtTxtKernClasses_t;

typedef struct KavCGuiFontFmtTxtCache_t {
    uint32_t last_letter;
    uint32_t last_glyph_id;
} KavCGuiFontFmtTxtCache_t;

typedef struct KavCGuiFontFmtTxtDsc_t {
    const uint8_t *glyph_bitmap;
    const KavCGuiFontFmtTxtGlyphDsc_t *glyph_dsc;
    const KavCGuiFontFmtTxtCmap_t *cmaps;
    const void *kern_dsc;
    uint16_t kern_scale;
    uint16_t cmap_num : 9;
    uint16_t bpp : 4;
    uint16_t kern_classes : 1;
    uint16_t bitmap_format : 2;
    KavCGuiFontFmtTxtCache_t *cache;
    uint8_t sdf_spread_px;
} KavCGuiFontFmtTxtDsc_t;

bool kav_font_get_glyph_dsc_fmt_txt(const KavCGuiFont_t *font, KavCGuiFontGlyphDsc_t *dsc, uint32_t letter,
                                    uint32_t letter_next);
const uint8_t *kav_font_get_bitmap_fmt_txt(const KavCGuiFont_t *font, uint32_t letter);
void _kav_font_clean_up_fmt_txt(void);
// The glyph id of a letter through the font's character maps (0: none).
uint32_t kav_font_fmt_txt_get_glyph_id(const KavCGuiFont_t *font, uint32_t letter);

extern const KavCGuiFont_t kav_font_brae_sans_14;
extern const KavCGuiFont_t kav_font_brae_sans_22;
extern const KavCGuiFont_t kav_font_symbols_14;
extern const KavCGuiFont_t kav_font_symbols_22;
