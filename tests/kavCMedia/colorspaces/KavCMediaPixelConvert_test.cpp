// tests/kavCMedia/colorspaces/KavCMediaPixelConvert_test.cpp
#include "kavCMedia/colorspaces/KavCMediaPixelConvert.h"

#include "KavTestSupport.h"
#include "KavPixelFormatNamed.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Checks conversion between RGBA and the other pixel layouts in both directions, first on raw
// planes and then through frames and image buffers. Raw-plane tests build padded storage with
// makePlanes, and copyRows lays model samples over the visible part, so random bytes remain in the
// padding and a converter that strays into it gives a visible mismatch. Frame tests fill 16-bit
// planes, let the converter reduce them to 8 bits and compare the outcome with worked values, an
// 8-bit twin or a model. In Planes, ptr and wptr point into the vectors of data, so resizing a
// vector would leave them dangling.
struct Planes {
    std::vector<uint8_t> data[3];
    const uint8_t *ptr[3] = {};
    uint8_t *wptr[3] = {};
    uint32_t stride[3] = {};
};

// Planes of a format with a little padding per row, filled at random.
Planes makePlanes(KavCMedia_PixelFormat_t f, uint32_t w, uint32_t h, std::mt19937 &rng) {
    Planes p;
    // pw counts bytes per row, not pixels, and ph counts rows; n is the number of planes in use.
    // The starting values describe a full-size plane of one byte per pixel, which is why GRAY8
    // changes nothing.
    uint32_t pw[3] = {w, 0, 0}, ph[3] = {h, 0, 0}, n = 1;
    switch (f) {
    case KAV_MEDIA_PIXEL_FORMAT_RGB24: pw[0] = 3 * w; break;
    case KAV_MEDIA_PIXEL_FORMAT_RGBA8888:
    case KAV_MEDIA_PIXEL_FORMAT_BGRA8888: pw[0] = 4 * w; break;
    case KAV_MEDIA_PIXEL_FORMAT_GRAY8: break;
    case KAV_MEDIA_PIXEL_FORMAT_NV12:
        n = 2;
        // Chroma is interleaved in pairs, and an odd width still needs a pair for its last column:
        // w = 5 gives 3 pairs, so 6 bytes.
        pw[1] = 2 * ((w + 1) / 2);
        ph[1] = (h + 1) / 2;
        break;
    case KAV_MEDIA_PIXEL_FORMAT_YUV422P:
        n = 3;
        // 4:2:2 halves chroma across but not down, so only the width is rounded up and halved.
        pw[1] = pw[2] = (w + 1) / 2;
        ph[1] = ph[2] = h;
        break;
    case KAV_MEDIA_PIXEL_FORMAT_YUV444P:
        n = 3;
        pw[1] = pw[2] = w;
        ph[1] = ph[2] = h;
        break;
    default:   // 4:2:0 planar
        n = 3;
        pw[1] = pw[2] = (w + 1) / 2;
        ph[1] = ph[2] = (h + 1) / 2;
        break;
    }
    for (uint32_t i = 0; i < n; ++i) {
        // The stride differs from the row length on purpose, so code that confuses the two lands
        // on wrong bytes: RGB24 at w = 5 has 15 bytes per row and a stride of 18.
        p.stride[i] = pw[i] + 3;
        p.data[i].resize(static_cast<size_t>(p.stride[i]) * ph[i]);
        for (uint8_t &b : p.data[i]) b = static_cast<uint8_t>(rng());
        // The pointers are taken after the resize. Planes beyond n keep null pointers, stride 0
        // and empty storage.
        p.ptr[i] = p.wptr[i] = p.data[i].data();
    }
    // Returning p keeps ptr and wptr valid, since a moved vector hands over its buffer. A copied
    // Planes would still point into the original's vectors.
    return p;
}

