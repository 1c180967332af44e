// tests/kavCGui/image/KavCGuiImage_Buffer_test.cpp
#include "kavCGui/image/KavCDrawImage.h"
#include "kavCGui/image/KavCGuiImage_Buffer.h"

#include "kavCCoreLib/hash/KavCChecksum.h"

#include "KavTestSupport.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Wraps a 32-bit word whose top byte is the alpha. For indexed formats the tests pass a palette
// index through the same word.
KavCGuiColor_t col(uint32_t full) {
    KavCGuiColor_t c;
    c.full = full;
    return c;
}

// Format, reserved bits, width and height start at bits 0, 8, 10 and 21. Width and height get 11
// bits each, hence the limit of 2047 that the allocation test relies on.
TEST(KavCGuiImage, HeaderPacksIntoOneWord) {
    KavCGuiImgHeader_t h{};
    h.cf = KAV_IMG_CF_ALPHA_8;
    h.reserved = 2;
    h.w = 2047;
    h.h = 5;
    uint32_t word;
    // Copying the bytes reads the packed fields as one word without breaking the aliasing rules.
    std::memcpy(&word, &h, 4);
    EXPECT_EQ(word, 14u | 2u << 8 | 2047u << 10 | 5u << 21);
}

TEST(KavCGuiImage, ColourFormatTable) {
    struct Case { KavCGuiImgCf_t cf; uint8_t bpp; bool alpha, keyed; };
    // The second column is bits per pixel, not bytes. Indexed formats (7 to 10) count as having
    // alpha, and values past the known formats, such as 31 and 255, must answer with zeros.
    const Case kCases[] = {{0, 0, false, false},  {1, 0, false, false},  {2, 0, true, false},  {3, 0, false, true},
                           {4, 32, false, false}, {5, 32, true, false},  {6, 32, false, true}, {7, 1, true, false},
                           {8, 2, true, false},   {9, 4, true, false},   {10, 8, true, false}, {11, 1, true, false},
                           {12, 2, true, false},  {13, 4, true, false},  {14, 8, true, false}, {15, 0, false, false},
                           {31, 0, false, false}, {255, 0, false, false}};
    for (const Case &c : kCases) {
        SCOPED_TRACE(int(c.cf));
        EXPECT_EQ(kav_img_cf_get_px_size(c.cf), c.bpp);
        EXPECT_EQ(kav_img_cf_has_alpha(c.cf), c.alpha);
        EXPECT_EQ(kav_img_cf_is_chroma_keyed(c.cf), c.keyed);
    }
}

TEST(KavCGuiImage, DataSizes) {
    struct Case { KavCGuiCoord_t w, h; KavCGuiImgCf_t cf; uint32_t size; };
    // Formats below 8 bits count w / pixels per byte + 1 bytes a row, so a width that fills whole
    // bytes still gets one more: 16 pixels of 1 bit take 3 bytes, and 3 * 2 rows + 8 palette bytes
    // = 14. Indexed formats add 4 bytes per palette entry. Raw data and sides of zero or less give
    // 0.
    const Case kCases[] = {
        {10, 2, KAV_IMG_CF_INDEX_1, 12}, {16, 2, KAV_IMG_CF_INDEX_1, 14}, {10, 3, KAV_IMG_CF_COLOR, 120},
        {10, 3, KAV_IMG_CF_INDEX_2, 3 * 3 + 16}, {10, 3, KAV_IMG_CF_INDEX_4, 3 * 6 + 64},
        {10, 3, KAV_IMG_CF_INDEX_8, 30 + 1024}, {10, 3, KAV_IMG_CF_ALPHA_1, 6}, {10, 3, KAV_IMG_CF_ALPHA_2, 9},
        {10, 3, KAV_IMG_CF_ALPHA_4, 18}, {10, 3, KAV_IMG_CF_ALPHA_8, 30}, {10, 3, KAV_IMG_CF_RAW, 0},
        {0, 3, KAV_IMG_CF_COLOR, 0}, {-4, 3, KAV_IMG_CF_COLOR, 0}, {2047, 2047, KAV_IMG_CF_COLOR, 2047u * 2047u * 4u}};
    for (const Case &c : kCases) EXPECT_EQ(kav_img_buf_get_img_size(c.w, c.h, c.cf), c.size) << c.w << "x" << c.h << " cf " << int(c.cf);
}

