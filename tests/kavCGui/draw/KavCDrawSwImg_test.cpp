// tests/kavCGui/draw/KavCDrawSwImg_test.cpp
// The software image renderer: untransformed images exactly as python3's
// model of the rules draws them, rotated and zoomed ones against PIL's
// bilinear resampling, the opaque fast path against the plain blend, the
// masked path, the stand-alone transform sampler and the image front-end.
#include "kavCGui/draw/KavCDrawSwImg.h"

#include "kavCGui/draw/KavCDrawImg.h"
#include "kavCGui/draw/KavCDrawMask.h"
#include "kavCGui/image/KavCGuiImage_Buffer.h"

#include "KavDrawTestCanvas.h"
#include "KavGuiTestFixture.h"
#include "KavTestSupport.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Draws small images into in-memory canvases and checks the pixels against oracle files, against a
// second draw by another path, against hand-computed samples or against a copy taken beforehand. A
// test starts from imgDsc, changes the fields it is about and hands the descriptor with decoded
// pixels to kav_draw_sw_img_decoded; the sampler tests call kav_draw_sw_transform, and the last
// test enters through kav_draw_img. Two pieces of shared state are touched, the switch that forces
// the generic transform and the mask table, and both are restored before the next draw that must
// not see them. Random input comes from fixed seeds, so a failing iteration can be repeated.
KavCGuiColor_t col(uint32_t full) {
    KavCGuiColor_t c;
    c.full = full;
    return c;
}

using Canvas = kavtest::DrawCanvas;

// The state is advanced through the pointer, so a second call continues the stream instead of
// restarting it. Each byte is the top eight bits of the state, because the low bits of such a
// generator repeat with short periods.
std::vector<uint8_t> lcgBytes(size_t n, uint32_t *state) {
    std::vector<uint8_t> out(n);
    for (auto &b : out) {
        *state = *state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(*state >> 24);
    }
    return out;
}

KavCGuiDrawImgDsc_t imgDsc() {
    KavCGuiDrawImgDsc_t d;
    kav_draw_img_dsc_init(&d);
    return d;
}

class KavCDrawSwImgTest : public kavtest::GuiTest {};

// Formats 4, 5 and 6, opacities around every threshold, recolouring,
// normal and additive blending, clipped and not; the whole buffer's CRC, so
// a write outside the clip fails too.
TEST_F(KavCDrawSwImgTest, UntransformedImagesMatchPythonModel) {
    uint32_t st = 7135;
    // The background takes the first 1536 bytes of the stream and the source pixels the next 468.
    // Swapping these two lines would change both buffers and with them every checksum.
    const std::vector<uint8_t> dest = lcgBytes(24 * 16 * 4, &st);
    const std::vector<uint8_t> raw = lcgBytes(13 * 9 * 4, &st);
    std::vector<KavCGuiColor_t> src(13 * 9);
    for (size_t i = 0; i < src.size(); i++) {
        KavCGuiColor_t c;
        std::memcpy(&c, raw.data() + 4 * i, 4);
        // Random bytes rarely hit the special cases, so they are planted: alpha 0, alpha 255 and
        // pure green, the colour the keyed format hides. The green pixels keep their random alpha.
        // As a row has 13 pixels and the pattern repeats every 7, it shifts by one column from row
        // to row.
        if (i % 7 == 0) c.ch.alpha = 0;
        if (i % 7 == 1) c.ch.alpha = 255;
        if (i % 7 == 2) c.ch.blue = 0, c.ch.green = 255, c.ch.red = 0;
        src[i] = c;
    }
    // Areas include both end coordinates: 12 to 24 by 22 to 30 is exactly the 13 by 9 source. The
    // clip takes three columns off the left, one row off the top and two off the bottom, so the
    // source offset has to follow in both directions.
    const KavCGuiArea_t area{12, 22, 24, 30}, clipArea{15, 23, 30, 28};
    const auto cases = kavtest::oracleCases("gui_img_draw", 7, 200);
    int plain = 0;
    for (const auto &c : cases) {
        // The oracle file mixes two kinds of rows; this test takes the "plain" ones and the
        // resampling test the "pil" ones.
        if (c[0] != "plain") continue;
        plain++;
        const int cf = std::stoi(c[1]), opa = std::stoi(c[2]), ro = std::stoi(c[3]), mode = std::stoi(c[4]);
        SCOPED_TRACE("cf " + c[1] + " opa " + c[2] + " recolor " + c[3] + " mode " + c[4] + " clipped " + c[5]);
        Canvas cv(10, 20, 24, 16);
        // Every case starts again from the same background, so its checksum does not depend on the
        // cases before it.
        std::memcpy(cv.px.data(), dest.data(), dest.size());
        if (c[5] == "1") cv.clip = clipArea;
        KavCGuiDrawImgDsc_t d = imgDsc();
        d.opa = static_cast<KavCGuiOpa_t>(opa);
        d.recolor = col(0xFFE09030u);
        d.recolor_opa = static_cast<KavCGuiOpa_t>(ro);
        d.blend_mode = static_cast<KavCGuiBlendMode_t>(mode) & 0xFu;
        kav_draw_sw_img_decoded(cv.ctx(), &d, &area, reinterpret_cast<const uint8_t *>(src.data()),
                                static_cast<KavCGuiImgCf_t>(cf));
        EXPECT_EQ(cv.crc(), static_cast<uint32_t>(std::stoul(c[6], nullptr, 16)));
    }
    // Without the count, a file with no matching rows would pass, since the loop would check
    // nothing.
    EXPECT_EQ(plain, 288);
}

