// tests/kavCMedia/image/vision/KavCVisionImage_test.cpp
// The vision image record: lifetime and fields, picture slots and their
// limits, rectangles, band dimming and glyph blits against python3 models,
// captions, the built-in fonts' telling glyphs, clones under allocation
// failure.
#include "kavCMedia/image/vision/KavCVisionImage.h"
#include "kavCMedia/image/vision/font/KavCVisionImageFont.h"
#include "kavCMedia/image/jpeg/KavCMediaImageJpeg.h"
#include "kavCMedia/image/jpeg/KavCMediaJpegEncoder.h"

#include "KavTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Owns one reference to a record for the length of a scope, so a test that leaves early through an
// ASSERT still drops it. The constructor uses EXPECT because the ASSERT macros contain a return
// and cannot be used in a constructor. Copying is deleted since two owners of one reference would
// dispose it twice.
struct Image {
    KavCVisionImage_t *p = nullptr;
    Image() { EXPECT_EQ(KavCVisionImage_create(&p), KAV_OK); }
    ~Image() { KavCVisionImage_dispose(&p); }
    Image(const Image &) = delete;
    Image &operator=(const Image &) = delete;
};

// Copies the primary picture out as w * h * c bytes, so a result can be compared after the record
// has changed. A record without a picture makes getImageInfo fail and gives an empty vector, and
// the data pointer is not read in that case.
std::vector<uint8_t> bytesOf(KavCVisionImage_t *im) {
    int w = 0, h = 0, c = 0;
    if (KavCVisionImage_getImageInfo(im, &w, &h, &c) != KAV_OK) return {};
    const uint8_t *d = KavCVisionImage_getImageData(im);
    return std::vector<uint8_t>(d, d + static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(c));
}

// The oracle columns arrive as text. A column that is not a number makes std::stoi throw, which
// gtest reports as a failed test.
int toInt(const std::string &s) { return std::stoi(s); }

// Walks the reference count through 1, 2, 1 and release, then tries the null forms that must do
// nothing.
TEST(KavCVisionImage, LifetimeAndReferences) {
    // Captures descriptor 1, standard output, where the library's messages are expected. Messages
    // are compared whole, so a changed wording or an extra line breaks the test.
    kavtest::CaptureFd log(1);
    EXPECT_EQ(KavCVisionImage_create(nullptr), KAV_PARAM_ERR);
    EXPECT_EQ(log.text(), "KavCVisionImage_create: outImage must be non-NULL\n");
    KavCVisionImage_t *im = nullptr;
    ASSERT_EQ(KavCVisionImage_create(&im), KAV_OK);
    EXPECT_EQ(im->refCount, 1);
    EXPECT_EQ(KavCVisionImage_getImageType(im), KAV_VISION_IMAGE_TYPE_RAW);
    // The count goes to 2 here. Disposing through second brings it back to 1 and nulls just the
    // pointer that was passed in, which is why im can still be read afterwards.
    KavCVisionImage_use(im);
    KavCVisionImage_t *second = im;
    KavCVisionImage_dispose(&second);  // one reference left: still alive
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(im->refCount, 1);
    KavCVisionImage_dispose(&im);
    EXPECT_EQ(im, nullptr);
    // Passes the address of a pointer that is already null, while the next call passes no address
    // at all. The two are separate checks inside dispose.
    KavCVisionImage_dispose(&im);  // null record ignored
    KavCVisionImage_dispose(nullptr);
    KavCVisionImage_use(nullptr);
}

// Sets and reads back the plain fields, then repeats the calls on a null record: setters return
// KAV_PARAM_ERR, getters return zero or the RAW type.
TEST(KavCVisionImage, ScalarFields) {
    Image im;
    EXPECT_EQ(KavCVisionImage_setCameraId(im.p, 7), KAV_OK);
    EXPECT_EQ(KavCVisionImage_setFrameNumber(im.p, -3), KAV_OK);
    // 2^40 does not fit in 32 bits, so a timestamp that passed through an int on its way in or out
    // would come back changed.
    EXPECT_EQ(KavCVisionImage_setTimestamp(im.p, INT64_C(1) << 40), KAV_OK);
    EXPECT_EQ(KavCVisionImage_setImageType(im.p, static_cast<KavCVisionImageType_t>(77)), KAV_OK);  // any value kept
    EXPECT_EQ(KavCVisionImage_getCameraId(im.p), 7);
    EXPECT_EQ(KavCVisionImage_getFrameNumber(im.p), -3);
    EXPECT_EQ(KavCVisionImage_getTimestamp(im.p), INT64_C(1) << 40);
    EXPECT_EQ(static_cast<int>(KavCVisionImage_getImageType(im.p)), 77);
    // Capture starts after the valid calls, so the empty text checked at the end speaks for the
    // null calls, getters included.
    kavtest::CaptureFd log(1);
    EXPECT_EQ(KavCVisionImage_setCameraId(nullptr, 1), KAV_PARAM_ERR);
    EXPECT_EQ(KavCVisionImage_setFrameNumber(nullptr, 1), KAV_PARAM_ERR);
    EXPECT_EQ(KavCVisionImage_setTimestamp(nullptr, 1), KAV_PARAM_ERR);
    EXPECT_EQ(KavCVisionImage_setImageType(nullptr, KAV_VISION_IMAGE_TYPE_JPEG), KAV_PARAM_ERR);
    EXPECT_EQ(KavCVisionImage_getCameraId(nullptr), 0);
    EXPECT_EQ(KavCVisionImage_getFrameNumber(nullptr), 0);
    EXPECT_EQ(KavCVisionImage_getTimestamp(nullptr), 0);
    EXPECT_EQ(KavCVisionImage_getImageType(nullptr), KAV_VISION_IMAGE_TYPE_RAW);
    EXPECT_EQ(log.text(), "");  // the setters stay silent
}