TEST(KavCGuiImage, AllocRefusesWhatTheHeaderCannotHold) {
    EXPECT_EQ(kav_img_buf_alloc(10, 10, KAV_IMG_CF_UNKNOWN), nullptr);
    EXPECT_EQ(kav_img_buf_alloc(0, 10, KAV_IMG_CF_COLOR), nullptr);
    // 2048 is the first width that no longer fits into the 11 bits of the header.
    EXPECT_EQ(kav_img_buf_alloc(2048, 1, KAV_IMG_CF_COLOR), nullptr);
    EXPECT_EQ(kav_img_buf_alloc(1, 4000, KAV_IMG_CF_ALPHA_8), nullptr);
    KavCGuiImgDsc_t *d = kav_img_buf_alloc(2047, 3, KAV_IMG_CF_ALPHA_1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->header.w, 2047u);
    EXPECT_EQ(d->header.h, 3u);
    EXPECT_EQ(d->header.cf, KAV_IMG_CF_ALPHA_1);
    EXPECT_EQ(d->header.reserved, 0u);
    // A row of 2047 one-bit pixels takes 2047 / 8 + 1 = 256 bytes.
    EXPECT_EQ(d->data_size, 3u * 256u);
    // New pixel data must be zeroed. ASSERT ends the test at the first wrong byte instead of
    // reporting hundreds.
    for (uint32_t i = 0; i < d->data_size; i++) ASSERT_EQ(d->data[i], 0);
    kav_img_buf_free(d);
    kav_img_buf_free(nullptr);
    // Whichever allocation fails, the caller must get null and not an image without its pixel
    // data. Freeing the result at the end works for both outcomes, since null is accepted.
    kavtest::forEachAllocationFailure([](kavtest::FailNthAllocation &fail) {
        KavCGuiImgDsc_t *img = kav_img_buf_alloc(20, 20, KAV_IMG_CF_COLOR_ALPHA);
        // Disarming first keeps the checks' own allocations from failing, and tells whether this
        // run reached the failure at all.
        if (!fail.disarm()) {
            EXPECT_NE(img, nullptr);
        } else {
            EXPECT_EQ(img, nullptr);
        }
        kav_img_buf_free(img);
    });
}

