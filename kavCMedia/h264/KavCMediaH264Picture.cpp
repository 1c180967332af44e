// kavCMedia/h264/KavCMediaH264Picture.cpp
// Operations on one picture alone: its published rows, concealment of the
// macroblocks no slice decoded, and the reset of its macroblock records.
#include "kavCMedia/h264/KavCMediaH264Picture.h"

#include "kavCCoreLib/debugger/KavCLog.h"

#include <cstring>

namespace {

using Picture = KavCMedia_H264Picture_t;

size_t sampleBytes(const Picture *p) { return p->highBitDepth ? 2 : 1; }

}  // namespace

void KavCMedia_H264Picture_fillMb(Picture *dst, const Picture *src, uint32_t mbx, uint32_t mby, uint32_t c0,
                                  uint32_t c1) {
    const size_t bps = sampleBytes(dst);
    for (uint32_t c = c0; c < c1; ++c) {
        if (dst->planes[c] == nullptr) break;
        const uint32_t bw = c == 0 ? 16u : 16u >> dst->chromaShiftX;
        const uint32_t bh = c == 0 ? 16u : 16u >> dst->chromaShiftY;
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
                const uint16_t v = static_cast<uint16_t>(1u << (dst->bitDepth[c] - 1));
                for (uint32_t x = 0; x < w; ++x) std::memcpy(d + 2 * x, &v, 2);
            }
        }
    }
}

void KavCMedia_H264Dpb_setLinesDone(Picture *pic, uint32_t lines) {
    if (pic->structure == KAV_H264_PICT_FRAME) {
        pic->progress->lines[0].store((lines + 1) / 2, std::memory_order_release);
        pic->progress->lines[1].store(lines / 2, std::memory_order_release);
    } else {
        pic->progress->lines[pic->structure == KAV_H264_PICT_TOP ? 0 : 1].store(lines, std::memory_order_release);
    }
}

void KavCMedia_H264Dpb_setComplete(Picture *pic) {
    if (pic->structure == KAV_H264_PICT_FRAME) {
        pic->progress->lines[0].store(KAV_H264_ROWS_FRAME_DONE, std::memory_order_release);
        pic->progress->lines[1].store(KAV_H264_ROWS_FRAME_DONE, std::memory_order_release);
    } else {
        pic->progress->lines[pic->structure == KAV_H264_PICT_TOP ? 0 : 1].store(KAV_H264_ROWS_FIELD_DONE,
                                                                             std::memory_order_release);
    }
}

bool KavCMedia_H264Dpb_conceal(Picture *cur, const Picture *src, uint32_t frameNum) {
    const uint32_t perPlane = cur->widthMbs * cur->heightMbs;
    const uint32_t total = perPlane * cur->numMbPlanes;
    if (cur->mbsDecoded >= total) return false;
    KavCLogErr(1, "KavCMedia_H264: %u of %u macroblocks missing from picture %d -- concealed\n", total - cur->mbsDecoded,
            total, static_cast<int32_t>(frameNum));
    const bool mbaff = cur->structure == KAV_H264_PICT_FRAME && cur->coding == KAV_H264_CODED_MBAFF;
    for (uint32_t plane = 0; plane < cur->numMbPlanes; ++plane) {
        const KavCMedia_H264MbInfo_t *mbs = cur->mbs + static_cast<size_t>(plane) * cur->mbPlaneStride;
        const uint32_t c0 = cur->numMbPlanes == 3 ? plane : 0, c1 = cur->numMbPlanes == 3 ? plane + 1 : 3;
        for (uint32_t y = 0; y < cur->heightMbs; ++y)
            for (uint32_t x = 0; x < cur->widthMbs; ++x) {
                if (mbs[static_cast<size_t>(y) * cur->widthMbs + x].sliceNum.load(std::memory_order_relaxed) != -1)
                    continue;
                if (mbaff) {
                    const uint32_t partner = (y ^ 1u) * cur->widthMbs + x;
                    const KavCMedia_H264MbInfo_t &p = mbs[partner];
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