// The smooth picture the oracle script resamples.
uint32_t smooth(int x, int y) {
    // The sum stays between 0.5 and 254.5, so the conversion to unsigned never sees a negative
    // value and the result fits its byte when shifted into place. Blue is a ramp that wraps
    // instead: at x 39 it is 255 for y 20 and 2 for y 21.
    const auto r = static_cast<uint32_t>(127.5 + 127 * std::sin(x * 0.21 + y * 0.05));
    const auto g = static_cast<uint32_t>(127.5 + 127 * std::cos(y * 0.23 - x * 0.07));
    const auto b = static_cast<uint32_t>((x * 5 + y * 3) & 255);
    return 0xFF000000u | r << 16 | g << 8 | b;
}

// Draws the 40 by 30 picture with each oracle row's angle, zoom and pivot, as an opaque and as an
// alpha format. Agreement is judged by the mean channel difference, since two bilinear samplers
// may round differently; the largest difference is only printed.
TEST_F(KavCDrawSwImgTest, RotatedAndZoomedImagesFollowPilBilinear) {
    std::vector<KavCGuiColor_t> pic(40 * 30);
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 40; x++) pic[static_cast<size_t>(y * 40 + x)].full = smooth(x, y);
    const KavCGuiArea_t area{0, 0, 39, 29};
    int cases = 0;
    for (const auto &c : kavtest::oracleCases("gui_img_draw", 7, 200)) {
        if (c[0] != "pil") continue;
        cases++;
        SCOPED_TRACE("angle " + c[1] + " zoom " + c[2] + " pivot " + c[3] + "," + c[4]);
        const std::string want = kavtest::oracleBytes(c[5]), interior = kavtest::oracleBytes(c[6]);
        ASSERT_EQ(want.size(), 96u * 96u * 3u);
        Canvas cv(0, 0, 96, 96);
        for (auto &p : cv.px) p.full = 0xFF000000u;
        KavCGuiDrawImgDsc_t d = imgDsc();
        d.angle = static_cast<uint16_t>(std::stoi(c[1]));
        d.zoom = static_cast<uint16_t>(std::stoi(c[2]));
        d.pivot = {static_cast<KavCGuiCoord_t>(std::stoi(c[3])), static_cast<KavCGuiCoord_t>(std::stoi(c[4]))};
        for (const KavCGuiImgCf_t cf : {KAV_IMG_CF_COLOR, KAV_IMG_CF_COLOR_ALPHA}) {
            kav_draw_sw_img_decoded(cv.ctx(), &d, &area, reinterpret_cast<const uint8_t *>(pic.data()), cf);
            double sum = 0;
            int n = 0, worst = 0;
            for (size_t i = 0; i < cv.px.size(); i++) {
                // Only pixels the oracle marks as interior count. Along the outline the result
                // depends on how an edge is blended with the background, which this comparison
                // leaves out.
                if (interior[i] == 0) continue;
                const KavCGuiColor_t p = cv.px[i];
                const int got[3] = {p.ch.red, p.ch.green, p.ch.blue};
                for (int k = 0; k < 3; k++) {
                    // The oracle bytes arrive in a string, whose char may be signed. The cast
                    // restores the range 0 to 255; a byte of 200 could otherwise read as -56 and
                    // give a huge difference.
                    const int diff = std::abs(got[k] - static_cast<uint8_t>(want[i * 3 + static_cast<size_t>(k)]));
                    sum += diff;
                    worst = std::max(worst, diff);
                }
                n += 3;
            }
            // n counts channels, three a pixel, so this asks for more than 100 interior pixels. It
            // also keeps the division below from running on zero.
            ASSERT_GT(n, 300);
            EXPECT_LT(sum / n, 4.0) << "cf " << int(cf) << ", largest difference " << worst;
        }
    }
    EXPECT_EQ(cases, 6);
}

