// kavCMedia/colorspaces/KavCMediaPixelConvert.cpp
#include "kavCMedia/colorspaces/KavCMediaPixelConvert.h"

#include "kavCCoreLib/asserts/KavCCheck.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/thread/KavCKernelFamily_internal.h"
#include "kavCMath/cpu/KavCCpuFeatures.h"
#include "kavCMedia/colorspaces/KavCColorSpaces.h"
#include "kavCMedia/colorspaces/KavCMediaPixelConvert_internal.h"
#include "kavCCoreLib/util/KavCScopeExit.h"
#include "kavCMedia/image/vision/KavCVisionImage.h"

#include <cstring>

namespace {

// Converts pictures between the media pixel formats and packed 8-bit RGBA, and wraps those
// conversions for whole frames, image buffers and vision images. Each default-colour entry point
// forwards to its WithColorSpace sibling, which checks its arguments before touching pixels.
// Decoding YUV picks a row of the coefficient table and a chroma map, then walks the picture
// through a table of row kernels chosen by CPU features; encoding works pixel by pixel in scalar
// code. Frames pass through an 8-bit plane view first, so 16-bit samples never reach the
// converters. Frame-level results are handed out only on success, and temporaries are freed on the
// way.
struct YuvCoefficients_t {
    // Decoding half: luma is offset then scaled, and chroma is weighted after 128 is taken off.
    // cbToG and crToG are stored positive because yuvToRgbPixel subtracts them.
    double yOffset, yScale, crToR, cbToG, crToG, cbToB;
    // Encoding half: these weights carry their own signs and are simply added. Only the luma
    // offset is stored, as yAdd; the chroma offset of 128 is fixed in rgbToYuvPixel.
    double yR, yG, yB, yAdd, cbR, cbG, cbB, crR, crG, crB;
};

// [colour space][range]
constexpr YuvCoefficients_t KAV_MEDIA_YUV_COEFF_TABLE[2][2] = {
    {{16, 1.164, 1.596, 0.392, 0.813, 2.017, 0.257, 0.504, 0.098, 16, -0.148, -0.291, 0.439, 0.439, -0.368, -0.071},
     {0, 1.0, 1.402, 0.344136, 0.714136, 1.772, 0.299, 0.587, 0.114, 0, -0.168736, -0.331264, 0.5, 0.5, -0.418688,
      -0.081312}},
    {{16, 1.164, 1.793, 0.213, 0.533, 2.112, 0.183, 0.614, 0.062, 16, -0.101, -0.338, 0.439, 0.439, -0.399, -0.04},
     {0, 1.0, 1.5748, 0.1873, 0.4681, 1.8556, 0.2126, 0.7152, 0.0722, 0, -0.1146, -0.3854, 0.5, 0.5, -0.4542,
      -0.0458}},
};

// "0 below 0, 255 above 255, else the integer part of v + 0.5". Rounding
// first and clamping the integer gives the same byte for every v this module
// forms (|v| < 2^20), and the integer clamp becomes conditional moves, so
// noisy pictures cost no mispredicted branches.
inline uint8_t roundClamp(double v) {
    // The cast truncates toward zero, so a small negative such as -0.7 becomes 0 here, and larger
    // negatives stay below zero for the clamp to catch.
    const int i = static_cast<int>(v + 0.5);
    const int lo = i < 0 ? 0 : i;
    return static_cast<uint8_t>(lo > 255 ? 255 : lo);
}

// The chroma products of one chroma sample, shared by the pixels that use it.
struct ChromaTerms {
    // g1 is the Cb share and g2 the Cr share of green, kept apart so that yuvToRgbPixel can
    // subtract them one after the other.
    double r, g1, g2, b;
};

// Chroma is centred on 128, so a grey pixel with cb = cr = 128 gets four zero terms and its colour
// comes from luma alone.
inline ChromaTerms chromaTerms(const KavCMediaYuvToRgb_t &c, int cb, int cr) {
    const double cbp = cb - 128, crp = cr - 128;
    return {crp * c.crToR, cbp * c.cbToG, crp * c.crToG, cbp * c.cbToB};
}

// BT.601 limited with y = 81, cb = 90, cr = 240: yp is 65 * 1.164 = 75.66 and t.r is 112 * 1.596 =
// 178.752, so red is 254; green comes to about -0.5 and blue to about -0.99, both giving 0. Keep
// the grouping of the green line: floating-point subtraction is not associative, and regrouping
// can move a value across a rounding edge.
inline void yuvToRgbPixel(const KavCMediaYuvToRgb_t &c, int y, const ChromaTerms &t, uint8_t *out) {
    const double yp = (y - c.yOffset) * c.yScale;
    out[0] = roundClamp(yp + t.r);
    out[1] = roundClamp((yp - t.g1) - t.g2);
    out[2] = roundClamp(yp + t.b);
    out[3] = 255;
}

// BT.601 limited for pure red (255, 0, 0): y is 65.535 + 16, giving 82; cb is 128 - 37.74, giving
// 90; cr is 128 + 111.945, giving 240. Alpha is not read.
inline void rgbToYuvPixel(const YuvCoefficients_t &c, const uint8_t *rgba, uint8_t *y, uint8_t *cb, uint8_t *cr) {
    const double r = rgba[0], g = rgba[1], b = rgba[2];
    *y = roundClamp(((r * c.yR + g * c.yG) + b * c.yB) + c.yAdd);
    *cb = roundClamp(((r * c.cbR + g * c.cbG) + b * c.cbB) + 128);
    *cr = roundClamp(((r * c.crR + g * c.crG) + b * c.crB) + 128);
}

// Where the chroma of pixel (x, y) lives: plane, byte offset in its row, row.
struct ChromaMap {
    // For NV12 both indices name plane 1, and the Cr byte is found one past the Cb byte.
    int cbPlane, crPlane;
    // Right shifts from pixel to chroma coordinates: 1 halves an axis, 0 keeps it. In 4:2:0, pixel
    // (5, 3) uses chroma sample (2, 1).
    uint32_t shiftX, shiftY;
    bool interleaved;   // NV12: Cb, Cr pairs in plane 1
};

// YV12 differs from YUV420P only in having its two chroma planes swapped. The encoder also calls
// this for packed and grey formats; they fall to the default, and their branches ignore the
// result.
ChromaMap chromaMapOf(KavCMedia_PixelFormat_t f) {
    switch (f) {
    case KAV_MEDIA_PIXEL_FORMAT_YUV420P: return {1, 2, 1, 1, false};
    case KAV_MEDIA_PIXEL_FORMAT_YV12: return {2, 1, 1, 1, false};
    case KAV_MEDIA_PIXEL_FORMAT_NV12: return {1, 1, 1, 1, true};
    case KAV_MEDIA_PIXEL_FORMAT_YUV422P: return {1, 2, 1, 0, false};
    default: return {1, 2, 0, 0, false};   // YUV444P
    }
}

// Must pass before KAV_MEDIA_YUV_COEFF_TABLE is indexed: the enum values are the subscripts of a 2
// by 2 table, so any other value would read outside it.
bool checkColour(KavCMedia_YuvColorSpace_t colorSpace, KavCMedia_YuvRange_t range) {
    KAV_CHECK_FALSE(colorSpace == KAV_MEDIA_YUV_COLOR_SPACE_BT601 || colorSpace == KAV_MEDIA_YUV_COLOR_SPACE_BT709);
    KAV_CHECK_FALSE(range == KAV_MEDIA_YUV_RANGE_LIMITED || range == KAV_MEDIA_YUV_RANGE_FULL);
    return true;
}

// The first match wins, so the order must run from the most demanding feature set to the least. A
// CPU with AVX2 would otherwise settle for the SSE4.1 rows.
const KavCMediaYuvRowKernels_t *chooseYuvRows() {
    if (KavCCpu_hasFeatures(KAV_CPU_FEATURE_AVX2)) return &kav_yuv_row_kernels_avx2;
    if (KavCCpu_hasFeatures(KAV_CPU_FEATURE_SSE4_1)) return &kav_yuv_row_kernels_sse41;
    return &kav_yuv_row_kernels_scalar;
}
using YuvRowFamily = kav::KernelFamily<KavCMediaYuvRowKernels_t, chooseYuvRows>;

// The stride test in 64 bits: width * 4 of a 32-bit width may wrap.
bool strideHolds(uint32_t stride, uint32_t width, const char *text, int line, const char *func) {
    // With width 0x40000001 a 32-bit product would wrap to 4 and accept a tiny stride. The text,
    // line and function of the caller are passed on so that the log names the failed check there,
    // not this helper.
    if (uint64_t{stride} >= uint64_t{width} * 4u) return true;
    KavCLog_assertFailedReturn(text, "KAVCCORE_LIB", line, func);
    return false;
}

}  // namespace

