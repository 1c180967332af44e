// tests/kavCMedia/image/KavCMediaImageBuffer_test.cpp
#include "kavCMedia/image/KavCMediaImageBuffer.h"

#include "kavCCoreLib/memory/KavCMemory.h"

#include <gtest/gtest.h>

namespace {

// Side and area limits are checked separately: 65536 by 1 is refused for its side although its
// area is small, and 65535 by 65535 for its area although each side is legal. A refused size gives
// a null buffer, not a smaller one.
TEST(KavCMediaImageBuffer, CreateEnforcesTheSizeLimits) {
    struct Case { const char *name; uint32_t w, h; bool ok; };
    const Case kCases[] = {
        {"widest row", 65535, 1, true},
        {"tallest column", 1, 65535, true},
        {"one side too wide", 65536, 1, false},
        {"zero width", 0, 5, false},
        {"zero height", 5, 0, false},
        {"both sides legal, area too large", 65535, 65535, false},
        {"one pixel over the area", 10000, 10001, false},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        KavCMedia_ImageBuffer_t *b = KavCMedia_ImageBuffer_create(c.w, c.h);
        EXPECT_EQ(b != nullptr, c.ok);
        if (b != nullptr) {
            EXPECT_EQ(KavCMedia_ImageBuffer_getWidth(b), c.w);
            EXPECT_EQ(KavCMedia_ImageBuffer_getHeight(b), c.h);
            // New pixels are transparent black: probe both ends and the middle.
            const uint8_t *d = KavCMedia_ImageBuffer_getDataConst(b);
            // Four bytes a pixel, so 65535 by 1 gives 262140. The cast comes first so that the
            // product is formed in size_t and not in 32 bits.
            const size_t n = static_cast<size_t>(c.w) * c.h * 4;
            EXPECT_EQ(d[0], 0);
            EXPECT_EQ(d[n / 2], 0);
            EXPECT_EQ(d[n - 1], 0);
        }
        // Also runs for the refused sizes, where b is already null.
        KavCMedia_ImageBuffer_destroy(&b);
        EXPECT_EQ(b, nullptr);
    }
    // Both a null handle address and the address of a null handle must be accepted.
    KavCMedia_ImageBuffer_destroy(nullptr);
    KavCMedia_ImageBuffer_t *none = nullptr;
    KavCMedia_ImageBuffer_destroy(&none);
}

TEST(KavCMediaImageBuffer, DetachHandsOverThePixelsOnce) {
    KavCMedia_ImageBuffer_t *b = KavCMedia_ImageBuffer_create(3, 2);
    ASSERT_NE(b, nullptr);
    // Byte 5 is the second channel of pixel 1; it marks the block so that the detached pointer can
    // be recognised by its content.
    KavCMedia_ImageBuffer_getData(b)[5] = 77;
    uint32_t w = 0, h = 0;
    uint8_t *px = KavCMedia_ImageBuffer_detachData(b, &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(h, 2u);
    EXPECT_EQ(px[5], 77);
    // After the detach the caller owns the pixels and frees them with kav_mem_free; the buffer
    // object lives on, empty, and still needs its own destroy.
    kav_mem_free(px);
    EXPECT_EQ(KavCMedia_ImageBuffer_getWidth(b), 0u);
    // w still holds 3 here, so the 0 below proves that a failed detach writes the size too. The
    // height pointer may be null.
    EXPECT_EQ(KavCMedia_ImageBuffer_detachData(b, &w, nullptr), nullptr);
    EXPECT_EQ(w, 0u);
    KavCMedia_ImageBuffer_destroy(&b);
}

TEST(KavCMediaImageBuffer, NullBuffersReportAndGiveNothing) {
    EXPECT_EQ(KavCMedia_ImageBuffer_getWidth(nullptr), 0u);
    EXPECT_EQ(KavCMedia_ImageBuffer_getHeight(nullptr), 0u);
    EXPECT_EQ(KavCMedia_ImageBuffer_getData(nullptr), nullptr);
    EXPECT_EQ(KavCMedia_ImageBuffer_getDataConst(nullptr), nullptr);
    EXPECT_EQ(KavCMedia_ImageBuffer_detachData(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(KavCMedia_ImageBuffer16_getWidth(nullptr), 0u);
    EXPECT_EQ(KavCMedia_ImageBuffer16_getData(nullptr), nullptr);
    EXPECT_EQ(KavCMedia_ImageBuffer16_detachData(nullptr, nullptr, nullptr), nullptr);
    KavCMedia_ImageBuffer_blendPixel(nullptr, 0, 0, 1, 2, 3, 4);
}

// Colours are stored unmultiplied. Red at alpha 128 over opaque white leaves green at 255 * (255 -
// 128) / 255 = 127, while over a transparent pixel red stays 255 and only alpha becomes 128.
TEST(KavCMediaImageBuffer, BlendPixelComposesOver) {
    struct Case { const char *name; uint8_t before[4]; uint8_t src[4]; uint8_t after[4]; };
    const Case kCases[] = {
        {"half red over opaque white", {255, 255, 255, 255}, {255, 0, 0, 128}, {255, 127, 127, 255}},
        {"half red over transparent", {0, 0, 0, 0}, {255, 0, 0, 128}, {255, 0, 0, 128}},
        {"opaque replaces", {1, 2, 3, 4}, {9, 8, 7, 255}, {9, 8, 7, 255}},
        {"alpha 0 does nothing", {1, 2, 3, 4}, {9, 8, 7, 0}, {1, 2, 3, 4}},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        KavCMedia_ImageBuffer_t *b = KavCMedia_ImageBuffer_create(2, 2);
        ASSERT_NE(b, nullptr);
        // Pixel (1, 1) of a picture two wide starts at byte (1 * 2 + 1) * 4 = 12, the last four of
        // its 16 bytes.
        uint8_t *p = b->data + (1 * 2 + 1) * 4;
        for (int i = 0; i < 4; ++i) p[i] = c.before[i];
        KavCMedia_ImageBuffer_blendPixel(b, 1, 1, c.src[0], c.src[1], c.src[2], c.src[3]);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(p[i], c.after[i]) << i;
        // Outside the picture: nothing happens, nothing is touched.
        KavCMedia_ImageBuffer_blendPixel(b, 2, 0, 255, 255, 255, 255);
        // Row 2 would start at byte 16, just past the end of the pixels.
        KavCMedia_ImageBuffer_blendPixel(b, 0, 2, 255, 255, 255, 255);
        EXPECT_EQ(b->data[0], 0);
        KavCMedia_ImageBuffer_destroy(&b);
    }
}

TEST(KavCMediaImageBuffer, SixteenBitTwin) {
    EXPECT_EQ(KavCMedia_ImageBuffer16_create(0, 4), nullptr);
    EXPECT_EQ(KavCMedia_ImageBuffer16_create(4, 0), nullptr);
    KavCMedia_ImageBuffer16_t *b = KavCMedia_ImageBuffer16_create(70000, 1);   // no side limit here
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(KavCMedia_ImageBuffer16_getWidth(b), 70000u);
    EXPECT_EQ(KavCMedia_ImageBuffer16_getHeight(b), 1u);
    uint16_t *d = KavCMedia_ImageBuffer16_getData(b);
    // The index counts 16-bit channels, not bytes: four a pixel, so the last is 279999.
    EXPECT_EQ(d[70000 * 4 - 1], 0);
    d[3] = 65535;
    EXPECT_EQ(KavCMedia_ImageBuffer16_getDataConst(b)[3], 65535);
    uint32_t w = 0, h = 0;
    uint16_t *px = KavCMedia_ImageBuffer16_detachData(b, &w, &h);
    EXPECT_EQ(w, 70000u);
    EXPECT_EQ(px[3], 65535);
    kav_mem_free(px);
    // h was 1 after the first detach; the second gives no pixels and resets it to 0.
    EXPECT_EQ(KavCMedia_ImageBuffer16_detachData(b, &w, &h), nullptr);
    EXPECT_EQ(h, 0u);
    KavCMedia_ImageBuffer16_destroy(&b);
    EXPECT_EQ(b, nullptr);
    // An area whose byte count cannot be represented is refused, not wrapped.
    EXPECT_EQ(KavCMedia_ImageBuffer16_create(0xFFFFFFFFu, 0xFFFFFFFFu), nullptr);
}

}  // namespace
