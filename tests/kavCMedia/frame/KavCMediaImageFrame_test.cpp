/*
 * Tests the frame record, which holds either a video picture of one to three planes or one block
 * of audio samples. A frame is created with memory of its own or wrapped around the caller's
 * memory, and the tests expect oversized requests to be refused on both routes. Expected plane
 * layouts come from a table and are compared with the layout function as well as with a real
 * frame. Frames are reference counted, and a release clears the pointer it is given, so one
 * variable can serve several frames in turn.
 */
#include "kavCMedia/frame/KavCMediaImageFrame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// pw counts pixels, chroma samples or NV12 pairs per row, ph counts rows and ps counts bytes per
// row; total is the sum of ps times ph over the planes. Entries from index planes onward are
// fillers that LayoutTable does not compare.
struct LayoutCase {
    const char *name;
    KavCMedia_PixelFormat_t format;
    uint32_t w, h;
    uint32_t planes;
    uint32_t pw[3], ph[3], ps[3];
    size_t total;
};

// Odd sizes show that chroma is rounded up: NV12 at 5x4 has 3 pairs per row, so 6 bytes, and 2
// chroma rows, which gives 5 * 4 + 6 * 2 = 32. With 16-bit samples the strides double while the
// widths stay: 4:2:2 at 5x3 is 10 * 3 + 2 * (6 * 3) = 66.
const LayoutCase kLayouts[] = {
    {"1x1 4:2:0 rounds chroma up", KAV_MEDIA_PIXEL_FORMAT_YUV420P, 1, 1, 3, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, 3},
    {"3x3 4:2:0 chroma 2x2", KAV_MEDIA_PIXEL_FORMAT_YUV420P, 3, 3, 3, {3, 2, 2}, {3, 2, 2}, {3, 2, 2}, 17},
    {"NV12 pairs", KAV_MEDIA_PIXEL_FORMAT_NV12, 5, 4, 2, {5, 3, 0}, {4, 2, 0}, {5, 6, 0}, 32},
    {"RGB24", KAV_MEDIA_PIXEL_FORMAT_RGB24, 7, 2, 1, {7, 0, 0}, {2, 0, 0}, {21, 0, 0}, 42},
    {"BGRA", KAV_MEDIA_PIXEL_FORMAT_BGRA8888, 3, 2, 1, {3, 0, 0}, {2, 0, 0}, {12, 0, 0}, 24},
    {"GRAY16", KAV_MEDIA_PIXEL_FORMAT_GRAY16, 3, 2, 1, {3, 0, 0}, {2, 0, 0}, {6, 0, 0}, 12},
    {"4:2:2 16-bit", KAV_MEDIA_PIXEL_FORMAT_YUV422P16, 5, 3, 3, {5, 3, 3}, {3, 3, 3}, {10, 6, 6}, 66},
    {"4:4:4", KAV_MEDIA_PIXEL_FORMAT_YUV444P, 2, 2, 3, {2, 2, 2}, {2, 2, 2}, {2, 2, 2}, 12},
    {"YV12", KAV_MEDIA_PIXEL_FORMAT_YV12, 4, 4, 3, {4, 2, 2}, {4, 2, 2}, {4, 2, 2}, 24},
    {"4:2:0 16-bit", KAV_MEDIA_PIXEL_FORMAT_YUV420P16, 5, 5, 3, {5, 3, 3}, {5, 3, 3}, {10, 6, 6}, 86},
};

