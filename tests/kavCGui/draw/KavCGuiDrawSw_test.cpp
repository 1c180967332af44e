// tests/kavCGui/draw/KavCGuiDrawSw_test.cpp
#include "kavCGui/draw/KavCGuiDrawSw.h"

#include "kavCCoreLib/hash/KavCChecksum.h"

#include "KavTestSupport.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds a colour from its packed word, whose top byte is alpha: 0x40ABCDEF has alpha 0x40.
KavCGuiColor_t col(uint32_t full) {
    KavCGuiColor_t c;
    c.full = full;
    return c;
}

// A software context over a buffer of its own.
struct Canvas {
    KavCGuiDrawSwCtx_t sw{};
    // Both corners are inclusive, hence the - 1 in the constructor. It must stay declared before
    // clip, which is initialised from it, since members are initialised in declaration order.
    KavCGuiArea_t bufArea;
    KavCGuiArea_t clip;
    std::vector<KavCGuiColor_t> px;
    Canvas(KavCGuiCoord_t x, KavCGuiCoord_t y, KavCGuiCoord_t w, KavCGuiCoord_t h)
        : bufArea{x, y, static_cast<KavCGuiCoord_t>(x + w - 1), static_cast<KavCGuiCoord_t>(y + h - 1)},
          clip(bufArea), px(static_cast<size_t>(w) * static_cast<size_t>(h)) {
        // Has to come before the assignments below: initialising resets the context, buf included,
        // so the other order would lose the buffer. The context then points into this Canvas, so
        // the Canvas must not be copied or moved.
        kav_draw_sw_init_ctx(nullptr, ctx());
        sw.base_draw.buf = px.data();
        sw.base_draw.buf_area = &bufArea;
        sw.base_draw.clip_area = &clip;
    }
    KavCGuiDrawCtx_t *ctx() { return &sw.base_draw; }
    // Takes the coordinates of the drawing, not of the buffer. With the buffer at (100, 50) and 20
    // wide, at(102, 52) is element 2 * 20 + 2 = 42. There is no bounds check.
    KavCGuiColor_t &at(int x, int y) { return px[static_cast<size_t>((y - bufArea.y1) * (bufArea.x2 - bufArea.x1 + 1) + (x - bufArea.x1))]; }
};

// The generator the oracle script uses for its picture.
std::vector<uint8_t> lcgBytes(size_t n, uint32_t *state) {
    std::vector<uint8_t> out(n);
    for (auto &b : out) {
        *state = *state * 1103515245u + 12345u;
        // Takes the top byte because the low bits of such a generator repeat after short periods.
        // From state 1 the next state is 0x41C67EA6, so the first byte is 65.
        b = static_cast<uint8_t>(*state >> 24);
    }
    return out;
}

