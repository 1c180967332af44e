// tests/kavCMedia/colorspaces/KavCColorSpaces_test.cpp
#include "kavCMedia/colorspaces/KavCColorSpaces.h"

#include "KavTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    // The standard fixes the output of mt19937, so a seed gives the same bytes on every platform.
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t &b : v) b = static_cast<uint8_t>(rng());
    return v;
}

TEST(KavCColorSpaces, PackedRowsMoveTheRightBytes) {
    // Seven pixels are no multiple of 4, 8 or 16, so code that works in such groups must also get
    // the leftover pixels right.
    const uint32_t n = 7;   // odd on purpose
    const std::vector<uint8_t> rgba = randomBytes(4 * n, 1), rgb = randomBytes(3 * n, 2), gray = randomBytes(n, 3);
    std::vector<uint8_t> o3(3 * n), o4(4 * n), back(4 * n);
    KavCColorSpaces_rgba8888ToRgb24(rgba.data(), o3.data(), n);
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(o3[3 * i + c], rgba[4 * i + c]);
    KavCColorSpaces_rgba8888ToBgr24(rgba.data(), o3.data(), n);
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(o3[3 * i + c], rgba[4 * i + 2 - c]);
    KavCColorSpaces_rgb24ToRgba8888(rgb.data(), o4.data(), n);
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(o4[4 * i + c], rgb[3 * i + c]);
        EXPECT_EQ(o4[4 * i + 3], 255);
    }
    KavCColorSpaces_bgr24ToRgba8888(rgb.data(), o4.data(), n);
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(o4[4 * i + c], rgb[3 * i + 2 - c]);
        EXPECT_EQ(o4[4 * i + 3], 255);
    }
    // The round trip alone would also pass if both calls were plain copies. The check of o4[0]
    // against rgba[2] shows that red and blue really change places.
    KavCColorSpaces_rgba8888ToBgra8888(rgba.data(), o4.data(), n);
    KavCColorSpaces_bgra8888ToRgba8888(o4.data(), back.data(), n);
    EXPECT_EQ(back, rgba);
    EXPECT_EQ(o4[0], rgba[2]);
    EXPECT_EQ(o4[3], rgba[3]);
    KavCColorSpaces_gray8ToRgba8888(gray.data(), o4.data(), n);
    for (uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(o4[4 * i], gray[i]);
        EXPECT_EQ(o4[4 * i + 2], gray[i]);
        EXPECT_EQ(o4[4 * i + 3], 255);
    }
    const std::vector<uint8_t> r = randomBytes(n, 4), g = randomBytes(n, 5), b = randomBytes(n, 6);
    KavCColorSpaces_planarRgbRowToRgba8888(r.data(), g.data(), b.data(), o4.data(), n);
    for (uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(o4[4 * i], r[i]);
        EXPECT_EQ(o4[4 * i + 1], g[i]);
        EXPECT_EQ(o4[4 * i + 2], b[i]);
        EXPECT_EQ(o4[4 * i + 3], 255);
    }
}

TEST(KavCColorSpaces, NullPointersDoNothing) {
    uint8_t out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    const uint8_t in[8] = {};
    KavCColorSpaces_rgba8888ToRgb24(nullptr, out, 2);
    KavCColorSpaces_rgba8888ToGray8(in, nullptr, 2);
    KavCColorSpaces_ycbcrRowToRgba8888(in, nullptr, in, out, 2);
    KavCColorSpaces_cmykRowToRgba8888(in, in, in, nullptr, 0, out, 2);
    // One missing output among three must stop the whole call: the two valid pointers lead to out,
    // which has to keep its nines.
    KavCColorSpaces_ycckRowToCmyk(in, in, in, out, out, nullptr, 2);
    for (uint8_t b : out) EXPECT_EQ(b, 9);
    // The destination pointer is returned even when the source is null, so a caller can use the
    // result without a check.
    EXPECT_EQ(KavCColorSpaces_blendRgba(nullptr, out, KAV_COLORSPACES_BLEND_OVER), out);
}

TEST(KavCColorSpaces, YcbcrEdgeCases) {
    struct Case { uint8_t y, cb, cr; uint8_t r, g, b; };
    // Neutral chroma is 128, so the first row passes luma through as grey. In the third, red and
    // blue fall below zero and clamp, while green is (128 * 22554 + 128 * 46802 + 32768) >> 16 =
    // 8910336 >> 16 = 135.
    const Case kCases[] = {
        {128, 128, 128, 128, 128, 128},
        {255, 128, 255, 255, 164, 255},   // R clamped from 433; G = 255 - 91
        {0, 0, 0, 0, 135, 0},
        {255, 255, 255, 255, 121, 255},   // G = 255 + ((127 * -22554 + 32768 + 127 * -46802) >> 16)
    };
    for (const Case &c : kCases) {
        uint8_t px[4];
        KavCColorSpaces_ycbcrRowToRgba8888(&c.y, &c.cb, &c.cr, px, 1);
        EXPECT_EQ(px[0], c.r);
        EXPECT_EQ(px[1], c.g);
        EXPECT_EQ(px[2], c.b);
        EXPECT_EQ(px[3], 255);
        uint8_t cc, mm, yy;
        KavCColorSpaces_ycckRowToCmyk(&c.y, &c.cb, &c.cr, &cc, &mm, &yy, 1);
        // The CMY inks are the complements of the clamped RGB values, so the same table serves
        // both conversions: red 255 means cyan 0.
        EXPECT_EQ(cc, 255 - c.r);
        EXPECT_EQ(mm, 255 - c.g);
        EXPECT_EQ(yy, 255 - c.b);
    }
}