// Both slots follow one rule set; a refused picture keeps the old one.
TEST(KavCVisionImage, PictureSlots) {
    using Set = kav_c_status_t (*)(KavCVisionImage_t *, int, int, int, const uint8_t *);
    using Info = kav_c_status_t (*)(const KavCVisionImage_t *, int *, int *, int *);
    using Data = uint8_t *(*)(KavCVisionImage_t *);
    using Has = bool (*)(const KavCVisionImage_t *);
    // One row of function pointers per slot lets the same checks run on the primary and the
    // foreground picture. The two names are used to build the expected messages, which start with
    // the function's own name.
    struct Slot { const char *set, *info; Set s; Info i; Data d; Has h; };
    const Slot slots[] = {
        {"setImageData", "getImageInfo", KavCVisionImage_setImageData, KavCVisionImage_getImageInfo,
         KavCVisionImage_getImageData, KavCVisionImage_hasImage},
        {"setForegroundImageData", "getForegroundImageInfo", KavCVisionImage_setForegroundImageData,
         KavCVisionImage_getForegroundImageInfo, KavCVisionImage_getForegroundImageData,
         KavCVisionImage_hasForegroundImage},
    };
    const uint8_t px[6] = {1, 2, 3, 4, 5, 6};
    for (const Slot &slot : slots) {
        SCOPED_TRACE(slot.set);
        Image im;
        const std::string set = std::string("KavCVisionImage_") + slot.set;
        const std::string info = std::string("KavCVisionImage_") + slot.info;
        {
            kavtest::CaptureFd log(1);
            // Passing no outputs at all still reports the missing picture with KAV_INTERNAL_ERR.
            // That status means the record is in the wrong state, as opposed to KAV_PARAM_ERR for
            // a bad argument.
            EXPECT_EQ(slot.i(im.p, nullptr, nullptr, nullptr), KAV_INTERNAL_ERR);
            EXPECT_EQ(log.text(), info + ": no image set\n");
        }
        EXPECT_FALSE(slot.h(im.p));
        EXPECT_EQ(slot.d(im.p), nullptr);
        ASSERT_EQ(slot.s(im.p, 2, 1, 3, px), KAV_OK);
        int w = 0, h = 0, c = 0;
        ASSERT_EQ(slot.i(im.p, &w, &h, &c), KAV_OK);
        // Packs the three values into one number so one comparison covers them: 2 * 10000 + 1 *
        // 100 + 3 = 20103.
        EXPECT_EQ(w * 10000 + h * 100 + c, 20103);
        // The outputs are optional one by one; here just the height is asked for.
        EXPECT_EQ(slot.i(im.p, nullptr, &h, nullptr), KAV_OK);
        EXPECT_TRUE(slot.h(im.p));
        EXPECT_EQ(std::memcmp(slot.d(im.p), px, 6), 0);
        EXPECT_NE(slot.d(im.p), px);  // copied
        // One refused argument set. Most rows differ from the accepted 2 x 1 x 3 call in one
        // respect; the last one keeps both sides under 65536 and breaks the pixel limit alone,
        // since 10001 * 10000 = 100,010,000.
        struct Bad { const char *name; int w, h, c; const uint8_t *data; };
        // Sides and pixel counts in 64 bits: 65536 x 65536 x 3 would wrap a
        // 32-bit product to 0 and a copy would run past a tiny block.
        const Bad bad[] = {
            {"four channels", 2, 1, 4, px}, {"two channels", 2, 1, 2, px}, {"no data", 2, 1, 3, nullptr},
            {"zero width", 0, 1, 3, px}, {"negative height", 2, -1, 3, px}, {"side over 65535", 65536, 1, 1, px},
            {"wrapping product", 65536, 65536, 3, px}, {"over 100,000,000 pixels", 10001, 10000, 1, px},
        };
        // px holds 6 bytes, fewer than several of these rows ask for, so the refusal has to come
        // before any byte is copied. After each refusal the size must still read 20103, the
        // picture set earlier.
        for (const Bad &b : bad) {
            SCOPED_TRACE(b.name);
            kavtest::CaptureFd log(1);
            EXPECT_EQ(slot.s(im.p, b.w, b.h, b.c, b.data), KAV_PARAM_ERR);
            EXPECT_EQ(log.text(), set + ": invalid width/height/channels, or data was NULL\n");
            ASSERT_EQ(slot.i(im.p, &w, &h, &c), KAV_OK);
            EXPECT_EQ(w * 10000 + h * 100 + c, 20103);
        }
        {
            kavtest::CaptureFd log(1);
            // The null record is reported with its own message, apart from the one for bad sizes
            // or data.
            EXPECT_EQ(slot.s(nullptr, 2, 1, 3, px), KAV_PARAM_ERR);
            EXPECT_EQ(slot.i(nullptr, &w, &h, &c), KAV_PARAM_ERR);
            EXPECT_EQ(log.text(), set + ": image must be non-NULL\n" + info + ": image must be non-NULL\n");
        }
        // A failed allocation keeps the old picture.
        {
            kavtest::CaptureFd log(1);
            // Index 0 makes the very next allocation fail. It is disarmed before the log is read
            // so that the checking code cannot run into the armed failure itself.
            kavtest::FailNthAllocation fail(0);
            EXPECT_EQ(slot.s(im.p, 1, 1, 1, px), KAV_MEM_ERR);
            fail.disarm();
            EXPECT_EQ(log.text(), set + ": allocation failed\n");
        }
        ASSERT_EQ(slot.i(im.p, &w, &h, &c), KAV_OK);
        EXPECT_EQ(w * 10000 + h * 100 + c, 20103);
        // px + 5 points at the value 6, so reading 6 back shows that a later, smaller picture
        // really replaced the 2 x 1 one.
        ASSERT_EQ(slot.s(im.p, 1, 1, 1, px + 5), KAV_OK);
        EXPECT_EQ(slot.d(im.p)[0], 6);
    }
}

// Covers the growing rectangle list: capacity steps, index limits, clearing and a failed growth.
TEST(KavCVisionImage, ForegroundRectangles) {
    Image im;
    // Nine rectangles are the fewest that show both steps: the first add allocates room for 8 and
    // the ninth, at i = 8, needs 16.
    for (int i = 0; i < 9; ++i) {
        // The values run x, y, w, h, extra1, extra2, and each depends on i, so a mixed-up field or
        // a wrong entry changes the sums checked below.
        const KavCVisionImageRect_t r = {i, i + 1, i + 2, i + 3, -i, 100 + i};
        ASSERT_EQ(KavCVisionImage_addForegroundRect(im.p, &r), KAV_OK);
        EXPECT_EQ(im.p->fgRectCapacity, i < 8 ? 8 : 16);  // grows to 8 first, then doubles
    }
    EXPECT_EQ(KavCVisionImage_getForegroundRectCount(im.p), 9);
    KavCVisionImageRect_t r = {};
    // Entry 8 is the one added after the array grew. Its fields are 8, 9, 10, 11, then -8 and 108,
    // which gives -8 * 1000 + 108 for the second check.
    ASSERT_EQ(KavCVisionImage_getForegroundRect(im.p, 8, &r), KAV_OK);
    EXPECT_EQ(r.x + r.y + r.w + r.h, 8 + 9 + 10 + 11);
    EXPECT_EQ(r.extra1 * 1000 + r.extra2, -8000 + 108);
    {
        kavtest::CaptureFd log(1);
        // With nine entries the valid indexes are 0 to 8, so -1 and 9 are the nearest values
        // outside on either side.
        EXPECT_EQ(KavCVisionImage_getForegroundRect(im.p, -1, &r), KAV_PARAM_ERR);
        EXPECT_EQ(KavCVisionImage_getForegroundRect(im.p, 9, &r), KAV_PARAM_ERR);
        EXPECT_EQ(KavCVisionImage_getForegroundRect(im.p, 0, nullptr), KAV_PARAM_ERR);
        EXPECT_EQ(KavCVisionImage_addForegroundRect(im.p, nullptr), KAV_PARAM_ERR);
        EXPECT_EQ(log.text(),
                  "KavCVisionImage_getForegroundRect: image/outRect must be non-NULL and index must be in range\n"
                      "KavCVisionImage_getForegroundRect: image/outRect must be non-NULL and index must be in range\n"
                      "KavCVisionImage_getForegroundRect: image/outRect must be non-NULL and index must be in range\n"
                      "KavCVisionImage_addForegroundRect: image and rect must both be non-NULL\n");
    }
    KavCVisionImage_clearForegroundRects(im.p);
    EXPECT_EQ(KavCVisionImage_getForegroundRectCount(im.p), 0);
    EXPECT_EQ(im.p->fgRectCapacity, 16);  // the array is kept
    EXPECT_EQ(KavCVisionImage_getForegroundRectCount(nullptr), 0);
    // A failed growth leaves the list as it was.
    Image other;
    // Fills the list exactly to its capacity of 8, so the next add has to allocate. With a free
    // place left, the injected failure would not be reached.
    for (int i = 0; i < 8; ++i) ASSERT_EQ(KavCVisionImage_addForegroundRect(other.p, &r), KAV_OK);
    {
        kavtest::CaptureFd log(1);
        kavtest::FailNthAllocation fail(0);
        EXPECT_EQ(KavCVisionImage_addForegroundRect(other.p, &r), KAV_MEM_ERR);
        fail.disarm();
        EXPECT_EQ(log.text(), "KavCVisionImage_addForegroundRect: allocation failed\n");
    }
    EXPECT_EQ(KavCVisionImage_getForegroundRectCount(other.p), 8);
    EXPECT_EQ(other.p->fgRectCapacity, 8);
}

