// tests/kavCMedia/colorspaces/KavCMediaPixelConvertKernels_test.cpp
// The vector row kernels of the YUV-to-RGBA conversion against the scalar
// one: whole pictures of every YUV format, colour space and range, odd sizes
// that leave every possible remainder of a vector step, and samples that sit
// at 0 and 255 as often as in between, must come out byte for byte the same.
// Planes are cut to the exact bytes a picture owns, so an over-read trips
// the address checker; the output keeps a guard band that must stay intact.
#include "kavCMath/cpu/KavCCpuFeatures.h"
#include "kavCMedia/colorspaces/KavCMediaPixelConvert.h"
#include "kavCMedia/colorspaces/KavCMediaPixelConvert_internal.h"

#include "KavTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

struct Kernel {
    const char *id;     // test-name suffix
    const char *name;
    const KavCMediaYuvRowKernels_t *table;
    uint32_t features;
};
void PrintTo(const Kernel &k, std::ostream *os) { *os << k.name; }

const Kernel kVectorKernels[] = {
    {"Sse41", "SSE4.1", &kav_yuv_row_kernels_sse41, KAV_CPU_FEATURE_SSE4_1},
    {"Avx2", "AVX2", &kav_yuv_row_kernels_avx2, KAV_CPU_FEATURE_AVX2},
};

const KavCMedia_PixelFormat_t kYuvFormats[] = {KAV_MEDIA_PIXEL_FORMAT_YUV420P, KAV_MEDIA_PIXEL_FORMAT_YV12,
                                               KAV_MEDIA_PIXEL_FORMAT_NV12, KAV_MEDIA_PIXEL_FORMAT_YUV422P,
                                               KAV_MEDIA_PIXEL_FORMAT_YUV444P};

// A picture whose planes are separate blocks of exactly stride * rows bytes.
struct Picture {
    std::vector<uint8_t> plane[3];
    const uint8_t *ptr[3] = {};
    uint32_t stride[3] = {};
};

// Sample mix: 0 uniform, 1 only 0 and 255, 2 mostly 0 and 255 with some in between.
uint8_t sampleOf(kavtest::Rng &rng, int mix) {
    switch (mix) {
    case 0: return static_cast<uint8_t>(rng.below(256));
    case 1: return rng.below(2) != 0 ? 255 : 0;
    default: {
        const uint64_t r = rng.below(4);
        return r == 0 ? 0 : r == 1 ? 255 : static_cast<uint8_t>(rng.below(256));
    }
    }
}

// `pad` extra bytes end each row but the last, so the last row ends the block.
Picture makePicture(KavCMedia_PixelFormat_t f, uint32_t w, uint32_t h, uint32_t pad, kavtest::Rng &rng, int mix) {
    uint32_t rowBytes[3] = {w, 0, 0}, rows[3] = {h, 0, 0}, planes = 3;
    const uint32_t halfW = (w + 1) / 2, halfH = (h + 1) / 2;
    switch (f) {
    case KAV_MEDIA_PIXEL_FORMAT_NV12:
        planes = 2;
        rowBytes[1] = 2 * halfW;
        rows[1] = halfH;
        break;
    case KAV_MEDIA_PIXEL_FORMAT_YUV422P:
        rowBytes[1] = rowBytes[2] = halfW;
        rows[1] = rows[2] = h;
        break;
    case KAV_MEDIA_PIXEL_FORMAT_YUV444P:
        rowBytes[1] = rowBytes[2] = w;
        rows[1] = rows[2] = h;
        break;
    default:
        rowBytes[1] = rowBytes[2] = halfW;
        rows[1] = rows[2] = halfH;
        break;
    }
    Picture p;
    for (uint32_t i = 0; i < planes; ++i) {
        p.stride[i] = rowBytes[i] + pad;
        p.plane[i].resize(static_cast<size_t>(p.stride[i]) * (rows[i] - 1) + rowBytes[i]);
        for (uint8_t &b : p.plane[i]) b = sampleOf(rng, mix);
        p.ptr[i] = p.plane[i].data();
    }
    return p;
}

constexpr uint8_t kGuard = 0xA5;
constexpr uint32_t kGuardBytes = 5;

