// kavCMedia/h264/KavCMediaH264Mb.cpp
#include "kavCMedia/h264/KavCMediaH264Mb.h"

#include "kavCCoreLib/thread/KavCThread.h"

#include "kavCMedia/h264/KavCMediaH264Bitstream_internal.h"
#include "kavCMedia/h264/KavCMediaH264CabacMb.h"
#include "kavCMedia/h264/KavCMediaH264Cavlc.h"
#include "kavCMedia/h264/KavCMediaH264Deblock.h"
#include "kavCMedia/h264/KavCMediaH264Dpb.h"
#include "kavCMedia/h264/KavCMediaH264Dsp.h"
#include "kavCMedia/h264/KavCMediaH264Intra.h"
#include "kavCMedia/h264/KavCMediaH264Transform.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

const uint8_t kav_h264_cbpIntra[48] = {47, 31, 15, 0,  23, 27, 29, 30, 7,  11, 13, 14, 39, 43, 45, 46,
                                       16, 3,  5,  10, 12, 19, 21, 26, 28, 35, 37, 42, 44, 1,  2,  4,
                                       8,  17, 18, 20, 24, 6,  9,  22, 25, 32, 33, 34, 36, 40, 38, 41};
const uint8_t kav_h264_cbpInter[48] = {0,  16, 1,  2,  4,  8,  32, 3,  5,  10, 12, 15, 47, 7,  11, 13,
                                       14, 6,  9,  31, 35, 37, 42, 44, 33, 34, 36, 40, 39, 43, 45, 46,
                                       17, 18, 20, 24, 19, 21, 26, 28, 23, 27, 29, 30, 22, 25, 38, 41};
const uint8_t kav_h264_cbpIntraNoChroma[16] = {15, 0, 7, 11, 13, 14, 3, 5, 10, 12, 1, 2, 4, 8, 6, 9};
const uint8_t kav_h264_cbpInterNoChroma[16] = {0, 1, 2, 4, 8, 3, 5, 10, 12, 15, 7, 11, 13, 14, 6, 9};

namespace {

using Picture = KavCMedia_H264Picture_t;
using MbInfo = KavCMedia_H264MbInfo_t;

// Raster index of each 4x4 block in parsing order.
constexpr uint8_t kRasterOfBlk[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

// QP_C of each qP_I (0..51).
constexpr uint8_t kChromaQp[52] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                                   18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 29, 30, 31, 32, 32, 33,
                                   34, 34, 35, 35, 36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};

struct Neighbour {
    const MbInfo *mb;  // null when not available
};

// The state of one slice's walk over its macroblocks.
struct Walk {
    KavCMedia_H264SliceCtx_t *s;
    Picture *pic;
    KavCMedia_H264Bits_t *b;
    uint32_t w, h;  // in macroblocks
    uint32_t mbAddr, mbX, mbY;
    MbInfo *mb;
    const MbInfo *nA, *nB, *nC, *nD;
    int qp;  // QP_Y
    int qpBdY, qpBdC;
    uint32_t chromaArrayType;
    bool fieldScan;
    bool is8bit;
    int intra16Mode;
    KavCMedia_H264Coeffs_t c;
    int32_t dcLevels[3][16];
    bool blockCoded[3][16];  // per raster 4x4 block (luma) or chroma block
    bool block8Coded[4];
    // Inter partition state of the current macroblock.
    uint16_t mvDone;  // 4x4 blocks whose motion is set
    KavCMedia_H264Cabac_t *cabac;  // null in CAVLC slices
    bool prevQpDeltaNz, curQpDeltaNz;
    bool fresh;  // the current macroblock is decoded for the first time in the picture
    MbInfo *held;  // claimed by compare-and-swap and not yet finished
};

MbInfo *mbAt(const Walk &w, uint32_t addr) { return w.pic->mbs + addr; }

const MbInfo *availableMb(const Walk &w, int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= static_cast<int32_t>(w.w) || y >= static_cast<int32_t>(w.h)) return nullptr;
    const MbInfo *m = mbAt(w, static_cast<uint32_t>(y) * w.w + static_cast<uint32_t>(x));
    return m->sliceNum.load(std::memory_order_relaxed) == w.s->sliceNum ? m : nullptr;
}

void placeMb(Walk &w) {
    w.mbX = w.mbAddr % w.w;
    w.mbY = w.mbAddr / w.w;
    w.mb = mbAt(w, w.mbAddr);
    const int32_t x = static_cast<int32_t>(w.mbX), y = static_cast<int32_t>(w.mbY);
    w.nA = availableMb(w, x - 1, y);
    w.nB = availableMb(w, x, y - 1);
    w.nC = availableMb(w, x + 1, y - 1);
    w.nD = availableMb(w, x - 1, y - 1);
}

void clearMb(MbInfo *m) {
    m->type = 0;
    m->isIntra = 0;
    m->fieldMb = 0;
    m->spSi = 0;
    m->transform8x8 = 0;
    m->skip = 0;
    m->directMask = 0;
    m->cbp = 0;
    m->chromaPredMode = 0;
    m->cbfDc = 0;
    m->nzMask = 0;
    std::memset(m->cbf, 0, sizeof(m->cbf));
    std::memset(m->intraModes, -1, sizeof(m->intraModes));
    std::memset(m->totalCoeff, 0, sizeof(m->totalCoeff));
    for (uint32_t l = 0; l < 2; ++l)
        for (uint32_t b = 0; b < 4; ++b) {
            m->refIdx[l][b] = -1;
            m->refPicId[l][b] = -1;
        }
    std::memset(m->mv, 0, sizeof(m->mv));
    std::memset(m->mvdAbs, 0, sizeof(m->mvdAbs));
}

// --- Residual parsing ---------------------------------------------------

int lumaNc(const Walk &w, uint32_t comp, uint32_t bx, uint32_t by) {
    int n = 0, count = 0;
    const MbInfo *m = w.mb;
    if (bx > 0) {
        n += m->totalCoeff[comp][by * 4 + bx - 1];
        ++count;
    } else if (w.nA != nullptr) {
        n += w.nA->totalCoeff[comp][by * 4 + 3];
        ++count;
    }
    if (by > 0) {
        n += m->totalCoeff[comp][(by - 1) * 4 + bx];
        ++count;
    } else if (w.nB != nullptr) {
        n += w.nB->totalCoeff[comp][12 + bx];
        ++count;
    }
    return count == 2 ? (n + 1) >> 1 : n;
}

// Chroma blocks of 4:2:0 and 4:2:2 are kept at index 4 * row + column.
int chromaNc(const Walk &w, uint32_t comp, uint32_t bx, uint32_t by, uint32_t rows) {
    int n = 0, count = 0;
    const MbInfo *m = w.mb;
    if (bx > 0) {
        n += m->totalCoeff[comp][by * 4 + bx - 1];
        ++count;
    } else if (w.nA != nullptr) {
        n += w.nA->totalCoeff[comp][by * 4 + 1];
        ++count;
    }
    if (by > 0) {
        n += m->totalCoeff[comp][(by - 1) * 4 + bx];
        ++count;
    } else if (w.nB != nullptr) {
        n += w.nB->totalCoeff[comp][(rows - 1) * 4 + bx];
        ++count;
    }
    return count == 2 ? (n + 1) >> 1 : n;
}

const uint8_t *scan4(const Walk &w) { return w.fieldScan ? kav_h264_fieldScan4x4 : kav_h264_zigzag4x4; }
const uint8_t *scan8(const Walk &w) { return w.fieldScan ? kav_h264_fieldScan8x8 : kav_h264_zigzag8x8; }

bool readBlock(Walk &w, int nC, int32_t *levels, int maxNum, int *total) {
    *total = KavCMedia_H264Cavlc_readResidualBlock(w.s->cavlc, w.b, nC, levels, maxNum);
    return *total >= 0;
}

bool parseLuma(Walk &w, bool i16) {
    MbInfo *m = w.mb;
    const uint8_t *sc = scan4(w);
    int32_t levels[16];
    if (i16) {
        int total;
        if (!readBlock(w, lumaNc(w, 0, 0, 0), w.dcLevels[0], 16, &total)) return false;
        if (total > 0) m->cbfDc |= 1;
    }
    for (uint32_t b8 = 0; b8 < 4; ++b8) {
        if (((m->cbp >> b8) & 1) == 0) continue;
        for (uint32_t sub = 0; sub < 4; ++sub) {
            const uint32_t r = kRasterOfBlk[4 * b8 + sub];
            const uint32_t bx = r & 3, by = r >> 2;
            int total;
            if (i16) {
                if (!readBlock(w, lumaNc(w, 0, bx, by), levels, 15, &total)) return false;
                for (int k = 0; k < 15; ++k) w.c.coeff4x4[0][r][sc[k + 1]] = levels[k];
            } else if (m->transform8x8) {
                if (!readBlock(w, lumaNc(w, 0, bx, by), levels, 16, &total)) return false;
                const uint8_t *s8 = scan8(w);
                for (int k = 0; k < 16; ++k) w.c.coeff8x8[0][b8][s8[4 * k + static_cast<int>(sub)]] = levels[k];
            } else {
                if (!readBlock(w, lumaNc(w, 0, bx, by), levels, 16, &total)) return false;
                for (int k = 0; k < 16; ++k) w.c.coeff4x4[0][r][sc[k]] = levels[k];
            }
            m->totalCoeff[0][r] = static_cast<uint8_t>(total);
            if (total > 0) {
                w.blockCoded[0][r] = true;
                w.block8Coded[b8] = true;
                m->nzMask = static_cast<uint16_t>(m->nzMask | (1u << r));
            }
        }
        if (m->transform8x8 && w.block8Coded[b8]) {
            const uint32_t x0 = 2 * (b8 & 1), y0 = 2 * (b8 >> 1);
            m->nzMask = static_cast<uint16_t>(m->nzMask | (0x33u << (4 * y0 + x0)));
        }
    }
    return true;
}