// Compares dimmed pictures with rows computed by the Python model, then works a tiny case by hand
// and checks the two refusals.
TEST(KavCVisionImage, BandDimmingAgreesWithAPythonModel) {
    // Columns 0 to 2 hold width, height and channels, 3 the pixels, 4 and 5 the top and bottom
    // row, and 6 the expected pixels in hex.
    for (const auto &c : kavtest::oracleCases("vision_band_dim", 7, 100)) {
        SCOPED_TRACE(c[0] + "x" + c[1] + "x" + c[2] + " rows " + c[4] + ".." + c[5]);
        Image im;
        const std::string px = kavtest::oracleBytes(c[3]);
        ASSERT_EQ(KavCVisionImage_setImageData(im.p, toInt(c[0]), toInt(c[1]), toInt(c[2]),
                                               reinterpret_cast<const uint8_t *>(px.data())), KAV_OK);
        ASSERT_EQ(KavCVisionImage_bandDim(im.p, toInt(c[4]), toInt(c[5])), KAV_OK);
        const std::vector<uint8_t> got = bytesOf(im.p);
        EXPECT_EQ(kavtest::hexOf(got.data(), got.size()), c[6]);
    }
    Image im;
    const uint8_t grey[2] = {0, 255};
    ASSERT_EQ(KavCVisionImage_setImageData(im.p, 1, 2, 1, grey), KAV_OK);
    // Each byte becomes (v >> 2) | 0x80, so results lie in 128..191: 0 gives 0 | 128 = 128, and
    // 255 gives 63 | 128 = 191. Bottom 99 is cut to row 1, and both rows of the picture are
    // dimmed.
    ASSERT_EQ(KavCVisionImage_bandDim(im.p, 0, 99), KAV_OK);  // bottom cut to the last row
    EXPECT_EQ(bytesOf(im.p), (std::vector<uint8_t>{128, 191}));
    kavtest::CaptureFd log(1);
    EXPECT_EQ(KavCVisionImage_bandDim(nullptr, 0, 1), KAV_PARAM_ERR);
    Image empty;
    // A record with no picture is a state error with its own message, not a parameter error.
    EXPECT_EQ(KavCVisionImage_bandDim(empty.p, 0, 1), KAV_INTERNAL_ERR);
    EXPECT_EQ(log.text(), "KavCVisionImage_bandDim: image must be non-NULL\n"
                          "KavCVisionImage_bandDim: no primary image set\n");
}

// Blits one glyph per oracle row and compares both the pixels and the returned pen position with
// the model.
TEST(KavCVisionImage, GlyphBlitsAgreeWithAPythonModel) {
    // Columns 0 to 2 give the picture's size and channels, 3 its pixels, 4 the glyph bitmap, 5 to
    // 10 the glyph description, 11 and 12 the pen x and base line, 13 the expected pixels and 14
    // the expected pen.
    for (const auto &c : kavtest::oracleCases("vision_glyph_blit", 15, 200)) {
        const int w = toInt(c[0]), h = toInt(c[1]), ch = toInt(c[2]);
        SCOPED_TRACE(c[0] + "x" + c[1] + "x" + c[2] + " box " + c[6] + "x" + c[7] + " pen " + c[11] + "," + c[12]);
        std::string px = kavtest::oracleBytes(c[3]);
        const std::string bitmap = kavtest::oracleBytes(c[4]);
        // The column order differs from the struct order: column 10, the advance, is the second
        // field here, and columns 6 to 9 follow as box width, box height and the two offsets.
        const KavCVisionImageGlyphDsc_t g = {static_cast<uint16_t>(toInt(c[5])), static_cast<uint16_t>(toInt(c[10])),
                                             static_cast<uint8_t>(toInt(c[6])), static_cast<uint8_t>(toInt(c[7])),
                                             static_cast<int8_t>(toInt(c[8])), static_cast<int8_t>(toInt(c[9]))};
        // The descriptor borrows the bitmap and the single glyph, so both have to outlive it. The
        // last field, the codepoint table, may stay null because the glyph is handed to the blit
        // directly.
        const KavCVisionImageFont_t font = {reinterpret_cast<const uint8_t *>(bitmap.data()), &g, 1, 4, nullptr};
        uint8_t *data = reinterpret_cast<uint8_t *>(px.data());
        // The blit writes into px through data, so the comparison on the next line sees the
        // changed picture.
        EXPECT_EQ(KavCVisionImageFont_blitGlyph(data, w, h, ch, &font, toInt(c[11]), toInt(c[12]), &g), toInt(c[14]));
        EXPECT_EQ(kavtest::hexOf(px), c[13]);
    }
}

// Uses a hand-made glyph to check what the blit refuses, how the pen saturates, how coverage is
// blended, and how a codepoint maps to a glyph without a table.
TEST(KavCVisionImage, BlitRefusalsAndGlyphLookup) {
    uint8_t px[4] = {};
    // Two 4-bit coverages in one byte, the left pixel in the high half: 15, then 8.
    const uint8_t bits[1] = {0xF8};
    // Bitmap offset 0, advance 5, a box 2 wide and 1 high, no offsets.
    const KavCVisionImageGlyphDsc_t g = {0, 5, 2, 1, 0, 0};
    const KavCVisionImageFont_t font = {bits, &g, 1, 4, nullptr};
    // A refused blit returns the pen it was given, here 3, so a caller that chains pens simply
    // stays where it is.
    EXPECT_EQ(KavCVisionImageFont_blitGlyph(nullptr, 2, 2, 1, &font, 3, 1, &g), 3);
    EXPECT_EQ(KavCVisionImageFont_blitGlyph(px, 2, 2, 1, nullptr, 3, 1, &g), 3);
    EXPECT_EQ(KavCVisionImageFont_blitGlyph(px, 2, 2, 1, &font, 3, 1, nullptr), 3);
    // Two channels are refused like a null argument: the pen comes back without the glyph's
    // advance added.
    EXPECT_EQ(KavCVisionImageFont_blitGlyph(px, 1, 2, 2, &font, 3, 1, &g), 3);
    // INT32_MAX - 1 plus the advance of 5 would overflow a signed int, which is undefined
    // behaviour in C and C++. The pen is held at INT32_MAX instead.
    EXPECT_EQ(KavCVisionImageFont_blitGlyph(px, 2, 2, 1, &font, INT32_MAX - 1, 1, &g), INT32_MAX);
    EXPECT_EQ(KavCVisionImageFont_blitGlyph(px, 2, 2, 1, &font, 0, 1, &g), 5);
    EXPECT_EQ(px[0], 255);  // coverage 15: white
    EXPECT_EQ(px[1], 136);  // coverage 8 over black
    // Without a codepoint table: 0x20..0x7E are glyphs 0..94, the camera 95,
    // within the count.
    std::vector<KavCVisionImageGlyphDsc_t> many(96, g);
    const KavCVisionImageFont_t plain = {bits, many.data(), 96, 4, nullptr};
    // The 96 descriptions are identical copies, so the test compares addresses to tell which one
    // was picked. 'A' is 0x41, and 0x41 - 0x20 = 0x21.
    EXPECT_EQ(KavCVisionImageFont_findGlyph(&plain, 'A'), &many[0x21]);
    EXPECT_EQ(KavCVisionImageFont_findGlyph(&plain, 0xF030), &many[95]);
    // 0x1F and 0x7F are the direct neighbours of the range 0x20..0x7E.
    EXPECT_EQ(KavCVisionImageFont_findGlyph(&plain, 0x1F), nullptr);
    EXPECT_EQ(KavCVisionImageFont_findGlyph(&plain, 0x7F), nullptr);
    // Same array but a count of 95, so index 95 is outside the font and the camera must not be
    // found, although memory for it exists here.
    const KavCVisionImageFont_t short95 = {bits, many.data(), 95, 4, nullptr};
    EXPECT_EQ(KavCVisionImageFont_findGlyph(&short95, 0xF030), nullptr);
    EXPECT_EQ(KavCVisionImageFont_findGlyph(nullptr, 'A'), nullptr);
}