TEST(KavCGuiImage, PixelsRoundTripInEveryFormat) {
    for (KavCGuiImgCf_t cf = KAV_IMG_CF_COLOR; cf <= KAV_IMG_CF_ALPHA_8; cf++) {
        SCOPED_TRACE(int(cf));
        // A width of 13 makes the rows of the 1, 2 and 4 bit formats end inside a byte (13, 26 and
        // 52 bits), where mistakes in the stride or the shifts show.
        const KavCGuiCoord_t w = 13, h = 5;
        KavCGuiImgDsc_t *d = kav_img_buf_alloc(w, h, cf);
        ASSERT_NE(d, nullptr);
        const uint32_t bpp = kav_img_cf_get_px_size(cf);
        // Seeded with the format, so the values differ between formats but repeat from run to run.
        kavtest::Rng rng(cf);
        std::vector<uint32_t> vals(static_cast<size_t>(w * h));
        for (KavCGuiCoord_t y = 0; y < h; y++)
            for (KavCGuiCoord_t x = 0; x < w; x++) {
                const uint32_t v = static_cast<uint32_t>(rng.next());
                vals[static_cast<size_t>(y * w + x)] = v;
                kav_img_buf_set_px_color(d, x, y, col(v));
                // The alpha comes from bits 8 to 15, so it differs from the colour's own top byte.
                // It is written after the colour, so the colour check below also shows that
                // setting an alpha leaves colours and indices alone.
                kav_img_buf_set_px_alpha(d, x, y, static_cast<KavCGuiOpa_t>(v >> 8));
            }
        for (KavCGuiCoord_t y = 0; y < h; y++)
            for (KavCGuiCoord_t x = 0; x < w; x++) {
                const uint32_t v = vals[static_cast<size_t>(y * w + x)];
                const uint8_t a8 = static_cast<uint8_t>(v >> 8);
                // The last argument is a fallback colour, returned only by the alpha formats,
                // which store no colour of their own.
                const KavCGuiColor_t c = kav_img_buf_get_px_color(d, x, y, col(0x11223344u));
                const KavCGuiOpa_t a = kav_img_buf_get_px_alpha(d, x, y);
                if (cf <= KAV_IMG_CF_COLOR_KEYED) {
                    // The colour comes back opaque even where the format stores an alpha; that one
                    // is read through the separate getter.
                    EXPECT_EQ(c.full, (v & 0x00FFFFFFu) | 0xFF000000u);
                    EXPECT_EQ(a, cf == KAV_IMG_CF_COLOR_ALPHA ? a8 : 255);
                } else if (cf <= KAV_IMG_CF_INDEX_8) {
                    // Indexed formats return the index itself, not the palette colour, and keep
                    // only as many low bits as fit into the pixel.
                    EXPECT_EQ(c.full, v & ((1u << bpp) - 1u));
                    EXPECT_EQ(a, 255);
                } else {
                    EXPECT_EQ(c.full, 0x11223344u);
                    const uint32_t top = a8 >> (8 - bpp);
                    // Alpha formats keep the top bits and spread them over 0 to 255, so the
                    // largest value stays fully opaque: 0xB7 in 2 bits is 2, read back as 2 * 0x55
                    // = 170.
                    const uint32_t want = bpp == 1 ? top * 255 : bpp == 2 ? top * 0x55 : bpp == 4 ? top * 17 : top;
                    EXPECT_EQ(a, want) << x << "," << y;
                }
            }
        // Outside the image nothing is written or read.
        kav_img_buf_set_px_color(d, w, 0, col(0xFFFFFFFFu));
        kav_img_buf_set_px_alpha(d, 0, h, 255);
        kav_img_buf_set_px_color(d, -1, 0, col(0xFFFFFFFFu));
        kav_img_buf_free(d);
    }
}

TEST(KavCGuiImage, PartEdgeCases) {
    KavCGuiImgDsc_t *a1 = kav_img_buf_alloc(9, 2, KAV_IMG_CF_ALPHA_1);
    ASSERT_NE(a1, nullptr);
    // One bit keeps only the top bit of the alpha, so 200 reads back as 255 and 100 as 0. Column 8
    // is the first pixel of the row's second byte.
    kav_img_buf_set_px_alpha(a1, 8, 1, 200);
    EXPECT_EQ(kav_img_buf_get_px_alpha(a1, 8, 1), 255);
    kav_img_buf_set_px_alpha(a1, 8, 1, 100);
    EXPECT_EQ(kav_img_buf_get_px_alpha(a1, 8, 1), 0);
    // Packed most significant bit first, rows of ceil(9 / 8) = 2 bytes.
    kav_img_buf_set_px_alpha(a1, 0, 1, 255);
    EXPECT_EQ(a1->data[2], 0x80);
    kav_img_buf_free(a1);

    KavCGuiImgDsc_t *ca = kav_img_buf_alloc(2, 2, KAV_IMG_CF_COLOR_ALPHA);
    ASSERT_NE(ca, nullptr);
    kav_img_buf_set_px_alpha(ca, 1, 1, 0x40);
    // The 0xFF in the colour's top byte must not replace the alpha of 0x40 set before. Pixel (1,
    // 1) is the fourth, so it starts at byte 12 and its alpha is the last of its four bytes.
    kav_img_buf_set_px_color(ca, 1, 1, col(0xFF102030u));
    EXPECT_EQ(ca->data[12 + 3], 0x40);
    EXPECT_EQ(kav_img_buf_get_px_alpha(ca, 1, 1), 0x40);
    kav_img_buf_free(ca);

    KavCGuiImgDsc_t *i2 = kav_img_buf_alloc(3, 1, KAV_IMG_CF_INDEX_2);
    ASSERT_NE(i2, nullptr);
    kav_img_buf_set_palette(i2, 3, col(0xAABBCCDDu));
    // Entry 4 would start at byte 4 * 4 = 16, where the pixels begin, so the check that data[16]
    // is still 0 catches a write past the palette.
    kav_img_buf_set_palette(i2, 4, col(0xFFFFFFFFu));  // past a 4-colour palette: ignored
    uint32_t entry;
    std::memcpy(&entry, i2->data + 12, 4);
    EXPECT_EQ(entry, 0xAABBCCDDu);
    EXPECT_EQ(i2->data[16], 0);
    kav_img_buf_set_px_color(i2, 2, 0, col(2));
    EXPECT_EQ(i2->data[16], 0x08);  // third pixel of the row, bits 3..2
    kav_img_buf_free(i2);
}