TEST(KavCMediaPixelConvert, KnownColours) {
    struct Case { const char *name; KavCMedia_YuvColorSpace_t cs; KavCMedia_YuvRange_t range; uint8_t y, cb, cr; uint8_t r, g, b; };
    // The rows cover both ends of the range and the clamping. For "709 full", red is 1.5748 * (255
    // - 128), which rounds to 200, while green comes out negative and has to stop at 0.
    const Case kCases[] = {
        {"601 limited black", KAV_MEDIA_YUV_COLOR_SPACE_BT601, KAV_MEDIA_YUV_RANGE_LIMITED, 16, 128, 128, 0, 0, 0},
        {"601 limited white", KAV_MEDIA_YUV_COLOR_SPACE_BT601, KAV_MEDIA_YUV_RANGE_LIMITED, 235, 128, 128, 255, 255, 255},
        {"601 limited red", KAV_MEDIA_YUV_COLOR_SPACE_BT601, KAV_MEDIA_YUV_RANGE_LIMITED, 81, 90, 240, 254, 0, 0},
        {"709 limited red", KAV_MEDIA_YUV_COLOR_SPACE_BT709, KAV_MEDIA_YUV_RANGE_LIMITED, 63, 102, 240, 255, 1, 0},
        {"601 full grey", KAV_MEDIA_YUV_COLOR_SPACE_BT601, KAV_MEDIA_YUV_RANGE_FULL, 128, 128, 128, 128, 128, 128},
        {"709 full", KAV_MEDIA_YUV_COLOR_SPACE_BT709, KAV_MEDIA_YUV_RANGE_FULL, 0, 0, 255, 200, 0, 0},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        // The bytes of the case itself act as three one-sample planes. In 4:4:4 a single pixel has
        // its own Cb and Cr, so no chroma addressing takes part in the result.
        const uint8_t *planes[3] = {&c.y, &c.cb, &c.cr};
        const uint32_t strides[3] = {1, 1, 1};
        uint8_t out[4];
        ASSERT_EQ(KavCMedia_PixelConvert_toRgbaWithColorSpace(KAV_MEDIA_PIXEL_FORMAT_YUV444P, 1, 1, planes, strides,
                                                              c.cs, c.range, out, 4), KAV_OK);
        EXPECT_EQ(out[0], c.r);
        EXPECT_EQ(out[1], c.g);
        EXPECT_EQ(out[2], c.b);
        // YUV has no alpha, so the output must be opaque.
        EXPECT_EQ(out[3], 255);
    }
}

TEST(KavCMediaPixelConvert, ChromaAddressingOfOddSizes) {
    // YUV420P 3 x 3: the last column reads chroma column 1, the last row chroma row 1.
    const auto one444 = [](uint8_t y, uint8_t cb, uint8_t cr, uint8_t out[4]) {
        // Converts one (Y, Cb, Cr) triple by itself as the reference. Expected pixels thus follow
        // the converter's default space and range, and this test depends only on which chroma
        // sample was picked.
        const uint8_t *p[3] = {&y, &cb, &cr};
        const uint32_t s[3] = {1, 1, 1};
        ASSERT_EQ(KavCMedia_PixelConvert_toRgba(KAV_MEDIA_PIXEL_FORMAT_YUV444P, 1, 1, p, s, out, 4), KAV_OK);
    };
    const uint8_t yp[9] = {128, 128, 128, 128, 128, 128, 128, 128, 128};
    const uint8_t cb[4] = {128, 128, 128, 128};
    // Luma and Cb are constant, so a pixel's colour reveals which Cr it read. The 3 x 3 picture
    // needs 2 x 2 chroma samples: 128 and 200 in row 0, 100 and 250 in row 1.
    const uint8_t cr[4] = {128, 200, 100, 250};
    const uint8_t *planes[3] = {yp, cb, cr};
    const uint32_t strides[3] = {3, 2, 2};
    uint8_t out[36];
    ASSERT_EQ(KavCMedia_PixelConvert_toRgba(KAV_MEDIA_PIXEL_FORMAT_YUV420P, 3, 3, planes, strides, out, 12), KAV_OK);
    struct Probe { uint32_t x, y; uint8_t cr; };
    // The chroma index is (x / 2, y / 2): pixel (1, 1) still reads sample (0, 0) = 128, (2, 0)
    // reads 200, (0, 2) reads 100 and (2, 2) reads 250.
    for (const Probe &p : {Probe{0, 0, 128}, Probe{1, 1, 128}, Probe{2, 0, 200}, Probe{0, 2, 100}, Probe{2, 2, 250}}) {
        uint8_t expect[4];
        one444(128, 128, p.cr, expect);
        EXPECT_EQ(0, std::memcmp(&out[(p.y * 3 + p.x) * 4], expect, 4)) << p.x << "," << p.y;
    }
    // NV12: pixel x = 5 reads bytes 4 and 5 of its chroma row.
    const uint8_t ny[6] = {128, 128, 128, 128, 128, 128};
    // Three Cb, Cr pairs for six pixels: two neutral ones, then (60, 250) for pixels 4 and 5.
    const uint8_t uv[6] = {128, 128, 128, 128, 60, 250};
    const uint8_t *np[2] = {ny, uv};
    const uint32_t ns[2] = {6, 6};
    uint8_t o6[24];
    ASSERT_EQ(KavCMedia_PixelConvert_toRgba(KAV_MEDIA_PIXEL_FORMAT_NV12, 6, 1, np, ns, o6, 24), KAV_OK);
    const uint8_t yy = 128, cbv = 60, crv = 250;
    const uint8_t *sp[3] = {&yy, &cbv, &crv};
    const uint32_t ss[3] = {1, 1, 1};
    uint8_t one[4];
    ASSERT_EQ(KavCMedia_PixelConvert_toRgba(KAV_MEDIA_PIXEL_FORMAT_YUV444P, 1, 1, sp, ss, one, 4), KAV_OK);
    // Pixels 5 and 4, at bytes 20 and 16, share the last pair and must both match the reference.
    // Pixel 3, at byte 12, uses the neutral pair before it and must differ, which catches an index
    // that runs one pair ahead.
    EXPECT_EQ(0, std::memcmp(o6 + 20, one, 4));
    EXPECT_EQ(0, std::memcmp(o6 + 16, one, 4));
    EXPECT_NE(0, std::memcmp(o6 + 12, one, 4));
}