// The picture converted by one table, into rows with a guard band after each.
std::vector<uint8_t> convert(const KavCMediaYuvRowKernels_t *table, KavCMedia_PixelFormat_t f, uint32_t w, uint32_t h,
                             const Picture &p, uint32_t cs, uint32_t range) {
    const uint32_t stride = w * 4 + kGuardBytes;
    std::vector<uint8_t> out(static_cast<size_t>(stride) * h, kGuard);
    kav_yuv_picture_to_rgba(table, f, w, h, p.ptr, p.stride, static_cast<KavCMedia_YuvColorSpace_t>(cs),
                            static_cast<KavCMedia_YuvRange_t>(range), out.data(), stride);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t i = 0; i < kGuardBytes; ++i)
            EXPECT_EQ(out[static_cast<size_t>(y) * stride + w * 4 + i], kGuard) << "row " << y << " guard " << i;
    return out;
}

// The first differing pixel, for a readable failure.
std::string firstDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, uint32_t w) {
    const uint32_t stride = w * 4 + kGuardBytes;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i])
            return "row " + std::to_string(i / stride) + " pixel " + std::to_string((i % stride) / 4) + " byte " +
                   std::to_string((i % stride) % 4) + ": " + std::to_string(a[i]) + " against scalar " + std::to_string(b[i]);
    return "sizes differ";
}

class KavCMediaPixelConvertKernels : public ::testing::TestWithParam<Kernel> {
protected:
    void SetUp() override {
        if (!KavCCpu_hasFeatures(GetParam().features))
            GTEST_SKIP() << "processor lacks " << GetParam().name << "; its kernel is not compared";
    }
};

// Widths around each vector step (8 and 16 pixels), heights odd and even.
TEST_P(KavCMediaPixelConvertKernels, EveryFormatRangeAndMatrixMatchesScalarAtOddSizes) {
    const uint32_t kWidths[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 23, 24, 31, 32, 33, 47, 63, 77};
    const uint32_t kHeights[] = {1, 2, 3, 5};
    kavtest::Rng rng(1520);
    for (KavCMedia_PixelFormat_t f : kYuvFormats)
        for (uint32_t cs = 0; cs < 2; ++cs)
            for (uint32_t range = 0; range < 2; ++range)
                for (uint32_t w : kWidths)
                    for (uint32_t h : kHeights) {
                        const int mix = static_cast<int>((w + h) % 3);
                        SCOPED_TRACE(::testing::Message() << "format " << f << " space " << cs << " range " << range
                                                          << " " << w << "x" << h << " mix " << mix);
                        const Picture p = makePicture(f, w, h, static_cast<uint32_t>(rng.below(3)), rng, mix);
                        const std::vector<uint8_t> want = convert(&kav_yuv_row_kernels_scalar, f, w, h, p, cs, range);
                        const std::vector<uint8_t> got = convert(GetParam().table, f, w, h, p, cs, range);
                        ASSERT_TRUE(got == want) << firstDifference(got, want, w);
                    }
}

// Red depends on (Y, Cr) and blue on (Y, Cb) alone: a 4:4:4 picture of 256
// rows of 256 pixels with Y = column and chroma = row meets every pair, for
// each coefficient record; green sees 65536 of its triples on the way.
TEST_P(KavCMediaPixelConvertKernels, EveryLumaChromaPairMatchesScalar) {
    const uint32_t n = 256;
    Picture p;
    for (uint32_t i = 0; i < 3; ++i) {
        p.plane[i].resize(n * n);
        p.stride[i] = n;
        p.ptr[i] = p.plane[i].data();
    }
    for (uint32_t y = 0; y < n; ++y)
        for (uint32_t x = 0; x < n; ++x) {
            p.plane[0][y * n + x] = static_cast<uint8_t>(x);
            p.plane[1][y * n + x] = static_cast<uint8_t>(y);
            p.plane[2][y * n + x] = static_cast<uint8_t>(y * 7 + x * 3);
        }
    for (int swap = 0; swap < 2; ++swap) {
        for (uint32_t cs = 0; cs < 2; ++cs)
            for (uint32_t range = 0; range < 2; ++range) {
                SCOPED_TRACE(::testing::Message() << "space " << cs << " range " << range << " swap " << swap);
                const std::vector<uint8_t> want =
                    convert(&kav_yuv_row_kernels_scalar, KAV_MEDIA_PIXEL_FORMAT_YUV444P, n, n, p, cs, range);
                const std::vector<uint8_t> got =
                    convert(GetParam().table, KAV_MEDIA_PIXEL_FORMAT_YUV444P, n, n, p, cs, range);
                ASSERT_TRUE(got == want) << firstDifference(got, want, n);
            }
        p.plane[1].swap(p.plane[2]);
        p.ptr[1] = p.plane[1].data();
        p.ptr[2] = p.plane[2].data();
    }
}