// The row kernels for rotated and zoomed 32-bit sources give the image
// transform's samples byte for byte.
TEST_F(KavCDrawSwImgTest, RowKernelsEqualTheImageTransform) {
    kavtest::Rng rng(1350);
    for (int iter = 0; iter < 120; iter++) {
        const int w = 1 + static_cast<int>(rng.below(30)), h = 1 + static_cast<int>(rng.below(30));
        std::vector<KavCGuiColor_t> pic(static_cast<size_t>(w * h));
        rng.fill(pic.data(), pic.size() * 4);
        for (auto &p : pic) {
            // Half the pixels stay random; the others become the key colour, fully transparent or
            // almost transparent, a sixth each on average, so that samples often mix them with
            // ordinary neighbours.
            const uint64_t r = rng.below(6);
            if (r == 0) p.full = 0xFF00FF00u;
            if (r == 1) p.ch.alpha = 0;
            if (r == 2) p.ch.alpha = 2;
        }
        const KavCGuiArea_t area{static_cast<KavCGuiCoord_t>(rng.below(20)), static_cast<KavCGuiCoord_t>(rng.below(20)),
                                 static_cast<KavCGuiCoord_t>(0), static_cast<KavCGuiCoord_t>(0)};
        KavCGuiArea_t a = area;
        // End coordinates are inclusive, hence the minus one: x1 5 with width 10 gives x2 14. The
        // area has to match the source size, as the pixel array holds exactly w times h entries.
        a.x2 = static_cast<KavCGuiCoord_t>(a.x1 + w - 1);
        a.y2 = static_cast<KavCGuiCoord_t>(a.y1 + h - 1);
        KavCGuiDrawImgDsc_t d = imgDsc();
        d.angle = static_cast<uint16_t>(rng.below(4) == 0 ? 0 : rng.below(3600));
        const uint16_t zooms[] = {256, 128, 200, 300, 512, 1000, 37};
        d.zoom = zooms[rng.below(7)];
        // Angle 0 with zoom 256 is the untransformed image, which would not exercise the kernels
        // under test, so that pair is turned slightly.
        if (d.angle == 0 && d.zoom == 256) d.angle = 7;
        d.pivot = {static_cast<KavCGuiCoord_t>(rng.below(static_cast<uint64_t>(w))),
                   static_cast<KavCGuiCoord_t>(rng.below(static_cast<uint64_t>(h)))};
        d.antialias = rng.below(2) != 0;
        d.opa = static_cast<KavCGuiOpa_t>(rng.below(2) ? 255 : 180);
        // Relies on the three colour formats having consecutive values, starting at
        // KAV_IMG_CF_COLOR.
        const KavCGuiImgCf_t cf = static_cast<KavCGuiImgCf_t>(KAV_IMG_CF_COLOR + rng.below(3));
        Canvas fast(0, 0, 64, 64), generic(0, 0, 64, 64);
        rng.fill(fast.px.data(), fast.px.size() * 4);
        generic.px = fast.px;
        kav_draw_sw_img_decoded(fast.ctx(), &d, &a, reinterpret_cast<const uint8_t *>(pic.data()), cf);
        _kav_draw_sw_img_force_generic_transform(true);
        kav_draw_sw_img_decoded(generic.ctx(), &d, &a, reinterpret_cast<const uint8_t *>(pic.data()), cf);
        // The switch takes no context, so it outlives this canvas. It is reset before the
        // assertion because a failing ASSERT leaves the function at once and would leave later
        // draws on the generic path.
        _kav_draw_sw_img_force_generic_transform(false);
        ASSERT_EQ(std::memcmp(fast.px.data(), generic.px.data(), fast.px.size() * 4), 0)
            << "iter " << iter << " cf " << int(cf) << " angle " << d.angle << " zoom " << d.zoom << " aa "
            << int(d.antialias);
    }
}