// Every mode, opacity, colour alpha, source or colour, coverage or none,
// clipped or not, against python3's model of the table (CRC-32 of the whole
// buffer, so a write outside the working area fails too).
TEST(KavCGuiDrawSw, BlendMatchesPythonModelOverEveryCase) {
    uint32_t st = 1;
    // The three calls share one state, so their order and sizes are part of the expected results:
    // reordering them or changing a length would alter the later pictures and all checksums.
    const std::vector<uint8_t> dest = lcgBytes(20 * 20 * 4, &st);
    const std::vector<uint8_t> srcBytes = lcgBytes(16 * 16 * 4, &st);
    const std::vector<uint8_t> rgb = lcgBytes(3, &st);
    std::vector<KavCGuiColor_t> src(256);
    std::memcpy(src.data(), srcBytes.data(), srcBytes.size());
    // The mask is 17 wide over a source 16 wide. Its extra left column keeps the value 77, so a
    // blender that steps through the mask with the wrong stride or offset picks up wrong coverage.
    std::vector<KavCGuiOpa_t> mask(17 * 16, 77);
    // Skips column 0: i = 16 lands at 17 + 1 = 18, the second row's second byte. As 167 is odd, i
    // * 167 + 13 modulo 256 takes every value from 0 to 255 exactly once, so each coverage level
    // is tried.
    for (int i = 0; i < 256; i++) mask[static_cast<size_t>((i / 16) * 17 + 1 + i % 16)] = static_cast<uint8_t>((i * 167 + 13) & 255);
    const KavCGuiArea_t blendArea{102, 52, 117, 67}, maskArea{101, 52, 117, 67};
    // Cuts the 16 by 16 blend area to 9 by 10 on all four sides, so both source and mask must be
    // entered at an offset.
    const KavCGuiArea_t clipArea{105, 55, 113, 64};

    const auto cases = kavtest::oracleCases("gui_blend", 7, 30720);
    ASSERT_EQ(cases.size(), 30720u);
    Canvas cv(100, 50, 20, 20);
    int failures = 0;
    for (const auto &c : cases) {
        const int mode = std::stoi(c[0]), opa = std::stoi(c[1]), alpha = std::stoi(c[2]);
        const bool useSrc = c[3] == "1", masked = c[4] == "1", clipped = c[5] == "1";
        // Blending changes the buffer in place, and the one canvas serves all cases, so background
        // and clip are set again each time.
        std::memcpy(cv.px.data(), dest.data(), dest.size());
        cv.clip = clipped ? clipArea : cv.bufArea;
        KavCGuiDrawSwBlendDsc_t d{};
        d.blend_area = &blendArea;
        // A null source selects the plain colour, just as a null mask further down means full
        // coverage despite mask_res saying CHANGED.
        d.src_buf = useSrc ? src.data() : nullptr;
        d.color = col(static_cast<uint32_t>(alpha) << 24 | uint32_t{rgb[2]} << 16 | uint32_t{rgb[1]} << 8 | rgb[0]);
        d.mask_buf = masked ? mask.data() : nullptr;
        d.mask_res = KAV_DRAW_MASK_RES_CHANGED;
        d.mask_area = &maskArea;
        d.opa = static_cast<KavCGuiOpa_t>(opa);
        d.blend_mode = static_cast<KavCGuiBlendMode_t>(mode);
        kav_draw_sw_blend(cv.ctx(), &d);
        // Hashes the pixels as they lie in memory, so the expected values depend on the byte order
        // of the colour type.
        const uint32_t crc = KavCHash_Crc32_compute(reinterpret_cast<const uint8_t *>(cv.px.data()),
                                                    static_cast<uint32_t>(cv.px.size() * 4));
        if (crc != static_cast<uint32_t>(std::stoul(c[6], nullptr, 16))) {
            ADD_FAILURE() << "mode " << mode << " opa " << opa << " alpha " << alpha << " src " << useSrc
                          << " masked " << masked << " clipped " << clipped;
            // Gives up at the 21st mismatch, so one broken formula does not print thousands of
            // lines.
            if (++failures > 20) return;
        }
    }
}

