// tests/kavCGui/font/KavCFont_test.cpp
#include "kavCGui/font/KavCFont.h"

#include "KavTestSupport.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// The cast is unchecked, so this may only be given a font whose dsc really is a
// KavCGuiFontFmtTxtDsc_t. The placeholder font further down has a null dsc and must not come
// through here.
const KavCGuiFontFmtTxtDsc_t *fmt(const KavCGuiFont_t &f) { return static_cast<const KavCGuiFontFmtTxtDsc_t *>(f.dsc); }

// The expected numbers for one built-in font. advMin and advMax are in sixteenths of a pixel, as
// stored in adv_w, while the box sizes are whole pixels. glyphs counts from id 1, leaving out the
// reserved id 0.
struct FontCase {
    const char *name;
    const KavCGuiFont_t *font;
    int lineHeight, baseLine, glyphs, advMin, advMax, boxW, boxH;
    const KavCGuiFont_t *fallback;
};
// Each text font falls back to the symbol font of its own size, which has the same line height and
// base line, so a symbol inside a text keeps the line in place. The symbol fonts end the chain
// with null.
const FontCase kFonts[] = {
    {"brae_sans_14", &kav_font_brae_sans_14, 16, 3, 97, 43, 206, 13, 14, &kav_font_symbols_14},
    {"brae_sans_22", &kav_font_brae_sans_22, 25, 5, 97, 67, 324, 20, 22, &kav_font_symbols_22},
    {"symbols_14", &kav_font_symbols_14, 16, 3, 60, 224, 224, 14, 14, nullptr},
    {"symbols_22", &kav_font_symbols_22, 25, 5, 60, 352, 352, 22, 20, nullptr},
};

TEST(KavCFont, TablesKeepThePartsNumbers) {
    for (const FontCase &c : kFonts) {
        SCOPED_TRACE(c.name);
        const KavCGuiFont_t &f = *c.font;
        const KavCGuiFontFmtTxtDsc_t *d = fmt(f);
        EXPECT_EQ(f.line_height, c.lineHeight);
        EXPECT_EQ(f.base_line, c.baseLine);
        EXPECT_EQ(f.subpx, 0);
        EXPECT_EQ(f.underline_position, -1);
        EXPECT_EQ(f.underline_thickness, 1);
        EXPECT_EQ(f.fallback, c.fallback);
        EXPECT_EQ(d->bpp, 4);
        EXPECT_EQ(d->bitmap_format, 0);
        EXPECT_EQ(d->sdf_spread_px, 0);
        EXPECT_NE(d->cache, nullptr);
        int advMin = 1 << 30, advMax = 0, boxW = 0, boxH = 0;
        uint32_t expectIndex = 0;
        // Ids start at 1 because 0 is what a lookup returns for a letter without a glyph.
        for (int id = 1; id <= c.glyphs; id++) {
            const KavCGuiFontFmtTxtGlyphDsc_t &g = d->glyph_dsc[id];
            advMin = std::min<int>(advMin, g.adv_w);
            advMax = std::max<int>(advMax, g.adv_w);
            boxW = std::max<int>(boxW, g.box_w);
            boxH = std::max<int>(boxH, g.box_h);
            // Bitmaps follow one another without gaps: ceil(w * h * bpp / 8) bytes each.
            EXPECT_EQ(g.bitmap_index, expectIndex) << "id " << id;
            // The sum rounds up to whole bytes: a 3 x 3 glyph has 36 bits, and (36 + 7) / 8 gives
            // 5 bytes. An empty box such as the space adds 7 / 8 = 0, so the next glyph shares its
            // index.
            expectIndex += (g.box_w * g.box_h * 4u + 7u) / 8u;
        }
        EXPECT_EQ(advMin, c.advMin);
        EXPECT_EQ(advMax, c.advMax);
        EXPECT_EQ(boxW, c.boxW);
        EXPECT_EQ(boxH, c.boxH);
    }
    const KavCGuiFontFmtTxtDsc_t *d14 = fmt(kav_font_brae_sans_14);
    EXPECT_EQ(d14->glyph_dsc[1].adv_w, 63u);  // space
    EXPECT_EQ(d14->glyph_dsc[1].box_w, 0);
    EXPECT_EQ(d14->glyph_dsc[1].box_h, 0);
    EXPECT_EQ(fmt(kav_font_brae_sans_22)->glyph_dsc[1].box_w, 0);
    // Printable ASCII sits at letter - 31, so the space (32) is id 1 and 'A' (65) is id 34. The
    // advance of 148 sixteenths is 9.25 pixels.
    EXPECT_EQ(d14->glyph_dsc['A' - 31].adv_w, 148u);
}