TEST(KavCMediaPixelConvert, ArgumentChecks) {
    uint8_t px[64] = {};
    // Every plane, and the output too, is the same small buffer, because these checks look at the
    // returned status and not at pixels.
    const uint8_t *planes[3] = {px, px, px};
    uint8_t *wplanes[3] = {px, px, px};
    const uint32_t strides[3] = {16, 16, 16};
    const auto to = [&](KavCMedia_PixelFormat_t f, uint32_t w, uint32_t outStride, uint32_t cs, uint32_t range) {
        return KavCMedia_PixelConvert_toRgbaWithColorSpace(f, w, 1, planes, strides, static_cast<KavCMedia_YuvColorSpace_t>(cs),
                                                           static_cast<KavCMedia_YuvRange_t>(range), px, outStride);
    };
    // Four pixels need exactly 16 output bytes: 16 is the smallest stride accepted, and 15 must be
    // refused.
    EXPECT_EQ(to(KAV_MEDIA_PIXEL_FORMAT_GRAY8, 4, 16, 0, 0), KAV_OK);
    EXPECT_EQ(to(KAV_MEDIA_PIXEL_FORMAT_GRAY8, 4, 15, 0, 0), KAV_PARAM_ERR);
    // The colour space and the range are validated even for GRAY8, a format without chroma.
    EXPECT_EQ(to(KAV_MEDIA_PIXEL_FORMAT_GRAY8, 4, 16, 2, 0), KAV_PARAM_ERR);
    EXPECT_EQ(to(KAV_MEDIA_PIXEL_FORMAT_GRAY8, 4, 16, 0, 2), KAV_PARAM_ERR);
    EXPECT_EQ(to(KAV_MEDIA_PIXEL_FORMAT_UNKNOWN, 4, 16, 0, 0), KAV_PARAM_ERR);
    // Raw-plane conversion refuses 16-bit samples; deep pictures go through the frame functions,
    // which reduce them first.
    EXPECT_EQ(to(KAV_MEDIA_PIXEL_FORMAT_GRAY16, 4, 16, 0, 0), KAV_PARAM_ERR);
    // width * 4 wraps to 4 in 32 bits; the stride test must not be fooled.
    EXPECT_EQ(to(KAV_MEDIA_PIXEL_FORMAT_GRAY8, 0x40000001u, 4, 0, 0), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_PixelConvert_toRgba(KAV_MEDIA_PIXEL_FORMAT_GRAY8, 4, 1, nullptr, strides, px, 16), KAV_PARAM_ERR);
    // A zero width is an argument error, not an empty conversion that succeeds.
    EXPECT_EQ(KavCMedia_PixelConvert_toRgba(KAV_MEDIA_PIXEL_FORMAT_GRAY8, 0, 1, planes, strides, px, 16), KAV_PARAM_ERR);
    // The opposite direction keeps the same rules, this time for the stride of the RGBA source: 16
    // bytes suffice for 4 pixels, 15 do not, and a width whose byte count wraps to 4 is refused as
    // well.
    EXPECT_EQ(KavCMedia_PixelConvert_fromRgba(4, 1, px, 16, KAV_MEDIA_PIXEL_FORMAT_GRAY8, wplanes, strides), KAV_OK);
    EXPECT_EQ(KavCMedia_PixelConvert_fromRgba(4, 1, px, 15, KAV_MEDIA_PIXEL_FORMAT_GRAY8, wplanes, strides), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_PixelConvert_fromRgba(0x40000001u, 1, px, 4, KAV_MEDIA_PIXEL_FORMAT_GRAY8, wplanes, strides), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_PixelConvert_fromRgba(4, 1, px, 16, KAV_MEDIA_PIXEL_FORMAT_YUV420P16, wplanes, strides), KAV_PARAM_ERR);
}