bool parseChroma(Walk &w) {
    MbInfo *m = w.mb;
    const uint32_t chromaPattern = m->cbp >> 4;
    if (w.chromaArrayType != 1 && w.chromaArrayType != 2) return true;
    const uint32_t rows = w.chromaArrayType == 1 ? 2 : 4;
    if (chromaPattern != 0) {
        for (uint32_t c = 1; c <= 2; ++c) {
            int total;
            if (!readBlock(w, w.chromaArrayType == 1 ? -1 : -2, w.dcLevels[c], static_cast<int>(2 * rows), &total))
                return false;
            if (total > 0) m->cbfDc = static_cast<uint8_t>(m->cbfDc | (1u << c));
        }
    }
    if (chromaPattern == 2) {
        const uint8_t *sc = scan4(w);
        int32_t levels[16];
        for (uint32_t c = 1; c <= 2; ++c)
            for (uint32_t i = 0; i < 2 * rows; ++i) {
                // 4:2:2 blocks are parsed 8x8 by 8x8, raster inside each.
                const uint32_t bx = i & 1, by = i >> 1;
                int total;
                if (!readBlock(w, chromaNc(w, c, bx, by, rows), levels, 15, &total)) return false;
                for (int k = 0; k < 15; ++k) w.c.coeff4x4[c][by * 2 + bx][sc[k + 1]] = levels[k];
                m->totalCoeff[c][by * 4 + bx] = static_cast<uint8_t>(total);
                if (total > 0) w.blockCoded[c][by * 2 + bx] = true;
            }
    }
    return true;
}

kav_c_status_t readCabacResidual(Walk &w) {
    MbInfo *m = w.mb;
    const kav_c_status_t st = KavCMedia_H264MbCabac_residual(w.cabac, m, w.nA, w.nB, static_cast<int>(w.chromaArrayType),
                                                             w.fieldScan, &w.c);
    if (st != KAV_OK) return st;
    std::memcpy(w.dcLevels, w.c.dc, sizeof(w.dcLevels));
    for (uint32_t r = 0; r < 16; ++r) {
        const bool coded = ((m->cbf[0] >> r) & 1) != 0;
        w.blockCoded[0][r] = coded;
        if (coded) w.block8Coded[((r >> 3) << 1) | ((r & 3) >> 1)] = true;
        w.blockCoded[1][r] = ((m->cbf[1] >> r) & 1) != 0;
        w.blockCoded[2][r] = ((m->cbf[2] >> r) & 1) != 0;
    }
    return KAV_OK;
}

kav_c_status_t readQpDeltaAndResidual(Walk &w, bool i16) {
    const int32_t delta =
        w.cabac != nullptr ? KavCMedia_H264MbCabac_qpDelta(w.cabac, w.prevQpDeltaNz) : KavCMedia_H264Bits_readSe(w.b);
    w.curQpDeltaNz = delta != 0;
    const int32_t lim = 26 + w.qpBdY / 2;
    if (delta < -lim || delta > lim - 1) return KAV_FORMAT_ERR;
    w.qp = ((w.qp + delta + 52 + 2 * w.qpBdY) % (52 + w.qpBdY)) - w.qpBdY;
    w.mb->qpY = static_cast<int8_t>(w.qp);
    if (w.cabac != nullptr) return readCabacResidual(w);
    if (!parseLuma(w, i16) || !parseChroma(w)) return KAV_FORMAT_ERR;
    return KavCMedia_H264Bits_overrun(w.b) ? KAV_FORMAT_ERR : KAV_OK;
}

// --- Reconstruction -----------------------------------------------------

uint8_t *sampleAt(const Walk &w, uint32_t plane, uint32_t x, uint32_t y) {
    return w.pic->planes[plane] + static_cast<size_t>(y) * w.pic->strides[plane] + x;
}

// Inverse transform and add at sample (x, y) of a plane, in the picture's
// sample size.
void idctAdd(const Walk &w, uint32_t plane, uint32_t x, uint32_t y, const int32_t *coeff, bool eight) {
    const Picture *p = w.pic;
    const KavCMedia_H264Dsp_t *dsp = w.s->dsp;
    const size_t at = static_cast<size_t>(y) * p->strides[plane] + x;
    if (p->highBitDepth) {
        uint16_t *d = reinterpret_cast<uint16_t *>(p->planes[plane]) + at;
        if (eight) dsp->idctAdd8_16(d, p->strides[plane], coeff, p->maxSample[plane]);
        else dsp->idctAdd4_16(d, p->strides[plane], coeff, p->maxSample[plane]);
    } else {
        uint8_t *d = p->planes[plane] + at;
        if (eight) dsp->idctAdd8(d, p->strides[plane], coeff);
        else dsp->idctAdd4(d, p->strides[plane], coeff);
    }
}

void putSample(const Walk &w, uint32_t plane, uint32_t x, uint32_t y, uint32_t v) {
    const Picture *p = w.pic;
    const size_t at = static_cast<size_t>(y) * p->strides[plane] + x;
    if (p->highBitDepth) reinterpret_cast<uint16_t *>(p->planes[plane])[at] = static_cast<uint16_t>(v);
    else p->planes[plane][at] = static_cast<uint8_t>(v);
}

int chromaQp(const Walk &w, uint32_t comp) {
    const int off = w.s->pps->chromaQpIndexOffset[comp - 1];
    const int qpi = std::clamp(w.qp + off, -w.qpBdC, 51);
    return (qpi < 0 ? qpi : kChromaQp[qpi]) + w.qpBdC;
}

void addLuma(Walk &w, bool intra) {
    MbInfo *m = w.mb;
    const int qP = w.qp + w.qpBdY;
    const int depth = w.pic->bitDepth[0];
    const uint32_t px = 16 * w.mbX, py = 16 * w.mbY;
    if (m->transform8x8) {
        const int32_t *ls = w.s->levelScale8x8[intra ? 0 : 1][qP % 6];
        for (uint32_t b8 = 0; b8 < 4; ++b8) {
            if (!w.block8Coded[b8]) continue;
            KavCMedia_H264Transform_dequant8x8(w.c.coeff8x8[0][b8], ls, qP, depth);
            idctAdd(w, 0, px + 8 * (b8 & 1), py + 8 * (b8 >> 1), w.c.coeff8x8[0][b8], true);
        }
        return;
    }
    const int32_t *ls = w.s->levelScale4x4[intra ? 0 : 3][qP % 6];
    for (uint32_t r = 0; r < 16; ++r) {
        if (!w.blockCoded[0][r]) continue;
        KavCMedia_H264Transform_dequant4x4(w.c.coeff4x4[0][r], ls, qP, false, depth);
        idctAdd(w, 0, px + 4 * (r & 3), py + 4 * (r >> 2), w.c.coeff4x4[0][r], false);
    }
}

void addChroma(Walk &w, bool intra) {
    if (w.chromaArrayType != 1 && w.chromaArrayType != 2) return;
    const uint32_t rows = w.chromaArrayType == 1 ? 2 : 4;
    const int depth = w.pic->bitDepth[1];
    for (uint32_t c = 1; c <= 2; ++c) {
        const int qP = chromaQp(w, c);
        const int32_t *ls = w.s->levelScale4x4[(intra ? 0 : 3) + c][qP % 6];
        int32_t dc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        bool anyDc = false;
        for (uint32_t i = 0; i < 2 * rows; ++i) anyDc = anyDc || w.dcLevels[c][i] != 0;
        if (anyDc) {
            if (rows == 2) {
                for (uint32_t i = 0; i < 4; ++i) dc[i] = w.dcLevels[c][i];
                KavCMedia_H264Transform_chromaDc(dc, ls[0], qP, depth);
            } else {
                const int qPDc = qP + 3;
                const int32_t *lsDc = w.s->levelScale4x4[(intra ? 0 : 3) + c][qPDc % 6];
                KavCMedia_H264Transform_chromaDc422(w.dcLevels[c], lsDc[0], qPDc, depth, dc);
            }
        }
        const uint32_t cx = 8 * w.mbX, cy = 4 * rows * w.mbY;
        for (uint32_t i = 0; i < 2 * rows; ++i) {
            int32_t *blk = w.c.coeff4x4[c][i];
            if (!w.blockCoded[c][i] && dc[i] == 0) continue;
            KavCMedia_H264Transform_dequant4x4(blk, ls, qP, true, depth);
            blk[0] = dc[i];
            idctAdd(w, c, cx + 4 * (i & 1), cy + 4 * (i >> 1), blk, false);
        }
    }
}

void fillIntraCtx(const Walk &w, KavCMedia_H264IntraCtx_t *ic) {
    const Picture *p = w.pic;
    for (uint32_t c = 0; c < 3; ++c) {
        ic->planes[c] = p->planes[c];
        ic->strides[c] = p->strides[c];
        ic->bitDepth[c] = p->bitDepth[c];
        ic->maxSample[c] = p->maxSample[c];
    }
    ic->highBitDepth = p->highBitDepth;
    ic->chromaShiftY = p->chromaShiftY;
    ic->mbX = w.mbX;
    ic->mbY = w.mbY;
    const bool constrained = w.s->pps->constrainedIntraPred;
    auto usable = [&](const MbInfo *n) { return n != nullptr && (!constrained || n->isIntra); };
    ic->intraAvailA = usable(w.nA);
    ic->intraAvailB = usable(w.nB);
    ic->intraAvailC = usable(w.nC);
    ic->intraAvailD = usable(w.nD);
    ic->intraAvailLeft[0] = ic->intraAvailLeft[1] = ic->intraAvailA;
}