TEST(KavCColorSpaces, CmykAndPixelOperations) {
    const uint8_t z = 0;
    uint8_t px[4];
    // The fifth argument tells how ink is stored. With 0, zero bytes mean no ink and give white;
    // with 1 they mean full ink and give black, still with alpha 255.
    KavCColorSpaces_cmykRowToRgba8888(&z, &z, &z, &z, 0, px, 1);
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[1], 255);
    EXPECT_EQ(px[2], 255);
    KavCColorSpaces_cmykRowToRgba8888(&z, &z, &z, &z, 1, px, 1);
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[3], 255);

    uint8_t pm[4] = {255, 128, 0, 128};
    // Each colour is scaled by alpha / 255 and rounded: 128 * 128 / 255 = 64.25 becomes 64.
    KavCColorSpaces_premultiplyRgba(pm);
    EXPECT_EQ(pm[0], 128);
    EXPECT_EQ(pm[1], 64);
    EXPECT_EQ(pm[2], 0);
    EXPECT_EQ(pm[3], 128);
    // The way back is 64 * 255 / 128 = 127.5, which has to round up to restore 128; truncation
    // would give 127.
    KavCColorSpaces_unpremultiplyRgba(pm);
    EXPECT_EQ(pm[0], 255);
    EXPECT_EQ(pm[1], 128);
    EXPECT_EQ(pm[2], 0);
    // At alpha 0 there is nothing to divide by, so the colour must stay as it was.
    uint8_t zeroAlpha[4] = {7, 8, 9, 0};
    KavCColorSpaces_unpremultiplyRgba(zeroAlpha);
    EXPECT_EQ(zeroAlpha[0], 7);

    struct Mask { uint32_t mask, shift, width; };
    for (const Mask &m : {Mask{0xFF00u, 8, 8}, Mask{0xF800u, 11, 5}, Mask{0, 0, 0}, Mask{0xFFFFFFFFu, 0, 32},
                          Mask{0x80000000u, 31, 1}}) {
        // Starting both at 99 shows that the empty mask really writes its zeros. For 0xF800 the
        // lowest set bit is 11 and five bits follow from there.
        uint32_t s = 99, w = 99;
        KavCColorSpaces_maskToShiftWidth(m.mask, &s, &w);
        EXPECT_EQ(s, m.shift) << m.mask;
        EXPECT_EQ(w, m.width) << m.mask;
    }
    struct Scale { uint32_t raw; uint8_t bits; uint8_t expect; };
    // The result is raw * 255 / max, rounded down: 16 * 255 / 31 = 131.6 gives 131. Widths of 0
    // and beyond 32 bits must give 0 rather than shift by an invalid amount.
    for (const Scale &s : {Scale{31, 5, 255}, Scale{16, 5, 131}, Scale{1023, 10, 255}, Scale{5, 0, 0},
                           Scale{1, 1, 255}, Scale{0xFFFFFFFFu, 40, 0}, Scale{0xFFFFFFFFu, 200, 0}}) {
        EXPECT_EQ(KavCColorSpaces_scaleChannelTo8Bit(s.raw, s.bits), s.expect) << s.raw << "/" << int(s.bits);
    }

    const KavCColorSpacesPaletteEntry_t pal[2] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    uint8_t out[4] = {};
    EXPECT_EQ(KavCColorSpaces_paletteLookup(pal, 2, 1, out), KAV_OK);
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(out[3], 8);
    // Index 2 is the first one past a palette of two entries. It is reported as KAV_ERR, apart
    // from the KAV_PARAM_ERR of null pointers, and leaves the output alone.
    uint8_t untouched[4] = {9, 9, 9, 9};
    EXPECT_EQ(KavCColorSpaces_paletteLookup(pal, 2, 2, untouched), KAV_ERR);
    EXPECT_EQ(untouched[0], 9);
    EXPECT_EQ(KavCColorSpaces_paletteLookup(nullptr, 2, 0, out), KAV_PARAM_ERR);
    EXPECT_EQ(KavCColorSpaces_paletteLookup(pal, 2, 0, nullptr), KAV_PARAM_ERR);

    const uint8_t rgba[8] = {10, 20, 30, 40, 255, 255, 255, 0};
    uint8_t cov[2] = {1, 1};
    // A source value of 3 must clear the coverage, not leave the ones already in the buffer.
    KavCColorSpaces_rgba8888ToCoverage8(rgba, cov, 2, static_cast<KavCColorSpacesCoverageSource_t>(3));
    EXPECT_EQ(cov[0], 0);
    EXPECT_EQ(cov[1], 0);
    KavCColorSpaces_rgba8888ToCoverage8(rgba, cov, 2, KAV_COLORSPACES_COVERAGE_FROM_ALPHA);
    EXPECT_EQ(cov[0], 40);
    KavCColorSpaces_rgba8888ToCoverage8(rgba, cov, 2, KAV_COLORSPACES_COVERAGE_FROM_INVERTED_LUMINANCE);
    // The second pixel is white, so its inverted luminance is 0.
    EXPECT_EQ(cov[1], 0);
}

