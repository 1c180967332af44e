// kavCMedia/h264/KavCMediaH264Picture.cpp
// Operations on one picture alone: its published rows, concealment of the
// macroblocks no slice decoded, and the reset of its macroblock records.
#include "kavCMedia/h264/KavCMediaH264Picture.h"

#include "kavCCoreLib/debugger/KavCLog.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using Picture = KavCMedia_H264Picture_t;

// One width serves all planes of a picture: with 8-bit luma and 10-bit chroma both are read at two
// bytes a sample when highBitDepth is set.
size_t sampleBytes(const Picture *p) { return p->highBitDepth ? 2 : 1; }

// A row of the output frame. The frame is read by the caller long after the
// decoder touched it and is larger than what stays cached between pictures:
// its lines are written past the cache instead of being read in first.
void copyRow(uint8_t *d, const uint8_t *s, size_t n) {
#if defined(__SSE2__)
    // Streaming stores fault on a destination that is not 16-byte aligned, so the bytes up to the
    // next boundary go by memcpy. A destination 5 past a boundary gives 11, an aligned one 0; the
    // minimum covers rows shorter than that.
    const size_t head = std::min(n, (16 - (reinterpret_cast<uintptr_t>(d) & 15)) & 15);
    if (head != 0) std::memcpy(d, s, head);
    size_t i = head;
    // All eight loads come before the eight stores, so the stores follow each other closely and
    // fill whole write-combining lines. For 200 bytes from an aligned start: 128 here, 64 in the
    // next loop, 8 by the last memcpy.
    for (; i + 128 <= n; i += 128) {
        __m128i v[8];
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i + 16 * k));
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) _mm_stream_si128(reinterpret_cast<__m128i *>(d + i + 16 * k), v[k]);
    }
    for (; i + 16 <= n; i += 16)
        _mm_stream_si128(reinterpret_cast<__m128i *>(d + i), _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i)));
    if (i < n) std::memcpy(d + i, s + i, n - i);
#else
    std::memcpy(d, s, n);
#endif
}

// Streaming stores are weakly ordered: fenced before the frame is handed on.
void rowsWritten() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

}  // namespace

// Positions come from each picture's own strides, so frames and field views work alike, with mby
// counted in rows of the view. Nothing is clipped, and src is read with dst's sample size and
// macroblock dimensions, so both must share a format.
void KavCMedia_H264Picture_fillMb(Picture *dst, const Picture *src, uint32_t mbx, uint32_t mby, uint32_t c0,
                                  uint32_t c1) {
    const size_t bps = sampleBytes(dst);
    for (uint32_t c = c0; c < c1; ++c) {
        // Lets a caller ask for [0, 3) on a picture without chroma planes.
        if (dst->planes[c] == nullptr) break;
        const uint32_t bw = c == 0 ? 16u : 16u >> dst->chromaShiftX;
        const uint32_t bh = c == 0 ? 16u : 16u >> dst->chromaShiftY;
        // With three macroblock planes every component has 16x16 macroblocks. Otherwise chroma
        // follows the shifts: for 4:2:0 macroblock 3 starts at chroma sample 24 and is 8 wide.
        const uint32_t sx = c == 0 || dst->numMbPlanes == 3 ? 16u : bw;
        const uint32_t sy = c == 0 || dst->numMbPlanes == 3 ? 16u : bh;
        const uint32_t w = dst->numMbPlanes == 3 ? 16u : bw, h = dst->numMbPlanes == 3 ? 16u : bh;
        for (uint32_t y = 0; y < h; ++y) {
            uint8_t *d = dst->planes[c] + bps * ((static_cast<size_t>(mby) * sy + y) * dst->strides[c] + mbx * sx);
            if (src != nullptr && src->planes[c] != nullptr) {
                const uint8_t *s =
                    src->planes[c] + bps * ((static_cast<size_t>(mby) * sy + y) * src->strides[c] + mbx * sx);
                std::memcpy(d, s, bps * w);
            } else if (bps == 1) {
                std::memset(d, 1 << (dst->bitDepth[c] - 1), w);
            } else {
                // Mid-grey at 10 bits is 512, whose two bytes differ, so memset cannot write it.
                const uint16_t v = static_cast<uint16_t>(1u << (dst->bitDepth[c] - 1));
                for (uint32_t x = 0; x < w; ++x) std::memcpy(d + 2 * x, &v, 2);
            }
        }
    }
}