void reconstructIntra(Walk &w) {
    MbInfo *m = w.mb;
    KavCMedia_H264IntraCtx_t ic;
    fillIntraCtx(w, &ic);
    const int qP = w.qp + w.qpBdY;
    const int depth = w.pic->bitDepth[0];
    const uint32_t px = 16 * w.mbX, py = 16 * w.mbY;
    if (m->type == KAV_H264_MB_I4X4) {
        const int32_t *ls = w.s->levelScale4x4[0][qP % 6];
        for (uint32_t i = 0; i < 16; ++i) {
            const uint32_t r = kRasterOfBlk[i];
            KavCMedia_H264Intra_pred4x4(&ic, 0, r & 3, r >> 2, m->intraModes[r]);
            if (!w.blockCoded[0][r]) continue;
            KavCMedia_H264Transform_dequant4x4(w.c.coeff4x4[0][r], ls, qP, false, depth);
            idctAdd(w, 0, px + 4 * (r & 3), py + 4 * (r >> 2), w.c.coeff4x4[0][r], false);
        }
    } else if (m->type == KAV_H264_MB_I8X8) {
        const int32_t *ls = w.s->levelScale8x8[0][qP % 6];
        for (uint32_t b8 = 0; b8 < 4; ++b8) {
            const uint32_t x8 = b8 & 1, y8 = b8 >> 1;
            KavCMedia_H264Intra_pred8x8(&ic, 0, x8, y8, m->intraModes[4 * (2 * y8) + 2 * x8]);
            if (!w.block8Coded[b8]) continue;
            KavCMedia_H264Transform_dequant8x8(w.c.coeff8x8[0][b8], ls, qP, depth);
            idctAdd(w, 0, px + 8 * x8, py + 8 * y8, w.c.coeff8x8[0][b8], true);
        }
    } else {
        KavCMedia_H264Intra_pred16x16(&ic, 0, w.intra16Mode);
        const int32_t *ls = w.s->levelScale4x4[0][qP % 6];
        int32_t dc[16];
        std::memset(dc, 0, sizeof(dc));
        if (m->cbfDc & 1) KavCMedia_H264Transform_lumaDc(w.dcLevels[0], scan4(w), ls[0], qP, depth, dc);
        for (uint32_t r = 0; r < 16; ++r) {
            if (!w.blockCoded[0][r] && dc[r] == 0) continue;
            int32_t *blk = w.c.coeff4x4[0][r];
            KavCMedia_H264Transform_dequant4x4(blk, ls, qP, true, depth);
            blk[0] = dc[r];
            idctAdd(w, 0, px + 4 * (r & 3), py + 4 * (r >> 2), blk, false);
        }
    }
    if (w.chromaArrayType == 1 || w.chromaArrayType == 2) {
        KavCMedia_H264Intra_predChroma(&ic, m->chromaPredMode);
        addChroma(w, true);
    }
}

// --- Intra syntax -------------------------------------------------------

int predIntraMode(const Walk &w, const MbInfo *n, bool inside, uint32_t cell) {
    if (inside) return w.mb->intraModes[cell];
    if (n == nullptr) return -1;
    if (!n->isIntra && w.s->pps->constrainedIntraPred) return -1;
    if (n->type != KAV_H264_MB_I4X4 && n->type != KAV_H264_MB_I8X8) return 2;
    return n->intraModes[cell];
}

int predictedMode(int a, int b) { return (a < 0 || b < 0) ? 2 : std::min(a, b); }

int readMode(Walk &w, int pred) {
    if (w.cabac != nullptr) return KavCMedia_H264MbCabac_intraMode(w.cabac, pred);
    if (KavCMedia_H264Bits_readBit(w.b)) return pred;
    const int rem = static_cast<int>(KavCMedia_H264Bits_read(w.b, 3));
    return rem < pred ? rem : rem + 1;
}

kav_c_status_t readCbp(Walk &w, bool intra) {
    if (w.cabac != nullptr) {
        w.mb->cbp = KavCMedia_H264MbCabac_cbp(w.cabac, w.nA, w.nB, w.chromaArrayType == 1 || w.chromaArrayType == 2);
        return KAV_OK;
    }
    if (KavCMedia_H264Bits_nextUeIsLong(w.b)) return KAV_FORMAT_ERR;
    const uint32_t code = KavCMedia_H264Bits_readUe(w.b);
    if (w.chromaArrayType == 1 || w.chromaArrayType == 2) {
        if (code > 47) return KAV_FORMAT_ERR;
        w.mb->cbp = intra ? kav_h264_cbpIntra[code] : kav_h264_cbpInter[code];
    } else {
        if (code > 15) return KAV_FORMAT_ERR;
        w.mb->cbp = intra ? kav_h264_cbpIntraNoChroma[code] : kav_h264_cbpInterNoChroma[code];
    }
    return KavCMedia_H264Bits_overrun(w.b) ? KAV_FORMAT_ERR : KAV_OK;
}

kav_c_status_t readChromaPredMode(Walk &w) {
    if (w.chromaArrayType != 1 && w.chromaArrayType != 2) return KAV_OK;
    if (w.cabac != nullptr) {
        w.mb->chromaPredMode = static_cast<uint8_t>(KavCMedia_H264MbCabac_chromaPredMode(w.cabac, w.nA, w.nB));
        return KAV_OK;
    }
    if (KavCMedia_H264Bits_nextUeIsLong(w.b)) return KAV_FORMAT_ERR;
    const uint32_t mode = KavCMedia_H264Bits_readUe(w.b);
    if (mode > 3) return KAV_FORMAT_ERR;
    w.mb->chromaPredMode = static_cast<uint8_t>(mode);
    return KAV_OK;
}

kav_c_status_t readPcm(Walk &w) {
    MbInfo *m = w.mb;
    m->type = KAV_H264_MB_IPCM;
    m->isIntra = 1;
    m->cbp = 47;
    m->qpY = 0;
    std::memset(m->totalCoeff, 16, sizeof(m->totalCoeff));
    // After a terminating bin the arithmetic decoder has read exactly up to
    // the encoder's final flush bit, so the samples start at the next byte.
    KavCMedia_H264Bits_alignByte(w.b);
    const uint32_t px = 16 * w.mbX, py = 16 * w.mbY;
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            putSample(w, 0, px + x, py + y, KavCMedia_H264Bits_read(w.b, w.pic->bitDepth[0]));
    if (w.chromaArrayType == 1 || w.chromaArrayType == 2) {
        const uint32_t ch = w.chromaArrayType == 1 ? 8 : 16;
        for (uint32_t c = 1; c <= 2; ++c)
            for (uint32_t y = 0; y < ch; ++y)
                for (uint32_t x = 0; x < 8; ++x)
                    putSample(w, c, 8 * w.mbX + x, ch * w.mbY + y, KavCMedia_H264Bits_read(w.b, w.pic->bitDepth[1]));
    }
    if (KavCMedia_H264Bits_overrun(w.b)) return KAV_FORMAT_ERR;
    if (w.cabac != nullptr) KavCMedia_H264Cabac_initEngine(w.cabac, w.b);
    return KAV_OK;
}

kav_c_status_t decodeIntra(Walk &w, uint32_t mbType) {
    MbInfo *m = w.mb;
    if (mbType > 25) return KAV_FORMAT_ERR;
    if (mbType == 25) return readPcm(w);
    m->isIntra = 1;
    kav_c_status_t st;
    if (mbType == 0) {
        m->type = KAV_H264_MB_I4X4;
        if (w.s->pps->transform8x8Mode && (w.cabac != nullptr ? KavCMedia_H264MbCabac_transform8x8(w.cabac, w.nA, w.nB)
                                                                : static_cast<int>(KavCMedia_H264Bits_readBit(w.b)))) {
            m->type = KAV_H264_MB_I8X8;
            m->transform8x8 = 1;
            for (uint32_t b8 = 0; b8 < 4; ++b8) {
                const uint32_t x8 = b8 & 1, y8 = b8 >> 1;
                const int a = x8 > 0 ? predIntraMode(w, nullptr, true, 4 * (2 * y8) + 1)
                                     : predIntraMode(w, w.nA, false, 4 * (2 * y8) + 3);
                const int bm = y8 > 0 ? predIntraMode(w, nullptr, true, 4 * 1 + 2 * x8)
                                      : predIntraMode(w, w.nB, false, 4 * 3 + 2 * x8);
                const int mode = readMode(w, predictedMode(a, bm));
                for (uint32_t k = 0; k < 4; ++k)
                    m->intraModes[4 * (2 * y8 + (k >> 1)) + 2 * x8 + (k & 1)] = static_cast<int8_t>(mode);
            }
        } else {
            for (uint32_t i = 0; i < 16; ++i) {
                const uint32_t r = kRasterOfBlk[i], bx = r & 3, by = r >> 2;
                const int a = bx > 0 ? predIntraMode(w, nullptr, true, r - 1) : predIntraMode(w, w.nA, false, r + 3);
                const int bm = by > 0 ? predIntraMode(w, nullptr, true, r - 4) : predIntraMode(w, w.nB, false, r + 12);
                m->intraModes[r] = static_cast<int8_t>(readMode(w, predictedMode(a, bm)));
            }
        }
        if ((st = readChromaPredMode(w)) != KAV_OK) return st;
        if ((st = readCbp(w, true)) != KAV_OK) return st;
        if (m->cbp != 0 && (st = readQpDeltaAndResidual(w, false)) != KAV_OK) return st;
    } else {
        m->type = KAV_H264_MB_I16X16;
        w.intra16Mode = static_cast<int>((mbType - 1) % 4);
        m->cbp = static_cast<uint8_t>(((mbType - 1) / 4 % 3) * 16 + (mbType >= 13 ? 15 : 0));
        if ((st = readChromaPredMode(w)) != KAV_OK) return st;
        if ((st = readQpDeltaAndResidual(w, true)) != KAV_OK) return st;
    }
    reconstructIntra(w);
    return KAV_OK;
}