TEST(KavCGuiDrawSw, PartEdgeCases) {
    const KavCGuiArea_t area{0, 0, 3, 0};
    // Blends one strip of four pixels over a uniform background and hands back a copy of the
    // pixels, since the canvas dies with the call. Without a source the colour is used, and the
    // default mode 0 is the normal one.
    auto fill = [&](uint32_t dst, uint32_t color, uint8_t opa, const KavCGuiOpa_t *mask, uint8_t res,
                    const KavCGuiColor_t *src = nullptr, uint8_t mode = 0) {
        Canvas cv(0, 0, 4, 1);
        for (auto &p : cv.px) p.full = dst;
        KavCGuiDrawSwBlendDsc_t d{};
        d.blend_area = &area;
        d.mask_area = &area;
        d.color = col(color);
        d.mask_buf = mask;
        d.mask_res = res;
        d.opa = opa;
        d.src_buf = src;
        d.blend_mode = mode;
        kav_draw_sw_blend(cv.ctx(), &d);
        return cv.px;
    };
    // Opacity 2 and below draws nothing; 3 already draws.
    for (const uint8_t opa : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) EXPECT_EQ(fill(0xFF000000u, 0xFFFFFFFFu, opa, nullptr, 2)[0].full, 0xFF000000u);
    EXPECT_NE(fill(0xFF000000u, 0xFFFFFFFFu, 3, nullptr, 2)[0].full, 0xFF000000u);
    // 253 and 254 fill exactly like 255; an opaque fill stores alpha 255.
    for (const uint8_t opa : {uint8_t{253}, uint8_t{254}, uint8_t{255}}) EXPECT_EQ(fill(0x12345678u, 0x40ABCDEFu, opa, nullptr, 2)[0].full, 0xFFABCDEFu);
    // Masked colour at 200: coverage 255 mixes with 200, 254 with (254 * 200) >> 8 = 198.
    const KavCGuiOpa_t m[4] = {255, 254, 0, 1};
    // White over black makes the mix weight readable in the result: 0xC8 is 200 and 0xC6 is 198.
    const auto r = fill(0xFF000000u, 0xFFFFFFFFu, 200, m, 2);
    EXPECT_EQ(r[0].full, 0xFFC8C8C8u);
    EXPECT_EQ(r[1].full, 0xFFC6C6C6u);
    EXPECT_EQ(r[2].full, 0xFF000000u);
    // A masked source at 200 with coverage 253 mixes with 200.
    const KavCGuiColor_t white[4] = {col(0x00FFFFFFu), col(0x00FFFFFFu), col(0x00FFFFFFu), col(0x00FFFFFFu)};
    const KavCGuiOpa_t m253[4] = {253, 253, 253, 253};
    // With a source, coverage 253 already counts as full; scaled it would give (253 * 200) >> 8 =
    // 197, or 0xC5. The source's own alpha of 0 does not weaken the blend.
    EXPECT_EQ(fill(0xFF000000u, 0, 200, m253, 2, white)[0].full, 0xFFC8C8C8u);
    // An unmasked source at 255 copies its alpha; at 252 alpha = (255 * 252 + d.alpha * 3) / 255.
    EXPECT_EQ(fill(0x80000000u, 0, 255, nullptr, 2, white)[0].full, 0x00FFFFFFu);
    // Works out to (64260 + 384) / 255 = 253. The source alpha 0 plays no part here; 255 stands in
    // its place.
    EXPECT_EQ(fill(0x80000000u, 0, 252, nullptr, 2, white)[0].ch.alpha, (255 * 252 + 0x80 * 3) / 255);
    // Multiply of white over white at 255 gives 254.
    EXPECT_EQ(fill(0xFFFFFFFFu, 0xFFFFFFFFu, 255, nullptr, 2, nullptr, KAV_BLEND_MODE_MULTIPLY)[0].full, 0xFFFEFEFEu);
    // Mode 4 draws nothing.
    EXPECT_EQ(fill(0xFF000000u, 0xFFFFFFFFu, 255, nullptr, 2, nullptr, 4)[0].full, 0xFF000000u);
    // mask_res 1 draws the whole area even over zero coverage; 0 draws nothing.
    const KavCGuiOpa_t zeros[4] = {0, 0, 0, 0};
    // Looks at the last pixel to show that the fill runs to the end of the strip. Here and in the
    // case below, mask_res wins over what the mask bytes say.
    EXPECT_EQ(fill(0xFF000000u, 0xFFFFFFFFu, 255, zeros, 1)[3].full, 0xFFFFFFFFu);
    const KavCGuiOpa_t full[4] = {255, 255, 255, 255};
    EXPECT_EQ(fill(0xFF000000u, 0xFFFFFFFFu, 255, full, 0)[0].full, 0xFF000000u);
}