// A zoom of 0 has no inverse mapping from destination to source, so both the renderer and the
// sampler must return without output.
TEST_F(KavCDrawSwImgTest, ZoomZeroDrawsNothing) {
    std::vector<KavCGuiColor_t> pic(16, col(0xFF123456u));
    const KavCGuiArea_t area{2, 2, 5, 5};
    Canvas cv(0, 0, 10, 10);
    const uint32_t before = cv.crc();
    KavCGuiDrawImgDsc_t d = imgDsc();
    d.zoom = 0;
    kav_draw_sw_img_decoded(cv.ctx(), &d, &area, reinterpret_cast<const uint8_t *>(pic.data()), KAV_IMG_CF_COLOR);
    EXPECT_EQ(cv.crc(), before);
    std::vector<KavCGuiColor_t> cbuf(16);
    // The filler 77 shows whether the sampler wrote at all. Zoom 0 must leave the coverage alone,
    // unlike a position outside the source, which gets coverage 0.
    std::vector<KavCGuiOpa_t> abuf(16, 77);
    kav_draw_sw_transform(cv.ctx(), &area, pic.data(), 4, 4, 4, &d, KAV_IMG_CF_COLOR, cbuf.data(), abuf.data());
    EXPECT_EQ(abuf, std::vector<KavCGuiOpa_t>(16, 77));
}

// The opaque copy with alpha 255 in one pass equals the blend followed by
// the alpha fix-up (taken when the context's blend is not the basic one).
TEST_F(KavCDrawSwImgTest, OpaqueFastPathEqualsBlendThenAlphaFixUp) {
    kavtest::Rng rng(4135);
    std::vector<KavCGuiColor_t> pic(37 * 23);
    rng.fill(pic.data(), pic.size() * 4);
    // Static so that the lambda below can count without capturing; a lambda with a capture would
    // not convert to the plain function pointer stored in the context.
    static int wrapped = 0;
    for (int iter = 0; iter < 60; iter++) {
        const auto ax = static_cast<KavCGuiCoord_t>(rng.below(50)) , ay = static_cast<KavCGuiCoord_t>(rng.below(30));
        const KavCGuiArea_t area{ax, ay, static_cast<KavCGuiCoord_t>(ax + 36), static_cast<KavCGuiCoord_t>(ay + 22)};
        Canvas a(5, 3, 60, 40), b(5, 3, 60, 40);
        rng.fill(a.px.data(), a.px.size() * 4);
        b.px = a.px;
        // The clip's start and end are drawn independently, so some clips are empty, such as x 38
        // to 31, and some reach past the buffer, which covers x 5 to 64 and y 3 to 42.
        a.clip = b.clip = KavCGuiArea_t{static_cast<KavCGuiCoord_t>(rng.below(40)), static_cast<KavCGuiCoord_t>(rng.below(30)),
                                        static_cast<KavCGuiCoord_t>(30 + rng.below(40)),
                                        static_cast<KavCGuiCoord_t>(20 + rng.below(30))};
        // The wrapper only forwards to the basic blend, so the pixels cannot differ because of it.
        // What changes is the function pointer, which is enough to keep canvas b off the one-pass
        // copy.
        b.sw.blend = [](KavCGuiDrawCtx_t *ctx, const KavCGuiDrawSwBlendDsc_t *dsc) {
            wrapped++;
            kav_draw_sw_blend_basic(ctx, dsc);
        };
        KavCGuiDrawImgDsc_t d = imgDsc();
        d.opa = static_cast<KavCGuiOpa_t>(250 + rng.below(6));
        kav_draw_sw_img_decoded(a.ctx(), &d, &area, reinterpret_cast<const uint8_t *>(pic.data()), KAV_IMG_CF_COLOR);
        kav_draw_sw_img_decoded(b.ctx(), &d, &area, reinterpret_cast<const uint8_t *>(pic.data()), KAV_IMG_CF_COLOR);
        ASSERT_EQ(a.px.size(), b.px.size());
        ASSERT_EQ(std::memcmp(a.px.data(), b.px.data(), a.px.size() * 4), 0) << iter;
    }
    // Proves that canvas b really went through the wrapper; otherwise both canvases could have
    // taken the same path and agreed trivially.
    EXPECT_GT(wrapped, 0);
}

