// tests/kavCMedia/colorspaces/KavCMediaPixelConvertVision_test.cpp
// Frames to vision images: every 8-bit and deep layout against the python
// models of the pixel conversion (made at build time), in B, G, R order;
// audio, arguments and allocation failures.
#include "kavCMedia/colorspaces/KavCMediaPixelConvert.h"
#include "kavCMedia/image/vision/KavCVisionImage.h"

#include "KavTestSupport.h"
#include "KavPixelFormatNamed.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using kavpixtest::formatNamed;

// The frame's planes filled from the oracle's tight rows.
KavCMedia_ImageFrame_t *frameOf(const std::vector<std::string> &c, size_t firstPlane, uint32_t w, uint32_t h,
                                uint32_t depth) {
    KavCMedia_ImageFrame_t *frame = nullptr;
    // gtest's fatal ASSERT macros need a void function, so creation is checked with EXPECT and the
    // null test below ends the helper; callers then assert on the returned pointer.
    EXPECT_EQ(KavCMedia_ImageFrame_createVideo(w, h, formatNamed(c[0]), &frame), KAV_OK);
    if (frame == nullptr) return nullptr;
    if (depth > 8) {
        EXPECT_EQ(KavCMedia_ImageFrame_setBitDepth(frame, depth), KAV_OK);
    }
    const KavCMedia_VideoPayload_t &v = frame->payload.video;
    for (uint32_t p = 0; p < v.planeCount; ++p) {
        const std::string tight = kavtest::oracleBytes(c[firstPlane + p]);
        // The row length is derived from the oracle's bytes: a 5 x 3 picture in 8-bit 4:2:0 has 6
        // bytes per chroma plane over 2 rows, so 3 per row. Deep planes need no special case,
        // because their two-byte samples simply make the row twice as long. The zero test avoids a
        // division by zero.
        const size_t rows = v.planes[p].height, row = rows == 0 ? 0 : tight.size() / rows;
        // Integer division would hide a leftover: 7 bytes over 2 rows give 3 per row, and 3 * 2 is
        // not 7.
        EXPECT_EQ(row * rows, tight.size()) << "plane " << p;
        // Frame rows lie a stride apart while the oracle's rows are adjacent, so one copy of the
        // whole plane would shift every row after the first whenever the stride is wider.
        for (size_t r = 0; r < rows; ++r) std::memcpy(v.planes[p].data + r * v.planes[p].stride, tight.data() + r * row, row);
    }
    // The caller owns the frame and has to release it.
    return frame;
}

// What the vision image must hold: the model's RGBA as B, G, R.
std::string bgrOf(const std::string &rgbaHex) {
    const std::string rgba = kavtest::oracleBytes(rgbaHex);
    std::string bgr;
    // Writing the bound as i + 3 < size, not i < size - 3, keeps an empty string from wrapping the
    // unsigned subtraction. Pixel 01 02 03 ff becomes 03 02 01; alpha is dropped.
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) bgr += {rgba[i + 2], rgba[i + 1], rgba[i]};
    return kavtest::hexOf(bgr);
}

// Returns the image as hex, six digits per pixel. It reads w * h * ch consecutive bytes, so it
// relies on rows that follow each other without padding.
std::string picture(KavCVisionImage_t *im) {
    int w = 0, h = 0, ch = 0;
    EXPECT_EQ(KavCVisionImage_getImageInfo(im, &w, &h, &ch), KAV_OK);
    EXPECT_EQ(ch, 3);
    return kavtest::hexOf(KavCVisionImage_getImageData(im),
                          static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(ch));
}

TEST(KavCMediaPixelConvertVision, EveryLayoutAgreesWithThePythonModels) {
    for (const auto &c : kavtest::oracleCases("pixel_yuv_to_rgba", 10, 60)) {
        SCOPED_TRACE(c[0] + " " + c[1] + " " + c[2] + " " + c[3] + "x" + c[4]);
        const uint32_t w = static_cast<uint32_t>(std::stoul(c[3])), h = static_cast<uint32_t>(std::stoul(c[4]));
        // These records hold format, space, range, width and height in fields 0 to 4, so the
        // planes start at field 5; they carry no depth, hence the fixed 8.
        KavCMedia_ImageFrame_t *frame = frameOf(c, 5, w, h, 8);
        ASSERT_NE(frame, nullptr);
        KavCVisionImage_t *im = nullptr;
        ASSERT_EQ(KavCMedia_PixelConvert_frameToVisionImageWithColorSpace(
                      frame, static_cast<KavCMedia_YuvColorSpace_t>(std::stoul(c[1])),
                      static_cast<KavCMedia_YuvRange_t>(std::stoul(c[2])), &im), KAV_OK);
        EXPECT_EQ(picture(im), bgrOf(c[8]));
        // The caller must hold the sole reference, so that the single dispose below is enough.
        EXPECT_EQ(im->refCount, 1);
        KavCVisionImage_dispose(&im);
        KavCMedia_ImageFrame_release(&frame);
    }
    for (const auto &c : kavtest::oracleCases("pixel_deep", 10, 288)) {
        SCOPED_TRACE(c[0] + " depth " + c[1] + " " + c[2] + " " + c[3] + " " + c[4] + "x" + c[5]);
        const uint32_t w = static_cast<uint32_t>(std::stoul(c[4])), h = static_cast<uint32_t>(std::stoul(c[5]));
        // Deep records carry the depth in field 1, which moves the later fields up by one: planes
        // start at 6 and the model's RGBA is field 9.
        KavCMedia_ImageFrame_t *frame = frameOf(c, 6, w, h, static_cast<uint32_t>(std::stoul(c[1])));
        ASSERT_NE(frame, nullptr);
        KavCVisionImage_t *im = nullptr;
        ASSERT_EQ(KavCMedia_PixelConvert_frameToVisionImageWithColorSpace(
                      frame, static_cast<KavCMedia_YuvColorSpace_t>(std::stoul(c[2])),
                      static_cast<KavCMedia_YuvRange_t>(std::stoul(c[3])), &im), KAV_OK);
        EXPECT_EQ(picture(im), bgrOf(c[9]));
        KavCVisionImage_dispose(&im);
        KavCMedia_ImageFrame_release(&frame);
    }
}