TEST(KavCGuiDrawSw, ModeFunctions) {
    // Channels add and stop at 255: 0xC0 + 0x80 and 0x80 + 0x80 both give 0xFF, while 0x40 + 0x80
    // gives 0xC0. At full opacity alpha is the foreground's, 0x80.
    EXPECT_EQ(color_blend_true_color_additive(col(0x80C08040u), col(0xFF808080u), 255).full, 0x80FFFFC0u);
    // The foreground is taken from the background and stops at 0: 0x80 - 0x40 = 0x40, 0x80 - 0x80
    // = 0, and 0x80 - 0x90 is held at 0.
    EXPECT_EQ(color_blend_true_color_subtractive(col(0x00408090u), col(0xFF808080u), 255).full, 0x00400000u);
    // The product is shifted right by 8 rather than divided by 255, so 255 * 255 = 65025 gives
    // 254.
    EXPECT_EQ(color_blend_true_color_multiply(col(0xFFFFFFFFu), col(0xFFFFFFFFu), 255).full, 0xFFFEFEFEu);
    EXPECT_EQ(color_blend_true_color_multiply(col(0xFFFFFFFFu), col(0x12345678u), 2).full, 0x12345678u);
    // Below 255 the result mixes with the background, alpha from 255.
    const KavCGuiColor_t r = color_blend_true_color_additive(col(0x00101010u), col(0x00F0F0F0u), 128);
    // The sum 0x10 + 0xF0 = 256 is capped at 255 before mixing, which gives (32640 + 30480) / 255
    // = 247.
    EXPECT_EQ(r.ch.blue, (255 * 128 + 0xF0 * 127) / 255);
    EXPECT_EQ(r.ch.alpha, 255 * 128 / 255);
}

// Coverage that does not reach the whole blend area: pixels without coverage
// bytes are not drawn (they would be read past the caller's buffer).
TEST(KavCGuiDrawSw, MaskAreaSmallerThanBlendAreaDrawsOnlyCoveredPixels) {
    Canvas cv(0, 0, 8, 8);
    const KavCGuiArea_t blend{0, 0, 7, 7}, mask{2, 2, 3, 3};
    const KavCGuiOpa_t cov[4] = {255, 255, 255, 255};
    KavCGuiDrawSwBlendDsc_t d{};
    d.blend_area = &blend;
    d.mask_area = &mask;
    d.mask_buf = cov;
    d.mask_res = KAV_DRAW_MASK_RES_CHANGED;
    d.color = col(0xFFFFFFFFu);
    d.opa = 255;
    kav_draw_sw_blend(cv.ctx(), &d);
    int drawn = 0;
    for (const auto &p : cv.px) drawn += p.full != 0;
    // The canvas starts at zero, so non-zero pixels are the drawn ones: 2 by 2 of 64. The two
    // opposite corners checked below fix where they lie.
    EXPECT_EQ(drawn, 4);
    EXPECT_EQ(cv.at(2, 2).full, 0xFFFFFFFFu);
    EXPECT_EQ(cv.at(3, 3).full, 0xFFFFFFFFu);
}

struct SetPxRecord {
    int x, y;
    uint32_t color;
    uint8_t opa;
};
// The callback is a plain function and cannot carry a test's own state, so the records go through
// this global. Clear it before each use.
std::vector<SetPxRecord> gSetPx;
void recordSetPx(KavCGuiDispDrv_t *, uint8_t *, KavCGuiCoord_t bufW, KavCGuiCoord_t x, KavCGuiCoord_t y,
                 KavCGuiColor_t c, KavCGuiOpa_t opa) {
    // The width passed is that of the whole buffer, 4, not the 2 columns of the blend area; a
    // driver needs it to step between rows.
    EXPECT_EQ(bufW, 4);
    gSetPx.push_back({x, y, c.full, opa});
}