// The kerning pairs, as characters, with their value ranges and fixed values.
TEST(KavCFont, KerningPairs) {
    const std::vector<std::string> pairs = {
        "AT", "AV", "AW", "AY", "Av", "Aw", "Ay", "F,", "F.", "FA", "LT", "LV", "LW", "LY", "Ly", "P,", "P.", "PA", "T,",
        "T-", "T.", "TA", "Ta", "Tc", "Te", "To", "Tr", "Tu", "Tw", "Ty", "V,", "V.", "VA", "Va", "Ve", "Vo", "W,", "W.",
        "WA", "Wa", "We", "Wo", "Y,", "Y.", "YA", "Ya", "Ye", "Yo", "ff", "r,", "r.", "v,", "v.", "w,", "w.", "y,", "y."};
    // lo is the most negative kerning value, hi the one nearest to zero and at the value of "AT",
    // in sixteenths of a pixel.
    struct K { const KavCGuiFont_t *font; int lo, hi, at; };
    for (const K &k : {K{&kav_font_brae_sans_14, -25, -4, -13}, K{&kav_font_brae_sans_22, -39, -7, -21}}) {
        const auto *kp = static_cast<const KavCGuiFontFmtTxtKernPairs_t *>(fmt(*k.font)->kern_dsc);
        ASSERT_NE(kp, nullptr);
        EXPECT_EQ(kp->pair_cnt, 57u);
        EXPECT_EQ(kp->glyph_ids_size, 0u);
        EXPECT_EQ(fmt(*k.font)->kern_scale, 16);
        const auto *ids = static_cast<const uint8_t *>(kp->glyph_ids);
        std::map<std::string, int> got;
        for (uint32_t i = 0; i < kp->pair_cnt; i++) {
            // Adding 31 turns an id back into its character, which works only for the ASCII ids 1
            // to 95. A pair stored twice would collapse into one key and make the size check below
            // fail.
            got[std::string{static_cast<char>(ids[2 * i] + 31), static_cast<char>(ids[2 * i + 1] + 31)}] = kp->values[i];
            if (i > 0) {
                // Left and right id form one 16-bit key with the left id on top: "AT" is 34 * 256
                // + 53 = 8757 and "AV" is 8759. The strict comparison rules out duplicates as well
                // as wrong order.
                EXPECT_LT((ids[2 * i - 2] << 8) | ids[2 * i - 1], (ids[2 * i] << 8) | ids[2 * i + 1]) << "sorted";
            }
        }
        // Equal sizes together with the lookup of each listed pair prove that both sets are the
        // same, so an extra pair in the font fails too.
        ASSERT_EQ(got.size(), pairs.size());
        int lo = 0, hi = -100;
        for (const std::string &p : pairs) {
            // This has to stop the test before got[p] is read, since operator[] would insert a
            // missing pair with the value 0.
            ASSERT_TRUE(got.count(p)) << p;
            lo = std::min(lo, got[p]);
            hi = std::max(hi, got[p]);
        }
        EXPECT_EQ(lo, k.lo);
        EXPECT_EQ(hi, k.hi);
        EXPECT_EQ(got["AT"], k.at);
        EXPECT_EQ(got["ff"], k.hi);
        EXPECT_EQ(got["P,"], k.lo);
        EXPECT_EQ(got["P."], k.lo);
    }
}