TEST(KavCMediaImageFrame, LayoutTable) {
    for (const LayoutCase &c : kLayouts) {
        SCOPED_TRACE(c.name);
        // 99 occurs nowhere in the table, so an entry that still holds it was not written.
        uint32_t n = 0, pw[3] = {99, 99, 99}, ph[3] = {99, 99, 99}, ps[3] = {99, 99, 99};
        size_t total = 0;
        // This has to be fatal, because n bounds the plane loops below.
        ASSERT_EQ(KavCMedia_PixelFormat_computeLayout(c.format, c.w, c.h, &n, pw, ph, ps, &total), KAV_OK);
        EXPECT_EQ(n, c.planes);
        for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(pw[i], i < n ? c.pw[i] : 99u);  // entries past the count untouched
            EXPECT_EQ(ph[i], i < n ? c.ph[i] : 99u);
            EXPECT_EQ(ps[i], i < n ? c.ps[i] : 99u);
        }
        EXPECT_EQ(total, c.total);
        KavCMedia_ImageFrame_t *f = nullptr;
        ASSERT_EQ(KavCMedia_ImageFrame_createVideo(c.w, c.h, c.format, &f), KAV_OK);
        EXPECT_EQ(KavCMedia_ImageFrame_getPlaneCount(f), c.planes);
        for (uint32_t i = 1; i < n; ++i) {  // planes follow each other
            // Plane i starts right after the last row of plane i - 1, with no padding between
            // them. For 4:2:0 at 3x3 plane 1 lies 9 bytes into the block and plane 2 lies 13 bytes
            // in.
            EXPECT_EQ(KavCMedia_ImageFrame_getPlaneData(f, i),
                      KavCMedia_ImageFrame_getPlaneData(f, i - 1) + size_t(c.ps[i - 1]) * c.ph[i - 1]);
        }
        EXPECT_EQ(KavCMedia_ImageFrame_getBitDepth(f), 8 * KavCMedia_PixelFormat_getBytesPerSample(c.format));
        // As the planes are contiguous, one write of total bytes from plane 0 covers them all; a
        // block allocated too small would be overrun here.
        std::memset(KavCMedia_ImageFrame_getPlaneData(f, 0), 0x5A, c.total);  // the whole block is ours
        KavCMedia_ImageFrame_release(&f);
        EXPECT_EQ(f, nullptr);
    }
}