// A driver's per-pixel output gets every covered pixel, whatever the mode,
// relative to the buffer, with (m * opa) >> 8 as opacity under a mask.
TEST(KavCGuiDrawSw, SetPxCallbackReceivesEveryCoveredPixel) {
    Canvas cv(10, 20, 4, 2);
    const KavCGuiArea_t blend{11, 20, 12, 21};
    const KavCGuiOpa_t cov[4] = {255, 0, 128, 10};
    KavCGuiDrawSwBlendDsc_t d{};
    d.blend_area = &blend;
    d.mask_area = &blend;
    d.mask_buf = cov;
    d.mask_res = KAV_DRAW_MASK_RES_CHANGED;
    d.color = col(0x11223344u);
    d.opa = 200;
    // On the direct path a mode such as 4 draws nothing; with a callback set, the mode does not
    // hold pixels back.
    d.blend_mode = 9;
    gSetPx.clear();
    _kav_draw_sw_set_px_target(nullptr, recordSetPx);
    kav_draw_sw_blend(cv.ctx(), &d);
    // The target outlives this canvas, so it is cleared before the ASSERT below, which may leave
    // the test early and would otherwise send later blends to the recorder.
    _kav_draw_sw_set_px_target(nullptr, nullptr);
    // Coverage runs row by row, so the 0 belongs to (12, 20) and is skipped. The rest arrive as
    // (1, 0), (1, 1) and (2, 1) with opacities 199, 100 and 7, once the buffer origin (10, 20) is
    // subtracted.
    ASSERT_EQ(gSetPx.size(), 3u);
    EXPECT_EQ(gSetPx[0].x, 1);
    EXPECT_EQ(gSetPx[0].y, 0);
    EXPECT_EQ(gSetPx[0].opa, (255 * 200) >> 8);
    EXPECT_EQ(gSetPx[1].x, 1);
    EXPECT_EQ(gSetPx[1].y, 1);
    EXPECT_EQ(gSetPx[1].opa, (128 * 200) >> 8);
    EXPECT_EQ(gSetPx[2].opa, (10 * 200) >> 8);
    for (const auto &p : cv.px) EXPECT_EQ(p.full, 0u);  // nothing written directly
}

TEST(KavCGuiDrawSw, BufferCopyAndContextLifecycle) {
    std::vector<KavCGuiColor_t> src(6 * 4), dst(5 * 5);
    // Numbering from 1 gives every source pixel its own value and leaves 0 to mean an untouched
    // destination pixel.
    for (size_t i = 0; i < src.size(); i++) src[i].full = static_cast<uint32_t>(i + 1);
    const KavCGuiArea_t da{1, 2, 3, 3}, sa{2, 1, 4, 2};
    kav_draw_sw_buffer_copy(nullptr, dst.data(), 5, &da, src.data(), 6, &sa);
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 5; x++) {
            const bool in = x >= 1 && x <= 3 && y >= 2 && y <= 3;
            // Maps a destination pixel back to its source: (1, 2) comes from (2, 1), which holds 1
            // * 6 + 2 + 1 = 9. The differing widths 5 and 6 would expose swapped strides.
            const uint32_t want = in ? static_cast<uint32_t>((1 + y - 2) * 6 + (2 + x - 1) + 1) : 0u;
            EXPECT_EQ(dst[static_cast<size_t>(y * 5 + x)].full, want) << x << "," << y;
        }
    // The height is 2 - 3 + 1 = 0, so the copy has no rows to visit.
    const KavCGuiArea_t empty{0, 3, 4, 2};
    kav_draw_sw_buffer_copy(nullptr, dst.data(), 5, &empty, src.data(), 6, &sa);

    KavCGuiDrawSwCtx_t sw;
    std::memset(&sw, 0xAB, sizeof sw);
    // Receives the embedded base context yet also sets blend in the structure around it, so the
    // pointer must belong to a KavCGuiDrawSwCtx_t. The 0xAB fill shows that init does not count on
    // zeroed memory.
    kav_draw_sw_init_ctx(nullptr, &sw.base_draw);
    EXPECT_EQ(sw.base_draw.buf, nullptr);
    EXPECT_EQ(sw.base_draw.draw_img, nullptr);
    EXPECT_EQ(sw.base_draw.wait_for_finish, kav_draw_sw_wait_for_finish);
    EXPECT_EQ(sw.base_draw.buffer_copy, kav_draw_sw_buffer_copy);
    EXPECT_EQ(sw.blend, kav_draw_sw_blend_basic);
    kav_draw_sw_deinit_ctx(nullptr, &sw.base_draw);
    // Deinit clears the operations again, so a context must be initialised anew before it can
    // draw.
    EXPECT_EQ(sw.blend, nullptr);
    EXPECT_EQ(sw.base_draw.buffer_copy, nullptr);
}

}  // namespace
