// kavCGui/font/KavCFont.cpp
#include "kavCGui/font/KavCFont.h"

#include "kavCCoreLib/util/KavCBitUtils.h"
#include "kavCCoreLib/util/KavCByteOrder.h"

#include <cstring>

// Glyph lookup in two layers: the general calls walk a font's fallback chain through its function
// pointers, and the fmt_txt functions are callbacks for fonts whose descriptor holds character
// maps, glyph records and kerning tables. A letter becomes a glyph id through the maps, and the id
// then indexes the metrics, the bitmap offset and the kerning tables. Id 0 means no glyph
// throughout, which makes the callback return false and sends the chain on to the next font. An
// optional one-entry cache in the descriptor, shared by metric and bitmap lookups, remembers the
// last letter resolved.
bool kav_font_get_glyph_dsc(const KavCGuiFont_t *font, KavCGuiFontGlyphDsc_t *dsc, uint32_t letter,
                            uint32_t letter_next) {
    if (font == nullptr || dsc == nullptr) return false;
    dsc->resolved_font = nullptr;
    const KavCGuiFont_t *placeholderFont = nullptr;
    for (const KavCGuiFont_t *f = font; f != nullptr; f = f->fallback) {
        if (f->get_glyph_dsc == nullptr || !f->get_glyph_dsc(f, dsc, letter, letter_next)) continue;
        if (!dsc->is_placeholder) {
            dsc->resolved_font = f;
            return true;
        }
        // Only the first font offering a placeholder is remembered; the walk goes on, since a real
        // glyph further down the chain wins.
        if (placeholderFont == nullptr) placeholderFont = f;
    }
    if (placeholderFont != nullptr) {
        // Asked again because a later font in the chain may have overwritten dsc since this one
        // filled it.
        placeholderFont->get_glyph_dsc(placeholderFont, dsc, letter, letter_next);
        dsc->resolved_font = placeholderFont;
        return true;
    }
    // No font answered, so a box is made up from the first font's line height: 16 gives a box 8
    // wide and an advance of 10. Control characters and these two code points take no room. The
    // result is false even though dsc is filled in.
    const bool zeroWidth = letter < 0x20 || letter == 0xF8FF || letter == 0x200C;
    dsc->box_h = static_cast<uint16_t>(font->line_height < 0 ? 0 : font->line_height);
    dsc->box_w = static_cast<uint16_t>(zeroWidth ? 0 : dsc->box_h / 2);
    dsc->adv_w = static_cast<uint16_t>(zeroWidth ? 0 : dsc->box_w + 2);
    dsc->ofs_x = 0;
    dsc->ofs_y = 0;
    dsc->bpp = 1;
    dsc->is_placeholder = 1;
    dsc->sdf_spread_px = 0;
    dsc->resolved_font = nullptr;
    return false;
}

// Asks this one font and never its fallbacks, so a caller drawing a fallback glyph has to pass the
// resolved_font from the descriptor.
const uint8_t *kav_font_get_glyph_bitmap(const KavCGuiFont_t *font, uint32_t letter) {
    if (font == nullptr || font->get_glyph_bitmap == nullptr) return nullptr;
    return font->get_glyph_bitmap(font, letter);
}

uint16_t kav_font_get_glyph_width(const KavCGuiFont_t *font, uint32_t letter, uint32_t letter_next) {
    KavCGuiFontGlyphDsc_t g;
    // A null font leaves the descriptor untouched, so the zeroing is what makes the width 0 then.
    // The lookup's result is ignored because a made-up box has an advance too.
    std::memset(&g, 0, sizeof g);
    kav_font_get_glyph_dsc(font, &g, letter, letter_next);
    return g.adv_w;
}