// The telling glyphs of each built-in font, and what holds for all of them.
TEST(KavCVisionImage, BuiltInFonts) {
    // A codepoint with its advance, box width, box height and offsets, in the order of the vectors
    // compared further down.
    struct Row { uint32_t cp; int adv, w, h, x, y; };
    // px is the height of the tallest glyph box and descent the number of rows the lowest glyph
    // reaches below the base line; both are checked over the whole font.
    struct Font { const KavCVisionImageFont_t *f; int px, descent; Row rows[5]; };
    const Font fonts[] = {
        {&g_kavVisionImageFont14, 14, 3, {{' ', 4, 0, 0, 0, 0}, {'A', 9, 10, 10, 0, 0}, {'g', 9, 8, 11, 0, -3},
                                          {'|', 3, 2, 14, 1, -3}, {0xF030, 15, 11, 9, 2, 0}}},
        {&g_kavVisionImageFont22, 22, 5, {{' ', 6, 0, 0, 0, 0}, {'A', 15, 15, 16, 0, 0}, {'g', 14, 12, 17, 1, -5},
                                          {'|', 5, 3, 22, 1, -5}, {0xF030, 23, 17, 14, 3, 0}}},
        {&g_kavVisionImageFont28, 28, 6, {{' ', 8, 0, 0, 0, 0}, {'A', 18, 19, 20, 0, 0}, {'g', 17, 15, 21, 1, -6},
                                          {'|', 7, 3, 28, 2, -6}, {0xF030, 29, 21, 17, 4, 1}}},
    };
    for (const Font &f : fonts) {
        SCOPED_TRACE(f.px);
        // The count is asserted first because the loops below index 96 entries directly.
        ASSERT_EQ(f.f->glyphCount, 96);
        EXPECT_EQ(f.f->bpp, 4);
        ASSERT_NE(f.f->codepoints, nullptr);
        // The table must list 0x20 to 0x7E without gaps, the same order that the lookup assumes
        // when a font has no table.
        for (uint32_t i = 0; i < 95; ++i) EXPECT_EQ(f.f->codepoints[i], 0x20 + i);
        EXPECT_EQ(f.f->codepoints[95], 0xF030u);
        for (const Row &r : f.rows) {
            SCOPED_TRACE(r.cp);
            const KavCVisionImageGlyphDsc_t *g = KavCVisionImageFont_findGlyph(f.f, r.cp);
            ASSERT_NE(g, nullptr);
            EXPECT_EQ((std::vector<int>{g->advW, g->boxW, g->boxH, g->ofsX, g->ofsY}),
                      (std::vector<int>{r.adv, r.w, r.h, r.x, r.y}));
        }
        // Both start at 0, so lowest stays 0 unless some glyph has a negative offset, that is,
        // hangs below the base line.
        int tallest = 0, lowest = 0;
        for (uint32_t i = 0; i < 96; ++i) {
            const KavCVisionImageGlyphDsc_t &g = f.f->glyphs[i];
            tallest = std::max(tallest, int{g.boxH});
            lowest = std::min(lowest, int{g.ofsY});
            if (i > 0) {  // bitmaps follow one another
                const KavCVisionImageGlyphDsc_t &p = f.f->glyphs[i - 1];
                // At 4 bits a pixel two pixels share a byte, and a glyph with an odd pixel count
                // is padded to a whole byte. In the 28 px font 'g' is 15 x 21 = 315 pixels and
                // takes (315 + 1) / 2 = 158 bytes, so the next glyph starts 158 bytes later.
                EXPECT_EQ(g.bitmapIndex, p.bitmapIndex + (p.boxW * p.boxH + 1) / 2) << i;
            }
        }
        EXPECT_EQ(tallest, f.px);
        EXPECT_EQ(lowest, -f.descent);
    }
}

// A caption is the band dimmed, then the text drawn on the base line.
TEST(KavCVisionImage, Captions) {
    const int W = 60, H = 40;
    std::vector<uint8_t> px(size_t{W} * H * 3);
    // Wrapping multiples of 7 give neighbouring bytes different values, so a shift by one pixel,
    // channel or row shows up in the comparison.
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 7);
    // x, y, text and size go to the library; font and band are what that size is expected to
    // select, and the wanted picture is built from them.
    struct Case { const char *name; int x, y; const char *text; KavCVisionImageFontSize_t size;
                  const KavCVisionImageFont_t *font; int band; };
    // The cases cover a band cut at the top, a pen starting left of the picture, a base line below
    // it and a size outside the enum, which falls back to 14 px.
    const Case cases[] = {
        {"14 px at y 5, clipped at the top", 2, 5, "Ag|", KAV_VISION_IMAGE_FONT_SIZE_NORMAL, &g_kavVisionImageFont14, 14},
        {"22 px", -3, 30, "Hello g", KAV_VISION_IMAGE_FONT_SIZE_HIGH, &g_kavVisionImageFont22, 22},
        {"28 px below the picture", 10, 90, "x|y", KAV_VISION_IMAGE_FONT_SIZE_EXTREME, &g_kavVisionImageFont28, 28},
        {"unknown size: 14 px", 0, 20, "A\xC3\xA9", static_cast<KavCVisionImageFontSize_t>(9), &g_kavVisionImageFont14, 14},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image im;
        ASSERT_EQ(KavCVisionImage_setImageData(im.p, W, H, 3, px.data()), KAV_OK);
        ASSERT_EQ(KavCVisionImage_textOutSized(im.p, c.x, c.y, c.text, c.size), KAV_OK);
        std::vector<uint8_t> want = px;
        // The base line is cut to the last row before the band is measured. For y 90 in a picture
        // 40 rows high, bottom is 39 and the 28 px band covers rows 11 to 39.
        const int bottom = std::min(c.y, H - 1);
        // Both ends are included, so an uncut band has band + 1 rows: 22 px at y 30 covers rows 8
        // to 30, 23 of them. At y 5 the top would be -9 and is raised to 0.
        for (int y = std::max(bottom - c.band, 0); y <= bottom; ++y)
            for (size_t i = 0; i < size_t{W} * 3; ++i) {
                uint8_t &v = want[static_cast<size_t>(y) * size_t{W} * 3 + i];
                v = static_cast<uint8_t>((v >> 2) | 0x80);
            }
        // The pen starts at the caller's x even when it is negative; the blit clips the part that
        // falls outside.
        int pen = c.x;
        for (const char *s = c.text; *s; ++s) {
            // Plain char may be signed, and then 0xC3 would turn into a huge codepoint. The text
            // is looked up byte by byte, so the two bytes of one UTF-8 letter are two failed
            // lookups and leave the pen alone.
            const KavCVisionImageGlyphDsc_t *g = KavCVisionImageFont_findGlyph(c.font, static_cast<unsigned char>(*s));
            // Each blit returns the pen for the next glyph. The base line passed is bottom, not
            // c.y, so text placed below the picture is drawn at its last row.
            if (g != nullptr) pen = KavCVisionImageFont_blitGlyph(want.data(), W, H, 3, c.font, pen, bottom, g);
        }
        EXPECT_EQ(bytesOf(im.p), want);
    }
    // A caption at y 5 darkens rows 0..5 only; the two UTF-8 bytes draw nothing.
    Image im;
    std::vector<uint8_t> black(size_t{W} * H, 0);
    ASSERT_EQ(KavCVisionImage_setImageData(im.p, W, H, 1, black.data()), KAV_OK);
    // Empty text still dims the band, so this checks the band on its own: black turns into 128 in
    // the dimmed rows and stays 0 below them.
    ASSERT_EQ(KavCVisionImage_textOut(im.p, 0, 5, ""), KAV_OK);
    const std::vector<uint8_t> got = bytesOf(im.p);
    for (int y = 0; y < H; ++y) EXPECT_EQ(got[static_cast<size_t>(y) * size_t{W}], y <= 5 ? 128 : 0) << y;
    // 'A' advances the pen by 9 in the 14 px font and the two bytes after it add nothing, so the
    // result is 9.
    EXPECT_EQ(KavCVisionImageFont_drawText(black.data(), W, H, 1, &g_kavVisionImageFont14, 0, 20, "A\xC3\xA9"), 9);
    // A space has an empty box and moves the pen by its advance alone: 10 + 4, 10 + 6 and 10 + 8
    // for the three fonts.
    for (const auto &[font, adv] : {std::pair{&g_kavVisionImageFont14, 4}, std::pair{&g_kavVisionImageFont22, 6},
                                    std::pair{&g_kavVisionImageFont28, 8}})
        EXPECT_EQ(KavCVisionImageFont_drawText(black.data(), W, H, 1, font, 10, 20, " "), 10 + adv);
    kavtest::CaptureFd log(1);
    Image empty;
    EXPECT_EQ(KavCVisionImage_textOut(nullptr, 0, 0, "x"), KAV_PARAM_ERR);
    // Missing text is refused with the same message as a missing record, even though this record
    // has a picture.
    EXPECT_EQ(KavCVisionImage_textOut(im.p, 0, 0, nullptr), KAV_PARAM_ERR);
    EXPECT_EQ(KavCVisionImage_textOut(empty.p, 0, 0, "x"), KAV_INTERNAL_ERR);
    EXPECT_EQ(log.text(), "KavCVisionImage_textOut: image and text must both be non-NULL\n"
                          "KavCVisionImage_textOut: image and text must both be non-NULL\n"
                          "KavCVisionImage_textOut: no primary image set\n");
}