// A missing count pointer, a zero side and a format outside the known ones are parameter errors.
// The last case is an overflow instead: 0x40000000 pixels of 4 bytes need a stride of 2^32, one
// more than a uint32_t can hold, so the status is the memory one.
TEST(KavCMediaImageFrame, LayoutRefusals) {
    uint32_t n = 0;
    EXPECT_EQ(KavCMedia_PixelFormat_computeLayout(KAV_MEDIA_PIXEL_FORMAT_YUV420P, 2, 2, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_PixelFormat_computeLayout(KAV_MEDIA_PIXEL_FORMAT_YUV420P, 0, 2, &n, nullptr, nullptr, nullptr,
                                                  nullptr), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_PixelFormat_computeLayout(KAV_MEDIA_PIXEL_FORMAT_UNKNOWN, 2, 2, &n, nullptr, nullptr, nullptr,
                                                  nullptr), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_PixelFormat_computeLayout(static_cast<KavCMedia_PixelFormat_t>(14), 2, 2, &n, nullptr, nullptr,
                                                  nullptr, nullptr), KAV_PARAM_ERR);
    // No limit here, but a stride that does not fit the record is not made up.
    EXPECT_EQ(KavCMedia_PixelFormat_computeLayout(KAV_MEDIA_PIXEL_FORMAT_RGBA8888, 0x40000000u, 1, &n, nullptr,
                                                  nullptr, nullptr, nullptr), KAV_MEM_ERR);
}

// With GRAY8 a pixel is one byte, so 65535 x 1525 = 99940875 bytes pass and 65535 x 1526 =
// 100006410 do not. A side of 65536 is refused even when the other is 1, so each side has a limit
// apart from the area. Zero sides give the parameter error, not the memory one.
TEST(KavCMediaImageFrame, SizeLimits) {
    struct Case { uint32_t w, h; kav_c_status_t st; } cases[] = {
        {65535, 1525, KAV_OK}, {65535, 1526, KAV_MEM_ERR}, {65536, 1, KAV_MEM_ERR}, {1, 65536, KAV_MEM_ERR},
        {0, 1, KAV_PARAM_ERR}, {1, 0, KAV_PARAM_ERR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        KavCMedia_ImageFrame_t *f = nullptr;
        EXPECT_EQ(KavCMedia_ImageFrame_createVideo(c.w, c.h, KAV_MEDIA_PIXEL_FORMAT_GRAY8, &f), c.st);
        // A frame comes out exactly when the status is KAV_OK; a refused call leaves f null, and
        // the release below then has nothing to do.
        EXPECT_EQ(f != nullptr, c.st == KAV_OK);
        KavCMedia_ImageFrame_release(&f);
        // One byte can stand in for whole planes because wrapping is tried just for the sizes that
        // must be refused, before pixels matter.
        uint8_t byte = 0;
        uint8_t *planes[3] = {&byte, &byte, &byte};
        // For 65536x1 this stride is also one byte too short, yet the memory error is expected, so
        // the size limit has to be judged before the strides.
        uint32_t strides[3] = {65535, 65535, 65535};
        if (c.st != KAV_OK) {
            EXPECT_EQ(KavCMedia_ImageFrame_wrapVideo(c.w, c.h, KAV_MEDIA_PIXEL_FORMAT_GRAY8, planes, strides, nullptr,
                                                     nullptr, &f), c.st);
        }
    }
    KavCMedia_ImageFrame_t *f = nullptr;
    EXPECT_EQ(KavCMedia_ImageFrame_createVideo(4, 4, KAV_MEDIA_PIXEL_FORMAT_UNKNOWN, &f), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_ImageFrame_createVideo(4, 4, KAV_MEDIA_PIXEL_FORMAT_GRAY8, nullptr), KAV_PARAM_ERR);
}

// The sizes are products of channels, bytes per sample and samples per channel, so they have to be
// computed in 64 bits before they are compared with the limit. An unknown sample format or a rate
// of 0 is a parameter error.
TEST(KavCMediaImageFrame, AudioSizesIn64Bits) {
    KavCMedia_ImageFrame_t *f = nullptr;
    // 65536 channels x 4 bytes x 65536 samples wraps to 0 in 32 bits.
    EXPECT_EQ(KavCMedia_ImageFrame_createAudio(KAV_MEDIA_AUDIO_SAMPLE_FORMAT_F32, 48000, 65536, 65536, &f), KAV_MEM_ERR);
    EXPECT_EQ(f, nullptr);
    // The wrap calls below claim up to 1 GiB behind these 4 bytes, so wrapping must neither read
    // nor write the samples.
    uint8_t data[4] = {};
    EXPECT_EQ(KavCMedia_ImageFrame_wrapAudio(KAV_MEDIA_AUDIO_SAMPLE_FORMAT_S32, 48000, 65536, 65536, data, nullptr,
                                             nullptr, &f), KAV_MEM_ERR);
    // Exactly 1 GiB is the limit, one sample more is refused before allocating.
    EXPECT_EQ(KavCMedia_ImageFrame_wrapAudio(KAV_MEDIA_AUDIO_SAMPLE_FORMAT_U8, 8000, 1, 1073741824u, data, nullptr,
                                             nullptr, &f), KAV_OK);
    KavCMedia_ImageFrame_release(&f);
    EXPECT_EQ(KavCMedia_ImageFrame_wrapAudio(KAV_MEDIA_AUDIO_SAMPLE_FORMAT_U8, 8000, 1, 1073741825u, data, nullptr,
                                             nullptr, &f), KAV_MEM_ERR);
    EXPECT_EQ(KavCMedia_ImageFrame_createAudio(KAV_MEDIA_AUDIO_SAMPLE_FORMAT_UNKNOWN, 8000, 1, 1, &f), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_ImageFrame_createAudio(KAV_MEDIA_AUDIO_SAMPLE_FORMAT_S16, 0, 1, 1, &f), KAV_PARAM_ERR);
    ASSERT_EQ(KavCMedia_ImageFrame_createAudio(KAV_MEDIA_AUDIO_SAMPLE_FORMAT_S16, 48000, 2, 480, &f), KAV_OK);
    EXPECT_EQ(KavCMedia_ImageFrame_getKind(f), KAV_MEDIA_IMAGE_FRAME_KIND_AUDIO);
    EXPECT_EQ(KavCMedia_ImageFrame_getChannelCount(f), 2u);
    EXPECT_EQ(KavCMedia_ImageFrame_getSampleCount(f), 480u);
    // 2 channels of 480 samples at 2 bytes each take 1920 bytes, and all of them must be writable.
    std::memset(KavCMedia_ImageFrame_getAudioData(f), 1, 2 * 2 * 480);
    // Every video getter answers 0 on audio.
    EXPECT_EQ(KavCMedia_ImageFrame_getWidth(f), 0u);
    EXPECT_EQ(KavCMedia_ImageFrame_getPlaneCount(f), 0u);
    EXPECT_EQ(KavCMedia_ImageFrame_getPlaneData(f, 0), nullptr);
    EXPECT_EQ(KavCMedia_ImageFrame_getPixelFormat(f), KAV_MEDIA_PIXEL_FORMAT_UNKNOWN);
    // Bit depth belongs to video, so even a plausible value such as 8 is refused on an audio
    // frame.
    EXPECT_EQ(KavCMedia_ImageFrame_setBitDepth(f, 8), KAV_PARAM_ERR);
    KavCMedia_ImageFrame_release(&f);
}

// A 16x16 picture in 4:2:0 needs strides of at least 16, 8 and 8. Longer ones are padding and are
// accepted, while one byte less in any plane is refused.
TEST(KavCMediaImageFrame, WrapRefusesShortStrides) {
    std::vector<uint8_t> mem(64 * 64);
    // The planes start 1024 bytes apart; the largest accepted case needs 32 * 16 = 512 bytes for
    // luma, so they do not overlap.
    uint8_t *planes[3] = {mem.data(), mem.data() + 1024, mem.data() + 2048};
    KavCMedia_ImageFrame_t *f = nullptr;
    struct Case { uint32_t strides[3]; kav_c_status_t st; } cases[] = {
        {{16, 8, 8}, KAV_OK}, {{32, 8, 16}, KAV_OK}, {{15, 8, 8}, KAV_PARAM_ERR}, {{16, 7, 8}, KAV_PARAM_ERR},
        {{16, 8, 7}, KAV_PARAM_ERR},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(KavCMedia_ImageFrame_wrapVideo(16, 16, KAV_MEDIA_PIXEL_FORMAT_YUV420P, planes, c.strides, nullptr,
                                                 nullptr, &f), c.st);
        if (c.st == KAV_OK) {
            // The frame reports the caller's stride, not a computed one: the second case gives 16
            // here although a row has 8 samples.
            EXPECT_EQ(KavCMedia_ImageFrame_getPlaneStride(f, 2), c.strides[2]);
            EXPECT_EQ(KavCMedia_ImageFrame_getPlaneHeight(f, 1), 8u);
        }
        // Runs after refused cases as well, where f is still null from the previous release.
        KavCMedia_ImageFrame_release(&f);
    }
    // The strides below are long enough, so the null second plane alone causes the refusal.
    uint8_t *missing[3] = {mem.data(), nullptr, mem.data()};
    const uint32_t strides[3] = {16, 8, 8};
    EXPECT_EQ(KavCMedia_ImageFrame_wrapVideo(16, 16, KAV_MEDIA_PIXEL_FORMAT_YUV420P, missing, strides, nullptr, nullptr,
                                             &f), KAV_PARAM_ERR);
    // A single-plane format does not look at the later entries.
    EXPECT_EQ(KavCMedia_ImageFrame_wrapVideo(16, 16, KAV_MEDIA_PIXEL_FORMAT_GRAY8, missing, strides, nullptr, nullptr,
                                             &f), KAV_OK);
    KavCMedia_ImageFrame_release(&f);
}

// Sum of the weights passed to countFree; it is shared by the whole file, so a test sets it to 0
// before use.
int g_freed = 0;
// Adding the pointed-to value checks two things at once: with a weight of 3 the sum is 3 only if
// the callback ran once and received the caller's own pointer. A second call would make it 6.
void countFree(void *p) { g_freed += *static_cast<int *>(p); }

TEST(KavCMediaImageFrame, ReferencesAndWrappedRelease) {
    uint8_t px[16] = {};
    uint8_t *planes[3] = {px, nullptr, nullptr};
    const uint32_t strides[3] = {4, 0, 0};
    // Has to outlive the last release, because countFree reads it through the pointer given to
    // wrapVideo.
    int weight = 3;
    g_freed = 0;
    KavCMedia_ImageFrame_t *f = nullptr;
    ASSERT_EQ(KavCMedia_ImageFrame_wrapVideo(4, 4, KAV_MEDIA_PIXEL_FORMAT_GRAY8, planes, strides, countFree, &weight, &f),
              KAV_OK);
    // The pixels belong to the caller, so the frame has no buffer of its own to free.
    EXPECT_EQ(f->bufferBase, nullptr);
    KavCMedia_ImageFrame_t *g = KavCMedia_ImageFrame_retain(f);
    EXPECT_EQ(KavCMedia_ImageFrame_getReferenceCount(f), 2);
    // Drops the count from 2 to 1 and clears g; the callback must wait for the last reference.
    KavCMedia_ImageFrame_release(&g);
    EXPECT_EQ(g_freed, 0);
    KavCMedia_ImageFrame_release(&f);
    EXPECT_EQ(g_freed, 3);
    // A null freeFunc frees only the record.
    ASSERT_EQ(KavCMedia_ImageFrame_wrapVideo(4, 4, KAV_MEDIA_PIXEL_FORMAT_GRAY8, planes, strides, nullptr, nullptr, &f),
              KAV_OK);
    KavCMedia_ImageFrame_release(&f);
    // The release before it set f to null, so a repeated release does nothing. A null address is
    // accepted too.
    KavCMedia_ImageFrame_release(&f);
    KavCMedia_ImageFrame_release(nullptr);
    EXPECT_EQ(KavCMedia_ImageFrame_retain(nullptr), nullptr);
    EXPECT_EQ(KavCMedia_ImageFrame_getReferenceCount(nullptr), 0);
}

// A 16-bit format accepts depths of 10 and 16 here and refuses 8 and 17; GRAY8 accepts 8 and
// refuses 7 and 10.
TEST(KavCMediaImageFrame, GettersSettersAndBitDepth) {
    KavCMedia_ImageFrame_t *f = nullptr;
    ASSERT_EQ(KavCMedia_ImageFrame_createVideo(8, 6, KAV_MEDIA_PIXEL_FORMAT_YUV420P16, &f), KAV_OK);
    // Valid plane indexes are 0 to 2, and an index past the last plane answers 0.
    EXPECT_EQ(KavCMedia_ImageFrame_getPlaneStride(f, 3), 0u);
    // A picture 8 wide has 4 chroma samples per row, at 2 bytes each.
    EXPECT_EQ(KavCMedia_ImageFrame_getPlaneStride(f, 1), 8u);
    EXPECT_EQ(KavCMedia_ImageFrame_getSampleRate(f), 0u);
    EXPECT_EQ(KavCMedia_ImageFrame_getAudioData(f), nullptr);
    EXPECT_EQ(KavCMedia_ImageFrame_getBitDepth(f), 16u);
    EXPECT_EQ(KavCMedia_ImageFrame_setBitDepth(f, 10), KAV_OK);
    EXPECT_EQ(KavCMedia_ImageFrame_setBitDepth(f, 16), KAV_OK);
    EXPECT_EQ(KavCMedia_ImageFrame_setBitDepth(f, 8), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_ImageFrame_setBitDepth(f, 17), KAV_PARAM_ERR);
    // The two refused calls must leave the depth set last in place.
    EXPECT_EQ(KavCMedia_ImageFrame_getBitDepth(f), 16u);
    KavCMedia_SmpteTimeCode_t tc = {1, 2, 3, 4, KAV_MEDIA_SMPTE_FRAME_RATE_25, true}, back = {};
    KavCMedia_ImageFrame_setTimecode(f, &tc);
    KavCMedia_ImageFrame_getTimecode(f, &back);
    EXPECT_EQ(back.frames, 4);
    EXPECT_EQ(back.rate, KAV_MEDIA_SMPTE_FRAME_RATE_25);
    EXPECT_TRUE(back.dropFrame);
    // This number needs 33 bits; a 32-bit field would return 0x23456789.
    KavCMedia_ImageFrame_setSequenceNumber(f, 0x123456789ull);
    EXPECT_EQ(KavCMedia_ImageFrame_getSequenceNumber(f), 0x123456789ull);
    KavCMedia_ImageFrame_release(&f);
    ASSERT_EQ(KavCMedia_ImageFrame_createVideo(8, 6, KAV_MEDIA_PIXEL_FORMAT_GRAY8, &f), KAV_OK);
    EXPECT_EQ(KavCMedia_ImageFrame_setBitDepth(f, 8), KAV_OK);
    EXPECT_EQ(KavCMedia_ImageFrame_setBitDepth(f, 7), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_ImageFrame_setBitDepth(f, 10), KAV_PARAM_ERR);
    KavCMedia_ImageFrame_release(&f);
    // Filling with 0xFF first proves that the getter writes zeros for a null frame and does not
    // just leave the output alone.
    std::memset(&back, 0xFF, sizeof(back));
    KavCMedia_ImageFrame_getTimecode(nullptr, &back);
    EXPECT_EQ(back.hours, 0);
    EXPECT_EQ(back.rate, KAV_MEDIA_SMPTE_FRAME_RATE_UNKNOWN);
    EXPECT_FALSE(back.dropFrame);
    EXPECT_EQ(KavCMedia_ImageFrame_getSequenceNumber(nullptr), 0u);
}

}  // namespace