TEST(KavCColorSpaces, BlendOverEdgeCases) {
    struct Case { const char *name; uint8_t src[4], dst[4], expect[4]; };
    // Colours are not premultiplied: half red over nothing stays 255 with alpha 128. Over opaque
    // white, green is 255 * (1 - 128 / 255) = 127.
    const Case kCases[] = {
        {"half red over opaque white", {255, 0, 0, 128}, {255, 255, 255, 255}, {255, 127, 127, 255}},
        {"half red over transparent", {255, 0, 0, 128}, {0, 0, 0, 0}, {255, 0, 0, 128}},
        {"transparent source leaves dst", {1, 2, 3, 0}, {9, 8, 7, 6}, {9, 8, 7, 6}},
        {"opaque source replaces dst", {1, 2, 3, 255}, {9, 8, 7, 6}, {1, 2, 3, 255}},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        uint8_t d[4];
        std::memcpy(d, c.dst, 4);
        EXPECT_EQ(KavCColorSpaces_blendRgba(c.src, d, KAV_COLORSPACES_BLEND_OVER), d);
        EXPECT_EQ(0, std::memcmp(d, c.expect, 4)) << int(d[0]) << "," << int(d[1]) << "," << int(d[2]) << "," << int(d[3]);
    }
}

// python3 as the oracle: the luma and the float32 "over" recomputed there,
// the JFIF conversion from its real-valued definition (the fixed point may be
// one off it), and CMYK in integers, on rows of odd lengths.
TEST(KavCColorSpaces, RowsAgreeWithAPythonModel) {
    for (const auto &c : kavtest::oracleCases("colorspace_rows", 12, 4)) {
        // Each case has twelve fields: f[0] to f[5] are the inputs and f[6] to f[11] the expected
        // rows, so the order must match what the oracle writes.
        std::vector<std::vector<uint8_t>> f;
        for (const std::string &field : c) {
            const std::string b = kavtest::oracleBytes(field);
            f.emplace_back(b.begin(), b.end());
        }
        const std::vector<uint8_t> &rgba = f[0], &dst = f[1], &y = f[2], &cb = f[3], &cr = f[4], &k = f[5];
        const uint32_t n = static_cast<uint32_t>(y.size());
        SCOPED_TRACE(n);
        // The row functions take bare pointers and a count, so a field of the wrong length has to
        // end the test before they read past it.
        ASSERT_TRUE(rgba.size() == 4u * n && dst.size() == 4u * n && cb.size() == n && cr.size() == n && k.size() == n);
        std::vector<uint8_t> gray(n), covInv(n), ycc(4 * n), blended(dst), cmyk(4 * n), cmykInv(4 * n);
        KavCColorSpaces_rgba8888ToGray8(rgba.data(), gray.data(), n);
        KavCColorSpaces_rgba8888ToCoverage8(rgba.data(), covInv.data(), n, KAV_COLORSPACES_COVERAGE_FROM_INVERTED_LUMINANCE);
        KavCColorSpaces_ycbcrRowToRgba8888(y.data(), cb.data(), cr.data(), ycc.data(), n);
        for (uint32_t i = 0; i < n; ++i) KavCColorSpaces_blendRgba(&rgba[4 * i], &blended[4 * i], KAV_COLORSPACES_BLEND_OVER);
        // The Y, Cb and Cr rows serve again as cyan, magenta and yellow; to this conversion they
        // are just bytes.
        KavCColorSpaces_cmykRowToRgba8888(y.data(), cb.data(), cr.data(), k.data(), 0, cmyk.data(), n);
        KavCColorSpaces_cmykRowToRgba8888(y.data(), cb.data(), cr.data(), k.data(), 1, cmykInv.data(), n);
        EXPECT_EQ(gray, f[6]);
        EXPECT_EQ(covInv, f[7]);
        ASSERT_EQ(f[8].size(), ycc.size());
        // Every fourth byte is alpha and must match exactly; only the colour bytes get the
        // tolerance of one.
        for (size_t i = 0; i < ycc.size(); ++i)
            EXPECT_LE(std::abs(int(ycc[i]) - int(f[8][i])), i % 4 == 3 ? 0 : 1) << "ycc byte " << i;
        EXPECT_EQ(blended, f[9]);
        EXPECT_EQ(cmyk, f[10]);
        EXPECT_EQ(cmykInv, f[11]);
    }
}

}  // namespace