// --- Motion vectors and inter prediction ---------------------------------

struct MvNb {
    bool avail;
    int ref;
    int32_t mv[2];
};

MvNb neighbourMv(const Walk &w, uint32_t list, int x4, int y4) {
    MvNb n{false, -1, {0, 0}};
    const MbInfo *m;
    uint32_t cell;
    if (x4 >= 0 && x4 < 4 && y4 >= 0 && y4 < 4) {
        cell = static_cast<uint32_t>(y4 * 4 + x4);
        if (((w.mvDone >> cell) & 1u) == 0) return n;
        m = w.mb;
    } else {
        if (y4 >= 0 && x4 > 3) return n;
        m = x4 < 0 ? (y4 < 0 ? w.nD : w.nA) : (y4 < 0 ? (x4 > 3 ? w.nC : w.nB) : nullptr);
        if (m == nullptr) return n;
        cell = static_cast<uint32_t>(((y4 + 4) & 3) * 4 + ((x4 + 4) & 3));
    }
    n.avail = true;
    if (m->isIntra) return n;
    const uint32_t b8 = ((cell >> 3) << 1) | ((cell & 3) >> 1);
    n.ref = m->refIdx[list][b8];
    if (n.ref >= 0) {
        n.mv[0] = m->mv[list][cell][0];
        n.mv[1] = m->mv[list][cell][1];
    }
    return n;
}