TEST(KavCMediaPixelConvert, RgbFamilyRoundTrips) {
    std::mt19937 rng(4);
    const uint32_t w = 5, h = 3;
    Planes rgba = makePlanes(KAV_MEDIA_PIXEL_FORMAT_RGBA8888, w, h, rng);
    for (KavCMedia_PixelFormat_t f : {KAV_MEDIA_PIXEL_FORMAT_RGB24, KAV_MEDIA_PIXEL_FORMAT_RGBA8888, KAV_MEDIA_PIXEL_FORMAT_BGRA8888}) {
        // The destination starts with random bytes, so a byte that fromRgba forgets to write is
        // likely to show up as a mismatch after the way back.
        Planes dst = makePlanes(f, w, h, rng);
        ASSERT_EQ(KavCMedia_PixelConvert_fromRgba(w, h, rgba.ptr[0], rgba.stride[0], f, dst.wptr, dst.stride), KAV_OK);
        std::vector<uint8_t> back(w * h * 4);
        ASSERT_EQ(KavCMedia_PixelConvert_toRgba(f, w, h, dst.ptr, dst.stride, back.data(), w * 4), KAV_OK);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                for (uint32_t c = 0; c < 4; ++c) {
                    // The source is padded to 23 bytes per row while back is tight at 20, so the
                    // same pixel has two offsets: (1, 2) starts at 2 * 23 + 4 = 50 here and at (2
                    // * 5 + 1) * 4 = 44 in back.
                    const uint8_t orig = rgba.data[0][y * rgba.stride[0] + 4 * x + c];
                    const uint8_t got = back[(y * w + x) * 4 + c];
                    // RGB24 stores no alpha, so the random source alpha is lost and 255 must come
                    // back; the two four-byte formats have to preserve it.
                    EXPECT_EQ(got, (c == 3 && f == KAV_MEDIA_PIXEL_FORMAT_RGB24) ? 255 : orig) << f;
                }
    }
}

TEST(KavCMediaPixelConvert, OnlyTheTopLeftPixelReachesSubsampledChroma) {
    // The pixels are red, blue, green and black. An average over the block would give chroma far
    // from that of red alone, so averaging cannot pass unnoticed.
    const uint8_t rgba[16] = {255, 0, 0, 255, 0, 0, 255, 255, 0, 255, 0, 255, 0, 0, 0, 255};
    uint8_t y[4], cb[1], cr[1];
    uint8_t *planes[3] = {y, cb, cr};
    const uint32_t strides[3] = {2, 1, 1};
    ASSERT_EQ(KavCMedia_PixelConvert_fromRgba(2, 2, rgba, 8, KAV_MEDIA_PIXEL_FORMAT_YUV420P, planes, strides), KAV_OK);
    // The same first pixel converted alone in 4:4:4, where nothing is subsampled, gives the chroma
    // that the 2 x 2 block must carry.
    uint8_t y1[1], cb1[1], cr1[1];
    uint8_t *p1[3] = {y1, cb1, cr1};
    const uint32_t s1[3] = {1, 1, 1};
    ASSERT_EQ(KavCMedia_PixelConvert_fromRgba(1, 1, rgba, 4, KAV_MEDIA_PIXEL_FORMAT_YUV444P, p1, s1), KAV_OK);
    EXPECT_EQ(cb[0], cb1[0]);
    EXPECT_EQ(cr[0], cr1[0]);
    EXPECT_EQ(y[0], y1[0]);
}

using kavpixtest::formatNamed;

// Copies tight rows of a plane into padded rows.
void copyRows(const std::string &tight, uint8_t *dst, size_t stride, size_t height) {
    const size_t row = height == 0 ? 0 : tight.size() / height;
    // A failing ASSERT leaves only this helper, not the calling test; the test is still marked as
    // failed but runs on with the planes it has.
    ASSERT_EQ(row * height, tight.size());
    // A row longer than the stride would spill into the next row, and on the last row past the end
    // of the plane.
    ASSERT_LE(row, stride);
    for (size_t r = 0; r < height; ++r) std::memcpy(dst + r * stride, tight.data() + r * row, row);
}

