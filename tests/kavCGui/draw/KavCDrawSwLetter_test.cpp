// tests/kavCGui/draw/KavCDrawSwLetter_test.cpp
#include "kavCGui/draw/KavCDrawSwLetter.h"

#include "kavCCoreLib/hash/KavCChecksum.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/draw/KavCDraw.h"

#include "KavGuiTestFixture.h"
#include "KavTestSupport.h"

#include <string>
#include <vector>

namespace {

// Draws single letters from a made-up font and checks the canvas by checksum, by exact pixel
// values or against an untouched canvas. setGlyph stores one glyph's metrics and bitmap in gGlyph,
// the font callbacks serve them for the letter 'A' alone, and kav_draw_letter renders the result
// into a Canvas. Because the callbacks read globals, a test has to set gFont and the glyph before
// it draws. Each Canvas begins with the same noise, so two of them can be compared directly.
std::vector<uint8_t> lcgBytes(size_t n, uint32_t state) {
    std::vector<uint8_t> out(n);
    for (auto &b : out) {
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(state >> 24);
    }
    return out;
}

// A font of one glyph ('A') whose metrics and bitmap the test sets.
struct TestGlyph {
    KavCGuiFontGlyphDsc_t dsc{};
    std::vector<uint8_t> bitmap;
};
// Shared by the font callbacks and setGlyph. The bitmap pointer handed to the renderer points into
// this object and is good only until the next glyph is set.
TestGlyph gGlyph;
KavCGuiFont_t gFont{};

// Returning false reports the letter as absent from the font, which is how the tests reach the
// missing-glyph drawing.
bool testGlyphDsc(const KavCGuiFont_t *, KavCGuiFontGlyphDsc_t *dsc, uint32_t letter, uint32_t) {
    if (letter != 'A') return false;
    *dsc = gGlyph.dsc;
    return true;
}
const uint8_t *testGlyphBitmap(const KavCGuiFont_t *, uint32_t letter) {
    return letter == 'A' ? gGlyph.bitmap.data() : nullptr;
}

// The line height of 20 and base line of 4 are what the expected rows and the size of the
// missing-letter frame are computed from.
KavCGuiFont_t makeFont(uint8_t subpx = 0) {
    KavCGuiFont_t f{};
    f.get_glyph_dsc = testGlyphDsc;
    f.get_glyph_bitmap = testGlyphBitmap;
    f.line_height = 20;
    f.base_line = 4;
    f.subpx = subpx & 3;
    return f;
}

// The buffer starts at negative coordinates and covers x -4 to 27 and y -3 to 20, so a glyph at
// (0, 0) has background on its left and above it, where a stray write would show.
constexpr int kPx = -4, kPy = -3, kPw = 32, kPh = 24;

// The context holds pointers to this object's own pixels, buffer area and clip. A copied Canvas
// would therefore still draw into the original, so each test constructs its own.
struct Canvas {
    KavCGuiDrawSwCtx_t sw{};
    KavCGuiArea_t bufArea{kPx, kPy, kPx + kPw - 1, kPy + kPh - 1};
    KavCGuiArea_t clip = bufArea;
    std::vector<KavCGuiColor_t> px;
    Canvas() : px(kPw * kPh) {
        const std::vector<uint8_t> b = lcgBytes(px.size() * 4, 9);
        std::memcpy(px.data(), b.data(), b.size());
        kav_draw_sw_init_ctx(nullptr, &sw.base_draw);
        sw.base_draw.buf = px.data();
        sw.base_draw.buf_area = &bufArea;
        sw.base_draw.clip_area = &clip;
    }
    KavCGuiDrawCtx_t *ctx() { return &sw.base_draw; }
    uint32_t crc() const {
        return KavCHash_Crc32_compute(reinterpret_cast<const uint8_t *>(px.data()), static_cast<uint32_t>(px.size() * 4));
    }
    // Takes drawing coordinates, not buffer offsets: (0, 0) is index 3 * 32 + 4 = 100. There is no
    // range check, so callers stay within the buffer's area.
    KavCGuiColor_t at(int x, int y) const { return px[static_cast<size_t>((y - kPy) * kPw + (x - kPx))]; }
};

void setGlyph(uint32_t bpp, int bw, int bh, int ox, int oy, uint8_t spread, uint32_t seed) {
    // Depths 3 and 9 are stored in 4 and 8 bits a pixel; the others use their own number.
    const uint32_t bits = bpp == 9 ? 8 : (bpp == 3 ? 4 : bpp);
    gGlyph.dsc = KavCGuiFontGlyphDsc_t{};
    gGlyph.dsc.box_w = static_cast<uint16_t>(bw);
    gGlyph.dsc.box_h = static_cast<uint16_t>(bh);
    gGlyph.dsc.adv_w = static_cast<uint16_t>(bw + 1);
    gGlyph.dsc.ofs_x = static_cast<int16_t>(ox);
    gGlyph.dsc.ofs_y = static_cast<int16_t>(oy);
    gGlyph.dsc.bpp = bpp & 15;
    gGlyph.dsc.sdf_spread_px = spread;
    gGlyph.dsc.resolved_font = &gFont;
    // Rows are packed without padding and only the total is rounded up to bytes: a 2 by 1 glyph of
    // 4 bits takes (8 + 7) / 8 = 1 byte, and a glyph of width 0 takes none.
    gGlyph.bitmap = lcgBytes((static_cast<size_t>(bw) * static_cast<size_t>(bh) * bits + 7) / 8, seed);
}

// Every bit depth at every opacity (consecutive letters change the depth at
// one opacity, so the cached scaled table must follow), clipped, in every
// blend mode, against python3's port of the rules.
TEST(KavCDrawSwLetter, EveryBppAndOpacityMatchesPythonModel) {
    gFont = makeFont();
    const auto cases = kavtest::oracleCases("gui_letter", 17, 1536);
    int failures = 0;
    for (const auto &c : cases) {
        // Columns of a case: 0 depth, 1 opacity, 2 blend mode, 3 and 4 box size, 5 and 6 offset, 7
        // and 8 position, 9 to 12 clip, 13 spread, 14 bitmap seed, 15 colour and 16 checksum, the
        // last two in hexadecimal.
        auto n = [&](size_t i) { return std::stoi(c[i]); };
        setGlyph(static_cast<uint32_t>(n(0)), n(3), n(4), n(5), n(6), static_cast<uint8_t>(n(13)),
                 static_cast<uint32_t>(n(14)));
        Canvas cv;
        cv.clip = {static_cast<KavCGuiCoord_t>(n(9)), static_cast<KavCGuiCoord_t>(n(10)),
                   static_cast<KavCGuiCoord_t>(n(11)), static_cast<KavCGuiCoord_t>(n(12))};
        KavCGuiDrawLabelDsc_t d;
        kav_draw_label_dsc_init(&d);
        d.font = &gFont;
        d.opa = static_cast<KavCGuiOpa_t>(n(1));
        d.blend_mode = static_cast<KavCGuiBlendMode_t>(n(2) & 7);
        d.color.full = static_cast<uint32_t>(std::stoul(c[15], nullptr, 16));
        const KavCGuiPoint_t pos{static_cast<KavCGuiCoord_t>(n(7)), static_cast<KavCGuiCoord_t>(n(8))};
        kav_draw_letter(cv.ctx(), &d, &pos, 'A');
        if (cv.crc() != static_cast<uint32_t>(std::stoul(c[16], nullptr, 16))) {
            ADD_FAILURE() << "bpp " << c[0] << " opa " << c[1] << " mode " << c[2] << " box " << c[3] << "x" << c[4]
                          << " clip " << c[9] << "," << c[10] << "," << c[11] << "," << c[12];
            // Reports each mismatch and goes on, but gives up at the eleventh, so that one broken
            // rule does not print hundreds of lines.
            if (++failures > 10) return;
        }
    }
}

// The Part's levels: a 4-bit glyph at 255 uses 17 v, at 128 level 15 gives
// 128 and level 8 gives (136 * 128) >> 8 = 68, whatever opacity came before.
TEST(KavCDrawSwLetter, FourBitLevels) {
    gFont = makeFont();
    setGlyph(4, 2, 1, 0, 0, 0, 1);
    gGlyph.bitmap = {0xF8};  // levels 15 and 8
    for (const uint8_t before : {uint8_t{128}, uint8_t{77}, uint8_t{255}}) {
        for (const uint8_t opa : {uint8_t{255}, uint8_t{128}}) {
            Canvas cv;
            for (auto &p : cv.px) p.full = 0xFF000000u;
            KavCGuiDrawLabelDsc_t d;
            kav_draw_label_dsc_init(&d);
            d.font = &gFont;
            d.color.full = 0xFFFFFFFFu;
            d.opa = before;
            const KavCGuiPoint_t pos{0, 0};
            kav_draw_letter(cv.ctx(), &d, &pos, 'A');  // leaves the cache at `before`
            // Back to black after the first draw, so that white text leaves its coverage directly
            // in the red channel.
            for (auto &p : cv.px) p.full = 0xFF000000u;
            d.opa = opa;
            kav_draw_letter(cv.ctx(), &d, &pos, 'A');
            const int y = 20 - 4 - 1;
            EXPECT_EQ(cv.at(0, y).ch.red, opa == 255 ? 255 : 128) << int(before);
            EXPECT_EQ(cv.at(1, y).ch.red, opa == 255 ? 136 : 68) << int(before);
        }
    }
}

TEST(KavCDrawSwLetter, MissingEmptyAndSubpixelGlyphs) {
    gFont = makeFont();
    setGlyph(4, 6, 8, 0, 0, 0, 3);
    KavCGuiDrawLabelDsc_t d;
    kav_draw_label_dsc_init(&d);
    d.font = &gFont;
    d.color.full = 0xFF00FF00u;
    const KavCGuiPoint_t pos{2, 1};
    // No font has these: nothing for controls, U+200C and U+F8FF.
    for (const uint32_t letter : {0x0Au, 0x1Fu, 0x200Cu, 0xF8FFu}) {
        Canvas cv;
        const uint32_t before = cv.crc();
        kav_draw_letter(cv.ctx(), &d, &pos, letter);
        EXPECT_EQ(cv.crc(), before) << letter;
    }
    // A printable letter no font has: a one-pixel frame in the text colour,
    // half the line height wide plus one, the line height tall plus one.
    Canvas cv;
    const Canvas ref;
    kav_draw_letter(cv.ctx(), &d, &pos, 'B');
    for (int y = kPy; y < kPy + kPh; y++) {
        for (int x = kPx; x < kPx + kPw; x++) {
            // The frame starts at (2, 1): 20 / 2 + 1 = 11 columns end at x 12 and 20 + 1 = 21 rows
            // end at y 21. The canvas stops at row 20, so the bottom edge is clipped and only the
            // sides show there.
            const bool inBox = x >= 2 && x <= 12 && y >= 1 && y <= 21;
            const bool frame = inBox && (x == 2 || x == 12 || y == 1 || y == 21);
            const uint32_t want = frame ? 0xFF00FF00u : ref.at(x, y).full;
            EXPECT_EQ(cv.at(x, y).full, want) << x << "," << y;
        }
    }
    // A glyph with no box and a font of sub-pixel glyphs draw nothing.
    setGlyph(4, 0, 8, 0, 0, 0, 3);
    Canvas empty;
    kav_draw_letter(empty.ctx(), &d, &pos, 'A');
    EXPECT_EQ(empty.crc(), ref.crc());
    gFont = makeFont(1);
    // The box gets its size back, so that only the sub-pixel font can explain an unchanged canvas.
    setGlyph(4, 6, 8, 0, 0, 0, 3);
    Canvas sub;
    kav_draw_letter(sub.ctx(), &d, &pos, 'A');
    EXPECT_EQ(sub.crc(), ref.crc());
}

// The coverage buffer is capped by the width of the display being refreshed
// but always holds a whole glyph row: a glyph wider than the display draws
// exactly as without the cap.
class NarrowDisplay : public kavtest::GuiTest {
protected:
    // Set in the constructor, which GoogleTest runs before SetUp.
    NarrowDisplay() { width_ = 8; }
};

TEST_F(NarrowDisplay, GlyphWiderThanTheDisplayDrawsWhole) {
    gFont = makeFont();
    KavCGuiDrawLabelDsc_t d;
    kav_draw_label_dsc_init(&d);
    d.font = &gFont;
    d.color.full = 0xFF3060C0u;
    const KavCGuiPoint_t pos{1, 0};
    for (const uint32_t bpp : {1u, 4u, 8u}) {
        setGlyph(bpp, 20, 14, 0, 0, 0, 11);
        Canvas plain, capped;
        kav_draw_letter(plain.ctx(), &d, &pos, 'A');
        // Only this canvas is told the display width of 8, less than the glyph's 20 columns; the
        // other keeps what the context was initialised with and serves as the reference.
        capped.ctx()->disp_hor_res = kav_disp_get_hor_res(disp_);
        kav_draw_letter(capped.ctx(), &d, &pos, 'A');
        EXPECT_EQ(capped.crc(), plain.crc()) << bpp;
        EXPECT_NE(plain.crc(), Canvas().crc());
    }
}

// A mask over the glyph cuts it; a failed coverage buffer draws nothing.
TEST(KavCDrawSwLetter, MasksAndAllocationFailure) {
    gFont = makeFont();
    setGlyph(8, 12, 10, 0, 0, 0, 5);
    KavCGuiDrawLabelDsc_t d;
    kav_draw_label_dsc_init(&d);
    d.font = &gFont;
    const KavCGuiPoint_t pos{0, 0};
    KavCGuiDrawMaskRadiusParam_t keepLeft;
    // With radius 0 this is a plain rectangle that keeps columns up to 5. The glyph covers columns
    // 0 to 11, so 6 to 11 must stay background.
    const KavCGuiArea_t left{-100, -100, 5, 100};
    kav_draw_mask_radius_init(&keepLeft, &left, 0, false);
    const int16_t id = kav_draw_mask_add(&keepLeft, nullptr);
    Canvas cv;
    const Canvas ref;
    kav_draw_letter(cv.ctx(), &d, &pos, 'A');
    // The mask leaves the table before its parameters are freed, so no entry refers to freed data,
    // and before the allocation runs below, which draw without it.
    kav_draw_mask_remove_id(id);
    kav_draw_mask_free_param(&keepLeft);
    bool changedLeft = false;
    for (int y = kPy; y < kPy + kPh; y++)
        for (int x = kPx; x < kPx + kPw; x++) {
            if (x > 5) {
                EXPECT_EQ(cv.at(x, y).full, ref.at(x, y).full) << x << "," << y;
            } else {
                changedLeft |= cv.at(x, y).full != ref.at(x, y).full;
            }
        }
    EXPECT_TRUE(changedLeft);

    kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        // Releases the pooled buffers, so the draw has to allocate its coverage buffer again. A
        // buffer reused from an earlier round would hide the failure being tested.
        kav_mem_buf_free_all();
        Canvas c;
        kav_draw_letter(c.ctx(), &d, &pos, 'A');
        // An unchanged canvas is expected only when the armed failure was really hit; in a round
        // without one the letter is drawn as usual.
        if (fail.disarm()) {
            EXPECT_EQ(c.crc(), ref.crc());
        }
    });
    kav_mem_buf_free_all();
}

}  // namespace
