// kavCMedia/h264/KavCMediaH264Mb.cpp
#include "kavCMedia/h264/KavCMediaH264Mb.h"

#include "kavCCoreLib/thread/KavCThread.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

#include "kavCMedia/h264/KavCMediaH264Bitstream_internal.h"
#include "kavCMedia/h264/KavCMediaH264CabacMb.h"
#include "kavCMedia/h264/KavCMediaH264Cavlc.h"
#include "kavCMedia/h264/KavCMediaH264Deblock.h"
#include "kavCMedia/h264/KavCMediaH264Dpb.h"
#include "kavCMedia/h264/KavCMediaH264Dsp.h"
#include "kavCMedia/h264/KavCMediaH264FrameThreads.h"
#include "kavCMedia/h264/KavCMediaH264Intra.h"
#include "kavCMedia/h264/KavCMediaH264ReconThread.h"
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
    Picture *pic;    // where the current macroblock's samples go: the frame, or a field view
    Picture *frame;  // whose macroblock records the slice walks (s->pic)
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
    // Where the current macroblock's levels go: own, or the record of the
    // reconstruction thread that will carry the macroblock.
    KavCMedia_H264Coeffs_t *co;
    KavCMedia_H264Coeffs_t own;
    // co may hold levels of the last macroblock: set by every macroblock
    // that can carry a residual, so that the 6 KiB are cleared only after
    // those, not before every skipped macroblock.
    bool coeffsDirty;
    // Which parts of co the last macroblock may have left non-zero, when it
    // reconstructed here: the 4x4 blocks and 8x8 blocks per component and the
    // DC arrays (bit per component). Everything after any other macroblock.
    uint16_t used4x4[3];
    uint8_t used8x8[3];
    uint8_t usedDc;
    // What reconstruction does with the parsed macroblock.
    uint8_t reconKind;
    uint8_t numMc;
    KavCMedia_H264McCall_t mc[16];
    bool intraAvail[4];  // A, B, C, D
    bool intraAvailLeft[2];
    bool blockCoded[3][16];  // per raster 4x4 block (luma) or chroma block
    bool block8Coded[4];
    // Inter partition state of the current macroblock.
    uint16_t mvDone;  // 4x4 blocks whose motion is set
    KavCMedia_H264Cabac_t *cabac;  // null in CAVLC slices
    bool prevQpDeltaNz, curQpDeltaNz;
    // Macroblock-adaptive frame/field frames: the current pair and its
    // neighbouring pairs (top macroblocks, null when not available).
    bool mbaff;
    bool mbField;         // the current macroblock is a field macroblock
    uint32_t bottom;      // the current macroblock is the bottom one of its pair
    uint32_t pairRow;
    const MbInfo *pairA, *pairB, *pairC, *pairD;
    Picture *(*refList)[32];  // the reference lists of the current macroblock
    const uint8_t (*refLong)[32];  // their long-term marks as the lists were built
    uint32_t numRefActive[2];
    bool bypass;  // lossless macroblock: the levels are the residual samples
    // colour_plane_id of a slice of separate colour planes (else 0): added to
    // every plane index, and it picks the plane's macroblock records.
    uint32_t colourPlane;
    bool spSlice;  // SP or SI slice: every macroblock is marked for the deblocking filter
    int qs;        // QS_Y of an SP or SI slice
    bool fresh;  // the current macroblock is decoded for the first time in the picture
    MbInfo *held;  // claimed by compare-and-swap and not yet finished
};

MbInfo *mbAt(const Walk &w, uint32_t addr) {
    return w.frame->mbs + static_cast<size_t>(w.colourPlane) * w.frame->mbPlaneStride + addr;
}

// Inline: four of them set up every macroblock, and the call costs more than
// the compares.
__attribute__((always_inline)) inline const MbInfo *availableMb(const Walk &w, int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= static_cast<int32_t>(w.w) || y >= static_cast<int32_t>(w.h)) return nullptr;
    const MbInfo *m = mbAt(w, static_cast<uint32_t>(y) * w.w + static_cast<uint32_t>(x));
    return m->sliceNum.load(std::memory_order_relaxed) == w.s->sliceNum ? m : nullptr;
}

}  // namespace

KavCMedia_H264MbaffNeighbour_t KavCMedia_H264Mb_mbaffNeighbour(bool curField, bool curBottom, const int8_t pairField[4],
                                                               int xN, int yN, int maxW, int maxH) {
    KavCMedia_H264MbaffNeighbour_t r{KAV_H264_PAIR_NONE, 0, 0};
    int yM = yN;
    const bool frameMb = !curField, top = !curBottom;
    const auto pick = [&](uint8_t pair, bool bottom) {
        r.pair = pairField[pair - KAV_H264_PAIR_A] < 0 ? static_cast<uint8_t>(KAV_H264_PAIR_NONE) : pair;
        r.bottom = bottom ? 1 : 0;
    };
    const auto isField = [&](uint8_t pair) { return pairField[pair - KAV_H264_PAIR_A] > 0; };
    if (yN >= maxH || (xN >= maxW && yN >= 0)) return r;
    if (xN < 0 && yN < 0) {
        if (frameMb && top) {
            pick(KAV_H264_PAIR_D, true);
        } else if (frameMb) {
            pick(KAV_H264_PAIR_A, isField(KAV_H264_PAIR_A));
            if (isField(KAV_H264_PAIR_A)) yM = (yN + maxH) >> 1;
        } else {
            pick(KAV_H264_PAIR_D, !top || !isField(KAV_H264_PAIR_D));
            if (top && !isField(KAV_H264_PAIR_D)) yM = 2 * yN;
        }
    } else if (xN < 0) {
        const bool aField = isField(KAV_H264_PAIR_A);
        if (aField == curField) {
            pick(KAV_H264_PAIR_A, !top);
        } else if (frameMb) {
            pick(KAV_H264_PAIR_A, (yN & 1) != 0);
            yM = top ? yN >> 1 : (yN + maxH) >> 1;
        } else {
            pick(KAV_H264_PAIR_A, yN >= maxH / 2);
            yM = (2 * yN + (curBottom ? 1 : 0)) % maxH;
        }
    } else if (xN < maxW && yN >= 0) {
        r.pair = KAV_H264_PAIR_CUR;
        r.bottom = curBottom ? 1 : 0;
    } else if (xN < maxW && frameMb && !top) {
        r.pair = KAV_H264_PAIR_CUR;
        r.bottom = 0;
    } else {
        // Above (B) or above right (C); a bottom frame macroblock has no C.
        const uint8_t pair = xN < maxW ? KAV_H264_PAIR_B : KAV_H264_PAIR_C;
        if (pair == KAV_H264_PAIR_C && frameMb && !top) return r;
        pick(pair, frameMb || !top || !isField(pair));
        if (!frameMb && top && !isField(pair)) yM = 2 * yN;
    }
    if (r.pair != KAV_H264_PAIR_NONE) r.yW = (yM + maxH) % maxH;
    return r;
}

namespace {

// The macroblock holding luma (or chroma, with the block's maxW x maxH) sample
// (xN, yN) relative to the current macroblock of an MBAFF frame, and the row
// yW of that sample inside it; null when not available.
const MbInfo *neighbourMbaff(const Walk &w, int xN, int yN, int maxW, int maxH, int *yW) {
    const MbInfo *pairs[4] = {w.pairA, w.pairB, w.pairC, w.pairD};
    int8_t kinds[4];
    for (int k = 0; k < 4; ++k) kinds[k] = static_cast<int8_t>(pairs[k] == nullptr ? -1 : (pairs[k]->fieldMb ? 1 : 0));
    const KavCMedia_H264MbaffNeighbour_t n =
        KavCMedia_H264Mb_mbaffNeighbour(w.mbField, w.bottom != 0, kinds, xN, yN, maxW, maxH);
    if (n.pair == KAV_H264_PAIR_NONE) return nullptr;
    *yW = n.yW;
    const MbInfo *t = n.pair == KAV_H264_PAIR_CUR ? w.mb - (w.bottom ? w.w : 0) : pairs[n.pair - KAV_H264_PAIR_A];
    return n.bottom ? t + w.w : t;
}

// The macroblock holding sample (xN, yN) relative to the current one (left or
// above, or inside), with its row yW; frames, fields and MBAFF frames alike.
// Inline: asked several times a partition, mostly with constant sizes, for
// a few compares.
__attribute__((always_inline)) inline const MbInfo *neighbourAt(const Walk &w, int xN, int yN, int maxW, int maxH,
                                                                int *yW) {
    if (w.mbaff) return neighbourMbaff(w, xN, yN, maxW, maxH, yW);
    *yW = (yN + maxH) % maxH;
    if (yN >= maxH) return nullptr;
    if (xN < 0) return yN < 0 ? w.nD : w.nA;
    if (xN < maxW) return yN < 0 ? w.nB : w.mb;
    return yN < 0 ? w.nC : nullptr;
}

// The top macroblock of the pair at (x, pair row y) when it belongs to the
// current slice.
const MbInfo *availablePair(const Walk &w, int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= static_cast<int32_t>(w.w) || 2 * y >= static_cast<int32_t>(w.h)) return nullptr;
    const MbInfo *m = mbAt(w, 2 * static_cast<uint32_t>(y) * w.w + static_cast<uint32_t>(x));
    return m->sliceNum.load(std::memory_order_relaxed) == w.s->sliceNum ? m : nullptr;
}

// Positions the current macroblock of an MBAFF frame (address in pair
// order); mbField must already hold the pair's field decoding flag.
void placeMbaff(Walk &w) {
    const uint32_t pair = w.mbAddr / 2;
    w.bottom = w.mbAddr & 1;
    w.mbX = pair % w.w;
    w.pairRow = pair / w.w;
    w.mb = mbAt(w, (2 * w.pairRow + w.bottom) * w.w + w.mbX);
    const int32_t x = static_cast<int32_t>(w.mbX), y = static_cast<int32_t>(w.pairRow);
    w.pairA = availablePair(w, x - 1, y);
    w.pairB = availablePair(w, x, y - 1);
    w.pairC = availablePair(w, x + 1, y - 1);
    w.pairD = availablePair(w, x - 1, y - 1);
    w.pic = w.mbField ? w.frame->fields[w.bottom] : w.frame;
    w.mbY = w.mbField ? w.pairRow : 2 * w.pairRow + w.bottom;
    const uint32_t set = w.mbField ? 1 + w.bottom : 0;
    w.refList = w.s->refLists[set];
    w.refLong = w.s->refLongTerm[set];
    for (uint32_t l = 0; l < 2; ++l) w.numRefActive[l] = w.s->sh->numRefIdxActive[l] << (w.mbField ? 1 : 0);
    w.fieldScan = w.mbField;
    int yW;
    w.nA = neighbourMbaff(w, -1, 0, 16, 16, &yW);
    w.nB = neighbourMbaff(w, 0, -1, 16, 16, &yW);
    w.nC = neighbourMbaff(w, 16, -1, 16, 16, &yW);
    w.nD = neighbourMbaff(w, -1, -1, 16, 16, &yW);
}