// python3 holds the model (made at build time over its own pictures): the
// written rule with the coefficient table (exact), and the colour matrices
// from their Kr/Kb definitions (within 2 levels), which catches a mistyped
// coefficient that the exact model would copy.
TEST(KavCMediaPixelConvert, EveryYuvFormatAgreesWithAPythonModel) {
    std::mt19937 rng(5);
    // Fields 0 to 4 are format, space, range, width and height; 5 to 7 hold the planes, 8 the
    // exact RGBA and 9 the RGB computed from the matrix definition.
    for (const auto &c : kavtest::oracleCases("pixel_yuv_to_rgba", 10, 60)) {
        const KavCMedia_PixelFormat_t f = formatNamed(c[0]);
        const uint32_t cs = static_cast<uint32_t>(std::stoul(c[1])), range = static_cast<uint32_t>(std::stoul(c[2]));
        const uint32_t w = static_cast<uint32_t>(std::stoul(c[3])), h = static_cast<uint32_t>(std::stoul(c[4]));
        SCOPED_TRACE(c[0] + " " + c[1] + " " + c[2] + " " + c[3] + "x" + c[4]);
        Planes p = makePlanes(f, w, h, rng);
        // Only 4:4:4 and 4:2:2 keep full chroma height. The other formats, NV12 included, round
        // up: h = 3 has 2 chroma rows.
        const uint32_t chromaRows = f == KAV_MEDIA_PIXEL_FORMAT_YUV444P || f == KAV_MEDIA_PIXEL_FORMAT_YUV422P ? h : (h + 1) / 2;
        for (uint32_t pl = 0; pl < 3; ++pl) {
            const std::string tight = kavtest::oracleBytes(c[5 + pl]);
            // A format with fewer than three planes leaves the field empty. Its Planes entry then
            // has no storage and stride 0, so there is nothing to copy into.
            if (tight.empty()) continue;
            copyRows(tight, p.data[pl].data(), p.stride[pl], pl == 0 ? h : chromaRows);
        }
        std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
        ASSERT_EQ(KavCMedia_PixelConvert_toRgbaWithColorSpace(f, w, h, p.ptr, p.stride, static_cast<KavCMedia_YuvColorSpace_t>(cs),
                                                              static_cast<KavCMedia_YuvRange_t>(range), out.data(), w * 4), KAV_OK);
        EXPECT_EQ(kavtest::hexOf(out.data(), out.size()), c[8]);
        // The definition holds three bytes per pixel and the output four, hence the indices 3 * i
        // and 4 * i below. Its bytes pass through uint8_t before the subtraction because char may
        // be signed: 200 would otherwise count as -56.
        const std::string definition = kavtest::oracleBytes(c[9]);
        ASSERT_EQ(definition.size(), static_cast<size_t>(w) * h * 3);
        for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i)
            for (size_t k = 0; k < 3; ++k)
                EXPECT_LE(std::abs(int(out[4 * i + k]) - int(static_cast<uint8_t>(definition[3 * i + k]))), 2)
                    << "pixel " << i << " channel " << k;
    }
    // And back: RGBA to YUV444P for both spaces and ranges.
    for (const auto &c : kavtest::oracleCases("pixel_rgba_to_yuv", 8, 4)) {
        // These records have no format field, so space and range come first, the RGBA source is
        // field 4 and the expected planes are 5 to 7.
        const uint32_t cs = static_cast<uint32_t>(std::stoul(c[0])), range = static_cast<uint32_t>(std::stoul(c[1]));
        const uint32_t w = static_cast<uint32_t>(std::stoul(c[2])), h = static_cast<uint32_t>(std::stoul(c[3]));
        SCOPED_TRACE("from " + c[0] + " " + c[1]);
        Planes src = makePlanes(KAV_MEDIA_PIXEL_FORMAT_RGBA8888, w, h, rng);
        Planes dst = makePlanes(KAV_MEDIA_PIXEL_FORMAT_YUV444P, w, h, rng);
        copyRows(kavtest::oracleBytes(c[4]), src.data[0].data(), src.stride[0], h);
        ASSERT_EQ(KavCMedia_PixelConvert_fromRgbaWithColorSpace(w, h, src.ptr[0], src.stride[0], KAV_MEDIA_PIXEL_FORMAT_YUV444P,
                                                                static_cast<KavCMedia_YuvColorSpace_t>(cs),
                                                                static_cast<KavCMedia_YuvRange_t>(range), dst.wptr, dst.stride), KAV_OK);
        for (uint32_t pl = 0; pl < 3; ++pl) {
            // The rows are gathered without their padding, which still holds random bytes and
            // would spoil the comparison. In 4:4:4 all three planes are w bytes wide, so one
            // length serves them all.
            std::string tight;
            for (uint32_t y = 0; y < h; ++y)
                tight.append(reinterpret_cast<const char *>(&dst.data[pl][y * dst.stride[pl]]), w);
            EXPECT_EQ(kavtest::hexOf(tight), c[5 + pl]) << "plane " << pl;
        }
    }
}