// Used for 4:4:4, where each pixel has its own Cb and Cr sample, so nothing can be shared between
// neighbours.
void kav_yuv_row_full_scalar(const KavCMediaYuvToRgb_t *c, const uint8_t *y, const uint8_t *cb, const uint8_t *cr,
                             uint8_t *out, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x, out += 4) yuvToRgbPixel(*c, y[x], chromaTerms(*c, cb[x], cr[x]), out);
}

// One row whose chroma is halved horizontally. step is the distance in bytes between successive
// samples of the same chroma kind: 1 for separate planes, 2 for interleaved pairs.
void kav_yuv_row_halved_scalar(const KavCMediaYuvToRgb_t *c, const uint8_t *y, const uint8_t *cb, const uint8_t *cr,
                               uint32_t step, uint8_t *out, uint32_t width) {
    uint32_t x = 0;
    // Handles whole pairs only. For width 5 it covers pixels 0 to 3 and stops with x = 4; for
    // width 1 it does not run.
    for (size_t i = 0; x + 1 < width; x += 2, i += step, out += 8) {
        const ChromaTerms t = chromaTerms(*c, cb[i], cr[i]);
        yuvToRgbPixel(*c, y[x], t, out);
        yuvToRgbPixel(*c, y[x + 1], t, out + 4);
    }
    // An odd width leaves one pixel that owns the last chroma sample alone. For width 5 and step
    // 2, the index is (4 >> 1) * 2 = 4. Reading y[x + 1] here would pass the end of the row.
    if (x < width) {
        const size_t i = static_cast<size_t>(x >> 1) * step;
        yuvToRgbPixel(*c, y[x], chromaTerms(*c, cb[i], cr[i]), out);
    }
}