int32_t median3(int32_t a, int32_t b, int32_t c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

enum Shape { kMedian, k16x8Top, k16x8Bottom, k8x16Left, k8x16Right };

void predictMv(const Walk &w, uint32_t list, int x4, int y4, int w4, int ref, Shape shape, int32_t out[2]) {
    const MvNb a = neighbourMv(w, list, x4 - 1, y4);
    MvNb b = neighbourMv(w, list, x4, y4 - 1);
    MvNb c = neighbourMv(w, list, x4 + w4, y4 - 1);
    if (!c.avail) c = neighbourMv(w, list, x4 - 1, y4 - 1);
    const MvNb *pick = nullptr;
    if (shape == k16x8Top && b.ref == ref) pick = &b;
    else if (shape == k16x8Bottom && a.ref == ref) pick = &a;
    else if (shape == k8x16Left && a.ref == ref) pick = &a;
    else if (shape == k8x16Right && c.ref == ref) pick = &c;
    if (pick != nullptr) {
        out[0] = pick->mv[0];
        out[1] = pick->mv[1];
        return;
    }
    if (!b.avail && !c.avail && a.avail) {
        out[0] = a.mv[0];
        out[1] = a.mv[1];
        return;
    }
    const int matches = (a.ref == ref) + (b.ref == ref) + (c.ref == ref);
    if (matches == 1) {
        const MvNb &m = a.ref == ref ? a : (b.ref == ref ? b : c);
        out[0] = m.mv[0];
        out[1] = m.mv[1];
        return;
    }
    out[0] = median3(a.mv[0], b.mv[0], c.mv[0]);
    out[1] = median3(a.mv[1], b.mv[1], c.mv[1]);
}

void setMotion(Walk &w, uint32_t list, int x4, int y4, int w4, int h4, int ref, const int32_t mv[2]) {
    MbInfo *m = w.mb;
    const Picture *rp = w.s->refList[list][ref];
    for (int y = y4; y < y4 + h4; ++y)
        for (int x = x4; x < x4 + w4; ++x) {
            const uint32_t cell = static_cast<uint32_t>(y * 4 + x);
            m->mv[list][cell][0] = static_cast<int16_t>(mv[0]);
            m->mv[list][cell][1] = static_cast<int16_t>(mv[1]);
            const uint32_t b8 = static_cast<uint32_t>((y >> 1) * 2 + (x >> 1));
            m->refIdx[list][b8] = static_cast<int8_t>(ref);
            m->refPicId[list][b8] = rp != nullptr ? rp->id : -1;
            w.mvDone = static_cast<uint16_t>(w.mvDone | (1u << cell));
        }
}

// Copies a block of a reference plane with its coordinates held inside the
// plane, so that vectors pointing outside read the replicated edge.
void fetchBlock(const Picture *ref, uint32_t plane, int64_t x0, int64_t y0, int bw, int bh, uint32_t planeW,
                uint32_t planeH, uint8_t *dst, int dstStride) {
    const uint8_t *base = ref->planes[plane];
    const size_t stride = ref->strides[plane];
    for (int y = 0; y < bh; ++y) {
        const int64_t sy = std::clamp<int64_t>(y0 + y, 0, static_cast<int64_t>(planeH) - 1);
        const uint8_t *row = base + static_cast<size_t>(sy) * stride;
        for (int x = 0; x < bw; ++x) {
            const int64_t sx = std::clamp<int64_t>(x0 + x, 0, static_cast<int64_t>(planeW) - 1);
            dst[y * dstStride + x] = row[sx];
        }
    }
}

// Predicts one list's samples of a block into planar buffers (luma 16
// wide, chroma 8 wide).
void predictList(Walk &w, uint32_t list, int x4, int y4, int w4, int h4, uint8_t *luma, uint8_t chroma[2][8 * 16]) {
    const MbInfo *m = w.mb;
    const uint32_t cell = static_cast<uint32_t>(y4 * 4 + x4);
    const int ref = m->refIdx[list][((cell >> 3) << 1) | ((cell & 3) >> 1)];
    const Picture *rp = ref >= 0 ? w.s->refList[list][ref] : nullptr;
    const int bw = 4 * w4, bh = 4 * h4;
    if (rp == nullptr) {
        std::memset(luma, 128, 16 * 16);
        std::memset(chroma, 128, 2 * 8 * 16);
        return;
    }
    const int32_t mvx = m->mv[list][cell][0], mvy = m->mv[list][cell][1];
    const KavCMedia_H264Dsp_t *dsp = w.s->dsp;
    const uint32_t px = 16 * w.mbX + 4 * static_cast<uint32_t>(x4), py = 16 * w.mbY + 4 * static_cast<uint32_t>(y4);
    const uint32_t lumaW = 16 * w.pic->widthMbs, lumaH = 16 * w.pic->heightMbs;
    uint8_t tmp[21 * 21];
    fetchBlock(rp, 0, static_cast<int64_t>(px) + (mvx >> 2) - 2, static_cast<int64_t>(py) + (mvy >> 2) - 2, bw + 5,
               bh + 5, lumaW, lumaH, tmp, 21);
    dsp->lumaQpel(luma, 16, tmp + 2 * 21 + 2, 21, bw, bh, mvx & 3, mvy & 3);
    if (w.chromaArrayType != 1 && w.chromaArrayType != 2) return;
    int32_t mvCy = mvy;
    if (w.pic->structure != KAV_H264_PICT_FRAME && rp->structure != w.pic->structure)
        mvCy += w.pic->structure == KAV_H264_PICT_TOP ? -2 : 2;
    const int cw = bw / 2, ch = w.chromaArrayType == 1 ? bh / 2 : bh;
    const uint32_t cpx = px / 2, cpy = w.chromaArrayType == 1 ? py / 2 : py;
    const uint32_t chromaW = lumaW / 2, chromaH = w.chromaArrayType == 1 ? lumaH / 2 : lumaH;
    const int xFrac = mvx & 7;
    const int64_t xInt = static_cast<int64_t>(cpx) + (mvx >> 3);
    int yFrac;
    int64_t yInt;
    if (w.chromaArrayType == 1) {
        yFrac = mvCy & 7;
        yInt = static_cast<int64_t>(cpy) + (mvCy >> 3);
    } else {
        yFrac = (mvCy & 3) << 1;
        yInt = static_cast<int64_t>(cpy) + (mvCy >> 2);
    }
    for (uint32_t c = 1; c <= 2; ++c) {
        fetchBlock(rp, c, xInt, yInt, cw + 1, ch + 1, chromaW, chromaH, tmp, 21);
        dsp->chromaEpel(chroma[c - 1], 8, tmp, 21, cw, ch, xFrac, yFrac);
    }
}

int refOf(const Walk &w, uint32_t list, int x4, int y4) {
    const uint32_t cell = static_cast<uint32_t>(y4 * 4 + x4);
    return w.mb->refIdx[list][((cell >> 3) << 1) | ((cell & 3) >> 1)];
}

int32_t pocDiff(int32_t a, int32_t b) { return std::clamp<int32_t>(a - b, -128, 127); }

// The implicit bi-prediction weight of list 1 (list 0 gets 64 minus it).
int implicitW1(const Walk &w, int ref0, int ref1) {
    const Picture *p0 = w.s->refList[0][ref0], *p1 = w.s->refList[1][ref1];
    if (p0 == nullptr || p1 == nullptr || p0->isLongTerm || p1->isLongTerm) return 32;
    const int32_t tb = pocDiff(w.pic->poc, p0->poc), td = pocDiff(p1->poc, p0->poc);
    if (td == 0) return 32;
    const int32_t tx = (16384 + std::abs(td / 2)) / td;
    const int32_t dsf = std::clamp<int32_t>((tb * tx + 32) >> 6, -1024, 1023);
    if ((dsf >> 2) < -64 || (dsf >> 2) > 128) return 32;
    return dsf >> 2;
}

void motionCompensate(Walk &w, int x4, int y4, int w4, int h4) {
    const int ref0 = refOf(w, 0, x4, y4), ref1 = refOf(w, 1, x4, y4);
    const int bw = 4 * w4, bh = 4 * h4;
    alignas(16) uint8_t luma[2][16 * 16];
    alignas(16) uint8_t chroma[2][2][8 * 16];
    if (ref0 >= 0) predictList(w, 0, x4, y4, w4, h4, luma[0], chroma[0]);
    if (ref1 >= 0) predictList(w, 1, x4, y4, w4, h4, luma[1], chroma[1]);
    const KavCMedia_H264Dsp_t *dsp = w.s->dsp;
    const KavCMedia_H264SliceHeader_t &sh = *w.s->sh;
    const bool isB = sh.sliceType % 5 == KAV_H264_SLICE_B;
    const uint32_t mode = isB ? w.s->pps->weightedBipredIdc : (w.s->pps->weightedPred ? 1u : 0u);
    const uint32_t px = 16 * w.mbX + 4 * static_cast<uint32_t>(x4), py = 16 * w.mbY + 4 * static_cast<uint32_t>(y4);
    const bool hasChroma = w.chromaArrayType == 1 || w.chromaArrayType == 2;
    const int cw = bw / 2, ch = w.chromaArrayType == 1 ? bh / 2 : bh;
    const uint32_t cpx = px / 2, cpy = w.chromaArrayType == 1 ? py / 2 : py;
    for (uint32_t c = 0; c < (hasChroma ? 3u : 1u); ++c) {
        uint8_t *dst = c == 0 ? sampleAt(w, 0, px, py) : sampleAt(w, c, cpx, cpy);
        const ptrdiff_t ds = w.pic->strides[c];
        const uint8_t *p0 = c == 0 ? luma[0] : chroma[0][c - 1];
        const uint8_t *p1 = c == 0 ? luma[1] : chroma[1][c - 1];
        const ptrdiff_t ps = c == 0 ? 16 : 8;
        const int bwc = c == 0 ? bw : cw, bhc = c == 0 ? bh : ch;
        const int logWD = static_cast<int>(c == 0 ? sh.lumaLog2WeightDenom : sh.chromaLog2WeightDenom);
        auto wt = [&](uint32_t l, int ref) {
            return c == 0 ? sh.lumaWeight[l][ref] : sh.chromaWeight[l][ref][c - 1];
        };
        auto off = [&](uint32_t l, int ref) {
            return c == 0 ? sh.lumaOffset[l][ref] : sh.chromaOffset[l][ref][c - 1];
        };
        if (ref0 >= 0 && ref1 >= 0) {
            if (mode == 1) {
                dsp->biweight(dst, ds, p0, p1, ps, bwc, bhc, logWD, wt(0, ref0), wt(1, ref1),
                              (off(0, ref0) + off(1, ref1) + 1) >> 1);
                // biweight takes one stride for both predictions
            } else if (mode == 2) {
                const int w1 = implicitW1(w, ref0, ref1);
                dsp->biweight(dst, ds, p0, p1, ps, bwc, bhc, 5, 64 - w1, w1, 0);
            } else {
                dsp->avg(dst, ds, p0, ps, p1, ps, bwc, bhc);
            }
        } else {
            const uint32_t l = ref0 >= 0 ? 0 : 1;
            const int ref = ref0 >= 0 ? ref0 : ref1;
            if (ref < 0) continue;
            const uint8_t *p = l == 0 ? p0 : p1;
            if (mode == 1) {
                dsp->weight(dst, ds, p, ps, bwc, bhc, logWD, wt(l, ref), off(l, ref));
            } else {
                for (int y = 0; y < bhc; ++y) std::memcpy(dst + y * ds, p + y * ps, static_cast<size_t>(bwc));
            }
        }
    }
}

void decodePSkip(Walk &w) {
    MbInfo *m = w.mb;
    m->type = KAV_H264_MB_PSKIP;
    m->skip = 1;
    m->qpY = static_cast<int8_t>(w.qp);
    int32_t mv[2] = {0, 0};
    const MvNb a = neighbourMv(w, 0, -1, 0), b = neighbourMv(w, 0, 0, -1);
    const bool zero = !a.avail || !b.avail || (a.ref == 0 && a.mv[0] == 0 && a.mv[1] == 0) ||
                      (b.ref == 0 && b.mv[0] == 0 && b.mv[1] == 0);
    if (!zero) predictMv(w, 0, 0, 0, 4, 0, kMedian, mv);
    setMotion(w, 0, 0, 0, 4, 4, 0, mv);
    motionCompensate(w, 0, 0, 4, 4);
}

// The neighbour record holding 4x4 cell (x4, y4) relative to the current
// macroblock (left or above only), and the cell inside it.
const MbInfo *cabacNeighbour(const Walk &w, int x4, int y4, uint32_t *cell) {
    *cell = static_cast<uint32_t>(((y4 + 4) & 3) * 4 + ((x4 + 4) & 3));
    if (x4 >= 0 && y4 >= 0) return w.mb;
    return x4 < 0 ? w.nA : w.nB;
}

int refIdxCond(const Walk &w, uint32_t list, int x4, int y4) {
    uint32_t cell;
    const MbInfo *n = cabacNeighbour(w, x4, y4, &cell);
    if (n == nullptr || n->skip || n->isIntra) return 0;
    const uint32_t b8 = ((cell >> 3) << 1) | ((cell & 3) >> 1);
    if ((n->directMask >> b8) & 1u) return 0;
    return n->refIdx[list][b8] > 0 ? 1 : 0;
}

uint32_t mvdAbsAt(const Walk &w, uint32_t list, uint32_t comp, int x4, int y4) {
    uint32_t cell;
    const MbInfo *n = cabacNeighbour(w, x4, y4, &cell);
    return n == nullptr ? 0 : n->mvdAbs[list][cell][comp];
}

// Records a partition's reference index early, for the contexts of the
// partitions after it.
void setPartRefIdx(Walk &w, uint32_t list, int x4, int y4, int w4, int h4, int ref) {
    for (int y = y4; y < y4 + h4; y += 2)
        for (int x = x4; x < x4 + w4; x += 2) w.mb->refIdx[list][(y >> 1) * 2 + (x >> 1)] = static_cast<int8_t>(ref);
}

void subPartRect(uint32_t b8, uint32_t sub, int k, int *x4, int *y4, int *w4, int *h4) {
    *x4 = 2 * static_cast<int>(b8 & 1);
    *y4 = 2 * static_cast<int>(b8 >> 1);
    *w4 = *h4 = 2;
    if (sub == 1) {
        *y4 += k;
        *h4 = 1;
    } else if (sub == 2) {
        *x4 += k;
        *w4 = 1;
    } else if (sub == 3) {
        *x4 += k & 1;
        *y4 += k >> 1;
        *w4 = *h4 = 1;
    }
}

kav_c_status_t readRef(Walk &w, uint32_t list, bool ref0, int *ref, int x4, int y4, int w4, int h4) {
    const uint32_t active = w.s->sh->numRefIdxActive[list];
    if (active == 0) return KAV_FORMAT_ERR;
    if (active == 1 || ref0) {
        *ref = 0;
        return KAV_OK;
    }
    if (w.cabac != nullptr) {
        const int inc = refIdxCond(w, list, x4 - 1, y4) + 2 * refIdxCond(w, list, x4, y4 - 1);
        const int v = KavCMedia_H264MbCabac_refIdx(w.cabac, inc);
        if (static_cast<uint32_t>(v) >= active) return KAV_FORMAT_ERR;
        *ref = v;
        setPartRefIdx(w, list, x4, y4, w4, h4, v);
        return KAV_OK;
    }
    if (KavCMedia_H264Bits_nextUeIsLong(w.b)) return KAV_FORMAT_ERR;
    const uint32_t v = KavCMedia_H264Bits_readTe(w.b, active - 1);
    if (v >= active) return KAV_FORMAT_ERR;
    *ref = static_cast<int>(v);
    return KAV_OK;
}

bool readMvd(Walk &w, int32_t mvd[2], uint32_t list, int x4, int y4, int w4, int h4) {
    for (uint32_t k = 0; k < 2; ++k) {
        int32_t v;
        if (w.cabac != nullptr) {
            const uint32_t sum = mvdAbsAt(w, list, k, x4 - 1, y4) + mvdAbsAt(w, list, k, x4, y4 - 1);
            v = KavCMedia_H264MbCabac_mvd(w.cabac, k == 0 ? CTX_MVD_X : CTX_MVD_Y, sum);
            const uint8_t a = static_cast<uint8_t>(std::min<int32_t>(v < 0 ? -v : v, 255));
            for (int y = y4; y < y4 + h4; ++y)
                for (int x = x4; x < x4 + w4; ++x) w.mb->mvdAbs[list][y * 4 + x][k] = a;
        } else {
            v = KavCMedia_H264Bits_readSe(w.b);
        }
        // A vector difference beyond the level limits is damage.
        if (v < -32768 || v > 32767) return false;
        mvd[k] = v;
    }
    return true;
}

kav_c_status_t decodeP(Walk &w, uint32_t mbType) {
    MbInfo *m = w.mb;
    kav_c_status_t st;
    static constexpr uint8_t kTypes[5] = {KAV_H264_MB_P16X16, KAV_H264_MB_P16X8, KAV_H264_MB_P8X16, KAV_H264_MB_P8X8,
                                          KAV_H264_MB_P8X8REF0};
    m->type = kTypes[mbType];
    bool subSmall = false;
    if (mbType < 3) {
        const int parts = mbType == 0 ? 1 : 2;
        int refs[2] = {0, 0};
        int32_t mvd[2][2];
        // Partition p's top-left and size in 4x4 blocks.
        const int px4 = mbType == 2 ? 2 : 0, py4 = mbType == 1 ? 2 : 0;
        const int pw4 = mbType == 2 ? 2 : 4, ph4 = mbType == 1 ? 2 : 4;
        for (int p = 0; p < parts; ++p)
            if ((st = readRef(w, 0, false, &refs[p], p * px4, p * py4, pw4, ph4)) != KAV_OK) return st;
        for (int p = 0; p < parts; ++p)
            if (!readMvd(w, mvd[p], 0, p * px4, p * py4, pw4, ph4)) return KAV_FORMAT_ERR;
        for (int p = 0; p < parts; ++p) {
            int x4 = 0, y4 = 0, w4 = 4, h4 = 4;
            Shape shape = kMedian;
            if (mbType == 1) {
                y4 = 2 * p;
                h4 = 2;
                shape = p == 0 ? k16x8Top : k16x8Bottom;
            } else if (mbType == 2) {
                x4 = 2 * p;
                w4 = 2;
                shape = p == 0 ? k8x16Left : k8x16Right;
            }
            int32_t mv[2];
            predictMv(w, 0, x4, y4, w4, refs[p], shape, mv);
            mv[0] = static_cast<int16_t>(mv[0] + mvd[p][0]);
            mv[1] = static_cast<int16_t>(mv[1] + mvd[p][1]);
            setMotion(w, 0, x4, y4, w4, h4, refs[p], mv);
            motionCompensate(w, x4, y4, w4, h4);
        }
    } else {
        uint32_t sub[4];
        for (uint32_t b8 = 0; b8 < 4; ++b8) {
            if (w.cabac != nullptr) {
                sub[b8] = static_cast<uint32_t>(KavCMedia_H264MbCabac_subMbTypeP(w.cabac));
                subSmall = subSmall || sub[b8] != 0;
                continue;
            }
            if (KavCMedia_H264Bits_nextUeIsLong(w.b)) return KAV_FORMAT_ERR;
            sub[b8] = KavCMedia_H264Bits_readUe(w.b);
            if (sub[b8] > 3) return KAV_FORMAT_ERR;
            subSmall = subSmall || sub[b8] != 0;
        }
        int refs[4];
        for (uint32_t b8 = 0; b8 < 4; ++b8)
            if ((st = readRef(w, 0, mbType == 4, &refs[b8], 2 * static_cast<int>(b8 & 1), 2 * static_cast<int>(b8 >> 1),
                              2, 2)) != KAV_OK)
                return st;
        int32_t mvd[4][4][2];
        static constexpr int kNum[4] = {1, 2, 2, 4};
        for (uint32_t b8 = 0; b8 < 4; ++b8)
            for (int k = 0; k < kNum[sub[b8]]; ++k) {
                int x4, y4, w4, h4;
                subPartRect(b8, sub[b8], k, &x4, &y4, &w4, &h4);
                if (!readMvd(w, mvd[b8][k], 0, x4, y4, w4, h4)) return KAV_FORMAT_ERR;
            }
        for (uint32_t b8 = 0; b8 < 4; ++b8) {
            for (int k = 0; k < kNum[sub[b8]]; ++k) {
                int x4, y4, w4, h4;
                subPartRect(b8, sub[b8], k, &x4, &y4, &w4, &h4);
                int32_t mv[2];
                predictMv(w, 0, x4, y4, w4, refs[b8], kMedian, mv);
                mv[0] = static_cast<int16_t>(mv[0] + mvd[b8][k][0]);
                mv[1] = static_cast<int16_t>(mv[1] + mvd[b8][k][1]);
                setMotion(w, 0, x4, y4, w4, h4, refs[b8], mv);
                motionCompensate(w, x4, y4, w4, h4);
            }
        }
    }
    if ((st = readCbp(w, false)) != KAV_OK) return st;
    // P_8x8 with sub-partitions below 8x8 keeps the 4x4 transform.
    if ((m->cbp & 15) != 0 && w.s->pps->transform8x8Mode && !subSmall)
        m->transform8x8 = static_cast<uint8_t>(w.cabac != nullptr ? KavCMedia_H264MbCabac_transform8x8(w.cabac, w.nA, w.nB)
                                                                   : static_cast<int>(KavCMedia_H264Bits_readBit(w.b)));
    m->qpY = static_cast<int8_t>(w.qp);
    if (m->cbp != 0 && (st = readQpDeltaAndResidual(w, false)) != KAV_OK) return st;
    addLuma(w, false);
    addChroma(w, false);
    return KAV_OK;
}

// --- B macroblocks --------------------------------------------------------

void clearList(Walk &w, uint32_t list, int x4, int y4, int w4, int h4) {
    for (int y = y4; y < y4 + h4; ++y)
        for (int x = x4; x < x4 + w4; ++x) {
            const uint32_t cell = static_cast<uint32_t>(y * 4 + x);
            w.mb->mv[list][cell][0] = w.mb->mv[list][cell][1] = 0;
            const uint32_t b8 = static_cast<uint32_t>((y >> 1) * 2 + (x >> 1));
            w.mb->refIdx[list][b8] = -1;
            w.mb->refPicId[list][b8] = -1;
        }
}

int minPositive(int a, int b) { return (a >= 0 && b >= 0) ? std::min(a, b) : std::max(a, b); }

// Direct prediction of one 8x8 block (b8) of a B macroblock.
struct SpatialDirect {
    int ref[2];
    int32_t mv[2][2];
};

SpatialDirect spatialDirectMb(const Walk &w) {
    SpatialDirect d{};
    for (uint32_t l = 0; l < 2; ++l) {
        const MvNb a = neighbourMv(w, l, -1, 0), b = neighbourMv(w, l, 0, -1);
        MvNb c = neighbourMv(w, l, 4, -1);
        if (!c.avail) c = neighbourMv(w, l, -1, -1);
        d.ref[l] = minPositive(a.ref, minPositive(b.ref, c.ref));
    }
    if (d.ref[0] < 0 && d.ref[1] < 0) {
        d.ref[0] = d.ref[1] = 0;
        return d;
    }
    for (uint32_t l = 0; l < 2; ++l)
        if (d.ref[l] >= 0) {
            // The whole-macroblock prediction: its neighbours all lie
            // outside the macroblock.
            predictMv(w, l, 0, 0, 4, d.ref[l], kMedian, d.mv[l]);
        }
    return d;
}

bool directBlock(Walk &w, uint32_t b8, const SpatialDirect &sd) {
    const Picture *col = w.s->refList[1][0];
    if (col == nullptr) return false;
    const MbInfo *cm = col->mbs + w.mbAddr;
    const bool inference = w.s->sps->direct8x8Inference;
    const int bx = 2 * static_cast<int>(b8 & 1), by = 2 * static_cast<int>(b8 >> 1);
    for (int k = 0; k < 4; ++k) {
        const int x4 = bx + (k & 1), y4 = by + (k >> 1);
        const uint32_t ccell = inference ? static_cast<uint32_t>((by >> 1) * 12 + (bx >> 1) * 3)
                                         : static_cast<uint32_t>(y4 * 4 + x4);
        const uint32_t cb8 = ((ccell >> 3) << 1) | ((ccell & 3) >> 1);
        // The co-located block's motion: list 0 when it used it, else list 1.
        int colRef = -1;
        int32_t colMv[2] = {0, 0};
        int32_t colPicId = -1;
        if (!cm->isIntra) {
            const uint32_t cl = cm->refIdx[0][cb8] >= 0 ? 0 : 1;
            colRef = cm->refIdx[cl][cb8];
            colMv[0] = cm->mv[cl][ccell][0];
            colMv[1] = cm->mv[cl][ccell][1];
            colPicId = cm->refPicId[cl][cb8];
        }
        int ref[2];
        int32_t mv[2][2] = {{0, 0}, {0, 0}};
        if (w.s->sh->directSpatialMvPred) {
            ref[0] = sd.ref[0];
            ref[1] = sd.ref[1];
            const bool colZero = !col->isLongTerm && colRef == 0 && colMv[0] >= -1 && colMv[0] <= 1 &&
                                 colMv[1] >= -1 && colMv[1] <= 1;
            for (uint32_t l = 0; l < 2; ++l)
                if (ref[l] >= 0 && !(ref[l] == 0 && colZero)) {
                    mv[l][0] = sd.mv[l][0];
                    mv[l][1] = sd.mv[l][1];
                }
        } else {
            ref[0] = 0;
            ref[1] = 0;
            if (colRef >= 0) {
                for (uint32_t i = 0; i < 32; ++i) {
                    const Picture *rp = w.s->refList[0][i];
                    if (rp != nullptr && rp->id == colPicId) {
                        ref[0] = static_cast<int>(i);
                        break;
                    }
                }
                const Picture *p0 = w.s->refList[0][ref[0]];
                const int32_t tb = pocDiff(w.pic->poc, p0->poc), td = pocDiff(col->poc, p0->poc);
                if (p0->isLongTerm || td == 0) {
                    mv[0][0] = colMv[0];
                    mv[0][1] = colMv[1];
                } else {
                    const int32_t tx = (16384 + std::abs(td / 2)) / td;
                    const int32_t dsf = std::clamp<int32_t>((tb * tx + 32) >> 6, -1024, 1023);
                    for (int c = 0; c < 2; ++c) {
                        mv[0][c] = (dsf * colMv[c] + 128) >> 8;
                        mv[1][c] = mv[0][c] - colMv[c];
                    }
                }
            }
        }
        for (uint32_t l = 0; l < 2; ++l) {
            if (ref[l] < 0) {
                clearList(w, l, x4, y4, 1, 1);
                continue;
            }
            const int32_t v[2] = {static_cast<int16_t>(mv[l][0]), static_cast<int16_t>(mv[l][1])};
            // Reference index per 8x8 block: every 4x4 of it has the same.
            setMotion(w, l, x4, y4, 1, 1, ref[l], v);
        }
    }
    w.mb->directMask = static_cast<uint8_t>(w.mb->directMask | (1u << b8));
    // Direct blocks predict 4x4 by 4x4 (8x8 at once when all agree).
    for (int k = 0; k < 4; ++k) motionCompensate(w, bx + (k & 1), by + (k >> 1), 1, 1);
    return true;
}

bool decodeDirectMb(Walk &w) {
    const SpatialDirect sd = w.s->sh->directSpatialMvPred ? spatialDirectMb(w) : SpatialDirect{};
    for (uint32_t b8 = 0; b8 < 4; ++b8)
        if (!directBlock(w, b8, sd)) return false;
    return true;
}

// Prediction of each partition of B_16x16 .. B_Bi_Bi_8x16 (mb_type 1..21):
// bit 0 list 0, bit 1 list 1.
constexpr uint8_t kBPairs[9][2] = {{1, 1}, {2, 2}, {1, 2}, {2, 1}, {1, 3}, {2, 3}, {3, 1}, {3, 2}, {3, 3}};
constexpr uint8_t kBSubPred[13] = {0, 1, 2, 3, 1, 1, 2, 2, 3, 3, 1, 2, 3};
constexpr uint8_t kBSubShape[13] = {0, 0, 0, 0, 1, 2, 1, 2, 1, 2, 3, 3, 3};  // 8x8, 8x4, 4x8, 4x4

kav_c_status_t decodeB(Walk &w, uint32_t mbType) {
    MbInfo *m = w.mb;
    kav_c_status_t st;
    bool noSmall = true;
    if (mbType == 0) {
        m->type = KAV_H264_MB_B_DIRECT16X16;
        if (!decodeDirectMb(w)) return KAV_FORMAT_ERR;
        noSmall = w.s->sps->direct8x8Inference;
    } else if (mbType < 22) {
        int parts = 1;
        uint8_t pred[2];
        int shape = 0;  // 0 16x16, 1 16x8, 2 8x16
        if (mbType <= 3) {
            m->type = KAV_H264_MB_B16X16;
            pred[0] = static_cast<uint8_t>(mbType);
        } else {
            const uint32_t k = mbType - 4;
            parts = 2;
            shape = (k & 1) ? 2 : 1;
            m->type = shape == 1 ? KAV_H264_MB_B16X8 : KAV_H264_MB_B8X16;
            pred[0] = kBPairs[k >> 1][0];
            pred[1] = kBPairs[k >> 1][1];
        }
        int refs[2][2] = {{-1, -1}, {-1, -1}};
        int32_t mvd[2][2][2] = {};
        // The partition's rectangle in 4x4 blocks, for the neighbour-derived
        // contexts of the arithmetic-coded syntax.
        const auto partRect = [shape](int p, int *x4, int *y4, int *w4, int *h4) {
            *x4 = shape == 2 ? 2 * p : 0;
            *y4 = shape == 1 ? 2 * p : 0;
            *w4 = shape == 2 ? 2 : 4;
            *h4 = shape == 1 ? 2 : 4;
        };
        for (uint32_t l = 0; l < 2; ++l)
            for (int p = 0; p < parts; ++p)
                if (pred[p] & (1u << l)) {
                    int x4, y4, w4, h4;
                    partRect(p, &x4, &y4, &w4, &h4);
                    if ((st = readRef(w, l, false, &refs[l][p], x4, y4, w4, h4)) != KAV_OK) return st;
                }
        for (uint32_t l = 0; l < 2; ++l)
            for (int p = 0; p < parts; ++p)
                if (pred[p] & (1u << l)) {
                    int x4, y4, w4, h4;
                    partRect(p, &x4, &y4, &w4, &h4);
                    if (!readMvd(w, mvd[l][p], l, x4, y4, w4, h4)) return KAV_FORMAT_ERR;
                }
        for (int p = 0; p < parts; ++p) {
            int x4 = 0, y4 = 0, w4 = 4, h4 = 4;
            Shape sh = kMedian;
            if (shape == 1) {
                y4 = 2 * p;
                h4 = 2;
                sh = p == 0 ? k16x8Top : k16x8Bottom;
            } else if (shape == 2) {
                x4 = 2 * p;
                w4 = 2;
                sh = p == 0 ? k8x16Left : k8x16Right;
            }
            for (uint32_t l = 0; l < 2; ++l) {
                if (!(pred[p] & (1u << l))) {
                    clearList(w, l, x4, y4, w4, h4);
                    continue;
                }
                int32_t mv[2];
                predictMv(w, l, x4, y4, w4, refs[l][p], sh, mv);
                mv[0] = static_cast<int16_t>(mv[0] + mvd[l][p][0]);
                mv[1] = static_cast<int16_t>(mv[1] + mvd[l][p][1]);
                setMotion(w, l, x4, y4, w4, h4, refs[l][p], mv);
            }
            motionCompensate(w, x4, y4, w4, h4);
        }
    } else {
        m->type = KAV_H264_MB_B8X8;
        uint32_t sub[4];
        for (uint32_t b8 = 0; b8 < 4; ++b8) {
            if (KavCMedia_H264Bits_nextUeIsLong(w.b)) return KAV_FORMAT_ERR;
            sub[b8] = KavCMedia_H264Bits_readUe(w.b);
            if (sub[b8] > 12) return KAV_FORMAT_ERR;
            if (sub[b8] == 0 ? !w.s->sps->direct8x8Inference : kBSubShape[sub[b8]] != 0) noSmall = false;
        }
        int refs[2][4] = {{-1, -1, -1, -1}, {-1, -1, -1, -1}};
        for (uint32_t l = 0; l < 2; ++l)
            for (uint32_t b8 = 0; b8 < 4; ++b8)
                if (kBSubPred[sub[b8]] & (1u << l))
                    if ((st = readRef(w, l, false, &refs[l][b8], 2 * static_cast<int>(b8 & 1),
                                      2 * static_cast<int>(b8 >> 1), 2, 2)) != KAV_OK)
                        return st;
        static constexpr int kNum[4] = {1, 2, 2, 4};
        int32_t mvd[2][4][4][2] = {};
        for (uint32_t l = 0; l < 2; ++l)
            for (uint32_t b8 = 0; b8 < 4; ++b8)
                if (kBSubPred[sub[b8]] & (1u << l))
                    for (int k = 0; k < kNum[kBSubShape[sub[b8]]]; ++k) {
                        int x4, y4, w4, h4;
                        subPartRect(b8, kBSubShape[sub[b8]], k, &x4, &y4, &w4, &h4);
                        if (!readMvd(w, mvd[l][b8][k], l, x4, y4, w4, h4)) return KAV_FORMAT_ERR;
                    }
        SpatialDirect sd{};
        bool anyDirect = false;
        for (uint32_t b8 = 0; b8 < 4; ++b8) anyDirect = anyDirect || sub[b8] == 0;
        if (anyDirect && w.s->sh->directSpatialMvPred) sd = spatialDirectMb(w);
        for (uint32_t b8 = 0; b8 < 4; ++b8) {
            if (sub[b8] == 0) {
                if (!directBlock(w, b8, sd)) return KAV_FORMAT_ERR;
                continue;
            }
            const int bx = 2 * static_cast<int>(b8 & 1), by = 2 * static_cast<int>(b8 >> 1);
            const uint32_t shape = kBSubShape[sub[b8]];
            for (int k = 0; k < kNum[shape]; ++k) {
                int x4 = bx, y4 = by, w4 = 2, h4 = 2;
                if (shape == 1) {
                    y4 += k;
                    h4 = 1;
                } else if (shape == 2) {
                    x4 += k;
                    w4 = 1;
                } else if (shape == 3) {
                    x4 += k & 1;
                    y4 += k >> 1;
                    w4 = h4 = 1;
                }
                for (uint32_t l = 0; l < 2; ++l) {
                    if (!(kBSubPred[sub[b8]] & (1u << l))) {
                        clearList(w, l, x4, y4, w4, h4);
                        continue;
                    }
                    int32_t mv[2];
                    predictMv(w, l, x4, y4, w4, refs[l][b8], kMedian, mv);
                    mv[0] = static_cast<int16_t>(mv[0] + mvd[l][b8][k][0]);
                    mv[1] = static_cast<int16_t>(mv[1] + mvd[l][b8][k][1]);
                    setMotion(w, l, x4, y4, w4, h4, refs[l][b8], mv);
                }
                motionCompensate(w, x4, y4, w4, h4);
            }
        }
    }
    if ((st = readCbp(w, false)) != KAV_OK) return st;
    if ((m->cbp & 15) != 0 && w.s->pps->transform8x8Mode && noSmall)
        m->transform8x8 = static_cast<uint8_t>(KavCMedia_H264Bits_readBit(w.b));
    m->qpY = static_cast<int8_t>(w.qp);
    if (m->cbp != 0 && (st = readQpDeltaAndResidual(w, false)) != KAV_OK) return st;
    addLuma(w, false);
    addChroma(w, false);
    return KAV_OK;
}

void decodeBSkip(Walk &w) {
    w.mb->type = KAV_H264_MB_BSKIP;
    w.mb->skip = 1;
    w.mb->qpY = static_cast<int8_t>(w.qp);
    decodeDirectMb(w);
}

// --- The slice loop -----------------------------------------------------

// Takes the macroblock for this slice; false leaves it untouched and stops
// the slice: another slice claimed it first (slice-parallel decoding), or
// its row can no longer be decoded again without the filtered row above
// changing what it predicts from.
bool claimMb(Walk &w) {
    MbInfo *m = mbAt(w, w.mbAddr);
    if (w.s->claimMbs) {
        int16_t expected = -1;
        if (!m->sliceNum.compare_exchange_strong(expected, w.s->sliceNum)) {
            w.s->conflict = true;
            return false;
        }
        w.fresh = true;
        w.held = m;
        return true;
    }
    w.fresh = m->sliceNum.load(std::memory_order_relaxed) < 0;
    return w.fresh || KavCMedia_H264DeblockThread_redecode(w.s->deblock, w.mbAddr / w.w);
}

bool beginMb(Walk &w) {
    if (!claimMb(w)) return false;
    placeMb(w);
    clearMb(w.mb);
    w.mb->fieldMb = w.pic->structure != KAV_H264_PICT_FRAME ? 1 : 0;
    std::memset(&w.c, 0, sizeof(w.c));
    std::memset(w.dcLevels, 0, sizeof(w.dcLevels));
    std::memset(w.blockCoded, 0, sizeof(w.blockCoded));
    std::memset(w.block8Coded, 0, sizeof(w.block8Coded));
    w.mvDone = 0;
    w.mb->qpY = static_cast<int8_t>(w.qp);
    w.prevQpDeltaNz = w.curQpDeltaNz;
    w.curQpDeltaNz = false;
    return true;
}

void finishMb(Walk &w) {
    w.mb->sliceNum.exchange(w.s->sliceNum, std::memory_order_relaxed);
    w.held = nullptr;
    if (!w.fresh) return;
    if (w.s->deblockLock != nullptr) {
        kav::CondVarGuard g(w.s->deblockLock);
        KavCMedia_H264DeblockThread_macroblockDone(w.s->deblock, w.mbY);
    } else {
        KavCMedia_H264DeblockThread_macroblockDone(w.s->deblock, w.mbY);
    }
    // Slice threads count into their own context; the engine adds up.
    if (!w.s->claimMbs) w.pic->mbsDecoded++;
    w.s->freshMbs++;
}

kav_c_status_t decodeMacroblock(Walk &w) {
    if (w.cabac != nullptr) {
        switch (w.s->sh->sliceType % 5) {
            case KAV_H264_SLICE_I:
                return decodeIntra(w, static_cast<uint32_t>(KavCMedia_H264MbCabac_mbTypeI(w.cabac, w.nA, w.nB)));
            case KAV_H264_SLICE_P: {
                const uint32_t t = static_cast<uint32_t>(KavCMedia_H264MbCabac_mbTypeP(w.cabac));
                return t < 5 ? decodeP(w, t) : decodeIntra(w, t - 5);
            }
            default: return KAV_UNSUPPORTED;
        }
    }
    if (KavCMedia_H264Bits_nextUeIsLong(w.b)) return KAV_FORMAT_ERR;
    const uint32_t t = KavCMedia_H264Bits_readUe(w.b);
    if (KavCMedia_H264Bits_overrun(w.b)) return KAV_FORMAT_ERR;
    switch (w.s->sh->sliceType % 5) {
        case KAV_H264_SLICE_I: return decodeIntra(w, t);
        case KAV_H264_SLICE_P: return t < 5 ? decodeP(w, t) : decodeIntra(w, t - 5);
        case KAV_H264_SLICE_B: return t < 23 ? decodeB(w, t) : decodeIntra(w, t - 23);
        default: return KAV_UNSUPPORTED;
    }
}

uint32_t nextMbAddr(const Walk &w, uint32_t addr) {
    const uint8_t *groups = w.s->mbSliceGroups;
    if (groups == nullptr) return addr + 1;
    const uint32_t total = w.w * w.h;
    uint32_t n = addr + 1;
    while (n < total && groups[n] != groups[addr]) ++n;
    return n;
}

kav_c_status_t decodeSliceMbs(Walk &w, KavCMedia_H264SliceCtx_t *s);

}  // namespace