TEST(KavCMediaPixelConvert, FramesReduceSixteenBitsAndRefuseAudio) {
    struct Case { KavCMedia_PixelFormat_t f; uint32_t depth; uint16_t sample; uint8_t expect; };
    // The expected value is the sample plus half a step, shifted down to 8 bits and clamped. Depth
    // 10: (2 + 2) >> 2 = 1. Depth 9: (300 + 1) >> 1 = 150. Full-scale samples round up to 256 and
    // need the clamp, as in (4095 + 8) >> 4 at depth 12.
    const Case kCases[] = {
        {KAV_MEDIA_PIXEL_FORMAT_GRAY16, 10, 1023, 255},
        {KAV_MEDIA_PIXEL_FORMAT_GRAY16, 10, 2, 1},
        {KAV_MEDIA_PIXEL_FORMAT_GRAY16, 12, 4095, 255},
        {KAV_MEDIA_PIXEL_FORMAT_YUV420P16, 16, 65535, 255},
        {KAV_MEDIA_PIXEL_FORMAT_YUV444P16, 9, 300, 150},
    };
    for (const Case &c : kCases) {
        KavCMedia_ImageFrame_t *frame = nullptr;
        ASSERT_EQ(KavCMedia_ImageFrame_createVideo(3, 2, c.f, &frame), KAV_OK);
        ASSERT_EQ(KavCMedia_ImageFrame_setBitDepth(frame, c.depth), KAV_OK);
        const KavCMedia_VideoPayload_t &v = frame->payload.video;
        for (uint32_t p = 0; p < v.planeCount; ++p)
            for (uint32_t r = 0; r < v.planes[p].height; ++r)
                for (uint32_t i = 0; i < v.planes[p].stride / 2; ++i) {
                    // Chroma gets the middle of the depth's range, which reduces to a neutral 128:
                    // at depth 9 it is 256, and (256 + 1) >> 1 = 128. GRAY16 has no such planes.
                    const uint16_t s = p == 0 ? c.sample : static_cast<uint16_t>(1u << (c.depth - 1));
                    std::memcpy(v.planes[p].data + r * v.planes[p].stride + 2 * i, &s, 2);
                }
        // Looking at the reduced planes first separates a wrong reduction from a wrong colour
        // conversion in the check of the image buffer that follows.
        KavCMedia_FramePlanes8 p8;
        ASSERT_EQ(KavCMedia_PixelConvert_framePlanes8(frame, &p8), KAV_OK);
        EXPECT_EQ(p8.planes[0][0], c.expect) << c.f << " depth " << c.depth;
        KavCMedia_ImageBuffer_t *buf = nullptr;
        ASSERT_EQ(KavCMedia_PixelConvert_frameToImageBufferWithColorSpace(frame, KAV_MEDIA_YUV_COLOR_SPACE_BT601,
                                                                          KAV_MEDIA_YUV_RANGE_FULL, &buf), KAV_OK);
        ASSERT_NE(buf, nullptr);
        EXPECT_EQ(buf->width, 3u);
        EXPECT_EQ(buf->data[0], c.expect);   // grey or neutral chroma: R = Y in full range
        KavCMedia_ImageBuffer_destroy(&buf);
        KavCMedia_ImageFrame_release(&frame);
    }
    KavCMedia_ImageFrame_t *audio = nullptr;
    ASSERT_EQ(KavCMedia_ImageFrame_createAudio(static_cast<KavCMedia_AudioSampleFormat_t>(1), 48000, 2, 16, &audio), KAV_OK);
    KavCMedia_ImageBuffer_t *none = nullptr;
    EXPECT_EQ(KavCMedia_PixelConvert_frameToImageBuffer(audio, &none), KAV_UNSUPPORTED);
    // A refused frame must leave the caller's null pointer alone, so there is no buffer to
    // destroy.
    EXPECT_EQ(none, nullptr);
    KavCMedia_ImageFrame_release(&audio);
    EXPECT_EQ(KavCMedia_PixelConvert_frameToImageBuffer(nullptr, &none), KAV_PARAM_ERR);
}