// Runs the single-row kernel twice over the same chroma row, so a pair gives the same bytes as two
// separate halved calls.
void kav_yuv_rows_halved_pair_scalar(const KavCMediaYuvToRgb_t *c, const uint8_t *y0, const uint8_t *y1,
                                     const uint8_t *cb, const uint8_t *cr, uint32_t step, uint8_t *out0, uint8_t *out1,
                                     uint32_t width) {
    kav_yuv_row_halved_scalar(c, y0, cb, cr, step, out0, width);
    kav_yuv_row_halved_scalar(c, y1, cb, cr, step, out1, width);
}

// Initialised by position, so the order must follow the members: halved, halvedPair, full.
const KavCMediaYuvRowKernels_t kav_yuv_row_kernels_scalar = {kav_yuv_row_halved_scalar, kav_yuv_rows_halved_pair_scalar,
                                                             kav_yuv_row_full_scalar};

// Callers fetch the table once per picture and pass it down, so one picture is converted with a
// single set of kernels.
const KavCMediaYuvRowKernels_t *kav_yuv_row_kernels(void) { return YuvRowFamily::active(); }

#if defined(KAV_TEST_HOOKS)
// Lets a test put a chosen kernel table in place of the one picked by CPU features.
void _kav_yuv_row_kernels_force(const KavCMediaYuvRowKernels_t *t) { YuvRowFamily::force(t); }
#endif

// Does no checking of its own: colorSpace and range must be valid table subscripts and format one
// of the 8-bit YUV formats. With an odd width or height, the subsampled planes must hold the
// rounded-up number of samples, for example 3 for 5 pixels.
void kav_yuv_picture_to_rgba(const KavCMediaYuvRowKernels_t *rows, KavCMedia_PixelFormat_t format, uint32_t width,
                             uint32_t height, const uint8_t *const *planes, const uint32_t *strides,
                             KavCMedia_YuvColorSpace_t colorSpace, KavCMedia_YuvRange_t range, uint8_t *out_rgba,
                             uint32_t out_stride) {
    const YuvCoefficients_t &c = KAV_MEDIA_YUV_COEFF_TABLE[colorSpace][range];
    // Only the six decoding factors go to the kernels.
    const KavCMediaYuvToRgb_t k = {c.yOffset, c.yScale, c.crToR, c.cbToG, c.crToG, c.cbToB};
    const ChromaMap m = chromaMapOf(format);
    // 4:2:0 goes two rows at a time: both rows share each chroma product.
    const uint32_t rowsPerStep = m.shiftY != 0 ? 2 : 1;
    const uint32_t step = m.interleaved ? 2 : 1;
    // For 4:2:0 with height 5, y takes 0, 2 and 4. The last step has one row left, so it uses the
    // single-row kernel and neither reads nor writes a sixth row.
    for (uint32_t y = 0; y < height; y += rowsPerStep) {
        uint8_t *out = out_rgba + static_cast<size_t>(y) * out_stride;
        const uint8_t *luma = planes[0] + static_cast<size_t>(y) * strides[0];
        const size_t cy = y >> m.shiftY;
        const uint8_t *cb = planes[m.cbPlane] + cy * strides[m.cbPlane];
        // In NV12 the Cr samples sit between the Cb samples, so the pointer starts one byte later
        // and step 2 keeps both on their own kind.
        const uint8_t *cr = m.interleaved ? cb + 1 : planes[m.crPlane] + cy * strides[m.crPlane];
        if (m.shiftX == 0)
            rows->full(&k, luma, cb, cr, out, width);
        else if (rowsPerStep == 2 && height - y >= 2)
            rows->halvedPair(&k, luma, luma + strides[0], cb, cr, step, out, out + out_stride, width);
        else
            rows->halved(&k, luma, cb, cr, step, out, width);
    }
}