void KavCMedia_H264Picture_copyLines(const Picture *pic, KavCMedia_ImageFrame_t *frame, uint32_t from, uint32_t to) {
    const uint32_t h = pic->cropHeight;
    to = std::min(to, h);
    if (from >= to) return;
    // The deeper of luma and chroma sets the frame's depth: luma of 8 bits beside chroma of 10 is
    // shifted left by 2, the chroma by 0.
    uint32_t depth = pic->bitDepth[0];
    if (pic->chromaFormatIdc != 0) depth = std::max<uint32_t>(depth, pic->bitDepth[1]);
    const size_t bps = sampleBytes(pic);
    const uint32_t planes = pic->chromaFormatIdc == 0 ? 1 : 3;
    for (uint32_t c = 0; c < planes; ++c) {
        const uint32_t sx = c == 0 ? 0 : pic->chromaShiftX, sy = c == 0 ? 0 : pic->chromaShiftY;
        const uint32_t cx = pic->cropX >> sx, cy = pic->cropY >> sy;
        uint8_t *dst = KavCMedia_ImageFrame_getPlaneData(frame, c);
        const uint32_t dstride = KavCMedia_ImageFrame_getPlaneStride(frame, c);
        const uint32_t rows = KavCMedia_ImageFrame_getPlaneHeight(frame, c);
        // Rounded up so that an odd width keeps its last chroma sample: 5 luma samples at shift 1
        // give 3.
        const uint32_t planeW = (pic->cropWidth + (1u << sx) - 1) >> sx;
        const size_t rowBytes = std::min<size_t>(dstride, bps * planeW);
        const uint32_t shift = pic->highBitDepth ? depth - pic->bitDepth[c] : 0;
        // Both ends round down, so calls [0, 5) and [5, 12) at shift 1 copy chroma rows 0-1 and
        // 2-5 with no gap or overlap. The call reaching the crop height takes all remaining rows,
        // including the one an odd height would round away.
        const uint32_t y1 = to == h ? rows : std::min(rows, to >> sy);
        for (uint32_t y = from >> sy; y < y1; ++y) {
            uint32_t r = cy + y;
            // Parity is forced on the picture row, after the crop offset: with only the top field,
            // rows 4 and 5 both read 4; with only the bottom, both read 5.
            if (pic->fieldsDecoded == 1) r &= ~1u;
            else if (pic->fieldsDecoded == 2) r |= 1u;
            const uint8_t *src = pic->planes[c] + bps * (static_cast<size_t>(r) * pic->strides[c] + cx);
            uint8_t *d = dst + static_cast<size_t>(y) * dstride;
            if (shift != 0) {
                // This path reads the row back to shift it, so it uses ordinary cached stores
                // rather than copyRow.
                std::memcpy(d, src, rowBytes);
                for (size_t x = 0; x + 1 < rowBytes; x += 2) {
                    uint16_t v;
                    std::memcpy(&v, d + x, 2);
                    v = static_cast<uint16_t>(v << shift);
                    std::memcpy(d + x, &v, 2);
                }
            } else {
                copyRow(d, src, rowBytes);
            }
        }
    }
    rowsWritten();
}

void KavCMedia_H264Picture_copyBehindFilter(Picture *pic, uint32_t mbRows) {
    if (pic->early == nullptr) return;
    // Filtering the next row's top edge changes up to three luma lines (one
    // chroma row of 4:2:0) above it; eight lines back every plane is final.
    constexpr uint32_t kHeld = 8;
    // Once all rows are filtered nothing is held back; the clamp below then yields the crop
    // height, which makes copyLines finish the chroma.
    uint32_t final = UINT32_MAX;
    if (mbRows < pic->heightMbs) {
        const uint32_t lines = 16 * mbRows;
        // Keeps the unsigned subtraction from wrapping. With no crop, 2 rows give 32 - 8 = 24
        // final lines; with cropY 8, one row gives none yet.
        if (lines <= kHeld + pic->cropY) return;
        final = lines - kHeld - pic->cropY;
    }
    const uint32_t to = std::min(final, pic->cropHeight);
    if (to <= pic->earlyLines) return;
    KavCMedia_H264Picture_copyLines(pic, pic->early, pic->earlyLines, to);
    pic->earlyLines = to;
}

// A frame's lines alternate between the fields, top first: 5 lines publish 3 and 2. The release
// store makes the samples written before it visible to a thread that acquires the count. It
// overwrites the old value, so counts must not decrease between calls.
void KavCMedia_H264Dpb_setLinesDone(Picture *pic, uint32_t lines) {
    if (pic->structure == KAV_H264_PICT_FRAME) {
        pic->progress->lines[0].store((lines + 1) / 2, std::memory_order_release);
        pic->progress->lines[1].store(lines / 2, std::memory_order_release);
    } else {
        pic->progress->lines[pic->structure == KAV_H264_PICT_TOP ? 0 : 1].store(lines, std::memory_order_release);
    }
}