// A deep picture of odd size: every sample reduced by the rounding shift,
// then converted exactly as its 8-bit twin would be.
TEST(KavCMediaPixelConvert, DeepOddSizedFramesGoThroughTheReduction) {
    std::mt19937 rng(8);
    struct Case { KavCMedia_PixelFormat_t deep, shallow; uint32_t depth; };
    for (const Case &c : {Case{KAV_MEDIA_PIXEL_FORMAT_YUV420P16, KAV_MEDIA_PIXEL_FORMAT_YUV420P, 10},
                          Case{KAV_MEDIA_PIXEL_FORMAT_YUV422P16, KAV_MEDIA_PIXEL_FORMAT_YUV422P, 12},
                          Case{KAV_MEDIA_PIXEL_FORMAT_YUV444P16, KAV_MEDIA_PIXEL_FORMAT_YUV444P, 14},
                          Case{KAV_MEDIA_PIXEL_FORMAT_GRAY16, KAV_MEDIA_PIXEL_FORMAT_GRAY8, 9}}) {
        KavCMedia_ImageFrame_t *frame = nullptr;
        ASSERT_EQ(KavCMedia_ImageFrame_createVideo(5, 3, c.deep, &frame), KAV_OK);
        ASSERT_EQ(KavCMedia_ImageFrame_setBitDepth(frame, c.depth), KAV_OK);
        const KavCMedia_VideoPayload_t &v = frame->payload.video;
        std::vector<uint8_t> reduced[3];
        const uint8_t *planes[3] = {};
        uint32_t strides[3] = {};
        for (uint32_t p = 0; p < v.planeCount; ++p) {
            // Frame strides count bytes and a deep sample takes two. The padding samples are
            // reduced as well, which makes n both the sample count and the byte stride of the
            // 8-bit twin.
            const uint32_t n = v.planes[p].stride / 2;
            reduced[p].resize(static_cast<size_t>(n) * v.planes[p].height);
            for (uint32_t r = 0; r < v.planes[p].height; ++r)
                for (uint32_t i = 0; i < n; ++i) {
                    // The remainder keeps the sample within its depth, below 1024 at depth 10.
                    const uint16_t s = static_cast<uint16_t>(rng() % (1u << c.depth));
                    std::memcpy(v.planes[p].data + r * v.planes[p].stride + 2 * i, &s, 2);
                    // Half of the divisor is added before the shift. At depth 10, 1021 gives 1023
                    // >> 2 = 255 but 1022 gives 1024 >> 2 = 256, which the next line clamps; a
                    // plain cast would turn it into 0. The formula needs a depth of at least 9, or
                    // the shift count wraps.
                    const uint32_t e = (s + (1u << (c.depth - 9))) >> (c.depth - 8);
                    reduced[p][r * n + i] = static_cast<uint8_t>(e > 255 ? 255 : e);
                }
            planes[p] = reduced[p].data();
            strides[p] = n;
        }
        std::vector<uint8_t> expect(5 * 3 * 4);
        // The twin must use the same space and range as the frame conversion below, since any
        // difference there would look like a reduction error.
        ASSERT_EQ(KavCMedia_PixelConvert_toRgbaWithColorSpace(c.shallow, 5, 3, planes, strides, KAV_MEDIA_YUV_COLOR_SPACE_BT709,
                                                              KAV_MEDIA_YUV_RANGE_LIMITED, expect.data(), 20), KAV_OK);
        KavCMedia_ImageBuffer_t *buf = nullptr;
        ASSERT_EQ(KavCMedia_PixelConvert_frameToImageBufferWithColorSpace(frame, KAV_MEDIA_YUV_COLOR_SPACE_BT709,
                                                                          KAV_MEDIA_YUV_RANGE_LIMITED, &buf), KAV_OK);
        // The comparison covers 60 bytes in one go, so it also requires the image buffer's rows to
        // be packed at 20 bytes each.
        EXPECT_EQ(0, std::memcmp(buf->data, expect.data(), expect.size())) << c.deep;
        KavCMedia_ImageBuffer_destroy(&buf);
        KavCMedia_ImageFrame_release(&frame);
    }
}