// Null pointers, empty sizes, short output strides, unknown colour settings and unsupported
// formats are turned away before any output byte is written. The source strides and plane sizes
// are the caller's duty.
kav_c_status_t KavCMedia_PixelConvert_toRgbaWithColorSpace(KavCMedia_PixelFormat_t srcFormat, uint32_t width,
                                                          uint32_t height, const uint8_t *const *srcPlanes,
                                                          const uint32_t *srcStrides,
                                                          KavCMedia_YuvColorSpace_t colorSpace,
                                                          KavCMedia_YuvRange_t range, uint8_t *out_rgba,
                                                          uint32_t out_stride) {
    KAV_CHECK_PARAM(srcPlanes != NULL);
    KAV_CHECK_PARAM(srcStrides != NULL);
    KAV_CHECK_PARAM(out_rgba != NULL);
    KAV_CHECK_PARAM(width > 0 && height > 0);
    if (!strideHolds(out_stride, width, "out_stride >= width * 4u", __LINE__, __func__)) return KAV_PARAM_ERR;
    if (!checkColour(colorSpace, range)) return KAV_PARAM_ERR;
    // Relies on the enum values from RGB24 to YUV444P being contiguous. The 16-bit formats lie
    // outside that range and must go through KavCMedia_PixelConvert_framePlanes8 first.
    if (srcFormat < KAV_MEDIA_PIXEL_FORMAT_RGB24 || srcFormat > KAV_MEDIA_PIXEL_FORMAT_YUV444P) return KAV_PARAM_ERR;

    // Also depends on enum order: everything from YUV420P up to the limit above is YUV, and what
    // lies below is packed or grey with a single plane.
    if (srcFormat >= KAV_MEDIA_PIXEL_FORMAT_YUV420P) {
        kav_yuv_picture_to_rgba(kav_yuv_row_kernels(), srcFormat, width, height, srcPlanes, srcStrides, colorSpace,
                                range, out_rgba, out_stride);
        return KAV_OK;
    }
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t *out = out_rgba + static_cast<size_t>(y) * out_stride;
        const uint8_t *row = srcPlanes[0] + static_cast<size_t>(y) * srcStrides[0];
        switch (srcFormat) {
        case KAV_MEDIA_PIXEL_FORMAT_RGB24: KavCColorSpaces_rgb24ToRgba8888(row, out, width); break;
        // Copied row by row because the two strides may differ; padding beyond width * 4 bytes in
        // the output is left untouched.
        case KAV_MEDIA_PIXEL_FORMAT_RGBA8888: std::memcpy(out, row, static_cast<size_t>(width) * 4); break;
        case KAV_MEDIA_PIXEL_FORMAT_BGRA8888: KavCColorSpaces_bgra8888ToRgba8888(row, out, width); break;
        // Only GRAY8 is left at this point.
        default: KavCColorSpaces_gray8ToRgba8888(row, out, width); break;
        }
    }
    return KAV_OK;
}

kav_c_status_t KavCMedia_PixelConvert_toRgba(KavCMedia_PixelFormat_t srcFormat, uint32_t width, uint32_t height,
                                            const uint8_t *const *srcPlanes, const uint32_t *srcStrides,
                                            uint8_t *out_rgba, uint32_t out_stride) {
    return KavCMedia_PixelConvert_toRgbaWithColorSpace(srcFormat, width, height, srcPlanes, srcStrides,
                                                       KAV_MEDIA_YUV_COLOR_SPACE_BT601, KAV_MEDIA_YUV_RANGE_LIMITED,
                                                       out_rgba, out_stride);
}