// The kerning search against a plain scan of the pairs: every pair of
// printable ASCII letters, kerned or not, in both built-in text fonts.
TEST(KavCFont, KerningSearchFindsEveryPairAndNoOther) {
    for (const KavCGuiFont_t *font : {&kav_font_brae_sans_14, &kav_font_brae_sans_22}) {
        const KavCGuiFontFmtTxtDsc_t *fd = fmt(*font);
        const auto *kp = static_cast<const KavCGuiFontFmtTxtKernPairs_t *>(fd->kern_dsc);
        const auto *ids = static_cast<const uint8_t *>(kp->glyph_ids);
        int kerned = 0;
        for (uint32_t a = 0x20; a < 0x7F; ++a) {
            for (uint32_t b = 0x20; b < 0x7F; ++b) {
                const uint32_t ga = kav_font_fmt_txt_get_glyph_id(font, a);
                const uint32_t gb = kav_font_fmt_txt_get_glyph_id(font, b);
                // Stays 0 when the scan finds no pair, which makes the expected width the plain
                // rounded advance.
                int32_t k = 0;
                for (uint32_t i = 0; i < kp->pair_cnt; ++i)
                    if (ids[2 * i] == ga && ids[2 * i + 1] == gb) k = kp->values[i];
                kerned += k != 0;
                // Kerning is added in sixteenths before the single rounding to pixels. For "AT" in
                // the 14 font that is (148 - 13 + 8) >> 4 = 8, while 'A' without kerning gives
                // (148 + 8) >> 4 = 9. Rounding the two parts separately would give other widths.
                const int32_t want = (static_cast<int32_t>(fd->glyph_dsc[ga].adv_w) + ((k * fd->kern_scale) >> 4) + 8) >> 4;
                ASSERT_EQ(kav_font_get_glyph_width(font, a, b), want) << static_cast<char>(a) << static_cast<char>(b);
            }
        }
        // Equals the size of the pair table, so no entry is out of reach of printable ASCII and
        // none has the value 0.
        EXPECT_EQ(kerned, 57);
    }
}

// Every code point of the basic plane maps as the Part's maps say.
TEST(KavCFont, CharacterMapsMatchPythonOverTheBasicPlane) {
    std::map<std::string, std::map<uint32_t, uint32_t>> want;
    for (const auto &c : kavtest::oracleCases("gui_font_map", 3, 300)) want[c[0]][static_cast<uint32_t>(std::stoul(c[1]))] = static_cast<uint32_t>(std::stoul(c[2]));
    for (const FontCase &c : kFonts) {
        SCOPED_TRACE(c.name);
        const auto &m = want[c.name];
        // A font name absent from the oracle data yields an empty map through operator[]. Without
        // this check the loop would then merely expect 0 for each code point.
        ASSERT_EQ(m.size(), static_cast<size_t>(c.glyphs));
        for (uint32_t cp = 0; cp <= 0xFFFF; cp++) {
            const auto it = m.find(cp);
            ASSERT_EQ(kav_font_fmt_txt_get_glyph_id(c.font, cp), it == m.end() ? 0u : it->second) << std::hex << cp;
        }
    }
}