// Draws the camera glyph in the three sizes and compares with a direct blit of codepoint 0xF030 at
// the same pen and base line.
TEST(KavCVisionImage, CameraIcon) {
    const int W = 40, H = 30;
    std::vector<uint8_t> px(size_t{W} * H, 20);
    for (const auto &[size, font] : {std::pair{KAV_VISION_IMAGE_FONT_SIZE_NORMAL, &g_kavVisionImageFont14},
                                     std::pair{KAV_VISION_IMAGE_FONT_SIZE_HIGH, &g_kavVisionImageFont22},
                                     std::pair{KAV_VISION_IMAGE_FONT_SIZE_EXTREME, &g_kavVisionImageFont28}}) {
        Image im;
        ASSERT_EQ(KavCVisionImage_setImageData(im.p, W, H, 1, px.data()), KAV_OK);
        ASSERT_EQ(KavCVisionImage_drawCameraIcon(im.p, 3, 25, size), KAV_OK);
        // Starts from the untouched picture because the icon, unlike a caption, does not dim the
        // rows behind it.
        std::vector<uint8_t> want = px;  // no band
        KavCVisionImageFont_blitGlyph(want.data(), W, H, 1, font, 3, 25, KavCVisionImageFont_findGlyph(font, 0xF030));
        EXPECT_EQ(bytesOf(im.p), want);
        // Without this check, a blit that drew nothing would make both pictures equal and the
        // comparison above would pass for no reason.
        EXPECT_NE(want, px);
    }
    kavtest::CaptureFd log(1);
    Image empty;
    EXPECT_EQ(KavCVisionImage_drawCameraIcon(nullptr, 0, 0, KAV_VISION_IMAGE_FONT_SIZE_NORMAL), KAV_PARAM_ERR);
    EXPECT_EQ(KavCVisionImage_drawCameraIcon(empty.p, 0, 0, KAV_VISION_IMAGE_FONT_SIZE_NORMAL), KAV_INTERNAL_ERR);
    EXPECT_EQ(log.text(), "KavCVisionImage_drawCameraIcon: image must be non-NULL\n"
                          "KavCVisionImage_drawCameraIcon: no primary image set\n");
}

// The largest channel is raised to near 255 and the others in step: 100, 50, 0 becomes 252, 126,
// 0, which keeps the ratio 2 to 1. Black stays black, and a lone 1 reaches just 127, so very dark
// pixels are not brought to full range.
TEST(KavCVisionImage, PixelConvertRgbMax) {
    struct Case { uint8_t in[3], out[3]; };
    const Case cases[] = {{{100, 50, 0}, {252, 126, 0}}, {{0, 0, 0}, {0, 0, 0}}, {{255, 255, 255}, {254, 254, 254}},
                          {{1, 0, 0}, {127, 0, 0}}, {{3, 200, 7}, {3, 253, 8}}};
    for (const Case &c : cases) {
        // Filled with 9, a value that is not among the expected results, so a channel left
        // unwritten is noticed.
        uint8_t out[3] = {9, 9, 9};
        KavCVisionImage_pixelConvertRgbMax(c.in, out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 3), std::vector<uint8_t>(c.out, c.out + 3));
    }
    uint8_t same[3] = {100, 50, 0};  // in place
    KavCVisionImage_pixelConvertRgbMax(same, same);
    EXPECT_EQ(same[0], 252);
    // The function returns no status, so for a null input or output the test is simply that the
    // call comes back.
    KavCVisionImage_pixelConvertRgbMax(nullptr, same);
    KavCVisionImage_pixelConvertRgbMax(same, nullptr);
}