// Mirror of the decoder with the same order of checks. Formats with one plane use only
// dstPlanes[0]; the YUV formats also write chroma rows, whose planes must be sized with odd sides
// rounded up.
kav_c_status_t KavCMedia_PixelConvert_fromRgbaWithColorSpace(uint32_t width, uint32_t height, const uint8_t *rgba,
                                                            uint32_t rgbaStride, KavCMedia_PixelFormat_t dstFormat,
                                                            KavCMedia_YuvColorSpace_t colorSpace,
                                                            KavCMedia_YuvRange_t range, uint8_t *const *dstPlanes,
                                                            const uint32_t *dstStrides) {
    KAV_CHECK_PARAM(rgba != NULL);
    KAV_CHECK_PARAM(dstPlanes != NULL);
    KAV_CHECK_PARAM(dstStrides != NULL);
    KAV_CHECK_PARAM(width > 0 && height > 0);
    if (!strideHolds(rgbaStride, width, "rgbaStride >= width * 4u", __LINE__, __func__)) return KAV_PARAM_ERR;
    if (!checkColour(colorSpace, range)) return KAV_PARAM_ERR;
    if (dstFormat < KAV_MEDIA_PIXEL_FORMAT_RGB24 || dstFormat > KAV_MEDIA_PIXEL_FORMAT_YUV444P) return KAV_PARAM_ERR;

    const YuvCoefficients_t &c = KAV_MEDIA_YUV_COEFF_TABLE[colorSpace][range];
    const ChromaMap m = chromaMapOf(dstFormat);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t *in = rgba + static_cast<size_t>(y) * rgbaStride;
        uint8_t *row0 = dstPlanes[0] + static_cast<size_t>(y) * dstStrides[0];
        switch (dstFormat) {
        case KAV_MEDIA_PIXEL_FORMAT_RGB24: KavCColorSpaces_rgba8888ToRgb24(in, row0, width); break;
        case KAV_MEDIA_PIXEL_FORMAT_RGBA8888: std::memcpy(row0, in, static_cast<size_t>(width) * 4); break;
        case KAV_MEDIA_PIXEL_FORMAT_BGRA8888: KavCColorSpaces_rgba8888ToBgra8888(in, row0, width); break;
        case KAV_MEDIA_PIXEL_FORMAT_GRAY8: KavCColorSpaces_rgba8888ToGray8(in, row0, width); break;
        default: {
            // With vertical subsampling only even rows write chroma, so the upper row of each pair
            // decides and the lower one adds luma only.
            const bool chromaRow = m.shiftY == 0 || (y & 1) == 0;
            const size_t cy = y >> m.shiftY;
            uint8_t *cbRow = dstPlanes[m.cbPlane] + cy * dstStrides[m.cbPlane];
            uint8_t *crRow = dstPlanes[m.crPlane] + cy * dstStrides[m.crPlane];
            for (uint32_t x = 0; x < width; ++x, in += 4) {
                uint8_t yy, cb, cr;
                rgbToYuvPixel(c, in, &yy, &cb, &cr);
                row0[x] = yy;
                // Drops the chroma of pixels that are not the top-left of their block. For width 3
                // in 4:2:0, columns 0 and 2 write samples 0 and 1. The loop header still advances
                // in after continue.
                if (!chromaRow || (m.shiftX != 0 && (x & 1) != 0)) continue;
                if (m.interleaved) {
                    // The pair index is doubled to a byte offset: x = 4 writes Cb to byte 4 and Cr
                    // to byte 5.
                    cbRow[static_cast<size_t>(x >> 1) * 2] = cb;
                    cbRow[static_cast<size_t>(x >> 1) * 2 + 1] = cr;
                } else {
                    cbRow[x >> m.shiftX] = cb;
                    crRow[x >> m.shiftX] = cr;
                }
            }
            break;
        }
        }
    }
    return KAV_OK;
}