// Parsed as signed and then cast, so "-5" wraps to a large unsigned number and becomes -5 again
// when the caller narrows it to a signed coordinate.
uint32_t num(const std::string &s) { return static_cast<uint32_t>(std::stol(s)); }

TEST(KavCGuiImage, TransformedAreasMatchPython) {
    int n = 0;
    // The rows mix two kinds, "area" and "sample". This test and the sampling test ask for the
    // same set and each picks its own kind. Here the fields are width, height, angle, zoom, pivot
    // x and y, then the four expected corners.
    for (const auto &c : kavtest::oracleCases("gui_img_transform", 11, 400)) {
        if (c[0] != "area") continue;
        n++;
        KavCGuiArea_t a;
        const KavCGuiPoint_t pivot{static_cast<KavCGuiCoord_t>(std::stoi(c[5])), static_cast<KavCGuiCoord_t>(std::stoi(c[6]))};
        _kav_img_buf_get_transformed_area(&a, static_cast<KavCGuiCoord_t>(std::stoi(c[1])), static_cast<KavCGuiCoord_t>(std::stoi(c[2])),
                                          static_cast<int16_t>(std::stoi(c[3])), static_cast<uint16_t>(std::stoi(c[4])), &pivot);
        const std::string got = std::to_string(a.x1) + " " + std::to_string(a.y1) + " " + std::to_string(a.x2) + " " + std::to_string(a.y2);
        ASSERT_EQ(got, c[7] + " " + c[8] + " " + c[9] + " " + c[10]) << c[1] << "x" << c[2] << " angle " << c[3] << " zoom " << c[4];
    }
    // Guards against passing with no rows to compare.
    EXPECT_GE(n, 400);
    // 90 degrees at zoom 256 swaps the sides.
    KavCGuiArea_t a;
    const KavCGuiPoint_t centre{50, 25};
    // Angles are in tenths of a degree, so 900 is a quarter turn. The tolerance of 4 leaves room
    // for rounding and for inclusive edges.
    _kav_img_buf_get_transformed_area(&a, 100, 50, 900, 256, &centre);
    EXPECT_NEAR(a.x2 - a.x1, 50, 4);
    EXPECT_NEAR(a.y2 - a.y1, 100, 4);
}

// The rows carry only checksums, not images, so the multiplier, the increment and the start values
// must stay as they are for the results to match. The sum wraps at 32 bits, and the top byte is
// taken because the low bits of such a generator repeat after short periods.
std::vector<uint8_t> lcgBytes(size_t n, uint32_t state) {
    std::vector<uint8_t> out(n);
    for (auto &b : out) {
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(state >> 24);
    }
    return out;
}