kav_c_status_t KavCMedia_H264Mb_decodeSlice(KavCMedia_H264SliceCtx_t *s) {
    Walk w;
    w.held = nullptr;
    const kav_c_status_t st = decodeSliceMbs(w, s);
    // A claimed macroblock that failed to decode is missing, as in serial
    // decoding: concealed at the end, or decoded by a later slice.
    if (w.held != nullptr) w.held->sliceNum.store(-1);
    return st;
}

namespace {

kav_c_status_t decodeSliceMbs(Walk &w, KavCMedia_H264SliceCtx_t *s) {
    w.s = s;
    w.pic = s->pic;
    w.b = s->bits;
    w.w = w.pic->widthMbs;
    w.h = w.pic->heightMbs;
    w.qp = s->sh->sliceQp;
    w.qpBdY = 6 * (static_cast<int>(s->sps->bitDepthLuma) - 8);
    w.qpBdC = 6 * (static_cast<int>(s->sps->bitDepthChroma) - 8);
    w.chromaArrayType = s->sps->separateColourPlane ? 0 : s->sps->chromaFormatIdc;
    w.fieldScan = w.pic->structure != KAV_H264_PICT_FRAME;
    w.intra16Mode = 0;
    s->freshMbs = 0;
    const uint32_t total = w.w * w.h;
    const bool intraSlice = s->sh->sliceType % 5 == KAV_H264_SLICE_I;
    const bool isB = s->sh->sliceType % 5 == KAV_H264_SLICE_B;
    uint32_t addr = s->sh->firstMbInSlice;
    w.cabac = nullptr;
    w.prevQpDeltaNz = w.curQpDeltaNz = false;
    if (s->pps->entropyCodingMode) {
        KavCMedia_H264Cabac_t cabac;
        w.cabac = &cabac;
        KavCMedia_H264Bits_alignByte(w.b);
        KavCMedia_H264Cabac_initContexts(&cabac, intraSlice ? 0 : static_cast<int>(s->sh->cabacInitIdc) + 1,
                                         s->sh->sliceQp);
        KavCMedia_H264Cabac_initEngine(&cabac, w.b);
        for (;;) {
            if (addr >= total) return KAV_FORMAT_ERR;
            w.mbAddr = addr;
            if (!beginMb(w)) return KAV_FORMAT_ERR;
            if (!intraSlice && KavCMedia_H264MbCabac_skipFlag(&cabac, false, w.nA, w.nB)) {
                decodePSkip(w);
            } else {
                const kav_c_status_t st = decodeMacroblock(w);
                if (st != KAV_OK) return st;
            }
            if (KavCMedia_H264Bits_overrun(w.b)) return KAV_FORMAT_ERR;
            finishMb(w);
            if (KavCMedia_H264MbCabac_endOfSlice(&cabac)) break;
            addr = nextMbAddr(w, addr);
        }
        return KavCMedia_H264Bits_overrun(w.b) ? KAV_FORMAT_ERR : KAV_OK;
    }
    for (bool more = true; more;) {
        if (addr >= total) return KAV_FORMAT_ERR;
        if (!intraSlice) {
            if (KavCMedia_H264Bits_nextUeIsLong(w.b)) return KAV_FORMAT_ERR;
            const uint32_t run = KavCMedia_H264Bits_readUe(w.b);
            if (KavCMedia_H264Bits_overrun(w.b)) return KAV_FORMAT_ERR;
            for (uint32_t i = 0; i < run; ++i) {
                if (addr >= total) return KAV_FORMAT_ERR;
                w.mbAddr = addr;
                if (!beginMb(w)) return KAV_FORMAT_ERR;
                if (isB) decodeBSkip(w);
                else decodePSkip(w);
                finishMb(w);
                addr = nextMbAddr(w, addr);
            }
            if (run > 0 && !KavCMedia_H264Bits_moreRbspData(w.b)) break;
            if (addr >= total) return KAV_FORMAT_ERR;
        }
        w.mbAddr = addr;
        if (!beginMb(w)) return KAV_FORMAT_ERR;
        const kav_c_status_t st = decodeMacroblock(w);
        if (st != KAV_OK) return st;
        finishMb(w);
        more = KavCMedia_H264Bits_moreRbspData(w.b);
        addr = nextMbAddr(w, addr);
    }
    return KAV_OK;
}

}  // namespace