void placeMb(Walk &w) {
    if (w.mbaff) {
        placeMbaff(w);
        return;
    }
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

// A neighbour for the coefficient-count prediction: under data partitioning
// with constrained intra prediction an intra macroblock does not count the
// inter ones, whose residual may be lost with their partition.
const MbInfo *ncNeighbour(const Walk &w, const MbInfo *n) {
    if (n != nullptr && w.s->partitioned && w.s->pps->constrainedIntraPred && w.mb->isIntra && !n->isIntra)
        return nullptr;
    return n;
}

int lumaNc(const Walk &w, uint32_t comp, uint32_t bx, uint32_t by) {
    int n = 0, count = 0;
    const MbInfo *m = w.mb;
    int yW;
    const MbInfo *a, *b;
    if (bx > 0) {
        n += m->totalCoeff[comp][by * 4 + bx - 1];
        ++count;
    } else if ((a = ncNeighbour(w, neighbourAt(w, -1, 4 * static_cast<int>(by), 16, 16, &yW))) != nullptr) {
        n += a->totalCoeff[comp][(yW >> 2) * 4 + 3];
        ++count;
    }
    if (by > 0) {
        n += m->totalCoeff[comp][(by - 1) * 4 + bx];
        ++count;
    } else if ((b = ncNeighbour(w, neighbourAt(w, 0, -1, 16, 16, &yW))) != nullptr) {
        n += b->totalCoeff[comp][12 + bx];
        ++count;
    }
    return count == 2 ? (n + 1) >> 1 : n;
}

// Chroma blocks of 4:2:0 and 4:2:2 are kept at index 4 * row + column.
int chromaNc(const Walk &w, uint32_t comp, uint32_t bx, uint32_t by, uint32_t rows) {
    int n = 0, count = 0;
    const MbInfo *m = w.mb;
    int yW;
    const MbInfo *a, *b;
    const int maxH = 4 * static_cast<int>(rows);
    if (bx > 0) {
        n += m->totalCoeff[comp][by * 4 + bx - 1];
        ++count;
    } else if ((a = ncNeighbour(w, neighbourAt(w, -1, 4 * static_cast<int>(by), 8, maxH, &yW))) != nullptr) {
        n += a->totalCoeff[comp][(yW >> 2) * 4 + 1];
        ++count;
    }
    if (by > 0) {
        n += m->totalCoeff[comp][(by - 1) * 4 + bx];
        ++count;
    } else if ((b = ncNeighbour(w, neighbourAt(w, 0, -1, 8, maxH, &yW))) != nullptr) {
        n += b->totalCoeff[comp][(rows - 1) * 4 + bx];
        ++count;
    }
    return count == 2 ? (n + 1) >> 1 : n;
}

const uint8_t *scan4(const Walk &w) { return w.fieldScan ? kav_h264_fieldScan4x4 : kav_h264_zigzag4x4; }
const uint8_t *scan8(const Walk &w) { return w.fieldScan ? kav_h264_fieldScan8x8 : kav_h264_zigzag8x8; }

// Levels go straight to their raster places in the macroblock's buffers,
// which are clean when a macroblock is parsed.
bool readBlock(Walk &w, int nC, int32_t *dst, const uint8_t *scan, int step, int maxNum, int *total) {
    *total = KavCMedia_H264Cavlc_readResidualBlockTo(w.s->cavlc, w.b, nC, dst, scan, step, maxNum);
    return *total >= 0;
}

// The residual of one component coded like luma: luma itself, or Cb and Cr
// of 4:4:4 pictures with their own coefficient counts.
bool parseLuma(Walk &w, uint32_t comp, bool i16) {
    MbInfo *m = w.mb;
    const uint8_t *sc = scan4(w);
    if (i16) {
        int total;
        if (!readBlock(w, lumaNc(w, comp, 0, 0), w.co->dc[comp], kav_h264_identityScan, 1, 16, &total)) return false;
        if (total > 0) m->cbfDc = static_cast<uint8_t>(m->cbfDc | (1u << comp));
    }
    for (uint32_t b8 = 0; b8 < 4; ++b8) {
        if (((m->cbp >> b8) & 1) == 0) continue;
        for (uint32_t sub = 0; sub < 4; ++sub) {
            const uint32_t r = kRasterOfBlk[4 * b8 + sub];
            const uint32_t bx = r & 3, by = r >> 2;
            int total;
            const int nC = lumaNc(w, comp, bx, by);
            if (i16) {
                if (!readBlock(w, nC, w.co->coeff4x4[comp][r], sc + 1, 1, 15, &total)) return false;
            } else if (m->transform8x8) {
                // The four 4x4 blocks of an 8x8 one interleave in its scan.
                if (!readBlock(w, nC, w.co->coeff8x8[comp][b8], scan8(w) + sub, 4, 16, &total)) return false;
            } else {
                if (!readBlock(w, nC, w.co->coeff4x4[comp][r], sc, 1, 16, &total)) return false;
            }
            m->totalCoeff[comp][r] = static_cast<uint8_t>(total);
            if (total > 0) {
                w.blockCoded[comp][r] = true;
                if (comp != 0) continue;
                w.block8Coded[b8] = true;
                m->nzMask = static_cast<uint16_t>(m->nzMask | (1u << r));
            }
        }
        if (comp == 0 && m->transform8x8 && w.block8Coded[b8]) {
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
            if (!readBlock(w, w.chromaArrayType == 1 ? -1 : -2, w.co->dc[c], kav_h264_identityScan, 1,
                           static_cast<int>(2 * rows), &total))
                return false;
            if (total > 0) m->cbfDc = static_cast<uint8_t>(m->cbfDc | (1u << c));
        }
    }
    if (chromaPattern == 2) {
        const uint8_t *sc = scan4(w);
        for (uint32_t c = 1; c <= 2; ++c)
            for (uint32_t i = 0; i < 2 * rows; ++i) {
                // 4:2:2 blocks are parsed 8x8 by 8x8, raster inside each.
                const uint32_t bx = i & 1, by = i >> 1;
                int total;
                if (!readBlock(w, chromaNc(w, c, bx, by, rows), w.co->coeff4x4[c][by * 2 + bx], sc + 1, 1, 15, &total))
                    return false;
                m->totalCoeff[c][by * 4 + bx] = static_cast<uint8_t>(total);
                if (total > 0) w.blockCoded[c][by * 2 + bx] = true;
            }
    }
    return true;
}

// The four flags of each nibble of block bits, as bools in block order.
constexpr struct NibbleFlags {
    bool v[16][4];
    constexpr NibbleFlags() : v() {
        for (int n = 0; n < 16; ++n)
            for (int b = 0; b < 4; ++b) v[n][b] = ((n >> b) & 1) != 0;
    }
    constexpr const bool *operator[](uint32_t n) const { return v[n]; }
} kNibbleFlags;

kav_c_status_t readCabacResidual(Walk &w) {
    MbInfo *m = w.mb;
    kav_c_status_t st;
    if (w.mbaff) {
        const MbInfo *left[4], *leftC[4];
        uint8_t leftRow[4], leftRowC[4];
        const int chromaH = w.chromaArrayType == 2 ? 16 : 8;
        for (int r = 0; r < 4; ++r) {
            int yW;
            left[r] = neighbourMbaff(w, -1, 4 * r, 16, 16, &yW);
            leftRow[r] = static_cast<uint8_t>(yW >> 2);
            leftC[r] = 4 * r < chromaH ? neighbourMbaff(w, -1, 4 * r, 8, chromaH, &yW) : nullptr;
            leftRowC[r] = static_cast<uint8_t>(yW >> 2);
        }
        st = KavCMedia_H264MbCabac_residualPairs(w.cabac, m, w.nA, w.nB, left, leftRow, leftC, leftRowC,
                                                 static_cast<int>(w.chromaArrayType), w.fieldScan, w.co);
    } else {
        st = KavCMedia_H264MbCabac_residual(w.cabac, m, w.nA, w.nB, static_cast<int>(w.chromaArrayType), w.fieldScan,
                                            w.co);
    }
    if (st != KAV_OK) return st;
    // A nibble of flags at a time: a bit loop here cost more than parsing
    // the macroblock's skip, type and pattern together.
    for (uint32_t p = 0; p < 3; ++p)
        for (uint32_t q = 0; q < 4; ++q)
            std::memcpy(&w.blockCoded[p][4 * q], kNibbleFlags[(m->cbf[p] >> (4 * q)) & 15], 4);
    static constexpr uint16_t kQuadrant[4] = {0x0033, 0x00CC, 0x3300, 0xCC00};
    for (uint32_t b8 = 0; b8 < 4; ++b8)
        if ((m->cbf[0] & kQuadrant[b8]) != 0) w.block8Coded[b8] = true;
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
    w.bypass = w.s->sps->transformBypass && w.qp + w.qpBdY == 0;
    if (w.cabac != nullptr) return readCabacResidual(w);
    // The residual comes from the slice data, or from partition B or C.
    KavCMedia_H264Bits_t *const main = w.b;
    KavCMedia_H264Bits_t *res = w.mb->isIntra ? w.s->resIntra : w.s->resInter;
    if (!w.s->partitioned) res = main;
    if (res == nullptr) return KAV_OK;  // its partition is lost: no residual
    w.b = res;
    const bool ok = parseLuma(w, 0, i16) &&
                    (w.chromaArrayType != 3 || (parseLuma(w, 1, i16) && parseLuma(w, 2, i16))) &&
                    parseChroma(w) && !KavCMedia_H264Bits_overrun(res);
    w.b = main;
    return ok ? KAV_OK : KAV_FORMAT_ERR;
}

// --- Reconstruction -----------------------------------------------------

// Sample (x, y) of an 8-bit plane (a component of the slice's colour plane).
uint8_t *sampleAt(const Walk &w, uint32_t comp, uint32_t x, uint32_t y) {
    const uint32_t plane = comp + w.colourPlane;
    return w.pic->planes[plane] + static_cast<size_t>(y) * w.pic->strides[plane] + x;
}

// Inverse transform and add at sample (x, y) of a plane, in the picture's
// sample size.
void idctAdd(const Walk &w, uint32_t comp, uint32_t x, uint32_t y, const int32_t *coeff, bool eight) {
    const uint32_t plane = comp + w.colourPlane;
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

void putSample(const Walk &w, uint32_t comp, uint32_t x, uint32_t y, uint32_t v) {
    const uint32_t plane = comp + w.colourPlane;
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

uint32_t getSample(const Walk &w, uint32_t comp, uint32_t x, uint32_t y) {
    const uint32_t plane = comp + w.colourPlane;
    const Picture *p = w.pic;
    const size_t at = static_cast<size_t>(y) * p->strides[plane] + x;
    if (p->highBitDepth) return reinterpret_cast<const uint16_t *>(p->planes[plane])[at];
    return p->planes[plane][at];
}

// How a lossless intra residual accumulates: along columns after vertical
// prediction, along rows after horizontal prediction.
enum Dpcm { kDpcmNone, kDpcmVertical, kDpcmHorizontal };

// Adds a lossless residual of bw x bh samples (raster, row pitch `pitch`) at
// (x, y) of a plane. Levels are any 32-bit values, so the running sums are
// 64-bit and every sample is clipped to the plane's range.
void addBypass(const Walk &w, uint32_t plane, uint32_t x, uint32_t y, const int32_t *r, uint32_t pitch, uint32_t bw,
               uint32_t bh, Dpcm dpcm) {
    const int64_t maxV = w.pic->maxSample[plane + w.colourPlane];
    int64_t colSum[16] = {};
    for (uint32_t j = 0; j < bh; ++j) {
        int64_t rowSum = 0;
        for (uint32_t i = 0; i < bw; ++i) {
            int64_t v = r[j * pitch + i];
            if (dpcm == kDpcmVertical) v = colSum[i] += v;
            else if (dpcm == kDpcmHorizontal) v = rowSum += v;
            const int64_t s = std::clamp<int64_t>(getSample(w, plane, x + i, y + j) + v, 0, maxV);
            putSample(w, plane, x + i, y + j, static_cast<uint32_t>(s));
        }
    }
}

Dpcm dpcmOfMode(int mode, bool chroma) {
    if (chroma) return mode == 1 ? kDpcmHorizontal : (mode == 2 ? kDpcmVertical : kDpcmNone);
    return mode == 0 ? kDpcmVertical : (mode == 1 ? kDpcmHorizontal : kDpcmNone);
}

// QP' of a component coded like luma (Cb and Cr of 4:4:4 take their chroma QP).
int planeQp(const Walk &w, uint32_t comp) { return comp == 0 ? w.qp + w.qpBdY : chromaQp(w, comp); }

bool any8x8Coded(const Walk &w, uint32_t comp, uint32_t b8) {
    const uint32_t r0 = 8 * (b8 >> 1) + 2 * (b8 & 1);
    return w.blockCoded[comp][r0] || w.blockCoded[comp][r0 + 1] || w.blockCoded[comp][r0 + 4] ||
           w.blockCoded[comp][r0 + 5];
}

// The residual of one 4x4 (b8 < 0: block r) or 8x8 (block b8) transform
// block of a component coded like luma, added to the prediction in place.
void addLumaBlock(Walk &w, uint32_t comp, bool intra, bool eight, uint32_t blk, Dpcm dpcm) {
    const uint32_t px = 16 * w.mbX, py = 16 * w.mbY;
    const uint32_t x = eight ? px + 8 * (blk & 1) : px + 4 * (blk & 3);
    const uint32_t y = eight ? py + 8 * (blk >> 1) : py + 4 * (blk >> 2);
    int32_t *coeff = eight ? w.co->coeff8x8[comp][blk] : w.co->coeff4x4[comp][blk];
    if (w.bypass) {
        addBypass(w, comp, x, y, coeff, eight ? 8 : 4, eight ? 8 : 4, eight ? 8 : 4, dpcm);
        return;
    }
    const int qP = planeQp(w, comp);
    // Separate colour planes scale with the lists of their colour component.
    const uint32_t plane = comp + w.colourPlane;
    const int depth = w.pic->bitDepth[plane];
    if (eight) {
        w.s->dsp->dequant8x8(coeff, w.s->levelScale8x8[2 * plane + (intra ? 0 : 1)][qP % 6], qP, depth);
    } else {
        w.s->dsp->dequant4x4(coeff, w.s->levelScale4x4[(intra ? 0 : 3) + plane][qP % 6], qP, false, depth);
    }
    idctAdd(w, comp, x, y, coeff, eight);
}

void addLumaPlane(Walk &w, uint32_t comp, bool intra) {
    if (w.mb->transform8x8) {
        for (uint32_t b8 = 0; b8 < 4; ++b8)
            if (any8x8Coded(w, comp, b8)) addLumaBlock(w, comp, intra, true, b8, kDpcmNone);
        return;
    }
    for (uint32_t r = 0; r < 16; ++r)
        if (w.blockCoded[comp][r]) addLumaBlock(w, comp, intra, false, r, kDpcmNone);
}

void addLuma(Walk &w, bool intra) {
    const uint32_t planes = w.chromaArrayType == 3 ? 3 : 1;
    for (uint32_t c = 0; c < planes; ++c) addLumaPlane(w, c, intra);
}

// Lossless 4:2:0 / 4:2:2 chroma: the DC levels become coefficient 0 of their
// blocks unscaled, and the blocks form one residual 8 wide.
void addChromaBypass(Walk &w, bool intra) {
    static constexpr uint8_t kOrder422[8] = {0, 2, 1, 5, 3, 6, 4, 7};
    const uint32_t rows = w.chromaArrayType == 1 ? 2 : 4;
    const Dpcm dpcm = intra ? dpcmOfMode(w.mb->chromaPredMode, true) : kDpcmNone;
    for (uint32_t c = 1; c <= 2; ++c) {
        int32_t r[16 * 8];
        for (uint32_t i = 0; i < 2 * rows; ++i) {
            const int32_t *blk = w.co->coeff4x4[c][i];
            const uint32_t bx = 4 * (i & 1), by = 4 * (i >> 1);
            for (uint32_t k = 0; k < 16; ++k) r[(by + (k >> 2)) * 8 + bx + (k & 3)] = blk[k];
            r[by * 8 + bx] = w.co->dc[c][rows == 2 ? i : kOrder422[i]];
        }
        addBypass(w, c, 8 * w.mbX, 4 * rows * w.mbY, r, 8, 8, 4 * rows, dpcm);
    }
}

void addChroma(Walk &w, bool intra) {
    if (w.chromaArrayType != 1 && w.chromaArrayType != 2) return;
    if (w.bypass) {
        addChromaBypass(w, intra);
        return;
    }
    const uint32_t rows = w.chromaArrayType == 1 ? 2 : 4;
    const int depth = w.pic->bitDepth[1];
    for (uint32_t c = 1; c <= 2; ++c) {
        const int qP = chromaQp(w, c);
        const int32_t *ls = w.s->levelScale4x4[(intra ? 0 : 3) + c][qP % 6];
        int32_t dc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        bool anyDc = false;
        for (uint32_t i = 0; i < 2 * rows; ++i) anyDc = anyDc || w.co->dc[c][i] != 0;
        if (anyDc) {
            if (rows == 2) {
                for (uint32_t i = 0; i < 4; ++i) dc[i] = w.co->dc[c][i];
                KavCMedia_H264Transform_chromaDc(dc, ls[0], qP, depth);
            } else {
                const int qPDc = qP + 3;
                const int32_t *lsDc = w.s->levelScale4x4[(intra ? 0 : 3) + c][qPDc % 6];
                KavCMedia_H264Transform_chromaDc422(w.co->dc[c], lsDc[0], qPDc, depth, dc);
            }
        }
        const uint32_t cx = 8 * w.mbX, cy = 4 * rows * w.mbY;
        for (uint32_t i = 0; i < 2 * rows; ++i) {
            int32_t *blk = w.co->coeff4x4[c][i];
            if (!w.blockCoded[c][i] && dc[i] == 0) continue;
            w.s->dsp->dequant4x4(blk, ls, qP, true, depth);
            blk[0] = dc[i];
            idctAdd(w, c, cx + 4 * (i & 1), cy + 4 * (i >> 1), blk, false);
        }
    }
}

// spSi of a macroblock: 1 in an SP or SI slice, 2 for an SI macroblock.
constexpr uint8_t kSiMb = 2;

// Under constrained intra prediction only SI macroblocks predict from SI
// macroblocks.
bool hiddenSi(const Walk &w, const MbInfo *n) { return n->spSi == kSiMb && w.mb->spSi != kSiMb; }

void fillIntraCtx(const Walk &w, KavCMedia_H264IntraCtx_t *ic) {
    const Picture *p = w.pic;
    for (uint32_t c = 0; c < 3; ++c) {
        const uint32_t plane = c == 0 ? w.colourPlane : c;
        ic->planes[c] = p->planes[plane];
        ic->strides[c] = p->strides[plane];
        ic->bitDepth[c] = p->bitDepth[plane];
        ic->maxSample[c] = p->maxSample[plane];
    }
    ic->highBitDepth = p->highBitDepth;
    ic->chromaShiftY = p->chromaShiftY;
    ic->mbX = w.mbX;
    ic->mbY = w.mbY;
    ic->intraAvailA = w.intraAvail[0];
    ic->intraAvailB = w.intraAvail[1];
    ic->intraAvailC = w.intraAvail[2];
    ic->intraAvailD = w.intraAvail[3];
    ic->intraAvailLeft[0] = w.intraAvailLeft[0];
    ic->intraAvailLeft[1] = w.intraAvailLeft[1];
}

// Which neighbours intra prediction may read, worked out while they are
// placed: reconstruction may run after later macroblocks were parsed.
void setIntraAvail(Walk &w) {
    const bool constrained = w.s->pps->constrainedIntraPred;
    auto usable = [&](const MbInfo *n) { return n != nullptr && (!constrained || (n->isIntra && !hiddenSi(w, n))); };
    w.intraAvail[0] = usable(w.nA);
    w.intraAvail[1] = usable(w.nB);
    w.intraAvail[2] = usable(w.nC);
    w.intraAvail[3] = usable(w.nD);
    w.intraAvailLeft[0] = w.intraAvailLeft[1] = w.intraAvail[0];
    if (w.mbaff) {
        // A frame macroblock beside a field pair takes its left column from
        // both macroblocks of that pair, alternately.
        int yW;
        const auto row = [&](int y) { return usable(neighbourMbaff(w, -1, y, 16, 16, &yW)); };
        w.intraAvailLeft[0] = row(0) && row(1);
        w.intraAvailLeft[1] = row(8) && row(9);
        w.intraAvail[0] = w.intraAvailLeft[0] && w.intraAvailLeft[1];
    }
}

// Lossless Intra 16x16 of one component: each DC level becomes coefficient
// 0 of its block unscaled and the sixteen blocks form one residual.
void addIntra16x16Bypass(Walk &w, uint32_t comp) {
    int32_t r[16 * 16];
    const uint8_t *sc = scan4(w);
    for (uint32_t b = 0; b < 16; ++b) {
        const uint32_t bx = 4 * (b & 3), by = 4 * (b >> 2);
        for (uint32_t k = 0; k < 16; ++k) r[(by + (k >> 2)) * 16 + bx + (k & 3)] = w.co->coeff4x4[comp][b][k];
    }
    for (uint32_t k = 0; k < 16; ++k) {
        const uint32_t b = sc[k] & 15;
        r[4 * (b >> 2) * 16 + 4 * (b & 3)] = w.co->dc[comp][k];
    }
    addBypass(w, comp, 16 * w.mbX, 16 * w.mbY, r, 16, 16, 16, dpcmOfMode(w.intra16Mode, false));
}

// Prediction and residual of one component coded like luma.
void reconstructIntraPlane(Walk &w, const KavCMedia_H264IntraCtx_t &ic, uint32_t comp) {
    MbInfo *m = w.mb;
    const int plane = static_cast<int>(comp);
    if (m->type == KAV_H264_MB_I4X4) {
        for (uint32_t i = 0; i < 16; ++i) {
            const uint32_t r = kRasterOfBlk[i];
            KavCMedia_H264Intra_pred4x4(&ic, plane, r & 3, r >> 2, m->intraModes[r]);
            if (w.blockCoded[comp][r]) addLumaBlock(w, comp, true, false, r, dpcmOfMode(m->intraModes[r], false));
        }
        return;
    }
    if (m->type == KAV_H264_MB_I8X8) {
        for (uint32_t b8 = 0; b8 < 4; ++b8) {
            const uint32_t x8 = b8 & 1, y8 = b8 >> 1;
            const int mode = m->intraModes[4 * (2 * y8) + 2 * x8];
            KavCMedia_H264Intra_pred8x8(&ic, plane, x8, y8, mode);
            if (any8x8Coded(w, comp, b8)) addLumaBlock(w, comp, true, true, b8, dpcmOfMode(mode, false));
        }
        return;
    }
    KavCMedia_H264Intra_pred16x16(&ic, plane, w.intra16Mode);
    if (w.bypass) {
        addIntra16x16Bypass(w, comp);
        return;
    }
    const int qP = planeQp(w, comp);
    const int depth = w.pic->bitDepth[comp + w.colourPlane];
    const uint32_t px = 16 * w.mbX, py = 16 * w.mbY;
    const int32_t *ls = w.s->levelScale4x4[comp + w.colourPlane][qP % 6];
    int32_t dc[16];
    std::memset(dc, 0, sizeof(dc));
    if ((m->cbfDc >> comp) & 1) KavCMedia_H264Transform_lumaDc(w.co->dc[comp], scan4(w), ls[0], qP, depth, dc);
    for (uint32_t r = 0; r < 16; ++r) {
        if (!w.blockCoded[comp][r] && dc[r] == 0) continue;
        int32_t *blk = w.co->coeff4x4[comp][r];
        w.s->dsp->dequant4x4(blk, ls, qP, true, depth);
        blk[0] = dc[r];
        idctAdd(w, comp, px + 4 * (r & 3), py + 4 * (r >> 2), blk, false);
    }
}

void reconstructIntra(Walk &w) {
    MbInfo *m = w.mb;
    KavCMedia_H264IntraCtx_t ic;
    fillIntraCtx(w, &ic);
    const uint32_t planes = w.chromaArrayType == 3 ? 3 : 1;
    for (uint32_t c = 0; c < planes; ++c) reconstructIntraPlane(w, ic, c);
    if (w.chromaArrayType == 1 || w.chromaArrayType == 2) {
        KavCMedia_H264Intra_predChroma(&ic, m->chromaPredMode);
        addChroma(w, true);
    }
}

// --- Switching pictures (SP and SI slices, 8-bit 4:2:0) -------------------

// The predicted 4x4 block at (x, y) of a plane, forward-transformed.
void spPredicted(const Walk &w, uint32_t plane, uint32_t x, uint32_t y, int32_t out[16]) {
    const uint8_t *d = sampleAt(w, plane, x, y);
    const size_t stride = w.pic->strides[plane];
    int32_t p[16];
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t j = 0; j < 4; ++j) p[4 * i + j] = d[i * stride + j];
    KavCMedia_H264Transform_forward4x4(p, out);
}

// Replaces the block at (x, y) by the inverse transform of the scaled
// requantised coefficients: the prediction is already inside them.
void spWrite(const Walk &w, uint32_t plane, uint32_t x, uint32_t y, const int32_t coeff[16]) {
    int32_t r[16];
    KavCMedia_H264Transform_idct4x4(coeff, r);
    uint8_t *d = sampleAt(w, plane, x, y);
    const size_t stride = w.pic->strides[plane];
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t j = 0; j < 4; ++j) d[i * stride + j] = static_cast<uint8_t>(std::clamp(r[4 * i + j], 0, 255));
}

// One luma block (raster r) of an SP or SI macroblock; matrix 0 intra, 3 inter.
void spLumaBlock(const Walk &w, uint32_t r, bool switching, uint32_t matrix) {
    const uint32_t x = 16 * w.mbX + 4 * (r & 3), y = 16 * w.mbY + 4 * (r >> 2);
    int32_t pred[16], lv[16];
    spPredicted(w, 0, x, y, pred);
    KavCMedia_H264Transform_spRequant4x4(pred, w.co->coeff4x4[0][r], w.s->levelScale4x4[matrix][w.qp % 6], w.qp, w.qs,
                                         switching, false, lv);
    KavCMedia_H264Transform_dequant4x4(lv, w.s->levelScale4x4[matrix][w.qs % 6], w.qs, false, 8);
    spWrite(w, 0, x, y, lv);
}

void spChroma(const Walk &w, bool switching, uint32_t matrix) {
    const uint32_t cx = 8 * w.mbX, cy = 8 * w.mbY;
    for (uint32_t c = 1; c <= 2; ++c) {
        const int qpc = chromaQp(w, c);
        const int qsc = kChromaQp[std::clamp(w.qs + w.s->pps->chromaQpIndexOffset[c - 1], 0, 51)];
        const int32_t(*ls)[16] = w.s->levelScale4x4[matrix + c];
        int32_t pred[4][16], dcPred[4], dc[4];
        for (uint32_t b = 0; b < 4; ++b) {
            spPredicted(w, c, cx + 4 * (b & 1), cy + 4 * (b >> 1), pred[b]);
            dcPred[b] = pred[b][0];
        }
        // Levels not coded are zero: the parser clears them per macroblock.
        KavCMedia_H264Transform_spRequantChromaDc(dcPred, w.co->dc[c], ls[qpc % 6][0], qpc, qsc, switching, dc);
        KavCMedia_H264Transform_chromaDc(dc, ls[qsc % 6][0], qsc, 8);
        for (uint32_t b = 0; b < 4; ++b) {
            int32_t lv[16];
            KavCMedia_H264Transform_spRequant4x4(pred[b], w.co->coeff4x4[c][b], ls[qpc % 6], qpc, qsc, switching, true, lv);
            KavCMedia_H264Transform_dequant4x4(lv, ls[qsc % 6], qsc, true, 8);
            lv[0] = dc[b];
            spWrite(w, c, cx + 4 * (b & 1), cy + 4 * (b >> 1), lv);
        }
    }
}

// A P macroblock of an SP slice, its prediction in place.
void spInter(const Walk &w) {
    const bool switching = w.s->sh->spForSwitch;
    for (uint32_t r = 0; r < 16; ++r) spLumaBlock(w, r, switching, 3);
    spChroma(w, switching, 3);
}

// --- Intra syntax -------------------------------------------------------

int predIntraMode(const Walk &w, const MbInfo *n, bool inside, uint32_t cell) {
    if (inside) return w.mb->intraModes[cell];
    if (n == nullptr) return -1;
    if ((!n->isIntra || hiddenSi(w, n)) && w.s->pps->constrainedIntraPred) return -1;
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
    if (w.cabac != nullptr && w.mbaff) {
        const MbInfo *left[2];
        uint8_t leftB8[2];
        for (int r = 0; r < 2; ++r) {
            int yW;
            left[r] = neighbourMbaff(w, -1, 8 * r, 16, 16, &yW);
            leftB8[r] = static_cast<uint8_t>(2 * (yW >> 3) + 1);
        }
        w.mb->cbp = KavCMedia_H264MbCabac_cbpPairs(w.cabac, left, leftB8, w.nA, w.nB,
                                                   w.chromaArrayType == 1 || w.chromaArrayType == 2);
        return KAV_OK;
    }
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

kav_c_status_t readPcm(Walk &w);

// I_PCM samples of a partitioned slice travel in partition B; without it
// the macroblock is mid-grey.
kav_c_status_t readPartitionedPcm(Walk &w) {
    KavCMedia_H264Bits_t *const main = w.b;
    KavCMedia_H264Bits_t *res = w.s->resIntra;
    if (res != nullptr) {
        w.s->partitioned = false;
        w.b = res;
        const kav_c_status_t st = readPcm(w);
        w.b = main;
        w.s->partitioned = true;
        return st;
    }
    const uint32_t px = 16 * w.mbX, py = 16 * w.mbY;
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) putSample(w, 0, px + x, py + y, 1u << (w.pic->bitDepth[0] - 1));
    if (w.chromaArrayType == 1 || w.chromaArrayType == 2) {
        const uint32_t ch = w.chromaArrayType == 1 ? 8 : 16;
        for (uint32_t c = 1; c <= 2; ++c)
            for (uint32_t y = 0; y < ch; ++y)
                for (uint32_t x = 0; x < 8; ++x)
                    putSample(w, c, 8 * w.mbX + x, ch * w.mbY + y, 1u << (w.pic->bitDepth[1] - 1));
    }
    return KAV_OK;
}

kav_c_status_t readPcm(Walk &w) {
    MbInfo *m = w.mb;
    m->type = KAV_H264_MB_IPCM;
    m->isIntra = 1;
    m->cbp = 47;
    m->qpY = 0;
    std::memset(m->totalCoeff, 16, sizeof(m->totalCoeff));
    if (w.s->partitioned && w.cabac == nullptr) return readPartitionedPcm(w);
    // After a terminating bin the arithmetic decoder has read exactly up to
    // the encoder's final flush bit, so the samples start at the next byte.
    if (w.cabac != nullptr) KavCMedia_H264Cabac_syncBits(w.cabac);
    KavCMedia_H264Bits_alignByte(w.b);
    const uint32_t px = 16 * w.mbX, py = 16 * w.mbY;
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            putSample(w, 0, px + x, py + y, KavCMedia_H264Bits_read(w.b, w.pic->bitDepth[w.colourPlane]));
    if (w.chromaArrayType != 0) {
        const uint32_t ch = w.chromaArrayType == 1 ? 8 : 16, cw = w.chromaArrayType == 3 ? 16 : 8;
        for (uint32_t c = 1; c <= 2; ++c)
            for (uint32_t y = 0; y < ch; ++y)
                for (uint32_t x = 0; x < cw; ++x)
                    putSample(w, c, cw * w.mbX + x, ch * w.mbY + y, KavCMedia_H264Bits_read(w.b, w.pic->bitDepth[1]));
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
                int a, yW;
                if (x8 > 0) {
                    a = predIntraMode(w, nullptr, true, 4 * (2 * y8) + 1);
                } else {
                    const MbInfo *na = neighbourAt(w, -1, 8 * static_cast<int>(y8), 16, 16, &yW);
                    // A frame macroblock's lower 8x8 block beside a field pair
                    // takes the lower 4x4 of the left 8x8 block.
                    const uint32_t sub = (w.mbaff && !w.mbField && na != nullptr && na->fieldMb && y8 == 1) ? 1 : 0;
                    a = predIntraMode(w, na, false, 4 * (2 * static_cast<uint32_t>(yW >> 3) + sub) + 3);
                }
                const int bm = y8 > 0 ? predIntraMode(w, nullptr, true, 4 * 1 + 2 * x8)
                                      : predIntraMode(w, neighbourAt(w, 0, -1, 16, 16, &yW), false, 4 * 3 + 2 * x8);
                const int mode = readMode(w, predictedMode(a, bm));
                for (uint32_t k = 0; k < 4; ++k)
                    m->intraModes[4 * (2 * y8 + (k >> 1)) + 2 * x8 + (k & 1)] = static_cast<int8_t>(mode);
            }
        } else {
            for (uint32_t i = 0; i < 16; ++i) {
                const uint32_t r = kRasterOfBlk[i], bx = r & 3, by = r >> 2;
                int yW;
                int a;
                if (bx > 0) {
                    a = predIntraMode(w, nullptr, true, r - 1);
                } else {
                    const MbInfo *na = neighbourAt(w, -1, 4 * static_cast<int>(by), 16, 16, &yW);
                    a = predIntraMode(w, na, false, static_cast<uint32_t>(yW >> 2) * 4 + 3);
                }
                const int bm = by > 0 ? predIntraMode(w, nullptr, true, r - 4)
                                      : predIntraMode(w, neighbourAt(w, 0, -1, 16, 16, &yW), false, r + 12);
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
    w.reconKind = m->type == KAV_H264_MB_I16X16 ? KAV_H264_RECON_INTRA16X16 : KAV_H264_RECON_INTRA_NXN;
    setIntraAvail(w);
    return KAV_OK;
}

// The SI macroblock: Intra 4x4 prediction, its residual decoded in the
// transform domain against the quantised prediction.
kav_c_status_t decodeSi(Walk &w) {
    MbInfo *m = w.mb;
    m->isIntra = 1;
    m->type = KAV_H264_MB_I4X4;
    m->spSi = kSiMb;
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t r = kRasterOfBlk[i], bx = r & 3, by = r >> 2;
        const int a = bx > 0 ? predIntraMode(w, nullptr, true, r - 1) : predIntraMode(w, w.nA, false, r + 3);
        const int bm = by > 0 ? predIntraMode(w, nullptr, true, r - 4) : predIntraMode(w, w.nB, false, r + 12);
        m->intraModes[r] = static_cast<int8_t>(readMode(w, predictedMode(a, bm)));
    }
    kav_c_status_t st;
    if ((st = readChromaPredMode(w)) != KAV_OK) return st;
    if ((st = readCbp(w, true)) != KAV_OK) return st;
    if (m->cbp != 0 && (st = readQpDeltaAndResidual(w, false)) != KAV_OK) return st;
    w.reconKind = KAV_H264_RECON_SI;
    setIntraAvail(w);
    return KAV_OK;
}

void reconstructSi(Walk &w) {
    const MbInfo *m = w.mb;
    KavCMedia_H264IntraCtx_t ic;
    fillIntraCtx(w, &ic);
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t r = kRasterOfBlk[i];
        KavCMedia_H264Intra_pred4x4(&ic, 0, r & 3, r >> 2, m->intraModes[r]);
        spLumaBlock(w, r, true, 0);
    }
    KavCMedia_H264Intra_predChroma(&ic, m->chromaPredMode);
    spChroma(w, true, 0);
}