TEST(KavCFont, PartMetricExamples) {
    const KavCGuiFont_t *f = &kav_font_brae_sans_14;
    KavCGuiFontGlyphDsc_t g;
    EXPECT_EQ(kav_font_fmt_txt_get_glyph_id(f, 0x7E), 95u);
    // The false result still fills the descriptor: neither this font nor its fallback has 0x7F, so
    // the caller gets a placeholder box as high as the line and no resolved font.
    EXPECT_FALSE(kav_font_get_glyph_dsc(f, &g, 0x7F, 0));
    EXPECT_TRUE(g.is_placeholder);
    EXPECT_EQ(g.box_w, 8);
    EXPECT_EQ(g.box_h, 16);
    EXPECT_EQ(g.adv_w, 10);
    EXPECT_EQ(g.resolved_font, nullptr);
    EXPECT_EQ(kav_font_fmt_txt_get_glyph_id(f, 0xB0), 96u);
    EXPECT_EQ(kav_font_fmt_txt_get_glyph_id(f, 0x2022), 97u);
    EXPECT_FALSE(kav_font_get_glyph_dsc(f, &g, 0xB1, 0));
    // The text font lacks this letter and the fallback supplies it. The bitmap must therefore be
    // fetched through resolved_font, not through the font that was asked. The width is (224 + 8)
    // >> 4 = 14.
    ASSERT_TRUE(kav_font_get_glyph_dsc(f, &g, 0xF00C, 0));
    EXPECT_EQ(g.resolved_font, &kav_font_symbols_14);
    EXPECT_EQ(g.adv_w, 14);
    EXPECT_EQ(kav_font_get_glyph_bitmap(g.resolved_font, 0xF00C), kav_font_get_bitmap_fmt_txt(&kav_font_symbols_14, 0xF00C));

    ASSERT_TRUE(kav_font_get_glyph_dsc(f, &g, ' ', 0));
    EXPECT_EQ(g.adv_w, 4);
    KavCGuiFontGlyphDsc_t tab;
    ASSERT_TRUE(kav_font_get_glyph_dsc(f, &tab, '\t', 0));
    // Twice the space's 4 pixels, which come from (63 + 8) >> 4.
    EXPECT_EQ(tab.adv_w, 8);
    // The tab keeps the space's box: its bitmap is the space's.
    EXPECT_EQ(tab.box_w, g.box_w);
    EXPECT_EQ(kav_font_get_glyph_bitmap(f, '\t'), kav_font_get_glyph_bitmap(f, ' '));
    ASSERT_TRUE(kav_font_get_glyph_dsc(f, &g, 'A', 'T'));
    EXPECT_EQ(g.adv_w, 8);
    EXPECT_EQ(kav_font_get_glyph_width(f, 'A', 'B'), 9);
    EXPECT_EQ(kav_font_get_glyph_width(f, 'A', 0), 9);
    // Unlike 0x7F, these letters must take no room at all: the call reports false and a
    // placeholder, but with zero advance and box width.
    for (const uint32_t z : {0u, 1u, 31u, 0xF8FFu, 0x200Cu}) {
        EXPECT_FALSE(kav_font_get_glyph_dsc(f, &g, z, 0));
        EXPECT_EQ(g.adv_w, 0) << z;
        EXPECT_EQ(g.box_w, 0) << z;
        EXPECT_TRUE(g.is_placeholder);
    }
    EXPECT_EQ(kav_font_get_bitmap_fmt_txt(f, 0), nullptr);
    EXPECT_EQ(kav_font_get_bitmap_fmt_txt(f, 0x7F), nullptr);
    // The cache answers a repeated letter (the cached id is what comes back).
    KavCGuiFontFmtTxtCache_t *cache = fmt(*f)->cache;
    kav_font_fmt_txt_get_glyph_id(f, 'Q');
    EXPECT_EQ(cache->last_letter, uint32_t{'Q'});
    // Planting a wrong id proves that the next call answers from the cache without searching the
    // maps.
    cache->last_glyph_id = 7;
    EXPECT_EQ(kav_font_fmt_txt_get_glyph_id(f, 'Q'), 7u);
    // Clearing the letter forces a new search. Otherwise the planted 7 would remain the answer for
    // 'Q' in this shared font until another letter was looked up.
    cache->last_letter = 0;
    EXPECT_EQ(kav_font_fmt_txt_get_glyph_id(f, 'Q'), uint32_t{'Q' - 31});
}

