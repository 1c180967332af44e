// tests/kavCGui/color/KavCColor_test.cpp
#include "kavCGui/color/KavCColor.h"
#include "kavCGui/color/KavCColor_internal.h"

#include "KavTestSupport.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

uint32_t num(const std::string &s) { return static_cast<uint32_t>(std::stoul(s)); }
uint32_t hex(const std::string &s) { return static_cast<uint32_t>(std::stoul(s, nullptr, 16)); }
// The packed value reads as 0xAARRGGBB, so col(0x80123456) has alpha 0x80, red 0x12, green 0x34
// and blue 0x56.
KavCGuiColor_t col(uint32_t full) {
    KavCGuiColor_t c;
    c.full = full;
    return c;
}

TEST(KavCColor, LayoutIsBgraInMemory) {
    KavCGuiColor_t c = kav_color_make(0x11, 0x22, 0x33);
    EXPECT_EQ(c.full, 0xFF112233u);
    // The lowest byte of 0xFF112233 is blue, and a little-endian machine stores it at the lowest
    // address.
    const auto *bytes = reinterpret_cast<const uint8_t *>(&c);
    EXPECT_EQ(bytes[0], 0x33);  // blue first
    EXPECT_EQ(bytes[1], 0x22);
    EXPECT_EQ(bytes[2], 0x11);
    EXPECT_EQ(bytes[3], 0xFF);
    KavCGuiColorHsv_t hsv{300, 40, 90};
    uint32_t packed;
    std::memcpy(&packed, &hsv, 4);
    // The hue fills the low 16 bits, the saturation the next 8 and the value the top 8, so 300, 40
    // and 90 pack to 0x5A28012C. RgbToHsvMatchesPython relies on these 4 bytes when it compares
    // with memcmp.
    EXPECT_EQ(packed, 300u | 40u << 16 | 90u << 24);
}

TEST(KavCColor, Div255IsExactFloorOverTheMixRange) {
    // 65025 is 255 * 255, the largest sum that two channel values can reach when their weights add
    // up to 255.
    for (uint32_t x = 0; x <= 65025; x++) ASSERT_EQ(kav_color_div255(x), x / 255) << x;
}

// Every channel value at every amount, against python3's floor division.
TEST(KavCColor, LightenAndDarkenMatchPythonOverAllPairs) {
    const auto cases = kavtest::oracleCases("gui_color_mix", 5, 65536);
    for (const auto &c : cases) {
        const uint32_t m = num(c[0]), v = num(c[1]);
        // Multiplying by 0x01010101 copies v into all four channels, so 0x12 becomes 0x12121212
        // and one case tests each channel.
        const KavCGuiColor_t in = col(v * 0x01010101u);
        const KavCGuiColor_t l = kav_color_lighten(in, static_cast<uint8_t>(m));
        const KavCGuiColor_t d = kav_color_darken(in, static_cast<uint8_t>(m));
        ASSERT_EQ(l.full, num(c[2]) * 0x01010101u) << "m " << m << " c " << v;
        // Darkening moves the three colour channels towards 0 but alpha towards 255, so the oracle
        // gives alpha a column of its own.
        ASSERT_EQ(d.full, num(c[3]) * 0x00010101u | num(c[4]) << 24) << "m " << m << " c " << v;
    }
}

TEST(KavCColor, MixMatchesPythonPerChannel) {
    for (const auto &c : kavtest::oracleCases("gui_color_mix3", 4, 4096)) {
        const KavCGuiColor_t r = kav_color_mix(col(hex(c[0])), col(hex(c[1])), static_cast<uint8_t>(num(c[2])));
        ASSERT_EQ(r.full, hex(c[3])) << c[0] << " " << c[1] << " " << c[2];
    }
}

TEST(KavCColor, LightenDarkenEnds) {
    for (const uint32_t c : {0x80123456u, 0x00000000u, 0xFFFFFFFFu, 0x7F00FF01u}) {
        EXPECT_EQ(kav_color_lighten(col(c), 0).full, c);
        EXPECT_EQ(kav_color_darken(col(c), 0).full, c);
        EXPECT_EQ(kav_color_lighten(col(c), 255).full, 0xFFFFFFFFu);
        EXPECT_EQ(kav_color_darken(col(c), 255).full, 0xFF000000u);
    }
    // Darkening a half-transparent colour makes it more opaque.
    uint8_t lastAlpha = 0x80;
    // Alpha may stay the same from one amount to the next, because of rounding down, but must not
    // fall, and it has to arrive at 255.
    for (int m = 1; m < 256; m++) {
        const uint8_t a = kav_color_darken(col(0x80FF8040u), static_cast<uint8_t>(m)).ch.alpha;
        EXPECT_GE(a, lastAlpha);
        lastAlpha = a;
    }
    EXPECT_EQ(lastAlpha, 255);
}