// Every (Y, Cb, Cr) triple of every coefficient record through the 4:2:0
// kernel: for each Cb, a picture of 512 x 128 whose chroma row j holds Cr =
// column and whose 2 x 2 blocks give chroma sample (c, j) the lumas 4j .. 4j + 3,
// so the 64 chroma rows meet each (Cb, Cr) with all 256 lumas. The exact
// halves of the decimal coefficients, where the vector kernels must fall back
// on the scalar arithmetic, are all among them.
TEST_P(KavCMediaPixelConvertKernels, EveryTripleOfEveryRecordMatchesScalar) {
    const uint32_t w = 512, h = 128;
    Picture p;
    p.plane[0].resize(w * h);
    p.plane[1].resize(256 * 64);
    p.plane[2].resize(256 * 64);
    p.stride[0] = w;
    p.stride[1] = p.stride[2] = 256;
    for (uint32_t i = 0; i < 3; ++i) p.ptr[i] = p.plane[i].data();
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) p.plane[0][y * w + x] = static_cast<uint8_t>(4 * (y / 2) + 2 * (y % 2) + x % 2);
    for (uint32_t j = 0; j < 64; ++j)
        for (uint32_t c = 0; c < 256; ++c) p.plane[2][j * 256 + c] = static_cast<uint8_t>(c);
    std::vector<uint8_t> want(static_cast<size_t>(w) * h * 4), got(want.size());
    for (uint32_t cs = 0; cs < 2; ++cs)
        for (uint32_t range = 0; range < 2; ++range)
            for (uint32_t cb = 0; cb < 256; ++cb) {
                std::fill(p.plane[1].begin(), p.plane[1].end(), static_cast<uint8_t>(cb));
                const auto space = static_cast<KavCMedia_YuvColorSpace_t>(cs);
                const auto r = static_cast<KavCMedia_YuvRange_t>(range);
                kav_yuv_picture_to_rgba(&kav_yuv_row_kernels_scalar, KAV_MEDIA_PIXEL_FORMAT_YUV420P, w, h, p.ptr,
                                        p.stride, space, r, want.data(), w * 4);
                kav_yuv_picture_to_rgba(GetParam().table, KAV_MEDIA_PIXEL_FORMAT_YUV420P, w, h, p.ptr, p.stride,
                                        space, r, got.data(), w * 4);
                if (got != want) {
                    size_t i = 0;
                    while (got[i] == want[i]) ++i;
                    const size_t px = i / 4, x = px % w, y = px / w;
                    FAIL() << "space " << cs << " range " << range << " Y " << int{p.plane[0][y * w + x]} << " Cb "
                           << cb << " Cr " << x / 2 << " byte " << i % 4 << ": " << int{got[i]} << " against scalar "
                           << int{want[i]};
                }
            }
}