// The values exceed any real line count, so a wait for any row is satisfied. A field marks only
// its own parity and leaves the other's progress alone.
void KavCMedia_H264Dpb_setComplete(Picture *pic) {
    if (pic->structure == KAV_H264_PICT_FRAME) {
        pic->progress->lines[0].store(KAV_H264_ROWS_FRAME_DONE, std::memory_order_release);
        pic->progress->lines[1].store(KAV_H264_ROWS_FRAME_DONE, std::memory_order_release);
    } else {
        pic->progress->lines[pic->structure == KAV_H264_PICT_TOP ? 0 : 1].store(KAV_H264_ROWS_FIELD_DONE,
                                                                             std::memory_order_release);
    }
}

// Records of concealed macroblocks keep sliceNum -1, and mbsDecoded is not raised. The relaxed
// loads order nothing, so decoding into the picture must have ended, and been synchronised with,
// before this call.
bool KavCMedia_H264Dpb_conceal(Picture *cur, const Picture *src, uint32_t frameNum) {
    const uint32_t perPlane = cur->widthMbs * cur->heightMbs;
    const uint32_t total = perPlane * cur->numMbPlanes;
    if (cur->mbsDecoded >= total) return false;
    KavCLogErr(1, "KavCMedia_H264: %u of %u macroblocks missing from picture %d -- concealed\n", total - cur->mbsDecoded,
            total, static_cast<int32_t>(frameNum));
    const bool mbaff = cur->structure == KAV_H264_PICT_FRAME && cur->coding == KAV_H264_CODED_MBAFF;
    for (uint32_t plane = 0; plane < cur->numMbPlanes; ++plane) {
        const KavCMedia_H264MbInfo_t *mbs = cur->mbs + static_cast<size_t>(plane) * cur->mbPlaneStride;
        // With three macroblock planes each record stands for one component; otherwise one record
        // covers luma and both chroma planes.
        const uint32_t c0 = cur->numMbPlanes == 3 ? plane : 0, c1 = cur->numMbPlanes == 3 ? plane + 1 : 3;
        for (uint32_t y = 0; y < cur->heightMbs; ++y)
            for (uint32_t x = 0; x < cur->widthMbs; ++x) {
                if (mbs[static_cast<size_t>(y) * cur->widthMbs + x].sliceNum.load(std::memory_order_relaxed) != -1)
                    continue;
                if (mbaff) {
                    const uint32_t partner = (y ^ 1u) * cur->widthMbs + x;
                    const KavCMedia_H264MbInfo_t &p = mbs[partner];
                    // In a field pair each macroblock owns every other line of the pair's 32, so a
                    // frame-wise fill would overwrite half of the decoded partner. Missing row 5
                    // with partner 4 is filled in the bottom field at row 2 instead.
                    if ((y ^ 1u) < cur->heightMbs && p.sliceNum.load(std::memory_order_relaxed) != -1 && p.fieldMb) {
                        const uint32_t par = y & 1u;
                        const Picture *from = src != nullptr ? src->frame->fields[par] : nullptr;
                        KavCMedia_H264Picture_fillMb(cur->fields[par], from, x, y / 2, c0, c1);
                        continue;
                    }
                }
                KavCMedia_H264Picture_fillMb(cur, src, x, y, c0, c1);
            }
    }
    return true;
}

void KavCMedia_H264Dpb_resetMbRecords(KavCMedia_H264Picture_t *pic) {
    // No thread decodes into the picture while its records are reset. A
    // plain store lets the misses on records written pictures ago overlap,
    // where a locked exchange would wait for each in turn.
    const size_t nmb = static_cast<size_t>(pic->numMbPlanes) * pic->mbPlaneStride;
    for (size_t i = 0; i < nmb; ++i) {
        KavCMedia_H264MbInfo_t &mb = pic->mbs[i];
        // Fields not written here, such as mv and totalCoeff, keep an earlier picture's values;
        // they mean nothing until the macroblock is decoded again.
        mb.sliceNum.store(-1, std::memory_order_relaxed);
        mb.isIntra = 1;
        mb.fieldMb = 0;
        for (uint32_t l = 0; l < 2; ++l)
            for (uint32_t b = 0; b < 4; ++b) {
                mb.refIdx[l][b] = -1;
                mb.refPicId[l][b] = -1;
            }
    }
}