// Fills every part of a record, clones it under failing allocations, then clears it and checks
// that it is back to the state of a new one.
TEST(KavCVisionImage, ClearAndClone) {
    Image im;
    const uint8_t px[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_EQ(KavCVisionImage_setImageData(im.p, 2, 2, 3, px), KAV_OK);
    // The foreground slot gets 3 x 1 grey pixels starting at px + 3, the values 4, 5 and 6, so it
    // cannot be mistaken for the primary picture.
    ASSERT_EQ(KavCVisionImage_setForegroundImageData(im.p, 3, 1, 1, px + 3), KAV_OK);
    // Three rectangles leave the source with a capacity of 8, which makes the clone's tighter
    // capacity of 3 visible.
    for (int i = 0; i < 3; ++i) {
        const KavCVisionImageRect_t r = {i, 0, 1, 1, 0, 0};
        ASSERT_EQ(KavCVisionImage_addForegroundRect(im.p, &r), KAV_OK);
    }
    KavCVisionImage_setCameraId(im.p, 4);
    KavCVisionImage_setFrameNumber(im.p, 5);
    KavCVisionImage_setTimestamp(im.p, 6);
    KavCVisionImage_setImageType(im.p, KAV_VISION_IMAGE_TYPE_INTERLACED);
    // The buffer comes from the library's own allocator because the record takes it over and
    // releases it in clear or dispose.
    im.p->jpegBuf = static_cast<uint8_t *>(kav_mem_alloc(3));  // as an encode leaves it
    std::memcpy(im.p->jpegBuf, "\xFF\xD8\xFF", 3);
    im.p->jpegLen = 3;
    // Checks that a clone equals the source in content but shares none of its state: it has its
    // own count of 1, its own mutex and its own pixel block.
    const auto sameAs = [&](KavCVisionImage_t *c) {
        EXPECT_EQ(c->refCount, 1);
        EXPECT_NE(c->mutex, im.p->mutex);
        // Camera 4, frame 5 and timestamp 6 are packed as 4 * 100 + 5 * 10 + 6 = 456.
        EXPECT_EQ(KavCVisionImage_getCameraId(c) * 100 + KavCVisionImage_getFrameNumber(c) * 10 +
                      KavCVisionImage_getTimestamp(c), 456);
        EXPECT_EQ(KavCVisionImage_getImageType(c), KAV_VISION_IMAGE_TYPE_INTERLACED);
        EXPECT_EQ(bytesOf(c), bytesOf(im.p));
        EXPECT_NE(c->img->data, im.p->img->data);
        EXPECT_EQ(std::memcmp(c->fgImg->data, px + 3, 3), 0);
        // Count and capacity packed together: 3 * 10 + 3 = 33. The source itself would give 38.
        EXPECT_EQ(c->fgRectCount * 10 + c->fgRectCapacity, 33);  // capacity = count
        EXPECT_EQ(c->fgRects[2].x, 2);
        // ASSERT guards the memcmp below, which reads three bytes. Inside a lambda it leaves just
        // the lambda, so the caller carries on.
        ASSERT_EQ(c->jpegLen, 3u);
        EXPECT_EQ(std::memcmp(c->jpegBuf, "\xFF\xD8\xFF", 3), 0);
    };
    // The body is repeated with the failure placed at different allocations. The result has to be
    // above 6, so a clone that skipped copying some of the blocks would not pass unnoticed.
    EXPECT_GT(kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        // The address of fail serves as a marker that is not null and is not dereferenced.
        // Starting from null could not show whether a failed clone overwrites the output with
        // null.
        KavCVisionImage_t *c = reinterpret_cast<KavCVisionImage_t *>(&fail);  // untouched on failure
        kavtest::CaptureFd quiet(1);
        const kav_c_status_t st = KavCVisionImage_clone(im.p, &c);
        // disarm() returning false means no allocation was refused in this run, so the clone must
        // have succeeded. It is called before the checks, because bytesOf and gtest allocate too.
        if (!fail.disarm()) {
            ASSERT_EQ(st, KAV_OK);
            sameAs(c);
            KavCVisionImage_dispose(&c);
            return;
        }
        EXPECT_EQ(st, KAV_MEM_ERR);
        EXPECT_EQ(c, reinterpret_cast<KavCVisionImage_t *>(&fail));
    }), 6);
    {
        kavtest::CaptureFd log(1);
        KavCVisionImage_t *c = nullptr;
        EXPECT_EQ(KavCVisionImage_clone(nullptr, &c), KAV_PARAM_ERR);
        EXPECT_EQ(KavCVisionImage_clone(im.p, nullptr), KAV_PARAM_ERR);
        EXPECT_EQ(KavCVisionImage_clear(nullptr), KAV_PARAM_ERR);
        EXPECT_EQ(log.text(), "KavCVisionImage_clone: src and outImage must both be non-NULL\n"
                              "KavCVisionImage_clone: src and outImage must both be non-NULL\n"
                              "KavCVisionImage_clear: image must be non-NULL\n");
    }
    ASSERT_EQ(KavCVisionImage_clear(im.p), KAV_OK);
    EXPECT_FALSE(KavCVisionImage_hasImage(im.p));
    EXPECT_FALSE(KavCVisionImage_hasForegroundImage(im.p));
    // clear releases the rectangle array itself, unlike clearForegroundRects, which keeps the
    // capacity for reuse.
    EXPECT_EQ(im.p->fgRects, nullptr);
    EXPECT_EQ(im.p->fgRectCount + im.p->fgRectCapacity + KavCVisionImage_getCameraId(im.p) +
                  KavCVisionImage_getFrameNumber(im.p), 0);
    EXPECT_EQ(KavCVisionImage_getTimestamp(im.p), 0);
    EXPECT_EQ(KavCVisionImage_getImageType(im.p), KAV_VISION_IMAGE_TYPE_RAW);
    EXPECT_EQ(im.p->jpegBuf, nullptr);
    // Clearing empties the record but leaves its references alone; holders of the record still
    // have to dispose it.
    EXPECT_EQ(im.p->refCount, 1);
    // A clone of an empty record, and creation under allocation failure.
    KavCVisionImage_t *c = nullptr;
    // An empty record has no pictures, rectangles or JPEG bytes, so the clone must cope with
    // absent parts instead of copying from null.
    ASSERT_EQ(KavCVisionImage_clone(im.p, &c), KAV_OK);
    EXPECT_EQ(c->img, nullptr);
    KavCVisionImage_dispose(&c);
    kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        KavCVisionImage_t *n = nullptr;
        kavtest::CaptureFd log(1);
        const kav_c_status_t st = KavCVisionImage_create(&n);
        if (!fail.disarm()) {
            ASSERT_EQ(st, KAV_OK);
            KavCVisionImage_dispose(&n);
            return;
        }
        EXPECT_EQ(st, KAV_MEM_ERR);
        // A failed create leaves the caller's pointer null, so there is nothing to dispose on this
        // path.
        EXPECT_EQ(n, nullptr);
        const std::string text = log.text();
        // Which message appears depends on which allocation was refused, the record or its mutex,
        // so either one is accepted.
        EXPECT_TRUE(text == "KavCVisionImage_create: allocation failed\n" ||
                    text == "KavCVisionImage_create: mutex allocation failed\n") << text;
    });
}