// Through the public frame conversion with the kernel put in place: frames of
// every depth whose samples are 0, the depth's maximum or random, reduced to
// 8 bits and converted, against the scalar kernel's picture.
TEST_P(KavCMediaPixelConvertKernels, FramesOfEveryDepthMatchScalarThroughTheFrameConversion) {
    struct Shape { KavCMedia_PixelFormat_t format; uint32_t depth; };
    const Shape kShapes[] = {
        {KAV_MEDIA_PIXEL_FORMAT_YUV420P, 8},    {KAV_MEDIA_PIXEL_FORMAT_NV12, 8},
        {KAV_MEDIA_PIXEL_FORMAT_YUV420P16, 9},  {KAV_MEDIA_PIXEL_FORMAT_YUV420P16, 10},
        {KAV_MEDIA_PIXEL_FORMAT_YUV422P16, 12}, {KAV_MEDIA_PIXEL_FORMAT_YUV444P16, 14},
        {KAV_MEDIA_PIXEL_FORMAT_YUV420P16, 16},
    };
    kavtest::Rng rng(8);
    for (const Shape &s : kShapes)
        for (int mix = 0; mix < 3; ++mix) {
            SCOPED_TRACE(::testing::Message() << "format " << s.format << " depth " << s.depth << " mix " << mix);
            KavCMedia_ImageFrame_t *frame = nullptr;
            ASSERT_EQ(KavCMedia_ImageFrame_createVideo(37, 9, s.format, &frame), KAV_OK);
            if (s.depth > 8) {
                ASSERT_EQ(KavCMedia_ImageFrame_setBitDepth(frame, s.depth), KAV_OK);
            }
            const KavCMedia_VideoPayload_t &v = frame->payload.video;
            const uint32_t max = (1u << s.depth) - 1;
            for (uint32_t pl = 0; pl < v.planeCount; ++pl)
                for (uint32_t r = 0; r < v.planes[pl].height; ++r) {
                    uint8_t *row = v.planes[pl].data + static_cast<size_t>(r) * v.planes[pl].stride;
                    const uint32_t samples = s.depth > 8 ? v.planes[pl].stride / 2 : v.planes[pl].stride;
                    for (uint32_t i = 0; i < samples; ++i) {
                        const uint8_t pick = sampleOf(rng, mix);
                        const uint32_t value = pick == 0 ? 0 : pick == 255 ? max : static_cast<uint32_t>(rng.below(max + 1));
                        if (s.depth > 8) {
                            const uint16_t s16 = static_cast<uint16_t>(value);
                            std::memcpy(row + 2 * static_cast<size_t>(i), &s16, 2);
                        } else {
                            row[i] = static_cast<uint8_t>(value);
                        }
                    }
                }
            std::vector<uint8_t> pictures[2];
            const KavCMediaYuvRowKernels_t *tables[2] = {&kav_yuv_row_kernels_scalar, GetParam().table};
            for (int t = 0; t < 2; ++t) {
                _kav_yuv_row_kernels_force(tables[t]);
                KavCMedia_ImageBuffer_t *buf = nullptr;
                const kav_c_status_t st = KavCMedia_PixelConvert_frameToImageBufferWithColorSpace(
                    frame, KAV_MEDIA_YUV_COLOR_SPACE_BT709, KAV_MEDIA_YUV_RANGE_LIMITED, &buf);
                _kav_yuv_row_kernels_force(nullptr);
                ASSERT_EQ(st, KAV_OK);
                pictures[t].assign(buf->data, buf->data + static_cast<size_t>(37) * 9 * 4);
                KavCMedia_ImageBuffer_destroy(&buf);
            }
            EXPECT_TRUE(pictures[0] == pictures[1]);
            KavCMedia_ImageFrame_release(&frame);
        }
}

INSTANTIATE_TEST_SUITE_P(Vector, KavCMediaPixelConvertKernels, ::testing::ValuesIn(kVectorKernels),
                         [](const ::testing::TestParamInfo<Kernel> &param) { return std::string(param.param.id); });

// The converter uses the widest kernel the processor runs.
TEST(KavCMediaPixelConvertKernelChoice, PicksTheWidestKernelThisProcessorRuns) {
    const KavCMediaYuvRowKernels_t *want = KavCCpu_hasFeatures(KAV_CPU_FEATURE_AVX2)     ? &kav_yuv_row_kernels_avx2
                                           : KavCCpu_hasFeatures(KAV_CPU_FEATURE_SSE4_1) ? &kav_yuv_row_kernels_sse41
                                                                                         : &kav_yuv_row_kernels_scalar;
    EXPECT_EQ(kav_yuv_row_kernels(), want);
}

}  // namespace