kav_c_status_t KavCMedia_PixelConvert_fromRgba(uint32_t width, uint32_t height, const uint8_t *rgba,
                                              uint32_t rgbaStride, KavCMedia_PixelFormat_t dstFormat,
                                              uint8_t *const *dstPlanes, const uint32_t *dstStrides) {
    return KavCMedia_PixelConvert_fromRgbaWithColorSpace(width, height, rgba, rgbaStride, dstFormat,
                                                         KAV_MEDIA_YUV_COLOR_SPACE_BT601, KAV_MEDIA_YUV_RANGE_LIMITED,
                                                         dstPlanes, dstStrides);
}

// scratch is the only owned member; planes either point into it or into the frame, so they must
// not be freed separately.
KavCMedia_FramePlanes8::~KavCMedia_FramePlanes8() { kav_mem_free(scratch); }

// For formats that need no reduction the planes point straight into the frame, which must then
// outlive their use. Entries beyond the frame's plane count become null with stride 0.
kav_c_status_t KavCMedia_PixelConvert_framePlanes8(const KavCMedia_ImageFrame_t *frame, KavCMedia_FramePlanes8 *out) {
    KAV_CHECK_PARAM(frame != NULL && out != NULL);
    const KavCMedia_VideoPayload_t &v = frame->payload.video;
    KavCMedia_PixelFormat_t f8;
    switch (v.pixelFormat) {
    case KAV_MEDIA_PIXEL_FORMAT_GRAY16: f8 = KAV_MEDIA_PIXEL_FORMAT_GRAY8; break;
    case KAV_MEDIA_PIXEL_FORMAT_YUV420P16: f8 = KAV_MEDIA_PIXEL_FORMAT_YUV420P; break;
    case KAV_MEDIA_PIXEL_FORMAT_YUV422P16: f8 = KAV_MEDIA_PIXEL_FORMAT_YUV422P; break;
    case KAV_MEDIA_PIXEL_FORMAT_YUV444P16: f8 = KAV_MEDIA_PIXEL_FORMAT_YUV444P; break;
    default:
        out->format = v.pixelFormat;
        for (uint32_t p = 0; p < 3; ++p) {
            out->planes[p] = p < v.planeCount ? v.planes[p].data : nullptr;
            out->strides[p] = p < v.planeCount ? v.planes[p].stride : 0;
        }
        return KAV_OK;
    }
    const uint32_t planes = v.planeCount < 3 ? v.planeCount : 3;
    uint64_t total = 0;
    // Strides are in bytes and each sample takes two, so stride / 2 is the samples per row,
    // padding included. The sum is kept in 64 bits and tested against SIZE_MAX before it is
    // narrowed.
    for (uint32_t p = 0; p < planes; ++p) total += uint64_t{v.planes[p].stride / 2} * v.planes[p].height;
    if (total > SIZE_MAX) return KAV_MEM_ERR;
    uint8_t *scratch = static_cast<uint8_t *>(kav_mem_alloc(static_cast<size_t>(total)));
    if (scratch == nullptr) return KAV_MEM_ERR;
    // The old block is released only once the new one exists, so a failed allocation leaves out as
    // it was.
    kav_mem_free(out->scratch);
    out->scratch = scratch;
    out->format = f8;
    const uint32_t d = v.bitDepth;
    uint8_t *dst = scratch;
    for (uint32_t p = 0; p < 3; ++p) {
        out->planes[p] = nullptr;
        out->strides[p] = 0;
    }
    for (uint32_t p = 0; p < planes; ++p) {
        // Padding samples are converted too, which lets dst run on without gaps and makes n the
        // exact output stride.
        const uint32_t n = v.planes[p].stride / 2;
        out->planes[p] = dst;
        out->strides[p] = n;
        for (uint32_t row = 0; row < v.planes[p].height; ++row) {
            const uint8_t *src = v.planes[p].data + static_cast<size_t>(row) * v.planes[p].stride;
            for (uint32_t i = 0; i < n; ++i, ++dst) {
                uint16_t s;
                // Copying the two bytes avoids any alignment demand on the plane data; the sample
                // is read in the machine's own byte order.
                std::memcpy(&s, src + 2 * static_cast<size_t>(i), 2);
                uint32_t r = s;
                // Drops the extra bits with halves rounded up. At 10 bits, 514 becomes (514 + 2)
                // >> 2 = 129, while 1023 becomes 256, which is why the next line needs its clamp.
                // The test also keeps d - 9 from wrapping for depths of 8 or less.
                if (d > 8) r = (r + (1u << (d - 9))) >> (d - 8);
                *dst = static_cast<uint8_t>(r > 255 ? 255 : r);
            }
        }
    }
    return KAV_OK;
}