// A mask that cuts rows: the rows it keeps are drawn as without masks, the
// others untouched; every format.
TEST_F(KavCDrawSwImgTest, MaskedImagesKeepOnlyWhatTheMasksLeave) {
    kavtest::Rng rng(77);
    std::vector<KavCGuiColor_t> pic(20 * 12);
    rng.fill(pic.data(), pic.size() * 4);
    const KavCGuiArea_t area{3, 2, 22, 13};
    for (const KavCGuiImgCf_t cf : {KAV_IMG_CF_COLOR, KAV_IMG_CF_COLOR_ALPHA, KAV_IMG_CF_COLOR_KEYED}) {
        SCOPED_TRACE(int(cf));
        Canvas plain(0, 0, 30, 20), masked(0, 0, 30, 20);
        rng.fill(plain.px.data(), plain.px.size() * 4);
        masked.px = plain.px;
        // The untouched background is kept as the expected value for the rows the mask removes.
        const std::vector<KavCGuiColor_t> before = plain.px;
        KavCGuiDrawImgDsc_t d = imgDsc();
        d.opa = 200;
        kav_draw_sw_img_decoded(plain.ctx(), &d, &area, reinterpret_cast<const uint8_t *>(pic.data()), cf);
        KavCGuiDrawMaskLineParam_t line;
        kav_draw_mask_line_points_init(&line, 0, 8, 29, 8, KAV_DRAW_MASK_LINE_SIDE_BOTTOM);  // keeps rows 8 and below
        const int16_t id = kav_draw_mask_add(&line, nullptr);
        ASSERT_GE(id, 0);
        kav_draw_sw_img_decoded(masked.ctx(), &d, &area, reinterpret_cast<const uint8_t *>(pic.data()), cf);
        // The mask table is shared by later draws. Left registered, this mask would also cut the
        // next format's unmasked reference picture.
        kav_draw_mask_remove_id(id);
        for (int y = 0; y < 20; y++)
            for (int x = 0; x < 30; x++) {
                const size_t i = static_cast<size_t>(y * 30 + x);
                ASSERT_EQ(masked.px[i].full, (y >= 8 ? plain.px[i] : before[i]).full) << x << "," << y;
            }
    }
}