namespace {

int32_t unicode_list_compare(const void *ref, const void *element) {
    return static_cast<int>(*static_cast<const uint16_t *>(ref)) - static_cast<int>(*static_cast<const uint16_t *>(element));
}

int32_t kern_pair_16_compare(const void *ref, const void *element) {
    uint16_t a[2], b[2];
    // Copied out bytewise, as the table comes as an untyped pointer and this needs no alignment.
    std::memcpy(a, ref, 4);
    std::memcpy(b, element, 4);
    if (a[0] != b[0]) return static_cast<int>(a[0]) - static_cast<int>(b[0]);
    return static_cast<int>(a[1]) - static_cast<int>(b[1]);
}

const KavCGuiFontFmtTxtDsc_t *fmtOf(const KavCGuiFont_t *font) {
    return font != nullptr ? static_cast<const KavCGuiFontFmtTxtDsc_t *>(font->dsc) : nullptr;
}

// The first map whose range covers the letter decides: a miss inside it returns 0 without trying
// later maps, so overlapping ranges depend on map order.
uint32_t lookupId(const KavCGuiFontFmtTxtDsc_t *fd, uint32_t letter) {
    for (uint32_t i = 0; i < fd->cmap_num; i++) {
        const KavCGuiFontFmtTxtCmap_t &m = fd->cmaps[i];
        if (letter < m.range_start) continue;
        const uint32_t r = letter - m.range_start;
        if (r >= m.range_length) continue;
        switch (m.type) {
        case KAV_FONT_CMAP_RANGE: return m.glyph_id_start + r;
        case KAV_FONT_CMAP_RANGE_LIST:
            return m.id_offsets == nullptr ? 0u : m.glyph_id_start + static_cast<const uint8_t *>(m.id_offsets)[r];
        case KAV_FONT_CMAP_SPARSE:
        case KAV_FONT_CMAP_SPARSE_LIST: {
            if (m.unicode_list == nullptr || r > 0xFFFFu) return 0;
            const uint16_t key = static_cast<uint16_t>(r);
            const auto *hit = static_cast<const uint16_t *>(
                _kav_c_bsearch(&key, m.unicode_list, m.list_length, sizeof(uint16_t), unicode_list_compare));
            if (hit == nullptr) return 0;
            // The position in the sorted list selects the glyph: with range_start 0x2000 and a
            // list of 0x10, 0x25, 0x40, letter 0x2025 gives r = 0x25 and idx = 1. A sparse map
            // adds idx to glyph_id_start; a sparse list adds the offset stored at idx.
            const uint32_t idx = static_cast<uint32_t>(hit - m.unicode_list);
            if (m.type == KAV_FONT_CMAP_SPARSE) return m.glyph_id_start + idx;
            return m.id_offsets == nullptr ? 0u : m.glyph_id_start + static_cast<const uint16_t *>(m.id_offsets)[idx];
        }
        default: return 0;
        }
    }
    return 0;
}

int8_t kerning(const KavCGuiFontFmtTxtDsc_t *fd, uint32_t left, uint32_t right) {
    if (fd->kern_classes) {
        const auto *kc = static_cast<const KavCGuiFontFmtTxtKernClasses_t *>(fd->kern_dsc);
        if (left > 0xFF || right > 0xFF) return 0;  // the class tables hold 8-bit ids' classes
        const uint8_t lc = kc->left_classes[left], rc = kc->right_classes[right];
        // Class 0 has no row or column in the matrix, so it must leave before the subtraction
        // below. With 5 right classes, left 2 and right 3 read entry 1 * 5 + 2 = 7.
        if (lc == 0 || rc == 0) return 0;
        return kc->pair_values[(lc - 1) * kc->right_class_cnt + (rc - 1)];
    }
    const auto *kp = static_cast<const KavCGuiFontFmtTxtKernPairs_t *>(fd->kern_dsc);
    if (kp->glyph_ids_size == 0) {
        // Asked for every letter measured: a search in place over the pairs
        // read as (left << 8 | right), which orders them as the table does.
        if (left > 0xFF || right > 0xFF) return 0;
        const auto *ids = static_cast<const uint8_t *>(kp->glyph_ids);
        // Halving without a branch on the comparison (most pairs asked for
        // have no kerning, so the branches would not be predicted).
        const uint32_t key = left << 8 | right;
        const auto pairAt = [ids](uint32_t i) { return uint32_t{kav_load_be16(ids + 2 * i)}; };
        uint32_t n = kp->pair_cnt;
        if (n == 0) return 0;
        uint32_t lo = 0;
        // If the key is present it stays within the n pairs from lo. For keys 0x0102, 0x0105,
        // 0x0203 and a search for 0x0105, lo moves to 1, then stays there as 0x0203 is too large,
        // and the final comparison confirms the match.
        while (n > 1) {
            const uint32_t half = n / 2;
            lo = pairAt(lo + half) <= key ? lo + half : lo;
            n -= half;
        }
        return pairAt(lo) == key ? kp->values[lo] : 0;
    }
    if (kp->glyph_ids_size == 1) {
        const uint16_t key[2] = {static_cast<uint16_t>(left), static_cast<uint16_t>(right)};
        const auto *hit = static_cast<const uint8_t *>(_kav_c_bsearch(key, kp->glyph_ids, kp->pair_cnt, 4, kern_pair_16_compare));
        return hit == nullptr ? 0 : kp->values[(hit - static_cast<const uint8_t *>(kp->glyph_ids)) / 4];
    }
    return 0;
}

}  // namespace