kav_c_status_t KavCMedia_PixelConvert_frameToImageBufferWithColorSpace(const KavCMedia_ImageFrame_t *frame,
                                                                      KavCMedia_YuvColorSpace_t colorSpace,
                                                                      KavCMedia_YuvRange_t range,
                                                                      KavCMedia_ImageBuffer_t **out_buffer) {
    KAV_CHECK_PARAM(frame != NULL);
    KAV_CHECK_PARAM(out_buffer != NULL);
    // Must come before payload.video is used, since an audio frame has no picture to read.
    if (frame->kind == KAV_MEDIA_IMAGE_FRAME_KIND_AUDIO) return KAV_UNSUPPORTED;
    KavCMedia_FramePlanes8 p8;
    // Both arguments are known to be non-null here, so running out of memory is the only failure
    // left to report.
    if (KavCMedia_PixelConvert_framePlanes8(frame, &p8) != KAV_OK) return KAV_MEM_ERR;
    const uint32_t w = frame->payload.video.width, h = frame->payload.video.height;
    KavCMedia_ImageBuffer_t *buf = KavCMedia_ImageBuffer_create(w, h);
    if (buf == nullptr) return KAV_MEM_ERR;
    const kav_c_status_t st = KavCMedia_PixelConvert_toRgbaWithColorSpace(p8.format, w, h, p8.planes, p8.strides,
                                                                         colorSpace, range, buf->data, w * 4);
    // The buffer is not yet the caller's, so it is destroyed here and *out_buffer keeps its old
    // value. A format the converter does not take ends here.
    if (st != KAV_OK) {
        KavCMedia_ImageBuffer_destroy(&buf);
        return KAV_PARAM_ERR;
    }
    *out_buffer = buf;
    return KAV_OK;
}

kav_c_status_t KavCMedia_PixelConvert_frameToImageBuffer(const KavCMedia_ImageFrame_t *frame,
                                                        KavCMedia_ImageBuffer_t **out_buffer) {
    return KavCMedia_PixelConvert_frameToImageBufferWithColorSpace(frame, KAV_MEDIA_YUV_COLOR_SPACE_BT601,
                                                                   KAV_MEDIA_YUV_RANGE_LIMITED, out_buffer);
}

// Creates the frame first, then encodes directly into its planes, so no intermediate picture is
// needed. The buffer's rows are read as tightly packed, width * 4 bytes apart.
kav_c_status_t KavCMedia_PixelConvert_imageBufferToFrameWithColorSpace(const KavCMedia_ImageBuffer_t *buffer,
                                                                      KavCMedia_PixelFormat_t targetFormat,
                                                                      KavCMedia_YuvColorSpace_t colorSpace,
                                                                      KavCMedia_YuvRange_t range,
                                                                      KavCMedia_ImageFrame_t **out_frame) {
    KAV_CHECK_PARAM(buffer != NULL);
    KAV_CHECK_PARAM(out_frame != NULL);
    KavCMedia_ImageFrame_t *frame = nullptr;
    kav_c_status_t st = KavCMedia_ImageFrame_createVideo(buffer->width, buffer->height, targetFormat, &frame);
    if (st != KAV_OK) return st;
    const KavCMedia_VideoPayload_t &v = frame->payload.video;
    // All three entries are gathered whatever the format; the encoder uses only those that the
    // target format has.
    uint8_t *planes[3] = {v.planes[0].data, v.planes[1].data, v.planes[2].data};
    const uint32_t strides[3] = {v.planes[0].stride, v.planes[1].stride, v.planes[2].stride};
    st = KavCMedia_PixelConvert_fromRgbaWithColorSpace(buffer->width, buffer->height, buffer->data, buffer->width * 4,
                                                       targetFormat, colorSpace, range, planes, strides);
    // Reached, for instance, when the frame could be created in a 16-bit format, which the encoder
    // rejects. The new frame is released and *out_frame stays unwritten.
    if (st != KAV_OK) {
        KavCMedia_ImageFrame_release(&frame);
        return st;
    }
    *out_frame = frame;
    return KAV_OK;
}

kav_c_status_t KavCMedia_PixelConvert_imageBufferToFrame(const KavCMedia_ImageBuffer_t *buffer,
                                                        KavCMedia_PixelFormat_t targetFormat,
                                                        KavCMedia_ImageFrame_t **out_frame) {
    return KavCMedia_PixelConvert_imageBufferToFrameWithColorSpace(buffer, targetFormat,
                                                                   KAV_MEDIA_YUV_COLOR_SPACE_BT601,
                                                                   KAV_MEDIA_YUV_RANGE_LIMITED, out_frame);
}