// --- Motion vectors and inter prediction ---------------------------------

struct MvNb {
    bool avail;
    int ref;
    int32_t mv[2];
};

// dy: the sample row inside block row y4 that the neighbour is asked for (A
// takes the partition's top row, C and D the row above it), which tells the
// two macroblocks of a field pair apart beside a frame macroblock. Inline:
// asked two to four times a partition, and most answers are a few compares
// once the position is a constant.
__attribute__((always_inline)) inline MvNb neighbourMv(const Walk &w, uint32_t list, int x4, int y4, int dy = 0) {
    MvNb n{false, -1, {0, 0}};
    const MbInfo *m;
    uint32_t cell;
    if (x4 >= 0 && x4 < 4 && y4 >= 0 && y4 < 4) {
        cell = static_cast<uint32_t>(y4 * 4 + x4);
        if (((w.mvDone >> cell) & 1u) == 0) return n;
        m = w.mb;
    } else {
        if (y4 >= 0 && x4 > 3) return n;
        int yW;
        m = neighbourAt(w, x4 < 0 ? -1 : 4 * x4, y4 < 0 ? -1 : 4 * y4 + dy, 16, 16, &yW);
        if (m == nullptr) return n;
        cell = static_cast<uint32_t>((yW >> 2) * 4 + ((x4 + 4) & 3));
    }
    n.avail = true;
    if (m->isIntra) return n;
    const uint32_t b8 = ((cell >> 3) << 1) | ((cell & 3) >> 1);
    n.ref = m->refIdx[list][b8];
    if (n.ref >= 0) {
        n.mv[0] = m->mv[list][cell][0];
        n.mv[1] = m->mv[list][cell][1];
        // Field and frame neighbours of an MBAFF frame count rows and
        // reference pictures differently.
        if (w.mbaff && w.mbField && !m->fieldMb) {
            n.mv[1] /= 2;
            n.ref *= 2;
        } else if (w.mbaff && !w.mbField && m->fieldMb) {
            n.mv[1] *= 2;
            n.ref >>= 1;
        }
    }
    return n;
}