// Frames of every depth from 9 to 14 bits, every chroma format (grey 4:0:0,
// 4:2:0, 4:2:2, 4:4:4), both colour spaces and ranges and odd sizes, against
// a python model (made at build time) that reduces each sample and converts
// the pixel by itself.
TEST(KavCMediaPixelConvert, DeepFramesOfEveryDepthAndChromaFormatAgreeWithAPythonModel) {
    for (const auto &c : kavtest::oracleCases("pixel_deep", 10, 288)) {
        const KavCMedia_PixelFormat_t f = formatNamed(c[0]);
        const uint32_t depth = static_cast<uint32_t>(std::stoul(c[1]));
        const uint32_t cs = static_cast<uint32_t>(std::stoul(c[2])), range = static_cast<uint32_t>(std::stoul(c[3]));
        const uint32_t w = static_cast<uint32_t>(std::stoul(c[4])), h = static_cast<uint32_t>(std::stoul(c[5]));
        SCOPED_TRACE(c[0] + " depth " + c[1] + " " + c[2] + " " + c[3] + " " + c[4] + "x" + c[5]);
        KavCMedia_ImageFrame_t *frame = nullptr;
        ASSERT_EQ(KavCMedia_ImageFrame_createVideo(w, h, f, &frame), KAV_OK);
        ASSERT_EQ(KavCMedia_ImageFrame_setBitDepth(frame, depth), KAV_OK);
        const KavCMedia_VideoPayload_t &v = frame->payload.video;
        for (uint32_t p = 0; p < v.planeCount; ++p) {
            // The padding holds samples near the top too, which the converter must not show.
            for (uint32_t r = 0; r < v.planes[p].height; ++r)
                for (uint32_t i = 0; i < v.planes[p].stride / 2; ++i) {
                    // The top sample has every bit of the depth set, 511 at depth 9. The whole
                    // stride is filled before the model's rows are copied; in the reverse order
                    // the fill would wipe out the picture.
                    const uint16_t top = static_cast<uint16_t>((1u << depth) - 1);
                    std::memcpy(v.planes[p].data + r * v.planes[p].stride + 2 * i, &top, 2);
                }
            const std::string tight = kavtest::oracleBytes(c[6 + p]);
            // copyRows accepts an empty string, as zero bytes divide evenly into any number of
            // rows. The plane would then keep its top values, so a missing field is caught here.
            ASSERT_FALSE(tight.empty()) << "plane " << p;
            copyRows(tight, v.planes[p].data, v.planes[p].stride, v.planes[p].height);
        }
        KavCMedia_ImageBuffer_t *buf = nullptr;
        ASSERT_EQ(KavCMedia_PixelConvert_frameToImageBufferWithColorSpace(frame, static_cast<KavCMedia_YuvColorSpace_t>(cs),
                                                                          static_cast<KavCMedia_YuvRange_t>(range), &buf), KAV_OK);
        ASSERT_NE(buf, nullptr);
        EXPECT_EQ(kavtest::hexOf(buf->data, static_cast<size_t>(w) * h * 4), c[9]);
        KavCMedia_ImageBuffer_destroy(&buf);
        KavCMedia_ImageFrame_release(&frame);
    }
}

TEST(KavCMediaPixelConvert, ImageBufferToFrameAndBack) {
    KavCMedia_ImageBuffer_t *buf = KavCMedia_ImageBuffer_create(4, 2);
    ASSERT_NE(buf, nullptr);
    for (uint32_t i = 0; i < 8; ++i) {
        // Both ramps stay within a byte over the 8 pixels: red climbs from 0 to 210 and green
        // falls from 200 to 60. They differ at each pixel, so swapped channels or pixels show up.
        // Alpha is 255 because RGB24 cannot carry any other value back.
        buf->data[4 * i] = static_cast<uint8_t>(30 * i);
        buf->data[4 * i + 1] = static_cast<uint8_t>(200 - 20 * i);
        buf->data[4 * i + 2] = 77;
        buf->data[4 * i + 3] = 255;
    }
    for (KavCMedia_PixelFormat_t f : {KAV_MEDIA_PIXEL_FORMAT_RGBA8888, KAV_MEDIA_PIXEL_FORMAT_BGRA8888, KAV_MEDIA_PIXEL_FORMAT_RGB24}) {
        KavCMedia_ImageFrame_t *frame = nullptr;
        ASSERT_EQ(KavCMedia_PixelConvert_imageBufferToFrame(buf, f, &frame), KAV_OK);
        KavCMedia_ImageBuffer_t *back = nullptr;
        ASSERT_EQ(KavCMedia_PixelConvert_frameToImageBuffer(frame, &back), KAV_OK);
        // 4 x 2 pixels of 4 bytes are 32. None of the three formats subsamples or changes colour
        // space, so the match has to be exact.
        EXPECT_EQ(0, std::memcmp(back->data, buf->data, 32)) << f;
        KavCMedia_ImageBuffer_destroy(&back);
        KavCMedia_ImageFrame_release(&frame);
    }
    KavCMedia_ImageFrame_t *frame = nullptr;
    EXPECT_EQ(KavCMedia_PixelConvert_imageBufferToFrame(buf, KAV_MEDIA_PIXEL_FORMAT_GRAY16, &frame), KAV_PARAM_ERR);
    // After a refused format there must be no half-built frame left in the output, as nothing here
    // would release it.
    EXPECT_EQ(frame, nullptr);
    EXPECT_EQ(KavCMedia_PixelConvert_imageBufferToFrame(nullptr, KAV_MEDIA_PIXEL_FORMAT_GRAY8, &frame), KAV_PARAM_ERR);
    KavCMedia_ImageBuffer_destroy(&buf);
}

}  // namespace