// Goes through a full RGBA picture and then packs it to three bytes per pixel, so up to seven
// bytes per pixel are held at once.
kav_c_status_t KavCMedia_PixelConvert_frameToVisionImageWithColorSpace(const KavCMedia_ImageFrame_t *frame,
                                                                      KavCMedia_YuvColorSpace_t colorSpace,
                                                                      KavCMedia_YuvRange_t range,
                                                                      KavCVisionImage_t **out_image) {
    KAV_CHECK_PARAM(frame != NULL);
    KAV_CHECK_PARAM(out_image != NULL);
    if (frame->kind == KAV_MEDIA_IMAGE_FRAME_KIND_AUDIO) return KAV_UNSUPPORTED;
    KavCMedia_FramePlanes8 p8;
    if (KavCMedia_PixelConvert_framePlanes8(frame, &p8) != KAV_OK) return KAV_MEM_ERR;
    const uint32_t w = frame->payload.video.width, h = frame->payload.video.height;
    // A frame's sides are bounded when it is made; the sizes are still taken
    // in 64 bits so that no product can wrap.
    const uint64_t pixels = uint64_t{w} * h;
    // The pixel limit keeps the RGBA block at 400,000,000 bytes or less, and the last test keeps w
    // * 4 within the 32-bit stride passed below.
    if (pixels == 0 || pixels > 100000000 || uint64_t{w} * 4 > UINT32_MAX) return KAV_PARAM_ERR;
    uint8_t *rgba = static_cast<uint8_t *>(kav_mem_alloc(static_cast<size_t>(pixels) * 4));
    if (rgba == nullptr) return KAV_MEM_ERR;
    const kav_c_status_t st = KavCMedia_PixelConvert_toRgbaWithColorSpace(p8.format, w, h, p8.planes, p8.strides,
                                                                         colorSpace, range, rgba, w * 4);
    // Released early so that the reduced planes are not held while the second picture is
    // allocated. The pointer must be cleared, or the destructor of p8 would free the block again.
    kav_mem_free(p8.scratch);
    p8.scratch = nullptr;
    if (st != KAV_OK) {
        kav_mem_free(rgba);
        return KAV_PARAM_ERR;
    }
    uint8_t *bgr = static_cast<uint8_t *>(kav_mem_alloc(static_cast<size_t>(pixels) * 3));
    if (bgr == nullptr) {
        kav_mem_free(rgba);
        return KAV_MEM_ERR;
    }
    // Swaps red and blue and drops alpha: the RGBA pixel 10, 20, 30, 255 becomes the bytes 30, 20,
    // 10.
    for (size_t i = 0; i < static_cast<size_t>(pixels); ++i) {
        bgr[3 * i] = rgba[4 * i + 2];
        bgr[3 * i + 1] = rgba[4 * i + 1];
        bgr[3 * i + 2] = rgba[4 * i];
    }
    kav_mem_free(rgba);
    // From here on, each return frees bgr, the successful one included. The earlier exits happen
    // before bgr exists and free rgba themselves.
    auto freeBgr = kav::scope_exit([&] { kav_mem_free(bgr); });
    KavCVisionImage_t *image = nullptr;
    kav_c_status_t vst = KavCVisionImage_create(&image);
    if (vst != KAV_OK) return vst;
    vst = KavCVisionImage_setImageData(image, static_cast<int>(w), static_cast<int>(h), 3, bgr);
    // The image exists but was not handed out, so it is disposed of here; the guard takes care of
    // the pixels.
    if (vst != KAV_OK) {
        KavCVisionImage_dispose(&image);
        return vst;
    }
    *out_image = image;
    return KAV_OK;
}

// Assumes BT.601 limited range, whatever the frame's real colour description; callers that know
// better should use the WithColorSpace form.
kav_c_status_t KavCMedia_PixelConvert_frameToVisionImage(const KavCMedia_ImageFrame_t *frame,
                                                        KavCVisionImage_t **out_image) {
    return KavCMedia_PixelConvert_frameToVisionImageWithColorSpace(frame, KAV_MEDIA_YUV_COLOR_SPACE_BT601,
                                                                   KAV_MEDIA_YUV_RANGE_LIMITED, out_image);
}