TEST(KavCColor, Palette) {
    const uint32_t hexes[19] = {0xF44336, 0xE91E63, 0x9C27B0, 0x673AB7, 0x3F51B5, 0x2196F3, 0x03A9F4,
                                0x00BCD4, 0x009688, 0x4CAF50, 0x8BC34A, 0xCDDC39, 0xFFEB3B, 0xFFC107,
                                0xFF9800, 0xFF5722, 0x795548, 0x607D8B, 0x9E9E9E};
    for (uint8_t p = 0; p < 19; p++) EXPECT_EQ(kav_palette_main(p).full, 0xFF000000u | hexes[p]);
    // Numbers from 19 upwards name no palette colour: the main colour is then black and level 5 of
    // lightening is white.
    for (const uint8_t p : {uint8_t{19}, uint8_t{20}, uint8_t{255}}) {
        EXPECT_EQ(kav_palette_main(p).full, 0xFF000000u);
        EXPECT_EQ(kav_palette_lighten(p, 5).full, 0xFFFFFFFFu);
    }
    for (uint8_t p = 0; p < 21; p++) {
        SCOPED_TRACE(int(p));
        // Level 0 acts as level 1. Each level adds 51 to the mix, so level 1 mixes 51, level 3
        // mixes 153 and level 5 reaches the full 255.
        EXPECT_EQ(kav_palette_lighten(p, 0).full, kav_palette_lighten(p, 1).full);
        EXPECT_EQ(kav_palette_lighten(p, 1).full, kav_color_lighten(kav_palette_main(p), 51).full);
        EXPECT_EQ(kav_palette_darken(p, 3).full, kav_color_darken(kav_palette_main(p), 153).full);
        EXPECT_EQ(kav_palette_lighten(p, 9).full, 0xFFFFFFFFu);
        EXPECT_EQ(kav_palette_darken(p, 5).full, 0xFF000000u);
        // Levels above 5 must act as 5. Without a cap, 200 * 51 is 10200, which cut to a byte
        // would be a mix of 216 and not quite black.
        EXPECT_EQ(kav_palette_darken(p, 200).full, 0xFF000000u);
    }
}

TEST(KavCColor, HsvToRgbMatchesPython) {
    for (const auto &c : kavtest::oracleCases("gui_hsv_to_rgb", 4, 3000)) {
        const KavCGuiColor_t r = kav_color_hsv_to_rgb(static_cast<uint16_t>(num(c[0])), static_cast<uint8_t>(num(c[1])),
                                                      static_cast<uint8_t>(num(c[2])));
        ASSERT_EQ(r.full, 0xFF000000u | hex(c[3])) << c[0] << " " << c[1] << " " << c[2];
    }
    // Hue 360 is the same red as hue 0, and a saturation or value above 100 acts as 100.
    EXPECT_EQ(kav_color_hsv_to_rgb(360, 100, 100).full, 0xFFFF0000u);
    EXPECT_EQ(kav_color_hsv_to_rgb(0, 255, 255).full, 0xFFFF0000u);
}

TEST(KavCColor, RgbToHsvMatchesPython) {
    for (const auto &c : kavtest::oracleCases("gui_rgb_to_hsv", 6, 4000)) {
        const uint8_t r = static_cast<uint8_t>(num(c[0])), g = static_cast<uint8_t>(num(c[1])),
                      b = static_cast<uint8_t>(num(c[2]));
        const KavCGuiColorHsv_t h = kav_color_rgb_to_hsv(r, g, b);
        ASSERT_EQ(h.h, num(c[3])) << c[0] << " " << c[1] << " " << c[2];
        ASSERT_EQ(h.s, num(c[4]));
        ASSERT_EQ(h.v, num(c[5]));
        // The alpha of 0x12 is there to show that the conversion ignores it.
        const KavCGuiColorHsv_t h2 = kav_color_to_hsv(col(0x12000000u | r << 16 | g << 8 | b));
        ASSERT_EQ(std::memcmp(&h, &h2, 4), 0);
    }
    const KavCGuiColorHsv_t zero = kav_color_rgb_to_hsv(0, 0, 0);
    EXPECT_EQ(zero.h + zero.s + zero.v, 0);
}

TEST(KavCColor, FillWritesExactlyCount) {
    std::vector<KavCGuiColor_t> px(10, col(0x01020304u));
    // Five pixels from index 2 are 2 to 6. The pixels on both sides keep their old value, which
    // shows that the fill neither starts early nor runs on.
    kav_color_fill(px.data() + 2, col(0xAABBCCDDu), 5);
    for (size_t i = 0; i < px.size(); i++) EXPECT_EQ(px[i].full, (i >= 2 && i < 7) ? 0xAABBCCDDu : 0x01020304u) << i;
    kav_color_fill(px.data(), col(0), 0);
    EXPECT_EQ(px[0].full, 0x01020304u);
}

}  // namespace

namespace {
// The vector run fill and its scalar twin write the same pixels at every
// length and start.
TEST(KavCColor, FillTwinsAgree) {
    for (uint32_t n = 0; n < 70; n++)
        for (uint32_t off = 0; off < 4; off++) {
            // The run ends at least five pixels before the end of the buffer, so a store that goes
            // too far changes a pixel that is checked.
            std::vector<KavCGuiColor_t> a(n + 8, col(0x5A5A5A5Au)), b(a);
            kav_color_fill_scalar(a.data() + off, col(0x89ABCDEFu), n);
            kav_color_fill_sse2(b.data() + off, col(0x89ABCDEFu), n);
            ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * 4), 0) << n << " at " << off;
            // Equal buffers are not enough, since both twins could be wrong in the same way, so
            // the pixels are also compared with the expected run.
            for (uint32_t i = 0; i < a.size(); i++) ASSERT_EQ(a[i].full, (i >= off && i < off + n) ? 0x89ABCDEFu : 0x5A5A5A5Au);
        }
}
}  // namespace