// The sampler's weights: a source position exactly between pixels takes
// nothing of the neighbour; one on a pixel's left edge takes 254 of the left
// neighbour; outside positions get coverage 0 and keep their colour.
TEST_F(KavCDrawSwImgTest, TransformSamplerWeights) {
    std::vector<KavCGuiColor_t> s(9);
    // Red rises by 20 a pixel and blue falls by 20, so each of the nine pixels has its own colour
    // and a wrong neighbour shows in the result.
    for (int i = 0; i < 9; i++) s[static_cast<size_t>(i)].full = 0xFF000000u | static_cast<uint32_t>(i * 20) << 16 | static_cast<uint32_t>(200 - i * 20);
    KavCGuiDrawImgDsc_t d = imgDsc();
    // Zoom 512, pivot 0: destination (1, 1) maps to (128, 128), the centre of
    // pixel (0, 0).
    d.zoom = 512;
    // Positions count in 1/256 of a pixel: 1 * 256 * 256 / 512 = 128.
    const KavCGuiArea_t row{1, 1, 1, 1};
    KavCGuiColor_t c = col(0x11111111u);
    KavCGuiOpa_t m = 0;
    kav_draw_sw_transform(nullptr, &row, s.data(), 3, 3, 3, &d, KAV_IMG_CF_COLOR, &c, &m);
    EXPECT_EQ(m, 255);
    EXPECT_EQ(c.full & 0xFFFFFFu, s[0].full & 0xFFFFFFu);  // weight 0 for both neighbours
    // Zoom 256, angle 0: positions at whole pixels, fraction 0.
    d.zoom = 256;
    // At zoom 256 the same destination maps to (256, 256), the left and top edge of source pixel
    // (1, 1). That is s[4], with s[3] to its left and s[1] above it.
    const KavCGuiArea_t one{1, 1, 1, 1};
    kav_draw_sw_transform(nullptr, &one, s.data(), 3, 3, 3, &d, KAV_IMG_CF_COLOR, &c, &m);
    const KavCGuiColor_t p = s[4], px = s[3], py = s[1];
    // Mixes the pixel with its left and its upper neighbour separately, then averages the two,
    // each division rounding down. For red, with pixel 80, left 60 and upper 20: mx is 15320 / 255
    // = 60, my is 5160 / 255 = 20, and the result is 10180 / 255 = 39.
    auto ch = [](uint32_t pc, uint32_t xc, uint32_t yc) {
        const uint32_t mx = (xc * 254 + pc * 1) / 255, my = (yc * 254 + pc * 1) / 255;
        return (mx * 127 + my * 128) / 255;
    };
    EXPECT_EQ(c.ch.red, ch(p.ch.red, px.ch.red, py.ch.red));
    EXPECT_EQ(c.ch.blue, ch(p.ch.blue, px.ch.blue, py.ch.blue));
    EXPECT_EQ(m, 255);
    // Outside the source: coverage 0, colour untouched.
    const KavCGuiArea_t out{5, 0, 6, 0};
    KavCGuiColor_t cs[2] = {col(0xABCDEF01u), col(0xABCDEF01u)};
    KavCGuiOpa_t ms[2] = {9, 9};
    kav_draw_sw_transform(nullptr, &out, s.data(), 3, 3, 3, &d, KAV_IMG_CF_COLOR, cs, ms);
    EXPECT_EQ(ms[0], 0);
    EXPECT_EQ(ms[1], 0);
    EXPECT_EQ(cs[0].full, 0xABCDEF01u);
    // Keyed sources: a key pixel in the footprint hides the sample.
    s[3].full = 0xFF00FF00u;
    kav_draw_sw_transform(nullptr, &one, s.data(), 3, 3, 3, &d, KAV_IMG_CF_COLOR_KEYED, &c, &m);
    EXPECT_EQ(m, 0);
    // Without antialiasing only the pixel itself is read, so the key colour in its left neighbour
    // no longer matters and the colour comes through unmixed.
    d.antialias = 0;
    kav_draw_sw_transform(nullptr, &one, s.data(), 3, 3, 3, &d, KAV_IMG_CF_COLOR_KEYED, &c, &m);
    EXPECT_EQ(m, 255);
    EXPECT_EQ(c.full, s[4].full);
}