// The picture's JPEG: quality 0 is quality 1, grey is encoded as it is and
// B, G, R as R, G, B; djpeg reads the bytes back close to the picture.
TEST(KavCVisionImage, JpegEncoding) {
    const int W = 48, H = 32;
    std::vector<uint8_t> bgr(size_t{W} * H * 3), rgb(bgr.size()), grey(size_t{W} * H);
    for (size_t i = 0; i < size_t{W} * H; ++i) {
        const size_t x = i % W, y = i / W;
        // Smooth ramps that do not wrap: red runs from 60 to 201, green from 200 down to 76, blue
        // from 0 to 156. Slow changes keep JPEG's loss small, and the different directions make
        // swapped channels obvious.
        const uint8_t r = static_cast<uint8_t>(60 + 3 * x), g = static_cast<uint8_t>(200 - 4 * y),
                      b = static_cast<uint8_t>((x + y) * 2);
        // The record keeps its pixels as B, G, R; rgb holds the same picture in the order the
        // encoder is expected to receive.
        bgr[3 * i] = b;
        bgr[3 * i + 1] = g;
        bgr[3 * i + 2] = r;
        rgb[3 * i] = r;
        rgb[3 * i + 1] = g;
        rgb[3 * i + 2] = b;
        // The grey picture reuses the green ramp, so it has one byte per pixel and no channel
        // order to worry about.
        grey[i] = g;
    }
    // Encodes with the JPEG encoder directly, default options apart from quality and rows without
    // padding (W * ch bytes). The output belongs to the caller, so it is copied and then freed
    // with kav_mem_free.
    const auto direct = [](const std::vector<uint8_t> &px, uint32_t ch, int quality) {
        KavCMedia_JpegEncodeOptions_t o;
        KavCMedia_JpegEncoder_defaults(&o);
        o.quality = quality;
        uint8_t *out = nullptr;
        size_t n = 0;
        EXPECT_EQ(KavCMedia_JpegEncoder_encode(px.data(), W, H, ch, size_t{W} * ch, &o, &out, &n), KAV_OK);
        std::vector<uint8_t> v(out, out + n);
        kav_mem_free(out);
        return v;
    };
    // Copies the record's JPEG bytes. They still belong to the record, so they are not freed here,
    // and the copy stays valid when a later encode replaces them.
    const auto kept = [](const KavCVisionImage_t *im) {
        const uint8_t *d = nullptr;
        size_t n = 0;
        EXPECT_EQ(KavCVisionImage_getJpegBuffer(im, &d, &n), KAV_OK);
        return std::vector<uint8_t>(d, d + n);
    };
    Image im;
    {
        kavtest::CaptureFd log(1);
        const uint8_t *d = nullptr;
        size_t n = 0;
        // The four refusals run in the order of the expected log below: no bytes yet, no picture,
        // no record, no output pointer.
        EXPECT_EQ(KavCVisionImage_getJpegBuffer(im.p, &d, &n), KAV_INTERNAL_ERR);
        EXPECT_EQ(KavCVisionImage_encodeJpeg(im.p, 90), KAV_INTERNAL_ERR);
        EXPECT_EQ(KavCVisionImage_encodeJpeg(nullptr, 90), KAV_PARAM_ERR);
        EXPECT_EQ(KavCVisionImage_getJpegBuffer(im.p, nullptr, &n), KAV_PARAM_ERR);
        EXPECT_EQ(log.text(), "KavCVisionImage_getJpegBuffer: no JPEG buffer set -- call encodeJpeg() first\n"
                              "KavCVisionImage_encodeJpeg: no primary image set\n"
                              "KavCVisionImage_encodeJpeg: image must be non-NULL\n"
                              "KavCVisionImage_getJpegBuffer: image, outData, and outLen must all be non-NULL\n");
    }
    ASSERT_EQ(KavCVisionImage_setImageData(im.p, W, H, 3, bgr.data()), KAV_OK);
    ASSERT_EQ(KavCVisionImage_encodeJpeg(im.p, 0), KAV_OK);
    // Equality is byte for byte with the direct encoder at quality 1, which settles both the
    // raised quality and the B, G, R to R, G, B swap.
    EXPECT_EQ(kept(im.p), direct(rgb, 3, 1));
    EXPECT_EQ(KavCVisionImage_getImageType(im.p), KAV_VISION_IMAGE_TYPE_RAW);  // the type is the caller's
    // The values just outside the accepted range 0..100. The bytes of the previous encode must
    // survive the refusal.
    for (int bad : {101, -1}) {
        kavtest::CaptureFd log(1);
        EXPECT_EQ(KavCVisionImage_encodeJpeg(im.p, bad), KAV_PARAM_ERR);
        EXPECT_EQ(log.text(), "KavCVisionImage_encodeJpeg: quality must be in [0,100]\n");
        EXPECT_EQ(kept(im.p), direct(rgb, 3, 1));  // kept bytes unchanged
    }
    ASSERT_EQ(KavCVisionImage_encodeJpeg(im.p, 90), KAV_OK);
    // This copy at quality 90 is the reference for the failure runs below and the input for djpeg
    // at the end.
    const std::vector<uint8_t> colour = kept(im.p);
    EXPECT_EQ(colour, direct(rgb, 3, 90));
    // Allocation failures: 2, the kept bytes as they were.
    kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        kavtest::CaptureFd quiet(1);
        // Quality 50 differs from the kept 90, so bytes written by a half-finished encode would
        // not equal colour. The run that succeeds leaves im holding the quality 50 bytes, which is
        // why later steps use the copy.
        const kav_c_status_t st = KavCVisionImage_encodeJpeg(im.p, 50);
        if (!fail.disarm()) {
            ASSERT_EQ(st, KAV_OK);
            return;
        }
        EXPECT_EQ(st, KAV_MEM_ERR);
        EXPECT_EQ(kept(im.p), colour);
    });
    Image g;
    ASSERT_EQ(KavCVisionImage_setImageData(g.p, W, H, 1, grey.data()), KAV_OK);
    ASSERT_EQ(KavCVisionImage_encodeJpeg(g.p, 90), KAV_OK);
    EXPECT_EQ(kept(g.p), direct(grey, 1, 90));
    // A clear drops the bytes.
    ASSERT_EQ(KavCVisionImage_clear(g.p), KAV_OK);
    {
        kavtest::CaptureFd quiet(1);
        const uint8_t *d = nullptr;
        size_t n = 0;
        EXPECT_EQ(KavCVisionImage_getJpegBuffer(g.p, &d, &n), KAV_INTERNAL_ERR);
    }
    // What follows needs an external program. The checks of the library on its own are done by
    // now, so leaving here skips just the cross-check.
    if (!kavtest::canRunTools()) return;
    // djpeg: the colours in their places (R, G, B), within JPEG's error.
    std::string ppm;
    // The JPEG goes in on standard input and the picture comes back as binary PPM, whose samples
    // are in R, G, B order.
    ASSERT_TRUE(kavtest::runCommand("djpeg -dct int -pnm", std::string(colour.begin(), colour.end()), &ppm));
    const std::string header = "P6\n48 32\n255\n";
    ASSERT_EQ(ppm.substr(0, header.size()), header);
    // The exact size is asserted before the loop indexes ppm past its header.
    ASSERT_EQ(ppm.size(), header.size() + rgb.size());
    double se = 0;
    for (size_t i = 0; i < rgb.size(); ++i) {
        // std::string holds char, which may be signed; without the cast to uint8_t a sample of 200
        // would read as -56.
        const double d = static_cast<double>(static_cast<uint8_t>(ppm[header.size() + i])) - static_cast<double>(rgb[i]);
        se += d * d;
    }
    // Peak signal-to-noise ratio above 35 dB, which means a mean squared error below about 20.6.
    // The floor of 1 on the sum avoids dividing by zero when the pictures match exactly.
    EXPECT_GT(10 * std::log10(255.0 * 255.0 * static_cast<double>(rgb.size()) / std::max(se, 1.0)), 35.0);
}

