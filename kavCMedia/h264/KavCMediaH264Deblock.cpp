// kavCMedia/h264/KavCMediaH264Deblock.cpp
#include "kavCMedia/h264/KavCMediaH264Deblock.h"

const uint8_t kav_h264_alpha[52] = {
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   0,   0,   0,   0,   0,   4,   4,   5,   6,   7,   8,   9,   10,  12,  13,
    15, 17, 20, 22, 25, 28, 32, 36, 40, 45, 50,  56,  63,  71,  80,  90,  101, 113, 127, 144, 162, 182, 203, 226, 255, 255,
};
const uint8_t kav_h264_beta[52] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,
    6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18,
};
const uint8_t kav_h264_tc0[52][3] = {
    {0, 0, 0},   {0, 0, 0},   {0, 0, 0},   {0, 0, 0},   {0, 0, 0},  {0, 0, 0},  {0, 0, 0},  {0, 0, 0},
    {0, 0, 0},   {0, 0, 0},   {0, 0, 0},   {0, 0, 0},   {0, 0, 0},  {0, 0, 0},  {0, 0, 0},  {0, 0, 0},
    {0, 0, 0},   {0, 0, 1},   {0, 0, 1},   {0, 0, 1},   {0, 0, 1},  {0, 1, 1},  {0, 1, 1},  {1, 1, 1},
    {1, 1, 1},   {1, 1, 1},   {1, 1, 1},   {1, 1, 2},   {1, 1, 2},  {1, 1, 2},  {1, 1, 2},  {1, 2, 3},
    {1, 2, 3},   {2, 2, 3},   {2, 2, 4},   {2, 3, 4},   {2, 3, 4},  {3, 3, 5},  {3, 4, 6},  {3, 4, 6},
    {4, 5, 7},   {4, 5, 8},   {4, 6, 9},   {5, 7, 10},  {6, 8, 11}, {6, 8, 13}, {7, 10, 14}, {8, 11, 16},
    {9, 12, 18}, {10, 13, 20}, {11, 15, 23}, {13, 17, 25},
};
const uint8_t kav_h264_chromaQp[52] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
    26, 27, 28, 29, 29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39,
};

namespace {

inline int absInt(int v) { return v < 0 ? -v : v; }

bool mvDiffers(const int16_t a[2], const int16_t b[2], int yLimit) {
    return absInt(a[0] - b[0]) >= 4 || absInt(a[1] - b[1]) >= yLimit;
}

int motionStrength(const KavCMedia_H264BsMotion_t *p, const KavCMedia_H264BsMotion_t *q, int yLimit) {
    const int np = (p->refPicId[0] >= 0) + (p->refPicId[1] >= 0);
    const int nq = (q->refPicId[0] >= 0) + (q->refPicId[1] >= 0);
    if (np != nq) return 1;
    if (np == 0) return 0;
    if (np == 1) {
        const int lp = p->refPicId[0] >= 0 ? 0 : 1, lq = q->refPicId[0] >= 0 ? 0 : 1;
        if (p->refPicId[lp] != q->refPicId[lq]) return 1;
        return mvDiffers(p->mv[lp], q->mv[lq], yLimit) ? 1 : 0;
    }
    const int32_t p0 = p->refPicId[0], p1 = p->refPicId[1], q0 = q->refPicId[0], q1 = q->refPicId[1];
    const bool straightPics = p0 == q0 && p1 == q1, crossedPics = p0 == q1 && p1 == q0;
    if (!straightPics && !crossedPics) return 1;
    const bool straight = mvDiffers(p->mv[0], q->mv[0], yLimit) || mvDiffers(p->mv[1], q->mv[1], yLimit);
    const bool crossed = mvDiffers(p->mv[0], q->mv[1], yLimit) || mvDiffers(p->mv[1], q->mv[0], yLimit);
    if (p0 != p1) return (straightPics ? straight : crossed) ? 1 : 0;
    // Both lists name the one picture on both sides: either pairing may match.
    return straight && crossed ? 1 : 0;
}

// The portable kernels: deep samples beyond 12 bits and edges that mix the
// strong and the normal filter go through them line by line.
const KavCMedia_H264Dsp_t &scalarDsp() {
    static const KavCMedia_H264Dsp_t t = [] {
        KavCMedia_H264Dsp_t d;
        KavCMedia_H264Dsp_initScalar(&d);
        return d;
    }();
    return t;
}

}  // namespace