// The front-end: an image in memory drawn whole, an alpha-only one line by
// line, both as the renderer draws the decoded pixels.
TEST_F(KavCDrawSwImgTest, FrontEndDrawsWholeAndLineByLine) {
    kavtest::Rng rng(31);
    KavCGuiImgDsc_t *whole = kav_img_buf_alloc(7, 5, KAV_IMG_CF_COLOR_ALPHA);
    KavCGuiImgDsc_t *alpha = kav_img_buf_alloc(7, 5, KAV_IMG_CF_ALPHA_4);
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(alpha, nullptr);
    // The descriptor exposes its data as const, but these buffers were allocated just above for
    // this test and may be written.
    rng.fill(const_cast<uint8_t *>(whole->data), whole->data_size);
    rng.fill(const_cast<uint8_t *>(alpha->data), alpha->data_size);
    const KavCGuiArea_t area{4, 3, 10, 7};
    KavCGuiDrawImgDsc_t d = imgDsc();
    d.recolor = col(0xFF3366CCu);
    {
        Canvas viaFront(0, 0, 16, 12), direct(0, 0, 16, 12);
        // The image spans columns 4 to 10, so this clip cuts off its last two.
        viaFront.clip = direct.clip = KavCGuiArea_t{0, 0, 8, 11};
        kav_draw_img(viaFront.ctx(), &d, &area, whole);
        kav_draw_sw_img_decoded(direct.ctx(), &d, &area, whole->data, KAV_IMG_CF_COLOR_ALPHA);
        EXPECT_EQ(viaFront.crc(), direct.crc());
        // Equality alone would also hold if neither call drew anything, so the picture must differ
        // from a fresh canvas too.
        EXPECT_NE(viaFront.crc(), Canvas(0, 0, 16, 12).crc());
    }
    {
        Canvas viaFront(0, 0, 16, 12), direct(0, 0, 16, 12);
        kav_draw_img(viaFront.ctx(), &d, &area, alpha);
        std::vector<KavCGuiColor_t> px(35);
        for (int y = 0; y < 5; y++)
            for (int x = 0; x < 7; x++) {
                // An alpha-only image has no colour of its own: the expected pixel takes the
                // recolour's channels and the image's alpha.
                KavCGuiColor_t c = d.recolor;
                c.ch.alpha = kav_img_buf_get_px_alpha(alpha, static_cast<KavCGuiCoord_t>(x), static_cast<KavCGuiCoord_t>(y));
                px[static_cast<size_t>(y * 7 + x)] = c;
            }
        kav_draw_sw_img_decoded(direct.ctx(), &d, &area, reinterpret_cast<const uint8_t *>(px.data()), KAV_IMG_CF_COLOR_ALPHA);
        EXPECT_EQ(viaFront.crc(), direct.crc());
    }
    // An area larger than the image draws the image's pixels only, never
    // reading past them (AddressSanitizer watches the data), whole, line by
    // line and rotated.
    const KavCGuiArea_t big{2, 2, 14, 11};
    for (const KavCGuiImgDsc_t *src : {static_cast<const KavCGuiImgDsc_t *>(whole), static_cast<const KavCGuiImgDsc_t *>(alpha)}) {
        Canvas cv(0, 0, 16, 12);
        const std::vector<KavCGuiColor_t> before = cv.px;
        kav_draw_img(cv.ctx(), &d, &big, src);
        for (int y = 0; y < 12; y++) {
            for (int x = 0; x < 16; x++) {
                const size_t i = static_cast<size_t>(y * 16 + x);
                // The 7 by 5 image placed at (2, 2) ends at column 8 and row 6, while the area
                // goes on to 14 and 11. Beyond the image the background must be unchanged.
                if (x > 8 || y > 6) {
                    ASSERT_EQ(cv.px[i].full, before[i].full) << x << "," << y;
                }
            }
        }
        // A copy is turned, so d stays unrotated for the second image.
        KavCGuiDrawImgDsc_t turned = d;
        turned.angle = 450;
        kav_draw_img(cv.ctx(), &turned, &big, src);
    }
    kav_img_buf_free(whole);
    kav_img_buf_free(alpha);
}

}  // namespace