TEST(KavCGuiImage, TransformSamplesMatchPython) {
    const int W = 13, H = 9;
    std::vector<uint8_t> img = lcgBytes(W * H * 4, 7);
    // Every fifth pixel becomes opaque green, 0xFF00FF00 with its bytes in the order blue, green,
    // red, alpha, so that the keyed format has pixels to leave out.
    for (int i = 0; i < W * H; i += 5) {
        const uint8_t key[4] = {0, 255, 0, 255};
        std::memcpy(img.data() + i * 4, key, 4);
    }
    // Two pixels share a byte, and a row takes 13 / 2 + 1 = 7 bytes.
    const std::vector<uint8_t> alpha4 = lcgBytes(static_cast<size_t>(H * (W / 2 + 1)), 9);
    int n = 0;
    for (const auto &c : kavtest::oracleCases("gui_img_transform", 11, 400)) {
        if (c[0] != "sample") continue;
        n++;
        KavCGuiImgTransformDsc_t t{};
        t.cf = static_cast<KavCGuiImgCf_t>(num(c[1]));
        t.src = t.cf == KAV_IMG_CF_ALPHA_4 ? alpha4.data() : img.data();
        t.src_w = W;
        t.src_h = H;
        t.angle = static_cast<uint16_t>(num(c[2]));
        t.zoom = static_cast<uint16_t>(num(c[3]));
        t.pivot_x = static_cast<KavCGuiCoord_t>(num(c[4]));
        t.pivot_y = static_cast<KavCGuiCoord_t>(num(c[5]));
        t.antialias = static_cast<uint8_t>(num(c[6]));
        // An ALPHA_4 source holds no colours, so the descriptor has to carry one.
        t.color = col(0x80336699u);
        // Must run after the fields are filled and before the first sample.
        _kav_img_buf_transform_init(&t);
        std::vector<uint8_t> out;
        // The range goes well beyond the 13 x 9 source on all sides, so points that miss it are
        // part of the checksum too.
        for (int y = -20; y < 30; y++)
            for (int x = -20; x < 40; x++) {
                if (!_kav_img_buf_transform(&t, static_cast<KavCGuiCoord_t>(x), static_cast<KavCGuiCoord_t>(y))) {
                    // A miss adds six zeros, the same length as a hit (flag, four colour bytes,
                    // opacity), so later samples keep their place in the stream.
                    out.insert(out.end(), 6, 0);
                    continue;
                }
                out.push_back(1);
                const auto *p = reinterpret_cast<const uint8_t *>(&t.res_color);
                out.insert(out.end(), p, p + 4);
                out.push_back(t.res_opa);
            }
        const uint32_t crc = KavCHash_Crc32_compute(out.data(), static_cast<uint32_t>(out.size()));
        EXPECT_EQ(crc, static_cast<uint32_t>(std::stoul(c[7], nullptr, 16)))
            << "cf " << c[1] << " angle " << c[2] << " zoom " << c[3] << " pivot " << c[4] << "," << c[5] << " aa " << c[6];
    }
    EXPECT_EQ(n, 120);
}

// Sources wider than 127 pixels (positions in 1/256 pixel need more than 16
// bits) and zoom 0 (no pixel instead of a division by zero).
TEST(KavCGuiImage, TransformOfWideSourcesAndZoomZero) {
    const int W = 600, H = 2;
    std::vector<KavCGuiColor_t> px(W * H);
    // Each pixel holds its own index, so the sampled colour tells which source pixel was read.
    for (int i = 0; i < W * H; i++) px[static_cast<size_t>(i)].full = 0xFF000000u | static_cast<uint32_t>(i);
    KavCGuiImgTransformDsc_t t{};
    t.cf = KAV_IMG_CF_COLOR;
    t.src = px.data();
    t.src_w = W;
    t.src_h = H;
    t.zoom = 256;
    t.angle = 0;
    _kav_img_buf_transform_init(&t);
    // cos 0 is 1023/1024 in the sampler's fixed point: x 550 lands at 549.5.
    ASSERT_TRUE(_kav_img_buf_transform(&t, 550, 2));
    EXPECT_EQ(t.xs, (550 * 1023) >> 2);
    EXPECT_EQ(t.xs_int, 549);
    // Row 2 was asked for, but 2 * 1023 >> 2 = 511 is just under 2 * 256, so the sample falls into
    // row 1, the last one.
    EXPECT_EQ(t.ys_int, 1);
    EXPECT_EQ(t.res_color.full, 0xFF000000u | (W + 549));
    // 602 * 1023 >> 2 = 153961, which is column 601 and past the last column, 599.
    EXPECT_FALSE(_kav_img_buf_transform(&t, 602, 1));
    t.zoom = 0;
    // The new zoom is put through the init again before sampling; this call must cope with the
    // zero as well.
    _kav_img_buf_transform_init(&t);
    for (int x = -5; x < 5; x++) EXPECT_FALSE(_kav_img_buf_transform(&t, static_cast<KavCGuiCoord_t>(x), 0));
}

}  // namespace