uint32_t kav_font_fmt_txt_get_glyph_id(const KavCGuiFont_t *font, uint32_t letter) {
    const KavCGuiFontFmtTxtDsc_t *fd = fmtOf(font);
    if (fd == nullptr) return 0;
    // Letter 0 bypasses the cache, so a zeroed entry can't pass for a hit. Misses are cached as id
    // 0 as well.
    if (fd->cache != nullptr && letter == fd->cache->last_letter && letter != 0) return fd->cache->last_glyph_id;
    const uint32_t id = lookupId(fd, letter);
    if (fd->cache != nullptr) {
        fd->cache->last_letter = letter;
        fd->cache->last_glyph_id = id;
    }
    return id;
}

bool kav_font_get_glyph_dsc_fmt_txt(const KavCGuiFont_t *font, KavCGuiFontGlyphDsc_t *dsc, uint32_t letter,
                                    uint32_t letter_next) {
    const KavCGuiFontFmtTxtDsc_t *fd = fmtOf(font);
    if (fd == nullptr || dsc == nullptr) return false;
    bool tab = false;
    if (letter == '\t') {
        letter = ' ';
        tab = true;
    }
    if (letter == 0) return false;
    const uint32_t id = kav_font_fmt_txt_get_glyph_id(font, letter);
    if (id == 0) return false;
    int32_t k = 0;
    if (fd->kern_dsc != nullptr && letter_next != 0) {
        // Looked up in this same font, so a following letter that only a fallback has brings no
        // kerning. This also leaves the next letter in the cache, ready for when it is measured in
        // turn.
        const uint32_t next = kav_font_fmt_txt_get_glyph_id(font, letter_next);
        if (next != 0) k = kerning(fd, id, next);
    }
    const KavCGuiFontFmtTxtGlyphDsc_t &g = fd->glyph_dsc[id];
    int32_t a = static_cast<int32_t>(g.adv_w);
    if (tab) a *= 2;
    // Sums in 1/16 pixel and rounds to the nearest pixel only at the end; a kern_scale of 16
    // applies kerning unchanged. An advance of 136 gives (136 + 8) >> 4 = 9, and with kerning of
    // -10 it gives 134 >> 4 = 8. Strong negative kerning is held at 0 before the unsigned cast.
    const int32_t adv = (a + ((k * fd->kern_scale) >> 4) + 8) >> 4;
    dsc->adv_w = static_cast<uint16_t>(adv < 0 ? 0 : adv);
    // A tab widens only the advance: its box stays the space's, whose bitmap
    // is all there is to draw.
    dsc->box_w = g.box_w;
    dsc->box_h = g.box_h;
    dsc->ofs_x = g.ofs_x;
    dsc->ofs_y = g.ofs_y;
    dsc->bpp = fd->bpp & 0xFu;
    dsc->is_placeholder = 0;
    dsc->sdf_spread_px = fd->sdf_spread_px;
    return true;
}

const uint8_t *kav_font_get_bitmap_fmt_txt(const KavCGuiFont_t *font, uint32_t letter) {
    const KavCGuiFontFmtTxtDsc_t *fd = fmtOf(font);
    if (fd == nullptr) return nullptr;
    if (letter == '\t') letter = ' ';
    // Only bitmap format 0 can be handed out directly, since the result points into the font's own
    // array and nothing is unpacked or copied.
    if (letter == 0 || fd->bitmap_format != 0) return nullptr;
    const uint32_t id = kav_font_fmt_txt_get_glyph_id(font, letter);
    if (id == 0) return nullptr;
    return fd->glyph_bitmap + fd->glyph_dsc[id].bitmap_index;
}

// Nothing to release, as the lookups above allocate no memory.
void _kav_font_clean_up_fmt_txt(void) {}
