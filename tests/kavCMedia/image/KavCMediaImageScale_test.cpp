// tests/kavCMedia/image/KavCMediaImageScale_test.cpp
#include "kavCMedia/image/KavCMediaImageScale.h"

#include "KavTestSupport.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Holds the RGBA scaler to exact bytes in three ways: pixels worked out by hand, the reference
// loop in scaleRef, and precomputed cases read through the oracle helpers. Source pictures come
// from a seeded generator, so a failing case repeats with the same bytes. The last test covers
// refusals and the image-buffer form, where the result is a new buffer that the caller has to
// destroy.
std::vector<uint8_t> randomRgba(uint32_t w, uint32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(static_cast<size_t>(w) * h * 4);
    for (uint8_t &b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// The resampling rule written out per destination sample.
std::vector<uint8_t> scaleRef(const std::vector<uint8_t> &src, uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh) {
    std::vector<uint8_t> out(static_cast<size_t>(dw) * dh * 4);
    const double sx = static_cast<double>(sw) / dw, sy = static_cast<double>(sh) / dh;
    auto at = [&](uint32_t x, uint32_t y, int c) { return static_cast<double>(src[(static_cast<size_t>(y) * sw + x) * 4 + static_cast<size_t>(c)]); };
    for (uint32_t dy = 0; dy < dh; ++dy) {
        // Pixel centres are mapped, not corners. Enlarging 2 pixels to 4 gives positions -0.25,
        // 0.25, 0.75 and 1.25, which the clamp turns into 0, 0.25, 0.75 and 1.
        double fy = (dy + 0.5) * sy - 0.5;
        fy = std::min(std::max(fy, 0.0), static_cast<double>(sh - 1));
        // After the clamp the position is never negative, so the cast rounds down. The last row
        // has no successor and is paired with itself, which keeps the read inside the picture.
        const uint32_t y0 = static_cast<uint32_t>(fy), y1 = y0 + 1 < sh ? y0 + 1 : y0;
        const double wy = fy - y0;
        for (uint32_t dx = 0; dx < dw; ++dx) {
            double fx = (dx + 0.5) * sx - 0.5;
            fx = std::min(std::max(fx, 0.0), static_cast<double>(sw - 1));
            const uint32_t x0 = static_cast<uint32_t>(fx), x1 = x0 + 1 < sw ? x0 + 1 : x0;
            const double wx = fx - x0;
            for (int c = 0; c < 4; ++c) {
                // Columns are blended first, then rows. The sums keep this order because doubles
                // round at each step and the tests compare bytes without tolerance.
                const double bottom = at(x1, y1, c) * wx + at(x0, y1, c) * (1 - wx);
                const double top = at(x1, y0, c) * wx + at(x0, y0, c) * (1 - wx);
                const double v = bottom * wy + top * (1 - wy) + 0.5;
                // Adding 0.5 and cutting the fraction rounds to nearest: 63.75 becomes 64.25 and
                // then 64, while 191.25 becomes 191.75 and then 191.
                out[(static_cast<size_t>(dy) * dw + dx) * 4 + static_cast<size_t>(c)] = static_cast<uint8_t>(std::min(std::max(static_cast<int>(v), 0), 255));
            }
        }
    }
    return out;
}

TEST(KavCMediaImageScale, KnownResults) {
    const uint8_t two[8] = {0, 0, 0, 255, 255, 0, 0, 255};
    uint8_t four[16];
    ASSERT_EQ(KavCMedia_ImageScale_rgba(two, 2, 1, four, 4, 1), KAV_OK);
    EXPECT_EQ(four[0], 0);
    // The second output pixel sits at source position 0.25, so its red is 255 * 0.25 = 63.75,
    // rounded to 64. The third, at 0.75, gives 191.25 and so 191.
    EXPECT_EQ(four[4], 64);
    EXPECT_EQ(four[8], 191);
    EXPECT_EQ(four[12], 255);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(four[4 * i + 3], 255);

    const uint8_t one[4] = {12, 34, 56, 78};
    std::vector<uint8_t> big(7 * 5 * 4);
    ASSERT_EQ(KavCMedia_ImageScale_rgba(one, 1, 1, big.data(), 7, 5), KAV_OK);
    // With a single source pixel both taps fall on it with weight 0, so each output pixel repeats
    // its four bytes.
    for (size_t i = 0; i < big.size(); ++i) EXPECT_EQ(big[i], one[i % 4]) << i;

    const std::vector<uint8_t> src = randomRgba(13, 9, 1);
    std::vector<uint8_t> same(src.size());
    ASSERT_EQ(KavCMedia_ImageScale_rgba(src.data(), 13, 9, same.data(), 13, 9), KAV_OK);
    // At equal size each position is a whole number and the weights are 0, so the scaler must act
    // as a plain copy.
    EXPECT_EQ(same, src);
}

TEST(KavCMediaImageScale, MatchesTheRuleWhenShrinkingAndEnlarging) {
    struct Case { uint32_t sw, sh, dw, dh; };
    // Whole and fractional factors, single rows and columns, sizes one off the source, and a
    // collapse to one pixel: 3 to 1 maps to 0.5 * 3 - 0.5 = 1, the middle pixel.
    const Case kCases[] = {{1920, 1080, 640, 360}, {17, 11, 5, 3}, {5, 3, 17, 11}, {1, 9, 4, 2}, {9, 1, 2, 4},
                           {100, 100, 99, 101}, {3, 3, 1, 1}};
    for (const Case &c : kCases) {
        const std::vector<uint8_t> src = randomRgba(c.sw, c.sh, c.sw * 31 + c.dh);
        std::vector<uint8_t> out(static_cast<size_t>(c.dw) * c.dh * 4);
        ASSERT_EQ(KavCMedia_ImageScale_rgba(src.data(), c.sw, c.sh, out.data(), c.dw, c.dh), KAV_OK);
        EXPECT_EQ(out, scaleRef(src, c.sw, c.sh, c.dw, c.dh)) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
    }
}

// python3 recomputes the same double arithmetic independently (at build
// time, over its own random pictures).
TEST(KavCMediaImageScale, AgreesWithAPythonModel) {
    for (const auto &c : kavtest::oracleCases("image_scale", 6, 5)) {
        const uint32_t sw = static_cast<uint32_t>(std::stoul(c[0])), sh = static_cast<uint32_t>(std::stoul(c[1]));
        const uint32_t dw = static_cast<uint32_t>(std::stoul(c[2])), dh = static_cast<uint32_t>(std::stoul(c[3]));
        SCOPED_TRACE(c[0] + "x" + c[1] + " -> " + c[2] + "x" + c[3]);
        const std::string src = kavtest::oracleBytes(c[4]);
        // Checked before scaling, because the scaler gets a bare pointer and cannot notice a
        // source shorter than its stated size.
        ASSERT_EQ(src.size(), static_cast<size_t>(sw) * sh * 4);
        std::vector<uint8_t> out(static_cast<size_t>(dw) * dh * 4);
        ASSERT_EQ(KavCMedia_ImageScale_rgba(reinterpret_cast<const uint8_t *>(src.data()), sw, sh, out.data(), dw, dh), KAV_OK);
        EXPECT_EQ(kavtest::hexOf(out.data(), out.size()), c[5]);
    }
}

TEST(KavCMediaImageScale, ArgumentChecks) {
    uint8_t px[16] = {};
    EXPECT_EQ(KavCMedia_ImageScale_rgba(nullptr, 1, 1, px, 1, 1), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_ImageScale_rgba(px, 1, 1, nullptr, 1, 1), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_ImageScale_rgba(px, 0, 1, px, 1, 1), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_ImageScale_rgba(px, 1, 1, px + 4, 1, 0), KAV_PARAM_ERR);

    KavCMedia_ImageBuffer_t *src = KavCMedia_ImageBuffer_create(2, 1);
    ASSERT_NE(src, nullptr);
    // Red of the second pixel. The 64 expected below also needs the first pixel's red to be 0 as
    // created.
    src->data[4] = 255;
    KavCMedia_ImageBuffer_t *out = nullptr;
    EXPECT_EQ(KavCMedia_ImageScale_imageBuffer(nullptr, 4, 1, &out), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_ImageScale_imageBuffer(src, 4, 1, nullptr), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_ImageScale_imageBuffer(src, 0, 1, &out), KAV_PARAM_ERR);
    // An oversized width is reported as a memory error, unlike the zero width above, and the
    // output pointer stays null.
    EXPECT_EQ(KavCMedia_ImageScale_imageBuffer(src, 65536, 1, &out), KAV_MEM_ERR);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(KavCMedia_ImageScale_imageBuffer(src, 4, 1, &out), KAV_OK);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->width, 4u);
    EXPECT_EQ(out->data[4], 64);
    KavCMedia_ImageBuffer_destroy(&out);
    // A detached source has no pixels: the scaling refuses and nothing is left behind.
    uint8_t *px2 = KavCMedia_ImageBuffer_detachData(src, nullptr, nullptr);
    // Detached pixels belong to the caller and are freed apart from the buffer, which still needs
    // its own destroy at the end.
    kav_mem_free(px2);
    EXPECT_EQ(KavCMedia_ImageScale_imageBuffer(src, 4, 1, &out), KAV_PARAM_ERR);
    EXPECT_EQ(out, nullptr);
    KavCMedia_ImageBuffer_destroy(&src);
}

}  // namespace