// A decoded JPEG replaces the primary picture: grey for one component,
// B, G, R for three; the kept bytes and the other fields stay.
TEST(KavCVisionImage, JpegDecoding) {
    const int W = 40, H = 24;
    std::vector<uint8_t> bgr(size_t{W} * H * 3);
    for (size_t i = 0; i < size_t{W} * H; ++i) {
        // Blue rises from 30 to 186 across, green is constant and red falls from 220 to 105
        // downwards, so neither ramp wraps and exchanged channels would miss the limit of 12 by
        // far.
        bgr[3 * i] = static_cast<uint8_t>(30 + (i % W) * 4);    // blue across
        bgr[3 * i + 1] = 120;
        bgr[3 * i + 2] = static_cast<uint8_t>(220 - (i / W) * 5);  // red down
    }
    Image src;
    ASSERT_EQ(KavCVisionImage_setImageData(src.p, W, H, 3, bgr.data()), KAV_OK);
    ASSERT_EQ(KavCVisionImage_encodeJpeg(src.p, 95), KAV_OK);
    const uint8_t *jpeg = nullptr;
    size_t len = 0;
    // jpeg points into src's own buffer, so src must not be encoded again, cleared or disposed
    // while these bytes are in use.
    ASSERT_EQ(KavCVisionImage_getJpegBuffer(src.p, &jpeg, &len), KAV_OK);
    Image dst;
    const uint8_t grey[4] = {1, 2, 3, 4};
    // dst starts with a picture of another size and channel count, so the decode has to replace
    // the block as well as the pixels.
    ASSERT_EQ(KavCVisionImage_setImageData(dst.p, 2, 2, 1, grey), KAV_OK);
    KavCVisionImage_setCameraId(dst.p, 3);
    ASSERT_EQ(KavCVisionImage_decodeJpeg(dst.p, jpeg, len), KAV_OK);
    const std::vector<uint8_t> got = bytesOf(dst.p);
    // Equal sizes are asserted first because the loop below reads both vectors with one index.
    ASSERT_EQ(got.size(), bgr.size());
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(int{got[i]} - int{bgr[i]}));
    EXPECT_LE(worst, 12);  // channels in their places, within JPEG's error
    EXPECT_EQ(KavCVisionImage_getCameraId(dst.p), 3);
    // Decoding fills the picture and does not keep the JPEG it came from; that buffer is set by an
    // encode.
    EXPECT_EQ(dst.p->jpegBuf, nullptr);
    // Grey.
    ASSERT_EQ(KavCVisionImage_setImageData(src.p, 2, 2, 1, grey), KAV_OK);
    ASSERT_EQ(KavCVisionImage_encodeJpeg(src.p, 100), KAV_OK);
    // The encode above replaced src's bytes, so the earlier pointer is stale and has to be fetched
    // again.
    ASSERT_EQ(KavCVisionImage_getJpegBuffer(src.p, &jpeg, &len), KAV_OK);
    ASSERT_EQ(KavCVisionImage_decodeJpeg(dst.p, jpeg, len), KAV_OK);
    int w = 0, h = 0, c = 0;
    ASSERT_EQ(KavCVisionImage_getImageInfo(dst.p, &w, &h, &c), KAV_OK);
    // Width, height and channels packed as 2 * 100 + 2 * 10 + 1 = 221: one component gives a
    // single-channel picture, replacing the three-channel one.
    EXPECT_EQ(w * 100 + h * 10 + c, 221);
    kavtest::CaptureFd log(1);
    // Begins with the JPEG start marker but is not followed by another marker, so the data gets
    // past a check of the first two bytes and fails in parsing.
    const uint8_t junk[4] = {0xFF, 0xD8, 0x00, 0x01};
    EXPECT_EQ(KavCVisionImage_decodeJpeg(dst.p, junk, sizeof junk), KAV_FORMAT_ERR);
    // A length of zero is a parameter error even though the pointer is valid; it is not treated as
    // malformed data.
    EXPECT_EQ(KavCVisionImage_decodeJpeg(dst.p, junk, 0), KAV_PARAM_ERR);
    EXPECT_EQ(KavCVisionImage_decodeJpeg(nullptr, junk, 4), KAV_PARAM_ERR);
    EXPECT_EQ(log.text(), "KavCVisionImage_decodeJpeg: malformed JPEG data\n"
                          "KavCVisionImage_decodeJpeg: image and jpegData must both be non-NULL, and jpegLen non-zero\n"
                          "KavCVisionImage_decodeJpeg: image and jpegData must both be non-NULL, and jpegLen non-zero\n");
    EXPECT_EQ(bytesOf(dst.p), (std::vector<uint8_t>{1, 2, 3, 4}));  // kept after the failures
}

// Four-component JPEGs are refused before decoding, with the picture kept:
// a CMYK file written by PIL (which the JPEG decoder itself turns into RGB)
// and a hand-made YCCK one (Adobe transform 2).
TEST(KavCVisionImage, JpegDecodingRefusesFourComponents) {
    std::vector<uint8_t> cmyk;
    ASSERT_TRUE(kavtest::readFile(std::string(KAV_TEST_JPEG_CORPUS_DIR) + "/67x45-cmyk-q75.jpg", &cmyk));
    ASSERT_GT(cmyk.size(), 4u);
    KavCMedia_ImageBuffer_t *rgba = nullptr;
    // The decoder itself accepts this file. The refusal further down therefore comes from the
    // component count and not from damaged data.
    ASSERT_EQ(KavCMedia_ImageJpeg_decodeBuffer(cmyk.data(), static_cast<uint32_t>(cmyk.size()), &rgba), KAV_OK);
    KavCMedia_ImageBuffer_destroy(&rgba);
    // SOI, DQT, Adobe APP14 (transform 2), SOF0 8x8 with four components,
    // SOS, and per block DC 0 and EOB of the standard tables.
    std::vector<uint8_t> ycck = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    ycck.insert(ycck.end(), 64, 1);
    const uint8_t tail[] = {0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x02,
                            0xFF, 0xC0, 0x00, 0x14, 0x08, 0x00, 0x08, 0x00, 0x08, 0x04, 0x01, 0x11, 0x00, 0x02, 0x11,
                            0x00, 0x03, 0x11, 0x00, 0x04, 0x11, 0x00, 0xFF, 0xDA, 0x00, 0x0E, 0x04, 0x01, 0x00, 0x02,
                            0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x3F, 0x00, 0x28, 0xA2, 0x8A, 0xFF, 0xD9};
    ycck.insert(ycck.end(), tail, tail + sizeof tail);
    KavCMedia_JpegImageInfo_t info;
    ASSERT_EQ(KavCMedia_ImageJpeg_readInfo(ycck.data(), static_cast<uint32_t>(ycck.size()), &info), KAV_OK);
    // Confirms that the hand-made header is readable and reports four components, so the later
    // refusal is made for that reason.
    ASSERT_EQ(info.componentCount, 4u);
    for (const std::vector<uint8_t> *file : {&cmyk, &ycck}) {
        Image dst;
        const uint8_t grey[4] = {1, 2, 3, 4};
        // A small known picture goes in first, to show after the refusal that it was neither
        // replaced nor cleared.
        ASSERT_EQ(KavCVisionImage_setImageData(dst.p, 2, 2, 1, grey), KAV_OK);
        kavtest::CaptureFd log(1);
        EXPECT_EQ(KavCVisionImage_decodeJpeg(dst.p, file->data(), file->size()), KAV_FORMAT_ERR);
        EXPECT_EQ(log.text(), "KavCVisionImage_decodeJpeg: unsupported JPEG component count (only 1/grayscale or "
                              "3/color supported)\n");
        EXPECT_EQ(bytesOf(dst.p), (std::vector<uint8_t>{1, 2, 3, 4}));
    }
}

// References taken and dropped on several threads at once: the count ends
// where it began and the last dispose frees the record.
TEST(KavCVisionImage, ReferencesFromManyThreads) {
    KavCVisionImage_t *im = nullptr;
    ASSERT_EQ(KavCVisionImage_create(&im), KAV_OK);
    // 4 threads with 2000 pairs each make 8000 takes and drops, enough overlap for an unprotected
    // count to have a good chance of ending wrong.
    constexpr int kThreads = 4, kEach = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([im] {
            for (int i = 0; i < kEach; ++i) {
                // The main thread's reference is held throughout, so the count stays between 1 and
                // 5 and none of these disposals can free the record.
                KavCVisionImage_use(im);
                // dispose nulls the pointer it is given, so each round works on its own copy; im
                // has to stay usable for the next round.
                KavCVisionImage_t *mine = im;
                KavCVisionImage_dispose(&mine);
            }
        });
    // The count is read directly from the record below, which is sound only once no thread can
    // still be changing it.
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(im->refCount, 1);
    KavCVisionImage_dispose(&im);
    EXPECT_EQ(im, nullptr);
}

}  // namespace