int KavCMedia_H264Deblock_boundaryStrength(const KavCMedia_H264BsMb_t *p, int pBlk, const KavCMedia_H264BsMotion_t *pm,
                                           const KavCMedia_H264BsMb_t *q, int qBlk, const KavCMedia_H264BsMotion_t *qm,
                                           int flags) {
    const bool mbEdge = (flags & KAV_H264_BS_MB_EDGE) != 0;
    if (p->intra || q->intra || p->spSi || q->spSi) {
        if (!mbEdge) return 3;
        if (flags & KAV_H264_BS_VERTICAL) return 4;
        return !p->fieldMb && !q->fieldMb ? 4 : 3;
    }
    if (((p->nzMask >> pBlk) & 1) || ((q->nzMask >> qBlk) & 1)) return 2;
    if (flags & KAV_H264_BS_MIXED) return 1;
    return motionStrength(pm, qm, q->fieldMb ? 2 : 4);
}

void KavCMedia_H264Deblock_filterEdge(const KavCMedia_H264Dsp_t *dsp, void *q0, ptrdiff_t stride,
                                      const KavCMedia_H264EdgeParams_t *e) {
    if ((e->bS[0] | e->bS[1] | e->bS[2] | e->bS[3]) == 0) return;
    const int shift = e->bitDepth - 8;
    const int indexA = e->qPav + e->offsetA < 0 ? 0 : (e->qPav + e->offsetA > 51 ? 51 : e->qPav + e->offsetA);
    const int indexB = e->qPav + e->offsetB < 0 ? 0 : (e->qPav + e->offsetB > 51 ? 51 : e->qPav + e->offsetB);
    const int alpha = kav_h264_alpha[indexA] << shift;
    const int beta = kav_h264_beta[indexB] << shift;
    if (alpha == 0 || beta == 0) return;

    int16_t tc[2][16];  // [strong pass][line]; -1 leaves the line alone
    bool any[2] = {false, false};
    const int lines = e->lines < 0 ? 0 : (e->lines > 16 ? 16 : e->lines);
    for (int i = 0; i < 16; ++i) {
        tc[0][i] = tc[1][i] = -1;
        if (i >= lines) continue;
        const int bs = e->bS[(i >> e->log2LinesPerBs) & 3];
        if (bs == 0) continue;
        if (bs >= 4) {
            tc[1][i] = 0;
            any[1] = true;
        } else {
            tc[0][i] = static_cast<int16_t>(kav_h264_tc0[indexA][bs - 1] << shift);
            any[0] = true;
        }
    }
    const ptrdiff_t across = e->vertical ? 1 : stride, along = e->vertical ? stride : 1;
    const KavCMedia_H264Dsp_t *k = e->bitDepth <= 12 ? dsp : &scalarDsp();
    const int chroma = e->chroma ? 2 : 0;
    for (int strong = 0; strong < 2; ++strong) {
        if (!any[strong]) continue;
        const int kind = chroma | strong;
        if (e->bitDepth == 8) {
            int8_t tc8[16];
            for (int i = 0; i < 16; ++i) tc8[i] = static_cast<int8_t>(tc[strong][i]);
            k->deblockEdge(static_cast<uint8_t *>(q0), across, along, lines, alpha, beta, tc8, kind);
        } else {
            k->deblockEdge16(static_cast<uint16_t *>(q0), across, along, lines, alpha, beta, tc[strong], kind,
                             (1 << e->bitDepth) - 1);
        }
    }
}