TEST(KavCMediaPixelConvertVision, EdgeCases) {
    // 2 x 2 YUV420P of Y 235 and neutral chroma (BT.601 limited): white.
    KavCMedia_ImageFrame_t *frame = nullptr;
    ASSERT_EQ(KavCMedia_ImageFrame_createVideo(2, 2, KAV_MEDIA_PIXEL_FORMAT_YUV420P, &frame), KAV_OK);
    const KavCMedia_VideoPayload_t &v = frame->payload.video;
    // One memset per plane can cover padding as well as samples because a plane holds a single
    // value. Limited-range luma 235 scales to (235 - 16) * 255 / 219 = 255.
    for (uint32_t p = 0; p < 3; ++p)
        std::memset(v.planes[p].data, p == 0 ? 235 : 128, size_t{v.planes[p].stride} * v.planes[p].height);
    KavCVisionImage_t *im = nullptr;
    ASSERT_EQ(KavCMedia_PixelConvert_frameToVisionImage(frame, &im), KAV_OK);
    // 4 pixels of 3 bytes, two hex digits each, give 24 characters.
    EXPECT_EQ(picture(im), std::string(24, 'f'));
    KavCVisionImage_dispose(&im);
    KavCMedia_ImageFrame_release(&frame);
    // GRAY16 of depth 10: 1023 is reduced to 255 before conversion.
    ASSERT_EQ(KavCMedia_ImageFrame_createVideo(1, 1, KAV_MEDIA_PIXEL_FORMAT_GRAY16, &frame), KAV_OK);
    // At depth 10 the reduction is a rounding shift by 2: (1023 + 2) >> 2 is 256, which has to be
    // clamped to 255.
    ASSERT_EQ(KavCMedia_ImageFrame_setBitDepth(frame, 10), KAV_OK);
    const uint16_t top = 1023;
    std::memcpy(frame->payload.video.planes[0].data, &top, 2);
    ASSERT_EQ(KavCMedia_PixelConvert_frameToVisionImage(frame, &im), KAV_OK);
    EXPECT_EQ(picture(im), "ffffff");
    // Allocation failures: 2, nothing handed out.
    EXPECT_GT(kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        // The address of fail serves only as a marker that is neither null nor an image, so a
        // failed call that clears or replaces the output is noticed. It must not be dereferenced
        // or disposed.
        KavCVisionImage_t *out = reinterpret_cast<KavCVisionImage_t *>(&fail);
        kavtest::CaptureFd quiet(1);
        const kav_c_status_t st = KavCMedia_PixelConvert_frameToVisionImage(frame, &out);
        // A false result marks the run that must succeed, and only there is out a real image to
        // dispose. The call precedes the checks because picture allocates strings of its own.
        if (!fail.disarm()) {
            ASSERT_EQ(st, KAV_OK);
            EXPECT_EQ(picture(out), "ffffff");
            KavCVisionImage_dispose(&out);
            return;
        }
        EXPECT_EQ(st, KAV_MEM_ERR);
        EXPECT_EQ(out, reinterpret_cast<KavCVisionImage_t *>(&fail));
    }), 4);
    KavCVisionImage_dispose(&im);
    KavCMedia_ImageFrame_release(&frame);
    // Audio: 22, nothing written; null arguments: 8.
    KavCMedia_ImageFrame_t *audio = nullptr;
    ASSERT_EQ(KavCMedia_ImageFrame_createAudio(static_cast<KavCMedia_AudioSampleFormat_t>(1), 48000, 2, 16, &audio),
              KAV_OK);
    KavCVisionImage_t *untouched = reinterpret_cast<KavCVisionImage_t *>(&audio);
    EXPECT_EQ(KavCMedia_PixelConvert_frameToVisionImage(audio, &untouched), KAV_UNSUPPORTED);
    EXPECT_EQ(untouched, reinterpret_cast<KavCVisionImage_t *>(&audio));
    EXPECT_EQ(KavCMedia_PixelConvert_frameToVisionImage(nullptr, &untouched), KAV_PARAM_ERR);
    // With an audio frame and a null output both refusals could apply; the argument error has to
    // win over KAV_UNSUPPORTED.
    EXPECT_EQ(KavCMedia_PixelConvert_frameToVisionImage(audio, nullptr), KAV_PARAM_ERR);
    KavCMedia_ImageFrame_release(&audio);
}

}  // namespace