int32_t median3(int32_t a, int32_t b, int32_t c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

enum Shape { kMedian, k16x8Top, k16x8Bottom, k8x16Left, k8x16Right };

// The prediction from neighbours A (left) and B (above) already looked up.
void predictMvFrom(const Walk &w, uint32_t list, int x4, int y4, int w4, int ref, Shape shape, const MvNb &a,
                   const MvNb &b, int32_t out[2]) {
    MvNb c = neighbourMv(w, list, x4 + w4, y4 - 1, 3);
    if (!c.avail) c = neighbourMv(w, list, x4 - 1, y4 - 1, 3);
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

void predictMv(const Walk &w, uint32_t list, int x4, int y4, int w4, int ref, Shape shape, int32_t out[2]) {
    predictMvFrom(w, list, x4, y4, w4, ref, shape, neighbourMv(w, list, x4 - 1, y4), neighbourMv(w, list, x4, y4 - 1, 3),
                  out);
}

// The vector as one word per cell, the index and picture once per 8x8 block:
// the records are written through pointers the compiler cannot tell apart,
// so nothing is read back inside the loops.
struct MotionWords {
    uint32_t mv;
    int8_t ref;
    int32_t picId;
};

MotionWords motionWords(const Walk &w, uint32_t list, int ref, const int32_t mv[2]) {
    const Picture *rp = w.refList[list][ref];
    const int16_t pair[2] = {static_cast<int16_t>(mv[0]), static_cast<int16_t>(mv[1])};
    MotionWords r{0, static_cast<int8_t>(ref), rp != nullptr ? rp->id : -1};
    std::memcpy(&r.mv, pair, sizeof(r.mv));
    return r;
}

// mw over the cells of a rectangle of the macroblock's list `list`. An 8x8
// block (direct blocks, the lists a partition leaves unused) without loops.
inline void fillMotion(MbInfo *m, uint32_t list, int x4, int y4, int w4, int h4, const MotionWords &mw) {
    if (w4 == 2 && h4 == 2 && ((x4 | y4) & 1) == 0) {
        const uint64_t pair = uint64_t{mw.mv} * 0x100000001u;
        std::memcpy(m->mv[list][4 * y4 + x4], &pair, sizeof(pair));
        std::memcpy(m->mv[list][4 * y4 + 4 + x4], &pair, sizeof(pair));
        const int b8 = y4 + (x4 >> 1);
        m->refIdx[list][b8] = mw.ref;
        m->refPicId[list][b8] = mw.picId;
        return;
    }
    for (int y = y4; y < y4 + h4; ++y)
        for (int x = x4; x < x4 + w4; ++x) std::memcpy(m->mv[list][y * 4 + x], &mw.mv, sizeof(mw.mv));
    for (int y8 = y4 >> 1; y8 <= (y4 + h4 - 1) >> 1; ++y8)
        for (int x8 = x4 >> 1; x8 <= (x4 + w4 - 1) >> 1; ++x8) {
            m->refIdx[list][2 * y8 + x8] = mw.ref;
            m->refPicId[list][2 * y8 + x8] = mw.picId;
        }
}

__attribute__((noinline)) void setMotionRect(Walk &w, uint32_t list, int x4, int y4, int w4, int h4,
                                             const MotionWords &mw) {
    if (w4 <= 0 || h4 <= 0) return;
    fillMotion(w.mb, list, x4, y4, w4, h4, mw);
    const uint32_t rowBits = ((1u << w4) - 1u) << x4;
    uint32_t done = 0;
    for (int y = y4; y < y4 + h4; ++y) done |= rowBits << (4 * y);
    w.mvDone = static_cast<uint16_t>(w.mvDone | done);
}

// Direct prediction sets its blocks one at a time, skipped and 16x16
// macroblocks all sixteen at once: those two shapes without loops.
inline void setMotion(Walk &w, uint32_t list, int x4, int y4, int w4, int h4, int ref, const int32_t mv[2]) {
    const MotionWords mw = motionWords(w, list, ref, mv);
    MbInfo *m = w.mb;
    if (w4 == 1 && h4 == 1) {
        const int cell = 4 * y4 + x4, b8 = 2 * (y4 >> 1) + (x4 >> 1);
        std::memcpy(m->mv[list][cell], &mw.mv, sizeof(mw.mv));
        m->refIdx[list][b8] = mw.ref;
        m->refPicId[list][b8] = mw.picId;
        w.mvDone = static_cast<uint16_t>(w.mvDone | (1u << cell));
    } else if (w4 == 4 && h4 == 4) {
        uint32_t cells[16];
        int32_t ids[4];
        for (int c = 0; c < 16; ++c) cells[c] = mw.mv;
        for (int b = 0; b < 4; ++b) ids[b] = mw.picId;
        std::memcpy(m->mv[list], cells, sizeof(cells));
        std::memset(m->refIdx[list], static_cast<uint8_t>(mw.ref), sizeof(m->refIdx[list]));
        std::memcpy(m->refPicId[list], ids, sizeof(ids));
        w.mvDone = 0xFFFF;
    } else {
        setMotionRect(w, list, x4, y4, w4, h4, mw);
    }
}

// The samples of a plane: bytes, or 16-bit words in deep pictures (whose
// strides count samples all the same).
template <typename Sample>
Sample *planeOf(const Picture *p, uint32_t plane) {
    return reinterpret_cast<Sample *>(p->planes[plane]);
}

// The kernels of the table by sample size, so that the prediction code below
// reads the same for both.
void lumaQpelK(const KavCMedia_H264Dsp_t *d, uint8_t *dst, ptrdiff_t ds, const uint8_t *src, ptrdiff_t ss, int bw,
               int bh, int xf, int yf, int) {
    d->lumaQpel(dst, ds, src, ss, bw, bh, xf, yf);
}
void lumaQpelK(const KavCMedia_H264Dsp_t *d, uint16_t *dst, ptrdiff_t ds, const uint16_t *src, ptrdiff_t ss, int bw,
               int bh, int xf, int yf, int max) {
    d->lumaQpel16(dst, ds, src, ss, bw, bh, xf, yf, max);
}
void chromaEpelK(const KavCMedia_H264Dsp_t *d, uint8_t *dst, ptrdiff_t ds, const uint8_t *src, ptrdiff_t ss, int bw,
                 int bh, int xf, int yf) {
    d->chromaEpel(dst, ds, src, ss, bw, bh, xf, yf);
}
void chromaEpelK(const KavCMedia_H264Dsp_t *d, uint16_t *dst, ptrdiff_t ds, const uint16_t *src, ptrdiff_t ss,
                 int bw, int bh, int xf, int yf) {
    d->chromaEpel16(dst, ds, src, ss, bw, bh, xf, yf);
}
// Both chroma planes of a block (one vector, one source stride).
void chromaEpelPairK(const KavCMedia_H264Dsp_t *d, uint8_t *const dst[2], ptrdiff_t ds, const uint8_t *const src[2],
                     ptrdiff_t ss, int bw, int bh, int xf, int yf) {
    d->chromaEpelPair(dst[0], dst[1], ds, src[0], src[1], ss, bw, bh, xf, yf);
}
void chromaEpelPairK(const KavCMedia_H264Dsp_t *d, uint16_t *const dst[2], ptrdiff_t ds, const uint16_t *const src[2],
                     ptrdiff_t ss, int bw, int bh, int xf, int yf) {
    for (int c = 0; c < 2; ++c) d->chromaEpel16(dst[c], ds, src[c], ss, bw, bh, xf, yf);
}
void avgK(const KavCMedia_H264Dsp_t *d, uint8_t *dst, ptrdiff_t ds, const uint8_t *a, ptrdiff_t as,
          const uint8_t *b, ptrdiff_t bs, int bw, int bh) {
    d->avg(dst, ds, a, as, b, bs, bw, bh);
}
void avgK(const KavCMedia_H264Dsp_t *d, uint16_t *dst, ptrdiff_t ds, const uint16_t *a, ptrdiff_t as,
          const uint16_t *b, ptrdiff_t bs, int bw, int bh) {
    d->avg16(dst, ds, a, as, b, bs, bw, bh);
}
void weightK(const KavCMedia_H264Dsp_t *d, uint8_t *dst, ptrdiff_t ds, const uint8_t *src, ptrdiff_t ss, int bw,
             int bh, int logWD, int wt, int off, int) {
    d->weight(dst, ds, src, ss, bw, bh, logWD, wt, off);
}
void weightK(const KavCMedia_H264Dsp_t *d, uint16_t *dst, ptrdiff_t ds, const uint16_t *src, ptrdiff_t ss, int bw,
             int bh, int logWD, int wt, int off, int max) {
    d->weight16(dst, ds, src, ss, bw, bh, logWD, wt, off, max);
}
void biweightK(const KavCMedia_H264Dsp_t *d, uint8_t *dst, ptrdiff_t ds, const uint8_t *p0, const uint8_t *p1,
               ptrdiff_t ps, int bw, int bh, int logWD, int w0, int w1, int off, int) {
    d->biweight(dst, ds, p0, p1, ps, bw, bh, logWD, w0, w1, off);
}
void biweightK(const KavCMedia_H264Dsp_t *d, uint16_t *dst, ptrdiff_t ds, const uint16_t *p0, const uint16_t *p1,
               ptrdiff_t ps, int bw, int bh, int logWD, int w0, int w1, int off, int max) {
    d->biweight16(dst, ds, p0, p1, ps, bw, bh, logWD, w0, w1, off, max);
}

// The copy of fetchBlock for a block reaching outside its plane: each row is
// the plane's samples [lo, hi) of the block's columns, with the edge samples
// repeated left and right of them (worked out once). Out of line, so that
// the straight case pays for none of its registers.
template <typename Sample>
__attribute__((noinline)) const Sample *fetchPadded(const Sample *base, size_t stride, int64_t x0, int64_t y0, int bw,
                                                    int bh, uint32_t planeW, uint32_t planeH, Sample *dst,
                                                    int dstStride, ptrdiff_t *outStride) {
    const int64_t lastX = static_cast<int64_t>(planeW) - 1;
    const int lo = static_cast<int>(std::clamp<int64_t>(-x0, 0, bw));
    const int hi = static_cast<int>(std::clamp<int64_t>(lastX + 1 - x0, lo, bw));
    for (int y = 0; y < bh; ++y) {
        const int64_t sy = std::clamp<int64_t>(y0 + y, 0, static_cast<int64_t>(planeH) - 1);
        const Sample *row = base + static_cast<size_t>(sy) * stride;
        Sample *out = dst + y * dstStride;
        const Sample left = row[0], right = row[lastX];
        for (int x = 0; x < lo; ++x) out[x] = left;
        if (hi > lo) std::memcpy(out + lo, row + (x0 + lo), static_cast<size_t>(hi - lo) * sizeof(Sample));
        for (int x = hi; x < bw; ++x) out[x] = right;
    }
    *outStride = dstStride;
    return dst;
}

// Where the samples of a block of a reference plane can be read: straight
// from the plane when the block lies inside it (most blocks), else from a copy
// in dst whose coordinates are held inside the plane, so that vectors
// pointing outside read the replicated edge.
template <typename Sample>
inline const Sample *fetchBlock(const Picture *ref, uint32_t plane, int64_t x0, int64_t y0, int bw, int bh,
                                uint32_t planeW, uint32_t planeH, Sample *dst, int dstStride, ptrdiff_t *outStride) {
    const Sample *base = planeOf<Sample>(ref, plane);
    const size_t stride = ref->strides[plane];
    if (x0 >= 0 && y0 >= 0 && x0 + bw <= int64_t{planeW} && y0 + bh <= int64_t{planeH}) {
        *outStride = static_cast<ptrdiff_t>(stride);
        return base + static_cast<size_t>(y0) * stride + static_cast<size_t>(x0);
    }
    return fetchPadded(base, stride, x0, y0, bw, bh, planeW, planeH, dst, dstStride, outStride);
}

// Frame-parallel decoding: waits until the reference has published every
// line the block reads: the last luma line of the 6-tap window, and for
// chroma the luma line beside the last chroma line read (field-pair chroma
// is offset by half a line).
void awaitReference(const Walk &w, const Picture *rp, int64_t lastLuma, int32_t mvy, uint32_t py, int bh) {
    int64_t last = lastLuma;
    if (w.chromaArrayType == 1 || w.chromaArrayType == 2) {
        int32_t mvCy = mvy;
        if (w.chromaArrayType == 1 && w.pic->structure != KAV_H264_PICT_FRAME && rp->structure != w.pic->structure)
            mvCy += w.pic->structure == KAV_H264_PICT_TOP ? -2 : 2;
        if (w.chromaArrayType == 1) {
            const int64_t lastC = static_cast<int64_t>(py / 2) + (mvCy >> 3) + bh / 2;
            last = std::max(last, 2 * lastC + 1);
        } else {
            last = std::max(last, static_cast<int64_t>(py) + (mvCy >> 2) + bh);
        }
    }
    KavCMedia_H264FrameThreads_awaitRows(w.s->ft, rp, last);
}

// Predicts one list's samples of a block into `luma` (row pitch ls) and
// `chroma` (Cb, Cr, row pitch cs): planar buffers, or the picture itself.
// Cb and Cr of 4:4:4 are interpolated as luma.
template <typename Sample>
void predictList(Walk &w, uint32_t list, int x4, int y4, int w4, int h4, Sample *luma, ptrdiff_t ls,
                 Sample *const chroma[2], ptrdiff_t cs) {
    const MbInfo *m = w.mb;
    const uint32_t cell = static_cast<uint32_t>(y4 * 4 + x4);
    const int ref = m->refIdx[list][((cell >> 3) << 1) | ((cell & 3) >> 1)];
    const Picture *rp = ref >= 0 ? w.refList[list][ref] : nullptr;
    const int bw = 4 * w4, bh = 4 * h4;
    if (rp == nullptr) {
        const Sample midY = static_cast<Sample>(1u << (w.pic->bitDepth[w.colourPlane] - 1));
        for (int y = 0; y < bh; ++y) std::fill_n(luma + y * ls, bw, midY);
        if (w.chromaArrayType != 0) {
            const int cw = w.chromaArrayType == 3 ? bw : bw / 2, ch = w.chromaArrayType == 1 ? bh / 2 : bh;
            for (uint32_t c = 0; c < 2; ++c) {
                const Sample mid = static_cast<Sample>(1u << (w.pic->bitDepth[1 + c] - 1));
                for (int y = 0; y < ch; ++y) std::fill_n(chroma[c] + y * cs, cw, mid);
            }
        }
        return;
    }
    const int32_t mvx = m->mv[list][cell][0], mvy = m->mv[list][cell][1];
    const KavCMedia_H264Dsp_t *dsp = w.s->dsp;
    const uint32_t px = 16 * w.mbX + 4 * static_cast<uint32_t>(x4), py = 16 * w.mbY + 4 * static_cast<uint32_t>(y4);
    const uint32_t lumaW = 16 * w.pic->widthMbs, lumaH = 16 * w.pic->heightMbs;
    Sample tmp[21 * 21];
    ptrdiff_t ss = 0;
    const int64_t lx = static_cast<int64_t>(px) + (mvx >> 2) - 2, ly = static_cast<int64_t>(py) + (mvy >> 2) - 2;
    if (w.s->ft != nullptr) awaitReference(w, rp, ly + bh + 4, mvy, py, bh);
    const Sample *src = fetchBlock(rp, w.colourPlane, lx, ly, bw + 5, bh + 5, lumaW, lumaH, tmp, 21, &ss);
    lumaQpelK(dsp, luma, ls, src + 2 * ss + 2, ss, bw, bh, mvx & 3, mvy & 3, w.pic->maxSample[w.colourPlane]);
    if (w.chromaArrayType == 3) {
        for (uint32_t c = 1; c <= 2; ++c) {
            src = fetchBlock(rp, c, lx, ly, bw + 5, bh + 5, lumaW, lumaH, tmp, 21, &ss);
            lumaQpelK(dsp, chroma[c - 1], cs, src + 2 * ss + 2, ss, bw, bh, mvx & 3, mvy & 3, w.pic->maxSample[c]);
        }
        return;
    }
    if (w.chromaArrayType != 1 && w.chromaArrayType != 2) return;
    int32_t mvCy = mvy;
    // Only 4:2:0 chroma sits between the lines of a field pair: 4:2:2 fields
    // take their vectors unchanged.
    if (w.chromaArrayType == 1 && w.pic->structure != KAV_H264_PICT_FRAME && rp->structure != w.pic->structure)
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
    // Each plane's window (at most 9 x 17) has its own part of tmp.
    constexpr int kChromaPitch = 9, kChromaPart = kChromaPitch * 17;
    static_assert(2 * kChromaPart <= 21 * 21, "both chroma windows fit the scratch block");
    const Sample *csrc[2];
    ptrdiff_t css[2];
    for (uint32_t c = 0; c < 2; ++c)
        csrc[c] = fetchBlock(rp, c + 1, xInt, yInt, cw + 1, ch + 1, chromaW, chromaH, tmp + c * kChromaPart,
                             kChromaPitch, &css[c]);
    if (css[0] == css[1]) {
        chromaEpelPairK(dsp, chroma, cs, csrc, css[0], cw, ch, xFrac, yFrac);
        return;
    }
    for (uint32_t c = 0; c < 2; ++c) chromaEpelK(dsp, chroma[c], cs, csrc[c], css[c], cw, ch, xFrac, yFrac);
}

int refOf(const Walk &w, uint32_t list, int x4, int y4) {
    const uint32_t cell = static_cast<uint32_t>(y4 * 4 + x4);
    return w.mb->refIdx[list][((cell >> 3) << 1) | ((cell & 3) >> 1)];
}

int32_t pocDiff(int32_t a, int32_t b) { return std::clamp<int32_t>(a - b, -128, 127); }

// The implicit bi-prediction weight of list 1 (list 0 gets 64 minus it).
int implicitW1(const Walk &w, int ref0, int ref1) {
    const Picture *p0 = w.refList[0][ref0], *p1 = w.refList[1][ref1];
    if (p0 == nullptr || p1 == nullptr || w.refLong[0][ref0] || w.refLong[1][ref1]) return 32;
    const int32_t tb = pocDiff(w.pic->poc, p0->poc), td = pocDiff(p1->poc, p0->poc);
    if (td == 0) return 32;
    const int32_t tx = (16384 + std::abs(td / 2)) / td;
    const int32_t dsf = std::clamp<int32_t>((tb * tx + 32) >> 6, -1024, 1023);
    if ((dsf >> 2) < -64 || (dsf >> 2) > 128) return 32;
    return dsf >> 2;
}

template <typename Sample>
void motionCompensateSamples(Walk &w, int x4, int y4, int w4, int h4) {
    const int ref0 = refOf(w, 0, x4, y4), ref1 = refOf(w, 1, x4, y4);
    const int bw = 4 * w4, bh = 4 * h4;
    const KavCMedia_H264Dsp_t *dsp = w.s->dsp;
    const KavCMedia_H264SliceHeader_t &sh = *w.s->sh;
    const bool isB = sh.sliceType % 5 == KAV_H264_SLICE_B;
    const uint32_t mode = isB ? w.s->pps->weightedBipredIdc : (w.s->pps->weightedPred ? 1u : 0u);
    const uint32_t px = 16 * w.mbX + 4 * static_cast<uint32_t>(x4), py = 16 * w.mbY + 4 * static_cast<uint32_t>(y4);
    const bool hasChroma = w.chromaArrayType != 0;
    const bool full = w.chromaArrayType == 3;
    const int cw = full ? bw : bw / 2, ch = w.chromaArrayType == 1 ? bh / 2 : bh;
    const uint32_t cpx = full ? px : px / 2, cpy = w.chromaArrayType == 1 ? py / 2 : py;
    // Field macroblocks of an MBAFF frame index fields: both fields of a
    // frame share its explicit weights.
    const int wShift = w.mbaff && w.mbField ? 1 : 0;
    Sample *const lumaDst = planeOf<Sample>(w.pic, w.colourPlane) +
                            static_cast<size_t>(py) * w.pic->strides[w.colourPlane] + px;
    if ((ref0 >= 0) != (ref1 >= 0) && w.pic->strides[1] == w.pic->strides[2]) {
        // One list whose weights change nothing (no weighting, or the
        // default weight 2^logWD with offset 0, which gives every sample
        // back): the prediction goes straight into the picture.
        const uint32_t l = ref0 >= 0 ? 0 : 1;
        const int ref = (ref0 >= 0 ? ref0 : ref1) >> wShift;
        bool plain = mode != 1;
        if (mode == 1) {
            plain = sh.lumaWeight[l][ref] == (1 << sh.lumaLog2WeightDenom) && sh.lumaOffset[l][ref] == 0;
            for (uint32_t c = 0; c < 2 && hasChroma; ++c)
                plain = plain && sh.chromaWeight[l][ref][c] == (1 << sh.chromaLog2WeightDenom) &&
                        sh.chromaOffset[l][ref][c] == 0;
        }
        if (plain) {
            const size_t cs = w.pic->strides[1];
            Sample *const chromaDst[2] = {
                hasChroma ? planeOf<Sample>(w.pic, 1) + static_cast<size_t>(cpy) * cs + cpx : nullptr,
                hasChroma ? planeOf<Sample>(w.pic, 2) + static_cast<size_t>(cpy) * cs + cpx : nullptr};
            predictList(w, l, x4, y4, w4, h4, lumaDst, static_cast<ptrdiff_t>(w.pic->strides[w.colourPlane]),
                        chromaDst, hasChroma ? static_cast<ptrdiff_t>(cs) : 0);
            return;
        }
    }
    const ptrdiff_t cps = full ? 16 : 8;
    alignas(16) Sample luma[2][16 * 16];
    alignas(16) Sample chroma[2][2][16 * 16];
    Sample *const chroma0[2] = {chroma[0][0], chroma[0][1]}, *const chroma1[2] = {chroma[1][0], chroma[1][1]};
    if (ref0 >= 0) predictList(w, 0, x4, y4, w4, h4, luma[0], 16, chroma0, cps);
    if (ref1 >= 0) predictList(w, 1, x4, y4, w4, h4, luma[1], 16, chroma1, cps);
    // The implicit weights are the planes' one pair; the even pair 32/32
    // gives (32a + 32b + 32) >> 6, the plain average.
    const int implicitW = mode == 2 && ref0 >= 0 && ref1 >= 0 ? implicitW1(w, ref0, ref1) : 32;
    const bool averaged = (mode != 1 && mode != 2) || (mode == 2 && implicitW == 32);
    for (uint32_t c = 0; c < (hasChroma ? 3u : 1u); ++c) {
        const uint32_t plane = c + w.colourPlane;
        const ptrdiff_t ds = w.pic->strides[plane];
        Sample *dst = c == 0 ? lumaDst : planeOf<Sample>(w.pic, plane) + cpy * static_cast<size_t>(ds) + cpx;
        const Sample *p0 = c == 0 ? luma[0] : chroma[0][c - 1];
        const Sample *p1 = c == 0 ? luma[1] : chroma[1][c - 1];
        const ptrdiff_t ps = c == 0 ? 16 : cps;
        const int bwc = c == 0 ? bw : cw, bhc = c == 0 ? bh : ch;
        const int max = w.pic->maxSample[plane];
        const int logWD = static_cast<int>(c == 0 ? sh.lumaLog2WeightDenom : sh.chromaLog2WeightDenom);
        auto wt = [&](uint32_t l, int ref) {
            return c == 0 ? sh.lumaWeight[l][ref >> wShift] : sh.chromaWeight[l][ref >> wShift][c - 1];
        };
        // Offsets are coded in 8-bit units and scale with the sample depth.
        auto off = [&](uint32_t l, int ref) {
            return (c == 0 ? sh.lumaOffset[l][ref >> wShift] : sh.chromaOffset[l][ref >> wShift][c - 1]) *
                   (1 << (w.pic->bitDepth[plane] - 8));
        };
        if (ref0 >= 0 && ref1 >= 0) {
            if (averaged) {
                avgK(dsp, dst, ds, p0, ps, p1, ps, bwc, bhc);
            } else if (mode == 1) {
                // biweight takes one stride for both predictions
                biweightK(dsp, dst, ds, p0, p1, ps, bwc, bhc, logWD, wt(0, ref0), wt(1, ref1),
                          (off(0, ref0) + off(1, ref1) + 1) >> 1, max);
            } else {
                biweightK(dsp, dst, ds, p0, p1, ps, bwc, bhc, 5, 64 - implicitW, implicitW, 0, max);
            }
        } else {
            const uint32_t l = ref0 >= 0 ? 0 : 1;
            const int ref = ref0 >= 0 ? ref0 : ref1;
            if (ref < 0) continue;
            const Sample *p = l == 0 ? p0 : p1;
            if (mode == 1) {
                weightK(dsp, dst, ds, p, ps, bwc, bhc, logWD, wt(l, ref), off(l, ref), max);
            } else {
                for (int y = 0; y < bhc; ++y)
                    std::memcpy(dst + y * ds, p + y * ps, static_cast<size_t>(bwc) * sizeof(Sample));
            }
        }
    }
}

void motionCompensate(Walk &w, int x4, int y4, int w4, int h4) {
    if (w.pic->highBitDepth) motionCompensateSamples<uint16_t>(w, x4, y4, w4, h4);
    else motionCompensateSamples<uint8_t>(w, x4, y4, w4, h4);
}

// A block whose motion is final, predicted when the macroblock is
// reconstructed. No macroblock has more than 16 blocks.
void queueMc(Walk &w, int x4, int y4, int w4, int h4) {
    w.reconKind = KAV_H264_RECON_INTER;
    if (w.numMc >= 16) return;
    w.mc[w.numMc++] = KavCMedia_H264McCall_t{static_cast<uint8_t>(x4), static_cast<uint8_t>(y4),
                                             static_cast<uint8_t>(w4), static_cast<uint8_t>(h4)};
}

void decodePSkip(Walk &w) {
    MbInfo *m = w.mb;
    m->type = KAV_H264_MB_PSKIP;
    m->skip = 1;
    m->qpY = static_cast<int8_t>(w.qp);
    int32_t mv[2] = {0, 0};
    // A and B as the median prediction asks for them (the row above is
    // the same for every dy).
    const MvNb a = neighbourMv(w, 0, -1, 0), b = neighbourMv(w, 0, 0, -1, 3);
    const bool zero = !a.avail || !b.avail || (a.ref == 0 && a.mv[0] == 0 && a.mv[1] == 0) ||
                      (b.ref == 0 && b.mv[0] == 0 && b.mv[1] == 0);
    if (!zero) predictMvFrom(w, 0, 0, 0, 4, 0, kMedian, a, b, mv);
    setMotion(w, 0, 0, 0, 4, 4, 0, mv);
    queueMc(w, 0, 0, 4, 4);
}

// The neighbour record holding 4x4 cell (x4, y4) relative to the current
// macroblock (left or above only), and the cell inside it; in MBAFF frames
// the neighbour inside the left / upper pair.
const MbInfo *cabacNeighbour(const Walk &w, int x4, int y4, uint32_t *cell) {
    if (x4 >= 0 && y4 >= 0) {
        *cell = static_cast<uint32_t>(y4 * 4 + x4);
        return w.mb;
    }
    int yW;
    const MbInfo *n = neighbourAt(w, x4 < 0 ? -1 : 4 * x4, y4 < 0 ? -1 : 4 * y4, 16, 16, &yW);
    *cell = static_cast<uint32_t>((yW >> 2) * 4 + ((x4 + 4) & 3));
    return n;
}

int refIdxCond(const Walk &w, uint32_t list, int x4, int y4) {
    uint32_t cell;
    const MbInfo *n = cabacNeighbour(w, x4, y4, &cell);
    if (n == nullptr || n->skip || n->isIntra) return 0;
    const uint32_t b8 = ((cell >> 3) << 1) | ((cell & 3) >> 1);
    if ((n->directMask >> b8) & 1u) return 0;
    // A field neighbour of a frame macroblock counts its indices in fields.
    const int zero = (w.mbaff && !w.mbField && n->fieldMb) ? 1 : 0;
    return n->refIdx[list][b8] > zero ? 1 : 0;
}

uint32_t mvdAbsAt(const Walk &w, uint32_t list, uint32_t comp, int x4, int y4) {
    // Inside the macroblock: no neighbour to find, no field scaling.
    if (x4 >= 0 && y4 >= 0) return w.mb->mvdAbs[list][y4 * 4 + x4][comp];
    uint32_t cell;
    const MbInfo *n = cabacNeighbour(w, x4, y4, &cell);
    if (n == nullptr) return 0;
    const uint32_t v = n->mvdAbs[list][cell][comp];
    if (comp == 1 && w.mbaff && !w.mbField && n->fieldMb) return 2 * v;
    if (comp == 1 && w.mbaff && w.mbField && !n->fieldMb) return v / 2;
    return v;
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

// Partition p of a macroblock split whole (kind 0), into 16x8 halves (1) or
// 8x16 halves (2): its 4x4 rectangle and its motion-vector prediction rule.
Shape partRect(int kind, int p, int *x4, int *y4, int *w4, int *h4) {
    *x4 = kind == 2 ? 2 * p : 0;
    *y4 = kind == 1 ? 2 * p : 0;
    *w4 = kind == 2 ? 2 : 4;
    *h4 = kind == 1 ? 2 : 4;
    if (kind == 1) return p == 0 ? k16x8Top : k16x8Bottom;
    if (kind == 2) return p == 0 ? k8x16Left : k8x16Right;
    return kMedian;
}

kav_c_status_t readRef(Walk &w, uint32_t list, bool ref0, int *ref, int x4, int y4, int w4, int h4) {
    const uint32_t active = w.numRefActive[list];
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

// The absolute differences of both components, capped at 255, in every cell
// of the partition: one store per row of cells, the pair repeated across it.
void setMvdAbs(Walk &w, uint32_t list, int x4, int y4, int w4, int h4, const int32_t mvd[2]) {
    const uint8_t pair[2] = {static_cast<uint8_t>(std::min<int32_t>(mvd[0] < 0 ? -mvd[0] : mvd[0], 255)),
                             static_cast<uint8_t>(std::min<int32_t>(mvd[1] < 0 ? -mvd[1] : mvd[1], 255))};
    uint16_t p16;
    std::memcpy(&p16, pair, 2);
    const uint64_t row = p16 * uint64_t{0x0001000100010001};
    for (int y = y4; y < y4 + h4; ++y) {
        uint8_t *d = w.mb->mvdAbs[list][y * 4 + x4];
        if (w4 == 4) std::memcpy(d, &row, 8);
        else if (w4 == 2) std::memcpy(d, &row, 4);
        else std::memcpy(d, &row, 2);
    }
}

bool readMvd(Walk &w, int32_t mvd[2], uint32_t list, int x4, int y4, int w4, int h4) {
    for (uint32_t k = 0; k < 2; ++k) {
        int32_t v;
        if (w.cabac != nullptr) {
            // The second component's neighbours lie outside the partition,
            // so both are stored once read.
            const uint32_t sum = mvdAbsAt(w, list, k, x4 - 1, y4) + mvdAbsAt(w, list, k, x4, y4 - 1);
            v = KavCMedia_H264MbCabac_mvd(w.cabac, k == 0 ? CTX_MVD_X : CTX_MVD_Y, sum);
        } else {
            v = KavCMedia_H264Bits_readSe(w.b);
        }
        // A vector difference beyond the level limits is damage.
        if (v < -32768 || v > 32767) return false;
        mvd[k] = v;
    }
    if (w.cabac != nullptr) setMvdAbs(w, list, x4, y4, w4, h4, mvd);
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
            int x4, y4, w4, h4;
            const Shape shape = partRect(static_cast<int>(mbType), p, &x4, &y4, &w4, &h4);
            int32_t mv[2];
            predictMv(w, 0, x4, y4, w4, refs[p], shape, mv);
            mv[0] = static_cast<int16_t>(mv[0] + mvd[p][0]);
            mv[1] = static_cast<int16_t>(mv[1] + mvd[p][1]);
            setMotion(w, 0, x4, y4, w4, h4, refs[p], mv);
            queueMc(w, x4, y4, w4, h4);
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
                queueMc(w, x4, y4, w4, h4);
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
    w.reconKind = KAV_H264_RECON_INTER;
    return KAV_OK;
}

// --- B macroblocks --------------------------------------------------------

void clearList(Walk &w, uint32_t list, int x4, int y4, int w4, int h4) {
    fillMotion(w.mb, list, x4, y4, w4, h4, MotionWords{0, -1, -1});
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

enum VertScale { kOneToOne, kFrmToFld, kFldToFrm };

// The block of the first list-1 picture that direct prediction copies its
// motion from, and how its vertical motion converts.
struct Colocated {
    bool intra;
    int ref;
    int32_t mv[2];
    int32_t picId;
    VertScale scale;
};

// Frame-parallel decoding: waits until the picture that holds record cm of
// frame store f has published the macroblock row of that record.
void awaitRecord(const Walk &w, const Picture *f, const MbInfo *cm) {
    if (w.s->ft == nullptr || f->widthMbs == 0 || f->mbPlaneStride == 0) return;
    const size_t idx = static_cast<size_t>(cm - f->mbs) % f->mbPlaneStride;
    if (f->coding == KAV_H264_CODED_FIELDS) {
        const size_t half = f->mbPlaneStride / 2;
        const uint32_t parity = idx >= half ? 1u : 0u;
        const int64_t row = static_cast<int64_t>((idx - parity * half) / f->widthMbs);
        KavCMedia_H264FrameThreads_awaitRows(w.s->ft, f->fields[parity], 16 * row + 15);
        return;
    }
    KavCMedia_H264FrameThreads_awaitRows(w.s->ft, f, 16 * static_cast<int64_t>(idx / f->widthMbs) + 15);
}

// Macroblock `addr` of picture F: pair order in MBAFF frames.
const MbInfo *colMbAt(const Picture *f, bool pairOrder, uint32_t addr) {
    if (!pairOrder) return f->mbs + addr;
    const uint32_t W = f->widthMbs, pair = addr / 2;
    return f->mbs + static_cast<size_t>(2 * (pair / W) + (addr & 1)) * W + pair % W;
}

// The motion of the co-located 4x4 block at sample (xCol, yM) of macroblock
// cm: list 0 when cm used it there, else list 1; none for intra.
void colocatedMotionAt(const MbInfo *cm, int xCol, int yM, int *ref, int32_t mv[2], int32_t *picId) {
    *ref = -1;
    mv[0] = mv[1] = 0;
    *picId = -1;
    if (cm->isIntra) return;
    const uint32_t cb8 = static_cast<uint32_t>((xCol >> 3) + 2 * (yM >> 3));
    const uint32_t cell = static_cast<uint32_t>(4 * (yM >> 2) + (xCol >> 2));
    const uint32_t l = cm->refIdx[0][cb8] >= 0 ? 0 : 1;
    *ref = cm->refIdx[l][cb8];
    mv[0] = cm->mv[l][cell][0];
    mv[1] = cm->mv[l][cell][1];
    *picId = cm->refPicId[l][cb8];
}

Colocated colocated(const Walk &w, int xCol, int yCol) {
    const Picture *l1 = w.refList[1][0];
    const Picture *f = l1->frame != nullptr ? l1->frame : l1;
    const uint32_t W = w.w, cur = w.mbAddr;
    const bool complete = f->fieldsDecoded == 3 && f->coding != KAV_H264_CODED_FIELDS;
    const bool fFields = !complete;
    // The field of F nearer in order to the current frame.
    const auto nearer = [&]() -> const Picture * {
        const int64_t topAbs = std::llabs(static_cast<int64_t>(f->topPoc) - w.frame->poc);
        const int64_t botAbs = std::llabs(static_cast<int64_t>(f->bottomPoc) - w.frame->poc);
        return f->fields[botAbs <= topAbs ? 1 : 0];
    };
    const MbInfo *cm = nullptr;
    int yM = yCol;
    VertScale scale = kOneToOne;
    if (w.pic->structure != KAV_H264_PICT_FRAME && !w.mbaff) {
        // A field picture.
        if (fFields || l1->structure == KAV_H264_PICT_FRAME) {
            cm = l1->mbs + cur;
        } else if (f->coding == KAV_H264_CODED_MBAFF) {
            awaitRecord(w, f, colMbAt(f, true, 2 * cur + 1));
            if (colMbAt(f, true, 2 * cur)->fieldMb) {
                cm = colMbAt(f, true, 2 * cur + (w.pic->structure == KAV_H264_PICT_BOTTOM ? 1 : 0));
            } else {
                cm = colMbAt(f, true, 2 * cur + static_cast<uint32_t>(yCol / 8));
                yM = (2 * yCol) % 16;
                scale = kFrmToFld;
            }
        } else {
            cm = f->mbs + 2 * W * (cur / W) + cur % W + W * static_cast<uint32_t>(yCol / 8);
            yM = (2 * yCol) % 16;
            scale = kFrmToFld;
        }
    } else if (w.mbaff) {
        if (fFields) {
            const Picture *fld = w.mbField ? f->fields[w.bottom] : nearer();
            cm = fld->mbs + cur / 2;
            if (!w.mbField) {
                yM = 8 * static_cast<int>(cur % 2) + 4 * (yCol / 8);
                scale = kFldToFrm;
            }
        } else {
            if (f->coding == KAV_H264_CODED_MBAFF) awaitRecord(w, f, colMbAt(f, true, cur | 1u));
            const bool colField = f->coding == KAV_H264_CODED_MBAFF && colMbAt(f, true, cur)->fieldMb;
            if (w.mbField == colField) {
                cm = colMbAt(f, true, cur);
            } else if (!w.mbField) {
                cm = colMbAt(f, true, 2 * (cur / 2) + (nearer() == f->fields[1] ? 1 : 0));
                yM = 8 * static_cast<int>(cur % 2) + 4 * (yCol / 8);
                scale = kFldToFrm;
            } else {
                cm = colMbAt(f, true, 2 * (cur / 2) + static_cast<uint32_t>(yCol / 8));
                yM = (2 * yCol) % 16;
                scale = kFrmToFld;
            }
        }
    } else if (fFields) {
        cm = nearer()->mbs + W * (cur / (2 * W)) + cur % W;
        yM = 8 * static_cast<int>((cur / W) % 2) + 4 * (yCol / 8);
        scale = kFldToFrm;
    } else {
        cm = f->mbs + cur;
    }
    // Separate colour planes keep one set of records per plane, a frame's
    // plane stride apart in the frame and in its field views alike.
    cm += static_cast<size_t>(w.colourPlane) * f->mbPlaneStride;
    awaitRecord(w, f, cm);
    Colocated c{true, -1, {0, 0}, -1, scale};
    colocatedMotionAt(cm, xCol, yM, &c.ref, c.mv, &c.picId);
    c.intra = cm->isIntra != 0;
    return c;
}

// Temporal direct: the list-0 index of the picture the co-located block
// referred to, seen as the current macroblock sees pictures.
int temporalRefIdx0(const Walk &w, const Colocated &c) {
    if (c.ref < 0 || c.picId < 0) return 0;
    if (w.mbaff && w.mbField) {
        const int32_t frameId = c.picId / 3 * 3;
        const Picture *const *frames = w.s->refLists[0][0];
        for (uint32_t i = 0; i < std::min<uint32_t>(w.s->sh->numRefIdxActive[0], 32); ++i)
            if (frames[i] != nullptr && frames[i]->id == frameId) {
                const uint32_t parity = static_cast<uint32_t>(c.picId % 3) - 1;
                const uint32_t other = c.scale == kOneToOne && c.picId % 3 != 0 && parity != w.bottom ? 1 : 0;
                return static_cast<int>(2 * i + other);
            }
        return 0;
    }
    int32_t want = c.picId;
    if (c.scale == kFrmToFld) want = c.picId / 3 * 3 + (w.pic->structure == KAV_H264_PICT_BOTTOM ? 2 : 1);
    else if (c.scale == kFldToFrm) want = c.picId / 3 * 3;
    for (uint32_t i = 0; i < std::min<uint32_t>(w.numRefActive[0], 32); ++i) {
        const Picture *rp = w.refList[0][i];
        if (rp != nullptr && rp->id == want) return static_cast<int>(i);
    }
    return 0;
}

bool directBlock(Walk &w, uint32_t b8, const SpatialDirect &sd) {
    const Picture *l1 = w.refList[1][0];
    if (l1 == nullptr) return false;
    const bool inference = w.s->sps->direct8x8Inference;
    const int bx = 2 * static_cast<int>(b8 & 1), by = 2 * static_cast<int>(b8 >> 1);
    // With 8x8 inference every 4x4 block of b8 reads the same co-located
    // corner, so the motion is derived once for all four.
    const int side = inference ? 2 : 1;
    for (int k = 0; k < (inference ? 1 : 4); ++k) {
        const int x4 = bx + (k & 1), y4 = by + (k >> 1);
        const int xCol = inference ? (bx >> 1) * 12 : 4 * x4, yCol = inference ? (by >> 1) * 12 : 4 * y4;
        const Colocated col = colocated(w, xCol, yCol);
        int ref[2];
        int32_t mv[2][2] = {{0, 0}, {0, 0}};
        if (w.s->sh->directSpatialMvPred) {
            ref[0] = sd.ref[0];
            ref[1] = sd.ref[1];
            const bool colZero = !w.refLong[1][0] && !col.intra && col.ref == 0 && col.mv[0] >= -1 &&
                                 col.mv[0] <= 1 && col.mv[1] >= -1 && col.mv[1] <= 1;
            for (uint32_t l = 0; l < 2; ++l)
                if (ref[l] >= 0 && !(ref[l] == 0 && colZero)) {
                    mv[l][0] = sd.mv[l][0];
                    mv[l][1] = sd.mv[l][1];
                }
        } else {
            int32_t colMv[2] = {col.mv[0], col.mv[1]};
            if (col.scale == kFrmToFld) colMv[1] /= 2;
            else if (col.scale == kFldToFrm) colMv[1] *= 2;
            ref[0] = col.intra ? 0 : temporalRefIdx0(w, col);
            ref[1] = 0;
            if (!col.intra) {
                const Picture *p0 = w.refList[0][ref[0]];
                if (p0 == nullptr) return false;
                KavCMedia_H264Mb_temporalDirectMv(w.pic->poc, p0->poc, l1->poc, w.refLong[0][ref[0]] != 0, colMv, mv[0],
                                                  mv[1]);
            }
        }
        for (uint32_t l = 0; l < 2; ++l) {
            if (ref[l] < 0) {
                clearList(w, l, x4, y4, side, side);
                continue;
            }
            const int32_t v[2] = {static_cast<int16_t>(mv[l][0]), static_cast<int16_t>(mv[l][1])};
            // Reference index per 8x8 block: every 4x4 of it has the same.
            setMotion(w, l, x4, y4, side, side, ref[l], v);
        }
    }
    w.mb->directMask = static_cast<uint8_t>(w.mb->directMask | (1u << b8));
    // Queued 4x4 by 4x4; reconstruction joins the blocks that agree.
    for (int k = 0; k < 4; ++k) queueMc(w, bx + (k & 1), by + (k >> 1), 1, 1);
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
        for (uint32_t l = 0; l < 2; ++l)
            for (int p = 0; p < parts; ++p)
                if (pred[p] & (1u << l)) {
                    int x4, y4, w4, h4;
                    partRect(shape, p, &x4, &y4, &w4, &h4);
                    if ((st = readRef(w, l, false, &refs[l][p], x4, y4, w4, h4)) != KAV_OK) return st;
                }
        for (uint32_t l = 0; l < 2; ++l)
            for (int p = 0; p < parts; ++p)
                if (pred[p] & (1u << l)) {
                    int x4, y4, w4, h4;
                    partRect(shape, p, &x4, &y4, &w4, &h4);
                    if (!readMvd(w, mvd[l][p], l, x4, y4, w4, h4)) return KAV_FORMAT_ERR;
                }
        for (int p = 0; p < parts; ++p) {
            int x4, y4, w4, h4;
            const Shape sh = partRect(shape, p, &x4, &y4, &w4, &h4);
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
            queueMc(w, x4, y4, w4, h4);
        }
    } else {
        m->type = KAV_H264_MB_B8X8;
        uint32_t sub[4];
        for (uint32_t b8 = 0; b8 < 4; ++b8) {
            if (w.cabac != nullptr) {
                sub[b8] = static_cast<uint32_t>(KavCMedia_H264MbCabac_subMbTypeB(w.cabac));
            } else {
                if (KavCMedia_H264Bits_nextUeIsLong(w.b)) return KAV_FORMAT_ERR;
                sub[b8] = KavCMedia_H264Bits_readUe(w.b);
            }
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
                queueMc(w, x4, y4, w4, h4);
            }
        }
    }
    if ((st = readCbp(w, false)) != KAV_OK) return st;
    if ((m->cbp & 15) != 0 && w.s->pps->transform8x8Mode && noSmall)
        m->transform8x8 = static_cast<uint8_t>(w.cabac != nullptr ? KavCMedia_H264MbCabac_transform8x8(w.cabac, w.nA, w.nB)
                                                                   : static_cast<int>(KavCMedia_H264Bits_readBit(w.b)));
    m->qpY = static_cast<int8_t>(w.qp);
    if (m->cbp != 0 && (st = readQpDeltaAndResidual(w, false)) != KAV_OK) return st;
    w.reconKind = KAV_H264_RECON_INTER;
    return KAV_OK;
}

void decodeBSkip(Walk &w) {
    w.mb->type = KAV_H264_MB_BSKIP;
    w.mb->skip = 1;
    w.mb->qpY = static_cast<int8_t>(w.qp);
    decodeDirectMb(w);
}

// --- Reconstruction of a parsed macroblock --------------------------------

}  // namespace

uint32_t KavCMedia_H264Mb_mergeMcCalls(const KavCMedia_H264MbInfo_t *m, const KavCMedia_H264McCall_t *queued,
                                       uint32_t numQueued, KavCMedia_H264McCall_t out[16]) {
    if (numQueued <= 2) {
        // One partition, or two of 16x8 / 8x16 (joined only in the rare
        // case that they agree): nothing worth the looking.
        std::memcpy(out, queued, numQueued * sizeof(KavCMedia_H264McCall_t));
        return numQueued;
    }
    // A cell's motion: both lists' vectors, and the 8x8 block's indices.
    uint32_t mv[2][16];
    std::memcpy(mv, m->mv, sizeof(mv));
    auto cellOf = [](uint32_t q) { return (q >> 1) * 8 + (q & 1) * 2; };
    auto sameCells = [&](uint32_t a, uint32_t b) { return mv[0][a] == mv[0][b] && mv[1][a] == mv[1][b]; };
    // Only cells a call was queued for are predicted, as before.
    uint32_t queuedCells = 0;
    for (uint32_t i = 0; i < numQueued; ++i) {
        const KavCMedia_H264McCall_t &c = queued[i];
        const uint32_t row = ((1u << c.w4) - 1u) << c.x4;
        for (uint32_t y = c.y4; y < c.y4 + c.h4 && y < 4; ++y) queuedCells |= row << (4 * y);
    }
    bool flat[4];
    for (uint32_t q = 0; q < 4; ++q) {
        const uint32_t c = cellOf(q);
        flat[q] = ((queuedCells >> c) & 0x33u) == 0x33u && sameCells(c, c + 1) && sameCells(c, c + 4) &&
                  sameCells(c, c + 5);
    }
    auto sameQuads = [&](uint32_t a, uint32_t b) {
        return flat[a] && flat[b] && sameCells(cellOf(a), cellOf(b)) && m->refIdx[0][a] == m->refIdx[0][b] &&
               m->refIdx[1][a] == m->refIdx[1][b];
    };
    uint32_t n = 0;
    auto put = [&](uint32_t x4, uint32_t y4, uint32_t w4, uint32_t h4) {
        out[n++] = KavCMedia_H264McCall_t{static_cast<uint8_t>(x4), static_cast<uint8_t>(y4), static_cast<uint8_t>(w4),
                                          static_cast<uint8_t>(h4)};
    };
    const bool top = sameQuads(0, 1), bottom = sameQuads(2, 3);
    if (top && bottom && sameQuads(0, 2)) {
        put(0, 0, 4, 4);
    } else if (top && bottom) {
        put(0, 0, 4, 2);
        put(0, 2, 4, 2);
    } else if (sameQuads(0, 2) && sameQuads(1, 3)) {
        put(0, 0, 2, 4);
        put(2, 0, 2, 4);
    } else {
        for (uint32_t q = 0; q < 4; ++q) {
            const uint32_t qx = 2 * (q & 1), qy = 2 * (q >> 1);
            // Two 16x8 partitions of different motion stay two calls.
            if ((q < 2 && top) || (q >= 2 && bottom)) {
                if ((q & 1) == 0) put(0, qy, 4, 2);
                continue;
            }
            if (flat[q]) {
                put(qx, qy, 2, 2);
                continue;
            }
            // A quadrant of several motions was queued in pieces inside it.
            for (uint32_t i = 0; i < numQueued && n < 16; ++i) {
                const KavCMedia_H264McCall_t &c = queued[i];
                if (c.x4 >= qx && c.x4 < qx + 2 && c.y4 >= qy && c.y4 < qy + 2) out[n++] = c;
            }
        }
    }
    if (n > numQueued) {
        // A cut-short macroblock (one 8x16 half queued) came out in more
        // pieces than it went in.
        n = std::min<uint32_t>(numQueued, 16);
        std::memcpy(out, queued, n * sizeof(KavCMedia_H264McCall_t));
    }
    return n;
}

namespace {

void reconstructMb(Walk &w) {
    switch (w.reconKind) {
        case KAV_H264_RECON_INTRA_NXN:
        case KAV_H264_RECON_INTRA16X16: reconstructIntra(w); return;
        case KAV_H264_RECON_SI: reconstructSi(w); return;
        case KAV_H264_RECON_INTER: {
            // One or two partitions go as they are (the bulk of P pictures).
            KavCMedia_H264McCall_t joined[16];
            const KavCMedia_H264McCall_t *calls = w.mc;
            uint32_t n = w.numMc;
            if (n > 2) {
                n = KavCMedia_H264Mb_mergeMcCalls(w.mb, w.mc, n, joined);
                calls = joined;
            }
            for (uint32_t i = 0; i < n; ++i) motionCompensate(w, calls[i].x4, calls[i].y4, calls[i].w4, calls[i].h4);
            // Even without levels an SP macroblock's prediction is requantised.
            if (w.spSlice) {
                spInter(w);
                return;
            }
            // Skipped macroblocks leave the coefficient buffers as they were.
            if (w.mb->skip) return;
            addLuma(w, false);
            addChroma(w, false);
            return;
        }
        default: return;
    }
}

void reportMb(const KavCMedia_H264SliceCtx_t *s, uint32_t row) {
    if (s->deblockLock != nullptr) {
        kav::CondVarGuard g(s->deblockLock);
        KavCMedia_H264DeblockThread_macroblockDone(s->deblock, row);
    } else {
        KavCMedia_H264DeblockThread_macroblockDone(s->deblock, row);
    }
}

// --- The slice loop -----------------------------------------------------

// Takes the macroblock for this slice; false leaves it untouched and stops
// the slice: another slice claimed it first (slice-parallel decoding), or
// its row can no longer be decoded again without the filtered row above
// changing what it predicts from.
bool claimMb(Walk &w) {
    // MBAFF frames address macroblocks pair by pair; their records are kept
    // in picture rows.
    const uint32_t pair = w.mbAddr / 2;
    MbInfo *m = w.mbaff ? mbAt(w, (2 * (pair / w.w) + (w.mbAddr & 1)) * w.w + pair % w.w) : mbAt(w, w.mbAddr);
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
    // The filter works in rows of macroblock pairs in MBAFF frames.
    const uint32_t row = w.mbaff ? w.mbAddr / (2 * w.w) : w.mbAddr / w.w;
    if (w.fresh) return true;
    // Its first reconstruction must be in the picture before it is parsed
    // again.
    KavCMedia_H264ReconThread_drain(w.s->recon);
    return KavCMedia_H264DeblockThread_redecode(w.s->deblock, row);
}

void markAllCoeffsUsed(Walk &w) {
    for (uint32_t p = 0; p < 3; ++p) {
        w.used4x4[p] = 0xFFFF;
        w.used8x8[p] = 0xF;
    }
    w.usedDc = 0x7;
}

// Narrows the parts of co to clear to those the reconstructed macroblock can
// have written: its coded 8x8 quadrants (all of an Intra 16x16, whose DC
// reaches every block), and chroma only with a chroma pattern. Levels are
// parsed only where the pattern says; reconstruction writes only in blocks
// with levels or a DC. Switching slices requantise every block: left whole.
void narrowCoeffsUsed(Walk &w) {
    const MbInfo *m = w.mb;
    if (w.spSlice) return;
    const bool i16 = m->type == KAV_H264_MB_I16X16;
    const uint32_t lumaPlanes = w.chromaArrayType == 3 ? 3 : 1;
    uint16_t q4 = 0;
    uint8_t q8 = 0;
    for (uint32_t b8 = 0; b8 < 4; ++b8) {
        if (((m->cbp >> b8) & 1) == 0) continue;
        q8 = static_cast<uint8_t>(q8 | (1u << b8));
        q4 = static_cast<uint16_t>(q4 | (0x33u << (8 * (b8 >> 1) + 2 * (b8 & 1))));
    }
    if (i16) q4 = 0xFFFF;
    for (uint32_t p = 0; p < 3; ++p) {
        const bool luma = p < lumaPlanes;
        w.used4x4[p] = luma && !m->transform8x8 ? q4 : 0;
        w.used8x8[p] = luma && m->transform8x8 ? q8 : 0;
    }
    w.usedDc = static_cast<uint8_t>(i16 ? (1u << lumaPlanes) - 1u : 0u);
    if ((w.chromaArrayType == 1 || w.chromaArrayType == 2) && (m->cbp >> 4) != 0) {
        const uint16_t chromaBlocks = w.chromaArrayType == 1 ? uint16_t{0x0F} : uint16_t{0xFF};
        w.used4x4[1] = chromaBlocks;
        w.used4x4[2] = chromaBlocks;
        w.usedDc = static_cast<uint8_t>(w.usedDc | 0x6);
    }
}

void clearUsedCoeffs(Walk &w) {
    KavCMedia_H264Coeffs_t *co = w.co;
    for (uint32_t p = 0; p < 3; ++p) {
        if (w.used4x4[p] == 0xFFFF) {
            std::memset(co->coeff4x4[p], 0, sizeof(co->coeff4x4[p]));
        } else {
            for (uint32_t m = w.used4x4[p]; m != 0; m &= m - 1)
                std::memset(co->coeff4x4[p][__builtin_ctz(m)], 0, sizeof(co->coeff4x4[p][0]));
        }
        for (uint32_t m = w.used8x8[p]; m != 0; m &= m - 1)
            std::memset(co->coeff8x8[p][__builtin_ctz(m)], 0, sizeof(co->coeff8x8[p][0]));
        if ((w.usedDc >> p) & 1) std::memset(co->dc[p], 0, sizeof(co->dc[p]));
    }
    markAllCoeffsUsed(w);
}

// again: the same macroblock set up once more, once its pair's field flag
// is known (it is claimed already).
bool beginMb(Walk &w, bool again = false) {
    if (!again && !claimMb(w)) return false;
    placeMb(w);
    clearMb(w.mb);
    w.mb->fieldMb = w.mbField ? 1 : 0;
    if (w.coeffsDirty) {
        clearUsedCoeffs(w);
        w.coeffsDirty = false;
    }
    std::memset(w.blockCoded, 0, sizeof(w.blockCoded));
    std::memset(w.block8Coded, 0, sizeof(w.block8Coded));
    w.mvDone = 0;
    w.reconKind = KAV_H264_RECON_NONE;
    w.numMc = 0;
    w.mb->qpY = static_cast<int8_t>(w.qp);
    if (again) return true;
    w.prevQpDeltaNz = w.curQpDeltaNz;
    w.curQpDeltaNz = false;
    w.bypass = w.s->sps->transformBypass && w.qp + w.qpBdY == 0;
    w.mb->spSi = w.spSlice ? 1 : 0;
    return true;
}

void finishMb(Walk &w, bool report) {
    w.mb->sliceNum.exchange(w.s->sliceNum, std::memory_order_relaxed);
    w.held = nullptr;
    if (!w.fresh) return;
    if (report) reportMb(w.s, w.mbaff ? w.pairRow : w.mbY);
    // Slice threads count into their own context; the engine adds up.
    if (!w.s->claimMbs) w.frame->mbsDecoded++;
    w.s->freshMbs++;
}

// A parsed macroblock goes to reconstruction: here and now, or on the
// reconstruction thread, which also tells the deblocker. counted: the
// macroblock is decoded (not the last of a slice read past its end).
void handOn(Walk &w, bool counted) {
    KavCMedia_H264ReconThread_t *t = w.s->recon;
    if (t == nullptr) {
        reconstructMb(w);
        if (w.coeffsDirty) narrowCoeffsUsed(w);
        if (counted) finishMb(w, true);
        return;
    }
    KavCMedia_H264MbRecon_t *r = KavCMedia_H264ReconThread_record(t);
    r->pic = w.pic;
    r->mb = w.mb;
    r->mbX = w.mbX;
    r->mbY = w.mbY;
    r->row = w.mbaff ? w.pairRow : w.mbY;
    r->qp = w.qp;
    r->mbField = w.mbField ? 1 : 0;
    r->listSet = static_cast<uint8_t>((w.refList - &w.s->refLists[0][0]) / 2);
    r->reconKind = w.reconKind;
    r->intra16x16Mode = static_cast<uint8_t>(w.intra16Mode);
    r->numMc = w.reconKind == KAV_H264_RECON_INTER ? w.numMc : 0;
    r->bypass = w.bypass;
    r->fresh = counted && w.fresh;
    r->coeffsDirty = w.coeffsDirty;
    std::memcpy(r->intraAvail, w.intraAvail, sizeof(r->intraAvail));
    std::memcpy(r->intraAvailLeft, w.intraAvailLeft, sizeof(r->intraAvailLeft));
    std::memcpy(r->blockCoded, w.blockCoded, sizeof(r->blockCoded));
    std::memcpy(r->mc, w.mc, r->numMc * sizeof(KavCMedia_H264McCall_t));
    if (counted) finishMb(w, false);
    // The next record's buffers are clean: the thread clears what it used.
    w.co = KavCMedia_H264ReconThread_push(t);
    w.coeffsDirty = false;
}

kav_c_status_t decodeMacroblock(Walk &w) {
    w.coeffsDirty = true;
    markAllCoeffsUsed(w);
    if (w.cabac != nullptr) {
        switch (w.s->sh->sliceType % 5) {
            case KAV_H264_SLICE_I:
                return decodeIntra(w, static_cast<uint32_t>(KavCMedia_H264MbCabac_mbTypeI(w.cabac, w.nA, w.nB)));
            case KAV_H264_SLICE_P: {
                const uint32_t t = static_cast<uint32_t>(KavCMedia_H264MbCabac_mbTypeP(w.cabac));
                return t < 5 ? decodeP(w, t) : decodeIntra(w, t - 5);
            }
            case KAV_H264_SLICE_B: {
                const uint32_t t = static_cast<uint32_t>(KavCMedia_H264MbCabac_mbTypeB(w.cabac, w.nA, w.nB));
                return t < 23 ? decodeB(w, t) : decodeIntra(w, t - 23);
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
        case KAV_H264_SLICE_SP: return t < 5 ? decodeP(w, t) : decodeIntra(w, t - 5);
        case KAV_H264_SLICE_SI: return t == 0 ? decodeSi(w) : decodeIntra(w, t - 1);
        default: return KAV_UNSUPPORTED;
    }
}

// The field decoding flag of a pair that carries none: the left pair's, else
// the upper pair's, when they belong to the slice; else frame.
bool inferMbField(const Walk &w, uint32_t addr) {
    const uint32_t pair = addr / 2;
    const int32_t x = static_cast<int32_t>(pair % w.w), y = static_cast<int32_t>(pair / w.w);
    const MbInfo *n = availablePair(w, x - 1, y);
    if (n == nullptr) n = availablePair(w, x, y - 1);
    return n != nullptr && n->fieldMb != 0;
}

// mb_field_decoding_flag: its context counts the field pairs beside and above.
bool readMbFieldCabac(Walk &w, uint32_t addr) {
    const uint32_t pair = addr / 2;
    const int32_t x = static_cast<int32_t>(pair % w.w), y = static_cast<int32_t>(pair / w.w);
    const MbInfo *a = availablePair(w, x - 1, y), *b = availablePair(w, x, y - 1);
    const int inc = (a != nullptr && a->fieldMb) + (b != nullptr && b->fieldMb);
    return KavCMedia_H264Cabac_decision(w.cabac, CTX_MB_FIELD + inc) != 0;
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

// What a walk takes from its slice alone.
void initWalk(Walk &w, KavCMedia_H264SliceCtx_t *s) {
    w.s = s;
    w.pic = s->pic;
    w.b = s->bits;
    w.w = w.pic->widthMbs;
    w.h = w.pic->heightMbs;
    w.qp = s->sh->sliceQp;
    w.qpBdY = 6 * (static_cast<int>(s->sps->bitDepthLuma) - 8);
    w.qpBdC = 6 * (static_cast<int>(s->sps->bitDepthChroma) - 8);
    w.chromaArrayType = s->sps->separateColourPlane ? 0 : s->sps->chromaFormatIdc;
    w.colourPlane = s->sps->separateColourPlane ? s->sh->colourPlaneId : 0;
    w.fieldScan = w.pic->structure != KAV_H264_PICT_FRAME;
    w.frame = w.pic;
    w.mbaff = w.pic->structure == KAV_H264_PICT_FRAME && s->sps->mbAdaptiveFrameField && !s->sh->fieldPic;
    w.mbField = w.pic->structure != KAV_H264_PICT_FRAME;
    w.bottom = 0;
    w.pairRow = 0;
    w.pairA = w.pairB = w.pairC = w.pairD = nullptr;
    w.refList = s->refList;
    {
        const ptrdiff_t set = s->refList != nullptr ? (s->refList - &s->refLists[0][0]) / 2 : 0;
        w.refLong = s->refLongTerm[set >= 0 && set < 3 ? set : 0];
    }
    w.intra16Mode = 0;
    const uint32_t sliceType = s->sh->sliceType % 5;
    // SP and SI slices are CAVLC only (the engine refuses the rest).
    w.spSlice = (sliceType == KAV_H264_SLICE_SP || sliceType == KAV_H264_SLICE_SI) && !s->pps->entropyCodingMode;
    w.qs = s->sh->sliceQs;
}

kav_c_status_t decodeSliceMbs(Walk &w, KavCMedia_H264SliceCtx_t *s) {
    initWalk(w, s);
    w.numRefActive[0] = s->sh->numRefIdxActive[0];
    w.numRefActive[1] = s->sh->numRefIdxActive[1];
    w.co = s->recon != nullptr ? KavCMedia_H264ReconThread_startSlice(s->recon, s) : &w.own;
    w.coeffsDirty = true;
    markAllCoeffsUsed(w);
    s->freshMbs = 0;
    const uint32_t total = w.w * w.h;
    const uint32_t sliceType = s->sh->sliceType % 5;
    const bool intraSlice = sliceType == KAV_H264_SLICE_I || sliceType == KAV_H264_SLICE_SI;
    const bool isB = s->sh->sliceType % 5 == KAV_H264_SLICE_B;
    uint32_t addr = s->sh->firstMbInSlice * (w.mbaff ? 2u : 1u);
    w.cabac = nullptr;
    w.prevQpDeltaNz = w.curQpDeltaNz = false;
    if (s->pps->entropyCodingMode) {
        KavCMedia_H264Cabac_t cabac;
        w.cabac = &cabac;
        KavCMedia_H264Bits_alignByte(w.b);
        KavCMedia_H264Cabac_initContexts(&cabac, intraSlice ? 0 : static_cast<int>(s->sh->cabacInitIdc) + 1,
                                         s->sh->sliceQp,
                                         w.chromaArrayType == 3 ? 1024 : KAV_H264_CABAC_CONTEXTS_NOT_444);
        KavCMedia_H264Cabac_initEngine(&cabac, w.b);
        // The macroblock layer leaves the reader's pos behind the engine;
        // whoever reads it after the slice finds it up to date.
        const auto sync = kav::scope_exit([&] { KavCMedia_H264Cabac_syncBits(&cabac); });
        bool bottomSkipKnown = false, bottomSkip = false;
        for (;;) {
            if (addr >= total) return KAV_FORMAT_ERR;
            w.mbAddr = addr;
            const bool top = (addr & 1) == 0;
            if (w.mbaff && top) {
                // Until the pair says, its neighbours decide.
                w.mbField = inferMbField(w, addr);
                bottomSkipKnown = false;
            }
            if (!beginMb(w)) return KAV_FORMAT_ERR;
            bool skipped = false;
            if (!intraSlice) {
                if (w.mbaff && !top && bottomSkipKnown) skipped = bottomSkip;
                else skipped = KavCMedia_H264MbCabac_skipFlag(&cabac, isB, w.nA, w.nB) != 0;
            }
            if (w.mbaff && top && skipped) {
                // A skipped top macroblock moves as the pair is coded: read
                // the bottom's skip flag, and its field flag, ahead.
                w.mb->skip = 1;
                w.mbAddr = addr + 1;
                placeMb(w);
                bottomSkip = KavCMedia_H264MbCabac_skipFlag(&cabac, isB, w.nA, w.nB) != 0;
                bottomSkipKnown = true;
                if (!bottomSkip) w.mbField = readMbFieldCabac(w, addr);
                w.mbAddr = addr;
                beginMb(w, true);
            } else if (w.mbaff && !skipped && top) {
                w.mbField = readMbFieldCabac(w, addr);
                beginMb(w, true);
            }
            if (skipped) {
                if (isB) decodeBSkip(w);
                else decodePSkip(w);
            } else {
                const kav_c_status_t st = decodeMacroblock(w);
                if (st != KAV_OK) return st;
            }
            KavCMedia_H264Cabac_syncBits(&cabac);
            if (KavCMedia_H264Bits_overrun(w.b)) {
                handOn(w, false);
                return KAV_FORMAT_ERR;
            }
            handOn(w, true);
            if ((!w.mbaff || !top) && KavCMedia_H264MbCabac_endOfSlice(&cabac)) break;
            addr = nextMbAddr(w, addr);
        }
        KavCMedia_H264Cabac_syncBits(&cabac);
        return KavCMedia_H264Bits_overrun(w.b) ? KAV_FORMAT_ERR : KAV_OK;
    }
    bool prevSkipped = false;
    for (bool more = true; more;) {
        if (addr >= total) return KAV_FORMAT_ERR;
        if (!intraSlice) {
            if (KavCMedia_H264Bits_nextUeIsLong(w.b)) return KAV_FORMAT_ERR;
            const uint32_t run = KavCMedia_H264Bits_readUe(w.b);
            if (KavCMedia_H264Bits_overrun(w.b)) return KAV_FORMAT_ERR;
            for (uint32_t i = 0; i < run; ++i) {
                if (addr >= total) return KAV_FORMAT_ERR;
                w.mbAddr = addr;
                if (w.mbaff && (addr & 1) == 0) {
                    // A skipped top macroblock whose bottom is coded takes
                    // the field flag the bottom carries next.
                    if (i + 1 == run && KavCMedia_H264Bits_moreRbspData(w.b))
                        w.mbField = (KavCMedia_H264Bits_peek32(w.b) >> 31) != 0;
                    else
                        w.mbField = inferMbField(w, addr);
                }
                if (!beginMb(w)) return KAV_FORMAT_ERR;
                if (isB) decodeBSkip(w);
                else decodePSkip(w);
                handOn(w, true);
                addr = nextMbAddr(w, addr);
            }
            if (run > 0 && !KavCMedia_H264Bits_moreRbspData(w.b)) break;
            if (addr >= total) return KAV_FORMAT_ERR;
            prevSkipped = run > 0;
        }
        w.mbAddr = addr;
        if (w.mbaff && ((addr & 1) == 0 || prevSkipped)) w.mbField = KavCMedia_H264Bits_readBit(w.b) != 0;
        prevSkipped = false;
        if (!beginMb(w)) return KAV_FORMAT_ERR;
        const kav_c_status_t st = decodeMacroblock(w);
        if (st != KAV_OK) return st;
        handOn(w, true);
        more = KavCMedia_H264Bits_moreRbspData(w.b);
        addr = nextMbAddr(w, addr);
    }
    return KAV_OK;
}

}  // namespace

void KavCMedia_H264Mb_reconstruct(KavCMedia_H264SliceCtx_t *s, const KavCMedia_H264MbRecon_t *r,
                                  KavCMedia_H264Coeffs_t *co) {
    Walk w;
    initWalk(w, s);
    w.co = co;
    w.pic = r->pic;
    w.mb = r->mb;
    w.mbX = r->mbX;
    w.mbY = r->mbY;
    w.qp = r->qp;
    w.mbField = r->mbField != 0;
    w.fieldScan = w.mbField;
    w.refList = s->refLists[r->listSet];
    w.refLong = s->refLongTerm[r->listSet];
    w.reconKind = r->reconKind;
    w.intra16Mode = r->intra16x16Mode;
    w.numMc = r->numMc;
    w.bypass = r->bypass;
    std::memcpy(w.intraAvail, r->intraAvail, sizeof(w.intraAvail));
    std::memcpy(w.intraAvailLeft, r->intraAvailLeft, sizeof(w.intraAvailLeft));
    std::memcpy(w.blockCoded, r->blockCoded, sizeof(w.blockCoded));
    std::memcpy(w.mc, r->mc, r->numMc * sizeof(KavCMedia_H264McCall_t));
    reconstructMb(w);
    if (r->fresh) reportMb(s, r->row);
}

int32_t KavCMedia_H264Mb_distScaleFactor(int32_t curPoc, int32_t poc0, int32_t poc1) {
    const int32_t tb = pocDiff(curPoc, poc0), td = pocDiff(poc1, poc0);
    if (td == 0) return 256;
    const int32_t tx = (16384 + std::abs(td / 2)) / td;
    return std::clamp<int32_t>((tb * tx + 32) >> 6, -1024, 1023);
}

void KavCMedia_H264Mb_temporalDirectMv(int32_t curPoc, int32_t poc0, int32_t poc1, bool longTerm0,
                                       const int32_t mvCol[2], int32_t mvL0[2], int32_t mvL1[2]) {
    if (longTerm0 || pocDiff(poc1, poc0) == 0) {
        mvL0[0] = mvCol[0];
        mvL0[1] = mvCol[1];
        mvL1[0] = mvL1[1] = 0;
        return;
    }
    const int32_t dsf = KavCMedia_H264Mb_distScaleFactor(curPoc, poc0, poc1);
    for (int c = 0; c < 2; ++c) {
        mvL0[c] = (dsf * mvCol[c] + 128) >> 8;
        mvL1[c] = mvL0[c] - mvCol[c];
    }
}

void KavCMedia_H264Mb_colocatedMotion(const KavCMedia_H264MbInfo_t *col, uint32_t b8, uint32_t k, bool inference,
                                      int *ref, int32_t mv[2], int32_t *picId) {
    const int bx = 2 * static_cast<int>(b8 & 1), by = 2 * static_cast<int>(b8 >> 1);
    // With direct_8x8_inference the 8x8 block takes the motion of its corner
    // 4x4 block, the one at the macroblock's outer corner.
    const int xCol = inference ? (bx >> 1) * 12 : 4 * (bx + static_cast<int>(k & 1));
    const int yCol = inference ? (by >> 1) * 12 : 4 * (by + static_cast<int>(k >> 1));
    colocatedMotionAt(col, xCol, yCol, ref, mv, picId);
}