// Maps of the other two kinds, a class kerning table and a placeholder-only
// font in a chain, on small hand-made fonts.
TEST(KavCFont, OtherMapKindsClassKerningAndPlaceholderChains) {
    // The advances are 10, 20 and 30 pixels in sixteenths. A 1 x 1 glyph at 4 bits takes half a
    // byte, rounded up to one, hence the bitmap indexes 0, 1 and 2.
    static const KavCGuiFontFmtTxtGlyphDsc_t glyphs[4] = {{0, 0, 0, 0, 0, 0}, {0, 160, 1, 1, 0, 0}, {1, 320, 1, 1, 0, 0}, {2, 480, 1, 1, 0, 0}};
    static const uint8_t bitmaps[3] = {0xF0, 0xE0, 0xD0};
    static const uint8_t rangeOffsets[3] = {2, 0, 1};        // 'a'..'c' -> ids 3, 1, 2
    static const uint16_t sparse[2] = {0, 5};                // 0x100, 0x105
    static const uint16_t sparseOffsets[2] = {1, 0};         // -> ids 2, 1
    // Both maps add an offset to a first id of 1. The range list is indexed by the distance from
    // 'a', so 'a' gives 1 + 2 = 3. The sparse list is searched for the distance first: 0x105
    // matches 5 at position 1, whose offset 0 gives id 1. 0x103 lies in the range but not in the
    // list, so it has no glyph.
    static const KavCGuiFontFmtTxtCmap_t cmaps[2] = {
        {'a', 3, 1, nullptr, rangeOffsets, 0, KAV_FONT_CMAP_RANGE_LIST},
        {0x100, 6, 1, sparse, sparseOffsets, 2, KAV_FONT_CMAP_SPARSE_LIST}};
    static const int8_t pairValues[4] = {-16, -32, -48, -64};  // 2 x 2 classes
    // Indexed by glyph id, with 0 meaning no class. Classes count from 1, so the value sits at
    // (left - 1) * 2 + (right - 1): left 2 with right 2 reads index 3, which is -64.
    static const uint8_t leftClasses[4] = {0, 1, 2, 0}, rightClasses[4] = {0, 2, 1, 0};
    static const KavCGuiFontFmtTxtKernClasses_t classes = {pairValues, leftClasses, rightClasses, 2, 2};
    // Not const, because a lookup writes the last letter and its id here even though the font
    // itself is const.
    static KavCGuiFontFmtTxtCache_t cache;
    static const KavCGuiFontFmtTxtDsc_t dsc = {bitmaps, glyphs, cmaps, &classes, 16, 2, 4, 1, 0, &cache, 0};
    static const KavCGuiFont_t font = {kav_font_get_glyph_dsc_fmt_txt, kav_font_get_bitmap_fmt_txt, 10, 2, 0, -1, 1, &dsc, nullptr};
    EXPECT_EQ(kav_font_fmt_txt_get_glyph_id(&font, 'a'), 3u);
    EXPECT_EQ(kav_font_fmt_txt_get_glyph_id(&font, 'b'), 1u);
    EXPECT_EQ(kav_font_fmt_txt_get_glyph_id(&font, 0x100), 2u);
    EXPECT_EQ(kav_font_fmt_txt_get_glyph_id(&font, 0x105), 1u);
    EXPECT_EQ(kav_font_fmt_txt_get_glyph_id(&font, 0x103), 0u);
    EXPECT_EQ(kav_font_get_bitmap_fmt_txt(&font, 'c'), bitmaps + 1);
    // 'b' (id 1, left class 1) then 'c' (id 2, right class 1): value -16, (160 - 16 + 8) >> 4 = 9.
    EXPECT_EQ(kav_font_get_glyph_width(&font, 'b', 'c'), 9);
    // 'c' (id 2, left class 2) then 'b' (id 1, right class 2): -64: (320 - 64 + 8) >> 4 = 16.
    EXPECT_EQ(kav_font_get_glyph_width(&font, 'c', 'b'), 16);
    EXPECT_EQ(kav_font_get_glyph_width(&font, 'a', 'b'), 30);  // id 3 has no class

    // A font answering only placeholders is used when no font has a real glyph.
    struct Ph {
        // Returns true yet marks the glyph as a placeholder, so the chain search has to look at
        // the flag as well as the result.
        static bool dscCb(const KavCGuiFont_t *, KavCGuiFontGlyphDsc_t *g, uint32_t, uint32_t) {
            std::memset(g, 0, sizeof *g);
            g->adv_w = 5;
            g->is_placeholder = 1;
            return true;
        }
    };
    static const KavCGuiFont_t ph = {Ph::dscCb, nullptr, 10, 2, 0, 0, 0, nullptr, nullptr};
    static const KavCGuiFont_t head = {kav_font_get_glyph_dsc_fmt_txt, kav_font_get_bitmap_fmt_txt, 10, 2, 0, -1, 1, &dsc, &ph};
    KavCGuiFontGlyphDsc_t g;
    // No font has a real 'z', so the placeholder from the end of the chain is accepted and the
    // call succeeds.
    ASSERT_TRUE(kav_font_get_glyph_dsc(&head, &g, 'z', 0));
    EXPECT_EQ(g.resolved_font, &ph);
    EXPECT_EQ(g.adv_w, 5);
    ASSERT_TRUE(kav_font_get_glyph_dsc(&head, &g, 'a', 0));
    EXPECT_EQ(g.resolved_font, &head);
}

}  // namespace
